// The main window on the X display of scripts/x11-session, driven as a user would with xdotool:
// the workspace and watched-folders pages, the sidebar expanded and collapsed (Ctrl+Super+S), the
// theme button, the settings button and a backdrop click, the recycle bin over a few recorded
// runs, Ctrl+0 bringing the closed window back, and a second start of `kelvane` showing it again.
// Screenshots go to build/screenshots/main-window/.
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <QWindow>

#include <algorithm>

#include "app_delegate.h"
#include "console_testing.h"
#include "fake_feedback_api.h"
#include "file_manager_integration.h"
#include "history_database.h"
#include "locations.h"
#include "main_window.h"
#include "onboarding_view.h"
#include "photo_testing.h"
#include "sidebar.h"
#include "test_requirements.h"

namespace kelvane {
namespace {

using test::waitUntil;
using test::xdotool;

bool clickAt(QWidget* widget, QPoint at = {-1, -1}) {
  const QPoint local = at == QPoint(-1, -1) ? widget->rect().center() : at;
  const QPoint global = widget->mapToGlobal(local);
  return xdotool({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())}) &&
         xdotool({"click", "1"});
}

SidebarRow* rowOf(Sidebar* sidebar, KVFeature feature) {
  for (SidebarRow* row : sidebar->rows())
    if (row->feature() == feature) return row;
  return nullptr;
}

void shoot(MainWindow* window, const QString& name) {
  QTest::qWait(450);  // springs and fades settle
  EXPECT_TRUE(test::saveWindowScreenshot(window, QStringLiteral("main-window"), name)) << name.toStdString();
}

KVArchivedTask recordedRun(int i) {
  KVArchivedTask task;
  task.id = QStringLiteral("run-%1").arg(i);
  task.createdAt = std::chrono::system_clock::now() - std::chrono::hours(3 * i);
  task.displayName = QStringLiteral("假期照片 %1").arg(i);
  for (int f = 0; f < 2 + i; ++f)
    task.files.push_back(KVArchivedFile{QStringLiteral("/home/u/Pictures/%1-%2.jpg").arg(i).arg(f), std::nullopt,
                                        2'400'000, 900'000, KVArchivedFileStatus::done, std::nullopt, std::nullopt,
                                        std::nullopt});
  task.totalInput = 2'400'000ull * task.files.size();
  task.totalOutput = 900'000ull * task.files.size();
  task.restorable = false;
  return task;
}

class MainWindowX11Test : public ::testing::Test, test::FreshShellPreferences {
 protected:
  MainWindowX11Test() {
    AppDelegate::Inputs inputs;
    inputs.console = test::ConsoleModels::services();
    inputs.cardServices = inputs.console.settings.general.cardServices;
    inputs.finderStatus = inputs.console.settings.general.finderStatus;
    // The shared watcher: every view of the window follows the theme preference through it.
    theme_->pinScheme(ui::ColorScheme::light);
    theme_->setPreferredScheme(std::nullopt);
    inputs.makeAutoCompressManager = [this] { return test::quietManager(dir_.filePath(QStringLiteral("support"))); };
    delegate_ = std::make_unique<AppDelegate>(std::move(inputs));
  }

  QTemporaryDir dir_;
  ui::ThemeWatcher* theme_ = &ui::ThemeWatcher::shared();
  std::unique_ptr<AppDelegate> delegate_;
};

TEST_F(MainWindowX11Test, PagesSidebarThemeAndSettingsAsAUserDrivesThem) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  AppDelegate& delegate = *delegate_;
  // A few recorded runs for the recycle bin.
  const KVRecordStore& store = delegate.viewModel().recordStore();
  ASSERT_TRUE(store.archive.db());
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(store.archive.record(recordedRun(i)));

