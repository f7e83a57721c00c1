// Sources a test drives by hand, on a virtual clock, and helpers that read outputs with independent
// tools (ffprobe, gifsicle, ImageMagick).
#pragma once

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <mutex>
#include <vector>

#include "screen_recorder.h"

namespace kelvane::test {

class FakeFrameSource final : public KVFrameSource {
 public:
  std::expected<void, KVRecordError> start(FrameHandler onFrame, StopHandler onStop) override {
    onFrame_ = std::move(onFrame);
    onStop_ = std::move(onStop);
    return {};
  }
  void stop() override {
    onFrame_ = nullptr;
    onStop_ = nullptr;
  }
  void deliver(QImage image, WallTime at) {
    if (onFrame_) onFrame_(KVScreenFrame{std::move(image), at});
  }
  void fail(const QString& message) {
    if (onStop_) onStop_(message);
  }

 private:
  FrameHandler onFrame_;
  StopHandler onStop_;
};

class FakeAudioSource final : public KVAudioSource {
 public:
  // `refusal`: the error its start answers with (no sound server, say); none starts it.
  explicit FakeAudioSource(KVAudioRequest asked, QString refusal = {})
      : request(std::move(asked)), refusal_(std::move(refusal)) {}
  std::expected<void, QString> start(ChunkHandler onChunk, FailHandler onFail) override {
    if (!refusal_.isEmpty()) return std::unexpected(refusal_);
    onChunk_ = std::move(onChunk);
    onFail_ = std::move(onFail);
    return {};
  }
  void stop() override { onChunk_ = nullptr; }
  // `frames` samples a channel of a sine at `hz`.
  void deliverTone(int frames, double hz, WallTime at) {
    if (!onChunk_) return;
    KVAudioChunk chunk;
    chunk.channels = request.channels;
    chunk.heardAt = at;
    for (int i = 0; i < frames; ++i) {
      const auto v = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * hz * (played_ + i) / 48000.0));
      for (int c = 0; c < request.channels; ++c) chunk.samples.push_back(v);
    }
    played_ += frames;
    onChunk_(std::move(chunk));
  }
  void vanish(const QString& message) {
    if (onFail_) onFail_(message);
    onChunk_ = nullptr;
  }
  KVAudioRequest request;

 private:
  QString refusal_;
  ChunkHandler onChunk_;
  FailHandler onFail_;
  long long played_ = 0;
};

// A recorder over fake sources on a virtual clock; callbacks run at once, on the recorder's queue.
struct FakeRig {
  VirtualClock clock{WallTime{} + std::chrono::hours(24 * 365 * 50)};
  QTemporaryDir folder;
  FakeFrameSource* frames = nullptr;
  std::vector<FakeAudioSource*> audio;
  std::vector<KVMicDevice> microphones;
  std::mutex lock;
  std::vector<double> ticks;
  int autoStops = 0;
  std::vector<KVAutoStop> stopReasons;
  std::vector<KVRecordNotice> notices;
  // What every sound source's start answers with; empty starts them.
  QString soundRefusal;

  KVRecorderEnvironment environment() {
    KVRecorderEnvironment env;
    env.clock = &clock;
    env.temporaryFolder = folder.path();
    env.frames = [this](const KVRecordTarget&, const KVRecordSizes&,
                        const KVFrameSource::Config&) -> std::expected<std::unique_ptr<KVFrameSource>, KVRecordError> {
      auto source = std::make_unique<FakeFrameSource>();
      frames = source.get();
      return source;
    };
    env.audio = [this](const KVAudioRequest& request) -> std::unique_ptr<KVAudioSource> {
      auto source = std::make_unique<FakeAudioSource>(request, soundRefusal);
      audio.push_back(source.get());
      return source;
    };
    env.microphones = [this] { return microphones; };
    env.post = [](std::function<void()> work) { work(); };
    return env;
  }

  void watch(KVScreenRecorder& recorder) {
    recorder.onTick = [this](std::size_t, double elapsed) {
      std::lock_guard guard(lock);
      ticks.push_back(elapsed);
    };
    recorder.onAutoStop = [this](KVAutoStop why) {
      std::lock_guard guard(lock);
      ++autoStops;
      stopReasons.push_back(why);
    };
    recorder.onNotice = [this](KVRecordNotice notice) {
      std::lock_guard guard(lock);
      notices.push_back(notice);
    };
  }
};

// Writes a recording's GIF to `path`; false when it cannot.
inline bool writeGif(const KVRecordResult& result, const QString& path) {
  QFile file(path);
  return result.gifData && file.open(QIODevice::WriteOnly) && file.write(*result.gifData) == result.gifData->size();
}

// A display of `w` x `h` pixels at `scale`.
inline KVRecordTarget fullTarget(int w, int h, double scale = 1) {
  KVRecordTarget target;
  target.captured.image = QImage(w, h, QImage::Format_RGB32);
  target.captured.scale = scale;
  target.captured.pointSize = QSizeF(w / scale, h / scale);
  target.kind = KVRecordTarget::Full{};
  return target;
}

// A picture that differs from frame to frame: a bar moving across a gradient.
inline QImage movingPicture(int w, int h, int step) {
  QImage image(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      image.setPixel(x, y, qRgb((x * 255) / std::max(1, w - 1), (y * 255) / std::max(1, h - 1), 80));
  const int bar = (step * 7) % std::max(1, w - 8);
  for (int y = 0; y < h; ++y)
    for (int x = bar; x < bar + 8 && x < w; ++x) image.setPixel(x, y, qRgb(255, 255, 255));
  return image;
}

// What a program prints on stdout; empty when it fails.
inline QByteArray toolOutput(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
    return {};
  return process.readAllStandardOutput();
}

// ffprobe's streams and format of a file, frames counted.
inline QJsonObject probe(const QString& path) {
  return QJsonDocument::fromJson(
             toolOutput(QStringLiteral("ffprobe"),
                        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                         QStringLiteral("-count_packets"), QStringLiteral("-show_streams"),
                         QStringLiteral("-show_format"), QStringLiteral("-of"), QStringLiteral("json"), path}))
      .object();
}

}  // namespace kelvane::test
