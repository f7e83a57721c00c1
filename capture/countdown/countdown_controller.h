// The wait of a delayed capture: one controller for the program that shows a small heads-up panel
// with the seconds left over the screen, counts down once a second and then either completes (the
// capture runs, after the panel is gone) or is cancelled with Esc. A start while a countdown runs
// is ignored; nothing else ends one. Main thread only.
#pragma once

#include <QObject>
#include <QPointF>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "clock.h"
#include "temp_esc_hotkey.h"

class QScreen;

namespace kelvane {

// The seconds still to wait, as shown; views follow remainingChanged.
class CountdownVM : public QObject {
  Q_OBJECT
 public:
  explicit CountdownVM(int remaining, QObject* parent = nullptr) : QObject(parent), remaining_(remaining) {}
  int remaining() const { return remaining_; }
  void setRemaining(int value) {
    remaining_ = value;
    emit remainingChanged();
  }

 signals:
  void remainingChanged();

 private:
  int remaining_;
};

// The heads-up panel of a running countdown; it goes when destroyed.
class KVCountdownPanel {
 public:
  virtual ~KVCountdownPanel() = default;
};

struct KVCountdownServices {
  Scheduler* scheduler = nullptr;
  // Shows the panel for `vm` centred on `center` (desktop coordinates) inside `screen`.
  // `onEscape` is for desktops without a global Esc, where the panel takes the keyboard itself.
  std::function<std::unique_ptr<KVCountdownPanel>(CountdownVM& vm, QScreen* screen, QPointF center,
                                                  std::function<void()> onEscape)>
      showPanel;
  // Where the Esc key is bound; the installed host when null.
  const KVTemporaryKeyHost* escHost = nullptr;

  // The system scheduler and the heads-up window.
  static KVCountdownServices live();
};

class KVCountdownController : public QObject {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kTick{1000};
  // The completion waits this long after the panel went, so the panel is never in the capture.
  static constexpr std::chrono::milliseconds kCompletionDelay{80};

  static KVCountdownController& shared();
  explicit KVCountdownController(KVCountdownServices services, QObject* parent = nullptr);
  ~KVCountdownController() override;

  // Shows `seconds` (at least 1) and counts down; ignored (no closure will run) while a countdown
  // runs. Returns whether it started.
  bool start(int seconds, QScreen* screen, QPointF center, std::function<void()> onComplete,
             std::function<void()> onCancel);
  bool running() const { return running_; }

  // Esc: tears down, then runs the cancel closure at once.
  void handleEsc();

  const CountdownVM* vm() const { return vm_.get(); }
  KVCountdownPanel* panel() const { return panel_.get(); }
  KVTempEscHotKey& esc() { return esc_; }

 private:
  void tick();
  void finish();
  void teardown();

  KVCountdownServices services_;
  KVTempEscHotKey esc_;
  bool running_ = false;
  int left_ = 0;
  std::unique_ptr<CountdownVM> vm_;
  std::unique_ptr<KVCountdownPanel> panel_;
  std::optional<Scheduler::TaskId> tickTask_;
  std::optional<Scheduler::TaskId> completionTask_;
  std::function<void()> onComplete_;
  std::function<void()> onCancel_;
};

}  // namespace kelvane
