// The views of a turn on a real desktop (scripts/x11-session), hosted as the assistant card hosts
// them, over the page's view model with the live client and event stream against the fake cloud
// image service, whose turns go out in stages that the test releases:
//   a drawing turn: the streamed text with its caret, then four shimmering cards and the drawing
//   steps, partial previews, the stream dropped (the reconnect banner, the glow dimmed) and
//   resumed, then four delivered images; the pointer over a card shows its on-image buttons, its
//   menu carries the report item that opens the report sheet through the page's window layer; a
//   click on an image opens the lightbox; "again" in the done footer sends a new turn;
//   scripted endings (no points, busy, failed, blocked, stopped with a refund), each with its card
//   and buttons.
// Screenshots under build/screenshots/ai/135b/.
#include <QApplication>
#include <QBuffer>
#include <QMenu>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

#include "../../client/tests/ai_sse_live.h"
#include "../../session/tests/ai_page_fixture.h"
#include "ai_controls.h"
#include "ai_image_grid.h"
#include "ai_image_loader.h"
#include "ai_image_window_layer.h"
#include "ai_kit_paint.h"
#include "ai_on_image_controls.h"
#include "ai_send_flow.h"
#include "ai_turn_display.h"
#include "ai_turn_end_block.h"
#include "ai_turn_status_rows.h"
#include "ai_wrapped_text.h"
#include "desktop_testing.h"
#include "fake_ai_events.h"
#include "l10n.h"
#include "test_requirements.h"
#include "text.h"
#include "theme.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;
using Frame = test::FakeAIEvents::Frame;

const bool kApplication =
    test::addApplicationEnvironment<QApplication>("kelvane-ai-turn-views-x11-test", [] { test::programHome(); });

constexpr int kWait = 60000;  // only a hang ends here: every wait ends on its event

using test::moveTo;
using test::text;
bool clickAt(QWidget* widget, QPoint at) {
  if (!waitUntil([&] { return widget->isVisible() && !widget->visibleRegion().isEmpty(); }, kWait)) return false;
  // Layouts still to be done would move the widget after the pointer went to it.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  const QPoint global = widget->mapToGlobal(at);
  return test::xdotool({"mousemove", QString::number(global.x()), QString::number(global.y()), "click", "1"});
}
bool click(QWidget* widget) { return clickAt(widget, widget->rect().center()); }

