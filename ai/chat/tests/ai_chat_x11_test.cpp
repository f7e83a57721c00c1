// The chat column inside the real page (the page root with the window layer over it) on a real
// desktop (scripts/x11-session), over the view model with the live client against the fake cloud
// image service, whose event stream the test lets out one frame at a time: a chat turn streaming
// its text, then a drawing turn with four images (screenshots per phase); the stream dropped
// mid-draw (the reconnect banner, then the images once it resumes); the column left alone while the
// user has scrolled up 500 pixels and following again at the end; the consent card in the column
// when a consent is due, accepted with the mouse. Screenshots in build/screenshots/ai/chat/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

#include "../../client/tests/ai_sse_live.h"
#include "../../session/tests/ai_page_fixture.h"
#include "ai_chat_column.h"
#include "ai_chat_rules.h"
#include "ai_chat_tag.h"
#include "ai_composer_bar.h"
#include "ai_composer_state.h"
#include "ai_composer_text_view.h"
#include "ai_consent_cards.h"
#include "ai_controls.h"
#include "ai_error_card.h"
#include "ai_gate_consent.h"
#include "ai_image_grid.h"
#include "ai_image_loader.h"
#include "ai_image_view.h"
#include "ai_image_window_layer.h"
#include "ai_message_view.h"
#include "ai_plain_text_view.h"
#include "ai_screen_helpers.h"
#include "ai_turn_end_block.h"
#include "ai_turn_status_rows.h"
#include "desktop_testing.h"
#include "fake_ai_events.h"
#include "l10n.h"
#include "test_requirements.h"
#include "theme.h"

namespace kelvane {
namespace {

using test::waitUntil;
using Frame = test::FakeAIEvents::Frame;

const bool kApplication =
    test::addApplicationEnvironment<QApplication>("kelvane-ai-chat-x11-test", [] { test::programHome(); });

constexpr int kLongWait = 60000;  // only a hang ends here

// The event stream of every turn, let out frame by frame: each turn created takes the next script;
// a frame goes out once the test has released it. A script may end its first connection after a
// frame (the stream drops) and hold the connection that resumes until the test lets it through.
class SteppedEvents {
 public:
  struct Script {
    std::vector<Frame> frames;
    std::optional<std::size_t> dropAfter;  // frames sent by the first connection
  };

  explicit SteppedEvents(test::FakeApiServer& server) {
    server.route("GET", "/api/ai/turns/.+/events",
                 [this](const test::FakeRequest& request) { return answer(request); });
  }
  ~SteppedEvents() { releaseAll(); }

  // The script of the next turn created; its frames wait for release().
  void next(Script script) {
    std::lock_guard guard(lock_);
    Pending pending{std::move(script), {}, {}};
    for (std::size_t i = 0; i < pending.script.frames.size(); ++i) {
      pending.gates.push_back(std::make_shared<std::promise<void>>());
      pending.released.push_back(pending.gates.back()->get_future().share());
    }
    queued_.push_back(std::move(pending));
    current_ = &queued_.back();
    resumeOpen_ = false;
  }
  // Lets the newest script's frames out up to `count` in all.
  void release(std::size_t count) {
    std::lock_guard guard(lock_);
    if (!current_) return;
    for (std::size_t i = current_->opened; i < std::min(count, current_->gates.size()); ++i)
      current_->gates[i]->set_value();
    current_->opened = std::max(current_->opened, std::min(count, current_->gates.size()));
  }
  // Lets the connection that resumes after a drop through.
  void resume() {
    {
      std::lock_guard guard(lock_);
      resumeOpen_ = true;
    }
    changed_.notify_all();
  }
  void releaseAll() {
    release(std::numeric_limits<std::size_t>::max());
    std::lock_guard guard(lock_);
    for (Pending& pending : queued_)
      for (std::size_t i = pending.opened; i < pending.gates.size(); ++i) pending.gates[i]->set_value();
    for (Pending& pending : queued_) pending.opened = pending.gates.size();
    resumeOpen_ = true;
    changed_.notify_all();
  }
  int connections() const {
    std::lock_guard guard(lock_);
    return connections_;
  }

 private:
  struct Pending {
    Script script;
    std::vector<std::shared_ptr<std::promise<void>>> gates;
    std::vector<std::shared_future<void>> released;
    std::size_t opened = 0;
  };

