/*
 * Records a target into an MP4 file as it goes, or gathers GIF frames and encodes them at the
 * stop. Pictures and sound arrive from their sources and are passed to one serial queue, where
 * they are timed, checked against the pauses and the end, and written. The start, pause and end
 * times are also set from outside the queue and so sit behind timesLock_. After start(),
 * setPaused() and end() only mark times; stop() fixes the end, halts the sources and finishes the
 * recording on the queue. A limit or a failure only asks for the stop through onAutoStop: the
 * result still comes from stop().
 */
#include "screen_recorder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <span>

#include "gif_encode.h"
#include "log.h"
#include "mp4_writer.h"

namespace kelvane {

namespace {

const QString kCategory = QStringLiteral("screenshot");

constexpr int kAudioRate = 48000;

double seconds(WallTime::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

KVScreenRecorder::KVScreenRecorder(KVRecordTarget target, Format format, KVRecordSettings settings,
                                   KVRecorderEnvironment environment)
    : target_(std::move(target)),
      format_(format),
      settings_(std::move(settings)),
      env_(std::move(environment)),
      q_(std::make_unique<SerialQueue>("ai.kelvane.record")) {
  if (env_.clock == nullptr) env_.clock = &Clock::steady();
  if (env_.temporaryFolder.isEmpty()) env_.temporaryFolder = QDir::tempPath();
  // At least 1, as the rate goes on to the frame source and the MP4 writer as it stands.
  settings_.fps = std::max(1, settings_.fps);
}

KVScreenRecorder::~KVScreenRecorder() {
  // The sources stop before the queue goes, since their handlers post to it, and the queue goes
  // before the writer, which its tasks use.
  if (stream_) stream_->stop();
  if (systemAudio_) systemAudio_->stop();
  if (micAudio_) micAudio_->stop();
  q_.reset();
  // A recording never stopped leaves no temporary file behind.
  writer_.reset();
  if (mp4Path_) QFile::remove(*mp4Path_);
}

// The time since the start less the pauses before `at`; a pause still open runs up to `at`. With
// the start at 0 and a pause from 4 to 6, the moment 10 gives 8 and the moment 5 gives 4, so the
// active time stands still during a pause. It is 0 while no start is set and negative for a moment
// before the start.
double KVScreenRecorder::activeSeconds(WallTime at) const {
  std::lock_guard guard(timesLock_);
  if (!recordStart_) return 0;
  double paused = 0;
  for (const Pause& pause : pauses_) {
    const WallTime from = std::max(pause.from, *recordStart_);
    const WallTime to = std::min(pause.to.value_or(at), at);
    if (from < to) paused += seconds(to - from);
  }
  return seconds(at - *recordStart_) - paused;
}

// A pause includes its first moment and not its last: what is grabbed exactly at the resume is
// kept. The end itself is already outside the recording.
bool KVScreenRecorder::leftOut(WallTime at) const {
  std::lock_guard guard(timesLock_);
  if (endAt_ && at >= *endAt_) return true;
  return std::ranges::any_of(pauses_,
                             [at](const Pause& pause) { return pause.from <= at && (!pause.to || at < *pause.to); });
}

// A failure of the picture source, the MP4 writer or the GIF store fails the start. Sound that
// cannot be had is only left out, with a notice.
std::expected<void, KVRecordError> KVScreenRecorder::start(const std::vector<std::uint32_t>& excludingWindowIDs) {
  sizes_ = computeRecordSizes(target_, settings_.resolution);
  const bool mp4 = format_ == Format::mp4;
  const bool withMic = mp4 && settings_.micDeviceID.has_value();
  const bool withSystem = mp4 && settings_.systemAudio && !settings_.micDeviceID;

  if (!env_.frames) return std::unexpected(KVRecordError{KVRecordError::Kind::unsupported, QString()});
  KVFrameSource::Config streamConfig;
  streamConfig.fps = settings_.fps;
  streamConfig.showsCursor = settings_.showsCursor;
  streamConfig.excludedWindows = excludingWindowIDs;
  // Only made here. It starts further down, once the writer or the store that takes its frames
  // exists.
  auto source = env_.frames(target_, sizes_, streamConfig);
  if (!source) return std::unexpected(source.error());

  // Sound first: the file gets a sound track only when there is sound to put in it.
  if (withSystem) systemAudio_ = startSound(KVAudioRequest{std::nullopt, 2}, false);
  if (withMic) micAudio_ = startSound(KVAudioRequest{settings_.micDeviceID, 1}, true);

  if (mp4) {
    const QString path =
        QDir(env_.temporaryFolder)
            .filePath(QStringLiteral("Kelvane-rec-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                      QStringLiteral(".mp4"));
    KVMp4Writer::Config config;
    config.path = path;
    const QRect crop = sizes_.cropPx.value_or(QRect(0, 0, sizes_.captureW, sizes_.captureH));
    // Starts at the crop's corner but has the even content size: a crop of 5 x 7 pixels is read as
    // 4 x 6.
    config.source = QRect(crop.topLeft(), QSize(sizes_.contentW, sizes_.contentH));
    config.outW = sizes_.outW;
    config.outH = sizes_.outH;
    config.fps = settings_.fps;
    // At most one of the two sources exists, because a chosen microphone rules out the system
    // sound. The microphone is mono, the system sound stereo, and 0 means no sound track.
    config.audioChannels = micAudio_ ? 1 : systemAudio_ ? 2 : 0;
    auto writer = KVMp4Writer::create(config);
    if (!writer) {
      systemAudio_.reset();
      micAudio_.reset();
      return std::unexpected(KVRecordError{KVRecordError::Kind::encode, writer.error()});
    }
    // The picture is still worth recording without its sound, so this is told and not treated as a
    // failed start.
    if (config.audioChannels > 0 && !(*writer)->hasAudio()) {
      appLog(KVLogLevel::warn, QStringLiteral("录屏文件不含声音轨 — 无法创建 AAC 编码器"), kCategory);
      notify(micAudio_ ? KVRecordNotice::microphoneUnavailable : KVRecordNotice::systemSoundUnavailable);
    }
    // The sound sources already hand chunks to the queue, which reads the writer.
    q_->sync([&] {
      writer_ = std::move(*writer);
      // The sound may have failed while there was no writer yet to tell; the flag left by that
      // failure is acted on here.
      if (soundGone_) writer_->endAudio();
      mp4Path_ = path;
    });
  } else {
    // A stored frame takes four bytes a pixel: 1600 x 900 comes to 5,760,000 bytes.
    auto store = KVGifFrameStore::create(
        env_.temporaryFolder, static_cast<std::size_t>(sizes_.gifW) * static_cast<std::size_t>(sizes_.gifH) * 4,
        env_.limits.gifBytes);
    if (!store) return std::unexpected(KVRecordError{KVRecordError::Kind::platform, store.error()});
    gifStore_.emplace(std::move(*store));
  }

  stream_ = std::move(*source);
  auto started = stream_->start(
      [this](KVScreenFrame frame) {
        // When the queue falls behind, new frames are dropped and counted, so slow encoding costs
        // pictures and not ever more memory. The count covers waiting frames only, as it goes down
        // before a frame is handled.
        if (pending_.load() >= kQueueDepth) {
          dropped_.fetch_add(1);
          return;
        }
        pending_.fetch_add(1);
        q_->async([this, f = std::move(frame)]() mutable {
          pending_.fetch_sub(1);
          handleFrame(std::move(f));
        });
      },
      [this](QString message) { q_->async([this, message] { handleStreamStop(message); }); });
  if (!started) {
    stream_.reset();
    return std::unexpected(started.error());
  }
  {
    // Taken after the stream has started, so the time spent opening devices and files is not
    // counted. Until it is set, activeSeconds() answers 0.
    std::lock_guard guard(timesLock_);
    recordStart_ = env_.clock->now();
  }
  const QString sound = micAudio_      ? QStringLiteral("麦克风")
                        : systemAudio_ ? QStringLiteral("系统声音")
                                       : QStringLiteral("无");
  appLog(KVLogLevel::info,
         QStringLiteral("录屏开始：%1 %2×%3，%4 fps，声音：%5")
             .arg(mp4 ? QStringLiteral("MP4") : QStringLiteral("GIF"))
             .arg(mp4 ? sizes_.outW : sizes_.gifW)
             .arg(mp4 ? sizes_.outH : sizes_.gifH)
             .arg(settings_.fps)
             .arg(sound),
         kCategory);
  return {};
}

// The posted work holds its own copy of the handler and nothing of the recorder, so it can run
// after the recorder is gone.
void KVScreenRecorder::notify(KVRecordNotice notice) {
  if (onNotice && env_.post) env_.post([handler = onNotice, notice] { handler(notice); });
}

// Gives a source that is already running, or null after logging and posting a notice. Null is not
// an error to the caller: the recording goes on without that sound.
std::unique_ptr<KVAudioSource> KVScreenRecorder::startSound(const KVAudioRequest& request, bool microphone) {
  const auto leaveOut = [&](const QString& reason) -> std::unique_ptr<KVAudioSource> {
    if (microphone)
      appLog(KVLogLevel::warn,
             QStringLiteral("麦克风设备不可用，跳过录麦") +
                 (reason.isEmpty() ? QString() : QStringLiteral(" — ") + reason),
             kCategory);
    else
      appLog(KVLogLevel::warn, QStringLiteral("录屏系统声音不可用，文件不含声音轨 — ") + reason, kCategory);
    notify(microphone ? KVRecordNotice::microphoneUnavailable : KVRecordNotice::systemSoundUnavailable);
    return nullptr;
  };
  std::optional<KVMicDevice> device;
  if (microphone) {
    // Without an access check the microphone counts as allowed. Without a device list the chosen
    // id cannot be found, and the microphone is left out.
    const bool allowed = !env_.microphoneAccess || env_.microphoneAccess();
    if (allowed && env_.microphones)
      for (const KVMicDevice& candidate : env_.microphones())
        if (candidate.id == request.device) device = candidate;
    if (!device) return leaveOut(QString());
  }
  std::unique_ptr<KVAudioSource> source = env_.audio ? env_.audio(request) : nullptr;
  if (!source) return leaveOut(QStringLiteral("no sound source"));
  const auto started = source->start(
      [this, microphone](KVAudioChunk chunk) {
        // Unlike frames, chunks have no limit on how many may wait: a dropped one would be a gap
        // in the sound.
        q_->async([this, microphone, c = std::move(chunk)]() mutable { handleAudio(std::move(c), microphone); });
      },
      [this, microphone](QString message) {
        q_->async([this, microphone, message] {
          // The track ends with the last sound heard; it is not filled with silence to the stop.
          soundGone_ = true;
          if (writer_) writer_->endAudio();
          appLog(
              KVLogLevel::warn,
              (microphone ? QStringLiteral("麦克风设备不可用，跳过录麦 — ") : QStringLiteral("录屏系统声音不可用 — ")) +
                  message,
              kCategory);
        });
      });
  if (!started) return leaveOut(started.error());
  if (microphone)
    appLog(KVLogLevel::info,
           QStringLiteral("录屏麦克风采集：") + device->name + QStringLiteral(" → PCM 48000Hz/1ch/16bit"), kCategory);
  return source;
}

// Runs on the queue. The picture is written before the limits are checked, so the frame that
// reaches a limit is still part of the recording.
void KVScreenRecorder::handleFrame(KVScreenFrame frame) {
  // A frame grabbed after a pause or the stop was asked for is left out, written yet or not.
  if (stopping_ || frame.image.isNull() || leftOut(frame.grabbedAt)) return;
  const double at = activeSeconds(frame.grabbedAt);
  if (format_ == Format::mp4) {
    if (!writer_) return;
    // The first picture is second 0 of the file: frames at the active seconds 0.5 and 1.25 are
    // written at 0 and 0.75.
    if (!sessionStart_) sessionStart_ = at;
    if (!writer_->writeVideo(frame.image, at - *sessionStart_)) {
      askToStop(KVAutoStop::writeFailed);
      return;
    }
    lastWrittenAt_ = at - *sessionStart_;
  } else {
    if (!gifStore_) return;
    // appendGifFrame() returns nothing, so the count tells whether it stored the frame. An
    // unchanged count with an error text is a failed write; without one the picture could not be
    // used and is skipped.
    const std::size_t before = gifStore_->frameCount();
    appendGifFrame(frame.image);
    if (gifStore_->frameCount() == before) {
      if (!gifStoreError_.isEmpty()) askToStop(KVAutoStop::writeFailed);
      return;
    }
    if (!sessionStart_) sessionStart_ = at;
    // Added only for a stored frame, which keeps the times and the frames in step for the encoder.
    gifTimes_.push_back(at);
  }
  // The time shown counts from the first frame, as the file does. A recording stopped at a limit
  // ends at this same moment, not when the stop is asked for after the tick and the log line: the
  // file then lasts the time shown and reported.
  const WallTime now = env_.clock->now();
  lastActiveElapsed_ = activeSeconds(now) - *sessionStart_;
  const std::size_t gifBytes = gifStore_ ? gifStore_->byteCount() : 0;
  const double seconds = format_ == Format::mp4 ? env_.limits.mp4Seconds : env_.limits.gifSeconds;
  const bool atTime = lastActiveElapsed_ >= seconds;
  // Time goes first: a GIF that reaches both limits with the same frame reports the time limit.
  const bool atSize = !atTime && format_ == Format::gif && gifBytes >= env_.limits.gifBytes;
  if (atTime || atSize) {
    std::lock_guard guard(timesLock_);
    if (!endAt_) endAt_ = now;
  }
  // The values are copied into the work, as the members may have moved on by the time it runs.
  if (onTick && env_.post)
    env_.post([tick = onTick, gifBytes, elapsed = lastActiveElapsed_] { tick(gifBytes, elapsed); });
  if (atTime) {
    appLog(KVLogLevel::info, QStringLiteral("录屏达到时长上限 %1 秒，自动停止").arg(seconds), kCategory);
    askToStop(KVAutoStop::timeLimit);
  } else if (atSize) {
    appLog(KVLogLevel::info, QStringLiteral("录屏 GIF 达到 %1 字节上限，自动停止").arg(env_.limits.gifBytes),
           kCategory);
    askToStop(KVAutoStop::sizeLimit);
  }
}

void KVScreenRecorder::appendGifFrame(const QImage& grab) {
  const QRect crop = sizes_.cropPx.value_or(QRect(0, 0, sizes_.captureW, sizes_.captureH));
  const QRect content(crop.topLeft(), QSize(sizes_.contentW, sizes_.contentH));
  // A grab that is the content already is read as it stands: a frame is megabytes, copied for
  // every frame of a recording otherwise.
  const QImage cropped = content == grab.rect() ? grab : grab.copy(content);
  QImage frame = cropped.scaled(sizes_.gifW, sizes_.gifH, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                     .convertToFormat(QImage::Format_RGBA8888_Premultiplied);
  if (frame.isNull() || frame.width() != sizes_.gifW || frame.height() != sizes_.gifH) return;
  const std::size_t row = static_cast<std::size_t>(sizes_.gifW) * 4;
  const std::size_t size = row * static_cast<std::size_t>(sizes_.gifH);
  bool stored = false;
  if (static_cast<std::size_t>(frame.bytesPerLine()) == row) {
    // Rows without padding are the store's layout: handed over in place.
    stored = gifStore_->append({frame.constBits(), size});
  } else {
    // Padded rows are copied one at a time, so that the padding stays out of the store.
    std::vector<std::uint8_t> bytes(size);
    for (int y = 0; y < sizes_.gifH; ++y)
      std::copy_n(frame.constScanLine(y), row, bytes.data() + row * static_cast<std::size_t>(y));
    stored = gifStore_->append(bytes);
  }
  if (!stored) gifStoreError_ = gifStore_->error();
}

void KVScreenRecorder::handleAudio(KVAudioChunk chunk, bool microphone) {
  // No sound is written until a picture has set the file's zero. A chunk is judged by its first
  // sample: one that begins just before a pause is kept whole, one that begins inside it is left
  // out whole.
  if (stopping_ || !writer_ || !writer_->hasAudio() || !sessionStart_ || leftOut(chunk.heardAt)) return;
  if (!microphone && micAudio_) return;
  const double at = activeSeconds(chunk.heardAt) - *sessionStart_;
  // Heard before the first picture: the chunk is dropped whole, even if its last samples reach
  // past that moment.
  if (at < 0) return;
  std::span<const std::int16_t> samples = chunk.samples;
  {
    // Sound heard past the end is cut there, so that the track ends with the picture.
    std::lock_guard guard(timesLock_);
    if (endAt_) {
      // A chunk heard 10 ms before the end keeps 0.01 x 48,000 = 480 frames, which is 960 samples
      // in stereo. Counting in frames keeps the cut from splitting a pair of channels.
      const auto frames = static_cast<std::size_t>(std::max(0.0, seconds(*endAt_ - chunk.heardAt)) * kAudioRate);
      samples = samples.first(std::min(samples.size(), frames * static_cast<std::size_t>(std::max(1, chunk.channels))));
    }
  }
  bool& logged = microphone ? loggedMicAudioFormat_ : loggedSystemAudioFormat_;
  if (!logged) {
    logged = true;
    appLog(KVLogLevel::info,
           (microphone ? QStringLiteral("录屏麦克风输入格式：") : QStringLiteral("录屏系统声音输入格式：")) +
               QStringLiteral("s16le 48000Hz/%1ch").arg(chunk.channels),
           kCategory);
  }
  if (!writer_->writeAudio(samples, at)) askToStop(KVAutoStop::writeFailed);
}

void KVScreenRecorder::handleStreamStop(const QString& message) {
  // Once a stop is under way, the stream's end needs neither an error in the log nor another
  // request.
  if (stopping_) return;
  appLog(KVLogLevel::error, QStringLiteral("录屏流异常停止 — ") + message, kCategory);
  askToStop(KVAutoStop::streamEnded);
}

// Runs on the queue. Later frames and sound are ignored from here on, but the writer or the store
// stays open until stop() finishes it.
void KVScreenRecorder::askToStop(KVAutoStop why) {
  stopping_ = true;
  if (why == KVAutoStop::streamEnded || why == KVAutoStop::writeFailed) {
    // No end is fixed here; an MP4 then finishes at its last written picture instead of holding it
    // until the stop.
    endedEarly_ = true;
  } else {
    // At a limit the recording ends now, not when the stop comes back from the main thread.
    std::lock_guard guard(timesLock_);
    if (!endAt_) endAt_ = env_.clock->now();
  }
  // Only the first reason is posted, so the handler is asked at most once for a recording.
  if (autoStopAsked_) return;
  autoStopAsked_ = true;
  if (onAutoStop && env_.post) env_.post([handler = onAutoStop, why] { handler(why); });
}

WallTime KVScreenRecorder::endTime() const {
  std::lock_guard guard(timesLock_);
  return endAt_.value_or(env_.clock->now());
}

void KVScreenRecorder::drain() {
  // The empty task has its turn after those queued before it, so they have been handled when this
  // returns.
  q_->sync([] {});
}

void KVScreenRecorder::setPaused(bool paused) {
  // Read before taking the lock, so that waiting for it does not move the moment of the pause.
  const WallTime now = env_.clock->now();
  std::lock_guard guard(timesLock_);
  // Only the last pause can be open. Asking for the state already in force changes nothing, so
  // repeated calls neither split a pause nor move its start.
  const bool pausing = !pauses_.empty() && !pauses_.back().to;
  if (paused && !pausing)
    pauses_.push_back(Pause{now, std::nullopt});
  else if (!paused && pausing)
    pauses_.back().to = now;
}

// Marks the moment and halts nothing. The first end stands: if a limit ended the recording at 60
// seconds, a stop arriving at 60.2 does not lengthen it.
void KVScreenRecorder::end() {
  const WallTime now = env_.clock->now();
  std::lock_guard guard(timesLock_);
  if (!endAt_) endAt_ = now;
}

std::optional<KVRecordResult> KVScreenRecorder::stop() {
  // The recording ends when the stop is asked for, not when the frames still queued are handled.
  end();
  // Set through the queue and not directly: frames waiting from before the end are still written
  // first, and whatever is queued later is ignored.
  q_->sync([this] { stopping_ = true; });
  // The sources halt before the finishing task is queued, so that no picture or sound is on its
  // way while the writer is closed.
  if (stream_) stream_->stop();
  if (systemAudio_) systemAudio_->stop();
  if (micAudio_) micAudio_->stop();
  auto result =
      q_->sync([this]() -> std::optional<Result> { return format_ == Format::mp4 ? finishMp4() : encodeGif(); });
  if (result)
    appLog(KVLogLevel::info,
           QStringLiteral("录屏停止：%1 秒，%2 字节，丢弃 %3 帧")
               .arg(result->duration, 0, 'f', 2)
               .arg(result->byteCount)
               .arg(dropped_.load()),
           kCategory);
  else
    appLog(KVLogLevel::warn, QStringLiteral("录屏停止，没有生成文件"), kCategory);
  return result;
}

// Runs on the queue, gives up the writer in every case and leaves a file behind only when it
// returns a result.
std::optional<KVRecordResult> KVScreenRecorder::finishMp4() {
  if (!writer_ || !mp4Path_) return std::nullopt;
  const bool wroteFrames = sessionStart_.has_value();
  // The last picture shows until the end; a recording whose stream ended stops at its last frame.
  std::optional<double> end;
  // With the first picture at active second 0.5, the last one written at 9.25 and the stop at 10,
  // the file ends at 9.5. The maximum keeps the end from falling before the last picture.
  if (wroteFrames && !endedEarly_) end = std::max(lastWrittenAt_, activeSeconds(endTime()) - *sessionStart_);
  // Without a picture there is nothing to finish. The empty error takes the same way out, removing
  // the file, but is not logged as a failed write.
  auto finished = wroteFrames ? writer_->finish(end) : std::expected<void, QString>(std::unexpected(QString()));
  writer_.reset();
  if (!finished) {
    if (wroteFrames)
      appLog(
          KVLogLevel::error,
          QStringLiteral("录屏 MP4 写入失败：") + (finished.error().isEmpty() ? QStringLiteral("-") : finished.error()),
          kCategory);
    QFile::remove(*mp4Path_);
    mp4Path_.reset();
    return std::nullopt;
  }
  Result result;
  result.format = Format::mp4;
  // Taking the path out of the member hands the file to the caller; the destructor would otherwise
  // delete it.
  result.mp4Path = std::exchange(mp4Path_, std::nullopt);
  // As long as the file plays: from its first frame to the stop, or to its last frame when the stream
  // ended early. The time before the first frame arrived is not in it.
  result.duration = end.value_or(lastWrittenAt_);
  result.pixelSize = QSize(sizes_.outW, sizes_.outH);
  result.byteCount = QFileInfo(*result.mp4Path).size();
  return result;
}

std::optional<KVRecordResult> KVScreenRecorder::encodeGif() {
  if (!gifStore_ || gifStore_->frameCount() == 0) return std::nullopt;
  // The last frame shows until the stop; a pause still running at the stop does not count.
  const std::vector<std::uint16_t> delays = gifDelays(gifTimes_, activeSeconds(endTime()));
  std::optional<QByteArray> bytes;
  // The setting alone picks the encoder: when the engine fails, the plain writer is not tried and
  // there is no result.
  if (settings_.gifCompress) {
    auto encoded = encodeGifWithEngine(gifStore_->data(), gifStore_->byteCount(), delays, sizes_.gifW, sizes_.gifH,
                                       gifStore_->frameCount());
    if (encoded) bytes = std::move(*encoded);
  } else {
    auto encoded = encodeGifPlain(gifStore_->data(), gifStore_->byteCount(), delays, sizes_.gifW, sizes_.gifH,
                                  gifStore_->frameCount());
    if (encoded) bytes = std::move(*encoded);
  }
  if (!bytes) {
    appLog(KVLogLevel::error,
           QStringLiteral("录屏 GIF 编码失败（compress=") +
               (settings_.gifCompress ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral("）"),
           kCategory);
    return std::nullopt;
  }
  Result result;
  result.format = Format::gif;
  // Read before the bytes are moved into the result.
  result.byteCount = bytes->size();
  result.gifData = std::move(*bytes);
  // Measured when the last frame was stored, the same figure that frame's tick carries.
  result.duration = lastActiveElapsed_;
  result.pixelSize = QSize(sizes_.gifW, sizes_.gifH);
  return result;
}

}  // namespace kelvane
