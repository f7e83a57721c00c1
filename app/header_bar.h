// The main window's header: a 56-pixel strip that drags the window, holding the sidebar toggle
// (also Ctrl+Super+S), the theme toggle, the account entry, the messages bell and the settings
// button. Everything it shows is read from the workspace model, the shell state and the updater
// whenever they announce a change; its only own state is whether the account menu is open.
#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include "account_avatar.h"
#include "account_menu.h"
#include "account_records.h"
#include "binding.h"
#include "shell_state.h"
#include "theme.h"

class QHBoxLayout;
class QShortcut;

namespace kelvane {

class KVUpdaterService;
class WorkspaceViewModel;

namespace ui {
class HoverTracker;
class WindowDragArea;
}  // namespace ui

// The signed-in account's profile as the header, the settings and the message popover show it:
// the account record itself.
using KVAccountProfile = KVAccountEntitlement;

// What the header reads outside the workspace model; the account and feedback areas fill these in
// when they exist. Unset members read as signed out and no unread replies.
struct HeaderServices {
  std::function<std::optional<KVAccountProfile>()> profile;
  std::function<int()> unreadFeedbackReplyCount;
  // Shows the content of a popover anchored under `anchor`; closing it calls `onClose`. Unset: the
  // message popover under the bell, the account menu under the account entry.
  std::function<QWidget*(QWidget* anchor, std::function<void()> onClose)> presentPopover;
};

// What an entry of the account menu switches in the shell state: the summary and the account
// settings open the settings at the account tab, the application settings at the general tab, and
// the sign-out entry presents the sign-out sheet.
void applyAccountMenuEntry(AppShellState& shell, KVAccountMenuEntry entry);

// "99+" above 99, the count itself from 1, nothing at 0 or below.
QString badgeCountText(int count);

// A 34 x 34 icon button with its tooltip as accessible name, and at most one indicator on its
// top-trailing corner: the green dot, else the count capsule, else the red dot.
class HeaderIconButton : public QAbstractButton {
  Q_OBJECT
 public:
  enum class Indicator { none, readyDot, count, badgeDot };

  HeaderIconButton(QString systemName, ui::ThemeWatcher* theme, QWidget* parent = nullptr);
  void setActive(bool active);
  void setIndicators(bool readyDot, int badgeCount, bool badge);
  void setHelp(const QString& help);

  bool isActive() const { return active_; }
  Indicator indicator() const;
  int badgeCount() const { return badgeCount_; }
  // The icon's frame inside the widget (the widget leaves room for the overhanging capsule).
  QRectF iconRect() const;
  QSize sizeHint() const override { return {40, 38}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString systemName_;
  ui::ThemeWatcher* theme_;
  bool active_ = false;
  bool readyDot_ = false;
  int badgeCount_ = 0;
  bool badge_ = false;
};

// Signed out: the gradient sign-in capsule. Signed in: avatar and display name, opening the
// account menu.
class AccountEntry : public QAbstractButton {
  Q_OBJECT
 public:
  AccountEntry(std::optional<KVAccountProfile> profile, std::function<void()> onLogin, ui::ThemeWatcher* theme,
               QWidget* parent = nullptr);
  bool isSignedIn() const { return signedIn_; }
  QString displayName() const { return name_; }
  Avatar* avatar() const { return avatar_; }
  bool menuOpen() const { return menuOpen_; }
  void setMenuOpen(bool open);
  QSize sizeHint() const override;

 signals:
  void menuOpenChanged(bool open);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ui::ThemeWatcher* theme_;
  bool signedIn_ = false;
  QString name_;
  Avatar* avatar_ = nullptr;
  bool menuOpen_ = false;
};

class HeaderBar : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 56;

  HeaderBar(WorkspaceViewModel& vm, AppShellState& shell, KVUpdaterService* updater, ui::KVBinding<QString> themeRaw,
            std::function<void()> onLogin, HeaderServices services = {}, ui::ThemeWatcher* theme = nullptr,
            QWidget* parent = nullptr);

  HeaderIconButton* sidebarToggle() const { return sidebarToggle_; }
  QAbstractButton* themeToggle() const { return themeToggle_; }
  AccountEntry* accountEntry() const { return account_; }
  HeaderIconButton* bellButton() const { return bell_; }
  HeaderIconButton* settingsButton() const { return settings_; }
  QShortcut* sidebarShortcut() const { return shortcut_; }
  ui::WindowDragArea* dragArea() const { return drag_; }
  // The open messages popover, if any.
  QWidget* notificationPopover() const { return popover_; }
  // The open account menu (or the popover shown in its place), if any.
  QWidget* accountMenu() const { return accountMenu_; }

  // The cloud image page's points chip, placed before the theme toggle (owned from now on); none
  // takes the one shown away.
  void setWalletChip(QWidget* chip);
  QWidget* walletChip() const { return walletChip_; }

  // The actions of the controls.
  void toggleSidebar();
  void flipTheme();
  void openSettings();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refresh();
  void rebuildAccount();
  void syncPopover();

  WorkspaceViewModel& vm_;
  AppShellState& shell_;
  QPointer<KVUpdaterService> updater_;
  ui::KVBinding<QString> themeRaw_;
  std::function<void()> onLogin_;
  HeaderServices services_;
  ui::ThemeWatcher* theme_;
  std::optional<KVAccountProfile> shownProfile_;

  ui::WindowDragArea* drag_ = nullptr;
  QHBoxLayout* row_ = nullptr;
  QPointer<QWidget> walletChip_;
  HeaderIconButton* sidebarToggle_ = nullptr;
  QAbstractButton* themeToggle_ = nullptr;
  AccountEntry* account_ = nullptr;
  HeaderIconButton* bell_ = nullptr;
  HeaderIconButton* settings_ = nullptr;
  QShortcut* shortcut_ = nullptr;
  QPointer<QWidget> popover_;
  QPointer<QWidget> accountMenu_;
};

}  // namespace kelvane
