// The JPEG output path: one decoded image becomes the JPEG output of a compress call, its quality
// found either by file size (target-size mode) or by a perceptual band search on a preview (or, for
// the largest pictures, on a few crops) that the full image then verifies.
#pragma once

#include <cstdint>
#include <optional>

#include "base/error.h"
#include "base/types.h"
#include "jpeg/jpeg_encoder.h"
#include "pipeline/finish.h"
#include "pipeline/jpeg_path_support.h"
#include "quality/quality.h"
#include "quality/quality_search.h"

namespace kelvane::pipeline {

Result<PathOutput> compress_jpeg(const PathContext& context, const DecodedImage& image);

// What the path measures of a picture before it encodes: the picture as encoded (translucent pixels
// over white), the profile to embed, whether it is smooth or grainy, and its grain map. It refers to
// the image, which must outlive it.
class JpegPicture {
 public:
  JpegPicture(const DecodedImage& image, bool strip_icc, std::size_t threads);
  JpegPicture(const JpegPicture&) = delete;
  JpegPicture& operator=(const JpegPicture&) = delete;

  const DecodedImage& full() const { return flattened_ ? *flattened_ : *image_; }

  std::optional<Bytes> icc_profile;
  JpegImageFacts facts;  // smooth and grainy; the input's own quality is the path's to judge
  quality::GrainMap grain;
  // Every pixel (after flattening) is the same: every file of it decodes to one colour at any size,
  // so a score taken on a preview is the full picture's.
  bool one_colour = false;

 private:
  const DecodedImage* image_;
  std::optional<DecodedImage> flattened_;
};

// The path's files at fixed qualities of one picture, measured once for all of them. A run's file is
// the one compress_jpeg makes for the same context in Custom mode at that quality, made by one encode
// and finished the same way; its record has one attempt and no score, which score() gives: the score
// compress_jpeg reports for that file. The context and the image must outlive it.
class JpegFixedRuns {
 public:
  JpegFixedRuns(const PathContext& context, const DecodedImage& image);
  Result<PathOutput> run(std::uint8_t quality) const;
  Result<double> score(ByteView jpeg) const;

 private:
  const PathContext& context_;
  std::size_t threads_;
  JpegPicture picture_;
  mutable std::optional<quality::PreparedReference> reference_;
};

// What the score side of the band search needs: the candidate log and quality cell belong to the
// calling path, which reads them after the search.
struct JpegScoreContext {
  const Limits& limits;
  const RgbaImage& reference;
  const quality::GrainMap& reference_grain;
  CandidateLog& log;
  const std::uint8_t& quality_cell;
};

// Decodes a candidate, scores it against the reference and logs (quality cell, score).
Result<double> score_jpeg_candidate(const JpegScoreContext& context, ByteView jpeg);

// The encoder settings of this path: band-search encodes leave progressive scans and optimised
// tables off, every other encode turns them on (they change only the coding, not the pixels).
jpeg_encoder::JpegEncodeSettings jpeg_path_settings(std::uint8_t quality, const JpegImageFacts& facts, bool search);

// The band search's encode side over the engine's JPEG encoder. `reference` is the image the search
// is given; it is encoded in place, any other image through a copy. With `scratch`, the encodes share
// its working memory (it must outlive the function).
quality::JpegEncodeFn jpeg_search_encoder(const DecodedImage& reference,
                                          jpeg_encoder::EncodeScratch* scratch = nullptr);

}  // namespace kelvane::pipeline
