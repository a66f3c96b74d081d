# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (the posix thread model, which
# std::thread and std::mutex need). Programs link the GCC runtime, the C++ library and
# winpthread statically, so they load with nothing but the system's own DLLs, on a real
# Windows machine as under Wine.
set (CMAKE_SYSTEM_NAME Windows)
set (CMAKE_SYSTEM_PROCESSOR x86_64)

set (VELLUMTONE_MINGW_TRIPLE x86_64-w64-mingw32)

find_program (CMAKE_C_COMPILER   NAMES ${VELLUMTONE_MINGW_TRIPLE}-gcc-posix REQUIRED)
find_program (CMAKE_CXX_COMPILER NAMES ${VELLUMTONE_MINGW_TRIPLE}-g++-posix REQUIRED)
find_program (CMAKE_RC_COMPILER  NAMES ${VELLUMTONE_MINGW_TRIPLE}-windres REQUIRED)

set (CMAKE_FIND_ROOT_PATH /usr/${VELLUMTONE_MINGW_TRIPLE})

# Build tools come from the build machine; headers, libraries and packages only from the
# Windows sysroot, so nothing built for Linux can slip into a Windows link.
set (CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set (CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set (CMAKE_EXE_LINKER_FLAGS_INIT    "-static")
set (CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set (CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
