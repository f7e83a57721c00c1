#include "pipeline/avif_path.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/icc.h"
#include "heif/avif_decode.h"
#include "heif/avif_encode.h"
#include "heif/heif_support.h"
#include "pipeline/finish.h"
#include "pipeline/image_analysis.h"
#include "pipeline/target_size.h"
#include "quality/quality.h"
#include "quality/quality_search.h"

namespace kelvane::pipeline {
namespace {

struct Band {
  std::uint8_t lo = 0;
  std::uint8_t hi = 0;
  double target = 0.0;
};

Band band_of(const QualityMode& mode) {
  switch (mode.tag) {
    case QualityTag::HighFidelity: return {70, 95, 0.97};
    case QualityTag::Extreme: return {20, 75, 0.88};
    case QualityTag::Custom: return {mode.quality, mode.quality, 0.0};
    default: return {40, 90, 0.93};
  }
}

// From this size the encoder works at the reduced effort: at 100 Mpx the one full-size encode at the
// default effort took 13-17 s of a call's 20 on two cores (a photo, a grainy texture), while a 30-Mpx
// photo, searched on crops, is done in 7 s at the default effort.
constexpr std::uint64_t REDUCED_EFFORT_FROM = 50'331'648;

// What every encode of one call shares: the pixels and the colour description.
struct Encoding {
  const DecodedImage& image;
  ByteView icc;
  const heif_color_profile_nclx* nclx = nullptr;
  // A flat picture (see flat_picture) comes out the same at any encoder effort, so it gets the least.
  bool flat = false;
  // A picture over REDUCED_EFFORT_FROM pixels, and the crops its search runs on (a crop must be
  // encoded as its picture will be), get the reduced effort.
  bool reduced_effort = false;

