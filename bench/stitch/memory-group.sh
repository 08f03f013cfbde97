#!/usr/bin/env bash
# One job stitched again and again inside memory control groups made for it, without --memory (the
# group's limit is the run's only bound), as a scheduler's node confines a job: for each group
# size, RUNS runs (default 20), each in a fresh group below the one this script is in (cgroup v1's
# memory hierarchy, else v2 where the memory controller is offered), and for each size the runs
# that finished with the unbounded run's bytes, those that failed with the bound's exit code, those
# the kernel ended (OOM), and the largest resident peak and group usage. A size written as
# 1000:tmpfs puts --temp on a tmpfs of its own, whose pages the group is charged for. Needs root.
# The load average is printed at the start and the end: on a shared machine the times move with it.
# Each run's outcome is written to stderr as it ends. REFERENCE=file takes the unbounded run's
# panorama from an earlier run of the same job instead of stitching it again.
#
#   bench/stitch/memory-group.sh [build folder] [sizes in MiB ...]
#
# The job: 6 views (ROWS x COLS, 2 x 3) of 4800 x 3600 (WIDTH, HEIGHT), each HFOV degrees wide (40),
# at the focal length the rig prints unless FOCAL gives one, THREADS threads (2). The job of 25
# views of 4000 x 2672 at -f 159.5:
#   ROWS=5 COLS=5 WIDTH=4000 HEIGHT=2672 HFOV=12.87 FOCAL=159.5 bench/stitch/memory-group.sh build 400 700
set -euo pipefail
build="${1:-build}"
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(400 700 1000 1000:tmpfs)
runs="${RUNS:-20}"
width="${WIDTH:-4800}"
height="${HEIGHT:-3600}"
rows="${ROWS:-2}"
cols="${COLS:-3}"
hfov="${HFOV:-40}"
threads="${THREADS:-2}"
source "$(dirname "${BASH_SOURCE[0]}")/../peers/common.sh"
bench_setup memory-group "$build"
bench_home
export QT_QPA_PLATFORM=offscreen TMPDIR="$work/temp"
mkdir -p "$work/rig" "$work/temp" "$work/tmpfs"

# The hierarchy and the parent group the run's groups are made in.
memory_groups || exit 1

"$build/bin/norv_sample_rig" "$photo" "$work/rig" "$rows" "$cols" "$width" "$height" "$hfov" 1 2 0.33 0.05 >/dev/null
focal="${FOCAL:-$(head -n 1 "$work/rig/rig.txt" | cut -d' ' -f6)}"
views=("$work"/rig/view-*.jpg)
stitch=("$build/bin/Quillmere" -a -f "$focal" -x --threads "$threads" --progress json)
start=$(date +%s)
if [ -n "${REFERENCE:-}" ]; then
    # The unbounded run's panorama of the same job from an earlier run (KEEP=1 keeps it), so
    # loops of several sizes can run side by side without a run of the job's full size each.
    cp "$REFERENCE" "$work/plain.jpg"
    echo "views: ${#views[@]} of $width x $height at -f $focal, the unbounded run's bytes from $REFERENCE;" \
        "load average at the start $(cut -d' ' -f1-3 /proc/loadavg)"
else
    /usr/bin/time -f "%M" -o "$work/peak" "${stitch[@]}" -o "$work/plain.jpg" "${views[@]}" 2>/dev/null
    echo "views: ${#views[@]} of $width x $height at -f $focal, unbounded peak $(( $(tail -n 1 "$work/peak") >> 10 )) MiB" \
        "in $(( $(date +%s) - start )) s;" \
        "load average at the start $(cut -d' ' -f1-3 /proc/loadavg)"
fi
printf "%12s %6s %9s %9s %7s %15s %15s %10s\n" "group MiB" "runs" "finished" "exit 5" "killed" "peak RSS MiB" "group peak MiB" "longest s"

for size in "${sizes[@]}"; do
    mib=${size%%:*}
    temp="$work/temp"
    if [ "$size" != "$mib" ]; then
        temp="$work/tmpfs"
        mount -t tmpfs -o size=4g tmpfs "$temp"
    fi
    finished=0 bounded=0 killed=0 rss=0 group_peak=0 longest=0
    for run in $(seq "$runs"); do
        group="$parent/quillmere-bench-$$-$run"
        mkdir "$group"
        echo $((mib << 20)) >"$group/$limit"
        rm -f "$work/out.jpg"
        code=0 began=$(date +%s)
        sh -c 'echo $$ > "$1/cgroup.procs" && shift && exec "$@"' _ "$group" \
            /usr/bin/time -f "%M" -o "$work/peak" "${stitch[@]}" --temp "$temp" -o "$work/out.jpg" "${views[@]}" \
            2>"$work/run.log" || code=$?
        [ $(( $(date +%s) - began )) -gt "$longest" ] && longest=$(( $(date +%s) - began ))
        r=$(tail -n 1 "$work/peak" | grep -E '^[0-9]+$' || echo 0)
        [ $((r >> 10)) -gt "$rss" ] && rss=$((r >> 10))
        g=$(( $(cat "$group/$peak" 2>/dev/null || echo 0) >> 20 ))
        [ "$g" -gt "$group_peak" ] && group_peak=$g
        outcome="exit $code"
        if [ "$(oom "$group")" != 0 ]; then
            killed=$((killed + 1)) outcome="killed by the kernel"
        elif [ "$code" = 0 ] && cmp -s "$work/plain.jpg" "$work/out.jpg"; then
            finished=$((finished + 1)) outcome="the unbounded bytes"
        elif [ "$code" = 5 ]; then
            bounded=$((bounded + 1))
        else
            echo "group $size run $run: exit $code, $(tail -n 1 "$work/run.log")" >&2
        fi
        # Each run as it ends, so a loop cut short still tells what it did.
        echo "group $size run $run: $outcome, peak $((r >> 10)) MiB, group peak $g MiB," \
            "$(( $(date +%s) - began )) s, load $(cut -d' ' -f1 /proc/loadavg)" >&2
        for _ in $(seq 50); do rmdir "$group" 2>/dev/null && break; sleep 0.2; done
    done
    [ "$temp" = "$work/temp" ] || umount "$temp"
    printf "%12s %6s %9s %9s %7s %15s %15s %10s\n" "$size" "$runs" "$finished" "$bounded" "$killed" "$rss" "$group_peak" "$longest"
done
echo "load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
