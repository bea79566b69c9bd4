#!/usr/bin/env bash
# Fails when a file includes a header of a layer above its own (or of a
# sibling layer). Layers, bottom up; one rank may hold siblings that do not
# see each other:
#   base, platform, utils, codecs|net, transfer, support, app, cli|ui
# A folder under tests/ or bench/ counts as the layer it tests.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A RANK=(
  [base]=0 [platform]=1 [utils]=2 [codecs]=3 [net]=3 [transfer]=4
  [support]=5 [app]=6 [cli]=7 [ui]=7
)
# Test and benchmark folders that are not named after a layer.
declare -A TEST_LAYER=(
  [common]=base [service]=base [trelvix]=codecs [fuzz]=transfer
)

layer_of() {  # path -> layer name, empty when the file belongs to none
  local path=$1 top sub
  IFS=/ read -r top sub _ <<<"$path"
  case $top in
    src) echo "$sub" ;;
    tests)
      if [[ -n ${RANK[$sub]+x} ]]; then echo "$sub"; else echo "${TEST_LAYER[$sub]:-}"; fi ;;
    bench) echo codecs ;;
  esac
}

failures=0
while IFS= read -r file; do
  own=$(layer_of "$file")
  [[ -z $own || -z ${RANK[$own]+x} ]] && continue
  while IFS=: read -r line target; do
    dir=${target%%/*}
    [[ -z ${RANK[$dir]+x} || $dir == "$own" ]] && continue
    if (( RANK[$dir] >= RANK[$own] )); then
      echo "$file:$line: layer '$own' includes \"$target\" of layer '$dir'" >&2
      failures=$((failures + 1))
    fi
  done < <(awk 'match($0, /^[ \t]*#[ \t]*include[ \t]*"[a-z]+\/[^"]+"/) {
                  t = $0; sub(/^[^"]*"/, "", t); sub(/".*$/, "", t); print FNR ":" t }' "$file")
done < <(git ls-files 'src/*.h' 'src/*.cpp' 'tests/*.h' 'tests/*.cpp' 'bench/*.h' 'bench/*.cpp' 2>/dev/null ||
         find src tests bench -name '*.h' -o -name '*.cpp')

if (( failures )); then
  echo "check-layers: $failures include(s) point upward; see CONTRIBUTING.md, \"Layers\"" >&2
  exit 1
fi
echo "check-layers: every include points down"
