// A running turn on the cloud image page in the main window on the test display, over the
// program's account session and the live cloud image client against the fake service and its
// event streams: the conversation is opened from the conversation list with a click, and its
// running turn is followed. The window, its model and cache ended during the turn and made again:
// the list and the finished turn come back and the running turn is followed again to its end with
// no text twice. The stream misbehaving: cut after a frame, the turn resumes after the last frame
// it had and ends whole; garbled frames leave one warning each in the log and the turn ends; a
// slow stream keeps the turn drawing with its timer running and no error; refused after a frame,
// the stream ends and the configuration fetched again brings the login gate. Screenshots in light
// and dark in build/screenshots/ai/page/.
#include <QDateTime>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QMenu>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "ai_chat_column.h"
#include "ai_composer_bar.h"
#include "ai_composer_text_view.h"
#include "ai_consent_cards.h"
#include "ai_controls.h"
#include "ai_conversation_list_view.h"
#include "ai_gate_overlay.h"
#include "ai_image_grid.h"
#include "ai_image_loader.h"
#include "ai_image_page_testing.h"
#include "ai_image_window_layer.h"
#include "ai_message_view.h"
#include "ai_on_image_controls.h"
#include "ai_portrait_sheet.h"
#include "ai_report_sheet.h"
#include "ai_toast_view.h"
#include "atmosphere.h"
#include "l10n.h"
#include "log.h"
#include "oversized_png.h"
#include "sidebar.h"
#include "test_requirements.h"

