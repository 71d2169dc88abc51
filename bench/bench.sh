#!/usr/bin/env bash
# make bench: the tool's speed, CPU, memory and size figures, under Wine and Xvfb,
# each taken in the same session against two stand-ins for the tablet library: the
# simulated tablet, and the bench's in-memory Quandel.dll, which leaves the tool's own
# cost. It reports and never fails on a slow machine; it fails only when it cannot
# build or cannot carry out a run.
#   BENCH_RUNS=5 BENCH_IDLE_RUNS=3 BENCH_IDLE_SECONDS=20 bench/bench.sh
#   bench/bench.sh build     (builds the x64 tree's bench and soak programs, no run)
# Builds in build/win64, the tree `make test` uses (the tool and its busy-poll build, the
# drivers, the bare window, the in-memory library), and build/win32 (x86, for its size
# only), and leaves the figures in build/win64/bench-report.md.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
cd "$root"
runs="${BENCH_RUNS:-5}"
idle_runs="${BENCH_IDLE_RUNS:-3}"
idle_seconds="${BENCH_IDLE_SECONDS:-20}"

build=build/win64
x86=build/win32
if [ "${1:-}" = build ]; then echo "Building $build ..."; else echo "Building $build and $x86 ..."; fi
. "$here/session-prefix.sh"
# The soak's driver too: .ci/run builds all this ahead of the runs, while make test waits
# on timers, so that the bench and the soak after it only run.
locked "$build" cmake --preset win64 -B "$build" >/dev/null
locked "$build" cmake --build "$build" --target Orvane OrvaneBusyPoll quandel_sim quandelsim orvane-bench orvane-soak \
  BareWindow WindowAlone quandel_in_memory orvane-replay-bench >/dev/null
# Not the x86 tree: on the VM route the x86 suite carries it into the VM as it starts.
[ "${1:-}" != build ] || exit 0
locked "$x86" cmake --preset win32 -B "$x86" >/dev/null
locked "$x86" cmake --build "$x86" --target Orvane BareWindow >/dev/null

# Each tool runs from a folder of its own, so its reports land there and nowhere else.
work="$root/$build/bench-run"
rm -rf "$work"
mkdir -p "$work/tool" "$work/busy" "$work/tool-in-memory" "$work/busy-in-memory" "$work/tablet"
cp "$build/bin/Orvane.exe" "$build/bin/Quandel.dll" "$build/bin/quandelsim.exe" "$work/tool/"
cp "$build/bin/Quandel.dll" "$build/bin/quandelsim.exe" "$work/busy/"
cp "$build/bin/OrvaneBusyPoll.exe" "$work/busy/Orvane.exe"
cp "$build/bin/Orvane.exe" "$build/bin/in-memory/Quandel.dll" "$work/tool-in-memory/"
cp "$build/bin/in-memory/Quandel.dll" "$work/busy-in-memory/"
cp "$build/bin/OrvaneBusyPoll.exe" "$work/busy-in-memory/Orvane.exe"

start_session_prefix "$root/$build/benchprefix" "$work/tablet"

load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
echo "Running, for each stand-in: $runs checks per build, $idle_runs idle runs of $idle_seconds s, $((3 * runs)) start-ups (load average $load_before) ..."
"$root/scripts/with-display.sh" "$WINE" "$build/bin/orvane-bench.exe" \
  "$(windows_path "$work/tool/Orvane.exe")" "$(windows_path "$work/busy/Orvane.exe")" \
  "$(windows_path "$work/tool-in-memory/Orvane.exe")" "$(windows_path "$work/busy-in-memory/Orvane.exe")" \
  "$(windows_path "$root/$build/bin/BareWindow.exe")" "$(windows_path "$root/$build/bin/WindowAlone.exe")" "$runs" "$idle_runs" "$idle_seconds" >"$work/figures.md" 2>"$work/progress.log" || {
  cat "$work/progress.log" >&2
  echo "make bench: a run could not be carried out (see above)" >&2
  exit 1
}
mkdir -p "$work/replay"
echo "Running the strict replay's figures ..."
"$WINE" "$build/bin/orvane-replay-bench.exe" "$(windows_path "$root/tests/recordings/bad-tablet-reset-replug.jsonl")" \
  "$(windows_path "$work/replay")" >"$work/replay.md" 2>>"$work/progress.log" || {
  cat "$work/progress.log" >&2
  echo "make bench: the strict replay's figures could not be taken (see above)" >&2
  exit 1
}
load_after="$(cut -d' ' -f1-3 /proc/loadavg)"

# The report is flushed to disk before it is renamed; how long this disk takes for that.
fsync_ms="$(python3 - "$work" <<'PY'
import os, statistics, sys, time
times = []
for i in range(5):
    path = os.path.join(sys.argv[1], "fsync-probe")
    start = time.perf_counter()
    with open(path, "wb") as f:
        f.write(b"x" * 1024)
        f.flush()
        os.fsync(f.fileno())
    times.append((time.perf_counter() - start) * 1000)
    os.remove(path)
print(f"{statistics.median(times):.1f} ms (min {min(times):.1f}, max {max(times):.1f})")
PY
)"

imports() { x86_64-w64-mingw32-objdump -p "$1" | awk '/DLL Name:/ {printf "%s%s", sep, $3; sep=", "}'; }
size_kb() { echo "$(( ($(stat -c %s "$1") + 1023) / 1024 ))"; }
report="$root/$build/bench-report.md"
{
  echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')), $(awk '/MemTotal/ {printf "%.0f GB", $2/1048576}' /proc/meminfo) RAM, $(wine --version), Xvfb."
  echo "Load average (1, 5, 15 min) before: $load_before; after: $load_after."
  echo
  cat "$work/figures.md"
  echo
  echo "| Executable (Release, static) | x64 | x86 |"
  echo "|---|---|---|"
  echo "| Orvane.exe | $(size_kb "$build/bin/Orvane.exe") KB | $(size_kb "$x86/bin/Orvane.exe") KB |"
  echo "| BareWindow.exe | $(size_kb "$build/bin/BareWindow.exe") KB | $(size_kb "$x86/bin/BareWindow.exe") KB |"
  echo
  echo "| Strict replay (a call saves the progress and flushes it, so the disk sets its pace) | |"
  echo "|---|---|"
  cat "$work/replay.md"
  echo
  echo "DLLs each stand-in Quandel.dll imports (x64): simulated tablet $(imports "$build/bin/Quandel.dll"); in-memory $(imports "$build/bin/in-memory/Quandel.dll")."
  echo
  echo "Writing and fsync-ing 1 KB on the build disk, from Linux (5 times): median $fsync_ms."
} >"$report"
cat "$work/progress.log"
echo
cat "$report"
echo
echo "Figures saved in $report"
