#!/bin/bash
# The moved-object table beside the peers: pairs of shots in which persons and cars moved between
# the shots (tools/camerashots/PersonPairs.h, movedPairs: walked inside the overlap, from one
# shot's edge, across the overlap, in one shot only, crowds, small and large figures), each shot
# three ways (nobody, as they moved, every copy in both shots) and stitched by ours (the real
# Quillmere, from the pair's script of the true geometry), by enblend's graph-cut seams and by
# OpenCV's GraphCutSeamFinder (norv_graphcut_seams) on nona's layers of the same script. Each
# tool's output of the moved way is counted against its own outputs of the other two and of each
# shot with nobody alone (ours from the shot's own script, the peers' nona's layer of it)
# (norv_person_pairs --count: every copy judged in its own outline); the table prints each tool's
# share of sets with every object once or left out, the sets it doubled, and each ratio to ours.
#
#   bench/peers/moved-seams.sh BUILD [WIDTH] [SEED]      (defaults 640 px, 118)
#
# The table holds pairs, 2 x 2 grids and rows of three (persons and cars walking along the row,
# each shot's copy inside another pair's overlap) and, cut and pasted another way
# (bench/peers/cutout-movers.py: views cut from other photographs, persons and cars cut from a
# photograph with a soft, irregular outline), rows of three and 2 x 2 grids with a walk across
# them. SETS=own or SETS=cut takes one generator's sets alone, ONLY=REGEX the sets whose names
# match (grep -E); the table then gives each group's
# share too (own pairs, own rows and grids, cut rows and grids). SHEET=FILE writes a contact sheet of every set's
# moved output, one line a set, each tool's beside the others and labelled with the counter's
# verdict, to count by eye beside the counter (FILE-1.jpg, FILE-2.jpg, ...: fifteen sets a page).
#
# KEEP=1 keeps the work folder (its table.txt holds every set's counts). OURS_ONLY=1 stitches
# with ours alone. ROAD=fitted takes the program's own road: ours aligns the moved shots (-a), and
# every tool stitches all three ways through that fit (its canvas, crop, lens and levels;
# norv_person_pairs --fitted), each copy judged where the fit puts it. A set whose fit fails is
# counted as not once-or-none for every tool.

set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.sh"
bench_setup moved-seams "${1:?usage: moved-seams.sh BUILD [WIDTH] [SEED]}"
bench_home
export TMPDIR="$work/home"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
width="${2:-640}" seed="${3:-118}"
tools="ours enblend opencv"
[ -n "${OURS_ONLY:-}" ] && tools=ours
[ -n "${OURS_ONLY:-}" ] ||
    for tool in enblend nona; do command -v $tool >/dev/null || { echo "$tool missing (scripts/setup installs hugin-tools, enblend)" >&2; exit 1; }; done

moved_sets "$width" "$seed"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"

# alone_renders FOLDER: each shot of the folder by itself, ours (ours-alone-N.png) and nona's layer
# of it as the peers' (peers-alone-N.png).
alone_renders() {
    (
        cd "$1"
        for script in ${alone_prefix}alone-*.pto; do
            k="${script#"${alone_prefix}"alone-}" k="${k%.pto}"
            "$build/bin/Quillmere" "$script" -o "ours-alone-$k.png" -x >/dev/null 2>&1 || echo "ours failed on $1/$script" >&2
            [ -n "${OURS_ONLY:-}" ] && continue
            convert "$(printf 'layer%04d.tif' "$k")" "peers-alone-$k.png" >/dev/null 2>&1 || echo "no layer $k in $1" >&2
        done
    )
}

