/*
 * Turns an RGBA picture into one scored indexed-PNG candidate for a given quality. The quality and
 * a few picture traits pick palette size and dithering; the picture is then quantised, optionally
 * refined by merging near-equal entries, encoded and measured. The palette, the indices and the
 * painted picture travel together, and each step that changes indices also repaints the pixels,
 * because the file is made from the indices and the score from the painted picture. An optional
 * cache carries the unrefined quantisation and the picture buffer from one candidate to the next.
 */
#include "pipeline/palette_candidate.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <numeric>
#include <string>
#include <thread>

#include "base/huge_pages.h"
#include "base/trace.h"
#include "png/png_encoder.h"
#include "quality/quality.h"

namespace kelvane::pipeline {
namespace {

// A quality of 0 counts as 1 and anything above 100 as 100, so the formulas below never see values
// outside 1 to 100.
std::uint8_t clamp_quality(std::uint8_t quality) { return std::clamp<std::uint8_t>(quality, 1, 100); }

// One of three values by quality: below 40, 40 up to 70, from 70 on.
float by_quality(std::uint8_t q, float low, float mid, float high) { return q < 40 ? low : q < 70 ? mid : high; }

// The image as the palette shows it, every pixel replaced by its entry's colour, written over
// `out`'s buffer (kept when it is already the picture's size; every byte is written).
void paint_into(RgbaImage& out, const quantize::Palette& palette, const Bytes& indices, std::uint32_t width,
                std::uint32_t height) {
  out.width = width;
  out.height = height;
  out.rgba.resize(indices.size() * 4);
  const auto& entries = palette.entries();
  std::uint8_t* px = out.rgba.data();
  for (std::size_t i = 0; i < indices.size(); ++i) {
    // An index past the palette paints as 0, transparent black, instead of reading beyond the
    // entries.
    const std::uint32_t c = indices[i] < entries.size() ? entries[indices[i]].color : 0;
    // The low byte of the packed colour goes first, so the byte order in memory does not depend on
    // the machine's endianness.
    for (int k = 0; k < 4; ++k) px[4 * i + k] = static_cast<std::uint8_t>(c >> (8 * k));
  }
}

std::vector<std::uint32_t> usage_counts(const Bytes& indices, std::size_t entries) {
  // The table has at least 256 slots, so any byte can be counted without a bounds check. The
  // resize afterwards drops the counts of indices that name no entry.
  std::vector<std::uint32_t> counts(std::max<std::size_t>(entries, 256), 0);
  for (std::uint8_t i : indices) ++counts[i];
  counts.resize(entries);
  return counts;
}

// Merges entries over the whole image and renumbers the survivors densely; false when the palette
// service refuses the compacted list, in which case nothing changes.
bool merge_whole_image(QuantizedImage& q, float radius) {
  const auto& entries = q.palette.entries();
  const std::vector<std::uint32_t> counts = usage_counts(q.indices, entries.size());
  const std::vector<std::uint8_t> remap = merge_near_duplicate_entries(entries, counts, radius);
  // Maps an old representative to its new dense number, -1 while it has none. Numbers are given in
  // the order in which representatives are first met: a remap of {2, 1, 2} makes old entry 2 the
  // new 0 and old entry 1 the new 1, so renumber becomes {0, 1, 0}.
  std::vector<int> number(entries.size(), -1);
  std::vector<quantize::PaletteEntry> survivors;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::uint8_t r = remap[i];
    if (number[r] < 0) {
      number[r] = static_cast<int>(survivors.size());
      survivors.push_back(quantize::PaletteEntry::from_rgba(entries[r].color));
    }
  }
  std::vector<std::uint8_t> renumber(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) renumber[i] = static_cast<std::uint8_t>(number[remap[i]]);
  auto palette = quantize::Palette::sort_and_remap(std::move(survivors));
  // Indices, palette and picture are all still untouched here, which is what lets a refusal leave
  // the image as it was.
  if (!palette) return false;
  // The lookup has no bounds check: every index must name an entry of the old palette.
  for (std::uint8_t& index : q.indices) index = renumber[index];
  q.palette = std::move(*palette);
  paint_into(q.reconstructed, q.palette, q.indices, q.reconstructed.width, q.reconstructed.height);
  return true;
}

// Works in up to three passes: a merge over the whole image that shrinks the palette, a merge from
// the busy band's first row down, and in mode 1 a stronger one over the upper part of those rows.
// The band passes only redirect indices; the palette keeps its entries, since rows above the band
// may still use them.
void refine(QuantizedImage& q, const RgbaImage& source, const PaletteRefinement& refinement) {
  if (q.indices.empty()) return;
  // The result is ignored on purpose of control flow: after a refusal nothing has changed and the
  // band passes go on with the full palette.
  if (q.palette.size() >= 2 && refinement.global_radius > 0.0f) merge_whole_image(q, refinement.global_radius);
  if (refinement.mode != 0 && refinement.mode != 1) return;

  const std::optional<std::uint32_t> start = busy_band_start_row(source);
  if (!start || q.palette.size() < 2 || !(refinement.band_radius > 0.0f)) return;
  // Entries and counts are taken anew, because the whole-image merge may have replaced the palette
  // and renumbered the indices.
  const auto& entries = q.palette.entries();
  const std::vector<std::uint32_t> counts = usage_counts(q.indices, entries.size());
  const std::uint32_t w = source.width, h = source.height;
  apply_merge_rows(q.indices, q.reconstructed, entries,
                   merge_near_duplicate_entries(entries, counts, refinement.band_radius), w, *start, h);
  // The stronger pass ends at five eighths of the height, row 500 of 800. The product is formed in
  // 64 bits so that a large height cannot overflow. It runs on indices the first pass has already
  // redirected, but with the usage counts from before that pass.
  const std::uint32_t upper_end = static_cast<std::uint32_t>(5 * std::uint64_t{h} / 8);
  if (refinement.mode == 1 && refinement.upper_radius > refinement.band_radius && upper_end > *start)
    apply_merge_rows(q.indices, q.reconstructed, entries,
                     merge_near_duplicate_entries(entries, counts, refinement.upper_radius), w, *start, upper_end);
}

}  // namespace

