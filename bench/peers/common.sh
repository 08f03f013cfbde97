# Sourced by the peer benchmarks (bench/peers, bench/stitch): what each of them sets up the same
# way before it runs ours and the peer on the same input.

photo=/usr/share/wallpapers/Path/contents/images/2560x1600.jpg
python=/usr/bin/python3 # Debian's, whose cv2 is python3-opencv

# bench_setup NAME BUILD: makes `build` absolute and creates the work folder `work`, removed at
# exit unless KEEP=1.
bench_setup() {
    build="$(cd "$2" && pwd)"
    work="$(mktemp -d "${TMPDIR:-/tmp}/$1-XXXXXX")"
    trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
}

# memory_groups: the hierarchy a run's memory control groups are made in (cgroup v1's memory
# hierarchy, else v2 where the memory controller is offered): sets `parent` (the group this
# script is in), `limit` and `peak` (the files of a group's limit and its peak usage) and defines
# `oom GROUP` (how often the kernel ended a process of GROUP); fails where there is none.
memory_groups() {
    local own
    own=$(sed -n 's/^[0-9]*:[^:]*memory[^:]*://p' /proc/self/cgroup)
    if [ -n "$own" ] && [ -e "/sys/fs/cgroup/memory$own/memory.limit_in_bytes" ]; then
        parent="/sys/fs/cgroup/memory${own%/}" limit=memory.limit_in_bytes peak=memory.max_usage_in_bytes
        oom() { awk '$1 == "oom_kill" { print $2 }' "$1/memory.oom_control"; }
    elif grep -qw memory /sys/fs/cgroup/cgroup.controllers 2>/dev/null; then
        parent=/sys/fs/cgroup limit=memory.max peak=memory.peak
        oom() { awk '$1 == "oom_kill" { print $2 }' "$1/memory.events"; }
    else
        echo "no memory control group hierarchy here" >&2
        return 1
    fi
}

