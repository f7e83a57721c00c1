// The match finder against a plain hash-chain walk: the same matches, in the same order, at every
// position, on corpus image rows and on inputs built for the walk's edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "deflate_test_support.h"
#include "png/match_finder.h"
#include "png/png_decode.h"
#include "png/png_encoder.h"
#include "test_support.h"

namespace kelvane::deflate {
namespace {

using Found = std::vector<std::pair<std::uint32_t, std::uint32_t>>;  // (length, distance)

// The plain walk: every candidate of the three-byte chain, newest first, until the window, the
// chain limit, the nice length or the length limit ends it.
class PlainChains {
 public:
  PlainChains(ByteView input, std::uint32_t window)
      : input_(input), head_(32768, -1), chain_(window, -1), mask_(window - 1) {}

  void insert(std::size_t pos) {
    const std::uint8_t* p = input_.data() + pos;
    const std::uint32_t h = ((p[0] | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16) * 0x9E3779B1u) >> 17;
    chain_[pos & mask_] = head_[h];
    head_[h] = static_cast<std::int32_t>(pos);
  }

  Found find(std::size_t pos, std::uint32_t limit, std::uint32_t best, std::uint32_t chain_left,
             std::uint32_t nice_length) const {
    Found found;
    for (std::int32_t c = chain_[pos & mask_]; c >= 0; c = chain_[static_cast<std::size_t>(c) & mask_]) {
      if (pos - static_cast<std::size_t>(c) > mask_) break;
      const std::uint32_t len = match_length(input_, static_cast<std::size_t>(c), pos, limit);
      if (len > best) {
        best = len;
        found.emplace_back(len, static_cast<std::uint32_t>(pos - static_cast<std::size_t>(c)));
        if (len >= nice_length || len >= limit) break;
      }
      if (--chain_left == 0) break;
    }
    return found;
  }

