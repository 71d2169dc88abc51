#!/usr/bin/env bash
# Runs the report file's faulty-disk cases against real file-system faults: a tmpfs
# filled to the last page, and one remounted read-only, each holding an earlier report.
# Mounting needs root; without it the cases are reported as skipped (exit 77), except
# under CI (CI=true), where a case that cannot run fails.
set -uo pipefail
test_exe="$1"
here="$(cd "$(dirname "$0")/../../.." && pwd)"

base="$(mktemp -d "${TMPDIR:-/tmp}/orvane-disk.XXXXXX")"
full="$base/full"
readonly_dir="$base/readonly"
mkdir -p "$full" "$readonly_dir"
cleanup() {
  umount "$full" 2>/dev/null
  umount "$readonly_dir" 2>/dev/null
  rm -rf "$base"
}
trap cleanup EXIT

if ! mount -t tmpfs -o size=256k tmpfs "$full" 2>/dev/null ||
   ! mount -t tmpfs -o size=64k tmpfs "$readonly_dir" 2>/dev/null; then
  echo "disk-faults: cannot mount a tmpfs here (needs root); full and read-only disks not tested"
  [ "${CI:-}" = true ] && { echo "disk-faults: under CI every case must run"; exit 1; }
  exit 77
fi
for dir in "$full" "$readonly_dir"; do
  printf 'earlier report\r\n' > "$dir/TabRead2024030509_07_05.txt"
done
dd if=/dev/zero of="$full/filler" bs=4k >/dev/null 2>&1 || true  # stops at "no space left"
mount -o remount,ro "$readonly_dir" || { echo "disk-faults: cannot remount read-only"; exit 1; }

. "$here/scripts/wine-env.sh"
export ORVANE_FULL_DISK ORVANE_READONLY_DISK
ORVANE_FULL_DISK="$(windows_path "$full")\\"
ORVANE_READONLY_DISK="$(windows_path "$readonly_dir")\\"
# Wine passes the environment on to the Windows program, run here in this test's prefix
# and on its display (scripts/wine-run.sh runs this script).
"$WINE" "$test_exe" --gtest_filter='Disks/ReportFileOnAFaultyDisk.*'
