// The small controls the account sheets share.
//   DangerSoftButton: red text on a light red tint, solid red with white text under the pointer
//     (eased over 0.14 s); while busy a spinner before the title, no clicks and no pointing hand.
//   DangerSolidButton: white text on solid red; disabled it is drawn at 0.45 (unless busy) and
//     takes no clicks; busy it shows a white spinner, takes no clicks and stays opaque.
//   AcctField: the frame around one input: a translucent fill rounded by 12 and a border inside
//     its edge, red 1.5 wide in error, the brand gradient 1.5 wide when focused, else a 1-wide
//     hairline. The label a field is given is plain text.
#pragma once

#include <QAbstractButton>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

#include "theme.h"

class QLabel;

namespace kelvane {

namespace ui {
class HoverTracker;
}

class DangerSoftButton : public QAbstractButton {
  Q_OBJECT
 public:
  DangerSoftButton(QString title, bool busy, std::function<void()> action, ui::ThemeWatcher* theme,
                   QWidget* parent = nullptr);
  void setBusy(bool busy);
  bool busy() const { return busy_; }
  bool hovering() const { return hovering_; }
  // 0 at rest, 1 fully in its hovered colours.
  double hoverLevel() const { return level_; }
  ui::HoverTracker* hoverTracker() const { return tracker_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ui::ThemeWatcher* theme_;
  bool busy_ = false;
  bool hovering_ = false;
  double level_ = 0.0;
  double spin_ = 0.0;
  ui::HoverTracker* tracker_ = nullptr;
  QVariantAnimation fade_;
  QVariantAnimation spinner_;
};

class DangerSolidButton : public QAbstractButton {
  Q_OBJECT
 public:
  DangerSolidButton(QString title, bool busy, bool disabled, std::function<void()> action, ui::ThemeWatcher* theme,
                    QWidget* parent = nullptr);
  void setState(bool busy, bool disabled);
  bool busy() const { return busy_; }
  bool disabledLook() const { return disabled_ && !busy_; }
  // The opacity the button is drawn at.
  double drawnOpacity() const { return disabledLook() ? 0.45 : 1.0; }
  ui::HoverTracker* hoverTracker() const { return tracker_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void apply();
  ui::ThemeWatcher* theme_;
  bool busy_ = false;
  bool disabled_ = false;
  double spin_ = 0.0;
  ui::HoverTracker* tracker_ = nullptr;
  QVariantAnimation spinner_;
};

class AcctField : public QWidget {
  Q_OBJECT
 public:
  // Takes `content` (the input) into the frame; the scheme is the caller's.
  AcctField(QWidget* content, ui::ThemeWatcher* theme, QWidget* parent = nullptr);
  void setFocused(bool focused);
  void setError(bool error);
  bool focused() const { return focused_; }
  bool error() const { return error_; }
  QWidget* content() const { return content_; }
  QSize sizeHint() const override { return {240, 48}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  ui::ThemeWatcher* theme_;
  QWidget* content_;
  bool focused_ = false;
  bool error_ = false;
};

// A plain-text label for a field's input row, as typed (markup is not interpreted).
QLabel* plainFieldLabel(const QString& text, QWidget* parent = nullptr);

}  // namespace kelvane
