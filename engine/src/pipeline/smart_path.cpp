#include "pipeline/smart_path.h"

#include <algorithm>
#include <compare>
#include <cstdio>
#include <limits>
#include <map>
#include <set>

#include "base/gamma.h"
#include "base/huge_pages.h"
#include "base/parallel.h"
#include "base/trace.h"
#include "pipeline/finish.h"
#include "pipeline/image_analysis.h"
#include "pipeline/jpeg_path.h"
#include "pipeline/palette_candidate.h"
#include "pipeline/png_path.h"
#include "pipeline/smart_candidates.h"
#include "pipeline/smart_palette_candidate.h"
#include "pipeline/webp_path.h"
#include "png/png_encoder.h"
#include "quality/histogram.h"
#include "quality/quality.h"
#include "webp/webp_decode.h"

namespace kelvane::pipeline {

namespace {

constexpr const char* ALL_FAILED = "智能决策：所有候选编码/度量均失败";

// The palette quantisation of a trial, kept so the winner can be written again without quantising.
using PaletteDetails = PaletteCandidate;

struct SmartCandidate {
  PathOutput output;
  std::optional<PaletteDetails> details;
  double banding = 0.0;
  double score = 0.0;
  CandidateSpec spec;
  bool smooth_weighted = false;
};

// Everything the steps of one call share.
struct SmartCall {
  const PathContext& context;
  const DecodedImage& image;  // the working copy the trials and scores use
  ByteView icc;               // the output profile of Smart's own PNG files
  const histogram::Histogram* work = nullptr;
  std::uint64_t work_colours = 0;
  WebpReuse* webp = nullptr;                                      // what the WebP path's runs of this call share
  const quality::PreparedReference* palette_reference = nullptr;  // the picture prepared for palette scores
  const SmartPalettePicture* palette_picture = nullptr;           // what every palette trial learns of it
};

struct PaletteRequest {
  PaletteRefinement refinement;
  std::optional<DitherOverride> dither_override;
};

PaletteRequest palette_request(const CandidateSpec& spec) {
  PaletteRequest r;
  switch (spec.kind) {
    case CandidateKind::DitheredPalette: r.dither_override = DitherOverride{0.6f, 0.015f}; [[fallthrough]];
    case CandidateKind::PlainPalette: r.refinement.mode = 2; break;
    case CandidateKind::RefinedPalette:
      r.refinement.mode = 1u - spec.variant;
      r.refinement.upper_radius = 4.5f;
      r.refinement.band_radius = spec.variant == 1 ? 6.0f : 4.25f;
      break;
    default: break;
  }
  return r;
}

Result<SmartPaletteResult> palette_trial(const SmartCall& call, const CandidateSpec& spec,
                                         const deflate::DeflateOptions& deflate, QuantizeCache* cache,
                                         std::optional<PaletteDetails>* slot) {
  const PaletteRequest request = palette_request(spec);
  SmartPaletteRequest r(call.context, call.image, *call.work);
  r.colour_cap = spec.cap;
  r.deflate = deflate;
  r.refinement = request.refinement;
  r.dither_override = request.dither_override;
  r.cache = cache;
  r.reference = call.palette_reference;
  r.picture = call.palette_picture;
  r.details = slot;
  return smart_palette_candidate(r);
}

// A WebP run's file scored as score_candidate scores it; when the file is the path's final lossy file,
// from the pixels the path decoded and against the reference it measured.
std::optional<CandidateScore> score_webp_run(const SmartCall& call, const PathOutput& out) {
  WebpReuse& reuse = *call.webp;
  const RgbaImage* pixels = reuse.reference ? reuse.decoded_of(out.data) : nullptr;
  if (!pixels || webp_decode::get_chunk(out.data, "EXIF")) {
    reuse.decoded.reset();
    return score_candidate(call.image, out, call.context.options.limits);
  }
  std::optional<CandidateScore> s;
  if (auto banding = quality::banding_external(*reuse.reference, *pixels)) {
    quality::ScoreScratch scratch;
    scratch.set_threads(std::max<std::size_t>(1, call.context.threads));
    if (auto score = quality::perceptual_score(*reuse.reference, *pixels, scratch))
      s = CandidateScore{*banding, *score};
  }
  reuse.decoded.reset();
  return s;
}

// Runs one trial of the plan; none when it fails or cannot be scored. `returned` counts the trials
// that produced a file, scored or not.
std::optional<SmartCandidate> run_trial(const SmartCall& call, const CandidateSpec& spec, QuantizeCache& cache,
                                        std::uint8_t& returned) {
  SmartCandidate c;
  c.spec = spec;
  if (is_palette_kind(spec.kind)) {
    std::optional<PaletteDetails> slot;
    const bool keep_details = call.image.pixel_count() <= SMART_DETAILS_PIXELS;
    auto r = palette_trial(call, spec, SMART_TRIAL_DEFLATE, &cache, keep_details ? &slot : nullptr);
    if (!r) return std::nullopt;
    if (returned < 255) ++returned;
    c.output = std::move(r->output);
    c.banding = r->banding;
    c.score = r->score;
    c.smooth_weighted = r->smooth_weighted;
    c.details = std::move(slot);
    return c;
  }
  // The paths take the picture read-only, so Smart's working copy serves them without another copy.
  auto r = spec.kind == CandidateKind::JpegPath ? compress_jpeg(call.context, call.image)
                                                : compress_webp(call.context, call.image, call.webp);
  if (!r) return std::nullopt;
  if (returned < 255) ++returned;
  auto s = call.webp && spec.kind == CandidateKind::WebpPath
               ? score_webp_run(call, *r)
               : score_candidate(call.image, *r, call.context.options.limits);
  if (!s) return std::nullopt;
  c.output = std::move(*r);
  c.banding = s->banding;
  c.score = s->score;
  return c;
}

// The JPEG or WebP path at one fixed quality, scored as its trial was; none when it fails. `threads`
// replaces the context's.
std::optional<SmartCandidate> path_at_quality(const SmartCall& call, const CandidateSpec& spec, std::uint8_t quality,
                                              std::uint8_t& returned, std::size_t threads, WebpReuse* webp) {
  CompressOptions options = call.context.options;
  options.mode = QualityMode::custom(quality);
  const PathContext& from = call.context;
  const PathContext context{from.input, options, from.source_format, from.width, from.height, from.plan, threads};
  QuantizeCache unused;
  return run_trial(SmartCall{context, call.image, call.icc, call.work, call.work_colours, webp, call.palette_reference,
                             call.palette_picture},
                   spec, unused, returned);
}

// The JPEG path at one fixed quality from the raise's measured picture, scored as its trial was; none
// when it fails. Its record's score is left for the winner (finish_jpeg_raise).
std::optional<SmartCandidate> jpeg_at_quality(const SmartCall& call, const CandidateSpec& spec,
                                              const JpegFixedRuns& runs, std::uint8_t quality, std::uint8_t& returned) {
  auto r = runs.run(quality);
  if (!r) return std::nullopt;
  if (returned < 255) ++returned;
  auto s = score_candidate(call.image, *r, call.context.options.limits);
  if (!s) return std::nullopt;
  SmartCandidate c;
  c.spec = spec;
  c.output = std::move(*r);
  c.banding = s->banding;
  c.score = s->score;
  return c;
}

std::uint8_t add_attempts(std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>(std::min(a + b, 255)); }

// Where the raise stands: the band's top is tried first, then the bisection of (lo, hi), where lo
// misses the floor and hi reaches it.
struct RaiseStep {
  std::uint8_t lo = 0;
  std::uint8_t hi = 0;
  bool top = true;