  Result<Bytes> at(std::uint8_t quality) const {
    const avif_encode::Effort effort = flat             ? avif_encode::Effort::Fastest
                                       : reduced_effort ? avif_encode::Effort::Reduced
                                                        : avif_encode::Effort::Default;
    auto file = avif_encode::encode_with_profiles(image, true, quality, icc, nclx, effort);
    if (!file) return fail(EngineError::encode(std::move(file.error())));
    return std::move(*file);
  }
};

// A picture of one colour is flat, and so is a large one whose every sample spans at most
// FLAT_SPREAD levels: it reads as one flat colour, as a lossy file of one colour decodes (a WebP of
// one colour at 10000 x 9999 came back within 4 levels of it), and the default effort spent over a
// minute searching such a picture at that size. Smaller pictures keep their full search.
constexpr std::uint8_t FLAT_SPREAD = 8;
constexpr std::uint64_t FLAT_SPREAD_PIXELS = 4'194'304;

bool flat_picture(const DecodedImage& image) {
  if (single_colour(image)) return true;
  return image.pixel_count() > FLAT_SPREAD_PIXELS && flat_within(image, FLAT_SPREAD);
}

std::uint64_t kib_rounded_up(std::uint64_t bytes) { return bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0); }

Result<PathOutput> target_size(const PathContext& context, const Encoding& encoding) {
  const std::uint64_t target = context.options.mode.max_bytes;
  if (target == 0) return fail(EngineError::unsupported("目标体积不能为 0"));
  // The largest pictures, unless flat, bisect on a size model of their crops (see
  // modelled_target_size): a full-size encode there takes over ten seconds on two cores, so the
  // search may encode two at most.
  const std::vector<PixelRect> crops = search_crops(encoding.image, context.threads);
  if (encoding.flat && !crops.empty()) {
    // A large flat picture's top quality, which nearly always fits, comes first: each of its files
    // takes seconds at that size, and quality 1's proves nothing that a fitting top quality does not.
    auto top = encoding.at(100);
    if (!top) return fail(top.error());
    if (top->size() <= target) return finish(context, {std::move(*top), ConcreteFormat::Avif, std::nullopt, 100, 1});
  }
  if (!encoding.flat) {
    if (!crops.empty()) {
      std::vector<DecodedImage> pictures;
      for (const PixelRect& rect : crops) pictures.push_back(crop_of(encoding.image, rect));
      const CropBytesAt crop_bytes = [&](std::size_t i, std::uint8_t quality) -> Result<std::uint64_t> {
        const Encoding crop{pictures[i], encoding.icc, encoding.nclx, false, encoding.reduced_effort};
        auto file = crop.at(quality);
        if (!file) return fail(file.error());
        return file->size();
      };
      auto chosen = modelled_target_size(
          target, size_model(encoding.image, crops, crop_bytes, context.threads),
          [&](std::uint8_t quality) { return encoding.at(quality); }, FullEncodeBudget{2, false});
      if (!chosen) return fail(chosen.error());
      return finish(context,
                    {std::move(chosen->bytes), ConcreteFormat::Avif, std::nullopt, chosen->quality, chosen->attempts});
    }
  }
  auto smallest = encoding.at(1);
  if (!smallest) return fail(smallest.error());
  if (smallest->size() > target)
    return fail(EngineError::unsupported(
        format_message("目标体积 {} 字节不可达：此图最低可压至 {} KB", target, kib_rounded_up(smallest->size()))));
  // A flat picture is a few kilobytes at any quality: the top quality is tried next and is nearly
  // always the answer, where a bisection would cost seven more full-size encodes.
  if (encoding.flat) {
    auto top = encoding.at(100);
    if (!top) return fail(top.error());
    if (top->size() <= target) return finish(context, {std::move(*top), ConcreteFormat::Avif, std::nullopt, 100, 2});
  }

  // The highest quality whose file still fits.
  Bytes best = std::move(*smallest);
  std::uint8_t best_quality = 1, lo = 1, hi = 100, probes = 0;
  while (lo < hi && probes < 7) {
    const auto mid = static_cast<std::uint8_t>(lo + (hi - lo + 1) / 2);
    auto file = encoding.at(mid);
    if (!file) return fail(file.error());
    ++probes;
    if (file->size() <= target) {
      best = std::move(*file);
      best_quality = mid;
      lo = mid;
    } else {
      hi = static_cast<std::uint8_t>(mid - 1);
    }
  }
  return finish(context, {std::move(best), ConcreteFormat::Avif, std::nullopt, best_quality,
                          static_cast<std::uint8_t>(1 + probes)});
}

// A flat picture's top-left tile, with the picture's colour facts: an AVIF file of a flat picture
// decodes as flat whatever its size, so the tile scores as the whole picture would (for a picture of
// one colour the tile is exactly that colour).
constexpr std::uint32_t FLAT_TILE = 64;

std::optional<DecodedImage> flat_tile(const DecodedImage& image) {
  if (std::uint64_t{image.width} * image.height <= std::uint64_t{FLAT_TILE} * FLAT_TILE) return std::nullopt;
  return crop_of(image, {0, 0, std::min(image.width, FLAT_TILE), std::min(image.height, FLAT_TILE)});
}

// Searches the band on one picture: each candidate is encoded, decoded and scored against it.
Result<quality::BandResult> search_band(const PathContext& context, const Encoding& encoding, const Band& band) {
  const DecodedImage& image = encoding.image;
  double score = 0.0;
  auto build = [&](std::uint8_t quality) -> Result<Bytes> {
    auto file = encoding.at(quality);
    if (!file) return fail(file.error());
    auto decoded = avif_decode::decode(*file, context.options.limits);
    if (!decoded) return fail(decoded.error());
    auto s = quality::perceptual_score(image, *decoded);
    if (!s) return fail(s.error());
    score = *s;
    return file;
  };
  // The band walk is the palette search's: the top quality first (the result when it misses the
  // target or is the only one), then a bisection for the lowest quality that reaches the target.
  return quality::search_palette_band(build, score, {band.target, band.lo, band.hi});
}

// A large picture is searched on crops of itself (see search_crops), the most detailed first; the
// answer is the quality the most demanding crop needs, encoded once at full size. A later crop only
// raises the quality so far: it is tried at that quality first and searched above it only when it
// misses the target there (each crop probe of a 1-Mpx crop costs about half a second on two
// cores). The score is the lowest a crop reached at the answer.
Result<PathOutput> banded_on_crops(const PathContext& context, const Encoding& whole,
                                   const std::vector<PixelRect>& crops, const Band& band) {
  std::optional<std::uint8_t> quality;
  double score = 0.0;
  std::uint8_t attempts = 0;
  for (const PixelRect& rect : crops) {
    if (quality && *quality >= band.hi) break;
    const DecodedImage crop = crop_of(whole.image, rect);
    const Encoding encoding{crop, whole.icc, whole.nclx, whole.flat, whole.reduced_effort};
    Band rest = band;
    if (quality) {
      auto at = search_band(context, encoding, {*quality, *quality, band.target});
      if (!at) return fail(at.error());
      attempts = quality::add_attempts(attempts, 1);
      if (at->score >= band.target) {
        score = std::min(score, at->score);
        continue;
      }
      rest.lo = static_cast<std::uint8_t>(*quality + 1);
    }
    auto found = search_band(context, encoding, rest);
    if (!found) return fail(found.error());
    attempts = quality::add_attempts(attempts, found->attempts);
    quality = found->quality;
    score = found->score;
  }
  auto file = whole.at(*quality);
  if (!file) return fail(file.error());
  return finish(context, {std::move(*file), ConcreteFormat::Avif, score, *quality, quality::add_attempts(attempts, 1)});
}

Result<PathOutput> banded(const PathContext& context, const Encoding& whole) {
  // A flat picture is searched on a tile of it; only the chosen quality is encoded at full size,
  // once: each encode of a large picture costs seconds, the tile's milliseconds.
  const std::optional<DecodedImage> tile = whole.flat ? flat_tile(whole.image) : std::nullopt;
  const Encoding encoding{tile ? *tile : whole.image, whole.icc, whole.nclx, whole.flat, whole.reduced_effort};
  const DecodedImage& image = encoding.image;
  Band band = band_of(context.options.mode);
  // Smooth images show AVIF's banding and blur early, so they must score higher.
  if (band.lo < band.hi && oklab_step_fraction(image) < 0.003) band.target = std::max(band.target, 0.96);
  if (!tile) {
    const std::vector<PixelRect> crops = search_crops(image, context.threads);
    if (!crops.empty()) return banded_on_crops(context, whole, crops, band);
  }

  auto found = search_band(context, encoding, band);
  if (!found) return fail(found.error());
  if (tile) {
    auto file = whole.at(found->quality);
    if (!file) return fail(file.error());
    found->bytes = std::move(*file);
    found->attempts = quality::add_attempts(found->attempts, 1);
  }
  return finish(context,
                {std::move(found->bytes), ConcreteFormat::Avif, found->score, found->quality, found->attempts});
}

}  // namespace

