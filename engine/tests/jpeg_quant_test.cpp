#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "jpeg/jpeg_quant.h"

namespace kelvane::jpeg_encoder {
namespace {

TEST(JpegQuantTables, QualityScaling) {
  EXPECT_EQ(std::accumulate(BASE_LUMA.begin(), BASE_LUMA.end(), 0), 3688);
  QuantTable all255, all1;
  all255.fill(255);
  all1.fill(1);
  EXPECT_EQ(quant_tables(0, false).luma, all255);
  EXPECT_EQ(quant_tables(1, false).chroma, all255);
  EXPECT_EQ(quant_tables(101, false).luma, all1);
  EXPECT_EQ(quant_tables(255, false).chroma, all1);
  EXPECT_EQ(quant_tables(50, false).luma, BASE_LUMA);
  EXPECT_EQ(quant_tables(50, false).chroma, BASE_CHROMA);

  EXPECT_EQ(quant_tables(0, true).luma, all255);
  EXPECT_EQ(quant_tables(101, true).luma, all1);

  // The smooth table serves both components at the luma's quality, but for chroma's first six
  // entries in zig-zag order, held at quality 90's at least; entries above 255 are held there.
  const QuantTables q80 = quant_tables(80, true);
  EXPECT_EQ(std::vector<std::uint16_t>(q80.luma.begin(), q80.luma.begin() + 8),
            (std::vector<std::uint16_t>{6, 6, 6, 7, 10, 15, 22, 34}));
  for (std::size_t k = 0; k < 64; ++k) {
    const std::size_t n = ZIGZAG_TO_NATURAL[k];
    EXPECT_EQ(q80.chroma[n], k < 6 ? 3 : q80.luma[n]) << k;
  }
  EXPECT_EQ(quant_tables(95, true).chroma[0], 2);  // 16 at quality 95
  EXPECT_EQ(q80.chroma_quality, 80);
  EXPECT_EQ(q80.luma_base, &SMOOTH_TABLE);
  const QuantTables q50 = quant_tables(50, true);
  EXPECT_EQ(q50.luma[0], 16);
  EXPECT_EQ(q50.luma[62], 255);  // 311
  EXPECT_EQ(q50.luma[63], 255);  // 418
  EXPECT_EQ(quant_tables(50, false).luma_base, &BASE_LUMA);
  EXPECT_EQ(quant_tables(50, false).chroma_base, &BASE_CHROMA);
}

// Full-resolution chroma is quantised at twice luma's scale with the smooth table, the first six
// entries still held at quality 90's; K.2 and the 4:2:0 tables do not move.
TEST(JpegQuantTables, FullResolutionChromaIsCoarser) {
  struct Case {
    int quality, chroma_quality;
  } cases[] = {{1, 1}, {20, 10}, {50, 25}, {60, 31}, {75, 50}, {80, 60}, {90, 80}, {100, 100}};
  for (const Case& c : cases) {
    EXPECT_EQ(full_chroma_quality(static_cast<std::uint8_t>(c.quality)), c.chroma_quality) << c.quality;
    const QuantTables full = quant_tables(static_cast<std::uint8_t>(c.quality), true, true);
    const QuantTables half = quant_tables(static_cast<std::uint8_t>(c.quality), true, false);
    const QuantTables at = quant_tables(static_cast<std::uint8_t>(c.chroma_quality), true, false);
    EXPECT_EQ(full.luma, half.luma) << c.quality;
    EXPECT_EQ(full.chroma_quality, c.chroma_quality) << c.quality;
    for (std::size_t k = 0; k < 64; ++k) {
      const std::size_t n = ZIGZAG_TO_NATURAL[k];
      EXPECT_EQ(full.chroma[n], k < 6 ? half.chroma[n] : at.chroma[n]) << c.quality << " entry " << k;
      EXPECT_GE(full.chroma[n], half.chroma[n]) << c.quality << " entry " << k;
    }
    EXPECT_EQ(quant_tables(static_cast<std::uint8_t>(c.quality), false, true).chroma,
              quant_tables(static_cast<std::uint8_t>(c.quality), false, false).chroma)
        << c.quality;
  }
  // Where the scale is large enough, every entry past the held six is strictly coarser.
  const QuantTables q80 = quant_tables(80, true, true);
  for (std::size_t k = 6; k < 64; ++k)
    EXPECT_GT(q80.chroma[ZIGZAG_TO_NATURAL[k]], quant_tables(80, true).chroma[ZIGZAG_TO_NATURAL[k]]) << k;
}

// The divisors are single-precision products 1 / (Q x s[row] x s[col] x 8); a double-precision
// product rounded once at the end differs in the last bit at these positions of table K.1.
TEST(JpegQuantTables, DivisorsAreSinglePrecisionProducts) {
  struct Case {
    std::size_t index;
    float divisor;
  } cases[] = {{0, 0x1p-7f},        {3, 0x1.b36b94p-8f},   {8, 0x1.ec2cdep-8f},
               {22, 0x1.4fcddp-9f}, {29, 0x1.97ad1ep-10f}, {54, 0x1.d22766p-9f}};
  const Divisors d = aan_divisors(BASE_LUMA);
  for (const Case& c : cases) EXPECT_EQ(d[c.index], c.divisor) << "index " << c.index;
}

// Reference: the orthonormal 2-D DCT in double precision, divided by the table.
std::array<double, 64> reference_quantised(const std::array<float, 64>& samples, const QuantTable& q) {
  std::array<double, 64> out{};
  for (int u = 0; u < 8; ++u) {
    for (int v = 0; v < 8; ++v) {
      double sum = 0;
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
          sum += samples[static_cast<std::size_t>(y * 8 + x)] * std::cos((2 * y + 1) * u * M_PI / 16) *
                 std::cos((2 * x + 1) * v * M_PI / 16);
        }
      }
      const double cu = u == 0 ? M_SQRT1_2 : 1.0, cv = v == 0 ? M_SQRT1_2 : 1.0;
      out[static_cast<std::size_t>(u * 8 + v)] = 0.25 * cu * cv * sum / q[static_cast<std::size_t>(u * 8 + v)];
    }
  }
  return out;
}

