#!/usr/bin/env bash
# --refine-overlaps on the hand-held rigs of tools/camerashots at bench size: the rigs whose camera
# centre moves 3 to 10 cm in front of a near wall (parallax) and rigs that only turn. One run of the
# real program a row with the option (and one without, to compare the pictures), on one core
# (--threads 1). Prints per row the overlap PSNR under the global model and refined (the program's
# own measure: luminance of the two warped images where both cover the canvas, exposure-matched by
# one gain, averaged over the refined pairs), the gain, the refinement's processor time a pair, and
# whether the picture is byte for byte the one without the option, and how far the global fit is
# from the truth (norv_camera_shots --check: the worst overlapping pair's turn, degrees; a row
# whose fit is off by degrees measures the refinement on a broken alignment). The peers (Hugin's nona with
# enblend, OpenCV's stitcher) render every image under its global camera model alone: the
# "aligned" column is what a render under the model shows. The machine may be shared: the time
# is processor time.
#
#   bench/stitch/overlap-refinement.sh [build folder] [WIDTHxHEIGHT]   (default 2250x1500)
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
size="${2:-2250x1500}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen QT_FONT_DPI=96
echo "views ${size}; load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf "%-22s %-6s %-10s %-10s %-8s %-14s %-16s %s\n" rig pairs aligned refined gain "s a pair" "picture without" \
    "fit off (deg)"
for rig in parallax-wall-1.5m parallax-wall-3m parallax-kerb-3m canon-barrel-row nikon-pincushion-row compact-row; do
    folder="$work/$rig"
    mkdir -p "$folder"
    "$build/bin/norv_camera_shots" "$rig" "$folder" "$size" >/dev/null
    (
        cd "$folder"
        shots=(*.JPG)
        if ! log=$("$build/bin/Quillmere" -a -o refined.png -x -v --threads 1 --refine-overlaps "${shots[@]}" 2>&1); then
            printf "%-22s %s\n" "$rig" "the alignment failed: $(echo "$log" | grep -m1 Error || true)"
            exit 0
        fi
        "$build/bin/Quillmere" -a -o plain.png -x --threads 1 "${shots[@]}" >/dev/null 2>&1
        same=$(cmp -s plain.png refined.png && echo identical || echo differs)
        "$build/bin/Quillmere" -a -o rig.pto -x --threads 1 "${shots[@]}" >/dev/null 2>&1
        off=$("$build/bin/norv_camera_shots" --check . rig.pto | awk '{ for (k = 1; k < NF; ++k) if ($k == "turn") print $(k + 1) }')
        line=$(echo "$log" | grep -m1 -E "^Overlaps refined: (no pair|.*dB refined)" || true)
        seconds=$(echo "$log" | awk '/stage refine overlaps:/ { for (k = 2; k <= NF; ++k) if ($k == "processor,") print $(k - 2) }')
        if [[ "$line" == *"no pair needed it"* ]]; then
            printf "%-22s %-6s %-10s %-10s %-8s %-14s %-16s %s\n" "$rig" 0 - - - "$seconds (all)" "$same" "$off"
            exit 0
        fi
        read -r pairs aligned refined < <(echo "$line" |
            sed -E 's/.*: ([0-9]+) pairs, [0-9]+ images; overlap PSNR ([0-9.]+) dB aligned, ([0-9.]+) dB refined/\1 \2 \3/')
        gain=$(awk -v a="$aligned" -v b="$refined" 'BEGIN { printf "%+.2f", b - a }')
        per=$(awk -v s="$seconds" -v p="$pairs" 'BEGIN { printf "%.3f", s / p }')
        printf "%-22s %-6s %-10s %-10s %-8s %-14s %-16s %s\n" "$rig" "$pairs" "$aligned" "$refined" "$gain" "$per" "$same" \
            "$off"
    )
done
