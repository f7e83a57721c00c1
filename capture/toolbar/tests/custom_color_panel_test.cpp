// The custom colour panel driven with the mouse and keyboard, and read back from its pixels.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "custom_color_panel.h"
#include "toolbar_colors.h"

namespace kelvane::toolbar {
namespace {

// Sends mouse and key events to a CustomColorPanel and checks three results against each other:
// the panel's state, the colorChanged signals caught by a spy, and the rendered pixels. open()
// replaces both panel and spy, so signal counts start from zero after each call. Points are given
// as fractions of the panel's own rectangles, which keeps the tests free of fixed layout
// positions.
class CustomColorPanelTest : public ::testing::Test {
 protected:
  void open(ui::ColorScheme scheme = ui::ColorScheme::light, const QString& start = QStringLiteral("#FF0000")) {
    panel_ = std::make_unique<CustomColorPanel>(scheme, CustomColorState::fromHostColor(start));
    spy_ = std::make_unique<QSignalSpy>(panel_.get(), &CustomColorPanel::colorChanged);
    panel_->show();
  }
  // Fractions outside 0 to 1 are allowed and give points beyond the rectangle, which the drag test
  // uses to overshoot the edges.
  QPoint at(const QRectF& rect, double fx, double fy) const {
    return QPointF(rect.left() + fx * rect.width(), rect.top() + fy * rect.height()).toPoint();
  }
  QImage render() const {
    QImage image(panel_->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    panel_->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
  }
  QColor swatchPixel() const { return render().pixelColor(panel_->swatchRect().center().toPoint()); }

  std::unique_ptr<CustomColorPanel> panel_;
  std::unique_ptr<QSignalSpy> spy_;
};

TEST_F(CustomColorPanelTest, PressWithoutMovementFiresOnce) {
  open();
  QTest::mouseClick(panel_.get(), Qt::LeftButton, {}, at(panel_->areaRect(), 0.5, 0.5));
  // The press alone reports the colour; a release at the same spot must not report it again.
  ASSERT_EQ(spy_->count(), 1);
  EXPECT_EQ(spy_->at(0).at(0).toString(), panel_->state().currentHex());
  EXPECT_NEAR(panel_->state().sat(), 0.5, 0.01);
  EXPECT_EQ(panel_->hexField()->text(), panel_->state().currentHex());
}

TEST_F(CustomColorPanelTest, DragsClampAtTheEdges) {
  open();
  const QRectF area = panel_->areaRect();
  QTest::mousePress(panel_.get(), Qt::LeftButton, {}, at(area, 0.5, 0.5));
  // One full width past the right edge and one height above the top. The drag goes on outside the
  // area, with saturation and brightness held at 1.
  QTest::mouseMove(panel_.get(), at(area, 2, -1));
  EXPECT_EQ(panel_->state().sat(), 1);
  EXPECT_EQ(panel_->state().bri(), 1);
  QTest::mouseMove(panel_.get(), QPoint(0, static_cast<int>(area.bottom()) + 40));
  EXPECT_EQ(panel_->state().sat(), 0);
  EXPECT_EQ(panel_->state().bri(), 0);
  QTest::mouseRelease(panel_.get(), Qt::LeftButton, {}, QPoint(0, 0));
  // The press and the two moves each change the colour; the release may add a signal of its own.
  EXPECT_GE(spy_->count(), 3);
  EXPECT_EQ(spy_->last().at(0).toString(), QStringLiteral("#000000"));

  // The hue bar stops short of red at its right end.
  open();
  const QRectF bar = panel_->hueBarRect();
  QTest::mousePress(panel_.get(), Qt::LeftButton, {}, at(bar, 0.5, 0.5));
  QTest::mouseMove(panel_.get(), QPoint(panel_->width() - 1, static_cast<int>(bar.center().y())));
  QTest::mouseRelease(panel_.get(), Qt::LeftButton, {}, QPoint(panel_->width() - 1, 0));
  // A hue of 1 would wrap round to the red of the left end. At 0.999 the blue part is (1 - 0.994)
  // * 255 = 1.53, rounded to 2, hence #FF0002.
  EXPECT_DOUBLE_EQ(panel_->state().hue(), 0.999);
  EXPECT_EQ(spy_->last().at(0).toString(), QStringLiteral("#FF0002"));
}

TEST_F(CustomColorPanelTest, TypedHexRecoloursOnReturnOnly) {
  open();
  QLineEdit* field = panel_->hexField();
  field->setFocus();
  field->selectAll();
  QTest::keyClicks(field, QStringLiteral(" #3a7bd5 "));
  EXPECT_EQ(spy_->count(), 0);
  EXPECT_EQ(swatchPixel().name(), QStringLiteral("#ff0000"));
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_EQ(spy_->count(), 1);
  EXPECT_EQ(spy_->at(0).at(0).toString(), QStringLiteral("#3A7BD5"));
  EXPECT_EQ(field->text(), QStringLiteral("#3A7BD5"));
  EXPECT_EQ(swatchPixel().name(), QStringLiteral("#3a7bd5"));

  field->selectAll();
  // Three digits are not taken as a colour: Return sends no signal and puts the last valid text
  // back.
  QTest::keyClicks(field, QStringLiteral("3a7"));
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(spy_->count(), 1);
  EXPECT_EQ(field->text(), QStringLiteral("#3A7BD5"));
}

TEST_F(CustomColorPanelTest, CardColoursInBothSchemes) {
  for (ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    open(scheme);
    const QImage image = render();
    const QRectF card = panel_->cardRect();
    const QColor background = image.pixelColor(QPointF(card.right() - 6, card.center().y()).toPoint());
    EXPECT_EQ(background.name(),
              scheme == ui::ColorScheme::dark ? QStringLiteral("#131a24") : QStringLiteral("#ffffff"));
    // The area runs from white on the left to the pure hue on the right, and to black at the bottom.
    const QRectF area = panel_->areaRect();
    // Saturation and value run from 0 to 255. At 0.02 across saturation is about 5, at 0.98 about
    // 250, and at 0.99 down value is about 3, so the limits leave room for rounding.
    EXPECT_LT(image.pixelColor(at(area, 0.02, 0.02)).saturation(), 12);
    EXPECT_GT(image.pixelColor(at(area, 0.98, 0.5)).saturation(), 240);
    EXPECT_LT(image.pixelColor(at(area, 0.5, 0.99)).value(), 10);
  }
}

}  // namespace
}  // namespace kelvane::toolbar
