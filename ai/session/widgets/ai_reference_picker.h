// The composer's file picker: Qt's own open dialog, window-modal over the composer's window, for
// one image (a vector template) or several; its answer reaches the reference intake when it closes
// (the chosen files added, a cancel clearing the replace target).
#pragma once

#include <QWidget>

#include <functional>

#include "ai_image_view_model.h"

namespace kelvane {

// Asks the intake (which may refuse with "refsFull", or not at all while the composer is locked),
// then shows the dialog and returns at once.
void openReferencePicker(AIImageViewModel& model, QWidget* parent);
// What the intake calls to show the dialog (multiple selection or one file).
std::function<void(bool multiple)> referencePanelOpener(AIImageViewModel& model, QWidget* parent);

}  // namespace kelvane
