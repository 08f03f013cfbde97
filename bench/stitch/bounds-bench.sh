#!/usr/bin/env bash
# A batch run held to its bounds: one rig stitched with --memory 256M, 600M, 1500M and 4G and with --threads
# 1, 2 and 4 (on four pinned processors), beside a run without bounds. Prints for each run the
# wall and processor seconds, processor / wall, the peak resident memory beside the bound, and
# whether the panorama has the same bytes as the unbounded one. The load average is printed at
# the start and the end: the machine may be shared. MEMORY_BOUNDS="512M 1G" chooses other bounds.
#
#   bench/stitch/bounds-bench.sh [build folder] [view width] [view height]
#
# The views are cut by norv_sample_rig (2 rows of 3, 40 degrees wide): 3200 x 2400 views give
# about 25 MP, 6400 x 4800 about 100 MP, 11000 x 8250 about 300 MP.
set -euo pipefail
build="${1:-build}"
width="${2:-6400}"
height="${3:-4800}"
source "$(dirname "${BASH_SOURCE[0]}")/../peers/common.sh"
bench_setup bounds-bench "$build"
bench_home

"$build/bin/norv_sample_rig" "$photo" "$work" 2 3 "$width" "$height" 40 1 2 0.33 0.05
focal=$(head -n 1 "$work/rig.txt" | cut -d' ' -f6)
views=("$work"/view-*.jpg)
mkdir -p "$work/temp"
echo "views: ${#views[@]} of ${width} x ${height}; load average at the start $(cut -d' ' -f1-3 /proc/loadavg)"

# stitch NAME OPTIONS...: one pinned run; prints its row.
reference=""
stitch() {
    local name="$1"
    shift
    local out="$work/$name.jpg" s k c
    read -r s k c < <(measure taskset -c 0-3 "$build/bin/Quillmere" -a -f "$focal" "$@" --temp "$work/temp" \
        -o "$out" -x "${views[@]}")
    local sum
    sum=$(md5sum "$out" | cut -d' ' -f1)
    [ -n "$reference" ] || reference="$sum"
    local same="same bytes"
    [ "$sum" = "$reference" ] || same="DIFFERENT bytes"
    printf '%-14s wall %7.1f s  processor %7.1f s  processor/wall %5.2f  peak %6d MiB  %s  %s\n' \
        "$name" "$s" "$c" "$(echo "scale=3; $c / $s" | bc)" $((k / 1024)) "$(image_size "$out")" "$same"
}

stitch unbounded
for m in ${MEMORY_BOUNDS:-256M 600M 1500M 4G}; do stitch "--memory $m" --memory "$m"; done
for n in 1 2 4; do stitch "--threads $n" --threads "$n"; done
echo "load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
