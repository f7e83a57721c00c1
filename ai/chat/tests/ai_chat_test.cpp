// The chat column, its rows and the user bubble over the page's view model with a scripted service
// and turn stream (offscreen): the follow rule and the transcript signature, the card's choice of
// parts by turn state, the bubble's outline, the caret and dot formulas; streamed tokens reaching
// one row in place; the follow rule at work in a long transcript; the consent card below the rows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "../../session/tests/ai_page_fixture.h"
#include "ai_animation_driver.h"
#include "ai_chat_column.h"
#include "ai_chat_rules.h"
#include "ai_chat_tag.h"
#include "ai_image_loader.h"
#include "ai_message_view.h"
#include "ai_plain_text_view.h"
#include "ai_user_bubble.h"
#include "desktop_testing.h"
#include "l10n.h"

namespace kelvane {
namespace {

using test::settle;
using test::waitUntil;

// Initialised before the tests run; the constant exists so that the call which registers the
// application environment is made at namespace scope.
const bool kApplication =
    test::addApplicationEnvironment<QApplication>("kelvane-ai-chat-test", [] { test::programHome(); });

// The defaults stand for a slot at its start, stage 0 and step 1, so a case spells out only the
// numbers it is about.
AISlotUI slotOf(AISlotUI::Card card, qint64 stage = 0, qint64 step = 1) {
  AISlotUI slot;
  slot.card = card;
  slot.stage = stage;
  slot.step = step;
  return slot;
}

// Fields not passed in keep their defaults; a case that needs the reconnecting flag sets it on the
// result.
AITurnUIState stateOf(AITurnPhase phase, QString text = {}, std::vector<AISlotUI> slotList = {}) {
  AITurnUIState state;
  state.phase = phase;
  state.text = std::move(text);
  state.imageSlots = std::move(slotList);
  return state;
}

// A stored turn of session s1 whose reply names its id, "reply of t1" for t1. An empty prompt
// makes a turn without any user text.
AITurnInfo turnRecord(const QString& id, const QString& state, const QString& prompt = QStringLiteral("a red fox")) {
  AITurnInfo turn;
  turn.turnId = id;
  turn.sessionId = QStringLiteral("s1");
  turn.state = state;
  turn.user.text = prompt;
  turn.assistant.text = QStringLiteral("reply of ") + id;
  return turn;
}

// The id is the sequence number in decimal, so the two agree for any event made here.
AITurnEvent event(AITurnPayload payload, qint64 seq) {
  AITurnEvent made;
  made.seq = seq;
  made.id = QString::number(seq);
  made.payload = std::move(payload);
  return made;
}

// ---- rules ----

TEST(AIChatRules, FollowsOnlyWhileTheEndIsLessThan240PixelsBelowTheVisibleArea) {
  struct Case {
    double contentBottom, viewport;
    bool follows;
  };
  // The limit itself is outside: 840 - 600 = 240 does not follow, while 839 - 600 = 239 does.
  // Content shorter than the view gives a negative distance, 300 - 600 = -300, and follows.
  for (const Case& c : std::vector<Case>{{839, 600, true},     // 239 below
                                         {840, 600, false},    // 240 below
                                         {2000, 600, false},   // scrolled far up
                                         {600, 600, true},     // at the end
                                         {300, 600, true}}) {  // shorter than the view
    SCOPED_TRACE(c.contentBottom);
    EXPECT_EQ(aiFollowsNewContent(c.contentBottom, c.viewport), c.follows);
  }
}

TEST(AIChatRules, TheSignatureChangesWithTextPhaseSlotsTurnsAndPromptOnly) {
  const QString none = aiConsentPromptWord(AIConsentPrompt{AIConsentPrompt::NotNeeded{}});
  const AITurnUIState base =
      stateOf(AITurnPhase::drawing, QStringLiteral("好的"), {slotOf(AISlotUI::Card::drawing, 1)});
  const QString signature = transcriptSignature(3, &base, none);
  // Read from the left: 3 turns, 2 characters of text, the phase, the slot's card with its stage
  // 1, and the word of the consent prompt.
  EXPECT_EQ(signature, QStringLiteral("3|2|drawing|drawing1|notNeeded"));

  // What the end of the transcript does not show leaves it alone.
  AITurnUIState same = base;
  // The fields are changed together on one copy, so a single comparison shows that none of them
  // enters the signature.
  same.frozenPoints = 40;
  same.mode = QStringLiteral("direct");
  same.imageSlots[0].step = 2;
  same.imageSlots[0].queuePosition = 3;
  same.reconnecting = true;
  EXPECT_EQ(transcriptSignature(3, &same, none), signature);

  struct Case {
    const char* what;
    std::function<void(AITurnUIState&)> change;
  };
  // Each change is applied to a fresh copy of the base, so a difference can come from that change
  // alone. "Stage only" keeps the card and goes from drawing1 to drawing2.
  for (const Case& c : std::vector<Case>{
           {"text grows", [](AITurnUIState& s) { s.text += QStringLiteral("，"); }},
           {"phase", [](AITurnUIState& s) { s.phase = AITurnPhase::done; }},
           {"stage only", [](AITurnUIState& s) { s.imageSlots[0].stage = 2; }},
           {"card", [](AITurnUIState& s) { s.imageSlots[0].card = AISlotUI::Card::failed; }},
           {"a slot starts", [](AITurnUIState& s) { s.imageSlots.push_back(slotOf(AISlotUI::Card::drawing)); }},
       }) {
    SCOPED_TRACE(c.what);
    AITurnUIState changed = base;
    c.change(changed);
    EXPECT_NE(transcriptSignature(3, &changed, none), signature);
  }
  // The same state with another turn count, then with another prompt, covers the two parts that do
  // not come from the turn state.
  EXPECT_NE(transcriptSignature(4, &base, none), signature);
  EXPECT_NE(transcriptSignature(3, &base, aiConsentPromptWord(AIConsentPrompt{AIConsentPrompt::CrossBorder{}})),
            signature);

  // Characters as the user sees them: a skin-toned thumb is one.
  const AITurnUIState emoji = stateOf(AITurnPhase::typing, QStringLiteral("👍🏽!"));
  // The thumb, its skin tone and the exclamation mark take 2 + 2 + 1 = 5 UTF-16 units but count as
  // 2 characters. With no slots the part between the bars stays empty.
  EXPECT_EQ(transcriptSignature(1, &emoji, none), QStringLiteral("1|2|typing||notNeeded"));
  // Without a state for the last key (or without turns) only the count and the prompt.
  EXPECT_EQ(transcriptSignature(2, nullptr, none), QStringLiteral("2|notNeeded"));
  EXPECT_EQ(transcriptSignature(0, nullptr, QStringLiteral("notice")), QStringLiteral("0|notice"));
  // Every prompt has its own word.
  EXPECT_NE(aiConsentPromptWord(AIConsentPrompt{AIConsentPrompt::Notice{true}}),
            aiConsentPromptWord(AIConsentPrompt{AIConsentPrompt::Notice{false}}));
}

TEST(AIChatRules, TheCardPicksItsPartsFromTheTurnState) {
  using P = AITurnPhase;
  using C = AISlotUI::Card;
  using R = AITurnStatusRow;
  // The vector flag goes to the status row rule alone; the text and slot rules look at nothing but
  // the state.
  struct Case {
    const char* what;
    AITurnUIState state;
    bool vector;
    R row;
    AITurnTextBlock text;
    bool hasSlots;
  };
  // Both copies carry the reconnecting flag, one in a running phase and one in a finished phase,
  // to show that the banner appears in the first only.
  AITurnUIState reconnectingDraw = stateOf(P::drawing, {}, {slotOf(C::drawing)});
  reconnectingDraw.reconnecting = true;
  AITurnUIState reconnectingDone = stateOf(P::done, QStringLiteral("ok"), {slotOf(C::done)});
  reconnectingDone.reconnecting = true;
  // Pairs of cases differ in one point. Text takes the thinking row away, reconnecting replaces
  // the draw row but not the empty row of a done turn, and a failed turn shows its slots when at
  // least one of them is done.
  const std::vector<Case> cases = {
      {"thinking, no text", stateOf(P::thinking), false, R::thinking, AITurnTextBlock::none, false},
      {"thinking with text", stateOf(P::thinking, QStringLiteral("a")), false, R::none, AITurnTextBlock::streaming,
       false},
      {"typing", stateOf(P::typing, QStringLiteral("ab")), false, R::none, AITurnTextBlock::streaming, false},
      {"chat done", stateOf(P::chatdone, QStringLiteral("ab")), false, R::none, AITurnTextBlock::plain, false},
      {"drawing", stateOf(P::drawing, {}, {slotOf(C::drawing)}), false, R::draw, AITurnTextBlock::none, true},
      {"vector drawing, no slots", stateOf(P::drawing), true, R::vector, AITurnTextBlock::none, false},
      {"reconnecting while drawing", reconnectingDraw, false, R::reconnect, AITurnTextBlock::none, true},
      {"reconnecting when done", reconnectingDone, false, R::none, AITurnTextBlock::plain, true},
      {"done without slots", stateOf(P::done, QStringLiteral("x")), false, R::none, AITurnTextBlock::plain, false},
      {"failed, one done", stateOf(P::failed, {}, {slotOf(C::failed), slotOf(C::done)}), false, R::none,
       AITurnTextBlock::none, true},
      {"failed, only failed", stateOf(P::failed, {}, {slotOf(C::failed)}), false, R::none, AITurnTextBlock::none,
       false},
  };
  // The three rules are checked on the same state, since the card combines their answers.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(AITurnCardRules::statusRow(c.state, c.vector), c.row);
    EXPECT_EQ(AITurnCardRules::textBlock(c.state), c.text);
    EXPECT_EQ(AITurnCardRules::showsSlots(c.state), c.hasSlots);
  }

