// The delegate's windows over a temporary home: the window command, the main window made once with
// at most one engine alert, the onboarding window's finish and steps, the reopen rule on a virtual
// clock, and the records request.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QWidget>

#include "app_delegate.h"
#include "console_testing.h"
#include "main_window.h"
#include "onboarding_view.h"
#include "settings_modal.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;

class AppDelegateTest : public ::testing::Test {
 protected:
  AppDelegateTest() {
    logStart_ = test::loggedText(test::programHome()).size();
    Preferences::standard().remove(QString::fromLatin1(KVOnboardingState::kDoneKey));
    Preferences::standard().remove(QStringLiteral("ai.kelvane.theme"));
  }
  ~AppDelegateTest() override {
    delegate_.reset();
    QApplication::processEvents();
  }

  AppDelegate& delegate() {
    if (!delegate_) {
      AppDelegate::Inputs inputs;
      inputs.clock = &clock_;
      inputs.scheduler = &clock_;
      inputs.finderStatus = {[this] { return integrationEnabled_; }, [] { return true; }};
      inputs.onboarding = {[this] { return done_; },
                           [this] {
                             done_ = true;
                             ++marks_;
                           }};
      inputs.cardServices = test::ConsoleModels::services().settings.general.cardServices;
      inputs.console = test::ConsoleModels::services();
      inputs.theme = theme_.get();
      inputs.showEngineAlert = [this](QWidget* window, const QString& message) {
        alerts_.push_back(message);
        alertOver_ = window;
      };
      inputs.terminate = [this] { ++terminations_; };
      inputs.viewerCount = [this] { return viewers_; };
      inputs.makeAutoCompressManager = [this] { return test::quietManager(dir_.filePath(QStringLiteral("support"))); };
      delegate_ = std::make_unique<AppDelegate>(std::move(inputs));
    }
    return *delegate_;
  }
  QString log() const { return test::loggedText(test::programHome()).mid(logStart_); }
  static int mainWindows() {
    int count = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) count += qobject_cast<MainWindow*>(w) != nullptr;
    return count;
  }

  QTemporaryDir dir_;
  VirtualClock clock_{WallTime(std::chrono::seconds(1'800'000'000))};
  std::unique_ptr<ui::ThemeWatcher> theme_ = test::offBusTheme(ui::ColorScheme::light);
  bool integrationEnabled_ = false;
  bool done_ = false;
  int marks_ = 0;
  int viewers_ = 0;
  std::vector<QString> alerts_;
  QWidget* alertOver_ = nullptr;
  int terminations_ = 0;
  qsizetype logStart_ = 0;
  std::unique_ptr<AppDelegate> delegate_;
};

TEST_F(AppDelegateTest, EveryWindowCarriesTheShowMainWindowCommand) {
  QAction* command = delegate().showMainWindowAction();
  EXPECT_EQ(command->text(), QStringLiteral("显示主窗口"));
  EXPECT_EQ(command->shortcut(), QKeySequence(QStringLiteral("Ctrl+0")));

  // Windows made after the delegate, of different kinds, get it when shown; pop-up menus do not.
  QWidget window;
  QDialog dialog;
  QMenu menu;
  window.show();
  dialog.show();
  menu.popup(QPoint(0, 0));
  QApplication::processEvents();
  EXPECT_TRUE(window.actions().contains(command));
  EXPECT_TRUE(dialog.actions().contains(command));
  EXPECT_FALSE(menu.actions().contains(command));
  // Showing again does not add it twice.
  window.hide();
  window.show();
  EXPECT_EQ(window.actions().count(command), 1);

  EXPECT_EQ(delegate().mainWindow(), nullptr);
  command->trigger();
  ASSERT_NE(delegate().mainWindow(), nullptr);
  EXPECT_TRUE(delegate().mainWindow()->isVisible());
  EXPECT_TRUE(log().contains(QStringLiteral("[INFO] [boot] 主窗口已显示")));
}

TEST_F(AppDelegateTest, LogsTheRequestsOfLaterStarts) {
  delegate().handleInstanceMessage(InstanceMessage{InstanceMessage::Kind::fileManagerRequest,
                                                   QByteArray("/home/u"),
                                                   {QByteArray("/tmp/a b.png"), QByteArray("/tmp/\xff.png")}});
  const QString text = log();
  EXPECT_TRUE(text.contains(
      QStringLiteral("收到再次启动的请求 kind=fileManager cwd=/home/u count=2 arg=/tmp/a b.png arg=/tmp/\uFFFD.png")))
      << text.toStdString();
  // Files to open are not a reopen: no window follows.
  clock_.advance(1s);
  EXPECT_EQ(delegate().mainWindow(), nullptr);
}

TEST_F(AppDelegateTest, MainWindowIsMadeOnceAndTheEngineAlertShownAtMostOnce) {
  delegate().setAbiError(QStringLiteral("引擎版本不符"));
  delegate().showMainWindow();
  MainWindow* first = delegate().mainWindow();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->size(), MainWindow::kInitialSize);
  EXPECT_EQ(first->minimumSize(), MainWindow::kMinimumSize);
  EXPECT_EQ(alerts_, std::vector<QString>{QStringLiteral("引擎版本不符")});
  EXPECT_EQ(alertOver_, first);
  EXPECT_EQ(terminations_, 1);

  // Closing only hides it; the next request shows the same window, without a second alert.
  first->close();
  EXPECT_FALSE(first->isVisible());
  delegate().showMainWindow();
  EXPECT_EQ(delegate().mainWindow(), first);
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(mainWindows(), 1);
  EXPECT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(terminations_, 1);
}

TEST_F(AppDelegateTest, NoEngineAlertWithoutAnError) {
  delegate().showMainWindow();
  EXPECT_TRUE(alerts_.empty());
  EXPECT_EQ(terminations_, 0);
}

TEST_F(AppDelegateTest, ClosingOnboardingFinishesItAndMarksOnlyAFirstRunDone) {
  for (bool firstRun : {true, false}) {
    SCOPED_TRACE(firstRun ? "first run" : "review");
    done_ = false;
    marks_ = 0;
    delegate().showOnboarding(firstRun, 0);
    QPointer<OnboardingWindow> window = delegate().onboardingWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->size(), QSize(720, 560));
    window->close();
    EXPECT_EQ(delegate().onboardingWindow(), nullptr);
    EXPECT_EQ(marks_, firstRun ? 1 : 0);
    EXPECT_EQ(done_, firstRun);
    ASSERT_NE(delegate().mainWindow(), nullptr);
    EXPECT_TRUE(delegate().mainWindow()->isVisible());
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window);
    delegate().mainWindow()->hide();
  }
  // The settings' "show onboarding again" opens a review.
  delegate().viewModel().onShowOnboarding();
  ASSERT_NE(delegate().onboardingWindow(), nullptr);
  delegate().onboardingWindow()->view()->skipButton()->click();
  EXPECT_EQ(marks_, 0);
  EXPECT_EQ(delegate().onboardingWindow(), nullptr);
}

