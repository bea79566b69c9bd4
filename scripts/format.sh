#!/usr/bin/env bash
# Formats our C++ files with clang-format and the house style in .clang-format.
# With --check nothing is changed: it lists the files that differ and fails.
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
case "${1:-}" in
  --check) check=1 ;;
  "") ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac

CLANG_FORMAT=${CLANG_FORMAT:-clang-format}
if ! command -v "$CLANG_FORMAT" >/dev/null 2>&1; then
  echo "format.sh: $CLANG_FORMAT not found; scripts/install-deps.sh installs it" >&2
  exit 1
fi

mapfile -t files < <(git ls-files -- 'src/*.h' 'src/*.cpp' 'tests/*.h' 'tests/*.cpp' 'bench/*.h' 'bench/*.cpp' \
                                     'trelvix/*.h' 'trelvix/*.cpp' 'trelvix/*.cu' 'trelvix/*.cuh')

if (( check )); then
  differ=0
  for f in "${files[@]}"; do
    if ! "$CLANG_FORMAT" --style=file "$f" | cmp -s - "$f"; then
      echo "needs formatting: $f"
      differ=$((differ + 1))
    fi
  done
  if (( differ )); then
    echo "format.sh: $differ file(s) differ from the house style; run scripts/format.sh" >&2
    exit 1
  fi
  echo "format.sh: every file follows the house style"
else
  "$CLANG_FORMAT" --style=file -i "${files[@]}"
fi
