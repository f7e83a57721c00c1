// The heads-up panel of a countdown: the seconds left in large gradient digits over two lines of
// text on a dark rounded card. On X11 it floats above everything, never takes the focus and lets
// every click through to the windows below; where the desktop has no global Esc (Wayland) it takes
// the keyboard itself so that Esc still cancels while it has it.
#pragma once

#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "countdown_controller.h"

class QScreen;

namespace kelvane {

// Where the panel of `size` goes to be centred on `center`, moved inside `available` with a margin
// of 4 when given; when it is wider or taller than the area the far edge's bound wins.
QPointF countdownPanelOrigin(QPointF center, QSizeF size, const std::optional<QRectF>& available);

class CountdownHUDView : public QWidget {
  Q_OBJECT
 public:
  // Transparent room around the card for its shadow.
  static constexpr int kOuterPadding = 18;
  static constexpr double kCornerRadius = 16;

  // `vm` must outlive the view.
  CountdownHUDView(const CountdownVM& vm, bool takesKeyboard, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QRectF cardRect() const;
  QString numberText() const;

  std::function<void()> onEscape;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QPointer<const CountdownVM> vm_;
};

// The panel of the live services: shows the view on `screen` and keeps it until destroyed.
std::unique_ptr<KVCountdownPanel> showCountdownHUD(CountdownVM& vm, QScreen* screen, QPointF center,
                                                   std::function<void()> onEscape);

}  // namespace kelvane
