#include "pipeline/smart_candidates.h"

#include <algorithm>
#include <unordered_set>

#include "base/icc.h"
#include "base/limits.h"
#include "base/orientation.h"
#include "heif/avif_decode.h"
#include "jpeg/jpeg_decode.h"
#include "pipeline/finish.h"
#include "pipeline/image_analysis.h"
#include "pipeline/smart_plan.h"
#include "png/png_decode.h"
#include "png/png_encoder.h"
#include "quality/quality.h"
#include "quality/quantize.h"
#include "tiff/tiff_decode.h"
#include "webp/webp_decode.h"

namespace kelvane::pipeline {

ByteView smart_output_icc(const DecodedImage& image, bool strip_icc) {
  if (strip_icc || !image.icc_profile || image.icc_profile->empty()) return {};
  if (icc::is_standard_srgb(*image.icc_profile)) return {};
  return *image.icc_profile;
}

namespace {

bool has_hidden_colour(const RgbaImage& image) {
  const std::uint8_t* p = image.rgba.data();
  for (std::size_t i = 0; i + 4 <= image.rgba.size(); i += 4)
    if (p[i + 3] == 0 && (p[i] | p[i + 1] | p[i + 2]) != 0) return true;
  return false;
}

DecodedImage clear_transparent_colour(const DecodedImage& image) {
  DecodedImage copy = image;
  std::uint8_t* p = copy.rgba.data();
  for (std::size_t i = 0; i + 4 <= copy.rgba.size(); i += 4)
    if (p[i + 3] == 0) p[i] = p[i + 1] = p[i + 2] = 0;
  return copy;
}

}  // namespace

std::optional<std::vector<std::uint32_t>> exact_colours(const RgbaImage& image) {
  // Keys are big-endian (R highest, A lowest) so that sorting them orders R, G, B, A.
  std::unordered_set<std::uint32_t> seen;
  seen.reserve(512);
  const std::uint8_t* p = image.rgba.data();
  const std::size_t n = image.rgba.size() / 4;
  std::optional<std::uint32_t> previous;
  for (std::size_t i = 0; i < n; ++i, p += 4) {
    std::uint32_t key = p[3] == 0 ? 0u
                                  : static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
                                        static_cast<std::uint32_t>(p[2]) << 8 | p[3];
    if (previous == key) continue;
    previous = key;
    seen.insert(key);
    if (seen.size() > quantize::Palette::MAX_ENTRIES) return std::nullopt;
  }
  if (seen.empty()) return std::nullopt;
  std::vector<std::uint32_t> keys(seen.begin(), seen.end());
  std::sort(keys.begin(), keys.end());
  for (auto& k : keys)
    k = quantize::pack_rgba(static_cast<std::uint8_t>(k >> 24), static_cast<std::uint8_t>(k >> 16),
                            static_cast<std::uint8_t>(k >> 8), static_cast<std::uint8_t>(k));
  return keys;
}

std::optional<Bytes> exact_palette_png(const DecodedImage& source, ByteView icc, std::uint64_t below) {
  if (below == 0) return std::nullopt;
  auto colours = exact_colours(source);
  if (!colours) return std::nullopt;
  // The exact index map refuses colour under transparent pixels, which Smart counted as one colour:
  // such pixels are cleared on a copy (only made when needed, the picture may be large).
  std::optional<DecodedImage> cleared;
  if (has_hidden_colour(source)) cleared = clear_transparent_colour(source);
  const DecodedImage& image = cleared ? *cleared : source;
  std::vector<quantize::PaletteEntry> entries;
  entries.reserve(colours->size());
  for (std::uint32_t c : *colours) entries.push_back(quantize::PaletteEntry::from_rgba(c));
  auto palette = quantize::Palette::sort_and_remap(std::move(entries));
  if (!palette) return std::nullopt;
  std::vector<std::uint32_t> palette_colours;
  palette_colours.reserve(palette->size());
  for (const auto& e : palette->entries()) palette_colours.push_back(e.color);
  auto indices = exact_index_map(palette_colours, image);
  if (!indices) return std::nullopt;
  // Each writer stops as soon as its file is sure not to be taken: at `below`, and the truecolour
  // file at the indexed file's size, since a picture of few colours compresses to a fraction of it as
  // indices, and writing the whole truecolour file of a large one with the strong settings cost most
  // of the call.
  deflate::SizeCap indexed_cap;
  indexed_cap.limit = below - 1;
  auto indexed =
      png_encoder::encode_indexed(*indices, image.width, image.height, palette_colours, icc, image.png_color,
                                  SMART_EXACT_DEFLATE, false, false, below == UINT64_MAX ? nullptr : &indexed_cap);
  if (!indexed) return std::nullopt;
  const bool have_indexed = !indexed->empty();
  deflate::SizeCap cap;
  cap.limit = (have_indexed ? indexed->size() : below) - 1;
  auto truecolour = png_encoder::encode_rgba(image, icc, image.png_color, SMART_EXACT_DEFLATE, &cap);
  if (!truecolour) return std::nullopt;
  if (!truecolour->empty()) return std::move(*truecolour);
  if (!have_indexed) return std::nullopt;
  return std::move(*indexed);
}

Result<PathOutput> lossless_png_candidate(const PathContext& context, const DecodedImage& image,
                                          const deflate::DeflateOptions& deflate) {
  const ByteView icc = smart_output_icc(image, context.options.strip_icc);
  bool translucent = false;
  for (std::size_t i = 3; i < image.rgba.size(); i += 4)
    if (image.rgba[i] != 255) {
      translucent = true;
      break;
    }
  auto png = translucent ? png_encoder::encode_rgba(image, icc, image.png_color, deflate)
                         : png_encoder::encode_rgb_opaque(image, icc, image.png_color, deflate);
  if (!png) return fail(png.error());
  return finish(context, {std::move(*png), ConcreteFormat::Png, 1.0, std::nullopt, 1});
}

namespace {

Result<DecodedImage> decode_candidate(const PathOutput& candidate, const Limits& limits) {
  switch (candidate.format) {
    case ConcreteFormat::Png: return png_decode::decode(candidate.data, limits);
    case ConcreteFormat::Jpeg: return jpeg_decode::decode(candidate.data, limits);
    case ConcreteFormat::Webp: {
      auto image = webp_decode::decode_rgba(candidate.data, limits);
      if (image)
        if (auto exif = webp_decode::get_chunk(candidate.data, "EXIF"))
          image->exif_orientation = read_exif_orientation(*exif);
      return image;
    }
    case ConcreteFormat::Avif: return avif_decode::decode(candidate.data, limits);
    case ConcreteFormat::Tiff: return tiff_decode::decode(candidate.data, limits);
    case ConcreteFormat::Gif:
    case ConcreteFormat::Svg: break;
  }
  return fail(EngineError::unsupported("no raster decoder for this candidate"));
}

}  // namespace

std::optional<CandidateScore> score_candidate(const DecodedImage& source, const PathOutput& candidate,
                                              const Limits& limits) {
  auto decoded = decode_candidate(candidate, limits);
  if (!decoded) return std::nullopt;
  // The source was turned upright before the paths ran; a candidate that is the input itself still
  // carries the orientation tag, so it is compared as a viewer shows it.
  if (decoded->exif_orientation) *decoded = apply_orientation(std::move(*decoded), *decoded->exif_orientation);
  if (decoded->width != source.width || decoded->height != source.height) return std::nullopt;
  auto banding = quality::banding_external(source, *decoded);
  if (!banding) return std::nullopt;
  auto score = quality::perceptual_score(source, *decoded);
  if (!score) return std::nullopt;
  return CandidateScore{*banding, *score};
}

std::optional<CandidateScore> score_lossless_candidate(const DecodedImage& source, const PathOutput& candidate,
                                                       const Limits& limits,
                                                       const quality::PreparedReference* reference,
                                                       std::size_t threads) {
  if (candidate.from_source || candidate.format != ConcreteFormat::Png)
    return score_candidate(source, candidate, limits);
  // The decoder refuses the file on these limits alone; every other step gives back the pixels the
  // writer was handed, unturned (the file carries no orientation).
  if (!check_limits(source.width, source.height, limits)) return std::nullopt;
  const bool prepared = reference && &reference->image() == &source;
  auto banding = prepared ? quality::banding_external(*reference, source, threads)
                          : quality::banding_external(source, source, threads);
  if (!banding) return std::nullopt;
  quality::ScoreScratch scratch;
  scratch.set_threads(threads);
  auto score =
      prepared ? quality::perceptual_score(*reference, source, scratch) : quality::perceptual_score(source, source);
  if (!score) return std::nullopt;
  return CandidateScore{*banding, *score};
}

}  // namespace kelvane::pipeline
