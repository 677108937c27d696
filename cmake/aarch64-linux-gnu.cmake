# Toolchain of the aarch64 copy of the library: Debian's cross compiler
# (g++-aarch64-linux-gnu, whose own root has the C and C++ libraries), and the
# arm64 packages that scripts/arm64-sysroot unpacks (Tcl, zlib, the Thread
# extension, the JDK's runtime) in BRIDGE_TARGET_ROOT.
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DBRIDGE_TARGET_ROOT=<root> ...
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH "${BRIDGE_TARGET_ROOT}" /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config reads the root's tcl8.6.pc and puts the root before its paths.
set(ENV{PKG_CONFIG_LIBDIR} "${BRIDGE_TARGET_ROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${BRIDGE_TARGET_ROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${BRIDGE_TARGET_ROOT}")
# The variables the sub-build needs again at each of CMake's checks.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BRIDGE_TARGET_ROOT)
