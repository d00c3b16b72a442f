# Cross build for 64-bit Windows with mingw-w64 (Debian: g++-mingw-w64-x86-64).
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# The posix thread model of the compiler gives std::thread and std::mutex;
# everything is linked statically so that the programs run under Wine (or on
# a Windows machine) without any of the compiler's DLLs beside them. Tests run
# through Wine (Debian: wine64), see QUORVEL_WINE below.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUORVEL_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUORVEL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORVEL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORVEL_MINGW_TRIPLET}-windres)

# Libraries and headers come from the target's tree only; build tools from
# the host.
set(CMAKE_FIND_ROOT_PATH /usr/${QUORVEL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# How CTest runs a Windows program here: Wine's 64-bit loader, quiet, in a
# prefix of the build's own so that no user's ~/.wine is touched, under a UTF-8
# locale (Wine makes a Unix file name in the locale's character set, and under
# the C locale a name outside ASCII cannot be made at all).
set(QUORVEL_WINE /usr/lib/wine/wine64 CACHE FILEPATH "Wine loader that runs the Windows test programs")
set(QUORVEL_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-prefix CACHE PATH "Wine prefix of the test runs")
set(CMAKE_CROSSCOMPILING_EMULATOR
    env LC_ALL=C.UTF-8 WINEDEBUG=-all WINEPREFIX=${QUORVEL_WINEPREFIX} ${QUORVEL_WINE})
