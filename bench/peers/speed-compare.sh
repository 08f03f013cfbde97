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
build="$(cd "$build" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/speed-compare-XXXXXX")"
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
photo=/usr/share/wallpapers/Path/contents/images/2560x1600.jpg
python=/usr/bin/python3 # Debian's, whose cv2 is python3-opencv

"$build/bin/norv_sample_rig" "$photo" "$work" "$rows" "$cols" "$width" "$height" 40 1 2 0.33 0.05 >/dev/null
focal=$(head -n 1 "$work/rig.txt" | cut -d' ' -f6)
views=("$work"/view-*.jpg)
cat >"$work/opencv.py" <<'PY'
import sys, cv2
images = [cv2.imread(p) for p in sys.argv[2:]]
status, pano = cv2.Stitcher_create(cv2.Stitcher_PANORAMA).stitch(images)
if status != 0:
    sys.exit("stitcher status %d" % status)
cv2.imwrite(sys.argv[1], pano)
PY
measure() {
    local log="$work/time.log"
    /usr/bin/time -f "%e %M %U %S" -o "$log" "$@" >"$work/out.log" 2>&1 || {
        echo "failed: $*" >&2
        tail -5 "$work/out.log" >&2
        return 1
    }
    local e m u s
    read -r e m u s <"$log"
    echo "$e $m $(echo "$u + $s" | bc)"
}
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/config"
mkdir -p "$HOME"
echo "views: ${#views[@]} of ${width} x ${height}"
for ((r = 1; r <= rounds; ++r)); do
    load=$(cut -d' ' -f1-3 /proc/loadavg)
    read -r qs qk qc < <(measure "$build/bin/Quillmere" -a -f "$focal" -o "$work/ours.jpg" -x "${views[@]}")
    read -r os ok oc < <(measure "$python" "$work/opencv.py" "$work/opencv.jpg" "${views[@]}")
    echo "round $r (load $load): ours ${qs} s / ${qc} s cpu / $((qk / 1024)) MB;" \
        "OpenCV ${os} s / ${oc} s cpu / $((ok / 1024)) MB; ratio wall $(echo "scale=3; $qs / $os" | bc)," \
        "cpu $(echo "scale=3; $qc / $oc" | bc), memory $(echo "scale=3; $qk / $ok" | bc)"
done
