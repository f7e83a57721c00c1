// The colours of the save dialog and the result card, each the light or the dark value of the
// current colour scheme. GUI thread.
#pragma once

#include <QColor>

namespace kelvane::save_palette {

QColor cardFill();
QColor border();  // card, preview, folder field, close button
QColor cardShadow();
QColor primaryText();    // titles, folder names, labels of switches and buttons
QColor secondaryText();  // row labels, file names, outcome text, the close cross
QColor muted();          // the dot, the information sign, the folder chevron
QColor success();
QColor accent();
QColor revealFill();
QColor fieldFill();

}  // namespace kelvane::save_palette
