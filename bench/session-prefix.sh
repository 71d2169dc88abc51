# Sourced by bench.sh and soak.sh.

# locked TREE CMD...: CMD under the build tree's lock: make test, make run, the bench or
# the soak may be building that tree at the same moment.
. scripts/tree.sh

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
  QUANDEL_SIM_DIR="$(windows_path "$2")"
  export QUANDEL_SIM_DIR
}
