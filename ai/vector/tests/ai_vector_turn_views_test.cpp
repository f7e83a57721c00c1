// The rules of the turn block and the status row: the result box of every plan, canvas and image
// size; the choice of the status row's form from its measurements; step labels, shown labels and
// the accessibility label; the turn block's choice of card; the local turn's stop.
#include <QApplication>

#include <gtest/gtest.h>

#include <limits>

#include "../../session/tests/ai_page_fixture.h"
#include "ai_vector_status_row.h"
#include "ai_vector_turn_block.h"
#include "desktop_testing.h"
#include "l10n.h"

namespace kelvane {
namespace {

const bool kApplication =
    test::addApplicationEnvironment<QApplication>("kelvane-ai-vector-turn-rules-test", [] { test::programHome(); });

QString text(const char* key, const QStringList& arguments = {}) {
  return l10n::localizedString(QString::fromLatin1(key), arguments);
}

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
    slot.image = image;
    EXPECT_EQ(AIVectorTurnBlock::aspectBox(AIVectorTurnBlock::aspectRatio(state, slot)), c.box) << c.name;
  }
  EXPECT_EQ(AIVectorTurnBlock::aspectBox(std::numeric_limits<double>::quiet_NaN()), QSizeF(400, 400));
  EXPECT_EQ(AIVectorTurnBlock::aspectBox(std::numeric_limits<double>::infinity()), QSizeF(400, 400));
  EXPECT_EQ(AIVectorTurnBlock::aspectBox(0), QSizeF(400, 400));
}

TEST(AIVectorTurnBlock, ATurnWithoutSlotsDrawsAndOnlyAVectorImageShowsTheResult) {
  const AISlotUI first = AIVectorTurnBlock::shownSlot(AITurnUIState{});
  EXPECT_EQ(first.index, 0);
  EXPECT_EQ(first.card, AISlotUI::Card::drawing);
  EXPECT_EQ(first.step, 1);
  EXPECT_FALSE(first.image.has_value());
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
  AISlotUI raster = done;
  raster.image->kind = QStringLiteral("raster");
  state.imageSlots = {raster};
  empty.setState(state);
  EXPECT_EQ(empty.resultBlock(), nullptr);
  EXPECT_TRUE(empty.caption()->isHidden()) << "done without a vector image: no caption";
}

TEST(AIVectorStatusRow, TheMostDetailedFormThatFitsWithHalfAPointToSpare) {
  const std::map<int, double> ideal{{1, 300}, {2, 240}, {3, 180}};
  struct Case {
    const char* name;
    AIVectorStatusMetrics metrics;
    std::optional<int> level;
  };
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
  EXPECT_EQ(AIVectorStatusRow::stepLabel(2, steps), text("desktop.aiimage.vector.step.refining"));
  EXPECT_EQ(AIVectorStatusRow::stepsAccessibilityLabel(steps), text("desktop.aiimage.vector.step.analyzing"))
      << "no active step";
  steps.step3Label = AIVectorStep3Label::refiningRound(2, 3);
  EXPECT_EQ(AIVectorStatusRow::stepLabel(2, steps), text("desktop.aiimage.vector.step.refiningRound", {"2", "3"}));
  steps.steps = {AIVectorStepState::done, AIVectorStepState::done, AIVectorStepState::active,
                 AIVectorStepState::pending};
  EXPECT_EQ(AIVectorStatusRow::stepsAccessibilityLabel(steps), AIVectorStatusRow::stepLabel(2, steps));
  steps.step3Label = AIVectorStep3Label::onePass();
  steps.steps[2] = AIVectorStepState::skipped;
  EXPECT_EQ(AIVectorStatusRow::stepLabel(2, steps), text("desktop.aiimage.vector.step.onePass"));
  EXPECT_TRUE(AIVectorStatusRow::onePassCase(2, steps));
  EXPECT_FALSE(AIVectorStatusRow::onePassCase(1, steps));
  steps.step3Label.reset();
  EXPECT_FALSE(AIVectorStatusRow::onePassCase(2, steps)) << "skipped without a single pass";
  using S = AIVectorStepState;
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
  const int plain = row.heightForWidth(600);
  slot.serverStage = QStringLiteral("queued");
  slot.queuePosition = 3;
  row.setSlot(slot);
  ASSERT_EQ(row.steps().queuePosition, std::optional<qint64>(3));
  EXPECT_EQ(row.queueText(), text("desktop.aiimage.vector.step.queue", {"3"}));
  EXPECT_GT(row.heightForWidth(600), plain);
  EXPECT_TRUE(row.accessibleName().startsWith(row.queueText()));
}

}  // namespace
}  // namespace kelvane
