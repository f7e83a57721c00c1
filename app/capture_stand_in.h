// What the global hot keys start in screen capture: the screenshot and colour-pick controllers.
// Capture itself is not part of this build yet; until it is, a start is logged and the user is
// told, in a short notice at the top of the screen, that capture is not available.
#pragma once

#include <optional>

namespace kelvane {

enum class KVCaptureMode { region, window, full };
// What a finished selection goes straight to.
enum class ScreenshotAction { translate, scroll };

class ScreenshotController {
 public:
  static ScreenshotController& shared();
  // Mode, whether to record, the countdown in whole seconds, and the direct action if any.
  void start(KVCaptureMode mode, bool record, int delaySeconds, std::optional<ScreenshotAction> action);
};

class ColorPickController {
 public:
  static ColorPickController& shared();
  void start();
};

// Shows "capture is not in this build" for a few seconds (again from the start when already shown).
void showCaptureUnavailableNotice();

}  // namespace kelvane
