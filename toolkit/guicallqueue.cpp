// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/guicallqueue.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

#include "toolkit/stagetrace.h"

namespace glidewisp {

// One queued call. The queuing thread waits on the entry's own signal, so it never touches the
// queue again once the call is queued.
struct TGuiCallQueue::Entry {
  std::function<void()> call;
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::exception_ptr error;

  void Finish(std::exception_ptr e) {
    {
      std::lock_guard lock(mutex);
      error = std::move(e);
      done = true;
    }
    finished.notify_all();
  }
};

TGuiCallQueue::TGuiCallQueue() : gui_thread_(std::this_thread::get_id()) {
  int fds[2];
  // Reported by the owner rather than thrown: the queue is a function-local static, and its
  // failure must end start-up with a message, not leave a half-made object behind.
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
    wake_error_ = errno;
    return;
  }
  wake_read_.reset(fds[0]);
  wake_write_.reset(fds[1]);
}

TGuiCallQueue::~TGuiCallQueue() {
  // Nobody should be waiting any more; if someone is, release it with an error rather than
  // leaving it blocked for ever.
  std::deque<std::shared_ptr<Entry>> left;
  {
    std::lock_guard lock(mutex_);
    left.swap(entries_);
  }
  for (auto& entry : left)
    entry->Finish(std::make_exception_ptr(std::runtime_error("GUI call queue destroyed")));
}

void TGuiCallQueue::Synchronize(std::function<void()> call) {
  if (std::this_thread::get_id() == gui_thread_) {
    // Waiting for ourselves would never end: on the GUI thread the call runs at once.
    call();
    return;
  }
  auto entry = std::make_shared<Entry>();
  entry->call = std::move(call);
  {
    std::lock_guard lock(mutex_);
    entries_.push_back(entry);
  }
  queued_.notify_all();
  // A full pipe already holds more wake-ups than needed; every wake-up runs the whole queue.
  const char byte = 0;
  stagetrace::Mark(stagetrace::Queued);
  ssize_t written;
  do {
    written = ::write(wake_write_.get(), &byte, 1);
  } while (written < 0 && errno == EINTR);

  std::exception_ptr error;
  {
    std::unique_lock lock(entry->mutex);
    entry->finished.wait(lock, [&] { return entry->done; });
    // Take the error over, so that only this thread holds it from now on.
    error = std::move(entry->error);
  }
  if (error) std::rethrow_exception(error);
}

int TGuiCallQueue::RunPending() {
  int ran = 0;
  for (;;) {
    std::shared_ptr<Entry> entry;
    {
      std::lock_guard lock(mutex_);
      if (entries_.empty()) break;
      entry = std::move(entries_.front());
      entries_.pop_front();
    }
    std::exception_ptr error;
    try {
      entry->call();
    } catch (...) {
      error = std::current_exception();
    }
    entry->call = nullptr;  // the call's captures die on the GUI thread, before the waiter goes on
    entry->Finish(std::move(error));
    ++ran;
  }
  return ran;
}

void TGuiCallQueue::DrainWakeUps() {
  // One read takes every byte a pipe holds in practice (one per queued call, and one call is
  // queued per waiting thread); should more be there, the main loop's watch fires once more. The
  // pipe is non-blocking, so an empty one never blocks here.
  char bytes[256];
  while (::read(wake_read_.get(), bytes, sizeof bytes) < 0 && errno == EINTR) {
  }
}

void TGuiCallQueue::HandleWakeUp() {
  DrainWakeUps();
  RunPending();
}

void TGuiCallQueue::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds poll) {
  for (;;) {
    DrainWakeUps();
    RunPending();
    if (done()) return;
    std::unique_lock lock(mutex_);
    queued_.wait_for(lock, poll, [&] { return !entries_.empty() || interrupted_; });
    interrupted_ = false;
  }
}

void TGuiCallQueue::Interrupt() {
  {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
  }
  queued_.notify_all();
}

TGuiCallQueue& GuiCallQueue() {
  static TGuiCallQueue queue;
  return queue;
}

}  // namespace glidewisp
