#!/usr/bin/env bash
# What the scripts that build or read the build trees share; sourced by them, and run by
# the Makefile as `scripts/tree.sh locked NAME CMD...`.
#   tree_of x64|x86         the tree make test builds and make dist releases from
#                           (CMakePresets.json)
#   locked TREE CMD...      CMD under TREE's lock, build/.NAME.lock: two commands may build
#                           one tree at once (make run beside make test, .ci/run's stages,
#                           the bench), so CMake and Ninja take it first
#   cache_value TREE NAME   NAME's value in TREE's CMakeCache.txt
trees_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

tree_of() {
  case "$1" in
    x64) echo build/win64 ;;
    x86) echo build/win32 ;;
    *) echo "tree.sh: no tree for '$1'" >&2; return 1 ;;
  esac
}

locked() {
  mkdir -p "$trees_root/build"
  flock "$trees_root/build/.$(basename "$1").lock" "${@:2}"
}

cache_value() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  "$@"
fi
