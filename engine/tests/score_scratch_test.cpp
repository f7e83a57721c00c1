// Scoring in kept buffers: the block SSIM and its fused candidate block means against a plain
// per-pixel form on real pictures, bit for bit, and scratches and decode buffers reused from one
// candidate to the next (other sizes, other alpha) giving exactly the scores of fresh ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/color.h"
#include "pipeline/decode.h"
#include "quality/quality.h"
#include "test_support.h"
#include "webp/webp_decode.h"
#include "webp/webp_encoder.h"

namespace kelvane::quality {
namespace {

RgbaImage crop(const RgbaImage& image, std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h) {
  RgbaImage out;
  out.width = std::min(w, image.width - x0);
  out.height = std::min(h, image.height - y0);
  out.rgba.resize(out.pixel_count() * 4);
  for (std::uint32_t y = 0; y < out.height; ++y)
    std::memcpy(out.rgba.data() + std::size_t{y} * out.width * 4,
                image.rgba.data() + ((std::size_t{y0} + y) * image.width + x0) * 4, std::size_t{out.width} * 4);
  return out;
}

// The same picture with its alpha made ramp-like, so that compositing over a background matters.
RgbaImage translucent(RgbaImage image) {
  for (std::size_t i = 0; i < image.pixel_count(); ++i)
    image.rgba[i * 4 + 3] = static_cast<std::uint8_t>(std::min<std::size_t>(255, 40 + (i * 7) % 240));
  return image;
}

RgbaImage webp_candidate(const RgbaImage& source, std::uint8_t quality) {
  auto file = webp_encoder::encode_search(source, quality);
  EXPECT_TRUE(file.has_value());
  auto decoded = webp_decode::decode_rgba(*file, Limits{});
  EXPECT_TRUE(decoded.has_value());
  return *decoded;
}

// Crops of corpus pictures (a JPEG photo, an RGBA PNG, a translucent WebP), of sizes that are no
// multiple of 8 so that partial blocks and vector tails are exercised.
std::vector<RgbaImage> real_pictures() {
  std::vector<RgbaImage> out;
  for (const char* name : {"photo/Storm.jpg", "png/Spring.png", "webp/yellow_rose.lossy-with-alpha.webp"}) {
    const auto path = test::corpus_dir() / name;
    if (!std::filesystem::is_regular_file(path)) continue;
    const Bytes data = test::read_file(path);
    auto decoded = decode::decode(data, Limits{});
    if (!decoded) continue;
    out.push_back(crop(*decoded, decoded->width / 4, decoded->height / 4, 203, 157));
  }
  return out;
}

// The block SSIM in its plain form: every pixel composited and converted on its own through
// linear_to_oklab, the block sums taken row by row, left to right.
double plain_block_ssim(const RgbaImage& x, const RgbaImage& y, LinearRgb bg) {
  const auto& lut = SRGB_TO_LINEAR;
  auto lab = [&](const RgbaImage& image, std::size_t i) {
    const std::uint8_t* p = image.rgba.data() + i * 4;
    const float alpha = static_cast<float>(p[3]) / 255.0f;
    const float keep = 1.0f - alpha;
    Oklab c = linear_to_oklab(bg.r * keep + lut[p[0]] * alpha, bg.g * keep + lut[p[1]] * alpha,
                              bg.b * keep + lut[p[2]] * alpha);
    c.a += 0.5f;
    c.b += 0.5f;
    return c;
  };
  const std::uint32_t w = x.width, h = x.height;
  const std::uint32_t cols = (w + 7) / 8, rows = (h + 7) / 8;
  double total = 0.0;
  for (std::uint32_t by = 0; by < rows; ++by) {
    for (std::uint32_t bx = 0; bx < cols; ++bx) {
      double m[3][5] = {};
      std::uint32_t n = 0;
      for (std::uint32_t py = by * 8; py < std::min(by * 8 + 8, h); ++py) {
        for (std::uint32_t px = bx * 8; px < std::min(bx * 8 + 8, w); ++px) {
          const std::size_t i = std::size_t{py} * w + px;
          const Oklab a = lab(x, i), b = lab(y, i);
          const float av[3] = {a.L, a.a, a.b}, bv[3] = {b.L, b.a, b.b};
          for (int ch = 0; ch < 3; ++ch) {
            const double u = av[ch], v = bv[ch];
            m[ch][0] += u;
            m[ch][1] += v;
            m[ch][2] += u * u;
            m[ch][3] += v * v;
            m[ch][4] += u * v;
          }
          ++n;
        }
      }
      double ssim[3];
      for (int ch = 0; ch < 3; ++ch) {
        const double mx = m[ch][0] / n, my = m[ch][1] / n;
        const double vx = std::max(m[ch][2] / n - mx * mx, 0.0), vy = std::max(m[ch][3] / n - my * my, 0.0);
        const double cov = m[ch][4] / n - mx * my;
        ssim[ch] =
            ((2.0 * cov + 0.0009) * (2.0 * mx * my + 0.0001)) / ((vx + vy + 0.0009) * (mx * mx + my * my + 0.0001));
      }
      total += 0.8 * ssim[0] + 0.1 * (ssim[1] + ssim[2]);
    }
  }
  return total / (static_cast<double>(cols) * static_cast<double>(rows));
}

// The base score over one background from block_ssim and the separately computed block_stats.
double plain_score_over(const RgbaImage& x, const RgbaImage& y, LinearRgb bg) {
  const double ssim = plain_block_ssim(x, y, bg);
  const auto stats = *block_stats(x, y, bg);
  double v = 0.0, p = 0.0;
  if (stats) {
    const bool judged = stats->flat_pairs * 100 >= stats->pairs &&
                        !(0.2 * static_cast<double>(stats->pairs) > static_cast<double>(stats->gentle_pairs));
    v = judged ? static_cast<double>(stats->edge_runs) / static_cast<double>(stats->flat_pairs) : 0.0;
    p = stats->p95_shift;
  }
  return ssim - 8.0 * v - 4.0 * std::max(p - 0.002, 0.0);
}

TEST(ScoreScratch, BlockSsimAndScoresAreThoseOfThePlainFormOnRealPictures) {
  std::vector<RgbaImage> pictures = real_pictures();
  KELVANE_REQUIRE(pictures.size() == 3 ? "" : "corpus photo/Storm.jpg, png/Spring.png, webp/yellow_rose");
  // Widths whose blocks end in a partial group of four and a partial block, or in whole groups.
  pictures.push_back(crop(pictures[0], 3, 5, 117, 41));
  pictures.push_back(crop(pictures[1], 0, 0, 64, 9));
  for (const RgbaImage& opaque_or_not : pictures) {
    for (const RgbaImage& source : {opaque_or_not, translucent(opaque_or_not)}) {
      const PreparedReference reference(source);
      for (std::uint8_t q : {30, 85}) {
        SCOPED_TRACE(testing::Message() << source.width << "x" << source.height << " q" << int{q});
        const RgbaImage candidate = webp_candidate(source, q);
        for (const LinearRgb bg : {WHITE_BACKGROUND, dark_background()})
          EXPECT_EQ(*block_ssim(source, candidate, bg), plain_block_ssim(source, candidate, bg));
        double expected = plain_score_over(source, candidate, WHITE_BACKGROUND);
        bool all_opaque = reference.opaque();
        for (std::size_t i = 3; i < candidate.rgba.size() && all_opaque; i += 4) all_opaque = candidate.rgba[i] == 255;
        if (!all_opaque) expected = std::min(expected, plain_score_over(source, candidate, dark_background()));
        ScoreScratch scratch;
        EXPECT_EQ(*perceptual_score(reference, candidate, scratch), expected);
        EXPECT_EQ(*perceptual_score(source, candidate), expected);
      }
    }
  }
}

TEST(ScoreScratch, ReusedScratchScoresAsAFreshOne) {
  const std::vector<RgbaImage> pictures = real_pictures();
  KELVANE_REQUIRE(pictures.size() == 3 ? "" : "corpus photo/Storm.jpg, png/Spring.png, webp/yellow_rose");
  // One scratch through sources and candidates of other sizes and alpha, large after small and the
  // other way round: each score equals the one made in fresh buffers.
  ScoreScratch kept;
  std::vector<RgbaImage> sources;
  for (const RgbaImage& p : pictures) {
    sources.push_back(p);
    sources.push_back(translucent(crop(p, 3, 5, 120, 97)));
  }
  for (int round = 0; round < 2; ++round) {
    for (const RgbaImage& source : sources) {
      const PreparedReference reference(source);
      const GrainMap grain = grain_map(source);
      for (std::uint8_t q : {20, 90}) {
        SCOPED_TRACE(testing::Message() << source.width << "x" << source.height << " q" << int{q});
        const RgbaImage candidate = webp_candidate(source, q);
        ScoreScratch fresh_webp, fresh_jpeg, fresh_base;
        EXPECT_EQ(*perceptual_score_webp(reference, candidate, grain, kept),
                  *perceptual_score_webp(reference, candidate, grain, fresh_webp));
        EXPECT_EQ(*perceptual_score_webp(reference, candidate, grain, kept),
                  *perceptual_score_webp(source, candidate, grain));
        EXPECT_EQ(*perceptual_score_with_grain(reference, candidate, grain, kept),
                  *perceptual_score_with_grain(reference, candidate, grain, fresh_jpeg));
        EXPECT_EQ(*perceptual_score(reference, candidate, kept), *perceptual_score(reference, candidate, fresh_base));
      }
    }
  }
}

// Scores run in bands of rows side by side on the scratch's threads (as many as the picture is worth),
// and give the one-thread scores bit for bit: with one scratch whose thread count changes between
// candidates, on translucent sources (scored over white and the dark backdrop) and on a sliver too
// small for a second thread.
TEST(ScoreScratch, ScoresDoNotDependOnTheThreadCount) {
  std::vector<RgbaImage> sources;
  for (const char* name : {"photo/Storm.jpg", "png/Spring.png"}) {
    const auto path = test::corpus_dir() / name;
    if (!std::filesystem::is_regular_file(path)) continue;
    auto decoded = decode::decode(test::read_file(path), Limits{});
    if (!decoded) continue;
    const RgbaImage large = crop(*decoded, 5, 3, 641, 479);  // five threads' worth of pixels
    sources.push_back(large);
    sources.push_back(translucent(large));
    sources.push_back(translucent(crop(large, 1, 2, 150, 11)));
  }
  KELVANE_REQUIRE(sources.size() == 6 ? "" : "corpus photo/Storm.jpg, png/Spring.png");
  ScoreScratch kept;
  std::size_t turn = 0;
  for (const RgbaImage& source : sources) {
    const PreparedReference reference(source);
    const GrainMap grain = grain_map(source);
    for (std::uint8_t q : {20, 90}) {
      const RgbaImage candidate = webp_candidate(source, q);
      ScoreScratch one;
      const double webp = *perceptual_score_webp(reference, candidate, grain, one);
      const double jpeg = *perceptual_score_with_grain(reference, candidate, grain, one);
      const double base = *perceptual_score(reference, candidate, one);
      for (std::size_t threads : {3, 8}) {
        SCOPED_TRACE(testing::Message() << source.width << "x" << source.height << " q" << int{q} << " on " << threads);
        ScoreScratch many;
        many.set_threads(threads);
        EXPECT_EQ(*perceptual_score_webp(reference, candidate, grain, many), webp);
        EXPECT_EQ(*perceptual_score_with_grain(reference, candidate, grain, many), jpeg);
        EXPECT_EQ(*perceptual_score(reference, candidate, many), base);
        kept.set_threads(1 + (turn++ % 5));
        EXPECT_EQ(*perceptual_score_with_grain(reference, candidate, grain, kept), jpeg);
        EXPECT_EQ(*perceptual_score_webp(reference, candidate, grain, kept), webp);
      }
    }
  }
  ScoreScratch none;
  none.set_threads(0);
  EXPECT_EQ(none.threads(), 1u);
}

// A picture of 1031 x 517 pixels (eight threads' worth, no side a multiple of 8 or 16) with a smooth
// gradient on the left, grain in the middle and hard texture on the right, and a candidate that
// bands the gradient, smooths half the grain away and shifts whole 8x8 blocks of the texture: every
// penalty of the scores has something to measure. With `alpha`, the picture's right half fades.
struct BandedPair {
  RgbaImage source;
  RgbaImage candidate;
};
BandedPair banded_pair(bool alpha) {
  constexpr std::uint32_t W = 1031, H = 517;
  BandedPair out;
  for (RgbaImage* image : {&out.source, &out.candidate}) {
    image->width = W;
    image->height = H;
    image->rgba.resize(std::size_t{W} * H * 4);
  }
  for (std::uint32_t y = 0; y < H; ++y) {
    for (std::uint32_t x = 0; x < W; ++x) {
      const std::size_t i = (std::size_t{y} * W + x) * 4;
      std::uint32_t hash = (x * 73856093u) ^ (y * 19349663u);
      hash = (hash ^ (hash >> 13)) * 0x5bd1e995u;
      const int noise = static_cast<int>((hash >> 24) % 25) - 12;
      int s[3], c[3];
      if (x < W / 3) {  // a gradient of about one level per 12 pixels; the candidate bands it by 12
        const int level = 40 + static_cast<int>((x + y) / 12);
        s[0] = level, s[1] = level + 20, s[2] = 200 - level / 2;
        for (int k = 0; k < 3; ++k) c[k] = s[k] / 12 * 12;
      } else if (x < 2 * W / 3) {  // grain around mid grey; the candidate keeps a third of it
        for (int k = 0; k < 3; ++k) s[k] = 120 + 10 * k + noise, c[k] = 120 + 10 * k + noise / 3;
      } else {  // stripes and a checker; the candidate moves every other 8x8 block by 6 levels
        const int v = ((x / 3) % 2 ? 60 : 180) + ((y / 5) % 2 ? 30 : 0);
        const int shift = ((x / 8 + y / 8) % 2) ? 6 : -6;
        for (int k = 0; k < 3; ++k) s[k] = v + 5 * k, c[k] = v + 5 * k + shift;
      }
      for (int k = 0; k < 3; ++k) {
        out.source.rgba[i + k] = static_cast<std::uint8_t>(std::clamp(s[k], 0, 255));
        out.candidate.rgba[i + k] = static_cast<std::uint8_t>(std::clamp(c[k], 0, 255));
      }
      const auto a = static_cast<std::uint8_t>(alpha && x > W / 2 ? 255 - (x - W / 2) * 200 / W : 255);
      out.source.rgba[i + 3] = a;
      out.candidate.rgba[i + 3] = a;
    }
  }
  return out;
}

// The 8x8 block means (the reference's, and through the scores the candidate's, which the SSIM pass
// collects in the same rows) against a plain per-pixel form: every pixel composited on its own and
// added to its block's sums row by row, left to right, bit for bit, over white and the dark
// backdrop, on opaque and translucent pictures whose widths end in a partial group of four blocks, a
// partial block or whole groups.
TEST(ScoreScratch, BlockMeansAreThoseOfThePlainForm) {
  std::vector<RgbaImage> pictures = real_pictures();
  KELVANE_REQUIRE(pictures.size() == 3 ? "" : "corpus photo/Storm.jpg, png/Spring.png, webp/yellow_rose");
  pictures.push_back(crop(pictures[0], 3, 5, 117, 41));
  pictures.push_back(crop(pictures[1], 0, 0, 64, 9));
  const auto& lut = SRGB_TO_LINEAR;
  auto bits = [](const Oklab& c) {
    return std::array{std::bit_cast<std::uint32_t>(c.L), std::bit_cast<std::uint32_t>(c.a),
                      std::bit_cast<std::uint32_t>(c.b)};
  };
  for (const RgbaImage& opaque_or_not : pictures) {
    for (const RgbaImage& image : {opaque_or_not, translucent(opaque_or_not)}) {
      for (const LinearRgb bg : {WHITE_BACKGROUND, dark_background()}) {
        SCOPED_TRACE(testing::Message() << image.width << "x" << image.height << " over " << bg.r);
        const BlockMeans means = block_means(image, bg);
        const std::uint32_t cols = (image.width + 7) / 8, rows = (image.height + 7) / 8;
        ASSERT_EQ(means.cols, cols);
        ASSERT_EQ(means.rows, rows);
        std::size_t differing = 0;
        for (std::uint32_t by = 0; by < rows; ++by) {
          for (std::uint32_t bx = 0; bx < cols; ++bx) {
            float r = 0.0f, g = 0.0f, b = 0.0f;
            std::uint32_t n = 0;
            for (std::uint32_t y = by * 8; y < std::min(by * 8 + 8, image.height); ++y) {
              for (std::uint32_t x = bx * 8; x < std::min(bx * 8 + 8, image.width); ++x, ++n) {
                const std::uint8_t* p = image.rgba.data() + (std::size_t{y} * image.width + x) * 4;
                const float alpha = static_cast<float>(p[3]) / 255.0f;
                const float keep = 1.0f - alpha;
                r += bg.r * keep + lut[p[0]] * alpha;
                g += bg.g * keep + lut[p[1]] * alpha;
                b += bg.b * keep + lut[p[2]] * alpha;
              }
            }
            const float count = static_cast<float>(n);
            const Oklab plain = linear_to_oklab(r / count, g / count, b / count);
            differing += bits(plain) != bits(means.means[std::size_t{by} * cols + bx]) ? 1 : 0;
          }
        }
        EXPECT_EQ(differing, 0u);
      }
    }
  }
}

// Every score term that runs in bands (the block SSIM, the block statistics, both banding measures,
// the blockiness, the grain maps and penalty, the reference's prepared measures and the composite
// scores) gives on 2..8 threads exactly its one-thread value, on a picture whose terms are all
// non-zero and on its translucent form.
TEST(ScoreScratch, EveryBandedTermIsItsOneThreadValueOnAnyThreadCount) {
  for (const bool alpha : {false, true}) {
    const BandedPair pair = banded_pair(alpha);
    const RgbaImage& source = pair.source;
    const RgbaImage& candidate = pair.candidate;
    struct Terms {
      std::vector<std::optional<BlockStats>> stats;  // over white and the dark backdrop
      double banding = 0.0, continued = 0.0, blockiness = 0.0, grain = 0.0;
      std::vector<float> grain_values;
      std::vector<Oklab> white, dark, means_16;
      std::vector<std::uint8_t> luma;
      bool opaque = true;
      double base = 0.0, jpeg = 0.0, webp = 0.0;
    };
    auto measure = [&](std::size_t threads) {
      Terms t;
      for (const LinearRgb bg : {WHITE_BACKGROUND, dark_background()})
        t.stats.push_back(*block_stats(source, candidate, bg, threads));
      t.banding = *banding_external(source, candidate, threads);
      t.continued = *banding_continued(source, candidate, threads);
      t.blockiness = *blockiness_score(source, candidate, threads);
      const GrainMap map = grain_map(source, threads);
      t.grain_values = map.values;
      t.grain = *grain_penalty(map, candidate, threads);
      const PreparedReference reference(source, threads);
      t.white = reference.white_means().means;
      if (reference.dark_means()) t.dark = reference.dark_means()->means;
      t.means_16 = reference.means_16().means;
      t.luma.assign(reference.luma(), reference.luma() + source.pixel_count());
      t.opaque = reference.opaque();
      ScoreScratch scratch;
      scratch.set_threads(threads);
      t.base = *perceptual_score(reference, candidate, scratch);
      t.jpeg = *perceptual_score_with_grain(reference, candidate, map, scratch);
      t.webp = *perceptual_score_webp(reference, candidate, map, scratch);
      return t;
    };
    auto bits = [](const std::vector<Oklab>& v) {
      std::vector<std::uint32_t> out;
      for (const Oklab& c : v)
        for (float f : {c.L, c.a, c.b}) out.push_back(std::bit_cast<std::uint32_t>(f));
      return out;
    };
    const Terms one = measure(1);
    // The fixture reaches every term: a test of zeros against zeros would prove nothing.
    ASSERT_TRUE(one.stats[0].has_value());
    EXPECT_GT(one.stats[0]->edge_runs, 0u);
    EXPECT_GT(one.stats[0]->p95_shift, 0.0);
    EXPECT_GT(one.banding, 0.0);
    EXPECT_GT(one.continued, 0.8);  // above the JPEG score's allowance, so it moves that score
    EXPECT_GT(one.blockiness, 0.0);
    EXPECT_GT(one.grain, 0.0);
    EXPECT_EQ(one.opaque, !alpha);
    EXPECT_EQ(one.dark.empty(), !alpha);
    for (std::size_t threads = 2; threads <= 8; ++threads) {
      SCOPED_TRACE(testing::Message() << (alpha ? "translucent" : "opaque") << " on " << threads << " threads");
      const Terms many = measure(threads);
      for (std::size_t k = 0; k < 2; ++k) {
        ASSERT_EQ(many.stats[k].has_value(), one.stats[k].has_value());
        EXPECT_EQ(many.stats[k]->pairs, one.stats[k]->pairs);
        EXPECT_EQ(many.stats[k]->flat_pairs, one.stats[k]->flat_pairs);
        EXPECT_EQ(many.stats[k]->gentle_pairs, one.stats[k]->gentle_pairs);
        EXPECT_EQ(many.stats[k]->edge_runs, one.stats[k]->edge_runs);
        EXPECT_EQ(many.stats[k]->p95_shift, one.stats[k]->p95_shift);
      }
      EXPECT_EQ(many.banding, one.banding);
      EXPECT_EQ(many.continued, one.continued);
      EXPECT_EQ(many.blockiness, one.blockiness);
      EXPECT_EQ(many.grain, one.grain);
      EXPECT_TRUE(many.grain_values == one.grain_values);
      EXPECT_TRUE(bits(many.white) == bits(one.white));
      EXPECT_TRUE(bits(many.dark) == bits(one.dark));
      EXPECT_TRUE(bits(many.means_16) == bits(one.means_16));
      EXPECT_TRUE(many.luma == one.luma);
      EXPECT_EQ(many.opaque, one.opaque);
      EXPECT_EQ(many.base, one.base);
      EXPECT_EQ(many.jpeg, one.jpeg);
      EXPECT_EQ(many.webp, one.webp);
    }
  }
}

// The scores learn whether the candidate is opaque from the compositing of their SSIM pass, and the
// banding measure takes it from there. One translucent pixel anywhere (the first, one inside a band
// of rows, the last) sends the score to the dark backdrop too; a translucent stripe across the banded
// gradient moves the JPEG score's banding term. On one thread and on several.
TEST(ScoreScratch, TranslucentCandidatePixelsAreSeenOnAnyThreadCount) {
  const BandedPair pair = banded_pair(false);
  const std::size_t last = pair.source.pixel_count() - 1;
  for (const std::size_t at : {std::size_t{0}, std::size_t{1031} * 300 + 517, last}) {
    // A light source pixel that the candidate leaves out: over white it looks almost the same, over
    // the dark backdrop it does not, so only the dark backdrop's score is the lower one.
    RgbaImage source = pair.source;
    for (int k = 0; k < 3; ++k) source.rgba[at * 4 + k] = 250;
    RgbaImage same = source;
    same.rgba[at * 4 + 3] = 0;
    const double dark = plain_score_over(source, same, dark_background());
    ASSERT_LT(dark, plain_score_over(source, same, WHITE_BACKGROUND));
    const PreparedReference reference(source);
    for (const std::size_t threads : {1, 3, 8}) {
      SCOPED_TRACE(testing::Message() << "pixel " << at << " on " << threads << " threads");
      ScoreScratch scratch;
      scratch.set_threads(threads);
      EXPECT_EQ(*perceptual_score(reference, same, scratch), dark);
    }
  }
  // The banded candidate with a stripe of 16 columns left out (white over white, in place of its
  // colours): the JPEG score against its terms taken one by one, each of which measures the
  // candidate's alpha itself.
  RgbaImage striped = pair.candidate;
  for (std::size_t y = 0; y < striped.height; ++y)
    for (std::size_t x = 160; x < 176; ++x) striped.rgba[(y * striped.width + x) * 4 + 3] = 0;
  const GrainMap map = grain_map(pair.source);
  const double base = std::min(plain_score_over(pair.source, striped, WHITE_BACKGROUND),
                               plain_score_over(pair.source, striped, dark_background()));
  const double continued = *banding_continued(pair.source, striped);
  ASSERT_GT(continued, 0.8);  // the banding term counts in the JPEG score
  const double jpeg = base - 0.6 * *grain_penalty(map, striped) - 6.0 * *blockiness_score(pair.source, striped) -
                      4.0 * std::max(continued - 0.8, 0.0);
  const PreparedReference reference(pair.source);
  for (const std::size_t threads : {1, 3, 8}) {
    SCOPED_TRACE(testing::Message() << "stripe on " << threads << " threads");
    ScoreScratch scratch;
    scratch.set_threads(threads);
    EXPECT_EQ(*perceptual_score_with_grain(reference, striped, map, scratch), jpeg);
  }
}

TEST(ScoreScratch, OklabPlanesAreBitForBitThePerColourConversion) {
  // Lengths around the vector widths, with values from real pictures and the edge values 0, 1, a
  // negative and a tiny one.
  const std::vector<RgbaImage> pictures = real_pictures();
  KELVANE_REQUIRE(pictures.empty() ? "corpus pictures" : "");
  const auto& lut = SRGB_TO_LINEAR;
  std::vector<float> r, g, b;
  for (float v : {0.0f, 1.0f, -0.25f, 1e-30f}) {
    r.push_back(v);
    g.push_back(1.0f - v);
    b.push_back(v * 0.5f);
  }
  for (const RgbaImage& p : pictures) {
    for (std::size_t i = 0; i < std::min<std::size_t>(p.pixel_count(), 4000); ++i) {
      r.push_back(lut[p.rgba[i * 4]]);
      g.push_back(lut[p.rgba[i * 4 + 1]]);
      b.push_back(lut[p.rgba[i * 4 + 2]]);
    }
  }
  for (std::size_t n : {std::size_t{1}, std::size_t{7}, std::size_t{9}, std::size_t{17}, r.size()}) {
    std::vector<float> l(n), a(n), bb(n);
    linear_to_oklab_planes(r.data(), g.data(), b.data(), l.data(), a.data(), bb.data(), n);
    for (std::size_t i = 0; i < n; ++i) {
      const Oklab one = linear_to_oklab(r[i], g[i], b[i]);
      ASSERT_EQ(std::bit_cast<std::uint32_t>(l[i]), std::bit_cast<std::uint32_t>(one.L)) << i;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(a[i]), std::bit_cast<std::uint32_t>(one.a)) << i;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(bb[i]), std::bit_cast<std::uint32_t>(one.b)) << i;
    }
  }
}

