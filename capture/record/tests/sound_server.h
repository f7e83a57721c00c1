// A private PulseAudio server for a test's lifetime: a null sink "speakers" as the default output,
// a mono remap of its monitor as a fake microphone ("fakemic", described as FakeMic). The test's
// process talks to it through PULSE_SERVER.
#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <string>

namespace kelvane::test {

class SoundServer {
 public:
  SoundServer() {
    const QString socket = dir_.filePath(QStringLiteral("native"));
    qputenv("PULSE_RUNTIME_PATH", dir_.path().toUtf8());
    qputenv("PULSE_STATE_PATH", dir_.path().toUtf8());
    qputenv("PULSE_SERVER", ("unix:" + socket).toUtf8());
    // A home of its own too, and no session bus: servers of tests that run side by side share no
    // configuration folder, and none takes the bus name that only one server of a session may hold.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.insert(QStringLiteral("HOME"), dir_.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.path());
    server_.setProcessEnvironment(environment);
    server_.setProcessChannelMode(QProcess::MergedChannels);
    server_.start(QStringLiteral("pulseaudio"),
                  {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                   QStringLiteral("--use-pid-file=no"), QStringLiteral("-L"),
                   QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + socket,
                   QStringLiteral("-L"), QStringLiteral("module-null-sink sink_name=speakers"), QStringLiteral("-L"),
                   QStringLiteral("module-remap-source source_name=fakemic master=speakers.monitor channels=1 "
                                  "source_properties=device.description=FakeMic"),
                   QStringLiteral("-L"), QStringLiteral("module-always-sink")});
    // The socket appears before the server answers on it, and a loaded machine can take many
    // seconds to get there: the server is ready once a client's request succeeds. Only a server
    // that ended, or one that never answers within a minute, is a failure.
    QElapsedTimer clock;
    clock.start();
    while (!ready_ && server_.state() != QProcess::NotRunning && clock.elapsed() < 60000) {
      ready_ = QFile::exists(socket) && QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("set-default-sink"),
                                                                                    QStringLiteral("speakers")}) == 0;
      if (!ready_) server_.waitForFinished(100);
    }
  }
  ~SoundServer() {
    server_.terminate();
    server_.waitForFinished(5000);
  }
  std::string missing() {
    return ready_ ? std::string() : "pulseaudio did not start: " + server_.readAll().toStdString();
  }

 private:
  QTemporaryDir dir_;
  QProcess server_;
  bool ready_ = false;
};

}  // namespace kelvane::test
