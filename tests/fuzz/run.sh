#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each for a
# bounded time (FUZZ_SECONDS, default 20), starting from its seed corpus.
# New inputs go to a temporary folder, never into the repository. Any crash,
# leak or sanitizer report fails the script.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${FUZZ_SECONDS:-20}
jobs=${FUZZ_BUILD_JOBS:-2}
targets=(decode_req vuvoreq dcmp mseed_record steim)

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DRR_FUZZ=ON -DRR_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"$jobs" --target "${targets[@]/#/fuzz_}"

work=$(mktemp -d /tmp/rr-fuzz.XXXXXX)
trap 'rm -rf "$work"' EXIT
for t in "${targets[@]}"; do
  echo "fuzzing $t for ${seconds}s"
  mkdir -p "$work/$t"
  build-fuzz/fuzz_$t -max_total_time="$seconds" -artifact_prefix="build-fuzz/crash-$t-" \
    "$work/$t" "tests/fuzz/corpus/$t" 2>"$work/$t.log" || {
    tail -40 "$work/$t.log"
    echo "fuzz target $t failed" >&2
    exit 1
  }
  grep -E '^Done|#[0-9]+ *DONE' "$work/$t.log" | tail -1 || true
done
