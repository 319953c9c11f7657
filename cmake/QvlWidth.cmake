# Processor width of the build. A 64-bit build is the default; the toolchain
# file cmake/toolchain-i686.cmake makes a 32-bit one. The width comes from the
# compiler, so it is right however -m32 was given.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(QVL_WIDTH 32)
else()
  set(QVL_WIDTH 64)
endif()

# File offsets are 64-bit words in both widths, as on Windows, so that files
# beyond 2 GiB (sequences, raw images) are read and written by a 32-bit
# process too.
if(QVL_WIDTH EQUAL 32)
  add_compile_definitions(_FILE_OFFSET_BITS=64)
endif()

# qvl_width_name(OUT NAME): the file name of deliverable NAME (its 64-bit name)
# in this build's width. 32-bit processes load the board libraries qvl<id>w32
# and qvlks<nn>w32, the core library qvllw32, and the 32-bit builds of the
# buffer, conversion, application, display and panel libraries, which carry
# names of their own. Any other name stays as it is.
function(qvl_width_name out name)
  set(result ${name})
  if(QVL_WIDTH EQUAL 32)
    set(renamed_qvlblx64 qvlbl)
    set(renamed_qvlilx64 qvlil)
    set(renamed_qvlalx64 qvlal)
    set(renamed_qvldlx64 qvsw32)
    set(renamed_qvlccx64 qvww32)
    if(DEFINED renamed_${name})
      set(result ${renamed_${name}})
    elseif(name MATCHES "^(qvl[0-9a-f][0-9a-f][0-9a-f][0-9a-f]|qvlks[0-9a-f][0-9a-f]|qvll)x64$")
      set(result ${CMAKE_MATCH_1}w32)
    endif()
  endif()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# qvl_width_output_name(TARGET): names the target's file by qvl_width_name.
function(qvl_width_output_name target)
  qvl_width_name(file ${target})
  if(NOT file STREQUAL target)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${file})
  endif()
endfunction()

# GoogleTest: Debian's library for a 64-bit build; a 32-bit build compiles it
# from the sources Debian ships (package googletest) inside the build.
macro(qvl_find_gtest)
  if(QVL_WIDTH EQUAL 64)
    find_package(GTest REQUIRED)
  else()
    set(QVL_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for the 32-bit build")
    if(NOT EXISTS ${QVL_GTEST_SOURCE_DIR}/CMakeLists.txt)
      message(FATAL_ERROR "the 32-bit build compiles GoogleTest from ${QVL_GTEST_SOURCE_DIR}: install the googletest package")
    endif()
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(${QVL_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    foreach(lib gtest gtest_main gmock gmock_main)
      if(NOT TARGET GTest::${lib})
        add_library(GTest::${lib} ALIAS ${lib})
      endif()
    endforeach()
  endif()
endmacro()
