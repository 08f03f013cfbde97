#!/usr/bin/env bash
# How much of a panorama's accuracy p95 is the render and not the registration. Works on a work
# folder kept by accuracy-compare.sh (KEEP=1): our fitted cameras (ours.pto) are rendered again by
# our renderer with each interpolation kind and by Hugin's nona, each at four sub-pixel phases of
# the canvas (every view's yaw moved by 0, 1/4, 1/2 and 3/4 of a panorama pixel, the crop kept),
# and each render is measured by the folder's own measurement, on the panorama as it is and moved
# by one whole pixel. A level frame moved in yaw is the same panorama moved sideways, so the spread
# of a row is what the measurement cannot tell apart; the mean of a row is the renderer's own
# figure. Beside them: our -a panorama as the run made it (one phase, automatic levels on) and
# again with the automatic levels off.
#
#   bench/peers/render-phase.sh work-folder photograph [build folder] [interpolation kinds]
#
# Kinds are the numbers of the settings' Stitch/Interpolation (default "0 1 6 10": bilinear,
# bicubic, Lanczos 3, spline 36).
set -euo pipefail
folder="$(cd "$1" && pwd)"
photo="$2"
build="$(cd "${3:-build}" && pwd)"
kinds="${4:-0 1 6 10}"
python=/usr/bin/python3
scale=$(head -n 1 "$folder/rig.txt" | cut -d' ' -f2)
focal=$(head -n 1 "$folder/rig.txt" | cut -d' ' -f6)
cd "$folder"
work="$(mktemp -d "$folder/render-phase-XXXXXX")"
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

# settings_home NAME INI-TEXT: a home of its own whose settings file holds the text.
settings_home() {
    mkdir -p "$work/$1/config/Corvane/Quillmere3"
    printf "%b" "$2" >"$work/$1/config/Corvane/Quillmere3/Quillmere.INI"
}
# moved SCRIPT OUT FRACTION: the script with every view's yaw moved by FRACTION of a canvas pixel.
moved() {
    "$python" - "$1" "$2" "$3" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
p = re.search(r"^p .* w(\d+) .*v([0-9.]+)", text, re.M)
step = float(sys.argv[3]) * float(p.group(2)) / float(p.group(1))
def turn(m):
    return m.group(1) + repr(float(m.group(2)) + step)
out = [re.sub(r"( y)(-?[0-9.e+-]+)(?= |$)", turn, l, count=1) if l.startswith("i ") else l
       for l in text.splitlines(keepends=True)]
open(sys.argv[2], "w").write("".join(out))
PY
}
# p95s NAME=PANORAMA...: each panorama's p95 as it is and moved by one pixel (its first column and
# row cut off), in photograph pixels.
p95s() {
    local args=()
    for a in "$@"; do
        "$python" -c "import cv2, sys; i = cv2.imread(sys.argv[1], cv2.IMREAD_UNCHANGED); cv2.imwrite(sys.argv[2], i[1:, 1:])" \
            "${a#*=}" "${a#*=}.moved.tif"
        args+=("$a" "${a%%=*}+1=${a#*=}.moved.tif")
    done
    "$python" measure.py "$photo" "$scale" "${args[@]}" | sed -n 's/.* p95 \([0-9.]*\) px.*/\1/p'
}
# row LABEL P95...: the figures of one row with their mean.
row() {
    local label="$1"
    shift
    printf "%-30s %s  mean %s\n" "$label" "$*" "$(printf '%s\n' "$@" | awk '{ s += $1 } END { printf "%.3f", s / NR }')"
}

echo "photograph $scale px/degree; load average $(cut -d' ' -f1-3 /proc/loadavg)"
phases=(0 0.25 0.5 0.75)
for f in "${phases[@]}"; do moved ours.pto "$work/phase-$f.pto" "$f"; done
cp view-*.jpg "$work/"
for kind in $kinds; do
    settings_home "k$kind" "[Stitch]\nInterpolation=$kind\n"
    panoramas=()
    for f in "${phases[@]}"; do
        HOME="$work/k$kind" XDG_CONFIG_HOME="$work/k$kind/config" "$build/bin/Quillmere" "$work/phase-$f.pto" \
            -o "$work/k$kind-$f.tif" -x >/dev/null 2>&1
        panoramas+=("k$kind-$f=$work/k$kind-$f.tif")
    done
    mapfile -t figures < <(p95s "${panoramas[@]}")
    row "ours, interpolation $kind" "${figures[@]}"
done
panoramas=()
for f in "${phases[@]}"; do
    (cd "$work" && nona -m TIFF -o "nona-$f.tif" "phase-$f.pto" >/dev/null 2>&1)
    panoramas+=("nona-$f=$work/nona-$f.tif")
done
mapfile -t figures < <(p95s "${panoramas[@]}")
row "Hugin's nona, its default" "${figures[@]}"

settings_home levels-off "[Exposure]\nAutoCorrect=0\n"
HOME="$work/levels-off" XDG_CONFIG_HOME="$work/levels-off/config" "$build/bin/Quillmere" -a -f "$focal" \
    -o "$work/levels-off.tif" -x view-*.jpg >/dev/null 2>&1
mapfile -t figures < <(p95s "ours=ours.tif" "off=$work/levels-off.tif")
row "ours -a, as the run made it" "${figures[@]:0:2}"
row "ours -a, automatic levels off" "${figures[@]:2:2}"
