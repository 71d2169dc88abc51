#!/usr/bin/env bash
# The release's packages as notices.sh packed them from the win64 and win32 builds
# (scripts/dist-pack.sh, as make dist packs them), unsigned, copied under their release
# names, each with the bill of materials make dist writes beside it (scripts/sbom.py);
# each must pass scripts/check-sbom.py: valid CycloneDX by the format's own library,
# every file with its hash, every component of the package's notices.
#   sbom.sh X64_BUILD X86_BUILD PACKED_DIR WORK_DIR
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
[ $# -eq 4 ] || { echo "usage: sbom.sh X64_BUILD X86_BUILD PACKED_DIR WORK_DIR" >&2; exit 2; }
packed="$3" work="$4"
rm -rf "$work"
mkdir -p "$work"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$1/CMakeCache.txt")"
packages=()
for package in "$packed"/dist/*.zip; do
  packages+=("$(basename "$package")")
  cp "$package" "$work/"
done
for arch in x86 x64; do
  packages+=("OrvaneTool-$version-$arch.msi")
  cp "$packed/$arch/OrvaneTool.msi" "$work/OrvaneTool-$version-$arch.msi"
done
[ "${#packages[@]}" -eq 9 ] || { echo "FAIL: $packed holds ${#packages[@]} packages, expected 9: ${packages[*]}"; exit 1; }
SOURCE_DATE_EPOCH=1718000000 "$root/scripts/sbom.py" write "$work" "$1" "$2" "${packages[@]}"
"$root/scripts/check-sbom.py" "${packages[@]/#/$work/}"
