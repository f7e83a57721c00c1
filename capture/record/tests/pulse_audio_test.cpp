// Sound through a PulseAudio server the test starts: a null sink as the default output, a mono
// remap of its monitor as a fake microphone. A 440 Hz tone played into the sink ends up in the
// MP4's track (read back with ffmpeg); the fake microphone is listed, the monitor is not.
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

}  // namespace
}  // namespace kelvane
