#include "viewer_animation.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <span>

#include "animation_decoders.h"
#include "animation_sequence.h"

namespace kelvane {

namespace {

// Files larger than this are not played.
constexpr qint64 kMaxAnimationFileBytes = 512ll * 1024 * 1024;
constexpr double kShortestFrame = 0.0001;

std::uint64_t imageBytes(const QImage& image) {
  return static_cast<std::uint64_t>(std::max<qsizetype>(0, image.sizeInBytes()));
}

std::uint64_t frameBytes(QSize size) { return 4ull * std::uint64_t(size.width()) * std::uint64_t(size.height()); }

}  // namespace

std::shared_ptr<KVViewerAnimation> KVViewerAnimation::open(const QString& path, QImage* firstFrame) {
  const QFileInfo info(path);
  const QString extension = info.suffix().toLower();
  if (extension != QLatin1String("gif") && extension != QLatin1String("webp")) return nullptr;
  // Only a regular file: a pipe or a device could block the read or never end.
  if (!info.isFile() || info.size() > kMaxAnimationFileBytes) return nullptr;
  std::shared_ptr<KVViewerAnimation> animation(new KVViewerAnimation);
  animation->path_ = path;
  if (!animation->reopenSource()) return nullptr;
  KVAnimationSource& source = *animation->source_;
  const int count = source.frameCount();
  const std::vector<KVFrameDelay> delays = source.delays();
  if (count < 2 || delays.size() != std::size_t(count)) return nullptr;

  // The frames shown and their times: the time of the frames skipped goes to the next one shown,
  // that of the frames after the last one shown to the last.
  animation->fileIndices_ = KVAnimationSequence::keptIndices(count);
  std::vector<double>& durations = animation->durations_;
  durations.reserve(animation->fileIndices_.size());
  double carried = 0.0;
  std::size_t kept = 0;
  for (int i = 0; i < count; ++i) {
    carried += frameDelay(delays[std::size_t(i)]);
    if (kept < animation->fileIndices_.size() && animation->fileIndices_[kept] == i) {
      durations.push_back(std::max(kShortestFrame, carried));
      carried = 0.0;
      ++kept;
    }
  }
  durations.back() += carried;

  const QSize canvas = source.canvasSize();
  animation->frameSize_ = KVAnimationSequence::keptFrameSize(canvas, 1);
  if (animation->frameSize_.isEmpty()) return nullptr;
  const std::uint64_t bytes = frameBytes(animation->frameSize_);
  animation->windowFrames_ =
      static_cast<int>(std::clamp<std::uint64_t>(kFrameBudget / bytes, 2, std::uint64_t(animation->frameCount())));
  // The decoders keep the canvas and one more copy of it (the frame before, or the one a frame's
  // disposal goes back to), and a WebP decoder the file.
  animation->decoderBytes_ = 2 * frameBytes(canvas) + std::uint64_t(animation->bytes_.size());
  if (firstFrame && !animation->hasProfileOrOrientation())
    if (std::optional<QImage> canvasFrame = animation->readCanvas(0)) {
      *firstFrame = *canvasFrame;
      animation->firstCanvas_ = std::move(*canvasFrame);
    }
  return animation;
}

bool KVViewerAnimation::hasProfileOrOrientation() const {
  // A GIF's profile lies in an application block that still pictures are read without; a WebP
  // file's extended header flags both.
  if (bytes_.size() < 21 || bytes_.mid(12, 4) != "VP8X") return false;
  constexpr char kProfile = 0x20, kExif = 0x08;
  return (bytes_[20] & (kProfile | kExif)) != 0;
}

std::shared_ptr<KVViewerAnimation> KVViewerAnimation::fromSequence(const KVAnimationSequence& sequence) {
  std::shared_ptr<KVViewerAnimation> animation(new KVViewerAnimation);
  const std::vector<KVAnimationFrame>& frames = sequence.frames();
  for (std::size_t i = 0; i < frames.size(); ++i) {
    animation->durations_.push_back(std::max(kShortestFrame, frames[i].duration));
    animation->held_.emplace(int(i), frames[i].image);
    animation->heldBytes_ += imageBytes(frames[i].image);
  }
  if (!frames.empty()) animation->frameSize_ = frames.front().image.size();
  animation->windowFrames_ = std::max(1, animation->frameCount());
  return animation;
}

KVViewerAnimation::~KVViewerAnimation() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

double KVViewerAnimation::frameDuration(int index) const {
  return index >= 0 && index < frameCount() ? durations_[std::size_t(index)] : 0.0;
}

void KVViewerAnimation::start() const {
  std::call_once(started_, [this] {
    // Only an animation opened from a file decodes; from here on the thread alone uses its source.
    if (!path_.isEmpty()) thread_ = std::thread([self = const_cast<KVViewerAnimation*>(this)] { self->decodeLoop(); });
  });
}

QImage KVViewerAnimation::frame(int index) const {
  if (index < 0 || index >= frameCount()) return {};
  start();
  std::lock_guard lock(mutex_);
  if (wanted_ != index) {
    wanted_ = index;
    changed_.notify_all();
  }
  if (const auto it = held_.find(index); it != held_.end()) lastGiven_ = it->second;
  return lastGiven_;
}

QImage KVViewerAnimation::waitForFrame(int index) const {
  if (index < 0 || index >= frameCount()) return {};
  start();
  std::unique_lock lock(mutex_);
  wanted_ = index;
  changed_.notify_all();
  for (;;) {
    if (const auto it = held_.find(index); it != held_.end()) return it->second;
    if (index >= failedAt_ || stopping_ || path_.isEmpty()) return {};
    // Asked for by someone else since: ask again.
    if (wanted_ != index) {
      wanted_ = index;
      changed_.notify_all();
    }
    changed_.wait(lock);
  }
}

int KVViewerAnimation::decodedFrames() const {
  std::lock_guard lock(mutex_);
  return decoded_;
}

std::uint64_t KVViewerAnimation::heldBytes() const {
  std::lock_guard lock(mutex_);
  return heldBytes_;
}

std::uint64_t KVViewerAnimation::byteBudget() const {
  if (path_.isEmpty()) return heldBytes();
  return std::uint64_t(windowFrames_) * frameBytes(frameSize_) + decoderBytes_;
}

std::vector<int> KVViewerAnimation::heldWindowLocked() const {
  std::vector<int> window;
  const int count = frameCount();
  for (int k = 0; k < std::min(windowFrames_, count); ++k) window.push_back((wanted_ + k) % count);
  return window;
}

void KVViewerAnimation::decodeLoop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    std::optional<int> next;
    for (const int index : heldWindowLocked())
      if (index < failedAt_ && !held_.contains(index)) {
        next = index;
        break;
      }
    if (!next) {
      changed_.wait(lock);
      continue;
    }
    lock.unlock();
    std::optional<QImage> image = decodeFrame(*next);
    lock.lock();
    if (!image) {
      if (!stopping_) failedAt_ = std::min(failedAt_, *next);
      source_.reset();  // read again from the start for a frame before it
      changed_.notify_all();
      continue;
    }
    ++decoded_;
    // Frames outside the window (the one asked for may have moved meanwhile) are let go.
    const std::vector<int> window = heldWindowLocked();
    const bool keep = std::find(window.begin(), window.end(), *next) != window.end();
    if (keep) {
      heldBytes_ += imageBytes(*image);
      held_.emplace(*next, std::move(*image));
    }
    for (auto it = held_.begin(); it != held_.end();) {
      if (std::find(window.begin(), window.end(), it->first) == window.end()) {
        heldBytes_ -= imageBytes(it->second);
        it = held_.erase(it);
      } else {
        ++it;
      }
    }
    changed_.notify_all();
    if (keep) {
      lock.unlock();
      emit frameReady(*next);
      lock.lock();
    }
  }
}

