# qvl_fuzz_target(NAME SOURCES ... CORPUS folder [LIBS ...] [INCLUDES ...] [DEFINES ...] [DEPENDS ...])
#
# A fuzz target is a source defining the libFuzzer entry point
# LLVMFuzzerTestOneInput. Every build makes it the program
# fuzz_<NAME>_replay, which runs each input of its seed corpus (CORPUS, kept
# in the tree) through the entry point once, and registers that run with
# CTest: a reader change that faults on a known input fails the test run
# (and the address-sanitizer build names the fault). The fuzz build
# (-DQVL_BUILD_FUZZ=ON with clang, whose code all carries the fuzzer's
# coverage) also makes it the libFuzzer program fuzz_<NAME>; target
# fuzz_all builds every one:
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -DQVL_BUILD_FUZZ=ON
#   cmake --build build-fuzz --target fuzz_all
#   tools/fuzz-run build-fuzz 180        (every target for 3 minutes)
include_guard(GLOBAL)

set(QVL_FUZZ_LIBFUZZER OFF CACHE INTERNAL "libFuzzer programs are built")
if(QVL_BUILD_FUZZ)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(QVL_FUZZ_LIBFUZZER ON CACHE INTERNAL "libFuzzer programs are built")
  else()
    message(WARNING "QVL_BUILD_FUZZ needs clang (libFuzzer): only the corpus replays are built")
  endif()
endif()

add_library(qvl_fuzz_replay_main OBJECT ${CMAKE_CURRENT_LIST_DIR}/replay_main.cpp)
add_custom_target(fuzz_all)

function(qvl_fuzz_target name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;LIBS;INCLUDES;DEFINES;DEPENDS" ${ARGN})
  set(programs fuzz_${name}_replay)
  add_executable(fuzz_${name}_replay ${A_SOURCES} $<TARGET_OBJECTS:qvl_fuzz_replay_main>)
  if(QVL_FUZZ_LIBFUZZER)
    add_executable(fuzz_${name} ${A_SOURCES})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzz_all fuzz_${name})
    list(APPEND programs fuzz_${name})
  endif()
  foreach(program ${programs})
    target_link_libraries(${program} PRIVATE ${A_LIBS})
    target_include_directories(${program} PRIVATE ${A_INCLUDES})
    target_compile_definitions(${program} PRIVATE ${A_DEFINES})
    qvl_warnings(${program})
    if(A_DEPENDS)
      add_dependencies(${program} ${A_DEPENDS})
    endif()
  endforeach()
  add_dependencies(fuzz_all fuzz_${name}_replay)
  add_test(NAME FuzzReplay.${name} COMMAND fuzz_${name}_replay ${A_CORPUS})
  set_tests_properties(FuzzReplay.${name} PROPERTIES TIMEOUT 300 ENVIRONMENT "QVL_PRESENT=none;QVL_LOCK_CHECKS=1")
endfunction()
