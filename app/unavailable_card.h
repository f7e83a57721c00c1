// What the main window shows in place of a feature this build does not have yet (sign-in, the
// account screens, the messages popover): a small card saying so, as a modal card or inside a
// popover under the control that asked for it.
#pragma once

#include <QWidget>

#include <functional>

#include "theme.h"

namespace kelvane {

class UnavailableCard : public QWidget {
  Q_OBJECT
 public:
  explicit UnavailableCard(ui::ThemeWatcher* theme = nullptr, QWidget* parent = nullptr);
  QString titleText() const;
  QString bodyText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ui::ThemeWatcher* theme_;
};

// A pop-up window under `anchor` holding the card; it closes on a click outside or Esc, then calls
// `onClose` once and deletes itself.
QWidget* presentUnavailablePopover(QWidget* anchor, std::function<void()> onClose, ui::ThemeWatcher* theme = nullptr);

// Shows a pop-up window at `topLeft` (global), moved sideways as needed to stay on the anchor's
// screen.
void showPopupUnder(QWidget* popup, const QWidget* anchor, QPoint topLeft);

}  // namespace kelvane
