#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck disable=SC2016  # awk programs in single quotes
# The sender rule across a real network. Network namespaces made here stand for the machine and
# the hosts around it; only they are connected, by veth pairs, so no datagram of this test can
# leave them. The program runs with its own Xvfb in the "prog" namespace:
#
#   lan     10.200.1.2/24 ─┐
#   pubnet  198.51.100.2/24┤ bridge br0 (10.200.1.254/24) in "router"
#   prog    10.200.1.1/24 ─┘        │ router forwards between its links
#   far     10.200.2.2/24 ──────────┤ 10.200.2.1/24
#   pub     203.0.113.5/24 ─────────┘ 203.0.113.1/24
#
# Expected: lan (the program's own subnet) and far (another private subnet, routed) drive the
# pointer; pub (a public address, routed) is ignored; pubnet (public, on the program's link) is
# ignored while the program has no address in 198.51.100.0/24 and is heard once it gets one.
# The program keeps running throughout, and its diagnostic log (GLIDEWISP_DEBUG=1) names each
# sender and whether it was heard.
#
# Needs root (or CAP_NET_ADMIN and CAP_SYS_ADMIN) and iproute2; exits with 77 (skipped) where
# namespaces cannot be made.
set -euo pipefail

repo="${GLIDEWISP_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}"
build="${GLIDEWISP_BUILD_DIR:-$repo/build}"
program="$build/glidewisp"
sender="$build/tools/glidewisp-send"

test_name=netns_test
prefix="gwt$$"
namespaces=(prog lan pubnet router far pub)
work="$(mktemp -d /tmp/glidewisp-netns-XXXXXX)"
# shellcheck source=netns.bash
source "$(dirname "${BASH_SOURCE[0]}")/netns.bash"

for tool in ip Xvfb xdotool; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[[ -x "$program" ]] || fail "no program at $program (build it first)"
[[ -x "$sender" ]] || fail "no glidewisp-send at $sender (build it first)"
make_namespaces

ip -n "$prefix-router" link add br0 type bridge
ip -n "$prefix-router" link set br0 up
ip -n "$prefix-router" addr add 10.200.1.254/24 dev br0
for ns in prog lan pubnet; do
  link_to_router "$ns" "to-$ns"
  ip -n "$prefix-router" link set "to-$ns" master br0
done
link_to_router far to-far
ip -n "$prefix-router" addr add 10.200.2.1/24 dev to-far
link_to_router pub to-pub
ip -n "$prefix-router" addr add 203.0.113.1/24 dev to-pub
in_ns router sysctl -qw net.ipv4.ip_forward=1

ip -n "$prefix-prog" addr add 10.200.1.1/24 dev eth0
ip -n "$prefix-prog" route add default via 10.200.1.254
ip -n "$prefix-lan" addr add 10.200.1.2/24 dev eth0
ip -n "$prefix-far" addr add 10.200.2.2/24 dev eth0
ip -n "$prefix-far" route add default via 10.200.2.1
ip -n "$prefix-pub" addr add 203.0.113.5/24 dev eth0
ip -n "$prefix-pub" route add default via 203.0.113.1
# On the program's link but in a subnet of its own: the program is reached directly.
ip -n "$prefix-pubnet" addr add 198.51.100.2/24 dev eth0
ip -n "$prefix-pubnet" route add 10.200.1.0/24 dev eth0

# ---------------------------------------------------------------------------------------------
# Helpers

# wait_for SECONDS COMMAND...: polls COMMAND until it succeeds; fails after SECONDS.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.02
  done
}

pointer() {
  in_ns prog env DISPLAY="$display" xdotool getmouselocation | sed -E 's/^x:([0-9-]+) y:([0-9-]+).*/\1 \2/'
}
pointer_is() { [[ "$(pointer)" == "$1 $2" ]]; }
warp() { in_ns prog env DISPLAY="$display" xdotool mousemove --sync "$1" "$2"; }
running() { kill -0 "$program_pid" 2>/dev/null; }

