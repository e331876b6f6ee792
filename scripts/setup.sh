#!/usr/bin/env bash
# Installs the Debian packages the build (and, with --test, the tests) need,
# only those that are missing, and unpacks the mesh simplifier's source from
# Debian's source package into third_party/meshoptimizer once (it is built
# with our own flags, so that its results are the same on every CPU). Runs
# apt-get as root, or through sudo.
set -euo pipefail

packages=(build-essential cmake pkg-config libsdl2-dev libsdl2-ttf-dev libfontconfig-dev
          fonts-dejavu-core libpng-dev libcli11-dev libbenchmark-dev libgtest-dev zenity
          libassimp-dev libseccomp-dev zlib1g-dev dpkg-dev)
if [[ "${1:-}" == "--test" ]]; then
  # The real-window test: a virtual X server, input and window grabs.
  packages+=(xvfb xdotool x11-apps x11-utils imagemagick)
  # The readers' fuzzers: clang with its libFuzzer and sanitizer runtimes.
  packages+=(clang-14 libclang-rt-14-dev)
  # The 64-bit ARM build (make arm-test): the cross compiler, SIMDe, user-mode
  # QEMU, and the arm64 libraries from Debian's multiarch packages.
  packages+=(g++-aarch64-linux-gnu libsimde-dev qemu-user
             libc6:arm64 libpng-dev:arm64 libgtest-dev:arm64 libbenchmark-dev:arm64
             libassimp-dev:arm64 libseccomp-dev:arm64 zlib1g-dev:arm64)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
simplifier=third_party/meshoptimizer
simplifier_stamp=$simplifier/.unpacked
[[ ${#missing[@]} -eq 0 && -f $simplifier_stamp ]] && exit 0

if [[ $(id -u) -eq 0 ]]; then
  as_root=()
elif command -v sudo >/dev/null; then
  as_root=(sudo)
else
  [[ ${#missing[@]} -gt 0 ]] && echo "setup: missing packages ${missing[*]}; install them as root (apt-get install ...)" >&2
  [[ -f $simplifier_stamp ]] || echo "setup: the simplifier's source is missing; run this script as root once" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "setup: installing ${missing[*]}"
  if [[ " ${missing[*]}" == *:arm64* ]] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
    "${as_root[@]}" dpkg --add-architecture arm64
  fi
  "${as_root[@]}" apt-get update -qq
  "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The simplifier's source: Debian's source package, which apt checks against
# the signed index. Its deb-src entry is added once.
if [[ ! -f $simplifier_stamp ]]; then
  echo "setup: fetching the simplifier's source (Debian source package meshoptimizer)"
  list=/etc/apt/sources.list.d/kelvora-src.sources
  if [[ ! -f $list ]]; then
    printf '%s\n' "Types: deb-src" "URIs: http://deb.debian.org/debian" "Suites: bookworm" \
      "Components: main" "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" |
      "${as_root[@]}" tee "$list" >/dev/null
  fi
  "${as_root[@]}" apt-get update -qq
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  # Unpacked with Debian's patches applied. The signature warnings go to a
  # log shown only on failure: the files were already checked by apt.
  if ! (cd "$work" && apt-get source -qq --download-only meshoptimizer &&
          dpkg-source -x ./meshoptimizer_*.dsc source) >"$work/log" 2>&1; then
    cat "$work/log" >&2
    echo "setup: could not fetch the source package meshoptimizer" >&2
    exit 1
  fi
  rm -rf "$simplifier"
  mkdir -p "$(dirname "$simplifier")"
  mv "$work/source" "$simplifier"
  basename "$work"/meshoptimizer_*.dsc .dsc >"$simplifier_stamp"
fi
