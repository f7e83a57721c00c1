// One screen recording: frames from a frame source, sound from a sound source, written to a
// temporary MP4 as they come or kept as GIF frames that are encoded at the stop. The recorder
// counts active time (pauses left out), stops itself at its limits, and reports through two
// callbacks on the main thread.
#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "clock.h"
#include "gif_store.h"
#include "record_settings.h"
#include "record_sources.h"
#include "serial_queue.h"

namespace kelvane {

class KVMp4Writer;

// A finished recording.
struct KVRecordResult {
  KVRecordFormat format = KVRecordFormat::mp4;
  std::optional<QByteArray> gifData;
  std::optional<QString> mp4Path;  // the caller's once returned
  double duration = 0;             // active seconds, pauses left out
  QSize pixelSize;
  qint64 byteCount = 0;
};

// Where a recording stops itself: active seconds (pauses left out) and the bytes of GIF frames kept.
struct KVRecordLimits {
  double mp4Seconds = 300;
  double gifSeconds = 30;
  std::size_t gifBytes = 2'000'000'000;
};

// Why the recorder asked to be stopped.
enum class KVAutoStop { timeLimit, sizeLimit, streamEnded, writeFailed };

// Sound asked for that the recording goes without: the user is to be told.
enum class KVRecordNotice { systemSoundUnavailable, microphoneUnavailable };

// What the recorder reads from and reports to; `system()` is the desktop's.
struct KVRecorderEnvironment {
  const Clock* clock = nullptr;
  std::function<std::expected<std::unique_ptr<KVFrameSource>, KVRecordError>(
      const KVRecordTarget&, const KVRecordSizes&, const KVFrameSource::Config&)>
      frames;
  std::function<std::unique_ptr<KVAudioSource>(const KVAudioRequest&)> audio;
  std::function<std::vector<KVMicDevice>()> microphones;
  // Whether the microphone may be used. Linux has no such permission: the desktop's grants it.
  std::function<bool()> microphoneAccess;
  // Runs a callback on the main thread.
  std::function<void(std::function<void()>)> post;
  QString temporaryFolder;
  KVRecordLimits limits;

  static KVRecorderEnvironment system();
};

class KVScreenRecorder {
 public:
  using Format = KVRecordFormat;
  using Result = KVRecordResult;

  // The limits of the desktop's environment.
  static constexpr double kMp4Limit = KVRecordLimits{}.mp4Seconds;
  static constexpr double kGifLimit = KVRecordLimits{}.gifSeconds;
  static constexpr std::size_t kGifByteCap = KVRecordLimits{}.gifBytes;
  static constexpr int kQueueDepth = 6;  // frames waiting for the writer

  KVScreenRecorder(KVRecordTarget target, Format format, KVRecordSettings settings,
                   KVRecorderEnvironment environment = KVRecorderEnvironment::system());
  ~KVScreenRecorder();
  KVScreenRecorder(const KVScreenRecorder&) = delete;
  KVScreenRecorder& operator=(const KVScreenRecorder&) = delete;

  // (GIF bytes so far, active seconds) after every accepted frame.
  std::function<void(std::size_t, double)> onTick;
  // The recorder asks to be stopped, and why; once.
  std::function<void(KVAutoStop)> onAutoStop;
  // Sound that was asked for and is left out of the file; at most once a kind, from start().
  std::function<void(KVRecordNotice)> onNotice;

  // Returns once frames are coming. `excludingWindowIDs`: our own panels, never recorded.
  std::expected<void, KVRecordError> start(const std::vector<std::uint32_t>& excludingWindowIDs);
  void setPaused(bool paused);
  // Called once, after start; none when nothing was recorded or writing failed.
  std::optional<Result> stop();

  const KVRecordSizes& sizes() const { return sizes_; }
  // Waits until every frame and sound handed over so far has been handled.
  void drain();
  // Frames the queue was too full to take.
  std::size_t droppedFrames() const { return dropped_.load(); }

 private:
  void handleFrame(KVScreenFrame frame);
  void handleAudio(KVAudioChunk chunk, bool microphone);
  void handleStreamStop(const QString& message);
  void appendGifFrame(const QImage& grab);
  void askToStop(KVAutoStop why);
  // Starts the sound source of `request`; none, with the reason logged and the user told, when it
  // cannot be recorded.
  std::unique_ptr<KVAudioSource> startSound(const KVAudioRequest& request, bool microphone);
  void notify(KVRecordNotice notice);
  double activeSeconds(WallTime at) const;
  std::optional<Result> finishMp4();
  std::optional<Result> encodeGif();

  KVRecordTarget target_;
  Format format_;
  KVRecordSettings settings_;
  KVRecorderEnvironment env_;
  KVRecordSizes sizes_;

  std::unique_ptr<KVFrameSource> stream_;
  std::unique_ptr<KVAudioSource> systemAudio_;
  std::unique_ptr<KVAudioSource> micAudio_;
  std::unique_ptr<KVMp4Writer> writer_;
  std::optional<QString> mp4Path_;
  std::optional<KVGifFrameStore> gifStore_;
  std::vector<double> gifTimes_;
  QString gifStoreError_;

  std::optional<WallTime> recordStart_;
  std::optional<double> sessionStart_;  // active time of the first written frame
  bool paused_ = false;
  double pausedAccum_ = 0;
  std::optional<WallTime> pausedAt_;
  std::optional<WallTime> stoppedAt_;  // when stop was asked for, frames still queued or not
  double lastActiveElapsed_ = 0;
  double lastWrittenAt_ = 0;  // the MP4's time of its last written frame
  bool stopping_ = false;
  bool autoStopAsked_ = false;
  bool loggedSystemAudioFormat_ = false;
  bool loggedMicAudioFormat_ = false;
  std::atomic<int> pending_{0};
  std::atomic<std::size_t> dropped_{0};

  // Last: made first-destroyed, so no job outlives the fields above.
  std::unique_ptr<SerialQueue> q_;
};

}  // namespace kelvane