bool KVViewerAnimation::reopenSource() {
  source_.reset();
  sourcePosition_ = 0;
  if (!device_) {
    auto file = std::make_unique<QFile>(path_);
    if (!file->open(QIODevice::ReadOnly)) return false;
    // The content decides the container, whatever the extension says. A GIF is streamed; the WebP
    // decoder reads the whole file from memory.
    const QByteArray head = file->peek(12);
    if (head.size() == 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WEBP") {
      bytes_ = file->read(kMaxAnimationFileBytes + 1);
      if (bytes_.size() > kMaxAnimationFileBytes) return false;
    } else if (!head.startsWith("GIF87a") && !head.startsWith("GIF89a")) {
      return false;
    }
    device_ = std::move(file);
  }
  if (!bytes_.isEmpty())
    source_ = openWebPAnimation(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes_.constData()), static_cast<std::size_t>(bytes_.size())));
  else
    source_ = openGifAnimation(*device_);
  return source_ != nullptr;
}

std::optional<QImage> KVViewerAnimation::decodeFrame(int index) {
  if (index == 0 && !firstCanvas_.isNull()) {
    const QImage canvas = std::move(firstCanvas_);
    firstCanvas_ = QImage();
    return toFrameSize(canvas);
  }
  std::optional<QImage> canvas = readCanvas(index);
  if (!canvas) return std::nullopt;
  return toFrameSize(*canvas);
}

std::optional<QImage> KVViewerAnimation::readCanvas(int index) {
  const int target = fileIndices_[std::size_t(index)];
  if (!source_ || target < sourcePosition_)
    if (!reopenSource()) return std::nullopt;
  // The frames before it are composited without being copied out.
  for (; sourcePosition_ < target; ++sourcePosition_, ++framesRead_)
    if (stopping_ || !source_->next(false)) return std::nullopt;
  std::optional<KVAnimationSource::Frame> frame = source_->next(true);
  ++sourcePosition_;
  ++framesRead_;
  if (!frame || frame->image.isNull()) return std::nullopt;
  return std::move(frame->image);
}

std::optional<QImage> KVViewerAnimation::toFrameSize(const QImage& canvas) const {
  QImage image =
      canvas.size() == frameSize_ ? canvas : canvas.scaled(frameSize_, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return std::nullopt;
  return image;
}

}  // namespace kelvane
