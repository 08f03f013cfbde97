#!/bin/bash
# The moving-person table beside the peers: pairs of shots with a person pasted into one of them
# at a random place in their overlap (tools/camerashots/PersonPairs.h, each pair shot three ways:
# nobody, the person in one shot, the person in both), stitched by ours (the real Quillmere, from
# the pair's script of the true geometry), by enblend's graph-cut seams and by OpenCV's
# GraphCutSeamFinder (norv_graphcut_seams) on nona's layers of the same script. Each tool's output
# of the person pair is judged against its own outputs of the other two ways (norv_person_pairs
# --judge, defined in docs/METHODS.md); the table prints each tool's share of pairs with the person
# whole, and each ratio to ours.
#
#   bench/peers/person-seams.sh BUILD [PAIRS] [WIDTH] [SEED]      (defaults 48 pairs, 800 px, 108)
#
# KEEP=1 keeps the work folder (its table.txt holds every pair's verdicts). OURS_ONLY=1 stitches
# with ours alone (no nona, enblend or OpenCV: for checking a change of our seams quickly).

set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.sh"
bench_setup person-seams "${1:?usage: person-seams.sh BUILD [PAIRS] [WIDTH] [SEED]}"
bench_home
export TMPDIR="$work/home"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
pairs="${2:-48}" width="${3:-800}" seed="${4:-108}"
tools="ours enblend opencv"
[ -n "${OURS_ONLY:-}" ] && tools=ours
[ -n "${OURS_ONLY:-}" ] ||
    for tool in enblend nona; do command -v $tool >/dev/null || { echo "$tool missing (scripts/setup installs hugin-tools, enblend)" >&2; exit 1; }; done

"$build/bin/norv_person_pairs" "$pairs" "$width" "$seed" "$work/pairs" >"$work/list.txt"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"

declare -A whole=([ours]=0 [enblend]=0 [opencv]=0)
count=0
while read -r name shot darker; do
    p="$work/pairs/$name"
    for way in nobody person both; do stitch_seam_peers "$p/$way"; done
    line="$name shot $shot second-light $darker"
    for tool in $tools; do
        verdict="$("$build/bin/norv_person_pairs" --judge "$p/person/$tool.png" "$p/both/$tool.png" "$p/nobody/$tool.png" || true)"
        set -- $verdict
        [ "${2:-0}" = 1 ] && whole[$tool]=$((whole[$tool] + 1))
        line="$line | $tool ${verdict:-not comparable}"
    done
    echo "$line" >>"$work/table.txt"
    count=$((count + 1))
done <"$work/list.txt"

echo "person pairs: $count at $width px (seed $seed)"
printf "%-8s %6s %8s %10s\n" tool whole share "vs ours"
for tool in $tools; do
    share=$(echo "scale=4; ${whole[$tool]} / $count" | bc)
    ratio=$( [ "${whole[ours]}" -gt 0 ] && echo "scale=3; ${whole[$tool]} / ${whole[ours]}" | bc || echo "-")
    printf "%-8s %6d %8s %10s\n" "$tool" "${whole[$tool]}" "$share" "$ratio"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
[ -n "${KEEP:-}" ] && echo "verdicts: $work/table.txt"
exit 0
