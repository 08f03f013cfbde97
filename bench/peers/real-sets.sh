#!/usr/bin/env bash
# Photographs as their cameras wrote them, at defaults: ours (`Quillmere -a -o p.jpg -x FOLDER`),
# Hugin's chain (pto_gen reading the EXIF, cpfind, cpclean, autooptimiser, pano_modify, nona,
# enblend) and OpenCV's stitcher on each folder. Prints a table of exit, field of view across the
# first image, output size and our log's warnings, and writes a contact sheet of the three outputs
# per folder (contact-NAME.jpg in OUT, default the current folder) to look at.
#   bench/peers/real-sets.sh [--build DIR] [--out DIR] FOLDER...
set -u
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/common.sh"
build="$here/../../build"
out="$PWD"
while [ $# -gt 0 ]; do
    case "$1" in
    --build) build="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    *) break ;;
    esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--build DIR] [--out DIR] FOLDER..." >&2; exit 2; }
bench_setup real-sets "$build"
bench_home
mkdir -p "$out"
write_opencv_stitcher "$work/opencv.py"

# field PTO: the first image's field of view in a script ("-" when there is none).
field() {
    [ -f "$1" ] || { echo "-"; return; }
    awk '/^i / { for (i = 2; i <= NF; ++i) if ($i ~ /^v[0-9.]/) { print substr($i, 2); exit } }' "$1"
}

printf '%-22s | %-34s | %-28s | %-22s\n' set "ours: exit, field, size" "Hugin: exit, field, size" "OpenCV: exit, size"
for folder in "$@"; do
    name=$(basename "$folder")
    mapfile -t views < <(find "$folder" -maxdepth 1 -type f -iregex '.*\.\(jpe?g\|tiff?\|png\)' | sort)
    o="$work/$name"
    mkdir -p "$o"
    "$build/bin/Quillmere" -a -o "$o/ours.jpg" -x "$folder" >"$o/ours.log" 2>&1
    ours=$?
    "$build/bin/Quillmere" -a -o "$o/ours.pto" -x "$folder" >/dev/null 2>&1
    ours_field=$(field "$o/ours.pto")
    ours_size=$([ -f "$o/ours.jpg" ] && image_size "$o/ours.jpg" || echo "-")
    (cd "$o" && hugin_stitch "$o/hugin.tif" "" "${views[@]}") >"$o/hugin.log" 2>&1
    hugin=$?
    hugin_field=$(field "$work/hugin.pto")
    hugin_size=$([ -f "$o/hugin.tif" ] && image_size "$o/hugin.tif" || echo "-")
    "$python" "$work/opencv.py" "$o/opencv.jpg" "${views[@]}" >"$o/opencv.log" 2>&1
    opencv=$?
    opencv_size=$([ -f "$o/opencv.jpg" ] && image_size "$o/opencv.jpg" || echo "-")
    printf '%-22s | %-34s | %-28s | %-22s\n' "$name" "$ours, ${ours_field}°, $ours_size" \
        "$hugin, ${hugin_field}°, $hugin_size" "$opencv, $opencv_size"
    grep -E '^(Warning|Error):' "$o/ours.log" | sed 's/^/    ours: /'
    # The contact sheet: the three outputs one above the other, each at most 1600 px wide.
    sheet=()
    for f in "$o/ours.jpg" "$o/hugin.tif" "$o/opencv.jpg"; do
        [ -f "$f" ] && sheet+=("$f")
    done
    if ((${#sheet[@]})); then
        convert "${sheet[@]/%/[0]}" -resize '1600x600>' -background grey -gravity center -append \
            "$out/contact-$name.jpg" 2>/dev/null || true
    fi
done
