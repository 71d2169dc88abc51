#!/usr/bin/env bash
# Runs the Windows suites of both builds and the release checks side by side, since most
# of their time is spent waiting on the tool's own timers: x64 under the host's Wine, x86
# through scripts/wow64.sh (README.md, "The x86 build under WoW64"), the release checks
# (but the slow one) four at a time. Each test has its own prefix and virtual display,
# and each group's output is shown whole once it ends, so they never interleave. Fails
# when any failed.
set -uo pipefail
cd "$(dirname "$0")/.."
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT

x86_route="$(scripts/wow64.sh where)" || exit 1
echo "== x86 programs run in: $x86_route"
# The root (and the VM's kernel and qemu), when x86 needs them, are ready before either
# suite starts, so that their download and install do not run beside the x64 suite's
# timing; make test starts making them beside the builds, and this waits under the lock.
scripts/wow64.sh prepare || exit 1
# Each make test appends to that log (a second one finds the route ready and says
# nothing); it is shown once.
if [ -s build/x86-route.log ]; then
  sed 's/^/   /' build/x86-route.log
  : >build/x86-route.log
fi

started=$SECONDS
ctest --preset win64 >"$logs/x64" 2>&1 &
x64=$!
# Under emulation the x86 tests are bound by the guest's two processors, not by the tool's
# timers: there two run at a time, or a lane's first start waits its turn past a step's time.
x86_jobs=()
[[ "$x86_route" != vm* ]] || x86_jobs=(-j 2)
scripts/wow64.sh run ctest --preset win32 "${x86_jobs[@]}" >"$logs/x86" 2>&1 &
x86=$!
# The release checks (but the slow one) run beside the suites. Beside the VM they take
# only a small share of the processors while it wants them, so that the emulated tests
# keep the pace they were timed at; but the one that boots a VM of its own starts at
# once, while the suites' VM is still booting and booting its prefix, where nothing is
# timed.
release=(ctest --test-dir build/release-checks --output-on-failure -j 4)
if [[ "$x86_route" != vm* ]]; then
  "${release[@]}" -LE slow >"$logs/release" 2>&1 &
  release_pids=("$!")
else
  "${release[@]}" -L boots_vm >"$logs/release-vm" 2>&1 &
  release_pids=("$!")
  # Two CTest runs in one folder share its Testing logs; each one's output is kept here.
  nice -n 10 "${release[@]}" -LE 'slow|boots_vm' >"$logs/release" 2>&1 &
  release_pids+=("$!")
fi
status=0
wait "$x64" || status=1
echo "== x64 suites (host Wine)"
cat "$logs/x64"
wait "$x86" || status=1
echo "== x86 suites (WoW64 in $x86_route)"
cat "$logs/x86"
for pid in "${release_pids[@]}"; do wait "$pid" || status=1; done
echo "== release checks"
cat "$logs/release"
[ ! -f "$logs/release-vm" ] || cat "$logs/release-vm"
echo "== the suites and the release checks took $((SECONDS - started)) s side by side"
exit "$status"