  // The draw step: the largest among drawing slots, 3 when none draws.
  EXPECT_EQ(AITurnCardRules::drawStep(
                stateOf(P::drawing, {}, {slotOf(C::drawing, 0, 2), slotOf(C::drawing, 0, 3), slotOf(C::done, 4, 1)})),
            3);
  // Steps 1 and 2 give 2. This case tells the maximum from the fallback, as the case before it
  // gives 3, which is also the answer when no slot draws.
  EXPECT_EQ(AITurnCardRules::drawStep(stateOf(P::drawing, {}, {slotOf(C::drawing, 0, 1), slotOf(C::drawing, 0, 2)})),
            2);
  // Both slots have step 1 but neither is drawing, so their steps are ignored and the fallback of
  // 3 applies.
  EXPECT_EQ(AITurnCardRules::drawStep(stateOf(P::drawing, {}, {slotOf(C::done, 4, 1), slotOf(C::failed, 0, 1)})), 3);
  EXPECT_EQ(AITurnCardRules::drawStep(stateOf(P::drawing)), 3);

  // Mode tags by exact comparison.
  EXPECT_EQ(AITurnCardRules::modeTag(QStringLiteral("direct")), AITurnModeTag::direct);
  EXPECT_EQ(AITurnCardRules::modeTag(QStringLiteral("again")), AITurnModeTag::again);
  // The comparison is case sensitive: a capital letter is enough to get no tag.
  EXPECT_EQ(AITurnCardRules::modeTag(QStringLiteral("Direct")), AITurnModeTag::none);
  EXPECT_EQ(AITurnCardRules::modeTag(std::nullopt), AITurnModeTag::none);
}

TEST(AIChatRules, TheBubbleOutlineRunsThroughItsCornerPoints) {
  // At 200 by 50 the tangent points are whole numbers: the top edge runs from 16 to 184, and the
  // small corner goes from (200, 46) to (196, 50).
  const QPainterPath path = AIBubbleShape::path(QRectF(0, 0, 200, 50));
  // The corners' tangent points in order, and the arcs' bulges.
  const std::vector<QPointF> through = {{16, 0},  {184, 0}, {200, 16}, {200, 46}, {196, 50},
                                        {16, 50}, {0, 34},  {0, 16},   {16, 0}};
  std::vector<QPointF> ends;
  // QPainterPath stores a cubic curve as one CurveToElement and two CurveToDataElements, and only
  // the last of the three is its end point. An arc may be made of several curves, hence the look
  // at the following element.
  for (int i = 0; i < path.elementCount(); ++i) {
    const QPainterPath::Element e = path.elementAt(i);
    // The ends of lines and curves (a curve's control points are skipped).
    if (e.type == QPainterPath::MoveToElement || e.type == QPainterPath::LineToElement ||
        (e.type == QPainterPath::CurveToDataElement &&
         (i + 1 == path.elementCount() || path.elementAt(i + 1).type != QPainterPath::CurveToDataElement)))
      ends.emplace_back(e.x, e.y);
  }
  // A line and the arc after it can report the same point twice, so neighbours closer than 1e-6
  // are merged. Only neighbours are compared, which keeps the start point (16, 0) in the list
  // again at the end.
  std::vector<QPointF> distinct;
  for (const QPointF& p : ends)
    if (distinct.empty() || QLineF(distinct.back(), p).length() > 1e-6) distinct.push_back(p);
  // The sizes must agree before the loop indexes both lists.
  ASSERT_EQ(distinct.size(), through.size());
  for (std::size_t i = 0; i < through.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(distinct[i].x(), through[i].x(), 1e-6);
    EXPECT_NEAR(distinct[i].y(), through[i].y(), 1e-6);
  }
  // The bottom-trailing corner is nearly square (radius 4), the others round (16); clockwise on
  // screen: the top edge runs to the right.
  EXPECT_TRUE(path.contains(QPointF(198.5, 48.5)));
  // The point (1, 1) lies about 21.2 from the corner's centre (16, 16), outside the radius of 16.
  // At the small corner, (198.5, 48.5) is about 3.5 from (196, 46) and so inside the radius of 4;
  // a radius of 16 would leave it out.
  EXPECT_FALSE(path.contains(QPointF(1, 1)));
  EXPECT_FALSE(path.contains(QPointF(199, 1)));
  EXPECT_FALSE(path.contains(QPointF(1, 49)));
  EXPECT_TRUE(path.contains(QPointF(100, 25)));
}

TEST(AIChatRules, CaretBlinksEachHalfSecondAndDotsPulseInTurn) {
  // Seconds since 2001-01-01 UTC.
  EXPECT_DOUBLE_EQ(aiAnimationSeconds(QDateTime(QDate(2001, 1, 1), QTime(0, 0, 1), Qt::UTC)), 1.0);
  struct Caret {
    double t, opacity;
  };
  // The caret is lit in the first half of each second and dark in the second half, so 7.75 is dark
  // and 0.5 already counts as dark. With the flag set it stays lit at each of these times.
  for (const Caret& c : std::vector<Caret>{{0.0, 1}, {0.49, 1}, {0.5, 0}, {0.99, 0}, {1.0, 1}, {7.75, 0}}) {
    SCOPED_TRACE(c.t);
    EXPECT_EQ(aiCaretOpacity(c.t, false), c.opacity);
    EXPECT_EQ(aiCaretOpacity(c.t, true), 1.0);
  }
  // Dot 0 at its peak at t = 0.3 (a quarter period); dot 1 reaches it 0.16 s later.
  EXPECT_NEAR(aiThinkingDotValue(0, 0.3, false), 1.0, 1e-9);
  EXPECT_NEAR(aiThinkingDotValue(1, 0.46, false), 1.0, 1e-9);
  // Dot 2 trails dot 0 by twice the delay: 0.3 + 2 * 0.16 = 0.62.
  EXPECT_NEAR(aiThinkingDotValue(2, 0.62, false), 1.0, 1e-9);
  // Three quarters of the 1.2-second period, 0.9, is the lowest point, and the start of the period
  // is halfway between the extremes.
  EXPECT_NEAR(aiThinkingDotValue(0, 0.9, false), 0.0, 1e-9);
  EXPECT_NEAR(aiThinkingDotValue(0, 0.0, false), 0.5, 1e-9);
  EXPECT_NEAR(aiThinkingDotValue(0, 1.5, false), aiThinkingDotValue(0, 0.3, false), 1e-9);  // period 1.2
  // With the flag set the dots share one fixed value, whatever the time.
  for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(aiThinkingDotValue(i, 12.34, true), 0.6);
}

// ---- the user bubble and the row ----

AIEchoRef refOf(bool expired, bool thumbnail) {
  AIEchoRef ref;
  ref.expired = expired;
  // The address is set for an expired reference too, so a missing address in the thumbnail's
  // inputs is the bubble's own decision.
  ref.thumbURL = QStringLiteral("https://example.invalid/ref.png");
  if (thumbnail) {
    // Any non-null image will do; its presence is what makes the bubble pass on a local picture.
    ref.thumbnail = QImage(8, 8, QImage::Format_RGB32);
    ref.thumbnail.fill(Qt::red);
  }
  return ref;
}

TEST(AIUserBubble, ShowsTheTemplateTagsThumbnailsAndTextThatTheEchoHas) {
  test::Page page;
  struct Case {
    const char* what;
    AIUserEcho echo;
    bool transparent;
    bool templateRow, transparentTag, thumbs, text;
  };
  // The three echoes keep the parts apart: text alone, template with references but no text, and
  // references alone.
  AIUserEcho textOnly;
  textOnly.text = QStringLiteral("a red fox");
  AIUserEcho templated;
  templated.templateName = QStringLiteral("Sticker");
  templated.templateIcon = QStringLiteral("no-such-icon");
  // One reference with both address and picture, one with the address only, and one expired with
  // its local picture.
  templated.refs = {refOf(false, true), refOf(false, false), refOf(true, true)};
  AIUserEcho refsNoTemplate;
  refsNoTemplate.refs = {refOf(false, true)};
  const std::vector<Case> cases = {
      {"text only", textOnly, false, false, false, false, true},
      {"template, references, no text", templated, false, true, false, true, false},
      {"template and transparent", templated, true, true, true, true, false},
      {"transparent without a template", refsNoTemplate, true, false, false, true, false},
  };
  // The last case asks for the transparent tag without a template and must not get it, since the
  // tag belongs to the template row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QWidget window;
    // The window is the parent and deletes the bubble at the end of each round.
    auto* bubble = new AIUserBubble(*page.model, ui::ColorScheme::light, c.echo, c.transparent, &window);
    window.resize(800, 400);
    bubble->resize(800, 400);
    window.show();
    EXPECT_EQ(bubble->templateRow()->isVisible(), c.templateRow);
    EXPECT_EQ(bubble->transparentTag()->isVisible(), c.transparentTag);
    EXPECT_EQ(bubble->thumbnailRow()->isVisible(), c.thumbs);
    EXPECT_EQ(bubble->textBubble()->isVisible(), c.text);
    // One thumbnail is expected for each reference, the expired one included.
    EXPECT_EQ(bubble->thumbnails().size(), c.echo.refs.size());
  }

