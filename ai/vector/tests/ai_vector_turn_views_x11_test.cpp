// The vectorisation turn views on a real desktop (scripts/x11-session), over the page's view model
// whose store follows the turn through the event stream client against the local fake service: the
// service sends the turn's frames (planned, queued, analysing, reconstructing, refining rounds 2
// and 3, exporting, two partial previews, completed, settled) one at a time as the test lets it,
// and the status row and the turn block follow them to the result, whose files come from the same
// service. Driven with xdotool: hovering the card, its right click, the zoom and format buttons,
// the stop pill. Screenshots under build/screenshots/ai/vector-turn/ in both schemes.
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "../../client/tests/ai_sse_live.h"
#include "../../session/tests/ai_page_fixture.h"
#include "ai_controls.h"
#include "ai_image_loader.h"
#include "ai_image_store.h"
#include "ai_on_image_controls.h"
#include "ai_sse_client.h"
#include "ai_vector_result_card.h"
#include "ai_vector_result_details.h"
#include "ai_vector_status_row.h"
#include "ai_vector_turn_block.h"
#include "desktop_testing.h"
#include "edge_aura_glow.h"
#include "l10n.h"
#include "test_requirements.h"
#include "theme.h"

namespace kelvane {
namespace {

const bool kApplication =
    test::addApplicationEnvironment<QApplication>("kelvane-ai-vector-turn-test", [] { test::programHome(); });

constexpr int kWait = 60000;  // only a hang ends here: every wait ends on its event

using test::moveTo;
using test::text;
bool clickAt(QWidget* widget, QPoint at, const char* button = "1") {
  if (!test::waitUntil([&] { return widget->isVisible() && !widget->visibleRegion().isEmpty(); }, kWait)) return false;
  const QPoint global = widget->mapToGlobal(at);
  return test::xdotool({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y()), "click",
                        QString::fromLatin1(button)});
}
bool click(QWidget* widget) { return clickAt(widget, widget->rect().center()); }

// A drawing of one colour, four times as wide as high.
std::string plainSvg(const std::string& colour) {
  return R"(<svg xmlns="http://www.w3.org/2000/svg" width="160" height="40"><rect width="160" height="40" fill=")" +
         colour + R"("/></svg>)";
}

// The fake cloud image service with the turn's event stream (installed first: the service's route
// takes all of /api/ai/).
struct Service {
  test::FakeApiServer server;
  test::FakeAIEvents events{server};
  // Conversation s1 with the vectorise turn t1 still running.
  test::FakeAIApi api{server, R"({"sessions": [{"session_id": "s1", "title": "logo"}],
      "turns": [{"turn_id": "t1", "session_id": "s1", "state": "chatting", "user": {"text": ""}}]})"};
  Service() {
    Preferences::standard().setString(QStringLiteral("ai.kelvane.apiBaseURL.v1"),
                                      QString::fromStdString(server.baseUrl()));
  }
};

// A frame of turn t1's stream: its event name and its fields beyond the turn id and the sequence.
struct Frame {
  const char* name;
  QString data;
};

// The turn's views over the page's model, whose store follows turn t1 through the event stream
// client against the fake service; the service sends each frame of the turn when the test lets it
// (step), and the result's files come from the same service.
struct Show {
  Service service;
  test::UsablePath path;
  QTemporaryDir folder;
  std::unique_ptr<AIImageCache> cache;
  test::Page page{AIImageClient::live()};
  QString base = QString::fromStdString(service.server.baseUrl());
  QWidget window;
  AIVectorStatusRow* row = nullptr;
  AIVectorTurnBlock* block = nullptr;
  int started = 0;
  int ended = 0;

  Show() {
    cache = std::make_unique<AIImageCache>(folder.path(), 1 << 24, 50, AIImageFetcher::live(), page.clock);
    page.remake([&](AIImageViewModel::Parts& parts) {
      parts.cache = cache.get();
      AISSEClient::Options options;
      options.network = &path;
      options.backoffSleep = [](double, KVCancelToken) { return test::noWait(); };
      // The service holds a frame back for as long as the test looks at a step.
      options.watchdogInterval = 3600;
      // Streams counted as they start and as they tell their end, so that the show can wait for
      // every stream to finish before it ends.
      parts.streamer = [this, sse = std::make_shared<const AISSEClient>(std::move(options))](
                           const QString& turnId, const std::optional<QString>& lastEventId,
                           std::function<void(const AISSEStreamOutput&)> sink) {
        ++started;
        return sse->stream(turnId, lastEventId, [this, sink](const AISSEStreamOutput& output) {
          ended += std::holds_alternative<AISSEEndReason>(output);
          sink(output);
        });
      };
    });
    AIAsyncImage::setDefaultSource(AIImageSource::over(*cache));
  }
  ~Show() {
    // The views go with the model, whose store stops its streams; each then ends on the loop.
    delete row;
    delete block;
    page.model.reset();
    EXPECT_TRUE(test::waitUntil([this] { return ended == started; }, kWait));
    AIAsyncImage::setDefaultSource({});
  }

