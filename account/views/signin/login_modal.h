// The sign-in dialogue of the main window: a card centred over the window with the title, the two
// ways to sign in and the foot. At 680 logical pixels of width and more the card is 720 wide and
// shows the WeChat QR pane and the phone form side by side around a thin divider; below that it is
// 380 wide with one of them under two tabs. Switching layouts (or tabs) makes the panes afresh.
//
// The modal fills the layer that hosts it; the layer dims the window behind it. A click on the
// card that hits no control stays on the card; a click outside it closes the modal, as the close
// button does. Opening it starts the WeChat sign-in, or closes it at once when a profile is
// already there; a profile arriving while it is shown closes it. When it goes away it stops the
// WeChat attempt, then ends a pending browser sign-in as cancelled, in that order; the session's
// countdown, captcha, message and development code stay for the next time.
//
// The card's body has a second form, chosen when the program is built (KELVANE_LOGIN_FORM): the
// e-mail and browser sign-in pane alone, padded, in place of the title, the two ways and the foot.
// Nothing switches between the forms while the program runs; the rest holds for both, but that
// form starts no WeChat sign-in (it has no code to show).
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "theme.h"

class QLabel;

namespace kelvane {

class GlobalLoginPane;
class KVAccountSessionModel;
class KVLoginFormFields;
class WechatLoginPane;

// The divider between the two columns: a vertical gradient line, clear at its ends.
class KVVerticalDivider : public QWidget {
  Q_OBJECT
 public:
  explicit KVVerticalDivider(ui::ThemeWatcher* theme, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ui::ThemeWatcher* theme_;
};

// The narrow layout's tabs: WeChat or phone, with only the chosen pane in existence.
class NarrowTabs : public QWidget {
  Q_OBJECT
 public:
  enum class Tab { wechat, phone };
  NarrowTabs(KVAccountSessionModel& session, Tab tab, ui::ThemeWatcher* theme, QWidget* parent = nullptr);
  Tab tab() const { return tab_; }
  QAbstractButton* tabButton(Tab tab) const { return tab == Tab::wechat ? wechatTab_ : phoneTab_; }
  // The pane of the chosen tab.
  QWidget* pane() const { return pane_; }
  void select(Tab tab);

 private:
  KVAccountSessionModel& session_;
  ui::ThemeWatcher* theme_;
  Tab tab_;
  QAbstractButton* wechatTab_ = nullptr;
  QAbstractButton* phoneTab_ = nullptr;
  QWidget* pane_ = nullptr;
};

class LoginModal : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWideFrom = 680;
  static constexpr int kWideCard = 720;
  static constexpr int kNarrowCard = 380;

  // The card's body: the WeChat pane and the phone form, or the e-mail and browser sign-in pane.
  enum class Form { cn, global };
  // The form this program was built with.
  static Form builtForm();

  // `close` clears the shell's flag that shows the modal.
  LoginModal(KVAccountSessionModel& session, std::function<void()> close, ui::ThemeWatcher* theme,
             QWidget* parent = nullptr, Form form = builtForm());
  ~LoginModal() override;

  Form form() const { return bodyForm_; }
  bool isWide() const { return wide_; }
  // The card inside the modal.
  QRect cardRect() const;
  QAbstractButton* closeButton() const { return close_; }
  // The panes of the current layout (none where the layout has no such pane).
  WechatLoginPane* wechatPane() const;
  KVLoginFormFields* phoneForm() const;
  NarrowTabs* tabs() const { return tabs_; }
  GlobalLoginPane* globalPane() const;

  // The modal being shown and taken down by its host: shown, it closes at once when someone is
  // signed in and otherwise starts the WeChat sign-in; taken down (or destroyed while shown), it
  // ends the running attempts. Each is idempotent.
  void appear();
  void disappear();
  bool isOpen() const { return open_; }

  QSize sizeHint() const override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void build(bool wide);
  void placeCard();
  void recolour();
  void followAccount();
  void requestClose();
  void endAttempts();

  KVAccountSessionModel& session_;
  std::function<void()> close_fn_;
  ui::ThemeWatcher* theme_;
  Form bodyForm_;
  bool wide_ = false;
  bool built_ = false;
  bool open_ = false;
  bool outsidePressed_ = false;
  QWidget* card_ = nullptr;  // the card's content, laid out
  QWidget* body_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* foot_ = nullptr;
  QPointer<WechatLoginPane> wechat_;
  QPointer<KVLoginFormFields> form_;
  QPointer<GlobalLoginPane> global_;
  NarrowTabs* tabs_ = nullptr;
  QAbstractButton* close_ = nullptr;
};

}  // namespace kelvane
