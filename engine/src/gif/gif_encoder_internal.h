// Helpers the GIF encoder and the GIF optimiser share.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "gif/gif_types.h"
#include "gif/gif_writer.h"
#include "quality/quantize.h"

namespace kelvane::gif_encoder {

// The palette's colours followed by one black entry, whose index (the palette size) is transparent.
Bytes global_table_of(const quantize::Palette& palette);

// The runs a written file must decode to.
std::vector<Run> expected_runs(const GifAnimation& anim);

// The result record of GIF output.
PathOutput gif_output(Bytes data, std::uint32_t width, std::uint32_t height, std::uint64_t input_size,
                      std::uint32_t frames);

// encode_rgba_frames always by way of every frame's RGBA canvas, also for opaque frames (which it
// otherwise encodes from their palette indices alone, to the same bytes).
Result<PathOutput> encode_rgba_frames_with_canvases(std::uint32_t width, std::uint32_t height, ByteView pixels,
                                                    std::span<const std::uint16_t> delays,
                                                    std::optional<std::uint16_t> loop_count,
                                                    const CompressOptions& options);

}  // namespace kelvane::gif_encoder
