#!/bin/bash
# The report against a judged table: moved-object outputs of two generators (the program's own,
# norv_person_pairs --moved: pairs, rows of three and 2 x 2 grids; and bench/peers/cutout-movers.py,
# cut and pasted another way: rows of three and 2 x 2 grids), each stitched from its true script
# twice, with the seams (the defaults) and with the plain blend without seams (which keeps what
# stands on either side and so doubles or cuts what moved), each output with --report. Every
# output is graded 1 to 5 from the copy counter (norv_person_pairs --count against the same way's
# renders of the shots with every copy, with nobody and of each shot alone) by the rule of
# docs/METHODS.md ("The report against a judged table"), and the table prints Spearman's rank
# correlation of the report's score with the grade, how many doubled or cut objects a finding
# names at one of the object's copies, how many clean outputs (grade 5) have an object finding,
# and which grades each verdict word was given.
#
#   bench/peers/report-table.sh BUILD [WIDTH] [SEED]     (defaults 480 px, 118)
#
# SETS=own or SETS=cut takes one generator alone, ONLY=REGEX the sets whose names match (grep -E),
# WAYS="seams plain" the renders (either alone), JOBS=N sets at once (default 3). SHEET=FILE writes
# contact sheets (FILE-1.jpg, ...), every output with its grade and score, the truth's copies
# framed thin (green shown, red cut, grey left out) and the report's findings thick (yellow), to
# check the grades and the boxes by eye. KEEP=1 keeps the work folder (its table.txt holds every
# output's line).

set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.sh"
bench_setup report-table "${1:?usage: report-table.sh BUILD [WIDTH] [SEED]}"
width="${2:-480}" seed="${3:-118}"
ways="${WAYS:-seams plain}"
export build ways
# Each way its own home: the plain blend is the setting the window's render panel writes.
for way in $ways; do
    mkdir -p "$work/home-$way/config/Corvane/Quillmere3"
    [ "$way" = plain ] && printf '[Stitch]\nAdaptive=0\n' >"$work/home-$way/config/Corvane/Quillmere3/Quillmere.INI"
done
export work

moved_sets "$width" "$seed"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"

# judge_set NAME: every way's renders of the set, its moved output's report and the counter's line
# (<set>/<way>.count).
judge_set() {
    local p="$work/sets/$1" way k script
    for way in $ways; do
        (
            export HOME="$work/home-$way" XDG_CONFIG_HOME="$work/home-$way/config" TMPDIR="$work/home-$way"
            unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
            q="$build/bin/Quillmere"
            (cd "$p/twice" && "$q" pair.pto -o "$way.png" -x >/dev/null 2>&1) || echo "twice failed: $1 $way" >&2
            (cd "$p/nobody" && "$q" pair.pto -o "$way.png" -x >/dev/null 2>&1) || echo "nobody failed: $1 $way" >&2
            (cd "$p/moved" && "$q" pair.pto -o "$way.png" --report "$way.json" -x >/dev/null 2>&1) || echo "moved failed: $1 $way" >&2
            cd "$p/nobody"
            alone=()
            for script in alone-*.pto; do
                k="${script#alone-}" k="${k%.pto}"
                "$q" "$script" -o "$way-alone-$k.png" -x >/dev/null 2>&1 || echo "alone failed: $1 $way $k" >&2
                alone+=("$p/nobody/$way-alone-$k.png")
            done
            "$build/bin/norv_person_pairs" --count "$p/moved/$way.png" "$p/twice/$way.png" "$p/nobody/$way.png" \
                "$p/copies.txt" "${alone[@]}" >"$p/$way.count" 2>/dev/null || true
        )
    done
}
export -f judge_set
xargs -P "${JOBS:-3}" -I{} bash -c 'judge_set "$@"' _ {} <"$work/list.txt"

"$python" "$here/report-table.py" "$work" "$work/list.txt" "$ways" "${SHEET:-}" | tee "$work/summary.txt"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
[ -n "${KEEP:-}" ] && echo "table: $work/table.txt"
exit 0
