#!/usr/bin/env bash
# boot [x64|x86]: makes the private Wine prefix named by WINEPREFIX ready (created once,
#        crash dialog off) and waits until Wine has settled. For x86 it also proves that
#        32-bit programs start there. Only a boot that worked marks the prefix ready; a
#        failed one says why and is tried again next time. Tests never run in it: each
#        runs in a fresh copy of its own (wine-run.sh), so that no test sees what another
#        left in its prefix, in this run or an earlier one.
# check: fails unless the prefix was booted; it never boots one.
# stop [PREFIX...]: ends the wineserver of that prefix only (or of each PREFIX).
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the private prefix}"
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/wine-env.sh"
ready="$WINEPREFIX/.orvane-ready"
log="$WINEPREFIX.boot.log"

fail() {
  echo "wine-prefix: $1 (prefix $WINEPREFIX)" >&2
  if [ -s "$log" ]; then
    echo "wine-prefix: last lines of $log:" >&2
    tail -n 20 "$log" >&2
  fi
  exit 1
}

# Wine fills syswow64 by running a 32-bit rundll32 at the boot; where the kernel runs
# no 32-bit code that crashes and wineboot still answers 0, and every x86 test would
# then fail at its start with a message that names neither.
check_x86() {
  local system32="$WINEPREFIX/drive_c/windows/syswow64" answer
  [ -n "$(ls -A "$system32" 2>/dev/null)" ] ||
    fail "32-bit programs cannot start in this prefix: its syswow64 is empty, so Wine's 32-bit rundll32 did not run at the boot (does this kernel run 32-bit code? scripts/wow64.sh where)"
  answer="$("$WINE" 'C:\windows\syswow64\cmd.exe' /c echo %PROCESSOR_ARCHITECTURE% 2>>"$log" | tr -d '\r')" ||
    fail "32-bit programs cannot start in this prefix: syswow64's cmd.exe failed (exit code $?)"
  [ "$answer" = x86 ] ||
    fail "32-bit programs cannot start in this prefix: syswow64's cmd.exe answered \"$answer\" where a 32-bit program says x86"
}

# within SECONDS CMD...: CMD, stopped as stalled once the processes of this prefix have
# used next to no processor time for SECONDS. A deadline on the clock took a slow boot
# for a stalled one: under emulation, beside other work, wine.inf's install ran past it
# while at work all along, and on a slower machine it did so every time. A stalled step
# is killed and the Wine processes still alive are written to the log, since they are
# what it waited on.
within() {
  local seconds="$1"
  shift
  "$@" >>"$log" 2>&1 &
  local pid=$! began=$SECONDS sampled=$SECONDS busy=$SECONDS
  used_before=()
  ticks_since_last
  while running "$pid"; do
    sleep 1
    [ $((SECONDS - sampled)) -ge 5 ] || continue
    ticks_since_last
    # 2 % of one processor: a step at work uses far more, a stalled one next to nothing.
    [ "$ticks" -lt $(((SECONDS - sampled) * clock_ticks / 50)) ] || busy=$SECONDS
    sampled=$SECONDS
    [ $((SECONDS - busy)) -ge "$seconds" ] || continue
    {
      echo "== \"$*\" used no processor time for $seconds s, after $((SECONDS - began)) s; the processes then:"
      local process
      for process in /proc/[0-9]*; do
        { tr '\0' ' ' <"$process/cmdline"; echo; } 2>/dev/null | grep -ai -e wine -e '\.exe' || true
      done
    } >>"$log"
    kill "$pid" 2>/dev/null || true
    wineserver -k >>"$log" 2>&1 || true
    wait "$pid" 2>/dev/null || true
    return 124
  done
  wait "$pid"
}

