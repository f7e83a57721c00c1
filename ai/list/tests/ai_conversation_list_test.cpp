// The conversation list over the page's view model with the scripted service (offscreen): the
// title's match split at UTF-16 offsets, the search field's Escape and clear button, Ctrl+N, what
// the list shows for an empty store, a search of spaces, no match and the keeping note, a click
// that opens a row, a title holding markup drawn as its characters, and deletion that only opens
// the page's dialog.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include "../../session/tests/ai_page_fixture.h"
#include "ai_conversation_list.h"
#include "ai_conversation_list_view.h"
#include "ai_title_highlight.h"
#include "desktop_testing.h"
#include "l10n.h"

namespace kelvane {
namespace {

using test::settle;
using test::waitUntil;

// Initialising this constant registers the application during static initialisation, before the
// tests run, since the widgets below need a QApplication. Nothing reads the value itself.
const bool kApplication =
    test::addApplicationEnvironment<QApplication>("kelvane-ai-list-test", [] { test::programHome(); });

// ---- the title's match ----

TEST(AITitleHighlight, PiecesAreCutAtTheRangeOrTheTitleStaysWhole) {
  const QString title = QStringLiteral("Sunset over harbour");  // 19 characters
  ASSERT_EQ(title.size(), 19);
  using Pieces = std::vector<AITitlePiece>;
  const Pieces whole{{title, false}};
  struct Case {
    const char* name;
    std::optional<AITextRange> range;
    Pieces expected;
  };
  // 15/10 is refused because 10 exceeds the 4 characters left after 15, while 12/7 ends exactly at
  // 19 and is kept. The largest value less 1 passes the not-found check and would overflow if 4
  // were added to it, so it has to be caught by comparing the location with the size.
  const std::vector<Case> cases = {
      {"7/4", AITextRange{7, 4}, {{"Sunset ", false}, {"over", true}, {" harbour", false}}},
      {"15/10 past the end", AITextRange{15, 10}, whole},
      {"3/0 empty", AITextRange{3, 0}, {{"Sun", false}, {"", true}, {"set over harbour", false}}},
      {"to the very end", AITextRange{12, 7}, {{"Sunset over ", false}, {"harbour", true}, {"", false}}},
      {"none", std::nullopt, whole},
      {"not found", AITextRange{kTitleRangeNotFound, 4}, whole},
      {"not found, no overflow", AITextRange{kTitleRangeNotFound - 1, 4}, whole},
      {"negative location", AITextRange{-1, 3}, whole},
      {"negative length", AITextRange{3, -2}, whole},
  };
  for (const Case& c : cases) EXPECT_EQ(titlePieces(title, c.range), c.expected) << c.name;

  // Offsets count UTF-16 code units: the emoji before the match takes two.
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80 cat");
  // Two units for the emoji and one for the space put the match at 3, and it ends at 6, the size
  // of the string.
  EXPECT_EQ(titlePieces(emoji, AITextRange{3, 3}),
            (Pieces{{QString::fromUtf8("\xF0\x9F\x98\x80 "), false}, {"cat", true}, {"", false}}));
}

TEST(AITitleHighlight, FormatsMarkOnlyTheVisiblePartOfTheMatch) {
  const QString title = QStringLiteral("Sunset over harbour");
  const QColor mark(Qt::yellow);
  // Reduces the formats to start and length pairs, and checks the colour of each on the way.
  const auto formats = [&](std::optional<AITextRange> range, qsizetype visible) {
    std::vector<std::pair<int, int>> spans;
    for (const auto& f : highlightFormats(titlePieces(title, range), mark, visible)) {
      EXPECT_EQ(f.format.background().color(), mark);
      spans.emplace_back(f.start, f.length);
    }
    return spans;
  };
  using Spans = std::vector<std::pair<int, int>>;
  EXPECT_EQ(formats(AITextRange{7, 4}, 19), (Spans{{7, 4}}));
  // The match covers 7 to 11; with 9 characters visible it stops at 9, so 2 are marked.
  EXPECT_EQ(formats(AITextRange{7, 4}, 9), (Spans{{7, 2}})) << "cut where the ellipsis starts";
  EXPECT_EQ(formats(AITextRange{7, 4}, 5), Spans{});
  EXPECT_EQ(formats(AITextRange{3, 0}, 19), Spans{});
  EXPECT_EQ(formats(AITextRange{15, 10}, 19), Spans{});
}

// ---- the list ----

using namespace std::chrono_literals;

// Leaves the other fields at their defaults; a test that needs a running turn sets activeTurnId
// itself.
AISessionInfo session(const char* id, const QString& title, qint64 lastActiveAt) {
  AISessionInfo made;
  made.sessionId = QString::fromLatin1(id);
  made.title = title;
  made.lastActiveAt = lastActiveAt;
  return made;
}

// The page's view model (its day groups in UTC) and the list in a window beside another field.
struct ListStage {
  // Members are destroyed in reverse order, so the window and the list in it go before the page
  // whose view model the list refers to. Keep page declared first.
  test::Page page;
  QWidget window;
  AIConversationList* list = nullptr;
  QLineEdit* elsewhere = nullptr;
  bool shown = false;
  qint64 now = 0;

