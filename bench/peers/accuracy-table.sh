#!/usr/bin/env bash
# Geometric accuracy on a table of pure-rotation rigs, ours beside Hugin's tools, each row one run
# of accuracy-compare.sh (both stitchers on the same views, measured by the same exact-model fit to
# local correlation on the photograph's textured patches, accuracy-measure.py). The rows vary what
# a hand-held or robotic rig varies: the lens's field of view, roll and pitch jitter, exposure and
# white balance between shots, the photograph and the grid. Prints one line a row (p95 and median
# of each, in photograph pixels; Hugin: its run of median p95 of HUGIN_RUNS, with the runs' p95
# range), the row's measurement floor (the p95 range of Hugin's renderer given the known rotations:
# differences inside it are not resolved) and how many rows ours is at or below Hugin's p95.
# Beside them, for each stitcher, the p95 of the exact cameras in that stitcher's own frame (what a
# perfect registration would measure with its levelling) and the RMS of its pairs' relative
# rotations off the known ones, in view pixels: the registration alone. "exact p95 O/o/H": the
# exact cameras in our frame by our renderer and canvas (O), in our frame by Hugin's renderer on
# Hugin's canvas (o), in Hugin's frame by Hugin's renderer (H). "by nona": our fitted cameras and the
# exact ones in our frame, both by Hugin's renderer on our canvas (the registration alone, beside
# Hugin's, whose panorama is nona's). Last, the earlier measure's p95
# (the model fitted to SIFT matches) of ours, Hugin and the floor's first render: its location
# noise, not the cameras, set it (about 0.33 on Path and 0.6 on OneStandsOut for exact cameras).
#
# Then the hand-held rigs with real lenses (tools/camerashots: lensfun's distortion and vignetting,
# noise, JPEG, the EXIF cameras write, roll and pitch drift, parallax, a passer-by), aligned without
# -f by ours and by Hugin's assistant chain (pto_gen from the EXIF, cpfind, cpclean, autooptimiser
# with lens and levelling), each script held against the truth by norv_camera_shots --check: the
# worst error of the field of view, of a pair's relative turn, the horizon's tilt and the lens's
# bend left at the corners. Hugin's control points differ run to run, so it runs HUGIN_RUNS times
# (default 3): its median and worst of each figure are printed.
#
#   bench/peers/accuracy-table.sh [build folder]
#
# ROWS=a,b,... runs only those pinhole rows (numbers from 1), HANDHELD=name,... only those hand-held
# rigs (HANDHELD=none: none of them, ROWS=none: no pinhole row).
set -euo pipefail
build="${1:-build}"
here="$(dirname "${BASH_SOURCE[0]}")"
wall=/usr/share/wallpapers
# name | HFOV ROLL PITCH EV WB | photograph | width height rows cols
table=(
    "bench's own|40 2 0 0 0|$wall/Path/contents/images/2560x1600.jpg|1600 1200 2 3"
    "wide lens|65 2 0 0 0|$wall/EveningGlow/contents/images/2560x1600.jpg|1600 1200 1 4"
    "long lens|25 2 0 0 0|$wall/Autumn/contents/images/2560x1600.jpg|1200 900 2 4"
    "strong roll|40 6 0 0 0|$wall/OneStandsOut/contents/images/2560x1600.jpg|1600 1200 2 3"
    "pitch jitter|40 2 2 0 0|$wall/Autumn/contents/images/2560x1600.jpg|1600 1200 2 3"
    "exposure and white balance|40 2 0 0.7 0.1|$wall/Path/contents/images/2560x1600.jpg|1600 1200 2 3"
    "another photograph|40 2 1 0.3 0.05|$wall/BytheWater/contents/images/2560x1600.jpg|1600 1200 2 3"
    "single row, small views|45 1 1 0 0|$wall/Path/contents/images/2560x1600.jpg|800 600 1 5"
    "two rows of eight 0.8 MP|45 2 1 0 0|$wall/FallenLeaf/contents/images/2560x1600.jpg|1032 774 2 4"
)
declare -A only=()
if [ -n "${ROWS:-}" ]; then
    IFS=, read -r -a picked <<<"$ROWS"
    for r in "${picked[@]}"; do only[$r]=1; done
