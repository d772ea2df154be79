// SPDX-License-Identifier: GPL-3.0-or-later
// The second half of the datagram handler: the finger slots, the move gate and the seven gesture
// rules that turn touch events into pointer actions.
#pragma once

#include <cstdint>
#include <functional>

#include "input/mouseinputintf.h"
#include "unit1_datagram.h"

namespace glidewisp {

// The six activity indicators, one per kind of pointer action.
enum class TIndicator { touch, left_click, right_click, triple_click, scroll_up, scroll_down };

struct TGestureState {
  char OLAY1 = 'C', OLAY2 = 'C', OLAY3 = 'C', OLAY4 = 'C', OLAY5 = 'C';
  std::int32_t POZISYONX1 = 0, POZISYONX2 = 0, POZISYONX3 = 0, POZISYONX4 = 0, POZISYONX5 = 0;
  std::int32_t POZISYONY1 = 0, POZISYONY2 = 0, POZISYONY3 = 0, POZISYONY4 = 0, POZISYONY5 = 0;
  bool HAREKETET = true;
  bool operator==(const TGestureState&) const = default;
};

// Runs the rules for one accepted datagram against `state`, calling `mouse` for pointer actions
// and `indicator` right after each of them, then updates the finger's slot. An exception from
// either leaves at that point (remaining rules and the slot update do not run).
void RunGestureRules(TGestureState& state, const TTouchEvent& event, TMouseInput& mouse,
                     const std::function<void(TIndicator)>& indicator);

}  // namespace glidewisp
