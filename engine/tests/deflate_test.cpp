#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string_view>
#include <thread>

#include "base/checksum.h"
#include "base/trace.h"
#include "deflate_test_support.h"
#include "png/deflate.h"
#include "test_support.h"

namespace kelvane::deflate {
namespace {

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

// A small token-level reader of DEFLATE streams, so tests can see the blocks and tokens the
// compressor chose (zlib checks the bytes; this checks the decisions).
struct ParsedBlock {
  int type = 0;  // 0 stored, 1 fixed, 2 dynamic
  bool final = false;
  std::vector<Token> tokens;  // empty for stored blocks
  std::size_t raw_bytes = 0;
};

class StreamReader {
 public:
  explicit StreamReader(ByteView data) : data_(data) {}

  std::vector<ParsedBlock> blocks() {
    std::vector<ParsedBlock> out;
    bool final = false;
    while (!final && !failed_) {
      ParsedBlock b;
      b.final = final = bits(1) != 0;
      b.type = static_cast<int>(bits(2));
      if (b.type == 0) {
        bit_pos_ = (bit_pos_ + 7) / 8 * 8;
        std::uint32_t len = bits(16);
        bits(16);
        b.raw_bytes = len;
        bit_pos_ += 8 * len;
      } else if (b.type == 1) {
        std::vector<std::uint8_t> lit(288), dist(30, 5);
        for (std::size_t s = 0; s < 288; ++s) lit[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        read_tokens(b, Huffman(lit), Huffman(dist));
      } else if (b.type == 2) {
        std::uint32_t hlit = bits(5) + 257, hdist = bits(5) + 1, hclen = bits(4) + 4;
        static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        std::vector<std::uint8_t> clc(19, 0);
        for (std::uint32_t k = 0; k < hclen; ++k) clc[order[k]] = static_cast<std::uint8_t>(bits(3));
        Huffman clh(clc);
        std::vector<std::uint8_t> lengths;
        while (lengths.size() < hlit + hdist && !failed_) {
          int sym = clh.decode(*this);
          if (sym < 16)
            lengths.push_back(static_cast<std::uint8_t>(sym));
          else if (sym == 16)
            lengths.insert(lengths.end(), 3 + bits(2), lengths.back());
          else if (sym == 17)
            lengths.insert(lengths.end(), 3 + bits(3), 0);
          else
            lengths.insert(lengths.end(), 11 + bits(7), 0);
        }
        read_tokens(b, Huffman({lengths.begin(), lengths.begin() + hlit}),
                    Huffman({lengths.begin() + hlit, lengths.end()}));
      } else {
        failed_ = true;
      }
      out.push_back(std::move(b));
    }
    EXPECT_FALSE(failed_);
    return out;
  }

  std::uint32_t bits(std::uint32_t n) {
    std::uint32_t v = 0;
    for (std::uint32_t i = 0; i < n; ++i, ++bit_pos_) {
      if (bit_pos_ / 8 >= data_.size()) {
        failed_ = true;
        return 0;
      }
      v |= ((data_[bit_pos_ / 8] >> (bit_pos_ % 8)) & 1u) << i;
    }
    return v;
  }

 private:
  struct Huffman {
    std::vector<std::uint16_t> count = std::vector<std::uint16_t>(16, 0);
    std::vector<std::uint16_t> symbol;
    explicit Huffman(const std::vector<std::uint8_t>& lengths) {
      for (auto l : lengths) ++count[l];
      count[0] = 0;
      for (std::uint8_t len = 1; len < 16; ++len)
        for (std::size_t s = 0; s < lengths.size(); ++s)
          if (lengths[s] == len) symbol.push_back(static_cast<std::uint16_t>(s));
    }
    int decode(StreamReader& r) const {
      int code = 0, first = 0, index = 0;
      for (int len = 1; len < 16; ++len) {
        code |= static_cast<int>(r.bits(1));
        int n = count[len];
        if (code - n < first) return symbol[index + (code - first)];
        index += n;
        first = (first + n) << 1;
        code <<= 1;
      }
      r.failed_ = true;
      return 256;
    }
  };

  void read_tokens(ParsedBlock& b, const Huffman& lit, const Huffman& dist) {
    while (!failed_) {
      int sym = lit.decode(*this);
      if (sym == 256) return;
      if (sym < 256) {
        b.tokens.push_back(Token::literal(static_cast<std::uint8_t>(sym)));
        ++b.raw_bytes;
        continue;
      }
      int lc = sym - 257;
      std::uint32_t len = LENGTH_BASE[lc] + bits(LENGTH_EXTRA_BITS[lc]);
      int dc = dist.decode(*this);
      std::uint32_t d = DISTANCE_BASE[dc] + bits(DISTANCE_EXTRA_BITS[dc]);
      b.tokens.push_back(Token::match(static_cast<std::uint16_t>(len), static_cast<std::uint16_t>(d)));
      b.raw_bytes += len;
    }
  }

  ByteView data_;
  std::size_t bit_pos_ = 0;
  bool failed_ = false;
};

std::vector<ParsedBlock> parse_zlib(const Bytes& z) {
  return StreamReader(ByteView(z).subspan(2, z.size() - 6)).blocks();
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
  KELVANE_REQUIRE_CORPUS("");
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

// Runs of a few byte values with lengths from 1 to 600, broken by noise: the shapes flat areas of
// filtered image rows take, where chains are longest.
Bytes run_heavy_bytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b;
  b.reserve(n);
  while (b.size() < n) {
    const std::uint8_t value = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() : rng() % 3);
    const std::size_t len = rng() % 8 == 0 ? 1 + rng() % 600 : 1 + rng() % 12;
    for (std::size_t k = 0; k < len && b.size() < n; ++k) b.push_back(value);
  }
  return b;
}

// The streams of a faster match finder must stay byte for byte what they were: sizes and CRC-32s
// of streams written before it, over settings that reach every stopping rule of the chain walk
// (chain limit, nice length, window, the lazy compressor's shortened chain) and of the optimal
// parser's match tree (depth, key length, window).
TEST(DeflateTest, StreamsAreByteForByteUnchanged) {
  const Bytes structured = structured_bytes(400'000, 5);
  const Bytes runs = run_heavy_bytes(400'000, 6);
  struct Case {
    const char* name;
    DeflateOptions options;
    std::size_t structured_size;
    std::uint32_t structured_crc;
    std::size_t runs_size;
    std::uint32_t runs_crc;
  };
  const Case cases[] = {
      {"strong", DEFLATE_STRONG, 45262, 3888761473u, 14049, 3496324128u},
      {"fast", DEFLATE_FAST, 45548, 1774728327u, 15261, 3306393347u},
      {"max_effort", DEFLATE_MAX_EFFORT, 43781, 3824194045u, 12092, 4268711891u},
      {"small window lazy", {1024, 64, 0, 8, 32}, 153896, 2844728726u, 14785, 4017920534u},
      {"short nice optimal", {4096, 512, 1, 258, 64}, 118493, 3138544803u, 12520, 202346662u},
  };
  for (const Case& c : cases) {
    const Bytes a = compress_zlib(structured, c.options, 1);
    const Bytes b = compress_zlib(runs, c.options, 1);
    EXPECT_EQ(a.size(), c.structured_size) << c.name;
    EXPECT_EQ(checksum::crc32(a), c.structured_crc) << c.name;
    EXPECT_EQ(b.size(), c.runs_size) << c.name;
    EXPECT_EQ(checksum::crc32(b), c.runs_crc) << c.name;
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

TEST(DeflateTest, MatchLengthAgreesWithAByteCountForEveryDifferenceAndLimit) {
  // The comparison takes several bytes a step: a first difference at every offset of every step
  // width, or none, under every limit up to the longest match, from unaligned starts.
  std::size_t differ = 0;
  for (std::size_t earlier : {std::size_t{0}, std::size_t{3}})
    for (std::size_t first_difference = 0; first_difference <= 259; ++first_difference) {
      Bytes data(earlier + 300 + 270, 7);
      const std::size_t current = earlier + 300;
      if (first_difference < 259) data[current + first_difference] = 8;
      for (std::uint32_t limit = 0; limit <= 258; ++limit) {
        std::uint32_t want = 0;
        while (want < limit && data[earlier + want] == data[current + want]) ++want;
        if (match_length(data, earlier, current, limit) != want && differ++ < 5)
          ADD_FAILURE() << "difference at " << first_difference << " limit " << limit << " from " << earlier;
      }
    }
  EXPECT_EQ(differ, 0u);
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

TEST(OptimalParserTest, LongRepetitionsBecomeFullLengthMatches) {
  // A run of one byte value parses as one literal and matches of 258 (plus at most one shorter).
  Bytes zeros(258 * 400 + 17, 0);
  auto tokens = optimal_tokens_block(zeros, DEFLATE_MAX_EFFORT);
  EXPECT_EQ(expand_tokens(tokens), zeros);
  EXPECT_LE(tokens.size(), 1u + 400u + 1u);
  // The same inside image-like data: a flat area with a period of four bytes between noisy parts.
  Bytes image = random_bytes(5000, 12);
  for (int i = 0; i < 20'000; ++i) image.insert(image.end(), {10, 20, 30, 255});
  Bytes tail = random_bytes(5000, 13);
  image.insert(image.end(), tail.begin(), tail.end());
  auto mixed = optimal_tokens_block(image, DEFLATE_MAX_EFFORT);
  EXPECT_EQ(expand_tokens(mixed), image);
  std::size_t long_matches = 0;
  for (const Token& t : mixed) long_matches += t.length == 258 && !t.is_literal();
  EXPECT_GE(long_matches, 80'000u / 258 - 2);
}

TEST(OptimalParserTest, BeatsTheLazyCompressorOnStructuredData) {
  Bytes data = structured_bytes(400'000, 8);
  EXPECT_LT(compress_zlib(data, DEFLATE_MAX_EFFORT).size(), compress_zlib(data, DEFLATE_STRONG).size());
  EXPECT_LT(compress_zlib(data, DEFLATE_STRONG).size(), compress_zlib(data, DEFLATE_FAST).size());
}

// The shortest-path search on the processor's widest instructions (eight lengths under a mask at a
// time where the processor has them) gives the tokens of the baseline loop: every candidate length
// from 3 to 258 is offered, so every mask shape and every tail occurs.
TEST(OptimalParserTest, WidestAndBaselineInstructionsGiveTheSameTokens) {
  Bytes mixed = random_bytes(3000, 21);
  for (int i = 0; i < 3000; ++i) mixed.insert(mixed.end(), {10, 20, 30, 255, static_cast<std::uint8_t>(i % 7)});
  const Bytes inputs[] = {structured_bytes(300'000, 9), run_heavy_bytes(300'000, 10), random_bytes(50'000, 11), mixed};
  for (const DeflateOptions& o : {DEFLATE_MAX_EFFORT, DeflateOptions{1024, 32, 6, 258, 40}}) {
    for (const Bytes& data : inputs) {
      const auto widest = optimal_tokens_block(data, o, ParserInstructions::Widest);
      EXPECT_EQ(widest, optimal_tokens_block(data, o, ParserInstructions::Baseline)) << data.size();
      EXPECT_EQ(expand_tokens(widest), data);
    }
  }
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

TEST(BlockCodingTest, PackageMergeGivesTheSameCodesAfterEarlierAlphabets) {
  // Each thread keeps its package-merge lists from one call to the next: codes planned after other
  // alphabets, longer and shorter, are those a fresh thread plans.
  std::mt19937 rng(21);
  std::vector<std::vector<std::uint32_t>> alphabets;
  for (std::size_t size : {286, 30, 19, 286, 2, 30}) {
    std::vector<std::uint32_t> counts(size);
    for (auto& c : counts) c = rng() % 3 == 0 ? 0 : 1 + rng() % (rng() % 2 ? 9 : 50'000);
    alphabets.push_back(counts);
  }
  std::vector<std::uint32_t> skewed(286, 1);
  for (std::size_t i = 0; i < 40; ++i) skewed[i] = 1u << (i % 28);
  alphabets.push_back(skewed);
  // The code-length alphabet's limit of 7 only for alphabets it can hold.
  auto limit_of = [&](std::size_t i, bool short_codes) { return short_codes && alphabets[i].size() <= 30 ? 7u : 15u; };
  for (bool short_codes : {false, true}) {
    std::vector<std::vector<std::uint8_t>> fresh(alphabets.size());
    for (std::size_t i = 0; i < alphabets.size(); ++i)
      std::thread([&, i] { fresh[i] = limited_code_lengths(alphabets[i], limit_of(i, short_codes)); }).join();
    for (std::size_t i = 0; i < alphabets.size(); ++i)
      EXPECT_EQ(limited_code_lengths(alphabets[i], limit_of(i, short_codes)), fresh[i])
          << "alphabet " << i << " limit " << limit_of(i, short_codes);
  }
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
  // 32 distinct literals above 143 with gaps: stored and fixed both take 298 bits and the table
  // costs more; on a tie the block is not stored.
  Bytes tie;
  for (int b = 144; b < 208; b += 2) tie.push_back(static_cast<std::uint8_t>(b));
  std::vector<Token> tie_tokens;
  for (std::uint8_t b : tie) tie_tokens.push_back(Token::literal(b));
  ASSERT_EQ(stored_block_bits(tie.size()), fixed_block_bits(token_histogram(tie_tokens)));
  ASSERT_GT(dynamic_plan(tie_tokens).size_bits, fixed_block_bits(token_histogram(tie_tokens)));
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
      {"stored ties fixed", tie, 1},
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

// The splitter's choice recounted plainly: every side's sums taken afresh over all symbols at each
// point tried, in the same units of 2^-16 bits, so that any slip in the splitter's running
// bookkeeping moves a point.
std::vector<std::size_t> recounted_split(std::span<const Token> tokens, std::size_t points_tried) {
  auto fixed_log = [](std::uint64_t c) {
    const double v = static_cast<double>(c);
    return c < 2 ? std::int64_t{0} : std::llround(v * std::log2(v) * 65536.0);
  };
  struct Side {
    std::array<std::uint64_t, LITLEN_SYMBOLS> litlen{};
    std::array<std::uint64_t, DISTANCE_CODES> distance{};
  };
  auto cost = [&](const Side& side) {
    std::uint64_t litlen_total = 0, distance_total = 0;
    std::int64_t sum = 0;
    for (std::uint64_t c : side.litlen) litlen_total += c, sum += fixed_log(c);
    for (std::uint64_t c : side.distance) distance_total += c, sum += fixed_log(c);
    return fixed_log(litlen_total) + fixed_log(distance_total) - sum;
  };
  auto count = [](Side& side, const Token& t, int by) {
    if (t.is_literal()) {
      side.litlen[t.length] += by;
    } else {
      side.litlen[257 + length_code(t.length)] += by;
      side.distance[distance_code(t.distance)] += by;
    }
  };
  struct Range {
    std::size_t begin, end;
    std::int64_t gain = 0;
    std::size_t point = 0;
  };
  auto best_split = [&](Range& r) {
    r.gain = 0;
    r.point = 0;
    const std::size_t len = r.end - r.begin;
    if (len < 2048) return;
    const std::size_t step = std::max<std::size_t>(len / points_tried, 1);
    Side left, right;
    for (std::size_t i = r.begin; i < r.end; ++i) count(right, tokens[i], 1);
    const std::int64_t whole = cost(right);
    for (std::size_t l = 1; l + 1024 <= len; ++l) {
      count(right, tokens[r.begin + l - 1], -1);
      count(left, tokens[r.begin + l - 1], 1);
      if (l < 1024 || l % step != 0) continue;
      const std::int64_t gain = whole - cost(left) - cost(right) - 480 * 65536;
      if (gain > r.gain) r.gain = gain, r.point = r.begin + l;
    }
  };
  std::vector<Range> ranges{{0, tokens.size()}};
  best_split(ranges[0]);
  std::vector<std::size_t> points;
  while (points.size() < 14) {
    auto chosen =
        std::max_element(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.gain < b.gain; });
    if (chosen->gain <= 0) break;
    Range tail{chosen->point, chosen->end};
    chosen->end = chosen->point;
    points.push_back(tail.begin);
    best_split(*chosen);
    best_split(tail);
    ranges.insert(chosen + 1, tail);
  }
  std::sort(points.begin(), points.end());
  points.push_back(tokens.size());
  return points;
}

TEST(BlockCodingTest, SplitterChoosesThePointsAPlainRecountChooses) {
  // Regimes that drift (literals of a narrowing alphabet, matches at growing distances) put the
  // best points between the points tried; lengths below and above 40,000 tokens cover the short
  // ranges, where a point is tried every token or few, and the long ones.
  auto drifting = [](std::size_t n, unsigned seed, int match_share) {
    std::mt19937 rng(seed);
    std::vector<Token> tokens;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t phase = i * 7 / n;
      if (static_cast<int>(rng() % 100) < match_share * static_cast<int>(phase % 3)) {
        const auto distance = static_cast<std::uint16_t>(1 + rng() % std::min(32768u, 64u << (2 * phase)));
        tokens.push_back(Token::match(static_cast<std::uint16_t>(3 + rng() % (8 + 40 * phase)), distance));
      } else {
        tokens.push_back(Token::literal(static_cast<std::uint8_t>(rng() % (256 >> phase))));
      }
    }
    return tokens;
  };
  const struct {
    const char* name;
    std::vector<Token> tokens;
  } cases[] = {
      {"short range, literals only", drifting(3'000, 1, 0)},
      {"mid range, some matches", drifting(20'000, 2, 20)},
      {"long range, many matches", drifting(90'000, 3, 45)},
  };
  for (const auto& c : cases) {
    const std::vector<std::size_t> ends = split_blocks(c.tokens);
    EXPECT_GT(ends.size(), 1u) << c.name;
    EXPECT_EQ(ends, recounted_split(c.tokens, SPLIT_POINTS_TRIED)) << c.name;
    // Fewer points tried, as the lossless search's full write of matchless rows asks.
    EXPECT_EQ(split_blocks(c.tokens, 128), recounted_split(c.tokens, 128)) << c.name;
  }
}

TEST(LazyCompressorTest, MatchesStayInsideTheWindowAndSkipFarShortOnes) {
  Bytes data = structured_bytes(600'000, 21);
  for (DeflateOptions o : {DEFLATE_FAST, DEFLATE_STRONG, DeflateOptions{1000, 64, 0, 0, 258}}) {
    Bytes z = compress_zlib(data, o);
    ASSERT_EQ(inflate_zlib(z, data.size()), data);
    std::uint32_t max_distance = 0;
    std::size_t far_short = 0, matches = 0;
    auto blocks = parse_zlib(z);
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      EXPECT_LE(blocks[b].tokens.size(), 65536u);
      EXPECT_EQ(blocks[b].final, b + 1 == blocks.size());
      for (const Token& t : blocks[b].tokens) {
        if (t.is_literal()) continue;
        ++matches;
        max_distance = std::max<std::uint32_t>(max_distance, t.distance);
        far_short += t.length == 3 && t.distance > 4096;
      }
    }
    EXPECT_GT(matches, 1000u);
    EXPECT_LE(max_distance, normalized(o).window_size - 1);
    EXPECT_EQ(far_short, 0u);
  }
}

// Every token of a zlib stream, blocks joined.
std::vector<Token> stream_tokens(const Bytes& z) {
  std::vector<Token> all;
  for (const auto& b : parse_zlib(z)) all.insert(all.end(), b.tokens.begin(), b.tokens.end());
  return all;
}

TEST(LazyCompressorTest, DefersShortMatchesAndDropsFarLengthThreeOnes) {
  auto text = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
  // "abc" repeats 16 back, and one byte later "bcdef" repeats 10 back: a deferring compressor
  // writes 'a' and the longer match, an immediate one takes "abc" and then "def".
  const Bytes deferral = text("abc1234bcdef5678abcdef");
  // "xyz" again exactly 4096 or 4097 bytes back, after a run of one filler byte.
  auto far = [&](std::size_t distance) {
    Bytes b = text("xyz");
    b.insert(b.end(), distance - 3, '.');
    b.insert(b.end(), {'x', 'y', 'z'});
    return b;
  };
  const Token a = Token::literal('a');
  struct Case {
    const char* name;
    Bytes data;
    DeflateOptions options;
    std::vector<Token> tail;  // the last tokens of the stream
  };
  const Case cases[] = {
      {"deferred", deferral, DEFLATE_FAST, {Token::literal('8'), a, Token::match(5, 10)}},
      {"max_lazy 4 still defers", deferral, {32768, 128, 0, 4, 128}, {a, Token::match(5, 10)}},
      {"max_lazy 3 takes it at once", deferral, {32768, 128, 0, 3, 128}, {Token::match(3, 16), Token::match(3, 10)}},
      {"max_lazy 0 takes it at once", deferral, {32768, 128, 0, 0, 128}, {Token::match(3, 16), Token::match(3, 10)}},
      {"length 3 at 4096", far(4096), DEFLATE_STRONG, {Token::match(3, 4096)}},
      {"length 3 at 4097", far(4097), DEFLATE_STRONG, {Token::literal('x'), Token::literal('y'), Token::literal('z')}},
  };
  for (const auto& c : cases) {
    Bytes z = compress_zlib(c.data, c.options);
    ASSERT_EQ(inflate_zlib(z, c.data.size()), c.data) << c.name;
    std::vector<Token> tokens = stream_tokens(z);
    ASSERT_GE(tokens.size(), c.tail.size()) << c.name;
    EXPECT_EQ(std::vector<Token>(tokens.end() - static_cast<std::ptrdiff_t>(c.tail.size()), tokens.end()), c.tail)
        << c.name;
  }
}

// Residual-like bytes: small values around zero, as filtered rows of a photograph give.
Bytes residual_bytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::geometric_distribution<int> size(0.25);
  Bytes b(n);
  for (auto& v : b) v = static_cast<std::uint8_t>(rng() % 2 ? size(rng) : -size(rng));
  return b;
}

TEST(LazyCompressorTest, ShortestMatchLeavesShorterOnesAsLiterals) {
  const Bytes data = structured_bytes(200'000, 9);
  for (std::uint16_t shortest : {3, 6, 40}) {
    DeflateOptions o = DEFLATE_STRONG;
    o.shortest_match = shortest;
    const Bytes z = compress_zlib(data, o);
    ASSERT_EQ(inflate_zlib(z, data.size()), data) << shortest;
    std::size_t matches = 0, shorter = 0;
    for (const Token& t : stream_tokens(z)) {
      if (t.is_literal()) continue;
      ++matches;
      shorter += t.length < shortest;
    }
    EXPECT_GT(matches, 100u) << shortest;
    EXPECT_EQ(shorter, 0u) << shortest;
  }
}

TEST(OptimalParserTest, FindsARepeatBehindHundredsOfPositionsWithTheSameStart) {
  // A 64-byte string, 300 strings that share only its first three bytes, then the string again: the
  // repeat is behind more same-start positions than a walk of 256 candidates reaches.
  std::mt19937 rng(21);
  auto tail = [&](Bytes& out, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) out.push_back(static_cast<std::uint8_t>(4 + rng() % 250));
  };
  Bytes data{1, 2, 3};
  tail(data, 61);
  const Bytes repeated(data.begin(), data.end());
  for (int k = 0; k < 300; ++k) {
    data.insert(data.end(), {1, 2, 3});
    tail(data, 29);
  }
  const std::size_t distance = data.size();
  data.insert(data.end(), repeated.begin(), repeated.end());
  for (const NamedPreset& preset :
       {NamedPreset{"max_effort", DEFLATE_MAX_EFFORT}, {"lossless_final", DEFLATE_LOSSLESS_FINAL}}) {
    const std::vector<Token> tokens = optimal_tokens_block(data, preset.options);
    ASSERT_FALSE(tokens.empty()) << preset.name;
    EXPECT_EQ(tokens.back().distance, distance) << preset.name;
    EXPECT_EQ(tokens.back().length, repeated.size()) << preset.name;
    EXPECT_EQ(inflate_zlib(compress_zlib(data, preset.options), data.size()), data) << preset.name;
  }
}

// Words of three to five letters from a small vocabulary, whose short matches the second start
// would first take for literals; `apart` puts a random byte after each word, so that no match is
// longer than a word.
Bytes short_word_text(std::size_t size, bool apart = false) {
  std::mt19937 rng(4);
  std::vector<Bytes> words(24);
  for (Bytes& word : words)
    for (std::uint32_t k = 0, len = 3 + rng() % 3; k < len; ++k)
      word.push_back(static_cast<std::uint8_t>('a' + rng() % 26));
  Bytes text;
  while (text.size() < size) {
    const Bytes& word = words[rng() % words.size()];
    text.insert(text.end(), word.begin(), word.end());
    if (apart) text.push_back(static_cast<std::uint8_t>(rng()));
  }
  return text;
}

TEST(OptimalParserTest, SecondStartWinsOnResidualsAndKeepsStructuredData) {
  DeflateOptions plain = DEFLATE_LOSSLESS_FINAL;
  plain.short_match_start = false;
  const Bytes residuals = residual_bytes(150'000, 4);
  const Bytes both = compress_zlib(residuals, DEFLATE_LOSSLESS_FINAL);
  EXPECT_EQ(inflate_zlib(both, residuals.size()), residuals);
  EXPECT_LT(both.size(), compress_zlib(residuals, plain).size());
  // Where the usual start is the better one, its parse is kept.
  const Bytes text = short_word_text(150'000);
  EXPECT_EQ(compress_zlib(text, DEFLATE_LOSSLESS_FINAL), compress_zlib(text, plain));
}

// A second start whose greedy walk comes out far above the usual start's is not run at all, nor is
// any pass after the usual start's first (without the second start, the passes all run); otherwise
// both starts have a first pass and only the one ahead goes on (the final preset's two passes: three
// in all), also where the input holds stretches of the other kind or the first passes end close.
// The full write's stop after a long match reaches the parser's tree: copies of one line, each with
// a few bytes changed, give walks that find matches of 64 bytes and more long before their 32
// positions, and the stopped walks leave the parse other matches.
TEST(OptimalParserTest, LongMatchStopShortensTheWalks) {
  // A light page with dark marks, each line the one before with a few marks moved.
  std::mt19937 rng(23);
  Bytes line(400, 255);
  Bytes rows;
  while (rows.size() < 200'000) {
    for (int k = 0; k < 6; ++k) line[rng() % line.size()] = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() : 255);
    rows.insert(rows.end(), line.begin(), line.end());
  }
  ASSERT_NE(DEFLATE_LOSSLESS_FINAL.long_match, 0);
  DeflateOptions full_walks = DEFLATE_LOSSLESS_FINAL;
  full_walks.long_match = 0;
  const auto stopped = optimal_tokens_block(rows, DEFLATE_LOSSLESS_FINAL);
  EXPECT_NE(stopped, optimal_tokens_block(rows, full_walks));
  EXPECT_EQ(expand_tokens(stopped), rows);
}

TEST(OptimalParserTest, SecondStartIsLeftOutWhenFarBehind) {
  Bytes mixed = short_word_text(30'000, true);
  const Bytes residuals = residual_bytes(120'000, 4);
  mixed.insert(mixed.end(), residuals.begin(), residuals.end());
  const struct {
    const char* name;
    Bytes data;
    std::uint64_t passes;
  } cases[] = {
      {"residuals, second start ahead", residual_bytes(150'000, 4), 3},
      {"short words then residuals, second start within reach", mixed, 3},
      {"short words, both starts close: only the one ahead goes on", short_word_text(150'000), 3},
      {"short words between random bytes, second start far behind: one pass", short_word_text(150'000, true), 1},
  };
  for (const auto& c : cases) {
    trace::reset_counts();
    const std::vector<Token> tokens = optimal_tokens_block(c.data, DEFLATE_LOSSLESS_FINAL);
    EXPECT_EQ(trace::counted(trace::Work::DeflatePass).steps, c.passes) << c.name;
    ASSERT_FALSE(tokens.empty()) << c.name;
  }
  DeflateOptions usual_only = DEFLATE_LOSSLESS_FINAL;
  usual_only.short_match_start = false;
  trace::reset_counts();
  optimal_tokens_block(short_word_text(150'000, true), usual_only);
  EXPECT_EQ(trace::counted(trace::Work::DeflatePass).steps, usual_only.iterations);
  // From the second start alone, the passes are that start's: where it is ahead (residuals) they
  // make the parse both starts make, and where it is far behind they still run, whatever the
  // usual start's walk says.
  DeflateOptions second_only = DEFLATE_LOSSLESS_FINAL;
  second_only.only_short_match_start = true;
  for (const Bytes& data : {residual_bytes(150'000, 4), short_word_text(150'000, true)}) {
    trace::reset_counts();
    const std::vector<Token> alone = optimal_tokens_block(data, second_only);
    EXPECT_EQ(trace::counted(trace::Work::DeflatePass).steps, second_only.iterations);
    EXPECT_EQ(expand_tokens(alone), data);
  }
  const Bytes ahead = residual_bytes(150'000, 4);
  EXPECT_EQ(optimal_tokens_block(ahead, second_only), optimal_tokens_block(ahead, DEFLATE_LOSSLESS_FINAL));
}

TEST(LazyCompressorTest, FullBlocksHoldExactly65536Tokens) {
  // A small alphabet at random: mostly short matches, so many tokens and no stored blocks.
  Bytes data = random_bytes(600'000, 22);
  for (auto& b : data) b = static_cast<std::uint8_t>('a' + b % 12);
  auto blocks = parse_zlib(compress_zlib(data, DEFLATE_FAST));
  ASSERT_GE(blocks.size(), 3u);
  for (const auto& b : blocks) EXPECT_NE(b.type, 0);
  for (std::size_t b = 0; b + 1 < blocks.size(); ++b) EXPECT_EQ(blocks[b].tokens.size(), 65536u) << b;
  std::size_t raw = 0;
  for (const auto& b : blocks) raw += b.raw_bytes;
  EXPECT_EQ(raw, data.size());
}

TEST(OptimalParserTest, ExactlyOneMebibyteIsParsedInOnePiece) {
  // Up to this length there are no chunks, so matches run across the places where chunks would end.
  Bytes data = structured_bytes(PARALLEL_THRESHOLD, 24);
  Bytes z = compress_zlib(data, {32768, 128, 1, 258, 258}, 2);
  ASSERT_EQ(inflate_zlib(z, data.size()), data);
  const std::vector<std::size_t> would_be_seams = {262'144, 524'288, 786'432};
  std::vector<std::size_t> crossing(would_be_seams.size(), 0);
  std::size_t pos = 0;
  for (const Token& t : stream_tokens(z)) {
    for (std::size_t s = 0; s < would_be_seams.size(); ++s)
      crossing[s] += !t.is_literal() && pos - t.distance < would_be_seams[s] && pos + t.length > would_be_seams[s];
    pos += t.covered();
  }
  EXPECT_EQ(pos, data.size());
  for (std::size_t s = 0; s < would_be_seams.size(); ++s) EXPECT_GT(crossing[s], 0u) << would_be_seams[s];
}

// One worker parses every chunk with the same working memory, never cleared; unlike chunks one
// after the other (many candidates, then few; long matches, then none) must give the stream of
// workers that each start fresh.
TEST(OptimalParserTest, AWorkerReusingItsMemoryGivesTheBytesOfFreshWorkers) {
  Bytes data = structured_bytes(275'000, 31);
  const Bytes parts[] = {Bytes(275'000, 0), random_bytes(275'000, 32), run_heavy_bytes(260'000, 33)};
  for (const Bytes& part : parts) data.insert(data.end(), part.begin(), part.end());
  const auto ends = chunk_ends(data.size());
  ASSERT_EQ(ends.size(), 4u);
  for (const DeflateOptions& o : {DeflateOptions{32768, 128, 2, 258, 258}, DeflateOptions{4096, 32, 3, 258, 100}}) {
    const Bytes reused = compress_zlib(data, o, 1);
    EXPECT_EQ(reused, compress_zlib(data, o, ends.size()));
    EXPECT_EQ(inflate_zlib(reused, data.size()), data);
  }
}

TEST(OptimalParserTest, ChunkedInputsHaveNoMatchAcrossSeamsAndFewBlocks) {
  // The second half repeats the first, so a match across a seam would be tempting everywhere.
  Bytes half = structured_bytes(700'000, 23);
  Bytes data = half;
  data.insert(data.end(), half.begin(), half.end());
  Bytes z = compress_zlib(data, {32768, 128, 1, 258, 258}, 2);
  ASSERT_EQ(inflate_zlib(z, data.size()), data);
  const auto ends = chunk_ends(data.size());
  ASSERT_GT(ends.size(), 1u);
  auto blocks = parse_zlib(z);
  std::size_t split_blocks = 0;
  std::size_t pos = 0;
  for (const auto& b : blocks) {
    split_blocks += b.type != 0;
    if (b.type == 0) {
      pos += b.raw_bytes;
      continue;
    }
    for (const Token& t : b.tokens) {
      std::size_t chunk_start = 0;
      std::size_t chunk_end = 0;
      for (std::size_t e : ends) {
        chunk_end = e;
        if (pos < e) break;
        chunk_start = e;
      }
      if (!t.is_literal()) {
        EXPECT_GE(pos - t.distance, chunk_start) << "match reaches into the previous chunk at " << pos;
        EXPECT_LE(pos + t.length, chunk_end) << "match runs past its chunk at " << pos;
      }
      pos += t.covered();
    }
  }
  EXPECT_EQ(pos, data.size());
  EXPECT_LE(split_blocks, 15u);
}

TEST(LazyCompressorTest, CappedStreamsStopOnlyWhenSureToExceedTheCap) {
  // Several blocks' worth of data, so the cap is checked within the stream as well as at its end.
  std::mt19937 rng(11);
  Bytes data(400'000);
  for (std::uint8_t& b : data) b = static_cast<std::uint8_t>(rng() % 24);
  const Bytes full = compress_zlib(data, DEFLATE_FAST);
  ASSERT_GT(parse_zlib(full).size(), 1u);
  std::atomic<std::uint64_t> shared{UINT64_MAX};
  struct Case {
    std::uint64_t limit;
    std::uint64_t offset;
    std::uint64_t shared;
    bool kept;
  };
  const Case cases[] = {
      {UINT64_MAX, 0, UINT64_MAX, true},          // no cap at all
      {full.size(), 0, UINT64_MAX, true},         // a stream exactly at the cap is kept
      {full.size() - 1, 0, UINT64_MAX, false},    // one byte over
      {full.size() + 10, 10, UINT64_MAX, true},   // bytes beyond the stream count
      {full.size() + 10, 11, UINT64_MAX, false},  //
      {UINT64_MAX, 0, full.size() - 1, false},    // the shared size bounds it too
      {UINT64_MAX, 0, 100, false},                // and stops it within the first blocks
  };
  for (const Case& c : cases) {
    shared = c.shared;
    auto capped = compress_zlib_capped(data, DEFLATE_FAST, SizeCap{c.limit, &shared, c.offset});
    EXPECT_EQ(capped.has_value(), c.kept) << c.limit << " " << c.offset << " " << c.shared;
    if (capped) {
      EXPECT_EQ(*capped, full);
    }
  }
  // The optimal parser keeps the same rule for its result.
  const DeflateOptions optimal{32768, 64, 1, 258, 258};
  const Bytes parsed = compress_zlib(data, optimal, 1);
  EXPECT_EQ(compress_zlib_capped(data, optimal, SizeCap{parsed.size()}), parsed);
  EXPECT_FALSE(compress_zlib_capped(data, optimal, SizeCap{parsed.size() - 1}));
}

// Within a block the compressor gives up once the block it is gathering cannot fit however it is
// written: a stream far above its cap stops before writing its first block (a small picture's
// whole stream is one block), and a stream that fits exactly is never given up, whether its blocks
// are stored or coded, one or several.
TEST(LazyCompressorTest, CappedStreamsGiveUpWithinTheirFirstBlock) {
  Bytes three_values(50'000);
  std::mt19937 rng(3);
  for (std::uint8_t& b : three_values) b = static_cast<std::uint8_t>(rng() % 3);
  Bytes runs(200'000);
  for (std::size_t i = 0; i < runs.size(); ++i) runs[i] = static_cast<std::uint8_t>((i / 700) % 5);
  Bytes short_text(3'000);
  for (std::size_t i = 0; i < short_text.size(); ++i) short_text[i] = static_cast<std::uint8_t>("abcab"[i % 5] + i % 7);
  const struct {
    const char* name;
    Bytes data;
  } inputs[] = {
      {"random (stored)", random_bytes(40'000, 21)},
      {"three values", three_values},
      {"structured, several blocks", structured_bytes(300'000, 22)},
      {"runs", runs},
      {"short text", short_text},
  };
  std::set<int> block_types;
  for (const auto& in : inputs) {
    for (const DeflateOptions& o : {DEFLATE_FAST, DEFLATE_STRONG}) {
      const Bytes full = compress_zlib(in.data, o);
      for (const ParsedBlock& b : parse_zlib(full)) block_types.insert(b.type);
      EXPECT_EQ(compress_zlib_capped(in.data, o, SizeCap{full.size()}), full) << in.name;
      EXPECT_FALSE(compress_zlib_capped(in.data, o, SizeCap{full.size() - 1})) << in.name;
      std::atomic<std::uint64_t> rival{full.size()};
      EXPECT_EQ(compress_zlib_capped(in.data, o, SizeCap{UINT64_MAX, &rival}), full) << in.name;
    }
  }
  EXPECT_TRUE(block_types.count(0) && block_types.count(2)) << "the inputs no longer give stored and coded blocks";
  // One block of tokens, ten times its cap: the compressor stops long before the block's end,
  // with nothing of the block written.
  const Bytes data = structured_bytes(150'000, 23);
  const Bytes full = compress_zlib(data, DEFLATE_FAST);
  ASSERT_EQ(parse_zlib(full).size(), 1u);
  ASSERT_GT(full.size(), 10'000u);
  BitWriter writer;
  const SizeCap cap{full.size() / 10};
  EXPECT_FALSE(lazy_compress(writer, data, DEFLATE_FAST, &cap));
  EXPECT_LE(writer.bytes().size(), cap.limit) << "the block was written before the cap was checked";
}

// A size measured without writing the stream is the written stream's, and it gives up exactly where
// the written one does: over coded blocks, stored ones that start at any bit of a byte (after a
// coded block) and stored blocks of more than one piece, empty input, and settings that write.
TEST(LazyCompressorTest, CountedSizesAreTheWrittenStreamsSizes) {
  std::mt19937 rng(5);
  Bytes few_values(140'000);
  for (std::uint8_t& b : few_values) b = static_cast<std::uint8_t>(rng() % 24);
  Bytes coded_then_stored = few_values;
  const Bytes noise = random_bytes(150'000, 6);
  coded_then_stored.insert(coded_then_stored.end(), noise.begin(), noise.end());
  const struct {
    const char* name;
    Bytes data;
  } inputs[] = {
      {"empty", {}},
      {"two bytes", {7, 7}},
      {"random (stored)", random_bytes(3'000, 7)},
      {"few values, several blocks", few_values},
      {"coded, then stored in pieces", coded_then_stored},
      {"structured", structured_bytes(120'000, 8)},
  };
  const DeflateOptions optimal{32768, 32, 1, 258, 258};
  std::set<int> block_types;
  for (const auto& in : inputs) {
    for (const DeflateOptions& o : {DEFLATE_FAST, DEFLATE_STRONG, PRESETS[6].options, PRESETS[5].options, optimal}) {
      const Bytes full = compress_zlib(in.data, o, 1);
      if (!in.data.empty())
        for (const ParsedBlock& b : parse_zlib(full)) block_types.insert(b.type);
      std::atomic<std::uint64_t> rival{full.size() - 1};
      for (const SizeCap& cap :
           {SizeCap{}, SizeCap{full.size()}, SizeCap{full.size() - 1}, SizeCap{full.size() + 3, nullptr, 4},
            SizeCap{UINT64_MAX, &rival}, SizeCap{full.size() / 3}}) {
        const auto written = compress_zlib_capped(in.data, o, cap);
        const auto counted = zlib_size_capped(in.data, o, cap);
        ASSERT_EQ(counted.has_value(), written.has_value()) << in.name << " cap " << cap.limit;
        if (written) EXPECT_EQ(*counted, written->size()) << in.name << " cap " << cap.limit;
      }
    }
  }
  EXPECT_TRUE(block_types.count(0) && block_types.count(1) && block_types.count(2))
      << "the inputs no longer give stored, fixed and dynamic blocks";
}

// The look part way is taken once, where the tokens first cover the point asked for, and sees the
// same bits whether the stream is written or counted: at the input's end, exactly the finished
// stream's. Answering no leaves the stream as it is; answering yes abandons it.
TEST(LazyCompressorTest, ProbeSeesTheStreamSoFarOnce) {
  std::mt19937 rng(9);
  Bytes few_values(140'000);
  for (std::uint8_t& b : few_values) b = static_cast<std::uint8_t>(rng() % 24);
  const struct {
    const char* name;
    Bytes data;
  } inputs[] = {{"few values, several blocks", few_values}, {"structured", structured_bytes(120'000, 8)}};
  for (const auto& in : inputs) {
    for (const DeflateOptions& o : {DEFLATE_STRONG, DEFLATE_FAST}) {
      const Bytes full = compress_zlib(in.data, o, 1);
      const std::size_t n = in.data.size();
      for (const std::size_t at : {std::size_t{1'000}, n / 2, n, n + 1}) {
        SCOPED_TRACE(std::string(in.name) + " at " + std::to_string(at));
        std::vector<std::uint64_t> seen;
        SizeCap cap;
        cap.probe_covered = at;
        cap.probe = [&](std::uint64_t bits) {
          seen.push_back(bits);
          return false;
        };
        EXPECT_EQ(compress_zlib_capped(in.data, o, cap), full);
        EXPECT_EQ(zlib_size_capped(in.data, o, cap), full.size());
        ASSERT_EQ(seen.size(), at <= n ? 2u : 0u);
        if (seen.empty()) continue;
        EXPECT_EQ(seen[0], seen[1]);
        EXPECT_LE(seen[0], 8 * full.size());
        if (at == n) EXPECT_EQ((seen[0] + 7) / 8 + 4, full.size());
        if (at < n) EXPECT_LT((seen[0] + 7) / 8 + 4, full.size());
        cap.probe = [](std::uint64_t) { return true; };
        EXPECT_FALSE(compress_zlib_capped(in.data, o, cap));
        EXPECT_FALSE(zlib_size_capped(in.data, o, cap));
      }
    }
  }
}

// Over a large input the optimal parser stops between its chunks once the tokens so far cannot fit
// the cap, at any bound (every token costs a bit at least); where the cap can still be met it
// parses everything and writes the uncapped stream. A large picture's truecolour PNG is raced
// against its much smaller palette file this way.
TEST(OptimalParserTest, CappedLargeInputStopsOnceItsTokensCannotFit) {
  std::mt19937 rng(5);
  Bytes data(4u << 20);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i % 3 == 0 ? 0x40 : rng() % 4);
  const DeflateOptions optimal{32768, 64, 1, 258, 258};
  auto parsed_bytes = [&](const SizeCap* cap, std::optional<Bytes>& out) {
    trace::reset_counts();
    out = cap ? compress_zlib_capped(data, optimal, *cap) : std::optional<Bytes>(compress_zlib(data, optimal, 1));
    return trace::counted(trace::Work::DeflateParse).pixels;
  };
  std::optional<Bytes> full;
  ASSERT_EQ(parsed_bytes(nullptr, full), data.size());
  ASSERT_GT(full->size(), 100'000u);

  std::optional<Bytes> out;
  const SizeCap tiny{1'000};
  const std::uint64_t read = parsed_bytes(&tiny, out);
  EXPECT_FALSE(out);
  EXPECT_LE(read, data.size() / 4) << "the parse went on after its tokens outgrew the cap";
  std::atomic<std::uint64_t> shared{1'000};
  const SizeCap by_rival{UINT64_MAX, &shared};
  EXPECT_LE(parsed_bytes(&by_rival, out), data.size() / 4);
  EXPECT_FALSE(out);

  const SizeCap enough{full->size()};
  EXPECT_EQ(parsed_bytes(&enough, out), data.size());
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, *full);
  const SizeCap one_short{full->size() - 1};
  EXPECT_EQ(parsed_bytes(&one_short, out), data.size());  // only the written stream shows it
  EXPECT_FALSE(out);
}

TEST(LazyCompressorTest, SlicedStreamsRoundTripWithMatchesInsideTheirSlices) {
  // The second half repeats the first, so a match across a seam would be tempting everywhere.
  Bytes half = structured_bytes(100'000, 31);
  Bytes repeated = half;
  repeated.insert(repeated.end(), half.begin(), half.end());
  struct Case {
    const char* name;
    Bytes data;
    std::size_t slice;
  };
  const Case cases[] = {
      {"four whole slices", repeated, 50'000},
      {"one byte past a slice", Bytes(repeated.begin(), repeated.begin() + 150'001), 50'000},
      {"shorter than a slice", half, 1'000'000},
      {"empty", {}, 50'000},
  };
  for (const auto& c : cases) {
    const Bytes one = compress_zlib_in_slices(c.data, DEFLATE_STRONG, 1, c.slice);
    ASSERT_EQ(inflate_zlib(one, c.data.size()), c.data) << c.name;
    EXPECT_EQ(compress_zlib_in_slices(c.data, DEFLATE_STRONG, 2, c.slice), one) << c.name;
    EXPECT_EQ(compress_zlib_in_slices(c.data, DEFLATE_STRONG, 8, c.slice), one) << c.name;
    if (c.data.size() <= c.slice) {
      EXPECT_EQ(one, compress_zlib(c.data, DEFLATE_STRONG)) << c.name;
    }
    std::size_t pos = 0;
    for (const auto& b : parse_zlib(one)) {
      for (const Token& t : b.tokens) {
        const std::size_t slice_start = pos / c.slice * c.slice;
        if (!t.is_literal()) {
          EXPECT_GE(pos - t.distance, slice_start) << c.name << ": match into the previous slice at " << pos;
          EXPECT_LE(pos + t.length, slice_start + c.slice) << c.name << ": match past its slice at " << pos;
        }
        pos += t.covered();
      }
      pos += b.type == 0 ? b.raw_bytes : 0;
    }
    EXPECT_EQ(pos, c.data.size()) << c.name;
  }
  // Through the options, also under a cap (the cap counts the checksum's bytes once).
  DeflateOptions sliced = DEFLATE_STRONG;
  sliced.slice_threads = 3;
  const Bytes data = structured_bytes(300'000, 32);
  const Bytes z = compress_zlib(data, sliced);
  EXPECT_EQ(z, compress_zlib_in_slices(data, DEFLATE_STRONG, 1));
  EXPECT_EQ(inflate_zlib(z, data.size()), data);
  EXPECT_EQ(compress_zlib_capped(data, sliced, {z.size(), nullptr, 0}), z);
  EXPECT_FALSE(compress_zlib_capped(data, sliced, {z.size() - 1, nullptr, 0}));
}

}  // namespace
}  // namespace kelvane::deflate
