#!/usr/bin/env bash
# The threaded frame on a quiet machine and beside other work: for each thread count N, the bench
# on N processors alone, then again with one busy process (a shell loop) pinned to the first of
# them. Prints a Markdown table of medians and p95s (ms), one row per thread count and mode, and
# with -g how many times faster than the peer each median is ("x peer").
#
#   scripts/threads-under-load.sh [options] KELVORA MESH
#     -b OTHER     also time this kelvora binary (an older build: its columns come first)
#     -t COUNTS    thread counts (default 1,2,4,8,15; each at most the processors allowed)
#     -m MODES     render modes (default 1,2,4,8)
#     -f FRAMES    frames a mode (default 256)
#     -g GL_BENCH  also time the peer's gl_bench on the same mesh's .mesh file (flat, Gouraud and
#                  texture from vertex buffers, beside modes 1, 2 and 5), with LP_NUM_THREADS set
#                  to the count (0 for one thread)
#
# Each binary, and the peer, is timed in turn at each count, quiet then busy, so that drift of the
# machine falls on all alike.
set -euo pipefail

other="" counts="1,2,4,8,15" modes="1,2,4,8" frames=256 gl=""
while getopts "b:t:m:f:g:" opt; do
  case $opt in
    b) other=$OPTARG ;;
    t) counts=$OPTARG ;;
    m) modes=$OPTARG ;;
    f) frames=$OPTARG ;;
    g) gl=$OPTARG ;;
    *) sed -n '2,16p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -ne 2 ]; then sed -n '2,16p' "$0" >&2; exit 2; fi
kelvora=$1 mesh=$2

# The processors this shell may use, in order (taskset -c list, expanded).
mapfile -t allowed < <(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' |
  awk -F- '{ if (NF == 2) for (i = $1; i <= $2; i++) print i; else print $1 }')

work=$(mktemp -d)
busy=""
cleanup() { [ -n "$busy" ] && kill "$busy" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

# run TAG N LOADED: one timing of each binary (and the peer) on N processors.
run() {
  local n=$1 loaded=$2 cpus
  cpus=$(IFS=,; echo "${allowed[*]:0:$n}")
  if [ "$loaded" = busy ]; then
    taskset -c "${allowed[0]}" sh -c 'while :; do :; done' &
    busy=$!
    sleep 0.3
  fi
  local tag=0
  for bin in $other "$kelvora"; do
    taskset -c "$cpus" "$bin" --bench "$mesh" --threads "$n" --modes "$modes" --frames "$frames" \
      --csv "$work/k$tag-$n-$loaded.csv" >/dev/null 2>&1
    tag=$((tag + 1))
  done
  if [ -n "$gl" ]; then
    local lp=$n
    [ "$n" = 1 ] && lp=0  # llvmpipe truly on one thread
    LP_NUM_THREADS=$lp taskset -c "$cpus" "$gl" --modes flat,gouraud,texture --paths vbo --frames "$frames" \
      "${mesh%.*}.mesh" >"$work/gl-$n-$loaded.txt" 2>/dev/null
  fi
  if [ -n "$busy" ]; then kill "$busy"; wait "$busy" 2>/dev/null || true; busy=""; fi
}

IFS=, read -ra countList <<<"$counts"
for n in "${countList[@]}"; do
  if [ "$n" -gt "${#allowed[@]}" ]; then
    echo "threads-under-load: $n threads, but only ${#allowed[@]} processors are allowed" >&2
    exit 2
  fi
  run "$n" quiet
  run "$n" busy
done

# The table: median/p95 of each timing; the peer's median/p90 (it gives no p95).
header="| threads | mode |"
rule="|---:|---:|"
[ -n "$other" ] && { header+=" other quiet | other busy |"; rule+="---|---|"; }
header+=" quiet | busy | busy / quiet |"
rule+="---|---|---:|"
[ -n "$gl" ] && { header+=" peer quiet (p90) | peer busy (p90) | x peer quiet | x peer busy |"; rule+="---|---|---:|---:|"; }
echo "$header"
echo "$rule"
last=$(( $([ -n "$other" ] && echo 1 || echo 0) ))
IFS=, read -ra modeList <<<"$modes"
for n in "${countList[@]}"; do
  for m in "${modeList[@]}"; do
    cell() {  # cell FILE: "median / p95" of mode m
      awk -F, -v m="$m" '$3 == m { printf "%.3f / %.3f", $7, $10 }' "$1"
    }
    median() { awk -F, -v m="$m" '$3 == m { print $7 }' "$1"; }
    row="| $n | $m |"
    [ -n "$other" ] && row+=" $(cell "$work/k0-$n-quiet.csv") | $(cell "$work/k0-$n-busy.csv") |"
    q=$(median "$work/k$last-$n-quiet.csv") b=$(median "$work/k$last-$n-busy.csv")
    row+=" $(cell "$work/k$last-$n-quiet.csv") | $(cell "$work/k$last-$n-busy.csv") | $(awk -v q="$q" -v b="$b" 'BEGIN { printf "%.2f", b / q }') |"
    if [ -n "$gl" ]; then
      peer=""
      case $m in 1) peer=flat ;; 2) peer=gouraud ;; 5) peer=texture ;; esac
      if [ -n "$peer" ]; then
        pick() { grep "mode=$peer " "$1" | sed 's/.*median_ms=\([0-9.]*\) .*p90_ms=\([0-9.]*\) .*/\1 \2/'; }
        read -r pq pq90 < <(pick "$work/gl-$n-quiet.txt")
        read -r pb pb90 < <(pick "$work/gl-$n-busy.txt")
        row+=" $pq ($pq90) | $pb ($pb90) | $(awk -v a="$q" -v p="$pq" 'BEGIN { printf "%.2f", p / a }') | $(awk -v a="$b" -v p="$pb" 'BEGIN { printf "%.2f", p / a }') |"
      else
        row+=" | | | |"
      fi
    fi
    echo "$row"
  done
done
