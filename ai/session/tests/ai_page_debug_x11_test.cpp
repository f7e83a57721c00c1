// The page's operations on a real desktop (scripts/x11-session) in the debug page window over the
// view model, activated with a signed-in account, against the fake cloud image service with the
// live client and event stream: a prompt sent (the echo at once, the composer emptied, the turn
// followed to its end, the conversation listed under today); a refusal for want of points (the
// failed turn with need and balance, the composer left empty); a refusal for want of cross-border
// consent (the consent card, and accepting it sends the held turn once); a drawing turn stopped
// from the send button (the refund toast); a search word marked in the list; deleting the open
// conversation (the toast and an empty page). Screenshots in
// build/screenshots/ai/page/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <atomic>
#include <future>

#include "../../client/tests/ai_sse_live.h"
#include "ai_page_activation.h"
#include "ai_page_debug_window.h"
#include "ai_page_fixture.h"
#include "desktop_testing.h"
#include "l10n.h"
#include "test_requirements.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

const bool kApplication =
    test::addApplicationEnvironment<QApplication>("kelvane-ai-page-x11-test", [] { test::programHome(); });

constexpr int kLongWait = 60000;  // only a hang ends here

void shot(QWidget* window, const QString& name) {
  QCoreApplication::processEvents();
  window->repaint();
  EXPECT_TRUE(test::saveWindowScreenshot(window, QStringLiteral("ai/page"), name));
}

// A click at the widget's centre. The pointer may stand there already (xdotool's --sync waits for
// a move, so it is not used).
bool click(QWidget* widget) {
  const QPoint at = widget->mapToGlobal(widget->rect().center());
  return test::xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
}

// The event stream of turn t_stop, installed before the fake service's: the first connection
// brings the turn to drawing; a resumed one is held until `cancelled` and then reports the turn
// stopped while drawing with 20 points refunded.
struct StoppableTurn {
  std::promise<void> cancel;
  std::shared_future<void> cancelled = cancel.get_future().share();
  std::atomic<bool> released = false;
  explicit StoppableTurn(test::FakeApiServer& server) {
    server.route("GET", "/api/ai/turns/t_stop/events", [this](const test::FakeRequest& request) {
      bool resumed = false;
      for (const auto& [name, value] : request.headers)
        if (QString::fromStdString(name).compare(QLatin1String("Last-Event-ID"), Qt::CaseInsensitive) == 0)
          resumed = true;
      const std::string turn = R"({"turn_id": "t_stop", "seq": )";
      if (!resumed)
        return test::FakeResponse::bytes(
            "event: turn.accepted\nid: 1\ndata: " + turn +
                R"(1, "session_id": "s1", "mode": "template", "error_ref": "ref-stop", "estimate_points": 20, "frozen_points": 20})"
                "\n\nevent: image.planned\nid: 2\ndata: " +
                turn + R"(2, "count": 1, "tier": "standard", "ratio": "square", "frozen_points": 20})" +
                "\n\nevent: image.status\nid: 3\ndata: " + turn + R"(3, "index": 0, "stage": "drawing"})" + "\n\n",
            "text/event-stream");
      test::FakeResponse stopped =
          test::FakeResponse::bytes("event: turn.canceled\nid: 4\ndata: " + turn +
                                        R"(4, "charged_points": 0, "refunded_points": 20, "stage": "image"})" + "\n\n",
                                    "text/event-stream");
      stopped.heldFrom = {{0, cancelled}};
      return stopped;
    });
  }
  void release() {
    if (!released.exchange(true)) cancel.set_value();
  }
  ~StoppableTurn() { release(); }
};

// The fake service with its event stream (installed first: the service's route takes all of
// /api/ai/), every created turn running to its end.
struct LiveService {
  test::FakeApiServer server;
  StoppableTurn stoppable{server};
  test::FakeAIEvents events{server};
  test::FakeAIApi api{server};
  LiveService() {
    events.mode("every-turn");
    Preferences::standard().setString(QStringLiteral("ai.kelvane.apiBaseURL.v1"),
                                      QString::fromStdString(server.baseUrl()));
  }
};

struct Desk : LiveService, test::Page {
  test::UsablePath path;
  std::unique_ptr<AIPageDebugWindow> window;
  bool shown = false;