  std::uint8_t quality() const { return top ? hi : static_cast<std::uint8_t>(lo + (hi - lo) / 2); }
  // The step after this one's quality reached the floor (or missed it); none when the raise ends.
  std::optional<RaiseStep> after(bool reached) const {
    RaiseStep next{lo, hi, false};
    if (!top) (reached ? next.hi : next.lo) = quality();
    if ((top && !reached) || next.hi - next.lo <= 1) return std::nullopt;
    return next;
  }
};

// The qualities the raise may probe from `step` on, not yet in `done`: the step's own first, then
// those of the steps that may follow it, nearest first; at most `width`.
std::vector<std::uint8_t> raise_qualities(RaiseStep step, std::size_t width,
                                          const std::map<std::uint8_t, std::optional<SmartCandidate>>& done) {
  std::vector<std::uint8_t> list;
  std::vector<RaiseStep> queue{step};
  for (std::size_t i = 0; i < queue.size() && list.size() < width; ++i) {
    const std::uint8_t q = queue[i].quality();
    if (!done.contains(q) && std::ranges::find(list, q) == list.end()) list.push_back(q);
    for (bool reached : {true, false})
      if (auto next = queue[i].after(reached)) queue.push_back(*next);
  }
  return list;
}

// How many WebP raise runs go side by side: up to three of the call's threads, no more than the
// WebP search would run on the memory budget; one for the JPEG path.
std::size_t raise_width(const SmartCall& call) {
  if (!call.webp) return 1;
  auto cap =
      webp_search_threads(call.context.threads, call.image.pixel_count(), call.context.options.limits.max_memory_bytes);
  return std::clamp<std::size_t>(cap ? *cap : 1, 1,
                                 std::min<std::size_t>(3, std::max<std::size_t>(1, call.context.threads)));
}

// Smart's score floor for the JPEG and WebP trials. Their searches aim at the paths' own scores, whose
// grain rule lowers the target to 0.85 on any picture with some texture (2 % of its cells), and accept
// less still when the band's top misses; the choice measures every candidate with the base score.
// A trial whose base score misses its kind's target is raised: the band's top quality is tried, and
// when it reaches the target, a bisection finds the lowest quality above the trial's that does. When
// none does, the best base score found wins. Every raise is a fixed-quality run of the path. WebP runs
// share the trial's quality-free work and, given several threads, the qualities the bisection may
// need next run side by side; the bisection then takes them in its own order, so the result, the
// trace and the attempts are those of one run after another.
void raise_to_score_floor(const SmartCall& call, std::vector<SmartCandidate>& candidates, SmartTrace& t) {
  if (candidates.size() != 1) return;
  SmartCandidate& trial = candidates.front();
  const std::optional<std::uint8_t> top = floor_top_quality(trial.spec.kind);
  const double floor = score_target(trial.spec, call.work_colours);
  if (!top || trial.score >= floor || !trial.output.quality || *trial.output.quality >= *top) return;
  std::uint8_t attempts = trial.output.attempts;
  t.raises.push_back({*trial.output.quality, trial.output.output_size, trial.banding, trial.score});
  std::optional<SmartCandidate> passing;  // the lowest quality known to reach the floor
  SmartCandidate best_missing = std::move(trial);
  const CandidateSpec spec = best_missing.spec;
  const std::size_t width = raise_width(call);

  std::map<std::uint8_t, std::optional<SmartCandidate>> done;
  std::map<std::uint8_t, std::uint8_t> returned;
  // JPEG runs share the picture's measures: each is one encode, scored as the trial was.
  std::optional<JpegFixedRuns> jpeg;
  if (spec.kind == CandidateKind::JpegPath) jpeg.emplace(call.context, call.image);
  std::set<std::uint8_t> unscored;  // JPEG runs whose record still lacks the path's score
  auto run_from = [&](RaiseStep step) {
    const std::vector<std::uint8_t> qualities = raise_qualities(step, width, done);
    if (jpeg) {
      const std::uint8_t q = qualities[0];
      std::uint8_t r = 0;
      done[q] = jpeg_at_quality(call, spec, *jpeg, q, r);
      returned[q] = r;
      if (done[q] && !done[q]->output.from_source) unscored.insert(q);
      return;
    }
    if (qualities.size() == 1) {
      std::uint8_t r = 0;
      done[qualities[0]] = path_at_quality(call, spec, qualities[0], r, call.context.threads, call.webp);
      returned[qualities[0]] = r;
      return;
    }
    // The branches share one converted source and reference, made here unless the trial kept them.
    if (!call.webp->prepare(call.context.threads)) {
      for (std::uint8_t q : qualities) done[q] = std::nullopt, returned[q] = 0;
      return;
    }
    std::vector<std::optional<SmartCandidate>> runs(qualities.size());
    std::vector<std::uint8_t> counts(qualities.size(), 0);
    const std::size_t threads = std::max<std::size_t>(1, call.context.threads / qualities.size());
    parallel::for_each_index(qualities.size(), qualities.size(), [&](std::size_t, std::size_t i) {
      WebpReuse own = call.webp->branch();
      runs[i] = path_at_quality(call, spec, qualities[i], counts[i], threads, &own);
    });
    for (std::size_t i = 0; i < qualities.size(); ++i) {
      done[qualities[i]] = std::move(runs[i]);
      returned[qualities[i]] = counts[i];
    }
  };
  auto probe = [&](RaiseStep step) {
    const std::uint8_t quality = step.quality();
    if (!done.contains(quality)) run_from(step);
    t.trials = add_attempts(t.trials, returned[quality]);
    std::optional<SmartCandidate> c = std::move(done[quality]);
    if (!c) return false;
    attempts = add_attempts(attempts, c->output.attempts);
    t.raises.push_back({quality, c->output.output_size, c->banding, c->score});
    if (c->score >= floor) {
      passing = std::move(*c);
      return true;
    }
    if (std::strong_order(c->score, best_missing.score) >= 0) best_missing = std::move(*c);
    return false;
  };
  std::optional<RaiseStep> step = RaiseStep{*best_missing.output.quality, *top, true};
  while (step) step = step->after(probe(*step));
  trial = passing ? std::move(*passing) : std::move(best_missing);
  trial.output.attempts = attempts;
  // The winner's record gets the score the path reports for its file, as a run of its own would.
  if (jpeg && trial.output.quality && unscored.contains(*trial.output.quality) &&
      trial.output.format == ConcreteFormat::Jpeg) {
    if (auto score = jpeg->score(trial.output.data)) trial.output.perceptual_score = std::clamp(*score, 0.0, 1.0);
  }
}

// The exact PNG as the call's result, with the keep-the-input rule applied.
PathOutput finish_exact(const SmartCall& call, Bytes png, std::uint8_t attempts) {
  return finish(call.context, {std::move(png), ConcreteFormat::Png, std::nullopt, std::nullopt, attempts});
}

// Adds the lossless PNG as a candidate when the palette trials look risky and it is not far
// larger than them.
void lossless_fallback(const SmartCall& call, std::vector<SmartCandidate>& candidates) {
  bool smooth = false;
  bool within_banding = false;
  std::optional<std::uint64_t> smallest;
  for (const auto& c : candidates) {
    smooth = smooth || c.smooth_weighted;
    within_banding = within_banding || c.banding <= banding_limit(c.spec);
    if (is_palette_kind(c.spec.kind))
      smallest = std::min(smallest.value_or(c.output.output_size), c.output.output_size);
  }
  if (!smooth && within_banding) return;
  auto lossless = lossless_png_candidate(call.context, call.image, SMART_TRIAL_DEFLATE);
  if (!lossless) return;
  if (lossless_screened_out(lossless->output_size, smallest, within_banding)) return;
  if (auto slow = lossless_slow_deflate(call.image.pixel_count())) {
    lossless = lossless_png_candidate(call.context, call.image, *slow);
    if (!lossless) return;
  }
  if (lossless->output_size >= call.context.input.size()) return;
  auto s = score_lossless_candidate(call.image, *lossless, call.context.options.limits, call.palette_reference,
                                    call.context.threads);
  if (!s) return;
  SmartCandidate c;
  c.output = std::move(*lossless);
  c.banding = s->banding;
  c.score = s->score;
  c.spec = {CandidateKind::LosslessPng, 0, 0};
  candidates.push_back(std::move(c));
}

bool is_input(const Bytes& data, ByteView input) {
  return data.size() == input.size() && std::equal(data.begin(), data.end(), input.begin());
}

// The palette winner written again with stronger DEFLATE settings; none when that does not help.
std::optional<Bytes> reencode_palette_winner(const SmartCall& call, const SmartCandidate& winner) {
  const DecodedImage& image = call.image;
  auto settings = final_deflate(image.pixel_count(), winner.smooth_weighted);
  if (!settings || is_input(winner.output.data, call.context.input)) return std::nullopt;
  std::optional<Bytes> bytes;
  if (winner.details) {
    const auto& d = *winner.details;
    std::vector<std::uint32_t> colours;
    colours.reserve(d.palette.size());
    for (const auto& e : d.palette.entries()) colours.push_back(e.color);
    auto png = png_encoder::encode_indexed(d.indices, image.width, image.height, colours, call.icc, image.png_color,
                                           *settings, d.usage_order, false);
    if (!png) return std::nullopt;
    if (image.pixel_count() <= SMART_FILTERED_PALETTE_PIXELS) {
      auto filtered = png_encoder::encode_indexed(d.indices, image.width, image.height, colours, call.icc,
                                                  image.png_color, deflate::DEFLATE_STRONG, d.usage_order, true);
      if (filtered && filtered->size() < png->size()) png = std::move(filtered);
    }
    bytes = finish(call.context, {std::move(*png), ConcreteFormat::Png, 1.0, 90, 1}).data;
  } else {
    auto again = palette_trial(call, winner.spec, *settings, nullptr, nullptr);
    if (!again) return std::nullopt;
    bytes = std::move(again->output.data);
  }
  if (is_input(*bytes, call.context.input) || bytes->size() >= winner.output.data.size()) return std::nullopt;
  return bytes;
}

void set_sizes(PathOutput& out, ByteView input) {
  out.input_size = input.size();
  out.output_size = out.data.size();
  out.ratio = input.empty() ? 0.0 : static_cast<double>(out.output_size) / static_cast<double>(input.size());
}

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4f", v);
  return buf;
}

std::string spec_text(const CandidateSpec& spec) {
  std::string s(kind_name(spec.kind));
  if (spec.kind == CandidateKind::RefinedPalette) s += "/v" + std::to_string(spec.variant);
  if (is_palette_kind(spec.kind)) s += "[" + std::to_string(spec.cap) + "]";
  return s;
}

}  // namespace

