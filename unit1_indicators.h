// SPDX-License-Identifier: GPL-3.0-or-later
// The activity indicators: each pointer action flashes its picture over the idle picture for one
// timer period. Written against any picture, timer and tray types with the members used here, so
// the window uses its real components and tests use their own with a scripted clock.
#pragma once

#include <initializer_list>

namespace glidewisp {

// Shows `picture` and starts a fresh hide period, unless the window is in the tray or the picture
// is already showing (a repeat neither shows it anew nor extends its period).
template <class Tray, class Picture, class Timer>
void IndicatorStep(const Tray& tray, Picture& picture, Timer& timer) {
  if (tray.Visible()) return;
  if (picture.Visible()) return;
  timer.SetEnabled(false);
  picture.SetVisible(true);
  timer.SetEnabled(true);
}

// The timer's tick: hides every indicator picture, in order; the idle picture is not among them
// and the timer keeps running.
template <class Tray, class Picture>
void HideIndicators(const Tray& tray, std::initializer_list<Picture*> indicators) {
  if (tray.Visible()) return;
  for (Picture* picture : indicators) picture->SetVisible(false);
}

}  // namespace glidewisp