  delegate.showMainWindow();
  MainWindow* window = delegate.mainWindow();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 60000));
  ASSERT_TRUE(xdotool({"windowactivate", "--sync", QString::number(window->winId())}));
  ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == window; }));
  ConsoleView* console = window->console();
  AppShellState& shell = delegate.shell();
  shoot(window, QStringLiteral("workspace-light-expanded"));

  // The watched-folders row.
  ASSERT_TRUE(clickAt(rowOf(console->sidebar(), KVFeature::autoCompress)));
  ASSERT_TRUE(waitUntil([&] { return console->currentPage() == console->autoCompressPage(); }, 3000));
  shoot(window, QStringLiteral("watched-folders-light-expanded"));

  // Ctrl+Super+S collapses the sidebar.
  ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "ctrl+super+s"}));
  ASSERT_TRUE(waitUntil([&] { return shell.sidebarCollapsed(); }, 3000));
  ASSERT_TRUE(waitUntil([&] { return console->sidebar()->width() == Sidebar::kCollapsedWidth; }, 3000));
  shoot(window, QStringLiteral("watched-folders-light-collapsed"));

  // The theme button turns the window dark.
  ASSERT_TRUE(clickAt(console->header()->themeToggle()));
  ASSERT_TRUE(waitUntil([&] { return theme_->scheme() == ui::ColorScheme::dark; }, 3000));
  EXPECT_EQ(Preferences::standard().string(QStringLiteral("ai.kelvane.theme")), QStringLiteral("dark"));
  shoot(window, QStringLiteral("watched-folders-dark-collapsed"));

  QTest::qWait(250);  // the rebuilt rows are laid out
  ASSERT_TRUE(clickAt(rowOf(console->sidebar(), KVFeature::workbench)));
  ASSERT_TRUE(waitUntil([&] { return console->currentPage() == console->workspacePage(); }, 3000));
  shoot(window, QStringLiteral("workspace-dark-collapsed"));
  // The sidebar toggle button expands it again.
  ASSERT_TRUE(clickAt(console->header()->sidebarToggle()));
  ASSERT_TRUE(waitUntil([&] { return console->sidebar()->width() == Sidebar::kExpandedWidth; }, 3000));
  shoot(window, QStringLiteral("workspace-dark-expanded"));

  // The settings button opens settings on the general tab; its recycle-bin row lists the runs.
  ASSERT_TRUE(clickAt(console->header()->settingsButton()));
  ASSERT_TRUE(waitUntil([&] { return shell.showSettings() && console->settingsModal(); }, 3000));
  EXPECT_EQ(shell.settingsTab(), KVSettingsTab::general);
  shoot(window, QStringLiteral("settings-general-dark"));
  SettingsModal* modal = console->settingsModal();
  ASSERT_NE(modal->row(KVSettingsTab::recycleBin), nullptr);
  ASSERT_TRUE(clickAt(modal->row(KVSettingsTab::recycleBin)));
  ASSERT_TRUE(waitUntil([&] { return modal->shownPane() == KVSettingsPane::recycleBin; }, 3000));
  shoot(window, QStringLiteral("settings-recycle-bin-dark"));
  // A click on the backdrop closes it.
  ASSERT_TRUE(clickAt(console, QPoint(console->width() - 20, console->height() - 20)));
  ASSERT_TRUE(waitUntil([&] { return !shell.showSettings(); }, 3000));
  ASSERT_TRUE(waitUntil([&] { return !console->settingsLayer()->isVisible(); }, 3000));

  // Back to light; the records request opens the recycle bin.
  ASSERT_TRUE(clickAt(console->header()->themeToggle()));
  ASSERT_TRUE(waitUntil([&] { return theme_->scheme() == ui::ColorScheme::light; }, 3000));
  delegate.openRecords();
  ASSERT_TRUE(waitUntil([&] { return shell.showSettings(); }, 3000));
  shoot(window, QStringLiteral("settings-recycle-bin-light"));
  ASSERT_TRUE(clickAt(console, QPoint(20, console->height() - 20)));
  ASSERT_TRUE(waitUntil([&] { return !console->settingsLayer()->isVisible(); }, 3000));

  // The sign-in button: the card saying it is not in this build.
  ASSERT_TRUE(clickAt(console->header()->accountEntry()));
  ASSERT_TRUE(waitUntil([&] { return shell.showLogin(); }, 3000));
  shoot(window, QStringLiteral("sign-in-unavailable-light"));
  ASSERT_TRUE(clickAt(console, QPoint(20, console->height() - 20)));
  ASSERT_TRUE(waitUntil([&] { return !shell.showLogin(); }, 3000));

  // The desktop's close button hides the window; Ctrl+0 in another window of ours brings it back.
  ASSERT_TRUE(test::windowManagerKeysReady());
  ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "alt+F4"}));
  ASSERT_TRUE(waitUntil([&] { return !window->isVisible(); }, 5000));
  delegate.showOnboarding(false, 0);
  OnboardingWindow* onboarding = delegate.onboardingWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(onboarding, 60000));
  ASSERT_TRUE(xdotool({"windowactivate", "--sync", QString::number(onboarding->winId())}));
  ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == onboarding; }, 3000));
  ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "ctrl+0"}));
  ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }, 5000));
  EXPECT_EQ(delegate.mainWindow(), window);
  onboarding->close();
}

