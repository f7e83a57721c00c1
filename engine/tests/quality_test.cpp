// Perceptual metrics: identities, hand-computable cases that pin the constants and gates, size
// refusals, and the score's fall with rising noise on real photos.
#include "quality/quality.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/color.h"
#include "libjpeg_reader.h"
#include "png_path_test_support.h"
#include "test_support.h"

namespace kelvane::quality {
namespace {

RgbaImage solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                std::uint8_t a = 255) {
  RgbaImage img;
  img.width = w;
  img.height = h;
  img.rgba.resize(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < img.pixel_count(); ++i) {
    img.rgba[i * 4] = r;
    img.rgba[i * 4 + 1] = g;
    img.rgba[i * 4 + 2] = b;
    img.rgba[i * 4 + 3] = a;
  }
  return img;
}

// An opaque grey image whose level is a function of the position.
RgbaImage grey(std::uint32_t w, std::uint32_t h, const std::function<int(std::uint32_t, std::uint32_t)>& level) {
  RgbaImage img = solid(w, h, 0, 0, 0);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      auto v = static_cast<std::uint8_t>(std::clamp(level(x, y), 0, 255));
      std::uint8_t* p = &img.rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      p[0] = p[1] = p[2] = v;
    }
  }
  return img;
}

// A colourful, translucent test pattern with partial blocks on both edges.
RgbaImage pattern(std::uint32_t w, std::uint32_t h, bool translucent) {
  RgbaImage img = solid(w, h, 0, 0, 0);
  std::mt19937 rng(7);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &img.rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 3 + y);
      p[1] = static_cast<std::uint8_t>(200 - y * 2 + (rng() % 9));
      p[2] = static_cast<std::uint8_t>((x * y) % 256);
      p[3] = translucent ? static_cast<std::uint8_t>(255 - (x * 5) % 200) : 255;
    }
  }
  return img;
}

RgbaImage with_noise(const RgbaImage& src, int strength, unsigned seed) {
  RgbaImage out = src;
  std::mt19937 rng(seed);
  for (std::size_t i = 0; i < out.rgba.size(); ++i) {
    if (i % 4 == 3 || strength == 0) continue;
    int delta = static_cast<int>(rng() % static_cast<unsigned>(2 * strength + 1)) - strength;
    out.rgba[i] = static_cast<std::uint8_t>(std::clamp(out.rgba[i] + delta, 0, 255));
  }
  return out;
}

// Decodes a JPEG at 1/8 scale (the metrics only need a photo's texture, not its full size).
std::optional<RgbaImage> decode_jpeg_eighth(const Bytes& data) {
  auto decoded = test::libjpeg_read(data, test::LibjpegColour::Rgba, 8);
  if (!decoded) return std::nullopt;
  return RgbaImage{std::move(decoded->pixels), decoded->width, decoded->height};
}

// SSIM of one channel for two constant blocks: the variance terms vanish.
double constant_ssim(double x, double y) { return (2 * x * y + 0.0001) / (x * x + y * y + 0.0001); }

double constant_block_value(Oklab p, Oklab q) {
  return 0.8 * constant_ssim(p.L, q.L) +
         0.1 * (constant_ssim(p.a + 0.5f, q.a + 0.5f) + constant_ssim(p.b + 0.5f, q.b + 0.5f));
}

double distance(const Oklab& p, const Oklab& q) {
  double dl = p.L - q.L, da = p.a - q.a, db = p.b - q.b;
  return std::sqrt(dl * dl + da * da + db * db);
}

TEST(PerceptualScore, IdenticalImagesScoreOne) {
  for (auto [w, h, translucent] :
       {std::tuple{64u, 48u, false}, std::tuple{37u, 29u, true}, std::tuple{130u, 9u, true}}) {
    RgbaImage img = pattern(w, h, translucent);
    GrainMap map = grain_map(img);
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    EXPECT_NEAR(*block_ssim(img, img, WHITE_BACKGROUND), 1.0, 1e-9);
    EXPECT_NEAR(*perceptual_score(img, img), 1.0, 1e-9);
    EXPECT_NEAR(*perceptual_score_with_grain(img, img, map), 1.0, 1e-9);
    EXPECT_NEAR(*perceptual_score_webp(img, img, map), 1.0, 1e-9);
  }
}

TEST(PerceptualScore, EmptyImagesScoreOne) {
  RgbaImage empty = solid(0, 5, 0, 0, 0);
  EXPECT_EQ(*block_ssim(empty, empty, WHITE_BACKGROUND), 1.0);
  EXPECT_EQ(*perceptual_score(empty, empty), 1.0);
  EXPECT_TRUE(block_means(empty, WHITE_BACKGROUND).means.empty());
}

TEST(PerceptualScore, SizeMismatchIsRefusedWithEachMetricsText) {
  RgbaImage a = solid(100, 80, 1, 2, 3);
  RgbaImage b = solid(80, 100, 1, 2, 3);
  GrainMap map = grain_map(a);
  const std::string ssim = "SSIM 输入尺寸不一致：100x80 vs 80x100";
  const std::string banding = "色带检测输入尺寸不一致：100x80 vs 80x100";
  struct Case {
    const char* name;
    Result<double> result;
    std::string message;
  };
  Case cases[] = {
      {"perceptual_score", perceptual_score(a, b), ssim},
      {"block_ssim", block_ssim(a, b, WHITE_BACKGROUND), ssim},
      {"banding_external", banding_external(a, b), banding},
      {"blockiness_score", blockiness_score(a, b), "块状检测输入尺寸不一致：100x80 vs 80x100"},
      {"grain_penalty", grain_penalty(map, b), "颗粒度量输入尺寸不一致：100x80 vs 80x100"},
      {"perceptual_score_with_grain", perceptual_score_with_grain(a, b, map), ssim},
      {"perceptual_score_webp", perceptual_score_webp(a, b, map), ssim},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.result.has_value());
    EXPECT_EQ(c.result.error().kind, EngineError::Kind::Unsupported);
    EXPECT_EQ(c.result.error().message(), c.message);
  }
  auto stats = block_stats(a, b, WHITE_BACKGROUND);
  ASSERT_FALSE(stats.has_value());
  EXPECT_EQ(stats.error().message(), banding);
}

TEST(PerceptualScore, ShortPixelBufferIsAnInternalFaultNotARead) {
  RgbaImage a = solid(20, 20, 9, 9, 9);
  RgbaImage b = a;
  b.rgba.resize(b.rgba.size() - 4);
  EXPECT_THROW((void)perceptual_score(a, b), std::invalid_argument);
  EXPECT_THROW((void)grain_map(b), std::invalid_argument);
}

TEST(BlockSsim, ConstantBlocksFollowTheClosedFormAndPartialBlocksWeighAlike) {
  // 12 x 8: one full block and one 4-wide block, each a constant colour in X and in Y.
  RgbaImage x = solid(12, 8, 120, 80, 40);
  RgbaImage y = x;
  for (std::uint32_t row = 0; row < 8; ++row) {
    for (std::uint32_t col = 0; col < 12; ++col) {
      std::uint8_t* p = &y.rgba[(row * 12 + col) * 4];
      if (col < 8) {
        p[0] = 60, p[1] = 90, p[2] = 200;
      } else {
        p[0] = 250, p[1] = 10, p[2] = 30;
      }
    }
  }
  Oklab ox = srgb_to_oklab(120, 80, 40);
  double expected =
      (constant_block_value(ox, srgb_to_oklab(60, 90, 200)) + constant_block_value(ox, srgb_to_oklab(250, 10, 30))) /
      2.0;
  EXPECT_NEAR(*block_ssim(x, y, WHITE_BACKGROUND), expected, 1e-6);
  // Too small for block statistics: the perceptual score is the SSIM alone.
  EXPECT_NEAR(*perceptual_score(x, y), expected, 1e-6);
}

