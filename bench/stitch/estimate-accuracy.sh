#!/usr/bin/env bash
# How far the remaining time of --progress json is from the truth: each job is run once with the
# JSON log, and for the last line at or before 10 %, 25 %, 50 % and 90 % of its wall time the estimate is
# set against the time that was really left (error = (estimate - truth) / truth). Also printed per
# step: its part of the wall time beside its part of the fraction (the closer, the steadier the
# estimate). The jobs, of three sizes: 6 views of 4800 x 3600 unbounded and at --memory 256M, 6 views
# of 3200 x 2400, 40 views of 640 x 480
# round the sphere, and the six views again placed by a template that aligning them wrote (whose
# wall time stands beside the aligned run's), and each job's stage log (-v): the wall seconds of
# every stage, which the plan's costs are measured from. The load average is printed at the
# start and the end: on a shared machine the times, and so the errors, move with it.
#
#   bench/stitch/estimate-accuracy.sh [build folder] [view width] [view height]
#   GRID=1 adds the grid of 25 views of 4000 x 2672 (2.5 GiB unbounded), unbounded and at 400M.
set -euo pipefail
build="${1:-build}"
width="${2:-4800}"
height="${3:-3600}"
source "$(dirname "${BASH_SOURCE[0]}")/../peers/common.sh"
bench_setup estimate-accuracy "$build"
bench_home
export QT_QPA_PLATFORM=offscreen

mkdir -p "$work/rig" "$work/mid" "$work/small" "$work/temp"
"$build/bin/norv_sample_rig" "$photo" "$work/rig" 2 3 "$width" "$height" 40 1 2 0.33 0.05 >/dev/null
"$build/bin/norv_sample_rig" "$photo" "$work/mid" 2 3 $((width * 2 / 3)) $((height * 2 / 3)) 40 1 2 0.33 0.05 >/dev/null
"$build/bin/norv_sample_rig" --full-turn "$photo" "$work/small" 4 10 640 480 50 1 2 0.33 0.05 >/dev/null
rig_focal=$(head -n 1 "$work/rig/rig.txt" | cut -d' ' -f6)
small_focal=$(head -n 1 "$work/small/rig.txt" | cut -d' ' -f6)
echo "load average at the start $(cut -d' ' -f1-3 /proc/loadavg)"

# job NAME OPTIONS...: one run with the JSON log; prints its row.
job() {
    local name="$1"
    shift
    local log="$work/$name.jsonl"
    "$build/bin/Quillmere" -v --progress json --temp "$work/temp" "$@" 2>"$log" || {
        echo "$name: failed" >&2
        tail -3 "$log" >&2
        return 1
    }
    "$python" - "$name" "$log" <<'PY'
import json, sys
name, path = sys.argv[1], sys.argv[2]
rows = []
for line in open(path):
    try:
        rows.append(json.loads(line))
    except ValueError:
        pass
total = rows[-1]["elapsed"]
progress = [r for r in rows if r["event"] == "progress"]
steps = []
for r in progress:
    if not steps or steps[-1][0] != r["stage"]:
        steps.append([r["stage"], r["elapsed"], r["fraction"]])
shares = []
for i, (stage, at, fraction) in enumerate(steps):
    end, end_fraction = (steps[i + 1][1], steps[i + 1][2]) if i + 1 < len(steps) else (total, 1.0)
    shares.append("%s %.2f/%.2f" % (stage, (end - at) / total, end_fraction - fraction))
errors = []
for part in (0.10, 0.25, 0.50, 0.90):
    seen = [r for r in progress if r["elapsed"] <= part * total and r["remaining"] is not None]
    if not seen:
        errors.append("%2d%%: no estimate" % (part * 100))
        continue
    r = seen[-1]
    truth = total - r["elapsed"]
    errors.append("%2d%%: %6.1f s for %6.1f s (%+4.0f %%)" % (part * 100, r["remaining"], truth,
                                                            100 * (r["remaining"] - truth) / truth))
print("%-22s wall %6.1f s   %s" % (name, total, "   ".join(errors)))
print("%-22s time/fraction per step: %s" % ("", ", ".join(shares)))
# The stage log's own clocks (-v), the measure the plan's costs are set from.
clocks = []
for r in rows:
    text = r.get("text", "") if r["event"] == "message" else ""
    if text.startswith("stage ") and " s wall" in text:
        stage, rest = text[6:].split(": ", 1)
        clocks.append("%s %.1f" % (stage, float(rest.split(" s wall")[0])))
print("%-22s stage log, s wall: %s" % ("", ", ".join(clocks)))
PY
}

job "aligned" -a -f "$rig_focal" -o "$work/aligned.jpg" -x "$work"/rig/view-*.jpg
job "aligned --memory 256M" -a -f "$rig_focal" --memory 256M -o "$work/aligned-256.jpg" -x "$work"/rig/view-*.jpg
job "6 views of 3200 x 2400" -a -f "$rig_focal" -o "$work/mid.jpg" -x "$work"/mid/view-*.jpg
job "40 small views" -a -f "$small_focal" -o "$work/small.jpg" -x "$work"/small/view-*.jpg
"$build/bin/Quillmere" -a -f "$rig_focal" -o "$work/rig.pto" -x "$work"/rig/view-*.jpg 2>/dev/null
job "template" --template "$work/rig.pto" -o "$work/placed.jpg" -x "$work"/rig/view-*.jpg
if [ -n "${GRID:-}" ]; then
    # The grid of 25 views of 4000 x 2672 at -f 159.5 on two threads (2.5 GiB unbounded), whose
    # render is most of its run, unbounded and in the 400 MiB a small group leaves it.
    mkdir -p "$work/grid"
    "$build/bin/norv_sample_rig" "$photo" "$work/grid" 5 5 4000 2672 12.87 1 2 0.33 0.05 >/dev/null
    job "25 views of 4000 x 2672" -a -f 159.5 --threads 2 -o "$work/grid.jpg" -x "$work"/grid/view-*.jpg
    job "25 views at 400M" -a -f 159.5 --threads 2 --memory 400M -o "$work/grid-400.jpg" -x "$work"/grid/view-*.jpg
fi
echo "aligned $(image_size "$work/aligned.jpg"), template $(image_size "$work/placed.jpg")"
echo "load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
