#!/bin/bash
# Runs inside the i386 root (scripts/x86-test.sh starts it there): one end-to-end case
# per build of the stand-in library, all in one Wine session, since every emulated
# process start costs about a minute.
#   x86-cases.sh BIN_FOLDER RUN_FOLDER CASE...
set -uo pipefail
bin="$1"
run="$2"
shift 2

# One session for every case; it ends by itself a minute after the last program if
# this script is cut short.
wineserver -p60
declare -A results
status=0
for name in "$@"; do
  case "$name" in
    stdcall) filter='X86/WithLibraryBuild.*/Stdcall' ;;
    cdecl) filter='X86/WithLibraryBuild.*/Cdecl' ;;
    # Only the names differ from the stdcall build, so one good check shows them found.
    decorated) filter='X86/WithLibraryBuild.GoodTablet*/Decorated' ;;
  esac
  echo "x86 $name: Orvane.exe with the stand-in Quandel.dll built $name ($(date -u +%H:%M:%S) UTC)"
  started=$SECONDS
  # Far above a passing case (a few minutes), so that a hung one still ends.
  timeout 1800 wine "$bin/orvane_e2e_tests.exe" --gtest_filter="$filter" \
    --gtest_output="xml:Z:$run/$name.xml" 2>&1
  rc=$?
  if [ "$rc" -eq 0 ]; then
    results[$name]="passed in $((SECONDS - started)) s"
  else
    results[$name]="FAILED (exit code $rc) after $((SECONDS - started)) s"
    status=1
  fi
done
wineserver -k
wineserver -w
# A program whose server is gone may still hang on under qemu; this run's mount
# namespace holds only what it started.
own=$(readlink /proc/self/ns/mnt)
for p in /proc/[0-9]*; do
  pid=${p#/proc/}
  [ "$pid" != $$ ] && [ "$(readlink "$p/ns/mnt" 2>/dev/null)" = "$own" ] && kill -9 "$pid" 2>/dev/null
done
for name in "$@"; do
  echo "x86 $name: ${results[$name]}"
done
exit "$status"