namespace kelvane {
namespace {

using test::click;
using test::CloudPageWindow;
using test::FakeAIEvents;
using test::kReadyConfig;
using test::kWaitMs;
using test::schemeName;
using test::waitUntil;

const QString kSession = QStringLiteral("s1");
const QString kFinished = QStringLiteral("t1");
const QString kRunning = QStringLiteral("t2");
// The text the running turn's frames stream (normalTurn's two deltas).
const QString kStreamedText = QStringLiteral("好的，马上画。");

// Conversation s1: turn t1 ended earlier with its answer, turn t2 is drawing (newest first, as the
// service lists them).
std::string conversation() {
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  const std::string at = std::to_string(now);
  return R"({"sessions": [{"session_id": "s1", "title": "周末的海报", "last_active_at": )" + at + R"(}],
    "turns": [
      {"turn_id": "t2", "session_id": "s1", "mode": "chat", "state": "drawing", "created_at": )" +
         at + R"(, "user": {"text": "再画一只猫"}},
      {"turn_id": "t1", "session_id": "s1", "mode": "chat", "state": "settled", "created_at": )" +
         std::to_string(now - 60) + R"(, "ended_at": )" + std::to_string(now - 50) +
         R"(, "last_event_id": 4, "user": {"text": "你好"}, "assistant": {"text": "你好，想画点什么？"}}]})";
}

// The events requests of one turn, in order, with their Last-Event-ID (empty without one).
std::vector<std::string> streamRequests(const CloudPageWindow& w, const QString& turnId) {
  std::vector<std::string> found;
  const std::string path = "/api/ai/turns/" + turnId.toStdString() + "/events";
  for (const auto& request : w.app.server.requests()) {
    if (request.method != "GET" || request.path != path) continue;
    std::string resume;
    for (const auto& [name, value] : request.headers)
      if (QString::fromStdString(name).compare(QLatin1String("Last-Event-ID"), Qt::CaseInsensitive) == 0)
        resume = value;
    found.push_back(resume);
  }
  return found;
}

const AITurnUIState* turnOf(const CloudPageWindow& w, const QString& turnId) {
  const auto& turns = w.model->store().turns();
  const auto found = turns.find(turnId);
  return found == turns.end() ? nullptr : &found->second;
}

// Signed in with the service letting the account in, the window open on the cloud image page.
bool openPage(CloudPageWindow& w, const char* config = kReadyConfig) {
  w.ai.setConfig(config);
  return w.app.signIn() && w.open() && click(w.cloudRow()) &&
         waitUntil([&] { return w.page() && w.page()->isVisible() && !w.page()->gateOverlay(); }, kWaitMs);
}

// A click on the conversation's row in the list: its turns show and the running one is followed.
bool openConversation(CloudPageWindow& w) {
  AIConversationRow* row = nullptr;
  if (!waitUntil([&] { return (row = w.page()->conversationList()->row(kSession)) && row->isVisible(); }, kWaitMs))
    return false;
  return click(row) && waitUntil(
                           [&] {
                             return w.model->store().currentSessionId() == kSession && turnOf(w, kFinished) &&
                                    turnOf(w, kRunning) && !streamRequests(w, kRunning).empty();
                           },
                           kWaitMs);
}

void shots(CloudPageWindow& w, const QString& name) {
  for (const ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    w.useScheme(scheme);
    EXPECT_TRUE(w.shot(name + QLatin1Char('-') + QLatin1String(schemeName(scheme)), QStringLiteral("ai/page")));
  }
  w.useScheme(ui::ColorScheme::light);
}

// The largest difference of one colour channel between what the X server shows of the window's
// top left right of the sidebar, a toast wide and down to the toast column, and what the widgets
// draw there, once the window's background has drawn a few frames more: it draws there from its
// picture of the widgets above it, toasts included. (Only the header's toggle button lies there:
// text drawn into that picture is smoothed a little differently from text on screen.)
int pageTopLeftAgainstWidgets(CloudPageWindow& w, int toastWidth) {
  auto* background = w.app.console->findChild<ui::AtmosphereBackground*>();
  if (!background) return 255;
  const int frames = background->directFrames();
  if (!waitUntil([&] { return background->directFrames() > frames + 20; }, kWaitMs)) return 255;
  const int left =
      w.app.console->sidebar()->mapTo(w.app.console.get(), QPoint()).x() + w.app.console->sidebar()->width();
  const QRect strip(left, 0, toastWidth, AIImageWindowLayer::kToastTop - 4);
  const QImage screen = QGuiApplication::primaryScreen()
                            ->grabWindow(w.app.console->winId(), strip.x(), strip.y(), strip.width(), strip.height())
                            .toImage()
                            .convertToFormat(QImage::Format_RGB32);
  const QImage widgets = w.app.console->grab(strip).toImage().convertToFormat(QImage::Format_RGB32);
  if (screen.size() != widgets.size()) return 255;
  int largest = 0;
  for (int y = 0; y < screen.height(); ++y)
    for (int x = 0; x < screen.width(); ++x) {
      const QRgb a = screen.pixel(x, y);
      const QRgb b = widgets.pixel(x, y);
      largest = std::max(
          {largest, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
    }
  return largest;
}

// Every state the running turn goes through, as the model tells its changes.
struct TurnWatch {
  TurnWatch(CloudPageWindow& window, QString turn) : w(window), turnId(std::move(turn)) {
    connection = QObject::connect(w.model.get(), &AIImageViewModel::changed, [this] { look(); });
  }
  ~TurnWatch() { QObject::disconnect(connection); }
  void look() {
    const AITurnUIState* turn = turnOf(w, turnId);
    if (!turn) return;
    reconnecting = reconnecting || turn->reconnecting;
    // The column follows the same change before this watch: its row shows the banner now.
    if (AIMessageView* row = w.page()->chatColumn()->row(turnId))
      banner = banner || (row->card() && row->card()->statusKind() == AITurnStatusRow::reconnect);
    errors = errors || turn->errorCode.has_value();
    if (turn->errorCode && !error) error = turn->errorCode;
    if (turn->phase == AITurnPhase::drawing)
      drawingSeconds = std::max(drawingSeconds, w.model->drawElapsed(turnId, w.model->clock().now()));
    if (phases.empty() || phases.back() != turn->phase) phases.push_back(turn->phase);
  }
  CloudPageWindow& w;
  QString turnId;
  QMetaObject::Connection connection;
  bool reconnecting = false;
  bool banner = false;  // the reconnecting notice in the turn's row
  bool errors = false;
  std::optional<QString> error;  // the first one
  qint64 drawingSeconds = 0;
  std::vector<AITurnPhase> phases;
};

testing::AssertionResult ends(const CloudPageWindow& w, const QString& turnId) {
  if (waitUntil(
          [&] {
            const AITurnUIState* turn = turnOf(w, turnId);
            // The stream ends at the turn's completion; a settlement after it is not read.
            return turn && (turn->phase == AITurnPhase::chatdone || turn->phase == AITurnPhase::done);
          },
          kWaitMs))
    return testing::AssertionSuccess();
  const AITurnUIState* turn = turnOf(w, turnId);
  if (!turn) return testing::AssertionFailure() << "no turn";
  return testing::AssertionFailure() << "phase " << static_cast<int>(turn->phase) << " error "
                                     << turn->errorCode.value_or(QString()).toStdString() << " text "
                                     << turn->text.toStdString();
}

// The log's lines written since `from` (a length of the log's text) that hold `text`.
QStringList loggedLines(qsizetype from, const QString& text) {
  sharedLogger().waitForQueuedLines();
  QStringList found;
  for (const QString& line : test::loggedText(test::programHome()).mid(from).split(QLatin1Char('\n')))
    if (line.contains(text)) found << line;
  return found;
}

TEST(AIImagePageTurns, ARunningTurnIsFollowedAgainAfterTheProgramStartsAnew) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  REQUIRE_KEYRING();
  CloudPageWindow w(keyring, conversation());
  w.events.setPacedTurn(kRunning.toStdString(), FakeAIEvents::normalTurn(kRunning.toStdString()));
  // Accepted and the two text deltas go out; the rest waits.
  w.events.release(kRunning.toStdString(), 3);
  ASSERT_TRUE(openPage(w));
  ASSERT_TRUE(openConversation(w));
  ASSERT_TRUE(waitUntil([&] { return turnOf(w, kRunning)->text == kStreamedText; }, kWaitMs));
  EXPECT_TRUE(isActivePhase(turnOf(w, kRunning)->phase));
  EXPECT_EQ(turnOf(w, kFinished)->phase, AITurnPhase::done);
  EXPECT_EQ(turnOf(w, kFinished)->text, QStringLiteral("你好，想画点什么？"));
  EXPECT_EQ(w.model->store().followedTurns(), std::vector<QString>{kRunning});
  shots(w, QStringLiteral("restart-before"));

  // The program ends during the turn and starts again over its cache folder.
  ASSERT_TRUE(w.restart());
  EXPECT_TRUE(w.model->store().turns().empty());
  ASSERT_TRUE(click(w.cloudRow()));
  ASSERT_TRUE(waitUntil([&] { return w.page() && w.page()->isVisible() && !w.page()->gateOverlay(); }, kWaitMs));
  ASSERT_TRUE(openConversation(w));
  // The finished turn is not streamed; the running one is asked for from its start again.
  ASSERT_TRUE(waitUntil([&] { return streamRequests(w, kRunning).size() == 2u; }, kWaitMs));
  EXPECT_TRUE(streamRequests(w, kFinished).empty());
  ASSERT_TRUE(waitUntil([&] { return turnOf(w, kRunning)->text == kStreamedText; }, kWaitMs));
  EXPECT_EQ(turnOf(w, kFinished)->text, QStringLiteral("你好，想画点什么？"));
  ASSERT_NE(w.page()->conversationList()->row(kSession), nullptr);

  // The rest of the turn: its picture, and the end.
  w.events.release(kRunning.toStdString(), 6);
  ASSERT_TRUE(ends(w, kRunning));
  const AITurnUIState& ended = *turnOf(w, kRunning);
  EXPECT_EQ(ended.text, kStreamedText);
  ASSERT_EQ(ended.imageSlots.size(), 1u);
  ASSERT_TRUE(ended.imageSlots[0].image.has_value());
  EXPECT_EQ(ended.imageSlots[0].image->imageId, QStringLiteral("i1"));
  EXPECT_EQ(streamRequests(w, kRunning).size(), 2u);
  shots(w, QStringLiteral("restart-after"));
}

TEST(AIImagePageTurns, AStreamCutAfterAFrameResumesAfterItAndTheTextIsNotDoubled) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  REQUIRE_KEYRING();
  CloudPageWindow w(keyring, conversation());
  w.events.setTurn(kRunning.toStdString(), FakeAIEvents::normalTurn(kRunning.toStdString()));
  w.events.mode("drop-after=5");
  ASSERT_TRUE(openPage(w));
  TurnWatch watch(w, kRunning);
  ASSERT_TRUE(openConversation(w));
  ASSERT_TRUE(ends(w, kRunning));
  EXPECT_TRUE(watch.reconnecting);
  EXPECT_TRUE(watch.banner);
  EXPECT_FALSE(watch.errors);
  EXPECT_EQ(streamRequests(w, kRunning), (std::vector<std::string>{"", "5"}));
  EXPECT_EQ(turnOf(w, kRunning)->text, kStreamedText);
  EXPECT_FALSE(turnOf(w, kRunning)->reconnecting);
  // Back on the stream: the reconnected toast.
  ASSERT_TRUE(waitUntil(
      [&] {
        for (const AIToast& toast : w.model->published().toasts)
          if (toast.text == l10n::localizedString(QStringLiteral("desktop.aiimage.toast.reconnected"))) return true;
        return false;
      },
      kWaitMs));
  ASSERT_TRUE(waitUntil(
      [&] {
        const auto views = w.layer()->toastViews();
        return !views.empty() && views.back()->isVisible() &&
               w.layer()->toastPlace(views.back()) == w.layer()->toastTarget(views.back());
      },
      kWaitMs));
  // The settled toast shows once, in its column: nothing of it above, where the page's top left is.
  EXPECT_LE(pageTopLeftAgainstWidgets(w, w.layer()->toastPlace(w.layer()->toastViews().back()).width()), 3);
  shots(w, QStringLiteral("stream-resumed"));
}

TEST(AIImagePageTurns, GarbledFramesLeaveAWarningEachAndTheTurnEnds) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  REQUIRE_KEYRING();
  CloudPageWindow w(keyring, conversation());
  w.events.setTurn(kRunning.toStdString(), FakeAIEvents::normalTurn(kRunning.toStdString()));
  // After the first frame: an event of an unknown name and a text delta whose data is no JSON.
  w.events.mode("garbage");
  ASSERT_TRUE(openPage(w));
  const qsizetype logged = test::loggedText(test::programHome()).size();
  TurnWatch watch(w, kRunning);
  ASSERT_TRUE(openConversation(w));
  ASSERT_TRUE(ends(w, kRunning));
  EXPECT_FALSE(watch.errors);
  EXPECT_FALSE(watch.reconnecting);
  EXPECT_EQ(turnOf(w, kRunning)->text, kStreamedText);
  EXPECT_EQ(streamRequests(w, kRunning).size(), 1u);
  const QStringList warnings = loggedLines(logged, QStringLiteral("AI SSE 未识别事件："));
  ASSERT_EQ(warnings.size(), 2) << warnings.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(warnings[0].contains(QStringLiteral("[WARN]")));
  EXPECT_TRUE(warnings[0].endsWith(QStringLiteral("turn.unheard_of")));
  EXPECT_TRUE(warnings[1].endsWith(QStringLiteral("text.delta")));
  shots(w, QStringLiteral("stream-garbled"));
}

// A turn that draws for a while: accepted, planned, then a status frame for each drawing step.
std::vector<FakeAIEvents::Frame> longDrawing(const std::string& turnId, int steps) {
  std::vector<FakeAIEvents::Frame> normal = FakeAIEvents::normalTurn(turnId);
  std::vector<FakeAIEvents::Frame> frames{normal[0], normal[1], normal[2], normal[3], normal[4]};
  int id = 6;
  for (int step = 0; step < steps; ++step, ++id)
    frames.push_back({std::to_string(id), "image.status",
                      R"({"turn_id": ")" + turnId + R"(", "seq": )" + std::to_string(id) +
                          R"(, "index": 0, "stage": "drawing", "elapsed_ms": )" + std::to_string(step * 50) + "}"});
  for (std::size_t i = 6; i < normal.size(); ++i, ++id) {
    FakeAIEvents::Frame frame = normal[i];
    const std::string seq = R"("seq": )" + normal[i].id;
    frame.data.replace(frame.data.find(seq), seq.size(), R"("seq": )" + std::to_string(id));
    frame.id = std::to_string(id);
    frames.push_back(frame);
  }
  return frames;
}

TEST(AIImagePageTurns, ASlowStreamKeepsTheTurnDrawingWithItsTimerAndNoError) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  REQUIRE_KEYRING();
  CloudPageWindow w(keyring, conversation());
  // 70 drawing steps a pause apart: three and a half seconds of drawing at the least.
  w.events.setTurn(kRunning.toStdString(), longDrawing(kRunning.toStdString(), 70));
  w.events.mode("slow");
  ASSERT_TRUE(openPage(w));
  TurnWatch watch(w, kRunning);
  ASSERT_TRUE(openConversation(w));
  ASSERT_TRUE(waitUntil([&] { return watch.drawingSeconds >= 2; }, kWaitMs));
  EXPECT_EQ(turnOf(w, kRunning)->phase, AITurnPhase::drawing);
  shots(w, QStringLiteral("stream-slow"));
  ASSERT_TRUE(ends(w, kRunning));
  EXPECT_FALSE(watch.errors);
  EXPECT_FALSE(watch.reconnecting);
  EXPECT_EQ(streamRequests(w, kRunning).size(), 1u);
  EXPECT_TRUE(w.model->published().toasts.empty());
  EXPECT_EQ(turnOf(w, kRunning)->text, kStreamedText);
}

TEST(AIImagePageTurns, AStreamRefusedAfterAFrameEndsInTheLoginGate) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  REQUIRE_KEYRING();
  CloudPageWindow w(keyring, conversation());
  w.events.setTurn(kRunning.toStdString(), FakeAIEvents::normalTurn(kRunning.toStdString()));
  w.events.mode("401-after=3");
  ASSERT_TRUE(openPage(w));
  // The service has ended the account's sign-in: its configuration asks for a new one.
  w.ai.setConfig(test::kSignedOutConfig);
  const int fetched = w.ai.configRequests();
  TurnWatch watch(w, kRunning);
  ASSERT_TRUE(openConversation(w));
  ASSERT_TRUE(waitUntil(
      [&] {
        return w.page()->gateOverlay() && w.page()->gateOverlay()->kind() == AIGateKind::login &&
               w.page()->gateFade().state() == QAbstractAnimation::Stopped;
      },
      kWaitMs));
  EXPECT_GT(w.ai.configRequests(), fetched);
  // The stream was asked for twice: the second time it was refused, and not asked for again.
  EXPECT_EQ(streamRequests(w, kRunning), (std::vector<std::string>{"", "3"}));
  EXPECT_EQ(watch.error, QStringLiteral("unauthorized"));
  shots(w, QStringLiteral("stream-refused-login-gate"));
}