  // An unknown icon key gets the fallback symbol; the thumbnails are 64 apart by 6, in order; an
  // expired reference shows its local picture and does not load its address.
  QWidget window;
  auto* bubble = new AIUserBubble(*page.model, ui::ColorScheme::light, templated, true, &window);
  window.resize(800, 400);
  bubble->resize(800, 400);
  window.show();
  // Positions are valid once the pending layout requests have been delivered, so this comes before
  // anything is measured.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  EXPECT_EQ(bubble->templateTag()->icon(), QStringLiteral("wand.and.stars"));
  EXPECT_EQ(bubble->templateTag()->text(), QStringLiteral("Sticker"));
  const auto thumbs = bubble->thumbnails();
  // Stops the test here if the count is wrong, because the checks below index up to 2.
  ASSERT_EQ(thumbs.size(), 3U);
  for (std::size_t i = 0; i < thumbs.size(); ++i) {
    EXPECT_EQ(thumbs[i]->parentWidget()->size(), QSize(64, 64));
    if (i > 0) {
      // A tile of 64 and a gap of 6 put the left edges 70 apart.
      EXPECT_EQ(thumbs[i]->parentWidget()->x() - thumbs[i - 1]->parentWidget()->x(), 70);
    }
  }
  EXPECT_TRUE(thumbs[2]->inputs().local.has_value());
  EXPECT_FALSE(thumbs[2]->inputs().url.has_value());
  EXPECT_TRUE(thumbs[1]->inputs().url.has_value());