TEST(JpegQuantBlock, PlainQuantisationMatchesReferenceDct) {
  const QuantTable table = quant_tables(90, false).luma;
  const std::array<Divisors, 2> divisors{aan_divisors(table), aan_divisors(table)};
  std::uint32_t seed = 7;
  for (int trial = 0; trial < 20; ++trial) {
    JpegComponent comp{Bytes(64), 8, 8, 1, 1, 0};
    std::array<float, 64> shifted{};
    for (std::size_t i = 0; i < 64; ++i) {
      seed = seed * 1664525u + 1013904223u;
      comp.plane[i] = static_cast<std::uint8_t>((seed >> 24) / (trial % 3 + 1) + i);
      shifted[i] = static_cast<float>(comp.plane[i]) - 128.0f;
    }
    const auto ref = reference_quantised(shifted, table);
    const QuantizedBlock block = quantize_block({0, 0, 0}, std::span(&comp, 1), divisors, nullptr);
    EXPECT_NEAR(block.c0, ref[0], 1e-3);
    for (std::size_t k = 0; k < 64; ++k) {
      const double r = ref[ZIGZAG_TO_NATURAL[k]];
      const double frac = std::fabs(r - std::trunc(r));
      if (std::fabs(frac - 0.5) < 1e-3) continue;  // too close to a rounding boundary to compare
      EXPECT_EQ(block.coef[k], static_cast<std::int16_t>(std::round(r))) << "trial " << trial << " k " << k;
    }
  }
}

TEST(JpegQuantBlock, EdgesRepeatAndFlatBlocksHaveNoAc) {
  const QuantTables tables = quant_tables(75, false);
  const std::array<Divisors, 2> divisors{aan_divisors(tables.luma), aan_divisors(tables.chroma)};
  // A 3x2 plane of one value: the block beyond it repeats the edge samples, so it is flat.
  JpegComponent comp{Bytes(6, 200), 3, 2, 1, 1, 1};
  const std::array<Weights, 2> weights{default_weights(tables.luma, BASE_LUMA, 75),
                                       default_weights(tables.chroma, BASE_CHROMA, 75)};
  const TrellisSetup setup = trellis_setup(tables, weights, std_ac_luma(), std_ac_chroma(), true);
  for (const TrellisParams* p : {static_cast<const TrellisParams*>(nullptr), &setup.params}) {
    const QuantizedBlock b = quantize_block({0, 0, 0}, std::span(&comp, 1), divisors, p);
    for (std::size_t k = 1; k < 64; ++k) EXPECT_EQ(b.coef[k], 0);
    EXPECT_NEAR(b.c0, (200.0 - 128.0) * 8 / tables.chroma[0], 1e-3);
  }
}