  AITurnUIState state() const { return page.model->store().turns().at(QStringLiteral("t1")); }

  // Lets the service send the next `count` frames of the turn.
  void step(std::size_t count = 1) {
    service.events.release("t1", count);
    released += static_cast<qint64>(count);
  }
  // Every frame let out has reached the store.
  bool landed() const { return state().lastSeq == released; }
  qint64 released = 0;

  // The turn's frames, ids and sequence numbers from 1, held until stepped; then the conversation
  // from the service, whose running turn the store follows.
  void play(const std::vector<Frame>& frames) {
    std::vector<test::FakeAIEvents::Frame> paced;
    for (const Frame& frame : frames) {
      const QString id = QString::number(paced.size() + 1);
      QString data = frame.data.simplified();
      data.insert(1, QStringLiteral("\"turn_id\": \"t1\", \"seq\": %1%2").arg(id, data == "{}" ? "" : ", "));
      paced.push_back({id.toStdString(), frame.name, data.toStdString()});
    }
    service.events.setPacedTurn("t1", std::move(paced));
    test::finish(page.model->store().openSession(QStringLiteral("s1")));
  }

  bool open() {
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    row = new AIVectorStatusRow(*page.model, QStringLiteral("t1"), AIVectorTurnBlock::shownSlot(state()));
    block = new AIVectorTurnBlock(*page.model, QStringLiteral("t1"), state());
    layout->addWidget(row);
    layout->addWidget(block);
    layout->addStretch(1);
    QObject::connect(page.model.get(), &AIImageViewModel::changed, &window, [this] {
      block->setState(state());
      row->setSlot(AIVectorTurnBlock::shownSlot(state()));
    });
    window.resize(560, 760);
    window.show();
    window.activateWindow();
    return QTest::qWaitForWindowExposed(&window, kWait) &&
           test::waitUntil([&] { return window.isActiveWindow(); }, kWait);
  }

  // Both schemes, one after the other.
  void shots(const QString& name) { test::shotsInBothSchemes(window, QStringLiteral("ai/vector-turn"), name); }

  QString file(const char* name) const {
    return base + QStringLiteral("/_fake/ai/files/vector/") + QString::fromLatin1(name);
  }
  QString completed(const char* status) const {
    return QStringLiteral(R"({"index": 0, "image": {"image_id": "img_v", "index": 0, "width": 1024, "height": 768,
        "url": "%1", "kind": "vector", "status": "%2", "format": "svg", "expires_at": 4000000000,
        "vector": {"canvas": {"w": 1024, "h": 768}, "shapes": 214, "rounds": 3, "quality": "deviation",
          "fidelity": 71, "has_text": true, "transparent": true,
          "formats": {"svg": {"url": "%1", "bytes": 12800}, "pdf": {"url": "%3", "bytes": 30720, "approx": {"blur": 2}},
                      "eps": {"url": "%4", "bytes": 40960}, "ai": {"url": "%5", "bytes": 35840}}}}})")
        .arg(file("logo.svg"), QString::fromLatin1(status), file("logo.pdf"), file("logo.eps"), file("logo.ai"));
  }
};

