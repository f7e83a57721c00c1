/*
 * Encodes equally sized RGBA frames as one GIF with a single palette shared by all of them.
 * encode_frames validates the input, samples the colours into a palette, and then either hands
 * fully opaque input to encode_opaque_frames or maps each frame to indices and builds a
 * GifAnimation. Several assemblers turn that animation into bytes, and the smallest result that
 * decodes back to the expected frames is returned. The index just past the last colour means
 * transparent; global_table_of, map_to_palette and encode_frames all depend on this.
 */
#include "gif/gif_encoder.h"

#include <algorithm>
#include <cmath>

#include "base/limits.h"
#include "gif/gif_encoder_internal.h"
#include "gif/gif_opaque_frames.h"
#include "gif/gif_strategies.h"
#include "gif/gif_writer.h"
#include "quality/histogram.h"

namespace kelvane::gif_encoder {

namespace {

// Upper bound on the pixels fed to the palette histogram, whatever the number of frames.
constexpr std::uint64_t PALETTE_SAMPLES = 1'000'000;

struct ModeParameters {
  // The colour limit stops at 255, which leaves one of GIF's 256 indices for transparency.
  std::uint16_t colors;
  // How much further than the nearest colour a neighbour's colour may be and still be reused; 0
  // turns reuse off.
  float tolerance;
};

// Custom quality falls into three bands: 80 gives 255 colours, 79 gives 191 and 59 gives 127.
// Smart and TargetSize leave the switch and get the same values as the top band.
ModeParameters parameters_for(const QualityMode& mode) {
  switch (mode.tag) {
    case QualityTag::HighFidelity:
    case QualityTag::Lossless: return {255, 0.0f};
    case QualityTag::Extreme: return {127, 0.004f};
    case QualityTag::Custom:
      if (mode.quality >= 80) return {255, 0.0008f};
      if (mode.quality >= 60) return {191, 0.002f};
      return {127, 0.004f};
    case QualityTag::Smart:
    case QualityTag::TargetSize: break;
  }
  return {255, 0.0008f};
}

Status validate(std::uint32_t width, std::uint32_t height, std::uint64_t pixel_bytes, std::size_t frames,
                const Limits& limits) {
  // The size tests come first: with both sides at most 65535 the bytes of one frame fit easily in
  // 64 bits, so only the multiplication by the frame count needs an overflow check.
  if (width == 0 || height == 0) return fail(EngineError::unsupported("录屏 GIF 画布尺寸为 0"));
  if (width > 65535 || height > 65535) return fail(EngineError::unsupported("录屏 GIF 画布尺寸超过 GIF 上限 65535"));
  if (frames == 0) return fail(EngineError::unsupported("录屏 GIF 无输入帧"));
  std::uint64_t total;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(width) * height * 4, static_cast<std::uint64_t>(frames),
                             &total))
    return fail(EngineError::unsupported("录屏 GIF 像素总量溢出"));
  // Exact equality is required because encode_frames cuts the buffer into frames by offset alone.
  if (pixel_bytes != total) return fail(EngineError::unsupported("录屏 GIF 像素缓冲长度与 帧数×宽×高×4 不符"));
  if (auto within = check_limits(width, height, limits); !within) return fail(within.error());
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
  if (frames > limits.max_frames)
    return fail(EngineError::limit(
        LimitError::frames(static_cast<std::uint32_t>(std::min<std::size_t>(frames, UINT32_MAX)), limits.max_frames)));
  const std::uint64_t animation = sat_mul(pixels, frames);
  if (animation > limits.max_animation_pixels)
    return fail(EngineError::limit(LimitError::animation_pixels(animation, limits.max_animation_pixels)));
  return {};
}

}  // namespace

// Writes the colours in index order, then a black entry for the transparent index. Three colours
// give 12 bytes, with index 3 transparent.
Bytes global_table_of(const quantize::Palette& palette) {
  Bytes table;
  table.reserve((palette.size() + 1) * 3);
  for (const auto& e : palette.entries()) table.insert(table.end(), {e.red(), e.green(), e.blue()});
  table.insert(table.end(), {0, 0, 0});
  return table;
}

