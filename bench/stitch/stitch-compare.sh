#!/usr/bin/env bash
# Stitches one rig of views with Quillmere's pipeline (-a), with Hugin's tools (pto_gen, cpfind,
# autooptimiser, pano_modify, nona, enblend) and with OpenCV's stitcher, one after another in the
# same run, and prints wall time, processor time (user + system), peak resident memory, output
# size and the ratios ours / peer. The machine may be shared: only the ratios of one run mean
# anything, and on a loaded machine the processor-time ratios more than the wall-time ones.
#
#   bench/stitch/stitch-compare.sh [build folder] [view width] [view height]
#
# The views are cut by norv_sample_rig from a photograph of plasma-workspace-wallpapers (2 rows
# of 3, 40 degrees wide); larger views give a larger panorama (1600 x 1200 views give about
# 6 MP, 3200 x 2400 about 25 MP, 6400 x 4800 about 100 MP).
set -euo pipefail
build="${1:-build}"
width="${2:-3200}"
height="${3:-2400}"
source "$(dirname "${BASH_SOURCE[0]}")/../peers/common.sh"
bench_setup stitch-compare "$build"

"$build/bin/norv_sample_rig" "$photo" "$work" 2 3 "$width" "$height" 40 1 2 0.33 0.05
focal=$(head -n 1 "$work/rig.txt" | cut -d' ' -f6)
views=("$work"/view-*.jpg)

echo "views: ${#views[@]} of ${width} x ${height}; load average $(cut -d' ' -f1-3 /proc/loadavg)"

read -r qs qk qc < <(measure "$build/bin/Quillmere" -a -f "$focal" -o "$work/quillmere.jpg" -x "${views[@]}")
echo "Quillmere -a      ${qs} s  processor ${qc} s  ${qk} KiB  $(image_size "$work/quillmere.jpg")"

# Hugin: every step's time adds up; the peak is the largest step's.
hs=0
hk=0
hc=0
hugin() {
    local s k c
    read -r s k c < <(measure "$@")
    hs=$(echo "$hs + $s" | bc)
    hc=$(echo "$hc + $c" | bc)
    ((k > hk)) && hk=$k
    return 0
}
(
    cd "$work"
    hugin pto_gen -o p.pto -f 40 "${views[@]}"
    hugin cpfind --multirow -o p.pto p.pto
    hugin autooptimiser -a -m -l -s -o p.pto p.pto
    hugin pano_modify --canvas=AUTO --crop=AUTO -o p.pto p.pto
    hugin nona -m TIFF_m -o hugin p.pto
    hugin enblend -o hugin.tif hugin0*.tif
    echo "Hugin             ${hs} s  processor ${hc} s  ${hk} KiB  $(image_size hugin.tif)"
    echo "$hs $hk $hc" >"$work/hugin.txt"
)
read -r hs hk hc <"$work/hugin.txt"

write_opencv_stitcher "$work/opencv.py"
if "$python" -c "import cv2" 2>/dev/null; then
    read -r os ok oc < <(measure "$python" "$work/opencv.py" "$work/opencv.jpg" "${views[@]}")
    echo "OpenCV stitcher   ${os} s  processor ${oc} s  ${ok} KiB  $(image_size "$work/opencv.jpg")"
    echo "ratio time ours/OpenCV $(echo "scale=3; $qs / $os" | bc)  processor $(echo "scale=3; $qc / $oc" | bc)  memory $(echo "scale=3; $qk / $ok" | bc)"
else
    echo "OpenCV stitcher   not installed (python3-opencv)"
fi
echo "ratio time ours/Hugin  $(echo "scale=3; $qs / $hs" | bc)  processor $(echo "scale=3; $qc / $hc" | bc)  memory $(echo "scale=3; $qk / $hk" | bc)"
echo "load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