TEST(BlockSsim, VarianceTermsFollowTheClosedForm) {
  // X alternates two colours in a checkerboard, Y is constant: sigma_y = 0 and sigma_xy = 0, so
  // each channel's SSIM is C2 (2 mx my + C1) / ((sx^2 + C2)(mx^2 + my^2 + C1)).
  RgbaImage x = solid(8, 8, 0, 0, 0);
  for (std::uint32_t i = 0; i < 64; ++i) {
    std::uint8_t* p = &x.rgba[i * 4];
    bool odd = (i % 8 + i / 8) % 2;
    p[0] = odd ? 200 : 30, p[1] = odd ? 90 : 140, p[2] = odd ? 20 : 220;
  }
  RgbaImage y = solid(8, 8, 100, 110, 120);
  Oklab p1 = srgb_to_oklab(200, 90, 20), p2 = srgb_to_oklab(30, 140, 220), q = srgb_to_oklab(100, 110, 120);
  auto channel = [](double a, double b, double c) {
    double mx = (a + b) / 2, var = (a - b) * (a - b) / 4;
    return 0.0009 * (2 * mx * c + 0.0001) / ((var + 0.0009) * (mx * mx + c * c + 0.0001));
  };
  double expected = 0.8 * channel(p1.L, p2.L, q.L) + 0.1 * (channel(p1.a + 0.5f, p2.a + 0.5f, q.a + 0.5f) +
                                                            channel(p1.b + 0.5f, p2.b + 0.5f, q.b + 0.5f));
  EXPECT_NEAR(*block_ssim(x, y, WHITE_BACKGROUND), expected, 1e-6);
}

RgbaImage crop(const RgbaImage& src, std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h) {
  RgbaImage out = solid(w, h, 0, 0, 0);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::copy_n(&src.rgba[((y0 + y) * static_cast<std::size_t>(src.width) + x0) * 4], w * 4,
                &out.rgba[static_cast<std::size_t>(y) * w * 4]);
  }
  return out;
}

TEST(BlockSsim, WholeImageIsThePlainMeanOfItsBlocks) {
  // Each 8 x 8 block (partial ones included) scored as an image of its own, then averaged, must
  // give the whole image's SSIM; its block mean must be the whole image's mean of that block.
  RgbaImage x = pattern(37, 29, true);
  RgbaImage y = with_noise(x, 25, 9);
  LinearRgb dark = dark_background();
  BlockMeans whole = block_means(x, dark);
  double sum = 0.0;
  int blocks = 0;
  for (std::uint32_t by = 0; by < 29; by += 8) {
    for (std::uint32_t bx = 0; bx < 37; bx += 8) {
      std::uint32_t w = std::min(8u, 37 - bx), h = std::min(8u, 29 - by);
      sum += *block_ssim(crop(x, bx, by, w, h), crop(y, bx, by, w, h), dark);
      Oklab m = block_means(crop(x, bx, by, w, h), dark).means[0];
      Oklab k = whole.means[blocks];
      EXPECT_EQ(m.L, k.L);
      EXPECT_EQ(m.b, k.b);
      ++blocks;
    }
  }
  ASSERT_EQ(blocks, 5 * 4);
  EXPECT_NEAR(*block_ssim(x, y, dark), sum / blocks, 1e-12);
}

TEST(BlockSsim, SixteenPixelWideImageIsScoredBySsimAlone) {
  RgbaImage src = pattern(16, 100, false);
  RgbaImage cand = with_noise(src, 40, 3);
  auto stats = block_stats(src, cand, WHITE_BACKGROUND);
  ASSERT_TRUE(stats.has_value());
  EXPECT_FALSE(stats->has_value());
  EXPECT_EQ(*perceptual_score(src, cand), *block_ssim(src, cand, WHITE_BACKGROUND));
}

TEST(PerceptualScore, TransparencyIsJudgedOnWhiteAndOnDark) {
  EXPECT_FLOAT_EQ(dark_background().r, SRGB_TO_LINEAR[24]);
  EXPECT_FLOAT_EQ(dark_background().g, SRGB_TO_LINEAR[26]);
  RgbaImage src = solid(16, 16, 128, 128, 128);
  for (int which : {0, 1}) {
    RgbaImage a = src;
    RgbaImage b = src;
    (which == 0 ? a : b).rgba[5 * 4 + 3] = 0;  // one transparent pixel in either image
    double white = *block_ssim(a, b, WHITE_BACKGROUND);
    double dark = *block_ssim(a, b, dark_background());
    ASSERT_NE(white, dark);
    EXPECT_EQ(*perceptual_score(a, b), std::min(white, dark));
  }
}

TEST(BlockMeans, MeansOfLinearLightOverTheBackground) {
  // 10 x 3: block 0 is 8 pixels wide, block 1 two pixels; half-transparent black over white is a
  // linear 0.5 grey, not the sRGB mid grey.
  RgbaImage img = solid(10, 3, 0, 0, 0, 255);
  for (std::uint32_t y = 0; y < 3; ++y) {
    img.rgba[(y * 10 + 8) * 4 + 3] = 0;
    img.rgba[(y * 10 + 9) * 4 + 3] = 0;
  }
  img.rgba[3] = 0;  // one of block 0's 24 pixels transparent
  BlockMeans m = block_means(img, WHITE_BACKGROUND);
  ASSERT_EQ(m.cols, 2u);
  ASSERT_EQ(m.rows, 1u);
  Oklab block0 = linear_to_oklab(1.0f / 24, 1.0f / 24, 1.0f / 24);
  EXPECT_NEAR(m.means[0].L, block0.L, 1e-6);
  EXPECT_NEAR(m.means[1].L, 1.0, 1e-4);
  EXPECT_NEAR(m.means[1].a, 0.0, 1e-4);
}

TEST(PairEdgeTest, FlatGentleAndNewEdge) {
  auto means = [](std::vector<Oklab> v) { return BlockMeans{std::move(v), 2, 1}; };
  struct Case {
    float source_step, candidate_step;
    PairFlags expected;
  };
  Case cases[] = {
      {0.0040f, 0.1f, {false, false, false}},    // a real edge of the source
      {0.0034f, 0.0110f, {true, true, true}},    // gentle step tripled and above 0.004
      {0.0034f, 0.0100f, {true, true, false}},   // not more than three times the source step
      {0.0004f, 0.0050f, {true, false, true}},   // flat, not gentle, new edge
      {0.00055f, 0.0001f, {true, true, false}},  // just gentle
      {0.0004f, 0.0039f, {true, false, false}},  // below the 0.004 floor
  };
  for (const Case& c : cases) {
    BlockMeans s = means({{0.5f, 0, 0}, {0.5f + c.source_step, 0, 0}});
    BlockMeans k = means({{0.5f, 0, 0}, {0.5f, c.candidate_step, 0}});
    PairFlags f = pair_edge_test(s, k, 0, 1);
    SCOPED_TRACE(std::to_string(c.source_step) + " " + std::to_string(c.candidate_step));
    EXPECT_EQ(f.flat, c.expected.flat);
    EXPECT_EQ(f.gentle, c.expected.gentle);
    EXPECT_EQ(f.new_edge, c.expected.new_edge);
  }
}

TEST(BlockStats, P95ShiftIsTheRankedBlockShift) {
  // 64 x 40 = 8 x 5 blocks; rank floor(95 * 40 / 100) = 38, the second largest of the 40 shifts.
  RgbaImage src = solid(64, 40, 100, 100, 100);
  RgbaImage cand = src;
  auto paint_block = [&](std::uint32_t bx, std::uint32_t by, std::uint8_t v) {
    for (std::uint32_t y = by * 8; y < by * 8 + 8; ++y) {
      for (std::uint32_t x = bx * 8; x < bx * 8 + 8; ++x) cand.rgba[(y * 64 + x) * 4 + 1] = v;
    }
  };
  paint_block(1, 1, 200);  // largest
  paint_block(4, 2, 140);  // second largest: the 95th percentile
  paint_block(6, 3, 110);
  BlockMeans ms = block_means(src, WHITE_BACKGROUND);
  BlockMeans mc = block_means(cand, WHITE_BACKGROUND);
  auto stats = block_stats(src, cand, WHITE_BACKGROUND);
  ASSERT_TRUE(stats.has_value() && stats->has_value());
  EXPECT_NEAR((*stats)->p95_shift, distance(ms.means[2 * 8 + 4], mc.means[2 * 8 + 4]), 1e-6);
  EXPECT_EQ((*stats)->pairs, 7u * 5 + 8u * 4);
  EXPECT_EQ((*stats)->flat_pairs, (*stats)->pairs);  // a constant source is flat everywhere
  EXPECT_EQ((*stats)->gentle_pairs, 0u);
}

