// SPDX-License-Identifier: GPL-3.0-or-later
// The web touchpad's door next to the UDP door, in one run: the real program on a private Xvfb,
// its pairing link read from the QR codes of its pairing window, and then, interleaved sample by
// sample, a one-pixel move sent (a) as a UDP datagram to 127.0.0.1:8228 and (b) as a WebSocket
// text message on a paired connection to 127.0.0.1:8229, each timed from the send until
// XQueryPointer shows the pointer moved. Both doors feed finger 1, so the positions alternate.
//
// The program lists only the addresses of interfaces other than loopback, and the pairing window
// shows a code only for those: run it where this machine has one (e.g. a network namespace with
// a veth address, as the tests do).
//
// Usage: bench_web [samples per door, default 500]
#include <X11/Xlib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/chromium.h"
#include "tests/support/program.h"
#include "tests/support/websocketclient.h"
#include "tests/support/xobserver.h"
#include "tests/support/xserver.h"
#include "toolkit/scopedfd.h"

namespace glidewisp {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kStartX = 100, kStartY = 50;  // above the program's window

// Microseconds from `sent` until the pointer is at x; negative after a second.
double UsUntilX(const test::XClient& observer, int x, Clock::time_point sent) {
  while (observer.QueryPointer().x != x) {
    if (Clock::now() - sent > 1s) return -1;
    sched_yield();  // on 2 cores a busy poll would starve the program
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - sent).count();
}

void Print(const char* door, std::vector<double> samples, int lost) {
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double q) {
    return samples.empty() ? 0.0
                           : samples[std::min(samples.size() - 1, size_t(q * samples.size()))];
  };
  std::printf("%-32s %8zu %8.1f %8.1f %8.1f %8.1f %6d\n", door, samples.size(), at(0), at(0.5),
              at(0.9), at(0.99), lost);
}

int Run(int samples) {
  test::XvfbServer::Options wide;
  wide.screen = "12000x768x24";  // room for every one-pixel move
  test::XvfbServer server(wide);
  test::Program program(server.DisplayName());
  const auto links = test::ReadPairingLinks(server.DisplayName());
  if (links.empty()) {
    std::fprintf(stderr, "bench_web: no pairing link (no address besides loopback here?)\n");
    return 1;
  }
  const std::string token = links.front().substr(links.front().find('#') + 1);
  auto paired = test::WebSocketClient::Connect("ws://127.0.0.1:8229/ws", {"glidewisp", token});
  if (!paired.socket) {
    std::fprintf(stderr, "bench_web: the WebSocket was refused (%u)\n", paired.status);
    return 1;
  }

  test::XClient observer(server.DisplayName());
  Display* display = observer.get();
  XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, kStartX, kStartY);
  XSync(display, False);

  ScopedFd udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(test::kTouchPort);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto sendUdp = [&](const std::string& text) {
    ::sendto(udp.get(), text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof to);
  };

  // Finger 1 down, then moves of +1 alternating between the doors; a move waits for the one
  // before it to show, so the two doors never race.
  sendUdp("E1:0,0");
  sendUdp("B1:0,0");
  std::vector<double> byUdp, byWeb;
  int lostUdp = 0, lostWeb = 0;
  const int warmup = 20;
  for (int i = 1; i <= 2 * (samples + warmup); ++i) {
    const std::string move = "M1:" + std::to_string(i) + ",0";
    const bool web = i % 2 == 0;
    const auto sent = Clock::now();
    web ? paired.socket->Send(move) : sendUdp(move);
    const double us = UsUntilX(observer, kStartX + i, sent);
    if (i <= 2 * warmup) continue;
    if (us < 0) {
      (web ? lostWeb : lostUdp)++;
      // Resynchronise on the pointer for the next sample.
      XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, kStartX + i, kStartY);
      XSync(display, False);
      continue;
    }
    (web ? byWeb : byUdp).push_back(us);
  }
  sendUdp("E1:0,0");

  std::printf("One-pixel move to the pointer, interleaved, microseconds\n");
  std::printf("%-32s %8s %8s %8s %8s %8s %6s\n", "door", "samples", "min", "median", "p90", "p99",
              "lost");
  Print("UDP datagram (8228/udp)", byUdp, lostUdp);
  Print("WebSocket message (8229/tcp)", byWeb, lostWeb);
  std::printf("program resident memory: %ld KiB\n", program.ResidentKiB());
  return 0;
}

}  // namespace
}  // namespace glidewisp

int main(int argc, char** argv) {
  const int samples = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
  try {
    return glidewisp::Run(samples);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_web: %s\n", error.what());
    return 1;
  }
}
