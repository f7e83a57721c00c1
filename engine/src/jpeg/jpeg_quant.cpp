#include "jpeg/jpeg_quant.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string_view>

namespace kelvane::jpeg_encoder {

const QuantTable BASE_LUMA = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                              14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                              18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                              49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

const QuantTable BASE_CHROMA = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
                                99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

const std::array<float, 64> CSF_WEIGHTS = {
    3.35630f, 3.59892f, 3.20921f, 2.28102f, 1.42378f, 0.88079f, 0.58190f, 0.43454f, 3.59893f, 3.21284f, 2.71282f,
    1.98092f, 1.30506f, 0.83852f, 0.56346f, 0.42146f, 3.20921f, 2.71282f, 2.12574f, 1.48616f, 0.99660f, 0.66132f,
    0.45610f, 0.34609f, 2.28102f, 1.98092f, 1.48616f, 0.97492f, 0.64622f, 0.43812f, 0.31074f, 0.24072f, 1.42378f,
    1.30506f, 0.99660f, 0.64623f, 0.42051f, 0.28446f, 0.20380f, 0.15975f, 0.88079f, 0.83852f, 0.66132f, 0.43812f,
    0.28446f, 0.19092f, 0.13635f, 0.10701f, 0.58190f, 0.56346f, 0.45610f, 0.31074f, 0.20380f, 0.13635f, 0.09674f,
    0.07558f, 0.43454f, 0.42146f, 0.34609f, 0.24072f, 0.15975f, 0.10701f, 0.07558f, 0.05875f};

const QuantTable SMOOTH_TABLE = {16, 16, 16, 18,  25,  37,  56,  85,  16, 17, 20,  27,  34,  40,  53,  75,
                                 16, 20, 24, 31,  43,  62,  91,  135, 18, 27, 31,  40,  53,  74,  106, 156,
                                 25, 34, 43, 53,  69,  94,  131, 189, 37, 40, 62,  74,  94,  124, 169, 238,
                                 56, 53, 91, 106, 131, 169, 226, 311, 85, 75, 135, 156, 189, 238, 311, 418};

namespace {

constexpr float DEFAULT_LAMBDA = 0.03f;
constexpr float DEFAULT_S1 = 14.75f;
constexpr float DEFAULT_S2 = 16.5f;

std::uint32_t ijg_scale(std::uint32_t q) { return q < 50 ? 5000 / q : 200 - 2 * q; }

std::uint16_t scaled_entry(std::uint32_t base, std::uint32_t scale) {
  const std::uint32_t p = base * scale;
  if (p < 50) return 1;
  return static_cast<std::uint16_t>(std::min<std::uint32_t>((p + 50) / 100, 255));
}

QuantTable scaled(const QuantTable& base, std::uint32_t q) {
  QuantTable out{};
  const std::uint32_t scale = ijg_scale(q);
  for (std::size_t i = 0; i < 64; ++i) out[i] = scaled_entry(base[i], scale);
  return out;
}

// Whole-text f32 parse (an optional leading '+', no white space); nullopt when it does not parse.
std::optional<float> parse_f32(std::string_view text) {
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  float value = 0.0f;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Strict UTF-8: overlong forms, surrogates and code points above U+10FFFF are not text either.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t extra = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (s.size() - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(s[i + k]);
      if (next < (k == 1 ? lo : 0x80) || next > (k == 1 ? hi : 0xBF)) return false;
    }
    i += extra + 1;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  const auto space = [](char ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::int32_t floor_to_i32(float v) {
  if (std::isnan(v)) return 0;
  const float f = std::floor(v);
  if (f >= 2147483647.0f) return INT32_MAX;
  if (f <= -2147483648.0f) return INT32_MIN;
  return static_cast<std::int32_t>(f);
}

[[maybe_unused]] std::int16_t round_to_i16(float v) {
  // Halves away from zero without a call into the maths library (the same result for every float,
  // checked exhaustively): below 2^15 in size the truncated value fits an int, and the dropped
  // fraction v - trunc(v) is exact in single precision.
  if (std::isnan(v)) return 0;
  if (v >= 32767.0f) return 32767;
  if (v <= -32768.0f) return -32768;
  const auto whole = static_cast<std::int32_t>(v);
  const float fraction = v - static_cast<float>(whole);
  const std::int32_t r = whole + (fraction >= 0.5f ? 1 : 0) - (fraction <= -0.5f ? 1 : 0);
  return static_cast<std::int16_t>(std::clamp(r, -32768, 32767));
}

constexpr std::size_t TEXTURE_FIRST = 6;

}  // namespace

void round_block_to_i16(const std::array<float, 64>& c, std::array<std::int16_t, 64>& out) {
#if defined(__SSE2__)
  // round_to_i16 four values at a time: NaN becomes 0 and the value is held to [-32768, 32767]
  // first (both ends are whole, so they round to themselves), which leaves a truncation that fits
  // an int and an exact fraction, as in the one-value form.
  const __m128 lo = _mm_set1_ps(-32768.0f);
  const __m128 hi = _mm_set1_ps(32767.0f);
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 minus_half = _mm_set1_ps(-0.5f);
  auto round4 = [&](const float* at) {
    __m128 v = _mm_loadu_ps(at);
    v = _mm_and_ps(v, _mm_cmpord_ps(v, v));
    v = _mm_min_ps(_mm_max_ps(v, lo), hi);
    const __m128i whole = _mm_cvttps_epi32(v);
    const __m128 fraction = _mm_sub_ps(v, _mm_cvtepi32_ps(whole));
    // A true comparison is all ones, -1 as an int: subtracting it adds one.
    const __m128i up = _mm_castps_si128(_mm_cmpge_ps(fraction, half));
    const __m128i down = _mm_castps_si128(_mm_cmple_ps(fraction, minus_half));
    return _mm_add_epi32(_mm_sub_epi32(whole, up), down);
  };
  for (std::size_t k = 0; k < 64; k += 8) {
    const __m128i packed = _mm_packs_epi32(round4(c.data() + k), round4(c.data() + k + 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data() + k), packed);
  }
#else
  for (std::size_t k = 0; k < 64; ++k) out[k] = round_to_i16(c[k]);
#endif
}

namespace {

// Drops isolated non-zero values that were not in the source (|c| < 0.5) while the block's
// high-frequency energy overshoots the source's, smallest source values first.
void energy_check(const std::array<float, 64>& c, const Weights& t2, std::array<std::int16_t, 64>& out) {
  std::array<std::uint8_t, 64> list{};
  std::size_t n = 0;
  float e0 = 0.0f;
  float e1 = 0.0f;
  for (std::size_t k = TEXTURE_FIRST; k < 64; ++k) {
    e0 += t2[k] * c[k] * c[k];
    const float o = static_cast<float>(out[k]);
    e1 += t2[k] * o * o;
    if (out[k] != 0 && std::fabs(c[k]) < 0.5f) list[n++] = static_cast<std::uint8_t>(k);
  }
  // Insertion sort by |c| ascending (at most 58 entries).
  for (std::size_t i = 1; i < n; ++i) {
    const std::uint8_t k = list[i];
    std::size_t j = i;
    while (j > 0 && std::fabs(c[list[j - 1]]) > std::fabs(c[k])) {
      list[j] = list[j - 1];
      --j;
    }
    list[j] = k;
  }
  for (std::size_t i = 0; i < n && e0 < e1; ++i) {
    const std::size_t k = list[i];
    const float o = static_cast<float>(out[k]);
    const float next = e1 - o * o * t2[k];
    if ((e1 - e0) > std::fabs(next - e0)) {
      out[k] = 0;
      e1 = next;
    }
  }
}

}  // namespace

std::uint8_t full_chroma_quality(std::uint8_t quality) {
  const std::uint32_t q = quality == 0 ? 1 : std::min<std::uint32_t>(quality, 100);
  // The inverse of ijg_scale at twice the scale, piece by piece: 5000 / q below 50, 200 - 2q above.
  if (q < 50) return static_cast<std::uint8_t>(std::max<std::uint32_t>(1, q / 2));
  if (q < 75) return static_cast<std::uint8_t>((1250 + (100 - q) / 2) / (100 - q));
  return static_cast<std::uint8_t>(2 * q - 100);
}

namespace {

// The tables of quant_tables, the smooth table's first six chroma entries held at quality `hold`'s.
QuantTables scaled_tables(std::uint8_t quality, bool smooth_tables, bool full_chroma, std::uint32_t hold) {
  const std::uint32_t q = quality == 0 ? 1 : std::min<std::uint32_t>(quality, 100);
  const std::uint32_t cq = smooth_tables && full_chroma ? full_chroma_quality(static_cast<std::uint8_t>(q)) : q;
  QuantTables t;
  t.luma_base = smooth_tables ? &SMOOTH_TABLE : &BASE_LUMA;
  t.chroma_base = smooth_tables ? &SMOOTH_TABLE : &BASE_CHROMA;
  t.luma = scaled(*t.luma_base, q);
  t.chroma = scaled(*t.chroma_base, cq);
  t.chroma_quality = static_cast<std::uint8_t>(cq);
  if (smooth_tables) {
    // With 4:2:0 one chroma block spans 16x16 pixels: an error in its mean or its first waves shows
    // as a step of colour against its neighbours, across a sky or a skin tone. The first six
    // entries in zig-zag order are held at a finer quality than the rest (at full resolution too,
    // where the rest of the table is coarser).
    const std::uint32_t fine = std::clamp<std::uint32_t>(q, hold, 100);
    for (std::size_t k = 0; k < 6; ++k) {
      const std::size_t n = ZIGZAG_TO_NATURAL[k];
      t.chroma[n] = scaled_entry(SMOOTH_TABLE[n], 200 - 2 * fine);
    }
  }
  return t;
}

}  // namespace

QuantTables quant_tables(std::uint8_t quality, bool smooth_tables, bool full_chroma) {
  return scaled_tables(quality, smooth_tables, full_chroma, 90);
}

QuantTables half_width_chroma_tables(std::uint8_t quality, bool smooth_tables) {
  return scaled_tables(quality, smooth_tables, true, 85);
}

Divisors aan_divisors(const QuantTable& table) {
  // Single precision throughout, like the DCT whose scale factors these remove.
  static constexpr std::array<float, 8> s = {1.0f, 1.387039845f, 1.306562965f, 1.175875602f,
                                             1.0f, 0.785694958f, 0.541196100f, 0.275899379f};
  Divisors d{};
  for (std::size_t r = 0; r < 8; ++r) {
    for (std::size_t c = 0; c < 8; ++c) {
      d[r * 8 + c] = 1.0f / (static_cast<float>(table[r * 8 + c]) * s[r] * s[c] * 8.0f);
    }
  }
  return d;
}

void fdct_8x8(std::array<float, 64>& block) {
  // One 1-D pass over 8 values spaced `stride` apart.
  auto pass = [&](std::size_t start, std::size_t stride) {
    float* d[8];
    for (std::size_t i = 0; i < 8; ++i) d[i] = &block[start + i * stride];
    const float tmp0 = *d[0] + *d[7], tmp7 = *d[0] - *d[7];
    const float tmp1 = *d[1] + *d[6], tmp6 = *d[1] - *d[6];
    const float tmp2 = *d[2] + *d[5], tmp5 = *d[2] - *d[5];
    const float tmp3 = *d[3] + *d[4], tmp4 = *d[3] - *d[4];

    float tmp10 = tmp0 + tmp3;
    const float tmp13 = tmp0 - tmp3;
    float tmp11 = tmp1 + tmp2;
    float tmp12 = tmp1 - tmp2;
    *d[0] = tmp10 + tmp11;
    *d[4] = tmp10 - tmp11;
    const float z1 = (tmp12 + tmp13) * 0.707106781f;
    *d[2] = tmp13 + z1;
    *d[6] = tmp13 - z1;

    tmp10 = tmp4 + tmp5;
    tmp11 = tmp5 + tmp6;
    tmp12 = tmp6 + tmp7;
    const float z5 = (tmp10 - tmp12) * 0.382683433f;
    const float z2 = 0.541196100f * tmp10 + z5;
    const float z4 = 1.306562965f * tmp12 + z5;
    const float z3 = tmp11 * 0.707106781f;
    const float z11 = tmp7 + z3;
    const float z13 = tmp7 - z3;
    *d[5] = z13 + z2;
    *d[3] = z13 - z2;
    *d[1] = z11 + z4;
    *d[7] = z11 - z4;
  };
  for (std::size_t row = 0; row < 8; ++row) pass(row * 8, 1);
  for (std::size_t col = 0; col < 8; ++col) pass(col, 8);
}

Weights default_weights(const QuantTable& table, const QuantTable& base, std::uint8_t quality) {
  const std::uint32_t q = quality == 0 ? 1 : std::min<std::uint32_t>(quality, 100);
  const float sq = q < 50 ? 50.0f / static_cast<float>(q) : static_cast<float>(200 - 2 * q) / 100.0f;
  Weights w{};
  for (std::size_t k = 0; k < 64; ++k) {
    const std::size_t n = ZIGZAG_TO_NATURAL[k];
    const float ratio = static_cast<float>(table[n]) / (static_cast<float>(base[n]) * sq);
    const float value = ratio * ratio;
    w[k] = std::isfinite(value) && value > 0.0f ? value : 1.0f;
  }
  return w;
}

float parse_rate_weight(const char* text) {
  if (text == nullptr) return DEFAULT_LAMBDA;
  const auto value = parse_f32(text);
  if (!value || !std::isfinite(*value) || *value <= 0.0f) return DEFAULT_LAMBDA;
  return *value;
}

float rate_weight_from_env() {
  static std::once_flag once;
  static float lambda = DEFAULT_LAMBDA;
  std::call_once(once, [] { lambda = parse_rate_weight(std::getenv("KELVANE_LAB_LAMBDA")); });
  return lambda;
}

std::optional<std::pair<float, float>> parse_adaptive_scales(const char* text) {
  const std::pair<float, float> defaults{DEFAULT_S1, DEFAULT_S2};
  if (text == nullptr) return defaults;
  const std::string_view all(text);
  if (!valid_utf8(all)) return defaults;
  if (all == "off") return std::nullopt;
  std::vector<float> numbers;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = all.find(',', start);
    const std::string_view piece =
        all.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (auto v = parse_f32(trim(piece))) numbers.push_back(*v);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (numbers.size() == 2) return std::pair{numbers[0], numbers[1]};
  return defaults;
}

std::optional<std::pair<float, float>> adaptive_scales_from_env() {
  return parse_adaptive_scales(std::getenv("KELVANE_LAB_MOZOBJ"));
}

DcRateTable dc_rate_table(const HuffTable& table, float factor) {
  DcRateTable r{};
  for (std::size_t k = 0; k < 12; ++k) {
    const float len = table.length[k] == 0 ? 16.0f : static_cast<float>(table.length[k]);
    r[k] = (len + static_cast<float>(k)) * factor;
  }
  return r;
}

RateTable ac_rate_table(const HuffTable& table, float lambda) {
  RateTable r{};
  for (std::size_t s = 0; s < 256; ++s) {
    const float len = table.length[s] == 0 ? 16.0f : static_cast<float>(table.length[s]);
    r[s] = len * lambda;
  }
  for (std::size_t n = 0; n <= 10; ++n) r[RATE_EXTRA + n] = static_cast<float>(n) * lambda;
  r[RATE_ZRL] = r[0xF0];
  r[RATE_EOB] = r[0x00];
  return r;
}

std::pair<Weights, Weights> texture_tables(const QuantTable& luma) {
  Weights t1{}, t2{};
  for (std::size_t k = 0; k < 64; ++k) {
    const std::size_t n = ZIGZAG_TO_NATURAL[k];
    const float q = static_cast<float>(luma[n]);
    const float ratio = q / static_cast<float>(BASE_LUMA[n]);
    t1[k] = ratio * ratio;
    t2[k] = q * q;
  }
  return {t1, t2};
}

AdaptiveTables adaptive_lambda_tables(const QuantTable& luma, const QuantTable& chroma, float s1, float s2) {
  AdaptiveTables t;
  const QuantTable* tables[2] = {&luma, &chroma};
  for (std::size_t i = 0; i < 2; ++i) {
    float sum = 0.0f;
    for (std::size_t k = 0; k < 64; ++k) {
      const std::size_t n = ZIGZAG_TO_NATURAL[k];
      const float q = static_cast<float>((*tables[i])[n]);
      t.a[i][k] = CSF_WEIGHTS[n] * q * q;
      t.b[i][k] = q * q;
      if (k >= 1) sum += t.b[i][k];
    }
    t.norm[i] = sum / 63.0f;
  }
  t.s1 = s1;
  t.s2 = s2;
  // Scales without a finite value would turn every cost into inf or NaN; the defaults stand in.
  const bool finite = std::isfinite(s1) && std::isfinite(s2);
  t.exp2_s1 = std::exp2(finite ? s1 : DEFAULT_S1);
  t.exp2_s2 = std::exp2(finite ? s2 : DEFAULT_S2);
  return t;
}

TrellisSetup trellis_setup(const QuantTables& tables, const std::array<Weights, 2>& weights, const HuffTable& ac0,
                           const HuffTable& ac1, bool preserve_texture) {
  TrellisSetup setup;
  const float lambda = rate_weight_from_env();
  const float q0 = static_cast<float>(std::max<std::uint16_t>(tables.luma[0], 1));
  const float m = std::clamp((12.0f / q0) * (12.0f / q0) / (6.0f * lambda), 1.0f, 16.0f);
  setup.dc.enabled = true;
  setup.dc.rates[0] = dc_rate_table(std_dc_luma(), lambda * m);
  setup.dc.rates[1] = dc_rate_table(std_dc_chroma(), lambda);

  TrellisParams& p = setup.params;
  p.lambda = lambda;
  p.weights = weights;
  p.ac_rates[0] = ac_rate_table(ac0, lambda);
  p.ac_rates[1] = ac_rate_table(ac1, lambda);
  p.texture_mode = preserve_texture;
  if (preserve_texture) std::tie(p.texture_t1, p.texture_t2) = texture_tables(tables.luma);
  if (const auto scales = adaptive_scales_from_env()) {
    p.adaptive = true;
    p.adaptive_tables = adaptive_lambda_tables(tables.luma, tables.chroma, scales->first, scales->second);
  }
  return setup;
}

QuantizedBlock quantize_block(const BlockJob& job, std::span<const JpegComponent> components,
                              const std::array<Divisors, 2>& divisors, const TrellisParams* params) {
  QuantizedBlock result;
  if (job.component >= components.size()) return result;
  const JpegComponent& comp = components[job.component];
  if (comp.width == 0 || comp.height == 0 || comp.plane.size() < static_cast<std::size_t>(comp.width) * comp.height) {
    return result;
  }
  const std::size_t t = comp.table > 0 ? 1 : 0;

  std::array<float, 64> f;
  if (std::uint64_t{job.x} + 8 <= comp.width && std::uint64_t{job.y} + 8 <= comp.height) {
    // A block inside the plane reads its eight rows straight; only edge blocks repeat samples.
    for (std::uint32_t j = 0; j < 8; ++j) {
      const auto* row = comp.plane.data() + (std::size_t{job.y} + j) * comp.width + job.x;
      for (std::uint32_t i = 0; i < 8; ++i) f[j * 8 + i] = static_cast<float>(row[i]) - 128.0f;
    }
  } else {
    for (std::uint32_t j = 0; j < 8; ++j) {
      const std::size_t row = std::min<std::uint64_t>(std::uint64_t{job.y} + j, comp.height - 1);
      for (std::uint32_t i = 0; i < 8; ++i) {
        const std::size_t col = std::min<std::uint64_t>(std::uint64_t{job.x} + i, comp.width - 1);
        f[j * 8 + i] = static_cast<float>(comp.plane[row * comp.width + col]) - 128.0f;
      }
    }
  }
  fdct_8x8(f);
  std::array<float, 64> c;  // written in full below
  for (std::size_t k = 0; k < 64; ++k) {
    const std::size_t n = ZIGZAG_TO_NATURAL[k];
    c[k] = f[n] * divisors[t][n];
  }
  result.c0 = c[0];
  round_block_to_i16(c, result.coef);
  if (params == nullptr) return result;

  if (params->adaptive) {
    const AdaptiveTables& at = params->adaptive_tables;
    float e = 0.0f;
    for (std::size_t k = 1; k < 64; ++k) e += c[k] * c[k] * at.b[t][k];
    e *= 64.0f / 63.0f;
    const float b = at.exp2_s1 / ((at.exp2_s2 + e) * at.norm[t]) / params->lambda;
    // A weight that still has no finite positive value leaves the plain rounding in place.
    if (std::isfinite(b) && b > 0.0f) trellis_ac(c, at.a[t], params->ac_rates[t], 0.0f, b, result.coef);
  } else if (params->texture_mode && t == 0) {
    float texture = 0.0f;
    for (std::size_t k = TEXTURE_FIRST; k < 64; ++k) texture += params->texture_t1[k] * c[k] * c[k];
    if (texture <= 0.08f) {
      trellis_ac(c, params->weights[0], params->ac_rates[0], 0.0f, 1.0f, result.coef);
    } else {
      const float a = 3.0f * std::min((texture - 0.08f) / 0.32f, 1.0f);
      trellis_ac(c, params->weights[0], params->ac_rates[0], a, 1.0f, result.coef);
      energy_check(c, params->texture_t2, result.coef);
    }
  } else {
    trellis_ac(c, params->weights[t], params->ac_rates[t], 0.0f, 1.0f, result.coef);
  }
  return result;
}

void trellis_ac(const std::array<float, 64>& c, const Weights& weights, const RateTable& rates, float a, float b,
                std::array<std::int16_t, 64>& out) {
  constexpr float INF = std::numeric_limits<float>::infinity();
  // The cost of zeroing each coefficient (one product each, in the order weight * (a + b) * c * c),
  // then their running sums, added one after another from position 1.
  const float ab = a + b;
  std::array<float, 64> zero_cost;
  for (std::size_t k = 1; k < 64; ++k) zero_cost[k] = weights[k] * ab * c[k] * c[k];
  std::array<float, 64> zd;
  zd[0] = 0.0f;
  for (std::size_t k = 1; k < 64; ++k) zd[k] = zd[k - 1] + zero_cost[k];

  // The positions worth coding: those whose magnitude reaches the threshold (NaN never does).
  const float threshold = a > 0.0f ? 0.35f : 0.5f;
  std::uint64_t listed = 0;
#if defined(__SSE2__)
  // Four magnitudes per comparison, their outcomes gathered as bits (ordered: NaN compares false).
  const __m128 limit = _mm_set1_ps(threshold);
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  for (std::size_t k = 0; k < 64; k += 4) {
    const __m128 m = _mm_and_ps(_mm_loadu_ps(c.data() + k), magnitude);
    listed |= std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_ps(_mm_cmpge_ps(m, limit)))} << k;
  }
  listed &= ~std::uint64_t{1};
#else
  for (std::size_t k = 1; k < 64; ++k) listed |= std::uint64_t{std::fabs(c[k]) >= threshold} << k;
#endif

