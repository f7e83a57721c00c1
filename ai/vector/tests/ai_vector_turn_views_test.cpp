// The rules of the turn block and the status row: the result box of every plan, canvas and image
// size; the choice of the status row's form from its measurements; step labels, shown labels and
// the accessibility label; the turn block's choice of card; the local turn's stop.
#include <QApplication>
#include <QHelpEvent>
#include <QToolTip>

#include <gtest/gtest.h>

#include <limits>

#include "../../session/tests/ai_page_fixture.h"
#include "ai_image_loader.h"
#include "ai_vector_status_row.h"
#include "ai_vector_turn_block.h"
#include "desktop_testing.h"
#include "l10n.h"
#include "theme.h"

namespace kelvane {
namespace {

// Checks the vectorisation turn's views inside one process, from plain rules up to painted pixels.
// The static rules are fed tables of inputs and expected results. The widget tests build a block,
// row or card on the model of a test::Page, hand it a new state or slot, and read the outcome back
// from its accessors or from an image of it. Previews come from an in-memory source installed as
// the process-wide default, which has to be in place before a card is made and has to outlive it.
// Animations are paused and moved by setting their time, so what is checked midway does not depend
// on the machine's speed.
const bool kApplication =
    test::addApplicationEnvironment<QApplication>("kelvane-ai-vector-turn-rules-test", [] { test::programHome(); });

// Expected texts go through the same lookup as the widgets' own, so a test checks the key and the
// order of its arguments, not the wording of one language.
QString text(const char* key, const QStringList& arguments = {}) {
  return l10n::localizedString(QString::fromLatin1(key), arguments);
}

// The ratio comes from the first source with usable sides: the plan, then the canvas, then the
// image, then a square. 1600 x 400 gives a ratio of 4, so 400 wide would be 100 high, and the
// height is raised to 120. The box then no longer has the plan's exact shape.
TEST(AIVectorTurnBlock, TheBoxKeepsTheLongSideAt400AndTheShortOneAtLeast120) {
  struct Case {
    const char* name;
    std::optional<std::pair<qint64, qint64>> plan;
    std::optional<AISize> canvas;
    std::pair<qint64, qint64> image;
    QSizeF box;
  };
  const Case cases[] = {
      {"plan 1600 x 400", std::pair<qint64, qint64>{1600, 400}, AISize{100, 100}, {100, 100}, {400, 120}},
      {"plan 400 x 1600", std::pair<qint64, qint64>{400, 1600}, std::nullopt, {0, 0}, {120, 400}},
      {"plan 800 x 600", std::pair<qint64, qint64>{800, 600}, AISize{600, 800}, {600, 800}, {400, 300}},
      {"plan with a zero side: the canvas",
       std::pair<qint64, qint64>{0, 600},
       AISize{600, 800},
       {100, 100},
       {300, 400}},
      {"no canvas: the image", std::nullopt, AISize{0, 800}, {1000, 500}, {400, 200}},
      {"nothing: a square", std::nullopt, std::nullopt, {0, 0}, {400, 400}},
  };
  for (const Case& c : cases) {
    AITurnUIState state;
    // An absent plan or canvas stays unset, which is a different input from one present with a
    // zero side. Both have to fall through to the next source: the plan 0 x 600 gives way to the
    // canvas, and the canvas 0 x 800 to the image.
    if (c.plan) {
      state.plan = AIPlanUI{};
      state.plan->width = c.plan->first;
      state.plan->height = c.plan->second;
    }
    AISlotUI slot;
    AIImageInfo image;
    image.kind = QStringLiteral("vector");
    image.width = c.image.first;
    image.height = c.image.second;
    if (c.canvas) {
      image.vector = AIVectorInfo{};
      image.vector->canvas = *c.canvas;
    }
    // The slot has an image in every case, so "nothing" means an image of 0 x 0 and not a missing
    // one.
    slot.image = image;
    EXPECT_EQ(AIVectorTurnBlock::aspectBox(AIVectorTurnBlock::aspectRatio(state, slot)), c.box) << c.name;
  }
  // A ratio that is not a finite positive number has no usable box. Zero, infinity and NaN end in
  // the same square as a turn without sizes; NaN needs care because every ordered comparison with
  // it is false.
  EXPECT_EQ(AIVectorTurnBlock::aspectBox(std::numeric_limits<double>::quiet_NaN()), QSizeF(400, 400));
  EXPECT_EQ(AIVectorTurnBlock::aspectBox(std::numeric_limits<double>::infinity()), QSizeF(400, 400));
  EXPECT_EQ(AIVectorTurnBlock::aspectBox(0), QSizeF(400, 400));
}

TEST(AIVectorTurnBlock, ATurnWithoutSlotsDrawsAndOnlyAVectorImageShowsTheResult) {
  // A state without slots still yields a slot to draw, so callers need no case of their own for an
  // empty list.
  const AISlotUI first = AIVectorTurnBlock::shownSlot(AITurnUIState{});
  EXPECT_EQ(first.index, 0);
  EXPECT_EQ(first.card, AISlotUI::Card::drawing);
  EXPECT_EQ(first.step, 1);
  EXPECT_FALSE(first.image.has_value());
  // The result needs a done card, an image and the kind "vector" together. The slot is built up
  // one condition at a time, so each refusal has a single cause.
  AISlotUI done;
  done.card = AISlotUI::Card::done;
  EXPECT_FALSE(AIVectorTurnBlock::showsResult(done));
  done.image = AIImageInfo{};
  done.image->kind = QStringLiteral("raster");
  EXPECT_FALSE(AIVectorTurnBlock::showsResult(done));
  done.image->kind = QStringLiteral("vector");
  EXPECT_TRUE(AIVectorTurnBlock::showsResult(done));

  test::Page page;
  AITurnUIState state;
  state.phase = AITurnPhase::drawing;
  AIVectorTurnBlock empty(*page.model, QStringLiteral("t1"), state);
  ASSERT_NE(empty.workingCard(), nullptr);
  EXPECT_EQ(empty.workingCard()->size(), QSize(400, 400));
  EXPECT_FALSE(empty.caption()->key().has_value()) << "no progress yet: an empty caption";
  // The copy is taken while the kind is still "vector", so it has to be set back to raster. Phase
  // and plan stay as they were, and only the slot list changes for setState.
  AISlotUI raster = done;
  raster.image->kind = QStringLiteral("raster");
  state.imageSlots = {raster};
  empty.setState(state);
  EXPECT_EQ(empty.resultBlock(), nullptr);
  // The block is never shown, so isVisible() would be false whatever the caption did. isHidden()
  // tells whether the caption itself was hidden.
  EXPECT_TRUE(empty.caption()->isHidden()) << "done without a vector image: no caption";
}

TEST(AIVectorStatusRow, TheMostDetailedFormThatFitsWithHalfAPointToSpare) {
  // Ideal width of the row at each level, 1 being the most detailed. Levels are tried from 1
  // upwards and the first that fits wins.
  const std::map<int, double> ideal{{1, 300}, {2, 240}, {3, 180}};
  struct Case {
    const char* name;
    AIVectorStatusMetrics metrics;
    std::optional<int> level;
  };
  // A level fits when its ideal width is at most the offered width plus 0.5: 299.5 + 0.5 reaches
  // 300 and keeps level 1, while 299.4 + 0.5 is 299.9 and drops to level 2. Without an offered
  // width or a full set of measurements the answer is level 1. No value means that not even level
  // 3 fits. In the last case 250 is too narrow for 300, level 2 is passed over, and 180 fits.
  const Case cases[] = {
      {"nothing offered", {0, ideal}, 1},
      {"incomplete table", {100, {{1, 300}, {2, 240}}}, 1},
      {"empty table", {100, {}}, 1},
      {"wide", {400, ideal}, 1},
      {"0.5 narrower than level 1", {299.5, ideal}, 1},
      {"0.6 narrower than level 1", {299.4, ideal}, 2},
      {"between 2 and 1", {270, ideal}, 2},
      {"between 3 and 2", {200, ideal}, 3},
      {"below level 3", {170, ideal}, std::nullopt},
      {"a missing level counts as infinite", {250, {{1, 300}, {3, 180}, {4, 10}}}, 3},
  };
  for (const Case& c : cases) EXPECT_EQ(AIVectorStatusRow::layoutLevel(c.metrics), c.level) << c.name;
}

TEST(AIVectorStatusRow, StepLabelsShownLabelsAndTheAccessibilityLabel) {
  AIVectorStepsUI steps;
  // Steps are counted from 0, so 2 is the third one. Its label is the only one here that varies;
  // without a step3Label it is the plain refining text.
  EXPECT_EQ(AIVectorStatusRow::stepLabel(2, steps), text("desktop.aiimage.vector.step.refining"));
  EXPECT_EQ(AIVectorStatusRow::stepsAccessibilityLabel(steps), text("desktop.aiimage.vector.step.analyzing"))
      << "no active step";
  steps.step3Label = AIVectorStep3Label::refiningRound(2, 3);
  EXPECT_EQ(AIVectorStatusRow::stepLabel(2, steps), text("desktop.aiimage.vector.step.refiningRound", {"2", "3"}));
  steps.steps = {AIVectorStepState::done, AIVectorStepState::done, AIVectorStepState::active,
                 AIVectorStepState::pending};
  EXPECT_EQ(AIVectorStatusRow::stepsAccessibilityLabel(steps), AIVectorStatusRow::stepLabel(2, steps));
  steps.step3Label = AIVectorStep3Label::onePass();
  // The one-pass case needs the third step, the skipped state and the onePass label at once. The
  // lines below take away the step and then the label, and either is enough to end it.
  steps.steps[2] = AIVectorStepState::skipped;
  EXPECT_EQ(AIVectorStatusRow::stepLabel(2, steps), text("desktop.aiimage.vector.step.onePass"));
  EXPECT_TRUE(AIVectorStatusRow::onePassCase(2, steps));
  EXPECT_FALSE(AIVectorStatusRow::onePassCase(1, steps));
  steps.step3Label.reset();
  EXPECT_FALSE(AIVectorStatusRow::onePassCase(2, steps)) << "skipped without a single pass";
  using S = AIVectorStepState;
  // Labels give way as the level rises: in these cases level 2 drops the label of a done step, and
  // level 3 keeps only that of the active one.
  const std::vector<std::tuple<int, S, bool>> shown{
      {1, S::done, true},   {1, S::pending, true}, {2, S::done, false},    {2, S::active, true},  {2, S::skipped, true},
      {3, S::active, true}, {3, S::done, false},   {3, S::pending, false}, {3, S::skipped, false}};
  for (const auto& [level, state, expected] : shown)
    EXPECT_EQ(AIVectorStatusRow::labelShown(level, state), expected)
        << level << " " << aiVectorStepStateRaw(state).toStdString();
  EXPECT_EQ(AIVectorStatusRow::stepLabel(0, steps), text("desktop.aiimage.vector.step.analyzing"));
  EXPECT_EQ(AIVectorStatusRow::stepLabel(1, steps), text("desktop.aiimage.vector.step.reconstructing"));
  EXPECT_EQ(AIVectorStatusRow::stepLabel(3, steps), text("desktop.aiimage.vector.step.exporting"));
}

TEST(AIVectorStatusRow, TheQueueLineShowsOnlyWithAPosition) {
  test::Page page;
  AISlotUI slot;
  AIVectorStatusRow row(*page.model, QStringLiteral("t1"), slot);
  EXPECT_TRUE(row.queueText().isEmpty());
  // Measured at the same width as after the change, so the extra height can only come from the
  // slot's new content.
  const int plain = row.heightForWidth(600);
  slot.serverStage = QStringLiteral("queued");
  slot.queuePosition = 3;
  row.setSlot(slot);
  ASSERT_EQ(row.steps().queuePosition, std::optional<qint64>(3));
  EXPECT_EQ(row.queueText(), text("desktop.aiimage.vector.step.queue", {"3"}));
  EXPECT_GT(row.heightForWidth(600), plain);
  // The queue line comes first in the accessible name.
  EXPECT_TRUE(row.accessibleName().startsWith(row.queueText()));
}

// A drawing of one colour, four times as wide as high.
std::string plainSvg(const std::string& colour) {
  // The raw string ends at the first parenthesis followed by a quote, so the quote after fill=
  // belongs to the SVG and opens the attribute. The next literal starts with the quote that closes
  // it.
  return R"(<svg xmlns="http://www.w3.org/2000/svg" width="160" height="40"><rect width="160" height="40" fill=")" +
         colour + R"("/></svg>)";
}

// Pictures of one colour per address, as the loader fetches them.
struct Pictures {
  // Looked up when a load runs, so a test may add an address after the cards exist, as long as it
  // does so before handing that address to a slot.
  std::map<QString, QColor> colours;
  Pictures() {
    AIImageSource source;
    // The body has no co_await, so it finishes within the call. A suspension added here would make
    // the later use of the captured this depend on the lambda object still being alive.
    source.load = [this](QString url) -> QCoro::Task<std::optional<QByteArray>> {
      const auto found = colours.find(url);
      // An address without a colour loads nothing, which is a load that fails and not an empty
      // picture.
      if (found == colours.end()) co_return std::nullopt;
      co_return QByteArray::fromStdString(plainSvg(found->second.name().toStdString()));
    };
    source.remove = [](QString) {};
    AIAsyncImage::setDefaultSource(source);
  }
  // The installed source points at this object, so it is replaced before the map goes. Declare
  // Pictures ahead of the page and the card: locals are destroyed in reverse order, and the card
  // then goes first.
  ~Pictures() { AIAsyncImage::setDefaultSource({}); }
};

// Two such slots differ only in the preview's address, so going from one to the other changes
// nothing but the partial.
AISlotUI drawingWithPartial(const QString& url) {
  AISlotUI slot;
  slot.partialURL = url;
  return slot;
}

// `top` at `alpha` over `under`, as the painter blends them.
QColor over(QColor under, QColor top, double alpha) {
  // Red at 0.92 over the light background (239, 243, 249) gives 239 + 16 * 0.92 = 253.72, so 254,
  // then 19 and 20. The result is opaque, and the alpha of both inputs is ignored.
  const auto channel = [alpha](int u, int t) { return static_cast<int>(std::lround(u + (t - u) * alpha)); };
  return QColor(channel(under.red(), top.red()), channel(under.green(), top.green()),
                channel(under.blue(), top.blue()));
}

// The card's own painting at a point, without the glow and the capsule over it.
QColor ownPixel(QWidget& card, QPoint at) {
  QImage image(card.size(), QImage::Format_ARGB32);
  // A new QImage holds uninitialised memory, so it is cleared before anything is painted on it.
  image.fill(Qt::transparent);
  // Leaving out DrawChildren is what keeps the child widgets away. The painting happens within
  // this call, so the pixel shows the card's present state without waiting for a paint event.
  card.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
  return image.pixelColor(at);
}

bool near(QColor a, QColor b) {
  // Four steps per channel absorb the rounding of several blends on top of each other. Alpha is
  // not compared.
  return std::abs(a.red() - b.red()) <= 4 && std::abs(a.green() - b.green()) <= 4 && std::abs(a.blue() - b.blue()) <= 4;
}

TEST(AIVectorWorkingCard, ANewPartialComesInOverTheOldOneWhileItGoesOut) {
  // The background expected below is the light scheme's, so the desktop's own scheme must not
  // decide it.
  ui::ThemeWatcher::shared().pinScheme(ui::ColorScheme::light);
  Pictures pictures;
  pictures.colours = {{QStringLiteral("https://example.invalid/red.png"), Qt::red},
                      {QStringLiteral("https://example.invalid/blue.png"), Qt::blue}};
  test::Page page;
  AIVectorWorkingCard card(*page.model, QStringLiteral("t1"), drawingWithPartial("https://example.invalid/red.png"),
                           true, 14);
  card.resize(400, 120);
  // The fade is held where it starts the moment a partial has loaded, so that it is looked at
  // unhurried; the test moves it on.
  QVariantAnimation& fade = card.partialAnimation();
  // The card is both sender and context, so the connection ends with it. Only a running fade is
  // paused, which leaves later signals during the manual steps without effect.
  QObject::connect(&card, &AIVectorWorkingCard::layersChanged, &card, [&] {
    if (fade.state() == QAbstractAnimation::Running) fade.pause();
  });
  // The first partial may have come in before that connection: the card starts its loads when it
  // is made, and its picture is decoded on a worker thread that, on a busy machine, can finish
  // before the card awaits it, so the load ends inside the constructor. No event has run since, so
  // the fade is still at its start.
  if (fade.state() == QAbstractAnimation::Running) fade.pause();
  card.show();
  const QPoint middle(100, 60);  // under the partial, clear of the failure symbol
  const QColor background(0xEF, 0xF3, 0xF9);
  ASSERT_TRUE(test::waitUntil([&] { return card.showsPartial(); }, 60000));
  EXPECT_EQ(fade.duration(), 600);
  // Paused and not stopped: the fade did start and was then caught by the handler.
  EXPECT_EQ(fade.state(), QAbstractAnimation::Paused) << "the first partial fades in";
  EXPECT_EQ(card.partialOpacity(), 0.0);
  EXPECT_TRUE(card.leavingPartialLayer().isNull()) << "nothing to replace";
  // Setting the time works on a paused animation too, and reaching the full duration stops it. The
  // next partial therefore starts a fresh run, which the handler pauses again.
  fade.setCurrentTime(fade.duration());
  EXPECT_EQ(card.partialOpacity(), 1.0);
  EXPECT_TRUE(near(ownPixel(card, middle), over(background, Qt::red, 0.92)));

  // The next partial: the red one stays at full until the blue one has loaded, then they cross.
  card.setSlot(drawingWithPartial("https://example.invalid/blue.png"), true);
  EXPECT_TRUE(near(ownPixel(card, middle), over(background, Qt::red, 0.92))) << "no gap while the next one loads";
  ASSERT_TRUE(test::waitUntil([&] { return !card.leavingPartialLayer().isNull(); }, 60000));
  EXPECT_EQ(fade.state(), QAbstractAnimation::Paused);
  EXPECT_EQ(card.leavingPartialOpacity(), 1.0) << "the red one starts at full";
  // The easing curve is not assumed: the time moves on in steps of 2 ms until the new partial
  // reaches 0.4. The check below makes sure that the last step did not jump close to the end.
  int at = 0;
  while (at < fade.duration() && card.partialOpacity() < 0.4) fade.setCurrentTime(at += 2);
  ASSERT_LT(card.partialOpacity(), 0.7);
  EXPECT_NEAR(card.leavingPartialOpacity(), 1 - card.partialOpacity(), 1e-9);
  // The old partial is painted first and the new one over it, each at 0.92 times its own opacity.
  // At 0.4 for blue that is 0.552 for red and 0.368 for blue, so about 28% of the background shows
  // through, against 8% at rest.
  const QColor crossing =
      over(over(background, Qt::red, 0.92 * card.leavingPartialOpacity()), Qt::blue, 0.92 * card.partialOpacity());
  EXPECT_TRUE(near(ownPixel(card, middle), crossing))
      << ownPixel(card, middle).name().toStdString() << " " << crossing.name().toStdString();
  fade.setCurrentTime(fade.duration());
  EXPECT_TRUE(card.leavingPartialLayer().isNull()) << "the old one is gone once the new one is in";
  EXPECT_TRUE(near(ownPixel(card, middle), over(background, Qt::blue, 0.92)))
      << ownPixel(card, middle).name().toStdString() << " " << over(background, Qt::blue, 0.92).name().toStdString();

  // No longer drawing: the preview goes at once, mid-change too.
  pictures.colours[QStringLiteral("https://example.invalid/green.png")] = Qt::green;
  card.setSlot(drawingWithPartial("https://example.invalid/green.png"), true);
  ASSERT_TRUE(test::waitUntil([&] { return !card.leavingPartialLayer().isNull(); }, 60000));
  // The fade is still paused midway here, so both layers exist when the card is told to stop
  // drawing, and both have to go within this one call.
  AISlotUI failed;
  failed.card = AISlotUI::Card::failed;
  card.setSlot(failed, false);
  EXPECT_FALSE(card.showsPartial());
  EXPECT_TRUE(card.leavingPartialLayer().isNull());
  EXPECT_TRUE(near(ownPixel(card, middle), background));
}

TEST(AIVectorWorkingCard, UnderReducedMotionEachPartialTakesThePlaceAtOnce) {
  qputenv("KELVANE_REDUCE_MOTION", "1");
  ASSERT_TRUE(ui::ThemeWatcher::shared().reduceMotion());
  ui::ThemeWatcher::shared().pinScheme(ui::ColorScheme::light);
  Pictures pictures;
  pictures.colours = {{QStringLiteral("https://example.invalid/still-red.png"), Qt::red},
                      {QStringLiteral("https://example.invalid/still-blue.png"), Qt::blue}};
  test::Page page;
  AIVectorWorkingCard card(*page.model, QStringLiteral("t1"),
                           drawingWithPartial("https://example.invalid/still-red.png"), true, 14);
  card.resize(400, 120);
  card.show();
  ASSERT_TRUE(test::waitUntil([&] { return card.showsPartial(); }, 60000));
  EXPECT_EQ(card.partialOpacity(), 1.0);
  EXPECT_NE(card.partialAnimation().state(), QAbstractAnimation::Running);
  card.setSlot(drawingWithPartial("https://example.invalid/still-blue.png"), true);
  // With reduced motion no leaving layer appears to wait for, so the wait is on the painted colour
  // itself.
  ASSERT_TRUE(test::waitUntil(
      [&] { return near(ownPixel(card, QPoint(100, 60)), over(QColor(0xEF, 0xF3, 0xF9), Qt::blue, 0.92)); }, 60000));
  EXPECT_TRUE(card.leavingPartialLayer().isNull());
  EXPECT_EQ(card.partialOpacity(), 1.0);
  EXPECT_NE(card.partialAnimation().state(), QAbstractAnimation::Running);
}

TEST(AIVectorStatusRow, AChipThatChangesStateGoesOverToItsNewLookIn140Milliseconds) {
  using S = AIVectorStepState;
  const ui::ColorScheme light = ui::ColorScheme::light;
  ui::ThemeWatcher::shared().pinScheme(light);
  // A part that comes or goes fades in its own colour, never through black.
  const AIVectorChipLook pending = AIVectorStatusRow::chipLook(S::pending, false, light);
  const AIVectorChipLook skipped = AIVectorStatusRow::chipLook(S::skipped, false, light);
  const AIVectorChipLook half = AIVectorChipLook::between(pending, skipped, 0.5);
  // QColor::rgb() leaves the alpha out, so the colour is compared here and the fading separately.
  // The tolerance of 1 covers the integer halving: 255 / 2 is 127, where rounding would give 128.
  EXPECT_EQ(half.fill.rgb(), pending.fill.rgb());
  EXPECT_NEAR(half.fill.alpha(), pending.fill.alpha() / 2, 1);
  EXPECT_EQ(half.outline.rgb(), skipped.outline.rgb());
  EXPECT_EQ(AIVectorStatusRow::chipLook(S::skipped, true, light), AIVectorStatusRow::chipLook(S::done, false, light))
      << "the one-pass case looks done";

  test::Page page;
  AISlotUI slot;
  slot.vectorProgress = AIVectorProgress{};
  slot.vectorProgress->phase = AIVectorPhase::analyzing;
  AIVectorStatusRow row(*page.model, QStringLiteral("t1"), slot);
  EXPECT_NE(row.chipAnimation().state(), QAbstractAnimation::Running) << "the first look is there at once";
  EXPECT_EQ(row.chipLookNow(0), AIVectorStatusRow::chipLook(S::active, false, light));

  // Moving on one phase changes two chips at once: the first goes from active to done and the
  // second from pending to active, while the third stays pending.
  slot.vectorProgress->phase = AIVectorPhase::reconstructing;
  row.setSlot(slot);
  QVariantAnimation& change = row.chipAnimation();
  ASSERT_EQ(change.state(), QAbstractAnimation::Running);
  EXPECT_EQ(change.duration(), 140);
  EXPECT_EQ(row.chipLookNow(0), AIVectorStatusRow::chipLook(S::active, false, light)) << "it starts where it was";
  change.pause();
  // Half of the 140 ms. How far the look has come by then is left open, so the checks only ask for
  // values strictly between the two ends.
  change.setCurrentTime(70);
  const AIVectorChipLook active = AIVectorStatusRow::chipLook(S::active, false, light);
  const AIVectorChipLook lit = row.chipLookNow(1);
  EXPECT_GT(lit.halo.alpha(), 0);
  EXPECT_LT(lit.halo.alpha(), active.halo.alpha()) << "the halo on its way in";
  EXPECT_NE(lit.fill, pending.fill);
  EXPECT_NE(lit.fill, active.fill);
  EXPECT_EQ(row.chipLookNow(2), pending) << "an unchanged chip does not move";
  change.setCurrentTime(change.duration());
  EXPECT_EQ(row.chipLookNow(0), AIVectorStatusRow::chipLook(S::done, false, light));
  EXPECT_EQ(row.chipLookNow(1), active);

  // Each chip's tooltip is its label.
  row.resize(row.sizeHint());
  row.show();
  // Paints the row at once, without waiting for the window system to expose it.
  row.grab();
  for (int i : {0, 1, 3}) {
    const QPoint at = row.chipRect(i).center().toPoint();
    // A tooltip request is sent directly, which avoids the hover delay and the real pointer. It is
    // handled before sendEvent returns, so the text can be read on the next line.
    QHelpEvent help(QEvent::ToolTip, at, row.mapToGlobal(at));
    QApplication::sendEvent(&row, &help);
    EXPECT_EQ(QToolTip::text(), AIVectorStatusRow::stepLabel(i, row.steps())) << i;
  }
}

}  // namespace
}  // namespace kelvane