TEST(AIVectorTurnViewsX11, TheRowAndTheBlockFollowTheServiceFramesToTheResult) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  Show show;
  // Two partial previews of different colours, so that the one taking over shows.
  const QString red = show.base + QStringLiteral("/api/ai/files/partial-1.svg");
  const QString blue = show.base + QStringLiteral("/api/ai/files/partial-2.svg");
  for (const auto& [path, colour] :
       {std::pair("/api/ai/files/partial-1.svg", "#ff0000"), std::pair("/api/ai/files/partial-2.svg", "#0000ff")})
    show.service.api.force("GET", path, [svg = plainSvg(colour)](const test::FakeRequest&) {
      return test::FakeResponse::bytes(svg, "image/svg+xml");
    });
  struct Step {
    const char* name;
    const char* frame;
    int active;  // the lit step
  };
  const Step steps[] = {
      {"analysing", R"({"index": 0, "phase": "analyzing", "elapsed_ms": 1000})", 0},
      {"reconstructing", R"({"index": 0, "phase": "reconstructing", "elapsed_ms": 9000})", 1},
      {"refining-2",
       R"({"index": 0, "phase": "refining", "round": 2, "max_rounds": 3, "best_fidelity": 64, "elapsed_ms": 20000})",
       2},
      {"refining-3",
       R"({"index": 0, "phase": "refining", "round": 3, "max_rounds": 3, "best_fidelity": 78, "elapsed_ms": 31000})",
       2},
      {"exporting", R"({"index": 0, "phase": "exporting", "best_fidelity": 78, "elapsed_ms": 40000})", 3},
  };
  std::vector<Frame> frames = {
      {"image.planned",
       R"({"count": 1, "tier": "vector", "ratio": "auto", "size": {"w": 1600, "h": 400}, "frozen_points": 12})"},
      {"image.status", R"({"index": 0, "stage": "queued", "queue_position": 2})"},
  };
  for (const Step& step : steps) frames.push_back({"vector.progress", QString::fromLatin1(step.frame)});
  frames.push_back({"image.partial", QStringLiteral(R"({"index": 0, "partial_seq": 1, "url": "%1"})").arg(red)});
  frames.push_back({"image.partial", QStringLiteral(R"({"index": 0, "partial_seq": 2, "url": "%1"})").arg(blue)});
  frames.push_back({"image.completed", show.completed("ready")});
  frames.push_back(
      {"turn.settled", R"({"charged_points": 12, "refunded_points": 0, "images_ok": 1, "images_failed": 0})"});
  show.play(frames);
  ASSERT_TRUE(show.open());
  ASSERT_NE(show.block->workingCard(), nullptr);
  EXPECT_EQ(show.block->workingCard()->size(), QSize(400, 400)) << "no plan yet: the default square";

  show.step(2);
  ASSERT_TRUE(test::waitUntil([&] { return show.row->queueText() == text("desktop.aiimage.vector.step.queue", {"2"}); },
                              kWait));
  EXPECT_EQ(show.block->workingCard()->size(), QSize(400, 120)) << "1600 x 400: the short side raised to 120";
  EXPECT_TRUE(show.block->workingCard()->glow()->isVisible());
  ASSERT_TRUE(test::waitUntil([&] { return show.block->workingCard()->glowOpacity() == 1.0; }, kWait))
      << "the stream is connected: the glow at full";
  show.shots(QStringLiteral("queued"));

  for (const Step& step : steps) {
    show.step();
    ASSERT_TRUE(test::waitUntil([&] { return show.landed(); }, kWait)) << step.name;
    EXPECT_EQ(show.row->steps().steps[static_cast<std::size_t>(step.active)], AIVectorStepState::active) << step.name;
    EXPECT_EQ(show.row->accessibleName().endsWith(AIVectorStatusRow::stepLabel(step.active, show.row->steps())), true)
        << step.name;
    EXPECT_EQ(show.block->caption()->key(), QStringLiteral("desktop.aiimage.vector.step.leave")) << step.name;
    if (QString::fromLatin1(step.name).startsWith("refining")) {
      const auto& label = show.row->steps().step3Label;
      ASSERT_TRUE(label && label->kind == AIVectorStep3Label::Kind::refiningRound) << step.name;
      EXPECT_EQ(AIVectorStatusRow::stepLabel(2, show.row->steps()),
                text("desktop.aiimage.vector.step.refiningRound",
                     {QString::number(label->round), QString::number(label->rounds)}));
    }
    if (step.active >= 2) {
      ASSERT_TRUE(show.block->workingCard()->capsule()->isVisible()) << step.name;
      AIVectorFidelityCapsule* capsule = show.block->workingCard()->capsule();
      const qint64 best = step.active == 2 && QString(step.name).endsWith('2') ? 64 : 78;
      EXPECT_EQ(capsule->value(), best);
      EXPECT_EQ(capsule->accessibleName(), text("desktop.aiimage.vector.card.fidelity", {QString::number(best)}));
      // A new best counts up to itself.
      ASSERT_TRUE(test::waitUntil([&] { return capsule->text() == capsule->accessibleName(); }, kWait)) << step.name;
    }
    // The lit chip settles on the active look.
    ASSERT_TRUE(
        test::waitUntil([&] { return show.row->chipAnimation().state() == QAbstractAnimation::Stopped; }, kWait))
        << step.name;
    EXPECT_EQ(show.row->chipLookNow(step.active),
              AIVectorStatusRow::chipLook(AIVectorStepState::active, false, ui::currentScheme()))
        << step.name;
    show.shots(QString::fromLatin1(step.name));
  }
  // The partial preview, blurred on white; the next one comes in over it while it goes out.
  AIVectorWorkingCard* working = show.block->workingCard();
  // The second partial's fade is held where it starts, the moment it has loaded.
  QObject::connect(working, &AIVectorWorkingCard::layersChanged, working, [working] {
    if (!working->leavingPartialLayer().isNull()) working->partialAnimation().pause();
  });
  show.step();
  ASSERT_TRUE(test::waitUntil([&] { return working->showsPartial() && working->partialOpacity() == 1.0; }, kWait));
  show.step();
  ASSERT_TRUE(test::waitUntil([&] { return !working->leavingPartialLayer().isNull(); }, kWait));
  working->partialAnimation().setCurrentTime(40);
  EXPECT_GT(working->partialOpacity(), 0.0);
  EXPECT_LT(working->partialOpacity(), 1.0);
  EXPECT_GT(working->leavingPartialOpacity(), 0.0);
  const QColor mixed = working->grab().toImage().pixelColor(working->width() / 2, working->height() / 2);
  EXPECT_GT(mixed.red(), 40) << "the red one still shows";
  EXPECT_GT(mixed.blue(), 40) << "the blue one already shows";
  show.shots(QStringLiteral("partial-crossfade"));
  working->partialAnimation().setCurrentTime(working->partialAnimation().duration());
  ASSERT_TRUE(test::waitUntil([&] { return working->leavingPartialLayer().isNull(); }, kWait));
  EXPECT_EQ(working->partialOpacity(), 1.0);
  // A run past 150 s: the slow caption on the next tick.
  show.page.clock.advance(std::chrono::seconds(120));
  ASSERT_TRUE(test::waitUntil(
      [&] { return show.block->caption()->key() == QStringLiteral("desktop.aiimage.vector.step.slow"); }, kWait));
  show.shots(QStringLiteral("slow"));

  // Stop: the service is asked to cancel this turn.
  ASSERT_TRUE(click(show.row->stopPill()));
  ASSERT_TRUE(test::waitUntil(
      [&] { return std::ranges::count(show.service.server.paths(), std::string("/api/ai/turns/t1/cancel")) == 1; },
      kWait));

  show.step(2);
  ASSERT_TRUE(test::waitUntil([&] { return show.block->resultBlock() != nullptr; }, kWait));
  AIVectorResultBlock* result = show.block->resultBlock();
  EXPECT_EQ(show.block->workingCard(), nullptr);
  EXPECT_EQ(result->card()->size(), QSize(400, 120)) << "the plan's size wins over the canvas";
  ASSERT_TRUE(test::waitUntil([&] { return result->prefetched(); }, kWait));
  EXPECT_EQ(result->cached(), (std::set<AIVectorFormat>{AIVectorFormat::svg, AIVectorFormat::pdf, AIVectorFormat::eps,
                                                        AIVectorFormat::ai}));
  ASSERT_TRUE(test::waitUntil([&] { return result->card()->preview()->image().has_value(); }, kWait));
  ASSERT_TRUE(test::waitUntil(
      [&] { return result->settleBadge()->accessibleName() == text("desktop.aiimage.turn.settled", {"12"}); }, kWait));
  EXPECT_EQ(result->notes()->keys().size(), 3u);
  ASSERT_TRUE(test::waitUntil(
      [&] { return result->formatTags()->tagOpacity(3) == 1.0 && result->card()->badgeProgress() == 1.0; }, kWait));
  // A transparent result: the checkerboard behind it (a white square of the light scheme here).
  ui::ThemeWatcher::shared().pinScheme(ui::ColorScheme::light);
  EXPECT_EQ(result->card()->grab().toImage().pixelColor(15, 15), QColor(Qt::white));
  EXPECT_EQ(result->card()->grab().toImage().pixelColor(25, 15), QColor(220, 220, 220));
  show.shots(QStringLiteral("result"));

  // Hovering the card slides the row in; leaving it takes the row away.
  AIVectorResultCardView* card = result->card();
  ASSERT_TRUE(moveTo(card, QPoint(60, 60)));
  ASSERT_TRUE(test::waitUntil([&] { return card->hoverRowOpacity() == 1.0 && card->hoverRowLift() == 0.0; }, kWait));
  show.shots(QStringLiteral("hover"));
  ASSERT_TRUE(moveTo(&show.window, QPoint(5, 5)));
  ASSERT_TRUE(test::waitUntil([&] { return card->hoverRowOpacity() == 0.0; }, kWait));

  // Right click: the context menu with the file actions.
  ASSERT_TRUE(clickAt(card, QPoint(60, 60), "3"));
  ASSERT_TRUE(test::waitUntil([&] { return card->contextMenu() && card->contextMenu()->isVisible(); }, kWait));
  QStringList items;
  for (QAction* action : card->contextMenu()->actions()) items << action->text();
  EXPECT_EQ(items,
            (QStringList{text("desktop.aiimage.vector.action.download"), text("desktop.aiimage.vector.action.copySvg"),
                         text("desktop.aiimage.action.zoom"), text("desktop.aiimage.vector.action.redo")}));
  EXPECT_TRUE(test::saveWindowScreenshot(card->contextMenu(), QStringLiteral("ai/vector-turn"),
                                         QStringLiteral("x11-context-menu")));
  ASSERT_TRUE(test::xdotool({"key", "Escape"}));
  ASSERT_TRUE(test::waitUntil([&] { return card->contextMenu() == nullptr; }, kWait));

  // The zoom button opens the lightbox on this turn and closes the wallet panel.
  show.page.model->publish([](AIImageViewModel::Published& p) { p.walletPanelOpen = true; });
  ASSERT_TRUE(moveTo(card, QPoint(80, 50)));
  ASSERT_TRUE(test::waitUntil([&] { return card->hoverRowOpacity() == 1.0; }, kWait));
  ASSERT_TRUE(click(card->zoomButton()));
  ASSERT_TRUE(test::waitUntil([&] { return show.page.model->published().lightbox.has_value(); }, kWait));
  EXPECT_EQ(*show.page.model->published().lightbox, (AILightboxState{QStringLiteral("t1"), 0, false}));
  EXPECT_FALSE(show.page.model->published().walletPanelOpen);

  // A format tag opens the save dialog on that format; download opens it on the usual one.
  ASSERT_TRUE(click(result->formatTags()->tag(AIVectorFormat::eps)));
  ASSERT_TRUE(test::waitUntil([&] { return show.page.model->published().modal.has_value(); }, kWait));
  EXPECT_EQ(show.page.model->published().modal->id(), "save:img_v");
  EXPECT_EQ(show.page.model->vectorController().preselect().at(QStringLiteral("img_v")), AIVectorFormat::eps);
  show.page.model->publish([](AIImageViewModel::Published& p) { p.modal.reset(); });
  ASSERT_TRUE(click(result->downloadButton()));
  ASSERT_TRUE(test::waitUntil([&] { return show.page.model->published().modal.has_value(); }, kWait));
  EXPECT_FALSE(show.page.model->vectorController().preselect().contains(QStringLiteral("img_v")));
}

