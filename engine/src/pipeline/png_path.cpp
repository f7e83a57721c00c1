#include "pipeline/png_path.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <string>

#include "base/icc.h"
#include "base/parallel.h"
#include "base/trace.h"
#include "pipeline/finish.h"
#include "pipeline/image_analysis.h"
#include "pipeline/lossless_png.h"
#include "pipeline/smart_candidates.h"
#include "pipeline/smart_plan.h"
#include "pipeline/target_size.h"
#include "png/png_encoder.h"

namespace kelvane::pipeline {
namespace {

using deflate::DEFLATE_FAST;
using deflate::DEFLATE_MAX_EFFORT;
using deflate::DEFLATE_STRONG;
using quality::add_attempts;

constexpr std::uint64_t MAX_PREVIEW_PIXELS = 2'097'152;
constexpr std::uint64_t MIN_PREVIEW_PIXELS = 262'144;
constexpr std::uint64_t EXACT_PALETTE_PIXELS = 1'048'576;
// A lossless picture of at most this many pixels (256 x 256) writes its two files one after the
// other (see compress_lossless).
constexpr std::uint64_t SMALL_LOSSLESS_PIXELS = 65'536;

// Every palette candidate of this path: no cap, no refinement, no override, no cache, no banding.
PaletteCandidateSettings path_settings(std::uint8_t quality, const deflate::DeflateOptions& deflate, bool is_flat,
                                       bool large_low_noise, bool translucent, const GradientTileMask* mask,
                                       const PngColorInfo& color) {
  PaletteCandidateSettings settings;
  settings.quality = quality;
  settings.deflate = deflate;
  settings.is_flat = is_flat;
  settings.large_low_noise = large_low_noise;
  settings.translucent = translucent;
  settings.mask = mask;
  settings.icc = color.icc_view();
  settings.color = color.color;
  return settings;
}

// Bit depth from the IHDR of a PNG file; 0 when the bytes do not start like one.
std::uint8_t png_bit_depth(ByteView input) {
  static constexpr std::uint8_t HEAD[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  if (input.size() < 29 || !std::equal(std::begin(HEAD), std::end(HEAD), input.begin())) return 0;
  return input[24];
}

// A picture of one colour is exactly a one-entry palette at bit depth 1, the smallest PNG of it in
// every mode: no histogram, quantising, dithering or scoring, and index rows of one bit per pixel
// rather than the byte per pixel of the palette paths. Its score is 1: the file is lossless.
Result<PathOutput> compress_single_colour(const PathContext& context, const DecodedImage& image,
                                          const PngColorInfo& color, std::uint32_t rgba) {
  png_encoder::IndexedRows packed;
  packed.depth = 1;
  packed.row_bytes = (std::size_t{image.width} + 7) / 8;
  packed.rows.assign(packed.row_bytes * image.height, 0);
  packed.plte = {static_cast<std::uint8_t>(rgba), static_cast<std::uint8_t>(rgba >> 8),
                 static_cast<std::uint8_t>(rgba >> 16)};
  const auto alpha = static_cast<std::uint8_t>(rgba >> 24);
  if (alpha != 255) packed.trns = {alpha};
  Bytes png = png_encoder::write_indexed(packed, image.width, image.height, png_encoder::RowFilter::None,
                                         color.icc_view(), color.color, DEFLATE_STRONG);
  return finish(context, {std::move(png), ConcreteFormat::Png, 1.0, std::nullopt, 1});
}

}  // namespace

Result<Bytes> plain_lossless_png(const DecodedImage& image, const PngColorInfo& color, const PaletteImageFacts& facts,
                                 const std::atomic<std::uint64_t>* rival) {
  deflate::SizeCap cap;
  cap.shared = rival;
  std::optional<Bytes> indexed;
  const histogram::Histogram& hist2 = facts.histogram2();
  if (hist2.size() <= 256 && image.pixel_count() <= EXACT_PALETTE_PIXELS) {
    std::vector<std::uint32_t> colours;
    std::vector<quantize::PaletteEntry> entries;
    for (const auto& wc : hist2.to_weighted_colors()) {
      colours.push_back(wc.color);
      entries.push_back(quantize::PaletteEntry::from_rgba(wc.color));
    }
    std::optional<Bytes> map;
    if (!entries.empty() && quantize::Palette::sort_and_remap(entries)) map = exact_index_map(colours, image);
    if (map) {
      auto png = png_encoder::encode_indexed(*map, image.width, image.height, colours, color.icc_view(), color.color,
                                             DEFLATE_STRONG, false, false, rival ? &cap : nullptr);
      if (!png) return fail(std::move(png.error()));
      if (!png->empty()) indexed = std::move(*png);
    }
  }
  // The RGBA file is only taken when strictly smaller than the palette file.
  if (indexed) cap.limit = indexed->size() - 1;
  auto truecolour =
      png_encoder::encode_rgba(image, color.icc_view(), color.color, DEFLATE_STRONG, rival || indexed ? &cap : nullptr);
  if (!truecolour) return fail(std::move(truecolour.error()));
  if (truecolour->empty()) return indexed ? std::move(*indexed) : Bytes{};
  return (!indexed || truecolour->size() < indexed->size()) ? std::move(*truecolour) : std::move(*indexed);
}

namespace {

// The picture's colours alone: all a lossless file needs of its facts.
PaletteImageFacts colour_facts(const RgbaImage& image) {
  PaletteImageFacts f;
  f.histogram = palette_histogram(image);
  f.colours = f.histogram.size();
  return f;
}

// Whether the search's trials put its pair far ahead of the plain file: a palette pair where the
// plain file has only its RGBA rows (the same colours at four bytes a pixel; on Spring 37959 bytes
// against 69956), or a pair more than 12.5 % below the best of the plain file's pairs they tried.
// The plain file's own settings are stronger than the trials', but the searched pair's full write
// is stronger still.
bool plain_far_behind(const LosslessPng& trials, const std::vector<LosslessChoice>& held) {
  if (std::find(held.begin(), held.end(), trials.choice) != held.end()) return false;
  auto palette = [](LosslessLayout l) {
    return l == LosslessLayout::Palette || l == LosslessLayout::PaletteByBrightness;
  };
  if (palette(trials.choice.layout) &&
      std::none_of(held.begin(), held.end(), [&](const LosslessChoice& c) { return palette(c.layout); }))
    return true;
  std::optional<std::uint64_t> chosen, plain;
  for (const LosslessTrial& t : trials.trials) {
    if (t.choice == trials.choice && !t.stopped && !t.sampled_out) chosen = t.estimate;
    if (std::find(held.begin(), held.end(), t.choice) != held.end())
      plain = std::min(plain.value_or(UINT64_MAX), t.estimate);
  }
  return chosen && plain && *chosen * 8 < *plain * 7;
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

Result<PathOutput> compress_lossless(const PathContext& context, const DecodedImage& image, const PngColorInfo& color) {
  // Samples narrowed from 16 bits cannot come back: a lossless call keeps such a source whenever
  // the plan lets it.
  if (context.source_format == InputFormat::PNG && png_bit_depth(context.input) == 16)
    if (auto source = strip_source_metadata(context.plan, context.plan.strip_icc, context.input, InputFormat::PNG))
      return finish(context, {std::move(*source), ConcreteFormat::Png, std::nullopt, std::nullopt, 1});

  // The plain file is made beside the search for a smaller one (on a second thread when
  // the call may use one and the picture is not small); a searched file wins only when strictly
  // smaller.
  const LosslessFacts lossless = lossless_facts(image);
  // The plain file's palette needs the exact colours of every pixel, at most 256 of them: without
  // an exact palette its histogram could only lead to a map that fails, so it is not gathered.
  const PaletteImageFacts facts = lossless.palette ? colour_facts(image) : PaletteImageFacts{};
  // A very large picture has its searched pair written alone, in slices on the call's threads: the
  // plain file beside it would cost as much again, and its RGBA rows can only tie with the search's
  // trial of the same pair. The plain file stays the answer should the search fail.
  if (image.pixel_count() >= LOSSLESS_SLICED_PIXELS) {
    const auto start = std::chrono::steady_clock::now();
    // The call's share of the processors: its searches take half of it.
    auto alone = smallest_lossless_png(image, lossless, color.icc_view(), color.color, DEFLATE_STRONG, {}, nullptr,
                                       std::max<std::size_t>(2 * context.threads, 1));
    if (trace::enabled())
      trace::emit("lossless: sliced search " + std::to_string(std::lround(ms_since(start))) + " ms" +
                  (alone ? describe(*alone) : std::string(" failed")));
    if (alone && !alone->png.empty())
      return finish(context, {std::move(alone->png), ConcreteFormat::Png, std::nullopt, std::nullopt, 1});
    auto plain = plain_lossless_png(image, color, facts, nullptr);
    if (!plain) return fail(std::move(plain.error()));
    return finish(context, {std::move(*plain), ConcreteFormat::Png, std::nullopt, std::nullopt, 1});
  }
  std::vector<LosslessChoice> held{{LosslessLayout::Rgba, png_encoder::RowFilter::MinimumSum}};
  const bool plain_has_palette = facts.histogram2().size() <= 256 && image.pixel_count() <= EXACT_PALETTE_PIXELS &&
                                 lossless.palette &&
                                 std::none_of(lossless.palette->colours.begin(), lossless.palette->colours.end(),
                                              [](std::uint32_t c) { return c >> 24 == 0 && (c & 0xFFFFFF) != 0; });
  if (plain_has_palette) held.push_back({LosslessLayout::Palette, png_encoder::RowFilter::None});
  // Whichever file is finished first tells the other write when to stop: the plain file loses once
  // it is sure to be larger than the searched one, the searched file once it cannot be strictly
  // smaller than the plain one. Each stops only when sure to lose, so the choice is the same as
  // with both files written in full.
  std::atomic<std::uint64_t> searched_size{UINT64_MAX}, plain_size_less_one{UINT64_MAX};
  std::optional<Result<Bytes>> first;
  std::optional<Result<LosslessPng>> searched;
  double first_ms = 0, searched_ms = 0;
  // Side by side, the plain file starts once the search's trials are over, and where those put the
  // searched pair far ahead of the plain file's own pairs it waits for the searched file too, then
  // stops once sure to lose to it (Spring, Arc, Silk: at about half of their plain files' work).
  const bool side_by_side = context.threads >= 2 && image.pixel_count() > SMALL_LOSSLESS_PIXELS;
  std::promise<bool> plain_waits;
  std::promise<void> search_over;
  // Taken before either thread starts: a promise hands out its future once, and not in step with
  // its other thread's setting it.
  std::future<bool> waits = plain_waits.get_future();
  std::future<void> over = search_over.get_future();
  auto work = [&](std::size_t i) {
    if (i == 0 && side_by_side && waits.get()) over.wait();
    const auto start = std::chrono::steady_clock::now();
    if (i == 0) {
      first = plain_lossless_png(image, color, facts, &searched_size);
      if (*first && !(*first)->empty()) plain_size_less_one = (*first)->size() - 1;
      first_ms = ms_since(start);
    } else {
      // However the search ends, the plain file is told when to start.
      struct Release {
        std::promise<bool>& waits;
        std::promise<void>& over;
        bool decided = false;
        ~Release() {
          if (!decided) waits.set_value(false);
          over.set_value();
        }
      } release{plain_waits, search_over};
      auto trials_done = [&](const LosslessPng& trials) {
        if (!side_by_side) return;
        release.decided = true;
        plain_waits.set_value(plain_far_behind(trials, held));
      };
      searched = smallest_lossless_png(image, lossless, color.icc_view(), color.color, DEFLATE_STRONG, held,
                                       &plain_size_less_one, 1, trials_done);
      if (*searched && !(*searched)->png.empty()) searched_size = (*searched)->png.size();
      searched_ms = ms_since(start);
    }
  };
  // On a small picture the two files follow each other even when the call may use two threads: the
  // whole call takes a few tens of milliseconds there, and the plain file, written second, stops
  // once sure to lose to the searched one instead of running to its end (2zinnias-i and
  // map-lic-text-lg: 7-8 % of the call's instructions, for a few milliseconds more of waiting).
  if (side_by_side) {
    const auto errors = parallel::run_scoped(2, work);
    if (errors[0]) return fail(EngineError::encode("无损编码线程失败"));
    if (errors[1]) searched.reset();
  } else {
    // The searched file usually wins, so it goes first and the plain write usually stops early.
    work(1);
    work(0);
  }
  if (!*first) return fail(std::move(first->error()));
  Bytes chosen = std::move(**first);
  // The search is an optional improvement: its failure keeps the plain file.
  const bool has_searched = searched && *searched && !(*searched)->png.empty();
  const bool won = has_searched && (chosen.empty() || (*searched)->png.size() < chosen.size());
  if (chosen.empty() && !won) return fail(EngineError::encode("无损编码失败"));
  if (trace::enabled()) {
    std::string text = "lossless: plain ";
    if (chosen.empty())
      text.append("given up");
    else
      text.append(std::to_string(chosen.size())).append(" B");
    text.append(" in ").append(std::to_string(std::lround(first_ms)));
    text.append(" ms; search ").append(std::to_string(std::lround(searched_ms))).append(" ms");
    if (searched && *searched) text.append(describe(**searched));
    text.append(won ? " -> searched file" : " -> plain");
    trace::emit(text);
  }
  if (won) chosen = std::move((*searched)->png);
  return finish(context, {std::move(chosen), ConcreteFormat::Png, std::nullopt, std::nullopt, 1});
}

Result<PathOutput> compress_target_size(const PathContext& context, const DecodedImage& image,
                                        const PngColorInfo& color, const PaletteImageFacts& facts,
                                        std::uint64_t max_bytes) {
  if (max_bytes == 0) return fail(EngineError::unsupported("目标体积不能为 0"));
  const TargetState state{image, facts, color};
  // The largest pictures bisect on a size model of their crops (see modelled_target_size), each crop
  // drawn with the palette the whole picture's histogram gives at that quality.
  if (const std::vector<PixelRect> crops = search_crops(image, context.threads); !crops.empty()) {
    std::vector<RgbaImage> pictures;
    for (const PixelRect& rect : crops) pictures.push_back(crop_of(image, rect));
    const CropBytesAt crop_bytes = [&](std::size_t i, std::uint8_t quality) -> Result<std::uint64_t> {
      auto candidate = build_palette_candidate(pictures[i], facts.histogram2(),
                                               path_settings(quality, DEFLATE_STRONG, facts.is_flat,
                                                             facts.large_low_noise, facts.translucent, nullptr, color));
      if (!candidate) return fail(std::move(candidate.error()));
      return candidate->png.size();
    };
    auto chosen = modelled_target_size(
        max_bytes, size_model(image, crops, crop_bytes, context.threads),
        [&](std::uint8_t quality) { return target_size_candidate(state, quality); }, FullEncodeBudget{3, true});
    if (!chosen) return fail(std::move(chosen.error()));
    return finish(context,
                  {std::move(chosen->bytes), ConcreteFormat::Png, std::nullopt, chosen->quality, chosen->attempts});
  }
  auto lowest = target_size_candidate(state, 1);
  if (!lowest) return fail(std::move(lowest.error()));
  if (lowest->size() > max_bytes)
    return fail(EngineError::unsupported(format_message("目标体积 {} 字节不可达：此图最低可压至 {} KB", max_bytes,
                                                        (std::uint64_t{lowest->size()} + 1023) / 1024)));
  Bytes best = std::move(*lowest);
  std::uint8_t best_quality = 1, lo = 1, hi = 100;
  std::uint8_t probes = 0;
  while (lo < hi && probes < 7) {
    const std::uint8_t mid = static_cast<std::uint8_t>(lo + (hi - lo + 1) / 2);
    ++probes;
    auto candidate = target_size_candidate(state, mid);
    if (!candidate) return fail(std::move(candidate.error()));
    if (candidate->size() > max_bytes) {
      hi = static_cast<std::uint8_t>(mid - 1);
    } else {
      best = std::move(*candidate);
      best_quality = mid;
      lo = mid;
    }
  }
  return finish(context, {std::move(best), ConcreteFormat::Png, std::nullopt, best_quality,
                          static_cast<std::uint8_t>(1 + probes)});
}

double best_memo_score(const ProbeMemo& memo) {
  double best = -INFINITY;
  for (const auto& [key, record] : memo) best = std::max(best, record.score);
  return best;
}

// The smallest remembered probe (the higher quality on equal sizes) among those scoring at least
// the threshold.
std::optional<std::uint8_t> smallest_reaching(const ProbeMemo& memo, double threshold) {
  const ProbeRecord* chosen = nullptr;
  for (const auto& [key, record] : memo) {
    if (!(record.score >= threshold)) continue;
    if (!chosen || record.png_size < chosen->png_size ||
        (record.png_size == chosen->png_size && record.quality > chosen->quality))
      chosen = &record;
  }
  if (!chosen) return std::nullopt;
  return chosen->quality;
}

// The best-scoring remembered probe (fewer bytes, then the higher quality, on equal scores).
std::optional<std::uint8_t> best_scoring(const ProbeMemo& memo) {
  const ProbeRecord* chosen = nullptr;
  for (const auto& [key, record] : memo) {
    if (!chosen || record.score > chosen->score ||
        (record.score == chosen->score && (record.png_size < chosen->png_size ||
                                           (record.png_size == chosen->png_size && record.quality > chosen->quality))))
      chosen = &record;
  }
  if (!chosen) return std::nullopt;
  return chosen->quality;
}

// The dithering flags a final candidate was built with, so later steps can rebuild it exactly.
struct CandidateFlags {
  bool is_flat = false;
  bool translucent = false;
  const GradientTileMask* mask = nullptr;
};

Result<PathOutput> compress_searched(const PathContext& context, const DecodedImage& image, const PngColorInfo& color,
                                     const PaletteImageFacts& facts, QualityTag tag, const ModeBands& bands) {
  const histogram::Histogram& hist2 = facts.histogram2();
  std::uint64_t budget = MAX_PREVIEW_PIXELS;
  if (facts.step_fraction < 0.01) {
    const std::uint64_t colours = std::max<std::uint64_t>(hist2.size(), 1);
    budget = std::clamp<std::uint64_t>((std::uint64_t{1} << 31) / colours, MIN_PREVIEW_PIXELS, MAX_PREVIEW_PIXELS);
  }
  const std::optional<RgbaImage> preview = sampled_preview(image, budget);
  std::optional<GradientTileMask> preview_mask;
  const GradientTileMask* search_mask = facts.mask_ptr();
  if (preview) {
    if (!facts.is_flat) preview_mask = gradient_tile_mask(*preview);
    search_mask = preview_mask ? &*preview_mask : nullptr;
  }

  ProbeState state{
      preview ? *preview : image, hist2, search_mask, color, facts.is_flat, facts.large_low_noise, facts.translucent,
      facts.smooth_weighted,      bands, {},          1.0};
  const quality::PaletteCandidateBuilder probe = [&](std::uint8_t q) { return encode_palette_png_at(state, q); };

  auto first = quality::search_palette_band(probe, state.score_cell, bands.first);
  if (!first) return fail(std::move(first.error()));
  std::uint8_t quality = first->quality;
  std::uint8_t search_attempts = first->attempts;
  double floor = bands.first.target;
  if (bands.first.min_quality != bands.first.max_quality && first->score >= bands.first.target) {
    const double threshold = std::max(bands.first.target, best_memo_score(state.memo) - 0.01);
    quality = smallest_reaching(state.memo, threshold).value_or(quality);
    floor = threshold;
  }
  if (tag == QualityTag::HighFidelity) quality = best_scoring(state.memo).value_or(quality);

  const std::uint8_t q1 = quality;
  if (tag == QualityTag::Extreme) {
    const quality::QualityBand second_band{bands.own.target, bands.own.min_quality, bands.first.min_quality};
    auto second = quality::search_palette_band(probe, state.score_cell, second_band);
    if (!second) return fail(std::move(second.error()));
    search_attempts = add_attempts(search_attempts, second->attempts);
    const double best = best_memo_score(state.memo);
    const double threshold = bands.own.target > best ? best - 0.01 : bands.own.target;
    quality = smallest_reaching(state.memo, threshold).value_or(quality);
    floor = threshold;
  }

  const deflate::DeflateOptions final_deflate = facts.large_low_noise ? DEFLATE_FAST : DEFLATE_STRONG;
  auto build = [&](std::uint8_t q, const deflate::DeflateOptions& d, const CandidateFlags& flags) {
    PaletteCandidateSettings settings =
        path_settings(q, d, flags.is_flat, facts.large_low_noise, flags.translucent, flags.mask, color);
    // The call's share of the processors: its searches take half of it.
    settings.large_picture_threads = std::max<std::size_t>(2 * context.threads, 1);
    return build_palette_candidate(image, hist2, settings);
  };
  const CandidateFlags first_flags{facts.is_flat, facts.translucent, facts.mask_ptr()};
  CandidateFlags flags = first_flags;

  auto current = build(quality, final_deflate, flags);
  if (!current) return fail(std::move(current.error()));
  std::uint8_t attempts = add_attempts(search_attempts, 1);

  // The retries below are optional improvements: a failure of one keeps the candidate in hand.
  if (tag == QualityTag::Extreme && quality != q1) {
    attempts = add_attempts(search_attempts, 2);
    auto other = build(q1, final_deflate, flags);
    if (other && other->png.size() < current->png.size()) {
      current = std::move(other);
      quality = q1;
    }
  }
  if (floor > current->score && !flags.is_flat) {
    attempts = add_attempts(attempts, 1);
    const CandidateFlags flat{true, false, nullptr};
    auto retry = build(quality, final_deflate, flat);
    if (retry && retry->score > current->score) {
      current = std::move(retry);
      flags = flat;
    }
  }
  if (preview && floor > current->score && quality != bands.first.max_quality) {
    attempts = add_attempts(attempts, 1);
    auto top = build(bands.first.max_quality, final_deflate, first_flags);
    if (top) {
      current = std::move(top);
      quality = bands.first.max_quality;
      flags = first_flags;
    }
  }
  if (tag == QualityTag::Extreme && !facts.large_low_noise) {
    // The builder is deterministic, so rebuilding the current candidate with the strongest DEFLATE
    // is writing its palette and indices again: same pixels, same score. The settings of Smart's
    // final palette write are tried too, so that on the same pixels Extreme's file is never the
    // larger one.
    std::vector<std::uint32_t> colours;
    for (const auto& e : current->palette.entries()) colours.push_back(e.color);
    const auto rewrite = [&](const deflate::DeflateOptions& deflate, bool filter_rows) {
      auto smaller = png_encoder::encode_indexed(current->indices, image.width, image.height, colours, color.icc_view(),
                                                 color.color, deflate, current->usage_order, filter_rows);
      if (smaller && smaller->size() < current->png.size()) current->png = std::move(*smaller);
    };
    rewrite(DEFLATE_MAX_EFFORT, false);
    if (const auto smart = pipeline::final_deflate(image.pixel_count(), facts.smooth_weighted)) {
      rewrite(*smart, false);
      if (image.pixel_count() <= SMART_FILTERED_PALETTE_PIXELS) rewrite(deflate::DEFLATE_STRONG, true);
    }
    // A picture of at most 256 colours may come out of Smart as its exact palette file, written
    // with its own palette order: Extreme takes that file where it is the smaller one, so that it
    // is never larger than Smart's lossless answer.
    if (facts.colours <= 256)
      if (auto exact = exact_palette_png(image, color.icc_view(), current->png.size()))
        return finish(context,
                      {std::move(*exact), ConcreteFormat::Png, std::nullopt, std::nullopt, add_attempts(attempts, 1)});
  }
  return finish(context, {std::move(current->png), ConcreteFormat::Png, current->score, quality, attempts});
}

}  // namespace

PngColorInfo png_color_info(const DecodedImage& image, const CompressOptions& options) {
  PngColorInfo info;
  if (image.icc_profile && !options.strip_icc && !icc::is_standard_srgb(*image.icc_profile))
    info.icc = image.icc_profile;
  info.color = image.png_color;
  return info;
}

bool is_translucent(const RgbaImage& image) {
  const std::uint64_t w = image.width, h = image.height;
  if (image.rgba.size() < w * h * 4) return false;
  const std::uint64_t step = std::max<std::uint64_t>(
      1, static_cast<std::uint64_t>(std::ceil(std::sqrt(static_cast<double>(w * h) / 200000.0))));
  std::uint64_t samples = 0, partial = 0;
  for (std::uint64_t y = 0; y < h; y += step) {
    for (std::uint64_t x = 0; x < w; x += step) {
      const std::uint8_t alpha = image.rgba[(y * w + x) * 4 + 3];
      ++samples;
      partial += alpha != 0 && alpha != 255;
    }
  }
  return samples > 0 && static_cast<double>(partial) / static_cast<double>(samples) >= 0.05;
}

PaletteImageFacts palette_image_facts(const RgbaImage& image, bool want_mask) {
  PaletteImageFacts f = colour_facts(image);
  f.step_fraction = oklab_step_fraction(image);
  f.is_flat = f.step_fraction < 0.003;
  f.large_low_noise = f.step_fraction < 0.01 && f.colours > 4096;
  f.translucent = f.is_flat && f.colours <= 4096 && is_translucent(image);
  f.smooth_weighted = !f.translucent && !f.is_flat && f.colours > 50'000;
  if (f.smooth_weighted) f.smoothness = smoothness_histogram(image);
  if (want_mask && !f.is_flat) f.mask = gradient_tile_mask(image);
  return f;
}

Result<ModeBands> mode_bands(const QualityMode& mode) {
  auto own = quality::quality_band(mode);
  if (!own) return fail(std::move(own.error()));
  if (mode.tag != QualityTag::Extreme) return ModeBands{*own, *own};
  auto first = quality::quality_band(QualityMode::smart());
  if (!first) return fail(std::move(first.error()));
  return ModeBands{*own, *first};
}

std::uint8_t probe_quality(const ProbeState& state, std::uint8_t quality) {
  const auto& own = state.bands.own;
  if (state.large_low_noise && own.min_quality != own.max_quality) {
    quality = static_cast<std::uint8_t>(quality / 8 * 8);
    quality = std::max(own.min_quality, std::min(quality, state.bands.first.max_quality));
  }
  return quality;
}

ProbeKey probe_key(const ProbeState& state, std::uint8_t quality) {
  const std::uint8_t q = std::clamp<std::uint8_t>(quality, 1, 100);
  DitherClass cls;
  cls.is_flat = state.is_flat;
  cls.large_low_noise = state.large_low_noise;
  cls.translucent = state.translucent;
  cls.smooth_weighted = state.smooth_weighted;
  const DitherSettings d = dither_settings(q, cls);
  ProbeKey key;
  key.palette_size = palette_size_for_quality(q);
  key.dither_percent = static_cast<std::uint8_t>(std::clamp(100.0f * d.strength, 0.0f, 255.0f));
  key.noise_per_mille = static_cast<std::uint16_t>(1000.0f * d.noise);
  return key;
}

Result<Bytes> encode_palette_png_at(ProbeState& state, std::uint8_t quality) {
  const std::uint8_t q = std::clamp<std::uint8_t>(probe_quality(state, quality), 1, 100);
  const ProbeKey key = probe_key(state, q);
  if (auto hit = state.memo.find(key); hit != state.memo.end()) {
    // The search only compares sizes and scores, so a placeholder of the right size will do.
    state.score_cell = hit->second.score;
    return Bytes(static_cast<std::size_t>(hit->second.png_size), 0);
  }
  auto candidate = build_palette_candidate(
      state.image, state.histogram,
      path_settings(q, DEFLATE_FAST, state.is_flat, state.large_low_noise, state.translucent, state.mask, state.color));
  if (!candidate) return fail(std::move(candidate.error()));
  state.score_cell = candidate->score;
  state.memo[key] = ProbeRecord{candidate->png.size(), q, candidate->score};
  return std::move(candidate->png);
}

Result<Bytes> target_size_candidate(const TargetState& state, std::uint8_t quality) {
  const PaletteImageFacts& f = state.facts;
  auto candidate = build_palette_candidate(
      state.image, f.histogram2(),
      path_settings(quality, DEFLATE_STRONG, f.is_flat, f.large_low_noise, f.translucent, f.mask_ptr(), state.color));
  if (!candidate) return fail(std::move(candidate.error()));
  return std::move(candidate->png);
}

Result<PathOutput> compress_png(const PathContext& context, const DecodedImage& image) {
  const CompressOptions& options = context.options;
  const PngColorInfo color = png_color_info(image, options);
  const QualityTag tag = options.mode.tag;
  if (tag == QualityTag::TargetSize && options.mode.max_bytes == 0)
    return fail(EngineError::unsupported("目标体积不能为 0"));
  if (auto one = single_colour(image)) {
    auto out = compress_single_colour(context, image, color, *one);
    if (!out || tag != QualityTag::TargetSize || out->data.size() <= options.mode.max_bytes) return out;
  }
  if (tag == QualityTag::Lossless) {
    // A lossless file needs only the picture's colours: the flatness and smoothness measures (a
    // colour conversion of every sampled pixel) serve the palette search. The smoothness histogram
    // replaces the colours only on pictures of more than 50,000 colours, far more than a palette
    // file can hold, so the lossless files are the same.
    return compress_lossless(context, image, color);
  }
  const PaletteImageFacts facts = palette_image_facts(image, true);
  if (tag == QualityTag::TargetSize) return compress_target_size(context, image, color, facts, options.mode.max_bytes);
  const Result<ModeBands> bands = mode_bands(options.mode);
  if (!bands) return fail(bands.error());
  return compress_searched(context, image, color, facts, tag, *bands);
}

}  // namespace kelvane::pipeline
