# cmake -DCHECK=<quarlo_layer_check> -DROOT=<source tree> -DWORK=<scratch folder>
#       -DCOMPILER=<C++ compiler> -P layer_check_test.cmake
#
# Runs the layer check on compiles whose dependency files are written here,
# so what it refuses and accepts does not depend on a compiler: a header
# above the layer (named directly and through a linked folder), a test
# helper outside the tests, a source that reads another file before its own
# header, reads that are allowed, and compiles that name no dependency file.
# Then on real compiles of a small tree, for the ways a command can ask for
# its dependency output or hide what it compiles: response files, options
# passed to the preprocessor, long spellings and the environment; for names
# GCC writes so that they read otherwise (backslashes, line breaks); for the
# files a compile reads unasked (stdc-predef.h) or in place of a header (a
# precompiled one). Reports every case that goes otherwise.

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
# The check runs from a folder whose name holds '=', as a clone's path may:
# nothing that starts it may read its path as a variable to set.
file(COPY "${CHECK}" DESTINATION "${WORK}/check v=1")
get_filename_component(check_name "${CHECK}" NAME)
set(CHECK "${WORK}/check v=1/${check_name}")
# A folder that leads into a higher layer, as a symbolic link inside a
# layer's folder would.
file(CREATE_LINK "${ROOT}/app" "${WORK}/up" SYMBOLIC)

# make_escaped(<out> <path>)
# The path as GCC writes it in a dependency file: a space, a tab and '#'
# after a backslash, '$' doubled. The source and build folders hold no
# backslash (CMakeLists.txt refuses one), so none is written before a space.
function(make_escaped out path)
  string(REPLACE "$" "$$" path "${path}")
  foreach(char "#" " " "\t")
    string(REPLACE "${char}" "\\${char}" path "${path}")
  endforeach()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# response_escaped(<out> <path>)
# The path as a response file holds it, in quotes or not: each character
# the compiler would split at or unquote after a backslash.
function(response_escaped out path)
  foreach(char " " "\t" "'" "\"")
    string(REPLACE "${char}" "\\${char}" path "${path}")
  endforeach()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()
make_escaped(root_written "${ROOT}")

# The compiler: copies the dependency file of the case (its first argument)
# to wherever -MF names as a separate argument, and makes the object -o
# names.
file(WRITE "${WORK}/compiler.sh" [=[
written=$1
shift
while [ $# -gt 0 ]; do
  case $1 in
    -MF) cp "$written" "$2" ;;
    -o) : >"$2" ;;
  esac
  shift
done
]=])

set(failures "")
# The empty file each compile reads first (the launcher makes it).
set(first "${WORK}/first.hpp")
make_escaped(first_written "${first}")

# expect(<name> <status> <text>)
# Adds to `failures` when the exit `got` is not <status> or the message
# `said` does not match <text>.
function(expect name status text)
  if(NOT got STREQUAL status)
    string(APPEND failures "${name}: exit ${got}, expected ${status}\n${said}\n")
  elseif(NOT said MATCHES "${text}")
    string(APPEND failures "${name}: said\n${said}\nexpected to match: ${text}\n")
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# case(<name> <source> <as> <also> <expected exit> <expected text> <dependency>...)
# The compile of <source> under layer <as> (with the --top folder <also>
# allowed, unless it is "-") reads the dependencies in order. It names its
# dependency file as `-MF <name>.d`, or by the flags in `depfile_flags` when
# that is set.
function(case name source as also status text)
  set(depfile "${WORK}/${name}.d")
  set(listed "")
  foreach(dependency ${ARGN})
    make_escaped(dependency "${dependency}")
    string(APPEND listed " \\\n  ${dependency}")
  endforeach()
  file(WRITE "${WORK}/${name}.written"
    "obj.o: ${root_written}/${source} ${first_written}${listed}\n")
  set(options)
  if(NOT also STREQUAL "-")
    set(options --also=${also})
  endif()
  if(NOT DEFINED depfile_flags)
    set(depfile_flags -MF "${depfile}")
  endif()
  execute_process(
    COMMAND "${CHECK}" "--root=${ROOT}" "--first=${first}" "--generated=${WORK}/generated"
      "--probes=${WORK}/probes" "--stages=${WORK}/stages" --layer=base:core/error,core/text
      --layer=json:core/json --layer=query:core/config,core/query --layer=cli:app/cli,app/terminal
      --top=tests --top=bench --as=${as} ${options}
      -- sh "${WORK}/compiler.sh" "${WORK}/${name}.written"
      ${depfile_flags} -c "${ROOT}/${source}" -o "${WORK}/${name}.o"
    RESULT_VARIABLE got ERROR_VARIABLE said)
  expect(${name} ${status} "${text}")
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

