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

# A home of its own inside the work folder, so no run reads or writes the user's settings.
bench_home() {
    export HOME="$work/home" XDG_CONFIG_HOME="$work/home/config"
    mkdir -p "$HOME"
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
