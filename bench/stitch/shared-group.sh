#!/usr/bin/env bash
# Runs of one job sharing one memory control group, without --memory, as the tasks of one
# scheduler allocation or GNU parallel inside one job do: for each case (2 or 4 runs, started
# together, or each after the one before has reached its blend), ROUNDS rounds (default 10), each
# in a fresh group of GROUP MiB (1000) below the one this script is in (cgroup v1's memory
# hierarchy, else v2 where the memory controller is offered). Per case: the rounds in which every
# run finished with the unbounded run's bytes, the runs the kernel ended (OOM), the runs that
# ended otherwise, and the group's largest peak. Needs root. The load average is printed at the
# start and the end: on a shared machine the times move with it; each round is written to stderr
# as it ends.
#
#   bench/stitch/shared-group.sh [build folder] [cases ...]     (cases: 2, 2:apart, 4, 4:apart)
#
# The job: 6 views (2 x 3) of 3200 x 2400 (WIDTH, HEIGHT), 40 degrees wide, two threads a run
# (THREADS), about 690 MiB unbounded each.
set -euo pipefail
build="${1:-build}"
shift || true
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(2 2:apart 4 4:apart)
rounds="${ROUNDS:-10}"
group_mib="${GROUP:-1000}"
width="${WIDTH:-3200}"
height="${HEIGHT:-2400}"
threads="${THREADS:-2}"
source "$(dirname "${BASH_SOURCE[0]}")/../peers/common.sh"
bench_setup shared-group "$build"
bench_home
export QT_QPA_PLATFORM=offscreen
mkdir -p "$work/rig"
memory_groups || exit 1

"$build/bin/norv_sample_rig" "$photo" "$work/rig" 2 3 "$width" "$height" 40 1 2 0.33 0.05 >/dev/null
focal=$(head -n 1 "$work/rig/rig.txt" | cut -d' ' -f6)
views=("$work"/rig/view-*.jpg)
stitch=("$build/bin/Quillmere" -a -f "$focal" -x --threads "$threads" --progress json)
start=$(date +%s)
/usr/bin/time -f "%M" -o "$work/peak" "${stitch[@]}" -o "$work/plain.jpg" "${views[@]}" 2>/dev/null
echo "views: ${#views[@]} of $width x $height at -f $focal, unbounded peak $(( $(tail -n 1 "$work/peak") >> 10 )) MiB" \
    "in $(( $(date +%s) - start )) s; group $group_mib MiB; load average at the start $(cut -d' ' -f1-3 /proc/loadavg)"
printf "%10s %7s %14s %7s %9s %15s %10s\n" "case" "rounds" "all finished" "killed" "other" "group peak MiB" "longest s"

for spec in "${cases[@]}"; do
    n=${spec%%:*}
    apart=0
    [ "$spec" = "$n" ] || apart=1
    whole=0 killed=0 other=0 group_peak=0 longest=0
    for round in $(seq "$rounds"); do
        group="$parent/quillmere-shared-$$-$round"
        mkdir "$group"
        echo $((group_mib << 20)) >"$group/$limit"
        began=$(date +%s)
        pids=()
        for i in $(seq "$n"); do
            rm -f "$work/out$i.jpg" "$work/run$i.log"
            mkdir -p "$work/temp$i"
            sh -c 'echo $$ > "$1/cgroup.procs" && shift && exec "$@"' _ "$group" \
                "${stitch[@]}" --temp "$work/temp$i" -o "$work/out$i.jpg" "${views[@]}" 2>"$work/run$i.log" &
            pids+=($!)
            # Apart: the next one starts while this one blends.
            if [ "$apart" = 1 ] && [ "$i" -lt "$n" ]; then
                until grep -q '"stage":"blend"' "$work/run$i.log" 2>/dev/null || ! kill -0 "${pids[-1]}" 2>/dev/null; do
                    sleep 0.2
                done
            fi
        done
        finished=0
        for i in $(seq "$n"); do
            code=0
            wait "${pids[$((i - 1))]}" || code=$?
            if [ "$code" = 0 ] && cmp -s "$work/plain.jpg" "$work/out$i.jpg"; then
                finished=$((finished + 1))
            else
                echo "case $spec round $round run $i: exit $code, $(tail -n 1 "$work/run$i.log")" >&2
                # A panorama of other bytes is kept beside the work folder, with its log, to be compared.
                if [ "$code" = 0 ]; then
                    cp "$work/out$i.jpg" "$work.case$n-$apart-round$round-run$i.jpg"
                    cp "$work/run$i.log" "$work.case$n-$apart-round$round-run$i.jsonl"
                    cp -n "$work/plain.jpg" "$work.plain.jpg"
                fi
            fi
        done
        kills=$(oom "$group")
        g=$(( $(cat "$group/$peak" 2>/dev/null || echo 0) >> 20 ))
        [ "$g" -gt "$group_peak" ] && group_peak=$g
        [ $(( $(date +%s) - began )) -gt "$longest" ] && longest=$(( $(date +%s) - began ))
        [ "$finished" = "$n" ] && [ "$kills" = 0 ] && whole=$((whole + 1))
        killed=$((killed + kills))
        other=$((other + n - finished - kills))
        echo "case $spec round $round: $finished of $n with the unbounded bytes, $kills killed, group peak $g MiB," \
            "$(( $(date +%s) - began )) s, load $(cut -d' ' -f1 /proc/loadavg)" >&2
        for _ in $(seq 50); do rmdir "$group" 2>/dev/null && break; sleep 0.2; done
    done
    printf "%10s %7s %14s %7s %9s %15s %10s\n" "$spec" "$rounds" "$whole" "$killed" "$other" "$group_peak" "$longest"
done
echo "load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
