#!/usr/bin/env bash
# fuzz.sh <build-dir> [seconds]: runs every fuzzer built in <build-dir> for a bounded time
# (default 30 s each). Everything a fuzzer writes stays in the build tree: its corpus in
# <build-dir>/corpus-<fuzzer>/, the input that made it fail in <build-dir>/crashes/<fuzzer>/.
# Inputs that once made a fuzzer fail are kept in fuzz/<subsystem>/regressions/ and replayed
# first, so a fault that came back shows at once rather than when the fuzzer finds it again.
# A failing fuzzer's whole report is shown; the script fails when any fuzzer did.
set -euo pipefail
dir=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/../fuzz" && pwd)
seconds=${2:-30}
failed=()
for fuzzer in "$dir"/fuzz/*/fuzz-*; do
  [ -x "$fuzzer" ] || continue
  name=$(basename "$fuzzer")
  corpus="$dir/corpus-$name"
  crashes="$dir/crashes/$name"
  report="$dir/$name.log"
  mkdir -p "$corpus" "$crashes"
  regressions="$source/$(basename "$(dirname "$fuzzer")")/regressions"
  seeds=()
  [ -d "$regressions" ] && seeds=("$regressions")
  echo "-- $name"
  # Run from the build tree, so that nothing the fuzzer writes lands in the checkout.
  if (cd "$dir" && "$fuzzer" -max_total_time="$seconds" -rss_limit_mb=4096 \
        -print_final_stats=0 -artifact_prefix="$crashes/" "$corpus" "${seeds[@]}") >"$report" 2>&1; then
    tail -n 3 "$report"
  else
    echo "!! $name failed; its whole report ($report):" >&2
    cat "$report" >&2
    echo "!! $name: the input that made it fail is in $crashes/" >&2
    failed+=("$name")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "!! fuzzers that failed: ${failed[*]}" >&2
  exit 1
fi
