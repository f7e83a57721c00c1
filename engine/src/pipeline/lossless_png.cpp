#include "pipeline/lossless_png.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numeric>

#include "base/parallel.h"

namespace kelvane::pipeline {

namespace {

using png_encoder::RowFilter;
using png_encoder::SampleLayout;

constexpr std::size_t MAX_COLOURS = 256;
constexpr std::size_t BANDS = 4;
// The bands together cover about one row in BAND_SHARE.
constexpr std::size_t BAND_SHARE = 16;
constexpr std::size_t MIN_BAND_ROWS = 8;
// Images of at most this many RGBA bytes are tried whole: on screenshots, bands of a few rows miss
// the panels and text that decide between the filters.
constexpr std::size_t WHOLE_IMAGE_BYTES = 4'194'304;
// Image data of at most this many bytes is written in full by the optimal parser; larger data by
// the single-pass compressor the caller names, whose time grows far more slowly.
constexpr std::size_t OPTIMAL_WRITE_BYTES = 4'194'304;
constexpr std::uint16_t FILTERED_SHORTEST_MATCH = 6;
// The full write of rows where matches gain next to nothing (see MATCHLESS_DENOMINATOR): a tree walk
// of one position (the nearest of the same three-byte hash) and one pass, from the start that takes
// short matches for literals. On 2zinnias the walks of 24 positions and the third pass made the
// file 23 bytes (0.04 %) smaller for 9 % of the call's instructions, and the usual start's pass
// came out 2.7 % behind; walks of 1, 2, 3 and 4 positions gave 61240, 61236, 61237 and 61253 bytes,
// the one-position walk for 5 % fewer of the call's instructions than four. Its block splits try 128
// points a range instead of 512: on such rows the statistics drift slowly (2zinnias 61227 bytes,
// against 61240, for 3 % fewer of the call's instructions; 64 and 32 points gave 61237 and 61235).
constexpr deflate::DeflateOptions MATCHLESS_FINAL = [] {
  deflate::DeflateOptions o = deflate::DEFLATE_LOSSLESS_FINAL;
  o.max_chain = 1;
  o.iterations = 1;
  o.only_short_match_start = true;
  o.split_points = 128;
  return o;
}();
constexpr RowFilter FILTERS[] = {RowFilter::MinimumSum, RowFilter::None, RowFilter::Entropy};
static_assert(FILTERS[0] != RowFilter::None, "the matchless rule measures its first trial on filtered rows");

// Open-addressed set of at most MAX_COLOURS colours, each with the index it was given.
class ColourIndex {
 public:
  // The colour's index, a new one when unseen; none once a colour beyond MAX_COLOURS turns up.
  std::optional<std::uint8_t> index_of(std::uint32_t colour) {
    std::uint32_t slot = (colour * 0x9E3779B1u) >> (32 - BITS);
    while (used_[slot]) {
      if (keys_[slot] == colour) return values_[slot];
      slot = (slot + 1) & (SLOTS - 1);
    }
    if (colours.size() == MAX_COLOURS) return std::nullopt;
    used_[slot] = true;
    keys_[slot] = colour;
    values_[slot] = static_cast<std::uint8_t>(colours.size());
    colours.push_back(colour);
    return values_[slot];
  }

  std::vector<std::uint32_t> colours;

