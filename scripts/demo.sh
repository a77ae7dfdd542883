#!/usr/bin/env bash
# Builds the helpers and runs them on their built-in sample: a few request lines to the grab
# helper, with every reply shown.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
requests='{"id":1,"op":"status"}
{"id":"two","op":"Status"}
{"id":[3],"op":"grab","pid":1}
[1,2,3]
{}'
echo "$requests" | sed 's/^/> /'
echo "$requests" | build/viewer-grab/kelm-viewer-grab | sed 's/^/< /'
