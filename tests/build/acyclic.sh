#!/usr/bin/env bash
# The program's own targets form no cycle: every link points down the layers,
# and the libraries under libs/ stand alone, reaching nothing under src/.
#   acyclic.sh <source dir> <scratch dir>
set -euo pipefail
src=$1
scratch=$2
rm -rf "$scratch"
cmake -S "$src" -B "$scratch" -G Ninja --graphviz="$scratch/graph/targets.dot" -DWUGG_BUILD_TESTS=OFF >/dev/null

# Edges between targets of the whole graph, as "from to" pairs of labels.
edges=$(awk '
  /^ *"node[0-9]+" \[ label = / { match($0, /label = "[^"]+"/); label[$1] = substr($0, RSTART + 9, RLENGTH - 10) }
  /^ *"node[0-9]+" -> "node[0-9]+"/ { from[++n] = $1; to[n] = $3 }
  END { for (i = 1; i <= n; ++i) print label[from[i]], label[to[i]] }
' "$scratch/graph/targets.dot")

if [ -z "$edges" ]; then
  echo "no edges read from the target graph" >&2
  exit 1
fi
for pair in "app core" "core interfaces" "services interfaces" "wuggit-windows windows" \
            "wuggit-windows updatewindow" "updatewindow look" "ui shortcutrecorder" \
            "wuggit startup" "wuggit-program app"; do
  grep -qx "$pair" <<<"$edges" || { echo "missing link: $pair" >&2; exit 1; }
done
if ! printf '%s\n' "$edges" | tsort >/dev/null 2>"$scratch/tsort.err"; then
  echo "the targets link in a cycle:" >&2
  cat "$scratch/tsort.err" >&2
  exit 1
fi

# The targets each folder under libs/ and src/ defines, as "target folder".
targets=$(cd "$src" && for list in libs/*/CMakeLists.txt src/*/CMakeLists.txt; do
  sed -nE 's/^ *(add_library|add_executable|qt_add_executable)\( *([^ )]+).*/\2/p' "$list" |
    sed "s|\$| ${list%/CMakeLists.txt}|"
done)
# One target per folder, so that a folder is what a reader looks for.
crowded=$(printf '%s\n' "$targets" | awk '{ ++count[$2] } END { for (f in count) if (count[f] > 1) print f }')
if [ -n "$crowded" ]; then
  echo "folders that make more than one target:" >&2
  printf '%s\n' "$crowded" >&2
  exit 1
fi
upward=$(awk 'NR == FNR { split($2, part, "/"); top[$1] = part[1]; next }
              top[$1] == "libs" && top[$2] == "src" { print $1 " -> " $2 }' <(printf '%s\n' "$targets") <(printf '%s\n' "$edges"))
if [ -n "$upward" ]; then
  echo "libraries under libs/ link targets under src/:" >&2
  printf '%s\n' "$upward" >&2
  exit 1
fi

# Nor do their views: no QML under libs/ imports a QML module of src/.
uris=$(cd "$src" && sed -nE 's/^ *URI +([A-Za-z0-9_.]+).*/\1/p' src/*/CMakeLists.txt)
for uri in $uris; do
  if found=$(cd "$src" && grep -rlE "^ *import +${uri//./\\.}( |\$)" --include='*.qml' libs); then
    echo "QML under libs/ imports $uri of src/:" >&2
    printf '%s\n' "$found" >&2
    exit 1
  fi
done
echo "$(wc -l <<<"$edges") links, no cycle, one target per folder, libs/ stands alone"