 private:
  static constexpr std::uint32_t BITS = 10;
  static constexpr std::uint32_t SLOTS = 1u << BITS;
  std::array<bool, SLOTS> used_{};
  std::array<std::uint32_t, SLOTS> keys_{};
  std::array<std::uint8_t, SLOTS> values_{};
};

// Orders the palette by alpha, then by brightness (or by brightness, then alpha), so that
// neighbouring indices hold similar colours and filtered rows stay small; the indices follow.
std::uint64_t palette_key(std::uint32_t c, bool alpha_first) {
  const std::uint64_t r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF, a = c >> 24;
  const std::uint64_t brightness = 2 * r + 5 * g + b;
  return alpha_first ? a << 40 | brightness << 24 | (c & 0xFFFFFF) : brightness << 40 | a << 32 | (c & 0xFFFFFF);
}

void sort_palette(ExactPalette& palette, bool alpha_first) {
  const std::size_t n = palette.colours.size();
  auto key = [alpha_first](std::uint32_t c) { return palette_key(c, alpha_first); };
  std::vector<std::uint8_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(),
            [&](std::uint8_t x, std::uint8_t y) { return key(palette.colours[x]) < key(palette.colours[y]); });
  std::array<std::uint8_t, 256> remap{};
  std::vector<std::uint32_t> sorted(n);
  for (std::size_t pos = 0; pos < n; ++pos) {
    remap[order[pos]] = static_cast<std::uint8_t>(pos);
    sorted[pos] = palette.colours[order[pos]];
  }
  palette.colours = std::move(sorted);
  for (std::uint8_t& i : palette.indices) i = remap[i];
}

// The rows of one layout, ready to be filtered.
struct LayoutRows {
  LosslessLayout layout = LosslessLayout::Rgba;
  Bytes rows;
  std::size_t row_bytes = 0;
  std::size_t bpp = 1;
  std::optional<png_encoder::IndexedRows> indexed;  // the palette layout's packing
  std::size_t chunk_overhead = 0;                   // PLTE and tRNS chunks
};

SampleLayout sample_layout(LosslessLayout layout) {
  switch (layout) {
    case LosslessLayout::Grey: return SampleLayout::Grey;
    case LosslessLayout::GreyAlpha: return SampleLayout::GreyAlpha;
    case LosslessLayout::Rgb: return SampleLayout::Rgb;
    default: return SampleLayout::Rgba;
  }
}

Result<LayoutRows> layout_rows(const RgbaImage& image, const LosslessFacts& facts, LosslessLayout layout) {
  LayoutRows r;
  r.layout = layout;
  if (layout == LosslessLayout::Palette || layout == LosslessLayout::PaletteByBrightness) {
    const bool by_brightness = layout == LosslessLayout::PaletteByBrightness;
    ExactPalette reordered;
    if (by_brightness) {
      reordered = *facts.palette;
      sort_palette(reordered, false);
    }
    const ExactPalette& palette = by_brightness ? reordered : *facts.palette;
    auto packed =
        png_encoder::pack_indexed(palette.indices, image.width, image.height, palette.colours, false, by_brightness);
    if (!packed) return fail(std::move(packed.error()));
    r.row_bytes = packed->row_bytes;
    r.chunk_overhead = packed->plte.size() + 12 + (packed->trns.empty() ? 0 : packed->trns.size() + 12);
    r.rows = std::move(packed->rows);
    packed->rows.clear();
    r.indexed = std::move(*packed);
    return r;
  }
  const SampleLayout s = sample_layout(layout);
  r.bpp = png_encoder::bytes_per_pixel(s);
  r.row_bytes = std::size_t{image.width} * r.bpp;
  r.rows = png_encoder::pack_samples(image, s);
  return r;
}

// `filtered`, when given, holds the rows already filtered with `filter`.
Bytes write_full(const RgbaImage& image, LayoutRows& rows, RowFilter filter, ByteView icc,
                 const std::optional<PngColorChunks>& color, const deflate::DeflateOptions& deflate,
                 const deflate::SizeCap* cap, const Bytes* filtered) {
  if (filtered)
    return png_encoder::write_filtered(*filtered, image.width, image.height, sample_layout(rows.layout),
                                       rows.indexed ? &*rows.indexed : nullptr, icc, color, deflate, cap);
  if (rows.indexed) {
    if (!rows.rows.empty()) rows.indexed->rows = std::move(rows.rows);
    return png_encoder::write_indexed(*rows.indexed, image.width, image.height, filter, icc, color, deflate, cap);
  }
  auto png = png_encoder::encode_samples(rows.rows, image.width, image.height, sample_layout(rows.layout), filter, icc,
                                         color, deflate, cap);
  return png ? std::move(*png) : Bytes{};
}

struct Band {
  std::size_t first = 0;
  std::size_t count = 0;
};

// BANDS runs of rows centred in equal slices of the image; the whole image as one band when it is
// small or the runs would cover most of it.
std::vector<Band> spread_bands(std::size_t height) {
  const std::size_t per_band =
      std::max<std::size_t>(MIN_BAND_ROWS, (height + BANDS * BAND_SHARE - 1) / (BANDS * BAND_SHARE));
  if (BANDS * per_band * 2 >= height) return {{0, height}};
  std::vector<Band> bands;
  for (std::size_t i = 0; i < BANDS; ++i) {
    const std::size_t centre = (2 * i + 1) * height / (2 * BANDS);
    bands.push_back({centre - per_band / 2, per_band});
  }
  return bands;
}

std::vector<Band> bands_of(std::size_t width, std::size_t height) {
  if (width * height * 4 <= WHOLE_IMAGE_BYTES) return {{0, height}};
  return spread_bands(height);
}

// The bands a picture tried whole is first sampled on, to leave out the pairs far behind: those of
// large pictures, where they cover at most one row in SAMPLE_SHARE; none on a shorter picture,
// where the sampling would cost about as much as the trials it could save.
constexpr std::size_t SAMPLE_SHARE = 8;

std::vector<Band> sample_bands(std::size_t height) {
  std::vector<Band> bands = spread_bands(height);
  std::size_t rows = 0;
  for (const Band& b : bands) rows += b.count;
  if (rows * SAMPLE_SHARE > height) return {};
  return bands;
}

// A pair whose sampled estimate is more than 1/SAMPLE_REACH_DENOMINATOR (12.5 %) above the best
// pair's is not tried whole. On the corpus's screenshots the pair that wins whole is at most 4.8 %
// above the best sampled pair, and the pairs left out, 19 % and more above, all lose whole.
constexpr std::uint64_t SAMPLE_REACH_DENOMINATOR = 8;

bool sampled_out_of_reach(std::uint64_t estimate, std::uint64_t best) {
  return estimate * SAMPLE_REACH_DENOMINATOR > best * (SAMPLE_REACH_DENOMINATOR + 1);
}

// The bytes the image data of `rows` is expected to take filtered with `filter`, from its bands
// compressed with the trials' settings (on up to `threads` threads, each band alone), plus the
// layout's palette chunks.
std::uint64_t banded_estimate(const LayoutRows& rows, RowFilter filter, const std::vector<Band>& bands,
                              std::size_t height, std::size_t threads) {
  std::vector<std::uint64_t> band_bytes(bands.size(), 0);
  parallel::for_each_index(bands.size(), threads, [&](std::size_t, std::size_t i) {
    const Bytes raw =
        png_encoder::filter_rows(rows.rows, rows.row_bytes, rows.bpp, bands[i].first, bands[i].count, filter);
    band_bytes[i] = *deflate::zlib_size_capped(raw, LOSSLESS_TRIAL_DEFLATE, {});
  });
  std::uint64_t compressed = 0, band_rows = 0;
  for (std::size_t i = 0; i < bands.size(); ++i) {
    compressed += band_bytes[i];
    band_rows += bands[i].count;
  }
  return compressed * height / band_rows + rows.chunk_overhead;
}

// The bytes `data` takes coded as literals alone under its own order-0 Huffman code, without the
// code's description: sum of c log2(N / c) over the byte values' counts, in bytes.
std::uint64_t literal_bytes(ByteView data) {
  std::array<std::uint32_t, 256> counts{};
  for (std::uint8_t b : data) ++counts[b];
  const double n = static_cast<double>(data.size());
  double bits = 0.0;
  for (std::uint32_t c : counts)
    if (c != 0) bits += static_cast<double>(c) * std::log2(n / static_cast<double>(c));
  return static_cast<std::uint64_t>(bits / 8.0);
}

// A layout whose first filter's trial comes out no smaller than 1 - 1/MATCHLESS_DENOMINATOR
// (97 %) of its rows' literal bytes gains next to nothing from matches (photographs): its other
// filters are ranked by their literal bytes, scaled by the first trial's ratio, instead of being
// compressed. On such rows a trial is its literal coding plus a near-constant cost of block
// headers and matches that do not pay, so it follows the literal bytes closely; on 2zinnias the
// three filters' trials and literal bytes rank the same, and on the corpus's screenshots, where
// matches matter, the first trial is at most 0.87 of its literal bytes.
constexpr std::uint64_t MATCHLESS_DENOMINATOR = 32;

bool matchless(std::uint64_t trial, std::uint64_t literal) {
  return trial * MATCHLESS_DENOMINATOR >= literal * (MATCHLESS_DENOMINATOR - 1);
}

// A short picture (one sampled on no bands) takes every filter's trial to where it has covered a
// PROBE_SHARE-th of the rows, at least PROBE_BYTES, before any is tried whole. When its first
// filter's stream there is no smaller than those bytes' literal bytes, and repeats of REPEAT_WORD
// bytes or more cover at most a REPEAT_DENOMINATOR-th of the rows (the part ahead could hold them),
// its layout's filters are all ranked by their literal bytes, scaled by that ratio, and none is
// tried further. On 2zinnias the first quarter's ratio is 1.040 (the whole trial's 1.031) and
// repeats cover 2.0 %; map-lic-text-lg's first quarter, where matches pay, comes out at 0.82.
constexpr std::size_t PROBE_SHARE = 4;
constexpr std::size_t PROBE_BYTES = 16384;
constexpr std::size_t REPEAT_WORD = 8;
constexpr std::size_t REPEAT_DENOMINATOR = 32;
// A filter whose stream at that point is more than 1/PROBE_REACH_DENOMINATOR (12.5 %) above the
// best of its layout's there is not tried whole (sampled out): on map-lic-text-lg the minimum-sum
// and entropy filters' quarters are 21.0 % and 24.4 % above the unfiltered rows' (23.3 % and
// 24.3 % whole). A taller picture tried whole looks at each trial's quarter on the way, against the
// best trial of its layout so far there: on gflare-options-2 the entropy filter's is 22.5 % above
// the unfiltered rows' (10.2 % whole); on the other screenshots the quarters of the trials run whole
// are within 4 % of each other.
constexpr std::uint64_t PROBE_REACH_DENOMINATOR = 8;

bool probe_reach_exceeded(std::uint64_t bits, std::uint64_t best) {
  return bits * PROBE_REACH_DENOMINATOR > best * (PROBE_REACH_DENOMINATOR + 1);
}

// The bytes of `rows` inside repeats of at least REPEAT_WORD bytes, found by a greedy walk with one
// candidate, the last position seen with the same hash of the next REPEAT_WORD bytes, within the
// window.
std::size_t repeated_bytes(ByteView rows) {
  constexpr std::uint32_t BITS = 14;
  constexpr std::size_t WINDOW = 32768;
  std::vector<std::uint32_t> last(std::size_t{1} << BITS, UINT32_MAX);
  const std::uint8_t* d = rows.data();
  const std::size_t n = rows.size();
  std::size_t repeated = 0;
  auto word = [&](std::size_t p) {
    std::uint64_t v;
    std::memcpy(&v, d + p, 8);
    return v;
  };
  for (std::size_t p = 0; p + REPEAT_WORD <= n;) {
    const std::uint64_t v = word(p);
    const std::uint32_t h = static_cast<std::uint32_t>((v * 0x9E3779B97F4A7C15ull) >> (64 - BITS));
    const std::uint32_t c = last[h];
    last[h] = static_cast<std::uint32_t>(p);
    if (c != UINT32_MAX && p - c < WINDOW && word(c) == v) {
      std::size_t len = REPEAT_WORD;
      while (p + len < n && d[c + len] == d[p + len]) ++len;
      repeated += len;
      p += len;
    } else {
      ++p;
    }
  }
  return repeated;
}

}  // namespace

