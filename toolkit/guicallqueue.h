// SPDX-License-Identifier: GPL-3.0-or-later
// The GUI call queue: another thread hands a call to the GUI thread and waits until it has run.
// An exception thrown by the call is carried back and rethrown on the queuing thread; it never
// reaches the GUI thread's own error handling.
//
// The GUI thread learns of queued calls through a wake-up pipe: every Queue writes one byte, and
// the GUI main loop (and every nested loop on the same main context) watches the read end and
// runs the whole queue on each wake-up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "toolkit/scopedfd.h"

namespace glidewisp {

class TGuiCallQueue {
 public:
  // The thread that creates the queue is its GUI thread. Without a wake-up pipe (no free file
  // descriptor, say) WakeFd() is -1 and WakeUpError() tells why; nothing can then wake the GUI
  // thread's loop.
  TGuiCallQueue();
  ~TGuiCallQueue();
  TGuiCallQueue(const TGuiCallQueue&) = delete;
  TGuiCallQueue& operator=(const TGuiCallQueue&) = delete;

  // Called from any thread: queues `call`, wakes the GUI thread and blocks until the call has
  // run there. Rethrows what the call threw. On the GUI thread itself the call runs at once.
  void Synchronize(std::function<void()> call);

  // GUI thread: runs every queued call, oldest first. Returns how many ran.
  int RunPending();

  // GUI thread: reads the wake-up bytes that are there (never blocks) and runs the queue. The
  // main loop's watch on WakeFd() calls this.
  void HandleWakeUp();

  // GUI thread: runs queued calls until `done()` holds, looking at least every `poll`, at once
  // when a call is queued and when Interrupt() is called.
  void RunUntil(const std::function<bool()>& done,
                std::chrono::milliseconds poll = std::chrono::milliseconds(100));

  // Any thread: makes a running RunUntil look at its condition now (e.g. a thread that ends).
  void Interrupt();

  // The read end of the wake-up pipe (non-blocking).
  int WakeFd() const { return wake_read_.get(); }
  // The errno of the failed pipe creation, or 0.
  int WakeUpError() const { return wake_error_; }

 private:
  struct Entry;
  void DrainWakeUps();
  const std::thread::id gui_thread_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<std::shared_ptr<Entry>> entries_;
  bool interrupted_ = false;
  ScopedFd wake_read_;
  ScopedFd wake_write_;
  int wake_error_ = 0;
};

// The one queue of the program, created on first use (by the application object, on the GUI
// thread).
TGuiCallQueue& GuiCallQueue();

}  // namespace glidewisp