TEST(PerceptualScore, UniformColourShiftCostsBeyondTwoThousandths) {
  RgbaImage src = grey(64, 64, [](std::uint32_t x, std::uint32_t y) { return 60 + static_cast<int>((x + y) % 64); });
  for (int shift : {1, 8}) {
    RgbaImage cand = src;
    for (std::size_t i = 0; i < cand.rgba.size(); i += 4)
      cand.rgba[i] = static_cast<std::uint8_t>(cand.rgba[i] + shift);
    auto stats = *block_stats(src, cand, WHITE_BACKGROUND);
    ASSERT_TRUE(stats.has_value());
    EXPECT_EQ(stats->edge_runs, 0u);
    double ssim = *block_ssim(src, cand, WHITE_BACKGROUND);
    double expected = ssim - 4.0 * std::max(stats->p95_shift - 0.002, 0.0);
    SCOPED_TRACE(shift);
    EXPECT_NEAR(*perceptual_score(src, cand), expected, 1e-12);
    if (shift == 8) {
      EXPECT_GT(stats->p95_shift, 0.002);
    }
  }
}

// A gentle horizontal ramp, and the same ramp posterised into 32-pixel stripes.
RgbaImage ramp(std::uint32_t w, std::uint32_t h, int from, int to) {
  return grey(w, h, [=](std::uint32_t x, std::uint32_t) {
    return static_cast<int>(std::lround(from + (to - from) * static_cast<double>(x) / (w - 1)));
  });
}
RgbaImage posterised(const RgbaImage& src, std::uint32_t stripe) {
  RgbaImage out = src;
  for (std::uint32_t y = 0; y < src.height; ++y) {
    for (std::uint32_t x = 0; x < src.width; ++x) {
      std::size_t from = (static_cast<std::size_t>(y) * src.width + (x / stripe) * stripe) * 4;
      std::copy_n(&src.rgba[from], 4, &out.rgba[(static_cast<std::size_t>(y) * src.width + x) * 4]);
    }
  }
  return out;
}

TEST(PerceptualScore, NewStepsInAGentleGradientCostEightTimesTheirShare) {
  RgbaImage src = ramp(128, 64, 100, 110);
  RgbaImage cand = posterised(src, 32);
  auto stats = *block_stats(src, cand, WHITE_BACKGROUND);
  ASSERT_TRUE(stats.has_value());
  ASSERT_GT(stats->edge_runs, 0u);
  ASSERT_GE(static_cast<double>(stats->gentle_pairs), 0.2 * static_cast<double>(stats->pairs));
  double ssim = *block_ssim(src, cand, WHITE_BACKGROUND);
  double v = static_cast<double>(stats->edge_runs) / static_cast<double>(stats->flat_pairs);
  EXPECT_NEAR(*perceptual_score(src, cand), ssim - 8.0 * v - 4.0 * std::max(stats->p95_shift - 0.002, 0.0), 1e-12);

  // A constant source has no gentle pairs: the same kind of steps are not charged as banding.
  RgbaImage flat = solid(128, 64, 105, 105, 105);
  RgbaImage stepped =
      grey(128, 64, [](std::uint32_t x, std::uint32_t) { return 105 + static_cast<int>(x / 32) % 2 * 3; });
  auto flat_stats = *block_stats(flat, stepped, WHITE_BACKGROUND);
  ASSERT_GT(flat_stats->edge_runs, 0u);
  double flat_ssim = *block_ssim(flat, stepped, WHITE_BACKGROUND);
  EXPECT_NEAR(*perceptual_score(flat, stepped), flat_ssim - 4.0 * std::max(flat_stats->p95_shift - 0.002, 0.0), 1e-12);
}

TEST(LumaOverWhite, IntegerCompositingAndWeights) {
  struct Case {
    std::uint8_t r, g, b, a, luma;
  };
  Case cases[] = {{255, 255, 255, 255, 255}, {0, 0, 0, 0, 255},     {0, 0, 0, 255, 0},     {255, 0, 0, 255, 77},
                  {0, 255, 0, 128, 202},     {10, 200, 30, 1, 255}, {90, 60, 200, 77, 203}};
  for (const Case& c : cases) {
    EXPECT_EQ(luma_over_white(solid(1, 1, c.r, c.g, c.b, c.a))[0], c.luma)
        << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << int(c.a);
  }
}

TEST(LumaOverWhite, EveryChannelAndAlphaMatchesPlainDivision) {
  // Every (value, alpha) pair in each channel, with the other channels at other values, over an odd
  // width so that the vector loop's tail is crossed: the plane equals the plain per-pixel division.
  const std::uint32_t width = 257;
  RgbaImage image;
  image.width = width;
  image.height = 256;
  image.rgba.resize(std::size_t{width} * 256 * 4);
  for (std::uint32_t a = 0; a < 256; ++a) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &image.rgba[(std::size_t{a} * width + x) * 4];
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(255 - x);
      p[2] = static_cast<std::uint8_t>(x * 7 + a);
      p[3] = static_cast<std::uint8_t>(a);
    }
  }
  auto differing = [](const RgbaImage& picture) {
    const std::vector<std::uint8_t> plane = luma_over_white(picture);
    std::size_t count = 0;
    for (std::size_t i = 0; i < plane.size(); ++i) {
      const std::uint8_t* p = &picture.rgba[i * 4];
      const std::uint32_t a = p[3];
      auto over = [&](std::uint32_t c) { return (c * a + (255 - a) * 255 + 127) / 255; };
      const std::uint32_t luma = (77 * over(p[0]) + 150 * over(p[1]) + 29 * over(p[2]) + 128) >> 8;
      count += plane[i] != luma;
    }
    return count;
  };
  EXPECT_EQ(differing(image), 0u);
  // The same colours all opaque, which take the plane's opaque path.
  for (std::size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;
  EXPECT_EQ(differing(image), 0u);
}

// Greys drifting in small random steps with noise on top: smooth and busy pairs, grain of every
// strength, luma values across the whole range.
RgbaImage drifting_noise(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int> base(w);
  return grey(w, h, [&, level = 128](std::uint32_t x, std::uint32_t) mutable {
    level = std::clamp(level + static_cast<int>(rng() % 5) - 2, 0, 255);
    const int noise = (rng() % 4 == 0) ? static_cast<int>(rng() % 121) - 60 : static_cast<int>(rng() % 3) - 1;
    base[x] = std::clamp(level + noise, 0, 255);
    return base[x];
  });
}

// The grain map's plain form: each cell's samples put in order by nth_element.
std::vector<float> plain_grain_cells(const std::vector<std::uint8_t>& ls, std::size_t w, std::size_t h) {
  std::vector<float> cells;
  for (std::size_t cy = 0; cy < (h + 7) / 8; ++cy) {
    for (std::size_t cx = 0; cx < (w + 7) / 8; ++cx) {
      std::vector<int> samples;
      for (std::size_t y = std::max<std::size_t>(8 * cy, 1); y < std::min<std::size_t>(8 * cy + 8, h - 1); ++y) {
        for (std::size_t x = std::max<std::size_t>(8 * cx, 1); x < std::min<std::size_t>(8 * cx + 8, w - 1); ++x) {
          const std::size_t i = y * w + x;
          samples.push_back(std::abs(4 * ls[i] - ls[i - 1] - ls[i + 1] - ls[i - w] - ls[i + w]));
        }
      }
      if (samples.size() < 32) {
        cells.push_back(-1.0f);
        continue;
      }
      std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
      cells.push_back(static_cast<float>(samples[samples.size() / 2]));
    }
  }
  return cells;
}

