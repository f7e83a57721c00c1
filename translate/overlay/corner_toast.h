// KVCornerToast: a one-line notice in the lower-right corner of a screen for a few seconds, above
// other windows, that never takes the focus and lets every click through to the window below. The
// translate overlay announces with it a language pack that became ready after its overlay closed.
// One toast at a time: a new one hides the shown one at once, and the older one's timer then does
// nothing (it checks that its toast is still the current one). The fade animates the window's
// opacity over 0.22 s; without a compositor there is no fade and the window is cut to the capsule.
// Timing runs on an injectable Scheduler. Main thread only.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QScreen;

namespace kelvane {

class Scheduler;

// The toast's view: a check mark and the text on a dark capsule, 30 of room around it for its
// shadow.
class KVCornerToastPill : public QWidget {
 public:
  static constexpr int kOuterPadding = 30;
  KVCornerToastPill(const QString& text, bool compositing);
  const QString& text() const { return text_; }
  QSize sizeHint() const override;
  // The capsule, in the widget's coordinates.
  QRectF capsuleRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
};

class KVCornerToast {
 public:
  KVCornerToast() = delete;

  static constexpr int kFadeMs = 220;

  // Shows `text` in the corner of `screen` (the primary screen when null) for `seconds`.
  static void show(const QString& text, QScreen* screen, double seconds);
  // Fades `panel` out and removes it when it is still the current toast; otherwise nothing.
  static void dismiss(KVCornerToastPill* panel);
  // The toast shown now (also while it fades), else null.
  static KVCornerToastPill* current();

  // For tests: the scheduler that times the toast (the system one when null) and whether a
  // compositor runs (the desktop's answer when none).
  static void useScheduler(Scheduler* scheduler);
  static void assumeCompositing(std::optional<bool> compositing);
};

}  // namespace kelvane