# textured_photo OUT [SOURCE] [SEED]: a photograph for long-lens rigs, which resolve more than a
# wallpaper holds: a middle part of SOURCE (default Debian's Honeywave, which no test cuts) enlarged
# to 5120 x 2884, with a fine seeded grain the enlargement lacks, as a real scene has at any scale.
textured_photo() {
    "$python" - "${2:-/usr/share/wallpapers/Honeywave/contents/images/5120x2880.jpg}" "$1" "${3:-136}" <<'PY'
import sys, cv2, numpy as np
source, out, seed = sys.argv[1], sys.argv[2], int(sys.argv[3])
photo = cv2.imread(source, cv2.IMREAD_COLOR)
if photo is None:
    sys.exit("cannot read " + source)
h, w = photo.shape[:2]
part = photo[h // 3:h // 3 + h * 5 // 18, w // 3:w // 3 + w * 5 // 18]
enlarged = cv2.resize(part, (5120, 2884), interpolation=cv2.INTER_CUBIC).astype(np.float32)
grain = cv2.GaussianBlur(np.random.default_rng(seed).normal(0, 28, enlarged.shape).astype(np.float32), (0, 0), 0.8)
cv2.imwrite(out, np.clip(enlarged + grain, 0, 255).astype(np.uint8), [cv2.IMWRITE_JPEG_QUALITY, 95])
PY
}

# A home of its own inside the work folder, so no run reads or writes the user's settings.
bench_home() {
    export HOME="$work/home" XDG_CONFIG_HOME="$work/home/config"
    mkdir -p "$HOME"
}

# image_size FILE: "width x height" from the file's header ("?" when it cannot be read). Read by
# exiftool, which has no pixel limit: ImageMagick's policy refuses the panoramas these benches make.
image_size() {
    exiftool -s3 -ImageWidth -ImageHeight "$1" 2>/dev/null | paste -sd' ' | awk 'NF == 2 { print $1 " x " $2; ok = 1 } END { if (!ok) print "?" }'
}

# Runs a command under /usr/bin/time; prints "seconds peak-KiB processor-seconds".
measure() {
    local log="$work/time.log"
    /usr/bin/time -f "%e %M %U %S" -o "$log" "$@" >"$work/out.log" 2>&1 || {
        echo "failed: $*" >&2
        tail -5 "$work/out.log" >&2
        return 1
    }
    local e m u s
    read -r e m u s <"$log"
    echo "$e $m $(echo "$u + $s" | bc)"
}

# write_opencv_stitcher FILE: OpenCV's panorama stitcher as a script (output, then the views).
write_opencv_stitcher() {
    cat >"$1" <<'PY'
import sys, cv2
images = [cv2.imread(p) for p in sys.argv[2:]]
status, pano = cv2.Stitcher_create(cv2.Stitcher_PANORAMA).stitch(images)
if status != 0:
    sys.exit("stitcher status %d" % status)
cv2.imwrite(sys.argv[1], pano)
PY
}

# hugin_stitch OUTPUT HFOV VIEWS...: (HFOV empty: pto_gen reads each file's EXIF) a whole stitch with Hugin's command-line tools (Debian's
# hugin-tools and enblend) as its own assistant would chain them: control points, cleaning,
# optimising position, lens and exposure, the canvas and crop chosen automatically, remapping and
# blending. Prints "seconds peak-KiB processor-seconds steps": the steps' times summed, the
# largest step's peak (they run one after the other), then each step's wall seconds.
# enblend gets ENBLEND_OPTIONS, by default nearest-feature seams without its seam optimiser, as
# bench/engine/project's render comparison: with its defaults it blended 8 views of 0.8 MP in
# 500 s (and over 300 s with the optimiser alone), which would make every ratio look good.
# ENBLEND_OPTIONS= (empty) gives enblend's own defaults.
hugin_stitch() {
    local out="$1" hfov="$2"
    shift 2
    local pto="$work/hugin.pto" prefix="$work/hugin-remapped"
    rm -f "$pto" "$prefix"*.tif "$out"
    local total=0 cpu=0 peak=0 steps="" e m c
    local -a blend_options
    read -r -a blend_options <<<"${ENBLEND_OPTIONS-"--primary-seam-generator=nearest-feature-transform --no-optimize"}"
    run_step() {
        read -r e m c < <(measure "$@") || return 1
        steps+=" $1 $e"
        total=$(echo "$total + $e" | bc)
        cpu=$(echo "$cpu + $c" | bc)
        ((m > peak)) && peak=$m
        return 0
    }
    run_step pto_gen -o "$pto" ${hfov:+-f "$hfov"} "$@" &&
        run_step cpfind --multirow -o "$pto" "$pto" &&
        run_step cpclean -o "$pto" "$pto" &&
        run_step autooptimiser -a -m -l -s -o "$pto" "$pto" &&
        run_step pano_modify --canvas=AUTO --crop=AUTO -o "$pto" "$pto" &&
        run_step nona -m TIFF_m -o "$prefix" "$pto" &&
        run_step enblend "${blend_options[@]}" -o "$out" "$prefix"*.tif || return 1
    echo "$total $peak $cpu$steps"
}

# moved_sets WIDTH SEED: the moved-object sets of the program's own generator (norv_person_pairs
# --moved) and of bench/peers/cutout-movers.py into $work/sets, their names into $work/list.txt;
# SETS=own or SETS=cut takes one generator alone, ONLY=REGEX the names that match (grep -E).
moved_sets() {
    : >"$work/list.txt"
    [ "${SETS:-both}" = cut ] || "$build/bin/norv_person_pairs" --moved "$1" "$2" "$work/sets" >>"$work/list.txt"
    [ "${SETS:-both}" = own ] || "$python" "$(dirname "${BASH_SOURCE[0]}")/cutout-movers.py" "$work/sets" "$1" "$2" >>"$work/list.txt"
    [ -z "${ONLY:-}" ] || { grep -E -- "$ONLY" "$work/list.txt" >"$work/only.txt" || true; mv "$work/only.txt" "$work/list.txt"; }
}

# stitch_seam_peers FOLDER [SCRIPT]: stitches the folder's SCRIPT (pair.pto) with ours (ours.png),
# enblend's graph-cut seams (enblend.png) and OpenCV's GraphCutSeamFinder (opencv.png) on nona's
# layers of the same script (every layer: two rows of two give four); OURS_ONLY=1 leaves the peers
# out. A tool that fails leaves its output out, and its set counts as not whole.
stitch_seam_peers() {
    local script="${2:-pair.pto}"
    (
        cd "$1"
        "$build/bin/Quillmere" "$script" -o ours.png -x >/dev/null 2>&1 || echo "ours failed in $1" >&2
        [ -n "${OURS_ONLY:-}" ] && exit 0
        nona -m TIFF_m -o layer "$script" >/dev/null 2>&1 || echo "nona failed in $1" >&2
        { enblend --primary-seam-generator=graph-cut -o enblend.tif layer*.tif && convert enblend.tif enblend.png; } \
            >/dev/null 2>&1 || echo "enblend failed in $1" >&2
        "$build/bin/norv_graphcut_seams" opencv.png layer*.tif || echo "OpenCV failed in $1" >&2
    )
}
