// The recorder over sources the test drives on a virtual clock; outputs read by ffprobe, ffmpeg,
// gifsicle and ImageMagick.
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <random>

#include "desktop_testing.h"
#include "gif_encode.h"
#include "log.h"
#include "record_fakes.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using test::FakeRig;

const bool kApplication =
    test::addApplicationEnvironment<QCoreApplication>("record_recorder_test", [] { test::programHome().apply(); });

KVRecordSettings settingsFor(KVRecordFormat format, int fps = 30) {
  KVRecordSettings settings;
  settings.format = format;
  settings.fps = fps;
  settings.systemAudio = false;
  return settings;
}

// Frames every `step` for `count` frames, each different.
void play(FakeRig& rig, KVScreenRecorder& recorder, int count, std::chrono::milliseconds step, int w, int h,
          int first = 0) {
  for (int i = 0; i < count; ++i) {
    rig.frames->deliver(test::movingPicture(w, h, first + i), rig.clock.now());
    recorder.drain();
    rig.clock.advance(step);
  }
}

TEST(Recorder, PausesCountOnceAndShiftTheMp4Timeline) {
  KELVANE_REQUIRE_TOOLS("ffprobe");
  FakeRig rig;
  KVScreenRecorder recorder(test::fullTarget(96, 64), KVRecordFormat::mp4, settingsFor(KVRecordFormat::mp4),
                            rig.environment());
  rig.watch(recorder);
  ASSERT_TRUE(recorder.start({}));
  play(rig, recorder, 15, 40ms, 96, 64);  // 0.6 s
  recorder.setPaused(true);
  recorder.setPaused(true);  // the first pause's start is kept
  recorder.drain();
  rig.clock.advance(500ms);
  play(rig, recorder, 5, 100ms, 96, 64, 100);  // dropped while paused
  recorder.setPaused(false);
  recorder.setPaused(false);  // resuming twice changes nothing
  recorder.drain();
  play(rig, recorder, 15, 40ms, 96, 64, 200);  // 0.6 s more
  rig.clock.advance(500ms);                    // a still screen: no frames
  recorder.end();
  // Grabbed after the stop was asked for, and written before stop() runs: left out.
  rig.clock.advance(5ms);
  rig.frames->deliver(test::movingPicture(96, 64, 300), rig.clock.now());
  recorder.drain();
  const auto result = recorder.stop();
  ASSERT_TRUE(result);
  ASSERT_TRUE(result->mp4Path);
  EXPECT_NEAR(result->duration, 1.7, 1e-6);  // to the stop: the last picture shows until then
  EXPECT_EQ(result->pixelSize, QSize(96, 64));
  EXPECT_EQ(result->byteCount, QFileInfo(*result->mp4Path).size());
  EXPECT_EQ(rig.ticks.size(), 30u);
  EXPECT_EQ(rig.autoStops, 0);

  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(*result->mp4Path).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(QFileInfo(*result->mp4Path).fileName().startsWith(QStringLiteral("Kelvane-rec-")));

  const QJsonObject probed = test::probe(*result->mp4Path);
  const QJsonArray streams = probed[QStringLiteral("streams")].toArray();
  ASSERT_EQ(streams.size(), 1);  // no sound asked for
  const QJsonObject video = streams[0].toObject();
  EXPECT_EQ(video[QStringLiteral("codec_name")].toString(), QStringLiteral("h264"));
  EXPECT_EQ(video[QStringLiteral("pix_fmt")].toString(), QStringLiteral("yuv420p"));
  EXPECT_EQ(video[QStringLiteral("nb_read_frames")].toString().toInt(), 31)  // the last one again at the end
      << QJsonDocument(video).toJson().toStdString();
  // The file plays as long as reported: the pause is not in it.
  const double played = probed[QStringLiteral("format")].toObject()[QStringLiteral("duration")].toString().toDouble();
  EXPECT_NEAR(played, result->duration, 1.0 / 25);
  QFile::remove(*result->mp4Path);
}