TEST(ScoreScratch, WebpDecodedIntoAKeptPictureLeavesNothingOfTheLastOne) {
  const std::vector<RgbaImage> pictures = real_pictures();
  KELVANE_REQUIRE(pictures.empty() ? "corpus pictures" : "");
  const RgbaImage& base = pictures.front();
  // The same size with and without alpha, then a smaller and a larger picture: a translucent
  // picture's alpha must not survive into the opaque one decoded over it.
  const Bytes with_alpha = *webp_encoder::encode_search(translucent(base), 60);
  const Bytes opaque = *webp_encoder::encode_search(base, 60);
  const Bytes small = *webp_encoder::encode_search(crop(base, 0, 0, 31, 9), 60);
  RgbaImage kept;
  for (const Bytes* file : {&with_alpha, &opaque, &small, &with_alpha, &small, &opaque}) {
    ASSERT_TRUE(webp_decode::decode_rgba_into(*file, Limits{}, kept).has_value());
    const auto fresh = webp_decode::decode_rgba(*file, Limits{});
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(kept.width, fresh->width);
    EXPECT_EQ(kept.height, fresh->height);
    EXPECT_TRUE(kept.rgba == fresh->rgba);
  }
  // A damaged file is a decode error and leaves no picture; the next good file decodes in full.
  const Bytes damaged(opaque.begin(), opaque.begin() + static_cast<std::ptrdiff_t>(opaque.size() / 2));
  const auto failed = webp_decode::decode_rgba_into(damaged, Limits{}, kept);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(kept.width, 0u);
  EXPECT_TRUE(kept.rgba.empty());
  ASSERT_TRUE(webp_decode::decode_rgba_into(with_alpha, Limits{}, kept).has_value());
  EXPECT_TRUE(kept.rgba == webp_decode::decode_rgba(with_alpha, Limits{})->rgba);
}

}  // namespace
}  // namespace kelvane::quality