  // Left unset on purpose: every entry is written for a listed position before it is read, and
  // only listed positions are read. Per listed position, in order: its place, its running zero cost
  // and its best cost; per place: its candidates, the chosen one and the place before it.
  struct Candidate {
    std::int32_t value;
    std::uint32_t size;
    float extra;  // the rate of the value's extra bits
    float dist;
  };
  std::array<std::uint8_t, 64> places;
  std::array<float, 64> place_zd;
  std::array<float, 64> place_best;
  std::array<std::array<Candidate, 2>, 64> cands;
  std::array<std::int8_t, 64> pred;  // previous chosen position, -1 for the block start
  std::array<std::uint8_t, 64> choice;
  std::size_t npos = 0;
  const float zrl = rates[RATE_ZRL];

  for (std::uint64_t left = listed; left != 0; left &= left - 1) {
    const auto k = static_cast<std::size_t>(__builtin_ctzll(left));
    const float mag = std::fabs(c[k]);
    const std::int32_t w = floor_to_i32(mag);
    auto make = [&](std::int32_t v) {
      const float fv = static_cast<float>(v);
      const float d = weights[k] * (a * std::max(c[k] * c[k] - fv * fv, 0.0f) + b * (mag - fv) * (mag - fv));
      const std::uint32_t size = bit_length(static_cast<std::uint32_t>(v));
      return Candidate{v, size, rates[RATE_EXTRA + size], d};
    };
    std::array<Candidate, 2>& mine = cands[k];
    std::uint32_t n = 0;
    if (w >= 1) mine[n++] = make(std::min(w, 1023));
    const std::int32_t up = std::min(w, 1022) + 1;
    if (!(n == 1 && mine[0].value == up)) mine[n++] = make(up);

    // The best way to reach k: from the block start, then from each listed position before it, in
    // that order; a later way replaces the best only when strictly cheaper. A way whose base already
    // costs no less than the best so far is passed over, as its candidates are added to that base.
    float best = INF;
    std::int32_t from_best = 0;
    std::uint32_t choice_best = 0;
    auto consider = [&](float base, std::size_t run, std::int32_t from) {
      const float run_rate = static_cast<float>(run / 16) * zrl;
      const std::size_t run_symbol = (run % 16) << 4;
      const bool open = !(base >= best);
      for (std::uint32_t ci = 0; ci < n; ++ci) {
        const Candidate& cand = mine[ci];
        const float total = rates[run_symbol | cand.size] + run_rate + cand.extra + cand.dist + base;
        const bool better = open && total < best;
        best = better ? total : best;
        from_best = better ? from : from_best;
        choice_best = better ? ci : choice_best;
      }
    };
    const float before = zd[k - 1];
    consider(before, k - 1, -1);
    for (std::size_t pe = 0; pe < npos; ++pe) {
      const std::size_t e = places[pe];
      consider(before - place_zd[pe] + place_best[pe], k - e - 1, static_cast<std::int32_t>(e));
    }
    pred[k] = static_cast<std::int8_t>(from_best);
    choice[k] = static_cast<std::uint8_t>(choice_best);
    places[npos] = static_cast<std::uint8_t>(k);
    place_zd[npos] = zd[k];
    place_best[npos] = best;
    ++npos;
  }