  test::FakeResponse answer(const test::FakeRequest& request) {
    std::unique_lock guard(lock_);
    const std::string prefix = "/api/ai/turns/";
    const std::string turnId = request.path.substr(prefix.size(), request.path.size() - prefix.size() - 7);
    if (!byTurn_.contains(turnId)) {
      if (assigned_ >= queued_.size()) return test::FakeResponse::json(R"({"error": "turn_not_found"})", 404);
      byTurn_[turnId] = &queued_[assigned_++];
    }
    ++connections_;
    Pending& pending = *byTurn_[turnId];
    const Script& script = pending.script;
    const std::optional<std::string> resumeFrom = test::requestHeader(request, "Last-Event-ID");
    std::size_t from = 0;
    for (std::size_t i = 0; i < script.frames.size(); ++i)
      if (resumeFrom && script.frames[i].id == *resumeFrom) from = i + 1;
    // The connection that resumes after a drop waits (no answer yet) until the test lets it through.
    if (resumeFrom && script.dropAfter) changed_.wait(guard, [&] { return resumeOpen_; });
    std::size_t to = script.frames.size();
    if (!resumeFrom && script.dropAfter) to = std::min(to, *script.dropAfter);

    // Every frame in 4 KiB pieces of its own, each held until the test releases that frame.
    constexpr std::size_t kPiece = 4096;
    const auto padded = [](std::string text) {
      const std::size_t room = kPiece - text.size() % kPiece;
      return text + ":" + std::string(room >= 2 ? room - 2 : room + kPiece - 2, ' ') + "\n";
    };
    std::string body = padded(": stream\n\n");
    test::FakeResponse response;
    for (std::size_t i = from; i < to; ++i) {
      const Frame& f = script.frames[i];
      response.heldFrom.emplace_back(body.size(), pending.released[i]);
      body += padded("event: " + f.name + "\nid: " + f.id + "\ndata: " + f.data + "\n\n");
    }
    response.body = std::move(body);
    response.contentType = "text/event-stream";
    response.headers.emplace_back("Cache-Control", "no-cache");
    return response;
  }

  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Pending> queued_;  // a deque: the turns keep pointers to their scripts
  std::size_t assigned_ = 0;
  Pending* current_ = nullptr;
  std::map<std::string, Pending*> byTurn_;
  bool resumeOpen_ = false;
  int connections_ = 0;
};

// The frames of a turn. `seq` counts on from 1.
struct Frames {
  std::string turnId;
  std::vector<Frame> list;
  void add(const std::string& name, const std::string& fields) {
    const std::string n = std::to_string(list.size() + 1);
    list.push_back(
        {n, name, R"({"turn_id": ")" + turnId + R"(", "seq": )" + n + (fields.empty() ? "" : ", " + fields) + "}"});
  }
};

std::string imageFields(const std::string& base, int index) {
  const std::string n = std::to_string(index);
  return R"("index": )" + n + R"(, "image": {"image_id": "img-)" + n + R"(", "index": )" + n +
         R"(, "width": 1024, "height": 1024, "url": ")" + base + "/img/full-" + n + R"(.png", "thumb_url": ")" + base +
         "/img/thumb-" + n + R"(.png"})";
}

// One stored conversation with one finished chat turn.
const char* const kStoredConversation = R"({
  "sessions": [{"session_id": "s1", "title": "foxes", "last_active_at": 1766000000}],
  "turns": [{"turn_id": "t_old", "session_id": "s1", "mode": "chat", "state": "completed", "created_at": 1766000000,
             "user": {"text": "what do foxes eat"}, "assistant": {"text": "Mostly small animals, fruit and insects."}}]
})";

struct Service {
  test::FakeApiServer server;
  SteppedEvents events{server};
  test::FakeAIApi api{server, kStoredConversation};
  Service() {
    server.route("GET", "/img/.+", [](const test::FakeRequest& request) {
      const std::string name = request.path.substr(5);
      const bool partial = name.rfind("partial-", 0) == 0;
      const int number = std::atoi(name.substr(name.find('-') + 1).c_str());
      return test::FakeResponse::bytes(test::numberedPicture(number, 256, 96, 0, partial), "image/png");
    });
    Preferences::standard().setString(QStringLiteral("ai.kelvane.apiBaseURL.v1"),
                                      QString::fromStdString(server.baseUrl()));
  }
};