  ListStage() {
    // A fixed zone keeps the day groups from depending on the machine's zone, and now comes from
    // the page's clock rather than the system's, so the ages given to conversations are relative
    // to that clock.
    page.remake([](AIImageViewModel::Parts& parts) { parts.zone = QTimeZone::utc(); });
    now = std::chrono::duration_cast<std::chrono::seconds>(page.clock.now().time_since_epoch()).count();
  }
  // The store's conversations, as the service lists them.
  void store(std::vector<AISessionInfo> sessions) {
    // The conversations are captured by value, because the script keeps the function after store()
    // has returned. The function answers alike whatever its argument is.
    page.fake.script->sessions = [sessions](std::optional<QString>) -> AIResult<AISessionList> {
      return AISessionList{sessions, std::nullopt};
    };
    test::finish(page.model->store().loadSessions(std::nullopt));
  }
  // One conversation for each section: a minute, 3 days and 40 days old. Two titles hold harbour,
  // in different case, and one holds fox, which the search tests use.
  void three() {
    store({session("s1", QStringLiteral("Harbour at dusk"), now - 60),
           session("s2", QStringLiteral("Red fox poster"), now - 3 * 86400),
           session("s3", QStringLiteral("Old harbour map"), now - 40 * 86400)});
  }
  // Makes the list, which is null until then, so a test calls this before it touches list. It
  // waits for the window to become active as well as exposed, because keyboard focus and shortcuts
  // need an active window. The tests assert the result, so a failed wait ends the test.
  bool show() {
    window.resize(600, 640);
    list = new AIConversationList(*page.model, &window);
    list->setGeometry(0, 0, AIConversationList::kWidth, 640);
    elsewhere = new QLineEdit(&window);
    elsewhere->setGeometry(300, 20, 200, 30);
    window.show();
    window.activateWindow();
    shown = QTest::qWaitForWindowExposed(&window, 60000) && QTest::qWaitForWindowActive(&window, 60000);
    return shown;
  }
  std::vector<QString> rowIds() const {
    std::vector<QString> ids;
    for (AIConversationRow* row : list->rows()) ids.push_back(row->sessionId());
    return ids;
  }
};

TEST(AIConversationListView, EscapeEmptiesTheSearchAndKeepsTheFocusAndTheClearButtonFocusesTheField) {
  ListStage s;
  s.three();
  ASSERT_TRUE(s.show());
  AIConversationSearchInput* input = s.list->searchInput();
  // The click goes to the field, not to the input, so the focus arrives only if the box hands it
  // on.
  QTest::mouseClick(s.list->searchField(), Qt::LeftButton, {}, QPoint(20, 20));
  ASSERT_TRUE(waitUntil([&] { return input->hasFocus(); }));
  QTest::keyClicks(input, QStringLiteral("fox"));
  EXPECT_EQ(s.page.model->published().searchQuery, QStringLiteral("fox"));
  EXPECT_TRUE(s.list->searchField()->clearButton()->isVisible());

  QTest::keyClick(input, Qt::Key_Escape);
  EXPECT_TRUE(s.page.model->published().searchQuery.isEmpty());
  EXPECT_TRUE(input->text().isEmpty());
  EXPECT_TRUE(input->hasFocus());
  EXPECT_FALSE(s.list->searchField()->clearButton()->isVisible());

  // The clear button empties the search and puts the focus into the field, from anywhere.
  QTest::keyClicks(input, QStringLiteral("harbour"));
  // The focus is moved away first, so that finding it in the input afterwards shows that the clear
  // button put it there.
  s.elsewhere->setFocus();
  ASSERT_TRUE(waitUntil([&] { return s.elsewhere->hasFocus(); }));
  AISearchClearButton* clear = s.list->searchField()->clearButton();
  ASSERT_TRUE(clear->isVisible());
  QTest::mouseClick(clear, Qt::LeftButton);
  EXPECT_TRUE(s.page.model->published().searchQuery.isEmpty());
  EXPECT_TRUE(waitUntil([&] { return input->hasFocus(); }));
  EXPECT_FALSE(clear->isVisible());
}

TEST(AIConversationListView, CtrlNStartsANewChatFromAnywhereInTheWindow) {
  ListStage s;
  s.three();
  s.page.open({});
  ASSERT_TRUE(s.show());
  // The search input is tried as well because a line edit handles many keys itself and might keep
  // the shortcut from firing.
  for (QWidget* focus : {static_cast<QWidget*>(s.elsewhere), static_cast<QWidget*>(s.list->searchInput())}) {
    SCOPED_TRACE(focus->metaObject()->className());
    // The round before has left no current conversation, so s1 is opened again; otherwise the wait
    // below would succeed without the shortcut.
    s.page.open({});
    ASSERT_EQ(s.page.model->store().currentSessionId(), QStringLiteral("s1"));
    const qint64 token = s.page.model->published().focusToken;
    focus->setFocus();
    ASSERT_TRUE(waitUntil([&] { return focus->hasFocus(); }));
    QTest::keyClick(focus, Qt::Key_N, Qt::ControlModifier);
    EXPECT_TRUE(waitUntil([&] { return !s.page.model->store().currentSessionId(); }));
    // Exactly one more: a shortcut handled twice would start two chats and raise the token by 2.
    EXPECT_EQ(s.page.model->published().focusToken, token + 1) << "one new chat";
  }
  // Not while the list is not shown (another page of the window is).
  s.page.open({});
  s.list->hide();
  s.elsewhere->setFocus();
  const qint64 token = s.page.model->published().focusToken;
  QTest::keyClick(s.elsewhere, Qt::Key_N, Qt::ControlModifier);
  // There is no change to wait for, so pending work is given time to run before the checks that
  // nothing happened.
  settle();
  EXPECT_EQ(s.page.model->published().focusToken, token);
  EXPECT_EQ(s.page.model->store().currentSessionId(), QStringLiteral("s1"));
}

TEST(AIConversationListView, SectionsNotesAndTheKeepingNoteFollowTheStoreAndTheSearch) {
  ListStage s;
  // Shown while the store is still empty, so the later checks see the list follow a change rather
  // than start with it.
  ASSERT_TRUE(s.show());
  const QString retention30 = l10n::localizedString(QStringLiteral("desktop.aiimage.conv.retention"), {"30"});
  // An empty store: the empty note and the keeping note only, with its default of 30 days.
  EXPECT_EQ(s.list->placeholderText(), test::text("desktop.aiimage.conv.empty"));
  EXPECT_TRUE(s.list->rows().empty());
  EXPECT_TRUE(s.list->sectionTitles().isEmpty());
  EXPECT_EQ(s.list->retentionText(), retention30);
  EXPECT_TRUE(s.list->retentionNote()->isVisible());

  s.three();
  EXPECT_TRUE(s.list->placeholderText().isEmpty());
  const QStringList groups = {test::text("desktop.aiimage.conv.group.today"),
                              test::text("desktop.aiimage.conv.group.last7"),
                              test::text("desktop.aiimage.conv.group.earlier")};
  EXPECT_EQ(s.list->sectionTitles(), groups);
  EXPECT_EQ(s.rowIds(), (std::vector<QString>{"s1", "s2", "s3"}));
  // The keeping note sits at the foot even with few rows.
  EXPECT_EQ(s.list->retentionNote()->geometry().bottom(), s.list->height() - 16 - 1);

  // Only spaces: the clear button shows, but everything is listed as without a search.
  updateSearchQuery(*s.page.model, QStringLiteral("   "));
  EXPECT_TRUE(s.list->searchField()->clearButton()->isVisibleTo(s.list));
  EXPECT_EQ(s.list->sectionTitles(), groups);
  EXPECT_EQ(s.rowIds(), (std::vector<QString>{"s1", "s2", "s3"}));

  // A match is marked in its title; no match names the trimmed query.
  updateSearchQuery(*s.page.model, QStringLiteral(" harbour "));
  // The spaces around the query are ignored and so is case: both Harbour and harbour match, and
  // the fox is left out.
  EXPECT_EQ(s.rowIds(), (std::vector<QString>{"s1", "s3"}));
  // A usable range gives three pieces, so index 1 is the match, after "Old ".
  EXPECT_EQ(s.list->row("s3")->pieces()[1], (AITitlePiece{QStringLiteral("harbour"), true}));
  updateSearchQuery(*s.page.model, QStringLiteral("  zebra "));
  EXPECT_TRUE(s.list->rows().empty());
  EXPECT_EQ(s.list->placeholderText(),
            l10n::localizedString(QStringLiteral("desktop.aiimage.conv.noResult"), {QStringLiteral("zebra")}));
  updateSearchQuery(*s.page.model, QString());
  EXPECT_EQ(s.rowIds(), (std::vector<QString>{"s1", "s2", "s3"}));

  // The service's keeping time.
  AIConfig config;
  config.enabled = true;
  config.retentionDays = 14;
  s.page.configure(config);
  EXPECT_EQ(s.list->retentionText(), l10n::localizedString(QStringLiteral("desktop.aiimage.conv.retention"), {"14"}));
}

TEST(AIConversationListView, AClickOpensARowWhichThenShowsSelectedAndARunningOneHasTheLiveDot) {
  ListStage s;
  AISessionInfo running = session("s2", QStringLiteral("Red fox poster"), 0);
  // A turn id is all that marks this conversation as running; the other one keeps none and so has
  // no dot.
  running.activeTurnId = QStringLiteral("t9");
  s.store({session("s1", QStringLiteral("Harbour at dusk"), 0), running});
  ASSERT_TRUE(s.show());
  // Opening the page without naming a conversation makes the first one, s1, current.
  s.page.open({});
  AIConversationRow* first = s.list->row("s1");
  AIConversationRow* second = s.list->row("s2");
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->inputs().selected);
  EXPECT_FALSE(second->inputs().selected);
  EXPECT_EQ(first->liveDot(), nullptr);
  ASSERT_NE(second->liveDot(), nullptr);
  EXPECT_TRUE(second->liveDot()->isVisible());