LosslessFacts lossless_facts(const RgbaImage& image) {
  LosslessFacts f;
  const std::size_t pixels = std::min<std::size_t>(image.rgba.size() / 4, std::size_t{image.width} * image.height);
  ColourIndex index;
  Bytes indices(pixels);
  bool counting = true;
  std::uint32_t last = 0;
  std::uint8_t last_index = 0;
  const std::uint8_t* p = image.rgba.data();
  for (std::size_t i = 0; i < pixels; ++i, p += 4) {
    f.opaque = f.opaque && p[3] == 255;
    f.grey = f.grey && p[0] == p[1] && p[1] == p[2];
    if (!counting) {
      if (!f.opaque && !f.grey) break;
      continue;
    }
    const std::uint32_t c = p[0] | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
    if (i == 0 || c != last) {
      auto found = index.index_of(c);
      if (!found) {
        counting = false;
        continue;
      }
      last = c;
      last_index = *found;
    }
    indices[i] = last_index;
  }
  if (counting && pixels > 0) {
    f.palette = ExactPalette{std::move(index.colours), std::move(indices)};
    sort_palette(*f.palette, true);
  }
  return f;
}

std::vector<LosslessLayout> lossless_layouts(const LosslessFacts& facts) {
  std::vector<LosslessLayout> layouts;
  if (facts.palette) {
    layouts.push_back(LosslessLayout::Palette);
    // The second order differs only when some entry is translucent, alpha neither 0 nor 255.
    // It is left out when both orders come out the same, where it could only repeat the first's trials.
    const auto& colours = facts.palette->colours;
    if (std::any_of(colours.begin(), colours.end(), [](std::uint32_t c) { return c >> 24 != 0 && c >> 24 != 255; }) &&
        !std::is_sorted(colours.begin(), colours.end(),
                        [](std::uint32_t x, std::uint32_t y) { return palette_key(x, false) < palette_key(y, false); }))
      layouts.push_back(LosslessLayout::PaletteByBrightness);
  }
  if (facts.grey)
    layouts.push_back(facts.opaque ? LosslessLayout::Grey : LosslessLayout::GreyAlpha);
  else
    layouts.push_back(facts.opaque ? LosslessLayout::Rgb : LosslessLayout::Rgba);
  return layouts;
}

