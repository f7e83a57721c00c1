// Which windows go on which display, and the order of the two capture ways with their log lines,
// over a fake backend.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include "capture_service.h"
#include "desktop_testing.h"

namespace kelvane {
namespace {

constexpr std::int64_t kOwnPid = 4242;

CaptureWindowRecord window(std::uint32_t id, QRect frame) {
  CaptureWindowRecord r;
  r.id = id;
  r.pid = 100 + static_cast<std::int32_t>(id);
  r.frame = frame;
  r.ownerName = QStringLiteral("App");
  return r;
}

CaptureWindowRecord bare(QRect frame, CaptureWindowType type = CaptureWindowType::normal) {
  CaptureWindowRecord r;
  r.frame = frame;
  r.type = type;
  return r;
}

// Two displays side by side: a 1920×1080 one at ratio 1, then a 3840×2160 one at ratio 2.
const std::vector<KVDisplayArea> kMixed = {{11, QRect(0, 0, 1920, 1080), 1}, {12, QRect(1920, 0, 3840, 2160), 2}};

TEST(AssignWindows, FiltersAndAssignsEachWindowOnce) {
  std::vector<CaptureWindowRecord> records;
  records.push_back(window(1, QRect(100, 100, 400, 300)));  // on the first
  // Straddles: 420 px on the first, 600 on the second: the second's, in its own points.
  records.push_back(window(2, QRect(1500, 200, 1020, 400)));
  auto own = window(3, QRect(10, 10, 200, 200));
  own.pid = static_cast<std::int32_t>(kOwnPid);
  records.push_back(own);
  auto faint = window(4, QRect(10, 10, 200, 200));
  faint.opacity = 0.05;
  records.push_back(faint);
  auto visible = window(5, QRect(10, 10, 200, 200));
  visible.opacity = 0.06;
  records.push_back(visible);
  for (CaptureWindowType type : {CaptureWindowType::dialog, CaptureWindowType::utility}) {
    records.push_back(bare(QRect(0, 0, 50, 50), type));
    records.back().id = 6;
  }
  auto dock = window(7, QRect(0, 0, 1920, 40));
  dock.type = CaptureWindowType::other;
  records.push_back(dock);
  auto popup = window(8, QRect(0, 0, 300, 300));
  popup.overrideRedirect = true;
  records.push_back(popup);
  auto minimised = window(9, QRect(0, 0, 300, 300));
  minimised.hidden = true;
  records.push_back(minimised);
  auto elsewhere = window(10, QRect(0, 0, 300, 300));
  elsewhere.otherDesktop = true;
  records.push_back(elsewhere);
  records.push_back(window(13, QRect(0, 0, 39, 300)));      // 39 points wide on ratio 1
  records.push_back(window(14, QRect(2000, 0, 79, 400)));   // 39.5 points wide on ratio 2
  records.push_back(window(15, QRect(2000, 0, 80, 80)));    // exactly 40 points on ratio 2
  records.push_back(bare(QRect(300, 300, 100, 100)));       // no id, no process, no owner
  records.push_back(window(16, QRect(6000, 0, 100, 100)));  // on no display

  const auto result = assignWindows(kMixed, records, kOwnPid);
  ASSERT_EQ(result.size(), 2u);
  const std::vector<KVCapturedWindow> first = {
      {1, QStringLiteral("App"), QRectF(100, 100, 400, 300)},
      {5, QStringLiteral("App"), QRectF(10, 10, 200, 200)},
      {6, std::nullopt, QRectF(0, 0, 50, 50)},
      {6, std::nullopt, QRectF(0, 0, 50, 50)},
      {0, std::nullopt, QRectF(300, 300, 100, 100)},
  };
  const std::vector<KVCapturedWindow> second = {
      {2, QStringLiteral("App"), QRectF(-210, 100, 510, 200)},
      {15, QStringLiteral("App"), QRectF(40, 0, 40, 40)},
  };
  EXPECT_EQ(result.at(11), first);
  EXPECT_EQ(result.at(12), second);
}

TEST(AssignWindows, EqualOverlapGoesToTheFirstDisplay) {
  const std::vector<KVDisplayArea> twins = {{1, QRect(0, 0, 1000, 800), 1}, {2, QRect(1000, 0, 1000, 800), 1}};
  const auto result = assignWindows(twins, {window(7, QRect(900, 0, 200, 100))}, kOwnPid);
  ASSERT_EQ(result.size(), 1u);
  ASSERT_EQ(result.count(1), 1u);
  EXPECT_EQ(result.at(1).front().localRect, QRectF(900, 0, 200, 100));
  // The same with the displays listed the other way round.
  const auto swapped = assignWindows({twins[1], twins[0]}, {window(7, QRect(900, 0, 200, 100))}, kOwnPid);
  EXPECT_EQ(swapped.count(2), 1u);
}

class CaptureFallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::programHome();
    auto fake = std::make_unique<FakeScreenCaptureBackend>();
    fake_ = fake.get();
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    fake_->displayList = {{screen, 21, QRect(0, 0, 64, 48)}, {screen, 22, QRect(64, 0, 32, 48)}};
    fake_->windowList = {window(1, QRect(70, 0, 50, 45))};
    KVScreenCapture::useBackend(std::move(fake));
    logStart_ = test::loggedText(test::programHome()).size();
  }
  void TearDown() override { KVScreenCapture::useBackend(nullptr); }