// The cache of delivered images that the image views load through: one for the process, as in
// the program (its downloads finish on worker threads, so it outlives every window).
AIImageCache& imageCache() {
  static QTemporaryDir* folder = new QTemporaryDir;
  static AIImageCache* cache =
      new AIImageCache(folder->path(), AIImageCache::kSharedByteLimit, 50, AIImageFetcher::live());
  return *cache;
}

struct Desk : Service, test::Page {
  test::UsablePath path;
  QWidget window;
  AIImageView* view = nullptr;
  AIImageWindowLayer* layer = nullptr;
  bool shown = false;

  explicit Desk(std::optional<AIGate> serviceGate = std::nullopt) : test::Page(AIImageClient::live()) {
    remake([this](AIImageViewModel::Parts& parts) {
      AISSEClient::Options options;
      options.network = &path;
      options.backoffSleep = [](double, KVCancelToken) { return test::noWait(); };
      parts.streamer = countedStreamer(std::move(options));
    });
    AIAsyncImage::setDefaultSource(AIImageSource::over(imageCache()));
    AIConfig config = test::configWithPrices({{"standard", 4}}, std::nullopt);
    config.gate = serviceGate.value_or(AIGate{QStringLiteral("ready"), std::nullopt, std::nullopt, std::nullopt});
    configure(config);
    window.resize(1180, 780);
    AIImageViewInputs inputs;
    inputs.account = &account;
    view = new AIImageView(*model, inputs, &window);
    view->setGeometry(window.rect());
    layer = new AIImageWindowLayer(*model, nullptr, &window);
    window.show();
    window.activateWindow();
    shown = QTest::qWaitForWindowExposed(&window, 60000) && waitUntil([&] { return window.isActiveWindow(); }, 60000);
  }
  ~Desk() {
    events.releaseAll();
    endStreams();
  }
  AIChatColumn* column() const { return view->chatColumn(); }
  QScrollBar* bar() const { return column()->scrollArea()->verticalScrollBar(); }
  std::string base() const { return server.baseUrl(); }
  // The state of the newest turn, none before one.
  const AITurnUIState* lastTurn() const {
    const auto& order = model->store().turnOrder();
    if (order.empty()) return nullptr;
    const auto found = model->store().turns().find(order.back());
    return found == model->store().turns().end() ? nullptr : &found->second;
  }
  AIAssistantMessage* lastCard() const {
    const auto rows = column()->rows();
    return rows.empty() ? nullptr : rows.back()->card();
  }
  void shot(const QString& name) {
    // Entrances finished, so that the picture shows the rows as they stay.
    waitUntil(
        [&] {
          const auto effects = window.findChildren<AIEntranceEffect*>();
          return std::all_of(effects.begin(), effects.end(), [](AIEntranceEffect* e) { return e->progress() >= 1.0; });
        },
        kLongWait);
    QCoreApplication::processEvents();
    window.repaint();
    EXPECT_TRUE(test::saveWindowScreenshot(&window, QStringLiteral("ai/chat"), name));
  }
  bool click(QWidget* widget) {
    const QPoint at = widget->mapToGlobal(widget->rect().center());
    return test::xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
  }
  // Types the prompt into the composer and presses Return; what went wrong otherwise.
  std::string typeAndSend(const char* prompt) {
    AIInputTextView* input = column()->composer()->input();
    if (!click(input) || !waitUntil([&] { return input->hasFocus(); }, kLongWait)) return "the input took no focus";
    if (!test::xdotool({"type", "--delay", "20", prompt}) ||
        !waitUntil([&] { return input->toPlainText() == QLatin1String(prompt); }, kLongWait))
      return "typed: " + input->toPlainText().toStdString();
    if (!test::xdotool({"key", "--clearmodifiers", "Return"})) return "no Return";
    return {};
  }
  // What the store holds, for failure messages.
  std::string told() const {
    std::string text = "connections " + std::to_string(events.connections()) + ", turns:";
    for (const QString& key : model->store().turnOrder()) {
      text += " " + key.toStdString();
      if (const auto found = model->store().turns().find(key); found != model->store().turns().end())
        text += "=" + aiTurnPhaseText(found->second.phase).toStdString() + "/" +
                std::to_string(found->second.text.size()) + (found->second.reconnecting ? "/reconnecting" : "");
    }
    return text + ", gate " + std::to_string(gateKind(*model) ? int(*gateKind(*model)) : -1) + ", prompt " +
           aiConsentPromptWord(consentInputs(*model).prompt()).toStdString();
  }
  // The last card's grid: every card shows its picture (partial previews or delivered images).
  std::string picturesShown(bool delivered) const {
    AIAssistantMessage* card = lastCard();
    auto* grid = card ? qobject_cast<AIImageGrid*>(card->grid()) : nullptr;
    if (!grid) return "no grid";
    if (grid->cards().size() != 4) return std::to_string(grid->cards().size()) + " cards";
    for (const auto& [index, imageCard] : grid->cards()) {
      AIAsyncImage* image = delivered ? imageCard->deliveredImage() : imageCard->partialImage();
      if (!image) return "card " + std::to_string(index) + " has no image view";
      if (!image->image() || image->loading() || image->fading())
        return "card " + std::to_string(index) + (image->failed() ? " failed" : " loading");
    }
    return {};
  }
  bool lastPhaseIs(AITurnPhase phase) const { return lastTurn() && lastTurn()->phase == phase; }
};

