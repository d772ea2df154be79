#!/usr/bin/env bash
# Sets up, builds (with AddressSanitizer and UBSan) and runs every test; also checks that our
# sources are formatted as .clang-format says and that the program builds with clang without a
# warning. Every check runs even when an earlier one fails; the status is non-zero if any failed.
# Each test starts its own Xvfb (and tray, window manager or HTTP server where it needs one).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --tests
jobs="$(nproc)"
failed=()

# Formatting: every C++ source and header of ours (not the build directories).
echo "== clang-format"
mapfile -t sources < <(find . \( -path './build*' -o -path './.git' -o -path './out' \) -prune \
                         -o -type f \( -name '*.cpp' -o -name '*.h' \) -print | sort)
unformatted=()
for source in "${sources[@]}"; do
  clang-format --dry-run --Werror "$source" >/dev/null 2>&1 || unformatted+=("${source#./}")
done
if [[ ${#unformatted[@]} -gt 0 ]]; then
  echo "Not formatted (clang-format -i FILE shows the fix):"
  printf '  %s\n' "${unformatted[@]}"
  failed+=(clang-format)
fi

# A Release build with clang, warnings as errors, so code that only gcc accepts shows up here.
echo "== clang build"
if CC=clang CXX=clang++ cmake -S . -B build-clang -DCMAKE_BUILD_TYPE=Release \
     -DGLIDEWISP_TESTS=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null &&
   cmake --build build-clang -j"$jobs"; then
  :
else
  failed+=("clang build")
fi

# The test build: gcc, Debug, AddressSanitizer and UBSan.
echo "== test build"
build=build-test
if cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DGLIDEWISP_SANITIZE=ON \
     -DGLIDEWISP_SITE=127.0.0.1:18080 -DGLIDEWISP_TESTS=ON >/dev/null &&
   cmake --build "$build" -j"$jobs"; then
  echo "== tests"
  (cd "$build" && ctest --output-on-failure -j2 --timeout 600) || failed+=(tests)
else
  failed+=("test build")
fi

if [[ ${#failed[@]} -gt 0 ]]; then
  printf 'FAILED: %s\n' "${failed[@]}"
  echo "($((SECONDS / 60)) min $((SECONDS % 60)) s)"
  exit 1
fi
echo "All checks passed in $((SECONDS / 60)) min $((SECONDS % 60)) s."