  // The lines logged since the test began, without their time stamps.
  QStringList newLines() const {
    QStringList lines;
    for (const QString& line : test::loggedText(test::programHome()).mid(logStart_).split(QLatin1Char('\n')))
      if (line.contains(QStringLiteral("[screenshot]"))) lines << line.mid(line.indexOf(QLatin1Char('[')));
    return lines;
  }

  // The capture as the screenshot flow runs it: the first way, else the fallback.
  static std::vector<KVCapturedScreen> captureAll() {
    auto screens = KVScreenCapture::captureAllSCK();
    return screens.empty() ? KVScreenCapture::captureAllCG() : screens;
  }

  FakeScreenCaptureBackend* fake_ = nullptr;
  qsizetype logStart_ = 0;
};

TEST_F(CaptureFallbackTest, FirstWayTakesEveryDisplayWithItsWindows) {
  const auto screens = captureAll();
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[0].displayID, 21u);
  EXPECT_EQ(screens[0].image.size(), QSize(64, 48));
  EXPECT_TRUE(screens[0].windows.empty());
  EXPECT_EQ(screens[1].displayID, 22u);
  EXPECT_EQ(screens[1].image.size(), QSize(32, 48));
  ASSERT_EQ(screens[1].windows.size(), 1u);
  EXPECT_EQ(screens[1].windows[0].localRect, QRectF(6, 0, 50, 45));
  EXPECT_EQ(screens[1].scale, QGuiApplication::primaryScreen()->devicePixelRatio());
  EXPECT_TRUE(newLines().isEmpty());
  EXPECT_EQ(fake_->asked.size(), 2u);
}

TEST_F(CaptureFallbackTest, OneFailingDisplayTakesAllAgainTheFallbackWay) {
  fake_->failShared = {22};
  const auto screens = captureAll();
  ASSERT_EQ(screens.size(), 2u);
  using P = CapturePath;
  const std::vector<std::pair<std::uint32_t, P>> asked = {
      {21, P::sharedMemory}, {22, P::sharedMemory}, {21, P::plain}, {22, P::plain}};
  EXPECT_EQ(fake_->asked, asked);
  EXPECT_EQ(newLines(), QStringList{QStringLiteral("[WARN] [screenshot] SCK 显示器 22 捕获失败，回退 CG 捕获路径")});
}

TEST_F(CaptureFallbackTest, FallbackLeavesOutWhatFailsThereToo) {
  fake_->sharedMemory = false;
  fake_->failPlain = {21};
  const auto screens = captureAll();
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(screens[0].displayID, 22u);
  EXPECT_EQ(newLines(),
            (QStringList{QStringLiteral("[WARN] [screenshot] SCK 可共享内容枚举失败，回退 CG 捕获路径"),
                         QStringLiteral("[WARN] [screenshot] 显示器 21 截屏失败（可能未授予屏幕录制权限）")}));
}

TEST_F(CaptureFallbackTest, EveryDisplayFailingGivesNothing) {
  fake_->failShared = {21, 22};
  fake_->failPlain = {21, 22};
  EXPECT_TRUE(captureAll().empty());
  EXPECT_EQ(newLines().size(), 3);
  fake_->displayList.clear();
  EXPECT_TRUE(captureAll().empty());
  EXPECT_EQ(newLines().size(), 3);  // no display: nothing more to say
}

TEST_F(CaptureFallbackTest, GoneDisplayFallsBackAndIsLeftOut) {
  // A screen object that is no longer one of Qt's screens stands for a display that went away.
  auto* gone = reinterpret_cast<QScreen*>(alignof(QScreen) * 16);
  fake_->displayList[1].screen = gone;
  EXPECT_TRUE(KVScreenCapture::captureAllSCK().empty());
  EXPECT_EQ(newLines(), QStringList{QStringLiteral("[WARN] [screenshot] SCK 内容缺显示器 22，回退 CG 捕获路径")});
  EXPECT_TRUE(fake_->asked.empty());  // nothing taken before the check
}

TEST_F(CaptureFallbackTest, SingleDisplayAgainAndWindowActions) {
  fake_->failShared = {22};
  EXPECT_EQ(KVScreenCapture::captureDisplay(22).size(), QSize(32, 48));
  EXPECT_TRUE(KVScreenCapture::captureDisplay(99).isNull());
  fake_->failPlain = {22};
  EXPECT_TRUE(KVScreenCapture::captureDisplay(22).isNull());
  EXPECT_TRUE(newLines().isEmpty());  // a single display logs nothing

  EXPECT_EQ(KVScreenCapture::ownerPID(1), 101);
  EXPECT_EQ(KVScreenCapture::ownerPID(2), std::nullopt);
  KVScreenCapture::raiseWindow(1, 101);
  EXPECT_EQ(fake_->raised, std::vector<std::uint32_t>{1});

  // No settings page to open on this desktop: one line says so.
  KVScreenCapture::openScreenCapturePrivacySettings();
  EXPECT_EQ(newLines(),
            QStringList{QStringLiteral("[INFO] [screenshot] 此桌面没有屏幕录制权限设置页，未打开任何设置")});
}

}  // namespace
}  // namespace kelvane

const bool kApplication = kelvane::test::addApplicationEnvironment<QGuiApplication>("kelvane-capture-service-test");
