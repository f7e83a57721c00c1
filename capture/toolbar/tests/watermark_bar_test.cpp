// The watermark bar over a real overlay model: one undo step per editing run, nothing for the
// colour already chosen, the percentage, Return closing the panel, remove and undo, and the
// selected size chip in light and dark.
#include <gtest/gtest.h>

#include <QApplication>
#include <QInputMethodEvent>
#include <QTest>

#include "color_chooser.h"
#include "tool_buttons.h"
#include "toolbar_colors.h"
#include "toolbar_testing.h"
#include "watermark_bar.h"

namespace kelvane::toolbar {
namespace {

class WatermarkBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model_ = test::annotatingModel();
    model_->toggleWatermarkPanel();
    ASSERT_TRUE(model_->watermark());
  }
  std::unique_ptr<WatermarkBar> open(ui::ColorScheme scheme = ui::ColorScheme::light) {
    auto bar = std::make_unique<WatermarkBar>(*model_, ColorPanelPlacement{}, scheme);
    bar->show();
    return bar;
  }
  std::unique_ptr<KVOverlayModel> model_;
};

TEST_F(WatermarkBarTest, OneEditingRunIsOneUndoStep) {
  const KVWatermark atOpening = *model_->watermark();
  const std::size_t steps = model_->undoStack().size();
  auto bar = open();
  EXPECT_EQ(bar->textField()->text(), atOpening.text);
  EXPECT_EQ(bar->opacityLabel()->text(), QStringLiteral("20%"));
  bar->opacitySlider()->setValue(450);
  EXPECT_DOUBLE_EQ(model_->watermark()->opacity, 0.45);
  EXPECT_EQ(bar->opacityLabel()->text(), QStringLiteral("45%"));
  bar->textField()->setFocus();
  bar->textField()->selectAll();
  // Chinese text arrives from the input method as one committed string.
  QInputMethodEvent typed;
  typed.setCommitString(QStringLiteral("机密文件"));
  QApplication::sendEvent(bar->textField(), &typed);
  EXPECT_EQ(model_->watermark()->text, QStringLiteral("机密文件"));
  QTest::mouseClick(bar->sizeChip(2), Qt::LeftButton);
  EXPECT_EQ(model_->watermark()->sizeIndex, 2);
  ColorChooser* chooser = bar->colorChooser();
  QTest::mouseClick(chooser, Qt::LeftButton, {}, chooser->swatches()[6].circle.center().toPoint());
  EXPECT_EQ(model_->watermark()->colorHex, QStringLiteral("#FFFFFF"));
  // The opening pushed one step already; the whole run adds none.
  EXPECT_EQ(model_->undoStack().size(), steps);
  // The last values are what the next watermark starts from.
  EXPECT_EQ(KVWatermark::load().text, QStringLiteral("机密文件"));

  // The text the model keeps (30 characters) is what the field shows.
  bar->textField()->selectAll();
  QTest::keyClicks(bar->textField(), QString(40, QLatin1Char('x')));
  EXPECT_EQ(bar->textField()->text(), QString(30, QLatin1Char('x')));

  // Characters are what the reader sees: a thumb with its skin tone counts once.
  const QString thumb = QStringLiteral("\U0001F44D\U0001F3FD");
  bar->textField()->selectAll();
  QInputMethodEvent emoji;
  emoji.setCommitString(thumb.repeated(31));
  QApplication::sendEvent(bar->textField(), &emoji);
  EXPECT_EQ(bar->textField()->text(), thumb.repeated(30));

  // The opening created the watermark: one undo takes it away again.
  model_->undo();
  EXPECT_FALSE(model_->watermark());
  // Without a watermark the bar shows the stored one, an empty field, and edits do nothing.
  EXPECT_EQ(bar->textField()->text(), QString());
  bar->opacitySlider()->setValue(100);
  EXPECT_FALSE(model_->watermark());
}