ConcreteFormat smart_base_format(OutputFormat requested, InputFormat source) {
  switch (requested) {
    case OutputFormat::Png: return ConcreteFormat::Png;
    case OutputFormat::Jpeg: return ConcreteFormat::Jpeg;
    case OutputFormat::Webp: return ConcreteFormat::Webp;
    case OutputFormat::Gif: return ConcreteFormat::Gif;
    case OutputFormat::Avif: return ConcreteFormat::Avif;
    case OutputFormat::Tiff: return ConcreteFormat::Tiff;
    case OutputFormat::Keep: break;
  }
  switch (source) {
    case InputFormat::PNG:
    case InputFormat::BMP: return ConcreteFormat::Png;
    case InputFormat::JPEG:
    case InputFormat::HEIC: return ConcreteFormat::Jpeg;
    case InputFormat::WebP: return ConcreteFormat::Webp;
    case InputFormat::GIF: return ConcreteFormat::Gif;
    case InputFormat::TIFF: return ConcreteFormat::Tiff;
    case InputFormat::AVIF: return ConcreteFormat::Avif;
    case InputFormat::SVG: return ConcreteFormat::Svg;
  }
  return ConcreteFormat::Svg;
}

std::string describe(const SmartTrace& t) {
  static const char* FORMATS[] = {"png", "jpeg", "webp", "gif", "avif", "tiff", "svg"};
  std::string s = "smart: base ";
  s += t.base ? FORMATS[static_cast<int>(*t.base)] : "?";
  s += " colours " + std::to_string(t.colours) + " work " + std::to_string(t.work_colours) + " gentle " +
       number(t.gentle) + " steps " + number(t.steps) + "\nsmart: plan";
  for (const auto& spec : t.plan) s += " " + spec_text(spec);
  if (t.exact_found) s += t.exact_held_back ? "\nsmart: exact palette held back" : "\nsmart: exact palette";
  for (const auto& c : t.candidates)
    s += "\nsmart: candidate " + spec_text(c.spec) + " bytes " + std::to_string(c.output_size) + " banding " +
         number(c.banding) + " score " + number(c.score) + (c.meets_targets ? " meets targets" : "");
  for (std::size_t i = 0; i < t.raises.size(); ++i) {
    const auto& r = t.raises[i];
    s += std::string(i == 0 ? "\nsmart: below the score target at quality " : "\nsmart: raised to quality ") +
         std::to_string(r.quality) + " bytes " + std::to_string(r.output_size) + " banding " + number(r.banding) +
         " score " + number(r.score);
  }
  s += "\nsmart: trials " + std::to_string(t.trials) + " result " + (t.result.empty() ? "none" : t.result);
  if (!t.result.empty() && t.result != "exact-palette") s += t.targets_met ? " (targets met)" : " (targets missed)";
  if (t.reencoded) s += " re-encoded";
  return s + "\n";
}

