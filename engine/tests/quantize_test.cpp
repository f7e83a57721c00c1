#include "quality/quantize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>

#include "base/color.h"
#include "quality/histogram.h"

namespace kelvane::quantize {
namespace {

using histogram::Histogram;
using histogram::WeightedColor;

// The palette distance written out again, as the reference scan uses it.
float reference_distance(float L, float a, float b, float q, const PaletteEntry& e) {
  float m = std::min(q, e.alpha);
  float dL = L - e.L, da = a - e.a, db = b - e.b;
  return (q - e.alpha) * (q - e.alpha) + m * (0.7f * (dL * dL) + 1.5f * (da * da + db * db));
}

// Smallest distance over the entries a query may pick: opaque queries see only opaque entries when
// the palette mixes opaque and other entries.
float exhaustive_best(const Palette& palette, float L, float a, float b, float q) {
  const auto& entries = palette.entries();
  bool any_opaque = false, any_other = false;
  for (const auto& e : entries) (e.alpha_byte() == 255 ? any_opaque : any_other) = true;
  const bool opaque_only = q >= 1.0f && any_opaque && any_other;
  float best = std::numeric_limits<float>::infinity();
  for (const auto& e : entries) {
    if (opaque_only && e.alpha_byte() != 255) continue;
    best = std::min(best, reference_distance(L, a, b, q, e));
  }
  return best;
}

std::uint32_t random_color(std::mt19937& rng, int alpha_kind) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::uint8_t alpha = alpha_kind == 0 ? 255 : alpha_kind == 1 ? static_cast<std::uint8_t>(byte(rng)) : 0;
  if (alpha_kind == 1 && byte(rng) < 128) alpha = 255;
  return pack_rgba(static_cast<std::uint8_t>(byte(rng)), static_cast<std::uint8_t>(byte(rng)),
                   static_cast<std::uint8_t>(byte(rng)), alpha);
}

TEST(PaletteSearch, AgreesWithExhaustiveScanOnRandomPalettes) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int round = 0; round < 120; ++round) {
    const int kind = round % 3;  // all opaque, mixed alpha, all transparent
    const std::size_t size = 1 + rng() % 256;
    std::vector<std::uint32_t> colors;
    for (std::size_t i = 0; i < size; ++i) colors.push_back(random_color(rng, kind));
    if (round % 5 == 0) colors.push_back(colors.front());  // duplicates make exact ties
    colors.resize(std::min<std::size_t>(colors.size(), 256));
    auto palette = Palette::from_colors(colors);
    ASSERT_TRUE(palette);
    for (int k = 0; k < 200; ++k) {
      Oklab q = srgb_to_oklab(static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                              static_cast<std::uint8_t>(rng()));
      const float alphas[] = {1.0f, 0.0f, unit(rng)};
      const float alpha = alphas[k % 3];
      const auto hint = static_cast<std::uint8_t>(rng() % 260);
      const float best = exhaustive_best(*palette, q.L, q.a, q.b, alpha);
      Nearest hinted = palette->nearest_oklab_hinted(q.L, q.a, q.b, hint, alpha);
      Nearest plain = palette->nearest_oklab(q.L, q.a, q.b, alpha);
      for (const Nearest& n : {hinted, plain}) {
        ASSERT_LT(n.index, palette->size());
        ASSERT_EQ(n.distance, best) << "round " << round << " query " << k;
        ASSERT_EQ(reference_distance(q.L, q.a, q.b, alpha, palette->entries()[n.index]), best);
      }
    }
  }
}

