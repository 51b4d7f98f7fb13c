# One static library per layer, linked only to the layers below it.
#
# A layer's headers are found first in its own include folder
# (build/layers/<layer>/<folder>, each folder linked there) and those of the
# layers below; after them, last, in build/layers/tree, where core, app,
# tests and bench are linked whole (the source tree itself is on no include
# path). A header of a higher layer is therefore found, and it is the check
# that refuses it: every compile runs through the launcher
# quarlo_layer_check (cmake/layer_check.cpp, its dependency file reader in
# cmake/dependency_file.cpp), which reads the dependency
# file the compile wrote (asking for one when the compile command names
# none, as the Makefile generator's own scanning leaves it) and fails the
# compile when a file read lies, by its real path, above the compile's
# layer, or when a source did not read the header of its own name first. The rule holds for what the
# preprocessor opened, however the include was spelt and whatever a
# conditional asked; each compile opens an empty file first
# (build/layers/read-first.hpp, which the launcher makes), so GCC reads no
# precompiled header in place of a header. Every header of a layer is compiled on its own under
# its layer's rule: first in the source of its name, else in the layer's
# probe, so a header no source of its layer includes is held to it too.

set(QUARLO_TREE_STAGE "${CMAKE_BINARY_DIR}/layers/tree")
set(QUARLO_PROBES "${CMAKE_BINARY_DIR}/layers/headers")
# Links only: the folders they point to are left alone.
file(REMOVE_RECURSE "${QUARLO_TREE_STAGE}")

# Links `folder` of the source tree into the include folder `stage`.
function(quarlo_stage_folder stage folder)
  get_filename_component(parent "${stage}/${folder}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  file(CREATE_LINK "${CMAKE_SOURCE_DIR}/${folder}" "${stage}/${folder}" SYMBOLIC)
endfunction()
foreach(folder core app tests bench)
  quarlo_stage_folder("${QUARLO_TREE_STAGE}" ${folder})
endforeach()

# Built before anything it checks, with the launcher the tree was configured
# with (ccache, say) and nothing else.
add_executable(quarlo_layer_check "${CMAKE_SOURCE_DIR}/cmake/layer_check.cpp"
               "${CMAKE_SOURCE_DIR}/cmake/dependency_file.cpp")
# It starts once per compile: linked statically, it starts in half the time.
# The sanitizers' runtimes link only as shared libraries, so a sanitizer build
# links it as every other program.
if(NOT QUARLO_SANITIZER_FLAGS)
  target_link_options(quarlo_layer_check PRIVATE -static)
endif()

# quarlo_check_includes(<target> <layer> [<folder>...])
# Holds every compile of <target> to <layer>'s rule: what it reads lies in
# that layer, the layers below it, the given folders of the tree, or outside
# the tree. The layers are read when called, so call it after the last
# quarlo_layer(); a change of the layers changes the compile commands, so
# every compile is checked again.
function(quarlo_check_includes target layer)
  get_property(layers GLOBAL PROPERTY QUARLO_LAYERS)
  set(launcher $<TARGET_FILE:quarlo_layer_check> "--root=${CMAKE_SOURCE_DIR}"
      "--first=${CMAKE_BINARY_DIR}/layers/read-first.hpp"
      "--generated=${GENERATED_DIR}" "--probes=${QUARLO_PROBES}"
      "--stages=${CMAKE_BINARY_DIR}/layers")
  foreach(name ${layers})
    get_property(folders GLOBAL PROPERTY QUARLO_LAYER_${name}_FOLDERS)
    list(JOIN folders "," joined)
    list(APPEND launcher --layer=${name}:${joined})
  endforeach()
  list(APPEND launcher --top=tests --top=bench --as=${layer})
  foreach(folder ${ARGN})
    list(APPEND launcher --also=${folder})
  endforeach()
  set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER
               ${launcher} -- ${CMAKE_CXX_COMPILER_LAUNCHER})
  add_dependencies(${target} quarlo_layer_check)
endfunction()

