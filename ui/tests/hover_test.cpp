#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "hover.h"
#include "theme.h"
#include "ui_testing.h"

namespace kelvane::ui {
namespace {

struct Surfaces {
  Surfaces() {
    auto* layout = new QVBoxLayout(&window);
    for (auto** b : {&first, &second, &third}) {
      *b = new QPushButton(QStringLiteral("按钮"));
      (*b)->setFlat(true);
      (*b)->setFixedSize(160, 40);
      layout->addWidget(*b);
    }
    window.show();
    window.activateWindow();
  }
  bool active() { return QTest::qWaitForWindowActive(&window); }
  QWidget window;
  QPushButton* first = nullptr;
  QPushButton* second = nullptr;
  QPushButton* third = nullptr;
};

void hoverOnto(QWidget* w) {
  // From outside, so that the move enters the surface whatever the pointer did before.
  QTest::mouseMove(w->window(), QPoint(1, 1));
  QTest::mouseMove(w, w->rect().center());
  QTest::qWait(250);  // past the 140 ms fade
}

TEST(Hoverable, KindsDecideCursorAndHighlightButAllReport) {
  ThemeWatcher::shared().pinScheme(ColorScheme::light);
  Surfaces s;
  ASSERT_TRUE(s.active());
  QList<bool> clickableReports, lockedReports, plainReports;
  auto* clickable = hoverable(s.first, KVHoverKind::clickable, 8, true, [&](bool in) { clickableReports << in; });
  auto* locked = hoverable(s.second, KVHoverKind::locked, 8, true, [&](bool in) { lockedReports << in; });
  auto* plain = hoverable(s.third, KVHoverKind::clickable, 8, false, [&](bool in) { plainReports << in; });

  hoverOnto(s.first);
  EXPECT_TRUE(clickable->hovering());
  EXPECT_EQ(s.first->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_DOUBLE_EQ(clickable->highlightLevel(), 1.0);
  // Light: #EAF3FF at 0.6, drawn behind the flat button.
  const QRgb lit = s.first->grab().toImage().pixel(4, 20);
  EXPECT_NEAR(qRed(lit), 0.6 * 0xEA + 0.4 * qRed(s.window.palette().color(QPalette::Window).rgb()), 3);

  hoverOnto(s.second);
  EXPECT_TRUE(locked->hovering());
  EXPECT_NE(s.second->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_DOUBLE_EQ(locked->highlightLevel(), 0.0);
  EXPECT_DOUBLE_EQ(clickable->highlightLevel(), 0.0);  // faded out after leaving
  EXPECT_NE(s.first->cursor().shape(), Qt::PointingHandCursor);

  hoverOnto(s.third);
  EXPECT_EQ(s.third->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_DOUBLE_EQ(plain->highlightLevel(), 0.0);

  EXPECT_EQ(clickableReports, (QList<bool>{true, false}));
  EXPECT_EQ(lockedReports, (QList<bool>{true, false}));
  EXPECT_EQ(plainReports, QList<bool>{true});
  ThemeWatcher::shared().pinScheme(std::nullopt);
}

TEST(Hoverable, ClicksReachTheSurface) {
  Surfaces s;
  ASSERT_TRUE(s.active());
  int clicks = 0;
  QObject::connect(s.first, &QPushButton::clicked, [&] { ++clicks; });
  hoverable(s.first, KVHoverKind::clickable, 8, true);
  hoverOnto(s.first);
  QTest::mouseClick(s.first, Qt::LeftButton, {}, s.first->rect().center());
  EXPECT_EQ(clicks, 1);
}

TEST(Hoverable, BecomingClickableWhileHoveredShowsTheHandAtOnce) {
  Surfaces s;
  ASSERT_TRUE(s.active());
  auto* tracker = hoverable(s.first, KVHoverKind::locked, 8, true);
  hoverOnto(s.first);
  EXPECT_NE(s.first->cursor().shape(), Qt::PointingHandCursor);
  tracker->setKind(KVHoverKind::clickable);
  EXPECT_EQ(s.first->cursor().shape(), Qt::PointingHandCursor);
  tracker->setKind(KVHoverKind::locked);
  EXPECT_NE(s.first->cursor().shape(), Qt::PointingHandCursor);
}

TEST(Hoverable, CursorTrackingShowsItsOwnCursorWithoutHighlight) {
  Surfaces s;
  ASSERT_TRUE(s.active());
  QList<bool> reports;
  auto* tracker = cursorTracking(s.first, Qt::SizeHorCursor, [&](bool in) { reports << in; });
  cursorTracking(s.second, std::nullopt);
  hoverOnto(s.first);
  EXPECT_EQ(s.first->cursor().shape(), Qt::SizeHorCursor);
  EXPECT_DOUBLE_EQ(tracker->highlightLevel(), 0.0);
  tracker->setCursorShape(Qt::ClosedHandCursor);  // changed while resting on it
  EXPECT_EQ(s.first->cursor().shape(), Qt::ClosedHandCursor);
  hoverOnto(s.second);
  EXPECT_EQ(s.second->cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(reports, (QList<bool>{true, false}));
}

TEST(Hoverable, OnlyTheContentsRectCounts) {
  Surfaces s;
  ASSERT_TRUE(s.active());
  s.first->setContentsMargins(20, 10, 20, 10);
  auto* tracker = hoverable(s.first, KVHoverKind::clickable, 8, true);
  QTest::mouseMove(s.first, QPoint(5, 5));  // in the margin
  QTest::qWait(50);
  EXPECT_FALSE(tracker->hovering());
  QTest::mouseMove(s.first, s.first->rect().center());
  QTest::qWait(50);
  EXPECT_TRUE(tracker->hovering());
  QTest::mouseMove(s.first, QPoint(s.first->width() - 3, s.first->height() / 2));
  QTest::qWait(50);
  EXPECT_FALSE(tracker->hovering());
  EXPECT_NE(s.first->cursor().shape(), Qt::PointingHandCursor);
}

TEST(Hoverable, HidingAHoveredSurfaceReportsTheExitLater) {
  Surfaces s;
  ASSERT_TRUE(s.active());
  QList<bool> reports;
  auto* tracker = hoverable(s.first, KVHoverKind::clickable, 8, true, [&](bool in) { reports << in; });
  hoverOnto(s.first);
  s.first->hide();
  EXPECT_EQ(reports, QList<bool>{true});  // not from inside the hide
  QTest::qWait(20);
  EXPECT_EQ(reports, (QList<bool>{true, false}));
  EXPECT_FALSE(tracker->hovering());
}

}  // namespace
}  // namespace kelvane::ui
