#include "feedback_center_model.h"

namespace kelvane {

FeedbackCenterModel::FeedbackCenterModel(KVFeedbackCenterClient client, QString installID, Scheduler& scheduler,
                                         QObject* parent)
    : QObject(parent), client_(std::move(client)), installID_(std::move(installID)), scheduler_(scheduler) {}

void FeedbackCenterModel::setRoute(FeedbackCenterRoute route) {
  route_ = route;
  emit changed();
}

void FeedbackCenterModel::setReplyText(const QString& text) {
  replyText_ = text;
  emit changed();
}

void FeedbackCenterModel::setReplyError(std::optional<KVFeedbackError> error) {
  replyError_ = error;
  emit changed();
}

QCoro::Task<> FeedbackCenterModel::loadList(bool force) {
  if (listLoadedOnce_ && !force) co_return;
  if (listLoading_) co_return;
  listLoading_ = true;
  listFailed_ = false;
  emit changed();
  QPointer<FeedbackCenterModel> self(this);
  const KVFeedbackCenterClient client = client_;
  const auto result = co_await client.list(installID_);
  if (!self) co_return;
  if (result) {
    items_ = *result;
    listLoadedOnce_ = true;
  } else {
    listFailed_ = true;
  }
  listLoading_ = false;
  emit changed();
}

void FeedbackCenterModel::openThread(qint64 feedbackID) {
  route_ = FeedbackCenterRoute::thread(feedbackID);
  replyText_.clear();
  replyError_.reset();
  thread_.reset();
  for (const KVFeedbackListItem& item : items_) {
    if (item.id != feedbackID) continue;
    thread_ = KVFeedbackThread{item.id, item.typeRaw, item.status, item.content, item.createdAt, item.imageCount, {}};
    break;
  }
  emit changed();
  startLoadThread(this, feedbackID);
}

QCoro::Task<> FeedbackCenterModel::startLoadThread(QPointer<FeedbackCenterModel> model, qint64 feedbackID) {
  if (model) co_await model->loadThread(feedbackID);
}

QCoro::Task<> FeedbackCenterModel::loadThread(qint64 feedbackID) {
  if (threadLoading_) {
    // The running request stands; a thread opened meanwhile loads when it ends.
    if (route_ == FeedbackCenterRoute::thread(feedbackID)) pendingThread_ = feedbackID;
    co_return;
  }
  threadLoading_ = true;
  threadFailed_ = false;
  emit changed();
  QPointer<FeedbackCenterModel> self(this);
  const KVFeedbackCenterClient client = client_;
  const auto result = co_await client.thread(feedbackID, installID_);
  if (!self) co_return;
  // A result lands only in the thread that is still open: not in one opened meanwhile.
  const bool stillOpen = route_ == FeedbackCenterRoute::thread(feedbackID);
  if (result) {
    if (stillOpen) thread_ = *result;
    for (KVFeedbackListItem& item : items_)
      if (item.id == feedbackID) item.unreadReplies = 0;
  } else if (stillOpen) {
    threadFailed_ = true;
  }
  threadLoading_ = false;
  emit changed();
  const std::optional<qint64> next = std::exchange(pendingThread_, std::nullopt);
  if (next && route_ == FeedbackCenterRoute::thread(*next) && *next != feedbackID) co_await loadThread(*next);
}

QCoro::Task<> FeedbackCenterModel::sendReply() {
  if (route_.kind != FeedbackCenterRoute::Kind::thread) co_return;
  const qint64 feedbackID = route_.feedbackID;
  const QString text = trimmedText(replyText_);
  if (text.isEmpty()) co_return;
  if (replySending_) co_return;
  replySending_ = true;
  replyError_.reset();
  emit changed();
  QPointer<FeedbackCenterModel> self(this);
  const KVFeedbackCenterClient client = client_;
  const auto result = co_await client.reply(feedbackID, text, installID_);
  if (!self) co_return;
  if (result) {
    // Only into the thread replied to: another one may be open by now.
    if (thread_ && thread_->id == feedbackID) thread_->messages.push_back(*result);
    if (route_ == FeedbackCenterRoute::thread(feedbackID)) replyText_.clear();
  } else {
    replyError_ = result.error();
  }
  replySending_ = false;
  emit changed();
}

QCoro::Task<> FeedbackCenterModel::startLoadList(QPointer<FeedbackCenterModel> model) {
  if (model) co_await model->loadList(true);
}

void FeedbackCenterModel::handleFormSuccess() {
  route_ = FeedbackCenterRoute::list();
  replyError_.reset();
  successToast_ = true;
  emit changed();
  startLoadList(this);
  QPointer<FeedbackCenterModel> self(this);
  scheduler_.schedule(kFeedbackSuccessToast, [self] {
    if (!self) return;
    self->successToast_ = false;
    emit self->changed();
  });
}

}  // namespace kelvane