// A chat answer of `tokens` pieces (each a paragraph of a few lines when `paragraphs`), then its end.
Frames chatTurn(const std::string& turnId, int tokens, bool paragraphs = false) {
  Frames f{turnId, {}};
  f.add("turn.accepted", R"("session_id": "s1", "mode": "chat", "error_ref": "ref-)" + turnId + R"(")");
  std::string paragraph;
  for (int i = 0; i < 12; ++i) paragraph += "这是流式回复的一段，";
  paragraph += "。\\n";
  for (int i = 0; i < tokens; ++i)
    f.add("text.delta", R"("delta": ")" +
                            (paragraphs ? paragraph : std::string(i % 7 == 6 ? "。\\n" : "这是流式回复的一段，")) +
                            R"(")");
  f.add("turn.completed", "");
  return f;
}

// A drawing turn of `count` images: accepted, a line of text, planned, the slots drawing, a
// partial preview of each, the images, settled.
Frames drawingTurn(const std::string& turnId, const std::string& base, int count = 4) {
  Frames f{turnId, {}};
  const std::string points = std::to_string(4 * count);
  f.add("turn.accepted", R"("session_id": "s1", "mode": "chat", "error_ref": "ref-)" + turnId +
                             R"(", "estimate_points": )" + points + R"(, "frozen_points": )" + points);
  f.add("text.delta", R"("delta": "好的，马上画。")");
  f.add("text.done", R"("text": "好的，马上画。")");
  f.add("image.planned",
        R"("count": )" + std::to_string(count) +
            R"(, "tier": "standard", "ratio": "square", "size": {"w": 1024, "h": 1024}, "frozen_points": )" + points);
  for (int i = 0; i < count; ++i)
    f.add("image.status", R"("index": )" + std::to_string(i) + R"(, "stage": "generating")");
  for (int i = 0; i < count; ++i)
    f.add("image.partial", R"("index": )" + std::to_string(i) + R"(, "partial_seq": 1, "url": ")" + base +
                               "/img/partial-" + std::to_string(i) + R"(.png")");
  for (int i = 0; i < count; ++i) f.add("image.completed", imageFields(base, i));
  f.add("turn.settled", R"("charged_points": )" + points + R"(, "refunded_points": 0, "images_ok": )" +
                            std::to_string(count) + R"(, "images_failed": 0)");
  return f;
}

// A drawing turn that ends, once its slot draws, with `last` (a turn.error or turn.canceled).
Frames endedTurn(const std::string& turnId, const std::string& lastName, const std::string& lastFields) {
  Frames f{turnId, {}};
  f.add("turn.accepted", R"("session_id": "s1", "mode": "chat", "error_ref": "ref-)" + turnId +
                             R"(", "estimate_points": 4, "frozen_points": 4)");
  f.add("image.planned", R"("count": 1, "tier": "standard", "ratio": "square", "frozen_points": 4)");
  f.add("image.status", R"("index": 0, "stage": "generating")");
  f.add(lastName, lastFields);
  return f;
}

