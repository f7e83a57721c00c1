// Taking the keyboard for a window that bypasses the window manager: the grab can fail while the
// window is still being mapped, so it is tried again a few times, 30 ms apart.
#pragma once

#include <functional>

class QWidget;

namespace kelvane {

// Grabs the keyboard for `window` now, or retries up to ten times while it stays visible;
// `onGiveUp` runs when the last attempt fails. A retry that outlives the window does nothing.
void grabKeyboardWithRetries(QWidget* window, std::function<void()> onGiveUp = {});

}  // namespace kelvane
