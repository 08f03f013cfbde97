#!/usr/bin/env bash
# How the batch stitch (-a) grows with the number of views: rigs of 50, 200 and 1,000 small views
# cut by norv_sample_rig from one photograph as a robotic head shoots them (a grid of rows x
# columns, 45 % overlap, a little roll, exposure and white balance between shots), each stitched
# by one Quillmere run on pinned cores. For every stage the run logs (load, analysis, matching,
# match graph, registration, exposure (which reads each view the alignment parked back for its
# reduced copy), seams, blend, save) it prints wall seconds, processor
# seconds, the stage's peak resident memory and the thousands of pages the process was handed
# afresh in it (its page faults: on a virtual machine each can cost the host more than the work
# done in it), then the whole run's, and for each stage the growth of its processor seconds from
# one rig to the next beside n log n's.
#
#   bench/stitch/growth.sh [build folder] [view counts...]      (default: 50 200 1000)
#   bench/stitch/growth.sh build 1000 10000                      (the ten-thousand-view rig)
#   GRID=1 CORES=0-3 bench/stitch/growth.sh build 200 1000 5000  (the grid rigs' growth, n log n beside it)
#
# CORES (default 0-7) are the processors the run is pinned to; VIEW (default 256x192) the size of
# a view; PHOTO the photograph (a forest, detail everywhere), KEEP=1 keeps the work folder. A view count other than 50, 200, 1000, 5000 and 10000 gets a grid of
# about 1 : 2. GRID=1 stitches with --grid ROWSxCOLUMNS, as the owner of a robotic head would:
# matching then pairs grid neighbours, and frames that match nothing (at 10,000 views each view
# enlarges a few dozen of the photograph's pixels, so some frames are featureless) are placed from
# their neighbours instead of failing the run. SKY (shares of the rows, e.g. SKY="0.1 0.5 1")
# turns that share of each rig's rows, from the top, into clear sky with nothing to match, as a
# robotic head shooting a gigapixel sees above the horizon, and stitches with the grid: each
# share is a series of its own, with its own growth from rig to rig, so the cost of placing the
# frames that match nothing shows at every share. The machine may be shared: the load average is
# printed at the start and the end of every run.
#
#   SKY="0.1 0.5 1" CORES=0-3 bench/stitch/growth.sh build 1000 10000
set -euo pipefail
build="${1:-build}"
shift || true
counts=("$@")
((${#counts[@]})) || counts=(50 200 1000)
source "$(dirname "${BASH_SOURCE[0]}")/../peers/common.sh"
bench_setup stitch-growth "$build"
bench_home
photo="${PHOTO:-/usr/share/wallpapers/Path/contents/images/2560x1600.jpg}"
cores="${CORES:-0-7}"
view="${VIEW:-256x192}"
width="${view%x*}"
height="${view#*x}"
# Each stage starts the kernel's high-water mark over (an outside /usr/bin/time then sees the last
# stage's peak only): the run's peak is the largest of the stages' own, summed up below.
export NORV_STAGE_PEAKS=1
stages=(load analysis matching "match graph" registration exposure seams blend save)

read -r -a shares <<<"${SKY:-0}"
for share in "${shares[@]}"; do
sky=()
skyGrid=
if [ "$share" != 0 ]; then
    sky=("--sky=$share")
    skyGrid=1
    echo "=== $share of the rows clear sky"
fi
unset previous
declare -A previous
previousCount=0
for n in "${counts[@]}"; do
    # The largest grid looks 6 degrees apart: 10 would take its top and bottom rows so far up
    # and down that their corners leave the photograph.
    hfov=10
    case "$n" in
    50) rows=5 cols=10 ;;
    200) rows=10 cols=20 ;;
    1000) rows=25 cols=40 hfov=6 ;;
    # Five times that over the same width of the photograph (132 degrees, 50 of height): a grid
    # of 50 x 100 views 2.4 degrees wide, the step between 1,000 and 10,000.
    5000) rows=50 cols=100 hfov=2.4 ;;
    # Ten times the views over the same part of the photograph (about 131 x 63 degrees): a grid
    # of 80 x 125 views 1.9 degrees wide. Each enlarges some 36 of the default photograph's
    # pixels to its width, so a larger PHOTO gives views of more detail. Cutting the rig takes
    # two minutes; the target is a stitch within the hour on 8 cores and 16 GB.
    10000) rows=80 cols=125 hfov=1.9 ;;
    *)
        rows=$(echo "sqrt($n / 2)" | bc)
        ((rows >= 1)) || rows=1
        cols=$(((n + rows - 1) / rows))
        ;;
    esac
    rig="$work/rig-$n-$share"
    mkdir -p "$rig"
    "$build/bin/norv_sample_rig" "${sky[@]}" "$photo" "$rig" "$rows" "$cols" "$width" "$height" "$hfov" 1 0.5 0.2 0.03 >/dev/null
    focal=$(head -n 1 "$rig/rig.txt" | cut -d' ' -f6)
    views=("$rig"/view-*.jpg)
    echo "== ${#views[@]} views ($rows x $cols) of $width x $height, $hfov degrees wide, cores $cores; load average $(cut -d' ' -f1-3 /proc/loadavg)"
    grid=()
    if [ -n "${GRID:-}${skyGrid}" ]; then
        grid=(--grid "${rows}x${cols}")
        # Row by row, as the head shot them: view-R-C in numeric order, not the shell's.
        mapfile -t views < <(printf '%s\n' "${views[@]}" | sort -V)
    fi
    # Each stage's peak its own (the run's peak is then the largest of them).
    if ! read -r s k c < <(measure taskset -c "$cores" "$build/bin/Quillmere" -a -v "${grid[@]}" -f "$focal" -o "$rig/out.tif" -x "${views[@]}"); then
        echo "the stitch of $n views failed"
        continue
    fi
    cp "$work/out.log" "$rig/run.log"
    printf "%-13s %10s %12s %10s %10s %12s\n" stage "wall s" "processor s" "peak MB" "faults k" "growth"
    peak=0
    for stage in "${stages[@]}"; do
        # "stage NAME: W s wall, P s processor, M MB peak, ..., F page faults"; a stage that ran
        # more than once adds up, with the largest of its peaks (with the grid the analysis,
        # matching and match graph log once for every row of views they take in turn).
        read -r w p m f < <(awk -v name="stage $stage:" '
            index($0, name) { sub(/.*stage [a-z ]*: /, ""); w += $1; p += $4; if ($7 > m) m = $7
                              for (k = 2; k <= NF; ++k) if ($k == "page") f += $(k - 1) }
            END { printf "%.2f %.2f %.0f %.1f\n", w, p, m, f / 1000 }' "$rig/run.log")
        growth="-"
        if ((previousCount > 0)) && [ -n "${previous[$stage]:-}" ]; then
            growth=$(echo "scale=2; $p / (${previous[$stage]} + 0.005)" | bc)
        fi
        previous[$stage]=$p
        ((m > peak)) && peak=$m
        printf "%-13s %10s %12s %10s %10s %12s\n" "$stage" "$w" "$p" "$m" "$f" "$growth"
    done
    printf "%-13s %10s %12s %10s\n" whole "$s" "$c" "$peak"
    if ((previousCount > 0)); then
        echo "n log n grows $(echo "scale=2; $n * l($n) / ($previousCount * l($previousCount))" | bc -l)x from $previousCount views"
    fi
    echo "output $(image_size "$rig/out.tif"); load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
    previousCount=$n
    [ -n "${KEEP:-}" ] || rm -f "$rig"/view-*.jpg "$rig/out.tif"
done
done
