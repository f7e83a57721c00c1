#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "checksum.h"
#include "deflate.h"
#include "test_support.h"

namespace kelvane::deflate {
namespace {

struct NamedPreset {
  const char* name;
  DeflateOptions options;
};
const NamedPreset PRESETS[] = {
    {"strong", DEFLATE_STRONG},
    {"fast", DEFLATE_FAST},
    {"max_effort", DEFLATE_MAX_EFFORT},
    {"optimal_128x2", {32768, 128, 2, 258, 258}},
};

// Independent check: zlib's inflater must give the input back, with nothing left over. `raw` reads
// a bare DEFLATE stream.
Bytes inflate_zlib(ByteView stream, std::size_t expected_size, bool raw = false) {
  Bytes out(expected_size + 1);
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, raw ? -15 : 15), Z_OK);
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&z, Z_FINISH);
  EXPECT_EQ(rc, Z_STREAM_END);
  EXPECT_EQ(z.avail_in, 0u) << "trailing bytes after the zlib stream";
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

Bytes random_bytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& v : b) v = static_cast<std::uint8_t>(rng());
  return b;
}

// Text-like data with repeats at all distances and a skewed alphabet.
Bytes structured_bytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b;
  b.reserve(n);
  while (b.size() < n) {
    if (b.size() > 300 && rng() % 3 != 0) {
      std::size_t dist = 1 + rng() % std::min<std::size_t>(b.size() - 1, 40000);
      std::size_t len = 3 + rng() % 60;
      for (std::size_t k = 0; k < len && b.size() < n; ++k) b.push_back(b[b.size() - dist]);
    } else {
      b.push_back(static_cast<std::uint8_t>('a' + rng() % 12));
    }
  }
  return b;
}

// Rebuilds the bytes a token list stands for, checking every match reaches back inside the data.
Bytes expand_tokens(const std::vector<Token>& tokens) {
  Bytes out;
  for (const Token& t : tokens) {
    if (t.is_literal()) {
      out.push_back(static_cast<std::uint8_t>(t.length));
      continue;
    }
    EXPECT_GE(t.length, 3);
    EXPECT_LE(t.length, 258);
    EXPECT_GE(out.size(), t.distance);
    if (out.size() < t.distance) return out;
    for (std::size_t k = 0; k < t.length; ++k) out.push_back(out[out.size() - t.distance]);
  }
  return out;
}

