// What the main window shows in place of a feature this build does not have yet: a small card
// saying so, as a modal card.
#pragma once

#include <QWidget>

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

// Shows a pop-up window at `topLeft` (global), moved sideways as needed to stay on the anchor's
// screen.
void showPopupUnder(QWidget* popup, const QWidget* anchor, QPoint topLeft);

}  // namespace kelvane