TEST(PaletteSearch, IndexOverEqualLightnessMatchesExhaustiveScan) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> coord(-0.3f, 0.3f);
  std::vector<OklabPoint> points;
  for (int i = 0; i < 64; ++i) points.push_back({0.5f, coord(rng), coord(rng), 1.0f});
  OklabIndex index(points);
  for (int k = 0; k < 500; ++k) {
    const float L = 0.3f + 0.4f * static_cast<float>(k % 5) / 4.0f, a = coord(rng), b = coord(rng);
    float best = std::numeric_limits<float>::infinity();
    for (const auto& p : points) best = std::min(best, palette_distance(L, a, b, 1.0f, p.L, p.a, p.b, p.alpha));
    const std::uint16_t start = static_cast<std::uint16_t>(rng() % 64);
    const float seed = palette_distance(L, a, b, 1.0f, points[index.order(start)].L, points[index.order(start)].a,
                                        points[index.order(start)].b, 1.0f);
    EXPECT_EQ(index.search(L, a, b, 1.0f, start, seed).distance, best);
    EXPECT_EQ(index.search(L, a, b, 1.0f, std::nullopt, std::numeric_limits<float>::infinity()).distance, best);
  }
}

TEST(PaletteSearch, BlockSearchMatchesTheWalkIncludingTies) {
  // Coordinates from small sets make many members share lightness and many queries tie exactly.
  std::mt19937 rng(13);
  const float Ls[] = {0.2f, 0.45f, 0.5f, 0.5f, 0.8f}, abs_[] = {-0.1f, 0.0f, 0.1f}, qs[] = {0.0f, 0.5f, 1.0f};
  for (int round = 0; round < 60; ++round) {
    std::vector<OklabPoint> points;
    const std::size_t size = 1 + rng() % 40;
    for (std::size_t i = 0; i < size; ++i)
      points.push_back({Ls[rng() % 5], abs_[rng() % 3], abs_[rng() % 3], round % 2 ? 1.0f : qs[rng() % 3]});
    OklabIndex index(points);
    for (int k = 0; k < 300; ++k) {
      const float L = Ls[rng() % 5] + (k % 4 == 0 ? 0.01f : 0.0f), a = abs_[rng() % 3], b = abs_[rng() % 3];
      const float q = k % 3 == 0 ? 1.0f : qs[rng() % 3];
      std::optional<std::uint16_t> start;
      float seed = std::numeric_limits<float>::infinity();
      if (k % 2) {
        start = static_cast<std::uint16_t>(rng() % size);
        const OklabPoint& s = points[index.order(*start)];
        seed = palette_distance(L, a, b, q, s.L, s.a, s.b, s.alpha);
      }
      SearchResult fast = index.search(L, a, b, q, start, seed);
      SearchResult walk = index.search_walk(L, a, b, q, start, seed);
      ASSERT_EQ(fast.member, walk.member) << "round " << round << " query " << k;
      ASSERT_EQ(fast.distance, walk.distance);
    }
  }
}