TEST(AIVectorTurnViewsX11, AnExpiredResultOffersNothingAndSaysWhy) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  Show show;
  show.play({{"image.completed", show.completed("expired")}, {"turn.completed", "{}"}});
  ASSERT_TRUE(show.open());
  show.step(2);
  ASSERT_TRUE(test::waitUntil([&] { return show.block->resultBlock() != nullptr; }, kWait));
  AIVectorResultBlock* result = show.block->resultBlock();
  EXPECT_FALSE(result->card()->ready());
  for (AIActionButton* button : {result->downloadButton(), result->copyButton(), result->redoButton()}) {
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(AIVectorResultBlock::buttonOpacity(button), 0.45);
  }
  EXPECT_EQ(result->redoButton()->toolTip(), text("desktop.aiimage.vector.card.sourceExpired"));
  EXPECT_FALSE(result->settleBadge()->isVisible() && !result->settleBadge()->accessibleName().isEmpty());
  for (AIVectorFormat format : kAllVectorFormats) EXPECT_FALSE(result->formatTags()->tag(format)->isEnabled());
  // Clicking and right-clicking the card do nothing.
  ASSERT_TRUE(click(result->card()));
  ASSERT_TRUE(clickAt(result->card(), QPoint(40, 40), "3"));
  QTest::qWait(0);
  EXPECT_EQ(result->card()->contextMenu(), nullptr);
  EXPECT_FALSE(show.page.model->published().lightbox.has_value());
  ASSERT_TRUE(click(result->downloadButton()));
  EXPECT_FALSE(show.page.model->published().modal.has_value());
  // Hovering the card shows no row.
  ASSERT_TRUE(moveTo(result->card(), QPoint(60, 60)));
  EXPECT_FALSE(result->card()->hoverRow()->isVisible());
  show.shots(QStringLiteral("expired"));
  // The pointer over a disabled tag is followed, but the tag does not light up.
  AIVectorFormatTag* tag = result->formatTags()->tag(AIVectorFormat::svg);
  ASSERT_TRUE(moveTo(tag, tag->rect().center()));
  ASSERT_TRUE(test::waitUntil([&] { return tag->hovering(); }, kWait));
  EXPECT_FALSE(tag->hot());
  EXPECT_NE(tag->cursor().shape(), Qt::PointingHandCursor);
  ASSERT_TRUE(moveTo(&show.window, QPoint(5, 5)));
  ASSERT_TRUE(test::waitUntil([&] { return !tag->hovering(); }, kWait));
}