TEST_F(AppDelegateTest, OnboardingStartsAtTheClampedStepAndAnOpenWindowKeepsItsArguments) {
  const struct {
    bool enabled;
    int initial;
    int steps;
    int step;
  } cases[] = {{true, 2, 2, 1}, {false, 2, 3, 2}, {false, -1, 3, 0}, {false, 7, 3, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.enabled << " " << c.initial);
    integrationEnabled_ = c.enabled;
    delegate().showOnboarding(false, c.initial);
    OnboardingWindow* window = delegate().onboardingWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->view()->stepCount(), c.steps);
    EXPECT_EQ(window->view()->step(), c.step);
    // A second request brings the same window forward and changes nothing.
    delegate().showOnboarding(true, 0);
    EXPECT_EQ(delegate().onboardingWindow(), window);
    EXPECT_EQ(window->view()->step(), c.step);
    window->close();
  }
}

TEST_F(AppDelegateTest, ReopenShowsTheMainWindowLaterUnlessARequestOrViewerCameFirst) {
  const auto reopen = [&] {
    delegate().handleInstanceMessage(InstanceMessage{InstanceMessage::Kind::arguments, "/", {}});
  };
  // Nothing on screen: the main window 0.3 s later, not before.
  reopen();
  clock_.advance(299ms);
  EXPECT_EQ(delegate().mainWindow(), nullptr);
  clock_.advance(1ms);
  ASSERT_NE(delegate().mainWindow(), nullptr);
  EXPECT_TRUE(delegate().mainWindow()->isVisible());
  // Visible windows: nothing changes.
  reopen();
  clock_.advance(1s);
  EXPECT_EQ(mainWindows(), 1);
  delegate().mainWindow()->close();

  // A link or file-open request under 2 s old, or a viewer window: no window.
  delegate().noteURLHandled();
  clock_.advance(1999ms);
  reopen();
  clock_.advance(1s);
  EXPECT_FALSE(delegate().mainWindow()->isVisible());
  delegate().noteFileOpened();
  reopen();
  clock_.advance(1s);
  EXPECT_FALSE(delegate().mainWindow()->isVisible());
  clock_.advance(2s);
  viewers_ = 1;
  reopen();
  clock_.advance(1s);
  EXPECT_FALSE(delegate().mainWindow()->isVisible());
  viewers_ = 0;
  // A link arriving during the 0.3 s wait still wins.
  reopen();
  clock_.advance(200ms);
  delegate().noteURLHandled();
  clock_.advance(200ms);
  EXPECT_FALSE(delegate().mainWindow()->isVisible());
  clock_.advance(2s);
  reopen();
  clock_.advance(300ms);
  EXPECT_TRUE(delegate().mainWindow()->isVisible());
}

TEST_F(AppDelegateTest, OpenRecordsShowsTheRecycleBinInTheMainWindow) {
  delegate().openRecords();
  ASSERT_NE(delegate().mainWindow(), nullptr);
  EXPECT_TRUE(delegate().mainWindow()->isVisible());
  EXPECT_TRUE(delegate().shell().showSettings());
  EXPECT_EQ(delegate().shell().settingsTab(), KVSettingsTab::recycleBin);
  EXPECT_EQ(delegate().viewModel().pendingNavigation(), std::nullopt);
  ASSERT_NE(delegate().mainWindow()->console()->settingsModal(), nullptr);
  EXPECT_EQ(delegate().mainWindow()->console()->settingsModal()->shownPane(), KVSettingsPane::recycleBin);
}

}  // namespace
}  // namespace kelvane
