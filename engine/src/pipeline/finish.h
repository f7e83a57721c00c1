// Output finishing, shared by every output path: the record of the call a path works in, the
// metadata plan, the metadata test and stripper, and the keep-the-input rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/error.h"
#include "base/types.h"

namespace kelvane::pipeline {

// The call as an output path sees it: the caller's bytes and options, the facts of the decoded
// source that finishing needs, what finishing may do with the input, and the search threads the
// path may use.
struct PathContext {
  ByteView input;
  const CompressOptions& options;
  InputFormat source_format = InputFormat::PNG;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  MetadataPlan plan;
  std::size_t threads = 1;
};

// The context of a decoded source, with the metadata plan of the options for it.
PathContext path_context(ByteView input, const DecodedImage& image, const CompressOptions& options,
                         std::size_t threads = 1);

// A path's chosen file and what the path learnt making it.
struct Candidate {
  Bytes bytes;
  ConcreteFormat format = ConcreteFormat::Png;
  std::optional<double> score;
  std::optional<std::uint8_t> quality;
  std::uint8_t attempts = 0;
};

// The path's final record: the candidate, or the (stripped) input when a re-encode in the same
// container saves less than 2 % and the plan allows it. A score is kept for the candidate only.
PathOutput finish(const PathContext& context, Candidate candidate);

// Whether a source may be handed back byte for byte as the result: not when it embeds a profile
// that was dropped as malformed or oversized, which the returned file would still carry. The rules
// that hand sources back (every page of a multi-page TIFF, the depth of a deep one, the HDR or the
// exact pixels of an AVIF) do so because no re-encode keeps what the mode promises, so such a
// source is refused with an Unsupported error naming the profile rather than re-encoded.
Status hand_back_allowed(bool profile_dropped, InputFormat source);

// What finishing may do with the input, from the four metadata flags, the mode and the input. A
// profile the decoder dropped (profile_dropped) is removed from the input like one the caller asked
// to strip.
MetadataPlan metadata_plan(const CompressOptions& options, ByteView input, InputFormat format, bool has_icc,
                           bool profile_dropped = false);

// True when the input carries removable metadata (text, time, EXIF, XMP, comments) by its
// container's own structure; ICC profiles do not count.
bool has_metadata(ByteView input, InputFormat format);

// The input as the plan allows it to be returned: a copy (KeepAll), none (ReencodeOnly), or, for
// Strip, the PNG, JPEG or WebP without its metadata (and ICC profile when strip_icc); none when
// the container cannot be stripped safely.
std::optional<Bytes> strip_source_metadata(const MetadataPlan& plan, bool strip_icc, ByteView input,
                                           InputFormat format);

}  // namespace kelvane::pipeline