TEST(JpegQuantBlock, InnerAndEdgeBlocksReadTheSameSamples) {
  // A 20x13 plane and the same plane with its edges repeated out to 24x16: every block of the two
  // must quantise alike, inner blocks (read row by row) and edge blocks (samples repeated) alike.
  const QuantTable table = quant_tables(85, false).luma;
  const std::array<Divisors, 2> divisors{aan_divisors(table), aan_divisors(table)};
  JpegComponent small{Bytes(20 * 13), 20, 13, 1, 1, 0};
  std::uint32_t seed = 11;
  for (auto& v : small.plane) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<std::uint8_t>(seed >> 24);
  }
  JpegComponent padded{Bytes(24 * 16), 24, 16, 1, 1, 0};
  for (std::size_t y = 0; y < 16; ++y) {
    for (std::size_t x = 0; x < 24; ++x)
      padded.plane[y * 24 + x] = small.plane[std::min<std::size_t>(y, 12) * 20 + std::min<std::size_t>(x, 19)];
  }
  for (std::uint32_t by = 0; by < 16; by += 8) {
    for (std::uint32_t bx = 0; bx < 24; bx += 8) {
      const QuantizedBlock a = quantize_block({bx, by, 0}, std::span(&small, 1), divisors, nullptr);
      const QuantizedBlock b = quantize_block({bx, by, 0}, std::span(&padded, 1), divisors, nullptr);
      EXPECT_EQ(a.coef, b.coef) << bx << "," << by;
      EXPECT_EQ(a.c0, b.c0) << bx << "," << by;
    }
  }
}

TEST(JpegQuantBlock, RoundingHalvesAwayFromZeroWithinInt16) {
  auto expected = [](float v) -> std::int16_t {
    if (std::isnan(v)) return 0;
    return static_cast<std::int16_t>(std::clamp(std::round(static_cast<double>(v)), -32768.0, 32767.0));
  };
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> values = {0.0f,         -0.0f,
                               0.5f,         -0.5f,
                               1.5f,         -1.5f,
                               2.5f,         0.49999997f,
                               -0.49999997f, 1e-40f,
                               -1e-40f,      32766.5f,
                               32767.0f,     32767.5f,
                               -32767.5f,    -32768.0f,
                               -32768.5f,    1e9f,
                               -1e9f,        inf,
                               -inf,         std::numeric_limits<float>::quiet_NaN(),
                               8388607.5f,   -4194303.5f};
  std::uint32_t seed = 3;
  while (values.size() % 64 != 0 || values.size() < 64 * 2000) {
    seed = seed * 1664525u + 1013904223u;
    const float v = std::bit_cast<float>(seed);
    // Mostly values of the size coefficients have, some of any size.
    values.push_back(seed % 4 == 0 ? v : static_cast<float>(static_cast<std::int32_t>(seed) >> 14) / 8.0f);
  }
  for (std::size_t at = 0; at < values.size(); at += 64) {
    std::array<float, 64> c{};
    std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(at), 64, c.begin());
    std::array<std::int16_t, 64> out{};
    round_block_to_i16(c, out);
    for (std::size_t k = 0; k < 64; ++k) ASSERT_EQ(out[k], expected(c[k])) << "value " << c[k];
  }
}

RateTable flat_rates(float v) {
  RateTable r;
  r.fill(v);
  return r;
}

