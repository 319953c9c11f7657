# What an application links, the same way whether it embeds this tree
# (add_subdirectory) or finds the installed package (find_package(Quorvel)):
#   Quorvel::Quorvel   the core, buffer and conversion libraries, with the
#                      public include/ folder and nothing of platform/
#   Quorvel::qvllx64, Quorvel::qvlblx64, Quorvel::qvlilx64, Quorvel::imk
#   Quorvel::qvl<id>x64, Quorvel::qvlks<nn>x64 the board libraries of both
#                      families, which the core library loads from its own
#                      folder (QVL_BOARD_LIBRARY_TARGETS lists them)
#   Quorvel::qvlalx64, Quorvel::qvldlx64, Quorvel::qvlccx64 the application,
#                      display and control-panel libraries
include(CMakePackageConfigHelpers)

set(QVL_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/quorvel)
set(QVL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quorvel)

set(QVL_CLIENT_TARGETS "")
foreach(target qvllx64 qvlblx64 qvlilx64 imk qvlalx64 qvldlx64 qvlmfc qvlccx64)
  if(TARGET ${target})
    list(APPEND QVL_CLIENT_TARGETS ${target})
    add_library(Quorvel::${target} ALIAS ${target})
  endif()
endforeach()

# The application's link set. Building it builds the board libraries too,
# since the core library needs them beside itself at run time.
add_library(quorvel INTERFACE)
set_target_properties(quorvel PROPERTIES EXPORT_NAME Quorvel)
foreach(target qvllx64 qvlblx64 qvlilx64)
  if(TARGET ${target})
    target_link_libraries(quorvel INTERFACE ${target})
  endif()
endforeach()
# Both families' board libraries, as the core library loads them.
set(QVL_ALL_BOARD_LIBRARY_TARGETS ${QVL_BOARD_LIBRARY_TARGETS} ${QVL_FAMILY2_LIBRARY_TARGETS})
if(QVL_ALL_BOARD_LIBRARY_TARGETS)
  add_dependencies(quorvel ${QVL_ALL_BOARD_LIBRARY_TARGETS})
endif()
add_library(Quorvel::Quorvel ALIAS quorvel)

# An embedding project gets the list of board libraries.
if(NOT QVL_TOP_LEVEL)
  set(QVL_BOARD_LIBRARY_TARGETS ${QVL_ALL_BOARD_LIBRARY_TARGETS} PARENT_SCOPE)
endif()

# Install: headers in include/quorvel, every library in one folder (the board
# libraries beside the core library, where it looks for them), the CMake
# package and a pkg-config file.
install(TARGETS quorvel ${QVL_CLIENT_TARGETS} EXPORT QuorvelTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${QVL_INSTALL_INCLUDEDIR})
install(TARGETS ${QVL_ALL_BOARD_LIBRARY_TARGETS} EXPORT QuorvelTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The platform library: needed at run time by the others, with no headers for
# an application. The class-library subset names its interfaces (link only).
install(TARGETS qvlplat qvlplat_win32 qvlplat_ui EXPORT QuorvelTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# Modules loaded at run time from beside the platform library: the second
# family's drivers and the X presenter; and the vision host's adapter.
foreach(target kvrdma_x64 kvrser_x64 qvlpresent_x11 QuorvelVPRO)
  if(TARGET ${target})
    install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
endforeach()
# The example programs beside grab (which installs itself with its files).
foreach(target panel bayer_to_rgb)
  if(TARGET ${target})
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
# The headers and the lists they include (qvl_status.def).
file(GLOB QVL_PUBLIC_HEADERS ${PROJECT_SOURCE_DIR}/include/*.h ${PROJECT_SOURCE_DIR}/include/*.def)
# The bus interface between the second family's bus driver and its function
# drivers is written against the kernel framework: kernel code only, no header
# an application could compile.
list(FILTER QVL_PUBLIC_HEADERS EXCLUDE REGEX "/vbc_bus\\.h$")
install(FILES ${QVL_PUBLIC_HEADERS} DESTINATION ${QVL_INSTALL_INCLUDEDIR})

install(EXPORT QuorvelTargets NAMESPACE Quorvel:: DESTINATION ${QVL_INSTALL_CMAKEDIR})
list(TRANSFORM QVL_ALL_BOARD_LIBRARY_TARGETS PREPEND Quorvel:: OUTPUT_VARIABLE QVL_PACKAGE_BOARD_LIBRARIES)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/QuorvelConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/QuorvelConfig.cmake
                              INSTALL_DESTINATION ${QVL_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuorvelConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QuorvelConfig.cmake ${PROJECT_BINARY_DIR}/QuorvelConfigVersion.cmake
        DESTINATION ${QVL_INSTALL_CMAKEDIR})

file(RELATIVE_PATH QVL_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" QVL_PC_TO_PREFIX "${QVL_PC_TO_PREFIX}")
# The libraries by the file names of this build's width.
qvl_width_name(QVL_PC_CORE qvllx64)
qvl_width_name(QVL_PC_BUFFER qvlblx64)
qvl_width_name(QVL_PC_CONVERSION qvlilx64)
configure_file(${CMAKE_CURRENT_LIST_DIR}/quorvel.pc.in ${PROJECT_BINARY_DIR}/quorvel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quorvel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
