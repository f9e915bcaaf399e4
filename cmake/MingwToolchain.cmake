# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix threads) and
# the Windows kit (Qt 5, Qt SerialPort, Qt SVG and QCustomPlot built for
# Windows as DLLs, with the Linux host tools moc, rcc and uic):
#
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/MingwToolchain.cmake \
#         -DMIRETH_WINDOWS_KIT_DIR=/opt/mireth-windows-kit
#
# scripts/windows-build.sh does this, unpacking the kit first.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MIRETH_MINGW_TRIPLE x86_64-w64-mingw32)
set(MIRETH_WINDOWS_KIT_DIR /opt/mireth-windows-kit CACHE PATH "Where the Windows kit is unpacked")
# Try-compiles see only the cache, not the variables set by the first run.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MIRETH_WINDOWS_KIT_DIR)

# The posix-threads flavour: the kit's Qt and its runtime DLLs were built with
# it, and std::thread and std::mutex need it.
set(CMAKE_C_COMPILER ${MIRETH_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MIRETH_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MIRETH_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MIRETH_MINGW_TRIPLE} ${MIRETH_WINDOWS_KIT_DIR})
set(CMAKE_PREFIX_PATH ${MIRETH_WINDOWS_KIT_DIR})
# Programs run here (moc, rcc, makensis); libraries, headers and packages come
# from the Windows side only, never from Linux's /usr.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Wine runs what this build makes: try_run and the tests' launcher use it.
find_program(MIRETH_WINE wine)
if(MIRETH_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MIRETH_WINE})
endif()

# The installer's libraries are found by reading the programs' imports with
# the cross binutils' objdump.
set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM "windows+pe")
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND ${MIRETH_MINGW_TRIPLE}-objdump)