Result<LosslessPng> smallest_lossless_png(const RgbaImage& image, const LosslessFacts& facts, ByteView icc,
                                          const std::optional<PngColorChunks>& color,
                                          const deflate::DeflateOptions& deflate,
                                          const std::vector<LosslessChoice>& skip,
                                          const std::atomic<std::uint64_t>* give_up_above, std::size_t threads,
                                          const std::function<void(const LosslessPng&)>& trials_done) {
  if (image.width == 0 || image.height == 0 || image.rgba.size() < std::size_t{image.width} * image.height * 4)
    return fail(EngineError::encode("空图像（0 尺寸）不可编码"));
  const auto start = std::chrono::steady_clock::now();
  LosslessPng result;
  const std::vector<Band> bands = bands_of(image.width, image.height);
  result.banded = bands.size() > 1;
  std::optional<std::uint64_t> best;
  std::optional<LayoutRows> best_rows;
  // Whether the best pair's layout showed that matches gain next to nothing on its rows.
  bool best_matchless = false;
  // The best whole-image trial's filtered rows: the full write compresses them again as they are.
  std::optional<Bytes> best_filtered;
  const std::vector<LosslessLayout> layouts = lossless_layouts(facts);
  // A picture tried whole has every pair estimated on sampled bands first; the rows of each layout
  // are then made once, for both.
  const std::vector<Band> samples = result.banded ? std::vector<Band>{} : sample_bands(image.height);
  std::vector<std::optional<LayoutRows>> prepared(layouts.size());
  std::vector<std::array<std::uint64_t, std::size(FILTERS)>> sampled(layouts.size());
  std::uint64_t best_sampled = UINT64_MAX;
  // The best whole trial's stream where it was probed (see PROBE_SHARE): only trials of its own
  // layout cover the same rows there.
  std::optional<std::uint64_t> best_probed;
  const bool short_picture = !result.banded && samples.empty();
  if (!samples.empty()) {
    for (std::size_t l = 0; l < layouts.size(); ++l) {
      auto rows = layout_rows(image, facts, layouts[l]);
      if (!rows) return fail(std::move(rows.error()));
      for (std::size_t f = 0; f < std::size(FILTERS); ++f) {
        sampled[l][f] = banded_estimate(*rows, FILTERS[f], samples, image.height, threads);
        best_sampled = std::min(best_sampled, sampled[l][f]);
      }
      prepared[l] = std::move(*rows);
    }
  }
  for (std::size_t l = 0; l < layouts.size(); ++l) {
    const LosslessLayout layout = layouts[l];
    if (!prepared[l]) {
      auto rows = layout_rows(image, facts, layout);
      if (!rows) return fail(std::move(rows.error()));
      prepared[l] = std::move(*rows);
    }
    std::optional<LayoutRows>& rows = prepared[l];
    bool improved = false;
    // The first whole trial's size over its rows' literal bytes, once it says that matches gain
    // next to nothing on this layout's rows (see MATCHLESS_DENOMINATOR).
    std::optional<double> literal_ratio;
    // A picture too short to be sampled on bands takes every filter's trial to its first quarter
    // first (see PROBE_SHARE): its first filter's may show that matches gain next to nothing, and
    // the filters far behind the best there are not tried whole.
    std::array<Bytes, std::size(FILTERS)> short_rows;
    std::array<std::optional<std::uint64_t>, std::size(FILTERS)> quarter;
    std::optional<std::uint64_t> best_quarter;
    const std::size_t layout_bytes = (rows->row_bytes + 1) * image.height;
    const std::size_t probe_at = std::max(layout_bytes / PROBE_SHARE, PROBE_BYTES);
    if (short_picture && 2 * probe_at <= layout_bytes) {
      for (std::size_t f = 0; f < std::size(FILTERS) && !literal_ratio; ++f) {
        short_rows[f] = png_encoder::filter_rows(rows->rows, rows->row_bytes, rows->bpp, 0, image.height, FILTERS[f]);
        const Bytes& filtered = short_rows[f];
        deflate::SizeCap look;
        look.probe_covered = probe_at;
        look.probe = [&](std::uint64_t bits) {
          quarter[f] = bits;
          best_quarter = std::min(best_quarter.value_or(UINT64_MAX), bits);
          if (f != 0 || std::size(FILTERS) == 1) return true;
          const std::uint64_t literal = literal_bytes(ByteView(filtered).first(probe_at));
          if (literal != 0 && bits >= 8 * literal && repeated_bytes(filtered) * REPEAT_DENOMINATOR <= filtered.size())
            literal_ratio = static_cast<double>(bits) / 8.0 / static_cast<double>(literal);
          return true;
        };
        (void)deflate::zlib_size_capped(filtered, LOSSLESS_TRIAL_DEFLATE, look);
      }
    }
    // A filter's whole rows, kept from the look at its quarter when it was taken.
    auto filtered_whole = [&](std::size_t f) {
      return !short_rows[f].empty()
                 ? std::move(short_rows[f])
                 : png_encoder::filter_rows(rows->rows, rows->row_bytes, rows->bpp, 0, image.height, FILTERS[f]);
    };
    // A trial's bytes at its quarter, scaled to the whole rows.
    auto scaled_from_probe = [&](std::uint64_t bits) {
      return bits / 8 * layout_bytes / probe_at + rows->chunk_overhead;
    };
    for (std::size_t f = 0; f < std::size(FILTERS); ++f) {
      const RowFilter filter = FILTERS[f];
      if (!samples.empty() && sampled_out_of_reach(sampled[l][f], best_sampled)) {
        result.trials.push_back({{layout, filter}, sampled[l][f], false, true});
        continue;
      }
      if (!literal_ratio && quarter[f] && probe_reach_exceeded(*quarter[f], *best_quarter)) {
        result.trials.push_back({{layout, filter}, scaled_from_probe(*quarter[f]), false, true});
        continue;
      }
      std::uint64_t estimate = 0;
      bool stopped = false;
      Bytes whole_rows;
      bool modelled = false;
      std::optional<std::uint64_t> probed_bits;
      if (result.banded) {
        estimate = banded_estimate(*rows, filter, bands, image.height, threads);
      } else if (literal_ratio) {
        whole_rows = filtered_whole(f);
        estimate = static_cast<std::uint64_t>(static_cast<double>(literal_bytes(whole_rows)) * *literal_ratio) +
                   rows->chunk_overhead;
        modelled = true;
      } else {
        // A trial of the whole image is left off once it is sure to end no smaller than the best so
        // far, which it could then not replace.
        deflate::SizeCap cap;
        if (best) cap.limit = *best > rows->chunk_overhead ? *best - rows->chunk_overhead - 1 : 0;
        whole_rows = filtered_whole(f);
        // A taller picture's trial looks at its quarter on the way, against the best trial of its
        // layout there.
        bool behind = false;
        if (!short_picture && 2 * probe_at <= whole_rows.size()) {
          cap.probe_covered = probe_at;
          cap.probe = [&](std::uint64_t bits) {
            probed_bits = bits;
            return behind = best_probed && result.choice.layout == layout && probe_reach_exceeded(bits, *best_probed);
          };
        }
        const auto whole = deflate::zlib_size_capped(whole_rows, LOSSLESS_TRIAL_DEFLATE, cap);
        if (behind) {
          result.trials.push_back({{layout, filter}, scaled_from_probe(*probed_bits), false, true});
          continue;
        }
        stopped = !whole;
        estimate = (whole ? *whole : cap.limit + 1) + rows->chunk_overhead;
        if (whole && f == 0 && std::size(FILTERS) > 1) {
          const std::uint64_t literal = literal_bytes(whole_rows);
          if (literal != 0 && matchless(*whole, literal))
            literal_ratio = static_cast<double>(*whole) / static_cast<double>(literal);
        }
      }
      const LosslessTrial trial{{layout, filter}, estimate, stopped, false, modelled};
      result.trials.push_back(trial);
      if (!stopped && (!best || trial.estimate < *best)) {
        best = trial.estimate;
        best_probed = modelled ? std::nullopt : probed_bits;
        result.choice = trial.choice;
        improved = true;
        if (!result.banded) best_filtered = std::move(whole_rows);
      }
    }
    if (improved) {
      best_rows = std::move(*rows);
      // The first trial measured filtered rows; unfiltered ones can repeat where their residuals do
      // not, so a modelled unfiltered pair keeps the usual write.
      best_matchless = literal_ratio.has_value() && result.choice.filter != RowFilter::None;
    }
    rows.reset();
  }
  if (!best_rows) return fail(EngineError::encode("无可用的无损编码"));
  result.trials_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (trials_done) trials_done(result);
  // A pair the caller holds is written again only where the optimal parser writes it smaller.
  const std::size_t data_bytes = (best_rows->row_bytes + 1) * image.height;
  const bool optimal = data_bytes <= OPTIMAL_WRITE_BYTES;
  deflate::DeflateOptions full =
      optimal ? (best_matchless ? MATCHLESS_FINAL : deflate::DEFLATE_LOSSLESS_FINAL) : deflate;
  // Filtered rows are residuals, where a match of a few bytes rarely pays for itself; unfiltered
  // rows repeat whole runs of pixels, short ones included.
  if (!optimal && result.choice.filter != RowFilter::None) full.shortest_match = FILTERED_SHORTEST_MATCH;
  // On a picture this large one thread's single pass alone takes well over ten seconds.
  if (!optimal && image.pixel_count() >= LOSSLESS_SLICED_PIXELS)
    full.slice_threads = static_cast<std::uint16_t>(std::clamp<std::size_t>(threads, 1, 64));
  if (optimal || std::find(skip.begin(), skip.end(), result.choice) == skip.end()) {
    deflate::SizeCap cap;
    cap.shared = give_up_above;
    result.png = write_full(image, *best_rows, result.choice.filter, icc, color, full, give_up_above ? &cap : nullptr,
                            best_filtered ? &*best_filtered : nullptr);
    result.given_up = result.png.empty() && give_up_above != nullptr;
    if (result.png.empty() && !result.given_up) return fail(EngineError::encode("无损编码失败"));
  }
  return result;
}

std::string describe(const LosslessChoice& choice) {
  static const char* layouts[] = {"palette", "palette-by-brightness", "grey", "grey+alpha", "rgb", "rgba"};
  static const char* filters[] = {"minsum", "none", "entropy"};
  std::string text = layouts[static_cast<int>(choice.layout)];
  return text.append("/").append(filters[static_cast<int>(choice.filter)]);
}

std::string describe(const LosslessPng& searched) {
  std::string text = searched.banded ? " on bands (" : " whole (";
  text.append(std::to_string(std::lround(searched.trials_ms))).append(" ms):");
  for (const auto& t : searched.trials)
    text.append(" ")
        .append(describe(t.choice))
        .append(t.stopped       ? ">="
                : t.sampled_out ? "~"
                : t.modelled    ? "~="
                                : "=")
        .append(std::to_string(t.estimate));
  text.append("; best ").append(describe(searched.choice)).append(" ");
  if (searched.given_up) return text.append("given up");
  return text.append(searched.png.empty() ? std::string("held") : std::to_string(searched.png.size()));
}

}  // namespace kelvane::pipeline