TEST(AIChatX11, AChatTurnStreamsThenADrawingTurnDeliversFourImages) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  Desk d;
  ASSERT_TRUE(d.shown);
  d.shot(QStringLiteral("x11-empty"));

  // The chat turn: its text arrives piece by piece into one text view.
  const Frames chat = chatTurn("t_1", 40);
  d.events.next({chat.list, std::nullopt});
  ASSERT_EQ(d.typeAndSend("tell me about foxes"), "");
  ASSERT_TRUE(waitUntil([&] { return d.lastCard() != nullptr; }, kLongWait));
  d.events.release(1 + 12);
  ASSERT_TRUE(waitUntil([&] { return d.lastTurn() && d.lastTurn()->text.size() >= 12 * 5; }, kLongWait)) << d.told();
  AIAssistantMessage* card = d.lastCard();
  ASSERT_NE(card, nullptr);
  QWidget* text = card->textView();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(card->textBlock(), AITurnTextBlock::streaming);
  d.shot(QStringLiteral("x11-chat-streaming"));
  d.events.release(chat.list.size());
  ASSERT_TRUE(waitUntil([&] { return d.lastPhaseIs(AITurnPhase::chatdone); }, kLongWait));
  EXPECT_EQ(d.lastCard(), card);
  EXPECT_EQ(card->textBlock(), AITurnTextBlock::plain);
  // The column followed the reply to its end.
  ASSERT_TRUE(waitUntil([&] { return d.bar()->value() == d.bar()->maximum(); }, kLongWait));
  d.shot(QStringLiteral("x11-chat-done"));

  // The drawing turn: drawing slots, partial previews, then the four images.
  const Frames draw = drawingTurn("t_2", d.base());
  d.events.next({draw.list, std::nullopt});
  ASSERT_EQ(d.typeAndSend("draw four foxes"), "");
  ASSERT_TRUE(waitUntil([&] { return d.model->store().turnOrder().size() == 2 && d.lastCard(); }, kLongWait));
  d.events.release(8);  // accepted ... planned, the four slots drawing
  ASSERT_TRUE(waitUntil([&] { return d.lastPhaseIs(AITurnPhase::drawing) && d.lastTurn()->imageSlots.size() == 4; },
                        kLongWait));
  EXPECT_TRUE(d.lastCard()->frozenPill()->isVisible());
  d.shot(QStringLiteral("x11-drawing"));
  d.events.release(12);
  ASSERT_TRUE(waitUntil(
      [&] {
        const AITurnUIState* s = d.lastTurn();
        return s && std::all_of(s->imageSlots.begin(), s->imageSlots.end(),
                                [](const AISlotUI& slot) { return slot.partialURL.has_value(); });
      },
      kLongWait));
  ASSERT_TRUE(waitUntil([&] { return d.picturesShown(false).empty(); }, kLongWait)) << d.picturesShown(false);
  d.shot(QStringLiteral("x11-partials"));
  d.events.release(draw.list.size());
  ASSERT_TRUE(waitUntil([&] { return d.lastPhaseIs(AITurnPhase::done); }, kLongWait)) << d.told();
  EXPECT_FALSE(d.lastCard()->frozenPill()->isVisible());
  ASSERT_TRUE(waitUntil([&] { return d.bar()->value() == d.bar()->maximum(); }, kLongWait));
  ASSERT_TRUE(waitUntil([&] { return d.picturesShown(true).empty(); }, kLongWait)) << d.picturesShown(true);
  d.shot(QStringLiteral("x11-done"));
  // The same in the dark scheme (the window's own background as the shell paints it).
  ui::ThemeWatcher::shared().pinScheme(ui::ColorScheme::dark);
  QPalette dark = d.window.palette();
  dark.setColor(QPalette::Window, QColor(QStringLiteral("#0B1017")));
  d.window.setPalette(dark);
  d.window.setAutoFillBackground(true);
  d.shot(QStringLiteral("x11-done-dark"));
  ui::ThemeWatcher::shared().pinScheme(std::nullopt);
}

