# SPDX-License-Identifier: GPL-3.0-or-later
# Shared by the tests that build a small network of namespaces around the program. Before sourcing
# it, a test sets: test_name (for messages), prefix (unique to this run: namespaces are
# "$prefix-NAME"), namespaces (their names, the program's first) and work (a temporary folder).
# The test sets xvfb_pid and program_pid once it starts them; cleanup ends them, ends whatever
# else runs in the namespaces, deletes the namespaces and the folder, and shows the program's
# standard error ($work/program.err) when the test failed.

xvfb_pid=""
program_pid=""

skip() {
  echo "$test_name: SKIPPED: $*"
  exit 77
}
fail() {
  echo "$test_name: FAILED: $*"
  exit 1
}

cleanup() {
  local status=$?
  set +e
  [[ -n "$program_pid" ]] && kill "$program_pid" 2>/dev/null && wait "$program_pid" 2>/dev/null
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  for ns in "${namespaces[@]}"; do
    for pid in $(ip netns pids "$prefix-$ns" 2>/dev/null); do kill "$pid" 2>/dev/null; done
    ip netns delete "$prefix-$ns" 2>/dev/null
  done
  if [[ $status -ne 0 && $status -ne 77 && -s "$work/program.err" ]]; then
    echo "$test_name: the program's standard error:"
    cat "$work/program.err"
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

in_ns() {
  local ns="$1"
  shift
  ip netns exec "$prefix-$ns" "$@"
}

# Makes every namespace with its loopback up; skips the test where namespaces cannot be made.
make_namespaces() {
  ip netns add "$prefix-${namespaces[0]}" 2>"$work/netns.err" ||
    skip "cannot create network namespaces here: $(cat "$work/netns.err")"
  for ns in "${namespaces[@]:1}"; do ip netns add "$prefix-$ns"; done
  for ns in "${namespaces[@]}"; do ip -n "$prefix-$ns" link set lo up; done
}

# A veth pair from namespace $1 (interface eth0) to the router (interface $2).
link_to_router() {
  ip link add name eth0 netns "$prefix-$1" type veth peer name "$2" netns "$prefix-router"
  ip -n "$prefix-$1" link set eth0 up
  ip -n "$prefix-router" link set "$2" up
}