Result<PathOutput> compress_avif(const PathContext& context, const DecodedImage& image) {
  const CompressOptions& options = context.options;
  const ByteView input = context.input;

  std::optional<heif_support::NclxPtr> nclx;
  if (image.source_format == InputFormat::AVIF) {
    auto read = avif_decode::source_nclx(input);
    if (!read) return fail(read.error());
    nclx = std::move(*read);
  }
  ByteView icc;
  if (image.icc_profile && !options.strip_icc && !icc::is_standard_srgb(*image.icc_profile)) icc = *image.icc_profile;
  const Encoding encoding{image, icc, nclx ? nclx->get() : nullptr, flat_picture(image),
                          image.pixel_count() > REDUCED_EFFORT_FROM};

  switch (options.mode.tag) {
    case QualityTag::Lossless: {
      if (image.source_format != InputFormat::AVIF)
        return fail(EngineError::unsupported(
            "AVIF 编码器当前无法保证 RGBA 逐像素无损；请改用 PNG/TIFF 无损，或选择 AVIF 高保真档"));
      if (auto ok = hand_back_allowed(image.profile_dropped, InputFormat::AVIF); !ok) return fail(ok.error());
      PathOutput out;
      out.data.assign(input.begin(), input.end());
      out.input_size = out.output_size = input.size();
      out.ratio = 1.0;
      out.attempts = 1;
      out.width = image.width;
      out.height = image.height;
      out.format = ConcreteFormat::Avif;
      out.input_format = InputFormat::AVIF;
      return out;
    }
    case QualityTag::TargetSize: return target_size(context, encoding);
    default: return banded(context, encoding);
  }
}

}  // namespace kelvane::pipeline
