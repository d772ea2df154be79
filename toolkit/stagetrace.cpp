// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/stagetrace.h"

#ifdef GLIDEWISP_STAGE_TRACE

#include <sys/mman.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace glidewisp::stagetrace {
namespace {

std::int64_t Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

TStageRing* MapRing() {
  const char* fd = std::getenv(kFdVariable);
  if (!fd) return nullptr;
  void* memory =
      mmap(nullptr, sizeof(TStageRing), PROT_READ | PROT_WRITE, MAP_SHARED, std::atoi(fd), 0);
  return memory == MAP_FAILED ? nullptr : static_cast<TStageRing*>(memory);
}

TStageRing* Ring() {
  static TStageRing* const ring = MapRing();
  return ring;
}

// The datagram in flight. Its stages are written from both threads.
std::atomic<std::int64_t> current[kStageCount];

}  // namespace

void Begin() {
  for (auto& stage : current) stage.store(0, std::memory_order_relaxed);
  Mark(ListenerWoke);
}

void Mark(TStage stage) {
  current[stage].store(Now(), std::memory_order_relaxed);
}

void MarkPointerRead() {
  Mark(current[PointerRead1].load(std::memory_order_relaxed) ? PointerRead2 : PointerRead1);
}

void MarkGuiPoll() {
  if (current[Queued].load(std::memory_order_relaxed) &&
      !current[GuiWoke].load(std::memory_order_relaxed))
    Mark(GuiWoke);
}

void Commit(std::span<const std::uint8_t> datagram) {
  Mark(ListenerReleased);
  TStageRing* ring = Ring();
  if (!ring) return;
  const std::uint32_t index = ring->committed.load(std::memory_order_relaxed);
  TStageRecord& record = ring->records[index % TStageRing::kCapacity];
  for (int stage = 0; stage < kStageCount; ++stage)
    record.ns[stage] = current[stage].load(std::memory_order_relaxed);
  std::memset(record.datagram, 0, sizeof record.datagram);
  std::memcpy(record.datagram, datagram.data(), std::min(datagram.size(), sizeof record.datagram));
  ring->committed.store(index + 1, std::memory_order_release);
}

}  // namespace glidewisp::stagetrace

#endif
