// Sound through a PulseAudio server the test starts: a null sink as the default output, a mono
// remap of its monitor as a fake microphone. A 440 Hz tone played into the sink ends up in the
// MP4's track (read back with ffmpeg); the fake microphone is listed, the monitor is not; a
// microphone that goes away mid-recording ends its track with a warning (the server does not move
// the recording to another device) while the picture goes on.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>

#include "desktop_testing.h"
#include "pulse_audio.h"
#include "record_fakes.h"
#include "sound_server.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;

const bool kApplication =
    test::addApplicationEnvironment<QCoreApplication>("record_pulse_audio_test", [] { test::programHome().apply(); });

// Strength of `hz` in mono 16-bit samples (Goertzel).
double strength(const std::vector<std::int16_t>& samples, double hz) {
  const double k = 2 * std::cos(2 * M_PI * hz / 48000);
  double a = 0, b = 0;
  for (std::int16_t s : samples) {
    const double c = s + k * a - b;
    b = a;
    a = c;
  }
  return std::sqrt(a * a + b * b - k * a * b);
}

TEST(PulseSound, TheToneReachesTheTrackAndOnlyRealSourcesAreListed) {
  KELVANE_REQUIRE_TOOLS("pulseaudio", "pactl", "paplay", "sox", "ffmpeg", "ffprobe");
  test::SoundServer server;
  KELVANE_REQUIRE(server.missing());

  const std::vector<KVMicDevice> microphones = discoverPulseMicrophones();
  bool fake = false;
  for (const KVMicDevice& device : microphones) {
    EXPECT_FALSE(device.id.endsWith(QStringLiteral(".monitor"))) << device.id.toStdString();
    if (device.id == QStringLiteral("fakemic")) fake = device.name == QStringLiteral("FakeMic");
  }
  EXPECT_TRUE(fake);

  QTemporaryDir dir;
  const QString tone = dir.filePath(QStringLiteral("tone.wav"));
  ASSERT_EQ(QProcess::execute(QStringLiteral("sox"),
                              {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"),
                               QStringLiteral("-c"), QStringLiteral("2"), tone, QStringLiteral("synth"),
                               QStringLiteral("4"), QStringLiteral("sine"), QStringLiteral("440")}),
            0);

  test::FakeRig rig;
  KVRecorderEnvironment env = rig.environment();
  env.clock = &Clock::system();
  env.audio = [](const KVAudioRequest& request) { return makePulseAudioSource(request, Clock::system()); };
  KVRecordSettings settings;
  settings.systemAudio = true;
  KVScreenRecorder recorder(test::fullTarget(64, 48), KVRecordFormat::mp4, settings, env);
  // The tone plays first: an idle null sink renders in two-second blocks, a playing one at the
  // player's latency.
  QProcess player;
  player.start(QStringLiteral("paplay"),
               {QStringLiteral("--device=speakers"), QStringLiteral("--latency-msec=20"), tone});
  QThread::msleep(300);
  ASSERT_TRUE(recorder.start({}));
  // 3 s of pictures: a null sink's monitor hands its first sound over only after a second or so.
  for (int i = 0; i < 75; ++i) {
    rig.frames->deliver(test::movingPicture(64, 48, i), Clock::system().now());
    QThread::msleep(40);
  }
  const auto result = recorder.stop();
  player.waitForFinished(5000);
  ASSERT_TRUE(result && result->mp4Path);
  const QJsonArray streams = test::probe(*result->mp4Path)[QStringLiteral("streams")].toArray();
  ASSERT_EQ(streams.size(), 2);
  EXPECT_EQ(streams[1].toObject()[QStringLiteral("channels")].toInt(), 2);

  const QByteArray pcm = test::toolOutput(
      QStringLiteral("ffmpeg"),
      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), *result->mp4Path, QStringLiteral("-vn"),
       QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-f"), QStringLiteral("s16le"), QStringLiteral("-")});
  std::vector<std::int16_t> samples(static_cast<std::size_t>(pcm.size()) / 2);
  std::memcpy(samples.data(), pcm.constData(), samples.size() * 2);
  ASSERT_GT(samples.size(), 24000u);
  const double at440 = strength(samples, 440);
  for (double other : {220.0, 330.0, 550.0, 880.0, 1000.0}) EXPECT_GT(at440, 10 * strength(samples, other)) << other;
  QFile::remove(*result->mp4Path);
}

