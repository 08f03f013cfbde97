#!/usr/bin/env bash
# Repeated frames of one view with a passer-by in a minority of them (tools/camerashots, its
# norv_repeated_shots), the rows of the stack table at a larger size: Quillmere with
# --remove-passers-by and without it, each with seams (the default) and without (Adaptive=0 in the
# settings: the multi-band blend by opacity, where every frame shows through), and Hugin's nona + hugin_stacker --mode=median (the
# peer's per-pixel median of the remapped frames), all in the same run. enblend is not beside
# them: it refuses frames that overlap wholly ("excessive image overlap detected"). Each result is held against the same method's render of the same frames shot without
# anybody in them (same noise): the largest 6 x 6 block's mean difference in levels of 255, and
# how many blocks are more than 15 levels off (a passer-by, whole or as a ghost). Prints the wall
# seconds of each method (the peer's with nona's remapping) and the ratio ours / the peer's median. KEEP=1 keeps the work folder.
#
#   bench/peers/stack-compare.sh [build folder] [frame width]
set -euo pipefail
build="${1:-build}"
width="${2:-1600}"
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
bench_setup stack-compare "$build"
bench_home
export XDG_RUNTIME_DIR="$HOME"
chmod 700 "$HOME"
# A second home whose settings blend without seams.
plainhome="$work/home-noseams"
mkdir -p "$plainhome/config/Corvane/Quillmere3"
chmod 700 "$plainhome"
printf '[Stitch]\nAdaptive=0\n' >"$plainhome/config/Corvane/Quillmere3/Quillmere.INI"
noseams=(env HOME="$plainhome" XDG_CONFIG_HOME="$plainhome/config" XDG_RUNTIME_DIR="$plainhome")

# name, frames, passer-by frames, gains
rows=("3-frames-1-passer-by 3 1 1,1,1"
      "3-frames-exposures-differ 3 1 1,0.7,1.35"
      "5-frames-2-passers-by 5 1,3 1,0.8,1.2,1,0.9")

residual() { # result reference -> "largest blocks-over-15"
    "$python" - "$1" "$2" <<'PY'
import sys, cv2, numpy as np
a = cv2.imread(sys.argv[1], cv2.IMREAD_UNCHANGED)
b = cv2.imread(sys.argv[2], cv2.IMREAD_UNCHANGED)
if a is None or b is None or a.shape != b.shape:
    print("- -"); sys.exit()
def split(img):
    if img.dtype == np.uint16: img = (img / 257.0)
    img = img.astype(np.float64)
    alpha = img[:, :, 3] >= 255 if img.shape[2] == 4 else np.ones(img.shape[:2], bool)
    return img[:, :, :3], alpha
ca, ma = split(a); cb, mb = split(b)
d = np.abs(ca - cb).mean(axis=2)
m = ma & mb
k = 6
h, w = (d.shape[0] // k) * k, (d.shape[1] // k) * k
blocks = d[:h, :w].reshape(h // k, k, w // k, k).mean(axis=(1, 3))
whole = m[:h, :w].reshape(h // k, k, w // k, k).all(axis=(1, 3))
v = blocks[whole]
print("%.2f %d" % (v.max() if v.size else 0, int((v > 15).sum())))
PY
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
printf "%-26s %-36s %8s %10s %12s\n" row method "wall s" "largest" "blocks>15"
for row in "${rows[@]}"; do
    read -r name frames passers gains <<<"$row"
    for kind in clean person; do
        dir="$work/$name/$kind"
        mkdir -p "$dir"
        "$build/bin/norv_repeated_shots" "$dir" "$frames" "$passers" "$width" "$gains" \
            "$([ $kind = clean ] && echo clean || echo with)" >/dev/null
        read -r seconds _ _ < <(cd "$dir" && measure nona -m TIFF_m -o remapped stack.pto)
        [ $kind = person ] && time_nona=$seconds
    done
    c="$work/$name/clean" p="$work/$name/person"
    for method in removed plain removed_noseams plain_noseams median; do
        for kind in clean person; do
            d="$work/$name/$kind"
            case $method in
            removed) cmd=("$build/bin/Quillmere" "$d/stack.pto" --remove-passers-by -o "$d/removed.tif" -x) ;;
            plain) cmd=("$build/bin/Quillmere" "$d/stack.pto" -o "$d/plain.tif" -x) ;;
            removed_noseams) cmd=("${noseams[@]}" "$build/bin/Quillmere" "$d/stack.pto" --remove-passers-by
                                  -o "$d/removed_noseams.tif" -x) ;;
            plain_noseams) cmd=("${noseams[@]}" "$build/bin/Quillmere" "$d/stack.pto" -o "$d/plain_noseams.tif" -x) ;;
            median) cmd=(hugin_stacker --mode=median --output="$d/median.tif" "$d"/remapped*.tif) ;;
            esac
            read -r seconds _ _ < <(measure "${cmd[@]}")
            case $method in median) seconds=$(echo "$seconds + $time_nona" | bc) ;; esac
            [ $kind = person ] && eval "time_$method=$seconds"
        done
        read -r largest over < <(residual "$p/$method.tif" "$c/$method.tif")
        eval "t=\$time_$method"
        label=$method
        case $method in removed) label="ours --remove-passers-by" ;; plain) label="ours" ;;
        removed_noseams) label="ours, no seams, --remove-passers-by" ;; plain_noseams) label="ours, no seams" ;;
        median) label="nona+hugin_stacker median" ;; esac
        printf "%-26s %-36s %6.2f %10s %12s\n" "$name" "$label" "$t" "$largest" "$over"
    done
    echo "$name: ours --remove-passers-by / median wall: $(echo "scale=3; $time_removed / $time_median" | bc)"
done
