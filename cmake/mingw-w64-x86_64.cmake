# Cross-compiling toolchain: Debian's mingw-w64 with the posix thread model, so that
# std::thread and OpenMP work. Shared by the client build and tools/deps.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KR_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${KR_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KR_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER  ${KR_MINGW_PREFIX}-windres)
set(CMAKE_AR           /usr/bin/${KR_MINGW_PREFIX}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB       /usr/bin/${KR_MINGW_PREFIX}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${KR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
