/*
 * Drives a quality slider with clicks, drags, keys and accessibility actions, and checks what it
 * writes, draws and reports. The value lives in a Bound that the slider reads and writes through a
 * binding; its list of writes reveals repeated or needless writes that the final value would hide.
 * SliderWindow puts the slider next to a text field, so that focus has somewhere else to go, and
 * turns positions in the slider's frame into widget coordinates. Its window has to be shown before
 * a key is sent, since keys go to the window's handle.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

#include "key_bridges.h"
#include "l10n.h"
#include "quality_slider.h"
#include "ui_testing.h"

namespace kelvane::ui {
namespace {

// The bound value and every write to it.
struct Bound {
  int value;
  std::vector<int> writes;
  // Both closures capture this, so a Bound has to stay in place and outlive the slider; the tests
  // declare it before their SliderWindow. Assigning to value directly changes what the slider
  // reads without adding to writes.
  KVBinding<int> binding() {
    return {[this] { return value; },
            [this](const int& v) {
              value = v;
              writes.push_back(v);
            }};
  }
};

// Tests pick labels by position in this list, so the order matters: 95 is at index 3.
std::vector<KVSliderAnchor> panelAnchors() {
  using l10n::localizedString;
  return {{30, localizedString("desktop.quality.anchor30")},
          {60, localizedString("desktop.quality.anchor60")},
          {80, localizedString("desktop.quality.anchor80")},
          {95, localizedString("desktop.quality.anchor95")}};
}

// The quality panel's slider, its frame 300 wide, in a window of its own with a text field
// beside it.
struct SliderWindow {
  explicit SliderWindow(Bound& bound, std::vector<KVSliderAnchor> anchors = panelAnchors(), int lower = 1,
                        int upper = 100) {
    // The layout belongs to the window, and adding the slider and field to it makes them the
    // window's children. The raw pointers below are therefore valid as long as the window is.
    auto* column = new QVBoxLayout(&window);
    column->setSizeConstraint(QLayout::SetFixedSize);
    slider =
        new KVQualitySlider({.value = bound.binding(), .lower = lower, .upper = upper, .anchors = std::move(anchors)});
    // The focus ring is drawn outside the frame, so the widget needs the ring margin on both sides
    // for the frame itself to come out 300 wide.
    slider->setFixedWidth(300 + 2 * KVQualitySlider::kRingMargin);
    field = new QLineEdit;
    column->addWidget(slider);
    column->addWidget(field);
  }
  // False if the window does not become active in time. Callers assert on it, because the focus
  // and key checks mean nothing in an inactive window.
  bool show() {
    window.show();
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
  }
  // A point of the slider's frame, in widget coordinates.
  QPoint at(double x, double y = 12) const { return (slider->frame().topLeft() + QPointF(x, y)).toPoint(); }
  // Sent to the window and not to a widget, so that Qt delivers the key according to focus, as it
  // would a real one.
  void key(int key, Qt::KeyboardModifiers mods = {}) {
    QTest::keyClick(window.windowHandle(), static_cast<Qt::Key>(key), mods);
  }
  QWidget window;
  KVQualitySlider* slider;
  QLineEdit* field;
};

TEST(QualitySlider, ClicksOnTheTrackPickTheValueUnderThePointer) {
  struct Case {
    // Measured from the frame's left edge. The thumb is 16 wide, so its centre travels from 8 to
    // 292, and clicks outside that span give the end values. For 79: (79 - 8) / 284 * 99 = 24.75,
    // rounded to 25, plus 1 is 26.
    double x;
    int expected;
  };
  // U = 300 - 16 = 284; 150 is exactly halfway: 1 + round(49.5) = 51.
  for (const Case& c : {Case{8, 1}, Case{150, 51}, Case{292, 100}, Case{0, 1}, Case{299, 100}, Case{79, 26}}) {
    Bound bound{80, {}};
    SliderWindow w(bound);
    ASSERT_TRUE(w.show());
    EXPECT_EQ(w.slider->usableWidth(), 284);
    QTest::mouseClick(w.slider, Qt::LeftButton, {}, w.at(c.x));
    EXPECT_EQ(bound.value, c.expected) << c.x;
    EXPECT_FALSE(w.slider->dragging());
  }
}

TEST(QualitySlider, ADragWritesOncePerValueBand) {
  Bound bound{80, {}};
  SliderWindow w(bound);
  ASSERT_TRUE(w.show());
  QTest::mousePress(w.slider, Qt::LeftButton, {}, w.at(150));
  EXPECT_TRUE(w.slider->dragging());
  // Going back from 152 to 151 stays within one band and must not write again. At 152 the offset
  // is 144 / 284 * 99, about 50.2, which gives 51; at 153 it is about 50.5, just past the half,
  // which gives 52.
  for (double x : {151.0, 152.0, 151.0, 153.0, 154.0, 155.0}) QTest::mouseMove(w.slider, w.at(x));
  QTest::mouseRelease(w.slider, Qt::LeftButton, {}, w.at(155));
  // 150 to 152 lie in 51's band, 153 to 155 in 52's.
  EXPECT_EQ(bound.writes, (std::vector<int>{51, 52}));
  EXPECT_FALSE(w.slider->dragging());
}

TEST(QualitySlider, AThumbRestingOnADotCanStillBeDragged) {
  Bound bound{80, {}};
  SliderWindow w(bound);
  ASSERT_TRUE(w.show());
  const double start = w.slider->centreX(80);
  QTest::mousePress(w.slider, Qt::LeftButton, {}, w.at(start));
  // A press on a dot may still turn out to be an anchor click, so the drag starts only once the
  // pointer moves away.
  EXPECT_FALSE(w.slider->dragging());
  for (double x = start; x >= w.slider->centreX(40); x -= 10) QTest::mouseMove(w.slider, w.at(x));
  // The loop ends at the last step of 10 that has not passed the centre of 40, which need not be
  // the centre itself, so one more move lands on it.
  QTest::mouseMove(w.slider, w.at(w.slider->centreX(40)));
  EXPECT_TRUE(w.slider->dragging());
  QTest::mouseRelease(w.slider, Qt::LeftButton, {}, w.at(w.slider->centreX(40)));
  EXPECT_EQ(bound.value, 40);
  EXPECT_FALSE(w.slider->dragging());
  // Released off the dot it was pressed on, the press is no anchor click.
  EXPECT_EQ(std::count(bound.writes.begin(), bound.writes.end(), 80), 0);
}

TEST(QualitySlider, AnchorDotsAndLabelsSetTheirValueAlsoWhenCurrent) {
  Bound bound{80, {}};
  SliderWindow w(bound);
  ASSERT_TRUE(w.show());
  // On the dot of 80 (over the thumb: the thumb takes no clicks).
  QTest::mouseClick(w.slider, Qt::LeftButton, {}, w.at(w.slider->centreX(80)));
  // Beside the dot of 30, still inside its 24-square, where a track click would give another value.
  const double nearThirty = w.slider->centreX(30) + 10;
  // Makes sure the point can tell the two kinds of click apart. One value is 284 / 99, about 2.9
  // wide, so 10 to the right of the dot is some three values further along the track.
  ASSERT_NE(w.slider->valueAt(nearThirty), 30);
  QTest::mouseClick(w.slider, Qt::LeftButton, {}, w.at(nearThirty));
  KVAnchorLabel* label95 = w.slider->anchorLabels().at(3);
  QTest::mouseClick(label95, Qt::LeftButton, {}, label95->rect().center());
  QTest::mouseClick(label95, Qt::LeftButton, {}, label95->rect().center());
  // An anchor writes even if its value is already the bound one: 80 was the starting value, and 95
  // appears once for each of its two clicks.
  EXPECT_EQ(bound.writes, (std::vector<int>{80, 30, 95, 95}));
}

TEST(QualitySlider, KeysStepWithinTheRangeOnlyWhileFocused) {
  struct Case {
    int start;
    int key;
    Qt::KeyboardModifiers mods;
    int expected;
  };
  // Plain arrows step by 1 and page keys by 10. Steps that would leave the range stop at its end:
  // 4 less 10 gives 1, and 95 plus 10 gives 100. Up and Down are listed to show that they change
  // nothing.
  const Case cases[] = {
      {80, Qt::Key_Right, {}, 81},
      {80, Qt::Key_Left, {}, 79},
      {95, Qt::Key_Right, Qt::ShiftModifier, 100},
      {5, Qt::Key_Left, Qt::ShiftModifier, 1},
      {4, Qt::Key_PageDown, {}, 1},
      {50, Qt::Key_PageUp, {}, 60},
      {95, Qt::Key_PageUp, {}, 100},
      {80, Qt::Key_Home, {}, 1},
      {80, Qt::Key_End, {}, 100},
      {80, Qt::Key_Up, {}, 80},
      {80, Qt::Key_Down, {}, 80},
  };
  for (const Case& c : cases) {
    Bound bound{c.start, {}};
    SliderWindow w(bound);
    ASSERT_TRUE(w.show());
    w.slider->setFocus();
    ASSERT_TRUE(w.slider->hasFocus());
    w.key(c.key, c.mods);
    EXPECT_EQ(bound.value, c.expected) << c.start << " key " << c.key;

    // Not focused: the text field gets the keys, the slider stays.
    w.field->setFocus();
    ASSERT_TRUE(w.field->hasFocus());
    const int before = bound.value;
    // Gives the arrows, Home and End a caret to move, so that the field has a use for them.
    w.field->setText(QStringLiteral("abc"));
    w.key(c.key, c.mods);
    EXPECT_EQ(bound.value, before) << c.key;
  }
}

TEST(QualitySlider, HomeInAnotherWindowLeavesTheSliderAlone) {
  Bound first{80, {}}, second{70, {}};
  SliderWindow a(first), b(second);
  ASSERT_TRUE(a.show());
  a.slider->setFocus();
  // Shown second so that it takes activation from the first window, whose slider remains the focus
  // widget within its own window.
  ASSERT_TRUE(b.show());
  b.slider->setFocus();
  ASSERT_TRUE(b.window.isActiveWindow());
  b.key(Qt::Key_Home);
  EXPECT_EQ(second.value, 1);
  // A key for the inactive window (its slider is still that window's focus) is not taken.
  a.key(Qt::Key_End);
  EXPECT_EQ(first.value, 80);
  EXPECT_EQ(second.value, 1);
}

TEST(QualitySlider, OutOfRangeValuesAreDrawnClampedAndLeftAlone) {
  struct Case {
    int value;
    double thumbLeft;
  };
  // The thumb's left edge runs from 0 to 300 - 16 = 284, so 150 is drawn where 100 would be and
  // -20 where 1 would be.
  for (const Case& c : {Case{150, 284}, Case{-20, 0}, Case{1, 0}, Case{100, 284}}) {
    Bound bound{c.value, {}};
    SliderWindow w(bound);
    ASSERT_TRUE(w.show());
    EXPECT_EQ(w.slider->thumbLeft(), c.thumbLeft) << c.value;
    const QImage image = testing::render(w.slider);
    // The thumb's white centre sits where the clamped value puts it.
    const QPointF centre = w.slider->frame().topLeft() + QPointF(c.thumbLeft + 8, 12);
    EXPECT_EQ(image.pixel(centre.toPoint()), qRgb(255, 255, 255)) << c.value;
    // Clamping affects the drawing only; showing and painting the slider must not write the
    // clamped value back.
    EXPECT_TRUE(bound.writes.empty());
  }
}

TEST(QualitySlider, ASingleValueRangeDrawsAtTheStartAndWritesNothingNew) {
  Bound bound{5, {}};
  // With equal bounds the span of values is 0, and each position on the track has to map to 5.
  SliderWindow w(bound, {}, 5, 5);
  ASSERT_TRUE(w.show());
  EXPECT_EQ(w.slider->thumbLeft(), 0);
  for (double x : {0.0, 150.0, 299.0}) QTest::mouseClick(w.slider, Qt::LeftButton, {}, w.at(x));
  EXPECT_TRUE(bound.writes.empty());
  // A value outside that one-value range is corrected to it by the first click.
  bound.value = 9;
  // The value was changed without telling the slider, yet the click must write 5. Comparing with a
  // remembered 5 would wrongly find nothing to do.
  QTest::mouseClick(w.slider, Qt::LeftButton, {}, w.at(200));
  EXPECT_EQ(bound.writes, std::vector<int>{5});
}

TEST(QualitySlider, WithoutAnchorsItIsOneBandHighWithoutLabels) {
  Bound bound{61, {}};
  SliderWindow w(bound, {});
  ASSERT_TRUE(w.show());
  EXPECT_EQ(w.slider->sizeHint().height(), 24 + 2 * KVQualitySlider::kRingMargin);
  EXPECT_TRUE(w.slider->anchorLabels().empty());
  EXPECT_EQ(w.slider->accessibleValueText(), "61");

  Bound anchored{61, {}};
  SliderWindow v(anchored);
  // Anchors add 16 to the height for the row of labels. The size hint is available without showing
  // the window.
  EXPECT_EQ(v.slider->sizeHint().height(), 40 + 2 * KVQualitySlider::kRingMargin);
}

TEST(QualitySlider, AnchorLabelsCentreUnderTheirDotAndStayInside) {
  Bound bound{50, {}};
  // The outer labels are long on purpose: centred under the dots at 1 and 100 they would stick out
  // of the frame, so they have to be pushed inwards, while the short middle one can stay centred.
  SliderWindow w(bound, {{1, QStringLiteral("最小的文件体积")},
                         {50, QStringLiteral("中")},
                         {100, QStringLiteral("几乎看不出差别的画质")}});
  // Before any label has reported its width, labels start at their anchor's centre.
  EXPECT_EQ(w.slider->labelLeft(1), w.slider->centreX(1));
  ASSERT_TRUE(w.show());
  const auto& widths = w.slider->anchorLabelWidths();
  ASSERT_EQ(widths.size(), 3u);
  const QRectF frame = w.slider->frame();
  const auto labels = w.slider->anchorLabels();
  const QRect first = labels[0]->geometry(), middle = labels[1]->geometry(), last = labels[2]->geometry();
  EXPECT_EQ(first.left(), frame.left());
  // Uses left plus width because QRect::right() is one less than that, whereas QRectF::right() is
  // the true edge.
  EXPECT_EQ(last.left() + widths.at(100), frame.right());
  EXPECT_NEAR(middle.left() + widths.at(50) / 2, frame.left() + w.slider->centreX(50), 1.0);
  // The track's band is 24 high and the labels start 2 below it.
  EXPECT_EQ(first.top(), frame.top() + 26);

  // Merging keeps other anchors and replaces the same one.
  KVAnchorLabelWidths merged{{1, 10}, {2, 20}};
  mergeAnchorLabelWidths(merged, {{2, 25}, {3, 30}});
  EXPECT_EQ(merged, (KVAnchorLabelWidths{{1, 10}, {2, 25}, {3, 30}}));
}

TEST(QualitySlider, AccessibilitySpeaksTheAnchorAndAdjustsByFive) {
  struct Case {
    int value;
    QString spoken;
  };
  for (const Case& c : {Case{80, QStringLiteral("80（推荐）")}, Case{60, QStringLiteral("60（均衡）")},
                        Case{61, QStringLiteral("61")}}) {
    Bound bound{c.value, {}};
    SliderWindow w(bound);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w.slider);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::Slider);
    EXPECT_EQ(a->text(QAccessible::Value), c.spoken);
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("自定义质量"));
    // The anchor labels are not exposed as children; their text is heard only as part of the
    // slider's value.
    EXPECT_EQ(a->childCount(), 0);
  }
  Bound bound{97, {}};
  SliderWindow w(bound);
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w.slider);
  QAccessibleActionInterface* actions = a->actionInterface();
  ASSERT_NE(actions, nullptr);
  actions->doAction(QAccessibleActionInterface::increaseAction());
  // 97 plus 5 stops at 100, and the decrease then counts from 100, giving 95. Further down, 3 less
  // 5 stops at 1.
  EXPECT_EQ(bound.value, 100);
  actions->doAction(QAccessibleActionInterface::decreaseAction());
  EXPECT_EQ(bound.value, 95);
  bound.value = 3;
  actions->doAction(QAccessibleActionInterface::decreaseAction());
  EXPECT_EQ(bound.value, 1);
  ASSERT_NE(a->valueInterface(), nullptr);
  EXPECT_EQ(a->valueInterface()->maximumValue().toInt(), 100);
}

// Counts the paint events a widget receives.
struct PaintCounter : QObject {
  int paints = 0;
  // Returning false passes the event on, so the widget still paints while it is being counted.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

TEST(QualitySlider, AValueChangeRepaintsTheSliderAlone) {
  Bound bound{50, {}};
  SliderWindow w(bound);
  ASSERT_TRUE(w.show());
  w.slider->setFocus();
  // Lets the paints caused by showing and focusing finish before the filters are installed, so
  // that they are not counted.
  QTest::qWait(200);
  PaintCounter slider, field;
  w.slider->installEventFilter(&slider);
  w.field->installEventFilter(&field);
  for (int i = 0; i < 5; ++i) {
    w.key(Qt::Key_Right);
    // Runs the event loop so that a requested repaint can happen. Qt may merge several requests
    // into one paint, which is why the check below asks for at least one and not five.
    QTest::qWait(30);
  }
  EXPECT_EQ(bound.value, 55);
  EXPECT_GE(slider.paints, 1);
  EXPECT_EQ(field.paints, 0);
}

TEST(QualitySlider, FocusShowsTheRingOutsideTheFrame) {
  Bound bound{80, {}};
  SliderWindow w(bound);
  ASSERT_TRUE(w.show());
  // A point 4 above the frame, inside the ring margin, where nothing but the ring is drawn.
  const QPoint ringSpot = (w.slider->frame().topLeft() + QPointF(150, -4)).toPoint();
  w.field->setFocus();
  EXPECT_EQ(qAlpha(testing::render(w.slider).pixel(ringSpot)), 0);
  w.slider->setFocus();
  EXPECT_EQ(testing::render(w.slider).pixel(ringSpot), qRgb(0x27, 0x67, 0xD6));
  // The key catcher is switched on and off with the slider's focus, so keys meant for the field do
  // not move the slider.
  EXPECT_TRUE(w.slider->keyCatcher()->enabled());
  w.field->setFocus();
  EXPECT_FALSE(w.slider->keyCatcher()->enabled());
}

}  // namespace
}  // namespace kelvane::ui
