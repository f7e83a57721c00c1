// The decisions of Smart-mode selection that need no encoder: the cheap analysis values, the ordered
// list of trials for an image, each trial's acceptance targets, and the rule that picks the winner.
// Kept apart from the encoding so that every threshold can be checked on plain numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/types.h"
#include "png/deflate.h"

namespace kelvane::pipeline {

enum class CandidateKind : std::uint8_t {
  PlainPalette = 0,
  DitheredPalette = 1,
  RefinedPalette = 2,
  LosslessPng = 3,
  WebpPath = 4,
  JpegPath = 5,
};

// Short lower-case name of a kind, for the debug trace.
std::string_view kind_name(CandidateKind kind);

bool is_palette_kind(CandidateKind kind);

// One trial of the plan. `variant` (0 or 1) only matters for RefinedPalette; `cap` is the colour cap
// of the palette kinds and 0 for the others.
struct CandidateSpec {
  CandidateKind kind = CandidateKind::PlainPalette;
  std::uint8_t variant = 0;
  std::uint16_t cap = 0;

  bool operator==(const CandidateSpec&) const = default;
};

// DEFLATE settings of the trials and of the exact-palette files.
inline constexpr deflate::DeflateOptions SMART_TRIAL_DEFLATE{32768, 128, 0, 16, 128};
inline constexpr deflate::DeflateOptions SMART_EXACT_DEFLATE{32768, 256, 3, 258, 258};

// Pictures up to this many pixels keep the quantisation of their palette trials for the final
// re-encode; larger ones are not re-encoded at all.
inline constexpr std::uint64_t SMART_DETAILS_PIXELS = 25'165'824;
// Up to this size the final palette write also tries filtered index rows.
inline constexpr std::uint64_t SMART_FILTERED_PALETTE_PIXELS = 131'072;

// Share (0..1) of neighbouring 8 x 8 block pairs (over white, partial edge blocks included) whose
// Oklab means differ by a small but visible step; 0 when the grid is under two blocks either way.
double gentle_step_fraction(const RgbaImage& image);

// The trials for an image, in the order they run. `base` is the output container; only Png, Jpeg
// and Webp have trials. `colours` is the palette histogram's colour count n, `gentle` the gentle
// step fraction g and `steps` the Oklab step fraction e.
std::vector<CandidateSpec> smart_plan(ConcreteFormat base, std::uint64_t colours, double gentle, double steps);

// The targets a candidate must meet; `work_colours` is the work histogram's colour count m.
double banding_limit(const CandidateSpec& spec);
double score_target(const CandidateSpec& spec, std::uint64_t work_colours);
bool meets_targets(const CandidateSpec& spec, std::uint64_t work_colours, double banding, double score);

// The highest quality Smart raises a JPEG or WebP trial to when its score misses the kind's target:
// the top of Smart's band for the path (the JPEG band reaches 95 on textured pictures). None for
// the other kinds.
std::optional<std::uint8_t> floor_top_quality(CandidateKind kind);

// What the choice looks at for each candidate, in the order the candidates were made.
struct CandidateFigures {
  CandidateSpec spec;
  std::uint64_t output_size = 0;
  double banding = 0.0;
  double score = 0.0;
};

struct SmartChoice {
  std::size_t index = 0;
  bool targets_met = false;
};

// The winner: among candidates that meet their targets the first within 0.5 % of the smallest;
// without any, the only candidate or the best score (later on ties). None for an empty list.
std::optional<SmartChoice> choose_candidate(std::span<const CandidateFigures> candidates, std::uint64_t work_colours);

// True for an opaque grey picture whose levels are many and evenly used (at least 96 levels, the 8
// commonest holding at most 35 % of the pixels): lossy trials may beat its exact palette.
bool grey_levels_spread(const RgbaImage& image);

// Whether a fast lossless PNG is screened out against the smallest palette trial: at least 3 times
// its size when no trial kept within its banding limit, else at least 1.3 times.
bool lossless_screened_out(std::uint64_t lossless_size, std::optional<std::uint64_t> smallest_palette,
                           bool any_within_banding);

// The lossless fallback's second, slower encode; none when the picture is too large to spend it.
std::optional<deflate::DeflateOptions> lossless_slow_deflate(std::uint64_t pixels);

// The final re-encode of a palette winner; none when the picture is too large to re-encode.
std::optional<deflate::DeflateOptions> final_deflate(std::uint64_t pixels, bool smooth_weighted);

}  // namespace kelvane::pipeline
