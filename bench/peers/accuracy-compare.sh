#!/usr/bin/env bash
# Geometric accuracy on a pure-rotation rig, ours beside Hugin's tools and OpenCV's stitcher in
# the same run. norv_sample_rig cuts the views from one photograph read as part of the sphere in
# the equirectangular layout (known pixels per degree, no roll of the photograph, no exposure or
# white-balance change), so every correct equirectangular panorama of them is that photograph
# seen through a rotation. Each panorama is held against the photograph by accuracy-measure.py:
# the exact model (the panorama's pixels per degree and origin, a rotation of the sphere, the
# photograph's known layout) fitted to local correlation on a grid of the photograph's textured
# patches; the median and 95th-percentile of the patches' distances from the model are in
# photograph pixels. Beside them ("sift-"), the earlier measure: the same model fitted to SIFT
# matches, whose own location noise (p95 about 0.3-0.6 px on the exact cameras, the photograph
# deciding) hid every registration. The p95 also moves with the panorama's frame (see the end),
# so each stitcher is printed beside the exact cameras in its own frame, and both registrations
# against the known cameras pair by pair. Hugin's control points differ run to run: its chain
# runs HUGIN_RUNS times (default 1), each run measured ("Hugin-1" ...) and the run of median p95
# printed as "Hugin". Prints each stitcher's wall time and load average too. KEEP=1 keeps the work
# folder; SEED=n cuts another rig (other rolls of the views) from the same photograph. The rig's
# character comes from the environment: HFOV (a view's field of view in degrees, default 40),
# ROLL and PITCH (each view's roll and pitch jitter in degrees, default 2 and 0), EV (exposure
# differences in stops, default 0), WB (red and blue factors within 1 +- WB, default 0) and PHOTO
# (the photograph).
#
#   bench/peers/accuracy-compare.sh [build folder] [view width] [view height] [rows] [columns]
set -euo pipefail
build="${1:-build}"
width="${2:-1600}"
height="${3:-1200}"
rows="${4:-2}"
cols="${5:-3}"
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
bench_setup accuracy-compare "$build"

photo="${PHOTO:-$photo}"
hfov="${HFOV:-40}"
"$build/bin/norv_sample_rig" "$photo" "$work" "$rows" "$cols" "$width" "$height" "$hfov" "${SEED:-1}" "${ROLL:-2}" \
    "${EV:-0}" "${WB:-0}" "${PITCH:-0}" >/dev/null
head1=$(head -n 1 "$work/rig.txt")
scale=$(echo "$head1" | cut -d' ' -f2)
focal=$(echo "$head1" | cut -d' ' -f6)
views=("$work"/view-*.jpg)
echo "views: ${#views[@]} of ${width} x ${height}; photograph ${scale} px/degree; load average $(cut -d' ' -f1-3 /proc/loadavg)"

bench_home
t0=$(date +%s.%N)
# NO_FOCAL=1 leaves the focal length to the alignment, as a user without camera data would.
focal_option=(-f "$focal")
[ -n "${NO_FOCAL:-}" ] && focal_option=()
"$build/bin/Quillmere" -a "${focal_option[@]}" -o "$work/ours.tif" -x "${views[@]}" 2>"$work/ours.log"
t1=$(date +%s.%N)
# The same alignment once more, kept as a Hugin script for the camera-by-camera comparison below
# (the alignment gives the same cameras in every run; outside the timing).
"$build/bin/Quillmere" -a "${focal_option[@]}" -o "$work/ours.pto" -x "${views[@]}" >/dev/null 2>&1 || true
# Hugin's chain, HUGIN_RUNS times (its control points differ run to run); the time is the first run's.
hugin_runs="${HUGIN_RUNS:-1}"
for ((k = 1; k <= hugin_runs; ++k)); do
    (
        cd "$work"
        pto_gen -o p-$k.pto -f "$hfov" "${views[@]}" >/dev/null 2>&1
        cpfind --multirow -o p-$k.pto p-$k.pto >/dev/null 2>&1
        autooptimiser -a -m -l -s -o p-$k.pto p-$k.pto >/dev/null 2>&1
        pano_modify --projection=2 --canvas=AUTO --crop=AUTO -o p-$k.pto p-$k.pto >/dev/null 2>&1
        # The geometry is what is measured: nona's own composite, without enblend's seams.
        nona -m TIFF -o hugin-$k.tif p-$k.pto >/dev/null 2>&1
    ) || echo "Hugin failed (run $k)"
    ((k > 1)) || t2=$(date +%s.%N)
done
t2b=$(date +%s.%N)
# NO_OPENCV=1 leaves OpenCV's stitcher out (the table of rigs compares with Hugin only).
[ -n "${NO_OPENCV:-}" ] || "$python" - "$work/opencv.tif" "${views[@]}" <<'PY' || echo "OpenCV failed"
import sys, cv2
images = [cv2.imread(p) for p in sys.argv[2:]]
stitcher = cv2.Stitcher_create(cv2.Stitcher_PANORAMA)
status, pano = stitcher.stitch(images)
if status != 0:
    sys.exit("stitcher status %d" % status)
