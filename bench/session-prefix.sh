# Sourced by bench.sh and soak.sh.

# locked TREE CMD...: CMD under the build tree's lock, the one the Makefile takes: make
# test, make run, the bench or the soak may be building that tree at the same moment.
locked() { mkdir -p build && flock "build/.$(basename "$1").lock" "${@:2}"; }

# Readies the Wine prefix $1 and the simulated tablet's state folder $2 for one session,
# and stops the prefix when the script ends.
start_session_prefix() {
  export WINEPREFIX="$1"
  export BENCH_WINEPREFIX="$WINEPREFIX"
  . scripts/wine-env.sh
  # A wineserver left from an earlier run would keep the desktop of a display that is
  # gone, and no window could open on it.
  scripts/wine-prefix.sh stop
  ORVANE_PREFIX_SEED="$PWD/build/win64/wineprefix" scripts/wine-prefix.sh boot
  trap 'scripts/wine-prefix.sh stop' EXIT
  QUANDEL_SIM_DIR="$(win "$2")"
  export QUANDEL_SIM_DIR
}

# A Windows path for a Linux one, made here rather than with winepath: a Wine program
# started outside the display would leave the session's desktop without a display
# driver.
win() { local path="Z:$1"; echo "${path//\//\\}"; }