TEST(KelvaneMainWindow, StartingKelvaneAgainShowsTheClosedMainWindow) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  test::TemporaryHome home;
  {
    // Offline: the program asks no server for updates, so nothing is in flight when it is ended.
    QSettings preferences(home.at(QStringLiteral("config/Kelvane/Kelvane.conf")), QSettings::IniFormat);
    preferences.setValue(QStringLiteral("ai.kelvane.offlineMode.v1"), true);
    // Past the onboarding, so that the launch opens the main window.
    preferences.setValue(QStringLiteral("ai.kelvane.onboardingDone.v1"), true);
  }
  const auto visibleMainWindows = [] {
    QProcess search;
    search.start(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", "^Kelvane$"});
    search.waitForFinished(5000);
    return QString::fromUtf8(search.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  };
  const auto start = [&] {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(home.environment());
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->start(QString::fromUtf8(kelvane::test::location("KELVANE_PROGRAM")), {});
    EXPECT_TRUE(process->waitForStarted(10000));
    return process;
  };
  auto first = start();
  ASSERT_TRUE(waitUntil([&] { return visibleMainWindows().size() == 1; }, 20000));
  const QString id = visibleMainWindows().front();
  ASSERT_TRUE(xdotool({"windowactivate", "--sync", id}));
  ASSERT_TRUE(test::windowManagerKeysReady());
  ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "alt+F4"}));
  ASSERT_TRUE(waitUntil([&] { return visibleMainWindows().isEmpty(); }, 5000));
  EXPECT_EQ(first->state(), QProcess::Running);

  auto second = start();
  ASSERT_TRUE(second->waitForFinished(10000));
  EXPECT_EQ(second->exitCode(), 0);
  EXPECT_TRUE(waitUntil([&] { return visibleMainWindows().size() == 1; }, 5000))
      << test::readLogFiles(home.logFolder()).toStdString();
  EXPECT_EQ(test::readLogFiles(home.logFolder()).count(QStringLiteral("主窗口已显示")), 1);
  first->terminate();
  ASSERT_TRUE(first->waitForFinished(10000));
  EXPECT_EQ(first->exitCode(), 0);
}

