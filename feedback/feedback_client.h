// The feedback services: KVFeedback sends one feedback as a multipart POST (with a bounded gzip
// package of recent logs for client bugs), KVFeedbackCenterClient lists this installation's
// feedback, reads one thread and posts a reply. Both are records of functions so that a model can
// be given another implementation; their live forms talk to the API server.
#pragma once

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <optional>
#include <vector>

#include "feedback_records.h"
#include "feedback_transport.h"

namespace kelvane {

// The largest log package a feedback carries.
inline constexpr qsizetype kFeedbackLogLimit = 5'242'880;

struct KVFeedback {
  // Sends the prepared request; gives the HTTP status (-1 for an answer that is no HTTP answer).
  std::function<QCoro::Task<std::expected<int, KVFeedbackError>>(KVApiRequest)> send;
  // The gzip package of the logs of that many days, or none. Runs off the main thread.
  std::function<std::optional<QByteArray>(int days)> packLogs;

  // `send` over the shared access manager, `packLogs` the given packer.
  static KVFeedback live(std::function<std::optional<QByteArray>(int days)> packLogs);

  // One feedback; success, or why it failed (rateLimited for 429, server(status) for any other
  // status than 200, network when no answer came).
  QCoro::Task<std::expected<void, KVFeedbackError>> submit(KVFeedbackType type, QString content, QString contact,
                                                           std::vector<KVFeedbackImage> images,
                                                           QString installID) const;
  // The package of the most days (3, 2, 1) that fits kFeedbackLogLimit; none when none does.
  std::optional<QByteArray> boundedLogPackage() const;
};

struct KVFeedbackCenterClient {
  std::function<QCoro::Task<std::expected<std::vector<KVFeedbackListItem>, KVFeedbackError>>(QString installID)> list;
  std::function<QCoro::Task<std::expected<KVFeedbackThread, KVFeedbackError>>(qint64 feedbackID, QString installID)>
      thread;
  std::function<QCoro::Task<std::expected<KVFeedbackMessage, KVFeedbackError>>(qint64 feedbackID, QString text,
                                                                               QString installID)>
      reply;

  static KVFeedbackCenterClient live();
};

// The install id percent-encoded for a query: everything outside the unreserved set.
QString encodedInstallID(const QString& installID);

}  // namespace kelvane
