#!/usr/bin/env bash
# Installs what the web page's browser tests need, and nothing that running
# the programs needs: Debian's chromium (the tests drive /usr/bin/chromium
# headless) and puppeteer-core, pinned in tests/fdsnws/browser/package-lock.json,
# into tests/fdsnws/browser/node_modules. puppeteer-core never downloads a
# browser of its own, and its install scripts are not run.
# Safe to run again: installs only what is missing. The page itself is built
# by deploy/install-web.sh (the tests call it for their build folder).
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
for p in chromium nodejs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Debian's npm only where no npm command exists: a Node.js from elsewhere
# brings its own, which Debian's package would conflict with.
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

dir=tests/fdsnws/browser
lock_sum=$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)
if [ "$(cat "$dir/node_modules/.lock-sum" 2>/dev/null)" != "$lock_sum" ]; then
  (cd "$dir" && npm ci --no-audit --no-fund --ignore-scripts --loglevel=error)
  echo "$lock_sum" >"$dir/node_modules/.lock-sum"
fi
