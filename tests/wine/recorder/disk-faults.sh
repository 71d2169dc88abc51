#!/usr/bin/env bash
# Runs the recorder's faulty-disk cases against real file-system faults: the recorder
# and the maker's library (the stand-in) in the folder app/ of a small tmpfs, which the
# test fills itself while the calls go on, and of one remounted read-only
# (tests/wine/disks.sh mounts them).
#   disk-faults.sh TEST_EXE RECORDER_DLL MAKER_DLL
set -uo pipefail
test_exe="$1" recorder="$2" maker="$3"
here="$(cd "$(dirname "$0")/../../.." && pwd)"

. "$here/tests/wine/disks.sh"
two_disks "the recorder on a full and a read-only disk" 4m 4m
free="$disk_a" readonly_dir="$disk_b"
for dir in "$free" "$readonly_dir"; do
  mkdir "$dir/app"
  cp "$recorder" "$dir/app/Quandel.dll" && cp "$maker" "$dir/app/Quandel.maker.dll" ||
    { echo "disk-faults: cannot put the recorder and the maker's library on $dir"; exit 1; }
done
mount -o remount,ro "$readonly_dir" || { echo "disk-faults: cannot remount read-only"; exit 1; }

. "$here/scripts/wine-env.sh"
export ORVANE_FREE_DISK ORVANE_READONLY_DISK
ORVANE_FREE_DISK="$(windows_path "$free")\\"
ORVANE_READONLY_DISK="$(windows_path "$readonly_dir")\\"
# Wine passes the environment on to the Windows program, run here in this test's prefix
# and on its display (scripts/wine-run.sh runs this script).
"$WINE" "$test_exe" --gtest_filter='RecorderOnAFaultyDisk.*'
