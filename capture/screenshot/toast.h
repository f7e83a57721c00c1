// A one-line message in a dark pill near the top of a screen for a few seconds. It never takes the
// focus from the active program; a new toast replaces the one showing, whose pending fade then
// does nothing. Without a compositor the pill is cut out of its window by a shape (no dark
// corners) and the fade is an immediate hide.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QScreen;

namespace kelvane {

class Scheduler;

// The view of one toast: a symbol and the text on a capsule, with room for its shadow around it.
class ToastPill : public QWidget {
 public:
  explicit ToastPill(const QString& text);
  QString text() const { return text_; }
  QSize sizeHint() const override;
  // The capsule, in the widget's coordinates.
  QRectF pillRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
};

class KVScreenshotToast {
 public:
  KVScreenshotToast() = delete;

  // Room around the capsule for its shadow, and the gap between the top of the screen's available
  // area and the toast's window.
  static constexpr int kShadowInset = 18;
  static constexpr int kTopGap = 40;
  static constexpr int kFadeMs = 220;

  // Shows `text` on `screen` (the primary screen when null) for `seconds`. GUI thread only.
  static void show(const QString& text, QScreen* screen, double seconds);
  // The toast showing now (also while it fades), else null.
  static ToastPill* currentPanel();

  // For tests: the scheduler that times the toast and its fade (the system one when null), and
  // whether to act as if a compositor ran (the desktop's answer when none).
  static void useScheduler(Scheduler* scheduler);
  static void assumeCompositing(std::optional<bool> compositing);

 private:
  static void fadeOut(ToastPill* panel);
  static void finishFade(const QPointer<ToastPill>& panel);
};

}  // namespace kelvane
