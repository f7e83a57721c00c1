#include "quality/quantize_cells.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/color.h"
#include "quality/quantize_memo.h"

namespace kelvane::quantize {
namespace {

std::uint32_t bits_of(float v) {
  std::uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

struct Shape {
  const char* name;
  std::size_t size;
  int alpha_kind;   // 0 all opaque, 1 mixed, 2 none opaque
  int spread;       // byte range around the centre colour: 255 the whole cube, small values a cluster
  bool duplicates;  // every other entry repeated, so that exact ties are everywhere
};

std::vector<std::uint32_t> palette_colours(std::mt19937& rng, const Shape& s) {
  std::uniform_int_distribution<int> offset(-s.spread, s.spread);
  const int centre[3] = {static_cast<int>(rng() % 256), static_cast<int>(rng() % 256), static_cast<int>(rng() % 256)};
  std::vector<std::uint32_t> colours;
  while (colours.size() < s.size) {
    std::uint8_t c[3];
    for (int k = 0; k < 3; ++k)
      c[k] = static_cast<std::uint8_t>(s.spread >= 255 ? rng() % 256 : std::clamp(centre[k] + offset(rng), 0, 255));
    std::uint8_t alpha = 255;
    if (s.alpha_kind == 2 || (s.alpha_kind == 1 && rng() % 3 == 0)) alpha = static_cast<std::uint8_t>(rng() % 255);
    colours.push_back(pack_rgba(c[0], c[1], c[2], alpha));
    if (s.duplicates && colours.size() < s.size) colours.push_back(colours.back());
  }
  return colours;
}

// Queries of every kind the lookups meet: pixel colours, dithered linear targets, the entries'
// own coordinates (exact ties with duplicates) and tiny steps off them, colours far outside the
// palette and values that are not numbers, with opaque and other alphas and any hint.
void expect_same_answers(const Palette& palette, std::mt19937& rng, const std::string& what) {
  CellSearch cells(palette);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f), wide(-0.6f, 1.6f);
  const auto& entries = palette.entries();
  for (int k = 0; k < 6000; ++k) {
    float L, a, b;
    const int kind = k % 6;
    if (kind == 0) {
      const Oklab q = srgb_to_oklab(static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                                    static_cast<std::uint8_t>(rng()));
      L = q.L, a = q.a, b = q.b;
    } else if (kind == 1) {
      const Oklab q = linear_to_oklab(unit(rng), unit(rng), unit(rng));
      L = q.L, a = q.a, b = q.b;
    } else if (kind == 2 || kind == 3) {
      const PaletteEntry& e = entries[rng() % entries.size()];
      const float step = kind == 2 ? 0.0f : std::ldexp(static_cast<float>(static_cast<int>(rng() % 9) - 4), -20);
      L = e.L + step, a = e.a - step, b = e.b + step * static_cast<float>(rng() % 3);
    } else if (kind == 4) {
      const Oklab q = linear_to_oklab(unit(rng), unit(rng), unit(rng));
      const PaletteEntry& e = entries[rng() % entries.size()];
      // Halfway between a colour and an entry: near the cells' borders of that entry's region.
      L = 0.5f * (q.L + e.L), a = 0.5f * (q.a + e.a), b = 0.5f * (q.b + e.b);
    } else {
      L = wide(rng), a = wide(rng) - 0.5f, b = wide(rng) - 0.5f;
      if (k % 60 == 5) L = std::numeric_limits<float>::quiet_NaN();
    }
    // Opaque mostly; else any alpha, transparent, or an entry's own alpha (exact ties in alpha).
    const int alpha_kind = k % 7;
    const float alpha = alpha_kind == 6   ? unit(rng)
                        : alpha_kind == 5 ? 0.0f
                        : alpha_kind == 4 ? entries[rng() % entries.size()].alpha
                                          : 1.0f;
    const auto hint = static_cast<std::uint8_t>(k % 5 == 0 ? rng() % 256 : rng() % entries.size());
    const Nearest want = palette.nearest_oklab_hinted(L, a, b, hint, alpha);
    const Nearest got = cells.nearest(L, a, b, hint, alpha);
    ASSERT_EQ(got.index, want.index) << what << " query " << k << " at " << L << " " << a << " " << b;
    ASSERT_EQ(bits_of(got.distance), bits_of(want.distance)) << what << " query " << k;
    const Nearest lanes = cells.nearest_lanes(_mm_setr_ps(L, a, b, 0.0f), hint, alpha);
    ASSERT_EQ(lanes.index, want.index) << what << " query " << k << " in lanes";
    ASSERT_EQ(bits_of(lanes.distance), bits_of(want.distance)) << what << " query " << k << " in lanes";
  }
}

TEST(CellSearch, AnswersExactlyAsThePaletteSearch) {
  const Shape shapes[] = {
      {"one entry", 1, 0, 255, false},
      {"two entries", 2, 0, 255, false},
      {"full cube, 256", 256, 0, 255, false},
      {"photo cluster, 256", 256, 0, 24, false},
      {"tight cluster, 64", 64, 0, 3, false},
      {"cluster with duplicates", 200, 0, 16, true},
      {"cube with duplicates", 40, 0, 255, true},
      {"mixed alpha", 180, 1, 255, false},
      {"mixed alpha, duplicates", 120, 1, 30, true},
      {"no opaque entry", 50, 2, 255, false},
      {"no opaque entry, 256 in a cluster", 256, 2, 20, false},
      {"no opaque entry, duplicates", 120, 2, 40, true},
  };
  std::mt19937 rng(79);
  for (const Shape& s : shapes)
    for (int round = 0; round < 4; ++round) {
      auto palette = Palette::from_colors(palette_colours(rng, s));
      ASSERT_TRUE(palette);
      expect_same_answers(*palette, rng, std::string(s.name) + " round " + std::to_string(round));
    }
}

TEST(CellSearch, EqualLightnessAndGreyPalettes) {
  // Entries on one lightness or along the grey axis: the grid is flat along some axes.
  std::vector<std::uint32_t> greys, reds;
  for (int v = 0; v < 256; v += 5)
    greys.push_back(
        pack_rgba(static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v), 255));
  for (int v = 0; v < 256; v += 64) reds.push_back(pack_rgba(200, static_cast<std::uint8_t>(v), 40, 255));
  reds.push_back(reds.front());
  std::mt19937 rng(5);
  for (const auto* colours : {&greys, &reds}) {
    auto palette = Palette::from_colors(*colours);
    ASSERT_TRUE(palette);
    expect_same_answers(*palette, rng, colours == &greys ? "greys" : "reds");
  }
}

TEST(DistanceMemo, RemembersThePaletteDistanceWhateverHintFoundIt) {
  // The dithering pass remembers a pixel colour's smallest palette distance from the first search
  // and reuses it under other hints; a fresh search with any hint must give the same distance.
  std::mt19937 rng(17);
  const Shape shapes[] = {
      {"opaque", 90, 0, 40, true}, {"mixed", 120, 1, 255, true}, {"none opaque", 30, 2, 255, false}};
  for (const Shape& s : shapes) {
    auto palette = Palette::from_colors(palette_colours(rng, s));
    ASSERT_TRUE(palette);
    CellSearch cells(*palette);
    DistanceMemo memo;
    // Few colours, so most lookups find the colour remembered; some share a slot with another.
    std::vector<std::uint32_t> colours;
    for (int k = 0; k < 300; ++k) {
      const auto alpha = static_cast<std::uint8_t>(k % 4 == 0 ? rng() % 256 : 255);
      colours.push_back(pack_rgba(static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                                  static_cast<std::uint8_t>(rng()), alpha));
    }
    int remembered = 0;
    for (int k = 0; k < 20000; ++k) {
      const std::uint32_t c = colours[rng() % colours.size()];
      const PaletteEntry e = PaletteEntry::from_rgba(c);
      const auto hint = static_cast<std::uint8_t>(rng() % palette->size());
      const float fresh = palette->nearest_oklab_hinted(e.L, e.a, e.b, hint, e.alpha).distance;
      float d = memo.find(c);
      if (d < 0.0f) {
        d = cells.nearest(e.L, e.a, e.b, static_cast<std::uint8_t>(rng() % 256), e.alpha).distance;
        memo.store(c, d);
      } else {
        ++remembered;
      }
      ASSERT_EQ(bits_of(d), bits_of(fresh)) << s.name << " colour " << std::hex << c;
    }
    EXPECT_GT(remembered, 10000) << s.name;
  }
}

}  // namespace
}  // namespace kelvane::quantize
