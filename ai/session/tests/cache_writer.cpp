// Rewrites the cache's index, image files and conversation files in a loop, printing the number of
// each finished round, until it is killed. Round i stores "v<i>:" + payload + ":end" under one of
// five image names and forgets another, and saves a list of (i % 7) + 1 conversations titled "v<i>"
// with a turn file for each. Usage: ai_cache_writer <cache folder>
#include <QCoreApplication>

#include <qcoro/qcorotask.h>

#include <cstdio>

#include "ai_image_cache.h"

namespace {

QCoro::Task<std::expected<kelvane::AIFetchReply, kelvane::AIClientError>> answer(QByteArray body) {
  co_return kelvane::AIFetchReply{200, std::move(body)};
}

QCoro::Task<bool> stored(kelvane::AIImageCache* cache, QString url, QString sessionId) {
  const auto loaded = co_await cache->load(std::move(url), std::nullopt, std::move(sessionId));
  co_return loaded.has_value();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) return 2;
  auto body = std::make_shared<QByteArray>();
  kelvane::AIImageFetcher fetcher{[body](QUrl) { return answer(*body); }};
  kelvane::AIImageCache cache(QString::fromLocal8Bit(argv[1]), qint64{1} << 30, 50, fetcher);
  for (long round = 0;; ++round) {
    const QString tag = QStringLiteral("v%1").arg(round);
    *body = tag.toUtf8() + ':' + QByteArray(4096, 'x') + ":end";
    const QString url = QStringLiteral("https://127.0.0.1/img/f%1.png").arg(round % 5);
    cache.remove(QStringLiteral("https://127.0.0.1/img/f%1.png").arg((round + 2) % 5));
    (void)QCoro::waitFor(stored(&cache, url, QStringLiteral("s%1").arg(round % 3)));
    std::vector<kelvane::AISessionInfo> sessions;
    for (long i = 0; i <= round % 7; ++i) {
      kelvane::AISessionInfo session;
      session.sessionId = QStringLiteral("s%1").arg(i);
      session.title = tag;
      session.lastActiveAt = 1000 - i;
      sessions.push_back(session);
      kelvane::AITurnInfo turn;
      turn.turnId = tag;
      turn.sessionId = session.sessionId;
      turn.state = QStringLiteral("completed");
      cache.saveTurns({turn}, session.sessionId);
    }
    cache.saveSessions(sessions);
    std::printf("%ld\n", round);
    std::fflush(stdout);
  }
}
