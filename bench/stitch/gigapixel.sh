#!/usr/bin/env bash
# A panorama of gigapixels, stitched by the batch (-a) from the same views under an address-space
# cap (`ulimit -v`, 4,000,000 KiB by default), as a machine with less memory than the panorama
# would run it, and without limits. Prints for each run wall seconds, processor seconds, peak
# resident memory, the most address space it held, the most temporary disk it used at once (also
# per output pixel; the stage lines give each stage's most swap disk as the program counts it) and
# the output's size, then whether the outputs are the same bytes (they must be). The output is a
# TIFF: past 4 GB of pixels it is written as BigTIFF, which the script checks by its header. Only
# each output's checksum is kept once it is measured, so one output lies on the disk at a time.
#
#   bench/stitch/gigapixel.sh [build folder] [rows] [columns] [view width] [view height]
#
# The default, 7 x 7 views of 15000 x 10000 (150 MP) cut by norv_sample_rig from a photograph,
# gives a panorama of about 4.4 gigapixels, 80,000 pixels or more across (the grid is given with
# --grid: frames of clear sky are placed from their neighbours); cutting the views alone takes
# a quarter of an hour, each stitch far longer. 5 5 10000 6680 gives about 1.1 gigapixels.
# CAP sets the cap in KiB, CORES (default 0-7) the processors, RUNS (default "capped uncapped")
# the runs and their order, KEEP=1 keeps the work folder and the outputs (about 60 GB at the
# default size: TMPDIR should lie on a large disk).
#
# PPD=N stitches the views instead through a template (--template) of the rig's own angles on a
# canvas of N pixels per degree, without aligning: views of a few megapixels then make a canvas
# of any size quickly (3 4 3000 2000 with PPD=870 gives about 4.1 gigapixels, PPD=640 about 2.2,
# past 2^31 pixels), for the render, blend and save of a huge panorama alone.
set -euo pipefail
build="${1:-build}"
rows="${2:-7}"
cols="${3:-7}"
width="${4:-15000}"
height="${5:-10000}"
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
stitch=(-a --grid "${rows}x${cols}" -f "$focal")
if [ -n "${PPD:-}" ]; then
    # A Hugin script of the rig: an equirectangular canvas of PPD pixels per degree cropped to
    # the views, each view at the yaw, pitch and roll it was cut at.
    "$python" - "$work/rig" "$PPD" "$width" "$height" >"$work/canvas.pto" <<'PY'
import math, sys
rig, ppd, w, h = sys.argv[1], float(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
lines = [l.split() for l in open(rig + "/rig.txt") if l.strip()]
hfov = float(lines[0][3])
views = lines[1:]
vfov = math.degrees(2 * math.atan(h / 2 / (w / 2 / math.tan(math.radians(hfov / 2)))))
yaws, pitches = [float(v[1]) for v in views], [float(v[2]) for v in views]
crop = (int((180 + min(yaws) - hfov / 2) * ppd), int((180 + max(yaws) + hfov / 2) * ppd),
        int((90 - max(pitches) - vfov / 2) * ppd), int((90 - min(pitches) + vfov / 2) * ppd))
print("p f2 w%d h%d v360 E0 R0 S%d,%d,%d,%d" % ((round(360 * ppd), round(180 * ppd)) + crop))
print("m i0")
for v in views:
    print('i w%d h%d f0 v%g Eev0 Er1 Eb1 r%s p%s y%s a0 b0 c0 d0 e0 g0 t0 Va1 Vb0 Vc0 Vd0 Vx0 Vy0 n"%s/%s"'
          % (w, h, hfov, v[3], v[2], v[1], rig, v[0]))
PY
    stitch=(--template "$work/canvas.pto")
fi

# run NAME LIMIT: one stitch into $work/NAME.tif with its own temporary folder, whose size is
# sampled every second while it runs, with the program's peak address space (VmPeak).
run() {
    local name="$1" limit="$2" temp="$work/tmp-$1" most=0 space=0 used pid p v
    mkdir -p "$temp"
    echo "== $name; load average $(cut -d' ' -f1-3 /proc/loadavg)"
    (
        [ "$limit" = unlimited ] || ulimit -v "$limit"
        TMPDIR="$temp" exec /usr/bin/time -f "%e %M %U %S" -o "$work/$name.time" \
            taskset -c "$cores" "$build/bin/Quillmere" -v "${stitch[@]}" -o "$work/$name.tif" -x "${views[@]}" \
            >"$work/$name.log" 2>&1
    ) &
    pid=$!
    while kill -0 "$pid" 2>/dev/null; do
        used=$(du -sk "$temp" 2>/dev/null | cut -f1)
        ((used > most)) && most=$used
        # The program is the child of time (taskset runs it in its own place).
        for p in $(pgrep -P "$pid" 2>/dev/null); do
            v=$(awk '/^VmPeak/ {print $2}' "/proc/$p/status" 2>/dev/null)
            [ -n "$v" ] && ((v > space)) && space=$v
        done
        sleep 1
    done
    if ! wait "$pid"; then
        echo "$name failed:"
        tail -5 "$work/$name.log"
        return 1
    fi
    local e m u s
    read -r e m u s <"$work/$name.time"
    echo "wall ${e} s  processor $(echo "$u + $s" | bc) s  peak $((m / 1024)) MB  address space $((space / 1024)) MB" \
        " temporary disk $((most / 1024)) MB"
    grep "^stage " "$work/$name.log" || true
    # The temporary disk against the output's pixels (four bytes each, 8-bit RGBA).
    local size
    size=$(image_size "$work/$name.tif")
    if [ "$size" != "?" ]; then
        echo "temporary disk $(echo "scale=2; $most * 1024 / (${size/ x /*})" | bc) bytes per output pixel," \
            "$(echo "scale=2; $most * 1024 / (4 * ${size/ x /*})" | bc)x the output's pixels"
    fi
    echo "output $size," \
        "$(stat -c %s "$work/$name.tif") bytes, $(head -c 4 "$work/$name.tif" | od -An -tx1 | tr -d ' ' |
            sed 's/^49492b00$/BigTIFF/; s/^49492a00$/classic TIFF/')"
    sha256sum <"$work/$name.tif" | cut -d' ' -f1 >"$work/$name.sum"
    [ -n "${KEEP:-}" ] || rm -f "$work/$name.tif"
    rm -rf "$temp"
}

read -r -a runs <<<"${RUNS:-capped uncapped}"
for r in "${runs[@]}"; do
    if [ "$r" = capped ]; then run capped "$cap"; else run "$r" unlimited; fi
done
if [ -s "$work/capped.sum" ] && [ -s "$work/uncapped.sum" ]; then
    if cmp -s "$work/uncapped.sum" "$work/capped.sum"; then
        echo "the capped run wrote the same bytes"
    else
        echo "the capped run wrote different bytes"
    fi
fi
echo "load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
