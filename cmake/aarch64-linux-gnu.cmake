# Cross build for Linux on 64-bit ARM on a Debian machine of another
# architecture, with the arm64 libraries installed beside the native ones
# (multiarch) by scripts/install-arm64-deps.sh. CTest runs the test binaries
# under qemu user-mode emulation.
#
#   scripts/install-arm64-deps.sh build-arm64
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The emulator loads the arm64 dynamic loader and libraries from their
# multiarch places in /, so it needs no library path of its own.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)

# No root path: CMake searches the arm64 multiarch folders (lib/aarch64-linux-gnu)
# for the compiler's library architecture, and never the native ones.

# The arm64 MariaDB client headers and pkg-config file are unpacked in the build
# tree, since their package cannot be installed beside the native one. The
# folder is fixed at the first configure and handed on to try_compile projects,
# whose own binary folder is elsewhere.
if(NOT DEFINED DBUPDATE_ARM64_MARIADB_DEV)
  set(DBUPDATE_ARM64_MARIADB_DEV "${CMAKE_BINARY_DIR}/libmariadb-dev" CACHE PATH
      "Where scripts/install-arm64-deps.sh unpacked libmariadb-dev:arm64")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DBUPDATE_ARM64_MARIADB_DEV)
set(arm64_mariadb_pkgconfig "${DBUPDATE_ARM64_MARIADB_DEV}/root/usr/lib/aarch64-linux-gnu/pkgconfig")
if(NOT EXISTS "${arm64_mariadb_pkgconfig}/libmariadb.pc")
  message(FATAL_ERROR "No arm64 libmariadb.pc in ${DBUPDATE_ARM64_MARIADB_DEV}: "
                      "run scripts/install-arm64-deps.sh with this build folder first")
endif()

# Only the arm64 .pc files may be seen: with the native folders on the search
# path, pkg-config hands out native libraries and the link fails far from the
# cause.
set(ENV{PKG_CONFIG_LIBDIR}
    "${arm64_mariadb_pkgconfig}:/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
