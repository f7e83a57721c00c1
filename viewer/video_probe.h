// What the viewer needs of a video file, read with FFmpeg's libraries: the upright display size,
// a finite duration and one poster frame. Only local files of the common container formats are
// opened: a file that claims to be a playlist cannot reach other files or the network.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

namespace kelvane {

struct KVVideoFacts {
  QSize displaySize;               // after the display matrix, both sides at least 1
  std::optional<double> duration;  // seconds; none when unknown or not finite
  QImage poster;                   // null when no frame could be decoded
};

// None when the file cannot be opened or holds no video track. The poster is the frame at 0.15 s
// (decoded forward from the key frame before it), upright, at most `posterMaxSide` on its longer side.
std::optional<KVVideoFacts> probeVideo(const QString& path, int posterMaxSide);

}  // namespace kelvane
