// The scores against an independent witness, butteraugli, on crops of corpus images: where the
// witness clearly prefers one candidate the score must prefer it too, and a candidate the witness
// places among good files must not score far below them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/orientation.h"
#include "butteraugli_witness.h"
#include "gif/gif_encoder.h"
#include "heif/avif_decode.h"
#include "heif/avif_encode.h"
#include "jpeg/jpeg_encoder.h"
#include "pipeline/decode.h"
#include "pipeline/pipeline.h"
#include "png/png_encoder.h"
#include "png_path_test_support.h"
#include "quality/quality.h"
#include "smart_path_test_support.h"
#include "test_support.h"
#include "webp/webp_encoder.h"

namespace kelvane::quality {
namespace {

RgbaImage load_crop(const std::string& corpus_file, std::uint32_t x0, std::uint32_t y0, std::uint32_t w,
                    std::uint32_t h) {
  auto decoded = decode::decode(test::read_file(test::corpus_dir() / corpus_file), Limits{});
  EXPECT_TRUE(decoded.has_value());
  if (!decoded) return {};
  DecodedImage image = std::move(*decoded);
  if (image.exif_orientation) image = apply_orientation(std::move(image), *image.exif_orientation);
  EXPECT_LE(x0 + w, image.width);
  EXPECT_LE(y0 + h, image.height);
  RgbaImage crop;
  crop.width = w;
  crop.height = h;
  crop.rgba.resize(static_cast<std::size_t>(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* from = image.rgba.data() + ((static_cast<std::size_t>(y0) + y) * image.width + x0) * 4;
    std::copy(from, from + static_cast<std::size_t>(w) * 4, crop.rgba.begin() + static_cast<std::ptrdiff_t>(y) * w * 4);
  }
  return crop;
}

// The image through the engine's JPEG writer with the search's switches, decoded again.
RgbaImage through_jpeg(const RgbaImage& image, std::uint8_t quality, bool subsample) {
  DecodedImage input;
  static_cast<RgbaImage&>(input) = image;
  jpeg_encoder::JpegEncodeSettings settings;
  settings.subsample_chroma = subsample ? 1 : 0;
  settings.smooth_tables = 1;
  settings.trellis = 1;
  settings.preserve_texture = 1;
  settings.quality = quality;
  auto jpeg = jpeg_encoder::encode(input, std::nullopt, settings, 1);
  EXPECT_TRUE(jpeg.has_value());
  if (!jpeg) return {};
  auto back = decode::decode(*jpeg, Limits{});
  EXPECT_TRUE(back.has_value());
  return back ? static_cast<RgbaImage>(*back) : RgbaImage{};
}

using test::butteraugli;

struct Judged {
  std::string name;
  double score;
  double distance;
};

// Where butteraugli's distances differ by `clear` or more, the better one must score higher.
void expect_same_direction(const std::vector<Judged>& judged, double clear) {
  for (const Judged& a : judged) {
    for (const Judged& b : judged) {
      if (a.distance + clear <= b.distance) {
        EXPECT_GT(a.score, b.score) << a.name << " (butteraugli " << a.distance << ") against " << b.name
                                    << " (butteraugli " << b.distance << ")";
      }
    }
  }
}

TEST(ScoreWitness, GrainyPhotoThroughChromaSubsamplingScoresNearItsWitness) {
  KELVANE_REQUIRE_CORPUS("photo/Storm.jpg");
  KELVANE_REQUIRE_TOOLS("butteraugli");
  // A grainy stretch of sky and cloud: 4:2:0 keeps one chroma block per 16x16 pixels, the grid on
  // which the banding measure compares block means.
  const RgbaImage source = load_crop("photo/Storm.jpg", 512, 256, 384, 256);
  const GrainMap map = grain_map(source);
  struct Case {
    const char* name;
    std::uint8_t quality;
    bool subsample;
  };
  const Case cases[] = {
      {"4:4:4 at 75", 75, false}, {"4:2:0 at 75", 75, true}, {"4:2:0 at 90", 90, true}, {"4:2:0 at 15", 15, true}};
  std::vector<Judged> judged;
  for (const Case& c : cases) {
    const RgbaImage candidate = through_jpeg(source, c.quality, c.subsample);
    const double score = *perceptual_score_with_grain(source, candidate, map);
    const double distance = butteraugli(source, candidate);
    judged.push_back({c.name, score, distance});
    SCOPED_TRACE(c.name);
    // A file the witness places among good ones (below 3) reads as good, never near zero.
    if (distance < 3.0) {
      EXPECT_GT(score, 0.85) << "butteraugli " << distance;
    }
  }
  expect_same_direction(judged, 0.5);
}

// Each channel cut to `levels` evenly spaced values, with a 4x4 ordered dither when `dither`: the
// bands of a palette that holds too few colours for a gradient, and the same palette dithered.
RgbaImage posterised(const RgbaImage& image, int levels, bool dither) {
  static constexpr int BAYER[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  RgbaImage out = image;
  const double step = 255.0 / (levels - 1);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const double offset = dither ? (BAYER[y % 4][x % 4] + 0.5) / 16.0 - 0.5 : 0.0;
      std::uint8_t* p = out.rgba.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
      for (int c = 0; c < 3; ++c) {
        const double level = std::clamp(std::round(p[c] / step + offset), 0.0, levels - 1.0);
        p[c] = static_cast<std::uint8_t>(std::lround(level * step));
      }
    }
  }
  return out;
}

TEST(ScoreWitness, PosterisedGradientScoresBelowItsWitness) {
  KELVANE_REQUIRE_CORPUS("screenshot/spheredesigner.png");
  KELVANE_REQUIRE_TOOLS("butteraugli");
  // The shaded sphere of a dialog: a smooth gradient whose bands narrower than an 8-pixel block
  // keep the block means and most of the block SSIM.
  const RgbaImage source = load_crop("screenshot/spheredesigner.png", 36, 64, 128, 128);
  struct Case {
    const char* name;
    int levels;
    bool dither;
  };
  const Case cases[] = {
      {"12 levels", 12, false}, {"24 levels", 24, false}, {"12 levels dithered", 12, true}, {"64 levels", 64, false}};
  std::vector<Judged> judged;
  for (const Case& c : cases) {
    const RgbaImage candidate = posterised(source, c.levels, c.dither);
    const double score = *perceptual_score_palette(source, candidate);
    const double distance = butteraugli(source, candidate);
    judged.push_back({c.name, score, distance});
    SCOPED_TRACE(c.name);
    // Bands the witness sees clearly are not passed as near-perfect: below Smart's target.
    if (distance > 4.0) {
      EXPECT_LT(score, 0.93) << "butteraugli " << distance;
    }
    // Plain bands cost what the base score misses; dither noise is the base score's to charge.
    if (distance > 4.0 && !c.dither) {
      EXPECT_LT(score, *perceptual_score(source, candidate) - 0.05) << "the bands cost nothing";
    }
  }
  expect_same_direction(judged, 0.5);
  // A file the palette leaves exact has nothing to charge.
  EXPECT_DOUBLE_EQ(*perceptual_score_palette(source, source), *perceptual_score(source, source));
}

TEST(ScoreWitness, WebpScoreOfADarkGradientFollowsItsWitness) {
  KELVANE_REQUIRE_CORPUS("photo/the-mouse.jpg");
  KELVANE_REQUIRE_TOOLS("butteraugli");
  // A navy stretch of the background (Oklab lightness 0.15 to 0.25) beside the whiskers.
  const RgbaImage source = load_crop("photo/the-mouse.jpg", 300, 700, 512, 384);
  const GrainMap map = grain_map(source);
  std::vector<Judged> judged;
  for (std::uint8_t quality : {20, 50, 75, 95}) {
    auto webp = webp_encoder::encode(source, true, quality, std::nullopt);
    ASSERT_TRUE(webp.has_value());
    auto back = decode::decode(*webp, Limits{});
    ASSERT_TRUE(back.has_value());
    const RgbaImage candidate = static_cast<RgbaImage>(*back);
    const double score = *perceptual_score_webp(source, candidate, map);
    const double base = *perceptual_score(source, candidate);
    const double distance = butteraugli(source, candidate);
    const std::string name = "quality " + std::to_string(quality);
    judged.push_back({name, score, distance});
    SCOPED_TRACE(name);
    // The WebP score's own terms may differ from the base score, but not lift a file far above it.
    EXPECT_LT(score, base + 0.1) << "butteraugli " << distance;
  }
  expect_same_direction(judged, 0.5);
}

// The GIF optimiser's lossy step on one frame: the frame denoised, a shared palette of `colours`
// and the frame mapped to it with the run-lengthening tolerance.
RgbaImage gif_requantised(const RgbaImage& frame, std::uint16_t colours, float tolerance) {
  const Bytes denoised = gif_encoder::median_denoise(frame.rgba, frame.width, frame.height);
  const ByteView views[] = {ByteView(denoised)};
  const auto palette = gif_encoder::shared_palette(views, colours);
  EXPECT_TRUE(palette.has_value());
  if (!palette) return {};
  const Bytes indices = gif_encoder::map_to_palette(denoised, frame.width, frame.height, *palette, tolerance);
  RgbaImage out = frame;
  for (std::size_t i = 0; i < indices.size(); ++i) {
    const std::uint32_t c = palette->entries()[indices[i]].color;
    for (int k = 0; k < 4; ++k) out.rgba[i * 4 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(c >> (8 * k));
  }
  return out;
}

// A soft three-channel ramp with fewer than 256 colours, as a GIF holds it exactly: steps of at
// most one level between neighbours.
RgbaImage gif_gradient() {
  RgbaImage image;
  image.width = 160;
  image.height = 96;
  image.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      std::uint8_t* p = image.rgba.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
      p[0] = static_cast<std::uint8_t>(40 + x);
      p[1] = static_cast<std::uint8_t>(30 + x / 2);
      p[2] = static_cast<std::uint8_t>(160 - x / 3);
      p[3] = 255;
    }
  }
  return image;
}

TEST(ScoreWitness, GifPaletteBandsOfAGradientScoreBelowTheirWitness) {
  KELVANE_REQUIRE_TOOLS("butteraugli");
  // The GIF optimiser's lossy step gives all frames one palette; a gradient that must share it with
  // the other frames' colours keeps few entries and bands, which the base score barely sees.
  const RgbaImage source = gif_gradient();
  std::vector<Judged> judged;
  for (std::uint16_t colours : {255, 64, 32, 16, 8}) {
    const RgbaImage candidate = gif_requantised(source, colours, 0.0f);
    const double score = *perceptual_score_palette(source, candidate);
    const double base = *perceptual_score(source, candidate);
    const double distance = butteraugli(source, candidate);
    const std::string name = std::to_string(colours) + " colours";
    judged.push_back({name, score, distance});
    SCOPED_TRACE(name);
    // Bands the witness sees clearly fail the Smart gate (0.92) and the middle one (0.86).
    if (distance > 4.0) {
      EXPECT_LT(score, 0.86) << "butteraugli " << distance << ", base score " << base;
    }
    // A palette the witness places near the source is not charged.
    if (distance < 1.5) {
      EXPECT_EQ(score, base) << "butteraugli " << distance;
    }
  }
  expect_same_direction(judged, 0.5);
}

TEST(ScoreWitness, AvifOfAGradientNeedsNoPosterisationTerm) {
  KELVANE_REQUIRE_CORPUS("screenshot/spheredesigner.png");
  KELVANE_REQUIRE_TOOLS("butteraugli");
  // AV1 smooths a gradient rather than cutting it into flat bands: the base score alone follows
  // the witness, and the palette outputs' posterisation term would charge no more than noise.
  const RgbaImage source = load_crop("screenshot/spheredesigner.png", 36, 64, 128, 128);
  std::vector<Judged> judged;
  for (std::uint8_t quality : {10, 30, 50, 75, 90}) {
    auto avif = avif_encode::encode_with_profiles(source, true, quality, {}, nullptr);
    ASSERT_TRUE(avif.has_value());
    auto back = avif_decode::decode(*avif, Limits{});
    ASSERT_TRUE(back.has_value());
    const RgbaImage candidate = static_cast<RgbaImage>(*back);
    const PosterisationStats stats = posterisation_stats(source, candidate);
    const std::string name = "quality " + std::to_string(quality);
    judged.push_back({name, *perceptual_score(source, candidate), butteraugli(source, candidate)});
    SCOPED_TRACE(name);
    EXPECT_LE(stats.banded_tiles * 10, stats.gradient_tiles) << "AVIF banded a tenth of the gradient tiles";
  }
  expect_same_direction(judged, 0.5);
}

// A picture as the pipeline reads it: decoded and turned upright.
RgbaImage upright(const Bytes& file) {
  auto decoded = decode::decode(file, Limits{});
  EXPECT_TRUE(decoded.has_value());
  if (!decoded) return {};
  DecodedImage image = std::move(*decoded);
  if (image.exif_orientation) image = apply_orientation(std::move(image), *image.exif_orientation);
  return static_cast<RgbaImage>(image);
}

TEST(ScoreWitness, SmartJpegHoldsItsScoreTarget) {
  KELVANE_REQUIRE_CORPUS("screenshot/edge-taj-edge-prewitt.jpg");
  KELVANE_REQUIRE_TOOLS("butteraugli");
  // The JPEG search of a textured picture aims at 0.85 on the JPEG score; Smart's choice measures
  // with the base score and a target of 0.93. An edge-filtered screenshot came back at the JPEG
  // search's quality 70 (base score 0.88, butteraugli 3.5), smaller and worse than Extreme's file.
  const char* files[] = {"screenshot/edge-taj-edge-prewitt.jpg", "screenshot/alien-map-taj.jpg",
                         "screenshot/distort-taj-newsprint.jpg"};
  for (const char* file : files) {
    SCOPED_TRACE(file);
    const Bytes input = test::read_file(test::corpus_dir() / file);
    const RgbaImage source = upright(input);
    const test::SmartRun smart = test::run_smart(input);
    ASSERT_TRUE(smart.out.has_value()) << smart.out.error().describe();
    CompressOptions extreme = test::smart_keep();
    extreme.mode = QualityMode::extreme();
    auto extreme_out = pipeline::compress(input, extreme);
    ASSERT_TRUE(extreme_out.has_value()) << extreme_out.error().describe();
    const RgbaImage smart_image = upright(smart.out->data);
    const RgbaImage extreme_image = upright(extreme_out->data);
    // The input itself may come back when no JPEG quality below it reaches the target.
    EXPECT_GE(*perceptual_score(source, smart_image), 0.93);
    const double smart_distance = butteraugli(source, smart_image);
    const double extreme_distance = butteraugli(source, extreme_image);
    // Smart never looks clearly worse than Extreme, by the witness.
    EXPECT_LE(smart_distance, extreme_distance + 0.25)
        << "Smart " << smart.out->data.size() << " bytes, Extreme " << extreme_out->data.size() << " bytes";
  }
}

TEST(ScoreWitness, DamagedTextAndLinesKeepPalettePngsBelowNearPerfect) {
  KELVANE_REQUIRE_CORPUS("screenshot/gflare-options-2.png");
  KELVANE_REQUIRE_TOOLS("butteraugli");
  // Palette PNGs of dialogs, as the PNG path writes them: a made dialog whose small text has coloured
  // fringes (Smart's file of it sat at butteraugli 4.35 scoring 0.955), and two screenshots whose
  // quality 60 files sat above 4 scoring 0.99 and 0.97, their damage in a title bar, a selected row
  // and a few icons. A file the witness places above 4 must not score above 0.95; one it places
  // near the source must.
  struct Case {
    std::string name;
    Bytes input;
    QualityMode mode;
  };
  auto png_of = [](const RgbaImage& image) {
    auto png = png_encoder::encode_rgb_opaque(image, {}, std::nullopt, deflate::DEFLATE_FAST);
    EXPECT_TRUE(png.has_value());
    return png ? *png : Bytes{};
  };
  const Bytes dialog = png_of(test::dialog_screenshot(320, 240, 2));
  const Bytes gflare = test::read_file(test::corpus_dir() / "screenshot/gflare-options-2.png");
  const Bytes text = test::read_file(test::corpus_dir() / "screenshot/map-lic-text-lg.png");
  const Case cases[] = {
      {"made dialog, Smart", dialog, QualityMode::smart()},
      {"made dialog, quality 90", dialog, QualityMode::custom(90)},
      {"gflare-options-2, quality 60", gflare, QualityMode::custom(60)},
      {"gflare-options-2, quality 45", gflare, QualityMode::custom(45)},
      {"map-lic-text-lg, quality 90", text, QualityMode::custom(90)},
  };
  int above = 0, near = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompressOptions options;
    options.mode = c.mode;
    auto out = pipeline::compress(c.input, options);
    ASSERT_TRUE(out.has_value()) << out.error().describe();
    ASSERT_EQ(out->format, ConcreteFormat::Png);
    ASSERT_TRUE(out->perceptual_score.has_value());
    const RgbaImage source = upright(c.input);
    const double distance = butteraugli(source, upright(out->data));
    if (distance > 4.0) {
      EXPECT_LE(*out->perceptual_score, 0.95) << "butteraugli " << distance;
      ++above;
    }
    if (distance < 1.0) {
      EXPECT_GT(*out->perceptual_score, 0.95) << "butteraugli " << distance;
      ++near;
    }
  }
  // The cases still hold files on both sides of the witness.
  EXPECT_GE(above, 3);
  EXPECT_GE(near, 1);
}

}  // namespace
}  // namespace kelvane::quality
