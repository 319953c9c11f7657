# Value words of the board library are written by name: a literal 0xC00...
# (a parameter identifier or value) may stand only in the tables that name
# them, base/value_words.h (values the public header does not name) and
# words/board_types.def (the board-type words of the board table). Statuses
# too: a Report call passes a named status (QVL_ERR_... or the caller's own
# name), never a bare number.
#
#   cmake -DDIR=<source directory> -P check.cmake
# Fails, listing file and literal, when a source under DIR has one elsewhere.
cmake_minimum_required(VERSION 3.20)
if(NOT DIR OR NOT IS_DIRECTORY "${DIR}")
  message(FATAL_ERROR "value literals: no source directory '${DIR}'")
endif()
set(tables base/value_words.h words/board_types.def)
file(GLOB_RECURSE sources "${DIR}/*.cpp" "${DIR}/*.h" "${DIR}/*.def")
set(found "")
foreach(source IN LISTS sources)
  get_filename_component(name "${source}" NAME)
  file(RELATIVE_PATH relative "${DIR}" "${source}")
  if(relative IN_LIST tables)
    continue()
  endif()
  file(READ "${source}" text)
  string(REGEX MATCHALL "0[xX][cC]00[0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F]" literals "${text}")
  foreach(literal IN LISTS literals)
    string(APPEND found "  ${relative}: ${literal}\n")
  endforeach()
  string(REGEX MATCHALL "Report\\([^,;()]*, *[0-9]+ *," calls "${text}")
  foreach(call IN LISTS calls)
    string(REGEX REPLACE ".*, *([0-9]+) *,$" "\\1" status "${call}")
    string(APPEND found "  ${relative}: status ${status} in a Report call\n")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "value words or statuses written as numbers outside the tables (name them):\n${found}")
endif()
list(LENGTH sources count)
message(STATUS "value literals: ${count} sources clean")
