// The danger buttons and the account field, clicked and hovered as a user would.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>

#include "danger_controls.h"
#include "hover.h"
#include "text.h"
#include "views_testing.h"

namespace kelvane {
namespace {

using test::pinnedTheme;
using test::Stage;

// Drives both kinds of button through a simulated click and then a hover. The expected hand cursor
// goes with the expected run: a button that ignores the click must not show the hand either.
TEST(DangerButtons, EachClickRunsTheActionOnceUnlessBusyOrDisabled) {
  struct Case {
    const char* name;
    bool solid, busy, disabled;
    int runs;
    bool hand;
  };
  const Case cases[] = {
      {"soft", false, false, false, 1, true},      {"soft busy", false, true, false, 0, false},
      {"solid", true, false, false, 1, true},      {"solid disabled", true, false, true, 0, false},
      {"solid busy", true, true, false, 0, false}, {"solid busy and disabled", true, true, true, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto theme = pinnedTheme(ui::ColorScheme::light);
    int runs = 0;
    // Only the solid button takes a disabled flag, so the table has no disabled soft row. Stage
    // puts the button in its window's layout and the window then owns it; theme and runs are
    // declared earlier and so outlive it.
    QAbstractButton* button = c.solid ? static_cast<QAbstractButton*>(new DangerSolidButton(
                                            QStringLiteral("删除"), c.busy, c.disabled, [&] { ++runs; }, theme.get()))
                                      : new DangerSoftButton(
                                            QStringLiteral("退出"), c.busy, [&] { ++runs; }, theme.get());
    Stage stage(button);
    ASSERT_TRUE(stage.shown);
    QTest::mouseClick(button, Qt::LeftButton, {}, test::centreOf(button));
    EXPECT_EQ(runs, c.runs);
    ui::HoverTracker* tracker = c.solid ? static_cast<DangerSolidButton*>(button)->hoverTracker()
                                        : static_cast<DangerSoftButton*>(button)->hoverTracker();
    // Hovering has to be reported in all six cases, blocked buttons included. Only then does a
    // missing hand cursor reflect the button's state and not a pointer that never arrived.
    ASSERT_TRUE(test::hoverAndWait(stage, button, [&] { return tracker->hovering(); }));
    EXPECT_EQ(button->cursor().shape() == Qt::PointingHandCursor, c.hand);
  }
}

TEST(DangerButtons, TheSoftButtonTurnsSolidRedUnderThePointer) {
  for (const ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    const bool dark = scheme == ui::ColorScheme::dark;
    SCOPED_TRACE(dark ? "dark" : "light");
    auto theme = pinnedTheme(scheme);
    auto* button = new DangerSoftButton(
        QStringLiteral("退出登录"), false, [] {}, theme.get());
    Stage stage(button);
    ASSERT_TRUE(stage.shown);
    // Four pixels in at mid-height lies on the button's fill but left of its label, so the probe
    // reads fill and not text.
    const QPoint edge(4, button->height() / 2);
    const QColor red(dark ? "#F97066" : "#D92D20");
    EXPECT_FALSE(test::near(test::pixelAt(button, edge), red, 10));
    // The exact 1.0 matters: at an intermediate level the sampled colour may still be a blend, so
    // the wait lasts until the change is complete.
    ASSERT_TRUE(test::hoverAndWait(stage, button, [&] { return button->hoverLevel() == 1.0; }));
    EXPECT_TRUE(test::near(test::pixelAt(button, edge), red));
    test::saveGrab(&stage.window, QString::fromLatin1(dark ? "danger-soft-hover-dark" : "danger-soft-hover-light"));
    // A null widget sends the pointer to (2, 2) of the window, inside Stage's 20-wide margin and
    // so off the button.
    ASSERT_TRUE(test::hoverAndWait(stage, nullptr, [&] { return button->hoverLevel() == 0.0; }));
    EXPECT_FALSE(test::near(test::pixelAt(button, edge), red, 10));
  }
}

TEST(DangerButtons, ADisabledSolidButtonIsDrawnFaintUnlessBusy) {
  auto theme = pinnedTheme(ui::ColorScheme::light);
  auto* plain = new DangerSolidButton(
      QStringLiteral("删除账户"), false, false, [] {}, theme.get());
  auto* disabled = new DangerSolidButton(
      QStringLiteral("删除账户"), false, true, [] {}, theme.get());
  auto* busy = new DangerSolidButton(
      QStringLiteral("删除账户"), true, true, [] {}, theme.get());
  auto* row = new QWidget;
  auto* layout = new QVBoxLayout(row);
  for (QWidget* button : {static_cast<QWidget*>(plain), static_cast<QWidget*>(disabled), static_cast<QWidget*>(busy)})
    layout->addWidget(button);
  // White is needed because the expected faint colour is computed over white. For #D92D20 the red
  // channel becomes 255 - 0.45 * (255 - 217), about 238; green and blue come to about 160 and 155.
  Stage stage(row, Qt::white);
  ASSERT_TRUE(stage.shown);
  EXPECT_EQ(disabled->drawnOpacity(), 0.45);
  // Busy takes precedence over disabled: this button has both flags set and still draws at full
  // opacity.
  EXPECT_EQ(busy->drawnOpacity(), 1.0);
  const QPoint edge(4, plain->height() / 2);
  const QColor solid = test::pixelAt(plain, edge), faint = test::pixelAt(disabled, edge);
  EXPECT_TRUE(test::near(solid, QColor("#D92D20")));
  // 0.45 of the red over the white behind it.
  EXPECT_TRUE(test::near(faint, QColor::fromRgbF(1 - 0.45f * (1 - solid.redF()), 1 - 0.45f * (1 - solid.greenF()),
                                                 1 - 0.45f * (1 - solid.blueF()))))
      << faint.name().toStdString();
  EXPECT_TRUE(test::near(test::pixelAt(busy, edge), solid));
  test::saveGrab(&stage.window, QStringLiteral("danger-solid-states"));
}

TEST(AcctField, TheBorderShowsErrorBeforeFocus) {
  struct Case {
    const char* name;
    bool focused, error;
    QColor border;  // none: the gradient
    int width;
  };
  // With both flags set the error border wins. A width of 2 counts the pixel columns that a
  // 1.5-wide border touches.
  const Case cases[] = {
      {"idle", false, false, QColor("#E9EEF5"), 1},
      {"focused", true, false, QColor(), 2},
      {"error", false, true, QColor("#D92D20"), 2},
      {"focused with an error", true, true, QColor("#D92D20"), 2},
  };
  auto theme = pinnedTheme(ui::ColorScheme::light);
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  std::vector<AcctField*> fields;
  for (const Case& c : cases) {
    auto* field = new AcctField(new QLineEdit, theme.get());
    // The state is set directly instead of through keyboard focus, which only one widget can hold
    // at a time, while two of these fields must look focused in the same window.
    field->setFocused(c.focused);
    field->setError(c.error);
    field->setFixedWidth(300);
    layout->addWidget(field);
    fields.push_back(field);
  }
  Stage stage(column, Qt::white);
  ASSERT_TRUE(stage.shown);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const QImage image = fields[i]->grab().toImage();
    const int y = fields[i]->height() / 2;
    // Halfway down, clear of the rounded corners, column 0 is border at either width, column 1 is
    // border only at 1.5, and column 3 is plain fill to compare with.
    const QColor outer = image.pixelColor(0, y), second = image.pixelColor(1, y), inner = image.pixelColor(3, y);
    if (c.border.isValid())
      EXPECT_TRUE(test::near(outer, c.border, 20)) << outer.name().toStdString();
    else
      EXPECT_GT(outer.blue(), outer.red() + 60) << outer.name().toStdString();  // the gradient's blue end
    // A 1.5 border covers half of the second pixel column, a 1-wide one none of it.
    EXPECT_EQ(!test::near(second, inner, 12), c.width == 2) << second.name().toStdString();
  }
  test::saveGrab(&stage.window, QStringLiteral("acct-field-states"));
}

TEST(AcctField, MarkupInItsLabelShowsAsTyped) {
  auto theme = pinnedTheme(ui::ColorScheme::light);
  const QString typed = QStringLiteral("<b>138</b><img src=x>");
  QLabel* label = plainFieldLabel(typed);
  auto* field = new AcctField(label, theme.get());
  field->setFixedWidth(400);
  Stage stage(field, Qt::white);
  ASSERT_TRUE(stage.shown);
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  // The ink spans the whole typed text, brackets included.
  const QImage image = label->grab().toImage();
  // Starting at -1 makes a label without dark ink fail the final check.
  int right = -1;
  for (int x = 0; x < image.width(); ++x)
    for (int y = 0; y < image.height(); ++y)
      if (image.pixelColor(x, y).lightness() < 160) right = std::max(right, x);
  // If the markup were interpreted, only the 3 characters 138 would remain of the 21 typed, and
  // the ink would end far short of this.
  EXPECT_GT(right, 0.8 * ui::textWidth(typed, label->font()));
}

}  // namespace
}  // namespace kelvane