  // A long text wraps within 561.6 less the padding and hugs the trailing edge.
  AIUserEcho longText;
  // A run of 400 characters without a space, so the wrapping cannot rely on word gaps.
  longText.text = QString(400, QChar(0x72D0));
  bubble->setEcho(longText, false);
  settle();
  // Redoing an inner layout can post a new request for the one around it, so the requests are
  // delivered in several rounds.
  for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  // The text may be 561.6 - 28 = 533.6 wide, which the bound rounds up to 534; a height above 60
  // then shows that it wrapped onto several lines.
  EXPECT_LE(bubble->text()->width(), 534);
  EXPECT_GT(bubble->text()->height(), 60);
  const QRect shown(bubble->textBubble()->mapTo(bubble, QPoint(0, 0)), bubble->textBubble()->size());
  // QRect::right() is the last pixel inside the rectangle, so a bubble flush with the edge ends at
  // the width less 1.
  EXPECT_EQ(shown.right(), bubble->width() - 1);
}

TEST(AIMessageView, ShowsTheBubbleForAnEchoAndTheCardForAState) {
  test::Page page;
  AIUserEcho echo;
  echo.text = QStringLiteral("a red fox");
  const QString key = QStringLiteral("k1");
  // The key is not known to the model yet, so the row starts without either part.
  AIMessageView row(*page.model, key, true);
  EXPECT_EQ(row.bubble(), nullptr);
  EXPECT_EQ(row.card(), nullptr);
  page.model->publish([&](AIImageViewModel::Published& state) { state.echoes[key] = echo; });
  // The echo alone brings the bubble; the card stays away until the key has a turn state.
  row.sync();
  ASSERT_NE(row.bubble(), nullptr);
  EXPECT_EQ(row.card(), nullptr);

  // A stored turn without anything the user sent: the card alone.
  AITurnInfo silent = turnRecord(QStringLiteral("t9"), QStringLiteral("completed"), QString());
  page.open({silent});
  // This row is made after its turn was opened, so the constructor already finds the state and no
  // sync() is needed.
  AIMessageView stored(*page.model, QStringLiteral("t9"), true);
  EXPECT_EQ(stored.bubble(), nullptr);
  ASSERT_NE(stored.card(), nullptr);
  // The stored reply is "reply of t9" and the turn is finished, so the text is plain and there is
  // no status row.
  EXPECT_EQ(stored.card()->textBlock(), AITurnTextBlock::plain);
  EXPECT_EQ(stored.card()->statusKind(), AITurnStatusRow::none);
}