// The service's tiers and limits, so that the composer can send; reports of images are on.
constexpr const char* kChatConfig = R"({"enabled": true, "gate": {"state": "ready"}, "report_enabled": true,
  "tiers": [{"id": "fast", "points": 2}, {"id": "standard", "points": 4}, {"id": "hd", "points": 8}],
  "limits": {"max_count": 4, "max_refs": 4, "max_text_len": 1000, "max_upload_bytes": 20971520, "ref_max_edge": 2048},
  "catalog_version": "c1"})";

// A drawing turn in conversation s1: accepted, its text, two images planned, both drawing, both
// delivered (from /img/ of `base`), completed.
std::vector<FakeAIEvents::Frame> drawingTurn(const std::string& turnId, const std::string& base,
                                             bool oversizedSecond = false) {
  std::vector<FakeAIEvents::Frame> frames;
  const auto add = [&](const std::string& name, const std::string& fields) {
    const std::string id = std::to_string(frames.size() + 1);
    frames.push_back(
        {id, name, R"({"turn_id": ")" + turnId + R"(", "seq": )" + id + (fields.empty() ? "" : ", ") + fields + "}"});
  };
  add("turn.accepted", R"("session_id": "s1", "mode": "chat", "error_ref": "ref-1", "estimate_points": 8,
      "frozen_points": 8)");
  add("text.delta", R"("delta": "好的，画两张。")");
  add("text.done", R"("text": "好的，画两张。")");
  add("image.planned", R"("count": 2, "tier": "standard", "ratio": "square", "size": {"w": 1024, "h": 1024},
      "frozen_points": 8)");
  for (int i = 0; i < 2; ++i) add("image.status", R"("index": )" + std::to_string(i) + R"(, "stage": "drawing")");
  for (int i = 0; i < 2; ++i) {
    const std::string n = std::to_string(i);
    add("image.completed", R"("index": )" + n + R"(, "image": {"image_id": "img-)" + n + R"(", "index": )" + n +
                               R"(, "width": 1024, "height": 1024, "url": ")" + base + "/img/" +
                               (oversizedSecond && i == 1 ? "huge" : n) + R"(.png"})");
  }
  add("turn.completed", "");
  return frames;
}

