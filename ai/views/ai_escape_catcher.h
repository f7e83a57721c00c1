// The invisible control that gives a dialog an Escape key: a widget of no size that shows nothing
// and takes no focus, holding a shortcut for Escape scoped to the dialog that holds it, so that
// Escape runs the action while the focus is anywhere inside that dialog (and nowhere else). A
// dialog places it beside its Cancel button with Cancel's action.
#pragma once

#include <QWidget>

#include <functional>

class QShortcut;

namespace kelvane {

class AIEscapeCatcher : public QWidget {
  Q_OBJECT
 public:
  // `dialog`: the widget whose focus scope the key belongs to; also the catcher's parent.
  AIEscapeCatcher(std::function<void()> action, QWidget* dialog);

  QShortcut* shortcut() const { return shortcut_; }

 private:
  std::function<void()> action_;
  QShortcut* shortcut_ = nullptr;
};

}  // namespace kelvane