// The size grows with the power 2.6 of quality / 88, so it falls quickly below the top: quality 50
// gives 256 * 0.23, rounded to 59 entries. From 88 on it is the full 256, and at 27 and below the
// floor of 12 holds.
std::uint16_t palette_size_for_quality(std::uint8_t quality) {
  const std::uint8_t q = clamp_quality(quality);
  if (q >= 88) return 256;
  const float size = 256.0f * std::pow(static_cast<float>(q) / 88.0f, 2.6f);
  return static_cast<std::uint16_t>(std::clamp<long>(std::lround(size), 12, 256));
}

// The first matching class wins, so the order of the tests matters: the pairs of traits must come
// before the line that accepts either flat or large low-noise alone. A flat translucent picture,
// for instance, gets strength 0.25 only because it is caught before that line.
DitherSettings dither_settings(std::uint8_t quality, const DitherClass& c) {
  const std::uint8_t q = clamp_quality(quality);
  if (c.is_flat && c.large_low_noise) return {by_quality(q, 0.85f, 0.82f, 0.75f), 0.004f};
  if (c.is_flat && c.translucent) return {0.25f, 0.0f};
  if (c.is_flat || c.large_low_noise) return {by_quality(q, 0.70f, 0.85f, 1.0f), 0.0f};
  if (c.smooth_weighted) return {1.0f, 0.0f};
  if (c.sparse_gradients) return {by_quality(q, 0.85f, 0.78f, 0.70f), 0.008f};
  // For pictures of no class the noise falls as quality rises: 0.0325 at quality 50, held at 0.04
  // for 33 and below and at 0.015 from 89 on.
  return {by_quality(q, 0.70f, 0.85f, 1.0f), std::clamp(0.055f - 0.00045f * static_cast<float>(q), 0.015f, 0.04f)};
}