// The blockiness and the grain map against their plain forms (every pair visited with a branch,
// each cell's samples put in order by nth_element), on odd sizes and with 1 and 3 threads.
TEST(Blockiness, SumsAndGrainMapMatchPlainForms) {
  for (const auto& [w, h] : {std::pair{203u, 77u}, std::pair{64u, 9u}, std::pair{9u, 40u}}) {
    const RgbaImage src = drifting_noise(w, h, w);
    const RgbaImage cand = drifting_noise(w, h, w + 1);
    const std::vector<std::uint8_t> ls = luma_over_white(src), lc = luma_over_white(cand);
    double sums[2] = {0, 0}, counts[2] = {0, 0};
    auto visit = [&](std::size_t a, std::size_t b, bool boundary) {
      const int e = std::abs(ls[a] - ls[b]);
      if (e >= 6) return;
      sums[boundary] += std::max(0, std::abs(lc[a] - lc[b]) - e);
      counts[boundary] += 1;
    };
    for (std::size_t y = 0; y < h; ++y) {
      for (std::size_t x = 1; x < w; ++x) visit(y * w + x - 1, y * w + x, x % 8 == 0);
      for (std::size_t x = 0; y >= 1 && x < w; ++x) visit((y - 1) * w + x, y * w + x, y % 8 == 0);
    }
    const double plain = std::max(0.0, sums[1] / counts[1] - sums[0] / counts[0]) / 255.0;
    EXPECT_EQ(*blockiness_score(src, cand), plain) << w << "x" << h;

    const std::vector<float> cells = plain_grain_cells(ls, w, h);
    EXPECT_EQ(grain_map(src, 1).values, cells) << w << "x" << h;
    EXPECT_EQ(grain_map(src, 3).values, cells) << w << "x" << h;
  }
}

// Cell medians over the whole sample range (0..1020): random greys, black and white pixels, and
// cells where the median sits on long runs of equal samples.
TEST(GrainMap, MediansOverTheWholeSampleRangeMatchThePlainForm) {
  std::mt19937 rng(1020);
  const std::array<std::function<int(std::uint32_t, std::uint32_t)>, 3> levels = {
      [&](std::uint32_t, std::uint32_t) { return static_cast<int>(rng() % 256); },
      [&](std::uint32_t, std::uint32_t) { return rng() % 2 == 0 ? 0 : 255; },
      [&](std::uint32_t x, std::uint32_t y) {
        return rng() % 5 == 0 ? static_cast<int>(rng() % 256) : (x / 3 + y) % 2 * 40;
      },
  };
  for (const auto& level : levels) {
    const RgbaImage src = grey(61, 45, level);
    EXPECT_EQ(grain_map(src).values, plain_grain_cells(luma_over_white(src), 61, 45));
  }
}

TEST(Blockiness, StepOnTheBlockGridIsMeasured) {
  // Flat grey source; the candidate steps by one level at every 8th column. Horizontal boundary
  // pairs (x = 8, 16, 24) add 1, vertical boundary pairs add 0: boundary mean 96 / 192.
  RgbaImage src = solid(32, 32, 100, 100, 100);
  RgbaImage cand = grey(32, 32, [](std::uint32_t x, std::uint32_t) { return 100 + static_cast<int>(x / 8) % 2; });
  EXPECT_NEAR(*blockiness_score(src, cand), 0.5 / 255.0, 1e-12);
  // The same step inside the blocks (x = 4, 12, ...) is interior: nothing is charged.
  RgbaImage inner =
      grey(32, 32, [](std::uint32_t x, std::uint32_t) { return 100 + static_cast<int>((x + 4) / 8) % 2; });
  EXPECT_EQ(*blockiness_score(src, inner), 0.0);
  // A real edge in the source (step >= 6) is skipped.
  RgbaImage edged = grey(32, 32, [](std::uint32_t x, std::uint32_t) { return x < 16 ? 100 : 106; });
  RgbaImage edged_cand = grey(32, 32, [](std::uint32_t x, std::uint32_t) { return x < 16 ? 90 : 120; });
  EXPECT_EQ(*blockiness_score(edged, edged_cand), 0.0);
  // At most 8 pixels in either direction: 0 whatever the pixels.
  EXPECT_EQ(*blockiness_score(solid(8, 100, 0, 0, 0), pattern(8, 100, false)), 0.0);
}

TEST(Banding, StepsInSmoothAreasOnly) {
  RgbaImage src = ramp(256, 64, 90, 120);
  RgbaImage cand = posterised(src, 64);
  double banding = *banding_external(src, cand);
  EXPECT_GT(banding, 0.58);
  EXPECT_EQ(*banding_external(src, src), 0.0);
  // A busy source has (almost) no smooth 16-pixel pairs: too little to judge.
  RgbaImage busy = pattern(256, 64, false);
  EXPECT_EQ(*banding_external(busy, posterised(busy, 64)), 0.0);
  // 16 pixels or less in one direction: 0.
  EXPECT_EQ(*banding_external(ramp(256, 16, 90, 120), posterised(ramp(256, 16, 90, 120), 64)), 0.0);
  BlockMeans m = block_means_16(src);
  EXPECT_EQ(m.cols, 16u);
  EXPECT_EQ(m.rows, 4u);
}

// Opaque pictures: each 16-pixel block's mean from the plain sum of its pixels, over a width whose last
// block is partial and a height whose last row of blocks is.
TEST(Banding, OpaqueSixteenPixelMeansArePlainBlockSums) {
  const std::uint32_t w = 203, h = 37;
  RgbaImage image = drifting_noise(w, h, 9);
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    image.rgba[i + 1] = static_cast<std::uint8_t>(image.rgba[i] * 7 + i);
    image.rgba[i + 2] = static_cast<std::uint8_t>(255 - image.rgba[i]);
  }
  const BlockMeans m = block_means_16(image);
  ASSERT_EQ(m.cols, 13u);
  ASSERT_EQ(m.rows, 3u);
  auto to_linear = [](double mean) {
    const float v = static_cast<float>(mean / 255.0);
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
  };
  for (std::uint32_t by = 0; by < m.rows; ++by) {
    for (std::uint32_t bx = 0; bx < m.cols; ++bx) {
      double sum[3] = {0, 0, 0};
      std::uint32_t count = 0;
      for (std::uint32_t y = by * 16; y < std::min(h, by * 16 + 16); ++y) {
        for (std::uint32_t x = bx * 16; x < std::min(w, bx * 16 + 16); ++x, ++count) {
          for (std::size_t c = 0; c < 3; ++c) sum[c] += image.rgba[(std::size_t{y} * w + x) * 4 + c];
        }
      }
      const Oklab expected =
          linear_to_oklab(to_linear(sum[0] / count), to_linear(sum[1] / count), to_linear(sum[2] / count));
      const Oklab got = m.means[std::size_t{by} * m.cols + bx];
      EXPECT_TRUE(got.L == expected.L && got.a == expected.a && got.b == expected.b) << bx << "," << by;
    }
  }
}

TEST(Banding, SixteenPixelMeansCompositeOverWhiteInGammaSpace) {
  // Black at alpha 128 over white is the sRGB value 127 in gamma space, then decoded to linear light.
  BlockMeans m = block_means_16(solid(20, 16, 0, 0, 0, 128));
  ASSERT_EQ(m.cols, 2u);
  ASSERT_EQ(m.rows, 1u);
  const float v = static_cast<float>(127.0 / 255.0);
  const float lin = std::pow((v + 0.055f) / 1.055f, 2.4f);
  const Oklab expected = linear_to_oklab(lin, lin, lin);
  EXPECT_NEAR(m.means[0].L, expected.L, 1e-6);
  EXPECT_NEAR(m.means[1].L, expected.L, 1e-6);  // the 4-wide partial block
}

