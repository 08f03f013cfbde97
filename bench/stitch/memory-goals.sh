#!/usr/bin/env bash
# The peak resident memory of two large batch stitches (-a, --grid, the rig's true -f) against
# their goals: 1,000 views of 640 x 480 (a 25 x 40 grid of views 1.92 degrees wide, a canvas of
# about 160 MP) under 2 GB, and 10,000 views of 256 x 192 (80 x 125, 0.64 degrees wide) under
# 3 GB. The views are cut by norv_sample_rig as a robotic head shoots them (row by row from the
# top left, OVERLAP between neighbours, default 0.28 as heads are commonly set, a little roll,
# exposure and white balance between shots) from a photograph no test cuts, enlarged with a
# fine grain (textured_photo in bench/peers/common.sh; PHOTO=FILE takes another as it is). The
# run has the default memory budget, as a user's has. Each stage logs its own peak
# (NORV_STAGE_PEAKS=1); the largest of them is printed in MiB beside the goal with the stage that
# reached it, and beside it the resident memory sampled every half second over the whole run (a
# stage line misses what is held between two stages) and what /usr/bin/time saw (the kernel's
# high-water mark starts over at every stage, so that one is the last stage's). The canvas
# is printed beside the rig's own extent (the views' outer box at their pixels a degree): a grid
# laid out wrong shows as a canvas far from it. The output's bytes are the same whatever the
# memory: BYTES=FILE compares the first rig's output with FILE. NOGRID=1 leaves out --grid.
#
#   bench/stitch/memory-goals.sh [build folder] [rigs...]     (rigs: 640x480 256x192; default both)
#
# CORES (default 0-3) are the processors the runs are pinned to. The machine may be shared: the
# load average is printed at the start and at the end of each run, and a run is stopped when the
# machine's available memory falls below FLOOR MB (default 4096), so a large rig cannot starve
# the others; it is then printed as stopped. KEEP=1 keeps the work folder (views, logs, output).
set -euo pipefail
build="${1:-build}"
shift || true
rigs=("$@")
((${#rigs[@]})) || rigs=(640x480 256x192)
source "$(dirname "${BASH_SOURCE[0]}")/../peers/common.sh"
bench_setup memory-goals "$build"
bench_home
cores="${CORES:-0-3}"
floor="${FLOOR:-4096}"
# Each stage starts the kernel's high-water mark over: a /usr/bin/time around such a run reports
# the last stage's peak only, so the run's peak here is the largest of the stages' own.
export NORV_STAGE_PEAKS=1
overlap="${OVERLAP:-0.28}"
if [ -z "${PHOTO:-}" ]; then
    photo="$work/textured.jpg"
    textured_photo "$photo"
else
    photo="$PHOTO"
fi
grid=()

available_mb() { awk '$1 == "MemAvailable:" { print int($2 / 1024) }' /proc/meminfo; }

for rig in "${rigs[@]}"; do
    case "$rig" in
    640x480) rows=25 cols=40 hfov=1.923 goal=1907 ;; # 2 GB: 2e9 bytes
    256x192) rows=80 cols=125 hfov=0.641 goal=2861 ;; # 3 GB
    *)
        echo "unknown rig $rig (640x480 or 256x192)" >&2
        exit 2
        ;;
    esac
    dir="$work/rig-$rig"
    mkdir -p "$dir"
    "$build/bin/norv_sample_rig" --overlap="$overlap" "$photo" "$dir" "$rows" "$cols" "${rig%x*}" "${rig#*x}" "$hfov" 1 0.5 0.2 0.03 >/dev/null
    focal=$(head -n 1 "$dir/rig.txt" | cut -d' ' -f6)
    [ -n "${NOGRID:-}" ] || grid=(--grid "${rows}x${cols}")
    # Row by row, as the head shot them: view-R-C in numeric order.
    mapfile -t views < <(printf '%s\n' "$dir"/view-*.jpg | sort -V)
    echo "== ${#views[@]} views of $rig ($rows x $cols, $hfov degrees wide, overlap $overlap), cores $cores; load average $(cut -d' ' -f1-3 /proc/loadavg); available $(available_mb) MB"
    /usr/bin/time -f "%e %M %U %S" -o "$dir/time" taskset -c "$cores" "$build/bin/Quillmere" -a -v "${grid[@]}" \
        -f "$focal" -o "$dir/out.tif" -x "${views[@]}" >"$dir/run.log" 2>&1 &
    run=$!
    stopped=
    sampled=0
    while kill -0 "$run" 2>/dev/null; do
        if (($(available_mb) < floor)); then
            kill "$run" 2>/dev/null || true
            stopped=1
            break
        fi
        # The program is the child of time (taskset runs it in its own place). Its resident
        # memory, sampled: the stage clocks leave gaps (between the exposure and the render at
        # 10,000 views) whose peak no stage line shows.
        for p in $(pgrep -P "$run" 2>/dev/null); do
            r=$(awk '/^VmRSS/ { print int($2 / 1024) }' "/proc/$p/status" 2>/dev/null)
            [ -n "$r" ] && ((r > sampled)) && sampled=$r
        done
        sleep 0.5
    done
    code=0
    wait "$run" || code=$?
    if [ -n "$stopped" ]; then
        echo "stopped: the machine's available memory fell below $floor MB"
        continue
    fi
    if [ "$code" != 0 ]; then
        echo "the stitch failed (exit $code):"
        tail -n 5 "$dir/run.log"
        continue
    fi
    # "stage NAME: W s wall, P s processor, M MB peak, ..." (MB of 2^20 bytes); a stage that ran
    # more than once (with the grid the analysis, matching and match graph run once for every row
    # of views) keeps its largest peak.
    awk '/^stage [a-z ]*: / { name = $0; sub(/^stage /, "", name); sub(/:.*/, "", name); line = $0
                              sub(/.*processor, /, "", line); split(line, f, " "); m = f[1] + 0
                              order[name] = order[name] ? order[name] : ++n; if (m > peak[name]) peak[name] = m }
         END { for (s in order) printf "%d %s\t%.0f\n", order[s], s, peak[s] }' "$dir/run.log" |
        sort -n | cut -d' ' -f2- >"$dir/peaks.txt"
    printf "%-16s %10s\n" stage "peak MiB"
    awk -F'\t' '{ printf "%-16s %10s\n", $1, $2 }' "$dir/peaks.txt"
    read -r peak stage < <(awk -F'\t' '$2 + 0 > p { p = $2 + 0; s = $1 } END { print p, s }' "$dir/peaks.txt")
    verdict="under the goal"
    ((peak < goal && sampled < goal)) || verdict="OVER the goal"
    echo "peak $peak MiB in $stage, $sampled MiB sampled over the run; goal under $goal MiB: $verdict;" \
        "output $(image_size "$dir/out.tif")"
    read -r e m u s <"$dir/time"
    echo "run: $e s wall, $(echo "$u + $s" | bc) s processor, resident memory sampled every half second up to $sampled MiB" \
        "(the last stage's peak $((m / 1024)) MiB)"
    # The rig's outer box in degrees from its views' angles and fields, at the views' own pixels
    # a degree in the middle (a pinhole's focal length in pixels over a radian).
    "$python" - "$dir/rig.txt" "${rig%x*}" "${rig#*x}" "$(image_size "$dir/out.tif")" <<'PY'
