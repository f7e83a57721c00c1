// Opacity transitions of the toolbar's tips and floating panels. With the desktop's reduce-motion
// setting on they appear and vanish at once.
#pragma once

#include <QWidget>

namespace kelvane::toolbar {

// True while fades are skipped (the desktop's reduce-motion setting).
bool fadesReduced();

// Shows `widget` fading in from transparent over `milliseconds` (ease-out); at once when `reduced`.
void fadeIn(QWidget* widget, int milliseconds, bool reduced = fadesReduced());
// Fades `widget` out over `milliseconds` and deletes it; it takes no input while fading. Hidden at
// once and deleted when `reduced`.
void fadeOutAndDelete(QWidget* widget, int milliseconds, bool reduced = fadesReduced());

}  // namespace kelvane::toolbar