clock_ticks="$(getconf CLK_TCK)"
declare -A used_before=()
# ticks: the processor time, in clock ticks, that the processes of this prefix (the ones
# with its WINEPREFIX, wineserver included) have used since the last call; a process
# new since then counts whole. Bash alone, with no command per process: under emulation
# this runs beside the step it watches.
ticks_since_last() {
  local dir line fields
  local -A used_now=()
  ticks=0
  for dir in /proc/[0-9]*; do
    of_this_prefix "$dir" || continue
    read -r line 2>/dev/null <"$dir/stat" || continue
    read -ra fields <<<"${line##*) }"
    used_now[${dir#/proc/}]=$((fields[11] + fields[12]))
  done
  for dir in "${!used_now[@]}"; do
    ticks=$((ticks + used_now[$dir] - ${used_before[$dir]:-0}))
  done
  used_before=()
  for dir in "${!used_now[@]}"; do used_before[$dir]=${used_now[$dir]}; done
}
of_this_prefix() {
  local entry
  while IFS= read -r -d '' entry; do
    [ "$entry" != "WINEPREFIX=$WINEPREFIX" ] || return 0
  done 2>/dev/null <"$1/environ"
  return 1
}
# A child that has ended but was not yet waited for is no longer running.
running() {
  local line
  read -r line 2>/dev/null <"/proc/$1/stat" || return 1
  line="${line##*) }"
  [ "${line:0:1}" != Z ]
}

# One attempt at a new prefix. Each step is stopped as stalled as above, and a boot that
# stalls is made afresh once, rather than left to hang the run until its test's timeout.
boot_once() {
  local deadline=$((80 * ${ORVANE_X86_TIMEOUT_FACTOR:-1}))
  within "$deadline" "$WINE" wineboot -i || return 1
  within "$deadline" "$WINE" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f ||
    return 1
  within "$deadline" wineserver -w || return 1
}

# A prefix that only hosts a session (make run, the bench, the soak) is copied from the
# suites' own booted prefix, named by ORVANE_PREFIX_SEED, when that one is ready: a boot
# is the costliest thing Wine does, and the copy is the same prefix. Its lock is held
# meanwhile, and its wineserver waited for, so that the copy is whole.
seed_ready() {
  [ -n "${ORVANE_PREFIX_SEED:-}" ] && [ -f "$ORVANE_PREFIX_SEED/.orvane-ready" ] || return 1
  exec 8>"$ORVANE_PREFIX_SEED.lock"
  flock 8
  WINEPREFIX="$ORVANE_PREFIX_SEED" wineserver -w
}

case "${1:-}" in
  boot)
    mkdir -p "$(dirname "$WINEPREFIX")"
    own_display || exit 1
    # Parallel first boots of one prefix would trample each other.
    exec 9>"$WINEPREFIX.lock"
    flock 9
    if [ ! -f "$ready" ]; then
      : >"$log"
      if seed_ready; then
        copy_prefix "$ORVANE_PREFIX_SEED" "$WINEPREFIX" || fail "cannot copy $ORVANE_PREFIX_SEED"
      elif ! boot_once; then
        mv "$log" "$log.1"
        echo "wine-prefix: the boot of $WINEPREFIX failed or stalled; making it afresh (the first try is in $log.1)" >&2
        rm -rf "$WINEPREFIX"
        : >"$log"
        boot_once || fail "the boot failed twice (wineboot -i, the crash dialog setting, or the wait for Wine to settle); the first try is in $log.1"
      fi
      # A wineboot that answered 0 but left no registry did not make a prefix.
      [ -f "$WINEPREFIX/system.reg" ] || fail "wineboot left no system.reg"
      [ "${2:-x64}" = x64 ] || check_x86
      touch "$ready"
    fi
    # The registry is on disk only once the prefix's wineserver has ended.
    wineserver -w
    # The copies of tests that were killed before they could remove their own: those
    # whose owner, named in the copy's name (wine-run.sh), is gone. The others are
    # tests still running, of another ctest run of this tree beside this one.
    for copy in "$WINEPREFIX".test.*; do
      [ -e "$copy" ] || continue
      owner="${copy#"$WINEPREFIX".test.}"
      owner="${owner%%.*}"
      pid="${owner%%-*}"
      [[ "$owner" =~ ^[0-9]+-[0-9]+$ ]] && [ "$owner" = "$pid-$(started "$pid")" ] || rm -rf "$copy"
    done
    ;;
  check)
    [ -f "$ready" ] || { echo "wine-prefix: $WINEPREFIX is not booted; run $0 boot first" >&2; exit 1; }
    ;;
  stop)
    shift
    for prefix in "${@:-$WINEPREFIX}"; do
      WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
    done
    ;;
  *)
    echo "usage: $0 boot [x64|x86] | check | stop [PREFIX...]" >&2
    exit 2
    ;;
esac
