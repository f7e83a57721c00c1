#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "jpeg/jpeg_entropy.h"
#include "test_support.h"

namespace kelvane::jpeg_encoder {
namespace {

std::string code_text(const HuffTable& t, std::uint8_t symbol) {
  std::string s;
  for (int i = t.length[symbol] - 1; i >= 0; --i) s += ((t.code[symbol] >> i) & 1) ? '1' : '0';
  return s;
}

std::array<std::uint32_t, 256> counts_of(std::initializer_list<std::pair<int, std::uint32_t>> entries) {
  std::array<std::uint32_t, 256> c{};
  for (auto [sym, n] : entries) c[static_cast<std::size_t>(sym)] = n;
  return c;
}

TEST(JpegHuffman, StandardDcLumaCodes) {
  const HuffTable t = std_dc_luma();
  EXPECT_EQ(code_text(t, 0), "00");
  EXPECT_EQ(code_text(t, 11), "111111110");
}

// cjpeg without -optimize writes the T.81 example tables, so its DHT segments must hold exactly
// the payloads our standard tables produce.
TEST(JpegHuffman, StandardTablesMatchLibjpegOutput) {
  KELVANE_REQUIRE_TOOLS("cjpeg");
  test::TempDir dir;
  std::string ppm = "P6\n8 8\n255\n";
  for (int i = 0; i < 64 * 3; ++i) ppm += static_cast<char>((i * 37) & 0xFF);
  test::write_file(dir / "in.ppm", ByteView(reinterpret_cast<const std::uint8_t*>(ppm.data()), ppm.size()));
  auto run =
      test::run_tool({"cjpeg", "-quality", "75", "-outfile", (dir / "out.jpg").string(), (dir / "in.ppm").string()});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const Bytes jpg = test::read_file(dir / "out.jpg");

  std::map<std::uint8_t, Bytes> theirs;  // class/id byte -> that table's bytes
  for (std::size_t pos = 2; pos + 4 <= jpg.size() && jpg[pos + 1] != 0xDA;) {
    const std::size_t len = (jpg[pos + 2] << 8) | jpg[pos + 3];
    if (jpg[pos + 1] == 0xC4) {
      for (std::size_t at = pos + 4; at < pos + 2 + len;) {
        const std::size_t n = std::accumulate(jpg.begin() + at + 1, jpg.begin() + at + 17, std::size_t{0});
        theirs[jpg[at]] = Bytes(jpg.begin() + at, jpg.begin() + at + 17 + n);
        at += 17 + n;
      }
    }
    pos += 2 + len;
  }
  const std::pair<std::uint8_t, HuffTable> ours[] = {
      {0x00, std_dc_luma()}, {0x10, std_ac_luma()}, {0x01, std_dc_chroma()}, {0x11, std_ac_chroma()}};
  for (const auto& [id, table] : ours) {
    Bytes payload;
    append_dht_table(payload, id, table);
    EXPECT_EQ(payload, theirs[id]) << "table " << int(id);
  }
}

TEST(JpegHuffman, TableFromBitsErrors) {
  std::array<std::uint8_t, 16> bits{};
  bits[1] = 3;
  const std::uint8_t two[] = {1, 2};
  auto short_values = table_from_bits(bits, two);
  ASSERT_FALSE(short_values);
  EXPECT_EQ(short_values.error().message(), "Huffman 表 bits 与 vals 数量不符");

  std::array<std::uint8_t, 16> overflow{};
  overflow[0] = 3;  // three 1-bit codes
  const std::uint8_t three[] = {1, 2, 3};
  auto over = table_from_bits(overflow, three);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "Huffman 码空间溢出");

  // Values beyond the BITS total stay in the list without a code.
  std::array<std::uint8_t, 16> one{};
  one[0] = 1;
  auto extra = table_from_bits(one, three);
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->values.size(), 3u);
  EXPECT_EQ(extra->length[1], 1);
  EXPECT_EQ(extra->length[2], 0);
}