// Where a stream of the MP4 at `path` ends on the file's timeline, as ffprobe reads it.
double streamEnd(const QString& path, int index) {
  const QJsonObject stream = test::probe(path)[QStringLiteral("streams")].toArray()[index].toObject();
  return stream[QStringLiteral("start_time")].toString().toDouble() +
         stream[QStringLiteral("duration")].toString().toDouble();
}

TEST(PulseSound, AMicrophoneThatGoesAwayEndsItsTrackWithAWarning) {
  KELVANE_REQUIRE_TOOLS("pulseaudio", "pactl", "ffprobe");
  test::SoundServer server;
  KELVANE_REQUIRE(server.missing());

  test::FakeRig rig;
  KVRecorderEnvironment env = rig.environment();
  env.clock = &Clock::system();
  env.audio = [](const KVAudioRequest& request) { return makePulseAudioSource(request, Clock::system()); };
  env.microphones = [] { return discoverPulseMicrophones(); };
  env.microphoneAccess = [] { return true; };
  KVRecordSettings settings;
  settings.micDeviceID = QStringLiteral("fakemic");
  KVScreenRecorder recorder(test::fullTarget(64, 48), KVRecordFormat::mp4, settings, env);
  ASSERT_TRUE(recorder.start({}));
  int frame = 0;
  const auto pictures = [&](int count) {
    for (int i = 0; i < count; ++i, ++frame) {
      rig.frames->deliver(test::movingPicture(64, 48, frame), Clock::system().now());
      QThread::msleep(40);
    }
  };
  const auto logged = [](const QString& line) { return test::loggedText(test::programHome()).contains(line); };
  // Four seconds with the microphone first, and on until its first sound is in the file: its
  // stream starts late, the later on a loaded machine.
  pictures(100);
  ASSERT_TRUE(test::waitUntil(
      [&] {
        pictures(5);
        return logged(QStringLiteral("录屏麦克风输入格式："));
      },
      120000))
      << "the microphone gave no sound";
  // The microphone's module unloaded: the device is gone.
  QProcess modules;
  modules.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")});
  ASSERT_TRUE(modules.waitForFinished(10000));
  QString remap;
  for (const QString& line : QString::fromUtf8(modules.readAllStandardOutput()).split(QLatin1Char('\n')))
    if (line.contains(QStringLiteral("module-remap-source"))) remap = line.section(QLatin1Char('\t'), 0, 0);
  ASSERT_FALSE(remap.isEmpty());
  ASSERT_EQ(QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("unload-module"), remap}), 0);
  // The recorder hears of it once the server has ended the stream.
  ASSERT_TRUE(test::waitUntil([&] { return logged(QStringLiteral("麦克风设备不可用，跳过录麦 — ")); }, 120000));
  pictures(40);
  const auto result = recorder.stop();
  ASSERT_TRUE(result && result->mp4Path);
  const QJsonArray streams = test::probe(*result->mp4Path)[QStringLiteral("streams")].toArray();
  ASSERT_EQ(streams.size(), 2);
  EXPECT_EQ(streams[1].toObject()[QStringLiteral("channels")].toInt(), 1);
  // The picture lasts the whole recording, the microphone's track only until it went away, before
  // the last 1.6 s of pictures.
  const double video = streamEnd(*result->mp4Path, 0), audio = streamEnd(*result->mp4Path, 1);
  EXPECT_GT(video, 2.5);
  EXPECT_LT(audio, video - 1.0);
  EXPECT_EQ(rig.autoStops, 0);
  QFile::remove(*result->mp4Path);
}

}  // namespace
}  // namespace kelvane
