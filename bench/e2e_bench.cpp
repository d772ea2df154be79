// SPDX-License-Identifier: GPL-3.0-or-later
// The real program end to end: touch datagrams over loopback UDP into the program running on a
// private Xvfb, and the pointer they move, read back over X.
//
//   (a) closed loop: one move, then poll XQueryPointer until the pointer has moved, a few hundred
//       times; next to the bare floor measured in the same run, interleaved sample by sample
//       (open a connection, one XTest motion, flush, close, then poll the pointer the same way);
//   (b) open loop: moves of +1 px at 240 Hz and at 1000 Hz for 10 s each; the pointer's total
//       displacement tells how many datagrams were lost; latency from each send until the
//       pointer shows it, when nothing was lost;
//   (c) idle CPU over 10 s and resident memory.
//
// The screen is 12000 px wide so that 10000 moves of +1 px never reach its edge.
//
// Usage: bench_e2e [closed-loop samples, default 500] [open-loop seconds, default 10]
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/program.h"
#include "tests/support/xserver.h"
#include "toolkit/scopedfd.h"

namespace glidewisp {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kScreenWidth = 12000;
constexpr int kStartX = 100, kStartY = 50;  // above the window, which sits at y 204..564

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct Stats {
  double median = 0, p99 = 0;  // microseconds
  size_t count = 0;
};

Stats Summarise(std::vector<double> samples) {
  if (samples.empty()) return {};
  std::sort(samples.begin(), samples.end());
  const size_t n = samples.size();
  return {samples[n / 2], samples[std::min(n - 1, n * 99 / 100)], n};
}

double Us(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

int PointerX(Display* display) {
  Window root, child;
  int x = 0, y = 0, wx, wy;
  unsigned mask;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &wx, &wy, &mask);
  return x;
}

void Warp(Display* display, int x, int y) {
  XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, x, y);
  XSync(display, False);
}

// Polls until the pointer is at x; false after `timeout`.
bool PollUntilX(Display* display, int x, Clock::duration timeout = 1s) {
  const auto deadline = Clock::now() + timeout;
  while (PointerX(display) != x) {
    if (Clock::now() > deadline) return false;
    // Between two queries, let whatever else waits for this core run: on a small machine the
    // program's threads may need it.
    sched_yield();
  }
  return true;
}

// One socket for all datagrams to 127.0.0.1:8228.
class Sender {
 public:
  Sender() : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
    to_.sin_family = AF_INET;
    to_.sin_port = htons(test::kTouchPort);
    to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  void Send(const std::string& datagram) const {
    sendto(fd_.get(), datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to_),
           sizeof to_);
  }

 private:
  ScopedFd fd_;
  sockaddr_in to_{};
};

std::string Move(long x) {
  return "M1:" + std::to_string(x) + ",0";
}

// CPU time of every thread of the process, in nanoseconds (the scheduler's own accounting, far
// finer than the clock ticks of /proc/PID/stat).
long long SchedNs(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(tasks.c_str()), closedir);
  if (!dir) return 0;
  long long total = 0;
  while (dirent* entry = readdir(dir.get())) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream in(tasks + "/" + entry->d_name + "/schedstat");
    long long ns = 0;
    if (in >> ns) total += ns;
  }
  return total;
}

long StatusKiB(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  return 0;
}

// Resident memory with each shared page divided among the processes that map it.
long PssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Pss:", 0) == 0) return std::atol(line.c_str() + 4);
  return 0;
}

// Datagrams the kernel dropped because a receive queue was full, machine-wide.
long RcvbufErrors() {
  std::ifstream in("/proc/net/snmp");
  std::string header, values;
  while (std::getline(in, header) && std::getline(in, values)) {
    if (header.rfind("Udp:", 0) != 0) continue;
    std::istringstream names(header), numbers(values);
    std::string name, number;
    while (names >> name && numbers >> number)
      if (name == "RcvbufErrors") return std::atol(number.c_str());
  }
  return -1;
}

