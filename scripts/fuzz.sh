#!/usr/bin/env bash
# make fuzz: builds the fuzz targets (tests/fuzz/) with clang's libFuzzer, ASan and UBSan
# in build/fuzz (preset fuzz), then runs them one after another, each for FUZZ_SECONDS
# (default 60) over build/fuzz/corpus/NAME, a copy of its committed corpus that keeps
# what runs here add, with its regression inputs as further seeds. A crash's input is
# kept in build/fuzz/crashes/NAME/; the run goes on with the other targets and fails
# naming each crash. Nothing under tests/ is changed.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
. scripts/tree.sh

fail() { echo "fuzz: $*" >&2; exit 1; }
seconds="${FUZZ_SECONDS:-60}"
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || fail "FUZZ_SECONDS must be a whole number of seconds, not '$seconds'"

tree=build/fuzz
mkdir -p "$tree/logs" || fail "cannot make $tree/logs"
locked "$tree" cmake --preset fuzz >"$tree/logs/configure.log" 2>&1 ||
  { cat "$tree/logs/configure.log"; fail "cmake --preset fuzz failed (is clang installed? scripts/ensure-deps.sh)"; }
locked "$tree" cmake --build --preset fuzz -j "$(nproc)" >"$tree/logs/build.log" 2>&1 ||
  { cat "$tree/logs/build.log"; fail "building the fuzz targets failed"; }
mapfile -t targets <"$tree/fuzz-targets.txt" || fail "$tree/fuzz-targets.txt was not written"
[ ${#targets[@]} -gt 0 ] || fail "tests/fuzz/CMakeLists.txt names no target"

failed=()
for name in "${targets[@]}"; do
  corpus="$tree/corpus/$name"
  crashes="$tree/crashes/$name"
  regressions="tests/fuzz/regressions/$name"
  log="$tree/logs/$name.log"
  mkdir -p "$corpus" "$crashes" || fail "cannot make $corpus or $crashes"
  for seed in "tests/fuzz/corpus/$name"/*; do
    [ -e "$corpus/${seed##*/}" ] || cp "$seed" "$corpus/" || fail "cannot copy $seed into $corpus"
  done
  before="$(find "$corpus" -type f | wc -l)"
  began="$tree/logs/$name.began"
  touch "$began"
  # -timeout: an input that runs this long is a hang, and fails the run like a crash.
  status=0
  "$tree/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
    -artifact_prefix="$crashes/" "$corpus" "$regressions" >"$log" 2>&1 || status=$?
  # libFuzzer's last status line: "#RUNS DONE cov: N ft: N corp: N/SIZE ...".
  last="$(grep -E '^#[0-9]+' "$log" | tail -n 1)"
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
  cov="$(grep -o 'cov: [0-9]*' <<<"$last" | cut -d' ' -f2)"
  ft="$(grep -o 'ft: [0-9]*' <<<"$last" | cut -d' ' -f2)"
  after="$(find "$corpus" -type f | wc -l)"
  echo "fuzz: $name: ${runs:-?} runs in $seconds s, cov ${cov:-?} ft ${ft:-?}, corpus $after files" \
    "($((after - before)) new, in $corpus)"
  if [ "$status" -ne 0 ]; then
    failed+=("$name")
    # The fault's report: from the first sanitizer or check line to libFuzzer's verdict.
    sed -n '/fuzz check failed\|==[0-9]*==ERROR\|runtime error\|ERROR: libFuzzer/,$p' "$log" | head -n 60
    mapfile -t kept < <(find "$crashes" -type f -newer "$began")
    if [ ${#kept[@]} -eq 0 ]; then
      echo "fuzz: $name exited $status and kept no input; its log: $log" >&2
    fi
    for input in "${kept[@]}"; do
      again=""
      for known in "$regressions"/*; do
        [ -f "$known" ] && cmp -s "$input" "$known" && again="$known"
      done
      if [ -n "$again" ]; then
        echo "fuzz: $name FAILED again on the regression input $again" >&2
      else
        echo "fuzz: $name FAILED on $input: move it into $regressions/ under a name that says what it" \
          "shows, fix the fault, and commit both; make test then runs it (fuzz_regression_$name)" >&2
      fi
    done
  fi
done

[ ${#failed[@]} -eq 0 ] || fail "${#failed[@]} of ${#targets[@]} targets failed: ${failed[*]}"
echo "fuzz: all ${#targets[@]} targets ran $seconds s each with no fault"
