// The main window's shared shell state: the feature on show, the sidebar's width, which modal,
// popover or account sheet is open and two pending navigation requests. One instance lives for
// the whole process; it is read and changed on the GUI thread only. Only `sidebarCollapsed`
// survives a relaunch (preference "ai.kelvane.sidebarCollapsed").
#pragma once

#include <QObject>
#include <QString>

#include <optional>
#include <vector>

namespace kelvane {

enum class KVFeature { workbench, autoCompress, cutout, aiImage };
enum class KVSettingsTab { account, general, hotkeys, translate, recycleBin, feedback, about };
enum class KVAccountSheet { rebind, avatar, signOut, deleteAccount };

namespace shell {

// Every case in its fixed order.
const std::vector<KVFeature>& allFeatures();
const std::vector<KVSettingsTab>& allSettingsTabs();

QString rawValue(KVFeature feature);
QString rawValue(KVSettingsTab tab);
// "rebind", "avatar", "signOut", "delete".
QString identity(KVAccountSheet sheet);

// The case whose raw value is exactly `raw` (letter case counts); none otherwise.
std::optional<KVFeature> featureFromRaw(const QString& raw);
std::optional<KVSettingsTab> settingsTabFromRaw(const QString& raw);

// The string-table key of the case's title, and the title itself (the key when the table lacks it).
QString titleKey(KVFeature feature);
QString titleKey(KVSettingsTab tab);
QString title(KVFeature feature);
QString title(KVSettingsTab tab);

// The symbol drawn for the tab. For the translate tab: the first of "translate" and
// "character.bubble" the symbol table knows, else the last; `hasSymbol` lets tests swap the table.
QString icon(KVSettingsTab tab);
QString translateSymbol(bool (*hasSymbol)(const QString&));

}  // namespace shell

class AppShellState : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kSidebarCollapsedKey = "ai.kelvane.sidebarCollapsed";

  // Reads `sidebarCollapsed` from the preferences (absent reads as false); the rest starts fresh.
  explicit AppShellState(QObject* parent = nullptr);

  KVFeature activeFeature() const { return activeFeature_; }
  bool sidebarCollapsed() const { return sidebarCollapsed_; }
  bool showSettings() const { return showSettings_; }
  KVSettingsTab settingsTab() const { return settingsTab_; }
  bool showNotifications() const { return showNotifications_; }
  bool showLogin() const { return showLogin_; }
  std::optional<KVAccountSheet> accountSheet() const { return accountSheet_; }
  std::optional<qint64> pendingFeedbackThreadID() const { return pendingFeedbackThreadID_; }
  bool pendingDevicesFocus() const { return pendingDevicesFocus_; }

  void setActiveFeature(KVFeature feature);
  // Stores the new value under kSidebarCollapsedKey at once.
  void setSidebarCollapsed(bool collapsed);
  void setShowSettings(bool show);
  void setSettingsTab(KVSettingsTab tab);
  void setShowNotifications(bool show);
  void setShowLogin(bool show);
  void setAccountSheet(std::optional<KVAccountSheet> sheet);
  void setPendingFeedbackThreadID(std::optional<qint64> threadID);
  void setPendingDevicesFocus(bool focus);

 signals:
  void activeFeatureChanged(kelvane::KVFeature feature);
  void sidebarCollapsedChanged(bool collapsed);
  void showSettingsChanged(bool show);
  void settingsTabChanged(kelvane::KVSettingsTab tab);
  void showNotificationsChanged(bool show);
  void showLoginChanged(bool show);
  void accountSheetChanged();
  void pendingFeedbackThreadIDChanged();
  void pendingDevicesFocusChanged(bool focus);

 private:
  KVFeature activeFeature_ = KVFeature::workbench;
  bool sidebarCollapsed_ = false;
  bool showSettings_ = false;
  KVSettingsTab settingsTab_ = KVSettingsTab::general;
  bool showNotifications_ = false;
  bool showLogin_ = false;
  std::optional<KVAccountSheet> accountSheet_;
  std::optional<qint64> pendingFeedbackThreadID_;
  bool pendingDevicesFocus_ = false;
};

}  // namespace kelvane
