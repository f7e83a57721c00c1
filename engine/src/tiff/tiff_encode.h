// The engine's own TIFF writer: a lossless little-endian baseline file with one Deflate strip,
// written as RGB when every pixel is opaque, with horizontal differencing when it pays off.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "base/types.h"

namespace kelvane::tiff_encode {

// The complete TIFF file, or a message text that the TIFF output path reports as an Encode error.
// An empty ICC profile counts as none.
std::expected<Bytes, std::string> encode_with_icc(const RgbaImage& image, ByteView icc_profile = {});

// TIFF Predictor 2 on 8-bit chunky samples, in place: every sample becomes the difference to the same
// channel of the pixel on its left; the first pixel of each row is kept.
std::expected<void, std::string> horizontal_predictor(std::span<std::uint8_t> samples, std::uint32_t width,
                                                      std::uint32_t height, std::uint32_t spp);

}  // namespace kelvane::tiff_encode
