// The feedback centre's state: the installation's earlier feedback, the one open thread with its
// messages, the reply being written, which screen shows (list, thread, compose) and the short
// confirmation after a feedback was sent.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

#include "clock.h"
#include "feedback_client.h"

namespace kelvane {

struct FeedbackCenterRoute {
  enum class Kind { list, thread, compose };
  Kind kind = Kind::list;
  qint64 feedbackID = 0;  // thread only
  static FeedbackCenterRoute list() { return {Kind::list, 0}; }
  static FeedbackCenterRoute thread(qint64 id) { return {Kind::thread, id}; }
  static FeedbackCenterRoute compose() { return {Kind::compose, 0}; }
  bool operator==(const FeedbackCenterRoute&) const = default;
};

// How long the confirmation of a sent feedback shows.
inline constexpr std::chrono::milliseconds kFeedbackSuccessToast{2400};

class FeedbackCenterModel : public QObject {
  Q_OBJECT
 public:
  FeedbackCenterModel(KVFeedbackCenterClient client, QString installID, Scheduler& scheduler = Scheduler::system(),
                      QObject* parent = nullptr);

  FeedbackCenterRoute route() const { return route_; }
  void setRoute(FeedbackCenterRoute route);
  const std::vector<KVFeedbackListItem>& items() const { return items_; }
  bool listLoading() const { return listLoading_; }
  bool listFailed() const { return listFailed_; }
  bool listLoadedOnce() const { return listLoadedOnce_; }
  const std::optional<KVFeedbackThread>& thread() const { return thread_; }
  bool threadLoading() const { return threadLoading_; }
  bool threadFailed() const { return threadFailed_; }
  const QString& replyText() const { return replyText_; }
  void setReplyText(const QString& text);
  bool replySending() const { return replySending_; }
  std::optional<KVFeedbackError> replyError() const { return replyError_; }
  void setReplyError(std::optional<KVFeedbackError> error);
  bool successToast() const { return successToast_; }
  const QString& installID() const { return installID_; }

  QCoro::Task<> loadList(bool force);
  // Shows the thread at once (a provisional one from the list when it is there) and loads it.
  void openThread(qint64 feedbackID);
  QCoro::Task<> loadThread(qint64 feedbackID);
  QCoro::Task<> sendReply();
  // The form's success hand-over: back to the list, the confirmation for 2.4 s, a forced reload.
  void handleFormSuccess();

 signals:
  void changed();

 private:
  static QCoro::Task<> startLoadThread(QPointer<FeedbackCenterModel> model, qint64 feedbackID);
  static QCoro::Task<> startLoadList(QPointer<FeedbackCenterModel> model);

  KVFeedbackCenterClient client_;
  QString installID_;
  Scheduler& scheduler_;
  FeedbackCenterRoute route_;
  std::vector<KVFeedbackListItem> items_;
  bool listLoading_ = false;
  bool listFailed_ = false;
  bool listLoadedOnce_ = false;
  std::optional<KVFeedbackThread> thread_;
  bool threadLoading_ = false;
  bool threadFailed_ = false;
  QString replyText_;
  bool replySending_ = false;
  std::optional<KVFeedbackError> replyError_;
  bool successToast_ = false;
  // A thread opened while another one's request ran: loaded once that request ends.
  std::optional<qint64> pendingThread_;
};

}  // namespace kelvane
