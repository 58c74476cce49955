# Cross-compiling Korvane for 32-bit Windows with Debian's MinGW-w64
# (g++-mingw-w64-i686, binutils-mingw-w64-i686):
#   cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(KORVANE_MINGW i686-w64-mingw32)
set(CMAKE_C_COMPILER ${KORVANE_MINGW}-gcc)
set(CMAKE_CXX_COMPILER ${KORVANE_MINGW}-g++)
set(CMAKE_RC_COMPILER ${KORVANE_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KORVANE_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Floats on SSE2, as on x86-64: every float and double operation rounds to
# its own type (FLT_EVAL_METHOD == 0), which the spectrum tables and
# transform need to give the same bits as there; x87 would keep excess
# precision.  It also lets the SSE2 butterflies compile.  The program then
# needs a Pentium 4 or later.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
