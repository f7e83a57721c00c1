// Our own PNG writer: truecolour with and without alpha, and indexed images at 1, 2, 4 or 8 bits,
// with adaptive row filters, colour chunks (iCCP, or sRGB/gAMA/cHRM) and our own zlib streams.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/types.h"
#include "png/deflate.h"

namespace kelvane::png_encoder {

// Colour type 6, bit depth 8. An empty `icc` counts as absent. The writers given a `cap` return an
// empty file as soon as theirs is sure to come out larger than the cap allows.
Result<Bytes> encode_rgba(const RgbaImage& image, ByteView icc, const std::optional<PngColorChunks>& color,
                          const deflate::DeflateOptions& deflate, const deflate::SizeCap* cap = nullptr);

// Colour type 2, bit depth 8: the alpha bytes are dropped unread, so call it for opaque images only.
Result<Bytes> encode_rgb_opaque(const RgbaImage& image, ByteView icc, const std::optional<PngColorChunks>& color,
                                const deflate::DeflateOptions& deflate);

// How the rows of an image are filtered before compression.
enum class RowFilter : std::uint8_t {
  MinimumSum,  // per row, the filter whose residuals have the smallest sum of magnitudes
  None,        // every row unfiltered
  Entropy,     // per row, the filter whose residuals add the fewest bits to the symbol statistics so far
};

// The truecolour sample layouts; the value is the PNG colour type.
enum class SampleLayout : std::uint8_t { Grey = 0, Rgb = 2, GreyAlpha = 4, Rgba = 6 };

std::size_t bytes_per_pixel(SampleLayout layout);

// The image's samples in the layout's order, row after row (grey takes the red sample; the caller
// knows the samples it drops are redundant).
Bytes pack_samples(const RgbaImage& image, SampleLayout layout);

// Image data of `count` rows starting at `first`: a filter type byte and the filtered row each.
// `rows` holds every row of the image, `row_bytes` each; the row above `first` is the filters' context.
Bytes filter_rows(ByteView rows, std::size_t row_bytes, std::size_t bytes_per_pixel, std::size_t first,
                  std::size_t count, RowFilter filter);

// A truecolour PNG (bit depth 8) of samples packed by pack_samples.
Result<Bytes> encode_samples(ByteView samples, std::uint32_t width, std::uint32_t height, SampleLayout layout,
                             RowFilter filter, ByteView icc, const std::optional<PngColorChunks>& color,
                             const deflate::DeflateOptions& deflate, const deflate::SizeCap* cap = nullptr);

// The palette side of an indexed PNG: entries reordered (translucent first, see encode_indexed),
// the PLTE and tRNS payloads, the bit depth and the packed index rows (one row_bytes row per line).
struct IndexedRows {
  std::uint8_t depth = 8;
  std::size_t row_bytes = 0;
  Bytes rows;
  Bytes plte;
  Bytes trns;
};
// `keep_order` writes the entries as given (tRNS then runs up to the last translucent entry).
Result<IndexedRows> pack_indexed(ByteView indices, std::uint32_t width, std::uint32_t height,
                                 std::span<const std::uint32_t> palette, bool sort_by_usage, bool keep_order = false);

// The indexed PNG of rows packed by pack_indexed.
Bytes write_indexed(const IndexedRows& packed, std::uint32_t width, std::uint32_t height, RowFilter filter,
                    ByteView icc, const std::optional<PngColorChunks>& color, const deflate::DeflateOptions& deflate,
                    const deflate::SizeCap* cap = nullptr);

// The PNG of image data already filtered by filter_rows (every row, each with its filter type byte):
// truecolour samples of `layout` when `packed` is null, else indexed rows with `packed`'s bit depth
// and palette chunks (its rows are not read).
Bytes write_filtered(ByteView filtered, std::uint32_t width, std::uint32_t height, SampleLayout layout,
                     const IndexedRows* packed, ByteView icc, const std::optional<PngColorChunks>& color,
                     const deflate::DeflateOptions& deflate, const deflate::SizeCap* cap = nullptr);

// Colour type 3 at the smallest bit depth that holds the palette. `indices` holds one palette index
// per pixel, row-major; `palette` holds RGBA colours with red in the lowest byte (the palette
// entries' colour value). Translucent entries are written first so that tRNS stays short;
// `sort_by_usage` also orders entries of equal alpha by how often they are used.
Result<Bytes> encode_indexed(ByteView indices, std::uint32_t width, std::uint32_t height,
                             std::span<const std::uint32_t> palette, ByteView icc,
                             const std::optional<PngColorChunks>& color, const deflate::DeflateOptions& deflate,
                             bool sort_by_usage, bool filter_rows, const deflate::SizeCap* cap = nullptr);
Result<Bytes> encode_indexed(ByteView indices, std::uint32_t width, std::uint32_t height,
                             std::span<const std::uint32_t> palette, ByteView icc,
                             const std::optional<PngColorChunks>& color, const deflate::DeflateOptions& deflate,
                             bool sort_by_usage, RowFilter filter, const deflate::SizeCap* cap = nullptr);

// The filter type (0 None, 1 Sub, 2 Up, 3 Average, 4 Paeth) whose residuals have the smallest sum
// of magnitudes (earlier type on ties), and the row filtered with it.
std::pair<std::uint8_t, Bytes> choose_filter(ByteView row, ByteView previous, std::size_t bytes_per_pixel);
Bytes apply_filter(std::uint8_t type, ByteView row, ByteView previous, std::size_t bytes_per_pixel);

// Building blocks shared by the writers.
void write_chunk(Bytes& out, std::string_view type, ByteView data);
void write_header(Bytes& out, std::uint32_t width, std::uint32_t height, std::uint8_t bit_depth,
                  std::uint8_t color_type);
void write_color_chunks(Bytes& out, ByteView icc, const std::optional<PngColorChunks>& color);

// Largest IDAT chunk: the image's zlib stream is cut into pieces of this size.
inline constexpr std::size_t MAX_IDAT_BYTES = 1'048'576;

}  // namespace kelvane::png_encoder