fi
# field WHO WHAT: the number after WHAT on the line of WHO in $log.
field() { echo "$log" | awk -v who="$1" -v what="$2" '$1 == who { for (k = 1; k < NF; ++k) if ($k == what) { v = $(k + 1); sub(/,/, "", v); print v; exit } }'; }
below=0
count=0
closer=0
compared=0
runs="${HUGIN_RUNS:-3}"
printf "%-28s %-16s %-16s %-12s %-12s %-10s %-18s %-16s %-14s %s\n" rig "ours p95 / med" "Hugin p95 / med" "Hugin runs" \
    "floor p95" "ours <= H" "exact p95 O/o/H" "by nona o/exact" "pairs rms o/H" "SIFT p95 o/H/floor"
for i in "${!table[@]}"; do
    [ "${ROWS:-}" != none ] || break
    ((${#only[@]} == 0)) || [ -n "${only[$((i + 1))]:-}" ] || continue
    IFS='|' read -r name character photo grid <<<"${table[$i]}"
    read -r hfov roll pitch ev wb <<<"$character"
    read -r w h r c <<<"$grid"
    log=$(HFOV=$hfov ROLL=$roll PITCH=$pitch EV=$ev WB=$wb PHOTO=$photo NO_OPENCV=1 HUGIN_RUNS=$runs \
        "$here/accuracy-compare.sh" "$build" "$w" "$h" "$r" "$c" 2>&1 || true)
    ours95=$(field ours p95)
    ours50=$(field ours median)
    hugin95=$(field Hugin p95)
    hugin50=$(field Hugin median)
    hugin_runs=$(echo "$log" | awk '$1 ~ /^Hugin-[0-9]+$/ { for (k = 1; k < NF; ++k) if ($k == "p95") { v = $(k + 1) + 0; if (lo == "" || v < lo) lo = v; if (v > hi) hi = v } }
        END { if (lo != "") printf "%.3f-%.3f", lo, hi }')
    sift_ours=$(field ours sift-p95)
    sift_hugin=$(field Hugin sift-p95)
    sift_floor=$(field known0 sift-p95)
    floor=$(echo "$log" | awk '$1 ~ /^known/ { for (k = 1; k < NF; ++k) if ($k == "p95") { v = $(k + 1) + 0; if (lo == "" || v < lo) lo = v; if (v > hi) hi = v } }
        END { if (lo != "") printf "%.3f-%.3f", lo, hi }')
    exact_own=$(field exact-ours-own p95)
    exact_ours=$(field exact-ours p95)
    exact_hugin=$(field exact-Hugin p95)
    pairs_ours=$(echo "$log" | awk '$1 == "ours" && $2 == "registration:" { for (k = 1; k < NF; ++k) if ($k == "rms") print $(k + 1) }')
    pairs_hugin=$(echo "$log" | awk '$1 == "Hugin" && $2 == "registration:" { for (k = 1; k < NF; ++k) if ($k == "rms") print $(k + 1) }')
    if [ -n "$pairs_ours" ] && [ -n "$pairs_hugin" ]; then
        compared=$((compared + 1))
        (($(echo "$pairs_ours < $pairs_hugin" | bc))) && closer=$((closer + 1))
    fi
    verdict="-"
    if [ -n "$ours95" ] && [ -n "$hugin95" ]; then
        count=$((count + 1))
        if (($(echo "$ours95 <= $hugin95" | bc))); then
            verdict=yes
            below=$((below + 1))
        else
            verdict=no
        fi
    fi
    printf "%-28s %-16s %-16s %-12s %-12s %-10s %-18s %-16s %-14s %s\n" "$name" "${ours95:-?} / ${ours50:-?}" \
        "${hugin95:-?} / ${hugin50:-?}" "${hugin_runs:-?}" "${floor:-?}" "$verdict" \
        "${exact_own:-?}/${exact_ours:-?}/${exact_hugin:-?}" "$(field ours-nona p95)/$(field exact-ours-nona p95)" \
        "${pairs_ours:-?}/${pairs_hugin:-?}" \
        "${sift_ours:-?}/${sift_hugin:-?}/${sift_floor:-?}"
    [ -n "${VERBOSE:-}" ] && echo "$log"
done
echo "ours at or below Hugin's median p95 on $below of $count rigs; ours closer to the known cameras on $closer of $compared; load average $(cut -d' ' -f1-3 /proc/loadavg)"

[ "${HANDHELD:-}" != none ] || exit 0
source "$here/common.sh"
bench_setup accuracy-handheld "$build"
bench_home
shots="$build/bin/norv_camera_shots"
# figure NAME LINE: the number after NAME in a --check line.
figure() { echo "$2" | awk -v k="$1" '{ for (i = 1; i < NF; ++i) if ($i == k) print $(i + 1) }'; }
# stats: "median/worst" of the numbers on standard input.
stats() { sort -g | awk '{ v[NR] = $1 } END { if (NR) printf "%s/%s", v[int((NR + 1) / 2)], v[NR]; else printf "?" }'; }
echo
echo "hand-held rigs, no -f: worst field error %, worst overlapping pair's turn and any two shots' (span) in degrees,"
echo "horizon degrees, lens bend left at the corners px (Hugin: median/worst of $runs runs)"
printf "%-28s %-40s %-72s %s\n" rig "ours field turn span horizon corners" "Hugin field turn span horizon corners" \
    "ours turn below Hugin's"
turn_below=0
turn_count=0
for rig in $("$shots" --list); do
    if [ -n "${HANDHELD:-}" ] && [[ ",$HANDHELD," != *",$rig,"* ]]; then continue; fi
    folder="$work/$rig"
    mkdir -p "$folder"
    mapfile -t files < <("$shots" "$rig" "$folder")
    paths=("${files[@]/#/$folder/}")
    ours="?"
    if "$build/bin/Quillmere" -a -o "$folder/ours.pto" -x "${paths[@]}" >"$folder/ours.log" 2>&1; then
        line=$("$shots" --check "$folder" "$folder/ours.pto" || true)
        ours_turn=$(figure turn "$line")
        ours="$(figure field "$line") $ours_turn $(figure span "$line") $(figure horizon "$line") $(figure corners "$line")"
    fi
    : >"$folder/hugin.txt"
    for ((k = 1; k <= runs; ++k)); do
        (
            cd "$folder"
            pto_gen -o h.pto "${files[@]}" &&
                cpfind --multirow -o h.pto h.pto && cpclean -o h.pto h.pto && autooptimiser -a -m -l -s -o h.pto h.pto
        ) >"$folder/hugin.log" 2>&1 && "$shots" --check "$folder" "$folder/h.pto" >>"$folder/hugin.txt"
    done
    hugin=""
    for k in field turn span horizon corners; do
        hugin+="$(while read -r l; do figure "$k" "$l"; done <"$folder/hugin.txt" | stats) "
    done
    verdict="-"
    hugin_turn=$(while read -r l; do figure turn "$l"; done <"$folder/hugin.txt" | sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }')
    if [ "$ours" != "?" ] && [ -n "$hugin_turn" ]; then
        turn_count=$((turn_count + 1))
        if (($(echo "$ours_turn < $hugin_turn" | bc))); then
            verdict=yes
            turn_below=$((turn_below + 1))
        else
            verdict=no
        fi
    fi
    printf "%-28s %-40s %-72s %s\n" "$rig" "$ours" "$hugin" "$verdict"
done
echo "ours' worst turn below Hugin's median on $turn_below of $turn_count hand-held rigs; load average $(cut -d' ' -f1-3 /proc/loadavg)"