case(above core/query/query.cpp query - 1
  "core/query/query.cpp includes app/terminal/select_item.hpp, which lies in layer cli, above layer query"
  "${ROOT}/core/query/query.hpp" "${ROOT}/app/terminal/select_item.hpp")
case(linked_folder core/query/query.cpp query - 1
  "includes .*up/terminal/select_item.hpp \\(app/terminal/select_item.hpp\\), which lies in layer cli, above layer query"
  "${ROOT}/core/query/query.hpp" "${WORK}/up/terminal/select_item.hpp")
case(test_helper core/json/value.cpp json - 1
  "core/json/value.cpp includes tests/support/temp_dir.hpp, which lies in tests/, above layer json"
  "${ROOT}/core/json/value.hpp" "${ROOT}/tests/support/temp_dir.hpp")
case(own_header_later core/json/value.cpp json - 1
  "core/json/value.cpp must include \"core/json/value.hpp\" first, before /usr/include/stdlib.h"
  /usr/include/stdc-predef.h /usr/include/stdlib.h "${ROOT}/core/json/value.hpp")
case(below_and_system core/query/query.cpp query - 0 "^$"
  /usr/include/stdc-predef.h "${ROOT}/core/query/query.hpp" /usr/include/stdlib.h
  "${ROOT}/core/json/value.hpp" "${ROOT}/core/text/lower.hpp")
case(test_with_helper core/json/value_test.cpp json tests 0 "^$"
  "${ROOT}/core/json/value.hpp" "${ROOT}/tests/support/temp_dir.hpp")

# A compile that names no dependency file is checked all the same, through
# one the launcher asks for beside the object and removes; one that asks for
# dependency output without naming its file never runs.
set(depfile_flags "")
case(no_depfile_above core/query/query.cpp query - 1
  "core/query/query.cpp includes app/terminal/select_item.hpp, which lies in layer cli, above layer query"
  "${ROOT}/core/query/query.hpp" "${ROOT}/app/terminal/select_item.hpp")
case(no_depfile_below core/query/query.cpp query - 0 "^$"
  "${ROOT}/core/query/query.hpp" "${ROOT}/core/json/value.hpp")
set(depfile_flags -MD)
case(output_without_file core/query/query.cpp query - 2
  "the compile of .*/core/query/query.cpp names no dependency file \\(-MF\\) for its -MD"
  "${ROOT}/core/query/query.hpp" "${ROOT}/app/terminal/select_item.hpp")
# A dependency file an earlier compile left, named (-MF<file>) but not
# written by this one, is not read.
file(WRITE "${WORK}/earlier.d"
  "obj.o: ${root_written}/core/query/query.cpp ${root_written}/core/query/query.hpp\n")
set(depfile_flags "-MF${WORK}/earlier.d")
case(not_written core/query/query.cpp query - 2
  "the compile of .*/core/query/query.cpp did not write its dependency file .*/earlier.d"
  "${ROOT}/core/query/query.hpp" "${ROOT}/app/terminal/select_item.hpp")
unset(depfile_flags)

# Text GCC never writes in a dependency file is not guessed at: a lone '$',
# a '#' without its backslash (a comment to make, which would hide what
# follows), an even run of backslashes before a space (a name that ends in
# backslashes).
set(query "${root_written}/core/query/query")
foreach(written "obj.o: ${query}.cpp a$b.hpp\n"
                "obj.o: ${query}.cpp #${root_written}/app/terminal/select_item.hpp\n"
                "obj.o: ${query}.cpp x\\\\ ${query}.hpp\n")
  file(WRITE "${WORK}/not_gcc.written" "${written}")
  execute_process(
    COMMAND "${CHECK}" "--root=${ROOT}" "--first=${first}" --layer=query:core/query --as=query
      -- sh "${WORK}/compiler.sh" "${WORK}/not_gcc.written" -MD -MF "${WORK}/not_gcc.d"
      -c "${ROOT}/core/query/query.cpp" -o "${WORK}/not_gcc.o"
    RESULT_VARIABLE got ERROR_VARIABLE said)
  if(NOT got STREQUAL 2 OR NOT said MATCHES "the layer check cannot tell what it read")
    string(APPEND failures "not_gcc: exit ${got} for\n${written}${said}\n")
  endif()