// Conversation s1 with no turns yet.
std::string emptyConversation() {
  return R"({"sessions": [{"session_id": "s1", "title": "周末的海报", "last_active_at": )" +
         std::to_string(QDateTime::currentSecsSinceEpoch()) + "}]}";
}

// The page open on conversation s1, whose turns the fake service scripts with drawingTurn, held
// until the test lets their frames out.
struct ChatPage {
  explicit ChatPage(test::Keyring& keyring, bool oversizedSecond = false) : w(keyring, emptyConversation()) {
    w.app.server.route("GET", "/img/huge.png", [](const test::FakeRequest&) {
      return test::FakeResponse::bytes(test::oversizedPng(), "image/png");
    });
    w.app.server.route("GET", "/img/.+", [](const test::FakeRequest& request) {
      return test::FakeResponse::bytes(test::numberedPicture(std::atoi(request.path.substr(5).c_str()), 512, 160, 20),
                                       "image/png");
    });
    const std::string base = w.app.server.baseUrl();
    // The delivered pictures' records, as the service keeps them (their prompt for the lightbox).
    for (const std::string n : {"0", "1"})
      w.ai.setImage("img-" + n, R"({"image": {"image_id": "img-)" + n + R"(", "index": )" + n +
                                    R"(, "width": 1024, "height": 1024, "url": ")" + base + "/img/" +
                                    (oversizedSecond && n == "1" ? "huge" : n) +
                                    R"(.png"}, "prompt": "draw two foxes"})");
    w.events.setEveryTurn(
        [base, oversizedSecond](const std::string& id) { return drawingTurn(id, base, oversizedSecond); }, true);
  }
  // Signed in, the page open, conversation s1 opened from the list.
  bool open(const char* config = kChatConfig) {
    AIConversationRow* row = nullptr;
    return openPage(w, config) &&
           waitUntil([&] { return (row = w.page()->conversationList()->row(kSession)) && row->isVisible(); },
                     kWaitMs) &&
           click(row) && waitUntil([&] { return w.model->store().currentSessionId() == kSession; }, kWaitMs);
  }
  AIChatColumn* column() const { return w.page()->chatColumn(); }
  // Types the prompt into the composer and presses Return; what went wrong otherwise.
  std::string typeAndSend(const char* prompt) {
    AIInputTextView* input = column()->composer()->input();
    if (!click(input) || !waitUntil([&] { return input->hasFocus(); }, kWaitMs)) return "the input took no focus";
    if (!test::xdotool({"type", "--delay", "20", prompt}) ||
        !waitUntil([&] { return input->toPlainText() == QString::fromUtf8(prompt); }, kWaitMs))
      return "typed: " + input->toPlainText().toStdString();
    if (!test::xdotool({"key", "--clearmodifiers", "Return"})) return "no Return";
    if (!waitUntil([&] { return w.model->store().lastCreatedTurnId().has_value(); }, kWaitMs)) return "no turn";
    turnId = *w.model->store().lastCreatedTurnId();
    return {};
  }
  AIAssistantMessage* card() const {
    AIMessageView* row = column()->row(turnId);
    return row ? row->card() : nullptr;
  }
  AIImageGrid* grid() const { return card() ? qobject_cast<AIImageGrid*>(card()->grid()) : nullptr; }
  AIImageCard* imageCard(qint64 index) const {
    if (!grid()) return nullptr;
    const auto found = grid()->cards().find(index);
    return found == grid()->cards().end() ? nullptr : found->second;
  }
  bool delivered(qint64 index) const {
    AIImageCard* shown = imageCard(index);
    return shown && shown->deliveredImage() && shown->deliveredImage()->image() && !shown->deliveredImage()->fading();
  }
  void release(std::size_t frames) { w.events.release(turnId.toStdString(), frames); }
  // The pointer over the card shows its buttons.
  bool hover(AIImageCard* shown) {
    const QPoint over = shown->mapToGlobal(shown->rect().center());
    return test::xdotool({"mousemove", QString::number(over.x()), QString::number(over.y())}) &&
           waitUntil([&] { return shown->toolbarOpacity() >= 1.0; }, kWaitMs);
  }
  bool toasted(const char* key) const {
    for (const AIToast& toast : w.model->published().toasts)
      if (toast.text == l10n::localizedString(QString::fromLatin1(key))) return true;
    return false;
  }

  CloudPageWindow w;
  QString turnId;
};