QByteArray png(QColor from, QColor to) {
  QImage image(256, 256, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient gradient(0, 0, 256, 256);
  gradient.setColorAt(0, from);
  gradient.setColorAt(1, to);
  p.fillRect(image.rect(), gradient);
  p.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// The card's part of a turn: the views of this folder made once when their condition first holds
// and updated in place on every change of the view model, as the assistant card does.
class TurnHost : public QWidget {
 public:
  TurnHost(AIImageViewModel& model, QString key, QWidget* parent)
      : QWidget(parent), model_(model), key_(std::move(key)) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(10);
    column_->addStretch(1);
    QObject::connect(&model_, &AIImageViewModel::changed, this, [this] { refresh(); });
    refresh();
  }
  std::optional<AITurnUIState> state() const {
    const auto found = model_.store().turns().find(key_);
    if (found == model_.store().turns().end()) return std::nullopt;
    return found->second;
  }
  AIThinkingRow* thinking = nullptr;
  AIStreamingText* text = nullptr;
  AIWrappedText* plain = nullptr;
  AIReconnectBanner* banner = nullptr;
  AIDrawStatusRow* draw = nullptr;
  AIImageGrid* grid = nullptr;
  AITurnEndBlock* end = nullptr;
  int rebuilds = 0;

 private:
  template <class View, class Make>
  View* ensure(View*& view, bool wanted, Make make) {
    if (wanted && !view) {
      view = make();
      // In the card's order: everything above the end block.
      column_->insertWidget(end ? column_->indexOf(end) : column_->count() - 1, view);
    }
    if (view) view->setVisible(wanted);
    return view;
  }
  void refresh() {
    const std::optional<AITurnUIState> s = state();
    if (!s) return;
    const bool active = isActivePhase(s->phase);
    bool anyDone = false;
    int step = 0;
    for (const AISlotUI& slot : s->imageSlots) {
      anyDone = anyDone || slot.card == AISlotUI::Card::done;
      if (slot.card == AISlotUI::Card::drawing) step = std::max<int>(step, static_cast<int>(slot.step));
    }
    if (step == 0) step = 3;
    const bool showsSlots =
        !s->imageSlots.empty() && (s->phase == AITurnPhase::drawing || s->phase == AITurnPhase::done || anyDone);
    ensure(thinking, s->phase == AITurnPhase::thinking && s->text.isEmpty() && !s->reconnecting,
           [] { return new AIThinkingRow(); });
    // The streamed text while it streams (the card shows the finished text as a plain block).
    const bool streaming = s->phase == AITurnPhase::thinking || s->phase == AITurnPhase::typing;
    if (ensure(text, !s->text.isEmpty() && streaming, [&] { return new AIStreamingText(s->text); }))
      text->setText(s->text);
    if (ensure(plain, !s->text.isEmpty() && !streaming, [&] {
          return new AIWrappedText(
              s->text, ui::uiFont(14), [] { return aikit::primaryText(ui::currentScheme()); }, 7);
        }))
      plain->setText(s->text);
    ensure(banner, s->reconnecting && active,
           [this] { return new AIReconnectBanner([this] { resumeFollowing(model_, key_); }); });
    if (ensure(draw, s->phase == AITurnPhase::drawing && !s->reconnecting,
               [&] { return new AIDrawStatusRow(model_, key_, step); }))
      draw->setStep(step);
    if (ensure(grid, showsSlots, [&] { return new AIImageGrid(model_, key_, *s); })) grid->setState(*s);
    if (!end) {
      end = new AITurnEndBlock(model_, key_, *s);
      column_->insertWidget(column_->count() - 1, end);
    } else {
      end->setState(*s);
    }
  }
  AIImageViewModel& model_;
  QString key_;
  QVBoxLayout* column_ = nullptr;
};

// The fake service with its event stream (installed first: the service's route takes all of
// /api/ai/) and the pictures of the turn.
struct LiveService {
  test::FakeApiServer server;
  test::FakeAIEvents events{server};
  test::FakeAIApi api{server, R"({"sessions": [{"session_id": "s1", "title": "猫"}]})"};
  QString base = QString::fromStdString(server.baseUrl());
  LiveService() {
    Preferences::standard().setString(QStringLiteral("ai.kelvane.apiBaseURL.v1"), base);
    const QColor colours[][2] = {
        {"#F2994A", "#EB5757"}, {"#56CCF2", "#2F80ED"}, {"#6FCF97", "#219653"}, {"#BB6BD9", "#9B51E0"}};
    for (int i = 0; i < 4; ++i) {
      server.set("/_img/partial" + std::to_string(i) + ".png",
                 test::FakeResponse::bytes(png(colours[i][0].lighter(160), colours[i][1].lighter(160)).toStdString(),
                                           "image/png"));
      server.set("/_img/thumb" + std::to_string(i) + ".png",
                 test::FakeResponse::bytes(png(colours[i][0], colours[i][1]).toStdString(), "image/png"));
    }
  }
  std::string url(const char* kind, int i) const {
    return base.toStdString() + "/_img/" + kind + std::to_string(i) + ".png";
  }
};

struct Desk : LiveService, test::Page {
  test::UsablePath path;
  QTemporaryDir images;
  std::unique_ptr<AIImageCache> imageCache;
  QWidget window;
  AIImageWindowLayer* layer = nullptr;
  TurnHost* host = nullptr;
  bool shown = false;

  Desk() : test::Page(AIImageClient::live()) {
    imageCache = std::make_unique<AIImageCache>(images.path(), 1 << 24, 50, AIImageFetcher::live(), clock);
    remake([this](AIImageViewModel::Parts& parts) {
      parts.cache = imageCache.get();
      AISSEClient::Options options;
      options.network = &path;
      // A short real pause between attempts, so that a refusing service is not asked in a loop.
      options.backoffSleep = [](double, KVCancelToken) -> QCoro::Task<> { co_await QCoro::sleepFor(150ms); };
      parts.streamer = countedStreamer(std::move(options));
    });
    AIAsyncImage::setDefaultSource(AIImageSource::over(*imageCache));
    AIConfig config = test::configWithPrices({{"standard", 4}}, std::nullopt);
    config.reportEnabled = true;
    configure(config);
    model->activate(account);
    // Points enough for another image.
    fillWallet(AIBalance{500, 0, {}, std::nullopt}, AIPrices{2, 4, 8, 2, 9});
    window.resize(760, 900);
    layer = new AIImageWindowLayer(*model, &ui::ThemeWatcher::shared(), &window);
    window.show();
    window.activateWindow();
    shown = QTest::qWaitForWindowExposed(&window, kWait) && waitUntil([&] { return window.isActiveWindow(); }, kWait);
  }
  ~Desk() {
    endStreams();
    delete host;
    AIAsyncImage::setDefaultSource({});
  }

  // The next turn the service creates is `turnId`; its stream goes out in `stages`.
  void script(const std::string& turnId, std::vector<std::vector<Frame>> stages) {
    events.setTurnStages(turnId, std::move(stages));
    api.forceNext("POST", "/api/ai/turns", [turnId](const test::FakeRequest&) {
      return test::FakeResponse::json(R"({"turn_id": ")" + turnId + R"(", "session_id": "s1", "error_ref": "ref-)" +
                                      turnId +
                                      R"(", "state": "accepted", "estimate_points": 16, "frozen_points": 16})");
    });
  }
  // Sends a prompt with its echo, hosting the views of the turn the service will create.
  void send(const QString& turnId, const QString& prompt) {
    delete host;
    host = new TurnHost(*model, turnId, &window);
    host->setGeometry(24, 24, 712, 852);
    host->show();
    layer->raise();
    AITurnDraft draft;
    draft.text = prompt;
    AIUserEcho echo;
    echo.text = prompt;
    echo.sentAt = clock.now();
    echo.draft = draft;
    QCoro::Task<> task = sendTurn(QPointer(model.get()), draft, echo, std::nullopt);
    Q_UNUSED(task);
  }
  std::optional<AITurnUIState> state() const { return host ? host->state() : std::nullopt; }
  // Lets the toasts shown so far run out (they wait on the page's clock), so that none lies over
  // what the pointer goes to next.
  bool clearToasts() {
    clock.advance(std::chrono::milliseconds(AIImageViewModel::kToastLong) + 1s);
    return waitUntil([&] { return layer->toastViews().empty(); }, kWait);
  }

  void shot(const QString& name) { test::shotsInBothSchemes(window, QStringLiteral("ai/135b"), name); }
};