// Oklab of an sRGB byte colour in double precision with an exact cube root: a reference that shares
// nothing with the engine's single-precision conversion.
std::array<double, 3> oklab_reference(int r, int g, int b) {
  auto lin = [](int c) {
    const double v = c / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  const double R = lin(r), G = lin(g), B = lin(b);
  const double l = std::cbrt(0.4122214708 * R + 0.5363325363 * G + 0.0514459929 * B);
  const double m = std::cbrt(0.2119034982 * R + 0.6806995451 * G + 0.1073969566 * B);
  const double s = std::cbrt(0.0883024619 * R + 0.2817188376 * G + 0.6299787005 * B);
  return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
          1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
          0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

TEST(Banding, ChromaStepsBetweenBlocksCountInFull) {
  // A flat source against a candidate whose 16-pixel columns alternate with a colour of almost the
  // same lightness, as coarse chroma quantisation leaves them: 12 right pairs step by d, 12 down
  // pairs do not, so the mean is d / 2, P99 is d and the measure is (10 * d / 2 + d) * 100.
  const RgbaImage src = solid(64, 64, 120, 140, 160);
  RgbaImage cand = src;
  for (std::uint32_t y = 0; y < 64; ++y) {
    for (std::uint32_t x = 16; x < 64; x += 32) {
      for (std::uint32_t i = 0; i < 16; ++i) {
        std::uint8_t* p = &cand.rgba[(static_cast<std::size_t>(y) * 64 + x + i) * 4];
        p[0] = 124;
        p[1] = 138;
      }
    }
  }
  const auto a = oklab_reference(120, 140, 160);
  const auto b = oklab_reference(124, 138, 160);
  const double d = std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
  ASSERT_LT(std::abs(a[0] - b[0]), 0.25 * d);  // mostly a chroma step
  EXPECT_NEAR(*banding_external(src, cand), 600.0 * d, 1e-3 * 600.0 * d);
}

// The banding measure recomputed from the 16-pixel block means, with a per-pair weight.
double banding_reference(const BlockMeans& s, const BlockMeans& c, const std::function<double(float, float)>& weight) {
  std::vector<double> values;
  std::size_t pairs = 0;
  auto pair = [&](std::size_t i, std::size_t j) {
    ++pairs;
    double ds = distance(s.means[i], s.means[j]);
    if (ds < 0.008)
      values.push_back(std::max(0.0, distance(c.means[i], c.means[j]) - ds) * weight(s.means[i].L, s.means[j].L));
  };
  for (std::size_t y = 0; y < s.rows; ++y) {
    for (std::size_t x = 0; x < s.cols; ++x) {
      if (x + 1 < s.cols) pair(y * s.cols + x, y * s.cols + x + 1);
      if (y + 1 < s.rows) pair(y * s.cols + x, (y + 1) * s.cols + x);
    }
  }
  if (values.empty() || static_cast<double>(values.size()) / static_cast<double>(pairs) < 0.02) return 0.0;
  std::sort(values.begin(), values.end());
  double sum = 0.0;
  for (double v : values) sum += v;
  return (10.0 * sum / values.size() + values[std::min(values.size() - 1, values.size() * 99 / 100)]) * 100.0;
}

TEST(Banding, PosterisedPhotoMatchesTheDefinition) {
  auto files = test::corpus_files("photo");
  KELVANE_REQUIRE_CORPUS("photo");
  auto photo = decode_jpeg_eighth(test::read_file(files.front()));
  ASSERT_TRUE(photo.has_value());
  RgbaImage cand = *photo;
  for (std::size_t i = 0; i < cand.rgba.size(); ++i) {
    if (i % 4 != 3) cand.rgba[i] = static_cast<std::uint8_t>(cand.rgba[i] / 12 * 12);
  }
  double expected = banding_reference(block_means_16(*photo), block_means_16(cand), [](float, float) { return 1.0; });
  ASSERT_GT(expected, 0.0);
  EXPECT_NEAR(*banding_external(*photo, cand), expected, 1e-4 * expected);
}

// A checkerboard of two luma levels: every interior Laplacian sample is 4 * |a - b|.
RgbaImage checker(std::uint32_t w, std::uint32_t h, int a, int b) {
  return grey(w, h, [=](std::uint32_t x, std::uint32_t y) { return (x + y) % 2 ? a : b; });
}

TEST(GrainMap, MedianLaplacianPerCellWithBorderAndSmallCells) {
  // 12 x 20: cells 2 x 3. The right cells have columns 8..10 (3 columns, the border excluded):
  // at most 21 samples, never measured.
  GrainMap map = grain_map(checker(12, 20, 100, 110));
  ASSERT_EQ(map.cols, 2u);
  ASSERT_EQ(map.rows, 3u);
  EXPECT_EQ(map.values[0], 40.0f);  // 7 x 7 interior samples
  EXPECT_EQ(map.values[1], -1.0f);
  EXPECT_EQ(map.values[2], 40.0f);  // 7 x 8
  EXPECT_EQ(map.values[4], -1.0f);  // rows 16..18: 7 x 3 = 21 samples
  EXPECT_EQ(map.width, 12u);
  EXPECT_EQ(map.height, 20u);
  // 32 interior samples are enough, 30 are not: 13 x 17 gives cell (1, 1) 4 x 8 samples, 14 x 15
  // gives it 5 x 6.
  EXPECT_EQ(grain_map(checker(13, 17, 100, 110)).values[3], 40.0f);
  EXPECT_EQ(grain_map(checker(14, 15, 100, 110)).values[3], -1.0f);
  GrainMap empty = grain_map(solid(0, 0, 0, 0, 0));
  EXPECT_EQ(empty.cols, 1u);
  EXPECT_EQ(empty.values, std::vector<float>{-1.0f});
  EXPECT_FALSE(has_grain(empty));
}

TEST(GrainMap, HasGrainAtTwoPercentOfMeasuredCells) {
  auto map = [](std::vector<float> v) {
    GrainMap m;
    m.values = std::move(v);
    return m;
  };
  std::vector<float> fifty(50, 1.0f);
  EXPECT_FALSE(has_grain(map(fifty)));
  fifty[0] = 3.0f;
  EXPECT_TRUE(has_grain(map(fifty)));  // 1 / 50
  std::vector<float> with_unmeasured(60, -1.0f);
  std::fill_n(with_unmeasured.begin(), 49, 0.0f);
  with_unmeasured[0] = 3.0f;
  EXPECT_TRUE(map(with_unmeasured).has_grain());  // 1 / 49 measured
  std::vector<float> sparse(51, 1.0f);
  sparse[0] = 3.0f;
  EXPECT_FALSE(has_grain(map(sparse)));  // 1 / 51
}

TEST(GrainPenalty, LossAndAdditionCostsPerCell) {
  // 16 x 16: four cells of 49 interior samples. A uniform source map value s against a candidate of
  // known grain: a flat candidate has 0 everywhere, a checkerboard of amplitude d has 4d.
  auto source_map = [](float s) {
    GrainMap m;
    m.values.assign(4, s);
    m.cols = m.rows = 2;
    m.width = m.height = 16;
    return m;
  };
  struct Case {
    float s;
    RgbaImage candidate;
    double penalty;
  };
  Case cases[] = {
      {10.0f, solid(16, 16, 50, 50, 50), 0.84},  // r = -1, tolerance 0.72
      {40.0f, solid(16, 16, 50, 50, 50), 1.0},   // 3 * 0.75 capped at 1
      {60.0f, solid(16, 16, 50, 50, 50), 1.0},
      {5.0f, solid(16, 16, 50, 50, 50), 0.0},  // r = -0.5 costs nothing
      {12.0f, solid(16, 16, 50, 50, 50), 3 * (0.47 * (2.0 / 30) - 0.72 + 1.0)},
      {20.0f, checker(16, 16, 100, 110), 0.7},  // doubled: r = 1
      {20.0f, checker(16, 16, 100, 106), 0.0},  // 24 vs 20: r = 0.2 < 0.3
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.s);
    EXPECT_NEAR(*grain_penalty(source_map(c.s), c.candidate), c.penalty, 1e-6);
  }
  // A map without enough grainy cells charges nothing.
  GrainMap sparse = source_map(2.0f);
  EXPECT_EQ(*grain_penalty(sparse, solid(16, 16, 0, 0, 0)), 0.0);
}

TEST(CompositeScores, JpegScoreIsPerceptualScoreWithoutArtefacts) {
  // Raising R, G and B by the same 4 levels shifts every luma value by exactly 4: no added step
  // anywhere (blockiness 0) and the same Laplacian (no grain penalty).
  RgbaImage src = solid(96, 64, 0, 0, 0);
  for (std::uint32_t y = 0; y < 64; ++y) {
    for (std::uint32_t x = 0; x < 96; ++x) {
      std::uint8_t* p = &src.rgba[(y * 96 + x) * 4];
      p[0] = static_cast<std::uint8_t>(40 + (x * 3 + y) % 100);
      p[1] = static_cast<std::uint8_t>(60 + (x * 7 + y * 5) % 90);
      p[2] = static_cast<std::uint8_t>(50 + (x * y) % 100);
    }
  }
  RgbaImage cand = src;
  for (std::size_t i = 0; i < cand.rgba.size(); ++i) {
    if (i % 4 != 3) cand.rgba[i] = static_cast<std::uint8_t>(cand.rgba[i] + 4);
  }
  GrainMap map = grain_map(src);
  ASSERT_FALSE(has_grain(map) && *grain_penalty(map, cand) > 0.0);
  ASSERT_EQ(*blockiness_score(src, cand), 0.0);
  ASSERT_LE(*banding_external(src, cand), 0.8);
  EXPECT_EQ(*perceptual_score_with_grain(src, cand, map), *perceptual_score(src, cand));
}

TEST(CompositeScores, JpegScoreChargesGrainBlockingAndBanding) {
  struct Case {
    const char* name;
    RgbaImage src, cand;
  };
  RgbaImage ramp_src = ramp(256, 64, 90, 120);
  Case cases[] = {
      {"banded ramp", ramp_src, posterised(ramp_src, 64)},
      {"grain smoothed away", checker(64, 64, 100, 120), solid(64, 64, 110, 110, 110)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GrainMap map = grain_map(c.src);
    double g = *grain_penalty(map, c.cand);
    double b = *blockiness_score(c.src, c.cand);
    double d = *banding_external(c.src, c.cand);
    ASSERT_GT(g + b + std::max(d - 0.8, 0.0), 0.1);
    double expected = *perceptual_score(c.src, c.cand) - 0.6 * g - 6.0 * b - 4.0 * std::max(d - 0.8, 0.0);
    EXPECT_NEAR(*perceptual_score_with_grain(c.src, c.cand, map), expected, 1e-12);
  }
}

TEST(CompositeScores, JpegScoreChargesLinesOfStepsNotStepsAroundSingleBlocks) {
  // A gentle ramp with a little chroma. "bands" cuts it into vertical bands: its steps run along
  // whole columns of 16-pixel blocks. "own errors" moves the chroma of single 16x16 blocks, as the
  // DC error of a 4:2:0 chroma block does: the plain banding measure sees steps all around them,
  // but no step is continued by a pair beside it.
  const std::uint32_t w = 256;
  const std::uint32_t h = 128;
  RgbaImage src = solid(w, h, 0, 0, 0);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &src.rgba[(y * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(96 + x / 16);
      p[1] = static_cast<std::uint8_t>(110 + x / 32);
      p[2] = 120;
    }
  }
  // Every fourth block in both directions moves, alternately up and down.
  RgbaImage own_errors = src;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint32_t bx = x / 16;
      const std::uint32_t by = y / 16;
      if (bx % 4 != 1 || by % 4 != 1) continue;
      const int o = (bx + by) % 8 == 2 ? 4 : -4;
      std::uint8_t* p = &own_errors.rgba[(y * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(p[0] + o);
      p[2] = static_cast<std::uint8_t>(p[2] - o);
    }
  }
  const GrainMap map = grain_map(src);
  struct Case {
    const char* name;
    RgbaImage cand;
    bool charged;
  };
  const Case cases[] = {{"bands", posterised(src, 64), true}, {"own errors", own_errors, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(*banding_external(src, c.cand), 0.8);
    const double g = *grain_penalty(map, c.cand);
    const double without_banding = *perceptual_score(src, c.cand) - 0.6 * g - 6.0 * *blockiness_score(src, c.cand);
    const double jpeg = *perceptual_score_with_grain(src, c.cand, map);
    if (c.charged) {
      EXPECT_LT(jpeg, without_banding - 0.1);
    } else {
      EXPECT_EQ(jpeg, without_banding);
    }
  }
}

TEST(CompositeScores, WebpScoreForSmallImagesIsSsimMinusGrainAndBlockiness) {
  RgbaImage src = pattern(16, 40, true);
  RgbaImage cand = with_noise(src, 20, 5);
  GrainMap map = grain_map(src);
  double expected =
      *block_ssim(src, cand, WHITE_BACKGROUND) - 0.3 * *grain_penalty(map, cand) - 6.0 * *blockiness_score(src, cand);
  EXPECT_NEAR(*perceptual_score_webp(src, cand, map), expected, 1e-12);
}

TEST(CompositeScores, WebpBandingAllowanceRisesForGrainySources) {
  RgbaImage src = ramp(512, 64, 150, 175);
  RgbaImage cand = posterised(src, 64);
  GrainMap smooth = grain_map(solid(512, 64, 0, 0, 0));  // all cells measured, none grainy
  GrainMap grainy = smooth;
  std::fill(grainy.values.begin(), grainy.values.end(), 3.0f);  // lost grain of 3 costs nothing
  ASSERT_EQ(*grain_penalty(grainy, cand), 0.0);
  // With banding well above 1.3 the two allowances differ by 4 * (1.3 - 0.8).
  EXPECT_NEAR(*perceptual_score_webp(src, cand, grainy) - *perceptual_score_webp(src, cand, smooth), 2.0, 1e-9);
}

TEST(CompositeScores, WebpScoreWeighsBandingByLightness) {
  // Ramps wholly below lightness 0.35 (weight 0.2) and wholly above 0.45 (weight 1): every banding
  // value is scaled by that weight, while the edge runs between 8-pixel blocks count in full.
  struct Case {
    const char* name;
    int from, to;
    double weight;
  };
  for (const Case& c : {Case{"dark", 20, 45, 0.2}, Case{"light", 150, 175, 1.0}}) {
    SCOPED_TRACE(c.name);
    RgbaImage src = ramp(512, 64, c.from, c.to);
    RgbaImage cand = posterised(src, 64);
    GrainMap map = grain_map(src);
    auto stats = **block_stats(src, cand, WHITE_BACKGROUND);
    ASSERT_GT(stats.edge_runs, 0u);
    ASSERT_GE(static_cast<double>(stats.gentle_pairs), 0.2 * static_cast<double>(stats.pairs));
    double banding = banding_reference(block_means_16(src), block_means_16(cand), [](float li, float lj) {
      return 0.2 + 0.8 * std::clamp((std::max(li, lj) - 0.35) / 0.1, 0.0, 1.0);
    });
    ASSERT_NEAR(banding, c.weight * *banding_external(src, cand), 1e-6);
    double expected = *block_ssim(src, cand, WHITE_BACKGROUND) -
                      8.0 * static_cast<double>(stats.edge_runs) / static_cast<double>(stats.flat_pairs) -
                      4.0 * std::max(stats.p95_shift - 0.002, 0.0) - 0.3 * *grain_penalty(map, cand) -
                      6.0 * *blockiness_score(src, cand) - 4.0 * std::max(banding - 0.8, 0.0);
    EXPECT_NEAR(*perceptual_score_webp(src, cand, map), expected, 1e-6);
  }
}

TEST(PerceptualScore, FallsWithRisingNoiseOnPhotos) {
  auto files = test::corpus_files("photo");
  KELVANE_REQUIRE_CORPUS("photo");
  int checked = 0;
  for (const auto& path : files) {
    if (path.extension() != ".jpg") continue;
    auto photo = decode_jpeg_eighth(test::read_file(path));
    ASSERT_TRUE(photo.has_value()) << path;
    SCOPED_TRACE(path.filename().string());
    GrainMap map = grain_map(*photo);
    double last[3] = {2.0, 2.0, 2.0};
    for (int strength : {0, 3, 8, 16, 32, 64}) {
      RgbaImage noisy = with_noise(*photo, strength, 42);
      double now[3] = {*perceptual_score(*photo, noisy), *perceptual_score_with_grain(*photo, noisy, map),
                       *perceptual_score_webp(*photo, noisy, map)};
      for (int k = 0; k < 3; ++k) {
        if (strength == 0) {
          EXPECT_NEAR(now[k], 1.0, 1e-9) << k;
        }
        EXPECT_LT(now[k], last[k]) << "metric " << k << " at strength " << strength;
        last[k] = now[k];
      }
    }
    ++checked;
  }
  EXPECT_GE(checked, 3);
}

// A smooth colour gradient, optionally translucent, for the exact-value table below.
RgbaImage soft_gradient(std::uint32_t w, std::uint32_t h, bool translucent) {
  RgbaImage img = solid(w, h, 0, 0, 0);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &img.rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(40 + x / 2);
      p[1] = static_cast<std::uint8_t>(30 + y / 3);
      p[2] = static_cast<std::uint8_t>(128 + (x + y) / 8);
      p[3] = translucent ? static_cast<std::uint8_t>(255 - (x + 2 * y) % 120) : 255;
    }
  }
  return img;
}

// A picture passed as both sides is converted once; its measures are those against a copy, bit for
// bit, on pictures with partial blocks, translucent ones included (judged on white and dark).
TEST(PerceptualScore, PictureAgainstItselfMeasuresAsAgainstACopy) {
  const RgbaImage pictures[] = {pattern(64, 48, false),
                                pattern(37, 29, true),
                                with_noise(pattern(131, 70, false), 6, 3),
                                with_noise(pattern(97, 53, true), 4, 9),
                                soft_gradient(150, 90, false),
                                soft_gradient(75, 40, true)};
  for (const RgbaImage& img : pictures) {
    SCOPED_TRACE(std::to_string(img.width) + "x" + std::to_string(img.height));
    const RgbaImage copy = img;
    EXPECT_EQ(*perceptual_score(img, img), *perceptual_score(img, copy));
    EXPECT_EQ(*banding_external(img, img), *banding_external(img, copy));
    EXPECT_EQ(*block_ssim(img, img, dark_background()), *block_ssim(img, copy, dark_background()));
  }
}

// Every 8x8 block takes the colour of its top-left pixel; alpha stays.
RgbaImage blocky(const RgbaImage& src) {
  RgbaImage out = src;
  for (std::uint32_t y = 0; y < src.height; ++y) {
    for (std::uint32_t x = 0; x < src.width; ++x) {
      for (std::size_t ch = 0; ch < 3; ++ch) {
        out.rgba[(static_cast<std::size_t>(y) * src.width + x) * 4 + ch] =
            src.rgba[(static_cast<std::size_t>(y / 8 * 8) * src.width + x / 8 * 8) * 4 + ch];
      }
    }
  }
  return out;
}

RgbaImage low_bits_cleared(const RgbaImage& src) {
  RgbaImage out = src;
  for (std::size_t i = 0; i < out.rgba.size(); ++i) {
    if (i % 4 != 3) out.rgba[i] &= 0xF8;
  }
  return out;
}

struct ScoredPair {
  const char* name;
  RgbaImage source, candidate;
};

// Smooth, blocky, banded and grainy pairs, opaque and translucent: between them every term of the
// composite scores is non-zero somewhere.
std::vector<ScoredPair> scored_pairs() {
  std::vector<ScoredPair> pairs;
  for (bool translucent : {false, true}) {
    RgbaImage smooth = soft_gradient(83, 67, translucent);
    RgbaImage grainy = with_noise(pattern(83, 67, translucent), 9, 5);
    pairs.push_back({"noise", smooth, with_noise(smooth, 2, 3)});
    pairs.push_back({"blocks", smooth, blocky(smooth)});
    pairs.push_back({"bands", smooth, low_bits_cleared(smooth)});
    pairs.push_back({"grain", grainy, with_noise(blocky(grainy), 1, 4)});
  }
  return pairs;
}

TEST(CompositeScores, KeepTheirExactValues) {
  // Every quality target is tuned to these exact numbers, so a faster metric must reproduce them to
  // the last bit: float versus double and the order of every sum are part of the values. (The JPEG
  // score of "blocks" and "bands" changed once on purpose, when its banding term came to charge
  // only steps that continue across blocks: their few smooth pairs step alone.)
  struct Expected {
    double perceptual, jpeg, webp, banding, blockiness;
  };
  const Expected expected[] = {
      {0x1.fbafdbe38c7e4p-1, 0x1.fbafdbe38c7e4p-1, 0x1.fbafdbe38c7e4p-1, 0x1.19256c5aaaaabp-1, 0x0p+0},
      {0x1.f8b0a7f2a8e91p-1, -0x1.20d9ad88ddcd8p+2, -0x1.f0147143322e8p-2, 0x1.16f2a244p+1, 0x1.42e479c6ec26ep-8},
      {0x1.dbaed891aef67p-1, 0x1.d6839bca36d2bp-1, 0x1.d6839bca36d2bp-1, 0x1.0632459p+0, 0x1.b914427d6140ep-10},
      {-0x1.41d853071c34cp-2, -0x1.ff153d3fed8ffp-1, -0x1.946797279ba47p-1, 0x0p+0, 0x1.6ccf69749efc2p-5},
      {0x1.fccd0403efeffp-1, 0x1.fccd0403efeffp-1, 0x1.ffab55ce04e65p-1, 0x0p+0, 0x0p+0},
      {0x1.f9b820c14a73ep-1, 0x1.ef85c7e9b0467p-1, 0x1.f5029b3e849c1p-1, 0x0p+0, 0x1.b30ece99b23e6p-9},
      {0x1.e0be738af1ddp-1, 0x1.dd8458d4b2d4bp-1, 0x1.efa0ac8225cb4p-1, 0x0p+0, 0x1.135e3cbfad6ffp-10},
      {-0x1.f82cdd1bda7cp-4, -0x1.efaaf3e3f4f1ep-2, 0x1.b7bb259976161p-4, 0x0p+0, 0x1.5030f8f7fb87ap-6},
  };
  const std::vector<ScoredPair> pairs = scored_pairs();
  ASSERT_EQ(pairs.size(), std::size(expected));
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const ScoredPair& c = pairs[i];
    SCOPED_TRACE(std::string(c.name) + (i >= 4 ? " translucent" : " opaque"));
    const GrainMap map = grain_map(c.source);
    EXPECT_EQ(*perceptual_score(c.source, c.candidate), expected[i].perceptual);
    EXPECT_EQ(*perceptual_score_with_grain(c.source, c.candidate, map), expected[i].jpeg);
    EXPECT_EQ(*perceptual_score_webp(c.source, c.candidate, map), expected[i].webp);
    EXPECT_EQ(*banding_external(c.source, c.candidate), expected[i].banding);
    EXPECT_EQ(*blockiness_score(c.source, c.candidate), expected[i].blockiness);
  }
}

