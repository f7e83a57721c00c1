// The pipeline's branch for GIF input that stays GIF.
#include "pipeline/gif_path.h"
#include "gif/gif_decode.h"
#include "gif/gif_encoder.h"

namespace kelvane::pipeline {

Result<PathOutput> compress_gif_keep(ByteView input, const CompressOptions& options) {
  // The whole animation is held several times over while candidates are checked, so the decode and
  // the optimiser work under a sixth of the budget.
  CompressOptions gif_options = options;
  gif_options.limits.max_memory_bytes = options.limits.max_memory_bytes / 6;
  auto anim = gif_decode::decode(input, gif_options.limits);
  if (!anim) return fail(anim.error());
  return gif_encoder::optimize(input, std::move(*anim), gif_options);
}

}  // namespace kelvane::pipeline