std::string frame(const std::string& turnId, int seq, const std::string& rest) {
  return R"({"turn_id": ")" + turnId + R"(", "seq": )" + std::to_string(seq) + rest + "}";
}

TEST(AITurnViewsX11, ADrawingTurnFromShimmerToFourImagesWithButtonsMenuReportAndAgain) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  Desk d;
  ASSERT_TRUE(d.shown);
  const std::string t = "t_draw";
  std::vector<Frame> statuses, partials, completed;
  for (int i = 0; i < 4; ++i) {
    const std::string index = std::to_string(i);
    statuses.push_back({std::to_string(6 + i), "image.status",
                        frame(t, 6 + i, R"(, "index": )" + index + R"(, "stage": "generating")")});
    partials.push_back(
        {std::to_string(10 + i), "image.partial",
         frame(t, 10 + i,
               R"(, "index": )" + index + R"(, "partial_seq": 1, "url": ")" + d.url("partial", i) + R"(")")});
    completed.push_back({std::to_string(15 + i), "image.completed",
                         frame(t, 15 + i,
                               R"(, "index": )" + index + R"(, "image": {"image_id": "img)" + index +
                                   R"(", "index": )" + index + R"(, "width": 1024, "height": 1024, "url": ")" +
                                   d.url("thumb", i) + R"(", "thumb_url": ")" + d.url("thumb", i) + R"("})")});
  }
  partials.push_back({"14", "image.status", frame(t, 14, R"(, "index": 0, "stage": "refining")")});
  completed.push_back(
      {"19", "turn.settled",
       frame(t, 19, R"(, "charged_points": 16, "refunded_points": 0, "images_ok": 4, "images_failed": 0)")});
  std::vector<Frame> planned{
      {"4", "text.done", frame(t, 4, R"(, "text": "好的，这就画四张。")")},
      {"5", "image.planned",
       frame(
           t, 5,
           R"(, "count": 4, "tier": "standard", "ratio": "square", "size": {"w": 1024, "h": 1024}, "frozen_points": 16)")}};
  planned.insert(planned.end(), statuses.begin(), statuses.end());
  d.script(
      t,
      {{{"1", "turn.accepted",
         frame(
             t, 1,
             R"(, "session_id": "s1", "mode": "chat", "error_ref": "ref-draw", "estimate_points": 16, "frozen_points": 16)")},
        {"2", "text.delta", frame(t, 2, R"(, "delta": "好的，")")},
        {"3", "text.delta", frame(t, 3, R"(, "delta": "这就画四张。")")}},
       planned,
       partials,
       completed});
  // The first connection ends after the partial previews: the stream drops mid-draw.
  d.events.mode("drop-after=14");
  d.send(QString::fromStdString(t), QStringLiteral("四只不同颜色的猫"));

  // The text streams in, with its caret.
  ASSERT_TRUE(
      waitUntil([&] { return d.host->text && d.host->text->text() == QStringLiteral("好的，这就画四张。"); }, kWait));
  AIStreamingText* streamed = d.host->text;
  d.shot(QStringLiteral("01-typing"));

  // Drawing: four shimmering cards with the edge glow, and the steps with the stop pill.
  ASSERT_TRUE(d.events.releaseStage(t));
  ASSERT_TRUE(waitUntil([&] { return d.host->grid && d.host->grid->cards().size() == 4U && d.host->draw; }, kWait));
  EXPECT_EQ(d.host->text, streamed) << "the text view is updated, not made again";
  AIImageCard* first = d.host->grid->card(0);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->shimmer()->isVisible());
  EXPECT_EQ(first->glowTarget(), 1.0);
  EXPECT_EQ(d.host->draw->step(), 1);
  ASSERT_TRUE(waitUntil([&] { return first->glowOpacity() == 1.0; }, kWait));
  d.shot(QStringLiteral("02-drawing-shimmer"));

  // The partial previews replace the shimmer; then the stream drops and the service refuses the
  // reconnection for a while: the banner shows and the glow dims.
  d.events.mode("status=503");
  ASSERT_TRUE(d.events.releaseStage(t));
  ASSERT_TRUE(waitUntil([&] { return d.host->banner && d.host->banner->isVisible(); }, kWait));
  for (int i = 0; i < 4; ++i) {
    AIImageCard* card = d.host->grid->card(i);
    ASSERT_NE(card->partialImage(), nullptr) << i;
    EXPECT_FALSE(card->shimmer()->isVisible()) << i;
    EXPECT_EQ(card->glowTarget(), 0.85) << i;
    ASSERT_TRUE(waitUntil([&] { return card->partialImage()->image().has_value(); }, kWait)) << i;
  }
  EXPECT_FALSE(d.host->draw->isVisible());
  ASSERT_TRUE(waitUntil([&] { return first->glowOpacity() == 0.85; }, kWait));
  d.shot(QStringLiteral("03-partials-reconnecting"));

  // The service answers again: the stream resumes after its last event and the images arrive.
  d.events.mode("off");
  ASSERT_TRUE(waitUntil([&] { return d.state() && !d.state()->reconnecting; }, kWait));
  EXPECT_FALSE(d.host->banner->isVisible());
  EXPECT_TRUE(d.host->draw->isVisible());
  EXPECT_EQ(d.host->draw->step(), 2) << "the first card refines";
  ASSERT_TRUE(d.events.releaseStage(t));
  ASSERT_TRUE(waitUntil([&] { return d.state() && d.state()->phase == AITurnPhase::done; }, kWait))
      << aiTurnPhaseText(d.state()->phase).toStdString() << " after event " << d.state()->lastSeq
      << (d.state()->reconnecting ? ", reconnecting" : "");
  for (int i = 0; i < 4; ++i) {
    AIImageCard* card = d.host->grid->card(i);
    ASSERT_NE(card->deliveredImage(), nullptr) << i;
    ASSERT_TRUE(waitUntil([&] { return card->deliveredImage()->image().has_value(); }, kWait)) << i;
    EXPECT_EQ(card->imageLabel(), text("desktop.aiimage.a11y.image", {QString::number(i + 1)}));
  }
  EXPECT_EQ(d.host->grid->card(0), first);
  ASSERT_TRUE(waitUntil([&] { return first->glowOpacity() == 0.0; }, kWait));
  // With four images the footer has only again, and the settled badge.
  AIDoneFooter* footer = d.host->end->doneFooter();
  ASSERT_NE(footer, nullptr);
  EXPECT_FALSE(footer->saveButton()->isVisible());
  EXPECT_TRUE(footer->againButton()->isVisible());
  ASSERT_TRUE(footer->badge()->isVisible());
  EXPECT_EQ(footer->badge()->text(), text("desktop.aiimage.turn.settled", {QStringLiteral("16")}));
  d.shot(QStringLiteral("04-four-images"));

  // The pointer over the second card shows its toolbar.
  ASSERT_TRUE(d.clearToasts());
  AIImageCard* second = d.host->grid->card(1);
  ASSERT_TRUE(moveTo(second, second->rect().center()));
  ASSERT_TRUE(waitUntil([&] { return second->overlay()->hovering() && second->toolbarOpacity() == 1.0; }, kWait));
  EXPECT_EQ(first->toolbarOpacity(), 0.0);
  d.shot(QStringLiteral("05-hover-toolbar"));

  // Its menu: zoom, again and, with reports enabled, report, which opens the report sheet.
  ASSERT_TRUE(click(second->menuButton()));
  ASSERT_TRUE(waitUntil(
      [&] { return second->menuButton()->openMenu() && second->menuButton()->openMenu()->isVisible(); }, kWait))
      << "under the pointer: "
      << (QApplication::widgetAt(second->menuButton()->mapToGlobal(second->menuButton()->rect().center()))
              ? QApplication::widgetAt(second->menuButton()->mapToGlobal(second->menuButton()->rect().center()))
                    ->metaObject()
                    ->className()
              : "nothing");
  QMenu* menu = second->menuButton()->openMenu();
  ASSERT_EQ(menu->actions().size(), 4);
  QAction* report = menu->actions().back();
  EXPECT_EQ(report->text(), text("desktop.aiimage.report.title"));
  EXPECT_TRUE(test::saveWindowScreenshot(menu, QStringLiteral("ai/135b"), QStringLiteral("x11-06-menu")));
  ASSERT_TRUE(clickAt(menu, menu->actionGeometry(report).center()));
  ASSERT_TRUE(waitUntil([&] { return d.layer->sheet() != nullptr && d.layer->sheet()->isVisible(); }, kWait));
  EXPECT_EQ(d.model->published().modal->id(), QStringLiteral("report:img1"));
  ASSERT_TRUE(waitUntil([&] { return d.layer->sheetAnimation().state() != QAbstractAnimation::Running; }, kWait));
  d.shot(QStringLiteral("07-report-sheet"));
  d.model->publish([](AIImageViewModel::Published& s) { s.modal.reset(); });
  ASSERT_TRUE(waitUntil([&] { return d.layer->sheet() == nullptr && !d.layer->backdrop()->isVisible(); }, kWait));

  // A click on the third image opens the lightbox at it.
  AIImageCard* third = d.host->grid->card(2);
  ASSERT_TRUE(clickAt(third, QPoint(20, third->height() - 20)));
  ASSERT_TRUE(waitUntil([&] { return d.model->published().lightbox.has_value(); }, kWait))
      << "under the pointer: "
      << (QApplication::widgetAt(third->mapToGlobal(QPoint(20, third->height() - 20)))
              ? QApplication::widgetAt(third->mapToGlobal(QPoint(20, third->height() - 20)))->metaObject()->className()
              : "nothing");
  EXPECT_EQ(d.model->published().lightbox->index, 2);
  ASSERT_TRUE(waitUntil(
      [&] { return d.layer->lightbox() && d.layer->lightboxFade().state() != QAbstractAnimation::Running; }, kWait));
  d.shot(QStringLiteral("08-lightbox"));
  d.model->publish([](AIImageViewModel::Published& s) { s.lightbox.reset(); });
  ASSERT_TRUE(waitUntil([&] { return d.layer->lightbox() == nullptr; }, kWait));

  // "Again" in the footer sends a new turn.
  const std::size_t before = d.api.turnBodies().size();
  d.events.mode("every-turn");
  ASSERT_TRUE(click(footer->againButton()));
  ASSERT_TRUE(waitUntil([&] { return d.api.turnBodies().size() == before + 1; }, kWait))
      << "running: " << runningTurnKey(*d.model).value_or(QStringLiteral("none")).toStdString() << "; toasts: "
      << (d.model->published().toasts.empty() ? "none" : d.model->published().toasts.back().text.toStdString())
      << "; points: " << (d.model->wallet().balance() ? d.model->wallet().balance()->available : -1);
  ASSERT_TRUE(waitUntil([&] { return d.model->store().lastCreatedTurnId() != QStringLiteral("t_draw"); }, kWait));
  // The new turn's stream runs to its end (a chat turn's completion ends it) before the page goes,
  // so that no stream is left mid-request when the test ends: on a busy machine it was still
  // reading then.
  ASSERT_TRUE(waitUntil(
      [&] {
        return std::ranges::any_of(d.model->store().turns(), [](const auto& entry) {
          return entry.first != QStringLiteral("t_draw") &&
                 (entry.second.phase == AITurnPhase::chatdone || entry.second.phase == AITurnPhase::done);
        });
      },
      kWait));
}

