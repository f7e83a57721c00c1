/*
 * Turns analysis numbers into decisions, keeping no state between calls. The gentle step fraction,
 * the other step measure and the colour count go into smart_plan, whose order still matters after
 * the trials have run, because choose_candidate favours earlier entries of nearly equal size.
 * banding_limit and score_target feed meets_targets, which choose_candidate applies to the
 * measured figures. The remaining functions work from pixel counts, file sizes or grey levels and
 * settle the exact-palette, lossless and final-write questions.
 */
#include "pipeline/smart_plan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <functional>

#include "quality/quality.h"

namespace kelvane::pipeline {

std::string_view kind_name(CandidateKind kind) {
  switch (kind) {
    case CandidateKind::PlainPalette: return "plain-palette";
    case CandidateKind::DitheredPalette: return "dithered-palette";
    case CandidateKind::RefinedPalette: return "refined-palette";
    case CandidateKind::LosslessPng: return "lossless-png";
    case CandidateKind::WebpPath: return "webp-path";
    case CandidateKind::JpegPath: return "jpeg-path";
  }
  return "unknown";
}

bool is_palette_kind(CandidateKind kind) {
  return kind == CandidateKind::PlainPalette || kind == CandidateKind::DitheredPalette ||
         kind == CandidateKind::RefinedPalette;
}

double gentle_step_fraction(const RgbaImage& image) {
  quality::BlockMeans blocks = quality::block_means(image, quality::WHITE_BACKGROUND);
  // A single row or column of blocks would still have pairs, but it is reported as 0, which stays
  // below the 0.12 that smart_plan asks for before it tries refined palettes.
  if (blocks.cols < 2 || blocks.rows < 2) return 0.0;
  const std::size_t cols = blocks.cols;
  const std::size_t rows = blocks.rows;
  std::uint64_t pairs = 0;
  std::uint64_t gentle = 0;
  auto visit = [&](const Oklab& p, const Oklab& q) {
    const float dL = p.L - q.L;
    const float da = p.a - q.a;
    const float db = p.b - q.b;
    const float d = std::sqrt(dL * dL + da * da + db * db);
    ++pairs;
    // Flatter and steeper pairs are not gentle, yet they stay in the total and so dilute the
    // fraction.
    if (d >= 0.0005f && d < 0.0035f) ++gentle;
  };
  for (std::size_t y = 0; y < rows; ++y) {
    for (std::size_t x = 0; x < cols; ++x) {
      const std::size_t k = y * cols + x;
      // Looking only right and down visits each neighbouring pair once: a 3 x 2 grid gives 4
      // horizontal and 3 vertical pairs.
      if (x + 1 < cols) visit(blocks.means[k], blocks.means[k + 1]);
      if (y + 1 < rows) visit(blocks.means[k], blocks.means[k + cols]);
    }
  }
  return pairs == 0 ? 0.0 : static_cast<double>(gentle) / static_cast<double>(pairs);
}

std::vector<CandidateSpec> smart_plan(ConcreteFormat base, std::uint64_t colours, double gentle, double steps) {
  using K = CandidateKind;
  switch (base) {
    case ConcreteFormat::Webp: return {{K::WebpPath, 0, 0}};
    case ConcreteFormat::Jpeg: return {{K::JpegPath, 0, 0}};
    case ConcreteFormat::Png: break;
    // An empty plan leads choose_candidate to return no winner.
    default: return {};
  }
  auto plain = [](std::uint16_t cap) { return CandidateSpec{K::PlainPalette, 0, cap}; };
  if (colours <= 4096) {
    // 400 colours start at cap 32 whatever the steps value; 3000 colours do so only while steps is
    // under 0.12, and otherwise begin at 128.
    if (colours < 512 || steps < 0.12) return {plain(32), plain(64), plain(128)};
    return {plain(128), plain(256)};
  }
  if (colours <= 50'000) return {plain(64), plain(128), plain(256)};
  // From here on there are more than 50,000 colours. With gentle 0.2 and steps 0.1 the plan is
  // refined variant 1, refined variant 0, then plain 256; raising steps to 0.15 puts the dithered
  // trial before the plain one.
  if (gentle >= 0.12) {
    std::vector<CandidateSpec> plan{{K::RefinedPalette, 1, 256}, {K::RefinedPalette, 0, 256}};
    if (steps >= 0.15) plan.push_back({K::DitheredPalette, 0, 256});
    plan.push_back(plain(256));
    return plan;
  }
  if (steps >= 0.15) return {{K::DitheredPalette, 0, 256}, plain(256)};
  return {plain(64), plain(128), plain(256)};
}

double banding_limit(const CandidateSpec& spec) {
  switch (spec.kind) {
    case CandidateKind::DitheredPalette: return 1.1;
    case CandidateKind::RefinedPalette: return spec.variant == 1 ? 0.75 : 0.58;
    default: return 0.58;
  }
}

double score_target(const CandidateSpec& spec, std::uint64_t work_colours) {
  // A palette that really drops colours must look almost identical to pass.
  const bool strict = spec.cap < 256 && work_colours > spec.cap;
  // With 100 work colours, cap 64 is strict and needs 0.98, while cap 128 can hold them all and
  // needs 0.93. Kinds with cap 0 also come out strict once there is a colour, but their branch
  // ignores the flag.
  switch (spec.kind) {
    case CandidateKind::DitheredPalette: return 0.9;
    case CandidateKind::RefinedPalette:
      if (spec.variant == 1) return 0.84;
      return strict ? 0.98 : 0.93;
    case CandidateKind::PlainPalette: return strict ? 0.98 : 0.93;
    default: return 0.93;
  }
}

bool meets_targets(const CandidateSpec& spec, std::uint64_t work_colours, double banding, double score) {
  // Both bounds are inclusive, and a NaN figure fails its comparison, so such a candidate is not
  // acceptable.
  return banding <= banding_limit(spec) && score >= score_target(spec, work_colours);
}

std::optional<std::uint8_t> floor_top_quality(CandidateKind kind) {
  switch (kind) {
    case CandidateKind::JpegPath: return 95;
    case CandidateKind::WebpPath: return 90;
    default: return std::nullopt;
  }
}

std::optional<SmartChoice> choose_candidate(std::span<const CandidateFigures> candidates, std::uint64_t work_colours) {
  if (candidates.empty()) return std::nullopt;
  auto acceptable = [&](const CandidateFigures& c) { return meets_targets(c.spec, work_colours, c.banding, c.score); };
  std::optional<std::uint64_t> smallest;
  for (const auto& c : candidates)
    if (acceptable(c)) smallest = std::min(smallest.value_or(c.output_size), c.output_size);
  if (smallest) {
    // Half a percent of slack lets an earlier (usually gentler) candidate win over a marginally
    // smaller later one.
    const auto limit = static_cast<std::uint64_t>(std::floor(static_cast<double>(*smallest) * 1.005));
    // With 10,030 bytes listed before 10,000, the limit is about 10,050 and the first one wins.
    // The smallest candidate always fits its own limit, so this loop returns whenever it is
    // entered.
    for (std::size_t i = 0; i < candidates.size(); ++i)
      if (acceptable(candidates[i]) && candidates[i].output_size <= limit) return SmartChoice{i, true};
  }
  if (candidates.size() == 1) return SmartChoice{0, false};
  // std::strong_order ranks every double, NaN included, so the comparison always has a definite
  // answer; the >= is what hands ties to the later candidate.
  std::size_t best = 0;
  for (std::size_t i = 1; i < candidates.size(); ++i)
    if (std::strong_order(candidates[i].score, candidates[best].score) >= 0) best = i;
  return SmartChoice{best, false};
}

bool grey_levels_spread(const RgbaImage& image) {
  std::array<std::uint64_t, 256> levels{};
  const std::uint8_t* p = image.rgba.data();
  const std::size_t n = image.rgba.size() / 4;
  for (std::size_t i = 0; i < n; ++i, p += 4) {
    // One coloured or not fully opaque pixel settles the answer, so the histogram only ever
    // describes pure grey.
    if (p[3] != 255 || p[0] != p[1] || p[1] != p[2]) return false;
    ++levels[p[0]];
  }
  const auto used = std::count_if(levels.begin(), levels.end(), [](std::uint64_t c) { return c != 0; });
  if (used < 96) return false;
  // Descending order puts the commonest levels first; the level values themselves are lost, but
  // only the counts are needed now.
  std::sort(levels.begin(), levels.end(), std::greater<>());
  std::uint64_t top = 0;
  for (std::size_t i = 0; i < 8; ++i) top += levels[i];
  return static_cast<double>(top) <= 0.35 * static_cast<double>(image.width) * static_cast<double>(image.height);
}

bool lossless_screened_out(std::uint64_t lossless_size, std::optional<std::uint64_t> smallest_palette,
                           bool any_within_banding) {
  // Without a palette trial there is no size to compare with, so the lossless file stays in play.
  if (!smallest_palette) return false;
  const double factor = any_within_banding ? 1.3 : 3.0;
  // Against a 100,000-byte palette the lossless file is out from 130,000 bytes if some trial kept
  // within its banding limit, otherwise from 300,000.
  return static_cast<double>(lossless_size) >= static_cast<double>(*smallest_palette) * factor;
}

std::optional<deflate::DeflateOptions> lossless_slow_deflate(std::uint64_t pixels) {
  // The bounds are 3 and 1 times 1024 x 1024 pixels, both inclusive.
  if (pixels > 3'145'728) return std::nullopt;
  if (pixels <= 1'048'576) return deflate::DeflateOptions{32768, 256, 3, 258, 258};
  return deflate::DeflateOptions{32768, 4096, 0, 258, 258};
}

std::optional<deflate::DeflateOptions> final_deflate(std::uint64_t pixels, bool smooth_weighted) {
  if (pixels > SMART_DETAILS_PIXELS) return std::nullopt;
  // Above 6 x 1024 x 1024 pixels one setting serves both cases, so smooth_weighted only matters
  // for smaller pictures.
  if (pixels > 6'291'456) return deflate::DeflateOptions{32768, 128, 2, 258, 258};
  if (smooth_weighted) return deflate::DeflateOptions{32768, 1024, 6, 258, 258};
  return deflate::DeflateOptions{32768, 256, 3, 258, 258};
}

}  // namespace kelvane::pipeline
