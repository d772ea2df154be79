// SPDX-License-Identifier: GPL-3.0-or-later
// The real program end to end: touch datagrams over loopback UDP into the program running on a
// private Xvfb, and the pointer they move, read back over X.
//
//   (a) closed loop: one move, then wait until the X server reports the pointer's motion to
//       another client, a few hundred times; next to the design's floor measured in the same
//       run, interleaved sample by sample and observed the same way (two pointer reads on a
//       connection held open, then open a connection, one XTest motion, flush, close);
//   (b) open loop: moves of +1 px at 240 Hz and at 1000 Hz for 10 s each; datagrams lost (the
//       socket's drop count), the program's CPU time per 1000 moves next to the floor's, and
//       latency from each send until the pointer shows it;
//   (c) idle CPU over 10 s and resident memory.
//
// A program built with GLIDEWISP_STAGE_TRACE also reports when each datagram passed each stage of
// its road (toolkit/stagetrace.h); the closed loop then prints where the time goes, and the open
// loop counts the datagrams the program handled.
//
// The screen is 12000 px wide so that 10000 moves of +1 px never reach its edge.
//
// Usage: bench_e2e [closed-loop samples, default 500] [open-loop seconds, default 10]
// GLIDEWISP_BENCH_BINARY in the environment names another build of the program to measure.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/program.h"
#include "tests/support/xserver.h"
#include "toolkit/scopedfd.h"
#include "toolkit/stagetrace.h"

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
  double median = 0, p90 = 0, p99 = 0;  // microseconds
  size_t count = 0;
};

Stats Summarise(std::vector<double> samples) {
  if (samples.empty()) return {};
  std::sort(samples.begin(), samples.end());
  const size_t n = samples.size();
  return {samples[n / 2], samples[std::min(n - 1, n * 90 / 100)],
          samples[std::min(n - 1, n * 99 / 100)], n};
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

// Sleeps until the server reports the pointer at x to `watcher`, a connection that selected
// pointer motion on the root window (the pointer stays over the root, far from the program's
// window); false after `timeout`. Unlike polling, the waiting costs the program neither a core
// nor the X server's time.
class MotionWatch {
 public:
  explicit MotionWatch(const std::string& displayName)
      : display_(XOpenDisplay(displayName.c_str())) {
    if (!display_) throw std::runtime_error("cannot connect to " + displayName);
    XSelectInput(display_.get(), DefaultRootWindow(display_.get()), PointerMotionMask);
    XSync(display_.get(), True);
  }
  // Forgets the motion reported so far.
  void Clear() { XSync(display_.get(), True); }
  // The x of the next motion the server reports, or nothing within `timeout`.
  std::optional<int> Next(Clock::duration timeout) {
    Display* d = display_.get();
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      while (XPending(d)) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type == MotionNotify) return event.xmotion.x_root;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd readable{ConnectionNumber(d), POLLIN, 0};
      poll(&readable, 1, static_cast<int>(left.count()) + 1);
    }
  }
  bool WaitForX(int x, Clock::duration timeout = 1s) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      const auto next = Next(deadline - Clock::now());
      if (!next) return false;
      if (*next == x) return true;
    }
  }

 private:
  DisplayPtr display_;
};

// The program's per-datagram stage records, in shared memory handed to it by descriptor. Only a
// program built with GLIDEWISP_STAGE_TRACE writes them.
class StageRing {
 public:
  using Ring = stagetrace::TStageRing;
  StageRing() : fd_(memfd_create("glidewisp-stages", 0)) {  // inherited by the program
    if (!fd_ || ftruncate(fd_.get(), sizeof(Ring)) != 0) return;
    void* memory = mmap(nullptr, sizeof(Ring), PROT_READ | PROT_WRITE, MAP_SHARED, fd_.get(), 0);
    if (memory != MAP_FAILED) ring_ = static_cast<Ring*>(memory);
  }
  ~StageRing() {
    if (ring_) munmap(ring_, sizeof(Ring));
  }
  StageRing(const StageRing&) = delete;
  StageRing& operator=(const StageRing&) = delete;

