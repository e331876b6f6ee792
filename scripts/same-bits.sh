#!/usr/bin/env bash
# Draws one set of scenarios with two builds of the program and fails unless
# every FrameBuffer, DepthBuffer and map word (and the exported mesh text)
# is the same in both.
#
#   scripts/same-bits.sh REFERENCE OTHER
#
# REFERENCE and OTHER are programs that take kelvora's command line (a
# binary, or a script that starts one under an emulator). A scenario is one
# headless run: every render mode with every object (the loaded file, the
# built-in object, the tetrahedron, the lathe) at two poses, zooms, the F5,
# F6 and F7 variants, trail runs, lathe drags, a text mesh, library meshes
# (one beyond the store, simplified to fit) and F8 exports.
# Each run's dumps are hashed and removed; the hashes of a program are kept
# beside it (scenario-hashes.txt) and reused while the program, the
# scenarios and their meshes are unchanged. On a difference the scenario is
# run again with both programs and the first differing word is named.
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
first_program=$(readlink -f "$1") second_program=$(readlink -f "$2")
jobs=${JOBS:-$(nproc)}
root=$PWD
sample=$root/data/sample.3ds
asc=$root/tests/fixtures/asc/two_objects_with_lights.asc

# Two tori in OBJ, read by the library reader: a small one as it is, and one
# beyond the mesh store (120 x 90 quads, 21 600 faces) that is simplified to
# fit. Written here once, read by both programs.
meshes=$(mktemp -d)
trap 'rm -rf "$meshes"' EXIT
torus() {  # file, segments around, segments across
  awk -v nu="$2" -v nv="$3" 'BEGIN {
    pi = atan2(0, -1)
    for (i = 0; i < nu; ++i) for (j = 0; j < nv; ++j) {
      u = 2 * pi * i / nu; v = 2 * pi * j / nv
      printf "v %.6f %.6f %.6f\n", (1 + 0.4 * cos(v)) * cos(u), 0.4 * sin(v), (1 + 0.4 * cos(v)) * sin(u)
    }
    for (i = 0; i < nu; ++i) for (j = 0; j < nv; ++j) {
      a = i * nv + j; b = ((i + 1) % nu) * nv + j
      printf "f %d %d %d %d\n", a + 1, b + 1, b - j + (j + 1) % nv + 1, a - j + (j + 1) % nv + 1
    }
  }' >"$1"
}
small_obj=$meshes/small-torus.obj big_obj=$meshes/big-torus.obj
torus "$small_obj" 24 16
torus "$big_obj" 120 90

# ---- The scenarios: name|mesh|frames|script|maps -------------------------
# Frame k sees the first k script items, so the last frame (counter
# frames - 1) sees them all as long as frames exceeds the item count.

