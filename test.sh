#!/usr/bin/env bash
# Installs what the build needs, builds, and runs every test:
#   1. the normal build (warnings as errors) and its CTest suite, against
#      SQLite and a throw-away PostgreSQL cluster;
#   2. the same suite built with AddressSanitizer and UndefinedBehaviorSanitizer;
#   3. each fuzz target for a short, bounded time.
# ./test.sh --quick runs step 1 only.
set -euo pipefail
cd "$(dirname "$0")"
quick=0
[ "${1:-}" = "--quick" ] && quick=1

./deploy/install-deps.sh

# Sources keep to the one .clang-format.
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror
# Folders include only the layers below them.
tests/layout/check-include-graph.sh >/dev/null

jobs=$(nproc)
cmake -S . -B build -DRR_WERROR=ON >/dev/null
cmake --build build -j"$jobs"

# A private PostgreSQL cluster for the database tests; stopped however we leave.
pgdir=$(mktemp -d /tmp/rr-pg.XXXXXX)
trap 'fixtures/db/pg-cluster.sh stop "$pgdir" >/dev/null 2>&1 || true; rm -rf "$pgdir"' EXIT
eval "$(fixtures/db/pg-cluster.sh start "$pgdir")"

ctest --test-dir build --output-on-failure -j"$jobs"

[ $quick -eq 1 ] && exit 0

cmake -S . -B build-asan -DRR_SANITIZE=ON -DRR_WERROR=ON -DRR_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"

tests/fuzz/run.sh
