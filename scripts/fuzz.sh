#!/usr/bin/env bash
# fuzz.sh <build-dir> [fuzzer...]
#   The fixed run CI makes: each fuzzer (all built ones unless named) tries a fixed number of
#   inputs from a fixed seed, starting from its committed corpus (fuzz/<subsystem>/corpus/) and
#   the inputs that once made it fail (fuzz/<subsystem>/regressions/), so the same tree gives the
#   same answer. It finds the faults those inputs and their near neighbours reach, not new ones.
# fuzz.sh <build-dir> --campaign <minutes> [fuzzer...]
#   A campaign, which is what finds new faults: each fuzzer for <minutes>, over
#   KELM_FUZZ_WORKERS processes (default: every core), going on past a failure so that one run
#   shows them all. Its corpus grows in <build-dir>/corpus-<fuzzer>/ from one campaign to the next.
# fuzz.sh <build-dir> --merge [fuzzer...]
#   Minimises the committed corpus together with the campaign's into fuzz/<subsystem>/corpus/.
#
# Inputs are only read from the checkout (the regressions are replayed first, so a fault that
# came back shows at once); everything a fuzzer writes stays in the build tree: the input that
# made it fail in <build-dir>/crashes/<fuzzer>/, its report in <build-dir>/<fuzzer>.log. A failing
# fuzzer's whole report is shown; the script fails when any fuzzer did.
set -euo pipefail
dir=$(cd "$1" && pwd)
shift
source=$(cd "$(dirname "$0")/../fuzz" && pwd)
mode=fixed
minutes=0
case "${1:-}" in
  --campaign) mode=campaign minutes=$2; shift 2 ;;
  --merge) mode=merge; shift ;;
esac
workers=${KELM_FUZZ_WORKERS:-$(nproc)}

# Inputs tried in the fixed run, chosen so that each fuzzer takes well under a minute on a
# loaded 2-core machine.
fixed_runs() {
  case "$1" in
    fuzz-media-join) echo 3000 ;;
    *) echo 20000 ;;
  esac
}
readonly fixed_seed=20270103

# The committed inputs as one sorted list: libFuzzer shuffles its start-up inputs with its seeded
# generator, so their order, and not only their set, must not depend on the file system.
input_list() {
  local subsystem=$1 list=$2 folders=()
  for folder in "$source/$subsystem/regressions" "$source/$subsystem/corpus"; do
    [ -d "$folder" ] && folders+=("$folder")
  done
  : >"$list"
  [ ${#folders[@]} -gt 0 ] || return 0
  find "${folders[@]}" -type f | LC_ALL=C sort | paste -sd, >"$list"
}

failed=()
for fuzzer in "$dir"/fuzz/*/fuzz-*; do
  [ -x "$fuzzer" ] || continue
  name=$(basename "$fuzzer")
  if [ $# -gt 0 ] && [[ " $* " != *" $name "* ]]; then
    continue
  fi
  subsystem=$(basename "$(dirname "$fuzzer")")
  crashes="$dir/crashes/$name"
  report="$dir/$name.log"
  list="$dir/$name.inputs"
  mkdir -p "$crashes"
  input_list "$subsystem" "$list"
  common=(-rss_limit_mb=4096 -timeout=60 -artifact_prefix="$crashes/")
  [ -s "$list" ] && common+=(-seed_inputs=@"$list")
  case $mode in
    fixed)
      # New units go to a scratch folder that starts empty, so no run feeds the next.
      scratch="$dir/fixed-run-$name"
      rm -rf "$scratch" && mkdir -p "$scratch"
      echo "-- $name: $(fixed_runs "$name") inputs from seed $fixed_seed"
      run=("$fuzzer" "${common[@]}" -seed="$fixed_seed" -runs="$(fixed_runs "$name")" "$scratch")
      ;;
    campaign)
      corpus="$dir/corpus-$name"
      mkdir -p "$corpus"
      echo "-- $name: $minutes min over $workers processes"
      run=("$fuzzer" "${common[@]}" -fork="$workers" -ignore_crashes=1 -ignore_timeouts=0
           -ignore_ooms=0 -max_total_time=$((minutes * 60)) "$corpus")
      ;;
    merge)
      corpus="$dir/corpus-$name"
      committed="$source/$subsystem/corpus"
      merged="$dir/merged-$name"
      rm -rf "$merged" && mkdir -p "$merged" "$corpus"
      echo "-- $name: minimising into $committed"
      run=("$fuzzer" -merge=1 -rss_limit_mb=4096 -timeout=60 "$merged" "$committed" "$corpus")
      ;;
  esac
  # Run from the build tree, so that nothing the fuzzer writes lands in the checkout.
  status=0
  (cd "$dir" && "${run[@]}") >"$report" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "!! $name failed; its whole report ($report):" >&2
    cat "$report" >&2
    echo "!! $name: the input that made it fail is in $crashes/" >&2
    failed+=("$name")
    continue
  fi
  case $mode in
    fixed) grep -E '^#[0-9]+[[:space:]]+DONE' "$report" | tail -n 1 ;;
    campaign)
      grep -E '^#[0-9]+: cov:' "$report" | tail -n 1
      if [ -n "$(ls -A "$crashes")" ]; then
        echo "!! $name: inputs that made it fail are in $crashes/" >&2
        failed+=("$name")
      fi
      ;;
    merge)
      rm -rf "$committed" && mv "$merged" "$committed"
      echo "$(find "$committed" -type f | wc -l) inputs, $(du -sb "$committed" | cut -f1) bytes"
      ;;
  esac
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "!! fuzzers that failed: ${failed[*]}" >&2
  exit 1
fi
