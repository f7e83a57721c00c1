// One feedback thread: the user's own feedback as the first speech bubble, the conversation with
// the support team (the user's bubbles on the right, the team's on the left), and at the foot the
// reply box (Return sends, Shift/Alt/Meta+Return break the line) or, once the thread is done, a
// notice that leads to a new feedback. Everything it shows is the centre model's; the view keeps
// only the reply editor's focus.
#pragma once

#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

#include "feedback_center_model.h"
#include "feedback_view_parts.h"

namespace kelvane::ui {
class KVPrimaryButton;
class KVReturnKeySender;
}  // namespace kelvane::ui

namespace kelvane {

class FeedbackThreadView : public QWidget {
  Q_OBJECT
 public:
  FeedbackThreadView(FeedbackCenterModel& model, std::function<void()> onCompose, ui::ThemeWatcher* theme = nullptr,
                     QWidget* parent = nullptr);
  ~FeedbackThreadView() override;

  // The send action of the button and the Return key.
  void send();
  int editorHeight() const;

  QScrollArea* conversation() const { return scroll_; }
  // The bubbles top to bottom, the own feedback first.
  std::vector<QWidget*> bubbles() const;
  QPlainTextEdit* replyEditor() const { return editor_; }
  ui::KVPrimaryButton* sendButton() const { return send_; }
  QAbstractButton* doneNotice() const { return notice_; }
  QString replyErrorText() const;
  QColor replyErrorColour() const;
  bool isScrolling() const { return scrollAnimation_.state() == QAbstractAnimation::Running; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void sync();
  void rebuildConversation(const KVFeedbackThread& thread);
  QWidget* headLine(KVFeedbackSender sender, qint64 createdAt, QWidget* parent);
  QWidget* messageRow(KVFeedbackSender sender, qint64 createdAt, const QString& body, qint64 imageCount,
                      QWidget* parent);
  void scrollToBottom(bool animated);

  FeedbackCenterModel& model_;
  std::function<void()> onCompose_;
  ui::ThemeWatcher* theme_;
  bool syncing_ = false;
  std::optional<KVFeedbackThread> shown_;
  bool shownLoading_ = false;

  QScrollArea* scroll_ = nullptr;
  QWidget* column_ = nullptr;
  QWidget* replyArea_ = nullptr;
  feedback_views::FieldBox* editorBox_ = nullptr;
  QPlainTextEdit* editor_ = nullptr;
  ui::KVPrimaryButton* send_ = nullptr;
  QWidget* errorLine_ = nullptr;
  QWidget* noticeHolder_ = nullptr;
  QAbstractButton* notice_ = nullptr;
  ui::KVReturnKeySender* returnKey_ = nullptr;
  QVariantAnimation scrollAnimation_;
};

}  // namespace kelvane
