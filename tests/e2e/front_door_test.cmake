# The README's make commands in a clone whose path holds a space, beside a
# folder named by the part before the space: each must work, and none may
# touch that folder. The clone holds the real Makefile and example home; the
# tools the recipes call (install-deps, cmake, ctest, the compiler) are
# stand-ins that only make the files the recipes go on to use, so no build
# is run. Run with -DSOURCE=<source tree> -DWORK=<scratch folder>.

file(REMOVE_RECURSE "${WORK}")
set(clone "${WORK}/q x")
set(near "${WORK}/q")
set(bin "${WORK}/bin")
file(WRITE "${near}/keep" "mine\n")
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
# Configure makes the folder; a build leaves a program and a benchmark that
# say where and with which HOME they ran; an install copies the program to
# DESTDIR + prefix.
write_tool("${bin}/cmake" [=[
case "$1" in
  -S) while [ $# -gt 0 ]; do [ "$1" = -B ] && mkdir -p "$2"; shift; done ;;
  --build)
    printf '#!/bin/sh\necho "ran in $PWD with HOME=$HOME"\n' >"$2/quarlo"
    cp "$2/quarlo" "$2/bench_stand_in"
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
# make_in_clone(<name> <args>...): runs make in the clone with the stand-ins
# first on PATH, outside any make that started this test.
function(make_in_clone name)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=MAKEFLAGS --unset=MAKELEVEL --unset=MFLAGS
      "PATH=${bin}:$ENV{PATH}" make -C "${clone}" "CXX=${bin}/c++" JOBS=1 ${ARGN}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(APPEND failures "make ${name}: status ${status}\n${out}${err}\n")
  endif()
  if(NOT EXISTS "${near}/keep")
    string(APPEND failures "make ${name} removed ${near}\n")
    file(WRITE "${near}/keep" "mine\n")
  endif()
  set(failures "${failures}" PARENT_SCOPE)
  set(said "${out}" PARENT_SCOPE)
endfunction()

# expect_file(<path>): adds a failure when the file is not there.
function(expect_file path)
  if(NOT EXISTS "${path}")
    set(failures "${failures}${path} is missing\n" PARENT_SCOPE)
  endif()
endfunction()

make_in_clone(demo demo)
set(demo_home "${clone}/build/demo-home")
string(FIND "${said}" "ran in ${demo_home} with HOME=${demo_home}\n" at)
if(at EQUAL -1)
  string(APPEND failures "make demo ran the program elsewhere:\n${said}\n")
endif()
expect_file("${demo_home}/.codex")
expect_file("${demo_home}/Library/Application Support/Cursor/User/globalStorage/state.vscdb")
expect_file("${demo_home}/.minimax/v2/sqlite/runtime-state.sqlite")

make_in_clone(test test)
expect_file("${clone}/build-tests")

set(stage "${WORK}/stage it's")
make_in_clone(install install "PREFIX=/opt/q x" "DESTDIR=${stage}")
expect_file("${stage}/opt/q x/bin/quarlo")

make_in_clone(bench bench)
string(FIND "${said}" "ran in ${clone} with" at)
if(at EQUAL -1)
  string(APPEND failures "make bench ran no benchmark:\n${said}\n")
endif()

make_in_clone(clean clean)
foreach(gone build build-tests)
  if(EXISTS "${clone}/${gone}")
    string(APPEND failures "make clean left ${gone}\n")
  endif()
endforeach()
expect_file("${clone}/Makefile")

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${failures}")
endif()
file(REMOVE_RECURSE "${WORK}")
