// SPDX-License-Identifier: GPL-3.0-or-later
// The GUI call queue driven by a real GLib main loop: its wake-up pipe is watched on the default
// main context by the same source as the application object's.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "toolkit/callqueuesource.h"
#include "toolkit/guicallqueue.h"

namespace glidewisp {
namespace {

class CallQueueLoop : public ::testing::Test {
 public:
  void SetUp() override { watch_ = AttachGuiCallQueue(queue_); }
  void TearDown() override {
    for (auto& worker : workers_)
      if (worker.joinable()) worker.join();
    g_source_remove(watch_);
  }

  // Iterates the default context until `done` holds; fails after ten seconds.
  template <typename Done>
  void IterateUntil(Done done) {
    const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    const guint tick = g_timeout_add(
        10, [](gpointer) { return gboolean{G_SOURCE_CONTINUE}; }, nullptr);
    while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    ASSERT_TRUE(done()) << "timed out";
  }

  TGuiCallQueue queue_;  // created here, so this thread is its GUI thread
  guint watch_ = 0;
  std::vector<std::thread> workers_;
  const std::thread::id loop_thread_ = std::this_thread::get_id();
};

TEST_F(CallQueueLoop, CallFromAnotherThreadRunsOnTheLoopThreadAndIsWaitedFor) {
  std::thread::id ran_on;
  int value = 0;
  std::atomic<bool> returned{false};
  int seen_after_return = -1;
  workers_.emplace_back([&] {
    queue_.Synchronize([&] {
      ran_on = std::this_thread::get_id();
      value = 42;
    });
    seen_after_return = value;  // the call has run when Synchronize returns
    returned = true;
  });
  IterateUntil([&] { return returned.load(); });
  workers_.back().join();
  EXPECT_EQ(ran_on, loop_thread_);
  EXPECT_EQ(seen_after_return, 42);
}

TEST_F(CallQueueLoop, ManyThreadsEveryCallRunsOnceInOrder) {
  constexpr int kThreads = 4, kCalls = 300;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> finished{0};
  for (int t = 0; t < kThreads; ++t) {
    workers_.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) queue_.Synchronize([&, t, i] { seen[t].push_back(i); });
      ++finished;
    });
  }
  IterateUntil([&] { return finished.load() == kThreads; });
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kCalls));
    for (int i = 0; i < kCalls; ++i) EXPECT_EQ(seen[t][i], i);
  }
}

// A nested loop on the same context, entered from inside a callback of the outer loop. It ends
// when `until` holds, or after ten seconds.
bool Over(const std::atomic<bool>& until, gint64 deadline) {
  return until.load() || g_get_monotonic_time() > deadline;
}

struct NestedKind {
  const char* name;
  void (*run_nested)(const std::atomic<bool>& until);
};

const NestedKind kNestedKinds[] = {
    {"g_main_loop",
     [](const std::atomic<bool>& until) {
       struct Nested {
         GMainLoop* loop;
         const std::atomic<bool>* until;
         gint64 deadline;
       } nested{g_main_loop_new(nullptr, FALSE), &until,
                g_get_monotonic_time() + 10 * G_USEC_PER_SEC};
       const guint check = g_timeout_add(
           5,
           [](gpointer data) {
             auto* n = static_cast<Nested*>(data);
             if (Over(*n->until, n->deadline)) g_main_loop_quit(n->loop);
             return gboolean{G_SOURCE_CONTINUE};
           },
           &nested);
       g_main_loop_run(nested.loop);
       g_source_remove(check);
       g_main_loop_unref(nested.loop);
     }},
    {"g_main_context_iteration",
     [](const std::atomic<bool>& until) {
       const guint tick = g_timeout_add(
           5, [](gpointer) { return gboolean{G_SOURCE_CONTINUE}; }, nullptr);
       const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
       while (!Over(until, deadline)) g_main_context_iteration(nullptr, TRUE);
       g_source_remove(tick);
     }},
};