// A sample the k-means pass takes as settled keeps its centroid without a search: the search started
// there must give that very answer, and no other centroid may be as near. Fixtures: random centroid
// sets, some with duplicated and nearly coincident members, and samples on the way from a centroid
// to its nearest neighbour just short of where the settled range ends.
TEST(PaletteSearch, SettledSamplesAreTheSearchsOwnAnswer) {
  std::mt19937 rng(23);
  std::uniform_real_distribution<float> L(0.0f, 1.0f), ab(-0.3f, 0.3f), t(0.0f, 1.0f);
  std::size_t settled = 0, checked = 0;
  for (int round = 0; round < 40; ++round) {
    std::vector<OklabPoint> centroids;
    const std::size_t size = 2 + rng() % 255;
    for (std::size_t i = 0; i < size; ++i) centroids.push_back({L(rng), ab(rng), ab(rng), 1.0f});
    if (round % 4 == 1) centroids.push_back(centroids[rng() % size]);
    if (round % 4 == 2) {
      OklabPoint twin = centroids[rng() % size];
      twin.a = std::nextafter(twin.a, 1.0f);
      centroids.push_back(twin);
    }
    const std::vector<double> below = settled_below(centroids);
    ASSERT_EQ(below.size(), centroids.size());
    const OklabIndex index(centroids);
    auto distance = [&](const OklabPoint& s, std::size_t k) {
      const OklabPoint& c = centroids[k];
      return palette_distance(s.L, s.a, s.b, 1.0f, c.L, c.a, c.b, c.alpha);
    };
    for (int query = 0; query < 400; ++query) {
      const auto k = static_cast<std::uint16_t>(rng() % centroids.size());
      OklabPoint s{L(rng), ab(rng), ab(rng), 1.0f};
      if (query % 2) {
        // Towards k's nearest neighbour, up to just short of half the way plus the margin.
        std::size_t nearest = k == 0 ? 1 : 0;
        for (std::size_t j = 0; j < centroids.size(); ++j)
          if (j != k && distance(centroids[j], k) < distance(centroids[nearest], k)) nearest = j;
        const float f = 0.4994f * std::sqrt(t(rng));
        const OklabPoint& c = centroids[k];
        const OklabPoint& n = centroids[nearest];
        s = {c.L + f * (n.L - c.L), c.a + f * (n.a - c.a), c.b + f * (n.b - c.b), 1.0f};
      }
      const float seed = distance(s, k);
      if (!(static_cast<double>(seed) < below[k])) continue;
      ++settled;
      const SearchResult r = index.search(s.L, s.a, s.b, 1.0f, index.rank(k), seed);
      ASSERT_EQ(r.member, k) << "round " << round << " query " << query;
      ASSERT_EQ(r.distance, seed);
      for (std::size_t j = 0; j < centroids.size(); ++j)
        if (j != k) {
          ASSERT_GT(distance(s, j), seed) << "round " << round << " centroid " << j;
        }
      ++checked;
    }
    // Coincident members never settle a sample.
    if (round % 4 == 1) {
      EXPECT_EQ(below.back(), 0.0);
    }
  }
  EXPECT_GT(settled, 2000u);  // the fixtures reach the settled range, edge included
  EXPECT_EQ(checked, settled);

  // A translucent centroid anywhere: the distance is no metric and nothing settles.
  std::vector<OklabPoint> mixed = {{0.2f, 0.0f, 0.0f, 1.0f}, {0.8f, 0.1f, 0.0f, 1.0f}, {0.5f, 0.0f, 0.1f, 0.5f}};
  for (double b : settled_below(mixed)) EXPECT_EQ(b, 0.0);
}

// A hint at distance zero is the answer without a search. That answer must be the one the index's
// search started at the hint gives (index and distance): palettes with several transparent entries
// of different colours, where every transparent query ties them all at zero, and exact duplicates.
TEST(PaletteSearch, HintAtZeroDistanceIsTheStartedSearchsAnswer) {
  const std::uint32_t clear_black = pack_rgba(0, 0, 0, 0), clear_red = pack_rgba(255, 0, 0, 0),
                      clear_grey = pack_rgba(128, 128, 128, 0), half = pack_rgba(40, 90, 200, 128),
                      blue = pack_rgba(10, 20, 230, 255), green = pack_rgba(0, 200, 0, 255);
  struct Row {
    std::vector<std::uint32_t> colours;
    std::uint32_t query;  // its alpha byte is the query's alpha
    std::uint8_t hint;
  };
  const Row rows[] = {
      {{half, clear_red, clear_black, clear_grey}, pack_rgba(250, 250, 250, 0), 1},  // transparent hint, ties
      {{half, clear_red, clear_black, clear_grey}, pack_rgba(0, 0, 0, 0), 3},        // another of the ties
      {{half, clear_red, clear_black, clear_grey}, pack_rgba(0, 0, 0, 0), 0},        // translucent hint: a search
      {{clear_grey, half, clear_black}, pack_rgba(7, 7, 7, 0), 200},                 // past the end: the last
      {{half, clear_red, half}, pack_rgba(40, 90, 200, 128), 2},                     // a duplicate of the query
      {{blue, green, blue, clear_red}, pack_rgba(10, 20, 230, 255), 2},              // opaque, mixed palette
      {{blue, green, blue, clear_red}, pack_rgba(10, 20, 230, 255), 3},              // opaque, transparent hint
      {{blue, green, blue, green}, pack_rgba(0, 200, 0, 255), 1},                    // all opaque
  };
  for (std::size_t r = 0; r < std::size(rows); ++r) {
    const Row& row = rows[r];
    auto palette = Palette::from_colors(row.colours);
    ASSERT_TRUE(palette);
    const auto& entries = palette->entries();
    const PaletteEntry q = PaletteEntry::from_rgba(row.query);
    // The index the palette searches for this query, over the same entries in the same order.
    std::vector<std::uint8_t> members;
    const bool opaque_side = q.alpha >= 1.0f && palette->has_opaque_index();
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (!opaque_side || entries[i].alpha_byte() == 255) members.push_back(static_cast<std::uint8_t>(i));
    std::vector<OklabPoint> points;
    for (std::uint8_t i : members) points.push_back({entries[i].L, entries[i].a, entries[i].b, entries[i].alpha});
    const OklabIndex index(points);
    std::optional<std::uint16_t> start;
    float seed = std::numeric_limits<float>::infinity();
    const std::uint8_t h =
        opaque_side ? row.hint : static_cast<std::uint8_t>(std::min<std::size_t>(row.hint, entries.size() - 1));
    const auto at = std::find(members.begin(), members.end(), h);
    if (at != members.end()) {
      start = index.rank(static_cast<std::uint16_t>(at - members.begin()));
      seed = palette_distance(q.L, q.a, q.b, q.alpha, entries[h].L, entries[h].a, entries[h].b, entries[h].alpha);
    }
    const SearchResult want = index.search(q.L, q.a, q.b, q.alpha, start, seed);
    const Nearest got = palette->nearest_oklab_hinted(q.L, q.a, q.b, row.hint, q.alpha);
    EXPECT_EQ(got.index, members[want.member]) << "row " << r;
    EXPECT_EQ(got.distance, want.distance) << "row " << r;
  }
}

