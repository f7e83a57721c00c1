#include "feedback_client.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <atomic>

#include "api_transport.h"
#include "l10n.h"
#include "log.h"
#include "update_manifest.h"

namespace kelvane {

namespace {

const QString kCategory = QString::fromUtf8("feedback");

// Replies the server answered without a readable message get ids below zero, each its own; the
// next load of the thread brings the server's.
std::atomic<qint64> nextLocalMessageID{-1};

// Every argument by value and every co_await on named values: the coroutine frame owns what it uses.
QCoro::Task<std::expected<KVApiAnswer, KVFeedbackError>> centerRequest(QString path, QString query, QByteArray method,
                                                                       std::optional<QByteArray> body) {
  std::optional<QUrl> url = apiURL(apiBaseURL(), path);
  if (url && !query.isEmpty()) {
    url->setQuery(query, QUrl::StrictMode);
    if (!url->isValid()) url.reset();
  }
  if (!url) co_return std::unexpected(KVFeedbackError::network());
  KVApiRequest request{*url, std::move(method), std::move(body), "application/json", std::chrono::seconds(15)};
  auto answer = co_await performApiRequest(std::move(request));
  if (!answer) {
    appLog(KVLogLevel::warn, QString::fromUtf8("反馈中心请求网络失败：") + answer.error(), kCategory);
    co_return std::unexpected(KVFeedbackError::network());
  }
  co_return *answer;
}

QString threadPath(qint64 feedbackID) {
  return QString::fromUtf8("client/feedback/") + QString::number(feedbackID) + QString::fromUtf8("/messages");
}

QCoro::Task<std::expected<std::vector<KVFeedbackListItem>, KVFeedbackError>> liveList(QString installID) {
  const QString path = QString::fromUtf8("client/feedback");
  const QString query = QString::fromUtf8("install_id=") + encodedInstallID(installID) + QString::fromUtf8("&limit=50");
  const auto answer = co_await centerRequest(path, query, "GET", std::nullopt);
  if (!answer) co_return std::unexpected(answer.error());
  if (answer->status != 200) co_return std::unexpected(KVFeedbackError::server(answer->status));
  co_return decodeFeedbackList(answer->body);
}

QCoro::Task<std::expected<KVFeedbackThread, KVFeedbackError>> liveThread(qint64 feedbackID, QString installID) {
  const QString path = threadPath(feedbackID);
  const QString query = QString::fromUtf8("install_id=") + encodedInstallID(installID);
  const auto answer = co_await centerRequest(path, query, "GET", std::nullopt);
  if (!answer) co_return std::unexpected(answer.error());
  if (answer->status != 200) co_return std::unexpected(KVFeedbackError::server(answer->status));
  co_return decodeFeedbackThread(answer->body);
}

QCoro::Task<std::expected<KVFeedbackMessage, KVFeedbackError>> liveReply(qint64 feedbackID, QString text,
                                                                         QString installID) {
  const QJsonObject object{{QString::fromUtf8("content"), text}, {QString::fromUtf8("install_id"), installID}};
  const QString path = threadPath(feedbackID);
  const QByteArray body = QJsonDocument(object).toJson(QJsonDocument::Compact);
  const auto answer = co_await centerRequest(path, QString(), "POST", body);
  if (!answer) co_return std::unexpected(answer.error());
  if (answer->status == 429) co_return std::unexpected(KVFeedbackError::rateLimited());
  if (answer->status != 200) co_return std::unexpected(KVFeedbackError::server(answer->status));
  const QJsonDocument document = QJsonDocument::fromJson(answer->body);
  if (document.isObject())
    if (auto message = KVFeedbackMessage::fromJson(document.object())) co_return *message;
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  co_return KVFeedbackMessage{nextLocalMessageID.fetch_sub(1), KVFeedbackSender::user, text, now};
}

QCoro::Task<std::expected<int, KVFeedbackError>> liveSend(KVApiRequest request) {
  const auto answer = co_await performApiRequest(std::move(request));
  if (!answer) {
    appLog(KVLogLevel::error, QString::fromUtf8("意见反馈请求网络失败 \u2014 ") + answer.error(), kCategory);
    co_return std::unexpected(KVFeedbackError::network());
  }
  co_return answer->status;
}

}  // namespace

QString encodedInstallID(const QString& installID) { return QString::fromLatin1(QUrl::toPercentEncoding(installID)); }

KVFeedback KVFeedback::live(std::function<std::optional<QByteArray>(int days)> packLogs) {
  return KVFeedback{liveSend, std::move(packLogs)};
}

std::optional<QByteArray> KVFeedback::boundedLogPackage() const {
  if (!packLogs) return std::nullopt;
  for (int days = 3; days >= 1; --days) {
    std::optional<QByteArray> package = packLogs(days);
    if (!package) return std::nullopt;
    if (package->size() <= kFeedbackLogLimit) return package;
  }
  return std::nullopt;
}

QCoro::Task<std::expected<void, KVFeedbackError>> KVFeedback::submit(KVFeedbackType type, QString content,
                                                                     QString contact,
                                                                     std::vector<KVFeedbackImage> images,
                                                                     QString installID) const {
  // Copies: the record may go away while the package is made.
  const auto sendRequest = send;
  std::optional<QByteArray> log;
  if (type == KVFeedbackType::clientBug) {
    const KVFeedback self = *this;
    QFuture<std::optional<QByteArray>> packing = QtConcurrent::run(&KVFeedback::boundedLogPackage, self);
    log = co_await packing;
  }
  QList<QPair<QString, QString>> fields{
      {QString::fromUtf8("install_id"), installID},
      {QString::fromUtf8("type"), feedbackTypeRawValue(type)},
      {QString::fromUtf8("content"), trimmedText(content)},
      {QString::fromUtf8("platform"), QString::fromUtf8("linux-x64")},
      {QString::fromUtf8("app_version"), appVersionString()},
      {QString::fromUtf8("os_version"), operatingSystemVersion()},
      {QString::fromUtf8("locale"), l10n::appLanguageCode()},
  };
  const QString trimmedContact = trimmedText(contact);
  if (!trimmedContact.isEmpty()) fields.append({QString::fromUtf8("contact"), leadingCharacters(trimmedContact, 100)});

  const QByteArray boundary =
      "kelvane-feedback-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
  const std::optional<QUrl> url = apiURL(apiBaseURL(), QString::fromUtf8("client/feedback"));
  KVApiRequest request;
  request.url = url.value_or(QUrl());
  request.method = "POST";
  request.body = buildFeedbackMultipartBody(boundary, fields, images, log);
  request.contentType = "multipart/form-data; boundary=" + boundary;
  request.timeout = std::chrono::seconds(120);

  const QString typeText = feedbackTypeRawValue(type);
  appLog(KVLogLevel::info,
         QString::fromUtf8("意见反馈请求发出 type=%1 images=%2 log_attached=%3")
             .arg(typeText)
             .arg(images.size())
             .arg(log ? QString::fromUtf8("true") : QString::fromUtf8("false")),
         kCategory);
  const std::expected<int, KVFeedbackError> status = co_await sendRequest(std::move(request));
  if (!status) co_return std::unexpected(status.error());
  appLog(KVLogLevel::info, QString::fromUtf8("意见反馈响应 status=%1 type=%2").arg(*status).arg(typeText), kCategory);
  if (*status == 200) co_return {};
  if (*status == 429) co_return std::unexpected(KVFeedbackError::rateLimited());
  co_return std::unexpected(KVFeedbackError::server(*status));
}

KVFeedbackCenterClient KVFeedbackCenterClient::live() {
  return KVFeedbackCenterClient{liveList, liveThread, liveReply};
}

}  // namespace kelvane
