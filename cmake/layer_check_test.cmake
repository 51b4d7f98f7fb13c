# cmake -DCHECK=<quarlo_layer_check> -DROOT=<source tree> -DWORK=<scratch folder>
#       -P layer_check_test.cmake
#
# Runs the layer check on compiles whose dependency files are written here,
# so what it refuses and accepts does not depend on a compiler: a header
# above the layer (named directly and through a linked folder), a test
# helper outside the tests, a source that reads another file before its own
# header, reads that are allowed, and compiles that name no dependency file.
# Reports every case that goes otherwise.

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
# A folder that leads into a higher layer, as a symbolic link inside a
# layer's folder would.
file(CREATE_LINK ${ROOT}/app ${WORK}/up SYMBOLIC)

# The compiler: copies the dependency file of the case (its first argument)
# to wherever -MF names as a separate argument, and makes the object -o
# names.
file(WRITE ${WORK}/compiler.sh [=[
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

# case(<name> <source> <as> <also> <expected exit> <expected text> <dependency>...)
# The compile of <source> under layer <as> (with the --top folder <also>
# allowed, unless it is "-") reads the dependencies in order. It names its
# dependency file as `-MF <name>.d`, or by the flags in `depfile_flags` when
# that is set.
function(case name source as also status text)
  set(depfile ${WORK}/${name}.d)
  list(JOIN ARGN " \\\n  " listed)
  file(WRITE ${WORK}/${name}.written "obj.o: ${ROOT}/${source} \\\n  ${listed}\n")
  set(options)
  if(NOT also STREQUAL "-")
    set(options --also=${also})
  endif()
  if(NOT DEFINED depfile_flags)
    set(depfile_flags -MF ${depfile})
  endif()
  execute_process(
    COMMAND ${CHECK} --root=${ROOT} --generated=${WORK}/generated --probes=${WORK}/probes
      --stages=${WORK}/stages --layer=base:core/error,core/text --layer=json:core/json
      --layer=query:core/config,core/query --layer=cli:app/cli,app/terminal
      --top=tests --top=bench --as=${as} ${options}
      -- sh ${WORK}/compiler.sh ${WORK}/${name}.written
      ${depfile_flags} -c ${ROOT}/${source} -o ${WORK}/${name}.o
    RESULT_VARIABLE got ERROR_VARIABLE said)
  if(NOT got STREQUAL status)
    string(APPEND failures "${name}: exit ${got}, expected ${status}\n${said}\n")
  elseif(NOT said MATCHES "${text}")
    string(APPEND failures "${name}: said\n${said}\nexpected to match: ${text}\n")
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

case(above core/query/query.cpp query - 1
  "core/query/query.cpp includes app/terminal/select_item.hpp, which lies in layer cli, above layer query"
  ${ROOT}/core/query/query.hpp ${ROOT}/app/terminal/select_item.hpp)
case(linked_folder core/query/query.cpp query - 1
  "includes .*up/terminal/select_item.hpp \\(app/terminal/select_item.hpp\\), which lies in layer cli, above layer query"
  ${ROOT}/core/query/query.hpp ${WORK}/up/terminal/select_item.hpp)
case(test_helper core/json/value.cpp json - 1
  "core/json/value.cpp includes tests/support/temp_dir.hpp, which lies in tests/, above layer json"
  ${ROOT}/core/json/value.hpp ${ROOT}/tests/support/temp_dir.hpp)
case(own_header_later core/json/value.cpp json - 1
  "core/json/value.cpp must include \"core/json/value.hpp\" first, before /usr/include/stdlib.h"
  /usr/include/stdc-predef.h /usr/include/stdlib.h ${ROOT}/core/json/value.hpp)
case(below_and_system core/query/query.cpp query - 0 "^$"
  /usr/include/stdc-predef.h ${ROOT}/core/query/query.hpp /usr/include/stdlib.h
  ${ROOT}/core/json/value.hpp ${ROOT}/core/text/lower.hpp)
case(test_with_helper core/json/value_test.cpp json tests 0 "^$"
  ${ROOT}/core/json/value.hpp ${ROOT}/tests/support/temp_dir.hpp)

# A compile that names no dependency file is checked all the same, through
# one the launcher asks for beside the object and removes; one that asks for
# dependency output without naming its file never runs.
set(depfile_flags "")
case(no_depfile_above core/query/query.cpp query - 1
  "core/query/query.cpp includes app/terminal/select_item.hpp, which lies in layer cli, above layer query"
  ${ROOT}/core/query/query.hpp ${ROOT}/app/terminal/select_item.hpp)
case(no_depfile_below core/query/query.cpp query - 0 "^$"
  ${ROOT}/core/query/query.hpp ${ROOT}/core/json/value.hpp)
set(depfile_flags -MD)
case(output_without_file core/query/query.cpp query - 2
  "the compile of .*/core/query/query.cpp names no dependency file \\(-MF\\) for its -MD"
  ${ROOT}/core/query/query.hpp ${ROOT}/app/terminal/select_item.hpp)
# A dependency file an earlier compile left, named (-MF<file>) but not
# written by this one, is not read.
file(WRITE ${WORK}/earlier.d "obj.o: ${ROOT}/core/query/query.cpp ${ROOT}/core/query/query.hpp\n")
set(depfile_flags -MF${WORK}/earlier.d)
case(not_written core/query/query.cpp query - 2
  "the compile of .*/core/query/query.cpp did not write its dependency file .*/earlier.d"
  ${ROOT}/core/query/query.hpp ${ROOT}/app/terminal/select_item.hpp)
unset(depfile_flags)
foreach(left no_depfile_above.o.layers.d no_depfile_below.o.layers.d no_depfile_above.o
        output_without_file.o not_written.o)
  if(EXISTS ${WORK}/${left})
    string(APPEND failures "${left} is left\n")
  endif()
endforeach()
if(NOT EXISTS ${WORK}/no_depfile_below.o)
  string(APPEND failures "no_depfile_below.o was not kept\n")
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
