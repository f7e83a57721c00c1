// kelvane-ai-probe session: the cloud image store of the page, headless, against the API server of
// the preferences (or --api BASE), with the disk cache of the home it runs in. Prints what the page
// would show: the conversation list and whether it came from the cache (offline), and the open
// conversation's turns by key with their phase after each change.
//
//   session list [--account MASK]            loads the list
//   session open ID [--account MASK]         loads the list, opens a conversation, waits for its live turns
//                                            (not when offline)
//   session send TEXT [--session ID] [--account MASK]
//                                            sends a prompt (in that conversation) and follows it to its end
//   session save-loop [--account MASK]       loads and saves the list again and again, printing each round
#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <cstdio>

#include "ai_image_store.h"
#include "preferences.h"

namespace kelvane {
namespace {

void say(const QString& line) {
  std::printf("%s\n", line.toUtf8().constData());
  std::fflush(stdout);
}

std::optional<QString> option(const QStringList& args, const QString& name) {
  const qsizetype at = args.indexOf(name);
  if (at < 0 || at + 1 >= args.size()) return std::nullopt;
  return args[at + 1];
}

void printList(const AIImageStore& store) {
  say(QStringLiteral("list: %1 conversation(s)%2")
          .arg(store.sessions().size())
          .arg(store.isOffline() ? QStringLiteral(", offline (from the cache)") : QString()));
  for (const AISessionInfo& session : store.sessions())
    say(QStringLiteral("  %1  %2").arg(session.sessionId, session.title));
}

QString turnsLine(const AIImageStore& store) {
  QStringList keys;
  for (const QString& key : store.turnOrder())
    keys << QStringLiteral("%1 %2").arg(key, aiTurnPhaseText(store.turns().at(key).phase));
  return QStringLiteral("turns: ") + (keys.isEmpty() ? QStringLiteral("(none)") : keys.join(QStringLiteral(", ")));
}

bool anyRunning(const AIImageStore& store) {
  for (const auto& [key, state] : store.turns())
    if (isActivePhase(state.phase)) return true;
  return false;
}

// Runs the event loop until no turn is running, or a minute has passed; offline it does not wait.
void waitForTurns(const AIImageStore& store) {
  if (store.isOffline() || !anyRunning(store)) return;
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, qApp, &QCoreApplication::quit);
  QObject::connect(&store, &AIImageStore::changed, qApp, [&store] {
    if (!anyRunning(store)) QCoreApplication::quit();
  });
  limit.start(60000);
  QCoreApplication::exec();
}

}  // namespace

int runSessionProbe(const QStringList& args) {
  if (args.size() < 3) {
    std::fprintf(stderr,
                 "usage: kelvane-ai-probe session list|open ID|send TEXT|save-loop [--api BASE] [--account MASK] "
                 "[--session ID]\n");
    return 2;
  }
  if (const auto base = option(args, QStringLiteral("--api")))
    Preferences::standard().setString(QStringLiteral("ai.kelvane.apiBaseURL.v1"), *base);
  AIImageCache& cache = AIImageCache::shared();
  AIWalletStore wallet(AIImageClient::live());
  const auto sse = std::make_shared<const AISSEClient>();
  // Streams started and ended, so that the probe leaves only once every stream it stopped has ended.
  int started = 0;
  int ended = 0;
  AITurnStreamer counted = [&](const QString& turnId, const std::optional<QString>& lastEventId,
                               std::function<void(const AISSEStreamOutput&)> sink) {
    ++started;
    return sse->stream(turnId, lastEventId, [&ended, sink](const AISSEStreamOutput& output) {
      ended += std::holds_alternative<AISSEEndReason>(output);
      sink(output);
    });
  };
  AIImageStore store(AIImageClient::live(), counted, cache, &wallet);
  auto finish = [&](int status) {
    store.cancelAllSubscriptions();
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, qApp, &QCoreApplication::quit);
    limit.start(10000);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, qApp, [&] {
      if (ended >= started) QCoreApplication::quit();
    });
    poll.start(10);
    if (ended < started) QCoreApplication::exec();
    return status;
  };
  if (const auto account = option(args, QStringLiteral("--account"))) {
    store.adoptAccount(*account);
    say(QStringLiteral("account: %1").arg(*account));
  }
  QString lastTurns;
  QObject::connect(&store, &AIImageStore::changed, [&] {
    const QString line = turnsLine(store);
    if (line != lastTurns && !store.turnOrder().empty()) say(line);
    lastTurns = line;
  });

  const QString command = args[2];
  if (command == QLatin1String("save-loop")) {
    for (long round = 0;; ++round) {
      QCoro::waitFor(store.loadSessions(std::nullopt));
      say(QStringLiteral("saved %1: %2 conversation(s)").arg(round).arg(store.sessions().size()));
    }
  }
  QCoro::waitFor(store.loadSessions(std::nullopt));
  printList(store);
  if (command == QLatin1String("list")) return 0;
  if (command == QLatin1String("open") && args.size() >= 4) {
    QCoro::waitFor(store.openSession(args[3]));
    say(turnsLine(store));
    waitForTurns(store);
    say(QStringLiteral("final ") + turnsLine(store));
    return finish(0);
  }
  if (command == QLatin1String("send") && args.size() >= 4) {
    if (const auto session = option(args, QStringLiteral("--session"))) QCoro::waitFor(store.openSession(*session));
    AITurnDraft draft;
    draft.text = args[3];
    const bool created = QCoro::waitFor(store.send(draft, QStringLiteral("zh")));
    if (!created) {
      say(QStringLiteral("refused: %1 %2")
              .arg(store.lastSendFailure() ? store.lastSendFailure()->status : 0)
              .arg(store.lastSendFailure() ? store.lastSendFailure()->body.error : QString()));
      return finish(1);
    }
    say(QStringLiteral("created %1 in %2")
            .arg(store.lastCreatedTurnId().value_or(QString()), store.currentSessionId().value_or(QString())));
    waitForTurns(store);
    say(QStringLiteral("final ") + turnsLine(store));
    QCoro::waitFor(store.loadSessions(std::nullopt));
    printList(store);
    return finish(0);
  }
  std::fprintf(stderr, "unknown session command\n");
  return 2;
}

}  // namespace kelvane
