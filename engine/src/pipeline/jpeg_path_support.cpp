/*
 * Turns image facts and a mode into search bounds, then settles which encoded file to keep. The
 * two pixel helpers work on raw RGBA in parallel, while the search helpers run one encode after
 * another. Those share a JpegChoice whose bytes, quality and score are replaced together once a
 * candidate is accepted, and whose attempt count only grows. The log filled during the preview
 * search is read again by the full-size check. Errors from an encode or score callback end the
 * search at once and go to the caller.
 */
#include "pipeline/jpeg_path_support.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "base/parallel.h"
#include "base/pixel_bands.h"
#include "jpeg/jpeg_quality.h"

namespace kelvane::pipeline {

namespace {

// How far Extreme's score aim stays below Smart's for the same picture (their base targets, 0.93
// and 0.88, are this far apart).
constexpr double EXTREME_GAP = 0.05;

}  // namespace

// A band whose minimum equals its maximum is a fixed quality: its range and target skip the mode,
// grain and smoothness adjustments, though it still gets a tolerance.
JpegBandPlan jpeg_band_plan(QualityTag mode, quality::QualityBand band, const JpegImageFacts& facts) {
  if (mode == QualityTag::Extreme && band.max_quality > band.min_quality) {
    // Extreme aims below whatever Smart aims at for this picture, its guard included, so that it never
    // keeps more than Smart: a smooth picture raises both aims, a grainy one lowers Smart's, and an
    // Extreme aim above Smart's lowered one kept a larger file. An already-compressed source does not
    // move Extreme's aim.
    JpegImageFacts plain = facts;
    // Cleared so that the Smart plan below always takes the branch that sets a margin and floor,
    // instead of the 0.975 target.
    plain.low_quality_jpeg = false;
    // Recurses once only, since Smart cannot enter this branch.
    const JpegBandPlan smart = jpeg_band_plan(QualityTag::Smart, *quality::quality_band(QualityMode::smart()), plain);
    if (facts.smooth)
      band.min_quality = std::min<std::uint8_t>(band.max_quality, std::max<std::uint8_t>(band.min_quality, 60));
    // Replaces the target passed in. For a smooth picture Smart aims at 0.94 or more, so Extreme
    // aims at 0.89 or more with margin 0.01 + 0.05 = 0.06 and floor 0.85 - 0.05 = 0.80.
    band.target = smart.band.target - EXTREME_GAP;
    return {band, {true, smart.tolerance.margin + EXTREME_GAP, smart.tolerance.floor - EXTREME_GAP}};
  }
  const bool smart = mode == QualityTag::Smart;
  const bool smart_or_fidelity = smart || mode == QualityTag::HighFidelity;
  // Smoothness wins when both facts are set. HighFidelity gets the higher quality range but keeps
  // its target; only Smart's is capped at 0.85.
  if (smart_or_fidelity && facts.grainy && !facts.smooth && band.max_quality > band.min_quality) {
    band.max_quality = std::max<std::uint8_t>(band.max_quality, 95);
    band.min_quality = std::min<std::uint8_t>(band.max_quality, std::max<std::uint8_t>(band.min_quality, 68));
    if (smart) band.target = std::min(band.target, 0.85);
  }
  if (facts.smooth && band.max_quality > band.min_quality) {
    // The outer min keeps the band valid when its top is under 60: 40..55 becomes 55..55, not
    // 60..55.
    band.min_quality = std::min<std::uint8_t>(band.max_quality, std::max<std::uint8_t>(band.min_quality, 60));
    band.target = std::max(band.target, 0.94);
  }
  JpegBandPlan plan{band, {}};
  // This branch leaves the tolerance default-constructed, so the 0.08 margin below never loosens
  // the raised target.
  if (smart_or_fidelity && facts.low_quality_jpeg) {
    plan.band.target = std::max(plan.band.target, 0.975);
  } else {
    const double margin = (mode == QualityTag::HighFidelity || facts.smooth) ? 0.01 : 0.08;
    plan.tolerance = {true, margin, 0.85};
  }
  return plan;
}

bool is_low_quality_jpeg(QualityTag mode, InputFormat source_format, ByteView input) {
  if (mode != QualityTag::Smart && mode != QualityTag::HighFidelity) return false;
  if (source_format != InputFormat::JPEG) return false;
  // A quality that cannot be estimated counts as not low. The comparison is strict: 85 is low, 86
  // is not.
  const std::optional<std::uint8_t> estimate = jpeg_encoder::estimate_quality(input);
  return estimate && *estimate < 86;
}

bool has_translucency(const RgbaImage& image, std::size_t threads) {
  const std::size_t pixels = image.rgba.size() / 4;
  // Parts of at least about 1 M pixels: smaller ones cost more in starting a thread than they save.
  const std::size_t parts = std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(1, pixels >> 20));
  std::atomic<bool> found{false};
  parallel::for_each_index(parts, parts, [&](std::size_t, std::size_t part) {
    // Multiplying before dividing makes each part end exactly where the next starts, so no pixel
    // is missed when the count does not divide evenly.
    const std::size_t end = 4 * (pixels * (part + 1) / parts);
    // Starts on an alpha byte and stays on one, as 4096 is a multiple of 4. The flag is polled
    // once per 1024 pixels, so other parts stop soon after a hit. Relaxed order is enough because
    // the flag guards no other data.
    for (std::size_t i = 4 * (pixels * part / parts) + 3; i < end && !found.load(std::memory_order_relaxed);
         i += 4096) {
      const std::size_t stop = std::min(end, i + 4096);
      for (std::size_t j = i; j < stop; j += 4) {
        if (image.rgba[j] != 255) {
          found.store(true, std::memory_order_relaxed);
          return;
        }
      }
    }
  });
  return found.load();
}

