#!/usr/bin/env bash
# Installs what building and testing need (deploy/install-test-deps.sh),
# builds, and runs every test:
#   1. the normal build (warnings as errors) and its CTest suite, against
#      SQLite and a throw-away PostgreSQL cluster;
#   2. the same suite built with AddressSanitizer and UndefinedBehaviorSanitizer;
#   3. each fuzz target for a short, bounded time.
# ./test.sh --quick runs step 1 only. Each phase's time is printed as it
# ends, and all of them again at the end.
set -euo pipefail
cd "$(dirname "$0")"
quick=0
[ "${1:-}" = "--quick" ] && quick=1

# phase NAME: ends the phase before (printing its time) and starts NAME.
phase_name="" phase_start=$SECONDS phase_times=()
phase()
{
  if [ -n "$phase_name" ]; then
    phase_times+=("$(printf '%5ds  %s' $((SECONDS - phase_start)) "$phase_name")")
    echo "test.sh: ${phase_times[-1]}"
  fi
  phase_name=$1 phase_start=$SECONDS
}
summary()
{
  phase ""
  echo "test.sh: phase times (total $SECONDS s):"
  printf '  %s\n' "${phase_times[@]}"
}
trap summary EXIT

phase "install packages (deploy/install-test-deps.sh)"
./deploy/install-test-deps.sh

phase "format and include checks"

# Sources keep to the one .clang-format.
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror
# Folders include only the layers below them.
tests/layout/check-include-graph.sh >/dev/null

phase "build"
jobs=$(nproc)
cmake -S . -B build -DRR_WERROR=ON -DRR_TESTS=ON -DRR_BENCH=ON >/dev/null
cmake --build build -j"$jobs"

# A private PostgreSQL cluster for the database tests; stopped however we leave.
phase "start PostgreSQL"
pgdir=$(mktemp -d /tmp/rr-pg.XXXXXX)
trap 'summary; fixtures/db/pg-cluster.sh stop "$pgdir" >/dev/null 2>&1 || true; rm -rf "$pgdir"' EXIT
eval "$(fixtures/db/pg-cluster.sh start "$pgdir")"

phase "tests"
ctest --test-dir build --output-on-failure -j"$jobs"

[ $quick -eq 1 ] && exit 0

phase "sanitizer build"
cmake -S . -B build-asan -DRR_SANITIZE=ON -DRR_WERROR=ON -DRR_TESTS=ON -DRR_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
phase "sanitizer tests"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"

phase "fuzzing"
tests/fuzz/run.sh
