# Cross build for 64-bit ARM Linux with Debian's cross compiler; the
# libraries come from Debian's arm64 packages (multiarch, /usr/lib/aarch64-linux-gnu).
# Programs and tests run under user-mode QEMU with Debian's arm64 C library
# (libc6:arm64, whose loader is /lib/ld-linux-aarch64.so.1). Not with the
# cross compiler's own (qemu -L /usr/aarch64-linux-gnu): under its loader a
# forked child hangs in QEMU 7.2, and the tests fork to start the program.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)