 private:
  ByteView input_;
  std::vector<std::int32_t> head_;
  std::vector<std::int32_t> chain_;
  std::size_t mask_;
};

struct Walk {
  std::uint32_t window;
  std::uint32_t chain;
  std::uint32_t nice_length;
};

// Walks from every position with both finders, with a starting best length and a chain limit
// drawn per position as the lazy compressor varies them; `detour_steps` 1 sends almost every walk
// back from the short chain to the long one; `wide_tiers` is how many wide chains the finder keeps.
// Returns the number of positions that differ.
std::size_t compare_walks(ByteView input, const Walk& w, std::uint32_t detour_steps, std::uint32_t seed,
                          std::size_t* matches = nullptr, std::size_t wide_tiers = MatchFinder::WIDE_TIERS) {
  PlainChains plain(input, w.window);
  MatchFinder finder(input, w.window, detour_steps, wide_tiers);
  std::mt19937 rng(seed);
  std::size_t differ = 0;
  for (std::size_t p = 0; p + 3 <= input.size(); ++p) {
    plain.insert(p);
    finder.insert(p);
    const std::uint32_t limit = static_cast<std::uint32_t>(std::min<std::size_t>(258, input.size() - p));
    const std::uint32_t r = rng();
    std::uint32_t best = 2;
    if (r % 4 == 0 && limit > 3) best = 3 + (r >> 8) % (limit - 3);
    const std::uint32_t chain = r % 8 == 1 ? std::max<std::uint32_t>(w.chain / 4, 1) : r % 8 == 2 ? 1 : w.chain;
    Found got;
    finder.find(p, limit, best, chain, w.nice_length,
                [&](std::uint32_t len, std::uint32_t distance) { got.emplace_back(len, distance); });
    const Found want = plain.find(p, limit, best, chain, w.nice_length);
    if (got != want) {
      if (differ++ < 3)
        ADD_FAILURE() << "position " << p << " best " << best << " chain " << chain << ": " << got.size()
                      << " matches, the plain walk " << want.size();
    }
    if (matches) *matches += want.size();
  }
  return differ;
}

Bytes filtered_rows(const std::filesystem::path& path, std::size_t max_bytes) {
  auto image = png_decode::decode(test::read_file(path), Limits{});
  if (!image) return {};
  // The rows the lossless writer compresses most: RGB, filtered per row, from the middle band.
  const Bytes samples = png_encoder::pack_samples(*image, png_encoder::SampleLayout::Rgb);
  const std::size_t row_bytes = std::size_t{image->width} * 3;
  const std::size_t rows = std::min<std::size_t>(image->height, max_bytes / (row_bytes + 1) + 1);
  Bytes raw = png_encoder::filter_rows(samples, row_bytes, 3, image->height / 2 - rows / 2, rows,
                                       png_encoder::RowFilter::MinimumSum);
  if (raw.size() > max_bytes) raw.resize(max_bytes);
  return raw;
}

TEST(MatchFinderTest, SameMatchesAsThePlainWalkOnCorpusImageRows) {
  const auto files = test::corpus_files("png");
  KELVANE_REQUIRE_CORPUS("png");
  std::size_t matches = 0;
  for (const auto& file : files) {
    const Bytes rows = filtered_rows(file, 12'000);
    if (rows.empty()) continue;
    for (const Walk& w : {Walk{32768, 4096, 258}, Walk{32768, 256, 258}, Walk{32768, 128, 128}})
      for (std::uint32_t detour : {0u, 1u})
        EXPECT_EQ(compare_walks(rows, w, detour, 1, &matches, MatchFinder::wide_tiers_for(w.chain)), 0u)
            << file.filename() << " chain " << w.chain << " detour " << detour;
  }
  EXPECT_GT(matches, 20'000u);
}

TEST(MatchFinderTest, SameMatchesAsThePlainWalkOnEdgeInputs) {
  struct Case {
    std::string name;
    Bytes data;
  };
  std::vector<Case> cases;
  cases.push_back({"zeros", Bytes(40'000, 0)});
  cases.push_back({"random", random_bytes(40'000, 3)});
  cases.push_back({"structured", structured_bytes(20'000, 4)});
  // Runs of every length up to 300 of two values: runs longer than the longest match, runs ending
  // at the input's end, and the same run length at many distances.
  Bytes runs;
  std::mt19937 rng(5);
  while (runs.size() < 20'000) runs.insert(runs.end(), 1 + rng() % 300, static_cast<std::uint8_t>(rng() % 2));
  cases.push_back({"runs", runs});
  // Repeats at exactly the window's last distance and one past it.
  for (std::size_t period : {std::size_t{32767}, std::size_t{32768}, std::size_t{32769}}) {
    Bytes block = random_bytes(period, 6);
    Bytes data;
    for (int k = 0; k < 3; ++k) data.insert(data.end(), block.begin(), block.end());
    cases.push_back({"period " + std::to_string(period), data});
  }
  // A few values so that many different four-byte keys share each three-byte chain.
  Bytes crowded(6'000);
  for (auto& b : crowded) b = static_cast<std::uint8_t>(rng() % 3);
  cases.push_back({"three values", crowded});
  // Every count of wide chains, from none to all: the chains a finder leaves out must not change
  // what it reports.
  for (const Case& c : cases)
    for (const Walk& w : {Walk{32768, 4096, 258}, Walk{1024, 128, 32}, Walk{256, 8, 3}})
      for (std::uint32_t detour : {0u, 1u})
        for (std::size_t tiers = 0; tiers <= MatchFinder::WIDE_TIERS; ++tiers)
          EXPECT_EQ(compare_walks(c.data, w, detour, 7, nullptr, tiers), 0u)
              << c.name << " window " << w.window << " chain " << w.chain << " detour " << detour << " wide chains "
              << tiers;
}

TEST(MatchFinderTest, ShortInputsAndTheLastPositions) {
  for (std::size_t n : {3, 4, 5, 9, 300})
    for (std::uint8_t fill : {0, 7}) {
      Bytes data(n, fill);
      if (fill == 7)
        for (std::size_t i = 0; i < n; i += 4) data[i] = static_cast<std::uint8_t>(i);
      EXPECT_EQ(compare_walks(data, {32768, 4096, 258}, 0, 9), 0u) << n;
    }
}

TEST(MatchFinderTest, FindersSharingAThreadKeepTheirOwnTables) {
  // A thread keeps the tables of its last small finder: a finder made while another is alive, one
  // made after a larger input and one after a smaller input must each still walk like the plain
  // chains, with nothing of the earlier finder's positions left in their tables.
  const Bytes small = structured_bytes(3'000, 11);
  const Bytes other = random_bytes(9'000, 12);
  const Bytes large = structured_bytes(40'000, 13);
  const Walk w{32768, 4096, 258};
  EXPECT_EQ(compare_walks(other, w, 0, 1), 0u);
  {
    // Two finders alive at once, stepped in turn: the first takes the kept tables, the second new ones.
    PlainChains plain_a(small, w.window), plain_b(other, w.window);
    MatchFinder a(small, w.window), b(other, w.window);
    std::size_t differ = 0;
    for (std::size_t p = 0; p + 3 <= other.size(); ++p) {
      for (auto [input, finder, plain] : {std::tuple{ByteView(small), &a, &plain_a}, {ByteView(other), &b, &plain_b}}) {
        if (p + 3 > input.size()) continue;
        plain->insert(p);
        finder->insert(p);
        const auto limit = static_cast<std::uint32_t>(std::min<std::size_t>(258, input.size() - p));
        Found got;
        finder->find(p, limit, 2, w.chain, w.nice_length,
                     [&](std::uint32_t len, std::uint32_t distance) { got.emplace_back(len, distance); });
        if (got != plain->find(p, limit, 2, w.chain, w.nice_length)) ++differ;
      }
    }
    EXPECT_EQ(differ, 0u);
  }
  for (const Bytes* input : {&large, &small, &other, &small})
    EXPECT_EQ(compare_walks(*input, w, 0, 2), 0u) << input->size();
  // A finder keeping fewer wide chains leaves the thread's spares of the others as they were, and
  // the next finder keeping all of them must not find that finder's positions missing from them.
  for (std::size_t tiers : {std::size_t{1}, MatchFinder::WIDE_TIERS, std::size_t{0}, MatchFinder::WIDE_TIERS})
    EXPECT_EQ(compare_walks(small, w, 0, 3, nullptr, tiers), 0u) << tiers;
}

// The match tree against every earlier position of the window, nearest first: each match longer
// than all nearer ones, a match as long as the key reported at its full length and ending the list.
Found nearest_matches(ByteView input, std::size_t pos, std::uint32_t window, std::uint32_t key_length) {
  const auto limit = static_cast<std::uint32_t>(std::min<std::size_t>(258, input.size() - pos));
  const std::uint32_t key = std::min(limit, key_length);
  Found found;
  std::uint32_t best = 2;
  for (std::size_t d = 1; d <= pos && d < window; ++d) {
    const std::uint32_t len = match_length(input, pos - d, pos, limit);
    if (std::min(len, key) <= best) continue;
    found.emplace_back(len, static_cast<std::uint32_t>(d));
    best = std::min(len, key);
    if (best == key) break;
  }
  return found;
}

// Positions where a tree of unlimited depth reports other matches than the nearest ones; a tree of
// `depth` positions (and walks stopped after a long match) must report real, increasing matches
// inside the window.
std::size_t compare_tree(ByteView input, std::uint32_t window, std::uint32_t key_length, MatchTree::Tables& tables,
                         std::uint32_t depth = 1u << 30, std::uint32_t long_match = 0,
                         std::uint32_t long_match_depth = 0) {
  MatchTree tree(input, window, depth, key_length, tables, long_match, long_match_depth);
  std::size_t differ = 0;
  for (std::size_t p = 0; p + 3 <= input.size(); ++p) {
    Found got;
    tree.add(p, [&](std::uint32_t len, std::uint32_t distance) { got.emplace_back(len, distance); });
    if (depth == 1u << 30) {
      if (got != nearest_matches(input, p, window, key_length) && differ++ < 3)
        ADD_FAILURE() << "position " << p << ": " << got.size() << " matches";
      continue;
    }
    std::uint32_t last = 2;
    for (auto [len, distance] : got) {
      const bool real = len > last && len <= std::min<std::size_t>(258, input.size() - p) && distance >= 1 &&
                        distance < window && distance <= p && match_length(input, p - distance, p, len) == len;
      if (!real && differ++ < 3) ADD_FAILURE() << "position " << p << ": length " << len << " distance " << distance;
      last = len;
    }
  }
  return differ;
}

TEST(MatchTreeTest, ReportsTheNearestMatchOfEveryLength) {
  struct Case {
    std::string name;
    Bytes data;
  };
  std::vector<Case> cases;
  cases.push_back({"zeros", Bytes(3'000, 0)});
  cases.push_back({"random", random_bytes(6'000, 3)});
  cases.push_back({"structured", structured_bytes(6'000, 4)});
  Bytes runs;
  std::mt19937 rng(5);
  while (runs.size() < 6'000) runs.insert(runs.end(), 1 + rng() % 300, static_cast<std::uint8_t>(rng() % 2));
  cases.push_back({"runs", runs});
  Bytes crowded(6'000);
  for (auto& b : crowded) b = static_cast<std::uint8_t>(rng() % 3);
  cases.push_back({"three values", crowded});
  const auto files = test::corpus_files("png");
  for (std::size_t i = 0; i < std::min<std::size_t>(files.size(), 2); ++i)
    cases.push_back({files[i].filename().string(), filtered_rows(files[i], 6'000)});
  // One set of tables for every tree, as the parser's working memory keeps them between inputs of
  // every size.
  MatchTree::Tables tables;
  for (const Case& c : cases) {
    EXPECT_EQ(compare_tree(c.data, 32768, 258, tables), 0u) << c.name;
    EXPECT_EQ(compare_tree(c.data, 32768, 24, tables, 24), 0u) << c.name << " depth 24";
    EXPECT_EQ(compare_tree(c.data, 32768, 128, tables, 32, 64, 16), 0u) << c.name << " long matches stop at 16";
  }
  for (const Case& c : {cases[2], cases[3], cases[4]})
    for (auto [window, key] : {std::pair{256u, 258u}, {1024u, 32u}, {32768u, 3u}})
      EXPECT_EQ(compare_tree(c.data, window, key, tables), 0u) << c.name << " window " << window << " key " << key;
  for (std::size_t n : {3, 4, 5, 9, 300}) EXPECT_EQ(compare_tree(Bytes(n, 7), 32768, 258, tables), 0u) << n;
}

// A walk that has found a match of at least `long_match` bytes stops at `long_match_depth`
// positions, and only such a walk: the position added last has a 70-byte match at the newest
// position of its hash and a longer one at an older position, which lies one step further down.
TEST(MatchTreeTest, WalkStopsEarlyOnlyAfterALongMatch) {
  const Bytes block = random_bytes(100, 17);
  const Bytes gap(64, 0);
  Bytes input = gap;
  const std::size_t older = input.size();
  input.insert(input.end(), block.begin(), block.end());
  input.insert(input.end(), gap.begin(), gap.end());
  const std::size_t newer = input.size();
  input.insert(input.end(), block.begin(), block.begin() + 70);
  input.push_back(static_cast<std::uint8_t>(block[70] ^ 0x55));
  input.insert(input.end(), gap.begin(), gap.end());
  const std::size_t last = input.size();
  input.insert(input.end(), block.begin(), block.end());
  input.insert(input.end(), gap.begin(), gap.end());
  struct Case {
    std::uint32_t long_match, long_match_depth;
    std::size_t nearest;  // where the longest match reported at `last` starts
  };
  const Case cases[] = {
      {64, 1, newer},  // the 70-byte match stops the walk at the first position
      {71, 1, older},  // a shorter match than long_match leaves the walk its depth
      {64, 2, older},  // the second position is still visited
      {70, 1, newer},  // a match of exactly long_match bytes stops it
      {0, 0, older},   // no stop
  };
  MatchTree::Tables tables;
  for (const Case& c : cases) {
    MatchTree tree(input, 32768, 24, 258, tables, c.long_match, c.long_match_depth);
    Found got;
    for (std::size_t p = 0; p + 3 <= input.size(); ++p) {
      Found found;
      tree.add(p, [&](std::uint32_t len, std::uint32_t distance) { found.emplace_back(len, distance); });
      if (p == last) got = found;
    }
    ASSERT_FALSE(got.empty()) << c.long_match << "/" << c.long_match_depth;
    EXPECT_EQ(got.back().second, last - c.nearest) << c.long_match << "/" << c.long_match_depth;
    if (c.nearest == newer) EXPECT_EQ(got.back().first, 70u);
  }
}

}  // namespace
}  // namespace kelvane::deflate
