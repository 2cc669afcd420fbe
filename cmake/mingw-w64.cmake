# Cross-building the Windows program and its tests with Debian's MinGW-w64 (posix threads).
# The static dependencies live in a sysroot that scripts/build-windows makes
# (VEXOLIN_WINDOWS_SYSROOT); tests run under Wine through scripts/wine-run.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

set(VEXOLIN_WINDOWS_SYSROOT "$ENV{VEXOLIN_WINDOWS_SYSROOT}" CACHE PATH "Static Windows dependencies")
set(CMAKE_FIND_ROOT_PATH ${VEXOLIN_WINDOWS_SYSROOT} /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config looks only in the sysroot, never at the build machine's own libraries.
if(VEXOLIN_WINDOWS_SYSROOT)
  set(ENV{PKG_CONFIG_LIBDIR} "${VEXOLIN_WINDOWS_SYSROOT}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

# No MinGW DLL beside a program: the C and C++ runtimes and winpthreads are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

get_filename_component(vexolin_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${vexolin_root}/scripts/wine-run")