TEST(AITurnViewsX11, ScriptedEndingsEachShowTheirCardAndButtons) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  Desk d;
  ASSERT_TRUE(d.shown);
  struct Ending {
    const char* name;
    std::string turnId;
    std::string last;  // the turn's closing event, after the accepted and the planned ones
    AITurnPhase phase;
    QString title;
    std::vector<QString> buttons;
    std::optional<int> refund;
  };
  const std::vector<Ending> endings{
      {"nofunds",
       "t_nofunds",
       R"(turn.error|, "code": "insufficient_points", "need": 40, "available": 12)",
       AITurnPhase::nofunds,
       text("desktop.aiimage.error.insufficient_points.title"),
       {},
       std::nullopt},
      {"busy",
       "t_busy",
       R"(turn.error|, "code": "service_busy")",
       AITurnPhase::busy,
       text("desktop.aiimage.error.service_busy.title"),
       {text("desktop.aiimage.turn.retry")},
       std::nullopt},
      {"failed",
       "t_failed",
       R"(turn.error|, "code": "upstream_failed", "refunded_points": 16)",
       AITurnPhase::failed,
       text("desktop.aiimage.error.upstream_failed.title", {QStringLiteral("16")}),
       {text("desktop.aiimage.turn.retry")},
       16},
      {"blocked",
       "t_blocked",
       R"(turn.error|, "code": "output_blocked", "refunded_points": 16)",
       AITurnPhase::blocked,
       text("desktop.aiimage.error.output_blocked.title", {QStringLiteral("16")}),
       {text("desktop.aiimage.turn.editPrompt")},
       16},
      {"stopped",
       "t_stopped",
       R"(turn.canceled|, "charged_points": 0, "refunded_points": 16, "stage": "image")",
       AITurnPhase::stopped,
       text("desktop.aiimage.turn.stoppedTitle"),
       {text("desktop.aiimage.turn.regenerate")},
       16},
  };
  for (const Ending& e : endings) {
    const std::string& t = e.turnId;
    const std::size_t bar = e.last.find('|');
    d.script(t, {{{"1", "turn.accepted",
                   frame(t, 1,
                         R"(, "session_id": "s1", "mode": "chat", "error_ref": "ref-)" + t +
                             R"(", "estimate_points": 16, "frozen_points": 16)")},
                  {"2", "image.planned",
                   frame(t, 2, R"(, "count": 1, "tier": "standard", "ratio": "portrait", "frozen_points": 16)")},
                  {"3", "image.status", frame(t, 3, R"(, "index": 0, "stage": "generating")")},
                  {"4", e.last.substr(0, bar), frame(t, 4, e.last.substr(bar + 1))}}});
    d.send(QString::fromStdString(t), QStringLiteral("一只猫"));
    ASSERT_TRUE(waitUntil([&] { return d.state() && d.state()->phase == e.phase; }, kWait)) << e.name;
    AITurnEndBlock* end = d.host->end;
    ASSERT_TRUE(waitUntil([&] { return end->card() && end->card()->isVisible(); }, kWait)) << e.name;
    AIErrorCard* card = end->card();
    EXPECT_EQ(card->titleView()->text(), e.title) << e.name;
    std::vector<QString> titles;
    for (AIActionButton* b : card->findChildren<AIActionButton*>())
      if (b->isVisible()) titles.push_back(b->inputs().title);
    EXPECT_EQ(titles, e.buttons) << e.name;
    EXPECT_EQ(card->refundPill() ? std::optional<int>(card->refundPill()->points()) : std::nullopt, e.refund) << e.name;
    d.shot(QStringLiteral("09-end-%1").arg(QString::fromLatin1(e.name)));
  }
  // Retry on the busy card sends the turn again.
  const std::size_t before = d.api.turnBodies().size();
  d.events.mode("every-turn");
  d.script("t_busy2", {{{"1", "turn.error", frame("t_busy2", 1, R"(, "code": "service_busy")")}}});
  d.send(QStringLiteral("t_busy2"), QStringLiteral("一只狗"));
  ASSERT_TRUE(waitUntil([&] { return d.host->end && d.host->end->card() && d.host->end->card()->isVisible(); }, kWait));
  ASSERT_TRUE(d.clearToasts());
  AIActionButton* retryButton = d.host->end->card()->findChild<AIActionButton*>();
  ASSERT_NE(retryButton, nullptr);
  ASSERT_TRUE(click(retryButton));
  // The scripted turns are answered by the test's own replies; the retry is the service's.
  ASSERT_TRUE(waitUntil([&] { return d.api.turnBodies().size() == before + 1; }, kWait))
      << d.api.turnBodies().size() - before
      << " sent; running: " << runningTurnKey(*d.model).value_or(QStringLiteral("none")).toStdString()
      << "; can retry: " << canRetry(*d.model, QStringLiteral("t_busy2")) << "; under the pointer: "
      << (QApplication::widgetAt(retryButton->mapToGlobal(retryButton->rect().center()))
              ? QApplication::widgetAt(retryButton->mapToGlobal(retryButton->rect().center()))
                    ->metaObject()
                    ->className()
              : "nothing")
      << " " << test::rectText(QRect(retryButton->mapToGlobal(QPoint()), retryButton->size()))
      << "; toasts: " << d.model->published().toasts.size()
      << (d.model->published().toasts.empty() ? "" : d.model->published().toasts.back().text.toStdString());
  // The retried turn's stream runs to its end before the page goes, as in the drawing case.
  ASSERT_TRUE(waitUntil(
      [&] {
        const QString id = d.model->store().lastCreatedTurnId().value_or(QString());
        const auto found = d.model->store().turns().find(id);
        return !id.isEmpty() && id != QStringLiteral("t_busy2") && found != d.model->store().turns().end() &&
               (found->second.phase == AITurnPhase::chatdone || found->second.phase == AITurnPhase::done);
      },
      kWait));
}

}  // namespace
}  // namespace kelvane
