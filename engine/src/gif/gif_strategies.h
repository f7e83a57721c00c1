// Four ways of turning an animation and its render list into a complete GIF file. Each trades
// differently between colour tables, transparency, frame rectangles and disposal; none is trusted,
// the callers decode every file again and keep the smallest that shows exactly the intended frames.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "gif/gif_types.h"
#include "gif/gif_writer.h"

namespace kelvane::gif_encoder {

// A frame rectangle in screen coordinates.
struct Rect {
  std::uint16_t left = 0, top = 0, width = 0, height = 0;
};

struct CompactTable {
  Bytes table;
  Bytes indices;
  bool transparent = false;
  std::uint8_t transparent_index = 0;
};

// The LZW minimum code size for a table of 2^k entries (at least 2).
std::uint8_t min_code_for(std::uint8_t k);

// A frame drawn with the global table.
EncodedGifFrame global_frame(Rect r, Bytes indices, bool transparent, std::uint8_t transparent_index,
                             std::uint8_t min_code, std::uint16_t delay, std::uint8_t disposal);

// A one-pixel frame that draws nothing: its only pixel is the transparent index of a local table of
// two black entries.
EncodedGifFrame empty_local_frame(std::uint16_t left, std::uint16_t top, std::uint16_t delay, std::uint8_t disposal);

// Drops the table entries no index uses, keeping the order of the rest.
CompactTable compact_palette(ByteView table, ByteView indices, bool transparent, std::uint8_t transparent_index);

// A lossless local table of one rectangle of the current canvas; pixels equal to the previous canvas
// (when given) become transparent. Nothing when more than 256 entries would be needed.
std::optional<CompactTable> exact_rect_palette(Rect rect, std::uint32_t canvas_width, const Bytes* previous,
                                               const Bytes& current);

// A local table holding the used entries, most used first.
std::optional<EncodedGifFrame> usage_sorted_local_palette(Rect rect, ByteView indices, bool transparent,
                                                          std::uint8_t transparent_index, ByteView table,
                                                          std::uint16_t delay);

// The cheapest of: global table with transparency, global table without, and the two usage-sorted
// local tables.
EncodedGifFrame choose_frame_variant(Rect rect, ByteView with_transparency, ByteView plain, ByteView global_table,
                                     std::uint8_t transparent_index, std::uint8_t min_code_size, std::uint16_t delay);

std::optional<Bytes> assemble_keep_indices(const GifAnimation& anim, const std::vector<RenderEntry>& entries);
std::optional<Bytes> assemble_exact_opaque(const GifAnimation& anim, const std::vector<RenderEntry>& entries);
std::optional<Bytes> assemble_from_canvas(const GifAnimation& anim, const std::vector<RenderEntry>& entries);
std::optional<Bytes> assemble_full_frames(const GifAnimation& anim, const std::vector<RenderEntry>& entries);

}  // namespace kelvane::gif_encoder
