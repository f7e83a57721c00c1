/*
 * Turns an animated GIF or WebP file into a bounded set of scaled frames and finds the frame to
 * show at a given time. load() checks the file and opens a decoder by its content, decode() pulls
 * every frame in order and keeps an even sample, and fromFrames() adds up the end times that
 * frameIndex() searches. Both the number of frames and their total pixel memory are capped, and
 * the time of dropped frames is passed on so that playback keeps its length.
 */
#include "animation_sequence.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

#include "animation_decoders.h"

namespace kelvane {

namespace {

// Files larger than this are not read for a preview.
constexpr qint64 kMaxAnimationFileBytes = 512ll * 1024 * 1024;

// In seconds. As the least time a frame counts for, it keeps the end times rising and the total
// above zero even when durations are 0.
constexpr double kShortestFrame = 0.0001;

}  // namespace

double frameDelay(const KVFrameDelay& delay) {
  if (delay.unclamped && *delay.unclamped > 0) return *delay.unclamped;
  if (delay.clamped && *delay.clamped > 0) return *delay.clamped;
  return 0.1;
}

std::optional<KVAnimationSequence> KVAnimationSequence::load(const QUrl& url) {
  if (!url.isLocalFile()) return std::nullopt;
  return load(url.toLocalFile());
}

std::optional<KVAnimationSequence> KVAnimationSequence::load(const QString& path) {
  const QFileInfo info(path);
  const QString extension = info.suffix().toLower();
  // A cheap filter before the file is opened; a WebP file named .gif passes it and is still read
  // as WebP below.
  if (extension != QLatin1String("gif") && extension != QLatin1String("webp")) return std::nullopt;
  if (!info.isFile() || info.size() > kMaxAnimationFileBytes) return std::nullopt;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  // Asking for one byte over the limit reveals a file that grew after its size was checked.
  const QByteArray bytes = file.read(kMaxAnimationFileBytes + 1);
  if (bytes.size() > kMaxAnimationFileBytes) return std::nullopt;
  // The view does not own the data. bytes is declared before source and so is destroyed after it,
  // which the decoder needs.
  const std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                           static_cast<std::size_t>(bytes.size()));
  // The content decides the container, whatever the extension says.
  std::unique_ptr<KVAnimationSource> source;
  if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))
    source = openGifAnimation(view);
  else if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP")
    source = openWebPAnimation(view);
  if (!source) return std::nullopt;
  return decode(*source);
}

std::vector<int> KVAnimationSequence::keptIndices(int count) {
  std::vector<int> kept;
  if (count <= 0) return kept;
  if (count <= kMaxFrames) {
    kept.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) kept[static_cast<std::size_t>(i)] = i;
    return kept;
  }
  kept.reserve(kMaxFrames);
  // Spreads the picks evenly from index 0: with twice kMaxFrames frames they are 0, 2, 4 and so
  // on. The step is above 1, so no index repeats, and the last stays below count. Multiplying as
  // double avoids int overflow.
  for (int i = 0; i < kMaxFrames; ++i)
    kept.push_back(static_cast<int>(static_cast<double>(i) * count / static_cast<double>(kMaxFrames)));
  return kept;
}

QSize KVAnimationSequence::keptFrameSize(QSize canvas, int frames) {
  if (canvas.isEmpty() || frames <= 0) return {};
  const double w = canvas.width();
  const double h = canvas.height();
  double scale = std::min(1.0, kMaxEdge / std::max(w, h));
  // At 4 bytes a pixel, the frames take 4 * frames * (w * s) * (h * s) bytes; solving for s gives
  // this root. The smaller of the two scales wins, and neither ever enlarges.
  const double budgetScale = std::sqrt(static_cast<double>(kMemoryBudget) / (4.0 * frames * w * h));
  scale = std::min(scale, budgetScale);
  // A side never drops below 1: 1000 x 1 at 0.5 becomes 500 x 1. That raised side is how a size
  // can exceed the budget despite the scale.
  auto sizeAt = [&](double s) {
    return QSize(std::max(1, static_cast<int>(std::floor(w * s))), std::max(1, static_cast<int>(std::floor(h * s))));
  };
  auto bytes = [&](QSize s) { return 4ull * static_cast<std::uint64_t>(frames) * s.width() * s.height(); };
  QSize size = sizeAt(scale);
  // Rounding can leave a few bytes over; shrink until it fits (one pixel a side always does).
  while (bytes(size) > kMemoryBudget && (size.width() > 1 || size.height() > 1)) {
    scale *= 0.995;
    size = sizeAt(scale);
  }
  return size;
}

std::optional<KVAnimationSequence> KVAnimationSequence::decode(KVAnimationSource& source) {
  const int count = source.frameCount();
  if (count < 2) return std::nullopt;
  std::vector<bool> keep(static_cast<std::size_t>(count), false);
  const std::vector<int> kept = keptIndices(count);
  for (const int i : kept) keep[static_cast<std::size_t>(i)] = true;
  const QSize frameSize = keptFrameSize(source.canvasSize(), static_cast<int>(kept.size()));
  if (frameSize.isEmpty()) return std::nullopt;

  std::vector<KVAnimationFrame> frames;
  frames.reserve(kept.size());
  // Time of frames not shown (skipped by sampling or not decodable) goes to the next shown frame.
  double carried = 0.0;
  for (int i = 0; i < count; ++i) {
    const bool wanted = keep[static_cast<std::size_t>(i)];
    // The source can only step forward, so unwanted frames are read too, without asking for their
    // image. One failed read gives up the whole sequence.
    std::optional<KVAnimationSource::Frame> frame = source.next(wanted);
    if (!frame) return std::nullopt;
    // With three frames of 0.1 s and the middle one skipped, the first lasts 0.1 s and the third
    // 0.2 s.
    carried += frameDelay(frame->delay);
    if (!wanted || frame->image.isNull()) continue;
    QImage image = frame->image.size() == frameSize
                       ? std::move(frame->image)
                       : frame->image.scaled(frameSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // This format takes the 4 bytes a pixel that keptFrameSize() budgets for.
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) continue;
    frames.push_back({std::move(image), carried});
    carried = 0.0;
  }
  // The time of trailing skipped frames goes to the last shown frame.
  if (carried > 0 && !frames.empty()) frames.back().duration += carried;
  return fromFrames(std::move(frames));
}

std::optional<KVAnimationSequence> KVAnimationSequence::fromFrames(std::vector<KVAnimationFrame> frames) {
  if (frames.size() < 2) return std::nullopt;
  KVAnimationSequence sequence;
  sequence.cumulative_.reserve(frames.size());
  double sum = 0.0;
  for (const KVAnimationFrame& frame : frames) {
    sum += std::max(kShortestFrame, frame.duration);
    // Each entry is the end time of its frame: durations 0.1, 0.2 and 0 give 0.1, 0.3 and 0.3001.
    sequence.cumulative_.push_back(sum);
  }
  sequence.totalDuration_ = sum;
  sequence.frames_ = std::move(frames);
  return sequence;
}

std::size_t KVAnimationSequence::frameIndex(double seconds) const {
  if (!(totalDuration_ > 0) || !std::isfinite(seconds)) return 0;
  double u = std::fmod(seconds, totalDuration_);
  // fmod keeps the sign of its input, so negative times are moved up by one loop.
  if (u < 0) u += totalDuration_;
  if (cumulative_.size() < 2) return 0;
  std::size_t lo = 0;
  // Starting at the last index, not one past it, keeps the result valid even if rounding makes u
  // equal to the total.
  std::size_t hi = cumulative_.size() - 1;
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (cumulative_[mid] > u)
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

}  // namespace kelvane