cv2.imwrite(sys.argv[1], pano)
PY
t3=$(date +%s.%N)
echo "wall: ours $(echo "$t1 - $t0" | bc) s, Hugin $(echo "$t2 - $t1" | bc) s, OpenCV $(echo "$t3 - $t2b" | bc) s"

measure=("$python" "$(dirname "${BASH_SOURCE[0]}")/accuracy-measure.py" --sift "$photo" "$scale")
hugins=()
for ((k = 1; k <= hugin_runs; ++k)); do hugins+=("Hugin-$k=$work/hugin-$k.tif"); done
measured=$("${measure[@]}" ours="$work/ours.tif" "${hugins[@]}" OpenCV="$work/opencv.tif")
echo "$measured"
# Hugin's run of median p95 stands for Hugin: its panorama and script are the ones measured below.
median_run=$(echo "$measured" | awk '$1 ~ /^Hugin-/ { for (k = 1; k < NF; ++k) if ($k == "p95") print $(k + 1), substr($1, 7) }' |
    sort -g | awk '{ v[NR] = $2 } END { if (NR) print v[int((NR + 1) / 2)] }')
if [ -n "$median_run" ]; then
    cp "$work/p-$median_run.pto" "$work/p.pto"
    cp "$work/hugin-$median_run.tif" "$work/hugin.tif"
    echo "$measured" | awk -v run="Hugin-$median_run" '$1 == run { $1 = "Hugin"; print }'
fi

# The measurement's own floor in this run: Hugin's renderer given the known rotations (no lens
# distortion, the rig's field of view), the whole rig turned three ways. Each of these panoramas
# is exact, so the spread of their p95 is what the measurement cannot resolve; a stitcher's p95
# within it says nothing about its registration. Beside it, the registration alone: the worst
# rotation between two views in Hugin's fit against the known ones (ours: PeerAlignment's test).
[ -f "$work/p.pto" ] || exit 0
"$python" "$(dirname "${BASH_SOURCE[0]}")/accuracy-pairs.py" --known "$work/rig.txt" "$work/p.pto" "$work"
known=()
for k in 0 1 2; do
    (cd "$work" && nona -m TIFF -o "known-$k.tif" "known-$k.pto" >/dev/null 2>&1) && known+=("known$k=$work/known-$k.tif")
done
echo "measurement floor: Hugin's renderer with the known rotations, the rig turned three ways"
"${measure[@]}" "${known[@]}"

# Each stitcher's own frame: the panorama's orientation (its levelling) is the stitcher's choice,
# and the measurement is not blind to it, since a frame tilted against the photograph's warps the
# photograph's picture. So the known cameras turned into each fit's frame, rendered by the same
# renderer, give the p95 that a perfect registration would get in that frame ("exact-ours" beside
# ours, "exact-Hugin" beside Hugin), and the registrations themselves are compared camera by
# camera: how far each pair's fitted relative rotation is off the known one, in view pixels.
# (The image paths of our script are rewritten to bare names: the exact scripts lie beside the views.)
fits=()
[ -f "$work/ours.pto" ] && fits+=("ours=$work/ours.pto:$work/known-0.pto:$work/exact-ours.pto:$work/ours.pto>$work/exact-ours-own.pto")
fits+=("Hugin=$work/p.pto:$work/known-0.pto:$work/exact-Hugin.pto")
((hugin_runs == 1)) || for ((k = 1; k <= hugin_runs; ++k)); do
    [ -f "$work/p-$k.pto" ] && fits+=("Hugin-$k=$work/p-$k.pto")
done
"$python" "$(dirname "${BASH_SOURCE[0]}")/accuracy-pairs.py" --summary "$work/rig.txt" "${fits[@]}"
exact=()
for who in ours Hugin; do
    [ -f "$work/exact-$who.pto" ] || continue
    (cd "$work" && nona -m TIFF -o "exact-$who.tif" "exact-$who.pto" >/dev/null 2>&1) && exact+=("exact-$who=$work/exact-$who.tif")
done
# And ours the way our own panorama is made: our renderer and canvas, the exact cameras in our
# frame, our photometry (read back from the script).
[ -f "$work/exact-ours-own.pto" ] && "$build/bin/Quillmere" "$work/exact-ours-own.pto" -o "$work/exact-ours-own.tif" -x \
    >/dev/null 2>&1 && exact+=("exact-ours-own=$work/exact-ours-own.tif")
# Our cameras through Hugin's renderer on our canvas, the fitted ones and the exact ones in our
# frame: both registrations then meet the same renderer (ours-nona beside Hugin's panorama).
[ -f "$work/ours.pto" ] && (cd "$work" && nona -m TIFF -o ours-nona.tif ours.pto >/dev/null 2>&1) &&
    exact+=("ours-nona=$work/ours-nona.tif")
[ -f "$work/exact-ours-own.pto" ] && (cd "$work" && nona -m TIFF -o exact-ours-nona.tif exact-ours-own.pto >/dev/null 2>&1) &&
    exact+=("exact-ours-nona=$work/exact-ours-nona.tif")
echo "in each stitcher's frame: the known rotations rendered by Hugin's renderer (exact-ours-own: by ours);"
echo "ours-nona, exact-ours-nona: our fitted and the exact cameras by Hugin's renderer on our canvas"
"${measure[@]}" "${exact[@]}"