  int Fd() const { return fd_.get(); }
  std::uint32_t Committed() const {
    return ring_ ? ring_->committed.load(std::memory_order_acquire) : 0;
  }
  // The records committed from `from` on, by the datagram's text (the last one wins).
  std::map<std::string, stagetrace::TStageRecord> Since(std::uint32_t from) const {
    std::map<std::string, stagetrace::TStageRecord> records;
    const std::uint32_t to = Committed();
    if (to - from > Ring::kCapacity) from = to - Ring::kCapacity;
    for (std::uint32_t i = from; i != to; ++i) {
      const auto& record = ring_->records[i % Ring::kCapacity];
      records[std::string(record.datagram, strnlen(record.datagram, sizeof record.datagram))] =
          record;
    }
    return records;
  }

 private:
  ScopedFd fd_;
  Ring* ring_ = nullptr;
};

std::int64_t Ns(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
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

// One datagram of the closed loop: when it was sent and when the pointer showed it.
struct ClosedSample {
  long finger = 0;
  Clock::time_point sent, seen;
};

struct ClosedLoop {
  Stats e2e, floor, floorWithReads;
  // Each move over the mean of the two floor samples next to it: the load of a shared machine
  // changes over a run, far less from one sample to the next.
  Stats pairedRatio;
  std::vector<ClosedSample> samples;
  int timeouts = 0;
  PortWatch port;
};

ClosedLoop RunClosedLoop(Display* observer, const std::string& displayName, const Sender& sender,
                         int samples) {
  Warp(observer, kStartX, kStartY);
  sender.Send("E1:0,0");
  sender.Send("B1:0,0");
  std::vector<double> e2e, floor, floorWithReads, pairedRatio;
  ClosedLoop result;
  MotionWatch watch(displayName);
  // A connection held open, as the GUI toolkit's is.
  DisplayPtr reader(XOpenDisplay(displayName.c_str()));
  const int warmup = 20;
  long finger = 0;
  for (int i = 0; i < warmup + samples; ++i) {
    if (i % 20 == 0) result.port.Look();
    // The program moves the pointer from kStartX to kStartX + 1 ...
    watch.Clear();
    auto start = Clock::now();
    sender.Send(Move(++finger));
    if (!watch.WaitForX(kStartX + 1)) {
      ++result.timeouts;
      Warp(observer, kStartX, kStartY);
      continue;
    }
    const auto seen = Clock::now();
    const double program = Us(seen - start);
    if (i >= warmup) result.samples.push_back({finger, start, seen});
    // ... and the floor moves it back the way the program's backend does it,
    start = Clock::now();
    {
      DisplayPtr d(XOpenDisplay(displayName.c_str()));
      XTestFakeMotionEvent(d.get(), 0, kStartX, kStartY, 0);
      XFlush(d.get());
    }
    watch.WaitForX(kStartX);
    const double bare = Us(Clock::now() - start);
    // then once more, forth and back, with the two pointer reads that a relative move makes
    // first (the position to add the offset to, and the start of the motion).
    double withReads = 0;
    for (int target : {kStartX + 1, kStartX}) {
      start = Clock::now();
      PointerX(reader.get());
      PointerX(reader.get());
      {
        DisplayPtr d(XOpenDisplay(displayName.c_str()));
        XTestFakeMotionEvent(d.get(), 0, target, kStartY, 0);
        XFlush(d.get());
      }
      watch.WaitForX(target);
      const double sample = Us(Clock::now() - start);
      withReads += sample / 2;
      if (i >= warmup) floorWithReads.push_back(sample);
    }
    if (i >= warmup)
      e2e.push_back(program), floor.push_back(bare), pairedRatio.push_back(program / withReads);
  }
  sender.Send("E1:" + std::to_string(finger) + ",0");
  result.port.Look();
  result.e2e = Summarise(std::move(e2e));
  result.floor = Summarise(std::move(floor));
  result.floorWithReads = Summarise(std::move(floorWithReads));
  result.pairedRatio = Summarise(std::move(pairedRatio));
  return result;
}

// Datagrams the kernel dropped for a full receive queue on the socket bound to UDP port 8228 (the
// program's; the port watch makes sure there is no other). -1 when there is none.
long TouchSocketDrops() {
  std::ifstream in("/proc/net/udp");
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    // sl local rem st tx_queue:rx_queue tr:tm retrnsmt uid timeout inode ref pointer drops
    std::istringstream fields(line);
    std::string field[12];
    long drops = 0;
    for (auto& f : field) fields >> f;
    fields >> drops;
    if (field[1].size() > 5 && field[1].compare(field[1].size() - 5, 5, ":2024") == 0) return drops;
  }
  return -1;
}