TEST(LocalDamage, ErrorAgainstTheSourcesOwnDetailInTheWorstBlocks) {
  // Two 8x8 blocks side by side; only the first is damaged, so the worst one per cent is that block.
  auto flat = [](std::uint32_t w, std::uint32_t h, std::uint8_t v) {
    RgbaImage img;
    img.width = w;
    img.height = h;
    img.rgba.assign(std::size_t{w} * h * 4, v);
    for (std::size_t i = 3; i < img.rgba.size(); i += 4) img.rgba[i] = 255;
    return img;
  };
  auto add = [](RgbaImage img, std::uint32_t x0, std::uint32_t x1, int delta) {
    for (std::uint32_t y = 0; y < img.height; ++y)
      for (std::uint32_t x = x0; x < x1; ++x)
        for (int c = 0; c < 3; ++c) {
          std::uint8_t& v = img.rgba[(std::size_t{y} * img.width + x) * 4 + c];
          v = static_cast<std::uint8_t>(std::clamp(int{v} + delta, 0, 255));
        }
    return img;
  };
  const RgbaImage grey = flat(16, 8, 120);
  EXPECT_EQ(local_damage(grey, grey), 0.0);
  // One column 10 levels off in a flat block: 8 x 10 levels over its 64 pixels, nothing to hide it.
  EXPECT_DOUBLE_EQ(local_damage(grey, add(grey, 0, 1, 10)), 80.0 / 64.0);
  // The same 20 levels over a whole block: in full on a flat block, hidden by a mild texture (steps
  // of 8 to every neighbour), and by a sharp stroke pattern no more than by 16 levels of texture.
  RgbaImage texture = grey, strokes = grey;
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 0; x < 8; ++x)
      for (int c = 0; c < 3; ++c) {
        texture.rgba[(y * 16 + x) * 4 + c] = static_cast<std::uint8_t>((x + y) % 2 ? 124 : 116);
        strokes.rgba[(y * 16 + x) * 4 + c] = static_cast<std::uint8_t>(x % 2 ? 250 : 10);
      }
  EXPECT_DOUBLE_EQ(local_damage(grey, add(grey, 0, 8, 20)), 20.0);
  // The texture's corner pixel steps only 4 levels to the grey block on its right.
  EXPECT_DOUBLE_EQ(local_damage(texture, add(texture, 0, 8, 5)), 5.0 / (1.0 + (63.0 * 8.0 + 4.0) / 64.0));
  EXPECT_DOUBLE_EQ(local_damage(strokes, add(strokes, 0, 8, 5)), 5.0 / (1.0 + LOCAL_DETAIL_CAP));
  // Other sizes are not compared.
  EXPECT_EQ(local_damage(grey, flat(8, 8, 0)), 0.0);
}

