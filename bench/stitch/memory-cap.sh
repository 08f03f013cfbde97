#!/usr/bin/env bash
# Stitches one rig of eight views of 12.6 MP (-a -o) under a cap on the address space (ulimit -v),
# from 0.7 GB to 4 GB, and prints for each cap the wall time, the processor time (user + system),
# the peak resident memory, the bytes it read (its views, then its swap files) and how the run
# ended. Below the program's
# working minimum a run ends early with the memory message; above it the time should fall
# smoothly as the cap grows, never jump by an order of magnitude just above the minimum (a
# blend that re-reads its swap files band after band). On four pinned cores; the load average is
# printed at the start and at the end, as the machine may be shared.
#
#   bench/stitch/memory-cap.sh [build folder] [caps in MB ...]
#
# A run that passes LIMIT seconds (default 900) is stopped and printed as "stopped".
set -euo pipefail
build="${1:-build}"
shift || true
caps=("$@")
[ ${#caps[@]} -gt 0 ] || caps=(700 800 1000 1500 2000 3000 4000)
limit="${LIMIT:-900}"
source "$(dirname "${BASH_SOURCE[0]}")/../peers/common.sh"
bench_setup memory-cap "$build"
bench_home

"$build/bin/norv_sample_rig" "$photo" "$work" 2 4 4096 3072 40 1 2 0.33 0.05 >/dev/null
focal=$(head -n 1 "$work/rig.txt" | cut -d' ' -f6)
views=("$work"/view-*.jpg)
echo "views: ${#views[@]} of 4096 x 3072; load average at the start $(cut -d' ' -f1-3 /proc/loadavg)"
printf "%8s %10s %12s %10s %14s  %s\n" "cap MB" "wall s" "processor s" "peak MiB" "read MiB" "end"

for cap in "${caps[@]}"; do
    rm -f "$work/pano.jpg"
    # The bytes the run read through read() (its views, and its swap files again and again when
    # it thrashes, whether the page cache holds them or not) come from its own I/O counters,
    # read by a watcher while it runs.
    read_bytes=0
    (
        ulimit -v $((cap * 1024))
        exec /usr/bin/time -f "%e %M %U %S" -o "$work/time.log" timeout "$limit" taskset -c 0-3 \
            "$build/bin/Quillmere" -a -f "$focal" -o "$work/pano.jpg" -x "${views[@]}" >"$work/out.log" 2>&1
    ) &
    runner=$!
    while kill -0 "$runner" 2>/dev/null; do
        # The program is the runner's grandchild (time, then timeout, then the program).
        for p in $(for c in $(pgrep -P "$runner" 2>/dev/null); do pgrep -P "$c"; done 2>/dev/null); do
            r=$(awk '/^rchar/ {print $2}' "/proc/$p/io" 2>/dev/null || echo 0)
            [ -n "$r" ] && [ "$r" -gt "$read_bytes" ] && read_bytes=$r
        done
        sleep 1
    done
    code=0
    wait "$runner" || code=$?
    e=0 m=0 u=0 s=0
    [ -s "$work/time.log" ] && read -r e m u s < <(tail -n 1 "$work/time.log" | grep -E '^[0-9.]+ ' || echo "0 0 0 0")
    if [ "$code" = 124 ]; then
        end="stopped after $limit s"
    elif [ "$code" = 0 ]; then
        end="written"
    elif grep -q "Nicht ausreichend Speicher" "$work/out.log"; then
        end="memory message (exit $code)"
    else
        end="failed (exit $code): $(tail -n 1 "$work/out.log")"
    fi
    printf "%8s %10s %12s %10s %14s  %s\n" "$cap" "$e" "$(echo "$u + $s" | bc)" "$((m / 1024))" \
        "$((read_bytes / 1048576))" "$end"
done
echo "load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
