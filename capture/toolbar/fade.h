// Opacity transitions of the toolbar's tips and floating panels. With the desktop's reduce-motion
// setting on they appear and vanish at once.
#pragma once

#include <QWidget>

namespace kelvane::toolbar {

// Shows `widget` fading in from transparent over `milliseconds` (ease-out).
void fadeIn(QWidget* widget, int milliseconds);
// Fades `widget` out over `milliseconds` and deletes it; it takes no input while fading.
void fadeOutAndDelete(QWidget* widget, int milliseconds);

// True while fades are skipped (the desktop's reduce-motion setting).
bool fadesReduced();

}  // namespace kelvane::toolbar
