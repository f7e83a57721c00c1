// The program as a user starts it, on the X display of scripts/x11-session.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <signal.h>
#include <sys/stat.h>

#include <utility>
#include <vector>

#include "app_delegate.h"
#include "desktop_testing.h"
#include "locations.h"

namespace kelvane {
namespace {

using test::waitUntil;

// Runs the built program as separate processes that share one temporary home, and judges them from
// outside by the log files under that home. Because every start gets the same home environment, a
// later start can meet an earlier one.
class KelvaneProgram {
 public:
  // Keeps a reference, so the home must be declared before this object and outlive it.
  explicit KelvaneProgram(const test::TemporaryHome& home) : home_(home) {}

  // Starts `kelvane` with `arguments` (and `variables` added to the home's) and leaves it running.
  std::unique_ptr<QProcess> start(const QStringList& arguments = {},
                                  const std::vector<std::pair<QString, QString>>& variables = {}) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = home_.environment();
    for (const auto& [name, value] : variables) environment.insert(name, value);
    process->setProcessEnvironment(environment);
    // The child writes straight to the test's own output and nothing is left to read from the
    // QProcess, so the checks go through the log files.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->start(QString::fromUtf8(kelvane::test::location("KELVANE_PROGRAM")), arguments);
    // An ASSERT would need a function that returns void. A failed start is recorded here and the
    // process object is still returned.
    EXPECT_TRUE(process->waitForStarted(10000));
    // The caller must hold the pointer as long as the program should run, since destroying a
    // QProcess kills its process.
    return process;
  }

  QString log() const { return test::readLogFiles(home_.logFolder()); }
  // The text stops before the version, so the count does not depend on it. The log is read again
  // on each call, which lets a wait see new lines.
  int bannerCount() const {
    return static_cast<int>(log().count(QStringLiteral("[INFO] [boot] ──────── 启动 Kelvane ")));
  }

 private:
  const test::TemporaryHome& home_;
};

// Returns 0 when the path cannot be read and then leaves *isSocket as it was, so callers set it
// beforehand. lstat does not follow a symbolic link, and the mask keeps the set-id and sticky
// bits: a result of 0700 means those are clear too.
mode_t modeOf(const QString& path, bool* isSocket = nullptr) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return 0;
  if (isSocket != nullptr) *isSocket = S_ISSOCK(st.st_mode);
  return st.st_mode & 07777;
}

