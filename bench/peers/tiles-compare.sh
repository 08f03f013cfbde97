#!/usr/bin/env bash
# Web tiles end to end from a finished flat picture: a 100 MP JPEG (14142 x 7071, cut from a
# photograph of the Debian wallpapers) made a flat document project of one picture and saved by the
# engine (norv_flat_project), then rendered and exported by `Quillmere <project> -oi tour.html -x`,
# beside `vips dzsave` of the same JPEG at the same layout (480 px tiles, no overlap, one-tile top
# level, quality 80). Both pinned to four cores, rounds times alternating; prints each round's wall
# seconds, processor seconds (user + sys) and peak resident memory, then the ratios of the medians
# (ours over dzsave's) and the load average beside every round, and what a batch run of ours costs
# before its work (one that has nothing to do). With VERBOSE=1 one more run of ours
# with -v shows where its time goes. The project is written once, outside the measured rounds.
# IMPORTED=1 makes it the single-row project of an imported finished panorama instead (tiled as
# cube faces, so not the same layout as dzsave's). Width and height 28284 14142 make the 400 MP
# picture, whose peak memory beside dzsave's is the memory goal's second figure.
#
#   bench/peers/tiles-compare.sh [build folder] [rounds] [width] [height]
set -euo pipefail
build="${1:-build}"
rounds="${2:-3}"
width="${3:-14142}"
height="${4:-7071}"
cores=0-3
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
bench_setup tiles-compare "$build"
bench_home
export QT_QPA_PLATFORM=offscreen

# The picture: the photograph scaled to the width, cut to the height around its middle.
source_png=/usr/share/wallpapers/Altai/contents/images/5120x2880.png
read -r sw sh < <(vipsheader -f width "$source_png" | tr '\n' ' '; vipsheader -f height "$source_png")
scale=$(echo "scale=8; s = $width / $sw; t = $height / $sh; if (t > s) s = t; s + 0.00001" | bc)
vips resize "$source_png" "$work/big.v" "$scale"
bw=$(vipsheader -f width "$work/big.v")
bh=$(vipsheader -f height "$work/big.v")
vips crop "$work/big.v" "$work/flat.jpg[Q=90]" $(((bw - width) / 2)) $(((bh - height) / 2)) "$width" "$height"
rm -f "$work/big.v"
"$build/bin/norv_flat_project" "$work/flat.jpg" "$work/flat.qzp" ${IMPORTED:+imported}
echo "picture: ${width} x ${height} JPEG, $(($(stat -c %s "$work/flat.jpg") >> 20)) MiB; cores $cores;" \
    "$(nproc) processors"

median() { printf '%s\n' "$@" | sort -g | sed -n "$((($# + 1) / 2))p"; }
ours_s=() ours_c=() ours_k=() dz_s=() dz_c=() dz_k=()
for ((r = 1; r <= rounds; ++r)); do
    rm -rf "$work/ours" "$work/dz" "$work/dz.dzi" "$work/dz_files"
    mkdir -p "$work/ours"
    load=$(cut -d' ' -f1-3 /proc/loadavg)
    read -r qs qk qc < <(measure taskset -c "$cores" "$build/bin/Quillmere" "$work/flat.qzp" \
        -oi "$work/ours/tour.html" -x)
    read -r ds dk dc < <(measure taskset -c "$cores" vips dzsave "$work/flat.jpg" "$work/dz" --tile-size 480 \
        --overlap 0 --depth onetile --suffix '.jpg[Q=80]')
    ours_s+=("$qs") ours_c+=("$qc") ours_k+=("$qk") dz_s+=("$ds") dz_c+=("$dc") dz_k+=("$dk")
    echo "round $r (load $load): ours ${qs} s / ${qc} s cpu / $((qk / 1024)) MiB;" \
        "dzsave ${ds} s / ${dc} s cpu / $((dk / 1024)) MiB"
done
qs=$(median "${ours_s[@]}") qc=$(median "${ours_c[@]}") qk=$(median "${ours_k[@]}")
ds=$(median "${dz_s[@]}") dc=$(median "${dz_c[@]}") dk=$(median "${dz_k[@]}")
echo "medians of $rounds: ours ${qs} s / ${qc} s cpu / $((qk / 1024)) MiB; dzsave ${ds} s / ${dc} s cpu /" \
    "$((dk / 1024)) MiB; ratio wall $(echo "scale=2; $qs / $ds" | bc), cpu $(echo "scale=2; $qc / $dc" | bc)," \
    "memory $(echo "scale=2; $qk / $dk" | bc) (goals: wall <= 1.0, memory <= 1.5)"
echo "tiles: ours $(find "$work/ours" -name '*.jpg' | wc -l), dzsave $(find "$work/dz_files" -name '*.jpg' | wc -l)"

# What any batch run of ours pays before its work: a run that has nothing to do and ends.
up_s=() up_c=()
for ((r = 1; r <= rounds; ++r)); do
    read -r us uk uc < <(measure taskset -c "$cores" "$build/bin/Quillmere" -x)
    up_s+=("$us") up_c+=("$uc")
done
echo "start-up of ours (a batch run with nothing to do, median of $rounds, load $(cut -d' ' -f1-3 /proc/loadavg)):" \
    "$(median "${up_s[@]}") s / $(median "${up_c[@]}") s cpu"

if [ -n "${VERBOSE:-}" ]; then
    rm -rf "$work/ours" && mkdir -p "$work/ours"
    echo "ours with -v (seconds since the start, then the line; load $(cut -d' ' -f1-3 /proc/loadavg)):"
    start=$EPOCHREALTIME
    taskset -c "$cores" "$build/bin/Quillmere" "$work/flat.qzp" -oi "$work/ours/tour.html" -x -v 2>&1 |
        while IFS= read -r line; do
            printf '%7.2f  %s\n' "$(echo "$EPOCHREALTIME - $start" | bc)" "$line"
        done
fi
