// Helpers the GIF encoder and the GIF optimiser share.
#pragma once

#include <vector>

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

}  // namespace kelvane::gif_encoder
