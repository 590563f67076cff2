#!/usr/bin/env bash
# Installs the Debian 12 packages that building and running the programs
# need (deploy/packages.sh, RUN_PACKAGES); run.sh calls it. The tests need
# more: deploy/install-test-deps.sh. Safe to run again: nothing is installed
# when every package is present already.
set -euo pipefail
cd "$(dirname "$0")"
. ./packages.sh
install_missing "${RUN_PACKAGES[@]}"
