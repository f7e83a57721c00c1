/*
 * Shows capsule panels on a real X11 desktop and checks where they stand, when they leave and how
 * they look. A test presents models to a CapsuleWindowController, then finishes them or clicks
 * their panels with xdotool. Positions, focus and window states are read through xdotool and
 * xprop, so they are what the display reports and not what Qt believes. Another window takes the
 * focus before each test, as the baseline for the focus checks. Most waits poll, because the
 * window manager answers in its own time; one test uses a virtual clock to hit a delay to the
 * millisecond.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include "../../../ui/tests/ui_testing.h"
#include "capsule_window_controller.h"
#include "desktop_testing.h"
#include "floating_panel.h"
#include "test_requirements.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;

// Waits at most ten seconds. A program that cannot be started gives an empty string and no error,
// so callers see a failed comparison.
QString run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  p.waitForFinished(10000);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The id comes as a decimal number, the same form as QString::number(winId()).
QString focusedWindow() { return run("xdotool", {"getwindowfocus"}); }

// Where the window manager put the window: xdotool's "Position: x,y".
QPoint placedAt(const QWidget* w) {
  const QString out = run("xdotool", {"getwindowgeometry", QString::number(w->winId())});
  const qsizetype at = out.indexOf("Position: ");
  if (at < 0) return {-1, -1};
  // For "Position: 780,412 (screen: 0)" the text after the ten characters of "Position: " is cut
  // at the first space to "780,412" and split at the comma. Without such a line the result is (-1,
  // -1).
  const QStringList xy = out.mid(at + 10).section(' ', 0, 0).split(',');
  return xy.size() == 2 ? QPoint(xy[0].toInt(), xy[1].toInt()) : QPoint(-1, -1);
}

// The files come in the order done, skipped, failed: with (1, 0, 1) file 0 is done, and file 1 is
// neither below 1 nor below 1 + 0, so it failed. A done file saves 30000 bytes, the others
// nothing.
KVArchivedTask taskWith(int done, int skipped, int failed = 0) {
  KVArchivedTask task;
  for (int i = 0; i < done + skipped + failed; ++i) {
    const bool ok = i < done;
    const auto status = ok                   ? KVArchivedFileStatus::done
                        : i < done + skipped ? KVArchivedFileStatus::skipped
                                             : KVArchivedFileStatus::failed;
    task.files.push_back(
        {"/p/x.png", std::nullopt, 50000, ok ? 20000u : 50000u, status, std::nullopt, std::nullopt, std::nullopt});
    task.totalInput += 50000;
    task.totalOutput += ok ? 20000 : 50000;
  }
  return task;
}

class CapsuleWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    KELVANE_REQUIRE(test::missingDesktopSession());
    KELVANE_REQUIRE_TOOLS("xdotool", "xprop");
    test::programHome();
    // Another window holds the focus throughout.
    holder = std::make_unique<QWidget>();
    holder->setWindowTitle("holder");
    holder->resize(300, 200);
    holder->move(20, 20);
    holder->show();
    holder->activateWindow();
    // The focus has to be here before a panel opens; otherwise the later comparisons would start
    // from some other window.
    ASSERT_TRUE(test::waitUntil([&] { return focusedWindow() == QString::number(holder->winId()); }, 5000));
  }

  std::shared_ptr<KVCapsuleViewModel> capsule(const QString& name) {
    // No clock is passed, so these models run on real time.
    auto m = std::make_shared<KVCapsuleViewModel>(name);
    // Kept until the test ends, so the addresses compared with a panel's model stay valid.
    models.push_back(m);
    return m;
  }

  // The listed panels are centred as one stack on the screen, the oldest on top, touching.
  void expectCentredStack() {
    const auto panels = controller.panels();
    ASSERT_FALSE(panels.empty());
    const QRect area = panels.front()->screen()->availableGeometry();
    int height = 0;
    for (auto* p : panels) height += p->height();
    // With 1080 pixels of free height and three panels of 120, the stack is 360 high and the tops
    // are 360, 480 and 600. The halves are whole-number divisions, and the placement is compared
    // to the pixel.
    int top = area.y() + (area.height() - height) / 2;
    for (auto* p : panels) {
      // Each panel gets up to three seconds, since the window manager moves windows after the
      // program has asked for it.
      EXPECT_TRUE(
          test::waitUntil([&] { return placedAt(p) == QPoint(area.x() + (area.width() - p->width()) / 2, top); }, 3000))
          << "at " << placedAt(p).x() << "," << placedAt(p).y() << " wanted top " << top;
      top += p->height();
    }
  }

  std::unique_ptr<QWidget> holder;
  CapsuleWindowController controller;
  std::vector<std::shared_ptr<KVCapsuleViewModel>> models;
};

TEST_F(CapsuleWindows, StackFloatOnEveryDesktopAndNeverTakeTheFocus) {
  const QString focus = focusedWindow();
  for (const char* name : {"first.png", "second.png", "third.png"}) {
    auto m = capsule(name);
    m->start(1);
    controller.present(m);
  }
  ASSERT_EQ(controller.panels().size(), 3u);
  for (auto* p : controller.panels()) ASSERT_TRUE(test::waitUntil([&] { return p->isVisible(); }, 3000));
  expectCentredStack();
  // Time for a late change of focus to show itself before the check.
  QTest::qWait(300);
  EXPECT_EQ(focusedWindow(), focus);

  const QString id = QString::number(controller.panels()[0]->winId());
  const QString states = run("xprop", {"-id", id, "_NET_WM_STATE"});
  for (const char* state : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
    EXPECT_TRUE(states.contains(state)) << states.toStdString();
  // On every desktop: the sticky state where the window manager knows it; openbox does not, and
  // shows it as the "all desktops" number instead.
  if (run("xprop", {"-root", "_NET_SUPPORTED"}).contains("_NET_WM_STATE_STICKY")) {
    EXPECT_TRUE(states.contains("_NET_WM_STATE_STICKY")) << states.toStdString();
  } else {
    // 4294967295 is 0xFFFFFFFF, the desktop number that stands for all desktops.
    EXPECT_EQ(run("xprop", {"-id", id, "_NET_WM_DESKTOP"}), "_NET_WM_DESKTOP(CARDINAL) = 4294967295");
  }
  std::printf("xprop -id %s: %s\n", qPrintable(id), qPrintable(states));

  // The middle one closed by its button: the others close ranks at once.
  CapsulePanel* middle = controller.panels()[1];
  // Screen coordinates, worked out before the click. `middle` must not be used after it, because
  // closing takes the panel away.
  const QPoint button = middle->view()->closeButton()->mapToGlobal(middle->view()->closeButton()->rect().center());
  ASSERT_TRUE(test::xdotool({"mousemove", QString::number(button.x()), QString::number(button.y())}));
  ASSERT_TRUE(test::xdotool({"click", "1"}));
  ASSERT_TRUE(test::waitUntil([&] { return controller.panels().size() == 2u; }, 3000));
  EXPECT_EQ(controller.panels()[0]->view()->model().displayName(), "first.png");
  EXPECT_EQ(controller.panels()[1]->view()->model().displayName(), "third.png");
  // The stack of two has to be centred anew, which moves both panels and does not just close the
  // gap.
  expectCentredStack();
  QTest::qWait(300);
  EXPECT_EQ(focusedWindow(), focus);
}

TEST_F(CapsuleWindows, ACleanFinishLeavesAfterThreeSecondsBeforeIssuesAndEmpty) {
  auto clean = capsule("clean.png");
  auto issues = capsule("issues");
  auto empty = capsule("nothing");
  clean->start(2);
  issues->start(2);
  controller.present(clean);
  controller.present(issues);
  // Finished before it is presented, unlike the other two, which finish while their panels are up.
  empty->finishEmpty();
  controller.present(empty);

  QElapsedTimer timer;
  clean->finish(taskWith(2, 0));
  issues->finish(taskWith(1, 1));
  // Started just after finish(), so the measured time can fall a little short of the full delay;
  // hence 2900 as the lower limit.
  timer.start();
  QTest::qWait(2500);
  EXPECT_EQ(controller.panels().size(), 3u);
  ASSERT_TRUE(test::waitUntil([&] { return controller.panels().size() == 2u; }, 2000));
  EXPECT_GE(timer.elapsed(), 2900);
  EXPECT_LE(timer.elapsed(), 3800);
  // About four and a half seconds after finishing, the capsules with issues and without images
  // must still be there.
  QTest::qWait(1500);
  ASSERT_EQ(controller.panels().size(), 2u);
  EXPECT_EQ(&controller.panels()[0]->view()->model(), issues.get());
  EXPECT_EQ(&controller.panels()[1]->view()->model(), empty.get());
}

TEST_F(CapsuleWindows, AFailedTaskLeavesAfterItsTimeOrWhenClicked) {
  // The controller under test runs on this clock, so the notice delay passes without waiting. It
  // is declared first and so outlives the controller.
  VirtualClock clock(std::chrono::system_clock::now());
  CapsuleWindowController timed(clock);
  auto failed = capsule("locked.png");
  auto clicked = capsule("readonly.png");
  auto running = capsule("running");
  for (const auto& m : {failed, clicked, running}) {
    m->start(2);
    timed.present(m);
  }
  for (auto* p : timed.panels()) ASSERT_TRUE(test::waitUntil([&] { return p->isVisible(); }, 3000));
  // A click on a running task's card does not close it.
  CapsulePanel* runningPanel = timed.panels()[2];
  const QPoint runningBody = runningPanel->mapToGlobal(runningPanel->view()->cardRect().center().toPoint());
  ASSERT_TRUE(test::xdotool({"mousemove", QString::number(runningBody.x()), QString::number(runningBody.y())}));
  // The outcome shows further down, where the running capsule is still the last of the two that
  // are left.
  ASSERT_TRUE(test::xdotool({"click", "1"}));

  failed->finish(taskWith(0, 0, 2));
  clicked->finish(taskWith(1, 0, 1));
  // The click below has to meet an ended capsule. The record button's appearance tells that the
  // view has switched over from its running look.
  ASSERT_TRUE(test::waitUntil([&] { return timed.panels()[1]->view()->viewRecordButton()->isVisible(); }, 3000));
  EXPECT_TRUE(test::saveWindowScreenshot(timed.panels()[0], "capsule", "failed-before-leaving"));

  // A click on the card away from its buttons closes an ended task's capsule.
  CapsulePanel* panel = timed.panels()[1];
  const QRectF card = panel->view()->cardRect();
  // A quarter of the way across the card and halfway down: a 360 pixel card is hit 90 pixels from
  // its left edge.
  const QPoint body = panel->mapToGlobal(QPointF(card.left() + card.width() / 4, card.center().y()).toPoint());
  ASSERT_TRUE(test::xdotool({"mousemove", QString::number(body.x()), QString::number(body.y())}));
  ASSERT_TRUE(test::xdotool({"click", "1"}));
  ASSERT_TRUE(test::waitUntil([&] { return timed.panels().size() == 2u; }, 3000));
  EXPECT_EQ(&timed.panels()[0]->view()->model(), failed.get());
  EXPECT_EQ(&timed.panels()[1]->view()->model(), running.get());

  // Left alone, it goes after its time; the running one stays.
  clock.advance(CapsuleWindowController::kNoticeDismissDelay - 1ms);
  EXPECT_EQ(timed.panels().size(), 2u);
  clock.advance(1ms);
  ASSERT_EQ(timed.panels().size(), 1u);
  EXPECT_EQ(&timed.panels()[0]->view()->model(), running.get());
}

TEST_F(CapsuleWindows, LooksInLightAndDark) {
  KELVANE_REQUIRE_TOOLS("xsetroot");
  // A grey desktop shows where the window is cut to the card.
  ASSERT_EQ(QProcess::execute("xsetroot", {"-solid", "#8A94A6"}), 0);
  for (const auto scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    // Pinned before the panels of this pass are made, and shared by the whole process.
    ui::ThemeWatcher::shared().pinScheme(scheme);
    const QString suffix = scheme == ui::ColorScheme::light ? "light" : "dark";
    auto running = capsule("holiday-photos");
    running->start(12);
    running->setDone(5);
    running->setSavedBytes(3'400'000);
    auto clean = capsule("IMG_2041.jpg");
    clean->start(1);
    auto issues = capsule(QStringLiteral("3 张图片"));
    issues->start(3);
    auto empty = capsule("Documents");
    // The order of presenting is the order of the panels, and `names` below has to match it. The
    // empty one comes last.
    for (const auto& m : {running, clean, issues}) controller.present(m);
    clean->finish(taskWith(1, 0));
    issues->finish(taskWith(1, 2));
    empty->finishEmpty();
    controller.present(empty);
    // Long enough for the panels to be drawn, and well under the three seconds after which the
    // clean one would leave and spoil the count of four.
    QTest::qWait(600);
    const char* names[] = {"running", "clean", "issues", "empty"};
    const auto panels = controller.panels();
    ASSERT_EQ(panels.size(), 4u);
    for (std::size_t i = 0; i < panels.size(); ++i)
      EXPECT_TRUE(test::saveWindowScreenshot(panels[i], "capsule", QString(names[i]) + "-" + suffix));
    // Without a compositor the corners outside the card show the desktop, never black.
    if (!floating_panel::compositorActive()) {
      CapsulePanel* first = panels.front();
      // Grabs the screen at the panel's place and not the panel itself, since only the screen
      // shows the desktop behind the cut-off corners.
      const QImage shot =
          first->screen()->grabWindow(0, first->x(), first->y(), first->width(), first->height()).toImage();
      EXPECT_EQ(shot.pixelColor(3, 3), QColor("#8A94A6"));
      // Six pixels inside the card on both axes, where its own background must be seen.
      EXPECT_EQ(shot.pixelColor(CapsuleProgressView::kMargin + 6, CapsuleProgressView::kMargin + 6),
                QColor(scheme == ui::ColorScheme::light ? "#FFFFFF" : "#131A24"));
    }
    // The controller is kept for the second pass, which expects exactly four panels again. The
    // wait lets the old windows disappear before the next pass takes its pictures.
    for (const auto& m : {running, clean, issues, empty}) controller.remove(m.get());
    QTest::qWait(400);
  }
  // Lifts the pin, so that later tests do not inherit the dark scheme.
  ui::ThemeWatcher::shared().pinScheme(std::nullopt);
}

}  // namespace
}  // namespace kelvane
