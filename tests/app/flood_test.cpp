// SPDX-License-Identifier: GPL-3.0-or-later
// Flood and soak: the real program on Xvfb takes 100 000 datagrams from loopback — valid moves,
// random bytes, 9000-byte datagrams, empty ones, bogus fingers, near misses of the format — then
// a valid tap. It must stay up, show no dialog, keep its memory, still click, and still end
// through its tray menu.
//
// The datagrams go out in three phases:
//   warm-up  5 000, paced: every one is handled; resident memory is measured after it
//   burst   20 000, unthrottled: far more than the socket can queue, so the kernel drops most
//   soak    75 000, paced to the program's own speed: every one is handled
// "Paced" means the sender pauses while the socket's receive queue is well filled, so the program
// never waits for work and the kernel drops nothing. The figures (datagrams handled and dropped,
// memory, time) are printed for docs/reliability.md.
#include <gtest/gtest.h>
// Xlib after GoogleTest: its macros (None, Bool…) clash with GoogleTest's names.
#include <X11/Xlib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program.h"
#include "tests/support/tray.h"
#include "tests/support/xobserver.h"
#include "tests/support/xserver.h"

namespace glidewisp::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Where the flood leaves the pointer: off the program's window (399,204 226×360), so that
// wheel notches from the flood land on the root window.
constexpr int kRestX = 200, kRestY = 150;

// The program's socket as the kernel reports it in /proc/net/udp.
struct SocketState {
  long queuedBytes = 0;  // rx_queue: memory charged to the receive queue
  long drops = 0;        // datagrams dropped because the queue was full
};

std::optional<SocketState> ReadSocketState(std::uint16_t port) {
  std::ifstream in("/proc/net/udp");
  std::string line;
  std::getline(in, line);  // header
  char suffix[8];
  std::snprintf(suffix, sizeof suffix, ":%04X", port);
  while (std::getline(in, line)) {
    // sl local rem st tx_queue:rx_queue tr:tm retrnsmt uid timeout inode ref pointer drops
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode, ref,
        pointer;
    long drops = 0;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode >> ref >> pointer >> drops;
    if (local.size() < 5 || local.substr(local.size() - 5) != suffix) continue;
    SocketState result;
    result.queuedBytes = std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
    result.drops = drops;
    return result;
  }
  return std::nullopt;
}

long DefaultReceiveBuffer() {
  std::ifstream in("/proc/sys/net/core/rmem_default");
  long bytes = 0;
  in >> bytes;
  return bytes > 0 ? bytes : 212992;
}

// The mix of datagrams, from a fixed seed so that a failure can be replayed.
class FloodMix {
 public:
  explicit FloodMix(unsigned seed) : random_(seed) {}

  std::string Next() {
    const int kind = Uniform(0, 99);
    if (kind < 30) {
      // A valid move of finger 1, back and forth by a few pixels so the pointer never reaches
      // an edge of the screen.
      flip_ = !flip_;
      return flip_ ? "M1:1002,1001" : "M1:1000,1000";
    }
    if (kind < 34) return "B1:1000,1000";
    if (kind < 59) return RandomBytes(Uniform(1, 64));
    if (kind < 61) return Big();
    if (kind < 66) return "";
    if (kind < 81) return BogusFinger();
    return NearMiss();
  }

 private:
  int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  std::string RandomBytes(int length) {
    std::string bytes(static_cast<std::size_t>(length), '\0');
    for (char& c : bytes) c = static_cast<char>(Uniform(0, 255));
    return bytes;
  }

  // 9000 bytes, of which the program reads the first 8192: random bytes, a valid move whose y
  // runs on in digits, or padding after a valid move.
  std::string Big() {
    switch (Uniform(0, 2)) {
      case 0:
        return RandomBytes(9000);
      case 1:
        return "M1:1000," + std::string(8992, '7');
      default:
        return "M1:1000,1000" + std::string(8988, ' ');
    }
  }

  // Valid datagrams of fingers that have no slot: they only open and close the move gate (which
  // turns finger-1 moves into wheel notches meanwhile), or fail conversion. No finger number here
  // is 1, 2 or 3 modulo 256, so none of them can click.
  std::string BogusFinger() {
    static const char* const kLetters[] = {"B", "M", "E", "C"};
    static const char* const kFingers[] = {
        "0",   "6",   "7",    "-1",         "255",        "-3",
        "99",  "128", "1000", "2147483648", "4294967296", "99999999999999999999",
        "$FF", "-0",  "%110"};
    return std::string(kLetters[Uniform(0, 3)]) + kFingers[Uniform(0, 14)] + ":" +
           std::to_string(Uniform(-5, 5)) + "," + std::to_string(Uniform(-5, 5));
  }

