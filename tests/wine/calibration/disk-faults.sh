#!/usr/bin/env bash
# Runs the report file's faulty-disk cases against real file-system faults: a tmpfs
# filled to the last page, and one remounted read-only, each holding an earlier report
# (tests/wine/disks.sh mounts them).
set -uo pipefail
test_exe="$1"
here="$(cd "$(dirname "$0")/../../.." && pwd)"

. "$here/tests/wine/disks.sh"
two_disks "full and read-only disks" 256k 64k
full="$disk_a" readonly_dir="$disk_b"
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