TEST_F(CallQueueLoop, NestedLoopsRunQueuedCalls) {
  for (const NestedKind& kind : kNestedKinds) {
    SCOPED_TRACE(kind.name);
    int depth = 0;
    int depth_when_run = -1;
    std::atomic<bool> call_done{false};
    std::atomic<bool> outer_done{false};
    struct Outer {
      CallQueueLoop* self;
      const NestedKind* kind;
      int* depth;
      int* depth_when_run;
      std::atomic<bool>* call_done;
      std::atomic<bool>* outer_done;
    } outer{this, &kind, &depth, &depth_when_run, &call_done, &outer_done};

    // The outer loop dispatches this idle callback, which starts a worker and runs a nested
    // loop until the worker's call has come back.
    g_idle_add(
        [](gpointer data) {
          auto& o = *static_cast<Outer*>(data);
          ++*o.depth;
          o.self->workers_.emplace_back([&o] {
            o.self->queue_.Synchronize([&o] { *o.depth_when_run = *o.depth; });
            *o.call_done = true;
          });
          o.kind->run_nested(*o.call_done);
          --*o.depth;
          *o.outer_done = true;
          return gboolean{G_SOURCE_REMOVE};
        },
        &outer);
    IterateUntil([&] { return outer_done.load(); });
    EXPECT_TRUE(call_done.load());
    EXPECT_EQ(depth_when_run, 1) << "the call ran outside the nested loop";
  }
}

// A queued call that runs a nested loop (a dialog, say) still serves the calls that other
// threads queue meanwhile.
TEST_F(CallQueueLoop, NestedLoopInsideAQueuedCallRunsFurtherCalls) {
  for (const NestedKind& kind : kNestedKinds) {
    SCOPED_TRACE(kind.name);
    bool in_first = false;
    bool second_ran_inside_first = false;
    std::atomic<bool> second_done{false};
    std::atomic<bool> first_done{false};
    workers_.emplace_back([&] {
      queue_.Synchronize([&] {
        in_first = true;
        workers_.emplace_back([&] {
          queue_.Synchronize([&] { second_ran_inside_first = in_first; });
          second_done = true;
        });
        kind.run_nested(second_done);
        in_first = false;
      });
      first_done = true;
    });
    IterateUntil([&] { return first_done.load() && second_done.load(); });
    EXPECT_TRUE(second_ran_inside_first) << "the second call waited for the first to return";
  }
}

TEST_F(CallQueueLoop, ExceptionGoesBackToTheQueuingThreadNotToTheLoop) {
  std::string caught;
  std::atomic<bool> finished{false};
  int after = 0;
  workers_.emplace_back([&] {
    try {
      queue_.Synchronize([] { throw std::out_of_range("from the GUI thread"); });
    } catch (const std::out_of_range& error) {
      caught = error.what();
    }
    // The loop keeps serving calls.
    queue_.Synchronize([&] { after = 1; });
    finished = true;
  });
  // An exception escaping a GLib callback would terminate the process here.
  IterateUntil([&] { return finished.load(); });
  EXPECT_EQ(caught, "from the GUI thread");
  EXPECT_EQ(after, 1);
}

TEST_F(CallQueueLoop, SynchronizeOnTheGuiThreadRunsAtOnce) {
  bool ran = false;
  queue_.Synchronize([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_THROW(queue_.Synchronize([] { throw std::logic_error("x"); }), std::logic_error);
}

TEST_F(CallQueueLoop, RunUntilServesCallsWithoutTheLoop) {
  // A long poll: only a queued call or Interrupt() can make it return in time.
  constexpr auto kPoll = std::chrono::seconds(60);
  std::atomic<int> step{0};
  int calls = 0;
  workers_.emplace_back([&] {
    for (int i = 0; i < 3; ++i) queue_.Synchronize([&] { ++calls; });
    step = 1;
    queue_.Interrupt();
  });
  const auto start = std::chrono::steady_clock::now();
  queue_.RunUntil([&] { return step.load() == 1; }, kPoll);
  EXPECT_EQ(calls, 3);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kPoll / 2);
  // The wake-up bytes were drained: the watch finds nothing left to do.
  EXPECT_EQ(queue_.RunPending(), 0);
}

}  // namespace
}  // namespace glidewisp