endforeach()

foreach(left no_depfile_above.o.layers.d no_depfile_below.o.layers.d no_depfile_above.o
        output_without_file.o not_written.o)
  if(EXISTS "${WORK}/${left}")
    string(APPEND failures "${left} is left\n")
  endif()
endforeach()
if(NOT EXISTS "${WORK}/no_depfile_below.o")
  string(APPEND failures "no_depfile_below.o was not kept\n")
endif()

# Real compiles of a small tree: layer low (core/low) below layer high
# (app/high). up.cpp reads a header of high; ok.cpp reads only its own.
set(tree "${WORK}/tree")
set(real "${WORK}/real")
file(MAKE_DIRECTORY "${real}/tmp")
foreach(header app/high/high core/low/ok core/low/up)
  file(WRITE "${tree}/${header}.hpp" "// ${header}\n")
endforeach()
file(WRITE "${tree}/core/low/ok.cpp" "#include \"core/low/ok.hpp\"\nint ok() { return 0; }\n")
file(WRITE "${tree}/core/low/up.cpp"
  "#include \"core/low/up.hpp\"\n#include \"app/high/high.hpp\"\nint up() { return 0; }\n")
set(ok "${tree}/core/low/ok.cpp")
set(up "${tree}/core/low/up.cpp")

# compile(<name> <status> <text> <argument>...)
# Compiles through the launcher, under layer low, with the arguments given
# after the compiler and -I<tree>; the object is ${real}/<name>.o. Expects
# the exit status and a message matching <text>; the object is kept only on
# success, and the dependency file `wrote`, when set, is written by the
# compile and lists the header of the source's name. Variables of
# `environment` are set for the compile.
function(compile name status text)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "TMPDIR=${real}/tmp" ${environment} --
      "${CHECK}" "--root=${tree}" "--first=${first}" "--probes=${WORK}/probes"
      "--stages=${WORK}/stages"
      --layer=low:core/low --layer=high:app/high --as=low -- "${COMPILER}" "-I${tree}" ${ARGN}
    WORKING_DIRECTORY "${real}" RESULT_VARIABLE got ERROR_VARIABLE said)
  expect(${name} ${status} "${text}")
  if(status EQUAL 0 AND NOT EXISTS "${real}/${name}.o")
    string(APPEND failures "${name}: the object was not kept\n")
  elseif(NOT status EQUAL 0 AND EXISTS "${real}/${name}.o")
    string(APPEND failures "${name}: the object was left\n")
  endif()
  if(DEFINED wrote)
    if(NOT EXISTS "${wrote}")
      string(APPEND failures "${name}: ${wrote} was not written\n")
    else()
      file(READ "${wrote}" listed)
      if(NOT listed MATCHES "core/low/(ok|up).hpp")
        string(APPEND failures "${name}: ${wrote} holds\n${listed}\n")
      endif()
    endif()
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

set(above "core/low/up.cpp includes app/high/high.hpp, which lies in layer high, above layer low")

# The build's own dependency flags in a response file, one of its paths
# quoted: the file is written where they say, and read.
response_escaped(real_response "${real}")
file(WRITE "${real}/deps.rsp" "-MD -MT ${real_response}/rsp_ok.o -MF '${real_response}/rsp ok.d'\n")
set(wrote "${real}/rsp ok.d")
compile(rsp_ok 0 "^$" @deps.rsp -o "${real}/rsp_ok.o" -c "${ok}")
file(WRITE "${real}/deps_up.rsp"
  "-MD -MT ${real_response}/rsp_up.o -MF \"${real_response}/rsp up.d\"\n")
