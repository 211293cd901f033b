# Cross build of the plug-in as a Windows x86-64 DLL with MinGW-w64 (Debian's
# g++-mingw-w64-x86-64), its tests run under Wine.
#
# The posix thread model of the compilers is used: the win32 one has no
# std::mutex.  Everything is linked with -static, so that the DLL and the test
# programs need no other DLL than the system's and our own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(RFE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${RFE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RFE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${RFE_MINGW_TRIPLE}-windres)

# Libraries and headers come from the MinGW-w64 tree only; programs from the
# build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${RFE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -static)

# The one source that needs structured exception handling (__try/__except),
# which GCC lacks, is compiled by clang for the same target against the same
# libstdc++ (see cmake/seh_source.cmake).
find_program(RFE_SEH_COMPILER NAMES clang++-14 clang++ REQUIRED)

# ctest and test discovery run the Windows programs through Wine.
find_program(RFE_WINE NAMES wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/run-under-wine ${RFE_WINE})