// Four starts in one home, each relying on the state the previous step left: the first stays, the
// second hands over, the third replaces the killed first, the fourth hands over to the third.
TEST(KelvaneProgram, ALaterStartHandsOverAndAKilledProgramIsReplaced) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  test::TemporaryHome home;
  KelvaneProgram kelvane(home);

  auto first = kelvane.start();
  // The three lines are indexed below, so the test must not go on with fewer.
  ASSERT_TRUE(waitUntil([&] { return kelvane.log().count(QStringLiteral("[INFO] [boot] ")) >= 3; }));
  const QStringList banner = kelvane.log().split(QLatin1Char('\n')).filter(QStringLiteral("[INFO] [boot] "));
  EXPECT_TRUE(banner[0].contains(QStringLiteral("──────── 启动 Kelvane 0.1.0(")) &&
              banner[0].endsWith(QStringLiteral("edition=cn arch=x86_64 ────────")))
      << banner[0].toStdString();
  EXPECT_TRUE(banner[1].endsWith(QStringLiteral("bundle=") +
                                 QString::fromUtf8(kelvane::test::location("KELVANE_PROGRAM")) +
                                 QStringLiteral(" translocated=false")));
  EXPECT_TRUE(banner[2].contains(QStringLiteral(" os=")) && banner[2].contains(QStringLiteral(" 设备码=")));

  const QString folder = home.runtimeFolder() + QStringLiteral("/Kelvane");
  bool isSocket = false;
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(folder + QStringLiteral("/instance.sock"), &isSocket), 0600u);
  EXPECT_TRUE(isSocket);

  // A second start hands its URL over and ends with status 0; the first logs the request. The
  // launcher did it alone: the loader's record of the second start holds Qt Core, and neither the
  // full program nor any of its libraries.
  const QString url = QStringLiteral("kelvane://compress?path=%2Ftmp%2F%E5%9B%BE%201.png");
  const QString loaderLog = home.at(QStringLiteral("loader"));
  auto second = kelvane.start(
      {url}, {{QStringLiteral("LD_DEBUG"), QStringLiteral("files")}, {QStringLiteral("LD_DEBUG_OUTPUT"), loaderLog}});
  // Taken while the process runs, because QProcess reports 0 once it has ended. The loader appends
  // a dot and this number to the LD_DEBUG_OUTPUT name.
  const qint64 secondId = second->processId();
  ASSERT_TRUE(second->waitForFinished(10000));
  EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second->exitCode(), 0);
  QFile loaded(loaderLog + QLatin1Char('.') + QString::number(secondId));
  ASSERT_TRUE(loaded.open(QIODevice::ReadOnly)) << loaded.fileName().toStdString();
  const QString loads = QString::fromLocal8Bit(loaded.readAll());
  // Shows that the record was really filled; on an empty file the absence checks below would pass
  // for nothing.
  EXPECT_TRUE(loads.contains(QStringLiteral("file=libQt6Core.so.6"))) << loads.toStdString();
  for (const char* library : {"kelvane-app", "libQt6Gui", "libQt6Widgets", "opencv", "tesseract", "avcodec", "heif"})
    EXPECT_FALSE(loads.contains(QLatin1String(library))) << library;
  // The running program writes this line in its own process, perhaps after the second start has
  // already ended, hence the wait.
  EXPECT_TRUE(
      waitUntil([&] { return kelvane.log().contains(QStringLiteral("收到再次启动的请求 kind=arguments cwd=")); }));
  EXPECT_TRUE(kelvane.log().contains(QStringLiteral("count=1 arg=") + url)) << kelvane.log().toStdString();
  EXPECT_EQ(first->state(), QProcess::Running);
  EXPECT_EQ(kelvane.bannerCount(), 1);

  // Killed without a chance to clean up: the socket stays behind, and the next start replaces it.
  ::kill(static_cast<pid_t>(first->processId()), SIGKILL);
  // The first process must be gone before the third starts, or the third could still find it
  // alive.
  ASSERT_TRUE(first->waitForFinished(10000));
  EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/instance.sock")));
  auto third = kelvane.start();
  // The log files survive the killed process, so the third start's banner is added to the first
  // one's.
  ASSERT_TRUE(waitUntil([&] { return kelvane.bannerCount() == 2; }));
  auto fourth = kelvane.start();  // no arguments: "open again"
  ASSERT_TRUE(fourth->waitForFinished(10000));
  EXPECT_EQ(fourth->exitCode(), 0);
  // The request line of the second start is already in the log; the part that marks the fourth
  // request is count=0.
  EXPECT_TRUE(waitUntil([&] {
    return kelvane.log().contains(QStringLiteral("收到再次启动的请求 kind=arguments")) &&
           kelvane.log().contains(QStringLiteral(" count=0"));
  }));
  EXPECT_EQ(third->state(), QProcess::Running);

  // Asked to end, it closes in order and takes its socket with it.
  third->terminate();
  ASSERT_TRUE(third->waitForFinished(10000));
  // terminate() sends SIGTERM. A process that dies from the signal itself counts as a crash, so
  // NormalExit shows that the program handled it and left by its own exit path.
  EXPECT_EQ(third->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(third->exitCode(), 0);
  EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/instance.sock")));
  EXPECT_TRUE(kelvane.log().contains(QStringLiteral("[INFO] [boot] 退出 status=0")));
}

TEST(WindowCommands, CtrlZeroInAnyWindowAsksForTheMainWindow) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  test::TemporaryHome home;
  home.apply();
  int argc = 0;
  QApplication app(argc, nullptr);
  // Declared after the application and before the window, so the window is destroyed first and the
  // application last.
  AppDelegate delegate;

  // A window of the program as later issues will make them; it gets the command when shown.
  QWidget window;
  window.setWindowTitle(QStringLiteral("Kelvane"));
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(new QLabel(delegate.showMainWindowAction()->text() + QStringLiteral("  ") +
                               delegate.showMainWindowAction()->shortcut().toString(QKeySequence::NativeText)));
  window.resize(360, 120);
  window.show();
  // A widget has a window handle once its native window exists, so visibility is tested first and
  // guards the call.
  ASSERT_TRUE(waitUntil([&] { return window.isVisible() && window.windowHandle()->isExposed(); }));
  const QString id = QString::number(window.winId());
  ASSERT_TRUE(test::xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), id}));
  // xdotool has waited for the window manager, but Qt learns of the activation from its own
  // events. The shortcut depends on Qt's active window.
  ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &window; }));
  EXPECT_TRUE(test::saveWindowScreenshot(&window, QStringLiteral("app-entry"), QStringLiteral("window-with-ctrl0")));

  bool triggered = false;
  QObject::connect(delegate.showMainWindowAction(), &QAction::triggered, [&] { triggered = true; });
  // With no window named, xdotool sends the key to whatever holds the focus, as a real key press
  // would go.
  ASSERT_TRUE(test::xdotool({QStringLiteral("key"), QStringLiteral("ctrl+0")}));
  EXPECT_TRUE(waitUntil([&] { return triggered; }));
  // The main window may not exist yet, so the pointer is tested before its visibility.
  EXPECT_TRUE(waitUntil([&] { return delegate.mainWindow() && delegate.mainWindow()->isVisible(); }));
  EXPECT_TRUE(test::loggedText(home).contains(QStringLiteral("[INFO] [boot] 主窗口已显示")));
}

}  // namespace
}  // namespace kelvane