  // Set before the click, so the request for the opened conversation's turns is answered with an
  // empty list.
  s.page.fake.script->sessionTurns = [](QString) -> AIResult<AITurnList> { return AITurnList{{}, std::nullopt}; };
  QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(30, AIConversationRow::kHeight / 2));
  ASSERT_TRUE(waitUntil([&] { return s.page.model->store().currentSessionId() == QStringLiteral("s2"); }));
  // The same widgets, now with the selected look moved.
  EXPECT_EQ(s.list->row("s2"), second);
  EXPECT_TRUE(second->inputs().selected);
  EXPECT_FALSE(first->inputs().selected);
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(second)->state().selected);
  EXPECT_FALSE(QAccessible::queryAccessibleInterface(first)->state().selected);
  // A press on the delete button's place does not open the row.
  s.page.fake.script->calls.clear();
  // s1 is not current now, so a click that wrongly opened it would change the current id from s2.
  QTest::mouseClick(first, Qt::LeftButton, {}, first->deleteButton()->geometry().center());
  settle();
  EXPECT_EQ(s.page.model->store().currentSessionId(), QStringLiteral("s2"));
}

TEST(AIConversationListView, AMarkupTitleIsDrawnAsItsCharacters) {
  // A red picture on disk that an image tag in the title names: a rich-text label would draw it.
  QTemporaryDir folder;
  const QString picture = folder.filePath(QStringLiteral("red.png"));
  QImage red(40, 30, QImage::Format_RGB32);
  red.fill(Qt::red);
  ASSERT_TRUE(red.save(picture));
  const QString title = QStringLiteral("<b>x</b><img src=\"%1\">").arg(QUrl::fromLocalFile(picture).toString());
  ListStage s;
  s.store({session("s1", title, 0)});
  ASSERT_TRUE(s.show());
  AIConversationRow* row = s.list->row("s1");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->accessibleName(), title);
  const QImage drawn = row->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  // The corner lies left of the title, which starts at x 10, so it is taken as the background
  // colour.
  const QRgb background = drawn.pixel(1, 1);
  // The start values lie at opposite ends: the first differing pixel sets both, and if none
  // differs right - left is negative and the last check fails.
  int left = drawn.width(), right = -1, reddish = 0;
  for (int y = 0; y < drawn.height(); ++y)
    for (int x = 0; x < drawn.width(); ++x) {
      const QRgb c = drawn.pixel(x, y);
      if (qRed(c) > 200 && qGreen(c) < 80 && qBlue(c) < 80) ++reddish;
      if (std::abs(qGray(c) - qGray(background)) > 60) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
    }
  EXPECT_EQ(reddish, 0) << "the picture was drawn";
  // The tags' characters run across the whole title width (a bold "x" alone is a few pixels).
  EXPECT_GT(right - left, row->titleRect().width() * 0.8);
}