import math, sys
lines = [l.split() for l in open(sys.argv[1]) if l.strip()]
hfov, w, h = float(lines[0][3]), int(sys.argv[2]), int(sys.argv[3])
focal = w / 2 / math.tan(math.radians(hfov / 2))
vfov = math.degrees(2 * math.atan(h / 2 / focal))
yaws, pitches = [float(v[1]) for v in lines[1:]], [float(v[2]) for v in lines[1:]]
ew, eh = max(yaws) - min(yaws) + hfov, max(pitches) - min(pitches) + vfov
ppd = focal * math.pi / 180
size = sys.argv[4].split(" x ")
out = "?" if len(size) != 2 else "%+.1f %% x %+.1f %%" % (100 * (int(size[0]) / (ew * ppd) - 1), 100 * (int(size[1]) / (eh * ppd) - 1))
print("the rig's extent %.2f x %.2f degrees, %.0f x %.0f at the views' pixels a degree; the canvas against it %s" % (ew, eh, ew * ppd, eh * ppd, out))
PY
    # What the memory cost in time and fresh pages: the stages' wall and processor seconds and
    # page faults, summed.
    awk '/^stage [a-z ]*: / { line = $0; sub(/^stage [a-z ]*: /, "", line); split(line, f, " "); w += f[1]; p += f[4]
                              for (k = 2; k <= split(line, g, " "); ++k) if (g[k] == "page") pf += g[k - 1] }
         END { printf "stages: %.0f s wall, %.0f s processor, %.0f thousand page faults\n", w, p, pf / 1000 }' "$dir/run.log"
    if [ -n "${BYTES:-}" ] && [ "$rig" = "${rigs[0]}" ]; then
        cmp -s "$BYTES" "$dir/out.tif" && echo "output bytes identical to $BYTES" || echo "output bytes DIFFER from $BYTES"
    fi
    echo "load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
    [ -n "${KEEP:-}" ] || rm -f "$dir"/view-*.jpg "$dir/out.tif"
done