set(wrote "${real}/rsp up.d")
compile(rsp_up 1 "${above}" @deps_up.rsp -o "${real}/rsp_up.o" -c "${up}")

# The same flags given to the preprocessor itself.
set(wrote "${real}/wp_ok.d")
compile(wp_ok 0 "^$" "-Wp,-MD,${real}/wp_ok.d" -o "${real}/wp_ok.o" -c "${ok}")
set(wrote "${real}/xp_up.d")
compile(xp_up 1 "${above}" -MD -MF "${real}/ignored.d" -Xpreprocessor -MD -Xpreprocessor
  "${real}/xp_up.d" -o "${real}/xp_up.o" -c "${up}")
# The long spellings, one of them shortened.
set(wrote "${real}/long_up.d")
compile(long_up 1 "${above}" --write-dep -MF "${real}/long_up.d" "--output=${real}/long_up.o"
  --compile "${up}")
unset(wrote)

# The object and the source named inside a response file that another one
# names, -c last.
response_escaped(up_response "${up}")
file(WRITE "${real}/outer.rsp" "-Wall @${real_response}/inner.rsp\n")
file(WRITE "${real}/inner.rsp" "-o ${real_response}/nested_up.o\n${up_response} -c\n")
compile(nested_up 1 "${above}" @outer.rsp)

# Commands whose reads the launcher cannot learn without changing what the
# compile writes: none of them runs.
compile(user_only 2 "the compile of .*/up.cpp asks for dependencies without system headers \\(-MMD\\)"
  -MMD -MF "${real}/user_only.d" -o "${real}/user_only.o" -c "${up}")
# The variables change what the compiler writes even beside -MF, set to
# anything at all.
set(environment "DEPENDENCIES_OUTPUT=${real}/environment.d")
compile(environment 2 "runs with DEPENDENCIES_OUTPUT set"
  -o "${real}/environment.o" -c "${up}")
set(environment DEPENDENCIES_OUTPUT=)
compile(environment_empty 2 "runs with DEPENDENCIES_OUTPUT set"
  -MD -MF "${real}/environment_empty.d" -o "${real}/environment_empty.o" -c "${up}")
set(environment "SUNPRO_DEPENDENCIES=${real}/environment.d")
compile(environment_beside_file 2 "runs with SUNPRO_DEPENDENCIES set"
  -MD -MF "${real}/environment_beside_file.d" -o "${real}/environment_beside_file.o" -c "${up}")
unset(environment)
compile(no_response_file 2 "the command names a response file it cannot read \\(.*missing.rsp\\)"
  "@${real}/missing.rsp" -o "${real}/no_response_file.o" -c "${up}")
compile(bare_preprocessor 2 "passes -MD to the preprocessor without its file"
  -Wp,-MD -o "${real}/bare_preprocessor.o" -c "${up}")
# Names as GCC writes them: a backslash stands for itself (a link named
# with two of them leads into the higher layer), a space, a tab, '#', '$'
# (after a backslash too) and ':' are read back, with -MP's rules after the
# first too.
set(bs [=[\]=])
file(CREATE_LINK "${tree}/app/high" "${tree}/core/low/l${bs}${bs}k" SYMBOLIC)
file(WRITE "${tree}/core/low/backslashes.cpp" "#include \"core/low/l\\\\k/high.hpp\"\n")
compile(backslashes 1
  "core/low/backslashes.cpp includes core/low/l.*k/high.hpp \\(app/high/high.hpp\\), which lies in layer high, above layer low"
  -MD -MF "${real}/backslashes.d" -o "${real}/backslashes.o" -c "${tree}/core/low/backslashes.cpp")
set(odd "odd \\ \t#$$:x\\$")
# (made by mkdir: CMake takes a backslash in a path for a slash)
execute_process(COMMAND mkdir "${tree}/core/low/${odd}")
file(WRITE "${tree}/core/low/${odd}/low.hpp" "// low\n")
file(CREATE_LINK "${tree}/app/high" "${tree}/core/low/up ${odd}" SYMBOLIC)
file(WRITE "${tree}/core/low/odd_ok.cpp" "#include \"core/low/${odd}/low.hpp\"\n")
file(WRITE "${tree}/core/low/odd_up.cpp"
  "#include \"core/low/${odd}/low.hpp\"\n#include \"core/low/up ${odd}/high.hpp\"\n")