TEST(Recorder, TheMp4EndsAtTheStopWithItsSound) {
  KELVANE_REQUIRE_TOOLS("ffprobe");
  FakeRig rig;
  rig.microphones = {{QStringLiteral("mic-1"), QStringLiteral("Desk microphone")}};
  KVRecordSettings settings = settingsFor(KVRecordFormat::mp4);
  settings.micDeviceID = QStringLiteral("mic-1");
  KVScreenRecorder recorder(test::fullTarget(64, 48), KVRecordFormat::mp4, settings, rig.environment());
  ASSERT_TRUE(recorder.start({}));
  ASSERT_EQ(rig.audio.size(), 1u);
  // 1 s of picture and sound, then 0.5 s of sound over a still screen; the stop is asked for 23 ms
  // into the next chunk, which comes after it with a frame grabbed after it.
  const auto chunk = 1600ms / 48;
  for (int i = 0; i < 45; ++i) {
    if (i < 30) rig.frames->deliver(test::movingPicture(64, 48, i), rig.clock.now());
    rig.audio[0]->deliverTone(1600, 440, rig.clock.now());
    recorder.drain();
    rig.clock.advance(chunk);
  }
  const WallTime heard = rig.clock.now();
  rig.clock.advance(23ms);
  recorder.end();
  rig.clock.advance(10ms);
  rig.frames->deliver(test::movingPicture(64, 48, 99), rig.clock.now());
  rig.audio[0]->deliverTone(1600, 440, heard);
  recorder.drain();
  const auto result = recorder.stop();
  ASSERT_TRUE(result && result->mp4Path);
  const double end = 45 * std::chrono::duration<double>(chunk).count() + 0.023;
  EXPECT_NEAR(result->duration, end, 1e-6);
  // Both tracks, and so the file, end at the stop.
  const QJsonObject probed = test::probe(*result->mp4Path);
  const QJsonArray streams = probed[QStringLiteral("streams")].toArray();
  ASSERT_EQ(streams.size(), 2);
  for (const auto stream : streams) {
    const QJsonObject track = stream.toObject();
    EXPECT_NEAR(track[QStringLiteral("start_time")].toString().toDouble() +
                    track[QStringLiteral("duration")].toString().toDouble(),
                end, 1.0 / 30)
        << track[QStringLiteral("codec_type")].toString().toStdString();
  }
  EXPECT_EQ(streams[0].toObject()[QStringLiteral("nb_read_frames")].toString().toInt(), 31);
  EXPECT_NEAR(probed[QStringLiteral("format")].toObject()[QStringLiteral("duration")].toString().toDouble(), end,
              1.0 / 30);
  QFile::remove(*result->mp4Path);
}

TEST(Recorder, StopsItselfOnceAtItsLimits) {
  {  // MP4: 300 active seconds, pauses left out.
    FakeRig rig;
    KVScreenRecorder recorder(test::fullTarget(32, 32), KVRecordFormat::mp4, settingsFor(KVRecordFormat::mp4),
                              rig.environment());
    rig.watch(recorder);
    ASSERT_TRUE(recorder.start({}));
    play(rig, recorder, 100, 1000ms, 32, 32);
    recorder.setPaused(true);
    recorder.drain();
    rig.clock.advance(1000s);
    recorder.setPaused(false);
    recorder.drain();
    play(rig, recorder, 199, 1000ms, 32, 32, 100);
    EXPECT_EQ(rig.autoStops, 0);  // 299 active seconds
    play(rig, recorder, 5, 1000ms, 32, 32, 400);
    EXPECT_EQ(rig.autoStops, 1);
    EXPECT_EQ(rig.ticks.size(), 301u);  // 0 to 300 s; nothing taken after the limit
    EXPECT_DOUBLE_EQ(rig.ticks.back(), 300.0);
    EXPECT_EQ(rig.stopReasons, std::vector{KVAutoStop::timeLimit});
    const auto result = recorder.stop();
    ASSERT_TRUE(result);
    QFile::remove(*result->mp4Path);
  }
  {  // GIF: 30 active seconds.
    FakeRig rig;
    KVScreenRecorder recorder(test::fullTarget(16, 16), KVRecordFormat::gif, settingsFor(KVRecordFormat::gif),
                              rig.environment());
    rig.watch(recorder);
    ASSERT_TRUE(recorder.start({}));
    play(rig, recorder, 40, 1000ms, 16, 16);
    EXPECT_EQ(rig.autoStops, 1);
    EXPECT_EQ(rig.stopReasons, std::vector{KVAutoStop::timeLimit});
    EXPECT_DOUBLE_EQ(rig.ticks.back(), 30.0);
    EXPECT_TRUE(recorder.stop());
  }
  {  // The environment's limits rule: GIF frames past the byte cap stop it for their size.
    FakeRig rig;
    KVRecorderEnvironment env = rig.environment();
    env.limits.gifBytes = 5 * 16 * 16 * 4;
    KVScreenRecorder recorder(test::fullTarget(16, 16), KVRecordFormat::gif, settingsFor(KVRecordFormat::gif), env);
    rig.watch(recorder);
    ASSERT_TRUE(recorder.start({}));
    play(rig, recorder, 8, 100ms, 16, 16);
    EXPECT_EQ(rig.stopReasons, std::vector{KVAutoStop::sizeLimit});
    EXPECT_EQ(rig.ticks.size(), 5u);
    EXPECT_TRUE(recorder.stop());
  }
  const QString log = test::loggedText(test::programHome());
  EXPECT_TRUE(log.contains(QStringLiteral("录屏达到时长上限 300 秒，自动停止")));
  EXPECT_TRUE(log.contains(QStringLiteral("录屏达到时长上限 30 秒，自动停止")));
  EXPECT_TRUE(log.contains(QStringLiteral("录屏 GIF 达到 5120 字节上限，自动停止")));
}