TEST(JpegHuffman, OptimalTableCases) {
  auto single = optimal_table(counts_of({{42, 7}}));
  ASSERT_TRUE(single);
  EXPECT_EQ(code_text(*single, 42), "0");
  EXPECT_EQ(single->bits[0], 1);

  auto empty = optimal_table({});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "Huffman 频次表为空");

  auto four = optimal_table(counts_of({{0, 5}, {1, 5}, {2, 5}, {3, 5}}));
  ASSERT_TRUE(four);
  EXPECT_EQ(code_text(*four, 0), "00");
  EXPECT_EQ(code_text(*four, 1), "01");
  EXPECT_EQ(code_text(*four, 2), "10");
  EXPECT_EQ(code_text(*four, 3), "110");

  std::array<std::uint32_t, 256> powers{};
  for (int i = 0; i <= 17; ++i) powers[static_cast<std::size_t>(i)] = 1u << i;
  auto limited = optimal_table(powers);
  ASSERT_TRUE(limited);
  const std::array<std::uint8_t, 16> expected = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 2, 3};
  EXPECT_EQ(limited->bits, expected);
  for (int i = 0; i <= 17; ++i) {
    EXPECT_GE(limited->length[static_cast<std::size_t>(i)], 1);
    EXPECT_LE(limited->length[static_cast<std::size_t>(i)], 16);
  }
}

// Kraft sum of a full table below 1: the reserved all-ones code never appears, and a decoder
// never meets a prefix collision.
TEST(JpegHuffman, OptimalCodesArePrefixFree) {
  std::array<std::uint32_t, 256> counts{};
  std::uint32_t seed = 12345;
  for (auto& c : counts) {
    seed = seed * 1103515245u + 12345u;
    c = (seed >> 16) % 1000;
  }
  auto t = optimal_table(counts);
  ASSERT_TRUE(t);
  std::vector<std::string> codes;
  for (int s = 0; s < 256; ++s) {
    if (counts[static_cast<std::size_t>(s)] == 0) continue;
    ASSERT_GT(t->length[static_cast<std::size_t>(s)], 0) << s;
    codes.push_back(code_text(*t, static_cast<std::uint8_t>(s)));
  }
  for (std::size_t i = 0; i < codes.size(); ++i) {
    EXPECT_NE(codes[i], std::string(codes[i].size(), '1'));
    for (std::size_t j = 0; j < codes.size(); ++j) {
      if (i != j) {
        EXPECT_NE(codes[j].rfind(codes[i], 0), 0u) << codes[i] << " prefixes " << codes[j];
      }
    }
  }
}

struct Call {
  bool is_dc;
  std::uint32_t table, symbol, extra, extra_count;
  bool operator==(const Call&) const = default;
};

class RecordingSink final : public SymbolSink {
 public:
  std::vector<Call> calls;
  void dc(std::uint32_t table, std::uint32_t category, std::uint32_t extra) override {
    calls.push_back({true, table, category, extra, category});
  }
  void ac(std::uint32_t table, std::uint32_t symbol, std::uint32_t extra, std::uint32_t extra_count) override {
    calls.push_back({false, table, symbol, extra, extra_count});
  }
};

const JpegComponent ONE_LUMA[] = {{{}, 8, 8, 1, 1, 0}};

TEST(JpegBaselineScan, SymbolsOfSpecialBlocks) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, std::int16_t>> coefs;
    std::vector<Call> calls;
  } cases[] = {
      {"last position after 62 zeros",
       {{0, 0}, {63, 5}},
       {{true, 0, 0, 0, 0},
        {false, 0, 0xF0, 0, 0},
        {false, 0, 0xF0, 0, 0},
        {false, 0, 0xF0, 0, 0},
        {false, 0, (14 << 4) | 3, 5, 3}}},
      {"all AC zero", {{0, 1}}, {{true, 0, 1, 1, 1}, {false, 0, 0x00, 0, 0}}},
      {"runs of exactly 16 and of 21 between values",
       {{1, 2}, {18, -7}, {40, 1}},
       {{true, 0, 0, 0, 0},
        {false, 0, 0x02, 2, 2},
        {false, 0, 0xF0, 0, 0},
        {false, 0, 0x03, 0, 3},
        {false, 0, 0xF0, 0, 0},
        {false, 0, 0x51, 1, 1},
        {false, 0, 0x00, 0, 0}}},
      {"DC -3", {{0, -3}}, {{true, 0, 2, 0b00, 2}, {false, 0, 0x00, 0, 0}}},
      {"DC +3 and AC -1", {{0, 3}, {2, -1}}, {{true, 0, 2, 0b11, 2}, {false, 0, 0x11, 0, 1}, {false, 0, 0x00, 0, 0}}},
  };
  for (const auto& c : cases) {
    QuantizedBlock block;
    for (auto [k, v] : c.coefs) block.coef[k] = v;
    RecordingSink sink;
    ASSERT_TRUE(encode_baseline_scan(std::span(&block, 1), ONE_LUMA, 1, 1, sink));
    EXPECT_EQ(sink.calls, c.calls) << c.name;

    // Counting sees exactly the symbols the coder emits.
    SymbolCounts counts;
    count_symbols(std::span(&block, 1), ONE_LUMA, 1, 1, counts);
    SymbolCounts from_calls;
    for (const Call& call : sink.calls) ++(call.is_dc ? from_calls.dc(0) : from_calls.ac(0))[call.symbol];
    EXPECT_EQ(counts.counts, from_calls.counts) << c.name;
  }
}

