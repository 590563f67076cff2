#!/usr/bin/env bash
# Installs every Debian 12 package that building, testing and running the server needs.
# Safe to run again: apt-get skips what is already there, and nothing is installed
# when every package is present already.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git ca-certificates
  libgtest-dev libgmock-dev libbenchmark-dev
  clang clang-format libclang-rt-14-dev
  unixodbc unixodbc-dev libsqliteodbc sqlite3
  odbc-postgresql postgresql postgresql-contrib
  python3 procps iproute2
  libmseed-dev mseed2sac
  libmicrohttpd-dev libxml2-dev libxml2-utils curl nodejs
  haproxy linux-perf
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# npm runs the seisplotjs test of the web gateway. Debian's npm only where no
# npm command exists: a Node.js from elsewhere brings its own, which Debian's
# package would conflict with.
command -v npm >/dev/null 2>&1 || missing+=(npm)
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