// Strength is limited by the share of colours the palette can hold: at a quarter or less the limit
// is 0.4, at full coverage the strength is unchanged, with a straight line between. 128 entries
// for 256 colours give t = 1/3, so strength 1.0 becomes 0.6. A strength already below 0.4 passes
// through, as the minimum picks it. Zero colours count as one.
float capped_strength(float strength, std::uint16_t palette_size, std::size_t colours) {
  // A palette that keeps few of the image's colours turns full-strength dithering into visible noise.
  const float t = std::clamp(
      (static_cast<float>(palette_size) / static_cast<float>(std::max<std::size_t>(colours, 1)) - 0.25f) / 0.75f, 0.0f,
      1.0f);
  return std::min(strength, 0.4f + t * (strength - 0.4f));
}

// Picks one of four ditherers. With `threaded` set and no override it is the structure-adaptive
// one, which gets neither noise nor mask; otherwise the row ditherer gets both. In either case a
// non-zero `banded_threads` selects the banded variant. An override therefore also switches a
// `threaded` picture to the row ditherer.
void quantize_and_dither_into(QuantizedImage& out, const RgbaImage& image, const histogram::Histogram& histogram,
                              std::uint16_t colours, bool threaded, const GradientTileMask* mask, float strength,
                              float noise, float second_noise, bool override_given, std::size_t banded_threads) {
  out.palette = quantize::quantize(histogram, quantize::QuantizeOptions{0.0001f, colours, 16});
  out.reconstructed.width = image.width;
  out.reconstructed.height = image.height;
  // Fresh buffers (the first candidate of a call, every candidate's indices) go on 2 MiB pages:
  // a few dozen first-touch faults instead of thousands.
  huge_pages::reserve(out.reconstructed.rgba, image.rgba.size());
  // Both buffers get their final size before dithering, which writes into them in place.
  out.reconstructed.rgba.resize(image.rgba.size());
  huge_pages::reserve(out.indices, image.pixel_count());
  out.indices.resize(image.pixel_count());
  if (threaded && !override_given) {
    const dither::DitherParams params{strength, 0.0f, 0.0f, true};
    if (banded_threads > 0)
      dither::dither_structure_adaptive_banded_to(image, out.reconstructed.rgba, out.indices, out.palette, params,
                                                  banded_threads);
    else
      dither::dither_structure_adaptive_to(image, out.reconstructed.rgba, out.indices, out.palette, params);
  } else {
    std::optional<dither::BlockMask> view;
    // Without a mask the ditherer receives an empty optional, not an empty mask.
    if (mask) view = mask->view();
    const dither::DitherParams params{strength, noise, second_noise, true};
    if (banded_threads > 0)
      dither::dither_rows_banded_to(image, out.reconstructed.rgba, out.indices, out.palette, params, view, std::nullopt,
                                    banded_threads);
    else
      dither::dither_rows_to(image, out.reconstructed.rgba, out.indices, out.palette, params, view, std::nullopt);
  }
  // Bytes past the last pixel (none in a well-formed picture) stay those of the source.
  if (image.rgba.size() > 4 * image.pixel_count())
    std::copy(image.rgba.begin() + static_cast<std::ptrdiff_t>(4 * image.pixel_count()), image.rgba.end(),
              out.reconstructed.rgba.begin() + static_cast<std::ptrdiff_t>(4 * image.pixel_count()));
}

QuantizedImage quantize_and_dither(const RgbaImage& image, const histogram::Histogram& histogram, std::uint16_t colours,
                                   bool threaded, const GradientTileMask* mask, float strength, float noise,
                                   float second_noise, bool override_given) {
  // Starts from empty buffers, so nothing is reused from an earlier candidate, and leaves
  // `banded_threads` at its default.
  QuantizedImage out;
  quantize_and_dither_into(out, image, histogram, colours, threaded, mask, strength, noise, second_noise,
                           override_given);
  return out;
}

