/*
 * Checks a segmented control whose selection is held outside it. Observed keeps the value and
 * records the writes, the control reaches it through a binding, and the tests compare those writes
 * with the selection the control shows. A click updates both the value and the control, whereas a
 * value changed directly is picked up only at the next refresh(). The colour test pins the shared
 * scheme and releases it when done.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QTest>

#include "segmented.h"
#include "theme.h"
#include "ui_testing.h"

namespace kelvane::ui {
namespace {

using testing::render;

enum class Format { png, jpeg, webp };

// A bound value with a count of every write, as observers of the binding see them.
template <class T>
struct Observed {
  T value;
  std::vector<T> writes;
  // The closures point back into this object, so it has to outlive the control and must not be
  // moved; the tests declare it first.
  KVBinding<T> binding() {
    return {[this] { return value; },
            [this](const T& v) {
              value = v;
              writes.push_back(v);
            }};
  }
};

// The order fixes the indices used throughout: 0 is png, 1 jpeg and 2 webp. Each call returns a
// fresh set of inputs that a test can alter before building its control.
KVSegmented<Format>::Inputs formats(Observed<Format>& bound) {
  return {.options = {{Format::png, "PNG"}, {Format::jpeg, "JPEG"}, {Format::webp, "WebP"}},
          .selection = bound.binding()};
}

// Clicks the segment's own widget, so the index has to be one that the control has.
void clickSegment(KVSegmentedBase& control, int index) {
  QWidget* s = control.segment(index);
  QTest::mouseClick(s, Qt::LeftButton, {}, s->rect().center());
}

TEST(Segmented, ClickingWritesTheSegmentsValueEvenWhenAlreadySelected) {
  struct Case {
    Format start;
    int click;
    Format written;
  };
  for (const Case& c :
       {Case{Format::png, 1, Format::jpeg}, Case{Format::jpeg, 1, Format::jpeg}, Case{Format::webp, 0, Format::png}}) {
    Observed<Format> bound{c.start, {}};
    KVSegmented<Format> control(formats(bound));
    control.show();
    clickSegment(control, c.click);
    // Comparing the whole list demands exactly one write per click, also in the second case, where
    // jpeg is clicked while already selected.
    EXPECT_EQ(bound.writes, std::vector<Format>{c.written});
    EXPECT_EQ(control.selectedIndex(), c.click);
    // Exactly the clicked segment is selected, and no refresh() was needed to get there.
    for (int i = 0; i < control.count(); ++i) EXPECT_EQ(control.segment(i)->selected(), i == c.click);
  }
}

TEST(Segmented, AValueOfNoOptionSelectsNothingUntilClicked) {
  Observed<QString> bound{"gif", {}};
  KVSegmented<QString> control({.options = {{"png", "PNG"}, {"webp", "WebP"}}, .selection = bound.binding()});
  control.show();
  // The control neither falls back to the first option nor corrects the value: -1 means that no
  // option matches "gif".
  EXPECT_EQ(control.selectedIndex(), -1);
  EXPECT_FALSE(control.segment(0)->selected() || control.segment(1)->selected());
  clickSegment(control, 1);
  EXPECT_EQ(bound.value, "webp");
  EXPECT_TRUE(control.segment(1)->selected());

  // A change from elsewhere moves the selection once the control refreshes.
  bound.value = "png";
  // The binding is just a getter and a setter and announces nothing, so the control has to be told
  // to read the value again.
  control.refresh();
  EXPECT_TRUE(control.segment(0)->selected());
  EXPECT_FALSE(control.segment(1)->selected());
}

TEST(Segmented, SelectedSegmentIsRaisedOnTheTrack) {
  for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
    ThemeWatcher::shared().pinScheme(scheme);
    Observed<Format> bound{Format::jpeg, {}};
    KVSegmented<Format> control(formats(bound));
    // Gives the control its preferred size without showing it, so that the segments are laid out
    // before it is painted.
    control.adjustSize();
    const QImage image = render(&control);
    const auto inside = [&](int i) {
      const QRect g = control.segment(i)->geometry();
      // Segment geometry is relative to the control and so indexes its image directly. A point 3
      // in from the left edge hits the segment's background and not its label.
      return image.pixel(g.left() + 3, g.center().y());
    };
    const bool dark = scheme == ColorScheme::dark;
    EXPECT_EQ(inside(1), dark ? qRgb(0x13, 0x1A, 0x24) : qRgb(0xFF, 0xFF, 0xFF));
    // An unselected segment shows the colour of the track behind it, the same on both sides of the
    // selected one.
    EXPECT_EQ(inside(0), dark ? qRgb(0x21, 0x2C, 0x3A) : qRgb(0xEF, 0xF3, 0xF9));
    EXPECT_EQ(inside(2), inside(0));
    // Padding 2 around the row of segments, 2 between them.
    EXPECT_EQ(control.segment(0)->geometry().topLeft(), QPoint(2, 2));
    // QRect::right() is the last column inside the segment, so 1 leads to the edge and 2 more
    // across the gap.
    EXPECT_EQ(control.segment(1)->geometry().left(), control.segment(0)->geometry().right() + 1 + 2);
    EXPECT_EQ(control.width(), control.segment(2)->geometry().right() + 1 + 2);
  }
  ThemeWatcher::shared().pinScheme(std::nullopt);
}

TEST(Segmented, CompactChipsAndIconsSizeTheSegments) {
  Observed<Format> bound{Format::png, {}};
  auto in = formats(bound);
  KVSegmented<Format> regular(in);
  // The first control was built before this change and must still measure 32 below, so later edits
  // to the inputs do not reach it.
  in.compact = true;
  KVSegmented<Format> compact(in);
  EXPECT_EQ(regular.segment(0)->sizeHint().height(), 32);
  EXPECT_EQ(compact.segment(0)->sizeHint().height(), 28);
  // The segment's 32 plus the track's padding of 2 above and below.
  EXPECT_EQ(regular.sizeHint().height(), 36);

  // A chip only where the function gives a text; an icon where it names a symbol.
  auto chipped = formats(bound);
  chipped.chipFor = [](const Format& f) -> std::optional<QString> {
    if (f == Format::webp) return QStringLiteral("-38%");
    return std::nullopt;
  };
  chipped.iconFor = [](const Format& f) -> std::optional<QString> {
    if (f == Format::jpeg) return QStringLiteral("photo.fill");
    return std::nullopt;
  };
  KVSegmented<Format> decorated(chipped);
  KVSegmented<Format> plain(formats(bound));
  EXPECT_EQ(decorated.segment(0)->sizeHint(), plain.segment(0)->sizeHint());
  // The icon takes 12 and the space beside it 4.
  EXPECT_EQ(decorated.segment(1)->sizeHint().width(), plain.segment(1)->sizeHint().width() + 12 + 4);
  // The width of the chip's text depends on the font, so only a lower bound of 18 more than the
  // plain segment can be checked.
  EXPECT_GT(decorated.segment(2)->sizeHint().width(), plain.segment(2)->sizeHint().width() + 4 + 14);
}

TEST(Segmented, WithoutOptionsItIsTheEmptyTrackAndNeverWrites) {
  Observed<Format> bound{Format::png, {}};
  KVSegmented<Format> control({.selection = bound.binding()});
  control.show();
  EXPECT_EQ(control.count(), 0);
  // With no segments only the padding remains, 2 on each side.
  EXPECT_EQ(control.sizeHint(), QSize(4, 4));
  control.resize(control.sizeHint());
  const QImage image = render(&control);
  EXPECT_EQ(image.pixel(2, 2), qRgb(0xEF, 0xF3, 0xF9));
  QTest::mouseClick(&control, Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_TRUE(bound.writes.empty());
}

TEST(Segmented, AccessibilityReportsOneSelectedButtonPerSegment) {
  Observed<Format> bound{Format::jpeg, {}};
  auto in = formats(bound);
  // Every segment gets a chip here, so a chip that slipped into a spoken name would show in the
  // list of names.
  in.chipFor = [](const Format&) -> std::optional<QString> { return QStringLiteral("AUTO"); };
  in.accessibilityLabelFor = [](const Format& f) -> std::optional<QString> {
    if (f == Format::webp) return QStringLiteral("WebP 格式");
    return std::nullopt;
  };
  KVSegmented<Format> control(in);
  control.show();
  QAccessibleInterface* group = QAccessible::queryAccessibleInterface(&control);
  ASSERT_NE(group, nullptr);
  ASSERT_EQ(group->childCount(), 3);
  int selected = 0;
  QStringList names;
  for (int i = 0; i < group->childCount(); ++i) {
    QAccessibleInterface* segment = group->child(i);
    EXPECT_EQ(segment->role(), QAccessible::Button);
    if (segment->state().selected) ++selected;
    names << segment->text(QAccessible::Name);
  }
  // Counting alone would accept the wrong segment, and the next check alone would accept extra
  // ones; together they allow just jpeg.
  EXPECT_EQ(selected, 1);
  EXPECT_TRUE(group->child(1)->state().selected);
  // The chip is never spoken; the label function replaces the label where it gives a text.
  EXPECT_EQ(names, (QStringList{"PNG", "JPEG", "WebP 格式"}));

  // Pressing through accessibility is a click.
  group->child(2)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(bound.writes, std::vector<Format>{Format::webp});
  // The selection moves as soon as the action is done, as it does for a mouse click.
  EXPECT_TRUE(group->child(2)->state().selected);
  EXPECT_FALSE(group->child(1)->state().selected);
}

TEST(Segmented, HoverHighlightsOnlyUnselectedSegments) {
  Observed<Format> bound{Format::png, {}};
  KVSegmented<Format> control(formats(bound));
  control.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&control, 60000));
  control.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&control));
  for (int i : {0, 1}) {
    QTest::mouseMove(control.segment(i), control.segment(i)->rect().center());
    // Gives the highlight time to finish changing, because its level is compared with exactly 0
    // and 1.
    QTest::qWait(250);
    EXPECT_TRUE(control.segment(i)->hoverTracker()->hovering());
    // Segment 0 is the selected one: it notices the pointer but stays without a highlight, while
    // segment 1 reaches the full level.
    EXPECT_EQ(control.segment(i)->hoverTracker()->highlightLevel(), i == 0 ? 0.0 : 1.0) << i;
  }
}

}  // namespace
}  // namespace kelvane::ui