TEST(AIImagePageChat, APromptSentDrawsItsImagesAndAClickOnOneOpensTheLightbox) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  REQUIRE_KEYRING();
  ChatPage c(keyring);
  ASSERT_TRUE(c.open());
  ASSERT_EQ(c.typeAndSend("draw two foxes"), "");
  ASSERT_TRUE(waitUntil([&] { return !streamRequests(c.w, c.turnId).empty(); }, kWaitMs));
  const std::vector<std::string> bodies = c.w.ai.turnBodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_NE(bodies[0].find("draw two foxes"), std::string::npos);
  EXPECT_NE(bodies[0].find(R"("session_id":"s1")"), std::string::npos) << bodies[0];

  // Accepted, the text, the plan and both slots drawing.
  c.release(6);
  ASSERT_TRUE(waitUntil([&] { return c.card() && c.card()->statusKind() == AITurnStatusRow::draw && c.imageCard(1); },
                        kWaitMs));
  EXPECT_TRUE(c.imageCard(0)->running());
  shots(c.w, QStringLiteral("turn-drawing"));

  // The images arrive and show in their cards.
  c.release(3);
  ASSERT_TRUE(waitUntil([&] { return c.delivered(0) && c.delivered(1); }, kWaitMs));
  EXPECT_EQ(turnOf(c.w, c.turnId)->phase, AITurnPhase::chatdone);
  EXPECT_EQ(c.w.requests("GET", "/img/0.png"), 1u);
  shots(c.w, QStringLiteral("turn-images"));

  // A click on the second picture opens it in the lightbox; Escape closes it.
  ASSERT_TRUE(click(c.imageCard(1)->overlay()));
  ASSERT_TRUE(waitUntil(
      [&] {
        return c.w.model->published().lightbox == AILightboxState{c.turnId, 1} && c.w.layer()->lightbox() &&
               c.w.layer()->lightbox()->isVisible() &&
               c.w.layer()->lightboxFade().state() == QAbstractAnimation::Stopped;
      },
      kWaitMs));
  shots(c.w, QStringLiteral("turn-lightbox"));
  ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == c.w.layer()->lightbox(); }, kWaitMs));
  ASSERT_TRUE(test::xdotool({"key", "Escape"}));
  ASSERT_TRUE(waitUntil([&] { return !c.w.model->published().lightbox; }, kWaitMs));
}

