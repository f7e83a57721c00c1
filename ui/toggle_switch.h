// The switch-style toggle of settings rows and list rows: a capsule track, brand-blue when on and
// grey when off, with a white knob; its label is hidden (give it an accessible name). A click
// flips it and emits toggled(); setChecked() from code moves it without a click.
#pragma once

#include <QAbstractButton>

#include "theme.h"

namespace kelvane::ui {

class KVToggleSwitch : public QAbstractButton {
  Q_OBJECT
 public:
  // Follows `theme` (the shared watcher when none is given).
  explicit KVToggleSwitch(ThemeWatcher* theme = nullptr, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {38, 22}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ThemeWatcher* theme_;
};

}  // namespace kelvane::ui