# UDP datagrams the kernel of the program's namespace has delivered to a socket so far.
delivered() { in_ns prog awk '/^Udp:/ && $2 ~ /^[0-9]+$/ { print $2 }' /proc/net/snmp; }
# Bytes waiting in the receive queue of the program's socket (port 8228 is 0x2024).
queued() {
  local hex
  hex="$(in_ns prog awk '$2 ~ /:2024$/ { split($5, q, ":"); print q[2] }' /proc/net/udp)"
  [[ -z "$hex" ]] || echo $((16#$hex))
}
taken_in() { [[ "$(queued)" == 0 ]]; }
at_least() { (($($1) >= $2)); }

# send FROM DATAGRAM...: the datagrams from host FROM to the program, as the phone app sends them.
send() {
  local from="$1"
  shift
  in_ns "$from" "$sender" --host 10.200.1.1 -- "$@"
}

# A drag of (10, 0) from FROM: B, M and E of finger 1. The E leaves finger 1 lifted, so that a
# move that arrives without its touch-down moves nothing.
drag() { send "$1" B1:0,0 M1:10,0 E1:10,0; }

expect_heard() {
  local from="$1"
  warp 300 300
  drag "$from"
  wait_for 10 pointer_is 310 300 || fail "a drag from $from did not move the pointer (at $(pointer))"
  running || fail "the program ended after datagrams from $from"
  echo "netns_test: $from is heard"
}

# The datagrams reach the program's socket and are taken from it, and the pointer stays; a drag
# from lan afterwards still works.
expect_ignored() {
  local from="$1" before
  warp 300 300
  before="$(delivered)"
  drag "$from"
  wait_for 10 at_least delivered $((before + 3)) || fail "the datagrams from $from never arrived"
  wait_for 10 taken_in || fail "the program did not take the datagrams from $from"
  send lan B1:0,0 M1:0,7 E1:0,7
  wait_for 10 pointer_is 300 307 ||
    fail "after datagrams from $from the pointer is at $(pointer), not 300 307"
  running || fail "the program ended after datagrams from $from"
  echo "netns_test: $from is ignored"
}

# ---------------------------------------------------------------------------------------------
# The program

# Started by ip itself (not through a shell function), so that $! is the server's own PID.
ip netns exec "$prefix-prog" Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset \
  3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
has_display() { [[ -s "$work/display" ]]; }
wait_for 10 has_display || fail "Xvfb did not start"
display=":$(head -n1 "$work/display")"

ip netns exec "$prefix-prog" env DISPLAY="$display" GLIDEWISP_DEBUG=1 "$program" >/dev/null \
  2>"$work/program.err" &
program_pid=$!
listening() { [[ -n "$(queued)" ]]; }
wait_for 30 listening || fail "the program does not listen on port 8228"
has_window() { in_ns prog env DISPLAY="$display" xdotool search --onlyvisible --name '^Glidewisp$' >/dev/null; }
wait_for 30 has_window || fail "the program's window did not appear"

expect_heard lan
expect_heard far
expect_ignored pub
expect_ignored pubnet

# The program's own interfaces are looked at again when an unknown public sender appears (at
# most once a second): once the link has an address in 198.51.100.0/24, pubnet is heard.
ip -n "$prefix-prog" addr add 198.51.100.1/24 dev eth0
warp 300 300
moved() { [[ "$(pointer)" != "300 300" ]]; }
drag_until_moved() {
  drag pubnet
  wait_for 1 moved
}
wait_for 10 drag_until_moved || fail "pubnet is not heard after the program's link joined its subnet"
pointer_is 310 300 || fail "a drag from pubnet moved the pointer to $(pointer), not 310 300"
running || fail "the program ended"
echo "netns_test: pubnet is heard once 198.51.100.1/24 is on the program's link"

# When the address goes away, the subnet stops counting once the rule's list is a second old,
# though pubnet was heard all along.
ip -n "$prefix-prog" addr del 198.51.100.1/24 dev eth0
sleep 1.1
expect_ignored pubnet
echo "netns_test: pubnet is ignored again once 198.51.100.1/24 is gone from the program's link"

for line in "10.200.1.2:[0-9]+ \(6 bytes\): handled" "10.200.2.2:[0-9]+ \(6 bytes\): handled" \
            "203.0.113.5:[0-9]+ \(6 bytes\): ignored sender" \
            "198.51.100.2:[0-9]+ \(6 bytes\): ignored sender" \
            "198.51.100.2:[0-9]+ \(6 bytes\): handled"; do
  grep -qE "^glidewisp: datagram from $line\$" "$work/program.err" ||
    fail "the diagnostic log has no line like '$line'"
done
echo "netns_test: passed"