void flatten_onto_white(RgbaImage& image, std::size_t threads) {
  for_each_pixel_banded(image.rgba, threads, [](std::uint8_t* p) {
    const std::uint32_t a = p[3];
    if (a == 255) return;
    // Adding 127 rounds to the nearest value: black at alpha 128 gives (127 * 255 + 0 + 127) / 255
    // = 127. Alpha 0 gives pure white whatever the hidden colour.
    for (std::size_t c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(((255 - a) * 255 + p[c] * a + 127) / 255);
    p[3] = 255;
  });
}

std::optional<std::uint8_t> lowest_logged_quality(const CandidateLog& log, std::uint8_t chosen, double gain,
                                                  double threshold) {
  std::optional<std::uint8_t> lowest;
  for (const QualityScore& entry : log) {
    // The negated comparison also skips a NaN score. The log is in search order, not sorted, so
    // the whole of it is scanned.
    if (entry.quality >= chosen || !(entry.score + gain >= threshold)) continue;
    if (!lowest || entry.quality < *lowest) lowest = entry.quality;
  }
  return lowest;
}

Result<JpegChoice> target_size_search(std::uint64_t max_bytes, const JpegEncodeAt& encode) {
  if (max_bytes == 0) return fail(EngineError::unsupported("目标体积不能为 0"));
  Result<Bytes> smallest = encode(1);
  if (!smallest) return fail(std::move(smallest.error()));
  if (smallest->size() > max_bytes) {
    // Rounds up, so 1025 bytes are reported as 2 KB and the quoted size is never below the real
    // one.
    const std::uint64_t kib = (static_cast<std::uint64_t>(smallest->size()) + 1023) / 1024;
    return fail(
        EngineError::unsupported(format_message("目标体积 {} 字节不可达：此图最低可压至 {} KB", max_bytes, kib)));
  }
  JpegChoice best{std::move(*smallest), 1, std::nullopt, 1};
  // Quality 1 fits, so the answer lies in lo..hi; seven probes always close an interval of 99.
  std::uint32_t lo = 1;
  std::uint32_t hi = 100;
  for (int probes = 0; lo < hi && probes < 7; ++probes) {
    // Rounds up so that the interval always shrinks: with lo 99 and hi 100 it probes 100, where
    // rounding down would probe 99 again. The first probe is 51.
    const std::uint32_t mid = lo + (hi - lo + 1) / 2;
    Result<Bytes> file = encode(static_cast<std::uint8_t>(mid));
    if (!file) return fail(std::move(file.error()));
    best.attempts = quality::add_attempts(best.attempts, 1);
    // Keeps best equal to the file at lo, so the result fits even if sizes do not rise steadily
    // with quality.
    if (file->size() <= max_bytes) {
      best.bytes = std::move(*file);
      best.quality = static_cast<std::uint8_t>(mid);
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return best;
}

Status verify_full_size(JpegChoice& current, double search_score, const quality::QualityBand& band,
                        const CandidateLog& log, const JpegEncodeAt& encode, const JpegScoreFile& score) {
  // A search score above the target does not raise the bar: 0.95 against a target of 0.93 gives a
  // floor of 0.915. A NaN search score makes the later comparisons false, so the file is kept and
  // only its score is updated.
  const double aim =
      (std::isnan(search_score) || std::isnan(band.target)) ? search_score : std::min(search_score, band.target);
  const double floor = aim - 0.015;
  Result<double> full = score(current.bytes);
  if (!full) return fail(std::move(full.error()));
  current.score = *full;

  // The full image scored clearly better than its preview: a lower quality the search already
  // tried may be good enough at full size.
  const double gain = *full - search_score;
  if (gain >= 0.03 && current.quality > band.min_quality) {
    // The gain is only a prediction from the preview. With floor 0.905 and gain 0.04, a logged
    // 0.87 qualifies as 0.91, but the file must still reach the floor when scored at full size.
    if (std::optional<std::uint8_t> lower = lowest_logged_quality(log, current.quality, gain, floor)) {
      Result<Bytes> file = encode(*lower);
      if (!file) return fail(std::move(file.error()));
      Result<double> lower_score = score(*file);
      if (!lower_score) return fail(std::move(lower_score.error()));
      // Counted even when the lower file is then rejected.
      current.attempts = quality::add_attempts(current.attempts, 2);
      if (*lower_score >= floor) {
        current.bytes = std::move(*file);
        current.quality = *lower;
        current.score = *lower_score;
      }
    }
  }
  // The full image scored worse: step up until it reaches the aim or the band's top.
  while (*current.score < floor && current.quality < band.max_quality) {
    const auto next = static_cast<std::uint8_t>(current.quality + 1);
    current.attempts = quality::add_attempts(current.attempts, 1);
    Result<Bytes> file = encode(next);
    if (!file) return fail(std::move(file.error()));
    current.bytes = std::move(*file);
    current.quality = next;
    Result<double> next_score = score(current.bytes);
    if (!next_score) return fail(std::move(next_score.error()));
    current.score = *next_score;
  }
  return {};
}

bool grain_step_down_applies(QualityTag mode, const JpegImageFacts& facts, InputFormat source_format,
                             const JpegChoice& current, std::uint64_t input_size) {
  if (mode != QualityTag::Smart && mode != QualityTag::HighFidelity) return false;
  if (!facts.grainy || facts.smooth || facts.low_quality_jpeg) return false;
  // Requiring 90 or more leaves the step-down at least one quality to try, as it stops at 89.
  if (source_format != InputFormat::JPEG || current.quality < 90) return false;
  return static_cast<double>(current.bytes.size()) >= 0.98 * static_cast<double>(input_size);
}

Status grain_step_down(JpegChoice& current, std::uint64_t input_size, const JpegEncodeAt& encode,
                       const JpegScoreFile& score) {
  const double limit = 0.98 * static_cast<double>(input_size);
  for (int q = current.quality - 1; q >= 89; --q) {
    Result<Bytes> file = encode(static_cast<std::uint8_t>(q));
    if (!file) return fail(std::move(file.error()));
    // Too large a file is passed over without being scored.
    if (static_cast<double>(file->size()) >= limit) continue;
    Result<double> s = score(*file);
    if (!s) return fail(std::move(s.error()));
    if (*s >= 0.85) {
      // Must run before the quality is overwritten: going from 92 to 90 adds (92 - 90) + 1 = 3.
      current.attempts = quality::add_attempts(current.attempts, static_cast<std::uint64_t>(current.quality - q) + 1);
      current.bytes = std::move(*file);
      current.quality = static_cast<std::uint8_t>(q);
      current.score = *s;
    }
    // The first file under the limit decides, even if its score is too low; current then stays as
    // it was.
    return {};
  }
  return {};
}

}  // namespace kelvane::pipeline
