// The settings window's feedback tab: the installation's earlier feedback as a list of cards, one
// thread, or the form, by the route of its own centre model. It opens the thread the shell asks for
// (a feedback reply chosen in the message popover) exactly once, tells the message centre when a
// thread is opened so its replies count as read, shows a short confirmation after a feedback was
// sent, and offers the maker's support page.
#pragma once

#include <QAbstractButton>
#include <QDateTime>
#include <QPointer>
#include <QTimeZone>
#include <QWidget>

#include <functional>
#include <memory>

#include "clock.h"
#include "feedback_center_model.h"
#include "feedback_form_model.h"
#include "feedback_pane.h"
#include "feedback_view_parts.h"
#include "message_center.h"
#include "shell_state.h"

namespace kelvane {

class FeedbackThreadView;

struct FeedbackCenterServices {
  // The centre's client; unset is the live one.
  std::function<KVFeedbackCenterClient()> client;
  // Times the confirmation; unset is the system's.
  Scheduler* scheduler = nullptr;
  // Opens the support page; unset is the desktop's handler.
  feedback_views::UrlOpener openUrl;
  QUrl supportPage = feedback_views::supportPageUrl();
  FeedbackPaneServices form;
};

// A row's second line: the last message with its sender, else the relative creation time and the
// number of screenshots.
QString feedbackMetaLine(const KVFeedbackListItem& item, const QDateTime& now,
                         const QTimeZone& zone = QTimeZone::systemTimeZone());
// The row's spoken label: content, status and the unread mark, joined by "，".
QString feedbackRowAccessibilityText(const KVFeedbackListItem& item);

class FeedbackListRow : public QAbstractButton {
  Q_OBJECT
 public:
  FeedbackListRow(KVFeedbackListItem item, std::function<void()> action, ui::ThemeWatcher* theme,
                  QWidget* parent = nullptr);
  const KVFeedbackListItem& item() const { return item_; }
  bool showsUnreadDot() const { return item_.unreadReplies >= 1; }
  QString metaLine() const;
  bool hovering() const { return hovering_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  KVFeedbackListItem item_;
  ui::ThemeWatcher* theme_;
  bool hovering_ = false;
};

class FeedbackCenterPane : public QWidget {
  Q_OBJECT
 public:
  FeedbackCenterPane(FeedbackFormModel& form, KVMessageCenter& messages, AppShellState& shell,
                     FeedbackCenterServices services = {}, ui::ThemeWatcher* theme = nullptr,
                     QWidget* parent = nullptr);
  ~FeedbackCenterPane() override;

  FeedbackCenterModel& model() const { return *model_; }
  void consumePendingThread();
  void openFromRow(const KVFeedbackListItem& item);
  void openSupportPage();

  // What shows, for tests.
  QWidget* screen() const { return screen_; }
  std::vector<FeedbackListRow*> rows() const;
  QAbstractButton* newButton() const { return newButton_; }
  QAbstractButton* emptyCallToAction() const { return emptyCta_; }
  QAbstractButton* retryButton() const { return retry_; }
  QAbstractButton* backButton() const { return back_; }
  feedback_views::ContactSupportRow* contactRow() const;
  FeedbackPane* formPane() const { return formPane_; }
  FeedbackThreadView* threadView() const { return threadView_; }
  // Which body the list shows: "loading", "failed", "items" or "empty"; the thread screen's
  // content: "thread", "failed" or "loading".
  QString bodyState() const { return bodyState_; }
  QWidget* confirmation() const { return toast_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void follow();
  void rebuild();
  QWidget* buildList();
  QWidget* buildThread();
  QWidget* buildCompose();
  QWidget* backRow(QWidget* parent);
  void placeToast();
  QString screenKey() const;

  FeedbackFormModel& form_;
  QPointer<KVMessageCenter> messages_;
  AppShellState& shell_;
  FeedbackCenterServices services_;
  ui::ThemeWatcher* theme_;
  std::unique_ptr<FeedbackCenterModel> model_;
  bool shown_ = false;
  QString shownKey_;
  QString bodyState_;

  QWidget* screen_ = nullptr;
  QAbstractButton* newButton_ = nullptr;
  QAbstractButton* emptyCta_ = nullptr;
  QAbstractButton* retry_ = nullptr;
  QAbstractButton* back_ = nullptr;
  FeedbackPane* formPane_ = nullptr;
  FeedbackThreadView* threadView_ = nullptr;
  QWidget* toast_ = nullptr;
};

}  // namespace kelvane
