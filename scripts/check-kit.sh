#!/usr/bin/env bash
# check-kit.sh ARCH BUILD_DIR OUT.zip: packs the check kit of one Windows build, the
# programs and files that the build lists in BUILD_DIR/kit (cmake/WineTests.cmake), with
# the runner, run-checks.cmd, README.txt, LICENSE.txt and the third-party notices of
# every program in it (scripts/notices.py), under one folder Orvane-checks-VERSION-ARCH.
# The same commit gives the same bytes (scripts/dist-package.py). KIT_ORVANE_EXE and
# KIT_RUNNER_EXE name signed copies to pack in place of the build's own.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
[ $# -eq 3 ] || { echo "usage: check-kit.sh x64|x86 BUILD_DIR OUT.zip" >&2; exit 2; }
arch="$1"
build="$(cd "$2" && pwd)"
out="$3"
fail() { echo "check-kit: $*" >&2; exit 1; }
[[ "$arch" == x64 || "$arch" == x86 ]] || fail "ARCH must be x64 or x86, got '$arch'"
for listed in checks.list files.list; do
  [ -s "$build/kit/$listed" ] || fail "$build/kit/$listed is missing: configure and build the tree first"
done
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")"
email="$(sed -n 's/^ORVANE_SUPPORT_EMAIL:[A-Z]*=//p' "$build/CMakeCache.txt")"
[ -n "$version" ] && [ -n "$email" ] || fail "no version or support address in $build/CMakeCache.txt"
: "${SOURCE_DATE_EPOCH:=$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 315532800)}"
export SOURCE_DATE_EPOCH

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
for template in run-checks.cmd README.txt; do
  "$root/scripts/dist-package.py" guide "$root/tests/kit/$template.in" "$stage/$template" \
    VERSION="$version" ARCH="$arch" SUPPORT_EMAIL="$email"
done
"$root/scripts/dist-package.py" guide "$root/LICENSE" "$stage/LICENSE.txt"
top="Orvane-checks-$version-$arch"
members=(
  "$top/run-checks.cmd=$stage/run-checks.cmd"
  "$top/README.txt=$stage/README.txt"
  "$top/LICENSE.txt=$stage/LICENSE.txt"
  "$top/THIRD-PARTY-NOTICES.txt=$stage/THIRD-PARTY-NOTICES.txt"
  "$top/orvane-checks.exe=${KIT_RUNNER_EXE:-$build/bin/orvane-checks.exe}"
  "$top/checks.list=$build/kit/checks.list"
)
# The programs, as the kit names them, with the build's own copies beside their maps.
programs=("orvane-checks.exe=$build/bin/orvane-checks.exe")
# The build's files under bin/, in one order whatever the locale.
while IFS= read -r file; do
  [ -n "$file" ] || continue
  relative="${file#"$build/bin/"}"
  [ "$relative" != "$file" ] || fail "$file is not in $build/bin"
  [ -f "$file" ] || fail "$file is listed but not built"
  [[ "${relative,,}" != *.exe && "${relative,,}" != *.dll ]] || programs+=("bin/$relative=$file")
  [ "$relative" != Orvane.exe ] || file="${KIT_ORVANE_EXE:-$file}"
  members+=("$top/bin/$relative=$file")
done < <(LC_ALL=C sort "$build/kit/files.list")
"$root/scripts/notices.py" write "$stage/THIRD-PARTY-NOTICES.txt" "$build" "${programs[@]}"
"$root/scripts/dist-package.py" zip "$out" "${members[@]}"