  // Near misses of the format, mostly rejected by the conversion; a lower-case letter is stored
  // without firing a rule, and a NUL ends a number early, so the last one is a valid move.
  std::string NearMiss() {
    using namespace std::string_literals;  // keeps the NUL bytes inside the literals
    static const std::vector<std::string> kNearMisses = {"M1:"s,
                                                         "M1:1000"s,
                                                         "M1:1000,"s,
                                                         "M1:1000,1000,5"s,
                                                         "M1:1000,1000\n"s,
                                                         "M1: 1000,1000 "s,
                                                         "M1:1e3,1000"s,
                                                         "M1:1000.5,1000"s,
                                                         "M1:1000,99999999999999999999"s,
                                                         "M:1000,1000"s,
                                                         "M1,1000:1000"s,
                                                         "M1:--5,1000"s,
                                                         "M1:0x,1000"s,
                                                         "M1:$G,1000"s,
                                                         "m1:1000,1000"s,
                                                         ":::,,,"s,
                                                         "\xff\xfe\0M1:1,1"s,
                                                         "M1:1000,1000\0junk"s};
    return kNearMisses[static_cast<std::size_t>(Uniform(0, int(kNearMisses.size()) - 1))];
  }

  std::mt19937 random_;
  bool flip_ = false;
};

class FloodSender {
 public:
  FloodSender() : fd_(socket(AF_INET, SOCK_DGRAM, 0)), limit_(DefaultReceiveBuffer() / 4) {
    if (fd_ < 0) throw std::runtime_error("socket failed");
    to_.sin_family = AF_INET;
    to_.sin_port = htons(kTouchPort);
    to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  ~FloodSender() { close(fd_); }

  // Sends `count` datagrams of `mix`. Paced: whenever about a quarter of the socket's receive
  // buffer may have been filled since the last look, waits until the queue is below that mark.
  void Send(FloodMix& mix, int count, bool paced) {
    long sinceLook = 0;
    for (int i = 0; i < count; ++i) {
      const std::string datagram = mix.Next();
      // What the kernel charges for a datagram: its payload, twice over for large ones, plus
      // the buffer's own overhead.
      const long charge = 2 * static_cast<long>(datagram.size()) + 1024;
      if (paced && sinceLook + charge > limit_) {
        WaitUntil(
            [&] {
              const auto state = ReadSocketState(kTouchPort);
              return !state || state->queuedBytes < limit_;
            },
            30s, 0ms);
        sinceLook = 0;
      }
      sinceLook += charge;
      if (sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to_),
                 sizeof to_) == static_cast<ssize_t>(datagram.size()))
        ++sent_;
    }
  }
  long Sent() const { return sent_; }

 private:
  int fd_;
  long limit_;
  sockaddr_in to_{};
  long sent_ = 0;
};

// The viewable children of the root window: top-level windows, dialogs among them.
std::set<unsigned long> ViewableTopLevels(Display* display) {
  XSync(display, False);
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  std::set<unsigned long> result;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
    return result;
  for (unsigned i = 0; i < count; ++i)
    if (auto info = DescribeWindow(display, children[i]); info && info->viewable)
      result.insert(children[i]);
  if (children) XFree(children);
  return result;
}

std::string NameOf(Display* display, unsigned long window) {
  char* name = nullptr;
  std::string result = "(unnamed)";
  if (XFetchName(display, window, &name) && name) {
    result = name;
    XFree(name);
  }
  return result;
}