TEST(ChecksumTest, KnownValuesAndAgreementWithZlib) {
  const std::string text = "123456789";
  ByteView v(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  EXPECT_EQ(checksum::crc32(v), 0xCBF43926u);
  EXPECT_EQ(checksum::crc32({}), 0u);
  EXPECT_EQ(checksum::adler32({}), 1u);
  // Long enough that Adler-32's deferred reductions matter.
  Bytes data = random_bytes(200'003, 7);
  std::fill(data.begin() + 1000, data.begin() + 50'000, 0xFF);
  EXPECT_EQ(checksum::crc32(data), ::crc32(0, data.data(), static_cast<uInt>(data.size())));
  EXPECT_EQ(checksum::adler32(data), ::adler32(1, data.data(), static_cast<uInt>(data.size())));
  // Continuation equals one pass.
  ByteView all(data);
  EXPECT_EQ(checksum::crc32(all.subspan(500), checksum::crc32(all.first(500))), checksum::crc32(all));
  EXPECT_EQ(checksum::adler32(all.subspan(9000), checksum::adler32(all.first(9000))), checksum::adler32(all));
}

TEST(DeflateTest, EmptyInputIsOneEmptyFixedBlock) {
  const Bytes expected = {0x78, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};
  for (const auto& p : PRESETS) EXPECT_EQ(compress_zlib({}, p.options), expected) << p.name;
}

TEST(DeflateTest, RoundTripsThroughZlibWithEveryPreset) {
  struct Case {
    const char* name;
    Bytes data;
  };
  std::vector<Case> cases;
  cases.push_back({"one byte", {0x41}});
  cases.push_back({"two bytes", {0x41, 0x41}});
  cases.push_back({"three equal", {7, 7, 7}});
  cases.push_back({"random 100k", random_bytes(100'000, 1)});
  cases.push_back({"zeros 300k", Bytes(300'000, 0)});
  cases.push_back({"structured 200k", structured_bytes(200'000, 2)});
  Bytes runs(70'000);
  for (std::size_t i = 0; i < runs.size(); ++i) runs[i] = static_cast<std::uint8_t>((i / 300) % 3);
  cases.push_back({"long runs", runs});
  for (const auto& c : cases)
    for (const auto& p : PRESETS) {
      Bytes z = compress_zlib(c.data, p.options);
      ASSERT_EQ(z[0], 0x78);
      ASSERT_EQ(z[1], 0x01);
      EXPECT_EQ(inflate_zlib(z, c.data.size()), c.data) << c.name << " / " << p.name;
      EXPECT_EQ(compress_deflate(c.data, p.options), Bytes(z.begin() + 2, z.end() - 4)) << c.name << " / " << p.name;
    }
}

TEST(DeflateTest, ThreeMebibyteInputsRoundTrip) {
  std::vector<std::pair<const char*, Bytes>> cases;
  cases.emplace_back("structured", structured_bytes(3 << 20, 3));
  cases.emplace_back("zeros", Bytes(3 << 20, 0));
  for (const auto& [name, data] : cases)
    for (const auto& p : PRESETS) {
      Bytes z = compress_zlib(data, p.options, 2);
      EXPECT_EQ(inflate_zlib(z, data.size()), data) << name << " / " << p.name;
    }
}

TEST(DeflateTest, CorpusSampleRoundTrips) {
  auto files = test::corpus_files();
  if (files.empty()) GTEST_SKIP() << "corpus missing";
  // Every fourth file keeps the debug build quick; the slow test sweeps them all.
  for (std::size_t i = 0; i < files.size(); i += 4) {
    Bytes data = test::read_file(files[i]);
    if (data.size() > 600'000) continue;
    for (const auto& p : PRESETS)
      EXPECT_EQ(inflate_zlib(compress_zlib(data, p.options), data.size()), data) << files[i] << " / " << p.name;
  }
}

TEST(DeflateTest, BytesDoNotDependOnThreadCount) {
  // Over the parallel threshold: several chunks, parsed in batches of 1, 2 and 8 workers.
  for (std::size_t size : {std::size_t{2'500'000}}) {
    Bytes data = structured_bytes(size, 11);
    Bytes one = compress_zlib(data, DEFLATE_MAX_EFFORT, 1);
    EXPECT_EQ(compress_zlib(data, DEFLATE_MAX_EFFORT, 2), one) << size;
    EXPECT_EQ(compress_zlib(data, DEFLATE_MAX_EFFORT, 8), one) << size;
    EXPECT_EQ(compress_zlib(data, DEFLATE_MAX_EFFORT, 0), one) << size;
    EXPECT_EQ(inflate_zlib(one, data.size()), data);
  }
}

TEST(DeflateTest, ChunkBoundariesDependOnLengthOnly) {
  EXPECT_EQ(chunk_ends(1'048'577), (std::vector<std::size_t>{262'145, 524'290, 786'435, 1'048'577}));
  EXPECT_EQ(chunk_ends(300'000), (std::vector<std::size_t>{262'144, 300'000}));
  auto big = chunk_ends(10'000'000);
  EXPECT_EQ(big.size(), 10u);
  EXPECT_EQ(big[0], 1'048'576u);
  EXPECT_EQ(big.back(), 10'000'000u);
}

TEST(DeflateTest, OptionsAreNormalised) {
  struct Case {
    DeflateOptions in;
    DeflateOptions out;
  };
  const Case cases[] = {
      {{0, 0, 0, 0, 0}, {256, 1, 0, 0, 3}},
      {{100, 5, 1, 300, 400}, {256, 5, 1, 258, 258}},
      {{1000, 5, 1, 16, 128}, {512, 5, 1, 16, 128}},
      {{40000, 5, 1, 16, 128}, {32768, 5, 1, 16, 128}},
  };
  for (const auto& c : cases) EXPECT_EQ(normalized(c.in), c.out);
}

TEST(DeflateTest, MatchLengthComparesUpToTheLimit) {
  Bytes data(100, 9);
  data[60] = 1;  // current run starts at 40: 20 equal bytes before the difference
  EXPECT_EQ(match_length(data, 0, 40, 50), 20u);
  EXPECT_EQ(match_length(data, 0, 40, 13), 13u);
  EXPECT_EQ(match_length(data, 0, 40, 7), 7u);
  EXPECT_EQ(match_length(data, 61, 70, 30), 30u);
  data[41] = 2;
  EXPECT_EQ(match_length(data, 0, 40, 50), 1u);
}

TEST(OptimalParserTest, TokensRebuildTheInputWithinTheWindow) {
  Bytes data = structured_bytes(120'000, 5);
  for (std::uint32_t window : {32768u, 1000u}) {
    DeflateOptions o{window, 256, 2, 258, 258};
    auto tokens = optimal_tokens_block(data, o);
    EXPECT_EQ(expand_tokens(tokens), data);
    std::uint32_t max_distance = 0;
    for (const Token& t : tokens) max_distance = std::max<std::uint32_t>(max_distance, t.distance);
    EXPECT_LE(max_distance, normalized(o).window_size - 1);
    EXPECT_GT(max_distance, normalized(o).window_size / 2) << "window barely used";
  }
  EXPECT_TRUE(optimal_tokens_block({}, DEFLATE_MAX_EFFORT).empty());
  Bytes two = {5, 5};
  EXPECT_EQ(optimal_tokens_block(two, DEFLATE_MAX_EFFORT), (std::vector<Token>{Token::literal(5), Token::literal(5)}));
}

TEST(OptimalParserTest, BeatsTheLazyCompressorOnStructuredData) {
  Bytes data = structured_bytes(400'000, 8);
  EXPECT_LT(compress_zlib(data, DEFLATE_MAX_EFFORT).size(), compress_zlib(data, DEFLATE_STRONG).size());
  EXPECT_LT(compress_zlib(data, DEFLATE_STRONG).size(), compress_zlib(data, DEFLATE_FAST).size());
}

TEST(OptimalParserTest, CostModelFollowsTheCounts) {
  std::array<std::uint32_t, LITLEN_SYMBOLS> lit{};
  std::array<std::uint32_t, DISTANCE_CODES> dist{};
  lit['a'] = 6;
  lit[END_OF_BLOCK] = 1;
  lit[257] = 1;  // length 3
  CostModel m = cost_model(lit, dist);
  EXPECT_DOUBLE_EQ(m.litlen['a'], std::log2(8.0) - std::log2(6.0));
  EXPECT_DOUBLE_EQ(m.litlen['b'], 3.0);
  EXPECT_DOUBLE_EQ(m.length[3], 3.0);
  EXPECT_DOUBLE_EQ(m.length[11], 1.0 + 3.0);  // code 265: one extra bit, unused symbol
  EXPECT_DOUBLE_EQ(m.distance[0], 0.0);       // no distances at all
}

// The lazy compressor cuts blocks at 65536 tokens. Random data without any 3-byte repeat inside a
// 256-byte window gives only literals, so every block is a stored block whose pieces show in the bytes.
TEST(LazyCompressorTest, BlocksOf65536TokensAndStoredPieces) {
  const DeflateOptions small_window{256, 128, 0, 16, 128};
  auto has_repeat = [](const Bytes& d) {
    for (std::size_t p = 0; p + 3 <= d.size(); ++p)
      for (std::size_t q = p >= 255 ? p - 255 : 0; q < p; ++q)
        if (d[q] == d[p] && d[q + 1] == d[p + 1] && d[q + 2] == d[p + 2]) return true;
    return false;
  };
  Bytes data;
  for (std::uint32_t seed = 1;; ++seed) {
    data = random_bytes(70'000, seed);
    if (!has_repeat(data)) break;
  }
  Bytes z = compress_zlib(data, small_window);
  ASSERT_EQ(inflate_zlib(z, data.size()), data);
  ASSERT_EQ(z.size(), 2 + 3 * 5 + data.size() + 4);
  auto header_at = [&](std::size_t at) { return Bytes(z.begin() + at, z.begin() + at + 5); };
  // 65536 literals: pieces of 65535 and 1 byte, neither final; then the final block of the rest.
  EXPECT_EQ(header_at(2), (Bytes{0x00, 0xFF, 0xFF, 0x00, 0x00}));
  EXPECT_EQ(header_at(2 + 5 + 65535), (Bytes{0x00, 0x01, 0x00, 0xFE, 0xFF}));
  std::size_t rest = 70'000 - 65536;
  EXPECT_EQ(header_at(2 + 10 + 65536),
            (Bytes{0x01, static_cast<std::uint8_t>(rest), static_cast<std::uint8_t>(rest >> 8),
                   static_cast<std::uint8_t>(~rest), static_cast<std::uint8_t>(~rest >> 8)}));
}

TEST(BlockCodingTest, PackageMergeGivesOptimalLimitedCodes) {
  // Fibonacci counts force a deep tree; the limit must hold and the code must stay complete.
  std::vector<std::uint32_t> fib = {1, 1};
  while (fib.size() < 25) fib.push_back(fib[fib.size() - 1] + fib[fib.size() - 2]);
  for (std::uint32_t limit : {7u, 15u}) {
    auto lengths = limited_code_lengths(fib, limit);
    double kraft = 0;
    for (auto l : lengths) {
      ASSERT_GE(l, 1);
      ASSERT_LE(l, limit);
      kraft += std::ldexp(1.0, -l);
    }
    EXPECT_DOUBLE_EQ(kraft, 1.0) << limit;
  }
  // Without a binding limit the lengths are those of a Huffman code: cost 1*3+1*3+2*2+4*1 = 14.
  std::vector<std::uint32_t> counts = {1, 0, 1, 2, 4};
  auto lengths = limited_code_lengths(counts, 15);
  EXPECT_EQ(lengths, (std::vector<std::uint8_t>{3, 0, 3, 2, 1}));
  EXPECT_EQ(limited_code_lengths(std::vector<std::uint32_t>{0, 0, 9}, 15), (std::vector<std::uint8_t>{0, 0, 1}));
  EXPECT_EQ(limited_code_lengths(std::vector<std::uint32_t>{0, 0}, 15), (std::vector<std::uint8_t>{0, 0}));
  // Equal counts: ties broken by symbol, four symbols of length 2.
  EXPECT_EQ(limited_code_lengths(std::vector<std::uint32_t>{5, 5, 5, 5}, 15), (std::vector<std::uint8_t>{2, 2, 2, 2}));
}

TEST(BlockCodingTest, CanonicalCodesAreBitReversed) {
  // RFC 1951 example: lengths (3, 3, 3, 3, 3, 2, 4, 4) give codes 010 011 100 101 110 00 1110 1111.
  std::vector<std::uint8_t> lengths = {3, 3, 3, 3, 3, 2, 4, 4};
  auto codes = canonical_codes(lengths);
  EXPECT_EQ(codes, (std::vector<std::uint16_t>{0b010, 0b110, 0b001, 0b101, 0b011, 0b00, 0b0111, 0b1111}));
}

TEST(BlockCodingTest, RunLengthCodingOfCodeLengths) {
  using E = RunLengthEntry;
  auto zeros = [](std::size_t n) { return std::vector<std::uint8_t>(n, 0); };
  EXPECT_EQ(run_length_entries(zeros(139)), (std::vector<E>{{18, 7, 127}, {0, 0, 0}}));
  EXPECT_EQ(run_length_entries(zeros(140)), (std::vector<E>{{18, 7, 127}, {0, 0, 0}, {0, 0, 0}}));
  EXPECT_EQ(run_length_entries(zeros(141)), (std::vector<E>{{18, 7, 127}, {17, 3, 0}}));
  EXPECT_EQ(run_length_entries(std::vector<std::uint8_t>(8, 5)), (std::vector<E>{{5, 0, 0}, {16, 2, 3}, {5, 0, 0}}));
  EXPECT_EQ(run_length_entries(std::vector<std::uint8_t>{4, 4, 0, 0}),
            (std::vector<E>{{4, 0, 0}, {4, 0, 0}, {0, 0, 0}, {0, 0, 0}}));
}

TEST(BlockCodingTest, DynamicPlanOfSmallBlocks) {
  // One distinct literal plus end-of-block: two codes of length 1, one empty distance code.
  std::vector<Token> tokens(50, Token::literal('x'));
  DynamicPlan plan = dynamic_plan(tokens);
  EXPECT_EQ(plan.litlen_lengths['x'], 1);
  EXPECT_EQ(plan.litlen_lengths[END_OF_BLOCK], 1);
  EXPECT_EQ(std::accumulate(plan.litlen_lengths.begin(), plan.litlen_lengths.end(), 0), 2);
  EXPECT_EQ(plan.hlit, 257u);
  EXPECT_EQ(plan.hdist, 1u);
  EXPECT_EQ(plan.distance_lengths[0], 0);
  std::vector<Token> mixed = {Token::literal('a'), Token::literal('b'), Token::match(40, 2), Token::literal('c'),
                              Token::match(200, 3)};
  TokenHistogram h = token_histogram(mixed);
  EXPECT_EQ(h.litlen[END_OF_BLOCK], 1u);
  EXPECT_EQ(h.litlen[257 + length_code(40)], 1u);
  EXPECT_EQ(h.distance[distance_code(3)], 1u);
  EXPECT_EQ(h.extra_bits, 3u + 5u);  // lengths 40 and 200 carry 3 and 5 extra bits, distances 2 and 3 none
}

TEST(BlockCodingTest, DynamicPlanSizeIsTheWrittenSize) {
  // Skewed literals and a few matches: a dynamic block wins, and its planned size is exact.
  std::vector<Token> tokens;
  Bytes raw;
  for (int i = 0; i < 3000; ++i) {
    std::uint8_t b = i % 10 == 0 ? 'y' : 'x';
    tokens.push_back(Token::literal(b));
    raw.push_back(b);
    if (i % 100 == 50) {
      tokens.push_back(Token::match(20, 7));
      for (int k = 0; k < 20; ++k) raw.push_back(raw[raw.size() - 7]);
    }
  }
  DynamicPlan plan = dynamic_plan(tokens);
  ASSERT_LT(plan.size_bits, fixed_block_bits(token_histogram(tokens)));
  for (std::uint32_t offset : {0u, 5u}) {
    BitWriter w;
    w.put(0, offset);
    write_block(w, tokens, raw, true);
    EXPECT_EQ(w.bytes().size() * 8 + w.pending_bits() - offset, plan.size_bits);
  }
  // And zlib reads the block back.
  BitWriter w;
  write_block(w, tokens, raw, true);
  EXPECT_EQ(inflate_zlib(w.finish(), raw.size(), true), raw);
}

TEST(BlockCodingTest, WriteBlockPicksTheSmallestType) {
  // Few tokens: fixed codes beat any table; zlib must read every type back.
  struct Case {
    const char* name;
    Bytes data;
    int expected_type;  // BTYPE of the first block
  };
  std::vector<Case> cases = {
      {"tiny text", {'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c'}, 1},
      {"random", random_bytes(5000, 4), 0},
      {"skewed", structured_bytes(20'000, 6), 2},
  };
  for (const auto& c : cases) {
    Bytes z = compress_zlib(c.data, DEFLATE_STRONG);
    EXPECT_EQ((z[2] >> 1) & 3, c.expected_type) << c.name;
    EXPECT_EQ(inflate_zlib(z, c.data.size()), c.data) << c.name;
  }
}

TEST(BlockCodingTest, SplitterKeepsBlocksLargeAndFew) {
  std::vector<Token> small(2047, Token::literal('q'));
  EXPECT_EQ(split_blocks(small), (std::vector<std::size_t>{2047}));
  // Alternating regimes: literal-only stretches and match-only stretches split well.
  std::vector<Token> tokens;
  std::mt19937 rng(1);
  for (int part = 0; part < 40; ++part)
    for (int i = 0; i < 3000; ++i)
      tokens.push_back(part % 2 ? Token::match(static_cast<std::uint16_t>(3 + rng() % 200),
                                               static_cast<std::uint16_t>(1 + rng() % 30000))
                                : Token::literal(static_cast<std::uint8_t>(rng() % 16)));
  auto ends = split_blocks(tokens);
  EXPECT_GT(ends.size(), 5u);
  EXPECT_LE(ends.size(), 15u);
  EXPECT_EQ(ends.back(), tokens.size());
  std::size_t prev = 0;
  for (std::size_t e : ends) {
    EXPECT_GE(e - prev, 1024u);
    prev = e;
  }
  // One uniform regime gives nothing worth a block header.
  std::vector<Token> uniform;
  for (int i = 0; i < 20'000; ++i) uniform.push_back(Token::literal(static_cast<std::uint8_t>(i % 7)));
  EXPECT_EQ(split_blocks(uniform), (std::vector<std::size_t>{20'000}));
}

}  // namespace
}  // namespace kelvane::deflate