TEST(Recorder, SoundThatCannotBeRecordedIsLeftOutOfTheFileLoggedAndReported) {
  KELVANE_REQUIRE_TOOLS("ffprobe");
  struct Case {
    const char* name;
    QString refusal;  // what the sound source's start answers; empty: it starts
    QStringList codecs;
    std::vector<KVRecordNotice> notices;
  };
  const Case cases[] = {
      {"sound server present", QString(), {"h264", "aac"}, {}},
      {"no sound server", QStringLiteral("Connection refused"), {"h264"}, {KVRecordNotice::systemSoundUnavailable}},
  };
  for (const Case& c : cases) {
    FakeRig rig;
    rig.soundRefusal = c.refusal;
    KVRecordSettings settings = settingsFor(KVRecordFormat::mp4);
    settings.systemAudio = true;
    KVScreenRecorder recorder(test::fullTarget(64, 48), KVRecordFormat::mp4, settings, rig.environment());
    rig.watch(recorder);
    ASSERT_TRUE(recorder.start({})) << c.name;
    ASSERT_EQ(rig.audio.size(), 1u) << c.name;
    // A source that did not start is gone.
    test::FakeAudioSource* sound = c.refusal.isEmpty() ? rig.audio[0] : nullptr;
    if (sound) {
      EXPECT_EQ(sound->request.channels, 2) << c.name;
    }
    for (int i = 0; i < 20; ++i) {
      rig.frames->deliver(test::movingPicture(64, 48, i), rig.clock.now());
      if (sound) sound->deliverTone(1600, 440, rig.clock.now());
      recorder.drain();
      rig.clock.advance(1600ms / 48);
    }
    const auto result = recorder.stop();
    ASSERT_TRUE(result) << c.name;
    QStringList codecs;
    for (const auto stream : test::probe(*result->mp4Path)[QStringLiteral("streams")].toArray())
      codecs << stream.toObject()[QStringLiteral("codec_name")].toString();
    EXPECT_EQ(codecs, c.codecs) << c.name;
    EXPECT_EQ(rig.notices, c.notices) << c.name;
    QFile::remove(*result->mp4Path);
  }
  const QString log = test::loggedText(test::programHome());
  EXPECT_TRUE(log.contains(QStringLiteral("录屏系统声音不可用，文件不含声音轨 — Connection refused")));
  EXPECT_TRUE(log.contains(QStringLiteral("录屏开始：MP4 64×48，30 fps，声音：系统声音")));
  EXPECT_TRUE(log.contains(QStringLiteral("录屏开始：MP4 64×48，30 fps，声音：无")));
  EXPECT_TRUE(log.contains(QStringLiteral("录屏停止：")));
}

