# Cross build for Linux on 64-bit ARM on a Debian or Ubuntu system of another
# architecture that has the cross compiler and the arm64 -dev packages
# installed beside the native tools (multiarch), as the root that
# scripts/test-arm64.sh makes has. CTest runs the test binaries under qemu
# user-mode emulation.
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The emulator loads the arm64 dynamic loader and libraries from their
# multiarch places in /, so it needs no library path of its own.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)

# No root path: CMake searches the arm64 multiarch folders (lib/aarch64-linux-gnu)
# for the compiler's library architecture, and never the native ones.

# Only the arm64 .pc files may be seen: with the native folders on the search
# path, pkg-config hands out native libraries and the link fails far from the
# cause.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
