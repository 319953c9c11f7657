# Statuses are written by name (QVL_ERR_... of qvl.h, from the list
# qvl_status.def): a function returning eStat does not return a bare number
# other than 0, and a failure is not reported or stored with one.
#
#   cmake -DDIR=<source directory> [-DFOLDERS=a,b,...] -P statuses.cmake
# A line of a function defined at column 0 with return type eStat is checked
# for "return N;", "eStat{N}" and "? x : N;"; every line for "eStat x = N;",
# for a number cast to a status (static_cast<eStat>(N), eStat(N), (eStat)N,
# in decimal or hexadecimal) and for a bare number passed to a report, fail,
# handler or decode call. Fails, listing file, line and
# text.
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/sources.cmake)
qvl_checked_sources("${DIR}" "${FOLDERS}" sources)
set(number "[1-9][0-9]*[uU]?")
# A number cast to a status, in decimal or hexadecimal, other than 0.
set(anyNumber "(0[xX]0*[1-9a-fA-F][0-9a-fA-F]*|[1-9][0-9]*)[uU]?")
set(found "")
foreach(source IN LISTS sources)
  file(RELATIVE_PATH relative "${DIR}" "${source}")
  file(READ "${source}" text)
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(inStatus FALSE)
  set(lineNumber 0)
  foreach(line IN LISTS lines)
    math(EXPR lineNumber "${lineNumber} + 1")
    # A definition starts at column 0: name the function whose body follows.
    if(line MATCHES "^[A-Za-z_][^(=]*[ *&]~?[A-Za-z_][A-Za-z_0-9:]*\\(" AND NOT line MATCHES "<semicolon>$")
      if(line MATCHES "^((static|inline|QVL_EXPORT|extern \"C\") )*eStat ")
        set(inStatus TRUE)
      else()
        set(inStatus FALSE)
      endif()
    endif()
    set(bad FALSE)
    if(inStatus AND line MATCHES "(return ${number}<semicolon>|eStat *[{(]${number}[})]|(return|status =) [^<]*\\? [A-Za-z_0-9]+ : ${number}<semicolon>)")
      set(bad TRUE)
    endif()
    if(line MATCHES "(static_cast<eStat>\\( *${anyNumber} *\\)|(^|[^A-Za-z_0-9])eStat *[{(] *${anyNumber} *[})]|\\(eStat\\) *${anyNumber})")
      set(bad TRUE)
    endif()
    if(line MATCHES "eStat [A-Za-z_]+ = ${number}<semicolon>")
      set(bad TRUE)
    endif()
    if(line MATCHES "(Report|Fail|fail|[hH]andler|Decode)[A-Za-z]*\\(([^,()]+, )*${number}[,)]")
      set(bad TRUE)
    endif()
    if(bad)
      string(REPLACE "<semicolon>" ";" shown "${line}")
      string(STRIP "${shown}" shown)
      string(APPEND found "  ${relative}:${lineNumber}: ${shown}\n")
    endif()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "statuses written as bare numbers (name them):\n${found}")
endif()
list(LENGTH sources count)
message(STATUS "bare statuses: ${count} sources clean")
