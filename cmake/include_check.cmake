# cmake -DFILES=<list file> -DROOT=<source tree> -DSTAMP=<file> -P include_check.cmake
#
# Fails when a file named in the list file (one path under ROOT a line)
# includes a header by a path that can leave the include folders of its
# layer: a path with a ".." part, an absolute path, or a path computed by a
# macro. Every include names its header from the tree's root
# ("core/json/writer.hpp") or beside the including file, so the layer's
# include folders decide alone what it can reach.
#
# Fails too when a source beside a header of its own name (x.cpp beside
# x.hpp) does not include that header first: that source is where the header
# is compiled on its own, with its layer's include folders (the layer's probe
# compiles only the headers that have no such source). Touches STAMP when
# all pass.

file(STRINGS ${FILES} files)
set(faults "")
foreach(file ${files})
  file(STRINGS ${ROOT}/${file} lines REGEX "^[ \t]*#[ \t]*(include|include_next|import)([ \t\"<]|$)")
  string(REGEX REPLACE "\\.cpp$" ".hpp" own ${file})
  if(NOT own STREQUAL file AND EXISTS ${ROOT}/${own})
    set(first "")
    if(lines)
      list(GET lines 0 first)
    endif()
    set(named "")
    if(first MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\"")
      set(named "${CMAKE_MATCH_1}")
    endif()
    if(NOT named STREQUAL own)
      string(APPEND faults "  ${file}: ${first}\n    must include \"${own}\" first\n")
    endif()
  endif()
  foreach(line ${lines})
    set(path "")
    if(line MATCHES "^[ \t]*#[ \t]*[a-z_]+[ \t]*[\"<]([^\">]*)[\">]")
      set(path "${CMAKE_MATCH_1}")
    endif()
    if(path STREQUAL "")
      string(APPEND faults "  ${file}: ${line}\n    names its header by a macro\n")
    elseif(path MATCHES "^/")
      string(APPEND faults "  ${file}: ${line}\n    names its header by an absolute path\n")
    elseif(path MATCHES "(^|/)\\.\\.(/|$)")
      string(APPEND faults "  ${file}: ${line}\n    leaves its folder by \"..\"\n")
    endif()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "Includes that break the layer rule (a header is named from the tree's "
                      "root, e.g. \"core/json/writer.hpp\", and a source includes the header of "
                      "its name first):\n${faults}")
endif()
file(TOUCH ${STAMP})
