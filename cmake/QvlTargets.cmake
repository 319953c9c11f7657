# Build helpers shared by every folder.

include(${CMAKE_CURRENT_LIST_DIR}/QvlWidth.cmake)

function(qvl_apply_sanitizer)
  if(QVL_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
  elseif(QVL_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
  elseif(NOT QVL_SANITIZE STREQUAL "")
    message(FATAL_ERROR "QVL_SANITIZE must be empty, 'address' or 'thread'")
  endif()
endfunction()

# Warnings for the project's own code (not for third-party headers).
function(qvl_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# qvl_library(NAME SOURCES ... [LIBS ...] [PRIVATE_LIBS ...] [STATIC])
# A shared library of the system; exports are marked explicitly, everything
# else stays hidden. LIBS are part of its interface (their headers reach
# whoever links it), PRIVATE_LIBS are not.
function(qvl_library name)
  cmake_parse_arguments(A "STATIC" "" "SOURCES;LIBS;PRIVATE_LIBS;DEFINES" ${ARGN})
  if(A_STATIC)
    add_library(${name} STATIC ${A_SOURCES})
  else()
    add_library(${name} SHARED ${A_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)
  target_link_libraries(${name} PUBLIC ${A_LIBS} PRIVATE ${A_PRIVATE_LIBS})
  target_compile_definitions(${name} PRIVATE ${A_DEFINES})
  qvl_warnings(${name})
  qvl_width_output_name(${name})
endfunction()

# qvl_public_headers(TARGET HEADERS ...)
# Compiles each public header of a library on its own, as C and as C++, with
# nothing but the public include/ folder on the include path: a public header
# that needs a platform header or one of the library's own folder fails the
# library's build.
function(qvl_public_headers target)
  cmake_parse_arguments(A "" "" "HEADERS" ${ARGN})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_public_headers)
  set(sources "")
  foreach(header ${A_HEADERS})
    string(MAKE_C_IDENTIFIER ${header} stem)
    foreach(ext c cpp)
      file(CONFIGURE OUTPUT ${dir}/${stem}.${ext} CONTENT "#include \"${header}\"\n")
      list(APPEND sources ${dir}/${stem}.${ext})
    endforeach()
  endforeach()
  add_library(${target}_public_headers OBJECT ${sources})
  set_target_properties(${target}_public_headers PROPERTIES
    INCLUDE_DIRECTORIES ${PROJECT_SOURCE_DIR}/include
    COMPILE_OPTIONS "-Wall;-Wextra;-Werror")
  add_dependencies(${target} ${target}_public_headers)
endfunction()

# qvl_gtest(NAME SOURCES ... [LIBS ...] [THREAD_SANITIZER filter])
# One GoogleTest executable, registered with CTest test by test, with the
# tests' own main (tests/common/test_main.cpp: the lock checks on). Tests run
# headless (QVL_PRESENT=none) even inside a desktop session. Its tests are
# listed when CTest runs, not after linking: the build never runs a program
# it makes, so a tree whose programs this machine cannot run (a 32-bit tree
# on a kernel without 32-bit support) still builds. Every test may run
# beside others: the tests whose library waits in fixed time for the
# simulated camera step the manual clock only once the machine has settled
# (tests/common/settled_clock.h).
# THREAD_SANITIZER: the tests of the program that the thread sanitizer's run
# takes (default all); the caller says why it takes fewer. Every program is
# listed, with that filter, in test_programs.txt of the build tree, from
# which CI's thread-sanitizer run takes its programs.
function(qvl_gtest name)
  cmake_parse_arguments(A "" "THREAD_SANITIZER" "SOURCES;LIBS" ${ARGN})
  if(NOT A_THREAD_SANITIZER)
    set(A_THREAD_SANITIZER "*")
  endif()
  set_property(GLOBAL APPEND PROPERTY QVL_TEST_PROGRAMS "${name} ${A_THREAD_SANITIZER}")
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock qvl_test_main)
  # On the platform, a breach of the kernel framework's verifier fails the
  # running test by name instead of aborting the program.
  if("qvlplat_internal" IN_LIST A_LIBS)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common/kmdf_breach_failure.cpp)
  endif()
  # GoogleTest's header is compiled once per test program, not once per file.
  target_precompile_headers(${name} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h$<ANGLE-R>>")
  qvl_warnings(${name})
  # A parameterised case is named by its name generator (every INSTANTIATE
  # gives one), never by the bytes of its parameter.
  set(discovery DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
  set(properties TIMEOUT 300 ENVIRONMENT QVL_PRESENT=none)
  gtest_discover_tests(${name} ${discovery} PROPERTIES ${properties})
endfunction()
