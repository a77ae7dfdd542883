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
# Inputs are only read from the checkout (the regressions are run before any new input is tried,
# so a fault that came back shows at once); everything a fuzzer writes stays in the build tree: the input that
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

# Inputs tried in the fixed run, chosen so that each fuzzer takes well under a minute on one
# processor of a loaded machine (here, beside a build and stress-ng: encode 8000 in about 20 s,
# media 3000 in about 18 s, the others in a few seconds).
fixed_runs() {
  case "$1" in
    fuzz-media-join) echo 3000 ;;
    fuzz-encode) echo 8000 ;;
    *) echo 20000 ;;
  esac
}
readonly fixed_seed=20270103

# The committed inputs as one sorted list: libFuzzer shuffles its start-up inputs with its seeded
# generator, so their order, and not only their set, must not depend on the file system.
committed_folders() {
  for folder in "$source/$1/regressions" "$source/$1/corpus"; do
    if [ -d "$folder" ]; then echo "$folder"; fi
  done
}
input_list() {
  local folders
  mapfile -t folders < <(committed_folders "$1")
  : >"$2"
  [ ${#folders[@]} -gt 0 ] || return 0
  find "${folders[@]}" -type f | LC_ALL=C sort | paste -sd, >"$2"
}

# What a fixed run keeps from one input to guide the next must depend on the input alone:
#  - one processor, so that the encoder's helper threads are the same on every machine (none)
#    and the join's two threads take their turns alike;
#  - no address randomisation, since some paths depend on where the heap and the libraries lie;
#  - the edges run, not how often each ran: two threads taking turns run some code a number of
#    times that depends on the turns (fuzz/coverage-ignore.txt leaves the hand-over code out);
#  - no values of compares, which hold addresses and times, as material for the mutations;
#  - no leak check after each input, which runs the input once more whenever a thread's frees
#    fall after the input's end; leaks are still reported when the fuzzer exits.
# Campaigns keep all of it: there variety is the point.
steady=()
if [ "$mode" = fixed ]; then
  first_cpu=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*\([0-9]*\).*/\1/p' /proc/self/status)
  steady=(taskset -c "$first_cpu")
  if setarch -R true 2>/dev/null; then
    steady=(setarch -R "${steady[@]}")
  else
    echo "note: address randomisation cannot be turned off here; the run may vary" >&2
  fi
fi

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
  case $mode in
    fixed)
      # New units go to a scratch folder that starts empty, so no run feeds the next.
      scratch="$dir/fixed-run-$name"
      rm -rf "$scratch" && mkdir -p "$scratch"
      echo "-- $name: $(fixed_runs "$name") inputs from seed $fixed_seed"
      [ -s "$list" ] && common+=(-seed_inputs=@"$list")
      run=("${steady[@]}" "$fuzzer" "${common[@]}" -seed="$fixed_seed"
           -runs="$(fixed_runs "$name")" -use_counters=0 -use_cmp=0 -detect_leaks=0 "$scratch")
      ;;
    campaign)
      corpus="$dir/corpus-$name"
      mkdir -p "$corpus"
      echo "-- $name: $minutes min over $workers processes"
      # -fork takes its seeds from the folders alone, and writes only to the first.
      mapfile -t seeds < <(committed_folders "$subsystem")
      run=("$fuzzer" "${common[@]}" -fork="$workers" -ignore_crashes=1 -ignore_timeouts=0
           -ignore_ooms=0 -max_total_time=$((minutes * 60)) "$corpus" "${seeds[@]}")
      ;;
    merge)
      corpus="$dir/corpus-$name"
      committed="$source/$subsystem/corpus"
      merged="$dir/merged-$name"
      rm -rf "$merged" && mkdir -p "$merged" "$corpus" "$committed"
      echo "-- $name: minimising into $committed"
      # Kept for its edges alone, as the fixed run counts them: that keeps the corpus small.
      run=("$fuzzer" -merge=1 -use_counters=0 -rss_limit_mb=4096 -timeout=60 "$merged"
           "$committed" "$corpus")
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
