#!/usr/bin/env bash
# Installs what is missing, builds, and runs both helpers on their built-in sample: the grab
# helper against the sample viewer on a private Xvfb (status, grab with a dump, grab again
# through the region shortcut, warm, a grab from the stream, a size that is not there, stop),
# then a join of two sample media files. Output files go to out/ (or the folder given).
# Says what each step is as it starts it; when one fails, shows its command and its output.
set -euo pipefail
cd "$(dirname "$0")/.."
output=$(mktemp)
trap 'rm -f "$output"' EXIT

# step <what> <command...>: announces the step, runs the command with its output kept aside,
# and on failure shows the command and that output, then stops.
step() {
  local what=$1
  shift
  echo "demo: $what"
  if ! "$@" >"$output" 2>&1; then
    echo "demo: this failed: $*" >&2
    cat "$output" >&2
    exit 1
  fi
}

step "checking the Debian packages it needs, installing any that are missing" \
  scripts/install-deps.sh
step "configuring the build in build/ (CMake, Ninja)" \
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
step "building kelm-viewer-grab, kelm-media-join, the sample viewer and the demo driver" \
  cmake --build build --target kelm-demo
exec build/tools/demo/kelm-demo "${1:-out}"
