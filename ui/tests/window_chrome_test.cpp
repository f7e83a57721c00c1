/*
 * Drives the window helpers through real widgets and simulated mouse input: titling the window
 * around a view, dragging and maximising a window from an area inside it, and floating scroll
 * bars. The drag tests share a window whose system move is replaced by a recorder, so they can see
 * each request and choose its answer. Work that finishes through the event loop or the desktop is
 * waited for before it is checked.
 */
#include <gtest/gtest.h>

#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleHints>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include "ui_testing.h"
#include "window_chrome.h"

namespace kelvane::ui {
namespace {

using kelvane::test::waitUntil;

TEST(WindowConfigurator, TitlesTheHostingWindowOnceTheViewSitsInOne) {
  QWidget window;
  window.setWindowTitle(QStringLiteral("before"));
  auto* view = new QWidget(&window);
  new WindowConfigurator(view, QStringLiteral("设置"));
  EXPECT_EQ(window.windowTitle(), QStringLiteral("before"));  // deferred to the event loop
  QCoreApplication::processEvents();
  EXPECT_EQ(window.windowTitle(), QStringLiteral("设置"));

  // Moved into another window: that one is titled too.
  QWidget other;
  view->setParent(&other);
  // No events are processed after setParent, so the new window must be titled during that call,
  // unlike the first one.
  EXPECT_EQ(other.windowTitle(), QStringLiteral("设置"));

  // A view gone before the deferred step changes nothing.
  QWidget third;
  third.setWindowTitle(QStringLiteral("third"));
  auto* gone = new QWidget(&third);
  new WindowConfigurator(gone, QStringLiteral("不该出现"));
  delete gone;
  QCoreApplication::processEvents();
  EXPECT_EQ(third.windowTitle(), QStringLiteral("third"));

  // A view that is a window of its own is that window.
  QWidget alone;
  new WindowConfigurator(&alone, QStringLiteral("独立"));
  QCoreApplication::processEvents();
  EXPECT_EQ(alone.windowTitle(), QStringLiteral("独立"));
}

// A window with a drag area whose system move records the window it was given and answers with
// systemMoveWorks. The flag is read at each request, so a test may change it after construction.
// The callback holds this, so the object must stay where it was made.
struct DragWindow {
  DragWindow() {
    auto* column = new QVBoxLayout(&window);
    area = new WindowDragArea;
    area->setFixedSize(300, 40);
    // The layout belongs to the window, so the window becomes the area's parent and deletes it.
    column->addWidget(area);
    window.resize(400, 300);
    window.move(100, 100);
    area->setSystemMove([this](QWindow* w) {
      moves.push_back(w);
      return systemMoveWorks;
    });
  }
  // False when the window does not become active in time; the tests stop there, as they need a
  // live window handle.
  bool show() {
    window.show();
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
  }
  QWidget window;
  WindowDragArea* area;
  std::vector<QWindow*> moves;
  bool systemMoveWorks = true;
};

TEST(WindowDragArea, PressAndMoveHandsTheWindowToTheDesktop) {
  DragWindow w;
  ASSERT_TRUE(w.show());
  // A plain click moves nothing.
  QTest::mouseClick(w.area, Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_TRUE(w.moves.empty());
  QTest::mousePress(w.area, Qt::LeftButton, {}, QPoint(20, 20));
  QTest::mouseMove(w.area, QPoint(21, 20));  // under the drag distance
  EXPECT_TRUE(w.moves.empty());
  QTest::mouseMove(w.area, QPoint(60, 30));
  QTest::mouseMove(w.area, QPoint(80, 30));
  QTest::mouseRelease(w.area, Qt::LeftButton, {}, QPoint(80, 30));
  // Two moves went past the drag distance, yet the desktop is asked once per drag.
  ASSERT_EQ(w.moves.size(), 1u);
  EXPECT_EQ(w.moves[0], w.window.windowHandle());
}

TEST(WindowDragArea, WithoutASystemMoveTheWindowFollowsThePointer) {
  DragWindow w;
  // The recorder now refuses, which must make the area move the window itself.
  w.systemMoveWorks = false;
  ASSERT_TRUE(w.show());
  const QPoint origin = w.window.pos();
  QTest::mousePress(w.area, Qt::LeftButton, {}, QPoint(20, 20));
  QTest::mouseMove(w.area, QPoint(60, 30));
  QTest::mouseRelease(w.area, Qt::LeftButton, {}, QPoint(60, 30));
  EXPECT_EQ(w.moves.size(), 1u);
  // The pointer went from (20, 20) to (60, 30), so the window must have moved by (40, 10).
  EXPECT_EQ(w.window.pos(), origin + QPoint(40, 10));
}

TEST(WindowDragArea, ADoubleClickTogglesMaximised) {
  DragWindow w;
  ASSERT_TRUE(w.show());
  QWindow* handle = w.window.windowHandle();
  // The area moves with the layout when the window grows: aim at it each time.
  const auto spot = [&] { return w.area->mapTo(&w.window, QPoint(20, 20)); };
  QTest::mouseDClick(handle, Qt::LeftButton, {}, spot());
  ASSERT_TRUE(waitUntil([&] { return w.window.isMaximized(); }));
  // Waits out the double-click interval, so that the next clicks are not counted together with the
  // previous ones.
  QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
  QTest::mouseDClick(handle, Qt::LeftButton, {}, spot());
  ASSERT_TRUE(waitUntil([&] { return !w.window.isMaximized(); }));
  EXPECT_TRUE(w.moves.empty());
}

TEST(TransparentScroller, FloatsTheScrollBarsOverATransparentViewport) {
  QScrollArea plain, area;
  for (QScrollArea* a : {&plain, &area}) {
    a->resize(300, 200);
    auto* content = new QWidget;
    // 2000 pixels of content in a height of 200 forces a vertical bar, while a width of 280 fits
    // in 300.
    content->setFixedSize(280, 2000);
    a->setWidget(content);
  }
  // It is given the content, not the scroll area, and has to find the area around it. The plain
  // one stays untouched for comparison.
  auto* scroller = new TransparentScroller(area.widget());
  plain.show();
  area.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&area, 60000));
  // A plain scroll area keeps its bar beside the viewport.
  EXPECT_LT(plain.viewport()->width(), plain.width() - 8);
  // A floating bar takes no room, so the viewport grows to the full width of the area.
  ASSERT_TRUE(waitUntil([&] { return area.viewport()->width() == area.width(); }));
  EXPECT_EQ(area.frameShape(), QFrame::NoFrame);
  EXPECT_FALSE(area.viewport()->autoFillBackground());
  EXPECT_FALSE(area.widget()->autoFillBackground());
  EXPECT_TRUE(plain.widget()->autoFillBackground());
  EXPECT_TRUE(
      area.verticalScrollBar()->style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, area.verticalScrollBar()));
  EXPECT_EQ(scroller->configure(), &area);

  // Outside any scroll area it does nothing.
  QWidget loose;
  auto* child = new QWidget(&loose);
  EXPECT_EQ(TransparentScroller(child).configure(), nullptr);
}

}  // namespace
}  // namespace kelvane::ui