// Gives each pixel its nearest palette colour, or the index of its left or upper neighbour when
// that is nearly as close. Reuse makes longer runs of equal indices, which LZW packs better.
Bytes map_to_palette(ByteView rgba, std::uint32_t width, std::uint32_t height, const quantize::Palette& palette,
                     float tolerance) {
  // The palette may hold at most 255 colours, as 256 would wrap to 0 and clash with a real colour.
  const auto P = static_cast<std::uint8_t>(palette.size());
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  Bytes indices(pixels, P);
  const auto& entries = palette.entries();
  std::uint32_t last_colour = 0;
  quantize::PaletteEntry colour;
  quantize::Nearest nearest;
  bool have_last = false;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t at = static_cast<std::size_t>(y) * width + x;
      const std::uint8_t* p = rgba.data() + at * 4;
      // Alpha 0 leaves the prefilled transparent index; any other alpha is treated as fully
      // opaque.
      if (p[3] == 0) continue;
      if (palette.empty()) {
        indices[at] = 0;
        continue;
      }
      const std::uint32_t packed = quantize::pack_rgba(p[0], p[1], p[2], 255);
      // Runs of one colour are common in screen recordings; their search is done once.
      if (!have_last || packed != last_colour) {
        colour = quantize::PaletteEntry::from_rgba(packed);
        nearest = palette.nearest_oklab(colour.L, colour.a, colour.b, colour.alpha);
        last_colour = packed;
        have_last = true;
      }
      std::uint8_t choice = nearest.index;
      if (tolerance > 0.0f) {
        // Measured from this pixel's own colour and its own nearest entry, so the error does not
        // build up along a run.
        auto excess = [&](std::uint8_t n) {
          const auto& e = entries[n];
          return quantize::palette_distance(colour.L, colour.a, colour.b, colour.alpha, e.L, e.a, e.b, e.alpha) -
                 nearest.distance;
        };
        bool took_left = false;
        float left_excess = 0.0f;
        // A transparent neighbour is passed over: P is no entry of the palette.
        if (x > 0 && indices[at - 1] != P) {
          const float ex = excess(indices[at - 1]);
          if (std::isfinite(ex) && ex <= tolerance) {
            choice = indices[at - 1];
            took_left = true;
            left_excess = ex;
          }
        }
        if (y > 0 && indices[at - width] != P) {
          const float ex = excess(indices[at - width]);
          // The upper neighbour wins only if strictly closer than an accepted left one. With
          // tolerance 0.0008, a left excess of 0.0006 and an upper one of 0.0003 choose the upper;
          // equal values keep the left.
          if (std::isfinite(ex) && ex <= tolerance && (!took_left || ex < left_excess)) choice = indices[at - width];
        }
      }
      // Stored at once, since the pixels to the right and below read it as their neighbour.
      indices[at] = choice;
    }
  }
  return indices;
}

namespace {

// The shared palette, and in `opaque` the number of pixels whose alpha is not 0.
std::optional<quantize::Palette> counted_shared_palette(std::span<const ByteView> frames, std::uint16_t max_colors,
                                                        std::uint64_t& opaque) {
  opaque = 0;
  for (ByteView f : frames)
    for (std::size_t i = 3; i < f.size(); i += 4) opaque += f[i] != 0;
  if (opaque == 0) return std::nullopt;
  // Rounded up so that the sample stays within the bound: 2,500,000 opaque pixels give step 3 and
  // 833,334 samples. The early return above keeps the step from being 0.
  const std::uint64_t step = (opaque + PALETTE_SAMPLES - 1) / PALETTE_SAMPLES;
  histogram::Histogram hist;
  std::uint64_t number = 0;
  for (ByteView f : frames)
    for (std::size_t i = 0; i + 3 < f.size(); i += 4) {
      if (f[i + 3] == 0) continue;
      // number runs on across frames, so the spacing does not restart with each one.
      if (number++ % step == 0) hist.add_color(quantize::pack_rgba(f[i], f[i + 1], f[i + 2], 255), 1);
    }
  quantize::Palette palette = quantize::quantize(hist, quantize::QuantizeOptions{0.0001f, max_colors, 16});
  if (palette.empty()) return std::nullopt;
  return palette;
}

}  // namespace

std::optional<quantize::Palette> shared_palette(std::span<const ByteView> frames, std::uint16_t max_colors) {
  std::uint64_t opaque = 0;
  return counted_shared_palette(frames, max_colors, opaque);
}

std::vector<Run> expected_runs(const GifAnimation& anim) { return coalesce_frames(anim.frames); }

PathOutput gif_output(Bytes data, std::uint32_t width, std::uint32_t height, std::uint64_t input_size,
                      std::uint32_t frames) {
  PathOutput out;
  // The size is read before the move on the next line empties data.
  out.output_size = data.size();
  out.data = std::move(data);
  out.format = ConcreteFormat::Gif;
  out.input_format = InputFormat::GIF;
  out.width = width;
  out.height = height;
  out.input_size = input_size;
  // Output over input, so 25 bytes from 100 give 0.25; an input size of 0 gives 0 instead of a
  // division by zero.
  out.ratio = input_size == 0 ? 0.0 : static_cast<double>(out.output_size) / static_cast<double>(input_size);
  out.frame_count = frames;
  out.progressive = false;
  out.attempts = 1;
  return out;
}

