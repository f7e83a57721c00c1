#include "png/png_rows.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "base/huge_pages.h"
#include "base/parallel.h"

namespace kelvane::png_rows {
namespace {

enum Filter : std::uint8_t { NONE = 0, SUB = 1, UP = 2, AVERAGE = 3, PAETH = 4 };

// A column band narrower than this costs more in waiting for its neighbour than it saves.
constexpr std::size_t MIN_BAND_BYTES = 2048;

inline std::uint8_t paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Reverses `filter` over bytes [from, to) of the row `cur` (the bytes before `from` already done),
// with `prior` the row above, done, or null on the first row.
template <unsigned BPP>
void unfilter_span(std::uint8_t filter, std::uint8_t* cur, const std::uint8_t* prior, std::size_t from,
                   std::size_t to) {
  std::size_t i = from;
  switch (filter) {
    case SUB:
      for (i = std::max<std::size_t>(i, BPP); i < to; ++i) cur[i] = static_cast<std::uint8_t>(cur[i] + cur[i - BPP]);
      break;
    case UP:
      if (prior)
        for (; i < to; ++i) cur[i] = static_cast<std::uint8_t>(cur[i] + prior[i]);
      break;
    case AVERAGE:
      if (!prior) {
        for (i = std::max<std::size_t>(i, BPP); i < to; ++i)
          cur[i] = static_cast<std::uint8_t>(cur[i] + (cur[i - BPP] >> 1));
        break;
      }
      for (; i < std::min<std::size_t>(BPP, to); ++i) cur[i] = static_cast<std::uint8_t>(cur[i] + (prior[i] >> 1));
      for (; i < to; ++i) cur[i] = static_cast<std::uint8_t>(cur[i] + ((cur[i - BPP] + prior[i]) >> 1));
      break;
    case PAETH:
      if (!prior) {  // above and upper left read as zero: the left neighbour is the prediction
        for (i = std::max<std::size_t>(i, BPP); i < to; ++i) cur[i] = static_cast<std::uint8_t>(cur[i] + cur[i - BPP]);
        break;
      }
      for (; i < std::min<std::size_t>(BPP, to); ++i) cur[i] = static_cast<std::uint8_t>(cur[i] + prior[i]);
      for (; i < to; ++i) cur[i] = static_cast<std::uint8_t>(cur[i] + paeth(cur[i - BPP], prior[i], prior[i - BPP]));
      break;
    default: break;
  }
}

#ifdef __SSE2__
// Three- and four-byte pixels a whole pixel at a time, the samples side by side in one register: the
// same sums and choices as above, lane by lane.
template <unsigned BPP>
inline __m128i load_pixel(const std::uint8_t* p) {
  std::uint32_t v = 0;
  std::memcpy(&v, p, BPP);
  return _mm_cvtsi32_si128(static_cast<int>(v));
}

template <unsigned BPP>
inline void store_pixel(std::uint8_t* p, __m128i v) {
  const auto bits = static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
  std::memcpy(p, &bits, BPP);
}

inline __m128i abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

inline __m128i select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

template <unsigned BPP>
void unfilter_pixels(std::uint8_t filter, std::uint8_t* cur, const std::uint8_t* prior, std::size_t from,
                     std::size_t to) {
  const __m128i zero = _mm_setzero_si128();
  if (filter == UP || filter == NONE || (filter == PAETH && !prior)) {
    unfilter_span<BPP>(filter == PAETH ? std::uint8_t{SUB} : filter, cur, prior, from, to);
    return;
  }
  __m128i a = from ? load_pixel<BPP>(cur + from - BPP) : zero;
  if (filter == SUB) {
    for (std::size_t i = from; i < to; i += BPP) {
      a = _mm_add_epi8(load_pixel<BPP>(cur + i), a);
      store_pixel<BPP>(cur + i, a);
    }
  } else if (filter == AVERAGE) {
    const __m128i ones = _mm_set1_epi8(1);
    for (std::size_t i = from; i < to; i += BPP) {
      const __m128i b = prior ? load_pixel<BPP>(prior + i) : zero;
      // (a + b) >> 1: the rounded-up mean less the carry of an odd sum.
      const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), ones));
      a = _mm_add_epi8(load_pixel<BPP>(cur + i), mean);
      store_pixel<BPP>(cur + i, a);
    }
  } else {
    __m128i a16 = _mm_unpacklo_epi8(a, zero);
    __m128i c16 = from ? _mm_unpacklo_epi8(load_pixel<BPP>(prior + from - BPP), zero) : zero;
    for (std::size_t i = from; i < to; i += BPP) {
      const __m128i b16 = _mm_unpacklo_epi8(load_pixel<BPP>(prior + i), zero);
      const __m128i to_b = _mm_sub_epi16(b16, c16), to_a = _mm_sub_epi16(a16, c16);
      const __m128i pa = abs16(to_b), pb = abs16(to_a), pc = abs16(_mm_add_epi16(to_b, to_a));
      const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
      const __m128i nearest =
          select(_mm_cmpeq_epi16(pa, smallest), a16, select(_mm_cmpeq_epi16(pb, smallest), b16, c16));
      const __m128i x = _mm_add_epi8(load_pixel<BPP>(cur + i), _mm_packus_epi16(nearest, nearest));
      store_pixel<BPP>(cur + i, x);
      a16 = _mm_unpacklo_epi8(x, zero);
      c16 = b16;
    }
  }
}
#endif