TEST(AIConversationListView, DeletingFromTheMenuOrTheButtonOnlyOpensThePagesDialog) {
  ListStage s;
  s.three();
  ASSERT_TRUE(s.show());
  // From here on a recorded call would mean that something reached the service, which asking to
  // delete must not do.
  s.page.fake.script->calls.clear();
  const AIModal expected{AIModal::DeleteSession{s.page.model->store().sessions()[1]}};

  AIConversationRow* row = s.list->row("s2");
  ASSERT_NE(row, nullptr);
  const QPoint at(40, AIConversationRow::kHeight / 2);
  QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, row->mapToGlobal(at));
  // sendEvent runs the handler before it returns, and the row opens its menu with popup, which
  // does not block, so the menu can be taken on the next line.
  QApplication::sendEvent(row, &menuEvent);
  QMenu* menu = row->contextMenu();
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions()[0]->text(), test::text("desktop.aiimage.conv.deleteMenu"));
  // trigger() runs the action without closing the menu. close() comes last because the menu
  // deletes itself on closing and must not be used afterwards.
  menu->actions()[0]->trigger();
  menu->close();
  settle();
  EXPECT_EQ(s.page.model->published().modal, expected);
  EXPECT_EQ(s.page.model->store().sessions().size(), 3U);
  EXPECT_TRUE(s.page.fake.script->calls.empty());

  // Cleared so that the dialog seen next can only come from the button.
  s.page.model->publish([](AIImageViewModel::Published& state) { state.modal.reset(); });
  QTest::mouseClick(row->deleteButton(), Qt::LeftButton);
  settle();
  EXPECT_EQ(s.page.model->published().modal, expected);
  EXPECT_EQ(s.page.model->store().sessions().size(), 3U);
  EXPECT_TRUE(s.page.fake.script->calls.empty());
  // Assistive technologies' "delete" action asks the same.
  s.page.model->publish([](AIImageViewModel::Published& state) { state.modal.reset(); });
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(row);
  ASSERT_TRUE(accessible && accessible->actionInterface());
  EXPECT_EQ(accessible->role(), QAccessible::Button);
  const QString deleteAction = test::text("desktop.common.delete");
  ASSERT_TRUE(accessible->actionInterface()->actionNames().contains(deleteAction));
  accessible->actionInterface()->doAction(deleteAction);
  settle();
  EXPECT_EQ(s.page.model->published().modal, expected);
  EXPECT_TRUE(s.page.fake.script->calls.empty());
  EXPECT_EQ(
      row->deleteButton()->accessibleName(),
      l10n::localizedString(QStringLiteral("desktop.aiimage.conv.deleteA11y"), {QStringLiteral("Red fox poster")}));
}

