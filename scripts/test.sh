#!/usr/bin/env bash
# Sets up, builds (with AddressSanitizer and UBSan) and runs every test.
# Each test starts its own Xvfb (and tray, window manager or HTTP server where it needs one).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --tests
build=build-test
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DGLIDEWISP_SANITIZE=ON \
      -DGLIDEWISP_SITE=127.0.0.1:18080 -DGLIDEWISP_TESTS=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
cd "$build"
ctest --output-on-failure -j2 --timeout 600
