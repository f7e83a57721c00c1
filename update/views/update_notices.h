// The updater's floating notices in the main window's bottom-right corner: the toast that a
// silently downloaded update is ready (restart now, later, close), and the one-line tip the
// updater leaves after "later", "skip" or a failed manual check, which clears itself 2.4 s after it
// shows. UpdateCornerStack keeps the tip above the toast, 12 apart, trailing edges aligned, 24
// from the window's edges.
#pragma once

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>

#include "clock.h"
#include "theme.h"
#include "updater_service.h"

class QAbstractButton;
class QLabel;

namespace kelvane {

namespace update_ui {
class SlideFade;
}

class KVUpdateReadyToast : public QWidget {
  Q_OBJECT
 public:
  KVUpdateReadyToast(KVUpdaterService& updater, ui::ThemeWatcher* theme, QWidget* parent);
  // The card inside the widget (the rest is room for its shadow).
  QRect cardRect() const;
  QString bodyText() const;
  QAbstractButton* restartButton() const { return restart_; }
  QAbstractButton* laterButton() const { return later_; }
  QAbstractButton* closeButton() const { return close_; }
  update_ui::SlideFade* slide() const { return slide_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void follow();
  QPointer<KVUpdaterService> updater_;
  ui::ThemeWatcher* theme_;
  QLabel* body_ = nullptr;
  QAbstractButton* restart_ = nullptr;
  QAbstractButton* later_ = nullptr;
  QAbstractButton* close_ = nullptr;
  update_ui::SlideFade* slide_ = nullptr;
};

class KVTransientTip : public QWidget {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kLifetime{2400};
  static constexpr int kClearMs = 220;

  KVTransientTip(KVUpdaterService& updater, ui::ThemeWatcher* theme, Scheduler& scheduler, QWidget* parent);
  ~KVTransientTip() override;
  QRect cardRect() const;
  QString text() const;
  // True while the 2.4 s wait runs.
  bool waiting() const { return timer_ != 0; }
  update_ui::SlideFade* slide() const { return slide_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void follow();
  // Ends the wait, whether it ran out or was cut short: the tip is cleared.
  void endWait();
  QPointer<KVUpdaterService> updater_;
  ui::ThemeWatcher* theme_;
  Scheduler& scheduler_;
  Scheduler::TaskId timer_ = 0;
  std::optional<QString> shown_;
  QLabel* label_ = nullptr;
  update_ui::SlideFade* slide_ = nullptr;
};

// Places the tip and the toast in their parent's bottom-right corner and keeps them there; when
// the toast comes or goes, the tip on screen moves to its new place on the shared spring.
class UpdateCornerStack : public QObject {
  Q_OBJECT
 public:
  static constexpr int kEdge = 24;
  static constexpr int kSpacing = 12;

  UpdateCornerStack(KVUpdaterService& updater, ui::ThemeWatcher* theme, QWidget* host,
                    Scheduler& scheduler = Scheduler::system());
  KVUpdateReadyToast* toast() const { return toast_; }
  KVTransientTip* tip() const { return tip_; }
  // Where the tip rests once it has moved (it may still be on its way).
  QRect tipRest() const { return tipRest_; }
  bool tipMoving() const { return tipMove_.state() == QAbstractAnimation::Running; }
  void place();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void moveTip(const QRect& rest, bool glide);
  QWidget* host_;
  ui::ThemeWatcher* theme_;
  QVariantAnimation tipMove_;
  QRect tipRest_;
  bool toastShown_ = false;
  KVUpdateReadyToast* toast_ = nullptr;
  KVTransientTip* tip_ = nullptr;
};

}  // namespace kelvane