TEST(AIChatX11, AStreamDroppedMidDrawShowsTheBannerThenTheImages) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  Desk d;
  ASSERT_TRUE(d.shown);
  const Frames draw = drawingTurn("t_1", d.base());
  d.events.next({draw.list, std::size_t{8}});
  ASSERT_EQ(d.typeAndSend("draw four foxes"), "");
  d.events.release(draw.list.size());
  // The first connection ends after the slots started; the one that resumes is held.
  ASSERT_TRUE(waitUntil([&] { return d.lastTurn() && d.lastTurn()->reconnecting; }, kLongWait));
  EXPECT_EQ(d.lastTurn()->phase, AITurnPhase::drawing);
  ASSERT_TRUE(
      waitUntil([&] { return d.lastCard() && d.lastCard()->statusKind() == AITurnStatusRow::reconnect; }, kLongWait));
  d.shot(QStringLiteral("x11-reconnecting"));
  d.events.resume();
  ASSERT_TRUE(waitUntil([&] { return d.lastPhaseIs(AITurnPhase::done); }, kLongWait)) << d.told();
  EXPECT_FALSE(d.lastTurn()->reconnecting);
  EXPECT_EQ(d.lastTurn()->imageSlots.size(), 4U);
  EXPECT_GE(d.events.connections(), 2);
  EXPECT_NE(d.lastCard()->statusKind(), AITurnStatusRow::reconnect);
  d.shot(QStringLiteral("x11-resumed-done"));
}

TEST(AIChatX11, ScrolledUpTheColumnStaysAndAtTheEndItFollowsAgain) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  Desk d;
  ASSERT_TRUE(d.shown);
  // A long first answer fills the transcript well beyond the window.
  const Frames first = chatTurn("t_1", 30, true);
  d.events.next({first.list, std::nullopt});
  ASSERT_EQ(d.typeAndSend("a long story"), "");
  d.events.release(first.list.size());
  ASSERT_TRUE(waitUntil([&] { return d.lastPhaseIs(AITurnPhase::chatdone); }, kLongWait));
  ASSERT_TRUE(waitUntil([&] { return d.bar()->maximum() > 1500 && d.bar()->value() == d.bar()->maximum(); }, kLongWait))
      << d.bar()->value() << " of " << d.bar()->maximum();

  // The second answer streams while the user scrolls up 500 pixels with the wheel.
  const Frames second = chatTurn("t_2", 60, true);
  d.events.next({second.list, std::nullopt});
  ASSERT_EQ(d.typeAndSend("another one"), "");
  d.events.release(1 + 5);
  const qsizetype piece = second.list[1].data.size() > 0 ? 122 : 0;  // characters of one paragraph
  ASSERT_TRUE(waitUntil([&] { return d.lastTurn() && d.lastTurn()->text.size() >= 5 * piece; }, kLongWait));
  ASSERT_TRUE(waitUntil([&] { return d.bar()->value() == d.bar()->maximum(); }, kLongWait));
  // The rows laid out to the end (the range stays put across several rounds of the event loop).
  int steady = 0;
  int lastMaximum = -1;
  ASSERT_TRUE(waitUntil(
      [&] {
        for (int pass = 0; pass < 3; ++pass) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        steady = d.bar()->maximum() == lastMaximum ? steady + 1 : 0;
        lastMaximum = d.bar()->maximum();
        return steady >= 20 && d.bar()->value() == d.bar()->maximum();
      },
      kLongWait));
  QWidget* viewport = d.column()->scrollArea()->viewport();
  const QPoint middle = viewport->mapToGlobal(viewport->rect().center());
  ASSERT_TRUE(test::xdotool({"mousemove", QString::number(middle.x()), QString::number(middle.y())}));
  for (int click = 0; click < 40 && d.bar()->maximum() - d.bar()->value() < 500; ++click) {
    ASSERT_TRUE(test::xdotool({"click", "4"}));
    const int before = d.bar()->value();
    waitUntil([&] { return d.bar()->value() != before; }, 5000);
  }
  ASSERT_GE(d.bar()->maximum() - d.bar()->value(), 500);
  ASSERT_TRUE(waitUntil([&] { return !d.column()->following(); }, kLongWait));
  const int where = d.bar()->value();
  const int maximum = d.bar()->maximum();
  d.events.release(1 + 30);
  ASSERT_TRUE(waitUntil([&] { return d.bar()->maximum() > maximum + 100; }, kLongWait));
  // A follow would have set the position, or started its animation, as the text arrived.
  EXPECT_EQ(d.bar()->value(), where);
  EXPECT_NE(d.column()->followAnimation().state(), QAbstractAnimation::Running);
  d.shot(QStringLiteral("x11-scrolled-up"));

  // Back at the end (the scroll bar's handle dragged to the bottom): the rest of the answer is
  // followed.
  QScrollBar* bar = d.bar();
  QStyleOptionSlider option;
  option.initFrom(bar);
  option.orientation = Qt::Vertical;
  option.minimum = bar->minimum();
  option.maximum = bar->maximum();
  option.sliderPosition = bar->sliderPosition();
  option.sliderValue = bar->value();
  option.pageStep = bar->pageStep();
  option.singleStep = bar->singleStep();
  option.subControls = QStyle::SC_All;
  const QRect handle = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
  const QPoint grab = bar->mapToGlobal(handle.center());
  const QPoint bottom = bar->mapToGlobal(QPoint(handle.center().x(), bar->height() + 40));
  ASSERT_TRUE(test::xdotool({"mousemove", QString::number(grab.x()), QString::number(grab.y()), "mousedown", "1"}));
  ASSERT_TRUE(waitUntil([&] { return bar->isSliderDown(); }, kLongWait));
  ASSERT_TRUE(test::xdotool({"mousemove", QString::number(bottom.x()), QString::number(bottom.y())}));
  ASSERT_TRUE(waitUntil([&] { return bar->value() == bar->maximum(); }, kLongWait))
      << bar->value() << " of " << bar->maximum();
  ASSERT_TRUE(test::xdotool({"mouseup", "1"}));
  ASSERT_TRUE(waitUntil([&] { return !bar->isSliderDown(); }, kLongWait));
  ASSERT_EQ(d.bar()->value(), d.bar()->maximum());
  const int grown = d.bar()->maximum();
  d.events.release(second.list.size());
  ASSERT_TRUE(waitUntil([&] { return d.lastPhaseIs(AITurnPhase::chatdone); }, kLongWait));
  ASSERT_GT(d.bar()->maximum(), grown);
  ASSERT_TRUE(waitUntil([&] { return d.bar()->value() == d.bar()->maximum(); }, kLongWait));
  d.shot(QStringLiteral("x11-followed-again"));
}

