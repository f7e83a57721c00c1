// Quantisation for the engine's JPEG writer: quality-scaled tables, the float DCT and its divisors,
// plain rounding, and the rate-distortion (trellis) quantiser that prices each choice with Huffman
// code lengths against a weighted squared error.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "jpeg/jpeg_entropy.h"

namespace kelvane::jpeg_encoder {

using QuantTable = std::array<std::uint16_t, 64>;  // natural order, entries 1..255
using Divisors = std::array<float, 64>;            // natural order
using Weights = std::array<float, 64>;             // zig-zag order

// T.81 Tables K.1 (luminance) and K.2 (chrominance), natural order.
extern const QuantTable BASE_LUMA;
extern const QuantTable BASE_CHROMA;
// A table that rises smoothly with frequency, for both components (N. Robidoux's table), natural
// order. Against K.1 it spends more on the low and middle frequencies of luma, where photos show
// their loss, and far less on the highest; against K.2 it keeps the colour of fine detail, whose
// loss a perceptual distance charges at once on foliage and other dense colour.
extern const QuantTable SMOOTH_TABLE;
// Contrast-sensitivity weights, natural order.
extern const std::array<float, 64> CSF_WEIGHTS;

// The top-left pixel of a block within its component's plane.
struct BlockJob {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint8_t component = 0;
};

struct QuantTables {
  QuantTable luma{};
  QuantTable chroma{};
  std::uint8_t chroma_quality = 0;
  // The tables the two were scaled from.
  const QuantTable* luma_base = &BASE_LUMA;
  const QuantTable* chroma_base = &BASE_CHROMA;
};

// Entries 0..255: AC symbol costs; 256..266: cost of 0..10 extra bits; 267: ZRL; 268: EOB.
using RateTable = std::array<float, 269>;
inline constexpr std::size_t RATE_EXTRA = 256;
inline constexpr std::size_t RATE_ZRL = 267;
inline constexpr std::size_t RATE_EOB = 268;

using DcRateTable = std::array<float, 12>;

struct DcTrellisParams {
  bool enabled = false;
  std::array<DcRateTable, 2> rates{};
};

struct AdaptiveTables {
  std::array<Weights, 2> a{};
  std::array<Weights, 2> b{};
  std::array<float, 2> norm{};
  float s1 = 0.0f;
  float s2 = 0.0f;
  // 2^s1 and 2^s2 as every block uses them (those of the default scales where either is not finite).
  float exp2_s1 = 1.0f;
  float exp2_s2 = 1.0f;
};

// Read-only record shared by all block workers.
struct TrellisParams {
  float lambda = 0.03f;
  bool texture_mode = false;
  Weights texture_t1{};
  Weights texture_t2{};
  bool adaptive = false;
  AdaptiveTables adaptive_tables;
  std::array<Weights, 2> weights{};  // default distortion weights of table 0 and table 1
  std::array<RateTable, 2> ac_rates{};
};

// Both tables scaled to the quality as T.81's are (quality 50 gives the base tables): the smooth
// table for both components, or K.1 and K.2. With the smooth table and full-resolution chroma, the
// chroma table is scaled at full_chroma_quality(quality).
QuantTables quant_tables(std::uint8_t quality, bool smooth_tables, bool full_chroma = false);
// The quality whose scale is twice that of `quality` (1..100): full-resolution chroma carries four
// times the samples of 4:2:0's, at detail the eye resolves less finely than luma's, so it is
// quantised twice as coarsely as luma. 100 stays 100.
std::uint8_t full_chroma_quality(std::uint8_t quality);
// The tables of 4:2:2 chroma (half width, full height): with the smooth table, chroma is scaled at
// full_chroma_quality(quality) as at full resolution, each block spanning only 16x8 pixels, and its
// first six entries are held at quality 85's rather than 90's; otherwise as quant_tables.
QuantTables half_width_chroma_tables(std::uint8_t quality, bool smooth_tables);
Divisors aan_divisors(const QuantTable& table);
// In-place float AAN forward DCT; outputs carry the factor 8 * s[row] * s[col] the divisors remove.
void fdct_8x8(std::array<float, 64>& block);
// (entry / unrounded scaled entry)^2 in zig-zag order. Where that has no finite positive value
// (quality 100, where the unrounded scale is 0) the weight is 1.
Weights default_weights(const QuantTable& table, const QuantTable& base, std::uint8_t quality);

// Rate weight lambda from KELVANE_LAB_LAMBDA, read once per process (default 0.03).
float rate_weight_from_env();
// Pure parsing rules behind the two environment settings, for callers and tests.
float parse_rate_weight(const char* text);
std::optional<std::pair<float, float>> parse_adaptive_scales(const char* text);
// Adaptive lambda scales from KELVANE_LAB_MOZOBJ, read at every call; none when it is "off".
std::optional<std::pair<float, float>> adaptive_scales_from_env();

DcRateTable dc_rate_table(const HuffTable& table, float factor);
RateTable ac_rate_table(const HuffTable& table, float lambda);
std::pair<Weights, Weights> texture_tables(const QuantTable& luma);
AdaptiveTables adaptive_lambda_tables(const QuantTable& luma, const QuantTable& chroma, float s1, float s2);

// Trellis set-up of one encode pass: DC rates from the standard DC tables, AC rates from the given
// AC tables, texture mode and the adaptive lambda (read from the environment now).
struct TrellisSetup {
  DcTrellisParams dc;
  TrellisParams params;
};
TrellisSetup trellis_setup(const QuantTables& tables, const std::array<Weights, 2>& weights, const HuffTable& ac0,
                           const HuffTable& ac1, bool preserve_texture);

// Rounds 64 values halves away from zero into [-32768, 32767]; NaN gives 0.
void round_block_to_i16(const std::array<float, 64>& c, std::array<std::int16_t, 64>& out);

QuantizedBlock quantize_block(const BlockJob& job, std::span<const JpegComponent> components,
                              const std::array<Divisors, 2>& divisors, const TrellisParams* params);

// Chooses out[1..63] by dynamic programming over rate + a/b-weighted distortion; out[0] is left alone.
void trellis_ac(const std::array<float, 64>& c, const Weights& weights, const RateTable& rates, float a, float b,
                std::array<std::int16_t, 64>& out);
// Chooses the DC values of one component's blocks (coding order) from floor(c0) and floor(c0)+1.
std::vector<std::int16_t> trellis_dc(std::span<const float> c0, float weight, const DcRateTable& rates);

}  // namespace kelvane::jpeg_encoder
