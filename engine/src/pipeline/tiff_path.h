// The TIFF output path: the image in the engine's own lossless TIFF writer. Every quality mode but
// TargetSize gives the same file.
#pragma once

#include "base/error.h"
#include "base/types.h"
#include "pipeline/finish.h"

namespace kelvane::pipeline {

// Reads the mode and the four metadata flags of `options`; a TIFF input is returned unchanged when
// the new file saves less than 2 % and nothing must be removed from it.
Result<PathOutput> compress_tiff(const PathContext& context, const DecodedImage& image);

}  // namespace kelvane::pipeline
