#include <gtest/gtest.h>

#include "jpeg/jpeg_encoder.h"
#include "jpeg/jpeg_quality.h"

namespace kelvane::jpeg_encoder {
namespace {

// One DQT table: Pq/Tq byte and 64 entries in zig-zag order (8 or 16 bits).
Bytes dqt_table(std::uint8_t pq_tq, const QuantTable& natural) {
  Bytes out = {pq_tq};
  for (std::size_t k = 0; k < 64; ++k) {
    const std::uint16_t v = natural[ZIGZAG_TO_NATURAL[k]];
    if (pq_tq > 15) out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  }
  return out;
}

Bytes segment(std::uint8_t marker, const Bytes& payload) {
  Bytes out;
  write_segment(out, marker, payload);
  return out;
}

Bytes file(std::initializer_list<Bytes> parts) {
  Bytes out = {0xFF, 0xD8};
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

QuantTable filled(std::uint16_t v) {
  QuantTable t;
  t.fill(v);
  return t;
}

TEST(JpegQuality, StatedTables) {
  struct Case {
    QuantTable table;
    int closed_form, best_fit;
  } cases[] = {{BASE_LUMA, 50, 50}, {filled(1), 99, 100}, {filled(255), 11, 1}, {filled(2), 98, 99}};
  for (const auto& c : cases) {
    const Bytes jpg = file({segment(0xDB, dqt_table(0x00, c.table))});
    EXPECT_EQ(estimate_quality(jpg), c.closed_form) << c.table[0];
    EXPECT_EQ(estimate_ijg_quality(jpg), c.best_fit) << c.table[0];
    EXPECT_EQ(find_luma_quant_table(jpg), c.table);
  }
}

// Every IJG quality 2..99, as our own encoder writes it without chroma tuning. Below 20 the
// 255 cap on entries pulls the mean scale down, so the closed form reads those higher.
TEST(JpegQuality, IjgScaledFilesGiveTheirQuality) {
  DecodedImage img;
  img.width = img.height = 8;
  img.rgba.assign(256, 100);
  for (int q = 2; q <= 99; ++q) {
    JpegEncodeSettings s;
    s.quality = static_cast<std::uint8_t>(q);
    auto jpg = encode(img, std::nullopt, s);
    ASSERT_TRUE(jpg);
    if (q >= 20) {
      EXPECT_EQ(estimate_quality(*jpg), q);
    } else {
      EXPECT_GT(estimate_quality(*jpg), q);
    }
    EXPECT_EQ(estimate_ijg_quality(*jpg), q);
  }
}

TEST(JpegQuality, SixteenBitTableAfterAnotherIdentifier) {
  QuantTable wide = BASE_LUMA;
  for (auto& v : wide) v = static_cast<std::uint16_t>(v * 40);  // above 255: only 16-bit entries hold it
  Bytes payload = dqt_table(0x01, filled(9));
  const Bytes t0 = dqt_table(0x10, wide);
  payload.insert(payload.end(), t0.begin(), t0.end());
  const Bytes jpg = file({segment(0xE0, Bytes(14, 0)), segment(0xDB, payload)});
  EXPECT_EQ(find_luma_quant_table(jpg), wide);
  EXPECT_EQ(estimate_quality(jpg), 1);  // 5000 / 4000 rounds to 1
}

TEST(JpegQuality, NoTableCases) {
  const Bytes luma = dqt_table(0x00, BASE_LUMA);
  Bytes short_segment = segment(0xDB, luma);
  short_segment[3] -= 1;  // the segment now ends one byte before its table does
  struct Case {
    const char* name;
    Bytes data;
  } cases[] = {
      {"DQT after SOS", file({segment(0xDA, Bytes{1, 2, 3}), segment(0xDB, luma)})},
      {"no table 0", file({segment(0xDB, dqt_table(0x01, BASE_LUMA))})},
      {"table longer than its segment", file({short_segment})},
      {"five bytes", Bytes{0xFF, 0xD8, 0xFF, 0xDB, 0x00}},
      {"no FF at the first marker", Bytes{0xFF, 0xD8, 0x00, 0xDB, 0x00, 0x43, 0x00}},
      {"PNG", Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13}},
      {"length below 2", file({Bytes{0xFF, 0xE0, 0x00, 0x01}, segment(0xDB, luma)})},
      {"segment past the end", Bytes{0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00, 1, 2}},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(find_luma_quant_table(c.data)) << c.name;
    EXPECT_FALSE(estimate_quality(c.data)) << c.name;
    EXPECT_FALSE(estimate_ijg_quality(c.data)) << c.name;
  }
  // Markers without a length and fill bytes are stepped over.
  const Bytes with_rst = file({Bytes{0xFF, 0xD0, 0xFF}, segment(0xDB, luma)});
  EXPECT_EQ(estimate_quality(with_rst), 50);
}

}  // namespace
}  // namespace kelvane::jpeg_encoder
