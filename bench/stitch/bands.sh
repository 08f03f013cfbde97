#!/usr/bin/env bash
# One panorama rendered in bands by separate processes on this machine, against the same plan
# rendered by one process: the plan (-a --plan) once, then the whole render (-o), then N band
# tasks side by side (--band K/N, each with THREADS threads and MEMORY, as a scheduler's tasks
# would run) and the assembly (--assemble N). Prints each run's wall and processor seconds and
# peak resident memory, each band task's against the whole render's, each band's rows and the
# rows it blended (its band and the pyramid's reach either side) and every stage's line, the
# parts' size on the disk before the assembly, the banded render's wall time
# over the whole render's (bands and assembly together) and its processor time over the whole
# render's, and whether the outputs are the same bytes (they must be).
#
#   bench/stitch/bands.sh [build folder] [rows] [columns] [view width] [view height] [bands]
#
# Bands may be a list ("4 8"): each count of bands is run in turn against the one whole render.
#
# The default, 4 x 6 views of 1600 x 1200 cut by norv_sample_rig from a photograph, gives a
# panorama of some 30 megapixels. PHOTO and CUT (norv_sample_rig's arguments after the size) set
# the photograph and the rig; RIG names a folder of views cut before (its rig.txt beside them),
# which is then used as it is. A panorama of about a gigapixel, from views of a robotic head:
#
#   PHOTO=/usr/share/wallpapers/Altai/contents/images/5120x2880.png CUT="40 1 1 0.2 0.03" \
#   THREADS=1 bench/stitch/bands.sh build 5 5 10000 6680 4
#
# CORES (default 0-3) are the processors every run is pinned to; WHOLE_THREADS (default: one
# per core of CORES) the whole render's threads. GROUP (e.g. 2G) runs each band task inside a
# memory control group of that size of its own (cgroup v1's memory hierarchy, else v2 where the
# memory controller is offered; needs root), without --memory unless MEMORY is set: the group is
# the task's only bound, as on a scheduler's node; the group's peak and whether the kernel ended
# the task are printed. WHOLE_MEMORY sets the whole render's and the assembly's --memory apart
# from the tasks' (e.g. beside GROUP). KEEP=1 keeps the work folder (TMPDIR should lie on a large disk).
set -euo pipefail
# memory_groups (its measure is replaced below)
source "$(dirname "${BASH_SOURCE[0]}")/../peers/common.sh"
build="$(cd "${1:-build}" && pwd)"
rows="${2:-4}"
cols="${3:-6}"
width="${4:-1600}"
height="${5:-1200}"
band_counts="${6:-4}"
bands=${band_counts%% *}
cores="${CORES:-0-3}"
threads="${THREADS:-1}"
photo="${PHOTO:-/usr/share/wallpapers/Path/contents/images/1920x1200.jpg}"
read -r -a cut <<<"${CUT:-40 7 1 0.2 0.03}"
group_size="${GROUP:-}"
if [ -n "$group_size" ]; then memory="${MEMORY:-}"; else memory="${MEMORY:-2G}"; fi
count_cores() {
    local n=0 part
    IFS=, read -r -a parts <<<"$1"
    for part in "${parts[@]}"; do
        if [[ $part == *-* ]]; then n=$((n + ${part#*-} - ${part%-*} + 1)); else n=$((n + 1)); fi
    done
    echo "$n"
}
whole_threads="${WHOLE_THREADS:-$(count_cores "$cores")}"
work=$(mktemp -d)
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen QT_FONT_DPI=96 HOME="$work" TMPDIR="$work"
program="$build/bin/Quillmere"
cd "$work"
memory_options=()
[ -z "$memory" ] || memory_options=(--memory "$memory")
whole_memory=("${memory_options[@]}")
[ -z "${WHOLE_MEMORY:-}" ] || whole_memory=(--memory "$WHOLE_MEMORY")

if [ -n "$group_size" ]; then
    memory_groups || exit 1
    bytes=$(numfmt --from=iec "$group_size")
fi

if [ -n "${RIG:-}" ]; then
    rig="$RIG"
    echo "views of $rig; $band_counts bands; load average $(cut -d' ' -f1-3 /proc/loadavg)"
else
    rig="$work/rig"
    echo "cutting $rows x $cols views of $width x $height; $band_counts bands; load average $(cut -d' ' -f1-3 /proc/loadavg)"
    mkdir rig
    "$build/bin/norv_sample_rig" "$photo" rig "$rows" "$cols" "$width" "$height" "${cut[@]}" >/dev/null
fi
/usr/bin/time -f "%e %U %S %M" -o plan.time taskset -c "$cores" \
    "$program" -a -x --grid "${rows}x${cols}" --plan plan.qzp "$rig"/view-*.jpg >plan.log 2>&1
read -r wall user system _ <plan.time
echo "plan: $wall s wall, $(echo "$user + $system" | bc) s processor"

# seconds wall, processor seconds, peak KiB of one run, from GNU time; in GROUP's group when asked
measure() {
    local name=$1 in_group=$2
    shift 2
    local command=(/usr/bin/time -f "%e %U %S %M" -o "$name.time" taskset -c "$cores" "$@")
    if [ "$in_group" = 1 ] && [ -n "$group_size" ]; then
        local group="$parent/quillmere-bands-$$-$name"
        mkdir "$group"
        echo "$bytes" >"$group/$limit"
        local code=0
        sh -c 'echo $$ > "$1/cgroup.procs" && shift && exec "$@"' _ "$group" "${command[@]}" >"$name.log" 2>&1 ||
            code=$?
        echo "$(( $(cat "$group/$peak" 2>/dev/null || echo 0) >> 20 )) $(oom "$group") $code" >"$name.group"
        for _ in $(seq 50); do rmdir "$group" 2>/dev/null && break; sleep 0.2; done
    else
        "${command[@]}" >"$name.log" 2>&1 || true
    fi
}
report() {
    local name=$1 wall user system peak extra=""
    read -r wall user system peak <"$name.time"
    if [ -e "$name.group" ]; then
        read -r group_peak killed code <"$name.group"
        extra=" group peak $group_peak MiB of $group_size, exit $code$([ "$killed" = 0 ] || echo ", ENDED BY THE KERNEL")"
    fi
    printf "%-10s %8.2f s wall %8.2f s processor %8d MiB peak%s\n" "$name" "$wall" "$(echo "$user + $system" | bc)" \
        $((peak / 1024)) "$extra"
}

measure whole 0 "$program" plan.qzp -x -v --threads "$whole_threads" "${whole_memory[@]}" -o whole.tif
report whole
read -r wholeWall wholeUser wholeSystem _ <whole.time
wholeProcessor=$(echo "$wholeUser + $wholeSystem" | bc)
grep -h "^stage " whole.log | sed 's/^/whole  /'
for bands in $band_counts; do
    echo "== $bands bands; load average $(cut -d' ' -f1-3 /proc/loadavg)"
    rm -f ./*.group
    start=$(date +%s.%N)
    for k in $(seq 1 "$bands"); do
        measure "band-$k" 1 "$program" plan.qzp -x -v --threads "$threads" "${memory_options[@]}" --band "$k/$bands" \
            -o bands.tif &
    done
    wait
    parts=$(stat -c %s bands.tif.band-*-of-"$bands" 2>/dev/null | awk '{ s += $1 } END { print s + 0 }')
    measure assemble 0 "$program" plan.qzp -x --threads "$whole_threads" "${whole_memory[@]}" --assemble "$bands" \
        -o bands.tif
    end=$(date +%s.%N)
    banded=0
    for name in $(seq -f "band-%g" 1 "$bands") assemble; do
        report "$name"
        read -r wall user system _ <"$name.time"
        banded=$(echo "$banded + $user + $system" | bc)
        [ "$name" = assemble ] ||
            echo "           over whole: $(echo "scale=2; $wall / $wholeWall" | bc) wall," \
                "$(echo "scale=2; ($user + $system) / $wholeProcessor" | bc) processor"
    done
    for k in $(seq 1 "$bands"); do
        grep -m1 "blended from" "band-$k.log" || tail -n 2 "band-$k.log"
        grep -h "^stage " "band-$k.log" | sed "s/^/band-$k /"
    done
    echo "banded over whole: $(echo "scale=2; ($end - $start) / $wholeWall" | bc) wall," \
        "$(echo "scale=2; $banded / $wholeProcessor" | bc) processor"
    echo "parts: $((parts >> 20)) MiB on the disk before the assembly"
    cmp -s whole.tif bands.tif && echo "outputs: the same bytes ($(stat -c %s whole.tif) bytes)" || echo "outputs: DIFFER"
    rm -f bands.tif
done
echo "load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
