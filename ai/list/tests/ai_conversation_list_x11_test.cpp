// The conversation list in the real page and its window layer on the test display
// (scripts/x11-session), over the live client against the fake cloud image service holding three
// conversations, driven with xdotool as a user would, in the light and the dark scheme: typing in
// the search makes one request after the pause and marks the match (a title holding markup shows
// its tags as text); Escape empties the search and keeps the focus; a click opens a conversation;
// the context menu's delete opens the page's delete dialog and sends nothing until it is
// confirmed. Screenshots in build/screenshots/ai/137c/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QUrlQuery>

#include "../../session/tests/ai_page_fixture.h"
#include "ai_delete_session_dialog.h"
#include "ai_image_view.h"
#include "ai_image_window_layer.h"
#include "atmosphere.h"
#include "desktop_testing.h"
#include "l10n.h"
#include "test_requirements.h"

namespace kelvane {
namespace {

using test::waitUntil;

const bool kApplication =
    test::addApplicationEnvironment<QApplication>("kelvane-ai-list-x11-test", [] { test::programHome(); });

constexpr int kLongWait = 60000;  // only a hang ends here

bool moveAndClick(QWidget* widget, QPoint at, const char* button = "1") {
  const QPoint global = widget->mapToGlobal(at);
  return test::xdotool({"mousemove", QString::number(global.x()), QString::number(global.y()), "click", button});
}

std::string sessionsFixture() {
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  return QStringLiteral(R"({"sessions": [
    {"session_id": "s1", "title": "Harbour at dusk", "last_active_at": %1, "turn_count": 1},
    {"session_id": "s2", "title": "Red fox poster", "last_active_at": %2, "turn_count": 2, "active_turn_id": "t9"},
    {"session_id": "s3", "title": "<b>Old</b> harbour <img src=\"file:///etc/hostname\">", "last_active_at": %3,
     "turn_count": 1}]})")
      .arg(now)
      .arg(now - 3 * 86400)
      .arg(now - 40 * 86400)
      .toStdString();
}

// The fake service first (the live client reads its address from the preferences).
struct Service {
  test::FakeApiServer server;
  test::FakeAIApi api{server, sessionsFixture()};
  Service() {
    Preferences::standard().setString(QStringLiteral("ai.kelvane.apiBaseURL.v1"),
                                      QString::fromStdString(server.baseUrl()));
  }
  // The search words of the conversation requests so far, in order.
  std::vector<QString> searches() const {
    std::vector<QString> found;
    for (const auto& request : server.requests()) {
      if (request.method != "GET" || request.path != "/api/ai/sessions") continue;
      const QUrlQuery query(QUrl(QString::fromStdString(request.target)).query());
      if (query.hasQueryItem(QStringLiteral("q")))
        found.push_back(query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded));
    }
    return found;
  }
  std::size_t deletes() const {
    std::size_t found = 0;
    for (const auto& request : server.requests())
      if (request.method == "DELETE") ++found;
    return found;
  }
};

// The page and the window layer in a window over the main window's background, the view model over the live client with
// the system's clock and timers (the search waits its real pause), grouping days in UTC.
struct Desk : Service, test::Page {
  QWidget window;
  AIImageView* view = nullptr;
  AIImageWindowLayer* layer = nullptr;
  bool shown = false;

  Desk() : test::Page(AIImageClient::live()) {
    remake([](AIImageViewModel::Parts& parts) {
      parts.clock = nullptr;
      parts.scheduler = nullptr;
      parts.zone = QTimeZone::utc();
    });
    AIConfig config;
    config.enabled = true;
    configure(config);
    window.resize(1000, 700);
    // The main window's background, which the page lets show through.
    (new ui::AtmosphereBackground(&window))->setGeometry(window.rect());
    view = new AIImageView(*model, {&account, [] {}, [] {}}, &window);
    view->setGeometry(window.rect());
    layer = new AIImageWindowLayer(*model, nullptr, &window);
    window.show();
    window.activateWindow();
    shown = QTest::qWaitForWindowExposed(&window, kLongWait) &&
            waitUntil([&] { return window.isActiveWindow(); }, kLongWait);
  }
  AIConversationList* list() const { return view->conversationList(); }
  std::vector<QString> rowIds() const {
    std::vector<QString> ids;
    for (AIConversationRow* row : list()->rows()) ids.push_back(row->sessionId());
    return ids;
  }
  bool shot(const QString& name) {
    window.repaint();
    QCoreApplication::processEvents();
    return test::saveWindowScreenshot(&window, QStringLiteral("ai/137c"), name);
  }
};

const char* schemeName(ui::ColorScheme scheme) { return scheme == ui::ColorScheme::dark ? "dark" : "light"; }