  ~Desk() { endStreams(); }
  Desk() : test::Page(AIImageClient::live()) {
    remake([this](AIImageViewModel::Parts& parts) {
      AISSEClient::Options options;
      options.network = &path;
      options.backoffSleep = [](double, KVCancelToken) { return test::noWait(); };
      parts.streamer = countedStreamer(std::move(options));
    });
    AIConfig config = test::configWithPrices({{"standard", 4}}, std::nullopt);
    // The service wants the cross-border consent and does not have it yet.
    config.gate = AIGate{QStringLiteral("ready"), std::nullopt, std::nullopt, AICrossBorderConsent{1, false, true}};
    configure(config);
    model->activate(account);
    window = std::make_unique<AIPageDebugWindow>(*model);
    window->show();
    window->activateWindow();
    shown =
        QTest::qWaitForWindowExposed(window.get(), 60000) && waitUntil([&] { return window->isActiveWindow(); }, 60000);
  }
  QString transcript() const { return window->transcript()->text(); }
  // Types the prompt into the composer and presses Return; what went wrong otherwise.
  std::string typeAndSend(const char* prompt) {
    AIInputTextView* input = window->composer()->input();
    if (!click(input) || !waitUntil([&] { return input->hasFocus(); }, 60000))
      return std::string("the input took no focus; window active: ") + (window->isActiveWindow() ? "yes" : "no") +
             ", enabled: " + (input->isEnabled() ? "yes" : "no") + ", focus on: " +
             (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none") +
             (QApplication::focusWidget() == input ? " (the input)" : " (another)") +
             ", text: " + input->toPlainText().toStdString();
    if (!test::xdotool({"type", "--delay", "30", prompt}) ||
        !waitUntil([&] { return input->toPlainText() == QLatin1String(prompt); }, 60000))
      return "typed: " + input->toPlainText().toStdString();
    if (!test::xdotool({"key", "--clearmodifiers", "Return"})) return "no Return";
    return {};
  }
};

test::FakeResponse refusal(int status, const char* body) {
  test::FakeResponse reply;
  reply.status = status;
  reply.body = body;
  return reply;
}

TEST(AIPageX11, SendingRefusalsConsentSearchAndDeletion) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  Desk d;
  ASSERT_TRUE(d.shown);
  const QString you = l10n::localizedString(QStringLiteral("desktop.aiimage.chat.you"), {QStringLiteral("a red fox")});

  // A prompt: the echo shows at once and the composer empties; the turn runs to its end and the
  // new conversation is listed under today.
  ASSERT_EQ(d.typeAndSend("a red fox"), "");
  ASSERT_TRUE(waitUntil([&] { return d.transcript().contains(you); }, kLongWait)) << d.transcript().toStdString();
  EXPECT_TRUE(d.window->composer()->input()->toPlainText().isEmpty());
  shot(d.window.get(), QStringLiteral("x11-sent"));
  ASSERT_TRUE(waitUntil([&] { return d.transcript().endsWith(QLatin1String("done")); }, kLongWait))
      << d.transcript().toStdString();
  ASSERT_TRUE(waitUntil(
      [&] {
        const QString list = d.window->sections()->text();
        return list.contains(test::text("desktop.aiimage.conv.group.today")) &&
               list.contains(QLatin1String("a red fox"));
      },
      kLongWait))
      << d.window->sections()->text().toStdString();
  EXPECT_EQ(d.api.turnBodies().size(), 1U);
  shot(d.window.get(), QStringLiteral("x11-done-today"));

  // Not enough points: the failed turn tells need and balance; the composer stays empty.
  d.api.forceNext("POST", "/api/ai/turns", [](const test::FakeRequest&) {
    return refusal(402, R"({"error":"insufficient_points","need":20,"available":3})");
  });
  ASSERT_EQ(d.typeAndSend("a green frog"), "");
  const QString needText = l10n::localizedString(QStringLiteral("desktop.aiimage.error.insufficient_points.body"),
                                                 {QStringLiteral("20"), QStringLiteral("3")});
  ASSERT_TRUE(waitUntil([&] { return d.transcript().contains(needText); }, kLongWait)) << d.transcript().toStdString();
  EXPECT_TRUE(d.window->composer()->input()->toPlainText().isEmpty());
  shot(d.window.get(), QStringLiteral("x11-insufficient"));

  // Cross-border consent asked for: the card shows and the input comes back; accepting sends the
  // held turn once.
  d.api.forceNext("POST", "/api/ai/turns", [](const test::FakeRequest&) {
    return refusal(403, R"({"error":"consent_required","consent_kind":"cross_border"})");
  });
  ASSERT_EQ(d.typeAndSend("a blue bird"), "");
  ASSERT_TRUE(waitUntil([&] { return d.window->consentCard()->isVisible(); }, kLongWait));
  EXPECT_EQ(d.window->composer()->input()->toPlainText(), QStringLiteral("a blue bird"));
  shot(d.window.get(), QStringLiteral("x11-consent"));
  ASSERT_TRUE(click(d.window->consentAccept()));
  // The service's log: the first prompt and the held one sent again once (the refusals were
  // answered before it).
  ASSERT_TRUE(
      waitUntil([&] { return d.api.turnBodies().size() == 2 && !d.window->consentCard()->isVisible(); }, kLongWait));
  ASSERT_TRUE(waitUntil([&] { return !d.model->published().consentSubmitting; }, kLongWait));
  const auto consents = d.api.consentBodies();
  ASSERT_EQ(consents.size(), 1U);
  EXPECT_NE(consents[0].find("cross_border"), std::string::npos);
  EXPECT_NE(d.api.turnBodies()[1].find("a blue bird"), std::string::npos);
  EXPECT_TRUE(d.window->composer()->input()->toPlainText().isEmpty());
  const QString bird =
      l10n::localizedString(QStringLiteral("desktop.aiimage.chat.you"), {QStringLiteral("a blue bird")});
  ASSERT_TRUE(waitUntil(
      [&] { return d.transcript().contains(bird) && d.transcript().endsWith(QLatin1String("chatdone")); }, kLongWait))
      << d.transcript().toStdString();
  EXPECT_EQ(d.api.turnBodies().size(), 2U);
  shot(d.window.get(), QStringLiteral("x11-consent-accepted"));