TEST(LocalDamage, PaletteScoreChargesItAboveTheAllowance) {
  const RgbaImage source = test::dialog_screenshot(320, 240, 2);
  // The text panel's colours cut to steps of 64 levels: the fringes and the anti-aliasing go, as
  // with a palette too small for them; the preview above stays exact.
  RgbaImage cut = source;
  for (std::size_t i = std::size_t{320} * 80 * 4; i < cut.rgba.size(); ++i)
    if (i % 4 != 3) cut.rgba[i] = static_cast<std::uint8_t>(std::min(255, (cut.rgba[i] + 32) / 64 * 64));
  const double damage = local_damage(source, cut);
  EXPECT_GT(damage, LOCAL_DAMAGE_ALLOWANCE);
  const PosterisationStats bands = posterisation_stats(source, cut);
  double expected = *perceptual_score(source, cut);
  if (bands.gradient_tiles >= POSTERISATION_MIN_TILES)
    expected -=
        POSTERISATION_WEIGHT * static_cast<double>(bands.banded_tiles) / static_cast<double>(bands.gradient_tiles);
  expected -= std::min(LOCAL_DAMAGE_MAX_CHARGE, LOCAL_DAMAGE_WEIGHT * (damage - LOCAL_DAMAGE_ALLOWANCE));
  EXPECT_DOUBLE_EQ(*perceptual_score_palette(source, cut), expected);
  EXPECT_LE(*perceptual_score_palette(source, cut), 0.95);
  // Against a prepared reference, bit for bit the same.
  const PreparedReference prepared(source, 1, PreparedReference::Use::Palette);
  ScoreScratch scratch;
  EXPECT_EQ(*perceptual_score_palette(prepared, cut, scratch), *perceptual_score_palette(source, cut));
  // A copy of the source costs nothing.
  EXPECT_EQ(*perceptual_score_palette(source, source), *perceptual_score(source, source));
}