# quarlo_layer(<name> FOLDERS <folder>... [LINKS <target>...] [SOURCES <file>...])
# Builds quarlo_<name> from every .cpp under its folders except tests, plus
# SOURCES. LINKS are PUBLIC: the layer below and the packages whose headers
# the layer's own headers include.
function(quarlo_layer name)
  cmake_parse_arguments(L "" "" "FOLDERS;LINKS;SOURCES" ${ARGN})
  set(stage "${CMAKE_BINARY_DIR}/layers/${name}")
  # Links only: the folders they point to are left alone.
  file(REMOVE_RECURSE "${stage}")
  set(sources)
  foreach(folder ${L_FOLDERS})
    quarlo_stage_folder("${stage}" ${folder})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${folder}/*.cpp")
    list(APPEND sources ${found})
  endforeach()
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  list(REMOVE_ITEM sources "${CMAKE_SOURCE_DIR}/app/main.cpp")
  add_library(quarlo_${name} STATIC ${sources} ${L_SOURCES} "${CMAKE_BINARY_DIR}/empty.cpp")
  target_include_directories(quarlo_${name} PUBLIC "${stage}")
  target_link_libraries(quarlo_${name} PUBLIC ${L_LINKS})
  set_property(GLOBAL APPEND PROPERTY QUARLO_LAYERS ${name})
  set_property(GLOBAL PROPERTY QUARLO_LAYER_${name}_FOLDERS ${L_FOLDERS})
endfunction()

# After every layer: holds each layer's library to its rule, and builds one
# probe per layer that compiles on its own each header of the layer (.hpp or
# .h) that has no source of its name beside it (a one-line source per header,
# build/layers/headers/<header>.cpp), under the layer's rule. A header with
# such a source is compiled on its own there: the check holds that source to
# reading it first.
function(quarlo_layer_probes)
  get_property(layers GLOBAL PROPERTY QUARLO_LAYERS)
  foreach(name ${layers})
    quarlo_check_includes(quarlo_${name} ${name})
    get_property(folders GLOBAL PROPERTY QUARLO_LAYER_${name}_FOLDERS)
    set(alone)
    foreach(folder ${folders})
      file(GLOB_RECURSE headers RELATIVE "${CMAKE_SOURCE_DIR}" CONFIGURE_DEPENDS
           "${CMAKE_SOURCE_DIR}/${folder}/*.hpp" "${CMAKE_SOURCE_DIR}/${folder}/*.h")
      foreach(header ${headers})
        string(REGEX REPLACE "\\.h(pp)?$" ".cpp" own ${header})
        if(NOT EXISTS "${CMAKE_SOURCE_DIR}/${own}")
          set(source "${QUARLO_PROBES}/${header}.cpp")
          file(CONFIGURE OUTPUT "${source}" CONTENT "#include \"${header}\"\n")
          list(APPEND alone ${source})
        endif()
      endforeach()
    endforeach()
    if(alone)
      add_library(quarlo_${name}_probe OBJECT ${alone})
      target_link_libraries(quarlo_${name}_probe PRIVATE quarlo_${name})
      quarlo_check_includes(quarlo_${name}_probe ${name})
    endif()
  endforeach()
endfunction()
# Every source under core/ and app/ (app/main.cpp aside) lies in a folder of
# some layer; a folder no layer names would otherwise be left out quietly.
function(quarlo_check_layer_folders)
  get_property(layers GLOBAL PROPERTY QUARLO_LAYERS)
  set(all)
  foreach(name ${layers})
    get_property(folders GLOBAL PROPERTY QUARLO_LAYER_${name}_FOLDERS)
    list(APPEND all ${folders})
  endforeach()
  file(GLOB_RECURSE files RELATIVE "${CMAKE_SOURCE_DIR}" CONFIGURE_DEPENDS
       "${CMAKE_SOURCE_DIR}/core/*.cpp" "${CMAKE_SOURCE_DIR}/core/*.hpp"
       "${CMAKE_SOURCE_DIR}/core/*.h" "${CMAKE_SOURCE_DIR}/app/*.cpp"
       "${CMAKE_SOURCE_DIR}/app/*.hpp" "${CMAKE_SOURCE_DIR}/app/*.h")
  list(REMOVE_ITEM files app/main.cpp)
  foreach(file ${files})
    set(found FALSE)
    foreach(folder ${all})
      if(file MATCHES "^${folder}/")
        set(found TRUE)
        break()
      endif()
    endforeach()
    if(NOT found)
      message(FATAL_ERROR "${file} lies in no layer: name its folder in a quarlo_layer() line")
    endif()
  endforeach()
endfunction()

# Sets `out` to the name of the layer whose folders hold `folder` (a path
# under the source tree), or to "" when no layer does.
function(quarlo_layer_of folder out)
  get_property(layers GLOBAL PROPERTY QUARLO_LAYERS)
  foreach(name ${layers})
    get_property(folders GLOBAL PROPERTY QUARLO_LAYER_${name}_FOLDERS)
    foreach(candidate ${folders})
      if(folder STREQUAL candidate OR folder MATCHES "^${candidate}/")
        set(${out} ${name} PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()
