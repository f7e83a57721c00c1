// AVIF encoding of 8-bit RGBA through libheif's AV1 encoder, with the colour description the output
// path chooses (an ICC profile, an NCLX description, or both) and the alpha channel.
#pragma once

#include <libheif/heif.h>

#include <cstdint>
#include <expected>
#include <string>

#include "base/types.h"

namespace kelvane::avif_encode {

// The AVIF file, or a failure text the caller wraps as an Encode error.
using EncodeResult = std::expected<Bytes, std::string>;

// How hard the AV1 encoder works. `Fastest` is for pictures with nothing to search: a picture of one
// colour comes out the same at any effort (its colour at most one level off, its alpha exact), and
// the default effort takes tens of seconds at 100 megapixels. `Reduced` (libaom: speed 8, still
// the good-quality mode) is for the largest pictures, whose one full-size encode at the default
// effort alone takes most of a call's time budget (speed 7 saved little on grainy pictures).
enum class Effort { Default, Reduced, Fastest };

// With `use_quality` the encoder's lossy quality is `quality` (0 counts as 1, above 100 as 100);
// without it the image is written with 4:4:4 chroma at quality 100, still lossy. An NCLX with the
// identity (GBR) matrix is always written with 4:4:4 chroma, the only form AV1 allows. An empty `icc`
// means no ICC profile; a null `nclx` means no NCLX description of our own. The profile object is
// only read.
EncodeResult encode_with_profiles(const RgbaImage& image, bool use_quality, std::uint8_t quality, ByteView icc,
                                  const heif_color_profile_nclx* nclx, Effort effort = Effort::Default);

}  // namespace kelvane::avif_encode