// Sockets bound to UDP port 8228 on this machine. Anything beyond the program's own takes a share
// of the datagrams (the last one bound gets them), which spoils the figures: other test runs on
// the machine may start a program of their own at any time.
int SocketsOnTouchPort() {
  int count = 0;
  for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
    std::ifstream in(table);
    std::string line, slot, local;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      fields >> slot >> local;
      if (local.size() > 5 && local.compare(local.size() - 5, 5, ":2024") == 0) ++count;
    }
  }
  return count;
}

// Remembers whether another socket on the port was ever seen.
struct PortWatch {
  bool shared = false;
  void Look() { shared = shared || SocketsOnTouchPort() > 1; }
};

struct ClosedLoop {
  Stats e2e, floor, floorWithReads;
  int timeouts = 0;
  PortWatch port;
};

ClosedLoop RunClosedLoop(Display* observer, const std::string& displayName, const Sender& sender,
                         int samples) {
  Warp(observer, kStartX, kStartY);
  sender.Send("E1:0,0");
  sender.Send("B1:0,0");
  std::vector<double> e2e, floor, floorWithReads;
  ClosedLoop result;
  // A connection held open, as the GUI toolkit's is.
  DisplayPtr reader(XOpenDisplay(displayName.c_str()));
  const int warmup = 20;
  long finger = 0;
  for (int i = 0; i < warmup + samples; ++i) {
    if (i % 20 == 0) result.port.Look();
    // The program moves the pointer from kStartX to kStartX + 1 ...
    auto start = Clock::now();
    sender.Send(Move(++finger));
    if (!PollUntilX(observer, kStartX + 1)) {
      ++result.timeouts;
      Warp(observer, kStartX, kStartY);
      continue;
    }
    const double program = Us(Clock::now() - start);
    // ... and the floor moves it back the way the program's backend does it,
    start = Clock::now();
    {
      DisplayPtr d(XOpenDisplay(displayName.c_str()));
      XTestFakeMotionEvent(d.get(), 0, kStartX, kStartY, 0);
      XFlush(d.get());
    }
    PollUntilX(observer, kStartX);
    const double bare = Us(Clock::now() - start);
    // then once more, forth and back, with the two pointer reads that a relative move makes
    // first (the position to add the offset to, and the start of the motion).
    for (int target : {kStartX + 1, kStartX}) {
      start = Clock::now();
      PointerX(reader.get());
      PointerX(reader.get());
      {
        DisplayPtr d(XOpenDisplay(displayName.c_str()));
        XTestFakeMotionEvent(d.get(), 0, target, kStartY, 0);
        XFlush(d.get());
      }
      PollUntilX(observer, target);
      if (i >= warmup) floorWithReads.push_back(Us(Clock::now() - start));
    }
    if (i >= warmup) e2e.push_back(program), floor.push_back(bare);
  }
  sender.Send("E1:" + std::to_string(finger) + ",0");
  result.port.Look();
  result.e2e = Summarise(std::move(e2e));
  result.floor = Summarise(std::move(floor));
  result.floorWithReads = Summarise(std::move(floorWithReads));
  return result;
}

struct OpenLoop {
  int rate = 0;
  long sent = 0, moved = 0;
  long rcvbufErrors = 0;
  double cpuPercent = 0;  // of one core, the program while the datagrams came
  Stats latency;          // only when nothing was lost
  PortWatch port;
};