// ---- the column over the view model ----

struct Column {
  // Members are destroyed in reverse order: the window goes first and takes the column with it
  // while the page's model still exists.
  test::Page page;
  QWidget window;
  AIChatColumn* column = nullptr;
  // Kept for the tests to assert on, because a fatal assertion cannot be used in a constructor.
  bool shown = false;

  // Reduced motion is the default, so following jumps straight to the end and a test can read the
  // scroll bar without waiting for an animation.
  explicit Column(bool reduceMotion = true, QSize size = {900, 700}) {
    window.resize(size);
    column = new AIChatColumn(*page.model, ui::ColorScheme::light, reduceMotion, &window);
    column->setGeometry(window.rect());
    window.show();
    shown = QTest::qWaitForWindowExposed(&window, 60000);
  }
  QScrollBar* bar() const { return column->scrollArea()->verticalScrollBar(); }
  // The last key's stream.
  void tell(const AISSEStreamOutput& output) { page.streams.tell(page.streams.started.size() - 1, output); }
  // Settles the event queue, then delivers layout requests in several rounds so that nested
  // layouts and the scroll range are up to date before they are read.
  void layOut() {
    settle();
    for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  }
};

TEST(AIChatColumn, StreamedTokensUpdateTheOneRowInPlace) {
  Column c;
  ASSERT_TRUE(c.shown);
  // Whatever id is asked for, the scripted service says that the turn is still chatting, so the
  // turn does not end while tokens arrive.
  c.page.fake.script->turn = [](QString id) -> AIResult<AITurnInfo> {
    return turnRecord(id, QStringLiteral("chatting"));
  };
  c.page.open({turnRecord(QStringLiteral("t1"), QStringLiteral("chatting"))});
  settle();
  // tell() addresses the last stream started and would index out of range if there were none.
  ASSERT_FALSE(c.page.streams.started.empty());
  AIMessageView* row = c.column->row(QStringLiteral("t1"));
  ASSERT_NE(row, nullptr);
  c.tell(event(AIEvTextDelta{QStringLiteral("开始")}, 2));
  AIAssistantMessage* card = row->card();
  ASSERT_NE(card, nullptr);
  QWidget* text = card->textView();
  ASSERT_NE(text, nullptr);
  AIUserBubble* bubble = row->bubble();
  ASSERT_NE(bubble, nullptr);
  // Starts from what the card already holds after the first token, so the comparison at the end
  // covers the stored text as well as the pieces added.
  QString expected = card->state().text;
  for (int token = 0; token < 200; ++token) {
    const QString piece = QStringLiteral("字%1").arg(token);
    expected += piece;
    // The first token had number 2, so these run from 3 to 202 without a gap or repeat.
    c.tell(event(AIEvTextDelta{piece}, 3 + token));
  }
  settle();
  // The same row, card, bubble and text view: nothing was made anew.
  EXPECT_EQ(c.column->row(QStringLiteral("t1")), row);
  // Comparing pointers shows that the widgets survived the 200 tokens; a rebuilt one would fail
  // here even if its text were right.
  EXPECT_EQ(row->card(), card);
  EXPECT_EQ(row->bubble(), bubble);
  EXPECT_EQ(card->textView(), text);
  EXPECT_EQ(card->state().text, expected);
  EXPECT_EQ(c.column->rows().size(), 1U);
  // The prompt must not change while the reply grows.
  EXPECT_EQ(bubble->text()->plain(), QStringLiteral("a red fox"));
}

