#!/usr/bin/env bash
# Installs the Debian packages one make target needs, only those that are
# missing, and unpacks the mesh simplifier's source from Debian's source
# package into third_party/meshoptimizer once (it is built with our own
# flags, so that its results are the same on every CPU). Runs apt-get as
# root, or through sudo.
#
#   scripts/setup.sh TARGET                 installs what TARGET needs
#   scripts/setup.sh --dry-run TARGET       prints the packages TARGET needs, one a line,
#                                           installed or not, and changes nothing
#   scripts/setup.sh --print-src-entry [ETC]  prints the deb-src entry the simplifier's
#                                           source needs, from ETC's apt sources (default
#                                           /etc); nothing when there is one already
#
# TARGET: run (build and run the program), test (run's and the tests'),
# arm-test (the 64-bit ARM build under emulation), fuzz (the readers'
# fuzzers), ci (all of them). --test is test.
#
# run and test change no installed package: they never add a foreign
# architecture, and when installing what is missing would upgrade, downgrade
# or remove an installed package they name it and stop. arm-test, fuzz and ci
# may upgrade: the arm64 libraries must be the very versions of the host's
# (multiarch), so apt brings the host's up to the archive's, and the cross
# compiler and clang pull in their own. Those are for machines that may be
# changed (CI).
set -euo pipefail
cd "$(dirname "$0")/.."

# Building and running the program (the window, text, file chooser,
# outputs, command line, the bench it links, mesh formats, the sandbox,
# JSON and SHA-256 for the golden suites, dpkg-source for the simplifier's
# source, the chart library the bench's HTML report inlines when it is
# written).
run_packages=(build-essential cmake pkg-config dpkg-dev libsdl2-dev libsdl2-ttf-dev libfontconfig-dev
              fonts-dejavu-core zenity libpng-dev libcli11-dev libbenchmark-dev libassimp-dev libseccomp-dev
              nlohmann-json3-dev libssl-dev libjs-chart.js)
# The tests: GoogleTest, zlib for the archives they write, for the
# real-window test a virtual X server, input, window grabs and ImageMagick,
# and a headless browser that opens the bench's HTML report.
test_packages=(libgtest-dev zlib1g-dev xvfb xdotool x11-apps x11-utils imagemagick chromium)
# The 64-bit ARM build (make arm-test): the cross compiler, SIMDe, user-mode
# QEMU, and the arm64 libraries from Debian's multiarch packages.
arm_packages=(g++-aarch64-linux-gnu libsimde-dev qemu-user
              libc6:arm64 libpng-dev:arm64 libgtest-dev:arm64 libbenchmark-dev:arm64
              libassimp-dev:arm64 libseccomp-dev:arm64 libssl-dev:arm64 zlib1g-dev:arm64)
# The readers' fuzzers: clang with its libFuzzer and sanitizer runtimes.
fuzz_packages=(clang-14 libclang-rt-14-dev)

usage() {
  echo "usage: scripts/setup.sh [--dry-run] run|test|arm-test|fuzz|ci" >&2
  echo "       scripts/setup.sh --print-src-entry [ETC]" >&2
  exit 2
}

