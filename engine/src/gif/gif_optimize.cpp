// The GIF optimiser: lossless re-assembly of the input's frames, then, in the lossy modes, one
// shared re-quantised palette accepted only when every displayed frame still scores well.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/trace.h"
#include "gif/gif_decode.h"
#include "gif/gif_encoder.h"
#include "gif/gif_encoder_internal.h"
#include "gif/gif_strategies.h"
#include "quality/quality.h"

namespace kelvane::gif_encoder {

namespace {

// One lossy strength: `colors` caps the shared palette, `tolerance` is the first slack tried when
// mapping pixels, `min_score` is a floor and `max_banding` a ceiling for each displayed run.
// `colors` must stay at or below 255, because the palette size itself serves as the transparent
// index and has to fit in a byte.
struct LossyLevel {
  std::uint16_t colors;
  float tolerance;
  double min_score;
  double max_banding;
};

// No level means lossless output only. The custom thresholds are tested from the top down, so
// their order matters: 95 gives none, 94 and 80 give fine, 79 and 60 medium, 59 coarse.
std::optional<LossyLevel> lossy_level(const QualityMode& mode) {
  constexpr LossyLevel fine{255, 0.0008f, 0.92, 2.0};
  constexpr LossyLevel medium{191, 0.002f, 0.86, 3.0};
  constexpr LossyLevel coarse{127, 0.004f, 0.8, 4.0};
  switch (mode.tag) {
    case QualityTag::Smart: return fine;
    case QualityTag::Extreme: return coarse;
    case QualityTag::Custom:
      if (mode.quality > 94) return std::nullopt;
      if (mode.quality >= 80) return fine;
      if (mode.quality >= 60) return medium;
      return coarse;
    default: return std::nullopt;
  }
}

void trace_lossless(std::size_t number, const std::optional<Bytes>& candidate) {
  if (!trace::enabled()) return;
  if (candidate)
    trace::emit(format_message("gif-lossless: candidate {}: {} bytes", number, candidate->size()));
  else
    trace::emit(format_message("gif-lossless: candidate {}: not assembled", number));
}

// "0.0008": the tolerances as their levels state them.
std::string tolerance_text(float tolerance) {
  // Four decimals hide the float's rounding error, which shows once 0.0008f is widened to double;
  // the retry tolerance prints as "0.0000".
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", static_cast<double>(tolerance));
  return text;
}

// Draws rebuilt frames as a decoder would and stores each frame's displayed canvas.
void redraw(GifAnimation& anim) {
  // The canvas starts fully transparent and carries over from frame to frame, so the frames must
  // be drawn in order and with their indices already filled in.
  Bytes canvas(static_cast<std::size_t>(anim.width) * anim.height * 4, 0);
  for (GifFrame& f : anim.frames) {
    Bytes saved;
    // The rectangle has to be saved before drawing, since compositing overwrites the pixels that
    // disposal 3 puts back.
    if (f.raw.disposal == 3) saved = crop_rect(canvas, anim.width, f.raw);
    composite_frame(canvas, anim.width, f.raw);
    f.canvas = canvas;
    // Disposal comes after the canvas is stored: it shapes what the next frame is drawn on, not
    // what this one shows. Other disposal values leave the pixels in place.
    if (f.raw.disposal == 2)
      clear_frame_rect(canvas, anim.width, f.raw);
    else if (f.raw.disposal == 3)
      gif_decode::restore_rect(canvas, anim.width, f.raw.left, f.raw.top, f.raw.width, f.raw.height, saved);
  }
}

// Every run of the pick scores at least the level's minimum against the input's run and shows no
// more banding than it allows.
bool passes_quality_gate(ByteView pick, const GifAnimation& input, const LossyLevel& level, const Limits& limits) {
  auto decoded = gif_decode::decode(pick, limits);
  if (!decoded) return false;
  // Comparing runs rather than stored frames allows for an assembler merging identical neighbours.
  // If re-quantising makes two different input runs look the same, the counts differ (say 10
  // against 9) and the pick is refused.
  const auto source_runs = coalesce_frames(input.frames);
  const auto pick_runs = coalesce_frames(decoded->frames);
  if (source_runs.size() != pick_runs.size()) return false;
  const std::size_t bytes = static_cast<std::size_t>(input.width) * input.height * 4;
  for (std::size_t i = 0; i < source_runs.size(); ++i) {
    if (source_runs[i].canvas.size() != bytes || pick_runs[i].canvas.size() != bytes) return false;
    RgbaImage source{Bytes(source_runs[i].canvas.begin(), source_runs[i].canvas.end()), input.width, input.height};
    RgbaImage candidate{Bytes(pick_runs[i].canvas.begin(), pick_runs[i].canvas.end()), input.width, input.height};
    // A shared palette of fewer colours turns a frame's gradients into bands that the base score
    // barely sees; the palette score charges them.
    auto score = quality::perceptual_score_palette(source, candidate);
    // A score that cannot be computed refuses the pick, just as a low one does; one bad run is
    // enough.
    if (!score || *score < level.min_score) return false;
    auto banding = quality::banding_external(source, candidate);
    if (!banding || *banding > level.max_banding) return false;
  }
  return true;
}

// The input's frames re-indexed into one shared palette of the denoised canvases.
GifAnimation requantised(const GifAnimation& input, const std::vector<Bytes>& denoised,
                         const quantize::Palette& palette, float tolerance) {
  // Rectangles, delays, disposals and see-through pixels are carried over from the input; only the
  // colours change, so the result animates in the same steps.
  GifAnimation anim;
  anim.palette = global_table_of(palette);
  const auto P = static_cast<std::uint8_t>(palette.size());
  anim.loop_finite = input.loop_finite;
  anim.loop_count = input.loop_count;
  anim.global_table_flag = 1;
  anim.background = P;
  anim.width = input.width;
  anim.height = input.height;
  for (std::size_t i = 0; i < input.frames.size(); ++i) {
    const GifFrame& source = input.frames[i];
    const Bytes mapped = map_to_palette(denoised[i], input.width, input.height, palette, tolerance);
    GifFrame f;
    f.width = input.width;
    f.height = input.height;
    f.delay = source.delay;
    f.raw =
        GifRawFrame{{}, anim.palette,       1, P, source.raw.left, source.raw.top, source.raw.width, source.raw.height,
                    0,  source.raw.disposal};
    f.raw.indices.resize(source.raw.indices.size());
    for (std::uint32_t y = 0; y < source.raw.height; ++y)
      for (std::uint32_t x = 0; x < source.raw.width; ++x) {
        // `at` counts within the frame's rectangle, while `mapped` covers the whole screen. With a
        // 100 wide screen and a 20 wide rectangle at left 10, top 5, the pixel x 2, y 1 is 22 in
        // the former and 612 in the latter. Pixels that were transparent stay so, letting the
        // earlier picture show through.
        const std::size_t at = static_cast<std::size_t>(y) * source.raw.width + x;
        const bool clear = source.raw.transparent && source.raw.indices[at] == source.raw.transparent_index;
        f.raw.indices[at] =
            clear ? P : mapped[static_cast<std::size_t>(source.raw.top + y) * input.width + source.raw.left + x];
      }
    anim.frames.push_back(std::move(f));
  }
  redraw(anim);
  return anim;
}

}  // namespace

Bytes median_denoise(ByteView rgba, std::uint32_t width, std::uint32_t height) {
  Bytes out(rgba.size(), 0);
  std::uint8_t values[3][9];
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
      if (rgba[at + 3] == 0) continue;
      std::size_t count = 0;
      // The window is cut off at the borders, so a corner pixel sees at most four values, itself
      // included.
      for (std::uint32_t ny = y == 0 ? 0 : y - 1; ny <= std::min(y + 1, height - 1); ++ny)
        for (std::uint32_t nx = x == 0 ? 0 : x - 1; nx <= std::min(x + 1, width - 1); ++nx) {
          const std::uint8_t* p = rgba.data() + (static_cast<std::size_t>(ny) * width + nx) * 4;
          // Transparent neighbours are left out so that their hidden colour cannot tint an edge.
          // The pixel itself always counts, so `count` is at least 1.
          if (p[3] == 0) continue;
          for (int c = 0; c < 3; ++c) values[c][count] = p[c];
          ++count;
        }
      for (int c = 0; c < 3; ++c) {
        // Each channel is sorted on its own, so the result may be a colour no neighbour has. An
        // even count takes the upper middle value: 10, 20, 30, 40 gives 30.
        std::nth_element(values[c], values[c] + count / 2, values[c] + count);
        out[at + c] = values[c][count / 2];
      }
      out[at + 3] = rgba[at + 3];
    }
  }
  return out;
}

