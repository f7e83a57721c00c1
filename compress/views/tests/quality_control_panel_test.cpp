// The quality panel as the workspace shows it: defaults, the one-time nudge, the empty-workspace
// hint and the rail of a recompression.
#include "quality_control_panel.h"
#include "quality_slider.h"
#include "quality_value_field.h"
#include "recompress_rail.h"
#include "target_size_input.h"
#include "views_testing.h"

namespace kelvane {
namespace {

using test::waitUntil;

// Drives a QualityControlPanel bound to the fixture's model and checks what it shows after clicks
// on the panel and direct changes to the model. SetUp builds the model first because the panel
// takes it by reference, and TearDown drops the panel before the base class cleans up. Segment 0
// of the mode switch is quality and segment 1 is size. The last case also steers a recompression
// through the fixture's clock and hold flag.
class Panel : public test::ViewsTest {
 protected:
  void SetUp() override {
    ViewsTest::SetUp();
    makeModel();
    panel = std::make_unique<QualityControlPanel>(*model);
    panel->resize(640, 220);
    panel->show();
  }
  void TearDown() override {
    panel.reset();
    ViewsTest::TearDown();
  }
  std::unique_ptr<QualityControlPanel> panel;
};

TEST_F(Panel, StartsAtQuality80AndTheDefaultTargetChip) {
  EXPECT_FALSE(panel->showsSizeRow());
  EXPECT_EQ(panel->slider()->value(), 80);
  EXPECT_EQ(panel->qualityField()->text(), "80");
  EXPECT_EQ(panel->modeSwitch()->selectedIndex(), 0);

  panel->modeSwitch()->segment(1)->click();
  EXPECT_EQ(model->customMode(), KVCustomControlMode::size);
  EXPECT_TRUE(panel->showsSizeRow());
  std::vector<bool> selected;
  for (auto* chip : panel->presetChips()) selected.push_back(chip->selected());
  // The second chip is the 200 KB preset, which matches the model's starting target.
  EXPECT_EQ(selected, (std::vector<bool>{false, true, false, false}));

  // Back to quality: the slider shows the stored quality.
  model->setCustomQuality(64);
  panel->modeSwitch()->segment(0)->click();
  EXPECT_FALSE(panel->showsSizeRow());
  EXPECT_EQ(panel->slider()->value(), 64);
}

TEST_F(Panel, TheNudgeComesOncePerLaunchAndHidesTheEmptyHint) {
  struct Step {
    const char* what;
    std::function<void()> act;
    bool nudge;
    bool hint;
  };
  // The rows run in order on one panel and model, so each starts from the state the last one left.
  // 50 brings no nudge and 49 does; once dismissed, neither 10 nor the switch to size brings it
  // back.
  const Step steps[] = {
      {"start", [] {}, false, true},
      {"quality 50", [this] { model->setCustomQuality(50); }, false, true},
      {"quality 49", [this] { model->setCustomQuality(49); }, true, false},
      {"dismissed", [this] { static_cast<QAbstractButton*>(panel->nudgeDismissButton())->click(); }, false, true},
      {"quality 10 again", [this] { model->setCustomQuality(10); }, false, true},
      {"switch to size", [this] { panel->modeSwitch()->segment(1)->click(); }, false, true},
  };
  for (const Step& s : steps) {
    s.act();
    EXPECT_EQ(panel->showsNudge(), s.nudge) << s.what;
    EXPECT_EQ(panel->showsEmptyHint(), s.hint) << s.what;
  }
  EXPECT_FALSE(model->qualityNudgeVisible());
}

TEST_F(Panel, SwitchingToSizeNudgesTooAndFilesHideTheHint) {
  panel->modeSwitch()->segment(1)->click();
  EXPECT_TRUE(panel->showsNudge());
  EXPECT_FALSE(panel->showsEmptyHint());
  static_cast<QAbstractButton*>(panel->nudgeDismissButton())->click();
  EXPECT_TRUE(panel->showsEmptyHint());
  // The nudge is already dismissed here, so the hint goes because the workspace now holds a file.
  addCompressedPicture();
  EXPECT_FALSE(panel->showsNudge());
  EXPECT_FALSE(panel->showsEmptyHint());
}

TEST_F(Panel, ARecompressionSwapsTheHairlineForTheRail) {
  addCompressedPicture();
  EXPECT_FALSE(panel->showsRail());
  EXPECT_EQ(panel->topEdgeHeight(), 1);
  // Taken while the hairline is 1 pixel high; the 2 pixel rail must later push the rows down by
  // exactly 1.
  const int rowsTop = panel->modeSwitch()->mapTo(panel.get(), QPoint()).y();

  // Set before the mode change, so that the recompression is still running while the rail is
  // checked.
  hold = true;
  model->selectCustomMode();
  // The recompression starts only after the settle delay, which the test clock skips without real
  // waiting.
  clock.advance(WorkspaceViewModel::kSettleDelay);
  ASSERT_TRUE(model->isRecompressing());
  // Lets pending layout work run before positions are read.
  QApplication::processEvents();
  EXPECT_TRUE(panel->showsRail());
  EXPECT_EQ(panel->topEdgeHeight(), 2);
  EXPECT_EQ(panel->modeSwitch()->mapTo(panel.get(), QPoint()).y(), rowsTop + 1);
  // The bar sweeps.
  auto* rail = panel->findChild<KVRecompressRail*>();
  ASSERT_NE(rail, nullptr);
  EXPECT_TRUE(rail->moving());
  const double first = rail->phase();
  EXPECT_TRUE(waitUntil([&] { return rail->phase() != first; }, 3000));

  hold = false;
  ASSERT_TRUE(waitUntil([this] { return !model->isRecompressing(); }, 60000));
  EXPECT_FALSE(panel->showsRail());
  EXPECT_EQ(panel->topEdgeHeight(), 1);
}

}  // namespace
}  // namespace kelvane