  // A drawing turn stopped from the send button: the cancel reaches the service, the stream reports
  // the stop with its refund and the refund toast shows.
  std::atomic<int> cancels = 0;
  d.api.forceNext("POST", "/api/ai/turns", [](const test::FakeRequest& request) {
    const QString session = QJsonDocument::fromJson(QByteArray::fromStdString(request.body))
                                .object()
                                .value(QLatin1String("session_id"))
                                .toString();
    test::FakeResponse accepted;
    accepted.body =
        QStringLiteral(
            R"({"turn_id":"t_stop","session_id":"%1","error_ref":"ref-stop","state":"accepted","estimate_points":20,"frozen_points":20})")
            .arg(session)
            .toStdString();
    return accepted;
  });
  d.api.force("POST", "/api/ai/turns/t_stop/cancel", [&](const test::FakeRequest&) {
    ++cancels;
    d.stoppable.release();
    return test::FakeResponse::json(R"({"state":"canceled"})");
  });
  ASSERT_EQ(d.typeAndSend("a yellow sun"), "");
  const auto turnsNow = [&] {
    std::string told = "session " + d.model->store().currentSessionId().value_or("-").toStdString() + ":";
    for (const QString& key : d.model->store().turnOrder()) {
      told += " " + key.toStdString();
      if (d.model->store().turns().contains(key))
        told += "=" + aijson::wordOf(d.model->store().turns().at(key).phase).toStdString();
    }
    return told;
  };
  ASSERT_TRUE(waitUntil([&] { return d.transcript().endsWith(QLatin1String("drawing")); }, kLongWait))
      << d.transcript().toStdString() << "\n"
      << turnsNow();
  ASSERT_EQ(d.window->composer()->sendButton()->inputs().model.action, AISendButtonModel::Action::stop);
  shot(d.window.get(), QStringLiteral("x11-drawing"));
  ASSERT_TRUE(click(d.window->composer()->sendButton()));
  const QString refunded = l10n::localizedString(QStringLiteral("desktop.aiimage.toast.stoppedRefund"), {"20"});
  ASSERT_TRUE(waitUntil([&] { return d.window->composer()->toast()->text() == refunded; }, kLongWait))
      << d.window->composer()->toast()->text().toStdString();
  EXPECT_EQ(cancels, 1);
  EXPECT_TRUE(d.transcript().endsWith(QLatin1String("stopped")));
  shot(d.window.get(), QStringLiteral("x11-stopped-refund"));

  // A search word is marked in the list after the pause; deleting the open conversation leaves an
  // empty page and the toast.
  d.window->activateWindow();
  ASSERT_TRUE(click(d.window->search()) && waitUntil([&] { return d.window->search()->hasFocus(); }, 60000));
  ASSERT_TRUE(test::xdotool({"type", "--delay", "30", "fox"}));
  ASSERT_TRUE(waitUntil([&] { return d.model->published().searchQuery == QLatin1String("fox"); }, kLongWait));
  d.clock.advance(300ms);
  ASSERT_TRUE(waitUntil([&] { return d.window->sections()->text().contains(QLatin1String("<b>fox</b>")); }, kLongWait))
      << d.window->sections()->text().toStdString();
  shot(d.window.get(), QStringLiteral("x11-search"));
  ASSERT_TRUE(d.model->store().currentSessionId());
  ASSERT_TRUE(click(d.window->deleteButton()));
  const QString deleted = test::text("desktop.aiimage.toast.deleted");
  ASSERT_TRUE(waitUntil([&] { return d.window->composer()->toast()->text() == deleted; }, kLongWait))
      << d.window->composer()->toast()->text().toStdString();
  EXPECT_FALSE(d.model->store().currentSessionId());
  EXPECT_TRUE(d.transcript().isEmpty());
  shot(d.window.get(), QStringLiteral("x11-deleted"));
}

}  // namespace
}  // namespace kelvane
