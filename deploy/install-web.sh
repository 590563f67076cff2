#!/usr/bin/env bash
# Builds the gateway's web page into one folder that rurerorov-fdsnws serves
# (by default build/www, beside build/rurerorov-fdsnws, where the gateway looks).
#
#   deploy/install-web.sh [OUTDIR]
#
# The page's libraries (seisplotjs and what it imports) and the bundler
# (esbuild, one native binary) are pinned with their sha512 integrity in
# fdsnws/www/package-lock.json. Each tarball is fetched with curl from the npm
# registry, checked against that integrity and unpacked into build/www-npm/; the
# bundler then writes the page's modules into OUTDIR (see below), and the
# page's own files are copied beside them. No npm is needed, and nothing is fetched when the page is run.
#
# The registry is RR_NPM_REGISTRY, else npm_config_registry, else what
# `npm config get registry` says where npm is installed, else the public one.
# Needs curl, python3 and tar. Run again, it does nothing unless the lock or
# the page's sources changed; tarballs already fetched are kept in build/www-npm/cache.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=$(realpath -m "${1:-${RR_BUILD_DIR:-build}/www}")
src=$root/fdsnws/www
lock=$src/package-lock.json
# Tarballs and their unpacked packages stay in the build folder, whatever
# OUTDIR is, and are shared by every OUTDIR built from this checkout.
npmdir=$(realpath -m "${RR_BUILD_DIR:-build}/www-npm")
# RR_NPM_CACHE: a folder that already holds the tarballs (an offline build).
cache=$(realpath -m "${RR_NPM_CACHE:-$npmdir/cache}")
fetch_jobs=6

stamp=$(cat "$root/deploy/install-web.sh" "$lock" "$src"/*.html "$src"/*.css "$src"/*.js | sha256sum | cut -d' ' -f1)
if [ "$(cat "$out/.stamp" 2>/dev/null)" = "$stamp" ]; then exit 0; fi

registry=${RR_NPM_REGISTRY:-${npm_config_registry:-}}
if [ -z "$registry" ] && command -v npm >/dev/null 2>&1; then registry=$(npm config get registry); fi
registry=${registry:-https://registry.npmjs.org/}

mkdir -p "$cache" "$npmdir"
# One build at a time unpacks into the shared folder.
exec 9>"$npmdir/.lock"
flock 9
need=()
while IFS=$'\t' read -r _path name version _integrity; do
  file=${name//\//+}-$version.tgz
  [ -s "$cache/$file" ] || need+=("$name/-/${name##*/}-$version.tgz $cache/$file")
done < <(python3 deploy/npm-lock.py list "$lock")

if [ ${#need[@]} -gt 0 ]; then
  if [ -z "$registry" ]; then
    echo "install-web.sh: no npm registry known to fetch the page's ${#need[@]} packages from;" \
      "set RR_NPM_REGISTRY (or install npm)." >&2
    exit 1
  fi
  echo "install-web.sh: fetching ${#need[@]} packages for the web page ..."
  printf '%s\n' "${need[@]}" | REG=${registry%/} xargs -P "$fetch_jobs" -L 1 sh -c \
    'curl -fsSL --retry 2 -o "$1.part" "$REG/$0" && mv "$1.part" "$1" || { echo "install-web.sh: cannot fetch $REG/$0" >&2; exit 255; }'
fi

rm -rf "$npmdir/node_modules" "$out.tmp"
python3 deploy/npm-lock.py unpack "$lock" "$npmdir" "$cache"
bundler=$(ls "$npmdir"/node_modules/@esbuild/*/bin/esbuild 2>/dev/null | head -n 1)
if [ -z "$bundler" ]; then
  echo "install-web.sh: the lock has no esbuild binary for $(uname -s) $(uname -m)." >&2
  exit 1
fi
mkdir -p "$out.tmp"
# The page imports seisplotjs's modules from its TypeScript sources by path
# (the package's exports name only its one prebuilt module, which loads every
# library seisplotjs can use), so the bundle holds only what the page uses.
# Two modules, which index.html names at once so that they load side by side:
# page.js (stations, map, availability) and traces.js (the miniSEED reader and
# the plots); what both use is in shared-*.js. boot.js, the first requests,
# is a classic script written into index.html, so that it runs as the page is
# read and needs no file of its own to be fetched and compiled first.
NODE_PATH=$npmdir/node_modules "$bundler" page="$src/main.js" traces="$src/waveforms.js" --bundle --splitting \
  --format=esm --platform=browser --alias:seisplotjs="$npmdir/node_modules/seisplotjs" --target=es2020 \
  --chunk-names='shared-[hash]' --minify --legal-comments=linked --log-level=warning --outdir="$out.tmp"
"$bundler" "$src/boot.js" --bundle --format=iife --platform=browser --target=es2020 \
  --minify --log-level=warning --outfile="$npmdir/boot.js"
# The page's own modules run nearly all their functions as the page opens:
# told so, the browser compiles them while it loads them, beside the page's
# other work, rather than one by one when first called.
for f in page.js traces.js; do sed -i '1i //# allFunctionsCalledOnLoad' "$out.tmp/$f"; done
cp "$src"/*.css "$out.tmp/"
# The shared modules are preloaded beside the page's own, not found later
# in their imports; their names follow their contents.
links=$(cd "$out.tmp" && for f in shared-*.js; do [ -e "$f" ] && printf '<link rel="modulepreload" href="%s">\n' "$f"; done)
LINKS=$links BOOT=$(cat "$npmdir/boot.js") python3 -c 'import os, sys
page = sys.stdin.read().replace("<!-- shared modules -->\n", os.environ["LINKS"] + "\n")
sys.stdout.write(page.replace("<!-- boot.js -->", "<script>" + os.environ["BOOT"].strip() + "</script>"))' \
  <"$src/index.html" >"$out.tmp/index.html"
echo "$stamp" >"$out.tmp/.stamp"
rm -rf "$out"
mv "$out.tmp" "$out"
echo "install-web.sh: the web page is in $out"
