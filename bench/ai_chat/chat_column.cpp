// The chat column over 200 finished turns and a 201st that streams: each token is handed to the
// store as its event stream would, and the time until the column has updated its rows and laid
// them out is measured (the follow rule included). Reports the median, the 95th percentile and
// the slowest of 500 tokens, and the same with the column scrolled away from the end. Nothing is
// asserted. Offscreen unless QT_QPA_PLATFORM says otherwise.
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ai_chat_column.h"
#include "ai_session_fakes.h"

using namespace kelvane;

namespace {

constexpr int kTurns = 200;
constexpr int kTokens = 500;

AITurnInfo storedTurn(int i, const QString& state) {
  AITurnInfo turn;
  turn.turnId = QStringLiteral("t%1").arg(i);
  turn.sessionId = QStringLiteral("s1");
  turn.state = state;
  turn.user.text = QStringLiteral("第 %1 个请求：画一只在雪地里的狐狸").arg(i);
  turn.assistant.text = QStringLiteral("好的，这是第 %1 个回答，内容有两三行长，用来撑起一段真实的对话记录。").arg(i);
  return turn;
}

// Delivers posted layout requests at once, without running the event loop, so that the layout a
// token causes falls inside the timed span.
void settleLayout() {
  for (int pass = 0; pass < 3; ++pass) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

struct Figures {
  double median, p95, worst;
};

// Sorts its own copy, which must not be empty. Of 500 sorted samples it takes index 250 as the
// median, 475 as the 95th percentile and 499 as the worst.
Figures figures(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back()};
}

}  // namespace

int main(int argc, char** argv) {
  // Set before QApplication is made, because its constructor picks the platform plugin.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QTemporaryDir folder;
  test::FakeAIImageClient fake;
  test::ScriptedStreams streams;
  AIImageCache cache(folder.path() + QStringLiteral("/AIImage"), 1 << 20, 50, test::offlineFetcher());
  AIImageFeatureGate gate{AIImageClient{}};
  AIImageViewModel::Parts parts;
  // The gate and the cache go in as pointers to locals, declared before the model so that they
  // outlive it.
  parts.gate = &gate;
  parts.client = fake.client();
  parts.cache = &cache;
  parts.streamer = streams.streamer();
  AIImageViewModel model(std::move(parts));

  std::vector<AITurnInfo> newestFirst;
  // Runs from t201 down to t1; only t201 is still "chatting", which leaves one turn to stream.
  for (int i = kTurns + 1; i >= 1; --i)
    newestFirst.push_back(storedTurn(i, i == kTurns + 1 ? QStringLiteral("chatting") : QStringLiteral("completed")));
  fake.script->sessionTurns = [newestFirst](QString) -> AIResult<AITurnList> {
    return AITurnList{newestFirst, std::nullopt};
  };
  fake.script->turn = [](QString id) -> AIResult<AITurnInfo> {
    // Takes the number back out of the id, "t201" giving 201, and reports the turn as unfinished.
    return storedTurn(id.mid(1).toInt(), QStringLiteral("chatting"));
  };

  QWidget window;
  window.resize(1000, 800);
  // The window owns the column and is declared after the model, so the column is destroyed while
  // the model still exists.
  auto* column = new AIChatColumn(model, ui::ColorScheme::light, true, &window);
  column->setGeometry(window.rect());
  window.show();
  QElapsedTimer opening;
  opening.start();
  QCoro::waitFor(model.store().openSession(QStringLiteral("s1")));
  // Lets work queued by the opening run before the rows are counted; this time is part of openMs.
  for (int spin = 0; spin < 50; ++spin) QCoreApplication::processEvents();
  settleLayout();
  const double openMs = opening.nsecsElapsed() / 1e6;
  // Without a started stream, the size() - 1 in token() would wrap around to a huge index.
  if (column->rows().size() != static_cast<std::size_t>(kTurns + 1) || streams.started.empty()) {
    std::fprintf(stderr, "the conversation did not open (%zu rows, %zu streams)\n", column->rows().size(),
                 streams.started.size());
    return 1;
  }

  qint64 seq = 1000;
  const auto token = [&] {
    AITurnEvent event;
    event.seq = ++seq;
    event.id = QString::number(seq);
    event.payload = AIEvTextDelta{QStringLiteral("字")};
    // The clock starts after the event is built, so the figure covers only the delivery and the
    // layout.
    QElapsedTimer clock;
    clock.start();
    streams.tell(streams.started.size() - 1, event);
    settleLayout();
    return clock.nsecsElapsed() / 1e6;
  };
  const auto run = [&] {
    std::vector<double> ms;
    for (int i = 0; i < kTokens; ++i) ms.push_back(token());
    return figures(ms);
  };

  for (int i = 0; i < 20; ++i) token();  // warm-up
  const Figures following = run();
  // Scrolls to the top, away from the end. The second run goes on with the same turn, whose answer
  // has by then been sent 520 tokens, 20 for warm-up and 500 measured.
  column->scrollArea()->verticalScrollBar()->setValue(0);
  const Figures away = run();

  std::printf("chat column, %d turns: open %.1f ms\n", kTurns + 1, openMs);
  std::printf("token appended, following the end: median %.3f ms, p95 %.3f ms, worst %.3f ms\n", following.median,
              following.p95, following.worst);
  std::printf("token appended, scrolled away:     median %.3f ms, p95 %.3f ms, worst %.3f ms\n", away.median, away.p95,
              away.worst);
  return 0;
}
