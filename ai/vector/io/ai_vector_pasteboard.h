// Copying a vector result as SVG, and the formats of a result that the page's cache already holds.
#pragma once

#include <QByteArray>
#include <QClipboard>

#include <set>

#include "ai_image_cache.h"
#include "ai_vector_format.h"

namespace kelvane {

inline constexpr char kSvgMimeType[] = "image/svg+xml";

// Puts the SVG on the clipboard as "image/svg+xml" and as plain text. What goes there is the
// sanitised document (the engine's optimiser, then safeVectorSvg), never the service's bytes as
// they came: the program that pastes it may draw it with scripts on. Bytes that are not SVG, not
// UTF-8 or refused by the sanitiser answer false and leave the clipboard as it was.
bool copySVGToPasteboard(const QByteArray& bytes, QClipboard& clipboard);

// The available formats of the result whose file the cache holds (empty without vector facts).
std::set<AIVectorFormat> cachedVectorFormats(const AIImageInfo& image, AIImageCache& cache);

}  // namespace kelvane
