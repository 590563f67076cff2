#!/usr/bin/env bash
# Prints the exposure score that `systemd-analyze security --offline=yes`
# gives each unit in deploy/ (the units the Debian package ships), and fails
# when one scores above 3.0 (0 is locked down, 10 exposed) or gives no score.
#
#   tests/deploy/units-security.sh [UNIT...]     default: deploy/*.service
#
# Exit status 0: all at most 3.0; 1: one above, or unreadable; 77: no
# systemd-analyze on this machine (the test is skipped).
set -euo pipefail
cd "$(dirname "$0")/../.."
readonly max_exposure=3.0

if ! command -v systemd-analyze >/dev/null; then
  echo "SKIP: systemd-analyze is not installed"
  exit 77
fi
units=("$@")
[ ${#units[@]} -gt 0 ] || units=(deploy/*.service)

status=0
for unit in "${units[@]}"; do
  report=$(systemd-analyze security --offline=yes --no-pager "$unit" 2>&1 || true)
  score=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\) .*/\1/p' <<<"$report")
  if [ -z "$score" ]; then
    echo "$unit: no score from systemd-analyze:"
    echo "$report" | tail -n 5
    status=1
  elif awk -v s="$score" -v m="$max_exposure" 'BEGIN { exit !(s > m) }'; then
    echo "$unit: $score, above $max_exposure; what costs most:"
    grep '✗' <<<"$report" | awk '{ print $NF "\t" $0 }' | sort -rn | head -n 8 | cut -f2-
    status=1
  else
    echo "$unit: $score"
  fi
done
exit "$status"