// Starts the program over `home` and waits for its main window: the window's X id, or nothing when
// no window showed within 20 s.
QString startProgramWithMainWindow(QProcess& program, const test::TemporaryHome& home) {
  program.setProcessEnvironment(home.environment());
  program.setProcessChannelMode(QProcess::ForwardedChannels);
  program.start(QString::fromUtf8(kelvane::test::location("KELVANE_PROGRAM")), {});
  if (!program.waitForStarted(10000)) return {};
  QString id;
  waitUntil(
      [&] {
        QProcess search;
        search.start(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", "^Kelvane$"});
        search.waitForFinished(5000);
        id = QString::fromUtf8(search.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts).value(0);
        return !id.isEmpty();
      },
      20000);
  return id;
}

TEST(KelvaneMainWindow, AfterLaunchTheBellShowsTheServersUnreadMessages) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  test::FakeApiServer server;
  ASSERT_TRUE(server.running());
  test::FakeFeedbackApi api(server);
  api.setMessages(R"({"items":[
      {"id":1,"type":"feedback_reply","title":"回复","body":"已修复","payload":{"feedback_id":7},"created_at":30},
      {"id":2,"type":"announcement","title":"公告","body":"新版本","created_at":20},
      {"id":3,"type":"announcement","title":"旧公告","body":"已读","created_at":10,"read_at":11}],
      "unread_count":2})");
  test::TemporaryHome home;
  {
    QSettings preferences(home.at(QStringLiteral("config/Kelvane/Kelvane.conf")), QSettings::IniFormat);
    preferences.setValue(QStringLiteral("ai.kelvane.offlineMode.v1"), true);  // no update check
    preferences.setValue(QStringLiteral("ai.kelvane.apiBaseURL.v1"), QString::fromStdString(server.baseUrl()));
    preferences.setValue(QStringLiteral("ai.kelvane.onboardingDone.v1"), true);  // the launch opens the main window
  }
  QProcess program;
  const QString id = startProgramWithMainWindow(program, home);
  ASSERT_FALSE(id.isEmpty());
  ASSERT_TRUE(waitUntil([&] { return api.count(test::FakeFeedbackApi::Endpoint::messages) >= 1; }, 10000));
  QTest::qWait(800);  // the answer reaches the header
  EXPECT_EQ(api.count(test::FakeFeedbackApi::Endpoint::messages), 1);
  int withLimit = 0;
  for (const test::FakeRequest& request : server.requests())
    if (request.path == "/api/client/messages" && request.target.find("limit=30") != std::string::npos) ++withLimit;
  EXPECT_EQ(withLimit, 1);
  const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(id.toULongLong());
  EXPECT_TRUE(shot.save(test::screenshotPath(QStringLiteral("main-window"), QStringLiteral("bell-unread"))));
  // Leaving the window and coming back within the minute asks the server nothing more.
  ASSERT_TRUE(xdotool({"windowminimize", "--sync", id}));
  QTest::qWait(300);
  ASSERT_TRUE(xdotool({"windowactivate", "--sync", id}));
  QTest::qWait(800);
  EXPECT_EQ(api.count(test::FakeFeedbackApi::Endpoint::messages), 1);
  program.terminate();
  ASSERT_TRUE(program.waitForFinished(10000));
  EXPECT_EQ(program.exitCode(), 0);
}

// What a launch asks the network for: one update check and one message fetch. The launch check
// here gets no answer (the server fails it), and the first window's activation moments later does
// not ask again.
TEST(KelvaneMainWindow, ALaunchChecksForUpdatesOnceAndFetchesMessagesOnce) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  test::FakeApiServer server;
  ASSERT_TRUE(server.running());
  test::FakeFeedbackApi api(server);
  server.set("/api/dist/check", test::FakeResponse::json(R"({"error":"unavailable"})", 503));
  test::TemporaryHome home;
  {
    QSettings preferences(home.at(QStringLiteral("config/Kelvane/Kelvane.conf")), QSettings::IniFormat);
    preferences.setValue(QStringLiteral("ai.kelvane.apiBaseURL.v1"), QString::fromStdString(server.baseUrl()));
    preferences.setValue(QStringLiteral("ai.kelvane.onboardingDone.v1"), true);
  }
  const auto checks = [&] {
    const std::vector<std::string> paths = server.paths();
    return std::count(paths.begin(), paths.end(), std::string("/api/dist/check"));
  };
  const auto log = [&] { return test::readLogFiles(home.logFolder()); };
  // Every check begun has been answered.
  const auto settled = [&] {
    const QString text = log();
    return text.count(QStringLiteral("更新检查开始")) ==
           text.count(QStringLiteral("更新检查失败")) + text.count(QStringLiteral("更新检查响应"));
  };
  const auto activations = [&] { return log().count(QStringLiteral("App 激活")); };
  QProcess program;
  const QString id = startProgramWithMainWindow(program, home);
  ASSERT_FALSE(id.isEmpty());
  ASSERT_TRUE(waitUntil([&] { return api.count(test::FakeFeedbackApi::Endpoint::messages) >= 1; }, 10000));
  ASSERT_TRUE(waitUntil([&] { return checks() >= 1 && settled(); }, 10000)) << log().toStdString();
  // The user leaves the window and comes back. The program has been activated after its launch
  // check had its answer once it has decided about a check on activation (the first window's own
  // activation usually comes first).
  ASSERT_TRUE(xdotool({"windowminimize", "--sync", id}));
  ASSERT_TRUE(xdotool({"windowactivate", "--sync", id}));
  ASSERT_TRUE(waitUntil([&] { return activations() >= 1 && settled(); }, 10000)) << log().toStdString();
  EXPECT_EQ(checks(), 1) << log().toStdString();
  EXPECT_EQ(api.count(test::FakeFeedbackApi::Endpoint::messages), 1);
  program.terminate();
  ASSERT_TRUE(program.waitForFinished(10000));
  EXPECT_EQ(program.exitCode(), 0);
}