TEST(AIImagePageChat, TheReportItemOfAnImagesMenuOpensTheSheetThatSendsOneReport) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  REQUIRE_KEYRING();
  ChatPage c(keyring);
  ASSERT_TRUE(c.open());
  ASSERT_EQ(c.typeAndSend("draw two foxes"), "");
  c.release(9);
  ASSERT_TRUE(waitUntil([&] { return c.delivered(0); }, kWaitMs));
  AIImageCard* shown = c.imageCard(0);
  ASSERT_TRUE(c.hover(shown));
  ASSERT_TRUE(click(shown->menuButton()));
  ASSERT_TRUE(waitUntil([&] { return shown->menuButton()->openMenu() && shown->menuButton()->openMenu()->isVisible(); },
                        kWaitMs));
  QMenu* menu = shown->menuButton()->openMenu();
  QAction* report = nullptr;
  for (QAction* action : menu->actions())
    if (action->text() == l10n::localizedString(QStringLiteral("desktop.aiimage.report.title"))) report = action;
  ASSERT_NE(report, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu, kWaitMs));
  ASSERT_TRUE(click(menu, menu->actionGeometry(report).center()));
  ASSERT_TRUE(waitUntil(
      [&] {
        return qobject_cast<AIReportSheet*>(c.w.layer()->sheet()) &&
               c.w.layer()->sheetAnimation().state() == QAbstractAnimation::Stopped;
      },
      kWaitMs));
  EXPECT_EQ(c.w.model->published().modal, AIModal{AIModal::Report{QStringLiteral("img-0")}});
  shots(c.w, QStringLiteral("report-sheet"));
  // Reason "other", a note, submitted: one report with both, and its toast.
  auto* sheet = qobject_cast<AIReportSheet*>(c.w.layer()->sheet());
  ASSERT_TRUE(click(sheet->row(5)));
  ASSERT_TRUE(waitUntil([&] { return sheet->reason() == QStringLiteral("other"); }, kWaitMs));
  ASSERT_TRUE(click(sheet->noteBox()));
  ASSERT_TRUE(waitUntil([&] { return sheet->noteBox()->hasFocus(); }, kWaitMs));
  ASSERT_TRUE(test::xdotool({"type", "--delay", "20", "wrong hands"}));
  ASSERT_TRUE(waitUntil([&] { return sheet->note() == QStringLiteral("wrong hands"); }, kWaitMs));
  shots(c.w, QStringLiteral("report-filled"));
  ASSERT_TRUE(click(sheet->submitButton()));
  ASSERT_TRUE(waitUntil([&] { return !c.w.model->published().modal; }, kWaitMs));
  std::vector<std::string> reports;
  for (const auto& request : c.w.app.server.requests())
    if (request.method == "POST" && request.path == "/api/ai/images/img-0/report") reports.push_back(request.body);
  ASSERT_EQ(reports.size(), 1u);
  const QJsonDocument body = QJsonDocument::fromJson(QByteArray::fromStdString(reports[0]));
  EXPECT_EQ(body["reason"].toString(), QStringLiteral("other"));
  EXPECT_EQ(body["note"].toString(), QStringLiteral("wrong hands"));
  ASSERT_TRUE(waitUntil([&] { return c.toasted("desktop.aiimage.toast.reported"); }, kWaitMs));
}

