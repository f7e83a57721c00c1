// The posterisation counts of palette candidates against a plain per-pixel form of the same rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>
#include <vector>

#include "quality/quality.h"
#include "rgba_fixture.h"

namespace kelvane::quality {
namespace {

using test::image_of;
using test::set_pixel;

int plain_over_white(const std::uint8_t* p, int c) {
  if (p[3] == 255) return p[c];
  const std::uint32_t a = p[3];
  return static_cast<int>((p[c] * a + (255 - a) * 255 + 127) / 255);
}

int plain_step(const std::uint8_t* p, const std::uint8_t* q) {
  int most = 0;
  for (int c = 0; c < 3; ++c) most = std::max(most, std::abs(plain_over_white(p, c) - plain_over_white(q, c)));
  return most;
}

// Every tile measured in full, source and candidate side by side, pair by pair.
PosterisationStats plain_stats(const RgbaImage& s, const RgbaImage& c) {
  PosterisationStats out;
  const std::uint32_t w = s.width, h = s.height, T = POSTERISATION_TILE;
  auto at = [&](const RgbaImage& img, std::uint32_t x, std::uint32_t y) {
    return img.rgba.data() + (std::size_t{y} * w + x) * 4;
  };
  for (std::uint32_t ty = 0; ty + T <= h; ty += T)
    for (std::uint32_t tx = 0; tx + T <= w; tx += T) {
      int source_most = 0, candidate_most = 0;
      std::uint32_t moving = 0, flattened = 0;
      std::array<int, 3> low{255, 255, 255}, high{0, 0, 0};
      for (std::uint32_t y = ty; y < ty + T; ++y)
        for (std::uint32_t x = tx; x < tx + T; ++x) {
          for (std::size_t k = 0; k < 3; ++k) {
            low[k] = std::min(low[k], plain_over_white(at(s, x, y), static_cast<int>(k)));
            high[k] = std::max(high[k], plain_over_white(at(s, x, y), static_cast<int>(k)));
          }
          for (int dir = 0; dir < 2; ++dir) {
            const std::uint32_t nx = dir == 0 ? x + 1 : x, ny = dir == 0 ? y : y + 1;
            if (nx >= tx + T || ny >= ty + T) continue;
            const int e = plain_step(at(s, x, y), at(s, nx, ny));
            const int f = plain_step(at(c, x, y), at(c, nx, ny));
            source_most = std::max(source_most, e);
            if (e <= POSTERISATION_SMOOTH_STEP) candidate_most = std::max(candidate_most, f - e);
            if (e >= 1) {
              ++moving;
              flattened += f == 0 ? 1 : 0;
            }
          }
        }
      int range = 0;
      for (std::size_t k = 0; k < 3; ++k) range = std::max(range, high[k] - low[k]);
      if (source_most > POSTERISATION_SMOOTH_STEP || range < POSTERISATION_MIN_RANGE) continue;
      ++out.gradient_tiles;
      if (candidate_most >= POSTERISATION_NEW_STEP && flattened * 2 >= moving) ++out.banded_tiles;
    }
  return out;
}

std::uint32_t clamped_rgba(int r, int g, int b, std::uint8_t a) {
  auto ch = [](int v) { return static_cast<std::uint32_t>(std::clamp(v, 0, 255)); };
  return ch(r) | ch(g) << 8 | ch(b) << 16 | std::uint32_t{a} << 24;
}

// Tiles of the source each a ramp of its own slope, chosen so that steps of exactly the smooth
// limit and ranges of exactly the minimum occur (some translucent, some with one textured pixel);
// the candidate snaps a tile's channels to a grid of `step` levels, adds noise or keeps it.
std::pair<RgbaImage, RgbaImage> fixture(std::uint32_t w, std::uint32_t h, int step, unsigned seed) {
  std::mt19937 rng(seed);
  RgbaImage s = image_of(w, h), c = image_of(w, h);
  const int slopes[] = {0, 3, 4, 5, 15, 30, 45, 60};  // fifteenths of a level a pixel
  const std::uint32_t T = POSTERISATION_TILE, tiles_x = (w + T - 1) / T, tiles = tiles_x * ((h + T - 1) / T);
  std::vector<std::array<int, 5>> tile(tiles);
  for (auto& t : tile)
    t = {slopes[rng() % 8], slopes[rng() % 8], static_cast<int>(rng() % 180) + 20, static_cast<int>(rng() % 4),
         static_cast<int>(rng() % 3)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const auto& t = tile[(y / T) * tiles_x + x / T];
      const int dx = static_cast<int>(x % T), dy = static_cast<int>(y % T);
      int r = t[2] + t[0] * dx / 15, g = t[2] / 2 + t[1] * dy / 15, b = 90 + t[0] * dy / 15;
      if (t[3] == 3 && dx == 7 && dy == 7) r += 40;  // one textured pixel
      const auto a = static_cast<std::uint8_t>(t[3] == 1 ? 140 : 255);
      set_pixel(s, x, y, clamped_rgba(r, g, b, a));
      auto snap = [&](int v) {
        return t[4] == 0 ? v : t[4] == 1 ? v / step * step : v + static_cast<int>(rng() % 5) - 2;
      };
      set_pixel(c, x, y, clamped_rgba(snap(r), snap(g), snap(b), a));
    }
  return {s, c};
}

TEST(Posterisation, CountsEqualThePlainForm) {
  struct Case {
    std::uint32_t w, h;
    int step;
    unsigned seed;
  };
  const Case cases[] = {{160, 96, 8, 1}, {203, 77, 6, 2}, {16, 16, 12, 3}, {37, 15, 8, 4}, {250, 130, 5, 5}};
  bool some_banded = false;
  for (const Case& k : cases) {
    const auto [s, c] = fixture(k.w, k.h, k.step, k.seed);
    const PosterisationStats want = plain_stats(s, c), got = posterisation_stats(s, c);
    EXPECT_EQ(got.gradient_tiles, want.gradient_tiles) << k.w << "x" << k.h;
    EXPECT_EQ(got.banded_tiles, want.banded_tiles) << k.w << "x" << k.h;
    const PosterisationStats self = posterisation_stats(s, s);
    EXPECT_EQ(self.banded_tiles, 0u);
    EXPECT_EQ(self.gradient_tiles, want.gradient_tiles);
    some_banded = some_banded || (want.banded_tiles > 0 && want.banded_tiles < want.gradient_tiles);
  }
  EXPECT_TRUE(some_banded);  // the fixtures reach both outcomes
  const auto [s, c] = fixture(64, 64, 8, 6);
  const auto [other, unused] = fixture(64, 48, 8, 6);
  EXPECT_EQ(posterisation_stats(s, other).gradient_tiles, 0u);  // different sizes: nothing counted
}

// A prepared reference (its gradient tiles known, or judged on the way) counts the same on any number
// of threads, and the palette score against it is the plain one bit for bit; the larger fixtures
// span several bands of tile rows and pixels enough for the threads to be used.
TEST(Posterisation, PreparedReferenceCountsTheSameOnAnyThreads) {
  struct Case {
    std::uint32_t w, h;
    int step;
    unsigned seed;
  };
  const Case cases[] = {{160, 96, 8, 1}, {250, 130, 5, 5}, {530, 420, 8, 7}, {611, 333, 6, 8}};
  for (const Case& k : cases) {
    const auto [s, c] = fixture(k.w, k.h, k.step, k.seed);
    const PosterisationStats want = plain_stats(s, c);
    const auto plain_score = perceptual_score_palette(s, c);
    ASSERT_TRUE(plain_score);
    for (const auto use : {PreparedReference::Use::Any, PreparedReference::Use::Palette}) {
      const PreparedReference prepared(s, 3, use);
      EXPECT_EQ(prepared.gradient_tiles().empty(), use == PreparedReference::Use::Any);
      for (const std::size_t threads : {1u, 2u, 5u}) {
        const PosterisationStats got = posterisation_stats(prepared, c, threads);
        EXPECT_EQ(got.gradient_tiles, want.gradient_tiles) << k.w << "x" << k.h << " on " << threads;
        EXPECT_EQ(got.banded_tiles, want.banded_tiles) << k.w << "x" << k.h << " on " << threads;
        ScoreScratch scratch;
        scratch.set_threads(threads);
        const auto score = perceptual_score_palette(prepared, c, scratch);
        ASSERT_TRUE(score);
        EXPECT_EQ(*score, *plain_score) << k.w << "x" << k.h << " on " << threads;
      }
    }
  }
  const auto [s, c] = fixture(64, 64, 8, 6);
  const auto [other, unused] = fixture(64, 48, 8, 6);
  const PreparedReference prepared(s, 1, PreparedReference::Use::Palette);
  EXPECT_EQ(posterisation_stats(prepared, other, 2).gradient_tiles, 0u);  // different sizes: nothing counted
  ScoreScratch scratch;
  EXPECT_FALSE(perceptual_score_palette(prepared, other, scratch));
}

}  // namespace
}  // namespace kelvane::quality