TEST(AIVectorTurnViewsX11, AFailedSlotShowsTheFailureSymbolWithoutGlowCapsuleOrCaption) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  Show show;
  // The turn's end stays held back: the failed slot is looked at while the turn still runs.
  show.play(
      {{"vector.progress", R"({"index": 0, "phase": "refining", "round": 2, "max_rounds": 3, "best_fidelity": 64})"},
       {"image.failed", R"({"index": 0, "code": "vector_unsuitable", "refunded_points": 12})"},
       {"turn.completed", "{}"}});
  ASSERT_TRUE(show.open());
  show.step();
  ASSERT_TRUE(test::waitUntil([&] { return show.block->workingCard()->capsule()->isVisible(); }, kWait));
  show.step();
  ASSERT_TRUE(test::waitUntil([&] { return show.block->workingCard()->showsFailure(); }, kWait));
  ASSERT_TRUE(test::waitUntil([&] { return !show.block->workingCard()->glow()->isVisible(); }, kWait))
      << "the glow fades out and is taken away";
  EXPECT_EQ(show.block->workingCard()->glowOpacity(), 0.0);
  EXPECT_FALSE(show.block->workingCard()->capsule()->isVisible());
  EXPECT_FALSE(show.block->caption()->isVisible());
  show.shots(QStringLiteral("failed"));
}

