# Sourced by the Wine scripts: a quiet Wine with no Mono/Gecko prompts, a display of a
# script's own, and a prefix copied from a booted one.
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
WINE="${WINE:-wine}"

# at_exit COMMAND: COMMAND when the script ends, before those given earlier (a prefix's
# Wine ends before its display goes, and the display before the prefix is removed).
at_exit_steps=()
at_exit() {
  at_exit_steps=("$1" "${at_exit_steps[@]}")
  trap 'for step in "${at_exit_steps[@]}"; do eval "$step"; done' EXIT
}

# own_display [WIDTHxHEIGHTxDEPTH]: a virtual display of this script's own, as DISPLAY,
# gone when the script ends. Xvfb picks a free display number itself (-displayfd);
# `xvfb-run -a` can pick one that another run on this machine takes at the same moment,
# and then the tool dies with that run's X server. ORVANE_OWN_DISPLAY tells a script
# run here that the display is its own (tests/release/wine-checks.sh).
own_display() {
  local fifo display
  fifo="$(mktemp -u)"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 "${1:-1280x1024x24}" -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  at_exit "kill $! 2>/dev/null || true"
  read -r -t 30 display <"$fifo" || display=""
  rm -f "$fifo"
  [ -n "$display" ] || { echo "$(basename "$0"): Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$display" ORVANE_OWN_DISPLAY=":$display"
}

# copy_prefix FROM TO: a prefix of its own at TO, as FROM is. The programs and DLLs of the
# system folders and of the side-by-side assemblies (winsxs), nearly all of a prefix's
# 1.4 GB, are never written once it is booted, so those are hard links; the rest (the
# registry, the profile, the drive) is copied. Each test makes one: under emulation in
# the VM, the copy of winsxs alone took 3 s of its 4.
copy_prefix() {
  local system=(drive_c/windows/system32 drive_c/windows/syswow64 drive_c/windows/winsxs) folder
  rm -rf "$2"
  mkdir -p "$2"
  tar -C "$1" "${system[@]/#/--exclude=./}" -cf - . | tar -C "$2" -xf - || return 1
  for folder in "${system[@]}"; do
    [ ! -d "$1/$folder" ] || cp -al "$1/$folder" "$2/$folder" || return 1
  done
}

# started PID: when process PID started, in clock ticks since the boot, or nothing when
# there is no such process. A process id alone is no owner: the kernel gives it out
# again; with its start it names one process for good.
started() {
  local line fields
  read -r line 2>/dev/null <"/proc/$1/stat" || return 0
  read -ra fields <<<"${line##*) }"
  echo "${fields[19]}"
}

# windows_path PATH: the Windows path of a Linux one, where Wine shows the Linux root, as
# drive Z:. Made here rather than with winepath: a Wine program started outside a
# session's display would leave the session's desktop without a display driver.
windows_path() { local path="Z:$1"; printf '%s\n' "${path//\//\\}"; }
