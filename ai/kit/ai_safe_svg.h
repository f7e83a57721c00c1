// Vector results come from a server, so their SVG is outside input. safeVectorSvg() reads it with a
// strict XML reader (no DTD, no entities) and writes a new document that keeps drawing elements
// only: no scripts, foreign objects, event handlers, style imports, and no reference that leaves the
// document except an inline PNG, JPEG or WebP picture. Size and nesting are bounded, so the time to
// read and to draw the result is too. The clipboard and save paths use the same function.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>
#include <expected>

namespace kelvane {

enum class AISvgRejection {
  tooLarge,      // more bytes, elements or nesting than a drawing needs
  malformed,     // not well-formed XML
  declarations,  // a DTD or an entity reference
  notSvg,        // the root is no SVG element
};

// Why a document was refused, in words for log lines.
QString describe(AISvgRejection rejection);

inline constexpr std::int64_t kMaxSafeSvgBytes = 8 << 20;
inline constexpr int kMaxSafeSvgElements = 100'000;
inline constexpr int kMaxSafeSvgDepth = 64;

// True when the bytes begin (after an optional byte-order mark, white space, an XML declaration
// and comments) like an SVG document.
bool sniffsAsSvg(const QByteArray& bytes);

// The cleaned document, or why it was refused.
std::expected<QByteArray, AISvgRejection> safeVectorSvg(const QByteArray& bytes);

// Draws a cleaned document at its own size, scaled down to fit `maxSide` pixels on its longer side
// (and never past the application's decoding cap); null when it does not draw.
QImage renderSafeSvg(const QByteArray& cleaned, int maxSide = 2048);

}  // namespace kelvane
