// Capture with two monitors: the program runs itself again on the two-output X server of
// scripts/x11-dual-session (DUMMY0 1920×1080 at the left, DUMMY1 3840×2160 to its right), once
// with both at ratio 1 and once with the second at ratio 2, and checks there what Qt and the X
// server say against what the capture made of them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include "capture_service.h"
#include "desktop_testing.h"
#include "dual_session.h"

namespace kelvane {
namespace {

const char* const kInner = "KELVANE_DUAL_OUTPUT_INNER";

QString wmctrlWindowOf(std::int64_t pid) {
  QProcess p;
  p.start(QStringLiteral("wmctrl"), {QStringLiteral("-lp")});
  p.waitForFinished();
  for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'))) {
    const QStringList f = line.simplified().split(QLatin1Char(' '));
    if (f.size() > 2 && f[2].toLongLong() == pid) return f[0];
  }
  return {};
}

// --- On the two-output server -------------------------------------------------------------------

TEST(DualOutputInner, TwoPicturesOfTheirOwnSizesAndAStraddlingWindowOnce) {
  const double second = qEnvironmentVariable("KELVANE_SECOND_RATIO").toDouble();
  ASSERT_EQ(QGuiApplication::screens().size(), 2);

  // 120 device pixels on DUMMY0, 280 on DUMMY1 (plus the frame, which also leans right).
  QProcess logo;
  logo.start(QStringLiteral("xterm"), {QStringLiteral("-geometry"), QStringLiteral("60x20+1800+200")});
  ASSERT_TRUE(logo.waitForStarted());
  QString window;
  ASSERT_TRUE(test::waitUntil([&] { return !(window = wmctrlWindowOf(logo.processId())).isEmpty(); }));
  // openbox may place it elsewhere: put it across the boundary by hand.
  ASSERT_TRUE(test::xdotool(
      {QStringLiteral("windowmove"), QStringLiteral("--sync"), window, QStringLiteral("1800"), QStringLiteral("200")}));
  QTest::qWait(300);

  auto screens = KVScreenCapture::captureAllSCK();
  if (screens.empty()) screens = KVScreenCapture::captureAllCG();
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[0].image.size(), QSize(1920, 1080));
  EXPECT_EQ(screens[1].image.size(), QSize(3840, 2160));
  EXPECT_EQ(screens[0].scale, 1.0);
  EXPECT_EQ(screens[1].scale, second);
  EXPECT_EQ(screens[0].pointSize, QSizeF(1920, 1080));
  EXPECT_EQ(screens[1].pointSize, QSizeF(3840 / second, 2160 / second));
  EXPECT_NE(screens[0].displayID, screens[1].displayID);
  EXPECT_EQ(screens[0].screen->name(), QStringLiteral("DUMMY0"));

  const std::uint32_t id = window.toUInt(nullptr, 16);
  int seen = 0;
  for (const KVCapturedScreen& s : screens)
    for (const KVCapturedWindow& w : s.windows)
      if (w.id == id) {
        ++seen;
        EXPECT_EQ(&s, &screens[1]) << "assigned to the display it overlaps most";
        // Left of the display's origin, by its own ratio.
        EXPECT_LT(w.localRect.left(), 0);
        EXPECT_GT(w.localRect.left(), -200 / second);
        EXPECT_EQ(w.ownerName, QStringLiteral("XTerm"));
      }
  EXPECT_EQ(seen, 1);

  const QString name = QStringLiteral("dual-ratio-%1-").arg(second);
  for (std::size_t i = 0; i < screens.size(); ++i)
    EXPECT_TRUE(
        screens[i].image.save(test::screenshotPath(QStringLiteral("capture"), name + QString::number(i + 1)), "PNG"));
  logo.terminate();
  logo.waitForFinished();
}

// --- In the test run ----------------------------------------------------------------------------

TEST(DualOutput, CapturesBothMonitorsAtRatiosOneAndTwo) {
  KELVANE_REQUIRE_TOOLS("wmctrl", "xterm");
  test::runOnDualSession(kInner);
}

}  // namespace
}  // namespace kelvane

int main(int argc, char** argv) {
  return kelvane::test::dualSessionMain(argc, argv, kelvane::kInner, "DualOutputInner.*", "DualOutput.*");
}
