/*
 * Counts the colours of an image in an open-addressing hash table, from all pixels, from an evenly
 * strided sample, or with more weight for smooth areas. Each pixel is packed into a key, and
 * add_key either raises that key's count or claims a free slot, doubling the table when it gets
 * more than half full. Keys and counts live in two parallel arrays that must always be resized and
 * moved together. The order in which colours come out follows from the hash, the table size and
 * the order of insertion, so a change to any of these can reorder the result.
 */
#include "quality/histogram.h"

#include <cmath>
#include <numeric>

#include "base/color.h"
#include "quality/quantize_memo.h"

namespace kelvane::histogram {

namespace {

// Must be a power of two, because slots are found with size - 1 as a mask; doubling keeps it so.
constexpr std::size_t INITIAL_CAPACITY = 1024;

// Dropping the colour of transparent pixels also keeps every key different from EMPTY_KEY, which
// has alpha 0 and non-zero colour bytes.
std::uint32_t key_of(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  if (a == 0) return 0;
  return static_cast<std::uint32_t>(r) << 24 | static_cast<std::uint32_t>(g) << 16 |
         static_cast<std::uint32_t>(b) << 8 | a;
}

// The high half of the product is folded into the low half, because the slot mask uses only the
// low bits.
std::uint32_t hash_key(std::uint32_t key) {
  std::uint64_t h = static_cast<std::uint64_t>(key) * 0x9E3779B97F4A7C15ull;
  return static_cast<std::uint32_t>(h) ^ static_cast<std::uint32_t>(h >> 32);
}

std::size_t whole_pixels(const RgbaImage& image) { return image.rgba.size() / 4; }

const Oklab& memo_get(quantize::OklabMemo& memo, const std::uint8_t* p) { return memo.get(p[0], p[1], p[2]); }

float squared_step(const Oklab& p, const Oklab& q) {
  float dL = p.L - q.L;
  float da = p.a - q.a;
  float db = p.b - q.b;
  return dL * dL + da * da + db * db;
}

// Weight 4 in flat neighbourhoods down to 1 on edges, from the larger squared Oklab step to a
// horizontal and a vertical neighbour.
std::uint32_t smoothness_weight(const RgbaImage& image, std::size_t i, std::size_t count, quantize::OklabMemo& memo) {
  const std::uint8_t* px = image.rgba.data();
  std::size_t w = image.width > 0 ? image.width : 1;
  std::size_t x = i % w;
  std::size_t y = i / w;
  Oklab self = memo_get(memo, px + 4 * i);
  // A neighbour counts only when the buffer holds it; a short buffer must not be read past.
  float horizontal = 0.0f;
  // The right neighbour is preferred; the left one serves the last column or the end of a short
  // buffer. An image one pixel wide keeps a horizontal step of 0.
  if (x + 1 < w && i + 1 < count)
    horizontal = squared_step(self, memo_get(memo, px + 4 * (i + 1)));
  else if (x > 0)
    horizontal = squared_step(self, memo_get(memo, px + 4 * (i - 1)));
  float g = horizontal;
  bool has_vertical = false;
  float vertical = 0.0f;
  if (y + 1 < image.height && i + w < count) {
    vertical = squared_step(self, memo_get(memo, px + 4 * (i + w)));
    has_vertical = true;
  } else if (y > 0) {
    vertical = squared_step(self, memo_get(memo, px + 4 * (i - w)));
    has_vertical = true;
  }
  if (has_vertical && vertical > g) g = vertical;

  // The limits are squared steps like g, so no square root is needed.
  const float flat = 0.008f * 0.008f;
  const float edge = 0.04f * 0.04f;
  if (g <= flat) return 4;
  if (g >= edge) return 1;
  // Linear in the squared step: a step of 0.03 gives g = 0.0009 and 4 - 1.63 = 2.37, so the weight
  // is 2.
  float weight = std::round(4.0f - 3.0f * (g - flat) / (edge - flat));
  // Written as a negation so that a value that is not a number also ends up as 1.
  if (!(weight >= 1.0f)) return 1;
  if (weight > 4.0f) return 4;
  return static_cast<std::uint32_t>(weight);
}

}  // namespace

Histogram::Histogram() : keys_(INITIAL_CAPACITY, EMPTY_KEY), counts_(INITIAL_CAPACITY, 0) {}

// Linear probing ends because at least half of the slots are free when a search starts. An n of 0
// still enters a new colour.
std::uint32_t Histogram::add_key(std::uint32_t key, std::uint32_t n) {
  std::size_t mask = keys_.size() - 1;
  std::size_t slot = hash_key(key) & mask;
  while (true) {
    std::uint32_t k = keys_[slot];
    if (k == key) return counts_[slot] += n;
    if (k == EMPTY_KEY) break;
    slot = (slot + 1) & mask;
  }
  keys_[slot] = key;
  counts_[slot] = n;
  ++size_;
  // With 1024 slots the 513th colour triggers growth. It moves the entries, so slot is not valid
  // afterwards.
  if (size_ * 2 > keys_.size()) grow();
  return n;
}

void Histogram::grow() {
  std::vector<std::uint32_t> old_keys(keys_.size() * 2, EMPTY_KEY);
  std::vector<std::uint32_t> old_counts(counts_.size() * 2, 0);
  // After the swaps the members are the empty doubled arrays and the locals hold the old entries.
  old_keys.swap(keys_);
  old_counts.swap(counts_);
  std::size_t mask = keys_.size() - 1;
  for (std::size_t i = 0; i < old_keys.size(); ++i) {
    if (old_keys[i] == EMPTY_KEY) continue;
    std::size_t slot = hash_key(old_keys[i]) & mask;
    while (keys_[slot] != EMPTY_KEY) slot = (slot + 1) & mask;
    keys_[slot] = old_keys[i];
    counts_[slot] = old_counts[i];
  }
}

std::uint32_t Histogram::add_color(std::uint32_t rgba, std::uint32_t n) {
  return add_key(key_of(static_cast<std::uint8_t>(rgba), static_cast<std::uint8_t>(rgba >> 8),
                        static_cast<std::uint8_t>(rgba >> 16), static_cast<std::uint8_t>(rgba >> 24)),
                 n);
}

std::vector<WeightedColor> Histogram::to_weighted_colors() const {
  std::vector<WeightedColor> out;
  out.reserve(size_);
  // Reversing the bytes turns the big-endian key into the layout of WeightedColor, with red
  // lowest.
  for_each([&](std::uint32_t key, std::uint32_t count) { out.push_back({__builtin_bswap32(key), count}); });
  return out;
}

// A stride sharing a divisor with the width would keep hitting the same columns. For 100 x 100
// pixels and 1000 samples it starts at 10 and moves on to 11.
std::uint64_t sampling_stride(std::uint32_t width, std::uint32_t height, std::size_t samples) {
  std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
  if (samples == 0 || pixels <= samples) return 1;
  std::uint64_t stride = (pixels + samples - 1) / samples;
  std::uint64_t w = width > 0 ? width : 1;
  while (std::gcd(stride, w) != 1) ++stride;
  return stride;
}

Histogram Histogram::from_image(const RgbaImage& image) { return from_image_sampled(image, 0); }

Histogram Histogram::from_image_sampled(const RgbaImage& image, std::size_t samples) {
  Histogram h;
  std::size_t count = whole_pixels(image);
  std::uint64_t stride = sampling_stride(image.width, image.height, samples);
  const std::uint8_t* px = image.rgba.data();
  // Runs of one colour are common; remembering the last key's slot saves most probes.
  std::uint32_t last_key = EMPTY_KEY;
  std::size_t run = 0;
  // The bound comes from the buffer and the stride from the stated size, so a short buffer is not
  // overrun.
  for (std::size_t i = 0; i < count; i += stride) {
    const std::uint8_t* p = px + 4 * i;
    std::uint32_t key = key_of(p[0], p[1], p[2], p[3]);
    if (key == last_key) {
      ++run;
      continue;
    }
    // The first pixel always gets here, since no key equals EMPTY_KEY; the test on run keeps that
    // marker out of the table.
    if (run > 0) h.add_key(last_key, static_cast<std::uint32_t>(run));
    last_key = key;
    run = 1;
  }
  // The last run has no following colour to flush it.
  if (run > 0) h.add_key(last_key, static_cast<std::uint32_t>(run));
  return h;
}

Histogram Histogram::from_image_smoothness_weighted(const RgbaImage& image, std::size_t samples) {
  Histogram h;
  std::size_t count = whole_pixels(image);
  std::uint64_t stride = sampling_stride(image.width, image.height, samples);
  const std::uint8_t* px = image.rgba.data();
  quantize::OklabMemo memo;
  for (std::size_t i = 0; i < count; i += stride) {
    const std::uint8_t* p = px + 4 * i;
    // Weights differ from pixel to pixel, so runs are not merged. The neighbours compared are the
    // adjacent pixels, not the sampled ones, and alpha plays no part in the weight.
    h.add_key(key_of(p[0], p[1], p[2], p[3]), smoothness_weight(image, i, count, memo));
  }
  return h;
}

}  // namespace kelvane::histogram