TEST(AIConversationListView, EveryTextIsInTheTable) {
  // A key added to the list's views belongs here too, so that a missing text is found by this test
  // and not on screen.
  for (const char* key :
       {"desktop.aiimage.conv.a11yPane", "desktop.aiimage.conv.searchPlaceholder", "desktop.aiimage.conv.clearSearch",
        "desktop.aiimage.conv.new", "desktop.aiimage.conv.newHelp", "desktop.aiimage.conv.empty",
        "desktop.aiimage.conv.noResult", "desktop.aiimage.conv.retention", "desktop.aiimage.conv.live",
        "desktop.aiimage.conv.deleteA11y", "desktop.aiimage.conv.deleteMenu", "desktop.common.delete",
        "desktop.aiimage.conv.group.today", "desktop.aiimage.conv.group.last7", "desktop.aiimage.conv.group.earlier"})
    EXPECT_TRUE(l10n::hasKey(QString::fromLatin1(key))) << key;
  // These texts are filled with one argument: the query, the number of days and the title. An
  // entry without a placeholder would have no place to show it.
  for (const char* key :
       {"desktop.aiimage.conv.noResult", "desktop.aiimage.conv.retention", "desktop.aiimage.conv.deleteA11y"})
    EXPECT_EQ(l10n::placeholderCount(QString::fromLatin1(key)), 1) << key;
}

}  // namespace
}  // namespace kelvane