TEST_F(WatermarkBarTest, UndoAfterARunRestoresTheWatermarkAsItWasAtOpening) {
  model_->setWatermarkPanelOpen(false);
  model_->toggleWatermarkPanel();
  const KVWatermark atOpening = *model_->watermark();
  auto bar = open();
  bar->opacitySlider()->setValue(450);
  bar->textField()->setFocus();
  bar->textField()->selectAll();
  QTest::keyClicks(bar->textField(), QStringLiteral("draft"));
  EXPECT_EQ(model_->watermark()->text, QStringLiteral("draft"));
  model_->undo();
  ASSERT_TRUE(model_->watermark());
  EXPECT_EQ(*model_->watermark(), atOpening);
  EXPECT_EQ(bar->textField()->text(), atOpening.text);
  EXPECT_EQ(bar->opacityLabel()->text(), QStringLiteral("20%"));
}

TEST_F(WatermarkBarTest, TheSelectedColourAgainChangesNothing) {
  auto bar = open();
  ColorChooser* chooser = bar->colorChooser();
  QTest::mouseClick(chooser, Qt::LeftButton, {}, chooser->swatches()[2].circle.center().toPoint());
  const std::size_t steps = model_->undoStack().size();
  const KVWatermark before = *model_->watermark();
  // A new run starts after closing and reopening the panel.
  model_->setWatermarkPanelOpen(false);
  model_->toggleWatermarkPanel();
  bar = open();
  chooser = bar->colorChooser();
  QTest::mouseClick(chooser, Qt::LeftButton, {}, chooser->swatches()[2].circle.center().toPoint());
  EXPECT_EQ(*model_->watermark(), before);
  EXPECT_EQ(model_->undoStack().size(), steps);
}

TEST_F(WatermarkBarTest, PercentageRoundsHalvesAway) {
  const struct {
    double opacity;
    const char* text;
  } cases[] = {{0.125, "13%"}, {0.05, "5%"}, {0.6, "60%"}, {0.2, "20%"}};
  for (const auto& c : cases) EXPECT_EQ(watermarkOpacityText(c.opacity), QString::fromLatin1(c.text));
  auto bar = open();
  model_->setWatermarkOpacity(0.125);
  EXPECT_EQ(bar->opacityLabel()->text(), QStringLiteral("13%"));
  // The slider's ends.
  bar->opacitySlider()->setValue(0);
  EXPECT_DOUBLE_EQ(model_->watermark()->opacity, 0.05);
  bar->opacitySlider()->setValue(5000);
  EXPECT_DOUBLE_EQ(model_->watermark()->opacity, 0.6);
}

TEST_F(WatermarkBarTest, ReturnClosesThePanelAndRemoveCanBeUndone) {
  auto bar = open();
  bar->textField()->setFocus();
  QTest::keyClick(bar->textField(), Qt::Key_Return);
  EXPECT_FALSE(model_->watermarkPanelOpen());
  EXPECT_FALSE(model_->watermarkEditMerged());

  model_->toggleWatermarkPanel();
  bar = open();
  const KVWatermark kept = *model_->watermark();
  QTest::mouseClick(bar->removeButton(), Qt::LeftButton);
  EXPECT_FALSE(model_->watermark());
  EXPECT_FALSE(model_->watermarkPanelOpen());
  model_->undo();
  ASSERT_TRUE(model_->watermark());
  EXPECT_EQ(*model_->watermark(), kept);
}

TEST_F(WatermarkBarTest, SelectedSizeChipInBothSchemes) {
  for (ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    auto bar = open(scheme);
    const QImage image = bar->grab().toImage();
    const QColor fill = image.pixelColor(QPointF(bar->cardRect().left() + 6, bar->cardRect().center().y()).toPoint());
    EXPECT_TRUE(test::near(fill, scheme == ui::ColorScheme::dark ? hex("#131A24") : hex("#FFFFFF")));
    // Size index 1 is selected: some pixel of its letter has the accent colour, none of the others'.
    const auto hasAccent = [&](int index) {
      QWidget* chip = bar->sizeChip(index);
      const QRect area(chip->mapTo(bar.get(), QPoint(0, 0)), chip->size());
      for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
          if (test::near(image.pixelColor(x, y), selectedAccent(scheme), 12)) return true;
      return false;
    };
    EXPECT_FALSE(hasAccent(0));
    EXPECT_TRUE(hasAccent(1));
    EXPECT_FALSE(hasAccent(2));
  }
}

}  // namespace
}  // namespace kelvane::toolbar
