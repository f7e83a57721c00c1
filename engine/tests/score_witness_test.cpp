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
#include "jpeg/jpeg_encoder.h"
#include "pipeline/decode.h"
#include "png/png_encoder.h"
#include "quality/quality.h"
#include "test_support.h"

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
  settings.tune_chroma = 1;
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

// butteraugli's distance between two opaque images, through PNG files.
double butteraugli(const RgbaImage& a, const RgbaImage& b) {
  test::TempDir dir;
  for (const auto& [image, name] : {std::pair{&a, "a.png"}, std::pair{&b, "b.png"}}) {
    auto png = png_encoder::encode_rgb_opaque(*image, {}, std::nullopt, {});
    EXPECT_TRUE(png.has_value());
    if (png) test::write_file(dir / name, *png);
  }
  const test::ToolRun run = test::run_tool({"butteraugli", (dir / "a.png").string(), (dir / "b.png").string()});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  return std::strtod(run.output.c_str(), nullptr);
}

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

}  // namespace
}  // namespace kelvane::quality