Result<PathOutput> compress_smart(const PathContext& context, const DecodedImage& image) {
  if (!trace::enabled()) return compress_smart_traced(context, image, nullptr);
  SmartTrace t;
  auto out = compress_smart_traced(context, image, &t);
  std::string text = describe(t);
  if (!out) text += "smart: error " + out.error().describe() + "\n";
  trace::emit(text);
  return out;
}

Result<PathOutput> compress_smart_traced(const PathContext& context, const DecodedImage& source, SmartTrace* trace) {
  const CompressOptions& options = context.options;
  SmartTrace scratch;
  SmartTrace& t = trace ? *trace : scratch;
  const ConcreteFormat base = smart_base_format(options.output_format, source.source_format);
  t.base = base;
  // The trials read the picture only. Other bases take their own copy, which the gamma step below
  // changes while the caller's stays as it is; its pixels go on 2 MiB pages, whose first touch costs
  // far less than that of as many small ones.
  std::optional<DecodedImage> copy;
  if (base != ConcreteFormat::Png) {
    copy.emplace();
    huge_pages::reserve(copy->rgba, source.rgba.size());
    *copy = source;
    normalize_png_gamma(*copy);
  }
  const DecodedImage& image = copy ? *copy : source;

  // The analysis only steers the PNG plan; the other bases always make their one trial.
  std::optional<histogram::Histogram> histogram;
  std::optional<histogram::Histogram> smooth;
  if (base == ConcreteFormat::Png) {
    histogram = palette_histogram(image);
    t.colours = histogram->size();
    t.gentle = gentle_step_fraction(image);
    t.steps = oklab_step_fraction(image);
    if (t.colours >= 50'001 && t.steps >= 0.003) smooth = smoothness_histogram(image);
    t.work_colours = std::min<std::uint64_t>(smooth ? smooth->size() : t.colours, 4'294'967'295u);
  }
  t.plan = smart_plan(base, t.colours, t.gentle, t.steps);

  // The WebP path's runs (the trial and the raise) share what does not depend on the quality.
  std::optional<WebpReuse> webp;
  if (std::ranges::any_of(t.plan, [](const CandidateSpec& s) { return s.kind == CandidateKind::WebpPath; }))
    webp.emplace(image);
  SmartCall call{context,
                 image,
                 smart_output_icc(image, options.strip_icc),
                 smooth      ? &*smooth
                 : histogram ? &*histogram
                             : nullptr,
                 t.work_colours,
                 webp ? &*webp : nullptr};

  std::optional<Bytes> exact;
  if (base == ConcreteFormat::Png) {
    exact = exact_palette_png(image, call.icc);
    t.exact_found = exact.has_value();
    if (exact) {
      t.exact_held_back = grey_levels_spread(image);
      if (!t.exact_held_back) {
        t.result = "exact-palette";
        return finish_exact(call, std::move(*exact), 1);
      }
    }
  }

  // The palette trials classify the picture and score against it once for all of them.
  std::optional<quality::PreparedReference> palette_reference;
  std::optional<SmartPalettePicture> palette_picture;
  if (std::ranges::any_of(t.plan, [](const CandidateSpec& s) { return is_palette_kind(s.kind); })) {
    palette_reference.emplace(image, context.threads, quality::PreparedReference::Use::Palette);
    call.palette_reference = &*palette_reference;
    if (base == ConcreteFormat::Png && call.work) {
      palette_picture = smart_palette_picture(image, call.work->size(), t.steps);
      call.palette_picture = &*palette_picture;
    }
  }
  QuantizeCache cache;
  std::vector<SmartCandidate> candidates;
  for (const auto& spec : t.plan) {
    auto c = run_trial(call, spec, cache, t.trials);
    if (!c) continue;
    const bool met = meets_targets(spec, t.work_colours, c->banding, c->score);
    candidates.push_back(std::move(*c));
    if (met) break;
  }
  cache = QuantizeCache{};  // the trials' kept buffers: nothing below reads them
  if (candidates.empty()) return fail(EngineError::unsupported(ALL_FAILED));
  if (base == ConcreteFormat::Png)
    lossless_fallback(call, candidates);
  else
    raise_to_score_floor(call, candidates, t);

  std::vector<CandidateFigures> figures;
  for (const auto& c : candidates) {
    figures.push_back({c.spec, c.output.output_size, c.banding, c.score});
    t.candidates.push_back(
        {c.spec, c.output.output_size, c.banding, c.score, meets_targets(c.spec, t.work_colours, c.banding, c.score)});
  }
  const SmartChoice choice = *choose_candidate(figures, t.work_colours);
  t.targets_met = choice.targets_met;
  SmartCandidate& winner = candidates[choice.index];

  if (exact && (!choice.targets_met ||
                static_cast<double>(winner.output.output_size) > 0.8 * static_cast<double>(exact->size()))) {
    t.result = "exact-palette";
    const auto attempts = static_cast<std::uint8_t>(std::min<unsigned>(t.trials + 1u, 255u));
    return finish_exact(call, std::move(*exact), attempts);
  }

  t.result = kind_name(winner.spec.kind);
  if (is_palette_kind(winner.spec.kind)) {
    if (auto smaller = reencode_palette_winner(call, winner)) {
      winner.output.data = std::move(*smaller);
      t.reencoded = true;
    }
  }
  PathOutput out = std::move(winner.output);
  set_sizes(out, context.input);
  return out;
}

}  // namespace kelvane::pipeline
