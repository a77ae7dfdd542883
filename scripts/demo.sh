#!/usr/bin/env bash
# Installs what is missing, builds, and runs both helpers on their built-in sample: the grab
# helper against the sample viewer on a private Xvfb (status, grab with a dump, grab again
# through the region shortcut, warm, a grab from the stream, a size that is not there, stop),
# then a join of two sample media files. Output files go to out/ (or the folder given).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh >/dev/null
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target kelm-demo >/dev/null
build/tools/demo/kelm-demo "${1:-out}"
