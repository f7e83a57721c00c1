// The target-size mode on the largest pictures. Below the crop-search size each output path
// bisects the quality on full-size files, eight encodes of the whole picture; at 100 Mpx that took
// up to several minutes on two cores. Above it the bisection runs on a size model instead: the
// files of the picture's search crops at a quality, each crop's bytes scaled by the share of the
// picture it stands for, give an estimate of the whole file. The quality the model picks is encoded
// once at full size; the measured file corrects the model (their ratio) for at most a few more
// full-size encodes. The result never exceeds the target: when no full-size file of the search
// fits, the lowest quality decides, as it always has, whether the target can be met at all.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/error.h"
#include "base/types.h"
#include "pipeline/image_analysis.h"

namespace kelvane::pipeline {

// A full-size file at a quality (1..100).
using FullFileAt = std::function<Result<Bytes>(std::uint8_t quality)>;
// The bytes of crop `index`'s file at a quality, encoded as the full picture would be.
using CropBytesAt = std::function<Result<std::uint64_t>(std::size_t index, std::uint8_t quality)>;

struct SizeModel {
  // Per crop: the picture's pixels it stands for over its own pixels (share * picture / crop).
  std::vector<double> scale;
  CropBytesAt crop_bytes;
};

// How many full-size files one search may encode (the last resort's file aside), and whether a
// file that fits is followed by a try at a higher quality the corrected model expects to fit too.
struct FullEncodeBudget {
  std::uint8_t files = 3;
  bool climb = true;
};

// Until a full-size file fits, the model aims this far below the target, so that its first file
// usually fits.
inline constexpr double MODEL_AIM = 0.95;

struct TargetSizeChoice {
  Bytes bytes;
  std::uint8_t quality = 1;
  std::uint8_t attempts = 0;  // full-size files and the qualities probed on the crops
};

// The model of `image` on its search crops (search_crops), each standing for its share of the
// picture (crop_shares); `crop_bytes` encodes the crops in that order.
SizeModel size_model(const RgbaImage& image, const std::vector<PixelRect>& crops, CropBytesAt crop_bytes,
                     std::size_t threads = 1);

// The target-size search on the model: the highest quality whose full-size file the search found
// at or below `max_bytes`. Refuses a zero target, and a target the lowest quality's full-size file
// exceeds, with the same messages as the full-size bisection.
Result<TargetSizeChoice> modelled_target_size(std::uint64_t max_bytes, const SizeModel& model, const FullFileAt& full,
                                              FullEncodeBudget budget);

}  // namespace kelvane::pipeline
