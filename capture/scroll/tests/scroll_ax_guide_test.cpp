// The permission guide of automatic scrolling, offscreen, in virtual time: its checks once a
// second, the restart group after the eighth fruitless one, Esc, checks after closing, the help
// page and the relaunch's arguments through a fake process starter.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QTest>

#include "desktop_testing.h"
#include "key_panel.h"
#include "scroll_ax_guide.h"

namespace kelvane {
namespace {

// The guide's permission answers, process starter and quit are lambdas over the fixture's fields,
// so a test sets a field, moves the clock and reads the counters. Nothing waits for real time.
class ScrollAXGuideTest : public ::testing::Test {
 protected:
  void SetUp() override { test::programHome(); }

  // The 8 handed to the constructor is the number of fruitless checks before the restart group
  // appears. Callbacks hold the fixture's address, so a guide must not outlive the test body that
  // made it.
  std::unique_ptr<ScrollAXGuideController> make(bool showRestart = false) {
    ScrollAXGuideServices s;
    s.scheduler = &clock_;
    // Read when called, not when the guide is made: a test can change the field afterwards and the
    // next check sees it.
    s.access.postingAllowed = [this] { return posting_; };
    s.access.trusted = [this] { return trusted_; };
    // Asking never grants by itself here, so only posting_ and trusted_ can end the checks.
    s.access.request = [] { return false; };
    s.openHelp = [this] { ++helpOpened_; };
    s.startProcess = [this](const QString& program, const QStringList& arguments) {
      started_.emplace_back(program, arguments);
      return startWorks_;
    };
    // A space and a command substitution in the path: a shell would split and run it. The restart
    // test compares it character by character.
    s.program = QStringLiteral("/opt/Kelvane $(touch x)/kelvane");
    s.pid = 4242;
    s.quit = [this] { ++quits_; };
    return std::make_unique<ScrollAXGuideController>(
        QGuiApplication::primaryScreen(), [this] { ++granted_; }, [this] { ++later_; }, showRestart, 8, s);
  }
  void seconds(int n) { clock_.advance(std::chrono::seconds(n)); }
  static QPoint centreOf(const QWidget* w) { return w->geometry().center(); }
  QString log() { return test::loggedText(test::programHome()); }

