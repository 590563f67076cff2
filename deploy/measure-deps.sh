#!/usr/bin/env bash
# How many packages, and how many bytes of downloads, each package list of
# deploy/packages.sh brings to a fresh Debian 12 (the packages of priority
# "required" and apt, as a minimal image has them), asked of apt without
# installing anything: `apt-get install -s` for the count and
# `apt-get --print-uris` for the sizes. Needs an `apt-get update` done.
set -euo pipefail
cd "$(dirname "$0")"
. ./packages.sh

work=$(mktemp -d /tmp/rr-deps.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/archives/partial"

# The status file of a minimal system: this machine's entries of the
# required packages, apt, and what they depend on.
required=$(awk -v RS= '/\nPriority: required\n/' /var/lib/dpkg/status | awk '/^Package:/ {print $2}')
apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
  --no-enhances $required apt 2>/dev/null | grep -v '^[ <]' | sort -u >"$work/closure"
dpkg-query -W -f='${Package}\n' | sort -u | comm -12 "$work/closure" - >"$work/base"
awk 'FNR == NR {keep[$1]; next} {p = $2} p in keep {print $0 "\n"}' "$work/base" RS= /var/lib/dpkg/status \
  >"$work/status"
base=$(grep -c '^Package:' "$work/status")

apt_fresh() { apt-get -o Dir::State::status="$work/status" -o Dir::Cache::archives="$work/archives" "$@"; }

measure()  # LABEL PACKAGE...
{
  local label=$1 count bytes
  shift
  count=$(apt_fresh install -s -y --no-install-recommends "$@" 2>/dev/null | grep -c '^Inst ')
  bytes=$(apt_fresh install --print-uris -qq -y --no-install-recommends "$@" 2>/dev/null |
    awk '{s += $3} END {print s + 0}')
  printf '| %s | %d | %.1f MB |\n' "$label" "$count" "$(echo "$bytes / 1000000" | bc -l)"
}

echo "Fresh system of $base packages (priority required, apt, and their dependencies)."
echo "| list | packages installed | download |"
echo "|---|---|---|"
measure "run.sh (RUN_PACKAGES)" "${RUN_PACKAGES[@]}"
measure "test.sh (RUN_PACKAGES + TEST_PACKAGES + npm)" "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}" npm
measure "the single list before the split" build-essential cmake pkg-config git ca-certificates \
  libgtest-dev libgmock-dev libbenchmark-dev clang clang-format libclang-rt-14-dev \
  unixodbc unixodbc-dev libsqliteodbc sqlite3 odbc-postgresql postgresql postgresql-contrib \
  python3 procps iproute2 libmseed-dev mseed2sac libmicrohttpd-dev libxml2-utils curl nodejs \
  haproxy linux-perf npm