TEST(AIImagePageChat, AnOversizedResultKeepsItsPlaceholderAndCopyingItFails) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  REQUIRE_KEYRING();
  ChatPage c(keyring, true);
  ASSERT_TRUE(c.open());
  ASSERT_EQ(c.typeAndSend("draw two foxes"), "");
  c.release(9);
  ASSERT_TRUE(waitUntil([&] { return c.delivered(0); }, kWaitMs));
  AIImageCard* oversized = c.imageCard(1);
  ASSERT_NE(oversized, nullptr);
  // Fetched, refused by the decoder: the card keeps its placeholder.
  ASSERT_TRUE(waitUntil([&] { return c.w.requests("GET", "/img/huge.png") >= 1; }, kWaitMs));
  ASSERT_TRUE(waitUntil([&] { return oversized->deliveredImage() && oversized->deliveredImage()->failed(); }, kWaitMs));
  EXPECT_FALSE(oversized->deliveredImage()->image().has_value());
  EXPECT_EQ(turnOf(c.w, c.turnId)->phase, AITurnPhase::chatdone);
  ASSERT_TRUE(c.hover(oversized));
  ASSERT_TRUE(click(oversized->copyButton()));
  ASSERT_TRUE(waitUntil([&] { return c.toasted("desktop.aiimage.toast.copyFailed"); }, kWaitMs));
  EXPECT_FALSE(c.toasted("desktop.aiimage.toast.copied"));
  ASSERT_TRUE(waitUntil(
      [&] {
        const auto views = c.w.layer()->toastViews();
        return !views.empty() && views.back()->isVisible() &&
               c.w.layer()->toastPlace(views.back()) == c.w.layer()->toastTarget(views.back());
      },
      kWaitMs));
  shots(c.w, QStringLiteral("oversized-copy-failed"));
}