// The places a scan codes at, against a plain test of each magnitude: extremes (-32768, 32767),
// values at and next to each threshold, signs, for every point transform a scan may use.
TEST(JpegBaselineScan, CodedMaskMatchesEachMagnitude) {
  std::mt19937 rng(5);
  const std::int16_t special[] = {0, 1, -1, 2, -2, 3, 7, -8, 8, 255, -256, 1023, -32768, 32767, -32767};
  for (int round = 0; round < 400; ++round) {
    QuantizedBlock block;
    for (std::size_t k = 0; k < 64; ++k) {
      block.coef[k] = rng() % 3 == 0 ? special[rng() % std::size(special)]
                                     : static_cast<std::int16_t>(static_cast<int>(rng() % 64) - 32);
    }
    for (std::int32_t al = 0; al <= 13; ++al) {
      const std::int32_t threshold = std::int32_t{1} << al;
      std::uint64_t expected = 0;
      for (std::size_t k = 0; k < 64; ++k)
        expected |= std::uint64_t{std::abs(static_cast<std::int32_t>(block.coef[k])) >= threshold} << k;
      ASSERT_EQ(coded_mask(block, threshold), expected) << "round " << round << " al " << al;
    }
  }
}

TEST(JpegBaselineScan, RefusesUncodableInput) {
  QuantizedBlock block;
  RecordingSink sink;
  EXPECT_FALSE(encode_baseline_scan(std::span(&block, 1), ONE_LUMA, 2, 1, sink));  // two blocks needed
  const JpegComponent bad_table[] = {{{}, 8, 8, 1, 1, 2}};
  EXPECT_FALSE(encode_baseline_scan(std::span(&block, 1), bad_table, 1, 1, sink));
  const std::vector<JpegComponent> five(5, ONE_LUMA[0]);
  std::vector<QuantizedBlock> blocks(5);
  EXPECT_FALSE(encode_baseline_scan(blocks, five, 1, 1, sink));
}

TEST(JpegBitWriter, StuffingAndPadding) {
  BitWriter w;
  w.put(0b10101, 5);
  w.pad();
  EXPECT_EQ(w.bytes(), (Bytes{0xAF}));

  BitWriter s;
  s.put(0xFF, 8);
  s.put(0x3, 2);
  s.pad();
  EXPECT_EQ(s.bytes(), (Bytes{0xFF, 0x00, 0xFF, 0x00}));
}

TEST(JpegBitWriter, MissingCodeSetsFlagAndGoesOn) {
  std::array<std::uint8_t, 16> bits{};
  bits[0] = 1;
  const std::uint8_t dc_values[] = {0};
  const std::uint8_t ac_values[] = {0x00};
  HuffTable dc = *table_from_bits(bits, dc_values);
  HuffTable ac = *table_from_bits(bits, ac_values);
  WriteSink sink(dc, dc, ac, ac);
  sink.dc(0, 3, 5);  // category 3 has no code: nothing written, not even the extra bits
  EXPECT_TRUE(sink.missing_code());
  sink.dc(0, 0, 0);
  sink.ac(1, 0x00, 0, 0);
  sink.ac(0, 0x0B, 0, 11);                      // an AC size above 10 is refused without a table lookup
  EXPECT_EQ(finish_bits(sink), (Bytes{0x3F}));  // "0" "0" then six 1 bits of padding
}

// ---- scans coded in bands of MCU rows ----

// Blocks of `shape` MCUs with wandering DCs and sparse ACs up to large magnitudes, so that band edges
// fall between very different predictors and the coded bytes hold many FF bytes to stuff.
std::vector<QuantizedBlock> random_blocks(std::size_t count, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<QuantizedBlock> blocks(count);
  std::int32_t dc = 0;
  for (QuantizedBlock& b : blocks) {
    dc = std::clamp<std::int32_t>(dc + static_cast<std::int32_t>(rng() % 401) - 200, -2047, 2047);
    b.coef[0] = static_cast<std::int16_t>(dc);
    const std::size_t values = rng() % 12;
    for (std::size_t i = 0; i < values; ++i) {
      const std::int32_t magnitude = static_cast<std::int32_t>(rng() % (rng() % 4 == 0 ? 1023 : 7)) + 1;
      b.coef[1 + rng() % 63] = static_cast<std::int16_t>(rng() % 2 ? magnitude : -magnitude);
    }
  }
  return blocks;
}