TEST(AIChatX11, TheConsentCardShowsInTheColumnAndIsAcceptedWithTheMouse) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  Desk d(AIGate{QStringLiteral("consent_required"), QStringLiteral("notice"), std::nullopt, std::nullopt});
  ASSERT_TRUE(d.shown);
  // In an open conversation the card stands below its rows (with no conversation the empty state
  // shows it instead).
  test::finish(d.model->store().openSession(QStringLiteral("s1")));
  ASSERT_TRUE(waitUntil([&] { return d.column()->rows().size() == 1; }, kLongWait)) << d.told();
  ASSERT_TRUE(
      waitUntil([&] { return d.column()->consentPrompt() && d.column()->consentPrompt()->isVisible(); }, kLongWait))
      << d.told();
  AIConsentPromptView* prompt = d.column()->consentPrompt();
  ASSERT_EQ(prompt->shown(), AIConsentPromptView::Shown::notice);
  d.shot(QStringLiteral("x11-consent"));
  // The service accepts the consent and reports the gate ready from then on.
  AIConfig ready = test::configWithPrices({{"standard", 4}}, std::nullopt);
  ready.gate = AIGate{QStringLiteral("ready"), std::nullopt, std::nullopt, std::nullopt};
  d.configService->value = ready;
  ASSERT_TRUE(d.click(prompt->noticeCard()->agreeBox()));
  ASSERT_TRUE(waitUntil([&] { return !prompt->noticeCard()->button()->inputs().disabled; }, kLongWait));
  ASSERT_TRUE(d.click(prompt->noticeCard()->button()));
  ASSERT_TRUE(waitUntil([&] { return d.column()->consentPrompt() == nullptr; }, kLongWait));
  EXPECT_EQ(d.api.consentBodies().size(), 1U);
  d.shot(QStringLiteral("x11-consent-accepted"));
}

