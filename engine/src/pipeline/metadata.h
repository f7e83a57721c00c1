// XMP packets of PNG, JPEG and WebP files, read and replaced at the container level: the files are
// split into byte ranges (chunks, segments) and copied, never decoded.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/types.h"

namespace kelvane::metadata {

using FourCC = std::array<std::uint8_t, 4>;

// One chunk of a PNG file; all offsets are into the input.
struct PngChunkSpan {
  std::uint64_t start = 0;       // the length field
  std::uint64_t end = 0;         // one past the CRC
  std::uint64_t data_start = 0;  // start + 8
  std::uint64_t data_end = 0;    // end - 4
  FourCC chunk_type{};
};

struct PngLayout {
  std::vector<PngChunkSpan> chunks;  // IHDR first, IEND last
  std::uint64_t structure_end = 0;   // one past IEND's CRC
  std::uint64_t file_len = 0;
};

// One marker segment, or one stretch of entropy-coded data, of a JPEG file.
struct JpegSegmentSpan {
  std::uint64_t start = 0;       // first 0xFF before the marker code (fill bytes included)
  std::uint64_t end = 0;         // one past the segment
  std::uint64_t data_start = 0;  // after the length field; `end` for a marker without length
  std::uint64_t data_end = 0;    // equal to `end`
  bool is_marker = true;
  std::uint8_t marker = 0;  // the code after 0xFF, when is_marker
};

struct JpegLayout {
  std::vector<JpegSegmentSpan> segments;  // SOI first
  std::uint64_t structure_end = 0;        // one past EOI, or the data length without EOI
  std::uint64_t file_len = 0;
};

// The payload (without pad byte) of one chunk inside a RIFF/WEBP file.
struct RiffChunkSpan {
  std::uint64_t data_start = 0;
  std::uint64_t data_end = 0;
  FourCC fourcc{};
};

struct Vp8FrameInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool has_alpha = false;
};

// Structure readers: they check lengths and bounds only (no CRCs, no image data) and fail with a
// plain message text.
std::expected<PngLayout, std::string> parse_png_chunks(ByteView data);
std::expected<JpegLayout, std::string> parse_jpeg_segments(ByteView data);
std::expected<std::vector<RiffChunkSpan>, std::string> parse_riff_chunks(ByteView data);

// The canvas size of a WebP file without VP8X, from its first chunk ("VP8 " or "VP8L").
std::optional<Vp8FrameInfo> read_vp8_frame_size(const FourCC& fourcc, ByteView payload);

// Builds a RIFF/WEBP file chunk by chunk; `finish` fills in the RIFF size.
class RiffWriter {
 public:
  explicit RiffWriter(std::size_t capacity);
  Status write_chunk(const FourCC& fourcc, ByteView payload);
  Result<Bytes> finish();

 private:
  Bytes buffer_;
};

// The XMP packet a PNG, JPEG or WebP file carries, copied unchanged; none for a file without one, of
// another format, or whose structure cannot be read. Never returns an error.
Result<std::optional<Bytes>> extract_xmp(ByteView data);

// A copy of the file that carries `xmp` (non-empty, valid UTF-8) in place of any packet it had.
Result<Bytes> inject_xmp(ByteView data, ByteView xmp);

}  // namespace kelvane::metadata
