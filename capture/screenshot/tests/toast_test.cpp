// The toast's replacement and fade rules in virtual time, with and without a compositor.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include "clock.h"
#include "desktop_testing.h"
#include "key_panel.h"
#include "toast.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;

class ToastTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    KVScreenshotToast::useScheduler(&clock_);
    KVScreenshotToast::assumeCompositing(GetParam());
  }
  void TearDown() override {
    clock_.advance(60s);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    KVScreenshotToast::useScheduler(nullptr);
    KVScreenshotToast::assumeCompositing(std::nullopt);
  }
  static void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

  // The fade takes its time with a compositor and none without.
  std::chrono::milliseconds fade() const { return GetParam() ? 220ms : 0ms; }

  VirtualClock clock_{WallTime{}};
};

TEST_P(ToastTest, StaysForItsDurationThenFades) {
  KVScreenshotToast::show(QStringLiteral("请在系统设置中允许屏幕录制"), nullptr, 6);
  QPointer<ToastPill> toast = KVScreenshotToast::currentPanel();
  ASSERT_TRUE(toast);
  EXPECT_TRUE(toast->isVisible());
  EXPECT_FALSE(toast->isActiveWindow());
  EXPECT_TRUE(toast->testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_TRUE(toast->windowFlags() & Qt::WindowDoesNotAcceptFocus);
  // Centred, 40 points below the top of the available area.
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(toast->y(), area.top() + 40);
  EXPECT_LE(std::abs(toast->geometry().center().x() - area.center().x()), 1);
  // Without a compositor the window is cut to the capsule.
  EXPECT_EQ(toast->mask().isEmpty(), GetParam());

  clock_.advance(5999ms);
  EXPECT_TRUE(toast && toast->isVisible());
  clock_.advance(1ms);
  if (GetParam()) {
    EXPECT_EQ(KVScreenshotToast::currentPanel(), toast.data());  // still current while it fades
    clock_.advance(219ms);
    EXPECT_TRUE(toast && toast->isVisible());
    clock_.advance(1ms);
  }
  settle();
  EXPECT_FALSE(toast);
  EXPECT_EQ(KVScreenshotToast::currentPanel(), nullptr);
}

TEST_P(ToastTest, NewToastReplacesTheShowingOne) {
  KVScreenshotToast::show(QStringLiteral("第一条"), nullptr, 6);
  QPointer<ToastPill> first = KVScreenshotToast::currentPanel();
  clock_.advance(1s);
  KVScreenshotToast::show(QStringLiteral("第二条"), nullptr, 6);
  QPointer<ToastPill> second = KVScreenshotToast::currentPanel();
  ASSERT_TRUE(second);
  EXPECT_NE(first.data(), second.data());
  EXPECT_TRUE(!first || !first->isVisible());  // gone at once, no fade
  EXPECT_EQ(second->text(), QStringLiteral("第二条"));
  // The first toast's time runs out: the second stays for its own full duration.
  clock_.advance(5s + fade());
  settle();
  EXPECT_TRUE(second && second->isVisible());
  EXPECT_EQ(KVScreenshotToast::currentPanel(), second.data());
  clock_.advance(1s + fade());
  settle();
  EXPECT_FALSE(second);
}

TEST_P(ToastTest, ReplacedWhileFadingKeepsTheNewOne) {
  KVScreenshotToast::show(QStringLiteral("旧提示"), nullptr, 1);
  QPointer<ToastPill> old = KVScreenshotToast::currentPanel();
  clock_.advance(1s);  // the old one begins to fade (or is gone without a compositor)
  KVScreenshotToast::show(QStringLiteral("新提示"), nullptr, 3);
  QPointer<ToastPill> fresh = KVScreenshotToast::currentPanel();
  clock_.advance(220ms);  // the old fade completes
  settle();
  EXPECT_FALSE(old);
  EXPECT_TRUE(fresh && fresh->isVisible());
  EXPECT_EQ(KVScreenshotToast::currentPanel(), fresh.data());
}

INSTANTIATE_TEST_SUITE_P(Compositing, ToastTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "Compositor" : "NoCompositor";
                         });

TEST(ToastPillTest, FitsItsTextWithRoomForTheShadow) {
  const ToastPill shortPill(QStringLiteral("已复制"));
  const ToastPill longPill(QStringLiteral("截图失败：无法写入所选文件夹，请换一个位置"));
  EXPECT_GT(longPill.width(), shortPill.width());
  EXPECT_EQ(shortPill.height(), longPill.height());
  EXPECT_EQ(shortPill.pillRect(), QRectF(shortPill.rect()).adjusted(18, 18, -18, -18));
  EXPECT_GE(shortPill.pillRect().height(), 13 + 24);
}

TEST(KeyPanelTest, AcceptsTheFocusWhateverItsFlags) {
  KVKeyPanel panel(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
  EXPECT_FALSE(panel.windowFlags() & Qt::WindowDoesNotAcceptFocus);
  EXPECT_TRUE(panel.isWindow());
}

}  // namespace
}  // namespace kelvane

const bool kApplication = kelvane::test::addApplicationEnvironment<QApplication>("kelvane-toast-test");
