// SPDX-License-Identifier: GPL-3.0-or-later
// The two global input objects through which the program reaches the pointer and the modifier
// keys. They exist from start-up (before the main window) until after the main window is freed.
#pragma once

#include "input/keyinputintf.h"
#include "input/mouseinputintf.h"

namespace glidewisp {

extern TMouseInput* MouseInput;
extern TKeyInput* KeyInput;

// Creates MouseInput, then KeyInput, from the given factories.
void CreateInputObjects(TMouseInput* (*mouseFactory)(), TKeyInput* (*keyFactory)());
// Releases the buttons MouseInput holds, destroys MouseInput, then KeyInput, and sets both to
// null.
void DestroyInputObjects();

// Holds the input objects for the life of a scope (the program's main).
class TInputObjectsScope {
 public:
  TInputObjectsScope(TMouseInput* (*mouseFactory)(), TKeyInput* (*keyFactory)()) {
    CreateInputObjects(mouseFactory, keyFactory);
  }
  ~TInputObjectsScope() { DestroyInputObjects(); }
  TInputObjectsScope(const TInputObjectsScope&) = delete;
  TInputObjectsScope& operator=(const TInputObjectsScope&) = delete;
};

}  // namespace glidewisp
