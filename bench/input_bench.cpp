// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of synthetic pointer input on a real X server. Starts its own Xvfb, then times each
// backend operation (every one opens, sends, flushes and closes a connection of its own) and
// MoveBy over a few thousand calls, next to one XQueryPointer round trip measured in the same
// run. A second table shows what the facade adds on top of the backend: the same facade calls
// with a backend that does nothing, against the backend operations they stand for.
//
// Usage: bench_input [calls per operation, default 3000]
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "input/mouseandkeyinput.h"
#include "input/xkeyinput.h"
#include "input/xmouseinput.h"
#include "tests/support/xserver.h"

namespace glidewisp {
namespace {

using Clock = std::chrono::steady_clock;

struct Stats {
  double median = 0;  // microseconds
  double p99 = 0;
};

Stats Summarise(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const size_t n = samples.size();
  return {samples[n / 2], samples[std::min(n - 1, n * 99 / 100)]};
}

double ElapsedUs(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Times `calls` single calls of `op` (after a short warm-up); i is the call's index.
Stats TimeEach(int calls, const std::function<void(int)>& op) {
  for (int i = 0; i < std::min(calls / 10, 200); ++i) op(i);
  std::vector<double> samples;
  samples.reserve(calls);
  for (int i = 0; i < calls; ++i) {
    const auto start = Clock::now();
    op(i);
    samples.push_back(ElapsedUs(start));
  }
  return Summarise(std::move(samples));
}

// Times batches of `batch` calls and reports per call: for operations far below the clock's
// resolution.
Stats TimeBatched(int batches, int batch, const std::function<void(int)>& op) {
  std::vector<double> samples;
  samples.reserve(batches);
  for (int b = 0; b < batches; ++b) {
    const auto start = Clock::now();
    for (int i = 0; i < batch; ++i) op(i);
    samples.push_back(ElapsedUs(start) / batch);
  }
  return Summarise(std::move(samples));
}

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

TPoint QueryPointer(Display* display) {
  Window root, child;
  int x = 0, y = 0, wx, wy;
  unsigned mask;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &wx, &wy, &mask);
  return {x, y};
}

// The live pointer read over a connection of its own, as the GUI's connection would.
class XlibEnvironment final : public TMouseInputEnvironment {
 public:
  explicit XlibEnvironment(Display* display) : display_(display) {}
  TPoint CursorPos() override { return QueryPointer(display_); }
  void ProcessMessages() override {}
  std::int64_t NowMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
  }

 private:
  Display* display_;
};

// Nothing to read, nothing to serve: only the facade's own work is left to measure.
class NullEnvironment final : public TMouseInputEnvironment {
 public:
  TPoint CursorPos() override { return {500, 400}; }
  void ProcessMessages() override { ++passes; }
  std::int64_t NowMs() override { return 0; }
  long passes = 0;
};

class ExposedXMouseInput final : public TXMouseInput {
 public:
  using TXMouseInput::DoDown;
  using TXMouseInput::DoMove;
  using TXMouseInput::DoScrollDown;
  using TXMouseInput::DoScrollUp;
  using TXMouseInput::DoUp;
};

class NullMouseInput final : public TMouseInput {
 public:
  long calls = 0;

