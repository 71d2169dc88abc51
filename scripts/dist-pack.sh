#!/usr/bin/env bash
# dist-pack.sh STAGE X64_BUILD X86_BUILD: packs the release's packages from the two
# Windows builds, as make dist does (scripts/dist.sh), and checks each one:
#   STAGE/x86/OrvaneTool.msi, STAGE/x64/OrvaneTool.msi    the installer packages, unsigned
#   STAGE/dist/OrvaneTool-VERSION-x86.zip, ...-x64.zip     the operator's zips
#   STAGE/dist/OrvaneTool-VERSION-simulator-x64.zip        the simulator package
#   STAGE/dist/Orvane-checks-VERSION-x86.zip, ...-x64.zip  the check kits (scripts/check-kit.sh)
#   STAGE/dist/OrvaneTool-VERSION-recorder-x86.zip, ...     the support engineer's call recorder
# STAGE/ARCH/Orvane.exe, STAGE/ARCH/orvane-checks.exe and STAGE/ARCH/recorder/Quandel.dll
# are the programs to pack, signed or not; everything else comes from the builds. Every package holds LICENSE.txt and
# THIRD-PARTY-NOTICES.txt (scripts/notices.py) for the programs in it, and passes
# scripts/check-notices.py; the installers also pass scripts/check-msi.py.
# SOURCE_DATE_EPOCH is the time stamped on zip members and in the installer packages.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
scripts="$root/scripts"
[ $# -eq 3 ] || { echo "usage: dist-pack.sh STAGE X64_BUILD X86_BUILD" >&2; exit 2; }
stage="$1"
declare -A tree=([x64]="$(cd "$2" && pwd)" [x86]="$(cd "$3" && pwd)")
fail() { echo "dist-pack: $*" >&2; exit 1; }
[ -n "${SOURCE_DATE_EPOCH:-}" ] || fail "SOURCE_DATE_EPOCH must be the time of the commit (git log -1 --format=%ct)"

. "$scripts/tree.sh"
version="$(cache_value "${tree[x64]}" CMAKE_PROJECT_VERSION)"
email="$(cache_value "${tree[x64]}" ORVANE_SUPPORT_EMAIL)"
[ -n "$version" ] && [ -n "$email" ] || fail "no version or support address in ${tree[x64]}/CMakeCache.txt"
for arch in x86 x64; do
  for program in Orvane.exe orvane-checks.exe recorder/Quandel.dll; do
    [ -f "$stage/$arch/$program" ] || fail "$stage/$arch/$program is missing"
  done
done

guide() {
  "$scripts/dist-package.py" guide "$root/app/$1" "$2" VERSION="$version" SUPPORT_EMAIL="$email" \
    ARCH="$3" BITS="$4"
}
# The operator's guides, README.txt and INSTALL.txt, beside each bitness's Orvane.exe.
for arch in x86 x64; do
  "$scripts/dist-package.py" guides "$stage/$arch" VERSION="$version" SUPPORT_EMAIL="$email" ARCH="$arch" \
    BITS="$([ "$arch" = x64 ] && echo 64 || echo 32)"
done
guide README-simulator.txt.in "$stage/README-simulator.txt" x64 64
for arch in x86 x64; do
  "$scripts/dist-package.py" guide "$root/recorder/README.txt.in" "$stage/$arch/recorder/README.txt" \
    VERSION="$version" SUPPORT_EMAIL="$email" ARCH="$arch" BITS="$([ "$arch" = x64 ] && echo 64 || echo 32)"
  "$scripts/notices.py" write "$stage/$arch/recorder/THIRD-PARTY-NOTICES.txt" "${tree[$arch]}" \
    Quandel.dll="${tree[$arch]}/bin/recorder/Quandel.dll"
done
"$scripts/dist-package.py" guide "$root/LICENSE" "$stage/LICENSE.txt"
# The notices name the programs as each package does; the maps are the builds'.
"$scripts/notices.py" write "$stage/x86/THIRD-PARTY-NOTICES.txt" "${tree[x86]}" Orvane.exe="${tree[x86]}/bin/Orvane.exe"
"$scripts/notices.py" write "$stage/x64/THIRD-PARTY-NOTICES.txt" "${tree[x64]}" Orvane.exe="${tree[x64]}/bin/Orvane.exe"
"$scripts/notices.py" write "$stage/THIRD-PARTY-NOTICES-simulator.txt" "${tree[x64]}" \
  Orvane.exe="${tree[x64]}/bin/Orvane.exe" Quandel.dll="${tree[x64]}/bin/Quandel.dll" \
  quandelsim.exe="${tree[x64]}/bin/quandelsim.exe"

check() {  # package build [folder of its programs under build/bin]: fails with the check's report when it fails
  local log
  log="$stage/check-$(basename "$(dirname "$1")")-$(basename "$1").log"
  "$scripts/check-notices.py" --build "$2" --programs "${3:-}" "$1" >"$log" ||
    { cat "$log" >&2; fail "$(basename "$1") fails the notices check"; }
  tail -1 "$log"
}

rm -rf "$stage/dist"
mkdir -p "$stage/dist"
for arch in x86 x64; do
  "$scripts/dist-package.py" msi "$stage/$arch/OrvaneTool.msi" ARCH="$arch" VERSION="$version" \
    SUPPORT_EMAIL="$email" EXE="$stage/$arch/Orvane.exe" GUIDE="$stage/$arch/README.txt" \
    INSTALL="$stage/$arch/INSTALL.txt" LICENCE="$stage/LICENSE.txt" NOTICES="$stage/$arch/THIRD-PARTY-NOTICES.txt" \
    ICON="$root/app/Orvane.ico"
  "$scripts/check-msi.py" --arch "$arch" --version "$version" --support-email "$email" "$stage/$arch/OrvaneTool.msi" \
    >"$stage/check-$arch-msi.log" || { cat "$stage/check-$arch-msi.log" >&2; fail "the $arch installer fails inspection"; }
  check "$stage/$arch/OrvaneTool.msi" "${tree[$arch]}"

  kit="$stage/dist/Orvane-checks-$version-$arch.zip"
  KIT_ORVANE_EXE="$stage/$arch/Orvane.exe" KIT_RUNNER_EXE="$stage/$arch/orvane-checks.exe" \
    "$scripts/check-kit.sh" "$arch" "${tree[$arch]}" "$kit"
  check "$kit" "${tree[$arch]}"

  zip="$stage/dist/OrvaneTool-$version-$arch.zip"
  "$scripts/dist-package.py" zip "$zip" Orvane.exe="$stage/$arch/Orvane.exe" README.txt="$stage/$arch/README.txt" \
    INSTALL.txt="$stage/$arch/INSTALL.txt" LICENSE.txt="$stage/LICENSE.txt" \
    THIRD-PARTY-NOTICES.txt="$stage/$arch/THIRD-PARTY-NOTICES.txt"
  check "$zip" "${tree[$arch]}"

  zip="$stage/dist/OrvaneTool-$version-recorder-$arch.zip"
  "$scripts/dist-package.py" zip "$zip" Quandel.dll="$stage/$arch/recorder/Quandel.dll" \
    README.txt="$stage/$arch/recorder/README.txt" LICENSE.txt="$stage/LICENSE.txt" \
    THIRD-PARTY-NOTICES.txt="$stage/$arch/recorder/THIRD-PARTY-NOTICES.txt"
  check "$zip" "${tree[$arch]}" recorder
done
zip="$stage/dist/OrvaneTool-$version-simulator-x64.zip"
"$scripts/dist-package.py" zip "$zip" \
  Orvane.exe="$stage/x64/Orvane.exe" Quandel.dll="${tree[x64]}/bin/Quandel.dll" \
  quandelsim.exe="${tree[x64]}/bin/quandelsim.exe" README-SIMULATOR-NOT-FOR-REAL-TABLETS.txt="$stage/README-simulator.txt" \
  LICENSE.txt="$stage/LICENSE.txt" THIRD-PARTY-NOTICES.txt="$stage/THIRD-PARTY-NOTICES-simulator.txt"
check "$zip" "${tree[x64]}"
