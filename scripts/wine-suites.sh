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
[ -s build/x86-route.log ] && sed 's/^/   /' build/x86-route.log

release_checks() { ctest --test-dir build/release-checks -LE slow --output-on-failure -j 4; }

started=$SECONDS
ctest --preset win64 >"$logs/x64" 2>&1 &
x64=$!
# Under emulation the x86 tests are bound by the guest's two processors, not by the tool's
# timers: there two run at a time, or a lane's first start waits its turn past a step's time.
x86_jobs=()
[[ "$x86_route" != vm* ]] || x86_jobs=(-j 2)
scripts/wow64.sh run ctest --preset win32 "${x86_jobs[@]}" >"$logs/x86" 2>&1 &
x86=$!
# In the VM the x86 installer check and the sudo check boot VMs of their own, each with
# the guest's 6 GB: there they wait for the suites' VM to end.
release=""
if [[ "$x86_route" != vm* ]]; then
  release_checks >"$logs/release" 2>&1 &
  release=$!
fi
status=0
wait "$x64" || status=1
echo "== x64 suites (host Wine)"
cat "$logs/x64"
wait "$x86" || status=1
echo "== x86 suites (WoW64 in $x86_route)"
cat "$logs/x86"
if [ -n "$release" ]; then
  wait "$release" || status=1
  echo "== release checks"
  cat "$logs/release"
  echo "== the suites and the release checks took $((SECONDS - started)) s side by side"
else
  echo "== both suites took $((SECONDS - started)) s side by side"
  echo "== release checks"
  release_checks || status=1
fi
exit "$status"