TEST(AIImagePageChat, ADueConsentShowsItsCardInTheColumnAndBothBoxesRecordBothConsents) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  REQUIRE_KEYRING();
  ChatPage c(keyring);
  ASSERT_TRUE(c.open(R"({"enabled": true, "gate": {"state": "consent_required", "consent_kind": "notice",
      "consent_version": 3, "cross_border": {"version": 2, "granted": false, "required": true}},
      "tiers": [{"id": "standard", "points": 4}], "catalog_version": "c1"})"));
  ASSERT_TRUE(
      waitUntil([&] { return c.column()->consentPrompt() && c.column()->consentPrompt()->isVisible(); }, kWaitMs));
  AIConsentPromptView* prompt = c.column()->consentPrompt();
  EXPECT_EQ(prompt->shown(), AIConsentPromptView::Shown::notice);
  // The gate overlay is not what asks: the page stays usable around the card.
  EXPECT_EQ(c.w.page()->gateOverlay(), nullptr);
  AIConsentCard* card = prompt->noticeCard();
  ASSERT_NE(card, nullptr);
  ASSERT_TRUE(card->crossBorder());
  shots(c.w, QStringLiteral("consent-card"));
  // One box is not enough; both let the card send.
  ASSERT_TRUE(click(card->agreeBox(), card->agreeBox()->boxRect().center().toPoint()));
  ASSERT_TRUE(waitUntil([&] { return card->agreed(); }, kWaitMs));
  EXPECT_TRUE(card->button()->inputs().disabled);
  AICheckbox* second = card->agreement()->checkbox();
  ASSERT_TRUE(click(second, second->boxRect().center().toPoint()));
  ASSERT_TRUE(waitUntil([&] { return !card->button()->inputs().disabled; }, kWaitMs));
  // The service lets the account in once it has both consents.
  c.w.ai.setConfig(kChatConfig);
  ASSERT_TRUE(click(card->button()));
  ASSERT_TRUE(waitUntil(
      [&] { return c.column()->consentPrompt() == nullptr && !c.w.model->published().consentSubmitting; }, kWaitMs));
  std::vector<std::string> kinds;
  for (const std::string& body : c.w.ai.consentBodies())
    kinds.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(body))["kind"].toString().toStdString());
  EXPECT_EQ(kinds, (std::vector<std::string>{"notice", "cross_border"}));
  shots(c.w, QStringLiteral("consent-accepted"));
}

TEST(AIImagePageChat, ATurnThatNeedsThePortraitConsentOpensThePortraitSheet) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  REQUIRE_KEYRING();
  ChatPage c(keyring);
  // The service refuses the turn until the user confirms the portrait in its reference.
  c.w.ai.forceNext("POST", "/api/ai/turns", [](const test::FakeRequest&) {
    return test::FakeResponse::json(R"({"error": "consent_required", "consent_kind": "portrait"})", 403);
  });
  ASSERT_TRUE(c.open());
  AIInputTextView* input = c.column()->composer()->input();
  ASSERT_TRUE(click(input));
  ASSERT_TRUE(waitUntil([&] { return input->hasFocus(); }, kWaitMs));
  ASSERT_TRUE(test::xdotool({"type", "--delay", "20", "make her smile"}));
  ASSERT_TRUE(waitUntil([&] { return input->toPlainText() == QStringLiteral("make her smile"); }, kWaitMs));
  ASSERT_TRUE(test::xdotool({"key", "--clearmodifiers", "Return"}));
  ASSERT_TRUE(waitUntil(
      [&] {
        return qobject_cast<AIPortraitConfirmSheet*>(c.w.layer()->sheet()) &&
               c.w.layer()->sheetAnimation().state() == QAbstractAnimation::Stopped;
      },
      kWaitMs));
  EXPECT_TRUE(c.w.model->held().pendingPortraitResend.has_value());
  EXPECT_EQ(c.w.requests("POST", "/api/ai/turns"), 1u);
  shots(c.w, QStringLiteral("portrait-sheet"));
  // Escape dismisses it; nothing is sent again.
  ASSERT_TRUE(test::xdotool({"key", "Escape"}));
  ASSERT_TRUE(waitUntil([&] { return !c.w.model->published().modal; }, kWaitMs));
  EXPECT_EQ(c.w.requests("POST", "/api/ai/turns"), 1u);
}

}  // namespace
}  // namespace kelvane
