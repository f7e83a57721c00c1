// The size of a viewer window for one picture on one screen, and where a resized window goes.
#pragma once

#include <QRect>
#include <QSize>
#include <QSizeF>
#include <QUrl>

#include <optional>

namespace kelvane {

struct ViewerWindowLayout {
  QSize contentSize;
  QSize minSize;
  QSize maxSize;
  QSizeF imageSize;  // each side raised to at least 1

  // The picture is shown at its size when it fits 120 px inside the visible area (never enlarged),
  // else scaled down into it; the window is at least 640 × 640 (360 wide for a tall picture), as far
  // as the screen allows.
  static ViewerWindowLayout compute(QSizeF image, QSizeF visible);
  // The layout for a file: its measured size, else 900 × 640.
  static ViewerWindowLayout forFile(const std::optional<QUrl>& url, QSizeF visible);
};

// The upright pixel size of a viewable file, read from its header (a video from its stream); none
// when it cannot be read or the file has no viewable kind.
std::optional<QSizeF> measureViewerFile(const QUrl& url);

// `frame` moved into `visible`, each axis on its own: a frame at least as large as the area is
// centred on it, a smaller one keeps its place when inside and is pushed in otherwise.
QRect clampFrameInto(QRect frame, QRect visible);

}  // namespace kelvane
