// The program's start, as a user meets it (run under scripts/x11-session, release build):
//   cold    start of `kelvane` until its main window is on screen;
//   painted start of `kelvane` until its main window has drawn its first frame (the program's log
//           line's time stamp, to the millisecond);
//   forward a second start until it has handed its request over and ended (its wall time);
//   handed  a second start until the running program logged that it received the request (the log
//           line's time stamp, to the millisecond);
//   reopen  a second start (the main window closed) until the window is on screen again, which
//           includes the reopen rule's own 0.3 s wait.
// Each run uses a fresh home past the onboarding and in offline mode. Windows are found with
// xdotool, polled every few milliseconds.
// The program started is `kelvane` of this build, or PROGRAM (for a comparison with another build).
//   kelvane-launch-bench [RUNS [PROGRAM]]
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

QProcessEnvironment homeEnvironment(const QString& home) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  const std::pair<const char*, const char*> folders[] = {{"HOME", ""},
                                                         {"XDG_CONFIG_HOME", "/config"},
                                                         {"XDG_DATA_HOME", "/data"},
                                                         {"XDG_STATE_HOME", "/state"},
                                                         {"XDG_CACHE_HOME", "/cache"},
                                                         {"XDG_RUNTIME_DIR", "/runtime"}};
  for (const auto& [name, folder] : folders) {
    const QString path = home + QLatin1String(folder);
    QDir().mkpath(path);
    env.insert(QString::fromLatin1(name), path);
  }
  QFile::setPermissions(home + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QSettings preferences(home + QStringLiteral("/config/Kelvane/Kelvane.conf"), QSettings::IniFormat);
  preferences.setValue(QStringLiteral("ai.kelvane.offlineMode.v1"), true);
  preferences.setValue(QStringLiteral("ai.kelvane.onboardingDone.v1"), true);
  return env;
}

QStringList visibleMainWindows() {
  QProcess search;
  search.start(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", "^Kelvane$"});
  search.waitForFinished(5000);
  return QString::fromUtf8(search.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Milliseconds until `done` holds, or -1 after 20 s.
template <class Done>
double waitFor(const QElapsedTimer& clock, Done done) {
  while (clock.elapsed() < 20000) {
    if (done()) return static_cast<double>(clock.nsecsElapsed()) / 1e6;
    QThread::msleep(2);
  }
  return -1;
}

// The time stamp of the running program's first log line holding `marker`, or none yet.
QDateTime loggedAt(const QString& home, const char* marker) {
  QDirIterator logs(home + QStringLiteral("/state/Kelvane/Logs"), {QStringLiteral("*.log")}, QDir::Files);
  while (logs.hasNext()) {
    QFile file(logs.next());
    if (!file.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray& line : file.readAll().split('\n')) {
      if (!line.contains(marker)) continue;
      return QDateTime::fromString(QString::fromLatin1(line.left(23)), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    }
  }
  return {};
}

void report(const char* name, std::vector<double> values) {
  std::sort(values.begin(), values.end());
  if (values.empty()) return;
  std::printf("%-8s median %7.1f ms  min %7.1f ms  max %7.1f ms  (%zu runs)\n", name, values[values.size() / 2],
              values.front(), values.back(), values.size());
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const QString program = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral(KELVANE_PROGRAM);
  std::vector<double> cold, painted, forward, handed, reopen;
  // The session's first typed key switches the X server's keyboard to xdotool's; the window manager
  // then takes its key grabs again, and an Alt+F4 typed meanwhile would reach the window instead.
  // A lone Shift, which nothing binds, makes that switch long before the first Alt+F4.
  QProcess::execute(QStringLiteral("xdotool"), {"key", "shift"});
  for (int run = 0; run < runs; ++run) {
    QTemporaryDir home;
    const QProcessEnvironment env = homeEnvironment(home.path());
    QProcess first;
    first.setProcessEnvironment(env);
    QElapsedTimer clock;
    const QDateTime launched = QDateTime::currentDateTime();
    clock.start();
    first.start(program, {});
    const double shown = waitFor(clock, [] { return visibleMainWindows().size() == 1; });
    if (shown < 0) {
      std::fprintf(stderr, "kelvane-launch-bench: no main window (is DISPLAY a session of scripts/x11-session?)\n");
      return 1;
    }
    cold.push_back(shown);
    QDateTime drawn;
    waitFor(clock, [&] { return (drawn = loggedAt(home.path(), "主窗口首帧已绘制")).isValid(); });
    if (drawn.isValid()) painted.push_back(static_cast<double>(launched.msecsTo(drawn)));
    const QString id = visibleMainWindows().front();
    QProcess::execute(QStringLiteral("xdotool"), {"windowactivate", "--sync", id});
    QProcess::execute(QStringLiteral("xdotool"), {"key", "--clearmodifiers", "alt+F4"});
    if (waitFor(clock, [] { return visibleMainWindows().isEmpty(); }) < 0) {
      // Reopening a window that never closed would measure nothing.
      std::fprintf(stderr, "kelvane-launch-bench: the main window did not close on Alt+F4\n");
      first.terminate();
      first.waitForFinished(10000);
      return 1;
    }

    QProcess second;
    second.setProcessEnvironment(env);
    const QDateTime started = QDateTime::currentDateTime();
    clock.restart();
    second.start(program, {});
    second.waitForFinished(20000);
    forward.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    QDateTime received;
    waitFor(clock, [&] { return (received = loggedAt(home.path(), "收到再次启动的请求")).isValid(); });
    if (received.isValid()) handed.push_back(static_cast<double>(started.msecsTo(received)));
    reopen.push_back(waitFor(clock, [] { return visibleMainWindows().size() == 1; }));
    first.terminate();
    first.waitForFinished(10000);
  }
  report("cold", cold);
  report("painted", painted);
  report("forward", forward);
  report("handed", handed);
  report("reopen", reopen);
  return 0;
}
