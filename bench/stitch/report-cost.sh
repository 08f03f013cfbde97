#!/usr/bin/env bash
# What --report costs: rigs cut by norv_sample_rig from one photograph (rows x columns of views,
# 45 % overlap, a little roll, exposure and white balance between shots) stitched by Quillmere
# with -a -o out.jpg, once without and once with --report. Prints each run's wall seconds, the
# seconds the report says it spent measuring (its canvas render, the seams' bands, the overlaps'
# similarity and the pairs' residuals; most of it on a thread beside the seams), the seconds the
# stitch itself waited for it or handed it work, and those as a share of the stitch's wall time,
# then both runs' processor seconds and the difference as a share (on a loaded machine the
# measuring thread waits for a processor like every other, so both shares are given); the target
# is at most 2 %.
# Each rig is stitched three times each way, alternating, and the medians are printed.
# A stack (stackFRAMESxWIDTH: repeated frames of one view with a passer-by in two of them, by
# norv_repeated_shots) is aligned with -a --remove-passers-by, without and with --report: without
# the vote a stack is always measured (its ghost is told with the option), so the vote's run is
# the one the report adds to. Its "measured" and "waited" columns are the report's own.
#
#   bench/stitch/report-cost.sh [build folder] [ROWSxCOLSxWIDTHxHEIGHT | stackFRAMESxWIDTH ...]
#                                              (default: 1x4x1500x1000 2x4x1500x1000 stack5x1600)
#
# CORES (default 0-3) are the processors the runs are pinned to; KEEP=1 keeps the work folder.
# The machine may be shared: the load average is printed with every rig.
set -euo pipefail
build="${1:-build}"
shift || true
rigs=("$@")
((${#rigs[@]})) || rigs=(1x4x1500x1000 2x4x1500x1000 stack5x1600)
source "$(dirname "${BASH_SOURCE[0]}")/../peers/common.sh"
bench_setup report-cost "$build"
bench_home
cores="${CORES:-0-3}"

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf "%-18s %6s %10s %10s %11s %9s %7s %11s %11s %7s\n" rig views "plain s" "report s" "measured s" \
    "waited s" share "plain cpu" "report cpu" share
for spec in "${rigs[@]}"; do
    rig="$work/rig-$spec"
    mkdir -p "$rig"
    if [[ "$spec" == stack* ]]; then
        IFS=x read -r frames width <<<"${spec#stack}"
        "$build/bin/norv_repeated_shots" "$rig" "$frames" 1,3 "$width" >/dev/null
        views=("$rig"/IMG_*.JPG)
        how=(--remove-passers-by)
    else
        IFS=x read -r rows cols width height <<<"$spec"
        "$build/bin/norv_sample_rig" "$photo" "$rig" "$rows" "$cols" "$width" "$height" 40 1 0.5 0.2 0.03 >/dev/null
        how=(-f "$(head -n 1 "$rig/rig.txt" | cut -d' ' -f6)")
        views=("$rig"/view-*.jpg)
    fi
    plain=() reported=() measured=() waited=() plainCpu=() reportedCpu=()
    for round in 1 2 3; do
        for kind in plain report; do
            extra=()
            [ "$kind" = report ] && extra=(--report "$rig/report.json")
            read -r s _ c < <(measure taskset -c "$cores" "$build/bin/Quillmere" -a "${how[@]}" -o "$rig/out.jpg" \
                "${extra[@]}" -x "${views[@]}")
            if [ "$kind" = report ]; then
                reported+=("$s")
                reportedCpu+=("$c")
                read -r m w < <("$python" -c 'import json,sys; p = json.load(open(sys.argv[1]))["panoramas"][0]; print(p["measure_seconds"], p.get("wait_seconds", p["measure_seconds"]))' "$rig/report.json")
                measured+=("$m")
                waited+=("$w")
            else
                plain+=("$s")
                plainCpu+=("$c")
            fi
        done
    done
    p=$(printf "%s\n" "${plain[@]}" | median)
    r=$(printf "%s\n" "${reported[@]}" | median)
    m=$(printf "%s\n" "${measured[@]}" | median)
    w=$(printf "%s\n" "${waited[@]}" | median)
    pc=$(printf "%s\n" "${plainCpu[@]}" | median)
    rc=$(printf "%s\n" "${reportedCpu[@]}" | median)
    printf "%-18s %6s %10s %10s %11s %9s %6.2f%% %11s %11s %6.2f%%   load average %s\n" "$spec" "${#views[@]}" "$p" \
        "$r" "$m" "$w" "$(echo "100 * $w / $r" | bc -l)" "$pc" "$rc" "$(echo "100 * ($rc - $pc) / $pc" | bc -l)" \
        "$(cut -d' ' -f1-3 /proc/loadavg)"
    [ -n "${KEEP:-}" ] || rm -f "$rig"/view-*.jpg "$rig"/IMG_*.JPG "$rig/out.jpg"
done
