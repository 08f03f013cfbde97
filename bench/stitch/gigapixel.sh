#!/usr/bin/env bash
# A panorama of a gigapixel or more, stitched by the batch (-a) twice from the same views: once
# without limits and once under an address-space cap (`ulimit -v`, 4,000,000 KiB by default), as
# a machine with less memory than the panorama would run it. Prints for each run wall seconds,
# processor seconds, peak resident memory, the most temporary disk it used at once and the
# output's size, then whether the two outputs are the same bytes (they must be). The output is a
# TIFF: past 4 GB of pixels it is written as BigTIFF, which the script checks by its header.
#
#   bench/stitch/gigapixel.sh [build folder] [rows] [columns] [view width] [view height]
#
# The default, 5 x 5 views of 10000 x 6680 (66.8 MP) cut by norv_sample_rig from a photograph,
# gives a panorama of about 1.1 gigapixels (the grid is given with --grid: frames of clear sky
# are placed from their neighbours); cutting the views alone takes several minutes, the
# stitches far longer. CAP sets the cap in KiB, CORES (default 0-7) the processors, KEEP=1 keeps
# the work folder (about 30 GB at the default size: TMPDIR should lie on a large disk).
set -euo pipefail
build="${1:-build}"
rows="${2:-5}"
cols="${3:-5}"
width="${4:-10000}"
height="${5:-6680}"
source "$(dirname "${BASH_SOURCE[0]}")/../peers/common.sh"
bench_setup stitch-gigapixel "$build"
bench_home
photo=/usr/share/wallpapers/Altai/contents/images/5120x2880.png
cap="${CAP:-4000000}"
cores="${CORES:-0-7}"

echo "cutting $rows x $cols views of $width x $height; load average $(cut -d' ' -f1-3 /proc/loadavg)"
mkdir -p "$work/rig"
"$build/bin/norv_sample_rig" "$photo" "$work/rig" "$rows" "$cols" "$width" "$height" 40 1 1 0.2 0.03 >/dev/null
focal=$(head -n 1 "$work/rig/rig.txt" | cut -d' ' -f6)
views=("$work"/rig/view-*.jpg)

# run NAME LIMIT: one stitch into $work/NAME.tif with its own temporary folder, whose size is
# sampled every second while it runs.
run() {
    local name="$1" limit="$2" temp="$work/tmp-$1" most=0 used pid
    mkdir -p "$temp"
    echo "== $name; load average $(cut -d' ' -f1-3 /proc/loadavg)"
    (
        [ "$limit" = unlimited ] || ulimit -v "$limit"
        TMPDIR="$temp" /usr/bin/time -f "%e %M %U %S" -o "$work/$name.time" \
            taskset -c "$cores" "$build/bin/Quillmere" -a -v --grid "${rows}x${cols}" -f "$focal" -o "$work/$name.tif" -x "${views[@]}" \
            >"$work/$name.log" 2>&1
    ) &
    pid=$!
    while kill -0 "$pid" 2>/dev/null; do
        used=$(du -sk "$temp" 2>/dev/null | cut -f1)
        ((used > most)) && most=$used
        sleep 1
    done
    if ! wait "$pid"; then
        echo "$name failed:"
        tail -5 "$work/$name.log"
        return 1
    fi
    local e m u s
    read -r e m u s <"$work/$name.time"
    echo "wall ${e} s  processor $(echo "$u + $s" | bc) s  peak $((m / 1024)) MB  temporary disk $((most / 1024)) MB"
    grep "^stage " "$work/$name.log" || true
    echo "output $(image_size "$work/$name.tif")," \
        "$(stat -c %s "$work/$name.tif") bytes, $(head -c 4 "$work/$name.tif" | od -An -tx1 | tr -d ' ' |
            sed 's/^49492b00$/BigTIFF/; s/^49492a00$/classic TIFF/')"
    rm -rf "$temp"
}

run uncapped unlimited
run capped "$cap"
if cmp -s "$work/uncapped.tif" "$work/capped.tif"; then
    echo "the capped run wrote the same bytes"
else
    echo "the capped run wrote different bytes"
fi
echo "load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
