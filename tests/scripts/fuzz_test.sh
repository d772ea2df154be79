#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the libFuzzer targets in a clang build of their own (AddressSanitizer and UBSan) and runs
# each for a short while on a copy of its seed corpus. Fails on any crash, leak, sanitizer report
# or time-out; the input that caused it is kept and printed so it can become a unit-test row.
#   FUZZ_SECONDS   run time per target (default 30)
#   FUZZ_BUILD_DIR where to build (default: fuzz-clang inside the test build, or build-fuzz)
set -euo pipefail

repo="$(cd "$(dirname "$0")/../.." && pwd)"
seconds="${FUZZ_SECONDS:-30}"
if [[ -n "${FUZZ_BUILD_DIR:-}" ]]; then
  build="$FUZZ_BUILD_DIR"
elif [[ -n "${GLIDEWISP_BUILD_DIR:-}" ]]; then
  build="$GLIDEWISP_BUILD_DIR/fuzz-clang"
else
  build="$repo/build-fuzz"
fi
targets=(fuzz_datagram fuzz_version fuzz_pairing)

for tool in clang clang++; do
  command -v "$tool" >/dev/null || { echo "fuzz_test: $tool not found (scripts/setup.sh --tests)"; exit 1; }
done

echo "fuzz_test: configuring $build"
mkdir -p "$build"
CC=clang CXX=clang++ cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DGLIDEWISP_FUZZ=ON -DGLIDEWISP_TESTS=OFF -DGLIDEWISP_BENCH=OFF -DGLIDEWISP_SANITIZE=OFF \
  >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j2 --target "${targets[@]}"

work="$(mktemp -d /tmp/glidewisp-fuzz-XXXXXX)"
cleanup() { rm -rf "$work"; }
trap cleanup EXIT

failed=0
for target in "${targets[@]}"; do
  mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
  cp -R "$repo/fuzz/corpus/$target/." "$work/$target/corpus/"
  dict=()
  [[ -f "$repo/fuzz/$target.dict" ]] && dict=("-dict=$repo/fuzz/$target.dict")
  echo "fuzz_test: running $target for ${seconds}s"
  if ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
     "$build/fuzz/$target" "$work/$target/corpus" "${dict[@]}" -max_total_time="$seconds" \
       -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$work/$target/artifacts/" >"$work/$target/log" 2>&1; then
    grep -E '^(stat::number_of_executed_units|stat::new_units_added|#[0-9]+ *DONE)' \
      "$work/$target/log" | sed "s/^/  $target: /"
  else
    failed=1
    echo "fuzz_test: $target FAILED"
    tail -n 60 "$work/$target/log"
    for artifact in "$work/$target/artifacts"/*; do
      [[ -e "$artifact" ]] || continue
      keep="$build/$(basename "$artifact")-$target"
      cp "$artifact" "$keep"
      echo "fuzz_test: input kept in $keep; its bytes:"
      od -An -c "$artifact" | head -n 40
    done
  fi
done

[[ $failed -eq 0 ]] && echo "fuzz_test: no crash"
exit $failed
