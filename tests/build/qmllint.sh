#!/usr/bin/env bash
# Lints every QML file under src/ and libs/ against the QML modules as built.
#   qmllint.sh <qmllint> <source dir> <build dir> <known findings> <scratch dir>
# Fails on a syntax error, an import or type that does not resolve, a bad
# property declaration or alias, signal handler parameters or a required
# property. Of the type and unqualified-access findings, qmllint 6.4 reports
# many that are fine at run time (delegates reading their view's ids, types
# it cannot see through QML_FOREIGN): those fail only when not among the
# known findings.
set -euo pipefail
qmllint=$1
src=$2
build=$3
known=$4
scratch=$5
rm -rf "$scratch"
mkdir -p "$scratch/imports"

# Nested build trees (the acyclic check's) are not the program's.
prune=()
while IFS= read -r cache; do
  prune+=(-path "$(dirname "$cache")" -prune -o)
done < <(find "$build" -mindepth 2 -name CMakeCache.txt)

# Each module as built, under its URI's path, with the resource files that
# map its sources to it. A module of a tree that was configured but not
# built has no type information and is left out. Our modules' C++ types
# derive from Qt Quick's, which their qmldirs do not declare; qmllint is
# told here.
resources=()
while IFS= read -r qmldir; do
  dir=$(dirname "$qmldir")
  uri=$(sed -n 's/^module //p' "$qmldir")
  typeinfo=$(sed -n 's/^typeinfo //p' "$qmldir")
  if [ -z "$uri" ] || [ -z "$typeinfo" ] || [ ! -f "$dir/$typeinfo" ]; then continue; fi
  dest="$scratch/imports/${uri//.//}"
  [ -e "$dest" ] && continue
  mkdir -p "$(dirname "$dest")"
  cp -r "$dir" "$dest"
  grep -qx 'depends QtQuick' "$dest/qmldir" || echo 'depends QtQuick' >>"$dest/qmldir"
  for qrc in "${dir%/"${uri//.//}"}"/.rcc/*.qrc; do
    [ -f "$qrc" ] && resources+=(--resource "$qrc")
  done
done < <(find "$build" "${prune[@]}" -name qmldir -print | sort)
if [ ${#resources[@]} -eq 0 ]; then
  echo "no QML module found under $build: build first" >&2
  exit 1
fi

mapfile -t files < <(find "$src/src" "$src/libs" -name '*.qml' | sort)
if [ ${#files[@]} -eq 0 ]; then
  echo "no QML file found under $src" >&2
  exit 1
fi

base=(-I "$scratch/imports" "${resources[@]}" --compiler disable --controls-sanity disable
      --unused-imports disable --multiline-strings disable --multiple-attached-objects disable)
strict=(--deferred-property-id info --import warning --property warning --alias warning --signal warning --required warning
        --inheritance-cycle warning --deprecated warning --with warning --plugin warning)
status=0

# Strict: nothing may be reported.
"$qmllint" "${base[@]}" "${strict[@]}" --type disable --unqualified disable "${files[@]}" || status=1

# Type and unqualified access: compared with the known findings by file
# name, message and the code qmllint marks, so that moving a file or a line
# keeps them known, while a new name read unqualified is new.
"$qmllint" "${base[@]}" --import disable --property disable --alias disable --signal disable \
  --required disable --inheritance-cycle disable --deprecated disable --with disable --plugin disable \
  --deferred-property-id disable --type warning --unqualified warning "${files[@]}" >"$scratch/loose.txt" 2>&1 || true
awk '
  function flush() {
    if (finding != "") print finding (marked != "" ? " [" marked "]" : "")
    finding = ""; marked = ""; code = ""; seen_code = 0
  }
  /^Warning: / {
    flush()
    if (match($0, /[^\/ :]+\.qml(:[0-9]+:[0-9]+)?: /)) {
      name = substr($0, RSTART, RLENGTH); sub(/(:[0-9]+:[0-9]+)?: $/, "", name)
      finding = name ": " substr($0, RSTART + RLENGTH)
    }
    next
  }
  finding != "" && !seen_code { code = $0; seen_code = 1; next }
  finding != "" && /^ *\^+$/ { at = index($0, "^"); marked = substr(code, at, length($0) - at + 1); flush(); next }
  END { flush() }
' "$scratch/loose.txt" | sort >"$scratch/found.txt"
grep -v '^#' "$known" | sed '/^$/d' | sort >"$scratch/known.txt"
comm -13 "$scratch/known.txt" "$scratch/found.txt" >"$scratch/new.txt"
if [ -s "$scratch/new.txt" ]; then
  echo "qmllint findings not among the known ones ($known):" >&2
  cat "$scratch/new.txt" >&2
  echo "in full:" >&2
  cat "$scratch/loose.txt" >&2
  status=1
fi
gone=$(comm -23 "$scratch/known.txt" "$scratch/found.txt" | wc -l)
if [ "$gone" -gt 0 ]; then
  echo "$gone known findings no longer seen; they can leave $known"
fi
echo "${#files[@]} QML files linted"
exit $status