TEST(AIConversationListX11, SearchOpenAndDeleteFromTheMenuOnTheRealPage) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  Desk d;
  ASSERT_TRUE(d.shown);
  ASSERT_TRUE(waitUntil([&] { return d.rowIds().size() == 3; }, kLongWait));
  EXPECT_NE(d.list()->row(QStringLiteral("s2"))->liveDot(), nullptr) << "its turn runs";

  // A click opens a conversation, which then shows selected.
  AIConversationRow* harbour = d.list()->row(QStringLiteral("s1"));
  ASSERT_TRUE(moveAndClick(harbour, QPoint(40, AIConversationRow::kHeight / 2)));
  ASSERT_TRUE(waitUntil([&] { return d.model->store().currentSessionId() == QStringLiteral("s1"); }, kLongWait));
  ASSERT_TRUE(waitUntil([&] { return harbour->inputs().selected; }, kLongWait));
  EXPECT_NE(d.list()->row(QStringLiteral("s2"))->liveDot(), nullptr) << "another conversation's turn still runs";

  AIConversationSearchInput* input = d.list()->searchInput();
  for (const ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    SCOPED_TRACE(schemeName(scheme));
    ui::ThemeWatcher::shared().pinScheme(scheme);
    QCoreApplication::processEvents();

    // Typing: one request with the whole word once typing pauses, the match marked in two rows.
    const std::size_t before = d.searches().size();
    ASSERT_TRUE(moveAndClick(d.list()->searchField(), QPoint(40, d.list()->searchField()->height() / 2)));
    ASSERT_TRUE(waitUntil([&] { return input->hasFocus(); }, kLongWait));
    ASSERT_TRUE(test::xdotool({"type", "--delay", "30", "harbour"}));
    ASSERT_TRUE(waitUntil([&] { return d.model->published().searchQuery == QLatin1String("harbour"); }, kLongWait));
    ASSERT_TRUE(waitUntil([&] { return !d.model->published().searchResults.empty(); }, kLongWait));
    const std::vector<QString> searches = d.searches();
    EXPECT_EQ(std::vector<QString>(searches.begin() + static_cast<std::ptrdiff_t>(before), searches.end()),
              std::vector<QString>{QStringLiteral("harbour")});
    ASSERT_TRUE(waitUntil([&] { return d.rowIds() == std::vector<QString>{"s1", "s3"}; }, kLongWait));
    EXPECT_EQ(d.list()->row("s1")->pieces()[1], (AITitlePiece{QStringLiteral("Harbour"), true}));
    EXPECT_EQ(d.list()->row("s3")->pieces()[1], (AITitlePiece{QStringLiteral("harbour"), true}));
    EXPECT_EQ(d.list()->row("s3")->accessibleName(), d.model->store().sessions()[2].title) << "tags and all";
    EXPECT_TRUE(d.shot(QStringLiteral("search-") + QLatin1String(schemeName(scheme))));

    // Escape empties the search; the focus stays in the field.
    ASSERT_TRUE(test::xdotool({"key", "--clearmodifiers", "Escape"}));
    ASSERT_TRUE(waitUntil([&] { return d.model->published().searchQuery.isEmpty(); }, kLongWait));
    EXPECT_TRUE(input->hasFocus());
    EXPECT_TRUE(input->text().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return d.rowIds().size() == 3; }, kLongWait));

    // The context menu's delete opens the page's dialog for that conversation; nothing is sent.
    AIConversationRow* fox = d.list()->row(QStringLiteral("s2"));
    ASSERT_TRUE(moveAndClick(fox, QPoint(40, AIConversationRow::kHeight / 2), "3"));
    ASSERT_TRUE(waitUntil([&] { return fox->contextMenu() && fox->contextMenu()->isVisible(); }, kLongWait));
    QMenu* menu = fox->contextMenu();
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), test::text("desktop.aiimage.conv.deleteMenu"));
    ASSERT_TRUE(moveAndClick(menu, menu->actionGeometry(menu->actions()[0]).center()));
    ASSERT_TRUE(
        waitUntil([&] { return qobject_cast<AIDeleteSessionDialog*>(d.layer->sheet()) != nullptr; }, kLongWait));
    EXPECT_EQ(d.model->published().modal, (AIModal{AIModal::DeleteSession{d.model->store().sessions()[1]}}));
    ASSERT_TRUE(waitUntil([&] { return d.layer->sheetAnimation().state() == QAbstractAnimation::Stopped; }, kLongWait));
    EXPECT_TRUE(d.shot(QStringLiteral("delete-dialog-") + QLatin1String(schemeName(scheme))));
    EXPECT_EQ(d.deletes(), 0U);
    EXPECT_EQ(d.model->store().sessions().size(), 3U);

    // Escape closes the dialog without deleting.
    ASSERT_TRUE(test::xdotool({"key", "--clearmodifiers", "Escape"}));
    ASSERT_TRUE(waitUntil([&] { return !d.model->published().modal; }, kLongWait));
    ASSERT_TRUE(waitUntil([&] { return d.layer->sheet() == nullptr; }, kLongWait));
    EXPECT_EQ(d.deletes(), 0U);
  }
  ui::ThemeWatcher::shared().pinScheme(std::nullopt);
}

}  // namespace
}  // namespace kelvane
