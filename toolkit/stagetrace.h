// SPDX-License-Identifier: GPL-3.0-or-later
// Per-datagram timestamps along the road from the socket to the pointer, for the end-to-end
// benchmark (bench/e2e_bench.cpp). Compiled in only with the CMake option GLIDEWISP_STAGE_TRACE;
// otherwise every hook is an empty inline function and the program carries nothing of it.
//
// With the option on, the program looks for a shared memory file descriptor in the environment
// variable GLIDEWISP_STAGE_TRACE_FD, maps a TStageRing from it and writes one record per
// delivered datagram. Only one datagram is ever in flight, so one record is filled at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

namespace glidewisp::stagetrace {

// In the order a relative move passes them.
enum TStage : std::uint8_t {
  ListenerWoke,      // the listener's readiness wait returned
  Received,          // recvfrom returned
  Queued,            // the call is queued; the wake-up byte goes out next
  GuiWoke,           // the GUI thread's poll returned, after Queued
  Dispatched,        // the main loop called the queue's wake-up handler
  HandlerStarted,    // the datagram handler is entered
  PointerRead1,      // the position the offset is added to
  PointerRead2,      // the start of the motion
  XOpened,           // the backend's connection is open
  XFlushed,          // its requests are flushed
  XClosed,           // the connection is closed: the server has handled the motion
  EventPassDone,     // the GUI event pass after the operation has returned
  HandlerReturned,   // the datagram handler has returned
  ListenerReleased,  // the listener's wait for the GUI thread has ended
  kStageCount
};

struct TStageRecord {
  std::int64_t ns[kStageCount];  // CLOCK_MONOTONIC in nanoseconds; 0 where not reached
  char datagram[24];             // the datagram's first bytes, NUL-padded
};

// The shared memory file's layout. The writer fills records[committed % kCapacity], then
// increments `committed` with release order.
struct TStageRing {
  static constexpr std::uint32_t kCapacity = 1u << 15;
  std::atomic<std::uint32_t> committed;
  TStageRecord records[kCapacity];
};

constexpr const char* kFdVariable = "GLIDEWISP_STAGE_TRACE_FD";

#ifdef GLIDEWISP_STAGE_TRACE
// Listener thread: a new cycle begins (marks ListenerWoke).
void Begin();
void Mark(TStage stage);
// Marks PointerRead1, or PointerRead2 when the first is already marked.
void MarkPointerRead();
// Marks GuiWoke if the current datagram is queued and GuiWoke is not yet marked.
void MarkGuiPoll();
// Listener thread: marks ListenerReleased and publishes the record.
void Commit(std::span<const std::uint8_t> datagram);
#else
inline void Begin() {}
inline void Mark(TStage) {}
inline void MarkPointerRead() {}
inline void MarkGuiPoll() {}
inline void Commit(std::span<const std::uint8_t>) {}
#endif

}  // namespace glidewisp::stagetrace
