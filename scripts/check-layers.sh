#!/usr/bin/env bash
# Fails when a file includes a header of a layer above its own (or of a
# sibling layer). Layers, bottom up; one rank may hold siblings that do not
# see each other:
#   base, platform, utils, codecs|net, transfer, support, app, cli|ui
# A folder under tests/ or bench/ counts as the layer it tests.
set -euo pipefail
cd "$(dirname "$0")/.."

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- 'src/*.h' 'src/*.cpp' 'tests/*.h' 'tests/*.cpp' 'bench/*.h' 'bench/*.cpp')
else
  mapfile -t files < <(find src tests bench \( -name '*.h' -o -name '*.cpp' \) | sort)
fi

awk '
BEGIN {
  split("base=0 platform=1 utils=2 codecs=3 net=3 transfer=4 support=5 app=6 cli=7 ui=7", pairs, " ")
  for (i in pairs) { split(pairs[i], kv, "="); rank[kv[1]] = kv[2] }
  # Test and benchmark folders that are not named after a layer.
  split("common=base service=base trelvix=codecs fuzz=transfer", pairs, " ")
  for (i in pairs) { split(pairs[i], kv, "="); testLayer[kv[1]] = kv[2] }
  failures = 0
}
FNR == 1 {
  n = split(FILENAME, part, "/")
  own = ""
  if (part[1] == "src") own = part[2]
  else if (part[1] == "tests") own = (part[2] in rank) ? part[2] : testLayer[part[2]]
  else if (part[1] == "bench") own = "codecs"
  if (!(own in rank)) own = ""
}
own != "" && /^[ \t]*#[ \t]*include[ \t]*"[a-z]+\/[^"]+"/ {
  target = $0
  sub(/^[^"]*"/, "", target); sub(/".*$/, "", target)
  dir = target; sub(/\/.*$/, "", dir)
  if ((dir in rank) && dir != own && rank[dir] >= rank[own]) {
    printf "%s:%d: layer \047%s\047 includes \"%s\" of layer \047%s\047\n", FILENAME, FNR, own, target, dir > "/dev/stderr"
    failures++
  }
}
END {
  if (failures) {
    printf "check-layers: %d include(s) point upward; see CONTRIBUTING.md, \"Layers\"\n", failures > "/dev/stderr"
    exit 1
  }
  print "check-layers: every include points down"
}
' "${files[@]}"
