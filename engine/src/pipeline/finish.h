// Output finishing, shared by every output path: the metadata plan, the metadata test and
// stripper, the keep-the-input rule, and two image measures several paths use.
#pragma once

#include <optional>
#include <span>

#include "base/types.h"

namespace kelvane::pipeline {

// What finishing may do with the input, from the four metadata flags, the mode and the input.
MetadataPlan metadata_plan(const CompressOptions& options, ByteView input, InputFormat format, bool has_icc);

// True when the input carries removable metadata (text, time, EXIF, XMP, comments) by its
// container's own structure; ICC profiles do not count.
bool has_metadata(ByteView input, InputFormat format);

// The input as the plan allows it to be returned: a copy (KeepAll), none (ReencodeOnly), or, for
// Strip, the PNG, JPEG or WebP without its metadata (and ICC profile when strip_icc); none when
// the container cannot be stripped safely.
std::optional<Bytes> strip_source_metadata(const MetadataPlan& plan, bool strip_icc, ByteView input,
                                           InputFormat format);

// The path's final record: the candidate, or the (stripped) input when a re-encode in the same
// container saves less than 2 % and the plan allows it.
PathOutput finish_output(ByteView input, Bytes candidate, ConcreteFormat candidate_format, InputFormat input_format,
                         std::optional<double> score, std::uint32_t width, std::uint32_t height,
                         std::optional<std::uint8_t> quality, std::uint8_t attempts, const MetadataPlan& plan,
                         bool strip_icc);

// Share (0..1) of sampled pixels that differ visibly in Oklab from their left or upper neighbour.
double oklab_step_fraction(const RgbaImage& image);

// One palette index per pixel when every pixel's colour is listed exactly (colours packed
// little-endian as R | G << 8 | B << 16 | A << 24, at most 256; a colour listed twice maps to its
// later position); none otherwise, or for a transparent pixel with colour bytes.
std::optional<Bytes> exact_index_map(std::span<const std::uint32_t> colours, const RgbaImage& image);

}  // namespace kelvane::pipeline