commas() { local IFS=,; echo "$*"; }
repeat() { local out=() i; for ((i = 0; i < $2; ++i)); do out+=("$1"); done; commas "${out[@]}"; }
# The script that shows object o (F2 presses) in mode m (Space presses; the
# program starts in mode 11), then the extra items.
to() {
  local items=()
  (($1 > 0)) && items+=("$(repeat F2 "$1")")
  local spaces=$((($2 - 11 + 14) % 14))
  ((spaces > 0)) && items+=("$(repeat Space "$spaces")")
  [[ -n ${3:-} ]] && items+=("$3")
  commas "${items[@]}"
}
emit() {  # name mesh pose script maps
  local count=0
  [[ -n $4 ]] && count=$(($(tr -cd , <<<"$4" | wc -c) + 1))
  if (($2 < count)); then
    echo "same-bits: scenario $1 shows frame $2 before its $count script items are used" >&2
    exit 2
  fi
  echo "$1|$3|$(($2 + 1))|$4|$5"
}
# Panel nodes in client coordinates (the panel sits at 800, 305; a node's
# square lies just left of its position).
node2=947:395 node1=837:625 axis0=897:405 axis1=827:335
scenarios() {
  local o m
  for o in 0 1 2 3; do
    for m in $(seq 0 13); do
      local maps=0
      ((m == 0)) && maps=1
      emit "o$o-m$m-p31" 31 "$sample" "$(to $o $m)" $maps
      emit "o$o-m$m-p$((32 + 7 * m + 23 * o))" $((32 + 7 * m + 23 * o)) "$sample" "$(to $o $m)" 0
    done
  done
  for m in $(seq 0 13); do
    o=$((m % 4))
    emit "zoom-in-o$o-m$m" 40 "$sample" "$(to $o $m "$(repeat F3 3),$(repeat KP_Add 3)")" 0
    emit "zoom-out-o$o-m$m" 40 "$sample" "$(to $o $m "$(repeat F4 4)")" 0
    emit "zoom-near-o$((3 - o))-m$m" 45 "$sample" "$(to $((3 - o)) $m "$(repeat F3 12)")" 0
    local v maps=0
    ((m == 4)) && maps=1
    for v in F5 F6 F7 F5,F6,F7; do
      emit "$(tr , - <<<"$v")-o$o-m$m" 36 "$sample" "$(to $o $m "$v")" $maps
    done
    emit "asc-m$m" 33 "$asc" "$(to 0 $m)" $((m == 0 ? 1 : 0))
  done
  for m in 1 3 6 8 12; do
    emit "trail-o$((m % 4))-m$m" 120 "$sample" "$(to $((m % 4)) $m F1)" 0
  done
  for m in 2 4 8 12; do
    emit "drag-node2-m$m" 40 "$sample" "$(to 3 $m "down:$node2,move:1000:400,up:1000:400")" 0
    emit "drag-node1-m$m" 40 "$sample" "$(to 3 $m "down:$node1,move:900:560,move:950:500,up:950:500")" 0
    emit "drag-axis-m$m" 40 "$sample" "$(to 3 $m "down:$axis0,move:960:380,up:960:380,down:$axis1,move:850:300,up:850:300")" 0
    emit "drag-axis-onto-axis-m$m" 40 "$sample" "$(to 3 $m "down:$axis0,move:827:335,up:827:335")" 0
  done
  emit "export-o0" 31 "$sample" "$(to 0 2 F8)" 0
  for m in 0 5 11; do
    emit "obj-m$m" 31 "$small_obj" "$(to 0 $m)" 0
    emit "big-obj-m$m" 31 "$big_obj" "$(to 0 $m)" 0
  done
  emit "export-obj" 31 "$small_obj" "$(to 0 2 F8)" 0
  emit "export-big-obj" 31 "$big_obj" "$(to 0 2 F8)" 0
  emit "export-lathe" 40 "$sample" "$(to 3 2 "down:$node2,move:1000:400,up:1000:400,F8")" 0
}

# ---- Running -------------------------------------------------------------

# Runs one scenario with program $1 in directory $2; the dumps stay there.
run_one() {
  local program=$1 dir=$2 name mesh frames script maps
  IFS='|' read -r name mesh frames script maps <<<"$3"
  mkdir -p "$dir"
  local args=(--headless "$mesh" --frames "$frames" --dump-frame "$dir/frame" --dump-depth "$dir/depth")
  [[ -n $script ]] && args+=(--script "$script")
  if ((maps)); then
    local map
    for map in lightmap envmap texture bumpmap; do args+=(--dump-map "$map" "$dir/$map"); done
  fi
  if ! (cd "$dir" && "$program" "${args[@]}" >"$dir/out.txt" 2>&1); then
    echo "same-bits: $name failed with $program:" >&2
    cat "$dir/out.txt" >&2
    return 1
  fi
  rm -f "$dir/out.txt"
}