TEST(PaletteSearch, EdgeCases) {
  const std::uint32_t black = pack_rgba(0, 0, 0, 255);
  const std::uint32_t white = pack_rgba(255, 255, 255, 255);
  const std::uint32_t white_half = pack_rgba(255, 255, 255, 128);

  EXPECT_FALSE(Palette::from_colors({}));
  std::vector<std::uint32_t> many(257, black);
  EXPECT_FALSE(Palette::from_colors(many));
  many.resize(256);
  for (std::size_t i = 0; i < 256; ++i) many[i] = pack_rgba(static_cast<std::uint8_t>(i), 0, 0, 255);
  auto full = Palette::from_colors(many);
  ASSERT_TRUE(full);
  ASSERT_EQ(full->size(), 256u);
  for (std::size_t i = 0; i < 256; ++i) EXPECT_EQ(full->entries()[i].color, many[i]);
  EXPECT_FALSE(full->has_opaque_index());
  EXPECT_FALSE(Palette::sort_and_remap(std::vector<PaletteEntry>(257)));

  // Opaque queries see only opaque entries when both kinds exist.
  const std::uint32_t mixed_colors[] = {black, white_half};
  auto mixed = Palette::from_colors(mixed_colors);
  ASSERT_TRUE(mixed && mixed->has_opaque_index());
  Oklab w = srgb_to_oklab(255, 255, 255);
  EXPECT_EQ(mixed->nearest_oklab(w.L, w.a, w.b, 1.0f).index, 0);
  EXPECT_EQ(mixed->nearest_oklab_hinted(w.L, w.a, w.b, 1, 1.0f).index, 0);    // hint naming a translucent entry
  EXPECT_EQ(mixed->nearest_oklab_hinted(w.L, w.a, w.b, 200, 1.0f).index, 0);  // hint outside the palette
  EXPECT_EQ(mixed->nearest_oklab(w.L, w.a, w.b, 0.9f).index, 1);

  // A fully transparent query takes the lowest alpha at distance alpha squared.
  const std::uint32_t alphas[] = {pack_rgba(9, 9, 9, 200), pack_rgba(0, 0, 0, 255), pack_rgba(200, 0, 0, 40)};
  auto by_alpha = Palette::from_colors(alphas);
  Nearest t = by_alpha->nearest_oklab(w.L, w.a, w.b, 0.0f);
  EXPECT_EQ(t.index, 2);
  EXPECT_FLOAT_EQ(t.distance, (40.0f / 255.0f) * (40.0f / 255.0f));

  // The hint wins ties; a hint past the end counts as the last entry.
  std::vector<std::uint32_t> dup(16, pack_rgba(10, 20, 30, 255));
  dup[0] = white;
  auto ties = Palette::from_colors(dup);
  Oklab c = srgb_to_oklab(10, 20, 30);
  EXPECT_EQ(ties->nearest_oklab_hinted(c.L, c.a, c.b, 7, 1.0f).index, 7);
  EXPECT_EQ(ties->nearest_oklab_hinted(c.L, c.a, c.b, 200, 1.0f).index, 15);
  EXPECT_EQ(ties->nearest_oklab_hinted(c.L, c.a, c.b, 3, 1.0f).distance, 0.0f);

  Palette empty = *Palette::sort_and_remap({});
  Nearest none = empty.nearest_oklab_hinted(0.5f, 0.0f, 0.0f, 0, 1.0f);
  EXPECT_EQ(none.index, 0);
  EXPECT_TRUE(std::isinf(none.distance));
}

