#!/usr/bin/env bash
# Draws the golden suite with two builds of the program and fails unless
# every FrameBuffer, DepthBuffer and map word (and the exported mesh text)
# is the same in both: REFERENCE records it (kelvora --record-golden), OTHER
# checks it (kelvora --check-golden).
#
#   scripts/same-bits.sh REFERENCE OTHER
#
# REFERENCE and OTHER are programs that take kelvora's command line (a
# binary, or a script that starts one under an emulator). The scenarios are
# the program's own, each one headless run: every render mode with every
# object (the loaded file, the built-in object, the tetrahedron, the lathe)
# at two poses, zooms, the F5, F6 and F7 variants, an ASC file, trail runs,
# lathe drags, library meshes (one beyond the store, simplified to fit), F8
# exports and a few frames on four threads. REFERENCE's suite is kept beside
# it (golden-suite/) and reused while the program and the sample mesh are
# unchanged. On a difference the first few differing scenarios are recorded
# again with their dumps, so that the check says where and by how much they
# differ. JOBS sets how many scenarios are drawn at once (default: one a
# processor).
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $# -ne 2 ]]; then
  echo "usage: $0 REFERENCE OTHER" >&2
  exit 2
fi
for program in "$1" "$2"; do
  if [[ ! -x $program ]]; then
    echo "same-bits: $program is not a program" >&2
    exit 2
  fi
done
reference=$(readlink -f "$1") other=$(readlink -f "$2")
sample=$PWD/data/sample.3ds
jobs=()
[[ -n ${JOBS:-} ]] && jobs=(--jobs "$JOBS")

# REFERENCE's suite, recorded once for each program and sample mesh.
bin_dir=$(cd "$(dirname "$reference")" && pwd)
suite=$bin_dir/golden-suite
key="$(cat "$reference" "$bin_dir/kelvora" 2>/dev/null | sha256sum | cut -d' ' -f1) $(sha256sum <"$sample" | cut -d' ' -f1)"
if [[ ! -f $suite/manifest.json || $(cat "$suite/key" 2>/dev/null) != "$key" ]]; then
  rm -rf "$suite"
  start=$SECONDS
  if ! "$reference" --record-golden "$suite" "$sample" "${jobs[@]}" >/dev/null; then
    echo "same-bits: FAILED: $1 could not record the suite" >&2
    exit 1
  fi
  echo "$key" >"$suite/key"
  echo "same-bits: recorded with $1 in $((SECONDS - start)) s" >&2
fi

# OTHER checks a copy, so that its differences stay out of the kept suite.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$suite/manifest.json" "$suite/meshes" "$work/"
start=$SECONDS
status=0
"$other" --check-golden "$work" "${jobs[@]}" >"$work/check.txt" || status=$?
summary=$(tail -n 1 "$work/check.txt")
if ((status == 0)); then
  echo "same-bits: $summary ($1, $2; checked in $((SECONDS - start)) s)"
  exit 0
fi
if ((status != 1)); then
  cat "$work/check.txt"
  echo "same-bits: FAILED: $2 could not check the suite of $1"
  exit 1
fi

# The differing scenarios in the check's order; the first 12 recorded again
# with their dumps and checked once more, for the --diff summary of each.
mapfile -t differing < <(sed -n 's/^\([A-Za-z0-9._-]*\): .*/\1/p' "$work/check.txt" | awk '!seen[$0]++')
echo "same-bits: $2 differs from $1 in ${#differing[@]} scenarios:"
closer=$(IFS=,; echo "${differing[*]:0:12}")
if "$reference" --record-golden "$work/closer" "$sample" --keep-images --scenarios "$closer" >/dev/null 2>&1; then
  "$other" --check-golden "$work/closer" >"$work/closer.txt" 2>/dev/null || true
  sed '$d' "$work/closer.txt" | sed 's/^/  /'
  if ! grep -q '^[A-Za-z0-9._-]*: ' "$work/closer.txt"; then
    echo "  drawn again, these were the same: the difference comes and goes"
  fi
else
  grep -F -f <(printf '%s: \n' "${differing[@]:0:12}") "$work/check.txt" | sed 's/^/  /'
fi
for name in "${differing[@]:12}"; do
  grep "^$name: " "$work/check.txt" | sed 's/ (SHA-256 .*//; s/^/  /'
done
# The first check's dumps of every differing buffer are not needed now.
rm -rf "$work/differences"
trap - EXIT
echo "same-bits: FAILED ($1 against $2: $summary); the first scenarios' dumps and difference pictures are in $work"
exit 1
