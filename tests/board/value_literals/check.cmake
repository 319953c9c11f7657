# Value words are written by name: a literal 0xC00... (a parameter
# identifier or value) may stand only in the tables that name them,
# base/value_words.h (values the public header does not name) and
# words/board_types.def (the board-type words of the board table). Statuses
# by name are statuses.cmake's check.
#
#   cmake -DDIR=<source directory> [-DFOLDERS=a,b,...] -P check.cmake
# Checks the folders of DIR (all of it without FOLDERS). Fails, listing file
# and literal, when a source has one outside the tables.
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/sources.cmake)
qvl_checked_sources("${DIR}" "${FOLDERS}" sources)
set(found "")
foreach(source IN LISTS sources)
  file(RELATIVE_PATH relative "${DIR}" "${source}")
  if(relative MATCHES "(^|/)(base/value_words\\.h|words/board_types\\.def)$")
    continue()
  endif()
  file(READ "${source}" text)
  string(REGEX MATCHALL "0[xX][cC]00[0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F]" literals "${text}")
  foreach(literal IN LISTS literals)
    string(APPEND found "  ${relative}: ${literal}\n")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "value words written as literals outside the tables (name them):\n${found}")
endif()
list(LENGTH sources count)
message(STATUS "value literals: ${count} sources clean")
