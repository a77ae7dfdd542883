#!/usr/bin/env bash
# Installs what is missing, builds every tree and runs every test:
#   clang's check of the lock annotations, the normal build (warnings as errors),
#   AddressSanitizer + UndefinedBehaviorSanitizer, ThreadSanitizer for the concurrency tests,
#   and each fuzzer for a fixed number of inputs from a fixed seed (the same tree, the same answer).
set -euo pipefail
cd "$(dirname "$0")/.."
# The tests start the desktops they need. Run from a Wayland session, the helpers of the X11
# tests would otherwise serve that session's native windows too, and ask its desktop (a portal's
# picker) for the permission that their X server alone grants.
unset WAYLAND_DISPLAY
jobs=$(nproc)

scripts/install-deps.sh

echo "== include layers"
scripts/check-includes.sh

echo "== lock annotations (clang -Wthread-safety; libraries and programs, no tests)"
CC=clang CXX=clang++ scripts/build.sh build-tsa -DCMAKE_BUILD_TYPE=Debug -DKELM_WERROR=ON \
  -DKELM_TESTS=OFF -DKELM_BENCH=OFF

echo "== build"
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELM_WERROR=ON
(cd build && ctest --output-on-failure -j "$jobs")

echo "== package"
scripts/check-package.sh build

echo "== address + undefined behaviour sanitizers"
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DKELM_SANITIZE=address,undefined -DKELM_BENCH=OFF
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j "$jobs" -LE no-sanitizer)

echo "== thread sanitizer"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELM_SANITIZE=thread \
  -DKELM_BENCH=OFF >/dev/null
cmake --build build-tsan --target tsan-tests
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j "$jobs" -L tsan)

echo "== fuzzers (fixed inputs from a fixed seed)"
CC=clang CXX=clang++ scripts/build.sh build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELM_FUZZ=ON \
  -DKELM_BENCH=OFF -DKELM_TESTS=OFF
scripts/fuzz.sh build-fuzz

echo "== all tests passed"