# The deb-src entry for the simplifier's source, in deb822: the same URIs,
# suite, components and key as the machine's own entry for its main suite
# (Types deb, component main; not -updates, -security or -backports). The
# suite is the release's code name (ETC/os-release) when an entry has it,
# else the first such suite. Prints nothing when a deb-src entry for that
# suite exists already; fails when there is no such entry.
src_entry() {
  local etc=$1 codename=
  if [[ -f $etc/os-release ]]; then
    codename=$(sed -n 's/^VERSION_CODENAME=["'\'']\{0,1\}\([^"'\'']*\).*/\1/p' "$etc/os-release")
  fi
  local files=()
  [[ -f $etc/apt/sources.list ]] && files+=("$etc/apt/sources.list")
  local f
  for f in "$etc"/apt/sources.list.d/*.list "$etc"/apt/sources.list.d/*.sources; do
    [[ -f $f ]] && files+=("$f")
  done
  [[ ${#files[@]} -gt 0 ]] || { echo "setup: no apt sources in $etc/apt" >&2; return 1; }
  awk -v codename="$codename" '
    function lower(s) { return tolower(s) }
    function has(list, word,   n, i, w) {
      n = split(list, w, " ")
      for (i = 1; i <= n; i++) if (w[i] == word) return 1
      return 0
    }
    function trimslash(u) { sub(/\/+$/, "", u); return u }
    function same_uri(a, b,   n, m, i, j, x, y) {
      n = split(a, x, " "); m = split(b, y, " ")
      for (i = 1; i <= n; i++) for (j = 1; j <= m; j++) if (trimslash(x[i]) == trimslash(y[j])) return 1
      return 0
    }
    function add(types, uris, suites, comps, key) {
      ++count
      T[count] = types; U[count] = uris; S[count] = suites; C[count] = comps; K[count] = key
    }
    # deb822: stanzas split by blank lines, "#" comments, continuation lines
    # (a leading blank; " ." is an empty line of a multi-line value).
    function flush() {
      if (have && lower(F["enabled"]) != "no") add(F["types"], F["uris"], F["suites"], F["components"], F["signed-by"])
      delete F; have = 0; last = ""
    }
    FNR == 1 { if (deb822) flush(); deb822 = FILENAME ~ /\.sources$/ }
    deb822 && /^[ \t]*$/ { flush(); next }
    deb822 && /^#/ { next }
    deb822 && /^[ \t]/ { if (last != "") F[last] = F[last] "\n" $0; next }
    deb822 {
      i = index($0, ":")
      if (i == 0) next
      last = lower(substr($0, 1, i - 1))
      v = substr($0, i + 1); sub(/^[ \t]+/, "", v); sub(/[ \t]+$/, "", v)
      if (last != "signed-by") gsub(/[ \t]+/, " ", v)
      F[last] = v; have = 1
      next
    }
    # One-line: TYPE [OPTIONS] URI SUITE COMPONENT...
    {
      line = $0; sub(/#.*/, "", line)
      if (line !~ /^[ \t]*deb(-src)?[ \t]/) next
      match(line, /deb(-src)?/); type = substr(line, RSTART, RLENGTH); line = substr(line, RSTART + RLENGTH)
      key = ""
      if (match(line, /^[ \t]*\[[^]]*\]/)) {
        opts = substr(line, RSTART, RLENGTH); line = substr(line, RSTART + RLENGTH)
        gsub(/[][]/, " ", opts)
        n = split(opts, o, /[ \t]+/)
        for (i = 1; i <= n; i++) if (lower(o[i]) ~ /^signed-by=/) key = substr(o[i], 11)
      }
      n = split(line, w, /[ \t]+/)
      j = 0
      for (i = 1; i <= n; i++) if (w[i] != "") part[++j] = w[i]
      if (j < 3) next
      comps = part[3]
      for (i = 4; i <= j; i++) comps = comps " " part[i]
      add(type, part[1], part[2], comps, key)
    }
    END {
      if (deb822) flush()
      pick = 0
      for (r = 1; r <= count; r++) {
        if (!has(T[r], "deb") || !has(C[r], "main")) continue
        n = split(S[r], s, " ")
        for (i = 1; i <= n; i++) {
          if (s[i] ~ /[-\/](updates|security|backports|backports-sloppy|proposed-updates|proposed)$/) continue
          if (!pick || (s[i] == codename && suite != codename)) { pick = r; suite = s[i] }
        }
      }
      if (!pick) { print "setup: no apt source of Types deb and Components main for the main suite" > "/dev/stderr"; exit 1 }
      for (r = 1; r <= count; r++)
        if (has(T[r], "deb-src") && has(S[r], suite) && has(C[r], "main") && same_uri(U[r], U[pick])) exit 0
      print "Types: deb-src"
      print "URIs: " U[pick]
      print "Suites: " suite
      print "Components: " C[pick]
      if (K[pick] != "") print "Signed-By: " K[pick]
    }' "${files[@]}"
}

