#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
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
  ctest_command=(ctest --output-on-failure -j2 --timeout 600)
  if [[ $(id -u) -eq 0 ]] && unshare --net true 2>/dev/null; then
    # The tests talk to the program on its fixed UDP port 8228. As root they run in a network
    # namespace of their own, so that a Glidewisp running on this desktop neither hears their
    # datagrams nor takes them away. The namespace gets interfaces of its own for the address
    # list to show (best effort): two addresses on one link, an address on a bridge that is down,
    # and one address on two links.
    (cd "$build" && unshare --net bash -c '
      ip link set lo up || exit 1
      {
        ip link add gwtest0 type veth peer name gwtest1
        ip link set gwtest0 up && ip link set gwtest1 up
        ip addr add 192.168.77.10/24 dev gwtest0
        ip addr add 10.77.0.10/16 dev gwtest0
        ip addr add 192.168.77.10/32 dev gwtest1
        ip link add gwtest2 type bridge
        ip addr add 172.20.77.10/24 dev gwtest2
      } || true
      exec "$@"' ctest "${ctest_command[@]}") || failed+=(tests)
  else
    echo "(not root: the tests share this machine's network; a running Glidewisp may interfere)"
    (cd "$build" && "${ctest_command[@]}") || failed+=(tests)
  fi
else
  failed+=("test build")
fi

if [[ ${#failed[@]} -gt 0 ]]; then
  printf 'FAILED: %s\n' "${failed[@]}"
  echo "($((SECONDS / 60)) min $((SECONDS % 60)) s)"
  exit 1
fi
echo "All checks passed in $((SECONDS / 60)) min $((SECONDS % 60)) s."
