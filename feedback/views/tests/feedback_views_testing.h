// What the feedback view tests share: a widget application over the program's temporary home, a
// theme watcher off the bus, services made of closures that count their calls (answering at once or
// after a short pause, so a test sees the in-flight state), and small image files on disk.
#pragma once

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <memory>

#include "desktop_testing.h"
#include "fake_api_qt.h"
#include "feedback_center_model.h"
#include "feedback_form_model.h"
#include "file_environment.h"
#include "message_center.h"
#include "theme.h"

namespace kelvane::test {

const bool kFeedbackViewsApplication = KELVANE_FILE_ENVIRONMENT(new ApplicationEnvironment<QApplication>);

inline std::unique_ptr<ui::ThemeWatcher> pinnedTheme(ui::ColorScheme scheme = ui::ColorScheme::light) {
  auto theme = std::make_unique<ui::ThemeWatcher>(QDBusConnection(QStringLiteral("no-bus")));
  theme->pinScheme(scheme);
  return theme;
}

// Counts of what the closures were asked; shared with the closures, which may outlive a test step.
struct ServiceLog {
  int submits = 0;
  int lists = 0;
  int threads = 0;
  std::vector<QString> replies;
  std::vector<KVMessageReadRequest> marks;
  int fetches = 0;
  int inFlight = 0;
  std::vector<KVFeedbackListItem> items;
  std::map<qint64, KVFeedbackThread> threadsByID;
  KVMessageFetchResult messages;
  std::chrono::milliseconds pause{0};
  bool failLists = false;
  bool failFetches = false;
};

// Waits `pause` (when set) so a request is in flight for a while, like a network one.
inline QCoro::Task<> settle(std::chrono::milliseconds pause) {
  if (pause.count() > 0) co_await QCoro::sleepFor(pause);
}

inline KVFeedback countingFeedback(std::shared_ptr<ServiceLog> log) {
  KVFeedback client;
  client.send = [log](KVApiRequest) -> QCoro::Task<std::expected<int, KVFeedbackError>> {
    ++log->submits;
    ++log->inFlight;
    co_await settle(log->pause);
    --log->inFlight;
    co_return 200;
  };
  client.packLogs = [](int) { return std::optional<QByteArray>(); };
  return client;
}

inline KVFeedbackCenterClient countingCenterClient(std::shared_ptr<ServiceLog> log) {
  KVFeedbackCenterClient client;
  client.list = [log](QString) -> QCoro::Task<std::expected<std::vector<KVFeedbackListItem>, KVFeedbackError>> {
    ++log->lists;
    ++log->inFlight;
    co_await settle(log->pause);
    --log->inFlight;
    if (log->failLists) co_return std::unexpected(KVFeedbackError::server(500));
    // A copy: the coroutine's return moves from what it is given.
    std::vector<KVFeedbackListItem> items = log->items;
    co_return items;
  };
  client.thread = [log](qint64 id, QString) -> QCoro::Task<std::expected<KVFeedbackThread, KVFeedbackError>> {
    ++log->threads;
    ++log->inFlight;
    co_await settle(log->pause);
    --log->inFlight;
    const auto found = log->threadsByID.find(id);
    if (found == log->threadsByID.end()) co_return std::unexpected(KVFeedbackError::server(404));
    KVFeedbackThread thread = found->second;
    co_return thread;
  };
  client.reply = [log](qint64, QString text,
                       QString) -> QCoro::Task<std::expected<KVFeedbackMessage, KVFeedbackError>> {
    log->replies.push_back(text);
    ++log->inFlight;
    co_await settle(log->pause);
    --log->inFlight;
    co_return KVFeedbackMessage{900 + static_cast<qint64>(log->replies.size()), KVFeedbackSender::user, text,
                                1'800'000'000};
  };
  return client;
}

inline KVMessageClient countingMessageClient(std::shared_ptr<ServiceLog> log) {
  KVMessageClient client;
  client.fetch = [log](QString) -> QCoro::Task<std::expected<KVMessageFetchResult, KVFeedbackError>> {
    ++log->fetches;
    ++log->inFlight;
    co_await settle(log->pause);
    --log->inFlight;
    if (log->failFetches) co_return std::unexpected(KVFeedbackError::network());
    KVMessageFetchResult messages = log->messages;
    co_return messages;
  };
  client.markRead = [log](KVMessageReadRequest request, QString) -> QCoro::Task<std::expected<void, KVFeedbackError>> {
    log->marks.push_back(request);
    ++log->inFlight;
    co_await settle(log->pause);
    --log->inFlight;
    co_return {};
  };
  return client;
}

// Lets every request still running end before the test's objects go.
inline bool drained(const ServiceLog& log) {
  return waitUntil([&] { return log.inFlight == 0; }) && waitUntil([] {
           QCoreApplication::processEvents();
           return true;
         });
}

// A PNG of `side` pixels at `path`.
inline bool writePng(const QString& path, int side = 24, QColor colour = Qt::red) {
  QImage image(side, side, QImage::Format_RGB32);
  image.fill(colour);
  return image.save(path, "PNG");
}

inline KVFeedbackListItem listItem(qint64 id, QString content, KVFeedbackStatus status = KVFeedbackStatus::open,
                                   qint64 unread = 0) {
  KVFeedbackListItem item;
  item.id = id;
  item.typeRaw = QStringLiteral("client_bug");
  item.status = status;
  item.content = std::move(content);
  item.unreadReplies = unread;
  item.createdAt = 1'800'000'000;
  return item;
}

}  // namespace kelvane::test
