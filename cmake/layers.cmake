# One static library per layer, linked only to the layers below it.
#
# A layer sees the headers of its own folders and of the layers it links,
# nothing else: each folder is linked into the layer's own include folder
# (build/layers/<layer>/<folder>), and the source tree itself is on no
# include path. Including a header of a higher layer therefore does not
# compile, and each layer's probe (below) checks that this stays so. No
# include may walk out of those folders by "..", an absolute path or a
# macro (cmake/include_check.cmake, run before the layer compiles), and
# every header of a layer is compiled on its own with the layer's include
# folders (first in the source of its name, else in the layer's probe), so a
# header no source of its layer includes is held to the rule too.

# Links `folder` of the source tree into the include folder `stage`.
function(quarlo_stage_folder stage folder)
  get_filename_component(parent ${stage}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${stage}/${folder} SYMBOLIC)
endfunction()

# quarlo_include_check(<name> <folder>...)
# Target quarlo_<name>_includes fails when a source or header under the
# folders (tests included) names a header by a path that can leave the
# include folders, or when a source does not include the header of its name
# first (cmake/include_check.cmake). It runs again when one of them changes.
function(quarlo_include_check name)
  set(files)
  foreach(folder ${ARGN})
    file(GLOB_RECURSE found RELATIVE ${CMAKE_SOURCE_DIR} CONFIGURE_DEPENDS
         ${CMAKE_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_SOURCE_DIR}/${folder}/*.hpp)
    list(APPEND files ${found})
  endforeach()
  list(SORT files)
  set(dir ${CMAKE_BINARY_DIR}/layers/checks)
  list(JOIN files "\n" text)
  file(CONFIGURE OUTPUT ${dir}/${name}_files.txt CONTENT "${text}\n" @ONLY)
  list(TRANSFORM files PREPEND ${CMAKE_SOURCE_DIR}/)
  add_custom_command(OUTPUT ${dir}/${name}_includes.stamp
    COMMAND ${CMAKE_COMMAND} -DFILES=${dir}/${name}_files.txt -DROOT=${CMAKE_SOURCE_DIR}
      -DSTAMP=${dir}/${name}_includes.stamp -P ${CMAKE_SOURCE_DIR}/cmake/include_check.cmake
    DEPENDS ${files} ${dir}/${name}_files.txt ${CMAKE_SOURCE_DIR}/cmake/include_check.cmake
    COMMENT "Checking the includes of ${name}" VERBATIM)
  add_custom_target(quarlo_${name}_includes ALL DEPENDS ${dir}/${name}_includes.stamp)
endfunction()

# quarlo_layer(<name> FOLDERS <folder>... [LINKS <target>...] [SOURCES <file>...])
# Builds quarlo_<name> from every .cpp under its folders except tests, plus
# SOURCES. LINKS are PUBLIC: the layer below and the packages whose headers
# the layer's own headers include.
function(quarlo_layer name)
  cmake_parse_arguments(L "" "" "FOLDERS;LINKS;SOURCES" ${ARGN})
  set(stage ${CMAKE_BINARY_DIR}/layers/${name})
  # Links only: the folders they point to are left alone.
  file(REMOVE_RECURSE ${stage})
  set(sources)
  foreach(folder ${L_FOLDERS})
    quarlo_stage_folder(${stage} ${folder})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/app/main.cpp)
  add_library(quarlo_${name} STATIC ${sources} ${L_SOURCES} ${CMAKE_BINARY_DIR}/empty.cpp)
  target_include_directories(quarlo_${name} PUBLIC ${stage})
  target_link_libraries(quarlo_${name} PUBLIC ${L_LINKS})
  quarlo_include_check(${name} ${L_FOLDERS})
  add_dependencies(quarlo_${name} quarlo_${name}_includes)
  set_property(GLOBAL APPEND PROPERTY QUARLO_LAYERS ${name})
  set_property(GLOBAL PROPERTY QUARLO_LAYER_${name}_FOLDERS ${L_FOLDERS})
endfunction()

# After every layer: one probe per layer, compiled with exactly that layer's
# include folders, that fails to build if a header of any higher layer is
# visible to it (the first header of each higher folder is tried), and that
# compiles on its own each header of the layer that has no source of its
# name beside it (a one-line source per header, generated under
# build/layers/headers/). A header with such a source is compiled on its own
# there: the include check holds that source to including it first.
function(quarlo_layer_probes)
  get_property(layers GLOBAL PROPERTY QUARLO_LAYERS)
  set(higher)
  list(REVERSE layers)
  foreach(name ${layers})
    set(checks "")
    foreach(header ${higher})
      string(APPEND checks "#if __has_include(\"${header}\")\n"
                           "#error \"layer ${name} can include ${header}, a higher layer's header\"\n"
                           "#endif\n")
    endforeach()
    set(probe ${CMAKE_BINARY_DIR}/layers/probe_${name}.cpp)
    file(CONFIGURE OUTPUT ${probe} CONTENT "${checks}")
    get_property(folders GLOBAL PROPERTY QUARLO_LAYER_${name}_FOLDERS)
    set(alone)
    foreach(folder ${folders})
      file(GLOB headers RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/${folder}/*.hpp)
      if(headers)
        list(GET headers 0 header)
        list(APPEND higher ${header})
      endif()
      file(GLOB_RECURSE headers RELATIVE ${CMAKE_SOURCE_DIR} CONFIGURE_DEPENDS
           ${CMAKE_SOURCE_DIR}/${folder}/*.hpp)
      foreach(header ${headers})
        string(REGEX REPLACE "\\.hpp$" ".cpp" own ${header})
        if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${own})
          set(source ${CMAKE_BINARY_DIR}/layers/headers/${own})
          file(CONFIGURE OUTPUT ${source} CONTENT "#include \"${header}\"\n")
          list(APPEND alone ${source})
        endif()
      endforeach()
    endforeach()
    add_library(quarlo_${name}_probe OBJECT ${probe} ${alone})
    target_link_libraries(quarlo_${name}_probe PRIVATE quarlo_${name})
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
  file(GLOB_RECURSE files RELATIVE ${CMAKE_SOURCE_DIR} CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/core/*.cpp ${CMAKE_SOURCE_DIR}/core/*.hpp
       ${CMAKE_SOURCE_DIR}/app/*.cpp ${CMAKE_SOURCE_DIR}/app/*.hpp)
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
