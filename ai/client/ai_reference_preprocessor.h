// Images handed to the cloud image service are never uploaded as they come from disk: a reference
// image of a turn, and a bitmap to be vectorised, are decoded here (upright, in sRGB, scaled down
// to an edge limit, first frame only), encoded again by the image engine, and checked against a
// byte limit, so the service always receives a PNG or JPEG of bounded size and known dimensions.
// Also the reply of the upload operations, AIUploadResult.
//
// Everything here is synchronous and keeps no state; callers run it off the main thread.
#pragma once

#include <QByteArray>
#include <QString>

#include <expected>
#include <optional>
#include <variant>

#include "ai_json.h"
#include "ai_vector_records.h"
#include "engine_bridge.h"

namespace kelvane {

// The service's reply to an upload.
struct AIUploadResult {
  QString uploadId;
  qint64 width = 0;
  qint64 height = 0;
  qint64 bytes = 0;
  QString mime;
  std::optional<QString> thumbUrl;
  std::optional<qint64> expiresAt;
  std::optional<AIVectorCheck> vectorCheck;
  bool operator==(const AIUploadResult&) const = default;
};

// A reference image ready for upload.
struct AIPreparedReference {
  QByteArray data;
  QString mime;  // "image/png" or "image/jpeg"
  qint64 width = 0;
  qint64 height = 0;
  bool hasAlpha = false;  // PNG was asked for exactly when this holds
  bool operator==(const AIPreparedReference&) const = default;
};

// A bitmap ready for upload as a vectorisation source: always a PNG.
struct AIVectorPreparedSource {
  QByteArray data;
  qint64 width = 0;
  qint64 height = 0;
  bool firstFrameOnly = false;  // the file held more than one image and only the first was kept
  bool operator==(const AIVectorPreparedSource&) const = default;
};

struct AIReferenceError {
  enum class Kind { tooLarge, encodeFailed, undecodable };
  Kind kind = Kind::undecodable;
  qint64 limitBytes = 0;  // tooLarge: the limit that was passed
  QString code;           // encodeFailed: the engine's code word, or "not_png"
  static AIReferenceError tooLarge(qint64 limit) { return {Kind::tooLarge, limit, {}}; }
  static AIReferenceError encodeFailed(QString code) { return {Kind::encodeFailed, 0, std::move(code)}; }
  static AIReferenceError undecodable() { return {Kind::undecodable, 0, {}}; }
  bool operator==(const AIReferenceError&) const = default;
};

enum class AIVectorInputError { svgRejected, tooSmall };

using AIVectorSourceError = std::variant<AIVectorInputError, AIReferenceError>;

namespace AIReferencePreprocessor {

// Decoded pixels: rows top to bottom without padding, RGBA 8 bits per channel, sRGB, straight
// alpha. `hasAlpha` holds when some pixel's alpha is not 255.
struct RGBAImage {
  QByteArray pixels;
  qint64 width = 0;
  qint64 height = 0;
  bool hasAlpha = false;
  bool operator==(const RGBAImage&) const = default;
};

// The first image of the file, upright, its longer side scaled down to `maxEdge` (below 1 counts
// as 1; never scaled up). None when the bytes are no image we can read, or one of more pixels than
// the decoder's cap.
std::optional<RGBAImage> decode(const QByteArray& file, qint64 maxEdge);

// Premultiplied RGBA back to straight alpha, in place; tells whether some alpha is not 255.
bool unpremultiply(QByteArray& pixels);

// PNG (smart mode) when the image has alpha, else JPEG at quality 90; tooLarge when the file is
// longer than `limitBytes`.
std::expected<AIPreparedReference, AIReferenceError> encode(const RGBAImage& image, qint64 limitBytes,
                                                            const KVPixelEngine& engine = {});

// An SVG file (by its name's extension, or by its content whatever the name) is refused; a
// source whose longer side is under 32 pixels after scaling is too small; the rest becomes a
// lossless PNG.
std::expected<AIVectorPreparedSource, AIVectorSourceError> prepareVectorSource(const QByteArray& file,
                                                                               const std::optional<QString>& fileName,
                                                                               qint64 maxEdge, qint64 limitBytes,
                                                                               const KVPixelEngine& engine = {});

// True when the first 256 bytes, after a UTF-8 byte-order mark and leading white space, begin
// with "<svg" or "<?xml".
bool looksLikeSvg(const QByteArray& file);

}  // namespace AIReferencePreprocessor

}  // namespace kelvane

KELVANE_AI_RECORD_CODEC(AIUploadResult);
