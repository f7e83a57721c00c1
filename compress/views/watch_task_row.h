// One watched folder on the watched-folders page: a status stripe, the folder's name and path (or
// its error), its counters and status capsule or the progress of a running scan, and its controls
// (enable switch, run now or retry, delete). The row only reports what the user does; its owner
// connects the callbacks to the manager.
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <optional>

#include "auto_compress_manager.h"
#include "theme.h"
#include "toggle_switch.h"
#include "watch_task_store.h"

class QLabel;
class QHBoxLayout;

namespace kelvane {

namespace ui {
class WatchPulseDot;
}

// The enable switch of a row.
using WatchEnableSwitch = ui::KVToggleSwitch;

// A plain button showing one symbol at 16 in a 30 x 30 frame; dimmed while disabled.
class WatchIconButton : public QAbstractButton {
  Q_OBJECT
 public:
  WatchIconButton(QString symbol, ui::ThemeWatcher* theme, QWidget* parent = nullptr);
  const QString& symbol() const { return symbol_; }
  QSize sizeHint() const override { return {30, 30}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString symbol_;
  ui::ThemeWatcher* theme_;
};

// The status capsule: watching (with the pulsing dot), paused or error.
class WatchStatusBadge : public QWidget {
  Q_OBJECT
 public:
  WatchStatusBadge(KVWatchStatus status, ui::ThemeWatcher* theme, QWidget* parent = nullptr);
  const KVWatchStatus& status() const { return status_; }
  QString labelText() const;
  QColor backgroundColor() const;
  ui::WatchPulseDot* pulseDot() const { return dot_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  KVWatchStatus status_;
  ui::ThemeWatcher* theme_;
  QLabel* label_ = nullptr;
  ui::WatchPulseDot* dot_ = nullptr;
};

// A 160-wide linear bar, 0 to 1.
class WatchProgressBar : public QWidget {
  Q_OBJECT
 public:
  WatchProgressBar(double value, ui::ThemeWatcher* theme, QWidget* parent = nullptr);
  double value() const { return value_; }
  QSize sizeHint() const override { return {160, 6}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double value_;
  ui::ThemeWatcher* theme_;
};

class WatchTaskRow : public QWidget {
  Q_OBJECT
 public:
  // (processed, total) of a full scan that is queued or running.
  using Progress = AutoCompressManager::Progress;
  struct Callbacks {
    std::function<void()> onToggle;
    std::function<void()> onRunNow;
    std::function<void()> onRetry;
    std::function<void()> onDelete;
  };

  WatchTaskRow(KVWatchTask task, std::optional<Progress> progress, Callbacks callbacks,
               ui::ThemeWatcher* theme = nullptr, QWidget* parent = nullptr);

  // Redraws the row from new inputs.
  void setInputs(KVWatchTask task, std::optional<Progress> progress);

  const KVWatchTask& task() const { return task_; }
  const std::optional<Progress>& progress() const { return progress_; }
  // What the row shows, for tests.
  QColor stripeColor() const;
  QString secondLineText() const;
  QString secondLineToolTip() const;
  WatchEnableSwitch* enableSwitch() const { return switch_; }
  WatchIconButton* runNowButton() const { return runNow_; }
  WatchIconButton* retryButton() const { return retry_; }
  WatchIconButton* deleteButton() const { return delete_; }
  WatchStatusBadge* badge() const { return badge_; }
  WatchProgressBar* progressBar() const { return bar_; }
  QLabel* progressLabel() const { return progressLabel_; }
  // The three counter values: processed, saved, last activity.
  QStringList counterValues() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuild();

  KVWatchTask task_;
  std::optional<Progress> progress_;
  Callbacks callbacks_;
  ui::ThemeWatcher* theme_;
  QHBoxLayout* layout_ = nullptr;
  QLabel* secondLine_ = nullptr;
  WatchEnableSwitch* switch_ = nullptr;
  WatchIconButton* runNow_ = nullptr;
  WatchIconButton* retry_ = nullptr;
  WatchIconButton* delete_ = nullptr;
  WatchStatusBadge* badge_ = nullptr;
  WatchProgressBar* bar_ = nullptr;
  QLabel* progressLabel_ = nullptr;
  QList<QLabel*> counterValues_;
};

}  // namespace kelvane