 protected:
  void DoDown(TMouseButton) override { ++calls; }
  void DoMove(std::int32_t, std::int32_t) override { ++calls; }
  void DoUp(TMouseButton) override { ++calls; }
  void DoScrollUp() override { ++calls; }
  void DoScrollDown() override { ++calls; }
};

void PrintRow(const char* name, Stats s, double roundTrip) {
  std::printf("%-34s %10.1f %10.1f %10.1f\n", name, s.median, s.p99, s.median / roundTrip);
}

int Run(int calls) {
  test::XvfbServer server;
  test::ScopedEnv displayVariable("DISPLAY", server.DisplayName());
  DisplayPtr observer(XOpenDisplay(server.DisplayName().c_str()));
  if (!observer) {
    std::fprintf(stderr, "cannot connect to %s\n", server.DisplayName().c_str());
    return 1;
  }

  ExposedXMouseInput backend;
  const Stats roundTrip = TimeEach(calls, [&](int) { QueryPointer(observer.get()); });
  const Stats connection = TimeEach(calls, [&](int) {
    DisplayPtr d(XOpenDisplay(nullptr));
    XFlush(d.get());
  });
  const Stats doMove = TimeEach(calls, [&](int i) { backend.DoMove(100 + i % 2, 100); });
  // Press and release alternate so that the button is never pressed twice.
  std::vector<double> downs, ups;
  for (int i = 0; i < calls + 200; ++i) {
    auto start = Clock::now();
    backend.DoDown(mbLeft);
    const double down = ElapsedUs(start);
    start = Clock::now();
    backend.DoUp(mbLeft);
    const double up = ElapsedUs(start);
    if (i >= 200) downs.push_back(down), ups.push_back(up);
  }
  const Stats doDown = Summarise(downs), doUp = Summarise(ups);
  const Stats doScrollUp = TimeEach(calls, [&](int) { backend.DoScrollUp(); });
  const Stats doScrollDown = TimeEach(calls, [&](int) { backend.DoScrollDown(); });

  XlibEnvironment xlibEnvironment(observer.get());
  SetMouseInputEnvironment(&xlibEnvironment);
  std::unique_ptr<TKeyInput> keys(InitializeKeyInput());
  KeyInput = keys.get();
  const Stats moveBy = TimeEach(calls, [&](int i) { backend.MoveBy({}, i % 2 ? 1 : -1, 0, 0); });

  std::printf("X server %s, %d calls per operation, times in microseconds\n\n",
              server.DisplayName().c_str(), calls);
  std::printf("%-34s %10s %10s %10s\n", "operation", "median", "p99", "x trip");
  PrintRow("XQueryPointer round trip", roundTrip, roundTrip.median);
  PrintRow("XOpenDisplay + XCloseDisplay", connection, roundTrip.median);
  PrintRow("DoMove", doMove, roundTrip.median);
  PrintRow("DoDown(mbLeft)", doDown, roundTrip.median);
  PrintRow("DoUp(mbLeft)", doUp, roundTrip.median);
  PrintRow("DoScrollUp", doScrollUp, roundTrip.median);
  PrintRow("DoScrollDown", doScrollDown, roundTrip.median);
  PrintRow("MoveBy([], +-1, 0, 0)", moveBy, roundTrip.median);
  std::printf("  (MoveBy reads the pointer twice: the position and the motion's start)\n\n");

  // The facade alone: same calls, a backend and an environment that do nothing.
  NullEnvironment nullEnvironment;
  SetMouseInputEnvironment(&nullEnvironment);
  NullMouseInput null;
  const int batches = 1000, batch = 1000;
  struct FacadeRow {
    const char* name;
    std::function<void(int)> call;
    double backendUs;
  };
  const FacadeRow rows[] = {
      {"Move([], x, y) vs DoMove", [&](int i) { null.Move({}, i, 5); }, doMove.median},
      {"MoveBy([], dx, dy, 0) vs DoMove", [&](int i) { null.MoveBy({}, i % 2, 1, 0); },
       doMove.median},
      {"Click(mbLeft, []) vs DoDown+DoUp", [&](int) { null.Click(mbLeft, {}); },
       doDown.median + doUp.median},
      {"Down(mbLeft, []) vs DoDown", [&](int) { null.Down(mbLeft, {}); }, doDown.median},
      {"ScrollUp([]) vs DoScrollUp", [&](int) { null.ScrollUp({}); }, doScrollUp.median},
  };
  std::printf("%-34s %10s %10s %10s %10s\n", "facade on a no-op backend", "median ns", "p99 ns",
              "backend us", "share %");
  for (const FacadeRow& row : rows) {
    const Stats s = TimeBatched(batches, batch, row.call);
    std::printf("%-34s %10.1f %10.1f %10.1f %10.4f\n", row.name, s.median * 1000, s.p99 * 1000,
                row.backendUs, 100 * s.median / row.backendUs);
  }
  SetMouseInputEnvironment(nullptr);
  KeyInput = nullptr;
  return 0;
}

}  // namespace
}  // namespace glidewisp

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 3000;
  if (calls < 10) {
    std::fprintf(stderr, "usage: %s [calls per operation, at least 10]\n", argv[0]);
    return 2;
  }
  try {
    return glidewisp::Run(calls);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_input: %s\n", e.what());
    return 1;
  }
}