// Runs in a fixed order: choose size and dithering, obtain the quantisation from the cache or make
// it, refine it, then write the file and measure the score. Failures of the encoder or the
// measures are reported only after both have finished, the encoder's first.
Result<PaletteCandidate> build_palette_candidate(const RgbaImage& image, const histogram::Histogram& histogram,
                                                 const PaletteCandidateSettings& settings) {
  const std::uint8_t q = clamp_quality(settings.quality);
  std::uint16_t size = palette_size_for_quality(q);
  const std::size_t colours = histogram.size();
  DitherClass cls;
  cls.is_flat = settings.is_flat;
  cls.large_low_noise = settings.large_low_noise;
  cls.translucent = settings.translucent;
  // Above 50,000 colours a picture that is neither flat nor translucent counts as smooth. This
  // flag is also passed on as `threaded`, so it selects the ditherer as well as the strength.
  cls.smooth_weighted = colours > 50'000 && !settings.is_flat && !settings.translucent;
  // Needs a mask with fewer than half of its tiles marked: 49 of 100 qualifies, 50 does not.
  cls.sparse_gradients = !settings.large_low_noise && colours > 4096 && settings.mask &&
                         2 * settings.mask->marked() < settings.mask->tiles.size();
  DitherSettings dither = dither_settings(q, cls);
  // An override replaces strength and noise whatever the class, but the colour cap below may still
  // lower its strength.
  if (settings.dither_override) dither = {settings.dither_override->strength, settings.dither_override->noise};
  if (settings.colour_cap) {
    // The cap can only lower the size, even under the usual floor of 12; a cap of 0 is taken as 1.
    size = std::min<std::uint16_t>(size, std::max<std::uint16_t>(*settings.colour_cap, 1));
    const bool special =
        cls.is_flat || cls.large_low_noise || cls.smooth_weighted || cls.translucent || cls.sparse_gradients;
    // Only pictures of no class have their strength limited, and only when colours have to be
    // dropped.
    if (!special && colours > size) dither.strength = capped_strength(dither.strength, size, colours);
  }

  const bool large = image.pixel_count() >= PALETTE_BANDED_PIXELS;
  // The large-picture thread count applies only to large pictures and only when non-zero;
  // otherwise the general count is used, and never less than one thread.
  const std::size_t threads = std::max<std::size_t>(
      large && settings.large_picture_threads ? settings.large_picture_threads : settings.threads, 1);
  deflate::DeflateOptions deflate = settings.deflate;
  // Slicing is set up only for large pictures with zero iterations; in other cases the caller's
  // deflate options stay as given.
  if (large && deflate.iterations == 0)
    deflate.slice_threads = static_cast<std::uint16_t>(std::min<std::size_t>(threads, 64));

  using Clock = std::chrono::steady_clock;
  const auto ms_since = [](Clock::time_point t) {
    return std::lround(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
  };
  const auto start = Clock::now();
  QuantizedImage quantized;
  QuantizeCache* cache = settings.cache;
  // The picture buffer of the call's previous candidate takes this one's pixels: no fresh pages.
  if (cache) quantized.reconstructed = std::move(cache->reconstructed);
  // A hit compares palette size and override only. Picture, histogram and mask are not compared,
  // so a cache must not be shared between different pictures.
  if (cache && cache->held && cache->held->palette_size == size &&
      cache->held->dither_override == settings.dither_override) {
    quantized.palette = cache->held->palette;
    quantized.indices = cache->held->indices;
    // The held data has no pixels, so the picture is rebuilt from palette and indices in the
    // reused buffer.
    paint_into(quantized.reconstructed, quantized.palette, quantized.indices, image.width, image.height);
  } else {
    // The held quantisation does not serve this candidate: its buffers go before this one's come.
    if (cache) cache->held.reset();
    quantize_and_dither_into(quantized, image, histogram, size, cls.smooth_weighted, settings.mask, dither.strength,
                             dither.noise, 2.0f * dither.noise, settings.dither_override.has_value(),
                             large ? threads : 0);
  }
  // The cache keeps the quantisation as it was before refinement. Without refinement it is copied
  // once the file and the score are done, so that the copy does not add to the memory they take.
  const bool fresh = cache && !cache->held;
  // The indices start empty and are copied only after the reserve, so that the copy lands in the
  // reserved memory.
  auto hold = [&] {
    cache->held = QuantizeCache::Held{quantized.palette, {}, size, settings.dither_override};
    huge_pages::reserve(cache->held->indices, quantized.indices.size());
    cache->held->indices = quantized.indices;
  };
  const bool usage_order = settings.refinement.mode != PaletteRefinement::NONE;
  // Has to run before `refine`, which rewrites indices and possibly the palette in place; a later
  // candidate must start from the unrefined state.
  if (fresh && usage_order) hold();
  if (usage_order) refine(quantized, image, settings.refinement);
  const long mapped_ms = ms_since(start);

  std::vector<std::uint32_t> colors;
  colors.reserve(quantized.palette.size());
  for (const auto& e : quantized.palette.entries()) colors.push_back(e.color);
  // The file and the score read the same indices and picture and nothing of each other: given the
  // threads, they are made side by side, the score's measures on the threads the file leaves.
  std::optional<Result<Bytes>> png;
  std::optional<Result<double>> score;
  std::optional<Result<double>> banding;
  const bool overlap = threads > 1;
  long write_ms = 0, measure_ms = 0;
  auto write = [&] {
    const auto t = Clock::now();
    png = png_encoder::encode_indexed(quantized.indices, image.width, image.height, colors, settings.icc,
                                      settings.color, deflate, usage_order, false);
    write_ms = ms_since(t);
  };
  auto measure = [&] {
    const auto t = Clock::now();
    // One thread is left to the file writer, which runs on the calling thread.
    const std::size_t score_threads = overlap ? threads - 1 : 1;
    // The score compares against the reference when there is one, otherwise against the input
    // picture. Banding is measured only after a successful score.
    if (settings.reference) {
      quality::ScoreScratch scratch;
      scratch.set_threads(score_threads);
      score = quality::perceptual_score_palette(*settings.reference, quantized.reconstructed, scratch);
      if (*score && settings.want_banding)
        banding = quality::banding_external(*settings.reference, quantized.reconstructed, score_threads);
    } else {
      score = quality::perceptual_score_palette(image, quantized.reconstructed);
      if (*score && settings.want_banding) banding = quality::banding_external(image, quantized.reconstructed);
    }
    measure_ms = ms_since(t);
  };
  if (overlap) {
    // The file is written on this thread: its large buffers come and go where the call's others do,
    // instead of staying with a helper thread's allocator for the rest of the call.
    std::exception_ptr measure_fault;
    {
      // An exception leaving a thread function would end the process, so it is stored and rethrown
      // on the calling thread. The inner scope joins the scorer before `measure_fault` and the
      // results are read, and also if `write` throws, so the captured locals outlive the thread.
      std::jthread scorer([&] {
        try {
          measure();
        } catch (...) {
          measure_fault = std::current_exception();
        }
      });
      write();
    }
    if (measure_fault) std::rethrow_exception(measure_fault);
  } else {
    write();
    // After a failed write the score is skipped and `score` stays empty.
    if (*png) measure();
  }
  if (fresh && !usage_order) hold();
  if (large && trace::enabled())
    trace::emit("palette: " + std::to_string(image.width) + "x" + std::to_string(image.height) + " on " +
                std::to_string(threads) + " threads: " + std::to_string(size) + " entries, mapped in " +
                std::to_string(mapped_ms) + " ms; file " + std::to_string(write_ms) + " ms, score " +
                std::to_string(measure_ms) + " ms" + (overlap ? " side by side" : ""));
  // The file must be checked before the score: in the one-thread path a failed write leaves
  // `score` without a value, and reading it would be undefined.
  if (!*png) return fail(std::move(png->error()));
  if (!*score) return fail(std::move(score->error()));

  PaletteCandidate out;
  if (banding) {
    // A failed banding measure fails the whole candidate, even though file and score exist.
    if (!*banding) return fail(std::move(banding->error()));
    out.banding = **banding;
  }
  out.png = std::move(**png);
  out.score = **score;
  out.palette = std::move(quantized.palette);
  out.indices = std::move(quantized.indices);
  out.usage_order = usage_order;
  // Only a successful candidate hands its picture buffer back; after a failure the next one has to
  // allocate again.
  if (cache) cache->reconstructed = std::move(quantized.reconstructed);
  return out;
}

// Greedy merge: entries are visited from most to least used, and each one still unmerged absorbs
// the later ones within `radius`. Distance is measured to the representative, never along a chain:
// greys 10, 12 and 14 with falling counts and radius 4 have squared distances 12 and 48 from the
// first, so 12 joins 10 while 14 stays. A representative always maps to itself, so applying the
// remap once is enough.
std::vector<std::uint8_t> merge_near_duplicate_entries(std::span<const quantize::PaletteEntry> entries,
                                                       std::span<const std::uint32_t> counts, float radius) {
  const std::size_t n = std::min(entries.size(), quantize::Palette::MAX_ENTRIES);
  // Entries without a count are treated as unused.
  auto count_of = [&](std::size_t i) -> std::uint64_t { return i < counts.size() ? counts[i] : 0; };
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < n; ++i) total += count_of(i);
  // An entry is heavily used from 1% of all counted pixels, but at least 4096: for 1,000,000
  // pixels that means 10,000.
  const std::uint64_t big =
      std::max<std::uint64_t>(4096, static_cast<std::uint64_t>(std::ceil(static_cast<double>(total) * 0.01)));
  const float r2 = radius * radius;

  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  // The stable sort lets the lower index win among equal counts, which keeps the result
  // deterministic.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return count_of(a) > count_of(b); });

  std::vector<std::uint8_t> remap(n);
  std::vector<bool> merged(n, false);
  for (std::size_t i = 0; i < n; ++i) remap[i] = static_cast<std::uint8_t>(i);
  for (std::size_t oi = 0; oi < n; ++oi) {
    const std::size_t rep = order[oi];
    if (merged[rep]) continue;
    const auto& r = entries[rep];
    for (std::size_t oj = oi + 1; oj < n; ++oj) {
      const std::size_t other = order[oj];
      if (merged[other]) continue;
      const auto& e = entries[other];
      // Entries of different alpha never merge, however close their colours are.
      if (e.alpha_byte() != r.alpha_byte()) continue;
      const int dr = int{e.red()} - r.red(), dg = int{e.green()} - r.green(), db = int{e.blue()} - r.blue();
      const float d2 = static_cast<float>(dr * dr + dg * dg + db * db);
      // Heavily used colours are kept apart beyond a small radius: merging them moves whole areas.
      const float limit = (r2 >= 6.25f && count_of(other) >= big) ? 6.25f : r2;
      // With radius 4, two heavily used greys one step apart (squared distance 3) merge, but two
      // steps apart (12) exceed 6.25 and stay. Testing only `other` is enough, as the
      // representative is used at least as much.
      if (d2 <= limit) {
        remap[other] = static_cast<std::uint8_t>(rep);
        merged[other] = true;
      }
    }
  }
  return remap;
}

