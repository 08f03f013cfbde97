#!/usr/bin/env bash
# Wall time, processor time and peak memory of a whole stitch (`Quillmere -a`) beside OpenCV's
# stitcher on the same views, in the same run, rounds times alternating; prints every round's
# ratio ours / OpenCV and the load average. The views are a rig cut by norv_sample_rig from a
# photograph of plasma-workspace-wallpapers (rows x columns, 40 degrees wide). 8 views of
# 2040 x 1530 are the 25 MP input class, 8 of 1040 x 780 the 0.8 MP views.
#
#   bench/peers/speed-compare.sh [build folder] [view width] [view height] [rows] [columns] [rounds]
set -euo pipefail
build="${1:-build}"
width="${2:-2040}"
height="${3:-1530}"
rows="${4:-2}"
cols="${5:-4}"
rounds="${6:-2}"
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
bench_setup speed-compare "$build"

"$build/bin/norv_sample_rig" "$photo" "$work" "$rows" "$cols" "$width" "$height" 40 1 2 0.33 0.05 >/dev/null
focal=$(head -n 1 "$work/rig.txt" | cut -d' ' -f6)
views=("$work"/view-*.jpg)
write_opencv_stitcher "$work/opencv.py"
bench_home
echo "views: ${#views[@]} of ${width} x ${height}"
for ((r = 1; r <= rounds; ++r)); do
    load=$(cut -d' ' -f1-3 /proc/loadavg)
    read -r qs qk qc < <(measure "$build/bin/Quillmere" -a -f "$focal" -o "$work/ours.jpg" -x "${views[@]}")
    read -r os ok oc < <(measure "$python" "$work/opencv.py" "$work/opencv.jpg" "${views[@]}")
    echo "round $r (load $load): ours ${qs} s / ${qc} s cpu / $((qk / 1024)) MB;" \
        "OpenCV ${os} s / ${oc} s cpu / $((ok / 1024)) MB; ratio wall $(echo "scale=3; $qs / $os" | bc)," \
        "cpu $(echo "scale=3; $qc / $oc" | bc), memory $(echo "scale=3; $qk / $ok" | bc)"
done
