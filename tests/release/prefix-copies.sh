#!/usr/bin/env bash
# Two ctest runs of the x64 tree side by side, as README's one-test command beside make
# test: each boots the tree's prefix first (the wine_prefix_boot fixture), and a boot
# removes only the prefix copies whose test has gone (scripts/wine-prefix.sh). So each
# run's test passes, and a copy whose test is still running stays; a copy whose test
# was killed outright goes, and so does one whose owner's process id has been given out
# again.
#   prefix-copies.sh X64_BUILD WORK_DIR
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
[ $# -eq 2 ] || { echo "usage: prefix-copies.sh X64_BUILD WORK_DIR" >&2; exit 2; }
build="$(cd "$1" && pwd)"
work="$2"
prefix="$build/wineprefix"
rm -rf "$work"
mkdir -p "$work"
. "$root/scripts/wine-env.sh"
fail() { echo "FAIL: $1"; exit 1; }

# owner NAME: a test that runs in a copy of the prefix until it is stopped, in a process
# group of its own; its copy's path lands in WORK_DIR/NAME.
owner() {
  WINEPREFIX="$prefix" setsid "$root/scripts/wine-run.sh" bash -c 'echo "$WINEPREFIX" >"$0"; exec sleep 600' \
    "$work/$1" >"$work/$1.log" 2>&1 &
  local i
  for i in $(seq 100); do
    [ ! -s "$work/$1" ] || return 0
    sleep 0.2
  done
  cat "$work/$1.log"
  fail "scripts/wine-run.sh made no copy of $prefix in 20 s"
}
live_group=""
at_exit '[ -z "$live_group" ] || { kill -- "-$live_group"; wait "$live_group"; } 2>/dev/null || true'

WINEPREFIX="$prefix" "$root/scripts/wine-prefix.sh" boot x64 >"$work/boot.log" 2>&1 || { cat "$work/boot.log"; fail "the boot failed"; }
owner killed
kill -KILL -- "-$!"
wait "$!" 2>/dev/null || true
killed="$(cat "$work/killed")"
owner live
live_group=$!
live="$(cat "$work/live")"
# The live owner's process id, with the start of the killed one: what a copy's name says
# once the kernel has given its owner's id to another process.
[[ "$(basename "$killed")" =~ \.test\.([0-9]+)-([0-9]+)\. ]] || fail "$killed names no owner and start"
reused="$prefix.test.$live_group-${BASH_REMATCH[2]}.reused"
mkdir "$reused"
[ "$(started "$live_group")" != "${BASH_REMATCH[2]}" ] || fail "the two owners started at the same tick"

# report_file_x64 and tool_through_import_x64 take about 2 s each. The second run starts
# once the first one's test has its copy, so that its boot falls while that test runs.
first_status=0
second_status=0
ctest --test-dir "$build" -R '^report_file_x64$' --output-on-failure >"$work/first.log" 2>&1 &
first=$!
test_of_first() {
  local copy line fields
  for copy in "$prefix".test.*; do
    [[ "$(basename "$copy")" =~ \.test\.([0-9]+)- ]] || continue
    read -r line 2>/dev/null <"/proc/${BASH_REMATCH[1]}/stat" || continue
    read -ra fields <<<"${line##*) }"
    [ "${fields[1]}" != "$first" ] || return 0
  done
  return 1
}
for i in $(seq 300); do
  ! test_of_first && kill -0 "$first" 2>/dev/null || break
  sleep 0.1
done
ctest --test-dir "$build" -R '^tool_through_import_x64$' --output-on-failure >"$work/second.log" 2>&1 ||
  second_status=$?
wait "$first" || first_status=$?
for run in first second; do
  status="${run}_status"
  [ "${!status}" -eq 0 ] || { cat "$work/$run.log"; fail "the $run ctest run failed beside the other"; }
done
echo "ok: a ctest of report_file_x64 and one of tool_through_import_x64, side by side, both passed"

[ -d "$live" ] || fail "a boot removed $live, the copy of a test still running"
echo "ok: the copy of a test still running stays"
[ ! -e "$killed" ] || fail "the boots left $killed, whose test was killed"
echo "ok: the copy of a test killed outright is gone"
[ ! -e "$reused" ] || fail "the boots left $reused, whose owner's id is another process's now"
echo "ok: a copy whose owner's id was given out again is gone"
