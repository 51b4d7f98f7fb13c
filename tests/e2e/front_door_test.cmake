# The README's make commands in a clone whose path holds what users' paths
# do (a space, a quote, '$', '=', parentheses), beside the folders a path
# split at its spaces would name: each command must work, and none may touch
# those folders. The clone holds the real Makefile and example home; the
# tools the recipes call (install-deps, cmake, ctest, the compiler) are
# stand-ins that only make the files the recipes go on to use, so no build
# is run. Each make sees only the environment given here, whatever make or
# shell started this test. Run with -DSOURCE=<source tree>
# -DWORK=<scratch folder>.

file(REMOVE_RECURSE "${WORK}")
set(clone "${WORK}/q x's $y=1 (1)")
set(near "${WORK}/q")
# The stand-ins' folder holds a space too, beside the folder its first word
# names, so a tool's path split at the space runs nothing.
set(bin "${WORK}/stand ins")
# Each holds a file `keep` that no make may remove.
set(kept_folders "${near}" "${WORK}/stand" "${clone}/my" "${clone}/tests")
foreach(kept IN LISTS kept_folders)
  file(WRITE "${kept}/keep" "mine\n")
endforeach()
file(MAKE_DIRECTORY "${clone}/scripts" "${clone}/examples")
file(COPY "${SOURCE}/Makefile" DESTINATION "${clone}")
file(COPY "${SOURCE}/examples/home" DESTINATION "${clone}/examples")

# write_tool(<path> <body>): an executable shell script.
function(write_tool path body)
  file(WRITE "${path}" "#!/bin/sh\n${body}")
  file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endfunction()
write_tool("${clone}/scripts/install-deps" "exit 0\n")
write_tool("${bin}/ctest" "exit 0\n")
# Configure makes the folder; a build leaves a program that says where and
# with which HOME it ran, and a benchmark that says its own path; an install
# copies the program to DESTDIR + prefix.
write_tool("${bin}/cmake" [=[
case "$1" in
  -S) while [ $# -gt 0 ]; do [ "$1" = -B ] && mkdir -p "$2"; shift; done ;;
  --build)
    printf '#!/bin/sh\necho "ran in $PWD with HOME=$HOME"\n' >"$2/quarlo"
    printf '#!/bin/sh\necho "benchmark $0 ran"\n' >"$2/bench_stand_in"
    chmod +x "$2/quarlo" "$2/bench_stand_in" ;;
  --install)
    build=$2
    while [ $# -gt 0 ]; do [ "$1" = --prefix ] && prefix=$2; shift; done
    mkdir -p "$DESTDIR$prefix/bin" && cp "$build/quarlo" "$DESTDIR$prefix/bin/quarlo" ;;
esac
]=])
# The compiler makes the demo's store tool, which makes an empty store.
write_tool("${bin}/c++" [=[
while [ $# -gt 0 ]; do [ "$1" = -o ] && out=$2; shift; done
printf '#!/bin/sh\nmkdir -p "$(dirname "$2")" && : >"$2"\n' >"$out"
chmod +x "$out"
]=])

set(failures "")
# make_in_clone(<name> <args>...): runs make in the clone with nothing of
# this test's environment but PATH, the stand-ins first on it, and the
# compiler named as a command found there.
function(make_in_clone name)
  execute_process(
    COMMAND env -i "PATH=${bin}:$ENV{PATH}" make -C "${clone}" CXX=c++ JOBS=1 ${ARGN}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(APPEND failures "make ${name}: status ${status}\n${out}${err}\n")
  endif()
  foreach(kept IN LISTS kept_folders)
    if(NOT EXISTS "${kept}/keep")
      string(APPEND failures "make ${name} removed ${kept}\n")
      file(WRITE "${kept}/keep" "mine\n")
    endif()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
  set(said "${out}" PARENT_SCOPE)
endfunction()

# expect_file(<path>): adds a failure when the file is not there.
function(expect_file path)
  if(NOT EXISTS "${path}")
    set(failures "${failures}${path} is missing\n" PARENT_SCOPE)
  endif()
endfunction()

# expect_said(<name> <text>): adds a failure when the last make did not
# print <text>.
function(expect_said name text)
  string(FIND "${said}" "${text}" at)
  if(at EQUAL -1)
    set(failures "${failures}make ${name} did not say \"${text}\":\n${said}\n" PARENT_SCOPE)
  endif()
endfunction()

make_in_clone(demo demo)
set(demo_home "${clone}/build/demo-home")
expect_said(demo "ran in ${demo_home} with HOME=${demo_home}\n")
expect_file("${demo_home}/.codex")
expect_file("${demo_home}/Library/Application Support/Cursor/User/globalStorage/state.vscdb")
expect_file("${demo_home}/.minimax/v2/sqlite/runtime-state.sqlite")

make_in_clone(test test)
expect_file("${clone}/build-tests")

set(stage "${WORK}/stage it's")
make_in_clone(install install "PREFIX=/opt/q x" "DESTDIR=${stage}")
expect_file("${stage}/opt/q x/bin/quarlo")

make_in_clone(bench bench)
expect_said(bench "benchmark build/bench_stand_in ran")
make_in_clone("bench in a spaced folder" bench "BUILD=my build")
expect_said("bench in a spaced folder" "benchmark my build/bench_stand_in ran")

# Only the folders named go; the default build folder and the folders
# their words name (my/) stay.
file(MAKE_DIRECTORY "${clone}/it's tests")
make_in_clone("clean of named folders" clean "BUILD=my build" "TEST_BUILD=it's tests")
make_in_clone("clean of a spaced build folder" clean "BUILD=my build")
foreach(gone "my build" "it's tests")
  if(EXISTS "${clone}/${gone}")
    string(APPEND failures "make clean left ${gone}\n")
  endif()
endforeach()
expect_file("${clone}/build/quarlo")

make_in_clone(clean clean)
foreach(gone build build-tests)
  if(EXISTS "${clone}/${gone}")
    string(APPEND failures "make clean left ${gone}\n")
  endif()
endforeach()
expect_file("${clone}/Makefile")

# A ':' splits a folder list (PATH and the like), so the build refuses a
# folder whose path holds one before anything is configured.
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${WORK}/a:b" -G Ninja
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
# CMake folds the message at blanks, the path's own too.
string(REGEX REPLACE "[ \n]+" "" folded "${err}")
if(status EQUAL 0 OR NOT folded MATCHES "/a:b\"holds:,")
  string(APPEND failures "configure in a folder holding ':': status ${status}\n${out}${err}\n")
endif()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${failures}")
endif()
file(REMOVE_RECURSE "${WORK}")