TEST(AIChatColumn, FollowsNewContentNearTheEndAndStaysWhenScrolledUp) {
  Column c;
  ASSERT_TRUE(c.shown);
  std::vector<AITurnInfo> stored;
  // The list runs from t30 down to t1, and its front, t30, is the one turn set to be still
  // running.
  for (int i = 30; i >= 1; --i) stored.push_back(turnRecord(QStringLiteral("t%1").arg(i), QStringLiteral("completed")));
  stored.front().state = QStringLiteral("chatting");
  c.page.fake.script->turn = [](QString id) -> AIResult<AITurnInfo> {
    return turnRecord(id, QStringLiteral("chatting"));
  };
  // Attached before the conversation is opened, so that the opening jump is recorded too.
  QSignalSpy jumps(c.column, &AIChatColumn::scrolledToEnd);
  c.page.open(stored);
  c.layOut();
  ASSERT_EQ(c.column->rows().size(), 30U);
  // The range must be long enough for the 500-pixel scroll further down to land well inside the
  // transcript.
  ASSERT_GT(c.bar()->maximum(), 2000);
  // Opening the conversation jumped to its end, without animation.
  ASSERT_TRUE(waitUntil([&] { return c.bar()->value() == c.bar()->maximum(); }, 60000));
  ASSERT_FALSE(jumps.isEmpty());
  // The signal's first argument tells whether the scroll was animated, and reduced motion makes it
  // false.
  EXPECT_FALSE(jumps.last().at(0).toBool());
  // The end anchor stands at the bottom edge (the content's bottom padding below it).
  EXPECT_LE(c.column->contentBottom() - c.column->viewportHeight(), 0);

  // The reply streams in while the user is at the end: it follows.
  QString reply;
  // Captured by reference below, so the numbers keep rising from one call to the next.
  qint64 seq = 2;
  auto stream = [&](int lines) {
    for (int i = 0; i < lines; ++i) {
      // Each token ends with a line break and so makes the content taller by a line, which gives
      // the column something to follow.
      c.tell(event(AIEvTextDelta{QStringLiteral("第%1行\n").arg(seq)}, seq));
      ++seq;
      // Laid out after each token, so the next follow decision sees the new height.
      c.layOut();
    }
  };
  stream(8);
  EXPECT_EQ(c.bar()->value(), c.bar()->maximum());

  // Scrolled up 500 pixels: new lines leave the position alone.
  c.bar()->setValue(c.bar()->maximum() - 500);
  // 500 pixels is beyond the limit of 240, so the value must stay exactly here while the maximum
  // grows.
  const int where = c.bar()->value();
  stream(8);
  EXPECT_EQ(c.bar()->value(), where);
  // The distance has grown past 500, which proves that the new lines did arrive and the position
  // did not hold merely for lack of content.
  EXPECT_GT(c.bar()->maximum() - c.bar()->value(), 500);

  // Back at the end it follows again.
  c.bar()->setValue(c.bar()->maximum());
  stream(4);
  EXPECT_EQ(c.bar()->value(), c.bar()->maximum());

  // 239 pixels above the end still follows.
  c.layOut();
  // Just inside the limit, so a single new line is enough to bring the view back to the end.
  c.bar()->setValue(c.bar()->maximum() - 239);
  stream(1);
  EXPECT_EQ(c.bar()->value(), c.bar()->maximum());
}

