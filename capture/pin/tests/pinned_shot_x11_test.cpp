// Pinned captures on the X display of scripts/x11-session under its window manager: the panel's
// frame and window states as xwininfo and xprop report them, the image at its captured pixels, the
// close button on hover, moving by the image, resizing by the grips, and closing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include "clock.h"
#include "desktop_testing.h"
#include "pinned_shot.h"

namespace kelvane {
namespace {

using test::rectText;

const QString kTopic = QStringLiteral("pinned-capture");

QString output(const QString& program, const QStringList& arguments) {
  QProcess p;
  p.start(program, arguments);
  if (!p.waitForFinished(20000) || p.exitCode() != 0) return {};
  return QString::fromUtf8(p.readAllStandardOutput());
}

// The client area of a window on the root window, from xwininfo.
QRect clientFrame(WId id) {
  const QString info = output(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(id)});
  const auto value = [&](const QString& key) {
    const qsizetype at = info.indexOf(key);
    return at < 0 ? -1 : info.mid(at + key.size()).section(QLatin1Char('\n'), 0, 0).trimmed().toInt();
  };
  return {value(QStringLiteral("Absolute upper-left X:")), value(QStringLiteral("Absolute upper-left Y:")),
          value(QStringLiteral("Width:")), value(QStringLiteral("Height:"))};
}

bool xdo(const QStringList& arguments) { return test::xdotool(arguments); }
bool moveTo(QPoint p) { return xdo({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())}); }

// Presses at `from`, drags in a few steps to `to` and releases.
bool drag(QPoint from, QPoint to) {
  if (!moveTo(from) || !xdo({QStringLiteral("mousedown"), QStringLiteral("1")})) return false;
  QTest::qWait(100);
  for (int step = 1; step <= 4; ++step) {
    const QPoint at = from + (to - from) * step / 4;
    if (!moveTo(at)) return false;
    QTest::qWait(60);
  }
  const bool up = xdo({QStringLiteral("mouseup"), QStringLiteral("1")});
  QTest::qWait(200);
  return up;
}

QImage corpusImage() {
  return QImage(QString::fromStdString((test::corpus_dir() / "screenshot/gflare-options-2.png").string()));
}

class PinnedShotX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    KELVANE_REQUIRE(test::missingDesktopSession());
    KELVANE_REQUIRE_TOOLS("xdotool", "xwininfo", "xprop");
    KELVANE_REQUIRE_CORPUS("screenshot/gflare-options-2.png");
  }

  int argc_ = 1;
  char arg0_[8] = "test";
  char* argv_[1] = {arg0_};
  QApplication app_{argc_, argv_};
  VirtualClock clock_{WallTime{}};
};

