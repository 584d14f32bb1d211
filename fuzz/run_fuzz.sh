#!/usr/bin/env bash
# Builds one fuzz target with clang and libFuzzer (coverage guided) and runs it for a number of executions.
# Usage: fuzz/run_fuzz.sh <target> [executions] [extra libFuzzer options...]
#   <target>     signalr_frame, tex_formula, post_html, svga_decode or markdown (see README.md)
#   [executions] default 100000; pass 0 and -max_total_time=<seconds> to run for a time instead
# The working corpus grows in build/fuzz/corpus/<target>; the seeds in fuzz/corpus/<target> stay as they are.
# A crash, leak-free out-of-memory or timeout is written to build/fuzz/<target>-* and makes the script fail.
#
# The markdown target needs most of the client, so it builds the client libraries with clang, instrumented,
# in a tree of its own (build/fuzz-client): a long build. Do not start it while others build on the machine.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
target="${1:?usage: fuzz/run_fuzz.sh <target> [executions] [libFuzzer options...]}"
runs="${2:-100000}"
shift $(($# < 2 ? $# : 2))

case "$target" in
signalr_frame | tex_formula | post_html | svga_decode)
    build="$root/build/fuzz"
    configure=()
    ;;
markdown)
    build="$root/build/fuzz-client"
    configure=(-DPELORA_FUZZ_CLIENT_LIBS=ON "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined")
    ;;
*)
    echo "unknown fuzz target: $target" >&2
    exit 2
    ;;
esac

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DPELORA_BUILD_FUZZ=ON -DPELORA_BUILD_TESTS=OFF -DPELORA_BUILD_BENCHMARKS=OFF "${configure[@]}" >/dev/null
nice -n 10 cmake --build "$build" --parallel 3 --target "${target}_fuzz"

options=(-runs="$runs" -dict="$root/fuzz/$target.dict" -artifact_prefix="$build/$target-" -max_len=16384)
if [[ "$target" != signalr_frame ]]; then
    # Qt keeps caches and its application object for the life of the process: not leaks of ours.
    options+=(-detect_leaks=0)
    export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
fi

corpus="$build/corpus/$target"
mkdir -p "$corpus"
exec "$build/fuzz/${target}_fuzz" "${options[@]}" "$@" "$corpus" "$root/fuzz/corpus/$target"
