#!/usr/bin/env bash
# Long fuzzing runs: every harness (or those named) for MINUTES each (default 10), one after the
# other, on one core. Builds the fuzz preset first. New inputs collect in build/fuzz/long/<name>;
# a crash, leak or broken property leaves its input there as crash-*/leak-*/timeout-* and stops
# the run. Add inputs worth keeping to fuzz/corpus/<name>/.
#
#   bash scripts/fuzz-long.sh              # all harnesses, 10 minutes each
#   MINUTES=2 bash scripts/fuzz-long.sh utf8_framer_fuzz ws_handshake_fuzz
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${MINUTES:-10}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${JOBS:-2}"
if (($#)); then
    harnesses=("$@")
else
    mapfile -t harnesses < <(ls fuzz/corpus)
fi
repo=$(pwd)
for name in "${harnesses[@]}"; do
    work=$repo/build/fuzz/long/$name
    mkdir -p "$work"
    echo "== $name: $minutes min"
    (cd "$work" && "$repo/build/fuzz/bin/$name" -max_total_time=$((minutes * 60)) -timeout=10 \
        -max_len=4096 -print_final_stats=1 . "$repo/fuzz/corpus/$name" 2>&1 |
        { grep -E '^#[0-9]+[[:space:]]|^stat::|==[0-9]+==|SUMMARY|Test unit|property failed' || true; } |
        tail -n 12)
done