// A photo opened from a file manager while the program runs: gio reads the program's desktop entry,
// chosen as the handler of PNG files, and starts `kelvane file:///…`; that start hands the file to
// the running program, which opens it in a focused viewer window sized to the picture.
TEST(KelvaneMainWindow, APhotoOpenedFromTheDesktopShowsInAFocusedViewerSizedToIt) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool", "xdg-mime", "gio");
  test::TemporaryHome home;
  home.apply();
  {
    QSettings preferences(home.at(QStringLiteral("config/Kelvane/Kelvane.conf")), QSettings::IniFormat);
    preferences.setValue(QStringLiteral("ai.kelvane.offlineMode.v1"), true);
    preferences.setValue(QStringLiteral("ai.kelvane.onboardingDone.v1"), true);
  }
  ASSERT_TRUE(
      writeDesktopEntry(QString::fromUtf8(kelvane::test::location("KELVANE_PROGRAM")), XdgFolders::fromEnvironment()));
  const auto run = [&](const QString& program, const QStringList& arguments) {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(home.environment());
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->start(program, arguments);
    EXPECT_TRUE(process->waitForStarted(10000));
    return process;
  };
  auto mime = run(QStringLiteral("xdg-mime"), {"default", "kelvane.desktop", "image/png"});
  ASSERT_TRUE(mime->waitForFinished(10000));
  ASSERT_EQ(mime->exitCode(), 0);

  const QString photo = home.at(QStringLiteral("Pictures/harbour view.png"));
  ASSERT_TRUE(test::writeGradientPhoto(photo));

  auto kelvane = run(QString::fromUtf8(kelvane::test::location("KELVANE_PROGRAM")), {});
  ASSERT_TRUE(
      waitUntil([&] { return test::readLogFiles(home.logFolder()).contains(QStringLiteral("主窗口已显示")); }, 20000));
  auto opener = run(QStringLiteral("gio"), {"open", photo});
  ASSERT_TRUE(opener->waitForFinished(20000));
  EXPECT_EQ(opener->exitCode(), 0);

  const auto activeWindow = [](const QStringList& what) {
    QProcess active;
    active.start(QStringLiteral("xdotool"), QStringList{QStringLiteral("getactivewindow")} + what);
    active.waitForFinished(5000);
    return QString::fromUtf8(active.readAllStandardOutput()).trimmed();
  };
  ASSERT_TRUE(waitUntil([&] { return activeWindow({"getwindowname"}) == QStringLiteral("harbour view.png"); }, 20000))
      << test::readLogFiles(home.logFolder()).toStdString();
  // The picture fits the screen as it is, so the window has its size.
  EXPECT_TRUE(waitUntil([&] { return activeWindow({"getwindowgeometry"}).contains(QStringLiteral("1000x700")); }, 5000))
      << activeWindow({"getwindowgeometry"}).toStdString();
  QTest::qWait(400);  // the chrome's fade settles
  const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(activeWindow({}).toULongLong());
  EXPECT_TRUE(shot.save(test::screenshotPath(QStringLiteral("viewer"), QStringLiteral("opened-from-desktop"))));

  kelvane->terminate();
  ASSERT_TRUE(kelvane->waitForFinished(10000));
  EXPECT_EQ(kelvane->exitCode(), 0);
}

}  // namespace
}  // namespace kelvane
