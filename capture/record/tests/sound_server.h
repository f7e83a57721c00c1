// A private PulseAudio server for a test's lifetime: a null sink "speakers" as the default output,
// a mono remap of its monitor as a fake microphone ("fakemic", described as FakeMic). The test's
// process talks to it through PULSE_SERVER.
#pragma once

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <string>

namespace kelvane::test {

class SoundServer {
 public:
  SoundServer() {
    const QString socket = dir_.filePath(QStringLiteral("native"));
    qputenv("PULSE_RUNTIME_PATH", dir_.path().toUtf8());
    qputenv("PULSE_STATE_PATH", dir_.path().toUtf8());
    qputenv("PULSE_SERVER", ("unix:" + socket).toUtf8());
    server_.setProcessChannelMode(QProcess::MergedChannels);
    server_.start(QStringLiteral("pulseaudio"),
                  {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                   QStringLiteral("--use-pid-file=no"), QStringLiteral("-L"),
                   QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + socket,
                   QStringLiteral("-L"), QStringLiteral("module-null-sink sink_name=speakers"), QStringLiteral("-L"),
                   QStringLiteral("module-remap-source source_name=fakemic master=speakers.monitor channels=1 "
                                  "source_properties=device.description=FakeMic"),
                   QStringLiteral("-L"), QStringLiteral("module-always-sink")});
    // A loaded machine can take several seconds to start the server.
    for (int i = 0; i < 400 && !QFile::exists(socket); ++i) QThread::msleep(50);
    ready_ = QFile::exists(socket) && QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("set-default-sink"),
                                                                                  QStringLiteral("speakers")}) == 0;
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
