// The fade that takes a floating window (a toast, a result card) off the screen.
#pragma once

#include <functional>

class QWidget;

namespace kelvane {

class Scheduler;

// Animates the window's opacity to 0 over `milliseconds` and runs `done` on `scheduler` once that
// time has passed; without a compositor (no window opacity) `done` runs at once.
void fadeOutWindow(QWidget* window, int milliseconds, bool compositing, Scheduler& scheduler,
                   std::function<void()> done);

}  // namespace kelvane
