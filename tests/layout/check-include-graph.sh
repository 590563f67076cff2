#!/usr/bin/env bash
# Prints the include graph between the project's folders and fails when a
# folder includes one that comes later in the layering below, which is what
# keeps the graph free of cycles:
#
#   base < protocol < db < catalogue < formats < store < server < client < mkdemo < cli < index
#        < fdsn < fdsnws < fixtures < bench < tests
#
# A folder may include its own headers and those of the folders before it.
set -euo pipefail
cd "$(dirname "$0")/../.."
order=(base protocol db catalogue formats store server client mkdemo cli index fdsn fdsnws fixtures bench tests)
rank() {
  local i
  for i in "${!order[@]}"; do [ "${order[$i]}" = "$1" ] && { echo "$i"; return; }; done
  echo -1
}

edges=$(git ls-files '*.cpp' '*.h' | while read -r f; do
  from=${f%%/*}
  { grep -ho '^#include "[a-z]*/' "$f" || true; } | sed -E 's/#include "([a-z]+)\//\1/' | while read -r to; do
    if [ "$to" != "$from" ]; then echo "$from -> $to"; fi
  done
done | sort | uniq -c)

bad=0
echo "include graph between folders (includes: from -> to):"
while read -r n from arrow to; do
  [ -z "${n:-}" ] && continue
  rf=$(rank "$from"); rt=$(rank "$to")
  mark=""
  if [ "$rf" -lt 0 ] || [ "$rt" -lt 0 ] || [ "$rt" -ge "$rf" ]; then mark="   <-- not allowed"; bad=1; fi
  printf '  %-10s -> %-10s %4d%s\n' "$from" "$to" "$n" "$mark"
done <<<"$edges"
[ $bad -eq 0 ] || { echo "a folder includes one at or above its own layer" >&2; exit 1; }