  // QApplication keeps references to argc and argv, so these three must be declared before app_
  // and destroyed after it.
  int argc_ = 1;
  char arg0_[8] = "test";
  char* argv_[1] = {arg0_};
  QApplication app_{argc_, argv_};
  VirtualClock clock_{WallTime{} + std::chrono::hours(1)};
  bool posting_ = false;
  bool trusted_ = false;
  bool startWorks_ = true;
  int granted_ = 0, later_ = 0, helpOpened_ = 0, quits_ = 0;
  std::vector<std::pair<QString, QStringList>> started_;
};

TEST_F(ScrollAXGuideTest, TheEighthFruitlessCheckShowsTheRestartGroupAndTheCardGrowsCentred) {
  // The log may already hold this line from an earlier guide, so the test compares counts instead
  // of looking for its presence.
  const int before = log().count(QStringLiteral("滚动截图辅助功能轮询超 8s 未命中，浮出重启兜底提示"));
  auto guide = make();
  guide->show();
  ASSERT_TRUE(guide->panel());
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  const QRect first = guide->panel()->geometry();
  // Centres are whole pixels, so rounding can move each axis by one: a Manhattan distance of 2
  // still counts as centred.
  EXPECT_LE((centreOf(guide->panel()) - available.center()).manhattanLength(), 2);
  EXPECT_FALSE(guide->host()->restartGroup()->isVisible());
  EXPECT_TRUE(guide->panel()->isVisible());
  seconds(7);
  EXPECT_EQ(guide->pollCount(), 7);
  EXPECT_FALSE(guide->state().showRestart());
  seconds(1);
  EXPECT_TRUE(guide->state().showRestart());
  EXPECT_TRUE(guide->host()->restartGroup()->isVisible());
  EXPECT_GT(guide->panel()->height(), first.height());
  EXPECT_EQ(guide->panel()->width(), first.width());
  EXPECT_LE((centreOf(guide->panel()) - available.center()).manhattanLength(), 2);
  EXPECT_EQ(log().count(QStringLiteral("滚动截图辅助功能轮询超 8s 未命中，浮出重启兜底提示")), before + 1);
  // Checking goes on.
  seconds(3);
  // Eight checks up to the restart group and three since: showing it does not stop the polling.
  EXPECT_EQ(guide->pollCount(), 11);
  EXPECT_EQ(granted_, 0);
  test::saveWindowScreenshot(guide->panel(), QStringLiteral("scroll"), QStringLiteral("auto-guide-offscreen-restart"));
}

TEST_F(ScrollAXGuideTest, OpenedWithTheRestartGroupTheEighthCheckSaysNothing) {
  const int before = log().count(QStringLiteral("浮出重启兜底提示"));
  auto guide = make(true);
  guide->show();
  EXPECT_TRUE(guide->host()->restartGroup()->isVisible());
  const QRect frame = guide->panel()->geometry();
  // Nine seconds go past the eighth check, which would otherwise resize the card and write the
  // line.
  seconds(9);
  EXPECT_EQ(guide->panel()->geometry(), frame);
  EXPECT_EQ(log().count(QStringLiteral("浮出重启兜底提示")), before);
}

TEST_F(ScrollAXGuideTest, PermissionFoundReportsGrantedOnceWithWhatTheChecksSaid) {
  struct Case {
    bool posting, trusted;
    const char* line;
  };
  // Either answer alone is enough for a grant. The expected line reads ax=true in both cases, also
  // where trusted is false.
  for (const Case& k :
       {Case{true, false, "授权检测命中：cg=true ax=true"}, Case{false, true, "授权检测命中：cg=false ax=true"}}) {
    SCOPED_TRACE(k.line);
    granted_ = 0;
    posting_ = k.posting;
    trusted_ = k.trusted;
    auto guide = make();
    guide->show();
    // The first check comes a full second after show(), not at once: nothing at 999 ms, granted at
    // 1000.
    clock_.advance(std::chrono::milliseconds(999));
    EXPECT_EQ(granted_, 0);
    clock_.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(granted_, 1);
    EXPECT_FALSE(guide->state().showRestart());
    EXPECT_TRUE(log().contains(QString::fromUtf8(k.line)));
    // No further check was scheduled.
    seconds(3);
    EXPECT_EQ(granted_, 1);
    guide->close();
  }
}

TEST_F(ScrollAXGuideTest, EscIsLaterAndGoesNoFurtherOtherKeysPass) {
  auto guide = make();
  guide->show();
  // A key the card's window does not handle itself comes back unaccepted.
  QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
  QApplication::sendEvent(guide->panel(), &other);
  QCoreApplication::processEvents();
  EXPECT_EQ(later_, 0);
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // A new key event starts out accepted. The flag is cleared first, and sendEvent must then return
  // true, which shows that the panel's side consumed the key.
  escape.setAccepted(false);
  EXPECT_TRUE(QApplication::sendEvent(guide->panel(), &escape));
  QCoreApplication::processEvents();
  EXPECT_EQ(later_, 1);
  // The Later button does the same.
  QTest::mouseClick(guide->host()->laterButton(), Qt::LeftButton);
  // The callback here only counts and nothing calls close(), so the button still works after Esc
  // and the count goes from 1 to 2.
  QCoreApplication::processEvents();
  EXPECT_EQ(later_, 2);
}

TEST_F(ScrollAXGuideTest, AfterCloseAPendingCheckDoesNothing) {
  // With permission already there, a check that still ran would report granted, so a count of 0
  // proves that none did.
  trusted_ = true;
  auto guide = make();
  guide->show();
  guide->close();
  EXPECT_FALSE(guide->panel());
  seconds(2);
  EXPECT_EQ(granted_, 0);
  EXPECT_EQ(guide->pollCount(), 0);
  // Nor once the guide itself is gone.
  auto other = make();
  other->show();
  // Destroyed without close(): the pending check must not reach the freed guide when the clock
  // passes its second.
  other.reset();
  seconds(2);
  EXPECT_EQ(granted_, 0);
}

TEST_F(ScrollAXGuideTest, OpenAsksAndShowsTheHelpPage) {
  auto guide = make();
  guide->show();
  QTest::mouseClick(guide->host()->openButton(), Qt::LeftButton);
  // The request answered false, and the help page opens all the same.
  EXPECT_EQ(helpOpened_, 1);
  EXPECT_TRUE(log().contains(QStringLiteral("滚动截图辅助功能授权请求（immediate=false），已深链系统设置")));
}

TEST_F(ScrollAXGuideTest, RestartStartsTheOwnExecutableWithAnArgumentListAndQuits) {
  // Opened with the restart group showing, so its button can be clicked without eight checks
  // first.
  auto guide = make(true);
  guide->show();
  QTest::mouseClick(guide->host()->restartButton(), Qt::LeftButton);
  ASSERT_EQ(started_.size(), 1u);
  // The path travels as one argument, whatever it holds: no shell ever reads it.
  EXPECT_EQ(started_[0].first, QStringLiteral("/opt/Kelvane $(touch x)/kelvane"));
  EXPECT_EQ(started_[0].second, (QStringList{QStringLiteral("--relaunch-after"), QStringLiteral("4242")}));
  EXPECT_EQ(quits_, 1);
  EXPECT_TRUE(log().contains(QStringLiteral("滚动截图辅助功能引导：用户选择重启 Kelvane 使授权生效")));
  // A start that fails still ends the program, with a warning.
  startWorks_ = false;
  // Called directly, without a guide. Only the starter, the program and quit are filled in, so
  // this path must manage without a scheduler or the permission checks.
  relaunchApplication([&] {
    ScrollAXGuideServices s;
    s.startProcess = [this](const QString&, const QStringList&) { return startWorks_; };
    s.program = QStringLiteral("/nowhere/kelvane");
    s.quit = [this] { ++quits_; };
    return s;
  }());
  // One quit from the button above and one from the failed start.
  EXPECT_EQ(quits_, 2);
  EXPECT_TRUE(log().contains(QStringLiteral("无法启动新进程 /nowhere/kelvane")));
}

}  // namespace
}  // namespace kelvane
