// Writes a recording's MP4: H.264 video (libx264, yuv420p, variable frame rate) and, when asked, one
// AAC track at 48 kHz. Each grabbed picture is cropped and converted; a scaled one is cropped, scaled and
// converted in a single libswscale pass. The file is made exclusively, readable by this user only.
#pragma once

#include <QImage>
#include <QRect>
#include <QString>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>

namespace kelvane {

class KVMp4Writer {
 public:
  struct Config {
    QString path;
    QRect source;  // the part of each grab that is recorded (content size)
    int outW = 0, outH = 0;
    int fps = 30;
    int audioChannels = 0;  // 0 none, 1 mono, 2 stereo
  };

  // Makes the file (an existing one is an error) and the encoders. The writer lives in the module
  // "mp4" (mp4_module.h); when it cannot be loaded, that is the error.
  static std::expected<std::unique_ptr<KVMp4Writer>, QString> create(const Config& config);
  virtual ~KVMp4Writer() = default;

  // A grab (Format_RGB32 or ARGB32) shown from `seconds` on the file's timeline. Times are kept
  // strictly increasing. False once writing failed (see error()).
  virtual bool writeVideo(const QImage& grab, double seconds) = 0;
  // Interleaved 16-bit samples at 48 kHz, of `audioChannels` channels, whose first sample plays at
  // `seconds`. A gap larger than a tenth of a second is filled with silence.
  virtual bool writeAudio(std::span<const std::int16_t> samples, double seconds) = 0;
  // No more sound comes (its device went away): the sound track ends with the sound written so far.
  // Sound given after it is left out, and finish() does not fill the track with silence to its end.
  virtual void endAudio() = 0;
  // Drains the encoders and closes the file. With `endSeconds`, the file ends there: the last
  // picture shows until then, sound past it is left out, and a sound track that has not ended
  // (endAudio) but holds less is filled with silence up to it.
  virtual std::expected<void, QString> finish(std::optional<double> endSeconds = std::nullopt) = 0;

  bool failed() const { return !error_.isEmpty(); }
  QString error() const { return error_; }
  virtual bool hasAudio() const = 0;
  // Milliseconds spent so far in cropping, scaling and converting, and in encoding the video.
  double conversionMs() const { return conversionMs_; }
  double encodingMs() const { return encodingMs_; }

 protected:
  KVMp4Writer() = default;
  QString error_;
  double conversionMs_ = 0;
  double encodingMs_ = 0;
};

}  // namespace kelvane
