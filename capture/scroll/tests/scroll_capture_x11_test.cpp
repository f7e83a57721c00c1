// A scrolling capture on a real X server (scripts/x11-session): a window of the test shows a tall
// page of known pixels between a fixed top and bottom bar; the user frames the window, presses S,
// scrolls it with wheel clicks from xdotool inside the selection and presses Return twice. The long
// image on the clipboard must be the page from its top down to where it was scrolled, each bar once.
#include <gtest/gtest.h>

#include <QApplication>

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <iostream>

#include "desktop_testing.h"
#include "overlay_window.h"
#include "preferences.h"
#include "screen_capture.h"
#include "screenshot_actions.h"
#include "screenshot_controller.h"
#include "scroll_capture_controller.h"
#include "scroll_desktop_fixture.h"
#include "scroll_page_fixture.h"
#include "scroll_page_window.h"

namespace kelvane {
namespace {

using SubState = KVOverlayModel::SubState;

const bool kApplication = test::addApplicationEnvironment<QApplication>("scroll-x11");

class ScrollCaptureX11Test : public ::testing::Test, protected test::ScrollCaptureDesktop {
 protected:
  void SetUp() override {
    KELVANE_REQUIRE(test::missingDesktopSession());
    KELVANE_REQUIRE_TOOLS("xdotool");
    test::programHome();
    QApplication::setWheelScrollLines(3);
    ASSERT_NO_FATAL_FAILURE(startDesktop(page_, QPoint(120, 90)));
    QTest::qWait(200);
  }
  void TearDown() override {
    stopDesktop();
    if (HasFailure()) keepFrameDumps();
  }

  static bool xdo(const QStringList& arguments) { return test::xdotool(arguments); }
  static QString n(int v) { return QString::number(v); }

  // Opens the overlay, frames the page window with a drag and presses S.
  void frameAndArm() {
    selection_ = pageRect();
    ASSERT_NO_FATAL_FAILURE(dragAndArm(selection_));
    ASSERT_TRUE(scroll());
    EXPECT_EQ(scroll()->phase(), ScrollCaptureModel::Phase::armed);
  }

  // The frames a failed capture dumped, kept beside the screenshots (the program's home goes with
  // the test) and named in the failure's output.
  static void keepFrameDumps() {
    const QDir cache(test::programHome().at(QStringLiteral("cache/Kelvane")));
    for (const QString& name : cache.entryList({QStringLiteral("scrolldump-*")}, QDir::Dirs)) {
      const QDir dump(cache.filePath(name));
      QString kept = test::screenshotPath(QStringLiteral("scroll"), QStringLiteral("failed-%1").arg(name));
      kept.chop(4);
      QDir().mkpath(kept);
      for (const QString& file : dump.entryList(QDir::Files))
        QFile::copy(dump.filePath(file), QDir(kept).filePath(file));
      std::cerr << "frames of the failed capture: " << kept.toStdString() << "\n";
    }
  }

