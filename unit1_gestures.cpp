// SPDX-License-Identifier: GPL-3.0-or-later
#include "unit1_gestures.h"

namespace glidewisp {

namespace {

// x or y difference between two positions of finger 1, wrapping around in 32 bits as the
// phone's coordinates are not bounded.
std::int32_t Difference(std::int32_t to, std::int32_t from) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(to) -
                                   static_cast<std::uint32_t>(from));
}

void StoreSlot(TGestureState& s, const TTouchEvent& e) {
  const auto store = [&e](char& letter, std::int32_t& x, std::int32_t& y) {
    letter = e.OLAY;
    x = e.POZISYONX;
    y = e.POZISYONY;
  };
  switch (e.PARMAK) {
    case 1:
      store(s.OLAY1, s.POZISYONX1, s.POZISYONY1);
      break;
    case 2:
      store(s.OLAY2, s.POZISYONX2, s.POZISYONY2);
      break;
    case 3:
      store(s.OLAY3, s.POZISYONX3, s.POZISYONY3);
      break;
    case 4:
      store(s.OLAY4, s.POZISYONX4, s.POZISYONY4);
      break;
    case 5:
      store(s.OLAY5, s.POZISYONX5, s.POZISYONY5);
      break;
    default:
      break;  // 0, negative, 6 and up: no slot
  }
}

}  // namespace

// Every rule reads the slots as they were before this datagram: nothing below writes a slot
// before the last statement. Rules 1 and 2 write only the gate, and only for fingers other
// than 1, so rules 3 and 5 (finger 1) never see a gate this datagram set.
void RunGestureRules(TGestureState& s, const TTouchEvent& e, TMouseInput& mouse,
                     const std::function<void(TIndicator)>& indicator) {
  const char L = e.OLAY;
  const std::int32_t F = e.PARMAK;
  const std::int32_t X = e.POZISYONX;
  const std::int32_t Y = e.POZISYONY;

  // 1: another finger touches or moves: finger-1 moves scroll from now on.
  if (F != 1 && (L == 'B' || L == 'M')) s.HAREKETET = false;

  // 2: another finger is lifted or cancelled: finger-1 moves move the pointer again.
  if (F != 1 && (L == 'E' || L == 'C')) s.HAREKETET = true;

  // 3: finger 1 moves on from a touch or a move: relative pointer motion.
  if (F == 1 && L == 'M' && (s.OLAY1 == 'B' || s.OLAY1 == 'M') && s.HAREKETET) {
    mouse.MoveBy({}, Difference(X, s.POZISYONX1), Difference(Y, s.POZISYONY1), 0);
    indicator(TIndicator::touch);
  }

  // 4: finger 1 lifted straight after touching, finger 2 not resting on the surface: left click.
  if (F == 1 && L == 'E' && s.OLAY1 == 'B' && s.OLAY2 != 'B') {
    mouse.Click(mbLeft, {});
    indicator(TIndicator::left_click);
  }

  // 5: gate closed and finger 3 off the surface: a finger-1 datagram with any letter scrolls
  // one step towards its y.
  if (!s.HAREKETET && (s.OLAY3 == 'E' || s.OLAY3 == 'C')) {
    // 5a
    if (F == 1 && Y < s.POZISYONY1) {
      mouse.ScrollUp({});
      indicator(TIndicator::scroll_up);
    }
    // 5b
    if (F == 1 && Y > s.POZISYONY1) {
      mouse.ScrollDown({});
      indicator(TIndicator::scroll_down);
    }
  }

  // 6: finger 2 lifted straight after touching, finger 3 off the surface: right click.
  if (F == 2 && L == 'E' && s.OLAY2 == 'B' && (s.OLAY3 == 'E' || s.OLAY3 == 'C')) {
    mouse.Click(mbRight, {});
    indicator(TIndicator::right_click);
  }

  // 7: finger 3 lifted after touching or moving: left button pressed, not released.
  if (F == 3 && L == 'E' && (s.OLAY3 == 'B' || s.OLAY3 == 'M')) {
    mouse.Down(mbLeft, {});
    indicator(TIndicator::triple_click);
  }

  StoreSlot(s, e);
}

}  // namespace glidewisp
