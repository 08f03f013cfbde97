#!/usr/bin/env bash
# Geometric accuracy on a pure-rotation rig, ours beside Hugin's tools and OpenCV's stitcher in
# the same run. norv_sample_rig cuts the views from one photograph read as part of the sphere in
# the equirectangular layout (known pixels per degree, no roll of the photograph, no exposure or
# white-balance change), so every correct equirectangular panorama of them is that photograph
# seen through a rotation. Each panorama is mapped back onto the photograph: SIFT matches
# panorama -> photograph, then a least-squares fit of the exact model (the panorama's pixels per
# degree and origin, a rotation of the sphere, the photograph's known layout), refitted once
# without matches beyond 3 px; the median and 95th-percentile residuals are in photograph pixels.
# The p95 also moves with the panorama's frame (see the end), so each stitcher is printed beside
# the exact cameras in its own frame, and both registrations against the known cameras pair by pair.
# Prints each stitcher's wall time and load average too. KEEP=1 keeps the work folder; SEED=n cuts
# another rig (other rolls of the views) from the same photograph. The rig's character comes from
# the environment: HFOV (a view's field of view in degrees, default 40), ROLL and PITCH (each view's
# roll and pitch jitter in degrees, default 2 and 0), EV (exposure differences in stops, default 0),
# WB (red and blue factors within 1 +- WB, default 0) and PHOTO (the photograph).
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
(
    cd "$work"
    pto_gen -o p.pto -f "$hfov" "${views[@]}" >/dev/null 2>&1
    cpfind --multirow -o p.pto p.pto >/dev/null 2>&1
    autooptimiser -a -m -l -s -o p.pto p.pto >/dev/null 2>&1
    pano_modify --projection=2 --canvas=AUTO --crop=AUTO -o p.pto p.pto >/dev/null 2>&1
    # The geometry is what is measured: nona's own composite, without enblend's seams.
    nona -m TIFF -o hugin.tif p.pto >/dev/null 2>&1
) || echo "Hugin failed"
t2=$(date +%s.%N)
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
echo "wall: ours $(echo "$t1 - $t0" | bc) s, Hugin $(echo "$t2 - $t1" | bc) s, OpenCV $(echo "$t3 - $t2" | bc) s"

# The measurement, kept in a file because the floor below runs it again.
cat >"$work/measure.py" <<'PY'
import sys, os, cv2, numpy as np
photo_path, scale = sys.argv[1], float(sys.argv[2])
photo = cv2.imread(photo_path, cv2.IMREAD_GRAYSCALE)
H, W = photo.shape
sift = cv2.SIFT_create(nfeatures=20000)
kq, dq = sift.detectAndCompute(photo, None)

def rays(lon, lat):
    return np.stack([np.cos(lat) * np.sin(lon), np.sin(lat), np.cos(lat) * np.cos(lon)], axis=-1)

def rotation(r):
    R, _ = cv2.Rodrigues(np.asarray(r, np.float64).reshape(3, 1))
    return R

def model(params, xy):
    s, x0, y0 = params[:3]
    lon = np.radians((xy[:, 0] - x0) / s)
    lat = np.radians((y0 - xy[:, 1]) / s)
    p = rays(lon, lat) @ rotation(params[3:]).T
    lon2 = np.degrees(np.arctan2(p[:, 0], p[:, 2]))
    lat2 = np.degrees(np.arcsin(np.clip(p[:, 1], -1, 1)))
    return np.stack([W / 2 + scale * lon2, H / 2 - scale * lat2], axis=-1)

def fit(params, xy, uv, iterations=30):
    for _ in range(iterations):
        r = (model(params, xy) - uv).ravel()
        J = np.empty((r.size, params.size))
        for k in range(params.size):
            d = np.zeros_like(params)
            d[k] = 1e-6 * max(1.0, abs(params[k]))
            J[:, k] = ((model(params + d, xy) - uv).ravel() - r) / d[k]
        step, *_ = np.linalg.lstsq(J, -r, rcond=None)
        params = params + step
        if np.max(np.abs(step)) < 1e-10:
            break
    return params

# Arguments after the scale: name=panorama, in the order printed.
for name, path in (a.split("=", 1) for a in sys.argv[3:]):
    if not os.path.exists(path):
        print(f"{name:7s} no panorama")
        continue
    pano = cv2.imread(path, cv2.IMREAD_GRAYSCALE)
    if pano is None:
        print(f"{name:7s} unreadable panorama")
        continue
    kp, dp = sift.detectAndCompute(pano, None)
    good = [m for m, n in cv2.BFMatcher().knnMatch(dp, dq, k=2) if m.distance < 0.7 * n.distance]
    xy = np.float64([kp[m.queryIdx].pt for m in good])
    uv = np.float64([kq[m.trainIdx].pt for m in good])
    A, inliers = cv2.estimateAffinePartial2D(xy, uv, method=cv2.RANSAC, ransacReprojThreshold=4.0)
    inliers = inliers.ravel().astype(bool)
    k = np.hypot(A[0, 0], A[1, 0])
    params = np.array([scale / k, (W / 2 - A[0, 2]) / k, (H / 2 - A[1, 2]) / k, 0.0, 0.0, 0.0])
    params = fit(params, xy[inliers], uv[inliers])
    e = np.linalg.norm(model(params, xy[inliers]) - uv[inliers], axis=1)
    keep = e < 3.0
    sel_xy, sel_uv = xy[inliers][keep], uv[inliers][keep]
    params = fit(params, sel_xy, sel_uv)
    e = np.linalg.norm(model(params, sel_xy) - sel_uv, axis=1)
    print(f"{name:7s} {pano.shape[1]} x {pano.shape[0]}: {len(e)} matches, median {np.median(e):.3f} px, "
          f"p95 {np.percentile(e, 95):.3f} px (photograph pixels)")
PY
"$python" "$work/measure.py" "$photo" "$scale" ours="$work/ours.tif" Hugin="$work/hugin.tif" OpenCV="$work/opencv.tif"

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
"$python" "$work/measure.py" "$photo" "$scale" "${known[@]}"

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
echo "in each stitcher's frame: the known rotations rendered by Hugin's renderer (exact-ours-own: by ours)"
"$python" "$work/measure.py" "$photo" "$scale" "${exact[@]}"