TEST(AIChatColumn, AnimatedFollowEndsAtTheEndAndTheContentIsCentredAt780) {
  // Reduced motion is off here, so a follow is animated, and 1100 leaves room on both sides of the
  // 780-wide content.
  Column c(false, {1100, 600});
  ASSERT_TRUE(c.shown);
  std::vector<AITurnInfo> stored;
  for (int i = 12; i >= 1; --i) stored.push_back(turnRecord(QStringLiteral("t%1").arg(i), QStringLiteral("completed")));
  stored.front().state = QStringLiteral("chatting");
  c.page.fake.script->turn = [](QString id) -> AIResult<AITurnInfo> {
    return turnRecord(id, QStringLiteral("chatting"));
  };
  c.page.open(stored);
  c.layOut();
  // The opening scroll has to be over before the spy is attached, or it could be counted with the
  // one under test.
  ASSERT_TRUE(waitUntil([&] { return c.bar()->value() == c.bar()->maximum(); }, 60000));
  QSignalSpy jumps(c.column, &AIChatColumn::scrolledToEnd);
  // Five lines in a single token ask for one follow, not one for each line.
  c.tell(event(AIEvTextDelta{QStringLiteral("一\n二\n三\n四\n五")}, 2));
  ASSERT_EQ(jumps.size(), 1);
  EXPECT_TRUE(jumps.last().at(0).toBool());
  // The position is meaningful only once the animation has stopped; before that the bar may still
  // be on its way.
  ASSERT_TRUE(waitUntil([&] { return c.column->followAnimation().state() == QAbstractAnimation::Stopped; }, 60000));
  EXPECT_EQ(c.bar()->value(), c.bar()->maximum());

  // 780 wide, centred in the scroll area's width.
  QWidget* rowWidget = c.column->row(QStringLiteral("t1"));
  const QRect inArea(rowWidget->mapTo(c.column->scrollArea()->viewport(), QPoint(0, 0)), rowWidget->size());
  EXPECT_EQ(inArea.width(), AIChatColumn::kContentMaxWidth);
  const int viewport = c.column->scrollArea()->viewport()->width();
  // Compares the left margin with the right one. In a viewport of 1100 a row from 160 to 939
  // leaves 160 and 1100 - 939 - 1 = 160; up to 2 pixels are allowed for rounding.
  EXPECT_LE(std::abs(inArea.left() - (viewport - inArea.right() - 1)), 2);
}