  float end_cost = zd[63] + rates[RATE_EOB];
  int end_at = -1;
  for (std::size_t pi = 0; pi < npos; ++pi) {
    const std::size_t k = places[pi];
    const float cost = zd[63] - zd[k] + place_best[pi] + (k == 63 ? 0.0f : rates[RATE_EOB]);
    if (cost < end_cost) {
      end_cost = cost;
      end_at = static_cast<int>(k);
    }
  }

  for (std::size_t k = 1; k < 64; ++k) out[k] = 0;
  for (int k = end_at; k > 0; k = pred[static_cast<std::size_t>(k)]) {
    const auto uk = static_cast<std::size_t>(k);
    const std::int32_t v = cands[uk][choice[uk]].value;
    out[uk] = static_cast<std::int16_t>(c[uk] < 0.0f ? -v : v);
  }
}

std::vector<std::int16_t> trellis_dc(std::span<const float> c0, float weight, const DcRateTable& rates) {
  const std::size_t n = c0.size();
  std::vector<std::int16_t> chosen(n);
  if (n == 0) return chosen;
  auto clean = [&](float v) { return std::isnan(v) ? std::numeric_limits<float>::infinity() : v; };
  auto rate = [&](std::int64_t from, std::int64_t to) {
    const std::uint64_t diff = static_cast<std::uint64_t>(to > from ? to - from : from - to);
    const std::uint32_t bits = diff == 0 ? 0 : 64 - static_cast<std::uint32_t>(__builtin_clzll(diff));
    return rates[std::min<std::uint32_t>(bits, 11)];
  };
  // back[j][s]: the predecessor state (0 lo, 1 hi) of state s at block j.
  std::vector<std::array<std::uint8_t, 2>> back(n);
  std::array<std::int64_t, 2> prev_value{0, 0};
  std::array<float, 2> prev_cost{0.0f, 0.0f};
  bool first = true;
  for (std::size_t j = 0; j < n; ++j) {
    const std::int64_t lo = floor_to_i32(c0[j]);
    const std::array<std::int64_t, 2> value{lo, lo + 1};
    const float x = c0[j];
    const std::array<float, 2> dist{weight * (x - static_cast<float>(value[0])) * (x - static_cast<float>(value[0])),
                                    weight * (static_cast<float>(value[1]) - x) * (static_cast<float>(value[1]) - x)};
    std::array<float, 2> cost{};
    for (std::size_t s = 0; s < 2; ++s) {
      if (first) {
        cost[s] = clean(rate(0, value[s]) + dist[s]);
        back[j][s] = 0;
        continue;
      }
      const float from_lo = clean(prev_cost[0] + rate(prev_value[0], value[s]) + dist[s]);
      const float from_hi = clean(prev_cost[1] + rate(prev_value[1], value[s]) + dist[s]);
      if (from_hi < from_lo) {
        cost[s] = from_hi;
        back[j][s] = 1;
      } else {
        cost[s] = from_lo;
        back[j][s] = 0;
      }
    }
    first = false;
    prev_cost = cost;
    prev_value = value;
  }
  std::size_t state = prev_cost[1] < prev_cost[0] ? 1 : 0;
  for (std::size_t j = n; j-- > 0;) {
    const std::int64_t lo = floor_to_i32(c0[j]);
    const std::int64_t v = std::clamp<std::int64_t>(lo + static_cast<std::int64_t>(state), -32768, 32767);
    chosen[j] = static_cast<std::int16_t>(v);
    state = back[j][state];
  }
  return chosen;
}

}  // namespace kelvane::jpeg_encoder
