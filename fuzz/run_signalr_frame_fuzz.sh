#!/usr/bin/env bash
# Builds the hub frame fuzz target with clang and libFuzzer and runs it for a fixed time budget.
# Usage: fuzz/run_signalr_frame_fuzz.sh [seconds] [extra libFuzzer options...]   (default 60 s)
# The working corpus grows in build/fuzz/corpus; the seeds in fuzz/corpus stay as they are. A crash is
# written to build/fuzz/ and makes the script fail.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
budget="${1:-60}"
shift || true
build="$root/build/fuzz"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DPELORA_BUILD_FUZZ=ON -DPELORA_BUILD_TESTS=OFF -DPELORA_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --target signalr_frame_fuzz

corpus="$build/corpus/signalr_frame"
mkdir -p "$corpus"
exec "$build/fuzz/signalr_frame_fuzz" -max_total_time="$budget" -dict="$root/fuzz/signalr_frame.dict" \
    -artifact_prefix="$build/" "$@" "$corpus" "$root/fuzz/corpus/signalr_frame"