OpenLoop RunOpenLoop(Display* observer, const Sender& sender, pid_t program, int rate,
                     int seconds) {
  OpenLoop result;
  result.rate = rate;
  result.sent = static_cast<long>(rate) * seconds;
  Warp(observer, kStartX, kStartY);
  sender.Send("B1:0,0");

  std::vector<Clock::time_point> sentAt(result.sent);
  std::atomic<bool> done{false};
  const long errorsBefore = RcvbufErrors();
  const long long cpuBefore = SchedNs(program);
  const auto begin = Clock::now();
  std::thread sending([&] {
    const auto period = std::chrono::nanoseconds(1'000'000'000LL / rate);
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (long k = 0; k < result.sent; ++k) {
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
      sentAt[k] = Clock::now();
      sender.Send(Move(k + 1));
      next.tv_nsec += period.count();
      while (next.tv_nsec >= 1'000'000'000L) next.tv_nsec -= 1'000'000'000L, ++next.tv_sec;
    }
    done = true;
  });

  // The first time the pointer reached each position, polled every 100 us.
  std::vector<Clock::time_point> reachedAt;
  int last = kStartX;
  auto lastChange = Clock::now();
  auto lastLook = lastChange;
  result.port.Look();
  for (;;) {
    const int x = PointerX(observer);
    const auto now = Clock::now();
    if (x != last) {
      for (int p = last + 1; p <= x; ++p) reachedAt.push_back(now);
      last = x;
      lastChange = now;
    }
    if (now - lastLook > 50ms) result.port.Look(), lastLook = now;
    // Done when everything is sent and the pointer has been still for half a second.
    if (done && now - lastChange > 500ms) break;
    std::this_thread::sleep_for(100us);
  }
  sending.join();
  const double elapsed = Us(lastChange - begin) / 1e6;
  result.cpuPercent = 100.0 * (SchedNs(program) - cpuBefore) / 1e9 / elapsed;
  result.rcvbufErrors = RcvbufErrors() - errorsBefore;
  result.moved = last - kStartX;
  sender.Send("E1:" + std::to_string(result.sent) + ",0");

  if (result.moved == result.sent && static_cast<long>(reachedAt.size()) == result.sent) {
    std::vector<double> latencies;
    for (long k = 0; k < result.sent; ++k) latencies.push_back(Us(reachedAt[k] - sentAt[k]));
    result.latency = Summarise(std::move(latencies));
  }
  return result;
}

const char* Verdict(bool met) {
  return met ? "met" : "MISSED";
}

int Run(int samples, int seconds) {
  if (SocketsOnTouchPort() > 0) {
    std::fprintf(stderr, "bench_e2e: waiting for another program to leave UDP port 8228\n");
    if (!test::WaitUntil([] { return SocketsOnTouchPort() == 0; }, 300s, 100ms)) {
      std::fprintf(stderr, "bench_e2e: UDP port 8228 stays taken (see ss -ulpn)\n");
      return 1;
    }
  }
  test::XvfbServer server(test::XvfbServer::Options{
      .screen = std::to_string(kScreenWidth) + "x768x24", .extraArgs = {}, .startTimeout = 10s});
  DisplayPtr observer(XOpenDisplay(server.DisplayName().c_str()));
  if (!observer) {
    std::fprintf(stderr, "bench_e2e: cannot connect to %s\n", server.DisplayName().c_str());
    return 1;
  }
  test::Program program(server.DisplayName());
  const auto window = test::WaitForWindow(observer.get(), "Glidewisp", 30s);
  if (!window) {
    std::fprintf(stderr, "bench_e2e: the program's window did not appear\n%s\n",
                 program.Stderr().c_str());
    return 1;
  }
  const long rssAtStart = program.ResidentKiB();
  Sender sender;
  bool spoiled = false;
  auto note = [&](const PortWatch& watch) {
    if (!watch.shared) return "";
    spoiled = true;
    return "   SPOILED: another program listened on UDP 8228";
  };

  std::printf("Program %s, Xvfb %s (%dx768), pid %d\n\n", GLIDEWISP_BINARY,
              server.DisplayName().c_str(), kScreenWidth, static_cast<int>(program.Pid()));

  const ClosedLoop closed = RunClosedLoop(observer.get(), server.DisplayName(), sender, samples);
  const double ratio = closed.e2e.median / closed.floor.median;
  std::printf("(a) closed loop, %zu samples (times in us)      median        p99%s\n",
              closed.e2e.count, note(closed.port));
  std::printf("    datagram until the pointer has moved   %10.1f %10.1f\n", closed.e2e.median,
              closed.e2e.p99);
  std::printf("    floor: open, XTest motion, close, poll %10.1f %10.1f\n", closed.floor.median,
              closed.floor.p99);
  std::printf(
      "    ratio                                  %10.2f %10.2f   target median <= 1.3: %s\n",
      ratio, closed.e2e.p99 / closed.floor.p99, Verdict(ratio <= 1.3));
  std::printf("    floor + the two pointer reads of a move%10.1f %10.1f\n",
              closed.floorWithReads.median, closed.floorWithReads.p99);
  std::printf("    ratio to that                          %10.2f %10.2f\n",
              closed.e2e.median / closed.floorWithReads.median,
              closed.e2e.p99 / closed.floorWithReads.p99);
  if (closed.timeouts) std::printf("    %d moves never showed (1 s time-out)\n", closed.timeouts);
  std::printf("\n");

  std::printf("(b) open loop, +1 px per datagram for %d s\n", seconds);
  std::printf(
      "    rate     sent    moved     lost  rcvbuf drops  program CPU  latency median / p99\n");
  for (int rate : {240, 1000}) {
    const OpenLoop open = RunOpenLoop(observer.get(), sender, program.Pid(), rate, seconds);
    char latency[64] = "n/a (datagrams lost)";
    if (open.latency.count)
      std::snprintf(latency, sizeof latency, "%.0f / %.0f us", open.latency.median,
                    open.latency.p99);
    std::printf("    %4d %8ld %8ld %8ld %13ld %11.1f%%  %-20s%s%s\n", rate, open.sent, open.moved,
                open.sent - open.moved, open.rcvbufErrors, open.cpuPercent, latency,
                rate != 240               ? ""
                : open.sent == open.moved ? "   target no loss: met"
                                          : "   target no loss: MISSED",
                note(open.port));
  }
  std::printf(
      "    (rcvbuf drops: datagrams the kernel dropped machine-wide for a full receive "
      "queue)\n\n");

  // Idle: after the last picture has been hidden again (half a second after the last gesture).
  std::this_thread::sleep_for(1s);
  PortWatch idleWatch;
  idleWatch.Look();
  const long ticksBefore = program.CpuTicks();
  const long long nsBefore = SchedNs(program.Pid());
  const auto idleStart = Clock::now();
  std::this_thread::sleep_for(10s);
  const double idleSeconds = Us(Clock::now() - idleStart) / 1e6;
  const double idlePercent = 100.0 * (SchedNs(program.Pid()) - nsBefore) / 1e9 / idleSeconds;
  const long idleTicks = program.CpuTicks() - ticksBefore;
  idleWatch.Look();
  const long rss = program.ResidentKiB();
  const long hwm = StatusKiB(program.Pid(), "VmHWM");
  std::printf("(c) idle over %.1f s: CPU %.4f%% of a core   target < 0.1%%: %s%s\n", idleSeconds,
              idlePercent, Verdict(idlePercent < 0.1), note(idleWatch));
  std::printf(
      "    (%ld clock ticks of 10 ms in /proc/PID/stat; the percentage comes from the "
      "threads' schedstat)\n",
      idleTicks);
  std::printf(
      "    resident memory (VmRSS): %.1f MiB after start, %.1f MiB at the end, peak %.1f "
      "MiB   target < 25 MiB: %s\n",
      rssAtStart / 1024.0, rss / 1024.0, hwm / 1024.0, Verdict(rss < 25 * 1024));

  std::printf(
      "    of it anonymous %.1f MiB, file-backed %.1f MiB (shared libraries, mostly shared "
      "with other programs); proportional share (Pss) %.1f MiB\n",
      StatusKiB(program.Pid(), "RssAnon") / 1024.0, StatusKiB(program.Pid(), "RssFile") / 1024.0,
      PssKiB(program.Pid()) / 1024.0);

  if (!program.Running()) {
    std::fprintf(stderr, "bench_e2e: the program ended during the run\n%s\n",
                 program.Stderr().c_str());
    return 1;
  }
  if (spoiled) {
    std::fprintf(stderr, "bench_e2e: another program shared UDP port 8228: run again\n");
    return 3;
  }
  return 0;
}

}  // namespace
}  // namespace glidewisp

int main(int argc, char** argv) {
  const int samples = argc > 1 ? std::atoi(argv[1]) : 500;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
  if (samples < 10 || seconds < 1) {
    std::fprintf(stderr, "usage: %s [closed-loop samples >= 10] [open-loop seconds >= 1]\n",
                 argv[0]);
    return 2;
  }
  try {
    return glidewisp::Run(samples, seconds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_e2e: %s\n", e.what());
    return 1;
  }
}