// Calls step(k) for k = 0 .. count-1 at `rate` a second, on an absolute schedule.
template <typename Step>
void Paced(int rate, long count, Step&& step) {
  const long period = 1'000'000'000L / rate;
  timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (long k = 0; k < count; ++k) {
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    step(k);
    next.tv_nsec += period;
    while (next.tv_nsec >= 1'000'000'000L) next.tv_nsec -= 1'000'000'000L, ++next.tv_sec;
  }
}

// What the design itself must do for each relative move, `rate` times a second for `seconds`:
// two pointer reads on a connection held open, then a fresh connection for one XTest motion. The
// CPU time of the thread that does it, in ms per 1000 moves.
double FloorCpuMsPer1000(const std::string& displayName, int rate, int seconds) {
  double result = 0;
  std::thread worker([&] {
    DisplayPtr reader(XOpenDisplay(displayName.c_str()));
    const long count = static_cast<long>(rate) * seconds;
    timespec before, after;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
    Paced(rate, count, [&](long k) {
      PointerX(reader.get());
      PointerX(reader.get());
      DisplayPtr d(XOpenDisplay(displayName.c_str()));
      XTestFakeMotionEvent(d.get(), 0, kStartX + static_cast<int>(k & 1), kStartY, 0);
      XFlush(d.get());
    });
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
    const double ns = (after.tv_sec - before.tv_sec) * 1e9 + (after.tv_nsec - before.tv_nsec);
    result = ns / 1e6 / count * 1000;
  });
  worker.join();
  return result;
}

struct OpenLoop {
  int rate = 0;
  long sent = 0, moved = 0;
  long handled = -1;      // datagrams the program's handler ran for (stage records); -1: unknown
  long socketDrops = 0;   // dropped by the kernel on the program's socket
  long rcvbufErrors = 0;  // the same, counted for the whole network namespace
  double cpuPercent = 0;  // of one core, the program while the datagrams came
  double cpuMsPer1000 = 0;
  // Until the pointer was seen there (only when nothing was lost), or with stage records until
  // the program's motion was handled by the server (for every datagram handled).
  Stats latency;
  PortWatch port;
};

OpenLoop RunOpenLoop(Display* observer, const std::string& displayName, const Sender& sender,
                     const StageRing& stages, pid_t program, int rate, int seconds) {
  OpenLoop result;
  result.rate = rate;
  result.sent = static_cast<long>(rate) * seconds;
  Warp(observer, kStartX, kStartY);
  sender.Send("B1:0,0");
  MotionWatch watch(displayName);

  std::vector<Clock::time_point> sentAt(result.sent);
  std::atomic<bool> done{false};
  const long errorsBefore = RcvbufErrors();
  const long dropsBefore = TouchSocketDrops();
  const std::uint32_t recordsBefore = stages.Committed();
  const long long cpuBefore = SchedNs(program);
  const auto begin = Clock::now();
  std::thread sending([&] {
    Paced(rate, result.sent, [&](long k) {
      sentAt[k] = Clock::now();
      sender.Send(Move(k + 1));
    });
    done = true;
  });

  // The first time the server reported the pointer at each position. With stage records the
  // program reports the time itself.
  const bool traced = stages.Committed() != 0;
  std::vector<Clock::time_point> reachedAt;
  int last = kStartX;
  auto lastChange = Clock::now();
  auto lastLook = lastChange;
  result.port.Look();
  for (;;) {
    const auto x = watch.Next(50ms);
    const auto now = Clock::now();
    if (x && *x > last) {
      for (int p = last + 1; p <= *x; ++p) reachedAt.push_back(now);
      last = *x;
      lastChange = now;
    }
    if (now - lastLook > 50ms) result.port.Look(), lastLook = now;
    // Done when everything is sent and the pointer has been still for half a second.
    if (done && now - lastChange > 500ms) break;
  }
  sending.join();
  const double elapsed = Us(lastChange - begin) / 1e6;
  const long long cpuNs = SchedNs(program) - cpuBefore;
  result.cpuPercent = 100.0 * cpuNs / 1e9 / elapsed;
  result.rcvbufErrors = RcvbufErrors() - errorsBefore;
  result.socketDrops = TouchSocketDrops() - dropsBefore;
  // A relative move goes by the difference to the finger's last handled position, so the
  // displacement does not show a lost datagram (only a lost last one); the socket's drop count
  // and the handler's records do.
  result.moved = last - kStartX;
  std::vector<double> latencies;
  if (traced) {
    result.handled = 0;
    const auto records = stages.Since(recordsBefore);
    for (long k = 0; k < result.sent; ++k) {
      const auto found = records.find(Move(k + 1));
      if (found == records.end()) continue;
      ++result.handled;
      if (const std::int64_t closed = found->second.ns[stagetrace::XClosed])
        latencies.push_back((closed - Ns(sentAt[k])) / 1000.0);
    }
  }
  const long handled = result.handled >= 0 ? result.handled : result.sent - result.socketDrops;
  if (handled > 0) result.cpuMsPer1000 = cpuNs / 1e6 / handled * 1000;
  sender.Send("E1:" + std::to_string(result.sent) + ",0");

  if (!traced && result.socketDrops == 0 && result.moved == result.sent &&
      static_cast<long>(reachedAt.size()) == result.sent)
    for (long k = 0; k < result.sent; ++k) latencies.push_back(Us(reachedAt[k] - sentAt[k]));
  result.latency = Summarise(std::move(latencies));
  return result;
}

// Where the time of a closed-loop move goes, from the program's stage records.
void PrintBreakdown(const std::vector<ClosedSample>& samples, const StageRing& stages,
                    std::uint32_t from) {
  using namespace stagetrace;
  const auto records = stages.Since(from);
  constexpr int kSent = -1, kSeen = -2;  // the benchmark's own marks
  struct Row {
    const char* label;
    int from, to;
  };
  static constexpr Row rows[] = {
      {"sent -> listener thread woke", kSent, ListenerWoke},
      {"woke -> datagram received", ListenerWoke, Received},
      {"received -> call queued (sender rule)", Received, Queued},
      {"queued -> GUI thread's poll returned", Queued, GuiWoke},
      {"poll returned -> wake-up dispatched", GuiWoke, Dispatched},
      {"dispatched -> handler started", Dispatched, HandlerStarted},
      {"handler -> pointer read 1 (parse, rule)", HandlerStarted, PointerRead1},
      {"pointer read 1 -> pointer read 2", PointerRead1, PointerRead2},
      {"read 2 -> connection open", PointerRead2, XOpened},
      {"open -> XTest motion flushed", XOpened, XFlushed},
      {"flushed -> connection closed", XFlushed, XClosed},
      {"flushed -> motion seen by the benchmark", XFlushed, kSeen},
      {"closed -> GUI event pass done", XClosed, EventPassDone},
      {"pass done -> handler returned", EventPassDone, HandlerReturned},
      {"handler returned -> listener released", HandlerReturned, ListenerReleased},
      {"road: sent -> handler started", kSent, HandlerStarted},
      {"design: handler started -> closed", HandlerStarted, XClosed},
      {"road back: closed -> listener released", XClosed, ListenerReleased},
  };
  std::vector<std::vector<double>> deltas(std::size(rows));
  size_t matched = 0;
  for (const ClosedSample& sample : samples) {
    const auto found = records.find(Move(sample.finger));
    if (found == records.end()) continue;
    ++matched;
    const TStageRecord& record = found->second;
    auto at = [&](int stage) -> std::int64_t {
      if (stage == kSent) return Ns(sample.sent);
      if (stage == kSeen) return sample.seen == Clock::time_point{} ? 0 : Ns(sample.seen);
      return record.ns[stage];
    };
    for (size_t r = 0; r < std::size(rows); ++r) {
      const std::int64_t a = at(rows[r].from), b = at(rows[r].to);
      if (a && b) deltas[r].push_back((b - a) / 1000.0);
    }
  }
  std::printf("    where the time goes, %zu moves (us)           median        p90\n", matched);
  for (size_t r = 0; r < std::size(rows); ++r) {
    if (r == 15) std::printf("    in sum\n");
    const Stats stats = Summarise(std::move(deltas[r]));
    if (!stats.count) continue;
    std::printf("      %-41s %8.1f %10.1f\n", rows[r].label, stats.median, stats.p90);
  }
  std::printf("\n");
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
  StageRing stages;
  test::Program::Options options;
  options.env[stagetrace::kFdVariable] = std::to_string(stages.Fd());
  if (const char* other = std::getenv("GLIDEWISP_BENCH_BINARY")) options.binary = other;
  test::Program program(server.DisplayName(), options);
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

  std::printf("Program %s, Xvfb %s (%dx768), pid %d\n\n", options.binary.c_str(),
              server.DisplayName().c_str(), kScreenWidth, static_cast<int>(program.Pid()));

  const std::uint32_t closedRecords = stages.Committed();
  const ClosedLoop closed = RunClosedLoop(observer.get(), server.DisplayName(), sender, samples);
  // The design's floor for a relative move: its two pointer reads and one motion on a fresh
  // connection.
  const double ratio = closed.e2e.median / closed.floorWithReads.median;
  std::printf("(a) closed loop, %zu samples (times in us)      median        p99%s\n",
              closed.e2e.count, note(closed.port));
  std::printf("    datagram until the pointer has moved   %10.1f %10.1f\n", closed.e2e.median,
              closed.e2e.p99);
  std::printf("    floor: two pointer reads, then open,   %10.1f %10.1f\n",
              closed.floorWithReads.median, closed.floorWithReads.p99);
  std::printf("           XTest motion, close, seen\n");
  std::printf(
      "    ratio                                  %10.2f %10.2f   target median <= 1.3: %s\n",
      ratio, closed.e2e.p99 / closed.floorWithReads.p99, Verdict(ratio <= 1.3));
  std::printf("    each move over the floor next to it    %10.2f %10.2f   (median, p90)\n",
              closed.pairedRatio.median, closed.pairedRatio.p90);
  std::printf("    motion alone: open, XTest, close, seen %10.1f %10.1f\n", closed.floor.median,
              closed.floor.p99);
  std::printf("    ratio to that                          %10.2f %10.2f\n",
              closed.e2e.median / closed.floor.median, closed.e2e.p99 / closed.floor.p99);
  if (closed.timeouts) std::printf("    %d moves never showed (1 s time-out)\n", closed.timeouts);
  std::printf("\n");
  if (stages.Committed() == closedRecords)
    std::printf(
        "    (no stage records: configure the program's build with -DGLIDEWISP_STAGE_TRACE=ON "
        "for the per-stage breakdown)\n\n");
  else
    PrintBreakdown(closed.samples, stages, closedRecords);

  std::printf("(b) open loop, +1 px per datagram for %d s\n", seconds);
  std::printf(
      "    rate     sent  handled     lost  program CPU  ms CPU/1000  latency median / p99\n");
  double cpuAt240 = 0;
  for (int rate : {240, 1000}) {
    const OpenLoop open = RunOpenLoop(observer.get(), server.DisplayName(), sender, stages,
                                      program.Pid(), rate, seconds);
    if (rate == 240) cpuAt240 = open.cpuMsPer1000;
    char latency[64] = "n/a (datagrams lost)";
    if (open.latency.count)
      std::snprintf(latency, sizeof latency, "%.0f / %.0f us", open.latency.median,
                    open.latency.p99);
    char handled[24] = "-";
    if (open.handled >= 0) std::snprintf(handled, sizeof handled, "%ld", open.handled);
    const long lost = std::max(open.socketDrops, open.handled >= 0 ? open.sent - open.handled : 0L);
    std::printf("    %4d %8ld %8s %8ld %11.1f%% %11.1f  %-22s target no loss: %s%s\n", rate,
                open.sent, handled, lost, open.cpuPercent, open.cpuMsPer1000, latency,
                Verdict(lost == 0 && open.moved == open.sent), note(open.port));
    if (open.rcvbufErrors != open.socketDrops)
      std::printf(
          "         (%ld datagrams dropped for a full receive queue in the whole network "
          "namespace)\n",
          open.rcvbufErrors);
  }
  const double floorCpu = FloorCpuMsPer1000(server.DisplayName(), 240, seconds);
  std::printf(
      "    CPU per 1000 moves at 240 Hz: program %.1f ms, floor %.1f ms (two reads and a motion "
      "done by one thread), ratio %.2f\n\n",
      cpuAt240, floorCpu, floorCpu > 0 ? cpuAt240 / floorCpu : 0.0);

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
