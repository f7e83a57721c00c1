// The general tab of the settings: launch at login, the default save folder, what compress
// requests from the file manager do with their output, and how many days replaced originals stay
// in the recycle bin. While our file-manager helper is installed but the integration is not
// enabled, the pane also shows the integration's status card and a way back to the onboarding; a
// 2 s poll (off the GUI thread) keeps that section current while the pane is on screen.
#pragma once

#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "directory_settings.h"
#include "finder_extension_status.h"
#include "finder_status_card.h"
#include "theme.h"
#include "toggle_switch.h"

class QVBoxLayout;

namespace kelvane {

class WorkspaceViewModel;

namespace panes {
class ChoiceChip;
class PaneText;
}  // namespace panes

// What the pane reads and drives; live() is the running program's.
struct GeneralPaneServices {
  std::function<bool()> launchAtLoginEnabled;
  // True when launch at login is in the wished state afterwards.
  std::function<bool(bool enabled)> setLaunchAtLogin;
  KVFinderExtensionStatus finderStatus;
  FinderCardServices cardServices;
  // Runs the status queries off the GUI thread.
  std::function<void(std::function<void()>)> runInBackground;
  // The folder the user picked; none when cancelled.
  std::function<std::optional<QUrl>(QWidget* parent)> chooseFolder;
  KVDirectorySettingsStore directoryStore;
  static GeneralPaneServices live();
};

class SettingsGeneralPane : public QWidget {
  Q_OBJECT
 public:
  static constexpr const char* kRetentionKey = "ai.kelvane.retentionDays.v1";
  static constexpr int kPollIntervalMs = 2000;
  // The retention chips, in order.
  static const std::vector<int>& retentionChoices();

  SettingsGeneralPane(WorkspaceViewModel& vm, GeneralPaneServices services, ui::ThemeWatcher* theme = nullptr,
                      QWidget* parent = nullptr);

  bool launchAtLogin() const { return launchAtLogin_; }
  bool launchFailed() const { return launchFailed_; }
  bool finderNeedsSetup() const { return finderNeedsSetup_; }
  bool isPolling() const { return pollTimer_ != nullptr; }
  const std::optional<QUrl>& saveDir() const { return saveDir_; }
  KVRightClickSaveMode rightClickMode() const { return rightClickMode_; }
  // The stored retention in days; 30 when nothing is stored.
  static int retentionDays();

  ui::KVToggleSwitch* launchSwitch() const { return switch_; }
  panes::PaneText* failureText() const { return failure_; }
  panes::PaneText* folderText() const { return folder_; }
  QWidget* chooseFolderButton() const { return choose_; }
  const std::vector<panes::ChoiceChip*>& modeChips() const { return modeChips_; }
  const std::vector<panes::ChoiceChip*>& retentionChips() const { return retentionChips_; }
  FinderExtensionStatusCard* finderCard() const { return finderCard_; }
  QWidget* reviewOnboardingButton() const { return reviewOnboarding_; }

  // The steps of the pane's life, public so that tests can run them as the window does.
  void appear();
  void disappear();
  void refreshFinderStatus();
  void chooseFolder();
  void switchLaunchAtLogin(bool enabled);

 signals:
  void finderNeedsSetupChanged(bool needsSetup);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void startFinderPoll();
  void stopFinderPoll();
  void applyFinderNeedsSetup(bool needsSetup);
  void refreshChips();

  WorkspaceViewModel& vm_;
  GeneralPaneServices services_;
  ui::ThemeWatcher* theme_;
  bool launchAtLogin_ = false;
  bool launchFailed_ = false;
  bool finderNeedsSetup_ = false;
  QPointer<QTimer> pollTimer_;
  std::optional<QUrl> saveDir_;
  KVRightClickSaveMode rightClickMode_;

  QVBoxLayout* column_ = nullptr;
  ui::KVToggleSwitch* switch_ = nullptr;
  panes::PaneText* failure_ = nullptr;
  panes::PaneText* folder_ = nullptr;
  QWidget* choose_ = nullptr;
  std::vector<panes::ChoiceChip*> modeChips_;
  std::vector<panes::ChoiceChip*> retentionChips_;
  FinderExtensionStatusCard* finderCard_ = nullptr;
  QWidget* reviewOnboarding_ = nullptr;
};

}  // namespace kelvane
