// The engine's gateway to libwebp: still decoding and chunk-level container edits (this file), and
// the encoders. Every libwebp buffer is copied into an engine-owned buffer and released at once.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "error.h"
#include "types.h"

namespace kelvane::webp_encoder {

// Failure of an encoding or mux operation: a message, or a libwebp status code (a picture's
// WebPEncodingError, a WebPMuxError, or 0 when libwebp produced nothing without a code).
struct WebpFailure {
  std::variant<std::string, int> value;

  // The Encode error that carries this failure unchanged.
  EngineError to_error() const;
  bool operator==(const WebpFailure&) const = default;
};

template <class T>
using WebpResult = std::expected<T, WebpFailure>;

// The file without its "EXIF" and "XMP " chunks (and "ICCP" when also_icc), reassembled by the mux.
WebpResult<Bytes> strip_metadata_chunks(ByteView data, bool also_icc);

// The payload of the first chunk with the four-character id, when present and non-empty; a
// damaged container simply has no chunk.
std::optional<Bytes> get_chunk(ByteView data, std::string_view fourcc);

// A still WebP as 8-bit RGBA under the pixel and memory limits (checked on the header); every
// failure, the limits included, is a Decode error naming WebP.
Result<DecodedImage> decode_rgba(ByteView data, const Limits& limits);

}  // namespace kelvane::webp_encoder