  test::ScrollPage page_ = test::ScrollPage::make(400, 3000, 370, 40, 30, 77);
  QRect selection_;
};

TEST_F(ScrollCaptureX11Test, WheelClicksInsideTheSelectionStitchThePage) {
  Preferences::standard().setBoolean(QStringLiteral("ai.kelvane.scrollDump"), true);
  frameAndArm();
  Preferences::standard().setBoolean(QStringLiteral("ai.kelvane.scrollDump"), false);
  const QPoint inside = selection_.center();
  ASSERT_TRUE(xdo({"mousemove", "--sync", n(inside.x()), n(inside.y())}));
  // The user looks at the frame before scrolling: the capture has the page's first picture.
  auto* capture = dynamic_cast<KVScrollCaptureController*>(model().scrollController.get());
  ASSERT_TRUE(capture);
  ASSERT_TRUE(test::waitUntil([&] { return capture->hasBaseline(); }, 5000));

  // The clicks run while the event loop turns, as they would for a user: thirty in bursts of two,
  // each burst moving the page 120 of its 300 rows, the next one once the card has grown to within
  // a click (60 rows) of them. Clicks that outrun the grabs by a whole view leave a gap no capture
  // can close: a user sees the card stop growing and slows down; a loaded machine grabs less often.
  for (int burst = 1; burst <= 15; ++burst) {
    QProcess clicks;
    clicks.start(QStringLiteral("xdotool"), {"click", "--repeat", "2", "--delay", "150", "5"});
    ASSERT_TRUE(test::waitUntil([&] { return clicks.state() == QProcess::NotRunning; }, 30000));
    ASSERT_TRUE(test::waitUntil([&] { return scroll()->statsHeightPx() >= 370 - 30 + burst * 120 - 60; }, 60000))
        << "burst " << burst << ": " << scroll()->statsHeightPx();
  }
  const int scrolled = window_->area->verticalScrollBar()->value();
  EXPECT_EQ(scrolled, 1800);
  EXPECT_TRUE(test::waitUntil([&] { return scroll()->statsHeightPx() >= 370 - 30 + scrolled - 1; }, 60000))
      << scroll()->statsHeightPx();
  test::saveWindowScreenshot(overlayWindow(), QStringLiteral("scroll"), QStringLiteral("capturing"));

  ASSERT_TRUE(xdo({"key", "Return"}));
  ASSERT_TRUE(test::waitUntil([&] { return scroll()->phase() == ScrollCaptureModel::Phase::review; }, 10000));
  ASSERT_TRUE(xdo({"key", "Return"}));
  ASSERT_TRUE(test::waitUntil([&] { return controller_->overlays().empty(); }, 10000));

  // The clipboard holds the long image as PNG.
  const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
  ASSERT_TRUE(clip && clip->hasFormat(QStringLiteral("image/png")));
  const QImage result = QImage::fromData(clip->data(QStringLiteral("image/png")), "PNG");
  const QImage truth = page_.truth(scrolled);
  result.save(test::screenshotPath(QStringLiteral("scroll"), QStringLiteral("stitched")));
  truth.save(test::screenshotPath(QStringLiteral("scroll"), QStringLiteral("truth")));
  EXPECT_EQ(result.size(), truth.size());
  EXPECT_EQ(test::differingRows(result, truth), 0);

  // Every grabbed frame was dumped, owner-only, the first one appended whole.
  const QDir cache(test::programHome().at(QStringLiteral("cache/Kelvane")));
  const QStringList dumps = cache.entryList({QStringLiteral("scrolldump-*")}, QDir::Dirs);
  ASSERT_EQ(dumps.size(), 1);
  const QDir dump(cache.filePath(dumps.front()));
  EXPECT_EQ(QFileInfo(dump.path()).permissions() & 0x0077, 0);
  const QFileInfo first(dump.filePath(QStringLiteral("frame-0000-appended.png")));
  ASSERT_TRUE(first.exists());
  EXPECT_EQ(first.permissions(),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
  EXPECT_EQ(QImage(first.filePath()).size(), QSize(400, 370));
  EXPECT_GE(dump.entryList({QStringLiteral("frame-*-appended.png")}).size(), 10);
  QFile::copy(first.filePath(), test::screenshotPath(QStringLiteral("scroll"), QStringLiteral("frame-0000-appended")));
  const QString log = test::loggedText(test::programHome());
  if (HasFailure())
    for (const QString& line : log.split(QLatin1Char('\n')))
      if (line.contains(QStringLiteral("滚动截图"))) std::cerr << line.toStdString() << "\n";
  EXPECT_TRUE(log.contains(QStringLiteral("滚动截图帧转储已开启：")));
  EXPECT_TRUE(log.contains(QStringLiteral("滚动截图完成拼接：400×%1px").arg(truth.height())));
}

TEST_F(ScrollCaptureX11Test, EscWhileArmedGoesBackToTheSameSelection) {
  frameAndArm();
  // A wheel click outside the selection is the user's own business.
  ASSERT_TRUE(xdo({"mousemove", "--sync", n(selection_.right() + 40), n(selection_.top() + 20)}));
  ASSERT_TRUE(xdo({"click", "5"}));
  QTest::qWait(300);
  EXPECT_EQ(scroll()->phase(), ScrollCaptureModel::Phase::armed);
  test::saveWindowScreenshot(overlayWindow(), QStringLiteral("scroll"), QStringLiteral("armed"));
  ASSERT_TRUE(xdo({"key", "Escape"}));
  ASSERT_TRUE(test::waitUntil([&] { return model().subState() == SubState::annotating; }, 5000));
  EXPECT_EQ(model().selection(), QRectF(selection_));
  EXPECT_EQ(model().scrollController, nullptr);
  test::saveWindowScreenshot(overlayWindow(), QStringLiteral("scroll"), QStringLiteral("back-to-annotating"));
}

}  // namespace
}  // namespace kelvane
