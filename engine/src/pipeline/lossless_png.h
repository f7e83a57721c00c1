// The smallest lossless PNG of an image we can find cheaply: every sample layout that holds the
// pixels exactly (an exact palette, grey, RGB without a constant alpha, RGBA) with a few ways of
// filtering the rows, tried on bands of the image before the best pair is written in full.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/types.h"
#include "png/deflate.h"
#include "png/png_encoder.h"

namespace kelvane::pipeline {

// Every distinct RGBA value of an image (at most 256, transparent pixels keep their colour bytes)
// and the index of each pixel into them.
struct ExactPalette {
  std::vector<std::uint32_t> colours;  // packed R | G << 8 | B << 16 | A << 24
  Bytes indices;
};

// What lossless writing needs to know of an image, learnt in one pass.
struct LosslessFacts {
  bool opaque = true;  // every alpha is 255
  bool grey = true;    // R = G = B in every pixel
  std::optional<ExactPalette> palette;
};

LosslessFacts lossless_facts(const RgbaImage& image);

// Palette: translucent entries first, each alpha level by brightness; PaletteByBrightness: all
// entries by brightness (tried when some entry is translucent, where the two orders differ).
enum class LosslessLayout : std::uint8_t { Palette, PaletteByBrightness, Grey, GreyAlpha, Rgb, Rgba };

struct LosslessChoice {
  LosslessLayout layout = LosslessLayout::Rgba;
  png_encoder::RowFilter filter = png_encoder::RowFilter::MinimumSum;
  bool operator==(const LosslessChoice&) const = default;
};

// The layouts that hold the image exactly, the most compact first.
std::vector<LosslessLayout> lossless_layouts(const LosslessFacts& facts);

// Pictures of at least this many pixels (4096 x 4096) are written in slices, without the plain
// file beside the search (see compress_lossless in png_path.cpp).
inline constexpr std::uint64_t LOSSLESS_SLICED_PIXELS = 16'777'216;

// The trials' compressor: the fast settings, with each match adding only its last 16 positions to
// the match finder, and every match taken as found, without looking one byte ahead for a longer
// one. A trial only ranks the pairs, and on screenshots the positions inside long repeats were most
// of its work (the lossless path's instructions on cmlexplorer4 0.85, gflare 0.91); the look ahead
// took 5 % of map-lic-text-lg's. Every corpus picture keeps its choice of pair under both.
inline constexpr deflate::DeflateOptions LOSSLESS_TRIAL_DEFLATE = [] {
  deflate::DeflateOptions o = deflate::DEFLATE_FAST;
  o.insert_limit = 16;
  o.max_lazy = 3;
  return o;
}();

// One tried pair with the bytes it is expected to take in full; a trial left off once sure to lose
// is `stopped`, its estimate then the size it was sure to reach. A pair of a picture tried whole
// that its estimate on sampled bands left far behind the best pair's is `sampled_out`: not tried
// whole, its estimate that sampled one. A pair whose layout's first trial showed that matches gain
// next to nothing there is `modelled`: not compressed, its estimate its rows' literal bytes scaled
// by that trial's ratio to its own.
struct LosslessTrial {
  LosslessChoice choice;
  std::uint64_t estimate = 0;
  bool stopped = false;
  bool sampled_out = false;
  bool modelled = false;
};

struct LosslessPng {
  Bytes png;
  LosslessChoice choice;
  std::vector<LosslessTrial> trials;  // in the order tried
  bool banded = false;                // trials ran on bands rather than the whole image
  bool given_up = false;              // the full write stopped above `give_up_above`
  double trials_ms = 0;               // time spent before the full write
};

// Tries every layout of lossless_layouts with each row filter on four bands of rows spread over
// the image (the whole image when it has at most a million pixels), compressed with the trials' settings,
// and writes the image in full with the pair expected to come out smallest: image data of up to
// 4 MiB with the optimal parser (DEFLATE_LOSSLESS_FINAL, with shorter tree walks and fewer passes
// on rows where matches gain next to nothing), larger data with `deflate` (filtered rows
// without its matches shorter than six bytes). A trial of the whole image stops once it is sure to
// end no smaller than the best before it. A picture tried whole and at least 256 rows high has
// every pair estimated on four such bands first (one row in 8 to 16), and a pair more than 12.5 %
// above the best of those estimates is not tried whole. A layout whose first whole trial shows that
// matches gain next to nothing on its rows has its other filters ranked by their rows' literal
// bytes instead of being compressed (`modelled`). A picture too short to be sampled takes every
// trial to its first quarter first: the first filter's may show it there (all modelled), and a
// filter far above the best there is not tried whole; a taller picture's trial stops at its quarter
// when far above the best trial there. `skip` lists pairs the caller already holds in full,
// written with `deflate`: when one of them comes out best and the data is too large for the optimal
// parser, `png` stays empty. The full write is also given up, `png` left empty, once the file is
// sure to exceed the size `give_up_above` holds (another thread may set it while the write runs).
// A picture of at least LOSSLESS_SLICED_PIXELS is written by the single-pass compressor in
// independent slices on up to `threads` threads (deflate::compress_zlib_in_slices).
// `trials_done`, when given, is called once the trials are over, before the full write, with the
// result so far (its trials and choice, no file yet).
Result<LosslessPng> smallest_lossless_png(const RgbaImage& image, const LosslessFacts& facts, ByteView icc,
                                          const std::optional<PngColorChunks>& color,
                                          const deflate::DeflateOptions& deflate,
                                          const std::vector<LosslessChoice>& skip = {},
                                          const std::atomic<std::uint64_t>* give_up_above = nullptr,
                                          std::size_t threads = 1,
                                          const std::function<void(const LosslessPng&)>& trials_done = {});

// One-line accounts of a choice and of a search, for the debug trace.
std::string describe(const LosslessChoice& choice);
std::string describe(const LosslessPng& searched);

}  // namespace kelvane::pipeline