compile(odd_ok 0 "^$" -MD -MP -MF "${real}/odd_ok.d" -o "${real}/odd_ok.o"
  -c "${tree}/core/low/odd_ok.cpp")
compile(odd_up 1 "includes core/low/up odd .*/high.hpp \\(app/high/high.hpp\\), which lies in layer high"
  -MD -MP -MF "${real}/odd_up.d" -o "${real}/odd_up.o" -c "${tree}/core/low/odd_up.cpp")

# GCC writes a line break in a name, and a backslash that ends one, as they
# are: the file then reads as other names, so the compile is refused, with
# or without -MP. A name with a space is refused only when the name it
# could end at, in a backslash, exists.
file(CREATE_LINK "${tree}/app/high" "${tree}/core/low/line\nbreak" SYMBOLIC)
file(WRITE "${tree}/core/low/by_folder.cpp" "#include \"high.hpp\"\n")
compile(line_break 2 "a name that holds a line break"
  "-I${tree}/core/low/line\nbreak" -MD -MF "${real}/line_break.d" -o "${real}/line_break.o"
  -c "${tree}/core/low/by_folder.cpp")
compile(line_break_phony 2 "a name that holds a line break"
  "-I${tree}/core/low/line\nbreak" -MD -MP -MF "${real}/line_break_phony.d"
  -o "${real}/line_break_phony.o" -c "${tree}/core/low/by_folder.cpp")
file(CREATE_LINK "${tree}/app/high/high.hpp" "${tree}/core/low/tail${bs}" SYMBOLIC)
file(WRITE "${tree}/core/low/tail_last.cpp" "#include \"core/low/tail\\\"\n")
file(WRITE "${tree}/core/low/tail_first.cpp"
  "#include \"core/low/tail\\\"\n#include \"core/low/ok.hpp\"\n")
foreach(name tail_last tail_first)
  compile(${name} 2 "ends in a backslash" -MD -MF "${real}/${name}.d" -o "${real}/${name}.o"
    -c "${tree}/core/low/${name}.cpp")
endforeach()

# written(<name> <status> <text> <dependency file>)
# The compile of core/low/by_folder.cpp in the small tree, under layer low,
# whose dependency file holds the given text.
function(written name status text content)
  file(WRITE "${real}/${name}.written" "${content}")
  execute_process(
    COMMAND "${CHECK}" "--root=${tree}" "--first=${first}" --layer=low:core/low
      --layer=high:app/high --as=low -- sh "${WORK}/compiler.sh" "${real}/${name}.written" -MD -MF "${real}/${name}.d"
      -c "${tree}/core/low/by_folder.cpp" -o "${real}/${name}.o"
    RESULT_VARIABLE got ERROR_VARIABLE said)
  expect(${name} ${status} "${text}")
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# A name that ends in an odd number of backslashes, followed on its line by
# the next name, reads as well as one name with an escaped space (g++ -MD
# writes `low/u\\\ low/ok.hpp` for the link `low/u\\\` and the header
# `low/ok.hpp`): refused when the shorter reading exists, for any number of
# backslashes. Written here as GCC writes it, so the names share a line
# however long the paths are.
set(low "${tree}/core/low")
make_escaped(low_written "${low}")
set(source "x.o: ${low_written}/by_folder.cpp ${first_written}")
foreach(count 1 3 5)
  string(REPEAT "${bs}" ${count} tail)
  file(CREATE_LINK "${tree}/app/high/high.hpp" "${low}/u${tail}" SYMBOLIC)
  written(backslashes_${count} 2 "ends in a backslash"
    "${source} ${low_written}/u${tail} ${low_written}/ok.hpp\n")
endforeach()
# A name that leads to no file cannot be placed in a layer.
written(no_such_file 2 "lists .*/core/low/gone.hpp, which does not lead to a file"
  "${source} ${low_written}/gone.hpp\n")
# The empty file read first, right after the source: else a precompiled
# header may have been read before it.
written(first_missing 2 "does not name .*/first.hpp right after the source"
  "x.o: ${low_written}/by_folder.cpp ${low_written}/ok.hpp\n")