Result<PathOutput> optimize(ByteView input, GifAnimation anim, const CompressOptions& options) {
  const Limits& limits = options.limits;
  const auto frame_count = static_cast<std::uint32_t>(anim.frames.size());
  auto result = [&](Bytes data) {
    return gif_output(std::move(data), anim.width, anim.height, input.size(), frame_count);
  };

  const auto entries = render_list(anim);
  const auto runs = expected_runs(anim);
  std::optional<Bytes> best;
  std::size_t number = 0;
  for (auto assemble : {assemble_keep_indices, assemble_exact_opaque}) {
    std::optional<Bytes> candidate = assemble(anim, entries);
    trace_lossless(number++, candidate);
    // Size is checked before the costlier decoding. For a 1000 byte input, a 1000 byte candidate
    // is dropped and a 990 byte one kept if it verifies; a second of 990 then loses to the first.
    if (!candidate || candidate->size() >= input.size() || (best && candidate->size() >= best->size())) continue;
    // decodes_to compares whole canvases, so a matching file has the input's screen size.
    if (decodes_to(*candidate, runs, limits)) best = std::move(candidate);
  }
  if (!best) best = Bytes(input.begin(), input.end());

  const auto level = lossy_level(options.mode);
  if (!level || anim.width == 0 || anim.height == 0 || anim.frames.empty()) return result(std::move(*best));

  std::vector<Bytes> denoised;
  std::vector<ByteView> views;
  for (const GifFrame& f : anim.frames) denoised.push_back(median_denoise(f.canvas, anim.width, anim.height));
  for (const Bytes& d : denoised) views.emplace_back(d);
  const auto palette = shared_palette(views, level->colors);
  if (!palette) return result(std::move(*best));

  // The second round, at tolerance 0, gives every pixel its nearest entry. It runs only when the
  // first yields no consistent candidate or is refused by the gate.
  for (float tolerance : {level->tolerance, 0.0f}) {
    const GifAnimation lossy = requantised(anim, denoised, *palette, tolerance);
    const auto lossy_entries = render_list(lossy);
    // Candidates are checked against the re-quantised frames, which proves the assembly only;
    // likeness to the input is left to the quality gate.
    const auto lossy_runs = expected_runs(lossy);
    std::optional<Bytes> pick;
    std::size_t candidate_number = 0;
    for (auto assemble : {assemble_keep_indices, assemble_exact_opaque, assemble_from_canvas}) {
      std::optional<Bytes> candidate = assemble(lossy, lossy_entries);
      if (!candidate) continue;
      const bool consistent = decodes_to(*candidate, lossy_runs, limits);
      if (trace::enabled())
        trace::emit(format_message("gif-lossy: tolerance {} candidate {}: {} bytes, {}", tolerance_text(tolerance),
                                   candidate_number, candidate->size(),
                                   consistent ? "decodes as built" : "does not decode as built"));
      ++candidate_number;
      if (consistent && (!pick || candidate->size() < pick->size())) pick = std::move(candidate);
    }
    if (!pick) continue;
    // Testing the smallest pick is enough: all consistent candidates of a round decode to the same
    // runs, so the others would score alike.
    if (!passes_quality_gate(*pick, anim, *level, limits)) {
      if (trace::enabled())
        trace::emit(format_message("gif-lossy: tolerance {} candidate {} bytes refused by the quality gate",
                                   tolerance_text(tolerance), pick->size()));
      continue;
    }
    // A pick that passes ends the search even when it is no smaller than the lossless result,
    // which then stays.
    if (pick->size() < best->size()) best = std::move(pick);
    break;
  }
  return result(std::move(*best));
}

}  // namespace kelvane::gif_encoder
