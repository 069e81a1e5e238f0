# Cross build for 64-bit Windows with Debian's mingw-w64 (the posix thread model, so that
# std::thread and std::mutex work). The runtime is linked statically: the programs run
# without any DLL beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MONITOR_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MONITOR_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MONITOR_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MONITOR_MINGW_TRIPLE}-windres)

# Libraries built for Windows by scripts/build-windows-deps.sh; nothing of the build
# machine's own libraries may be found.
get_filename_component(_monitor_source_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(MONITOR_WINDOWS_PREFIX "${_monitor_source_dir}/build/windows-deps/prefix" CACHE PATH
    "Where the Windows builds of libcurl and libzip are installed")
set(CMAKE_FIND_ROOT_PATH /usr/${MONITOR_MINGW_TRIPLE} "${MONITOR_WINDOWS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests and discovery run the .exe files under wine.
find_program(MONITOR_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(MONITOR_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${MONITOR_WINE}")
endif()
