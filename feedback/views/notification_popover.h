// The message popover under the header's bell: the maker's messages newest first, split into
// today's and earlier ones, with the unread count and a mark-all-read button above them; a
// loading, failed or empty state in their place. A click on a message marks it read and follows its
// link: a feedback thread or the device list in the settings window (through the shell state), or
// an https page in the browser. Every showing refreshes the list.
#pragma once

#include <QAbstractButton>
#include <QDateTime>
#include <QPointer>
#include <QTimeZone>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "feedback_view_parts.h"
#include "header_bar.h"
#include "message_center.h"
#include "shell_state.h"

class QVBoxLayout;

namespace kelvane {

struct NotificationPopoverServices {
  // The signed-in account's profile; unset or none reads as signed out.
  std::function<std::optional<KVAccountProfile>()> profile;
  // Opens an https address; unset is the desktop's handler.
  feedback_views::UrlOpener openUrl;
};

struct MessageGroups {
  std::vector<KVMessage> today;
  std::vector<KVMessage> earlier;
};
// Today's messages (by the calendar day of `now` in `zone`, later times included) and the others,
// both in the given order.
MessageGroups groupMessagesByDay(const std::vector<KVMessage>& items, const QDateTime& now,
                                 const QTimeZone& zone = QTimeZone::systemTimeZone());

class MessageRow : public QAbstractButton {
  Q_OBJECT
 public:
  MessageRow(KVMessage message, std::function<void()> action, ui::ThemeWatcher* theme, QWidget* parent = nullptr);
  const KVMessage& message() const { return message_; }
  bool unread() const { return !message_.readAt.has_value(); }
  QColor rowFill() const;
  // The tile's and the glyph's colour.
  std::pair<QColor, QColor> iconColours() const;
  QString symbolName() const;
  QString titleText() const;
  QString bodyText() const;
  bool hovering() const { return hovering_; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  KVMessage message_;
  ui::ThemeWatcher* theme_;
  bool hovering_ = false;
};

class NotificationPopover : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 372;
  static constexpr int kMargin = 16;  // room for the card's shadow
  static constexpr int kListMaxHeight = 456;

  // A pop-up window of its own; closing it deletes it and calls `onClose` once.
  NotificationPopover(KVMessageCenter& center, AppShellState& shell, NotificationPopoverServices services,
                      std::function<void()> onClose, ui::ThemeWatcher* theme = nullptr);
  ~NotificationPopover() override;

  void openMessage(const KVMessage& message);

  // What shows, for tests.
  QAbstractButton* markAllButton() const { return markAll_; }
  QString unreadText() const;
  // "list", "loading", "failed" or "empty".
  QString bodyState() const { return bodyState_; }
  std::vector<MessageRow*> rows() const;
  // The group headers' texts, top to bottom.
  QStringList groupHeaders() const;
  QAbstractButton* retryButton() const { return retry_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void rebuild();
  QWidget* buildBody();

  QPointer<KVMessageCenter> center_;
  AppShellState& shell_;
  NotificationPopoverServices services_;
  std::function<void()> onClose_;
  ui::ThemeWatcher* theme_;
  QString bodyState_;
  QVBoxLayout* column_ = nullptr;
  QWidget* unread_ = nullptr;
  QAbstractButton* markAll_ = nullptr;
  QWidget* body_ = nullptr;
  QAbstractButton* retry_ = nullptr;
  QStringList headers_;
};

// Shows the popover under `anchor`, kept on its screen.
QWidget* presentNotificationPopover(QWidget* anchor, KVMessageCenter& center, AppShellState& shell,
                                    NotificationPopoverServices services, std::function<void()> onClose,
                                    ui::ThemeWatcher* theme = nullptr);

}  // namespace kelvane