TEST(AIVectorTurnViewsX11, TheStatusRowFitsItsWidthAndTheLocalTurnStopsNothing) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  test::Page page;
  AISlotUI slot;
  slot.vectorProgress = AIVectorProgress{};
  slot.vectorProgress->phase = AIVectorPhase::refining;
  slot.vectorProgress->round = 2;
  auto* row = new AIVectorStatusRow(*page.model, AIImageStore::kLocalKey, slot);
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(row);
  layout->addStretch(1);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kWait));
  const AIVectorStatusMetrics m = row->metrics();
  ASSERT_EQ(m.ideal.size(), 3u);
  ASSERT_GT(m.ideal.at(1), m.ideal.at(2));
  ASSERT_GT(m.ideal.at(2), m.ideal.at(3));
  struct Case {
    const char* name;
    double width;
    std::optional<int> level;
  };
  const Case cases[] = {
      {"level-1", std::ceil(m.ideal.at(1)) + 4, 1},
      {"level-2", std::floor((m.ideal.at(1) + m.ideal.at(2)) / 2), 2},
      {"level-3", std::floor((m.ideal.at(2) + m.ideal.at(3)) / 2), 3},
      {"stacked", std::floor(m.ideal.at(3)) - 10, std::nullopt},
  };
  for (const Case& c : cases) {
    window.resize(static_cast<int>(c.width), 120);
    ASSERT_TRUE(test::waitUntil([&] { return row->width() == static_cast<int>(c.width); }, kWait)) << c.name;
    EXPECT_EQ(row->level(), c.level) << c.name;
    if (!c.level) {
      EXPECT_GT(row->stopPill()->y(), 0) << "the pill on the second line";
    }
    window.repaint();
    EXPECT_TRUE(test::saveWindowScreenshot(&window, QStringLiteral("ai/vector-turn"),
                                           QStringLiteral("x11-status-%1").arg(c.name)));
  }
  // The elapsed time counts from the turn's drawing start and ticks while the row is shown.
  page.model->publish(
      [&](AIImageViewModel::Published& p) { p.drawStarts[AIImageStore::kLocalKey] = page.clock.now(); });
  page.clock.advance(std::chrono::seconds(42));
  EXPECT_EQ(row->elapsedText(), text("desktop.aiimage.turn.elapsed", {"42"}));
  EXPECT_TRUE(row->ticking());
  ASSERT_TRUE(click(row->stopPill()));
  QTest::qWait(50);
  EXPECT_EQ(
      std::ranges::count_if(page.fake.script->calls, [](const QString& call) { return call.startsWith("cancel"); }), 0)
      << "the turn the service has not accepted yet is not cancelled there";
  row->hide();
  EXPECT_FALSE(row->ticking()) << "hidden, the row's timer stops";
}

