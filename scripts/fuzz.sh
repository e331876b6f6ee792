#!/usr/bin/env bash
# Fuzzes both mesh readers with libFuzzer, AddressSanitizer and UBSan.
#
# Builds one target per reader into build-fuzz/ and runs each for
# FUZZ_SECONDS (default 60) from a copy of its seed corpus in fuzz/corpus/,
# so a run never grows the committed corpus. An input that crashes, hangs
# or breaks the readers' promise is copied into fuzz/regressions/<reader>/,
# which the normal test suite replays, and the script fails.
# Needs clang++ (clang-14) and its fuzzer runtime (libclang-rt-14-dev).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
out=build-fuzz

cxx=${FUZZ_CXX:-}
if [[ -z $cxx ]]; then
  for candidate in clang++-14 clang++; do
    if command -v "$candidate" >/dev/null; then
      cxx=$candidate
      break
    fi
  done
fi
if [[ -z $cxx ]]; then
  echo "fuzz: clang++ not found; install clang-14 and libclang-rt-14-dev" >&2
  exit 1
fi

flags=(-std=c++20 -O1 -g -ffp-contract=off -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
       -Wall -Wextra -Isrc)
mkdir -p "$out"

# target name, then its sources
build() {
  local name=$1
  shift
  if ! "$cxx" "${flags[@]}" -o "$out/$name" "$@"; then
    echo "fuzz: cannot build $name (is libclang-rt-14-dev, the fuzzer runtime, installed?)" >&2
    exit 1
  fi
}
build read_3ds_fuzz fuzz/read_3ds_fuzz.cpp src/core/state.cpp src/mesh/read_3ds.cpp src/mesh/triangle_mesh.cpp
build read_asc_fuzz fuzz/read_asc_fuzz.cpp src/core/state.cpp src/mesh/read_asc.cpp src/mesh/triangle_mesh.cpp

status=0
for reader in 3ds asc; do
  work=$out/$reader
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  cp fuzz/corpus/$reader/* "$work/corpus/"
  echo "fuzz: $reader reader for ${seconds}s"
  if "$out/read_${reader}_fuzz" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/log" 2>&1; then
    grep -E "^stat::number_of_executed_units|^Done" "$work/log" || true
  else
    status=1
    tail -n 40 "$work/log" >&2
    mkdir -p fuzz/regressions/$reader
    for found in "$work/artifacts"/*; do
      [[ -e $found ]] || continue
      cp "$found" fuzz/regressions/$reader/
      echo "fuzz: $reader reader failed on $found; kept as fuzz/regressions/$reader/$(basename "$found")" >&2
    done
  fi
done
exit $status