# Prints "scenario buffer sha256" for every dump of one scenario.
hash_one() {
  local program=$1 work=$2 line=$3
  local name=${line%%|*}
  local dir=$work/$name
  run_one "$program" "$dir" "$line" || return 1
  local f
  for f in "$dir"/*; do
    echo "$name $(basename "$f") $(sha256sum <"$f" | cut -d' ' -f1)"
  done
  rm -rf "$dir"
}
export -f run_one hash_one

list=$(scenarios)
list_hash=$({ echo "${list//$meshes/}"; cat "$sample" "$asc" "$small_obj" "$big_obj"; } | sha256sum | cut -d' ' -f1)

# The hashes of every scenario for one program, cached beside it.
hashes() {
  local program=$1
  local bin_dir
  bin_dir=$(cd "$(dirname "$program")" && pwd)
  local cache=$bin_dir/scenario-hashes.txt
  local key
  key="# $(cat "$program" "$bin_dir/kelvora" 2>/dev/null | sha256sum | cut -d' ' -f1) $list_hash"
  if [[ -f $cache && $(head -n 1 "$cache") == "$key" ]]; then
    echo "$cache"
    return
  fi
  local work
  work=$(mktemp -d)
  local start=$SECONDS
  if ! xargs -d '\n' -P "$jobs" -I{} bash -c 'hash_one "$1" "$2" "$3"' _ "$program" "$work" {} \
      <<<"$list" >"$work/hashes"; then
    rm -rf "$work"
    echo "same-bits: scenarios failed with $program" >&2
    return 1
  fi
  { echo "$key"; sort "$work/hashes"; } >"$cache"
  rm -rf "$work"
  echo "same-bits: $(wc -l <<<"$list") scenarios with $program in $((SECONDS - start)) s" >&2
  echo "$cache"
}

reference=$(hashes "$first_program")
other=$(hashes "$second_program")
scenario_count=$(wc -l <<<"$list")
buffer_count=$(($(wc -l <"$reference") - 1))
if [[ $buffer_count -ne $(($(wc -l <"$other") - 1)) ]] || ! diff -q <(tail -n +2 "$reference") <(tail -n +2 "$other") >/dev/null; then
  # Every differing (scenario, buffer), then a closer look at the first few.
  mapfile -t differing < <(awk 'NR == FNR {if (FNR > 1) h[$1 " " $2] = $3; next}
    FNR > 1 {k = $1 " " $2; if (h[k] != $3) print $1 "/" $2; delete h[k]}
    END {for (k in h) {split(k, p, " "); print p[1] "/" p[2]}}' "$reference" "$other" | sort)
  echo "same-bits: $1 and $2 differ in ${#differing[@]} of $buffer_count buffers:"
  work=$(mktemp -d)
  shown=0
  for entry in "${differing[@]}"; do
    name=${entry%/*} buffer=${entry#*/}
    if ((shown >= 12)); then
      echo "  $name $buffer"
      continue
    fi
    shown=$((shown + 1))
    line=$(grep "^$name|" <<<"$list")
    run_one "$first_program" "$work/a/$name" "$line" && run_one "$second_program" "$work/b/$name" "$line"
    a=$work/a/$name/$buffer b=$work/b/$name/$buffer
    if [[ $buffer == bumpmap ]]; then size=1; else size=4; fi  # bytes a word
    first=$(cmp "$a" "$b" 2>/dev/null | awk '{print $5}' | tr -d ,) || true
    if [[ -z $first ]]; then
      echo "  $name $buffer: differs between runs (the same again here)"
      continue
    fi
    word=$(((first - 1) / size))
    words=$(cmp -l "$a" "$b" | awk -v s=$size 'BEGIN {last = -1} {w = int(($1 - 1) / s); if (w != last) n++; last = w} END {print n}') || true
    where=""
    case $buffer in
      frame | depth) where=" (x $((word % 1200)), y $((word / 1200)))" ;;
      lightmap | envmap | texture | bumpmap) where=" (u $((word % 512)), v $((word / 512)))" ;;
    esac
    if [[ $buffer == object.asc ]]; then
      echo "  $name $buffer: first difference at byte $first"
    else
      fmt=x$size
      echo "  $name $buffer: $words words differ, the first is word $word$where:" \
        "$(od -A n -t $fmt -j $((word * size)) -N $size "$a" | tr -d ' ') vs" \
        "$(od -A n -t $fmt -j $((word * size)) -N $size "$b" | tr -d ' ')"
    fi
  done
  rm -rf "$work"
  echo "same-bits: FAILED ($1 against $2, $scenario_count scenarios)"
  exit 1
fi
echo "same-bits: $buffer_count buffers of $scenario_count scenarios identical ($1, $2)"
