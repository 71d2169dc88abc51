#!/bin/sh
# Runs inside the i386 root (scripts/x86-root.sh starts it there, WINEPREFIX set): boots
# a new prefix and returns once Wine has settled.
#
# The first program in a new prefix waits five minutes for wineboot to fill it, then
# gives up ("could not load kernel32.dll"). Under emulation wineboot needs longer and
# goes on by itself, so it is wineboot's own end that is waited for. Services may hang
# on after it (a crash under qemu can orphan one); they get five minutes to end before
# the session is ended for them, which also saves the registry.
wine wineboot -i || echo "x86: the first program gave up waiting for wineboot; waiting for wineboot itself"

# A process of this run (its mount namespace is the run's own) whose command line
# names wineboot.exe.
booting() {
  own=$(readlink /proc/self/ns/mnt)
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/ns/mnt" 2>/dev/null)" = "$own" ] || continue
    tr '\0' ' ' <"$p/cmdline" 2>/dev/null | grep -q 'wineboot\.exe' && return 0
  done
  return 1
}

waited=0
while booting; do
  if [ "$waited" -ge 3600 ]; then
    echo "x86: wineboot still runs after an hour"
    exit 1
  fi
  sleep 10
  waited=$((waited + 10))
done
if ! timeout 300 wineserver -w; then
  echo "x86: ending the services that outlived wineboot"
  wineserver -k
fi
wineserver -w