TEST(PaletteEntry, FromOklabRoundTripsByteColours) {
  for (int r = 0; r < 256; r += 15)
    for (int g = 0; g < 256; g += 15)
      for (int b = 0; b < 256; b += 17)
        for (int a : {0, 1, 128, 254, 255}) {
          PaletteEntry e =
              PaletteEntry::from_rgba(pack_rgba(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                                static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(a)));
          ASSERT_EQ(PaletteEntry::from_oklab(e.L, e.a, e.b, e.alpha), e) << r << "," << g << "," << b << "," << a;
        }
  // Out-of-gamut and out-of-range inputs clamp to byte colours.
  EXPECT_EQ(PaletteEntry::from_oklab(2.0f, 0.0f, 0.0f, 7.0f).color, pack_rgba(255, 255, 255, 255));
  EXPECT_EQ(PaletteEntry::from_oklab(-1.0f, 0.0f, 0.0f, -1.0f).color, 0u);
  EXPECT_EQ(PaletteEntry::from_oklab(NAN, NAN, NAN, NAN).color, 0u);
}

// ---- Quantisation -------------------------------------------------------------------------------

Histogram histogram_of(const std::vector<WeightedColor>& colors) {
  Histogram h;
  for (const auto& c : colors) h.add_color(c.color, c.count);
  return h;
}

std::vector<WeightedColor> random_colors(std::mt19937& rng, std::size_t n, std::uint8_t alpha) {
  std::set<std::uint32_t> seen;
  std::vector<WeightedColor> out;
  while (out.size() < n) {
    std::uint32_t c = pack_rgba(static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                                static_cast<std::uint8_t>(rng()), alpha);
    if (seen.insert(c).second) out.push_back({c, 1 + static_cast<std::uint32_t>(rng() % 50)});
  }
  return out;
}

struct ClassCounts {
  std::size_t transparent = 0, translucent = 0, opaque = 0;
};
ClassCounts classes_of(const Palette& p) {
  ClassCounts c;
  for (const auto& e : p.entries()) {
    if (e.alpha_byte() == 0)
      ++c.transparent;
    else if (e.alpha_byte() == 255)
      ++c.opaque;
    else
      ++c.translucent;
  }
  return c;
}