// Redirects the indices of rows `first_row` up to but not including `end_row` and repaints just
// the pixels that change. The end is cut to the complete rows the indices hold, and zero width
// returns early because it is a divisor.
void apply_merge_rows(Bytes& indices, RgbaImage& reconstructed, std::span<const quantize::PaletteEntry> entries,
                      std::span<const std::uint8_t> remap, std::uint32_t width, std::uint32_t first_row,
                      std::uint32_t end_row) {
  if (width == 0) return;
  const std::size_t rows = indices.size() / width;
  const std::size_t end = std::min<std::size_t>(end_row, rows);
  for (std::size_t y = first_row; y < end; ++y) {
    for (std::size_t i = y * width; i < (y + 1) * width; ++i) {
      const std::uint8_t index = indices[i];
      // Indices outside the remap, entries that map to themselves and targets outside the palette
      // are left alone.
      if (index >= remap.size() || remap[index] == index || remap[index] >= entries.size()) continue;
      indices[i] = remap[index];
      const std::uint32_t c = entries[remap[index]].color;
      if (4 * i + 4 <= reconstructed.rgba.size())
        for (int k = 0; k < 4; ++k) reconstructed.rgba[4 * i + k] = static_cast<std::uint8_t>(c >> (8 * k));
    }
  }
}