TEST(AIChatColumn, TheConsentCardIsAddedBelowTheRowsWhileDueAndNotUnderAGate) {
  Column c;
  ASSERT_TRUE(c.shown);
  AIConfig config = test::configWithPrices({{"standard", 4}}, std::nullopt);
  // The gate asks for consent and names the notice, which is what makes the prompt due once the
  // conversation is open.
  config.gate = AIGate{QStringLiteral("consent_required"), QStringLiteral("notice"), std::nullopt, std::nullopt};
  c.page.configure(config);
  c.page.open({turnRecord(QStringLiteral("t1"), QStringLiteral("completed"))});
  settle();
  ASSERT_TRUE(c.column->consentPromptDue());
  ASSERT_NE(c.column->consentPrompt(), nullptr);
  EXPECT_TRUE(c.column->consentPrompt()->isVisible());
  QWidget* last = c.column->rows().back();
  // Both points are mapped to the transcript page first, as the card's top and the last row's
  // bottom can be compared only in one coordinate system.
  EXPECT_GT(c.column->consentPrompt()->mapTo(c.column->transcriptPage(), QPoint(0, 0)).y(),
            last->mapTo(c.column->transcriptPage(), QPoint(0, last->height())).y());
  // The prompt's word closes the signature, so a prompt that appears or goes changes it even when
  // no turn does.
  EXPECT_TRUE(c.column->signature().endsWith(QLatin1String("notice")));
  // Given: the card goes.
  c.page.model->publish([](AIImageViewModel::Published& state) { state.consentAccepted = true; });
  settle();
  // The card is gone altogether, not just hidden, and the signature ends in the word for no prompt
  // again.
  EXPECT_EQ(c.column->consentPrompt(), nullptr);
  EXPECT_TRUE(c.column->signature().endsWith(QLatin1String("notNeeded")));
}

TEST(AIChatColumn, NoConversationShowsTheEmptyPageAndEveryTextIsInTheTable) {
  Column c;
  ASSERT_TRUE(c.shown);
  EXPECT_TRUE(c.column->showsEmptyState());
  EXPECT_EQ(c.column->pages()->currentWidget(), c.column->emptyPage());
  // No turns and no prompt leave just the count and the word, without the parts of a turn state.
  EXPECT_EQ(c.column->signature(), QStringLiteral("0|notNeeded"));
  // Looks the keys up by name, and a failure prints the key that is missing from the table.
  for (const char* key : {"desktop.aiimage.a11y.chat", "desktop.aiimage.assistant.name", "desktop.aiimage.turn.again",
                          "desktop.aiimage.turn.frozen", "desktop.aiimage.turn.slow", "desktop.aiimage.composer.direct",
                          "desktop.aiimage.vector.tag.transparent", "desktop.aiimage.a11y.refImage"})
    EXPECT_TRUE(l10n::hasKey(QString::fromLatin1(key))) << key;
  // The frozen text must have exactly one place to fill in.
  EXPECT_EQ(l10n::placeholderCount(QStringLiteral("desktop.aiimage.turn.frozen")), 1);
  // An open conversation without turns shows the transcript.
  c.page.open({});
  settle();
  // The empty page depends on whether a conversation is open and not on the number of turns, which
  // is 0 in both halves of this test.
  EXPECT_FALSE(c.column->showsEmptyState());
  EXPECT_EQ(c.column->pages()->currentWidget(), c.column->transcriptPage());
}

}  // namespace
}  // namespace kelvane
