// What the global hot keys start that is not part of this build yet: the colour picker. A start is
// logged and the user is told, in a short notice at the top of the screen, that it is not available.
// Screen capture itself is the screenshot controller's.
#pragma once

#include "capture_types.h"

namespace kelvane {

class ColorPickController {
 public:
  static ColorPickController& shared();
  void start();
};

// Shows "not in this build" for a few seconds (again from the start when already shown).
void showCaptureUnavailableNotice();

}  // namespace kelvane
