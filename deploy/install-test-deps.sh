#!/usr/bin/env bash
# Installs what building and testing need: the packages of install-deps.sh,
# the test packages (deploy/packages.sh, TEST_PACKAGES), and the node
# packages of each test folder that has a package-lock.json, with `npm ci`
# into that folder's node_modules/ (ignored by git; nothing else in the tree
# is written). test.sh calls it. Safe to run again: apt-get and npm are not
# called when everything is present already.
set -euo pipefail
cd "$(dirname "$0")/.."
. deploy/packages.sh
install_missing "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
command -v npm >/dev/null 2>&1 || install_missing npm

# A folder's node_modules is current when npm's own record of the install
# (node_modules/.package-lock.json) is newer than the lock file.
for lock in $(find tests -name package-lock.json -not -path '*/node_modules/*'); do
  dir=$(dirname "$lock")
  [ "$dir/node_modules/.package-lock.json" -nt "$lock" ] && continue
  echo "npm ci in $dir"
  if ! (cd "$dir" && npm ci --no-audit --no-fund --ignore-scripts --loglevel=error); then
    echo "install-test-deps.sh: npm ci failed in $dir (registry out of reach?); its tests will skip" >&2
  fi
done
