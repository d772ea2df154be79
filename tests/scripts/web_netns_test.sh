#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The web touchpad and the sender rule across a real network. Network namespaces made here stand
# for the machine and the hosts around it, connected only to each other by veth pairs:
#
#   lan   10.200.1.2/24 ─┐ bridge br0 (10.200.1.254/24) in "router", which forwards
#   prog  10.200.1.1/24 ─┘        │
#   pub   203.0.113.5/24 ─────────┘ 203.0.113.1/24
#
# The program runs with its own Xvfb in "prog"; the test reads the pairing link from the QR codes
# of its "Connect a phone's browser" window. Expected: from lan (the program's own subnet) the
# paired WebSocket drives the pointer; from pub (a public address, routed) even the right token
# gets no WebSocket and no page, while the program lives and lan keeps working.
#
# Needs root (or CAP_NET_ADMIN and CAP_SYS_ADMIN), iproute2, xdotool, ImageMagick, zbarimg and
# python3-websockets; exits with 77 (skipped) where namespaces cannot be made.
set -euo pipefail

repo="${GLIDEWISP_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}"
build="${GLIDEWISP_BUILD_DIR:-$repo/build}"
program="$build/glidewisp"

test_name=web_netns_test
prefix="gww$$"
namespaces=(prog lan router pub)
work="$(mktemp -d /tmp/glidewisp-webnetns-XXXXXX)"
# shellcheck source=netns.bash
source "$(dirname "${BASH_SOURCE[0]}")/netns.bash"

for tool in ip Xvfb xdotool import zbarimg; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
/usr/bin/python3 -c 'import websockets' 2>/dev/null || skip "python3-websockets is not installed"
[[ -x "$program" ]] || fail "no program at $program (build it first)"
make_namespaces

ip -n "$prefix-router" link add br0 type bridge
ip -n "$prefix-router" link set br0 up
ip -n "$prefix-router" addr add 10.200.1.254/24 dev br0
for ns in prog lan; do
  link_to_router "$ns" "to-$ns"
  ip -n "$prefix-router" link set "to-$ns" master br0
done
link_to_router pub to-pub
ip -n "$prefix-router" addr add 203.0.113.1/24 dev to-pub
in_ns router sysctl -qw net.ipv4.ip_forward=1
ip -n "$prefix-prog" addr add 10.200.1.1/24 dev eth0
ip -n "$prefix-prog" route add default via 10.200.1.254
ip -n "$prefix-lan" addr add 10.200.1.2/24 dev eth0
ip -n "$prefix-pub" addr add 203.0.113.5/24 dev eth0
ip -n "$prefix-pub" route add default via 203.0.113.1

wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.05
  done
}
x() { in_ns prog env DISPLAY="$display" "$@"; }
pointer() { x xdotool getmouselocation | sed -E 's/^x:([0-9-]+) y:([0-9-]+).*/\1 \2/'; }
pointer_is() { [[ "$(pointer)" == "$1 $2" ]]; }
running() { kill -0 "$program_pid" 2>/dev/null; }

# client FROM MESSAGE...: a WebSocket from host FROM with the pairing token; prints "open" and
# sends the messages, or prints why it was refused.
client() {
  local from="$1"
  shift
  in_ns "$from" /usr/bin/python3 - "$token" "$@" <<'PY'
import asyncio, sys, websockets
async def main(token, messages):
    try:
        async with websockets.connect("ws://10.200.1.1:8229/ws", subprotocols=["glidewisp", token],
                                      open_timeout=10) as ws:
            print("open")
            for m in messages:
                await ws.send(m)
            await asyncio.sleep(0.3)
    except Exception as error:
        print("refused:", type(error).__name__)
asyncio.run(main(sys.argv[1], sys.argv[2:]))
PY
}
# page FROM: the HTTP status of the page for host FROM, 000 when there is no answer.
page() { in_ns "$1" /usr/bin/python3 -c '
import http.client
try:
    c = http.client.HTTPConnection("10.200.1.1", 8229, timeout=10)
    c.request("GET", "/")
    print(c.getresponse().status)
except Exception:
    print("000")'; }

# ---------------------------------------------------------------------------------------------

ip netns exec "$prefix-prog" Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset \
  3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
has_display() { [[ -s "$work/display" ]]; }
wait_for 10 has_display || fail "Xvfb did not start"
display=":$(head -n1 "$work/display")"

ip netns exec "$prefix-prog" env DISPLAY="$display" "$program" >/dev/null 2>"$work/program.err" &
program_pid=$!
has_window() { x xdotool search --onlyvisible --name '^Glidewisp$' >/dev/null; }
wait_for 30 has_window || fail "the program's window did not appear"

# The pairing link, as a user gets it: a click on the address list, then the QR code.
window="$(x xdotool search --onlyvisible --name '^Glidewisp$' | head -n1)"
eval "$(x xdotool getwindowgeometry --shell "$window")"
x xdotool mousemove $((X + WIDTH / 2)) $((Y + 55)) click 1
has_pairing() { x xdotool search --onlyvisible --name "^Connect a phone's browser\$" >/dev/null; }
wait_for 20 has_pairing || fail "the pairing window did not appear"
pairing="$(x xdotool search --onlyvisible --name "^Connect a phone's browser\$" | head -n1)"
decoded() {
  x import -window "$pairing" "$work/pairing.png" 2>/dev/null &&
    zbarimg -q --raw "$work/pairing.png" 2>/dev/null | grep '^http://10.200.1.1:8229/#' >"$work/link"
}
wait_for 20 decoded || fail "no QR code with the link for 10.200.1.1"
token="$(sed -E 's/.*#//' "$work/link")"
[[ "$token" =~ ^[0-9a-f]{32}$ ]] || fail "the link carries no token: $(cat "$work/link")"

x xdotool mousemove 300 300
[[ "$(client lan B1:0,0 M1:10,0 E1:10,0)" == open ]] || fail "lan got no WebSocket"
wait_for 10 pointer_is 310 300 || fail "a drag from lan did not move the pointer (at $(pointer))"
echo "web_netns_test: lan is paired and drives the pointer"

result="$(client pub B1:0,0 M1:0,50 E1:0,50)"
[[ "$result" == refused:* ]] || fail "pub got a WebSocket with the token: $result"
[[ "$(page pub)" == 000 ]] || fail "pub got an answer to its page request"
[[ "$(page lan)" == 200 ]] || fail "lan did not get the page"
running || fail "the program ended after the connections from pub"
echo "web_netns_test: pub is refused before any request is read ($result)"

[[ "$(client lan B1:0,0 M1:0,7 E1:0,7)" == open ]] || fail "lan got no WebSocket afterwards"
wait_for 10 pointer_is 310 307 || fail "after pub, a drag from lan moved the pointer to $(pointer)"
running || fail "the program ended"
echo "web_netns_test: passed"
