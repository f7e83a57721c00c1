// The beautify bar: rounded slider writes, the value labels, the reset button and the frame's
// colours in both schemes.
#include <gtest/gtest.h>

#include <QGraphicsOpacityEffect>
#include <QTest>

#include "beautify_bar.h"
#include "overlay_bars.h"
#include "toolbar_testing.h"

namespace kelvane::toolbar {
namespace {

// Builds a BeautifyBar over a binding to the fixture's own value_, so a slider move or a reset
// click lands in value_ and adds to writes_. open() sets the starting value, clears the count and
// makes a fresh bar. Tests then compare the stored value with the labels and the reset button's
// state. The last test swaps the binding for an overlay model and also reads the saved settings
// back.
class BeautifyBarTest : public ::testing::Test {
 protected:
  void open(KVBeautify start, ui::ColorScheme scheme = ui::ColorScheme::light) {
    value_ = start;
    writes_ = 0;
    bar_ = std::make_unique<BeautifyBar>(ui::KVBinding<KVBeautify>{[this] { return value_; },
                                                                   [this](const KVBeautify& v) {
                                                                     value_ = v;
                                                                     ++writes_;
                                                                   }},
                                         scheme);
    bar_->show();
  }
  double resetOpacity() const {
    return static_cast<QGraphicsOpacityEffect*>(bar_->resetButton()->graphicsEffect())->opacity();
  }

  KVBeautify value_;
  int writes_ = 0;
  std::unique_ptr<BeautifyBar> bar_;
};

TEST_F(BeautifyBarTest, SliderWritesWholeNumbers) {
  open({});
  // Slider positions are hundredths of a setting: 1260 stands for 12.6, which is rounded to 13
  // before it is written.
  bar_->slider(BeautifyBar::radius)->setValue(1260);
  EXPECT_EQ(value_.radius, 13);
  EXPECT_EQ(bar_->valueLabel(BeautifyBar::radius)->text(), QStringLiteral("13"));
  EXPECT_EQ(value_.shadow, 0);
}

TEST_F(BeautifyBarTest, StoredFractionShowsCutOff) {
  open({7.8, 0, 0});
  EXPECT_EQ(bar_->valueLabel(BeautifyBar::radius)->text(), QStringLiteral("7"));
  // Showing 7 for 7.8 must not store the 7: a write while the bar is being built would change the
  // user's value without any input.
  EXPECT_EQ(writes_, 0);
}

TEST_F(BeautifyBarTest, ResetIsDimmedAndInertAtZeros) {
  open({});
  EXPECT_FALSE(bar_->resetButton()->isEnabled());
  EXPECT_DOUBLE_EQ(resetOpacity(), 0.4);
  // Qt gives a disabled button no click, so the write count stays at zero.
  QTest::mouseClick(bar_->resetButton(), Qt::LeftButton);
  EXPECT_EQ(writes_, 0);
  bar_->slider(BeautifyBar::padding)->setValue(500);
  EXPECT_TRUE(bar_->resetButton()->isEnabled());
  EXPECT_DOUBLE_EQ(resetOpacity(), 1.0);
  QTest::mouseClick(bar_->resetButton(), Qt::LeftButton);
  EXPECT_EQ(value_, KVBeautify{});
  EXPECT_FALSE(bar_->resetButton()->isEnabled());
}

TEST_F(BeautifyBarTest, SlidersStopAtTheirEnds) {
  open({});
  const std::array<double, 3> ends = {40, 60, 80};
  // The cast relies on Setting running radius, shadow, padding from 0, the same order as the
  // fields of KVBeautify.
  for (int i = 0; i < 3; ++i) {
    QSlider* slider = bar_->slider(static_cast<BeautifyBar::Setting>(i));
    slider->setValue(1'000'000);
    // Going down to the low end first makes the next call a real change; QSlider signals nothing
    // when its value stays the same.
    slider->setValue(-5);
    slider->setValue(1'000'000);
  }
  EXPECT_EQ(value_, (KVBeautify{ends[0], ends[1], ends[2]}));
  // An outside change shows at once.
  value_ = {3, 4, 5};
  // The binding is a plain getter and setter with no change signal, so the bar has to be told to
  // read value_ again.
  bar_->refresh();
  EXPECT_EQ(bar_->valueLabel(BeautifyBar::padding)->text(), QStringLiteral("5"));
}

TEST_F(BeautifyBarTest, FrameColoursInBothSchemes) {
  for (ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    open({}, scheme);
    QImage image(bar_->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    // DrawChildren without DrawWindowBackground keeps Qt from filling the background, so the black
    // stays under the translucent card.
    bar_->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    const QRectF card = bar_->cardRect();
    // Inside the card, left of the first label's padding: the translucent fill over black.
    const QColor fill = image.pixelColor(QPointF(card.left() + 4, card.center().y()).toPoint());
    // Over black a channel is simply colour times opacity: 0x13 * 0.97 = 18.43, cut to 18. The
    // tolerance of 2 absorbs such rounding.
    const QColor expected = scheme == ui::ColorScheme::dark ? QColor(0x13 * 0.97, 0x1A * 0.97, 0x24 * 0.97)
                                                            : QColor(255 * 0.96, 255 * 0.96, 255 * 0.96);
    EXPECT_NEAR(fill.red(), expected.red(), 2);
    EXPECT_NEAR(fill.green(), expected.green(), 2);
    EXPECT_NEAR(fill.blue(), expected.blue(), 2);
    EXPECT_EQ(card.height(), bar_->row()->height() + 16);
  }
}

TEST(BeautifyBarOverModel, WritesAreStoredAndOutsideChangesShow) {
  auto model = test::annotatingModel();
  std::unique_ptr<BeautifyBar> bar(beautifyBarFor(*model, ui::ColorScheme::light));
  bar->slider(BeautifyBar::shadow)->setValue(2040);
  EXPECT_EQ(model->beautify(), (KVBeautify{0, 20, 0}));
  EXPECT_EQ(KVBeautify::load().shadow, 20);
  // No refresh() here, unlike the plain binding above: the bar has to follow the model by itself.
  model->setBeautify({9, 20, 4});
  EXPECT_EQ(bar->valueLabel(BeautifyBar::radius)->text(), QStringLiteral("9"));
  EXPECT_EQ(bar->valueLabel(BeautifyBar::padding)->text(), QStringLiteral("4"));
  QTest::mouseClick(bar->resetButton(), Qt::LeftButton);
  EXPECT_EQ(model->beautify(), KVBeautify{});
  EXPECT_EQ(KVBeautify::load(), KVBeautify{});
}

}  // namespace
}  // namespace kelvane::toolbar
