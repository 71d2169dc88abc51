#!/usr/bin/env bash
# make soak: one running Orvane.exe through SOAK_CYCLES (default 200) bad-data cycles
# under Wine and Xvfb: bad data, reset, unplug, replug. Fails on any wrong status text
# or button state, or when private memory grows by more than 64 KB from cycle 10 to
# the last. About 9 s a cycle: 200 take half an hour, so it is not part of `make test`.
#   SOAK_CYCLES=20 bench/soak.sh      # a quick try
# Builds in build/win64 and leaves the log in build/win64/soak-report.md.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
cd "$root"
cycles="${SOAK_CYCLES:-200}"
case "$cycles" in
  ''|*[!0-9]*) echo "SOAK_CYCLES must be a whole number of cycles, at least 10 (got '$cycles')" >&2; exit 2 ;;
esac
if [ "$cycles" -lt 10 ]; then
  echo "SOAK_CYCLES must be at least 10: the first memory sample is taken at cycle 10 (got $cycles)" >&2
  exit 2
fi

build=build/win64
echo "Building $build ..."
. "$here/session-prefix.sh"
locked "$build" cmake --preset win64 -B "$build" >/dev/null
locked "$build" cmake --build "$build" --target Orvane quandel_sim quandelsim orvane-soak >/dev/null

work="$root/$build/soak-run"
rm -rf "$work"
mkdir -p "$work/tool" "$work/tablet"
cp "$build/bin/Orvane.exe" "$build/bin/Quandel.dll" "$build/bin/quandelsim.exe" "$work/tool/"

# A prefix of its own, so that a soak and a bench can run side by side.
start_session_prefix "$root/$build/soakprefix" "$work/tablet"

report="$root/$build/soak-report.md"
started="$(date -u '+%Y-%m-%d %H:%M UTC')"
echo "Soak: $cycles cycles, started $started (load average $(cut -d' ' -f1-3 /proc/loadavg)) ..."
status=0
"$root/scripts/with-display.sh" "$WINE" "$build/bin/orvane-soak.exe" \
  "$(windows_path "$work/tool/Orvane.exe")" "$cycles" 10 >"$work/samples.md" 2>"$work/errors.log" || status=$?
{
  echo "Soak of $cycles cycles, started $started, ended $(date -u '+%H:%M UTC'), on $(nproc) cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')), $(awk '/MemTotal/ {printf "%.0f GB", $2/1048576}' /proc/meminfo) RAM, $(wine --version), Xvfb; load average at the end $(cut -d' ' -f1-3 /proc/loadavg)."
  echo
  cat "$work/samples.md"
  cat "$work/errors.log"
} >"$report"
cat "$report"
echo
echo "Report saved in $report"
exit "$status"