declare -A once=([ours]=0 [enblend]=0 [opencv]=0) doubled=([ours]=0 [enblend]=0 [opencv]=0) groupOnce=() groupCount=()
count=0
# group NAME: which part of the table a set belongs to.
group() {
    case "$1" in
    cut-*) echo "cut rows and grids" ;;
    *row-three* | *multi-row*) echo "own rows and grids" ;;
    *) echo "own pairs" ;;
    esac
}
script=pair.pto alone_prefix="" copies=copies.txt
[ "${ROAD:-}" = fitted ] && script=fitted.pto alone_prefix=fitted- copies=fitted-copies.txt
while read -r name; do
    p="$work/sets/$name"
    if [ "${ROAD:-}" = fitted ]; then
        (cd "$p/moved" && "$build/bin/Quillmere" -a -o fitted-run.pto -x ./*.JPG >/dev/null 2>&1) &&
            "$build/bin/norv_person_pairs" --fitted "$p" || echo "no fit of $name" >&2
    fi
    for way in nobody moved twice; do stitch_seam_peers "$p/$way" "$script"; done
    alone_renders "$p/nobody"
    line="$name" g="$(group "$name")"
    groupCount[$g]=$((${groupCount[$g]:-0} + 1))
    for tool in $tools; do
        kind=peers
        [ "$tool" = ours ] && kind=ours
        verdict="$("$build/bin/norv_person_pairs" --count "$p/moved/$tool.png" "$p/twice/$tool.png" "$p/nobody/$tool.png" "$p/$copies" "$p/nobody/$kind"-alone-*.png || true)"
        set -- $verdict
        [ "${2:-0}" = 1 ] && once[$tool]=$((once[$tool] + 1)) groupOnce[$g,$tool]=$((${groupOnce[$g,$tool]:-0} + 1))
        [ "${6:-0}" != 0 ] && doubled[$tool]=$((doubled[$tool] + 1))
        line="$line | $tool ${verdict:-not comparable}"
        if [ -n "${SHEET:-}" ]; then
            label="$name $tool: $(set -- ${verdict:-x}; [ "${2:-0}" = 1 ] && echo once-or-none || { [ "${6:-0}" != 0 ] && echo doubled || echo cut; })"
            tile="$work/sheet-$(printf '%03d' "$count")-$tool.png"
            convert "$p/moved/$tool.png" -resize 480x -background white -gravity north -splice 0x18 \
                -pointsize 13 -annotate +0+2 "$label" "$tile" 2>/dev/null || convert -size 480x80 xc:white "$tile"
        fi
    done
    echo "$line" >>"$work/table.txt"
    count=$((count + 1))
done <"$work/list.txt"

echo "moved sets: $count at $width px (seed $seed), road ${ROAD:-truth}"
printf "%-8s %6s %8s %8s %10s\n" tool once share doubled "vs ours"
for tool in $tools; do
    share=$(echo "scale=4; ${once[$tool]} / $count" | bc)
    ratio=$( [ "${once[ours]}" -gt 0 ] && echo "scale=3; ${once[$tool]} / ${once[ours]}" | bc || echo "-")
    printf "%-8s %6d %8s %8d %10s\n" "$tool" "${once[$tool]}" "$share" "${doubled[$tool]}" "$ratio"
done
for g in "own pairs" "own rows and grids" "cut rows and grids"; do
    [ -n "${groupCount[$g]:-}" ] || continue
    line="$g (${groupCount[$g]} sets):"
    for tool in $tools; do line="$line $tool ${groupOnce[$g,$tool]:-0}"; done
    echo "$line once-or-none"
done
if [ -n "${SHEET:-}" ]; then
    # Fifteen sets a page: the whole table in one image passes the image tools' bounds.
    set -- $tools
    per=$((15 * $#)) page=0
    mapfile -t tiles < <(ls "$work"/sheet-*.png)
    for ((i = 0; i < ${#tiles[@]}; i += per)); do
        page=$((page + 1)) out="${SHEET%.*}-$page.${SHEET##*.}"
        montage "${tiles[@]:i:per}" -tile "$#x" -geometry +3+3 "$out" && echo "contact sheet: $out"
    done
fi
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
[ -n "${KEEP:-}" ] && echo "counts: $work/table.txt"
exit 0
