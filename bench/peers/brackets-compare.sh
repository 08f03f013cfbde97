#!/usr/bin/env bash
# Fuses one exposure bracket (three shots of one view, -2, 0 and +2 stops, made in linear light
# from a photograph of plasma-workspace-wallpapers) with Quillmere's pipeline (-a) and with
# enfuse on the same three files, in the same run, and prints each one's wall time, processor
# time and peak memory, the ratio ours / enfuse, and how the two results compare: ours is mapped
# onto enfuse's by a homography from SIFT matches, then the
# mean well-exposedness (Gaussian around mid grey, sigma 0.2, of the luminance), the share of
# clipped pixels and the correlation of the two luminances over the common area. KEEP=1 keeps
# the work folder.
#
#   bench/peers/brackets-compare.sh [build folder] [view width]
set -euo pipefail
build="${1:-build}"
width="${2:-1600}"
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
bench_setup brackets-compare "$build"

"$python" - "$photo" "$work" "$width" <<'PY'
import sys, cv2, numpy as np
photo, work, width = sys.argv[1], sys.argv[2], int(sys.argv[3])
img = cv2.imread(photo, cv2.IMREAD_COLOR)
h, w = img.shape[:2]
crop = img[h // 8: h // 8 + (3 * w // 4) * 3 // 4, w // 8: w // 8 + 3 * w // 4]
view = cv2.resize(crop, (width, width * 3 // 4), interpolation=cv2.INTER_AREA)
linear = (view.astype(np.float32) / 255.0) ** 2.2
for name, factor in (("dark", 0.25), ("middle", 1.0), ("bright", 4.0)):
    shot = np.clip(linear * factor, 0, 1) ** (1 / 2.2)
    cv2.imwrite(f"{work}/{name}.jpg", (shot * 255 + 0.5).astype(np.uint8), [cv2.IMWRITE_JPEG_QUALITY, 95])
PY
shots=("$work/dark.jpg" "$work/middle.jpg" "$work/bright.jpg")

bench_home
export XDG_RUNTIME_DIR="$HOME"
chmod 700 "$HOME"
read -r ours_s ours_kb ours_cpu < <(measure "$build/bin/Quillmere" -a -o "$work/ours.tif" -x "${shots[@]}")
read -r peer_s peer_kb peer_cpu < <(measure enfuse -o "$work/enfuse.tif" "${shots[@]}")
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf "%-8s %8s %10s %10s\n" "" "wall s" "cpu s" "peak MB"
printf "%-8s %8.2f %10.2f %10.0f\n" ours "$ours_s" "$ours_cpu" "$((ours_kb / 1024))"
printf "%-8s %8.2f %10.2f %10.0f\n" enfuse "$peer_s" "$peer_cpu" "$((peer_kb / 1024))"
echo "ours / enfuse wall: $(echo "scale=3; $ours_s / $peer_s" | bc)"

"$python" - "$work/ours.tif" "$work/enfuse.tif" <<'PY'
import sys, cv2, numpy as np
ours = cv2.imread(sys.argv[1], cv2.IMREAD_COLOR)
peer = cv2.imread(sys.argv[2], cv2.IMREAD_COLOR)
def luminance(img):
    return cv2.cvtColor(img, cv2.COLOR_BGR2GRAY).astype(np.float64) / 255.0
def figures(l, mask=None):
    v = l[mask] if mask is not None else l.ravel()
    return np.mean(np.exp(-(v - 0.5) ** 2 / (2 * 0.2 ** 2))), np.mean((v < 2 / 255) | (v > 253 / 255))
sift = cv2.SIFT_create()
ko, do = sift.detectAndCompute(cv2.cvtColor(ours, cv2.COLOR_BGR2GRAY), None)
kp, dp = sift.detectAndCompute(cv2.cvtColor(peer, cv2.COLOR_BGR2GRAY), None)
good = [m for m, n in cv2.BFMatcher().knnMatch(do, dp, k=2) if m.distance < 0.7 * n.distance]
H, _ = cv2.findHomography(np.float32([ko[m.queryIdx].pt for m in good]),
                          np.float32([kp[m.trainIdx].pt for m in good]), cv2.RANSAC, 2.0)
warped = cv2.warpPerspective(ours, H, (peer.shape[1], peer.shape[0]))
mask = cv2.warpPerspective(np.full(ours.shape[:2], 255, np.uint8), H, (peer.shape[1], peer.shape[0])) > 0
mask = cv2.erode(mask.astype(np.uint8), np.ones((9, 9), np.uint8)) > 0
lo, lp = luminance(warped), luminance(peer)
for name, l in (("ours", lo), ("enfuse", lp)):
    w, c = figures(l, mask)
    print(f"{name:8s} well-exposedness {w:.3f}  clipped {100 * c:.2f} %")
# Both keep the shots' own frame, so the homography is close to the identity; the correlation is
# of the luminances smoothed over about 8 pixels.
so, sp = cv2.GaussianBlur(lo, (0, 0), 8), cv2.GaussianBlur(lp, (0, 0), 8)
print(f"size: ours {ours.shape[1]} x {ours.shape[0]}, enfuse {peer.shape[1]} x {peer.shape[0]}")
print(f"smoothed luminance correlation over the common area ({100 * mask.mean():.0f} % of enfuse's): "
      f"{np.corrcoef(so[mask], sp[mask])[0, 1]:.4f}")
PY
