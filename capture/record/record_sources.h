// What the recorder reads from: a source of screen pictures and a source of sound. The desktop's
// own sources live in x11_frame_source.cpp and pulse_audio.cpp; tests give their own.
#pragma once

#include <QImage>
#include <QString>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "clock.h"
#include "record_settings.h"

namespace kelvane {

// A failed start: `unsupported` when the session cannot record the target at all (no X11, the
// window or display is gone), `encode` when the writer refuses the video, `platform` for any other
// failure of the desktop or the files, with its message.
struct KVRecordError {
  enum class Kind { unsupported, encode, platform };
  Kind kind = Kind::platform;
  QString message;
};

// One screen picture of the capture size (`captureW` x `captureH`), Format_RGB32.
struct KVScreenFrame {
  QImage image;
  WallTime grabbedAt;
};

class KVFrameSource {
 public:
  struct Config {
    int fps = 30;
    bool showsCursor = true;
    std::vector<std::uint32_t> excludedWindows;  // our own panels: never in a frame
  };
  using FrameHandler = std::function<void(KVScreenFrame)>;
  // The stream ended on its own (display unplugged, window closed) with this message.
  using StopHandler = std::function<void(QString)>;

  virtual ~KVFrameSource() = default;
  // Starts delivering frames that differ from the last delivered one, at most `fps` a second, on a
  // thread of the source's own.
  virtual std::expected<void, KVRecordError> start(FrameHandler onFrame, StopHandler onStop) = 0;
  // Stops; no handler runs after it returns.
  virtual void stop() = 0;
  // Mean milliseconds a grab took (picture, pointer, panels cut out); -1 when not measured.
  virtual double averageGrabMs() const { return -1; }
  // Grabs left out because the desktop reported no change since the last one.
  virtual long sparedGrabs() const { return 0; }
};

// Interleaved signed 16-bit samples at 48 kHz.
struct KVAudioChunk {
  std::vector<std::int16_t> samples;
  int channels = 2;
  WallTime heardAt;  // when the first sample was heard: read time less the stream's latency
};

struct KVAudioRequest {
  std::optional<QString> device;  // a microphone's id; none records what the default output plays
  int channels = 2;
};

class KVAudioSource {
 public:
  using ChunkHandler = std::function<void(KVAudioChunk)>;
  // The device went away or the server failed, with its message.
  using FailHandler = std::function<void(QString)>;
  virtual ~KVAudioSource() = default;
  virtual std::expected<void, QString> start(ChunkHandler onChunk, FailHandler onFail) = 0;
  virtual void stop() = 0;
};

}  // namespace kelvane