using SpanFn = void (*)(std::uint8_t, std::uint8_t*, const std::uint8_t*, std::size_t, std::size_t);

SpanFn span_for(unsigned pixel_bytes) {
  switch (pixel_bytes) {
    case 1: return unfilter_span<1>;
    case 2: return unfilter_span<2>;
#ifdef __SSE2__
    case 3: return unfilter_pixels<3>;
    default: return unfilter_pixels<4>;
#else
    case 3: return unfilter_span<3>;
    default: return unfilter_span<4>;
#endif
  }
}

struct alignas(64) Progress {
  std::atomic<std::size_t> rows{0};
};

void wait_for(const Progress& band, std::size_t rows) {
  for (unsigned spins = 0; band.rows.load(std::memory_order_acquire) < rows; ++spins) {
    if (spins < 256) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    } else {
      std::this_thread::yield();
    }
  }
}

// Row y of the layout unfilter() works on.
inline std::uint8_t* row_at(std::uint8_t* rows, std::size_t row_bytes, std::size_t y) {
  return rows + y * (row_bytes + 1) + 1;
}

// Moves the RGBA rows to their packed places, y * row_bytes, each `y + 1` bytes down. The bytes a
// row's move overwrites belong to the rows above it, so a worker's rows go in order, and the first
// row a worker moves overwrites the end of the last row of the worker before: that end is saved
// before any row moves. When rows outnumber a row's bytes, the overlap reaches past the next row and
// the rows move on this thread alone.
void pack_rows(std::uint8_t* rows, std::size_t row_bytes, std::size_t height, std::size_t threads) {
  const std::size_t parts =
      height <= row_bytes ? parallel::worthwhile_bands(threads, height, std::uint64_t{height} * row_bytes, 20) : 1;
  auto first_row = [&](std::size_t part) { return height * part / parts; };
  std::vector<Bytes> saved(parts);
  parallel::for_each_index(parts - 1, threads, [&](std::size_t, std::size_t part) {
    const std::size_t next = first_row(part + 1);  // its move overwrites [next * row_bytes, + next)
    const std::uint8_t* tail = rows + next * row_bytes;
    saved[part].assign(tail, tail + next);
  });
  parallel::for_each_index(parts, threads, [&](std::size_t, std::size_t part) {
    const std::size_t end = first_row(part + 1);
    for (std::size_t y = first_row(part); y < end; ++y) {
      const bool overwritten = part + 1 < parts && y + 1 == end;
      const std::size_t kept = overwritten ? row_bytes - saved[part].size() : row_bytes;
      std::memmove(rows + y * row_bytes, row_at(rows, row_bytes, y), kept);
      if (overwritten) std::memcpy(rows + y * row_bytes + kept, saved[part].data(), saved[part].size());
    }
  });
}

}  // namespace

bool unfilter(std::uint8_t* rows, std::size_t row_bytes, std::size_t height, unsigned pixel_bytes,
              std::size_t threads) {
  std::vector<std::uint8_t> filters(height);
  for (std::size_t y = 0; y < height; ++y) {
    filters[y] = rows[y * (row_bytes + 1)];
    if (filters[y] > PAETH) return false;
  }
  const SpanFn span = span_for(pixel_bytes);
  const std::size_t pixels = row_bytes / pixel_bytes;
  const std::size_t bands = std::max<std::size_t>(1, std::min(threads, row_bytes / MIN_BAND_BYTES));
  auto band_start = [&](std::size_t band) { return pixels * band / bands * pixel_bytes; };
  std::vector<Progress> progress(bands);
  parallel::for_each_index(bands, bands, [&](std::size_t, std::size_t band) {
    const std::size_t from = band_start(band), to = band_start(band + 1);
    for (std::size_t y = 0; y < height; ++y) {
      // The left neighbours of this band's first pixel are the last ones of the band on its left.
      if (band > 0) wait_for(progress[band - 1], y + 1);
      span(filters[y], row_at(rows, row_bytes, y), y ? row_at(rows, row_bytes, y - 1) : nullptr, from, to);
      progress[band].rows.store(y + 1, std::memory_order_release);
    }
  });
  return true;
}

Bytes to_rgba(Bytes rows, std::size_t width, std::size_t height, unsigned channels, std::size_t threads) {
  const std::size_t row_bytes = width * channels;
  if (channels == 4) {
    pack_rows(rows.data(), row_bytes, height, threads);
    rows.resize(row_bytes * height);
    return rows;
  }
  Bytes rgba;
  huge_pages::grow(rgba, width * height * 4, threads);
  const std::size_t parts = parallel::worthwhile_bands(threads, height, std::uint64_t{width} * height, 16);
  parallel::for_each_index(parts, threads, [&](std::size_t, std::size_t part) {
    for (std::size_t y = height * part / parts; y < height * (part + 1) / parts; ++y) {
      const std::uint8_t* s = row_at(rows.data(), row_bytes, y);
      std::uint8_t* d = rgba.data() + y * width * 4;
      for (std::size_t x = 0; x < width; ++x, s += channels, d += 4) {
        d[0] = s[0];
        d[1] = channels >= 3 ? s[1] : s[0];
        d[2] = channels >= 3 ? s[2] : s[0];
        d[3] = channels == 2 ? s[1] : 255;
      }
    }
  });
  return rgba;
}

}  // namespace kelvane::png_rows
