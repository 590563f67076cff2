#!/usr/bin/env bash
# Indexing an archive from its record headers: rurerorov-index beside cat
# over the same tree from the page cache, the first indexing of the tree and
# the rescan of it unchanged (what --watch does every 300 s), on SQLite and
# on PostgreSQL (a throw-away cluster). The tree is an SDS tree of 12
# channels of Steim-2 day files in 512-byte records, made once by
# rurerorov-archive-bench (which also runs its own measurements then).
#
#   bench/index.sh [DAYS [SPS]]      default 7 days at 20 sps
#
# BUILD (default build) is the build folder, ROUNDS (default 5) the runs of
# each figure, whose median is printed. BEFORE, when set, names another
# rurerorov-index (an older build's) whose first indexing is timed in the
# same run, between cat and this build's. The rescan's line also counts the
# files below the data folder that it opened (strace): 0 means not one byte
# of a data file was read.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${BUILD:-build}")
days=${1:-7}
sps=${2:-20}
rounds=${ROUNDS:-5}
source bench/lib.sh

work=$(realpath -m "$build/index-bench/$days-$sps")
mkdir -p "$work"
if [ ! -d "$work/data" ]; then
  "$build/rurerorov-archive-bench" --dir "$work" --jobs 2 --fetches 10 --runs 1 --plain-days 1 "$days" "$sps" \
    >"$work/generation.out"
fi
data=$work/data
files=$(find "$data" -type f -name '*.D.*' | wc -l)
mb=$(du -sm --apparent-size "$data" | cut -f1)

# median_s CMD...: the median wall time of ROUNDS runs, seconds.
median_s() {
  local s e t=()
  for _ in $(seq "$rounds"); do
    s=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    e=$(date +%s.%N)
    t+=("$(echo "$e - $s" | bc -l)")
  done
  printf '%s\n' "${t[@]}" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'
}

cat_tree() { find "$data" -type f -exec cat {} + >/dev/null; }

# index DIR: rurerorov-index ($indexer) in the runtime folder DIR.
indexer=$build/rurerorov-index
index() { (cd "$1" && ODBCSYSINI=$1 ODBCINI=$1/odbc.ini "$indexer"); }

sqlite_fresh() { rm -f "$1/db.sqlite" && index "$1"; }
pg_fresh() {
  pg -d "$RR_PG_DB" -c "DROP TABLE IF EXISTS site, sitechan, filelist, staepoch, chanepoch, indexedfile" &&
    index "$1"
}

# opened_data DIR: the files below the data folder a rescan opens.
opened_data() {
  (cd "$1" && ODBCSYSINI=$1 ODBCINI=$1/odbc.ini strace -f -e trace=openat -o "$1/trace" \
    "$build/rurerorov-index" >/dev/null)
  grep "\"$data/" "$1/trace" | grep -vc O_DIRECTORY || true
}

report() { # ENGINE FRESH-FUNCTION DIR
  local first again c b
  c=$(median_s cat_tree)
  if [ -n "${BEFORE:-}" ]; then
    b=$(indexer=$(realpath "$BEFORE") median_s "$2" "$3")
    printf '%-10s before: indexing %.3f s (%.2f of cat'\''s rate)\n' "$1" "$b" "$(echo "$c / $b" | bc -l)"
  fi
  first=$(median_s "$2" "$3")
  index "$3" >/dev/null
  again=$(median_s index "$3")
  printf '%-10s %6d files %7d MB | cat %.3f s | indexing %.3f s (%.2f of cat'\''s rate) | unchanged again %.3f s (%.3f of indexing), data files opened: %s\n' \
    "$1" "$files" "$mb" "$c" "$first" "$(echo "$c / $first" | bc -l)" "$again" \
    "$(echo "$again / $first" | bc -l)" "$(opened_data "$3")"
}

sq=$work/sqlite
mkdir -p "$sq"
write_runtime "$sq" "*" "Driver=rr-sqlite
Database=$sq/db.sqlite" "$data"
cat_tree
report SQLite sqlite_fresh "$sq"

pg_start "$work/pgcluster"
pr=$work/postgresql
mkdir -p "$pr"
write_runtime "$pr" "*" "Driver=rr-postgresql
Servername=$RR_PG_HOST
Port=$RR_PG_PORT
Database=$RR_PG_DB" "$data"
sed -i "s/^UID=.*/UID=$RR_PG_USER/; s/^PWD=.*/PWD=$RR_PG_PASSWORD/" "$pr/rurerorov.ini"
report PostgreSQL pg_fresh "$pr"
