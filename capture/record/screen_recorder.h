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
#include <mutex>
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
  // Takes effect from the moment it is called: frames grabbed and sound heard from then on are left
  // out (or, resuming, kept), however many are still waiting to be written.
  void setPaused(bool paused);
  // Ends the recording now, at once, on any thread: nothing grabbed or heard from now on is kept,
  // however many frames are still waiting, and an MP4 shows its last picture until now, so that it
  // lasts as long as the time the user saw when stopping. stop() does it when it was not done.
  void end();
  // Called once, after start; none when nothing was recorded or writing failed.
  std::optional<Result> stop();

  const KVRecordSizes& sizes() const { return sizes_; }
  // Waits until every frame and sound handed over so far has been handled.
  void drain();
  // Frames the queue was too full to take.
  std::size_t droppedFrames() const { return dropped_.load(); }
  // Times the picture source looked and found nothing changed, so grabbed nothing.
  long sparedGrabs() const { return stream_ ? stream_->sparedGrabs() : 0; }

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
  // Seconds recorded from the start to `at`, pauses left out.
  double activeSeconds(WallTime at) const;
  // Whether `at` falls in a pause, or at or after the end.
  bool leftOut(WallTime at) const;
  // When the recording ended: the stop or limit asked for, or now.
  WallTime endTime() const;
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

  // When the recording started, was paused and resumed, and ended, each stamped when asked for:
  // frames and sound still queued then are judged by when they were grabbed or heard.
  mutable std::mutex timesLock_;
  std::optional<WallTime> recordStart_;
  struct Pause {
    WallTime from;
    std::optional<WallTime> to;  // none while it lasts
  };
  std::vector<Pause> pauses_;
  std::optional<WallTime> endAt_;  // the stop asked for, by the user or at a limit

  std::optional<double> sessionStart_;  // active time of the first accepted frame: the file's zero
  double lastActiveElapsed_ = 0;        // from the first frame to the last frame's handling
  double lastWrittenAt_ = 0;            // the MP4's time of its last written frame
  bool stopping_ = false;
  bool autoStopAsked_ = false;
  bool endedEarly_ = false;  // the stream ended or writing failed: the MP4 ends at its last frame
  bool loggedSystemAudioFormat_ = false;
  bool loggedMicAudioFormat_ = false;
  bool soundGone_ = false;  // the sound source went away: the track ends with what it gave
  std::atomic<int> pending_{0};
  std::atomic<std::size_t> dropped_{0};

  // Last: made first-destroyed, so no job outlives the fields above.
  std::unique_ptr<SerialQueue> q_;
};

}  // namespace kelvane