TEST(FloodTest, HundredThousandDatagramsLeaveItRunningClickingAndExiting) {
  ASSERT_TRUE(WaitUntil([] { return !UdpPortInUse(kTouchPort); }, 120s, 100ms))
      << "another program holds UDP port 8228";
  XvfbServer server;
  XClient client(server.DisplayName());
  Trayer tray(server.DisplayName());

  // AddressSanitizer's quarantine holds freed memory back for reuse later (up to 256 MB), which
  // would show as growth of the resident set; without it, what grows is what the program keeps.
  Program::Options options;
  options.env["ASAN_OPTIONS"] =
      "detect_leaks=0:quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
  // Another build of the program can be measured the same way, e.g. one without sanitizers.
  if (const char* binary = std::getenv("GLIDEWISP_FLOOD_BINARY")) options.binary = binary;
  Program program(server.DisplayName(), options);
  const auto main = WaitForWindow(client.get(), "Glidewisp", 30s);
  ASSERT_TRUE(main) << program.Stderr();
  ASSERT_TRUE(WaitUntil([] { return ReadSocketState(kTouchPort).has_value(); }, 10s));
  const auto shownBefore = ViewableTopLevels(client.get());

  auto expectNoDialog = [&](const char* phase) {
    for (unsigned long window : ViewableTopLevels(client.get()))
      EXPECT_TRUE(shownBefore.count(window)) << "a new window \"" << NameOf(client.get(), window)
                                             << "\" appeared during the " << phase;
  };
  auto drain = [&] {
    return WaitUntil(
        [] {
          const auto state = ReadSocketState(kTouchPort);
          return state && state->queuedBytes == 0;
        },
        60s, 1ms);
  };

  XWarpPointer(client.get(), None, DefaultRootWindow(client.get()), 0, 0, 0, 0, kRestX, kRestY);
  XSync(client.get(), False);

  FloodMix mix(8228);
  FloodSender sender;
  const long dropsAtStart = ReadSocketState(kTouchPort)->drops;
  const auto start = Clock::now();

  sender.Send(mix, 5000, true);
  ASSERT_TRUE(drain()) << "the warm-up was not taken in";
  const long residentBefore = program.ResidentKiB();
  expectNoDialog("warm-up");

  sender.Send(mix, 20000, false);
  ASSERT_TRUE(drain()) << "the burst was not taken in";
  const long dropsAfterBurst = ReadSocketState(kTouchPort)->drops;
  ASSERT_TRUE(program.Running()) << program.Stderr();
  expectNoDialog("burst");

  sender.Send(mix, 75000, true);
  ASSERT_TRUE(drain()) << "the soak was not taken in";
  const auto floodTime = Clock::now() - start;
  const long dropsAtEnd = ReadSocketState(kTouchPort)->drops;
  ASSERT_TRUE(program.Running()) << program.Stderr();
  expectNoDialog("soak");

  // Once a move sent after the flood shows, everything before it has been handled. C2 closes the
  // move gate the bogus fingers may have left open (it cannot click: finger 2 never touched).
  bool settled = false;
  for (int attempt = 0; attempt < 5 && !settled; ++attempt) {
    XWarpPointer(client.get(), None, DefaultRootWindow(client.get()), 0, 0, 0, 0, kRestX, kRestY);
    XSync(client.get(), False);
    SendDatagrams({"C2:0,0", "B1:0,0", "M1:3,4"});
    settled = WaitForPointer(client, kRestX + 3, kRestY + 4, 10s);
  }
  ASSERT_TRUE(settled) << "a move after the flood was not handled\n" << program.Stderr();
  const long residentAfter = program.ResidentKiB();

  RawInputObserver observer(server.DisplayName());
  SendDatagrams({"B1:50,50", "E1:50,50"});
  EXPECT_EQ(observer.WaitFor(2, 10s),
            (std::vector<RawInputEvent>{RawInputEvent::Press(1), RawInputEvent::Release(1)}))
      << "the tap after the flood did not click";

  const long sent = sender.Sent();
  const long burstDrops = dropsAfterBurst - dropsAtStart;
  const long pacedDrops = dropsAtEnd - dropsAfterBurst;
  std::printf(
      "flood: %ld datagrams sent in %.1f s; handled %ld, dropped by the kernel %ld (burst of "
      "20000: %ld dropped; paced phases: %ld dropped)\n"
      "flood: resident memory %ld KiB after the warm-up, %ld KiB at the end (%+ld KiB)\n",
      sent, std::chrono::duration<double>(floodTime).count(), sent - burstDrops - pacedDrops,
      burstDrops + pacedDrops, burstDrops, pacedDrops, residentBefore, residentAfter,
      residentAfter - residentBefore);
  EXPECT_EQ(sent, 100000);
  // The soak only soaks if the program really handled the paced datagrams.
  EXPECT_LT(pacedDrops, 800) << "the paced phases lost more than 1 % of their datagrams";
  EXPECT_LT(residentAfter - residentBefore, 5 * 1024) << "resident memory grew by 5 MB or more";

  // Exit: close the window to the tray, then "Exit" in the icon's menu.
  ASSERT_EQ(RunTool({"xdotool", "mousemove", "--window", std::to_string(main->id), "111", "312",
                     "click", "1"},
                    server.DisplayName()),
            "");
  std::optional<WindowInfo> icon;
  ASSERT_TRUE(WaitUntil(
      [&] { return (icon = FindTrayIcon(client.get(), "Glidewisp")).has_value(); }, 10s, 10ms))
      << "no icon in the tray after closing the window";
  const auto menu = OpenIconMenu(client.get(), server.DisplayName(), *icon, program.Pid());
  ASSERT_TRUE(menu) << "no menu on the icon's right button";
  ASSERT_EQ(
      RunTool({"xdotool", "mousemove", "--window", std::to_string(menu->id),
               std::to_string(menu->width / 2), std::to_string(menu->height / 2), "click", "1"},
              server.DisplayName()),
      "");
  const auto status = program.WaitForExit(2s);
  ASSERT_TRUE(status) << "still running 2 s after Exit";
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(program.Stderr(), "") << "the flood left messages behind";
}

}  // namespace
}  // namespace glidewisp::test
