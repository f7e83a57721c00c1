// The card over the toolbar's scroll button that warns that a scrolling capture drops the
// annotations: a message and two capsule buttons, cancel and continue. It keeps no state; the
// overlay model's scroll guard flag decides whether it shows.
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

#include <functional>

#include "theme.h"

namespace kelvane::toolbar {

// A capsule text button, 26 high; `primary` fills it with the brand gradient.
class GuardActionButton : public QAbstractButton {
  Q_OBJECT
 public:
  GuardActionButton(QString title, bool primary, ui::ColorScheme scheme, std::function<void()> action,
                    QWidget* parent = nullptr);
  bool hovering() const { return hovering_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  bool primary_;
  ui::ColorScheme scheme_;
  bool hovering_ = false;
};

class ScrollGuardBubble : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 250;

  ScrollGuardBubble(ui::ColorScheme scheme, std::function<void()> onContinue, std::function<void()> onCancel,
                    QWidget* parent = nullptr);
  GuardActionButton* continueButton() const { return continue_; }
  GuardActionButton* cancelButton() const { return cancel_; }
  QLabel* message() const { return message_; }
  // The card inside the widget (the rest is room for the shadow).
  QRectF cardRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ui::ColorScheme scheme_;
  QLabel* message_;
  GuardActionButton* cancel_;
  GuardActionButton* continue_;
};

}  // namespace kelvane::toolbar