// Finds the row where a heavily detailed lower region begins. The picture is cut into bands of 32
// rows, each judged on every second pixel of every second row, and the first window of four bands
// with at least three busy ones decides. Pictures under 320x256, or with fewer bytes than their
// size needs, give none.
std::optional<std::uint32_t> busy_band_start_row(const RgbaImage& image) {
  constexpr std::uint32_t BAND = 32;
  const std::uint32_t w = image.width, h = image.height;
  if (w < 320 || h < 256 || image.rgba.size() < std::size_t{w} * h * 4) return std::nullopt;
  const std::uint8_t* px = image.rgba.data();
  auto at = [&](std::uint32_t x, std::uint32_t y) { return px + (std::size_t{y} * w + x) * 4; };
  auto strong_edge = [](const std::uint8_t* a, const std::uint8_t* b) {
    const int dr = a[0] - b[0], dg = a[1] - b[1], db = a[2] - b[2];
    // Compares squared RGB distance, so an edge is strong beyond 22; alpha plays no part.
    return dr * dr + dg * dg + db * db > 22 * 22;
  };
  const std::uint32_t bands = (h + BAND - 1) / BAND;
  std::vector<bool> busy(bands, false);
  for (std::uint32_t band = 0; band < bands; ++band) {
    const std::uint32_t y0 = band * BAND, y1 = std::min(h, y0 + BAND);
    double sum = 0.0, sum_sq = 0.0;
    std::uint64_t count = 0, pairs = 0, strong = 0;
    for (std::uint32_t y = y0; y < y1; y += 2) {
      for (std::uint32_t x = 0; x < w; x += 2) {
        const std::uint8_t* p = at(x, y);
        const double luma = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
        sum += luma;
        sum_sq += luma * luma;
        ++count;
        if (x + 2 < w) {
          ++pairs;
          strong += strong_edge(p, at(x + 2, y));
        }
        // Vertical pairs stay within the band, so each band is judged on its own rows alone.
        if (y + 2 < y1) {
          ++pairs;
          strong += strong_edge(p, at(x, y + 2));
        }
      }
    }
    const double n = static_cast<double>(std::max<std::uint64_t>(count, 1));
    const double mean = sum / n;
    // Rounding can push the variance of an even area slightly below zero, and the square root
    // would then give NaN; the clamp prevents that.
    const double deviation = std::sqrt(std::max(0.0, sum_sq / n - mean * mean));
    // Both tests must hold: at least 12% strong pairs and a luma deviation of 40. Fine texture of
    // low contrast fails the second, and a single edge between two large areas fails the first.
    busy[band] = static_cast<double>(strong) / static_cast<double>(std::max<std::uint64_t>(pairs, 1)) >= 0.12 &&
                 deviation >= 40.0;
  }
  // The search begins at the band containing the row a quarter down: height 1000 gives row 250,
  // band 7.
  const std::uint32_t first = static_cast<std::uint32_t>(std::floor(h * 0.25)) / BAND;
  for (std::uint32_t band = first; band < bands; ++band) {
    const std::uint32_t end = std::min(bands, band + 4);
    // The start lies 36 rows below the window's top, four rows into its second band: a window at
    // band 7 returns 224 + 36 = 260. Near the bottom the window shrinks, but three busy bands are
    // still required.
    if (std::count(busy.begin() + band, busy.begin() + end, true) >= 3) return std::min(h, BAND * band + 36);
  }
  return std::nullopt;
}

}  // namespace kelvane::pipeline
