// Decoding the image files the editor is handed (layers, background pictures and their
// thumbnails): turned upright, premultiplied RGBA, within the decoder's pixel cap.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include "editor_types.h"

namespace kelvane::cutout {

// The picture in the file at `path`, its longest side limited to `maxPixel` when one is given
// (never enlarged); none when the file does not decode, is over the decoder's pixel cap, or
// `maxPixel` is not above 0. Runs on the calling thread.
Picture decodeImageFileNow(const QString& path, std::optional<int> maxPixel = std::nullopt);

// The same on the thread pool: `done` runs on `context`'s thread with the result, and never
// once `context` is gone.
void decodeImageFile(const QString& path, std::optional<int> maxPixel, QObject* context,
                     std::function<void(Picture)> done);

}  // namespace kelvane::cutout
