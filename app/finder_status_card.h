// The card that shows whether the file-manager integration is enabled and enables it: in one
// click (on a worker thread), or along the manual path (the folder of our menu files, a restart of
// the file managers that need one). While visible it reads the state every 2 s off the GUI thread,
// and again whenever the application becomes active.
#pragma once

#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <optional>

#include "clock.h"
#include "finder_extension_status.h"
#include "finder_registrar.h"
#include "theme.h"

namespace kelvane {

// What the card drives; live() is the running program's registrar and dialogs.
struct FinderCardServices {
  Scheduler* scheduler = &Scheduler::system();
  // Runs work off the GUI thread.
  std::function<void(std::function<void()>)> runInBackground;
  std::function<KVFinderSyncRegistrar::EnableOutcome()> oneClickEnable;
  // Reconciles, then shows the folder of our menu files.
  std::function<void()> reconcileInBackground;
  // Asks the user, then quits the file managers that only read our files when they start; false
  // when the user declined.
  std::function<bool(QWidget* parent)> restartFileManagers;
  std::function<void()> offerMove;
  std::function<QString()> manualPathText;
  static FinderCardServices live();
};

// Quits the running file managers that read menu files only at start (Thunar); the others see new
// files at once. Returns the programs asked to quit.
QStringList restartFileManagersThatNeedIt(const std::vector<FileManager>& installed);

class FinderExtensionStatusCard : public QWidget {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kPollInterval{2000};
  static constexpr std::chrono::milliseconds kRecheckDelay{1500};

  FinderExtensionStatusCard(KVFinderExtensionStatus statusProvider, bool compact, FinderCardServices services,
                            ui::ThemeWatcher* theme = nullptr, QWidget* parent = nullptr);
  ~FinderExtensionStatusCard() override;

  enum class Shown { enabled, notEnabled, enabling, manual };
  Shown shown() const;
  bool isEnabled() const { return enabled_; }
  bool isEnabling() const { return enabling_; }
  bool inManualMode() const { return manualMode_; }
  std::optional<QString> failureHint() const { return failureHint_; }
  bool finderRestarted() const { return finderRestarted_; }
  bool openedSettings() const { return openedSettings_; }
  bool isPolling() const { return pollTask_.has_value(); }

  // Reads the state off the GUI thread; the answer arrives through the event loop.
  void refreshStatus();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void applyStatus(bool value);
  void startPolling();
  void stopPolling();
  void enableWithOneClick();
  void handleEnableOutcome(KVFinderSyncRegistrar::EnableOutcome outcome);
  void enterManualMode();
  void reopenExtensionSettings();
  void restartFinderAndRecheck();
  // Runs `work` on the GUI thread unless the card is gone by then. Any thread.
  static void postBack(QPointer<FinderExtensionStatusCard> card, std::function<void(FinderExtensionStatusCard&)> work);
  void rebuild();

  KVFinderExtensionStatus provider_;
  bool compact_;
  FinderCardServices services_;
  ui::ThemeWatcher* theme_;
  QVBoxLayout* layout_;

  bool enabled_ = false;
  std::optional<Scheduler::TaskId> pollTask_;
  std::optional<Scheduler::TaskId> recheckTask_;
  bool enabling_ = false;
  bool manualMode_ = false;
  std::optional<QString> failureHint_;
  bool finderRestarted_ = false;
  bool openedSettings_ = false;
};

}  // namespace kelvane