const JpegComponent SUBSAMPLED[] = {{{}, 0, 0, 2, 2, 0}, {{}, 0, 0, 1, 1, 1}, {{}, 0, 0, 1, 1, 1}};
const JpegComponent FULL[] = {{{}, 0, 0, 1, 1, 0}, {{}, 0, 0, 1, 1, 1}, {{}, 0, 0, 1, 1, 1}};

struct ScanCase {
  const char* name;
  std::span<const JpegComponent> components;
  std::uint32_t mcu_cols, mcu_rows;
};
// Shapes of at least 4096 blocks a band, so that several threads do get bands, and a single row.
const ScanCase SCAN_CASES[] = {
    {"4:2:0 53x97", SUBSAMPLED, 53, 97},
    {"4:4:4 41x200", FULL, 41, 200},
    {"4:4:4 one row", FULL, 3000, 1},
};

// The standard tables, and the blocks of a case.
struct StandardTables {
  std::array<HuffTable, 4> t{std_dc_luma(), std_dc_chroma(), std_ac_luma(), std_ac_chroma()};
  ScanTables tables{&t[0], &t[1], &t[2], &t[3]};
};
std::size_t per_mcu_of(const ScanCase& c) {
  std::size_t per_mcu = 0;
  for (const JpegComponent& comp : c.components) per_mcu += std::size_t{comp.h} * comp.v;
  return per_mcu;
}

Bytes one_coder(std::span<const QuantizedBlock> blocks, std::span<const JpegComponent> components, std::uint32_t cols,
                std::uint32_t rows, const std::array<HuffTable, 4>& t) {
  WriteSink sink(t[0], t[1], t[2], t[3]);
  EXPECT_TRUE(encode_baseline_scan(blocks, components, cols, rows, sink));
  EXPECT_FALSE(sink.missing_code());
  return finish_bits(sink);
}

// Bands coded side by side and joined bit for bit give the bytes of one coder over every block, for
// any thread count.
TEST(JpegBandedScan, JoinedBandsMatchOneCoder) {
  const StandardTables standard;
  const auto& [t, tables] = standard;
  for (const ScanCase& c : SCAN_CASES) {
    const std::size_t per_mcu = per_mcu_of(c);
    const auto blocks = random_blocks(per_mcu * c.mcu_cols * c.mcu_rows, c.mcu_rows);
    const Bytes expected = one_coder(blocks, c.components, c.mcu_cols, c.mcu_rows, t);
    ASSERT_GT(std::count(expected.begin(), expected.end(), std::uint8_t{0xFF}), 100) << c.name;
    for (std::size_t threads : {1, 2, 3, 8}) {
      const auto got = code_baseline_scan(blocks, c.components, c.mcu_cols, c.mcu_rows, tables, threads);
      ASSERT_TRUE(got) << c.name;
      EXPECT_TRUE(*got == expected) << c.name << ", " << threads << " threads";
    }
    // After a head (the segments before the scan), kept as it is.
    Bytes headed = {0xFF, 0xDA, 0x42};
    headed.insert(headed.end(), expected.begin(), expected.end());
    EXPECT_EQ(code_baseline_scan(blocks, c.components, c.mcu_cols, c.mcu_rows, tables, 3, Bytes{0xFF, 0xDA, 0x42}),
              headed)
        << c.name;
  }
  // What one coder refuses, the bands refuse: a short block list, and a symbol without a code.
  const auto blocks = random_blocks(3 * 41 * 200, 9);
  EXPECT_FALSE(code_baseline_scan(std::span(blocks).first(blocks.size() - 1), FULL, 41, 200, tables, 4));
  std::array<std::uint8_t, 16> bits{};
  bits[0] = 1;
  const std::uint8_t only_zero[] = {0};
  const HuffTable poor = *table_from_bits(bits, only_zero);
  const ScanTables poor_dc{&poor, &poor, &t[2], &t[3]};
  EXPECT_FALSE(code_baseline_scan(blocks, FULL, 41, 200, poor_dc, 4));
  EXPECT_FALSE(code_restart_scan(blocks, FULL, 41, 200, poor_dc, 4));
}