TEST(JpegTrellis, AcChoices) {
  Weights ones;
  ones.fill(1.0f);
  std::array<float, 64> c{};
  c[3] = 0.45f;
  c[5] = 2.3f;
  c[9] = -4.7f;
  c[20] = 1.2f;
  std::array<std::int16_t, 64> out{};
  out[0] = 77;

  // Free rates: the nearest value wins, and 0.45 (below the 0.5 threshold) is never coded.
  trellis_ac(c, ones, flat_rates(0.0f), 0.0f, 1.0f, out);
  EXPECT_EQ(out[0], 77);
  EXPECT_EQ(out[3], 0);
  EXPECT_EQ(out[5], 2);
  EXPECT_EQ(out[9], -5);
  EXPECT_EQ(out[20], 1);

  // Rates far above any distortion: the empty block is cheapest.
  trellis_ac(c, ones, flat_rates(1000.0f), 0.0f, 1.0f, out);
  for (std::size_t k = 1; k < 64; ++k) EXPECT_EQ(out[k], 0) << k;

  // In texture mode (a > 0) 0.45 is a candidate and may be kept at 1.
  std::array<float, 64> small{};
  small[3] = 0.45f;
  trellis_ac(small, ones, flat_rates(0.0f), 3.0f, 1.0f, out);
  EXPECT_EQ(out[3], 1);

  // Huge coefficients stay within the 10-bit AC range.
  std::array<float, 64> huge{};
  huge[1] = 5000.0f;
  huge[2] = -3000.0f;
  trellis_ac(huge, ones, flat_rates(0.0f), 0.0f, 1.0f, out);
  EXPECT_EQ(out[1], 1023);
  EXPECT_EQ(out[2], -1023);
}