// Same value, or the same error message.
void expect_same(const Result<double>& direct, const Result<double>& prepared) {
  ASSERT_EQ(direct.has_value(), prepared.has_value());
  if (direct) {
    EXPECT_EQ(*direct, *prepared);
  } else {
    EXPECT_EQ(direct.error().message(), prepared.error().message());
  }
}

TEST(PreparedReference, ScoresBitForBitAsTheImageItself) {
  std::vector<ScoredPair> pairs = scored_pairs();
  // The source's dark-background means are measured only for translucent sources; an opaque source
  // with a translucent candidate still needs them.
  pairs.push_back({"translucent candidate", pattern(61, 45, false), pattern(61, 45, true)});
  pairs.push_back({"too narrow for block terms", pattern(16, 100, true), with_noise(pattern(16, 100, true), 5, 1)});
  pairs.push_back({"too narrow for blockiness", pattern(8, 100, false), with_noise(pattern(8, 100, false), 5, 1)});
  pairs.push_back({"no interior pixels", pattern(2, 50, false), pattern(2, 50, true)});
  pairs.push_back({"empty", solid(0, 0, 0, 0, 0), solid(0, 0, 0, 0, 0)});
  pairs.push_back({"sizes differ", pattern(100, 80, false), pattern(80, 100, false)});
  for (const ScoredPair& c : pairs) {
    SCOPED_TRACE(c.name);
    const GrainMap map = grain_map(c.source);
    const PreparedReference reference(c.source);
    expect_same(perceptual_score(c.source, c.candidate), perceptual_score(reference, c.candidate));
    expect_same(banding_external(c.source, c.candidate), banding_external(reference, c.candidate));
    expect_same(perceptual_score_with_grain(c.source, c.candidate, map),
                perceptual_score_with_grain(reference, c.candidate, map));
    expect_same(perceptual_score_webp(c.source, c.candidate, map), perceptual_score_webp(reference, c.candidate, map));
  }
}

TEST(PreparedReference, MeasuresTheReferenceOnce) {
  const RgbaImage opaque = pattern(40, 24, false);
  const PreparedReference a(opaque);
  EXPECT_TRUE(a.opaque());
  EXPECT_EQ(a.dark_means(), nullptr);
  EXPECT_EQ(a.white_means().means.size(), block_means(opaque, WHITE_BACKGROUND).means.size());
  ASSERT_NE(a.luma(), nullptr);
  EXPECT_EQ(std::vector<std::uint8_t>(a.luma(), a.luma() + opaque.pixel_count()), luma_over_white(opaque));

  const RgbaImage translucent = pattern(8, 24, true);
  const PreparedReference b(translucent);
  EXPECT_FALSE(b.opaque());
  ASSERT_NE(b.dark_means(), nullptr);
  EXPECT_EQ(b.luma(), nullptr);  // blockiness never looks at an image 8 pixels wide
}

TEST(Oklab, PlaneConversionMatchesSingleConversionsBitForBit) {
  // Inputs across the whole range the metrics produce and beyond: zero, negative, tiny (subnormal
  // l, m, s), above 1, and not a number.
  std::vector<float> values = {0.0f, -0.0f, -1.0f, 1e-40f, 1e-30f, 1.0f, 1.5f, 1000.0f, std::nanf("")};
  for (float v : SRGB_TO_LINEAR) values.push_back(v);
  for (int i = 1; i < 4000; ++i) values.push_back(static_cast<float>(i) * 0.00027f);
  std::vector<float> r, g, b;
  std::mt19937 rng(11);
  for (std::size_t i = 0; i < 60000; ++i) {
    r.push_back(values[rng() % values.size()]);
    g.push_back(values[rng() % values.size()]);
    b.push_back(values[rng() % values.size()]);
  }
  std::vector<float> out_l(r.size()), out_a(r.size()), out_b(r.size());
  linear_to_oklab_planes(r.data(), g.data(), b.data(), out_l.data(), out_a.data(), out_b.data(), r.size());
  auto bits = [](float f) { return std::bit_cast<std::uint32_t>(f); };
  std::size_t differing = 0;
  for (std::size_t i = 0; i < r.size(); ++i) {
    const Oklab one = linear_to_oklab(r[i], g[i], b[i]);
    differing += bits(one.L) != bits(out_l[i]) || bits(one.a) != bits(out_a[i]) || bits(one.b) != bits(out_b[i]);
  }
  EXPECT_EQ(differing, 0u);
}

}  // namespace
}  // namespace kelvane::quality
