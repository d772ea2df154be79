// SPDX-License-Identifier: GPL-3.0-or-later
#include "input/mouseandkeyinput.h"

#include <memory>

namespace glidewisp {

TMouseInput* MouseInput = nullptr;
TKeyInput* KeyInput = nullptr;

void CreateInputObjects(TMouseInput* (*mouseFactory)(), TKeyInput* (*keyFactory)()) {
  // Neither object is published until both exist, so a failing key factory leaks nothing.
  std::unique_ptr<TMouseInput> mouse(mouseFactory());
  std::unique_ptr<TKeyInput> key(keyFactory());
  MouseInput = mouse.release();
  KeyInput = key.release();
}

void DestroyInputObjects() {
  if (MouseInput) MouseInput->ReleaseHeldButtons();
  delete MouseInput;
  MouseInput = nullptr;
  delete KeyInput;
  KeyInput = nullptr;
}

}  // namespace glidewisp
