#!/usr/bin/env bash
# Makes docs/images/readme.jpg: the six views scripts/run cuts from a photograph Debian ships
# (plasma-workspace-wallpapers, "Path"), turned, tilted and exposed differently, above the
# panorama Quillmere stitches from them. Run from a built tree: docs/images/make-readme-picture.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/bin/norv_sample_rig /usr/share/wallpapers/Path/contents/images/2560x1600.jpg "$work" \
    2 3 960 720 40 1 2 0.33 0.05 >/dev/null
focal=$(head -n 1 "$work/rig.txt" | cut -d' ' -f6)
HOME="$work" build/bin/Quillmere -a -f "$focal" -o "$work/panorama.jpg" -x "$work"/view-*.jpg 2>/dev/null
montage "$work"/view-*.jpg -tile 6x1 -geometry 200x150+4+4 -background white "$work/views.png"
convert "$work/panorama.jpg" -resize 1232x "$work/pano.png"
convert "$work/views.png" "$work/pano.png" -background white -gravity center -append \
    -strip -quality 85 docs/images/readme.jpg