namespace {

Result<PathOutput> encode_frames(std::uint32_t width, std::uint32_t height, ByteView pixels,
                                 std::span<const std::uint16_t> delays, std::optional<std::uint16_t> loop_count,
                                 const CompressOptions& options, bool indexed_when_opaque) {
  if (auto ok = validate(width, height, pixels.size(), delays.size(), options.limits); !ok) return fail(ok.error());
  const ModeParameters params = parameters_for(options.mode);
  const std::size_t frame_bytes = static_cast<std::size_t>(width) * height * 4;

  std::vector<ByteView> frames;
  // These are views into pixels, not copies, so the caller's buffer must stay alive throughout.
  for (std::size_t i = 0; i < delays.size(); ++i) frames.push_back(pixels.subspan(i * frame_bytes, frame_bytes));
  // Equals the total pixel count only when no pixel has alpha 0, which is what the shortcut below
  // tests.
  std::uint64_t opaque = 0;
  std::optional<quantize::Palette> palette = counted_shared_palette(frames, params.colors, opaque);
  // Without transparency every frame is told by its palette indices alone: the same file from a
  // quarter of the memory.
  if (indexed_when_opaque && palette && palette->size() <= 255 && opaque == pixels.size() / 4)
    return encode_opaque_frames(width, height, frames, delays, loop_count, *palette, params.tolerance, options.limits);
  // With nothing opaque there is no palette, so a single black entry stands in and every pixel
  // maps to index 1, the transparent one.
  if (!palette) {
    const std::uint32_t black = quantize::pack_rgba(0, 0, 0, 255);
    palette = quantize::Palette::from_colors(std::span<const std::uint32_t>(&black, 1));
    if (!palette) return fail(EngineError::encode("录屏 GIF 共享调色板构建失败"));
  }

  GifAnimation anim;
  anim.palette = global_table_of(*palette);
  const auto P = static_cast<std::uint8_t>(palette->size());
  // No loop count means endless play and a count of 0 one play, the same convention decode_each
  // uses.
  anim.loop_finite = loop_count.has_value();
  anim.loop_count = loop_count.value_or(0);
  anim.global_table_flag = 1;
  anim.background = P;
  anim.width = static_cast<std::uint16_t>(width);
  anim.height = static_cast<std::uint16_t>(height);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    GifFrame f;
    f.width = width;
    f.height = height;
    f.delay = delays[i];
    f.raw.indices = map_to_palette(frames[i], width, height, *palette, params.tolerance);
    f.raw.palette = anim.palette;
    f.raw.transparent = 1;
    f.raw.transparent_index = P;
    f.raw.width = anim.width;
    f.raw.height = anim.height;
    f.raw.disposal = 1;
    // Each frame starts from its own zeroed canvas, so nothing of the frame before it carries
    // over.
    f.canvas.assign(frame_bytes, 0);
    composite_frame(f.canvas, width, f.raw);
    anim.frames.push_back(std::move(f));
  }

  const auto entries = render_list(anim);
  const auto runs = expected_runs(anim);
  std::optional<Bytes> best;
  // Size is compared before the decode check, so only a candidate that would win is decoded. On
  // equal sizes the earlier assembler stays, and a smaller candidate that fails the check leaves
  // the best so far in place.
  for (auto assemble : {assemble_keep_indices, assemble_exact_opaque, assemble_from_canvas, assemble_full_frames}) {
    std::optional<Bytes> candidate = assemble(anim, entries);
    if (!candidate || (best && candidate->size() >= best->size())) continue;
    if (decodes_to(*candidate, runs, options.limits)) best = std::move(candidate);
  }
  if (!best) return fail(EngineError::encode("录屏 GIF 组装未产出自洽产物（组装器缺陷）"));
  return gif_output(std::move(*best), width, height, pixels.size(), static_cast<std::uint32_t>(delays.size()));
}

}  // namespace

// Allows the index-only path when every pixel is opaque.
Result<PathOutput> encode_rgba_frames(std::uint32_t width, std::uint32_t height, ByteView pixels,
                                      std::span<const std::uint16_t> delays, std::optional<std::uint16_t> loop_count,
                                      const CompressOptions& options) {
  return encode_frames(width, height, pixels, delays, loop_count, options, true);
}

// Takes the canvas path even for opaque input; otherwise it runs the same steps as
// encode_rgba_frames.
Result<PathOutput> encode_rgba_frames_with_canvases(std::uint32_t width, std::uint32_t height, ByteView pixels,
                                                    std::span<const std::uint16_t> delays,
                                                    std::optional<std::uint16_t> loop_count,
                                                    const CompressOptions& options) {
  return encode_frames(width, height, pixels, delays, loop_count, options, false);
}

}  // namespace kelvane::gif_encoder
