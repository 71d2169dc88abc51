#!/usr/bin/env bash
# The release's packages, packed from the win64 and win32 builds as make dist packs them
# (scripts/dist-pack.sh), unsigned: each zip, check kit and installer package must hold
# LICENSE.txt and THIRD-PARTY-NOTICES.txt, and the notices must cover everything of
# others' that the linker maps of its programs name (scripts/check-notices.py).
#   notices.sh X64_BUILD X86_BUILD WORK_DIR
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
[ $# -eq 3 ] || { echo "usage: notices.sh X64_BUILD X86_BUILD WORK_DIR" >&2; exit 2; }
work="$3"
rm -rf "$work"
for arch in x64 x86; do
  [ "$arch" = x64 ] && build="$1" || build="$2"
  mkdir -p "$work/$arch/recorder"
  cp "$build/bin/Orvane.exe" "$build/bin/orvane-checks.exe" "$work/$arch/"
  cp "$build/bin/recorder/Quandel.dll" "$work/$arch/recorder/"
done
SOURCE_DATE_EPOCH=1718000000 "$root/scripts/dist-pack.sh" "$work" "$1" "$2"
for log in "$work"/check-*.log; do
  cat "$log"
done