// The AC trellis as it was first written: candidates per position, then every way into each
// position tried in order, a strictly cheaper one replacing the best. The quantiser's form must
// choose the same values.
void plain_trellis_ac(const std::array<float, 64>& c, const Weights& weights, const RateTable& rates, float a, float b,
                      std::array<std::int16_t, 64>& out) {
  struct Candidate {
    std::int32_t value;
    std::uint32_t size;
    float dist;
  };
  constexpr float INF = std::numeric_limits<float>::infinity();
  std::array<float, 64> zd{};
  for (std::size_t k = 1; k < 64; ++k) zd[k] = zd[k - 1] + weights[k] * (a + b) * c[k] * c[k];
  const float threshold = a > 0.0f ? 0.35f : 0.5f;
  std::vector<std::size_t> positions;
  std::array<std::vector<Candidate>, 64> cands;
  std::array<float, 64> best{};
  std::array<int, 64> pred{};
  std::array<std::size_t, 64> choice{};
  for (std::size_t k = 1; k < 64; ++k) {
    const float mag = std::fabs(c[k]);
    if (!(mag >= threshold)) continue;
    const float f = std::floor(mag);
    const std::int32_t w = f >= 2147483647.0f ? INT32_MAX : static_cast<std::int32_t>(f);
    auto make = [&](std::int32_t v) {
      const float fv = static_cast<float>(v);
      const float d = weights[k] * (a * std::max(c[k] * c[k] - fv * fv, 0.0f) + b * (mag - fv) * (mag - fv));
      return Candidate{v, static_cast<std::uint32_t>(std::bit_width(static_cast<std::uint32_t>(v))), d};
    };
    if (w >= 1) cands[k].push_back(make(std::min(w, 1023)));
    const std::int32_t up = std::min(w, 1022) + 1;
    if (!(cands[k].size() == 1 && cands[k][0].value == up)) cands[k].push_back(make(up));
    positions.push_back(k);
  }
  auto rate = [&](std::size_t run, const Candidate& cand) {
    return rates[((run % 16) << 4) | cand.size] + static_cast<float>(run / 16) * rates[RATE_ZRL] +
           rates[RATE_EXTRA + cand.size] + cand.dist;
  };
  for (std::size_t pi = 0; pi < positions.size(); ++pi) {
    const std::size_t k = positions[pi];
    best[k] = INF;
    auto consider = [&](float base, std::size_t run, int from) {
      for (std::size_t ci = 0; ci < cands[k].size(); ++ci) {
        const float total = rate(run, cands[k][ci]) + base;
        if (total < best[k]) {
          best[k] = total;
          pred[k] = from;
          choice[k] = ci;
        }
      }
    };
    consider(zd[k - 1], k - 1, -1);
    for (std::size_t pe = 0; pe < pi; ++pe) {
      const std::size_t e = positions[pe];
      const float base = zd[k - 1] - zd[e] + best[e];
      if (base >= best[k]) continue;
      consider(base, k - e - 1, static_cast<int>(e));
    }
  }
  float end_cost = zd[63] + rates[RATE_EOB];
  int end_at = -1;
  for (const std::size_t k : positions) {
    const float cost = zd[63] - zd[k] + best[k] + (k == 63 ? 0.0f : rates[RATE_EOB]);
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

// Random blocks of every density, from near-empty to every position coded, with values on the
// thresholds, halves, the 10-bit limit and ties of equal cost (whole values under flat rates), under
// the weights and rates of real tables and of the texture and adaptive modes.
TEST(JpegTrellis, AcChoicesAreThoseOfThePlainForm) {
  std::mt19937 rng(79);
  const std::array<float, 8> special = {0.5f, 0.35f, -0.5f, 1.5f, 2.0f, -1022.5f, 1023.0f, 4000.0f};
  const QuantTables tables = quant_tables(75, true);
  const std::array<Weights, 2> weights{default_weights(tables.luma, *tables.luma_base, 75),
                                       default_weights(tables.chroma, *tables.chroma_base, tables.chroma_quality)};
  const AdaptiveTables adaptive = adaptive_lambda_tables(tables.luma, tables.chroma, 14.75f, 16.5f);
  const std::array<RateTable, 3> rates{ac_rate_table(std_ac_luma(), 0.05f), ac_rate_table(std_ac_chroma(), 0.4f),
                                       flat_rates(0.0f)};
  std::size_t differing = 0;
  std::size_t coded = 0;
  for (int trial = 0; trial < 60000; ++trial) {
    std::array<float, 64> c{};
    const float scale = std::exp2(static_cast<float>(rng() % 12) - 3.0f);  // 1/8 .. 256
    const unsigned density = rng() % 65;
    for (std::size_t k = 1; k < 64; ++k) {
      if (rng() % 64 >= density) continue;
      const float u = (static_cast<float>(rng() % 20001) - 10000.0f) / 10000.0f;
      c[k] = rng() % 16 == 0 ? special[rng() % special.size()] : u * scale / (1.0f + static_cast<float>(k) / 8.0f);
      if (rng() % 8 == 0) c[k] = std::round(c[k]);  // whole values tie under flat rates
    }
    const std::size_t mode = rng() % 4;
    const Weights& w = mode == 3 ? adaptive.a[trial % 2] : weights[trial % 2];
    const float a = mode == 1 ? 3.0f * static_cast<float>(rng() % 101) / 100.0f : 0.0f;
    const float b = mode == 3 ? static_cast<float>(rng() % 1000 + 1) / 5000.0f : 1.0f;
    const RateTable& r = rates[rng() % rates.size()];
    std::array<std::int16_t, 64> mine{}, plain{};
    mine[0] = plain[0] = 5;
    trellis_ac(c, w, r, a, b, mine);
    plain_trellis_ac(c, w, r, a, b, plain);
    differing += mine != plain;
    coded +=
        static_cast<std::size_t>(std::count_if(mine.begin() + 1, mine.end(), [](std::int16_t v) { return v != 0; }));
    if (mine != plain) ADD_FAILURE() << "trial " << trial;
    if (differing > 3) break;
  }
  EXPECT_EQ(differing, 0u);
  EXPECT_GT(coded, 100000u);  // the blocks exercised the search, not only empty blocks
}

TEST(JpegTrellis, DcSingleBlockAndPath) {
  DcRateTable rates{};
  for (std::size_t k = 0; k < 12; ++k) rates[k] = static_cast<float>(k);
  struct Case {
    std::vector<float> c0;
    float weight;
    std::vector<std::int16_t> expected;
  } cases[] = {
      {{3.2f}, 100.0f, {3}},  // distortion dominates: nearest
      {{3.8f}, 100.0f, {4}},
      {{3.8f}, 0.01f, {3}},                         // rate dominates: 3 (2 bits) is no dearer than 4 (3 bits)
      {{-0.4f}, 0.01f, {0}},                        // from 0 the zero difference costs nothing
      {{10.6f, 10.4f, 10.6f}, 0.5f, {11, 11, 11}},  // equal neighbours save the rate
      {{std::numeric_limits<float>::quiet_NaN()}, 1.0f, {0}},
  };
  for (const auto& c : cases) EXPECT_EQ(trellis_dc(c.c0, c.weight, rates), c.expected) << c.c0[0];
  EXPECT_TRUE(trellis_dc({}, 1.0f, rates).empty());
}

TEST(JpegTrellis, WeightsStayFiniteAtQuality100) {
  const QuantTables q100 = quant_tables(100, false);
  for (const Weights& w :
       {default_weights(q100.luma, BASE_LUMA, 100), default_weights(q100.chroma, BASE_CHROMA, 100)}) {
    for (float v : w) {
      EXPECT_TRUE(std::isfinite(v));
      EXPECT_GT(v, 0.0f);
    }
  }
  // Where the table entry equals its unrounded scaled value the weight is 1.
  for (float v : default_weights(BASE_LUMA, BASE_LUMA, 50)) EXPECT_FLOAT_EQ(v, 1.0f);
  const Weights w80 = default_weights(quant_tables(80, false).luma, BASE_LUMA, 80);
  EXPECT_FLOAT_EQ(w80[0], (6.0f / (16.0f * 0.4f)) * (6.0f / (16.0f * 0.4f)));
}

TEST(JpegTrellis, EnvironmentParsing) {
  struct LambdaCase {
    const char* text;
    float lambda;
  } lambdas[] = {{nullptr, 0.03f}, {"0", 0.03f},    {"-1", 0.03f},    {"inf", 0.03f},
                 {"abc", 0.03f},   {" 0.1", 0.03f}, {"1e-3", 0.001f}, {"0.1", 0.1f}};
  for (const auto& c : lambdas) EXPECT_FLOAT_EQ(parse_rate_weight(c.text), c.lambda) << (c.text ? c.text : "unset");

  using Scales = std::optional<std::pair<float, float>>;
  const Scales defaults = std::pair{14.75f, 16.5f};
  const Scales custom = std::pair{13.0f, 15.5f};
  struct ScaleCase {
    const char* text;
    Scales scales;
  } scales[] = {{nullptr, defaults},
                {"off", std::nullopt},
                {"OFF", defaults},
                {" off", defaults},
                {"1", defaults},
                {"13,15.5", custom},
                {"13, 15.5", custom},
                {"13,x,15.5", custom},
                {"13,14,15", defaults},
                {"\xff\xfe", defaults},
                // Text that is not valid UTF-8 counts as unset even when two numbers would parse:
                // an overlong NUL, a surrogate, a code point above U+10FFFF, a cut-off sequence.
                {"13,15.5,\xc0\x80", defaults},
                {"13,15.5,\xed\xa0\x80", defaults},
                {"13,15.5,\xf4\x90\x80\x80", defaults},
                {"13,15.5,\xe2\x82", defaults},
                {"13,15.5,\xe2\x82\xac", custom},
                {"13,15.5,\xf0\x9f\x98\x80", custom}};
  for (const auto& c : scales) EXPECT_EQ(parse_adaptive_scales(c.text), c.scales) << (c.text ? c.text : "unset");
  const auto inf = parse_adaptive_scales("inf,nan");
  ASSERT_TRUE(inf);
  EXPECT_TRUE(std::isinf(inf->first));
}

// Non-finite or overflowing adaptive scales must neither loop nor leave the coefficient range.
TEST(JpegTrellis, NonFiniteScalesKeepBlocksFinite) {
  const QuantTables tables = quant_tables(100, false);
  const std::array<Divisors, 2> divisors{aan_divisors(tables.luma), aan_divisors(tables.chroma)};
  const std::array<Weights, 2> weights{default_weights(tables.luma, BASE_LUMA, 100),
                                       default_weights(tables.chroma, BASE_CHROMA, 100)};
  TrellisSetup setup = trellis_setup(tables, weights, std_ac_luma(), std_ac_chroma(), false);
  JpegComponent comp{Bytes(64), 8, 8, 1, 1, 0};
  for (std::size_t i = 0; i < 64; ++i) comp.plane[i] = static_cast<std::uint8_t>((i * 97) % 256);
  const QuantizedBlock plain = quantize_block({0, 0, 0}, std::span(&comp, 1), divisors, nullptr);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  for (auto [s1, s2] : {std::pair{inf, 16.5f}, std::pair{nan, nan}, std::pair{-inf, 1.0f}, std::pair{200.0f, 1.0f},
                        std::pair{1.0f, 200.0f}}) {
    setup.params.adaptive = true;
    setup.params.adaptive_tables = adaptive_lambda_tables(tables.luma, tables.chroma, s1, s2);
    const QuantizedBlock b = quantize_block({0, 0, 0}, std::span(&comp, 1), divisors, &setup.params);
    for (std::size_t k = 1; k < 64; ++k) {
      EXPECT_LE(std::abs(b.coef[k] - plain.coef[k]), 1) << s1 << "," << s2 << " k " << k;
    }
  }
}

}  // namespace
}  // namespace kelvane::jpeg_encoder
