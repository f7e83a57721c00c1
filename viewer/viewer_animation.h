// An animated GIF or WebP as the viewer plays it. Opening reads the container alone: the frame
// count, the canvas and every frame's delay; no pixel is decoded. Frames are decoded when asked
// for, on a thread of the animation's own, and the decoded ones are held within a byte budget: the
// frame asked for last and those that follow it (playback goes forward), the others let go. Like
// the compare view's sequences, a long animation shows at most KVAnimationSequence::kMaxFrames
// frames spread over the file (the time of the frames skipped going to the next frame shown), each
// at most KVAnimationSequence::kMaxEdge pixels on its longer side.
// Reading frames is safe from any thread; frameReady is emitted on the decoding thread.
#pragma once

#include <QImage>
#include <QObject>
#include <QString>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kelvane {

class KVAnimationSequence;
class KVAnimationSource;

class KVViewerAnimation final : public QObject {
  Q_OBJECT

 public:
  // Decoded frames held at once stay within this many bytes, and never fewer than two frames.
  static constexpr std::uint64_t kFrameBudget = 96ull << 20;

  // None for a file that is not a GIF or WebP of at least two frames (by its content, the
  // extension being gif or webp), one whose container is damaged or cut short, or one too large.
  // With `firstFrame`, the first frame is also read here, on the calling thread, and given there at
  // the canvas size: the picture shown before playback starts, so that the file is not decoded a
  // second time for it. The animation's frame 0 is then made from it instead of read again. It stays
  // null for a file whose first frame cannot be decoded, or one with a colour profile or an
  // orientation, which a still picture's reader applies.
  static std::shared_ptr<KVViewerAnimation> open(const QString& path, QImage* firstFrame = nullptr);
  // An animation of frames already decoded (held whatever the budget), for pictures made in memory.
  static std::shared_ptr<KVViewerAnimation> fromSequence(const KVAnimationSequence& sequence);
  // Stops the decoding thread (it ends within a frame's decode).
  ~KVViewerAnimation() override;

  int frameCount() const { return static_cast<int>(durations_.size()); }
  // Seconds frame `index` is on screen (always above 0); 0 for an index out of range.
  double frameDuration(int index) const;
  // The size frames are decoded at.
  QSize frameSize() const { return frameSize_; }

  // The frame when it is decoded. Else its decode is asked for (frameReady follows) and, so that a
  // player keeps showing a picture meanwhile, the frame this call gave last comes back (null before
  // any). Never waits.
  QImage frame(int index) const;
  // The frame, decoded on the animation's thread while the caller waits; null when it cannot be
  // decoded (a file damaged past its header) or the index is out of range.
  QImage waitForFrame(int index) const;

  // Frames decoded so far, counting each decode (a frame let go and asked for again counts twice).
  int decodedFrames() const;
  // Frames read from the file so far, those passed over on the way to a shown one included.
  int framesRead() const { return framesRead_; }
  // Bytes of the decoded frames held now.
  std::uint64_t heldBytes() const;
  // The most bytes the animation takes: its decoded frames and the decoder's canvases.
  std::uint64_t byteBudget() const;

 signals:
  void frameReady(int index);

 private:
  KVViewerAnimation() = default;
  // The decoding thread: decodes the frame asked for last and the frames after it while the budget
  // allows, in the file's order, going back to the file's start for a frame already passed.
  void decodeLoop();
  // The frames that should be held, the one asked for last first.
  std::vector<int> heldWindowLocked() const;
  // Starts the decoding thread on first use.
  void start() const;
  bool reopenSource();
  bool hasProfileOrOrientation() const;
  // Frame `index` at the frame size; none when the file cannot be decoded that far or the
  // animation is stopping.
  std::optional<QImage> decodeFrame(int index);
  // Frame `index` at the canvas size, read from the file.
  std::optional<QImage> readCanvas(int index);
  // A canvas at the frame size, in the format frames are held in.
  std::optional<QImage> toFrameSize(const QImage& canvas) const;

  QString path_;
  QByteArray bytes_;  // a WebP file's bytes, which its decoder reads from memory
  std::unique_ptr<QIODevice> device_;
  std::unique_ptr<KVAnimationSource> source_;  // used on the decoding thread only
  int sourcePosition_ = 0;                     // the file index the source decodes next
  std::vector<int> fileIndices_;               // file index of each shown frame
  std::vector<double> durations_;
  QSize frameSize_;
  int windowFrames_ = 2;  // frames held at once
  std::uint64_t decoderBytes_ = 0;
  // The first frame at the canvas size when open() read it, until the decoding thread makes frame 0
  // of it; used on that thread only.
  QImage firstCanvas_;
  std::atomic<int> framesRead_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable int wanted_ = 0;
  std::atomic<bool> stopping_ = false;
  // The first frame the file could not be decoded to (damaged past its container's structure):
  // it and the frames after it are not decoded again.
  int failedAt_ = INT_MAX;
  std::map<int, QImage> held_;
  mutable QImage lastGiven_;
  std::uint64_t heldBytes_ = 0;
  int decoded_ = 0;
  mutable std::once_flag started_;
  mutable std::thread thread_;
};

}  // namespace kelvane
