// The account menu of the main window's header: a pop-over (a Qt::Popup frame) with the signed-in
// user's summary (avatar, name, masked phone or e-mail) at the top, the entries for the account
// settings and the application settings, and the sign-out entry, which opens the sign-out sheet.
// Every entry first closes the menu, then reports itself to the host, which switches the shell
// state. The menu follows the session: a changed profile shows at once, and a profile cleared
// while the menu is open closes it without acting. Texts from the profile are plain text.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include "account_records.h"
#include "theme.h"

class QLabel;

namespace kelvane {

class Avatar;
class KVAccountSession;

enum class KVAccountMenuEntry { summary, accountSettings, appSettings, signOut };

// The name the summary shows: the profile's display name, else the table's fallback name.
QString accountMenuName(const std::optional<KVAccountEntitlement>& profile);

// Avatar, name and masked identifier of the signed-in user.
class AccountSummaryHeader : public QWidget {
  Q_OBJECT
 public:
  AccountSummaryHeader(int avatarSize, ui::ThemeWatcher* theme, QWidget* parent = nullptr);
  void setProfile(const std::optional<KVAccountEntitlement>& profile);
  Avatar* avatar() const { return avatar_; }
  QString name() const;
  // The masked identifier's line; hidden when the profile has none.
  QLabel* maskLabel() const { return mask_; }

 private:
  void recolour();
  ui::ThemeWatcher* theme_;
  int avatarSize_;
  Avatar* avatar_ = nullptr;
  QLabel* name_ = nullptr;
  QLabel* mask_ = nullptr;
  std::optional<KVAccountEntitlement> shown_;
  bool hasShown_ = false;
};

class AccountMenu : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 280;

  struct Inputs {
    // The signed-in profile, read again whenever the session changes.
    std::function<std::optional<KVAccountEntitlement>()> profile;
    // Announces changes of the profile (changed()); may be none.
    KVAccountSession* session = nullptr;
    // The host's part of an entry, called after the menu has closed.
    std::function<void(KVAccountMenuEntry)> act;
    // The pop-over's flag going false: called once, whichever way the menu closes.
    std::function<void()> onClose;
  };

  AccountMenu(Inputs inputs, ui::ThemeWatcher* theme, QWidget* parent = nullptr);
  ~AccountMenu() override;

  AccountSummaryHeader* summary() const { return summary_; }
  QAbstractButton* summaryButton() const { return summaryButton_; }
  QAbstractButton* entryButton(KVAccountMenuEntry entry) const;
  // Closes the menu (the flag goes false first) and, when given, reports the entry.
  void choose(std::optional<KVAccountMenuEntry> entry);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void follow();
  void closeOnce();

  Inputs inputs_;
  ui::ThemeWatcher* theme_;
  AccountSummaryHeader* summary_ = nullptr;
  QAbstractButton* summaryButton_ = nullptr;
  QAbstractButton* settings_ = nullptr;
  QAbstractButton* appSettings_ = nullptr;
  QAbstractButton* signOut_ = nullptr;
  bool closed_ = false;
};

// Shows the menu as a pop-over under `anchor` (deleted when it closes) and returns it.
AccountMenu* presentAccountMenu(QWidget* anchor, AccountMenu::Inputs inputs, ui::ThemeWatcher* theme);

}  // namespace kelvane