written(first_later 2 "does not name .*/first.hpp right after the source"
  "x.o: ${low_written}/by_folder.cpp ${low_written}/ok.hpp ${first_written}\n")

# stdc-predef.h is no include of the source's only as the system's file the
# compiler reads unasked: one in the tree is held to the rule, read unasked
# (found first through -I) or included.
file(CREATE_LINK "${tree}/app/high/high.hpp" "${low}/stdc-predef.h" SYMBOLIC)
file(WRITE "${low}/predef_included.cpp" "#include \"core/low/stdc-predef.h\"\n")
file(WRITE "${low}/predef_unasked.cpp" "int unasked() { return 0; }\n")
set(predef_above "includes core/low/stdc-predef.h \\(app/high/high.hpp\\), which lies in layer high")
compile(predef_included 1 "core/low/predef_included.cpp ${predef_above}"
  -MD -MF "${real}/predef_included.d" -o "${real}/predef_included.o"
  -c "${low}/predef_included.cpp")
compile(predef_unasked 1 "core/low/predef_unasked.cpp ${predef_above}" "-I${low}"
  -MD -MF "${real}/predef_unasked.d" -o "${real}/predef_unasked.o" -c "${low}/predef_unasked.cpp")

# A precompiled header beside a harmless header of the low layer, made from
# a header that reads the high one, as a file and in a folder: the compile
# reads the header, not the precompiled one, and its dependency file says so.
file(WRITE "${real}/pch_source.hpp" "#include \"app/high/high.hpp\"\nint from_high;\n")
foreach(header zz_file zz_folder)
  file(WRITE "${low}/${header}.hpp" "// harmless\n")
  file(WRITE "${low}/${header}.cpp" "#include \"core/low/${header}.hpp\"\n")
  set(pch "${low}/${header}.hpp.gch")
  if(header STREQUAL zz_folder)
    file(MAKE_DIRECTORY "${pch}")
    set(pch "${pch}/any.gch")
  endif()
  execute_process(
    COMMAND "${COMPILER}" "-I${tree}" -x c++-header "${real}/pch_source.hpp" -o "${pch}"
    RESULT_VARIABLE got)
  if(NOT got EQUAL 0 OR NOT EXISTS "${pch}")
    string(APPEND failures "${header}: the precompiled header was not made\n")
  endif()
  compile(${header} 0 "^$" -MD -MF "${real}/${header}.d" -o "${real}/${header}.o"
    -c "${low}/${header}.cpp")
  file(READ "${real}/${header}.d" listed)
  if(NOT listed MATCHES "core/low/${header}.hpp")
    string(APPEND failures "${header}: the compile did not read the header\n${listed}\n")
  endif()
endforeach()
# The compiler reads the driver's -imacros files before the empty one, so
# a command that names one, however spelt, is refused; one beside the empty
# file is too.
foreach(spelling "-imacros;${low}/ok.hpp" "-imacros${low}/ok.hpp" "--imacros=${low}/ok.hpp"
                 "--im;${low}/ok.hpp")
  compile(own_imacros 2 "passes -(-im|imacros)" ${spelling} -MD -MF "${real}/own_imacros.d"
    -o "${real}/own_imacros.o" -c "${ok}")
endforeach()
# A source compiled as already preprocessed opens no file, the empty one
# neither, and could name a precompiled header by pragma.
compile(preprocessed 2 "does not name .*/first.hpp right after the source" -fpreprocessed
  -MD -MF "${real}/preprocessed.d" -o "${real}/preprocessed.o" -c "${low}/predef_unasked.cpp")
file(WRITE "${first}.gch" "")
compile(beside_first 2 "finds .*/first.hpp.gch beside the empty file it reads first"
  -MD -MF "${real}/beside_first.d" -o "${real}/beside_first.o" -c "${ok}")
file(REMOVE "${first}.gch")

foreach(left user_only.d environment.d environment_empty.d environment_beside_file.d)
  if(EXISTS "${real}/${left}")
    string(APPEND failures "${left} was written by a refused compile\n")
  endif()
endforeach()
file(GLOB left "${real}/*.layers.d" "${real}/tmp/*")
if(left)
  string(APPEND failures "left behind: ${left}\n")
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