TEST_F(PinnedShotX11Test, APanelOverTheRegionThatMovesResizesAndCloses) {
  const QImage image = corpusImage().copy(0, 0, 400, 300);
  ASSERT_FALSE(image.isNull());
  PinnedShotWindowController pins(&clock_);
  PinnedShotView* panel = pins.pin(image, QRectF(100, 200, 400, 300));
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(panel, 60000));
  // Qt has the panel where the server does: else hover, drags and the close button would be
  // looked for at a place the panel is not.
  ASSERT_TRUE(test::waitForWindowPlaced(panel, QSize(436, 336)))
      << "Qt at " << rectText(panel->geometry()) << ", the X server at " << rectText(clientFrame(panel->winId()));
  EXPECT_EQ(clientFrame(panel->winId()), QRect(82, 182, 436, 336));
  EXPECT_EQ(panel->minimumSize(), QSize(132, 132));
  const QString states = output(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(panel->winId()),
                                                          QStringLiteral("_NET_WM_STATE")});
  for (const char* state : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
    EXPECT_TRUE(states.contains(QLatin1String(state))) << state << " in " << states.toStdString();
  // On every desktop: the sticky state where the window manager knows it, else (openbox) the "all
  // desktops" number.
  if (output(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTED")})
          .contains(QStringLiteral("_NET_WM_STATE_STICKY")))
    EXPECT_TRUE(states.contains(QStringLiteral("_NET_WM_STATE_STICKY"))) << states.toStdString();
  else
    EXPECT_EQ(output(QStringLiteral("xprop"),
                     {QStringLiteral("-id"), QString::number(panel->winId()), QStringLiteral("_NET_WM_DESKTOP")})
                  .trimmed(),
              QStringLiteral("_NET_WM_DESKTOP(CARDINAL) = 4294967295"));
  EXPECT_EQ(QApplication::activeWindow(), nullptr);

  // The image is on the screen pixel for pixel where it was captured.
  const QImage shown =
      panel->screen()->grabWindow(0, 100, 200, 400, 300).toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(shown.pixel(200, 150), image.convertToFormat(QImage::Format_RGB32).pixel(200, 150));
  EXPECT_EQ(shown.pixel(10, 290), image.convertToFormat(QImage::Format_RGB32).pixel(10, 290));

  // The close button shows while the pointer is over the image, not over the margin.
  ASSERT_TRUE(moveTo(QPoint(20, 20)));
  QTest::qWait(100);
  ASSERT_TRUE(moveTo(QPoint(300, 350)));
  ASSERT_TRUE(test::waitUntil([&] { return panel->hovering() && panel->closeOpacity() == 1.0; }))
      << panel->hovering() << " " << panel->closeOpacity() << " cursor " << QCursor::pos().x() << ","
      << QCursor::pos().y() << " widget "
      << (QApplication::widgetAt(QCursor::pos()) ? QApplication::widgetAt(QCursor::pos())->objectName().toStdString()
                                                 : "none")
      << " Qt at " << rectText(panel->geometry()) << ", the X server at " << rectText(clientFrame(panel->winId()));
  EXPECT_TRUE(test::saveWindowScreenshot(panel, kTopic, QStringLiteral("pinned-hover")));
  ASSERT_TRUE(moveTo(QPoint(90, 350)));
  ASSERT_TRUE(test::waitUntil([&] { return !panel->hovering(); }));

  // Resized from the bottom-right corner: the top-left corner stays. The grips are pressed where
  // they reach into the image, which is all of them that a desktop without a compositor keeps.
  const QRect moved = panel->geometry();
  ASSERT_TRUE(drag(moved.bottomRight() - QPoint(24, 24), moved.bottomRight() + QPoint(36, 6)));
  EXPECT_TRUE(test::waitUntil([&] { return panel->geometry() == QRect(82, 182, 496, 366); }))
      << panel->geometry().width() << "x" << panel->geometry().height();
  QTest::qWait(200);
  EXPECT_TRUE(test::saveWindowScreenshot(panel, kTopic, QStringLiteral("pinned-resized")));
  // The left strip dragged past the minimum: the right edge stays.
  const QRect before = panel->geometry();
  ASSERT_TRUE(drag(QPoint(before.left() + 22, before.center().y()), QPoint(before.right() + 200, before.center().y())));
  EXPECT_TRUE(test::waitUntil([&] { return panel->width() == 132; }));
  EXPECT_EQ(panel->geometry().right(), before.right());

  const QPoint start = panel->geometry().topLeft();
  // Dragged by the image.
  ASSERT_TRUE(drag(panel->geometry().center(), panel->geometry().center() + QPoint(60, 40)));
  ASSERT_TRUE(test::waitUntil([&] { return clientFrame(panel->winId()).topLeft() == start + QPoint(60, 40); }))
      << clientFrame(panel->winId()).x() << "," << clientFrame(panel->winId()).y();
  // Closed by its button: gone from the list at once, off the screen after the fade.
  const QRect area = panel->geometry();
  ASSERT_TRUE(moveTo(area.center() + QPoint(5, 5)));
  ASSERT_TRUE(test::waitUntil([&] { return panel->closeOpacity() == 1.0; }));
  const QPointer<PinnedShotView> watch(panel);
  const QPoint close = panel->mapToGlobal(panel->closeButtonRect().center());
  ASSERT_TRUE(xdo({QStringLiteral("mousemove"), QString::number(close.x()), QString::number(close.y()),
                   QStringLiteral("click"), QStringLiteral("1")}));
  ASSERT_TRUE(test::waitUntil([&] { return pins.panels().empty(); }))
      << "at " << close.x() << "," << close.y() << " geometry " << panel->geometry().x() << "," << panel->geometry().y()
      << " " << panel->width() << "x" << panel->height() << " widget "
      << (QApplication::widgetAt(close) ? QApplication::widgetAt(close)->objectName().toStdString() : "none");
  clock_.advance(std::chrono::milliseconds(PinnedShotView::kFadeMs));
  EXPECT_TRUE(test::waitUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return watch.isNull();
  }));
}

TEST_F(PinnedShotX11Test, ASmallCaptureNeverShrinksAndNothingIsPinnedUnderOnePoint) {
  PinnedShotWindowController pins(&clock_);
  EXPECT_EQ(pins.pin(corpusImage(), QRectF(10, 10, 0.5, 40)), nullptr);
  EXPECT_EQ(pins.pin(corpusImage(), QRectF(10, 10, 40, qQNaN())), nullptr);
  EXPECT_TRUE(pins.panels().empty());
  PinnedShotView* panel = pins.pin(corpusImage().copy(0, 0, 50, 40), QRectF(300, 300, 50, 40));
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(panel, 60000));
  EXPECT_EQ(panel->size(), QSize(86, 76));
  EXPECT_EQ(panel->minimumSize(), QSize(86, 76));
  ASSERT_TRUE(test::waitForWindowPlaced(panel, QSize(86, 76)));
  EXPECT_EQ(panel->geometry(), QRect(282, 282, 86, 76));
  EXPECT_TRUE(test::saveWindowScreenshot(panel, kTopic, QStringLiteral("pinned-small")));
}

}  // namespace
}  // namespace kelvane