dry_run=0
case "${1:-}" in
  --print-src-entry)
    [[ $# -le 2 ]] || usage
    src_entry "${2:-/etc}"
    exit
    ;;
  --dry-run) dry_run=1; shift ;;
esac
[[ $# -eq 1 ]] || usage
target=$1
[[ $target == --test ]] && target=test
# may_change: the target may add the arm64 architecture and upgrade
# installed packages; simplifier: the target builds the program.
may_change=0 simplifier_needed=1
case "$target" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  arm-test) packages=("${run_packages[@]}" "${arm_packages[@]}"); may_change=1 ;;
  fuzz) packages=("${fuzz_packages[@]}"); may_change=1 simplifier_needed=0 ;;
  ci) packages=("${run_packages[@]}" "${test_packages[@]}" "${arm_packages[@]}" "${fuzz_packages[@]}"); may_change=1 ;;
  *) usage ;;
esac

if [[ $dry_run -eq 1 ]]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
simplifier=third_party/meshoptimizer
simplifier_stamp=$simplifier/.unpacked
fetch_simplifier=0
[[ $simplifier_needed -eq 1 && ! -f $simplifier_stamp ]] && fetch_simplifier=1
[[ ${#missing[@]} -eq 0 && $fetch_simplifier -eq 0 ]] && exit 0

if [[ $(id -u) -eq 0 ]]; then
  as_root=()
elif command -v sudo >/dev/null; then
  as_root=(sudo)
else
  [[ ${#missing[@]} -gt 0 ]] && echo "setup: missing packages ${missing[*]}; install them as root (apt-get install ...)" >&2
  [[ $fetch_simplifier -eq 1 ]] && echo "setup: the simplifier's source is missing; run this script as root once" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
if [[ ${#missing[@]} -gt 0 ]]; then
  if [[ " ${missing[*]}" == *:arm64* ]] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
    [[ $may_change -eq 1 ]] || { echo "setup: '$target' never adds a foreign architecture" >&2; exit 1; }
    echo "setup: adding the arm64 architecture"
    "${as_root[@]}" dpkg --add-architecture arm64
  fi
  "${as_root[@]}" apt-get update -qq
  if [[ $may_change -eq 0 ]]; then
    # apt's plan: "Inst NAME [OLD] (NEW ...)" upgrades (or downgrades) an
    # installed package, "Remv NAME ..." removes one.
    plan=$(apt-get -s install --no-install-recommends "${missing[@]}") || {
      echo "setup: apt-get cannot install ${missing[*]}" >&2
      exit 1
    }
    upgraded=$(awk '$1 == "Inst" && $3 ~ /^\[/ { printf " %s", $2 }' <<<"$plan")
    removed=$(awk '$1 == "Remv" { printf " %s", $2 }' <<<"$plan")
    if [[ -n $upgraded$removed ]]; then
      change=
      [[ -n $upgraded ]] && change="upgrade installed packages:$upgraded"
      [[ -n $removed ]] && change+="${change:+ and }remove installed packages:$removed"
      echo "setup: installing what '$target' needs would $change" >&2
      echo "setup: '$target' changes no installed package; install what it needs yourself if that may be" \
           "done (apt-get install --no-install-recommends ${missing[*]})," \
           "or run 'scripts/setup.sh ci' on a machine that may be changed" >&2
      exit 1
    fi
  fi
  echo "setup: installing ${missing[*]}"
  "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The simplifier's source: Debian's source package, which apt checks against
# the signed index. Its deb-src entry, from the machine's own sources, is
# added once.
if [[ $fetch_simplifier -eq 1 ]]; then
  echo "setup: fetching the simplifier's source (Debian source package meshoptimizer)"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  src_entry /etc >"$work/entry"
  if [[ -s $work/entry ]]; then
    echo "setup: adding the deb-src entry /etc/apt/sources.list.d/kelvora-src.sources"
    "${as_root[@]}" tee /etc/apt/sources.list.d/kelvora-src.sources <"$work/entry" >/dev/null
  fi
  "${as_root[@]}" apt-get update -qq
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
