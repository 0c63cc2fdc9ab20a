# Cross-build for 64-bit Windows with Debian's mingw-w64 (posix threads model).
# The produced binaries run under wine (see .ci/windows and the "windows" preset).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(kavix_mingw_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${kavix_mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${kavix_mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${kavix_mingw_triple}-windres)

# Libraries and headers come from the target's tree only, never from the
# host's (a host libfftw3 would otherwise be picked up); programs are host ones.
set(CMAKE_FIND_ROOT_PATH /usr/${kavix_mingw_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} /usr/${kavix_mingw_triple}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
