// The frames and timing of an animated GIF or WebP for on-screen previews (the compare view, the
// image viewer): at most 240 frames sampled evenly over the file, each at most 2048 pixels on its
// longer side, with the time of every frame of the file kept. A sequence is an immutable value; the
// functions share no state and may run on any thread (loading decodes on the calling thread, so call
// it off the GUI thread).
#pragma once

#include <QImage>
#include <QString>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kelvane {

struct KVAnimationFrame {
  QImage image;
  double duration = 0.0;  // seconds on screen, as read from the file (never floored)
};

// A frame's delay as its container states it: the delay as written, and the one with the common
// "too short means 0.1 s" correction applied; either may be missing.
struct KVFrameDelay {
  std::optional<double> unclamped;
  std::optional<double> clamped;
};

// The delay shown for a frame, always above 0: the unclamped delay when above 0, else the clamped
// one when above 0, else 0.1 s.
double frameDelay(const KVFrameDelay& delay);

// The container of an animation, frame by frame in file order. Each call to next() decodes one
// more frame (composited over the ones before it) and reports its delay; the image is wanted only
// for frames the sequence keeps.
class KVAnimationSource {
 public:
  virtual ~KVAnimationSource() = default;
  virtual int frameCount() const = 0;
  virtual QSize canvasSize() const = 0;
  struct Frame {
    KVFrameDelay delay;
    QImage image;  // the whole canvas after this frame; null when not wanted or not decodable
  };
  // None when the file cannot be read any further (damaged or cut short).
  virtual std::optional<Frame> next(bool wantImage) = 0;
  // The delay of every frame, read from the container without decoding a pixel; empty when the
  // source cannot tell them before its frames are decoded.
  virtual std::vector<KVFrameDelay> delays() const { return {}; }
};

class KVAnimationSequence {
 public:
  static constexpr int kMaxFrames = 240;
  static constexpr int kMaxEdge = 2048;
  // Decoded frames of one sequence together stay within this many bytes (4 a pixel).
  static constexpr std::uint64_t kMemoryBudget = 256ull * 1024 * 1024;

  // The sequence of a GIF or WebP file (by its extension, in any case); none for any other file,
  // one that cannot be read, is damaged, cut short or too large, or has fewer than two frames.
  static std::optional<KVAnimationSequence> load(const QString& path);
  static std::optional<KVAnimationSequence> load(const QUrl& url);

  // Samples and decodes the frames of `source`; none for fewer than two frames or a source that
  // fails part way.
  static std::optional<KVAnimationSequence> decode(KVAnimationSource& source);

  // None for fewer than two frames. Each frame takes at least 0.0001 s of the timeline.
  static std::optional<KVAnimationSequence> fromFrames(std::vector<KVAnimationFrame> frames);

  // The file indices kept of `count` frames: all up to kMaxFrames, else kMaxFrames spread evenly.
  static std::vector<int> keptIndices(int count);
  // The size frames of a `canvas` are kept at when `frames` of them are held: within kMaxEdge on
  // the longer side and within kMemoryBudget together, the aspect ratio kept.
  static QSize keptFrameSize(QSize canvas, int frames);

  const std::vector<KVAnimationFrame>& frames() const { return frames_; }
  // Element i is the end of frame i on the timeline, in seconds.
  const std::vector<double>& cumulative() const { return cumulative_; }
  double totalDuration() const { return totalDuration_; }

  // The frame to show `seconds` after playback started; playback loops, and negative times map
  // into the loop. A time on a frame's end shows the next frame.
  std::size_t frameIndex(double seconds) const;

 private:
  KVAnimationSequence() = default;
  std::vector<KVAnimationFrame> frames_;
  std::vector<double> cumulative_;
  double totalDuration_ = 0.0;
};

}  // namespace kelvane