TEST(Recorder, StopBeforeAnyFrameGivesNothing) {
  for (KVRecordFormat format : {KVRecordFormat::mp4, KVRecordFormat::gif}) {
    FakeRig rig;
    KVScreenRecorder recorder(test::fullTarget(32, 32), format, settingsFor(format), rig.environment());
    ASSERT_TRUE(recorder.start({}));
    rig.clock.advance(2s);
    EXPECT_EQ(recorder.stop(), std::nullopt);
    // No temporary file is left behind.
    EXPECT_TRUE(QDir(rig.folder.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
  }
}

TEST(Recorder, TheMicrophoneWinsOverSystemSound) {
  KELVANE_REQUIRE_TOOLS("ffprobe");
  FakeRig rig;
  rig.microphones = {{QStringLiteral("mic-1"), QStringLiteral("Desk microphone")}};
  KVRecordSettings settings = settingsFor(KVRecordFormat::mp4);
  settings.systemAudio = true;
  settings.micDeviceID = QStringLiteral("mic-1");
  KVScreenRecorder recorder(test::fullTarget(64, 48), KVRecordFormat::mp4, settings, rig.environment());
  ASSERT_TRUE(recorder.start({}));
  ASSERT_EQ(rig.audio.size(), 1u);  // no system sound was opened
  EXPECT_EQ(rig.audio[0]->request.device, QStringLiteral("mic-1"));
  EXPECT_EQ(rig.audio[0]->request.channels, 1);
  for (int i = 0; i < 30; ++i) {
    rig.frames->deliver(test::movingPicture(64, 48, i), rig.clock.now());
    rig.audio[0]->deliverTone(1600, 440, rig.clock.now());
    recorder.drain();
    rig.clock.advance(1600ms / 48);
  }
  // The microphone goes away: the picture goes on.
  rig.audio[0]->vanish(QStringLiteral("unplugged"));
  play(rig, recorder, 10, 33ms, 64, 48, 100);
  const auto result = recorder.stop();
  ASSERT_TRUE(result);
  EXPECT_NEAR(result->duration, 39 * (1600.0 / 48) / 1000, 0.05);
  const QJsonArray streams = test::probe(*result->mp4Path)[QStringLiteral("streams")].toArray();
  ASSERT_EQ(streams.size(), 2);
  const QJsonObject audio = streams[1].toObject();
  EXPECT_EQ(audio[QStringLiteral("codec_name")].toString(), QStringLiteral("aac"));
  EXPECT_EQ(audio[QStringLiteral("sample_rate")].toString(), QStringLiteral("48000"));
  EXPECT_EQ(audio[QStringLiteral("channels")].toInt(), 1);
  // Its track ends where its sound did (1 s), not filled with silence to the stop.
  EXPECT_NEAR(audio[QStringLiteral("start_time")].toString().toDouble() +
                  audio[QStringLiteral("duration")].toString().toDouble(),
              1.0, 1.0 / 30);
  QFile::remove(*result->mp4Path);
  const QString log = test::loggedText(test::programHome());
  EXPECT_TRUE(log.contains(QStringLiteral("录屏麦克风采集：Desk microphone → PCM 48000Hz/1ch/16bit")));
  EXPECT_TRUE(log.contains(QStringLiteral("录屏麦克风输入格式：s16le 48000Hz/1ch")));
  EXPECT_TRUE(log.contains(QStringLiteral("麦克风设备不可用，跳过录麦 — unplugged")));
}

TEST(Recorder, AMissingOrRefusedMicrophoneIsSkippedWithAWarning) {
  for (bool refused : {false, true}) {
    FakeRig rig;
    KVRecorderEnvironment env = rig.environment();
    if (refused) {  // present, but the access provider says no
      rig.microphones = {{QStringLiteral("mic-1"), QStringLiteral("Desk microphone")}};
      env.microphoneAccess = [] { return false; };
    }
    KVRecordSettings settings = settingsFor(KVRecordFormat::mp4);
    settings.micDeviceID = refused ? QStringLiteral("mic-1") : QStringLiteral("gone");
    KVScreenRecorder recorder(test::fullTarget(32, 32), KVRecordFormat::mp4, settings, env);
    rig.watch(recorder);
    ASSERT_TRUE(recorder.start({}));
    EXPECT_TRUE(rig.audio.empty());
    EXPECT_EQ(rig.notices, std::vector{KVRecordNotice::microphoneUnavailable});
    play(rig, recorder, 3, 100ms, 32, 32);
    const auto result = recorder.stop();
    ASSERT_TRUE(result);
    QFile::remove(*result->mp4Path);
  }
  EXPECT_EQ(test::loggedText(test::programHome()).count(QStringLiteral("麦克风设备不可用，跳过录麦\n")) +
                test::loggedText(test::programHome()).count(QStringLiteral("麦克风设备不可用，跳过录麦\r\n")),
            2);
}

TEST(Recorder, AStreamThatEndsAsksForTheStopAndKeepsTheFileSoFar) {
  FakeRig rig;
  KVScreenRecorder recorder(test::fullTarget(32, 32), KVRecordFormat::mp4, settingsFor(KVRecordFormat::mp4),
                            rig.environment());
  rig.watch(recorder);
  ASSERT_TRUE(recorder.start({}));
  play(rig, recorder, 10, 50ms, 32, 32);
  rig.frames->fail(QStringLiteral("window closed"));
  recorder.drain();
  play(rig, recorder, 3, 50ms, 32, 32, 50);
  EXPECT_EQ(rig.autoStops, 1);
  EXPECT_EQ(rig.ticks.size(), 10u);
  const auto result = recorder.stop();
  ASSERT_TRUE(result);
  EXPECT_GT(result->byteCount, 0);
  QFile::remove(*result->mp4Path);
  EXPECT_TRUE(test::loggedText(test::programHome()).contains(QStringLiteral("录屏流异常停止 — window closed")));
}

TEST(Recorder, AFailedWriteStopsTheRecordingAndLeavesNoFile) {
  // A file-size limit stands in for a full disk: writes beyond it fail with EFBIG.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  FakeRig rig;
  appLog(KVLogLevel::info, QStringLiteral("before the size limit"), QStringLiteral("test"));
  test::loggedText(test::programHome());  // the day's log file exists before the limit
  KVScreenRecorder recorder(test::fullTarget(320, 240), KVRecordFormat::mp4, settingsFor(KVRecordFormat::mp4),
                            rig.environment());
  rig.watch(recorder);
  ASSERT_TRUE(recorder.start({}));
  rlimit small = saved;
  small.rlim_cur = 256 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::mt19937 noise(7);
  for (int i = 0; i < 40; ++i) {
    QImage picture(320, 240, QImage::Format_RGB32);
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) picture.setPixel(x, y, noise() | 0xFF000000u);
    rig.frames->deliver(picture, rig.clock.now());
    recorder.drain();
    rig.clock.advance(33ms);
  }
  const auto result = recorder.stop();
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  EXPECT_EQ(result, std::nullopt);
  EXPECT_EQ(rig.autoStops, 1);
  EXPECT_TRUE(QDir(rig.folder.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
  EXPECT_TRUE(test::loggedText(test::programHome()).contains(QStringLiteral("录屏 MP4 写入失败：")));
}

TEST(GifRecording, DelaysFollowTheTimeBetweenFramesAndAddUpToTheActiveTime) {
  KELVANE_REQUIRE_TOOLS("gifsicle", "identify");
  for (bool compress : {true, false}) {
    SCOPED_TRACE(compress ? "engine" : "giflib");
    FakeRig rig;
    KVRecordSettings settings = settingsFor(KVRecordFormat::gif, 30);
    settings.gifCompress = compress;
    KVScreenRecorder recorder(test::fullTarget(120, 80), KVRecordFormat::gif, settings, rig.environment());
    ASSERT_TRUE(recorder.start({}));
    play(rig, recorder, 10, 33ms, 120, 80);  // moving
    rig.clock.advance(1000ms);               // a still screen: no frames
    play(rig, recorder, 10, 33ms, 120, 80, 20);
    rig.clock.advance(400ms);
    const auto result = recorder.stop();
    ASSERT_TRUE(result && result->gifData);
    EXPECT_EQ(result->pixelSize, QSize(120, 80));
    EXPECT_EQ(result->byteCount, result->gifData->size());

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.gif"));
    ASSERT_TRUE(test::writeGif(*result, path));
    // Independent readers: frame count, size, loop and delays.
    const QString info =
        QString::fromUtf8(test::toolOutput(QStringLiteral("gifsicle"), {QStringLiteral("--info"), path}));
    EXPECT_TRUE(info.contains(QStringLiteral("loop forever"))) << info.toStdString();
    const QStringList delays =
        QString::fromUtf8(test::toolOutput(QStringLiteral("identify"),
                                           {QStringLiteral("-format"), QStringLiteral("%T %W %H\n"), path}))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The engine may merge frames that came out the same, but never time.
    EXPECT_GE(delays.size(), compress ? 2 : 20);
    if (!compress) {
      EXPECT_EQ(delays.size(), 20);
    }
    int total = 0;
    for (const QString& line : delays) {
      const QStringList parts = line.split(QLatin1Char(' '));
      total += parts[0].toInt();
      EXPECT_GE(parts[0].toInt(), 2);
      EXPECT_EQ(parts[1], QStringLiteral("120"));
    }
    // From the first frame to the stop: 20 frames of 33 ms, 1 s still, 0.4 s at the end.
    EXPECT_NEAR(total, 66 + 100 + 40, 1);
  }
}

// A GIF stopped at a limit lasts the time it reports and showed last, however long the frame that
// reached the limit takes to be handled: here the clock moves on while its tick is shown, as a
// loaded machine's would between taking the time and asking for the stop.
TEST(GifRecording, AtALimitTheFileEndsWhereItsTimeWasTaken) {
  KELVANE_REQUIRE_TOOLS("identify");
  for (const bool bySize : {false, true}) {
    SCOPED_TRACE(bySize ? "byte cap" : "time limit");
    FakeRig rig;
    KVRecorderEnvironment env = rig.environment();
    env.limits.gifSeconds = 2;
    if (bySize) env.limits.gifBytes = 10 * 16 * 16 * 4;
    KVRecordSettings settings = settingsFor(KVRecordFormat::gif);
    settings.gifCompress = false;
    KVScreenRecorder recorder(test::fullTarget(16, 16), KVRecordFormat::gif, settings, env);
    double lastShown = -1;
    bool stopped = false;
    recorder.onTick = [&](std::size_t, double elapsed) {
      lastShown = elapsed;
      if (bySize ? elapsed >= 0.9 - 1e-9 : elapsed >= 2.0) rig.clock.advance(300ms);
    };
    recorder.onAutoStop = [&](KVAutoStop) { stopped = true; };
    ASSERT_TRUE(recorder.start({}));
    for (int i = 0; i < 30 && !stopped; ++i) {
      rig.frames->deliver(test::movingPicture(16, 16, i), rig.clock.now());
      recorder.drain();
      rig.clock.advance(100ms);
    }
    ASSERT_TRUE(stopped);
    const auto result = recorder.stop();
    ASSERT_TRUE(result && result->gifData);
    EXPECT_DOUBLE_EQ(result->duration, lastShown);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.gif"));
    ASSERT_TRUE(test::writeGif(*result, path));
    int total = 0;
    for (const QString& delay :
         QString::fromUtf8(
             test::toolOutput(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%T\n"), path}))
             .split(QLatin1Char('\n'), Qt::SkipEmptyParts))
      total += delay.toInt();
    // The frame that reached the limit was taken at the stop: it shows for the least delay a GIF
    // frame gets, 2 centiseconds.
    const long reported = std::lround(result->duration * 100);
    EXPECT_GE(total, reported - 1);
    EXPECT_LE(total, reported + 2) << "centiseconds of delay against " << result->duration << " s";
  }
}

TEST(GifRecording, DelayTable) {
  EXPECT_EQ(gifDelays({0, 1.0 / 30, 2.0 / 30, 3.0 / 30}, 4.0 / 30), (std::vector<std::uint16_t>{3, 4, 3, 3}));
  EXPECT_EQ(gifDelays({0, 0.005, 0.010}, 0.015), (std::vector<std::uint16_t>{2, 2, 2}));  // never under 2
  EXPECT_EQ(gifDelays({0, 2.5}, 2.5), (std::vector<std::uint16_t>{250, 2}));
  EXPECT_EQ(gifDelays({}, 3), std::vector<std::uint16_t>{});
}

TEST(GifRecording, AnEngineFailureLogsItsLine) {
  // More frames than the engine takes in one animation: 2001 tiny frames in under 30 s.
  FakeRig rig;
  KVScreenRecorder recorder(test::fullTarget(4, 4), KVRecordFormat::gif, settingsFor(KVRecordFormat::gif),
                            rig.environment());
  ASSERT_TRUE(recorder.start({}));
  play(rig, recorder, 2001, 10ms, 4, 4);
  EXPECT_EQ(recorder.stop(), std::nullopt);
  EXPECT_TRUE(test::loggedText(test::programHome()).contains(QStringLiteral("录屏 GIF 编码失败（compress=true）")));
}

}  // namespace
}  // namespace kelvane