TEST(Quantize, FewColoursBecomeThePaletteInHistogramOrder) {
  std::mt19937 rng(3);
  auto colors = random_colors(rng, 11, 255);
  colors.push_back({0, 5});  // transparent pixels
  Histogram h = histogram_of(colors);
  Palette p = quantize(h, {0.0001f, 16, 16});
  const auto listed = h.to_weighted_colors();
  ASSERT_EQ(p.size(), 12u);
  for (std::size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(p.entries()[i].color, listed[i].color);

  // Equal colour bytes with different alpha stay apart.
  Histogram pair;
  pair.add_color(pack_rgba(1, 2, 3, 255), 1);
  pair.add_color(pack_rgba(1, 2, 3, 128), 1);
  EXPECT_EQ(quantize(pair, {0.0001f, 256, 16}).size(), 2u);
}

TEST(Quantize, RefusesWhatNoCallerPasses) {
  EXPECT_THROW(quantize(Histogram{}, {0.0001f, 256, 16}), InternalFault);
  std::mt19937 rng(5);
  Histogram big = histogram_of(random_colors(rng, 300, 255));
  EXPECT_THROW(quantize(big, {0.0001f, 300, 16}), InternalFault);
  EXPECT_LE(quantize(big, {0.0001f, 299, 16}).size(), 256u);
}

TEST(Quantize, CapAndClassShares) {
  std::mt19937 rng(9);
  struct Case {
    const char* name;
    std::size_t opaque, translucent;
    bool transparent;
    double opaque_share;  // of the non-transparent weight
    std::uint16_t max;
    ClassCounts expected;
  };
  const Case cases[] = {
      {"opaque only", 600, 0, false, 1.0, 256, {0, 0, 256}},
      {"max above 256", 1200, 0, false, 1.0, 1000, {0, 0, 256}},
      {"target 8 minimums", 100, 100, false, 0.99, 8, {0, 6, 2}},
      {"weight share", 300, 50, true, 0.95, 256, {1, 16, 239}},
      {"target 1 reserves nothing", 50, 50, true, 0.5, 1, {0, 0, 1}},
      {"max 0 counts as 1", 50, 0, true, 1.0, 0, {0, 0, 1}},
      {"transparent and 16", 40, 40, true, 0.5, 16, {1, 12, 3}},
  };
  for (const Case& c : cases) {
    std::vector<WeightedColor> colors = random_colors(rng, c.opaque, 255);
    auto translucent = random_colors(rng, c.translucent, 100);
    // Scale the translucent counts so that the classes carry the stated weight shares.
    double wo = 0;
    for (const auto& x : colors) wo += x.count;
    const double wt_target = c.opaque_share >= 1.0 ? 0.0 : wo * (1.0 - c.opaque_share) / c.opaque_share;
    for (auto& x : translucent) {
      x.count = static_cast<std::uint32_t>(std::max(1.0, std::round(wt_target / static_cast<double>(c.translucent))));
      x.color = (x.color & 0x00FFFFFFu) | static_cast<std::uint32_t>(1 + rng() % 254) << 24;
      colors.push_back(x);
    }
    if (c.transparent) colors.push_back({0, 1000});
    Palette p = quantize(histogram_of(colors), {0.0001f, c.max, 16});
    ClassCounts got = classes_of(p);
    EXPECT_EQ(got.transparent, c.expected.transparent) << c.name;
    EXPECT_EQ(got.translucent, c.expected.translucent) << c.name;
    EXPECT_EQ(got.opaque, c.expected.opaque) << c.name;
    // The transparent entry comes first, then the translucent class, then the opaque class.
    const auto& e = p.entries();
    if (got.transparent) {
      EXPECT_EQ(e[0].color, 0u) << c.name;
    }
    for (std::size_t i = got.transparent; i < got.transparent + got.translucent; ++i) {
      EXPECT_NE(e[i].alpha_byte(), 0) << c.name;
      EXPECT_NE(e[i].alpha_byte(), 255) << c.name;
    }
    for (std::size_t i = got.transparent + got.translucent; i < e.size(); ++i) EXPECT_EQ(e[i].alpha_byte(), 255);
  }
}

TEST(Quantize, EqualColourWithDifferentAlphaNeverShareAnEntry) {
  // 400 colour bytes, each both opaque and at alpha 128: squeezed into 32 entries, every colour's
  // nearest entry still has its own alpha class.
  std::mt19937 rng(21);
  std::vector<WeightedColor> colors = random_colors(rng, 400, 255);
  const std::size_t n = colors.size();
  for (std::size_t i = 0; i < n; ++i) colors.push_back({(colors[i].color & 0x00FFFFFFu) | 128u << 24, colors[i].count});
  Palette p = quantize(histogram_of(colors), {0.0001f, 32, 16});
  for (const auto& c : colors) {
    Oklab lab = srgb_to_oklab(c.red(), c.green(), c.blue());
    Nearest nn = p.nearest_oklab(lab.L, lab.a, lab.b, static_cast<float>(c.alpha()) / 255.0f);
    EXPECT_EQ(p.entries()[nn.index].alpha_byte() == 255, c.alpha() == 255);
  }
}

WeightedColor grey(std::uint8_t v, std::uint32_t count) { return {pack_rgba(v, v, v, 255), count}; }

TEST(MedianCut, SplitsAtTheWeightedMedianAndNeverSplitsAPoint) {
  // Heavy dark sample first: the walk stops after it (10 >= 6), so dark stands alone.
  auto heavy_first = median_cut(std::vector{grey(10, 10), grey(120, 1), grey(240, 1)}, 2);
  ASSERT_EQ(heavy_first.size(), 2u);
  EXPECT_EQ(heavy_first[0].color, grey(10, 1).color);
  // Heavy light sample last: the walk passes all three (k = 3), clamped to split point 2.
  auto heavy_last = median_cut(std::vector{grey(10, 1), grey(120, 1), grey(240, 10)}, 2);
  ASSERT_EQ(heavy_last.size(), 2u);
  EXPECT_EQ(heavy_last[1].color, grey(240, 1).color);

  // One colour (scores 0) is never split, whatever the budget.
  EXPECT_EQ(median_cut(std::vector{grey(50, 3)}, 16).size(), 1u);
  EXPECT_TRUE(median_cut({}, 16).empty());
  std::mt19937 rng(1);
  auto colors = random_colors(rng, 1000, 255);
  EXPECT_EQ(median_cut(colors, 0).size(), 1u);
  EXPECT_EQ(median_cut(colors, 300).size(), 256u);
}

TEST(BuildClassPalette, RefinementNeverRaisesTheCostAndPassesZeroKeepsMedianCut) {
  std::mt19937 rng(17);
  for (int round = 0; round < 4; ++round) {
    auto colors = random_colors(rng, 2000, 255);
    const auto samples = to_oklab_samples(colors);
    auto start = median_cut(colors, 24);
    auto unrefined = build_class_palette(colors, 24, true, 0, 0.0001f);
    EXPECT_EQ(unrefined, start);
    auto refined = build_class_palette(colors, 24, true, 16, 0.0001f);
    EXPECT_LE(refined.size(), 24u);
    EXPECT_LE(palette_cost(samples, refined), palette_cost(samples, start));
  }
  // Translucent class entries are kept off alpha 0 and 255, with their colour bytes.
  std::vector<WeightedColor> edge = {{pack_rgba(9, 8, 7, 255), 1}, {pack_rgba(200, 9, 9, 0), 1}};
  auto fixed = build_class_palette(edge, 2, false, 0, 0.0001f);
  ASSERT_EQ(fixed.size(), 2u);
  EXPECT_EQ(fixed[0].color, pack_rgba(9, 8, 7, 254));
  EXPECT_EQ(fixed[1].color, pack_rgba(200, 9, 9, 1));
  auto opaque = build_class_palette(std::vector{WeightedColor{pack_rgba(9, 9, 9, 77), 1}}, 4, true, 16, 0.0001f);
  ASSERT_EQ(opaque.size(), 1u);
  EXPECT_EQ(opaque[0].color, pack_rgba(9, 9, 9, 255));
  EXPECT_TRUE(build_class_palette(edge, 0, false, 16, 0.0001f).empty());
}

TEST(Quantize, SamePaletteOnEveryRun) {
  std::mt19937 rng(99);
  auto colors = random_colors(rng, 3000, 255);
  Palette a = quantize(histogram_of(colors), {0.0001f, 64, 16});
  Palette b = quantize(histogram_of(colors), {0.0001f, 64, 16});
  EXPECT_EQ(a.entries(), b.entries());
}

}  // namespace
}  // namespace kelvane::quantize