TEST(AIVectorTurnViewsX11, AHostileResultSvgShowsItsDrawingAndFetchesNothingElse) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  Show show;
  // A drawing with a script, an event handler and a picture fetched from elsewhere.
  const std::string tracker = "/api/ai/files/tracker.png";
  const std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
      "width=\"64\" height=\"64\" onload=\"fetch('" +
      show.base.toStdString() + tracker + "')\"><script>new Image().src='" + show.base.toStdString() + tracker +
      "'</script><rect x=\"8\" y=\"8\" width=\"48\" height=\"48\" fill=\"#2a7de1\"/>"
      "<image x=\"0\" y=\"0\" width=\"64\" height=\"64\" xlink:href=\"" +
      show.base.toStdString() + tracker + "\"/></svg>";
  show.service.api.force("GET", "/api/ai/files/hostile.svg",
                         [svg](const test::FakeRequest&) { return test::FakeResponse::bytes(svg, "image/svg+xml"); });
  QString completed = show.completed("ready");
  completed.replace(show.file("logo.svg"), show.base + QStringLiteral("/api/ai/files/hostile.svg"));
  completed.replace(QStringLiteral("\"transparent\": true"), QStringLiteral("\"transparent\": false"));
  show.play({{"image.completed", completed}, {"turn.completed", "{}"}});
  ASSERT_TRUE(show.open());
  show.step(2);
  ASSERT_TRUE(test::waitUntil([&] { return show.block->resultBlock() != nullptr; }, kWait));
  AIAsyncImage* preview = show.block->resultBlock()->card()->preview();
  ASSERT_TRUE(test::waitUntil([&] { return preview->image().has_value() || preview->failed(); }, kWait));
  ASSERT_TRUE(preview->image().has_value()) << "the cleaned drawing is shown";
  // The blue square is drawn.
  const QImage drawn = preview->image()->convertToFormat(QImage::Format_ARGB32);
  const QColor middle = drawn.pixelColor(drawn.width() / 2, drawn.height() / 2);
  EXPECT_LT(std::abs(middle.red() - 0x2a), 8);
  EXPECT_LT(std::abs(middle.blue() - 0xe1), 8);
  ASSERT_TRUE(test::waitUntil([&] { return show.block->resultBlock()->prefetched(); }, kWait));
  QTest::qWait(200);
  bool hostileFetched = false;
  for (const test::FakeRequest& request : show.service.server.requests()) {
    EXPECT_NE(request.path, tracker) << "nothing the drawing names is fetched";
    hostileFetched = hostileFetched || request.path == "/api/ai/files/hostile.svg";
  }
  EXPECT_TRUE(hostileFetched);
  // An opaque result: the plain card background where the drawing does not reach.
  ui::ThemeWatcher::shared().pinScheme(ui::ColorScheme::light);
  EXPECT_EQ(show.block->resultBlock()->card()->grab().toImage().pixelColor(15, 15), QColor(0xEF, 0xF3, 0xF9));
  show.shots(QStringLiteral("hostile-svg-opaque"));
}

}  // namespace
}  // namespace kelvane
