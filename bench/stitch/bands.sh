#!/usr/bin/env bash
# One panorama rendered in bands by separate processes on this machine, against the same plan
# rendered by one process: the plan (-a --plan) once, then the whole render (-o), then N band
# tasks side by side (--band K/N, each with THREADS threads and MEMORY, as a scheduler's tasks
# would run) and the assembly (--assemble N). Prints each run's wall and processor seconds and
# peak resident memory, each band's rows and the rows it blended (its band and the pyramid's reach
# either side), the banded render's wall time over the whole render's (bands and assembly
# together) and its processor time over the whole render's, and whether the outputs are the same
# bytes (they must be).
#
#   bench/stitch/bands.sh [build folder] [rows] [columns] [view width] [view height] [bands]
#
# The default, 4 x 6 views of 1600 x 1200 cut by norv_sample_rig from a photograph, gives a
# panorama of some 30 megapixels; 7 7 6000 4000 8 with THREADS=1 MEMORY=2G is a rig of a robotic
# head rendered as 8 tasks. CORES (default 0-3) are the processors every run is pinned to.
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
rows="${2:-4}"
cols="${3:-6}"
width="${4:-1600}"
height="${5:-1200}"
bands="${6:-4}"
cores="${CORES:-0-3}"
threads="${THREADS:-1}"
memory="${MEMORY:-2G}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen QT_FONT_DPI=96 HOME="$work" TMPDIR="$work"
program="$build/bin/Quillmere"
cd "$work"

echo "cutting $rows x $cols views of $width x $height; $bands bands; load average $(cut -d' ' -f1-3 /proc/loadavg)"
mkdir rig
"$build/bin/norv_sample_rig" /usr/share/wallpapers/Path/contents/images/1920x1200.jpg rig "$rows" "$cols" \
    "$width" "$height" 40 7 1 0.2 0.03 >/dev/null
"$program" -a -x --grid "${rows}x${cols}" --plan plan.qzp rig/*.jpg 2>/dev/null

# seconds wall, processor seconds, peak KiB of one run, from GNU time
measure() {
    local name=$1
    shift
    /usr/bin/time -f "%e %U %S %M" -o "$name.time" taskset -c "$cores" "$@" >"$name.log" 2>&1
    read -r wall user system peak <"$name.time"
    printf "%-10s %8.2f s wall %8.2f s processor %8d MiB peak\n" "$name" "$wall" "$(echo "$user + $system" | bc)" \
        $((peak / 1024))
}

measure whole "$program" plan.qzp -x --threads "$threads" --memory "$memory" -o whole.tif
start=$(date +%s.%N)
for k in $(seq 1 "$bands"); do
    measure "band-$k" "$program" plan.qzp -x -v --threads "$threads" --memory "$memory" --band "$k/$bands" -o bands.tif &
done
wait
measure assemble "$program" plan.qzp -x --memory "$memory" --assemble "$bands" -o bands.tif
end=$(date +%s.%N)
for k in $(seq 1 "$bands"); do grep -m1 "^Band $k of" "band-$k.log" || true; done
read -r wholeWall wholeUser wholeSystem _ <whole.time
banded=0
for name in $(seq -f "band-%g" 1 "$bands") assemble; do
    read -r _ user system _ <"$name.time"
    banded=$(echo "$banded + $user + $system" | bc)
done
echo "banded over whole: $(echo "scale=2; ($end - $start) / $wholeWall" | bc) wall," \
    "$(echo "scale=2; $banded / ($wholeUser + $wholeSystem)" | bc) processor"
cmp -s whole.tif bands.tif && echo "outputs: the same bytes ($(stat -c %s whole.tif) bytes)" || echo "outputs: DIFFER"
