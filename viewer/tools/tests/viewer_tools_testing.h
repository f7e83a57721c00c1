// A viewer window's state for the tools' tests: one file whose document and full picture are
// `image` (a name ending in ".mp4" loads as a video).
#pragma once

#include <QImage>
#include <QProcess>

#include "desktop_testing.h"

#include "viewer_state.h"

namespace kelvane::test {

inline ViewerServices servicesShowing(const QImage& image) {
  ViewerServices s;
  s.load = [image](const QUrl& url, std::function<void(KVViewerLoaded)> done) {
    auto doc = std::make_shared<ViewerDocument>();
    doc->url = url;
    doc->mediaKind = url.fileName().endsWith(".mp4") ? KVViewerMediaKind::video : KVViewerMediaKind::rasterImage;
    doc->image = image;
    doc->pixelWidth = doc->uprightWidth = image.width();
    doc->pixelHeight = doc->uprightHeight = image.height();
    done({doc, nullptr});
  };
  s.readUpright = [image](const QUrl&) { return image; };
  return s;
}

inline KVViewerSequence sequenceOf(const QString& name) {
  KVViewerSequence sequence;
  sequence.entries.append(QUrl::fromLocalFile("/p/" + name));
  sequence.index = 0;
  return sequence;
}

// What `xclip -selection clipboard -o` (with `arguments` added) prints; the event loop runs
// meanwhile, so that this process can answer for the clipboard it owns.
inline QByteArray clipboardThroughXclip(const QStringList& arguments = {}) {
  QProcess xclip;
  xclip.start(QStringLiteral("xclip"), QStringList{"-selection", "clipboard", "-o"} + arguments);
  waitUntil([&] { return xclip.state() == QProcess::NotRunning; }, 10000);
  return xclip.readAllStandardOutput();
}

}  // namespace kelvane::test