// Symbols counted in bands side by side, each from the predictors the rows above leave, are the
// counts of the one coder's symbols over every block, for any thread count; a short block list is
// counted as far as it goes, on one thread.
TEST(JpegBandedScan, BandedCountsMatchTheCodersSymbols) {
  for (const ScanCase& c : SCAN_CASES) {
    const auto blocks = random_blocks(per_mcu_of(c) * c.mcu_cols * c.mcu_rows, c.mcu_rows + 7);
    RecordingSink sink;
    ASSERT_TRUE(encode_baseline_scan(blocks, c.components, c.mcu_cols, c.mcu_rows, sink));
    SymbolCounts expected;
    for (const Call& call : sink.calls) ++(call.is_dc ? expected.dc(call.table) : expected.ac(call.table))[call.symbol];
    for (std::size_t threads : {1, 2, 3, 8}) {
      SymbolCounts counts;
      counts.dc(1)[0] = 5;  // counting adds to what is there
      count_symbols(blocks, c.components, c.mcu_cols, c.mcu_rows, counts, threads);
      counts.dc(1)[0] -= 5;
      EXPECT_EQ(counts.counts, expected.counts) << c.name << ", " << threads << " threads";
    }
  }
  const auto blocks = random_blocks(3 * 41 * 200, 9);
  const auto short_list = std::span(blocks).first(blocks.size() - 1);
  SymbolCounts one, four;
  count_symbols(short_list, FULL, 41, 200, one, 1);
  count_symbols(short_list, FULL, 41, 200, four, 4);
  EXPECT_EQ(four.counts, one.counts);
}

// The restarting scan: one segment per MCU row, each the bytes of that row coded alone from zero
// predictors, separated by RST0..RST7 in turn; the same bytes on any thread count.
TEST(JpegBandedScan, RestartScanCodesEachRowAlone) {
  const StandardTables standard;
  const auto& [t, tables] = standard;
  for (const ScanCase& c : SCAN_CASES) {
    const std::size_t per_mcu = per_mcu_of(c);
    const auto blocks = random_blocks(per_mcu * c.mcu_cols * c.mcu_rows, c.mcu_cols);
    const auto serial = code_restart_scan(blocks, c.components, c.mcu_cols, c.mcu_rows, tables, 1);
    ASSERT_TRUE(serial) << c.name;
    for (std::size_t threads : {2, 5}) {
      EXPECT_EQ(code_restart_scan(blocks, c.components, c.mcu_cols, c.mcu_rows, tables, threads), serial) << c.name;
    }
    Bytes expected;
    const std::size_t row_blocks = per_mcu * c.mcu_cols;
    for (std::uint32_t row = 0; row < c.mcu_rows; ++row) {
      const Bytes alone =
          one_coder(std::span(blocks).subspan(row * row_blocks, row_blocks), c.components, c.mcu_cols, 1, t);
      expected.insert(expected.end(), alone.begin(), alone.end());
      if (row + 1 < c.mcu_rows) expected.insert(expected.end(), {0xFF, static_cast<std::uint8_t>(0xD0 + row % 8)});
    }
    EXPECT_TRUE(*serial == expected) << c.name;
    expected.insert(expected.begin(), {0xFF, 0xDA, 0x42});
    EXPECT_EQ(code_restart_scan(blocks, c.components, c.mcu_cols, c.mcu_rows, tables, 4, Bytes{0xFF, 0xDA, 0x42}),
              expected)
        << c.name;
  }
}

TEST(JpegSegments, WriteSegmentAndScanTables) {
  Bytes out;
  const std::uint8_t payload[] = {1, 2, 3};
  write_segment(out, 0xE0, payload);
  EXPECT_EQ(out, (Bytes{0xFF, 0xE0, 0x00, 0x05, 1, 2, 3}));

  const JpegComponent comps[] = {{{}, 8, 8, 2, 2, 0}, {{}, 4, 4, 1, 1, 1}, {{}, 4, 4, 1, 1, 1}};
  EXPECT_EQ(scan_table_ids({{0, 1, 2}, 0, 0, 0, 1}, comps), (std::vector<std::uint8_t>{0, 1}));
  EXPECT_TRUE(scan_table_ids({{0, 1, 2}, 0, 0, 1, 0}, comps).empty());
  EXPECT_EQ(scan_table_ids({{2}, 1, 63, 1, 0}, comps), (std::vector<std::uint8_t>{1}));
}

}  // namespace
}  // namespace kelvane::jpeg_encoder
