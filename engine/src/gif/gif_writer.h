// GIF stream records and the block writer: frames ready for writing, the header and frame blocks,
// compositing of stored frames, the render list that tells each frame what the screen showed
// before it, and the self-consistency check every written file must pass.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/types.h"
#include "gif/gif_types.h"

namespace kelvane::gif_encoder {

// One frame ready for writing.
struct EncodedGifFrame {
  Bytes indices;  // of the rectangle, raster order
  Bytes palette;  // local table (RGB triplets); empty when the frame uses the global table
  std::uint8_t transparent = 0;
  std::uint8_t transparent_index = 0;
  std::uint16_t left = 0, top = 0, width = 0, height = 0;
  std::uint16_t delay = 0;
  std::uint8_t local = 0;
  std::uint8_t disposal = 1;
  std::uint8_t min_code_size = 2;
  std::uint8_t table_bits = 1;  // k: the local table holds 2^k entries
  std::uint64_t cost = 0;       // LZW bytes, plus 3 * 2^k for a local table
};

// One entry of the render list: a frame (and the identical frames merged into it) with the screen
// as it was just before the frame was drawn.
struct RenderEntry {
  Bytes before;
  std::uint32_t width = 0, height = 0;
  const GifFrame* frame = nullptr;  // the entry's first frame; points into the animation
  std::uint16_t delay = 0;
};

// A stretch of consecutive frames with byte-identical canvases and their summed delay.
struct Run {
  ByteView canvas;
  std::uint64_t delay = 0;
};

// Smallest k >= 1 with 2^k >= entries.
std::uint8_t table_bits(std::size_t entries);

// Appends the graphic control extension, image descriptor, local table and image data of a frame.
void write_frame(Bytes& out, const EncodedGifFrame& frame);

// Appends "GIF89a", the logical screen descriptor and the global table (padded to 2^k entries) when
// `table` is not empty, and the loop block when `loop_block` is set and the animation does not play
// just once (a finite count of 0 is the file without a loop block).
void write_header(Bytes& out, const GifAnimation& anim, ByteView table, std::uint8_t background, bool loop_block);
inline void write_trailer(Bytes& out) { out.push_back(0x3B); }

void composite_frame(Bytes& canvas, std::uint32_t canvas_width, const GifRawFrame& raw);
void clear_frame_rect(Bytes& canvas, std::uint32_t canvas_width, const GifRawFrame& raw);
Bytes crop_rect(const Bytes& canvas, std::uint32_t canvas_width, const GifRawFrame& raw);

// Entries in display order. Frames that keep the screen (disposal 0 or 1) and show the same canvas
// as the previous entry merge into it while the summed delay fits in 16 bits; a longer stretch
// continues in a further entry, so no delay is ever lost.
std::vector<RenderEntry> render_list(const GifAnimation& anim);

// Runs of identical canvases; the views point into the frames.
std::vector<Run> coalesce_frames(const std::vector<GifFrame>& frames);

// True when the candidate decodes under the limits to exactly the expected runs (canvas bytes and
// summed delays).
bool decodes_to(ByteView candidate, const std::vector<Run>& expected, const Limits& limits);

}  // namespace kelvane::gif_encoder
