#!/usr/bin/env bash
# Installs the Debian packages the build (and, with --test, the tests) need,
# only those that are missing. Runs apt-get as root, or through sudo.
set -euo pipefail

packages=(build-essential cmake pkg-config libsdl2-dev libsdl2-ttf-dev libfontconfig-dev
          fonts-dejavu-core libpng-dev libcli11-dev libbenchmark-dev libgtest-dev zenity
          libassimp-dev libmeshoptimizer-dev)
if [[ "${1:-}" == "--test" ]]; then
  # The real-window test: a virtual X server, input and window grabs.
  packages+=(xvfb xdotool x11-apps x11-utils imagemagick)
  # The readers' fuzzers: clang with its libFuzzer and sanitizer runtimes.
  packages+=(clang-14 libclang-rt-14-dev)
  # The 64-bit ARM build (make arm-test): the cross compiler, SIMDe, user-mode
  # QEMU, and the arm64 libraries from Debian's multiarch packages.
  packages+=(g++-aarch64-linux-gnu libsimde-dev qemu-user
             libc6:arm64 libpng-dev:arm64 libgtest-dev:arm64 libbenchmark-dev:arm64
             libassimp-dev:arm64 libmeshoptimizer-dev:arm64)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "setup: installing ${missing[*]}"
if [[ $(id -u) -eq 0 ]]; then
  as_root=()
elif command -v sudo >/dev/null; then
  as_root=(sudo)
else
  echo "setup: missing packages ${missing[*]}; install them as root (apt-get install ...)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
if [[ " ${missing[*]}" == *:arm64* ]] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  "${as_root[@]}" dpkg --add-architecture arm64
fi
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
