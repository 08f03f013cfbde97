#!/usr/bin/env bash
# Wall time, processor time and peak memory of a whole stitch (`Quillmere -a`) beside OpenCV's
# stitcher and Hugin's command-line tools (see hugin_stitch in common.sh) on the same views, in
# the same run, rounds times alternating; prints every round's ratios ours / OpenCV and ours /
# Hugin and the load average (a round counts only on a quiet machine). HUGIN=0 leaves Hugin out.
# The views are a rig cut by norv_sample_rig from a photograph of plasma-workspace-wallpapers (rows x columns, 40 degrees wide). 8 views of
# 2040 x 1530 are the 25 MP input class, 8 of 1040 x 780 the 0.8 MP views.
# Each round also writes the panoramas' sizes, since a peer that chose a smaller canvas did less,
# and a table of our run's stages (wall and processor seconds of each, as its -v log gives them,
# each as a share of our whole run and over OpenCV's whole run beside it) with the page faults
# of the stages (fresh pages cost a fault each, and at camera sizes their zeroing
# by the kernel is a share of the processor time worth watching).
#
# VIEWS="a.jpg b.jpg ..." stitches those photographs instead (their own EXIF gives the lens, as a
# user runs it; Hugin is then left out, its chain wants the field); width, height, rows and columns
# are then ignored. Odd rounds run ours first, even rounds OpenCV first, so neither always meets
# the caches the other left. QUIET=1 waits before each round until the one-minute load is below 1
# (the rounds of the peer and ours raise it themselves).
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
hfov=40

if [ -n "${VIEWS:-}" ]; then
    read -r -a views <<<"$VIEWS"
    lens=()
    HUGIN=0
else
    "$build/bin/norv_sample_rig" "$photo" "$work" "$rows" "$cols" "$width" "$height" "$hfov" 1 2 0.33 0.05 >/dev/null
    lens=(-f "$(head -n 1 "$work/rig.txt" | cut -d' ' -f6)")
    views=("$work"/view-*.jpg)
fi
write_opencv_stitcher "$work/opencv.py"
bench_home
ratio() { echo "scale=3; $1 / $2" | bc; }
# Width x height of each panorama (OpenCV reads all three formats).
sizes() {
    "$python" - "$@" <<'PY'
import sys, cv2
def size(p):
    image = cv2.imread(p, cv2.IMREAD_UNCHANGED)
    return "none" if image is None else "%d x %d" % (image.shape[1], image.shape[0])
print(", ".join("%s %s" % (p.rsplit("/", 1)[-1], size(p)) for p in sys.argv[1:]))
PY
}
# stage_table LOG OURS-WALL OURS-CPU OPENCV-WALL OPENCV-CPU: our run's stages ("stage NAME: W s wall,
# P s processor" in the -v log; a stage logged more than once is summed, in the order first seen),
# each with its share of our whole run and its seconds over OpenCV's whole run, wall and processor
# side by side; "rest" is what no stage covers (start-up, reading the arguments, leaving).
stage_table() {
    awk -v qs="$2" -v qc="$3" -v os="$4" -v oc="$5" '
        /^stage [a-z ]*: / {
            sub(/^stage /, ""); split($0, a, ": "); split(a[2], f, " ")
            if (!(a[1] in wall)) order[n++] = a[1]
            wall[a[1]] += f[1]; cpu[a[1]] += f[4]; sw += f[1]; sc += f[4]
        }
        function row(name, w, c) {
            printf "    %-16s %8.2f %6.1f %% %6.2f | %8.2f %6.1f %% %6.2f\n", name, w, 100 * w / qs, w / os,
                   c, 100 * c / qc, c / oc
        }
        END {
            printf "    %-16s %8s %8s %6s | %8s %8s %6s\n", "stage", "wall s", "of ours", "/ OCV", "cpu s", "of ours", "/ OCV"
            for (i = 0; i < n; ++i) row(order[i], wall[order[i]], cpu[order[i]])
            row("rest", qs - sw, qc - sc)
            row("whole run", qs, qc)
            printf "    %-16s %8.2f %8s %6.2f | %8.2f %8s %6.2f\n", "OpenCV", os, "", 1, oc, "", 1
        }' "$1"
}
[ -n "${VIEWS:-}" ] && echo "views: ${#views[@]} photographs" || echo "views: ${#views[@]} of ${width} x ${height}"
ours() { read -r qs qk qc < <(measure "$build/bin/Quillmere" -a -v "${lens[@]}" -o "$work/ours.jpg" -x "${views[@]}"); cp "$work/out.log" "$work/ours.log"; }
peer() { read -r os ok oc < <(measure "$python" "$work/opencv.py" "$work/opencv.jpg" "${views[@]}"); }
for ((r = 1; r <= rounds; ++r)); do
    if [ -n "${QUIET:-}" ]; then
        until awk '{ exit !($1 < 1) }' /proc/loadavg; do sleep 5; done
    fi
    load=$(cut -d' ' -f1-3 /proc/loadavg)
    if ((r % 2)); then ours; peer; else peer; ours; fi
    faults=$(awk '/^stage [a-z ]*: / { for (i = 1; i < NF; ++i) if ($(i + 1) == "page") n += $i } END { print n + 0 }' "$work/ours.log")
    line="round $r (load $load): ours ${qs} s / ${qc} s cpu / $((qk / 1024)) MB;"
    line+=" OpenCV ${os} s / ${oc} s cpu / $((ok / 1024)) MB;"
    line+=" ours/OpenCV wall $(ratio "$qs" "$os"), cpu $(ratio "$qc" "$oc"), memory $(ratio "$qk" "$ok")"
    if [ "${HUGIN:-1}" != 0 ]; then
        if read -r hs hk hc hsteps < <(hugin_stitch "$work/hugin.tif" "$hfov" "${views[@]}"); then
            line+="; Hugin ${hs} s / ${hc} s cpu / $((hk / 1024)) MB;"
            line+=" ours/Hugin wall $(ratio "$qs" "$hs"), cpu $(ratio "$qc" "$hc"), memory $(ratio "$qk" "$hk") (steps, s:$hsteps)"
        else
            line+="; Hugin failed"
        fi
    fi
    echo "$line"
    echo "  our stages (page faults in them: $faults):"
    stage_table "$work/ours.log" "$qs" "$qc" "$os" "$oc"
    panoramas=("$work/ours.jpg" "$work/opencv.jpg")
    [ "${HUGIN:-1}" = 0 ] || panoramas+=("$work/hugin.tif")
    echo "  panoramas: $(sizes "${panoramas[@]}")"
done
