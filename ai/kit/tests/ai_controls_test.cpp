// The kit's painted controls: sizes, the disabled and loading dialog buttons, hover colours and
// cursor, tooltips, and the checkbox and switch with their bindings and accessible values.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QSignalSpy>

#include "ai_controls.h"
#include "ai_kit_paint.h"
#include "ai_kit_testing.h"
#include "ai_on_image_controls.h"
#include "color_value.h"
#include "l10n.h"

namespace kelvane {
namespace {

using aikit::testing::hoverOnto;
using aikit::testing::maxAlpha;
using aikit::testing::render;
using aikit::testing::snapshot;
using aikit::testing::Stage;
using aikit::testing::useScheme;
using test::waitUntil;

// Looks the interface up afresh on each call, so the text reflects the widget's present state. A
// widget without an accessible interface gives an empty string, which fails the caller's
// comparison instead of dereferencing null.
QString accessibleText(QWidget* w, QAccessible::Text t) {
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
  return iface ? iface->text(t) : QString();
}

TEST(AIDialogButton, HeightAboveThirtySixTakesTheLargeFontAndPadding) {
  useScheme(ui::ColorScheme::light);
  AIDialogButton small({.title = QStringLiteral("取消"), .kind = AIDialogButton::Kind::secondary, .height = 36});
  AIDialogButton large({.title = QStringLiteral("取消"), .kind = AIDialogButton::Kind::secondary, .height = 38});
  EXPECT_FALSE(small.large());
  EXPECT_EQ(small.fontSize(), 12.5);
  EXPECT_EQ(small.horizontalPadding(), 12);
  EXPECT_EQ(small.sizeHint().height(), 36);
  EXPECT_TRUE(large.large());
  EXPECT_EQ(large.fontSize(), 13.5);
  EXPECT_EQ(large.horizontalPadding(), 18);
  EXPECT_EQ(large.sizeHint().height(), 38);
  // Padding grows from 12 to 18 on each of two sides, which is 12 pixels in all, and the larger
  // font widens the title on top of that. More than 11 extra is therefore the least the large
  // button must show.
  EXPECT_GT(large.sizeHint().width(), small.sizeHint().width() + 11);
  snapshot(render(&small), "dialog-button-36");
  snapshot(render(&large), "dialog-button-38");
}

// Loading and disabled are separate rules. Loading blocks the press but keeps the glow, the full
// fill and the hand, while disabled takes all four away. The last case sets both and expects the
// disabled look, so disabled wins.
TEST(AIDialogButton, StatesDecideShadowOpacityPressesAndCursor) {
  useScheme(ui::ColorScheme::light);
  // Half opacity is 128 out of 255. The comparison below allows 3 either way, so 125 to 131 passes
  // for a disabled fill and 252 upwards for an enabled one.
  const struct {
    const char* name;
    AIDialogButton::Kind kind;
    bool disabled, loading;
    bool shadow;     // the glow below the capsule
    int labelAlpha;  // the capsule's alpha where the fill shows
    bool presses;    // a click runs the action
    bool hand;       // the pointing hand over it
  } cases[] = {
      {"primary", AIDialogButton::Kind::primary, false, false, true, 255, true, true},
      {"primary-disabled", AIDialogButton::Kind::primary, true, false, false, 128, false, false},
      {"primary-loading", AIDialogButton::Kind::primary, false, true, true, 255, false, true},
      {"danger", AIDialogButton::Kind::danger, false, false, false, 255, true, true},
      {"secondary-disabled-loading", AIDialogButton::Kind::secondary, true, true, false, 128, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Counted anew for each case, because the action captures this variable by reference and a
    // press from an earlier case must not leak in.
    int presses = 0;
    auto* button = new AIDialogButton({.title = QStringLiteral("保存"),
                                       .icon = QStringLiteral("arrow.down.to.line"),
                                       .kind = c.kind,
                                       .disabled = c.disabled,
                                       .loading = c.loading,
                                       .height = 36,
                                       .action = [&] { ++presses; }});
    Stage stage(button);
    ASSERT_TRUE(stage.active);
    // Rendered before the click and the hover further down, so the alpha checks and the snapshot
    // see the button at rest.
    const QImage image = render(button);
    snapshot(image, QStringLiteral("dialog-button-%1").arg(c.name));
    // The capsule is smaller than the widget, which leaves room around it for the glow. Its
    // rectangle is fractional and is rounded here, since the samples below need whole pixel
    // positions.
    const QRect capsule = button->capsuleRect().toRect();
    // Inside the capsule away from the label: the fill's alpha.
    EXPECT_NEAR(qAlpha(image.pixel(capsule.left() + 4, capsule.center().y())), c.labelAlpha, 3);
    // Below the capsule, within the glow's reach.
    const int below = maxAlpha(image, QRect(capsule.left() + 20, capsule.bottom() + 3, capsule.width() - 40, 4));
    if (c.shadow)
      EXPECT_GT(below, 0);
    else
      EXPECT_EQ(below, 0);
    // The click is sent in every state, and a blocked button must swallow it. QTest delivers the
    // events before it returns, so the counter can be read on the next line without waiting.
    QTest::mouseClick(button, Qt::LeftButton, {}, capsule.center());
    EXPECT_EQ(presses, c.presses ? 1 : 0);
    hoverOnto(button);
    // The cursor is read only once the hover has registered. Otherwise a case that expects no hand
    // could pass merely because the pointer had not arrived yet. Disabled buttons must track the
    // hover too, as this wait runs for them as well.
    ASSERT_TRUE(waitUntil([&] { return button->hoverTracker()->hovering(); }));
    EXPECT_EQ(button->cursor().shape() == Qt::PointingHandCursor, c.hand);
    if (c.kind == AIDialogButton::Kind::danger) {
      // White text on red: some pixel of the label is white.
      bool white = false;
      // Both loops stop at the first hit. The comparison is exact and includes full alpha, so the
      // blended edge pixels of a glyph do not count as white.
      for (int x = capsule.left(); x < capsule.right() && !white; ++x)
        for (int y = capsule.top(); y < capsule.bottom() && !white; ++y)
          white = image.pixel(x, y) == qRgb(255, 255, 255);
      EXPECT_TRUE(white);
    }
  }
}

TEST(AIActionButton, PlainHoverColoursTooltipAndPrimaryStaysWhite) {
  useScheme(ui::ColorScheme::light);
  // Both buttons share one window, so that the pointer can move straight from one to the other and
  // the first has to notice that it left.
  auto* box = new QWidget;
  auto* layout = new QHBoxLayout(box);
  int pressed = 0;
  auto* plain = new AIActionButton(
      {.title = QStringLiteral("再来一次"), .icon = QStringLiteral("arrow.clockwise"), .action = [&] { ++pressed; }});
  auto* primary = new AIActionButton(
      {.title = QStringLiteral("保存"), .primary = true, .help = QStringLiteral("保存到本机"), .action = [] {}});
  layout->addWidget(plain);
  layout->addWidget(primary);
  // Staged only after both buttons are in the layout, because the hover and the clicks below
  // depend on their final positions.
  Stage stage(box);
  ASSERT_TRUE(stage.active);
  EXPECT_EQ(plain->capsuleRect().height(), 30);
  // No help text was given to this button, so the tooltip stays empty rather than repeating the
  // title.
  EXPECT_TRUE(plain->toolTip().isEmpty());
  EXPECT_EQ(primary->toolTip(), "保存到本机");
  EXPECT_EQ(plain->foregroundColor(), QColor("#5B6B82"));
  hoverOnto(plain);
  ASSERT_TRUE(waitUntil([&] { return plain->hovering(); }));
  EXPECT_EQ(plain->foregroundColor(), QColor("#2767D6"));
  EXPECT_EQ(plain->cursor().shape(), Qt::PointingHandCursor);
  hoverOnto(primary);
  // Waits for the enter and the leave together. With the enter alone, the plain button's colour
  // could be read while it still counted as hovered.
  ASSERT_TRUE(waitUntil([&] { return primary->hovering() && !plain->hovering(); }));
  EXPECT_EQ(primary->foregroundColor(), QColor(Qt::white));
  EXPECT_EQ(plain->foregroundColor(), QColor("#5B6B82"));
  // Outside the capsule (the glow's room) is no press.
  QTest::mouseClick(plain, Qt::LeftButton, {}, plain->capsuleRect().center().toPoint());
  QTest::mouseClick(primary, Qt::LeftButton, {}, QPoint(1, 1));
  EXPECT_EQ(pressed, 1);
  snapshot(render(box), "action-buttons");
}

TEST(AIOnImageButton, ARoundedSquareOfThirtyWhoseCornersPressToo) {
  useScheme(ui::ColorScheme::light);
  int pressed = 0;
  auto* button =
      new AIOnImageButton({QStringLiteral("square.and.arrow.down"), QStringLiteral("保存"), [&] { ++pressed; }});
  EXPECT_EQ(button->sizeHint(), QSize(30, 30));
  Stage stage(button);
  ASSERT_TRUE(stage.active);
  // In a 30 by 30 square the pixels run from 0 to 29, so these two clicks land one pixel in from
  // opposite corners. Both points lie beyond the rounded curve, where nothing is painted, and must
  // press all the same.
  QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(1, 1));
  QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(28, 28));
  EXPECT_EQ(pressed, 2) << "the whole square is the hit area";
  // Corners of 8: the corner pixel is the page behind, a pixel inside the curve is the scrim.
  const QImage drawn = render(button);
  EXPECT_EQ(qAlpha(drawn.pixel(0, 0)), 0);
  EXPECT_GT(qAlpha(drawn.pixel(4, 4)), 0);
  // The middle of the top edge is painted right up to row 0, so the transparent corner comes from
  // the rounding and not from a margin around the whole square.
  EXPECT_GT(qAlpha(drawn.pixel(15, 0)), 0);
}

TEST(AILinkButton, UnderlinesOnlyWhileHovered) {
  useScheme(ui::ColorScheme::dark);
  int pressed = 0;
  auto* link = new AILinkButton({.title = QStringLiteral("查看详情"), .size = 13, .action = [&] { ++pressed; }});
  Stage stage(link);
  ASSERT_TRUE(stage.active);
  // Taken before the pointer moves onto the link; once it hovers there is no resting picture left
  // to compare with.
  const QImage resting = render(link);
  hoverOnto(link);
  ASSERT_TRUE(waitUntil([&] { return link->hovering(); }));
  const QImage hovered = render(link);
  // The underline adds ink below the text's baseline; nothing else changes.
  EXPECT_NE(resting, hovered);
  EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
  QTest::mouseClick(link, Qt::LeftButton);
  EXPECT_EQ(pressed, 1);
  // Goes back to light, the scheme that the other tests here start from.
  useScheme(ui::ColorScheme::light);
}

TEST(AICheckbox, TogglesAtOnceReportsItsValueAndWrapsBesideTheBox) {
  useScheme(ui::ColorScheme::light);
  // The checkbox keeps no separate value for the test to ask for: the binding ties it to this
  // variable, so a click writes here. The variable must outlive every use of the widget.
  bool on = false;
  auto* single = new AICheckbox({.title = QStringLiteral("记住我的选择"), .isOn = ui::KVBinding<bool>::to(on)});
  Stage stage(single);
  ASSERT_TRUE(stage.active);
  EXPECT_EQ(accessibleText(single, QAccessible::Name), "记住我的选择");
  EXPECT_EQ(accessibleText(single, QAccessible::Value), l10n::localizedString("desktop.aiimage.a11y.unchecked"));
  // Kept from before the click, so that the same pixel can be compared unchecked and checked.
  const QImage off = render(single);
  // Clicks four pixels from the right edge, over the title instead of the box, which shows that
  // the text toggles too.
  QTest::mouseClick(single, Qt::LeftButton, {}, QPoint(single->width() - 4, single->height() / 2));
  EXPECT_TRUE(on);
  EXPECT_EQ(accessibleText(single, QAccessible::Value), l10n::localizedString("desktop.aiimage.a11y.checked"));
  // Drawn checked at once: the box is blue now.
  const QImage checked = render(single);
  const QPoint inBox = single->boxRect().topLeft().toPoint() + QPoint(3, 3);
  EXPECT_EQ(checked.pixelColor(inBox).rgb(), QColor("#2767D6").rgb());
  EXPECT_NE(off.pixelColor(inBox).rgb(), QColor("#2767D6").rgb());
  // Changed elsewhere: shown after a refresh.
  on = false;
  // Assigning a plain bool sends no signal, so the checkbox has to be told to read its binding
  // again.
  single->refresh();
  EXPECT_EQ(accessibleText(single, QAccessible::Value), l10n::localizedString("desktop.aiimage.a11y.unchecked"));

  bool agree = true;
  const QString longTitle =
      QStringLiteral("我已阅读并同意服务说明，知晓上传的图片会被送往境外的服务器处理，并可在设置中随时撤回这一同意。");
  AICheckbox multi({.title = longTitle, .isOn = ui::KVBinding<bool>::to(agree), .multiline = true});
  EXPECT_TRUE(multi.hasHeightForWidth());
  // Height follows width: at 220 the long title breaks into more lines than at 2000, so the narrow
  // checkbox must be taller.
  EXPECT_GT(multi.heightForWidth(220), multi.heightForWidth(2000));
  EXPECT_GE(multi.heightForWidth(220), 3 * 16);
  // This checkbox is in no layout, so nothing else would give it the height that its own width
  // asks for.
  multi.resize(220, multi.heightForWidth(220));
  // The box stays with the first line, one pixel down.
  EXPECT_EQ(multi.boxRect(), QRectF(0, 1, 18, 18));
  snapshot(render(&multi), "checkbox-multiline");
}

TEST(AISwitch, SlidesItsKnobAndReportsOnOff) {
  useScheme(ui::ColorScheme::light);
  bool on = false;
  auto* toggle = new AISwitch({.label = QStringLiteral("压缩后保存"), .isOn = ui::KVBinding<bool>::to(on)});
  Stage stage(toggle);
  ASSERT_TRUE(stage.active);
  EXPECT_EQ(toggle->size(), QSize(40, 24));
  // The knob is 20 wide with a margin of 2. Off puts it at x = 2 and on at 40 - 20 - 2 = 18, so it
  // travels 16 pixels.
  EXPECT_EQ(toggle->knobRect(), QRectF(2, 2, 20, 20));
  EXPECT_EQ(accessibleText(toggle, QAccessible::Name), "压缩后保存");
  EXPECT_EQ(accessibleText(toggle, QAccessible::Value), l10n::localizedString("desktop.aiimage.a11y.off"));
  QTest::mouseClick(toggle, Qt::LeftButton);
  EXPECT_TRUE(on);
  EXPECT_EQ(accessibleText(toggle, QAccessible::Value), l10n::localizedString("desktop.aiimage.a11y.on"));
  // The knob slides rather than jumps.
  EXPECT_TRUE(toggle->animating());
  // The value and its accessible text have already changed at this point; only the drawn position
  // lags behind, running up to 1.0.
  EXPECT_LT(toggle->knobPosition(), 1.0);
  // Geometry and pixels are checked only after the slide is over, since a knob still on its way
  // would give positions in between.
  ASSERT_TRUE(waitUntil([&] { return toggle->knobPosition() == 1.0 && !toggle->animating(); }));
  EXPECT_EQ(toggle->knobRect(), QRectF(18, 2, 20, 20));
  const QImage image = render(toggle);
  // With the knob resting at x = 18, pixel (6, 12) is bare track to its left, while (28, 12) is
  // the knob's centre: 18 + 10 across and 2 + 10 down.
  EXPECT_EQ(image.pixelColor(6, 12).rgb(), QColor("#2767D6").rgb());
  EXPECT_EQ(image.pixelColor(28, 12).rgb(), qRgb(255, 255, 255));
  snapshot(image, "switch-on");
  hoverOnto(toggle);
  ASSERT_TRUE(waitUntil([&] { return toggle->hoverTracker()->hovering(); }));
  EXPECT_EQ(toggle->cursor().shape(), Qt::PointingHandCursor);
}

}  // namespace
}  // namespace kelvane
