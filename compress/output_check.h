// The output check: whether bytes about to reach the disk are a whole image, read by decoders
// independent of the engine (Qt's readers, libheif), so that an engine fault can never replace an
// original with something that does not open.
#pragma once

#include <QByteArray>

#include <cstdint>

namespace kelvane::output_check {

// Outputs larger than this many pixels count as not decodable, like everywhere else in the
// application, so a hostile or broken output cannot make the check itself exhaust memory.
inline constexpr std::uint64_t kMaxPixels = 100'000'000;

// True when the bytes are one of the containers the application writes (PNG, JPEG, GIF, WebP,
// TIFF, BMP by Qt's reader of that format; HEIC and AVIF by libheif), reach their end marker where
// the format has one, and decode within kMaxPixels; or an SVG document: well-formed XML to its
// end, an <svg> root, and accepted by Qt's SVG renderer.
bool decodesAsImage(const QByteArray& data);

}  // namespace kelvane::output_check
