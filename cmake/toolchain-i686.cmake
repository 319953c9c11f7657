# The 32-bit build: the whole tree compiled with -m32 (Debian's g++-multilib)
# into a build folder of its own, the libraries named for 32-bit processes.
#   cmake -S . -B build32 --toolchain cmake/toolchain-i686.cmake
# The host stays this machine (programs and tests run here), so the build is
# not a cross build; libraries come from Debian's i386 multiarch folders.
# Floating point in SSE2 registers, as in the 64-bit build (and as 32-bit
# Windows compilers do by default): the x87 unit's wider intermediates would
# round curves and conversions differently from one width to the other.
set(CMAKE_C_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
# pkg-config answers for the i386 libraries.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
