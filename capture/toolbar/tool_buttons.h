// The small shared pieces of the annotation toolbar: the delayed hover tip, the square tool
// button, the watermark bar's trash button and the secondary bars' divider.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "clock.h"
#include "hover_tip_timer.h"
#include "theme.h"

namespace kelvane::toolbar {

// A dark tip that appears 14 above a control, centred on it, once the pointer has rested 0.5 s on
// the control, and vanishes at once when it leaves. It lives in the control's window so it may
// stand outside the control, and takes no input.
class OverlayTip : public QObject {
  Q_OBJECT
 public:
  static constexpr double kTipHeight = 24;

  OverlayTip(QWidget* control, QString text, Scheduler& scheduler = Scheduler::system());
  ~OverlayTip() override;

  bool shown() const { return timer_.shown(); }
  const QString& text() const { return text_; }
  // The tip's own widget while it is shown (for tests and screenshots).
  QWidget* bubble() const { return bubble_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void setShown(bool shown);

  QPointer<QWidget> control_;
  QString text_;
  QPointer<QWidget> bubble_;
  HoverTipTimer timer_;
};

// Pointing-hand cursor over a control whenever the pointer moves over it; leaving restores nothing.
void setCursorWhileHovering(QWidget* control, Qt::CursorShape shape);

// A 30 x 30 button of the toolbar showing a symbol or a short text. A disabled button keeps its
// tip but ignores clicks and shows no hover.
class ToolIconButton : public QAbstractButton {
  Q_OBJECT
 public:
  ToolIconButton(QString system, std::optional<QString> glyph, QString tip, ui::ColorScheme scheme,
                 std::function<void()> action, QWidget* parent = nullptr, Scheduler& scheduler = Scheduler::system());

  void setActive(bool active);
  bool active() const { return active_; }
  // The button's own enabled flag; the widget stays enabled so that its tip still shows.
  void setToolEnabled(bool enabled);
  bool toolEnabled() const { return enabled_; }
  bool hovering() const { return hovering_; }
  OverlayTip* tip() const { return tip_; }
  // The symbol's name, or the text shown in its place.
  const QString& symbol() const { return system_; }
  const std::optional<QString>& glyph() const { return glyph_; }

  QSize sizeHint() const override { return {30, 30}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void updateCursor();

  QString system_;
  std::optional<QString> glyph_;
  ui::ColorScheme scheme_;
  std::function<void()> action_;
  bool active_ = false;
  bool enabled_ = true;
  bool inside_ = false;
  bool hovering_ = false;
  OverlayTip* tip_;
};

// The watermark bar's 28 x 28 trash button; red while hovered.
class RemoveWatermarkButton : public QAbstractButton {
  Q_OBJECT
 public:
  RemoveWatermarkButton(ui::ColorScheme scheme, std::function<void()> action, QWidget* parent = nullptr,
                        Scheduler& scheduler = Scheduler::system());

  bool hovering() const { return hovering_; }
  OverlayTip* tip() const { return tip_; }
  QSize sizeHint() const override { return {28, 28}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  ui::ColorScheme scheme_;
  bool hovering_ = false;
  OverlayTip* tip_;
};

// The 1 x 18 separator between groups of a secondary bar.
QWidget* secondaryBarDivider(ui::ColorScheme scheme, QWidget* parent);

}  // namespace kelvane::toolbar
