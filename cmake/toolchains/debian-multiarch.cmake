# Cross build with Debian's cross compiler for CROSS_TRIPLET: the target's
# libraries and headers are the multiarch ones under /usr (libfoo-dev:ARCH),
# beside the host's. scripts/bootstrap-cross installs all of it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${CROSS_TRIPLET}-g++)
# find_package and find_library look in /usr/lib/TRIPLET.
set(CMAKE_LIBRARY_ARCHITECTURE ${CROSS_TRIPLET})

# The -dev packages that multiarch cannot hold twice (libevent, http-parser)
# are unpacked here; their libraries are the multiarch ones.
set(CROSS_DEV /opt/cross-dev/${CROSS_TRIPLET})
set(CMAKE_C_FLAGS_INIT "-isystem ${CROSS_DEV}/usr/include")
set(CMAKE_CXX_FLAGS_INIT "-isystem ${CROSS_DEV}/usr/include")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-L${CROSS_DEV}/usr/lib/${CROSS_TRIPLET}")
endforeach()
# Only the target's pkg-config files, never the host's.
set(ENV{PKG_CONFIG_LIBDIR}
  "${CROSS_DEV}/usr/lib/${CROSS_TRIPLET}/pkgconfig:/usr/lib/${CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Test programs (and gtest's discovery at build time) run under qemu-user.
# The multiarch loader and libraries sit at their paths under /, so that is
# qemu's library prefix; programs the tests start reach qemu through binfmt
# and inherit the prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env QEMU_LD_PREFIX=/ /usr/bin/${CROSS_QEMU})