TEST(AIChatX11, EndedTurnsShowTheirEndCardsAndAgainSendsANewTurn) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  Desk d;
  ASSERT_TRUE(d.shown);
  struct Case {
    const char* name;
    const char* event;
    const char* fields;
    AITurnPhase phase;
  };
  const std::vector<Case> cases = {
      {"nofunds", "turn.error", R"("code": "insufficient_points", "need": 20, "available": 3, "refunded_points": 4)",
       AITurnPhase::nofunds},
      {"busy", "turn.error", R"("code": "service_busy", "refunded_points": 4)", AITurnPhase::busy},
      {"failed", "turn.error", R"("code": "upstream_failed", "refunded_points": 4)", AITurnPhase::failed},
      {"blocked", "turn.error", R"("code": "output_blocked", "refunded_points": 4)", AITurnPhase::blocked},
      {"stopped", "turn.canceled", R"("charged_points": 0, "refunded_points": 4, "stage": "image")",
       AITurnPhase::stopped},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const Frames turn = endedTurn("t_" + std::to_string(i), c.event, c.fields);
    d.events.next({turn.list, std::nullopt});
    d.events.release(turn.list.size());
    const std::size_t before = d.model->store().turnOrder().size();
    ASSERT_EQ(d.typeAndSend((std::string("draw a fox, ") + c.name).c_str()), "");
    ASSERT_TRUE(waitUntil([&] { return d.model->store().turnOrder().size() == before + 1 && d.lastPhaseIs(c.phase); },
                          kLongWait))
        << d.told();
    auto* end = d.lastCard() ? qobject_cast<AITurnEndBlock*>(d.lastCard()->endBlock()) : nullptr;
    ASSERT_NE(end, nullptr);
    ASSERT_TRUE(waitUntil(
        [&] {
          return (end->card() && end->card()->isVisible()) || (end->stoppedLine() && end->stoppedLine()->isVisible());
        },
        kLongWait));
    ASSERT_TRUE(waitUntil([&] { return d.bar()->value() == d.bar()->maximum(); }, kLongWait));
    d.shot(QStringLiteral("x11-end-%1").arg(QLatin1String(c.name)));
  }

  // A delivered image: its again button sends a new turn for it.
  const Frames drawn = drawingTurn("t_one", d.base(), 1);
  d.events.next({drawn.list, std::nullopt});
  d.events.release(drawn.list.size());
  ASSERT_EQ(d.typeAndSend("draw one fox"), "");
  ASSERT_TRUE(waitUntil([&] { return d.lastPhaseIs(AITurnPhase::done); }, kLongWait)) << d.told();
  auto* end = qobject_cast<AITurnEndBlock*>(d.lastCard()->endBlock());
  ASSERT_NE(end, nullptr);
  ASSERT_TRUE(waitUntil(
      [&] {
        return end->doneFooter() && end->doneFooter()->againButton() && end->doneFooter()->againButton()->isVisible();
      },
      kLongWait));
  ASSERT_TRUE(waitUntil([&] { return d.bar()->value() == d.bar()->maximum(); }, kLongWait));
  d.shot(QStringLiteral("x11-done-one"));
  const std::size_t sent = d.api.turnBodies().size();
  const std::size_t rows = d.column()->rows().size();
  const Frames again = chatTurn("t_again", 3);
  d.events.next({again.list, std::nullopt});
  d.events.release(again.list.size());
  ASSERT_TRUE(d.click(end->doneFooter()->againButton()));
  ASSERT_TRUE(waitUntil([&] { return d.api.turnBodies().size() == sent + 1; }, kLongWait));
  EXPECT_NE(d.api.turnBodies().back().find("img-0"), std::string::npos) << d.api.turnBodies().back();
  ASSERT_TRUE(waitUntil([&] { return d.column()->rows().size() == rows + 1; }, kLongWait)) << d.told();
  ASSERT_TRUE(waitUntil([&] { return d.lastPhaseIs(AITurnPhase::chatdone); }, kLongWait)) << d.told();
  d.shot(QStringLiteral("x11-again"));
}

}  // namespace
}  // namespace kelvane
