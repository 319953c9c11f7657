# The folders of the board library in layers: a file includes from its own
# folder, from a folder of a lower layer, or from a lower peer of its own band.
# docs/architecture.md ("Layers of board/") gives the order and why.
#
#   cmake -DDIR=<board source directory> -P check.cmake
# Fails, listing file and include, on an include against the order (a peer
# including a higher peer of its band among them), and on a folder the order
# does not place. An include is read as the compiler finds it: "a/b.h",
# "../a/b.h" and <a/b.h> all name folder a.
cmake_minimum_required(VERSION 3.20)
get_filename_component(DIR "${DIR}" ABSOLUTE)
if(NOT IS_DIRECTORY "${DIR}")
  message(FATAL_ERROR "include layers: no source directory '${DIR}'")
endif()

# Lowest first. Folders of one layer never include each other, but for a
# band of peers (marked *): its folders are listed lowest first too, and a
# peer includes only the peers before it, so that no two include each other.
set(layers
  "words cda"
  "common"
  "base"
  "*postproc serial capture flash params"
  "selftest"
  "entry"
  "family1 family2"
  "variant")

set(known "")
set(rank 0)
foreach(layer IN LISTS layers)
  set(band OFF)
  if(layer MATCHES "^\\*")
    set(band ON)
    string(SUBSTRING "${layer}" 1 -1 layer)
  endif()
  string(REPLACE " " ";" folders "${layer}")
  set(place 0)
  foreach(folder IN LISTS folders)
    set(rank_${folder} ${rank})
    set(band_${folder} ${band})
    set(place_${folder} ${place})
    list(APPEND known ${folder})
    math(EXPR place "${place} + 1")
  endforeach()
  math(EXPR rank "${rank} + 1")
endforeach()

file(GLOB_RECURSE sources RELATIVE "${DIR}" "${DIR}/*.cpp" "${DIR}/*.h" "${DIR}/*.def")
set(found "")
foreach(relative IN LISTS sources)
  if(NOT relative MATCHES "/")
    continue()
  endif()
  string(REGEX REPLACE "/.*" "" from "${relative}")
  if(NOT from IN_LIST known)
    string(APPEND found "  ${relative}: folder '${from}' has no layer\n")
    continue()
  endif()
  file(STRINGS "${DIR}/${relative}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]*/")
  get_filename_component(folder "${DIR}/${relative}" DIRECTORY)
  foreach(line IN LISTS lines)
    # What the include names, from the top of board/: <a/b.h> is found on the
    # include path; "x/y.h" (and "../a/b.h") beside the including file first,
    # as the compiler looks, and then on the include path.
    string(REGEX REPLACE "^[^\"<]*[\"<]([^\">]*)[\">].*" "\\1" path "${line}")
    set(named "${path}")
    if(line MATCHES "^[^\"<]*\"")
      get_filename_component(beside "${folder}/${path}" ABSOLUTE)
      if(EXISTS "${beside}")
        file(RELATIVE_PATH named "${DIR}" "${beside}")
      endif()
    endif()
    if(NOT named MATCHES "/" OR named MATCHES "^\\.\\./")
      continue() # its own folder, or outside board/
    endif()
    string(REGEX REPLACE "/.*" "" to "${named}")
    if(to STREQUAL from OR NOT to IN_LIST known)
      continue()
    endif()
    if(rank_${to} LESS rank_${from})
      continue()
    endif()
    if(rank_${to} EQUAL rank_${from} AND band_${from} AND place_${to} LESS place_${from})
      continue()
    endif()
    string(APPEND found "  ${relative}: ${path}\n")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "includes against the layers of board/ (lower layers never include higher ones):\n${found}")
endif()
list(LENGTH sources count)
message(STATUS "include layers: ${count} sources follow the order")
