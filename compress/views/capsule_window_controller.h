// Every progress capsule floats in a small window of its own: above other windows, on every
// desktop, out of the taskbar, and never taking the keyboard focus. The windows stack in the middle
// of the screen under the pointer, the oldest on top; a capsule goes when its close action fires or
// when it is clicked once its task has ended, a clean finish closes itself 3 s after the end, and
// one with failures, skips or nothing to do 10 s after (time to read it and open the record).
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <memory>
#include <vector>

#include "capsule_progress_view.h"
#include "clock.h"

namespace kelvane {

// The window of one capsule: frameless, a tool window that stays on top and takes no focus.
class CapsulePanel : public QWidget {
  Q_OBJECT
 public:
  explicit CapsulePanel(std::shared_ptr<KVCapsuleViewModel> model);
  CapsuleProgressView* view() const { return view_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void updateMask();
  CapsuleProgressView* view_;
  QPoint dragOffset_;
  QPoint pressedAt_;
  bool dragged_ = false;
};

class CapsuleWindowController : public QObject {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kAutoDismissDelay{3000};
  static constexpr std::chrono::milliseconds kNoticeDismissDelay{10000};
  static constexpr int kFadeMs = 220;
  static constexpr int kGap = 0;

  // The program's controller, on the system scheduler.
  static CapsuleWindowController& shared();
  explicit CapsuleWindowController(Scheduler& scheduler = Scheduler::system(), QObject* parent = nullptr);
  ~CapsuleWindowController() override;

  // Shows the capsule in a new window at the bottom of the stack and installs its close action.
  void present(const std::shared_ptr<KVCapsuleViewModel>& model);
  // Fades the capsule's window out and re-centres the others at once; unknown capsules are ignored.
  void remove(const KVCapsuleViewModel* model);
  // Centres the stack on the screen under the pointer (else the primary screen), oldest on top.
  void layoutPanels();

  // The listed windows, oldest first.
  std::vector<CapsulePanel*> panels() const;

 private:
  struct Entry {
    std::shared_ptr<KVCapsuleViewModel> model;
    CapsulePanel* panel;
  };
  void watchAutoDismiss(const std::shared_ptr<KVCapsuleViewModel>& model);

  Scheduler& scheduler_;
  std::vector<Entry> entries_;
  std::vector<Scheduler::TaskId> pending_;
};

}  // namespace kelvane
