// Pictures above the crop-search size through Smart: the JPEG file reads back in libjpeg and the
// whole picture meets Smart's aim for it; in the JPEG and AVIF files its one detailed part (a small
// share of the picture, which a search on the wrong crops would starve) keeps its detail by
// butteraugli's measure.
#include <gtest/gtest.h>

#include <string>

#include "base/trace.h"
#include "butteraugli_witness.h"
#include "heif/avif_encode.h"
#include "jpeg/jpeg_encoder.h"
#include "kelvane_engine.h"
#include "libjpeg_reader.h"
#include "libpng_reader.h"
#include "pipeline/image_analysis.h"
#include "pipeline/jpeg_path.h"
#include "pipeline/lossless_png.h"
#include "pipeline/pipeline.h"
#include "pipeline/png_path.h"
#include "png/png_encoder.h"
#include "quality/quality.h"
#include "test_support.h"
#include "trace_capture.h"
#include "webp/webp_encoder.h"

namespace kelvane::pipeline {
namespace {

constexpr std::uint32_t WIDTH = 5120, HEIGHT = 3584;  // 18.4 Mpx
// Fine lines and strokes, off the crop grid: 5.7 % of the picture.
constexpr PixelRect DETAILED{3200, 1700, 1024, 1024};

bool inside(const PixelRect& r, std::uint32_t x, std::uint32_t y) {
  return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

// A flat backdrop with the detailed square: any quality serves the backdrop, so the square alone
// sets the quality the picture needs.
DecodedImage gradient_with_detail() {
  DecodedImage image;
  image.width = WIDTH;
  image.height = HEIGHT;
  image.rgba.resize(std::size_t{WIDTH} * HEIGHT * 4);
  for (std::uint32_t y = 0; y < HEIGHT; ++y) {
    std::uint8_t* p = image.rgba.data() + std::size_t{y} * WIDTH * 4;
    for (std::uint32_t x = 0; x < WIDTH; ++x, p += 4) {
      p[0] = 90;
      p[1] = 120;
      p[2] = 150;
      p[3] = 255;
      if (inside(DETAILED, x, y)) {
        // Thin dark lines and diagonal strokes on tiles of changing colour, as a page of print or a
        // drawing has: sharp edges that a low quality rings and blurs.
        const bool line = x % 7 == 0 || y % 9 == 0 || (x + 2 * y) % 23 < 2;
        const std::uint32_t tile = (x / 32 * 37 + y / 32 * 91) % 120;
        p[0] = static_cast<std::uint8_t>(line ? 20 : 130 + tile);
        p[1] = static_cast<std::uint8_t>(line ? 30 : 250 - tile);
        p[2] = static_cast<std::uint8_t>(line ? 60 : 200);
      }
    }
  }
  return image;
}

// A part of a picture's pixels (crop_of's plain form, which copies only the part).
RgbaImage region(const RgbaImage& image, const PixelRect& r) { return crop_of(image, r); }

RgbaImage libjpeg_rgba(ByteView jpeg) {
  auto read = test::libjpeg_read(jpeg, test::LibjpegColour::Rgba);
  EXPECT_TRUE(read.has_value());
  RgbaImage out;
  if (!read) return out;
  out.width = read->width;
  out.height = read->height;
  out.rgba = std::move(read->pixels);
  return out;
}

TEST(LargePictureSearch, SmartJpegMeetsTheAimAsAWholeAndKeepsTheDetailedPart) {
  KELVANE_REQUIRE_TOOLS("butteraugli");
  const DecodedImage image = gradient_with_detail();
  ASSERT_GT(image.pixel_count(), CROP_SEARCH_FROM);
  auto png = png_encoder::encode_rgb_opaque(image, {}, std::nullopt, {});
  ASSERT_TRUE(png);
  auto out = compress(*png, test::jpeg_output(QualityMode::smart()));
  ASSERT_TRUE(out) << out.error().describe();
  ASSERT_TRUE(out->quality && out->perceptual_score);

  const RgbaImage decoded = libjpeg_rgba(out->data);
  ASSERT_EQ(decoded.width, WIDTH);
  ASSERT_EQ(decoded.height, HEIGHT);
  // The whole picture, read back by libjpeg, reaches Smart's aim for it (less the slack the
  // full-size check allows) and scores as the engine reported.
  const JpegPicture facts(image, false, 2);
  const JpegBandPlan plan =
      jpeg_band_plan(QualityTag::Smart, *quality::quality_band(QualityMode::smart()), facts.facts);
  auto whole = quality::perceptual_score_with_grain(image, decoded, facts.grain);
  ASSERT_TRUE(whole);
  EXPECT_GE(*whole, plan.band.target - 0.015) << "quality " << int{*out->quality};
  EXPECT_NEAR(*whole, *out->perceptual_score, 0.002);

  // The detailed part keeps its detail: butteraugli finds it clearly better kept than in the file a
  // search on the backdrop alone settles on, the band's lowest quality.
  const test::ButteraugliFrom from_source(region(image, DETAILED));
  const double chosen = from_source(region(decoded, DETAILED));
  const std::uint8_t lowest = plan.band.min_quality;
  auto starved = jpeg_encoder::encode(image, std::nullopt, jpeg_path_settings(lowest, facts.facts, false), 0);
  ASSERT_TRUE(starved);
  const double low = from_source(region(libjpeg_rgba(*starved), DETAILED));
  EXPECT_LT(chosen, low * 0.8) << "quality " << int{*out->quality} << ": butteraugli " << chosen << " against " << low
                               << " at quality " << int{lowest};
  std::printf("quality %d, whole %.4f, detailed part butteraugli %.3f (quality %d: %.3f), %zu bytes\n",
              int{*out->quality}, *whole, chosen, int{lowest}, low, out->data.size());
}

// avifdec's reading of an AVIF file, through an uncompressed PNG file: the samples are the same at
// any level, and compressing 18 Mpx at the default one (and inflating them again here) cost about
// a second of processor time a file.
RgbaImage avifdec_rgba(ByteView avif) {
  test::TempDir dir;
  test::write_file(dir / "in.avif", avif);
  const test::ToolRun run =
      test::run_tool({"avifdec", "--png-compress", "0", (dir / "in.avif").string(), (dir / "out.png").string()});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  auto read = test::libpng_read(test::read_file(dir / "out.png"));
  EXPECT_TRUE(read.has_value());
  return read ? std::move(*read) : RgbaImage{};
}

// The same picture to AVIF: the detailed part sets the quality, so avifdec's reading of it is clearly
// closer to the source there than the band's lowest quality (40) comes.
TEST(LargePictureSearch, SmartAvifKeepsTheDetailedPart) {
  KELVANE_REQUIRE_TOOLS("butteraugli", "avifdec");
  const DecodedImage image = gradient_with_detail();
  auto png = png_encoder::encode_rgb_opaque(image, {}, std::nullopt, {});
  ASSERT_TRUE(png);
  CompressOptions options;
  options.mode = QualityMode::smart();
  options.output_format = OutputFormat::Avif;
  auto out = compress(*png, options);
  ASSERT_TRUE(out) << out.error().describe();
  ASSERT_TRUE(out->quality);
  const RgbaImage decoded = avifdec_rgba(out->data);
  ASSERT_EQ(decoded.width, WIDTH);
  ASSERT_EQ(decoded.height, HEIGHT);

  const test::ButteraugliFrom from_source(region(image, DETAILED));
  const double chosen = from_source(region(decoded, DETAILED));
  auto starved = avif_encode::encode_with_profiles(image, true, 40, {}, nullptr);
  ASSERT_TRUE(starved);
  const double low = from_source(region(avifdec_rgba(*starved), DETAILED));
  EXPECT_LT(chosen, low * 0.8) << "quality " << int{*out->quality} << ": butteraugli " << chosen << " against " << low
                               << " at quality 40";
  std::printf("quality %d, detailed part butteraugli %.3f (quality 40: %.3f), %zu bytes\n", int{*out->quality}, chosen,
              low, out->data.size());
}

// The target-size mode on a picture this large: files of a middle quality's size are found within a
// few full-size encodes (the size model on the crops does the bisecting), never above the target, and
// read back whole by an independent decoder. The picture is mostly flat backdrop with one detailed
// square, so a model that weighed its crops alike would take the picture for far more detailed than
// it is.
TEST(LargePictureTargetSize, FewFullSizeFilesNeverAboveTheTarget) {
  KELVANE_REQUIRE_TOOLS("djpeg", "dwebp");
  const DecodedImage image = gradient_with_detail();
  ASSERT_GT(image.pixel_count(), CROP_SEARCH_FROM);
  auto png = png_encoder::encode_rgb_opaque(image, {}, std::nullopt, {});
  ASSERT_TRUE(png);
  struct Case {
    OutputFormat format;
    const char* reader;
  };
  for (const Case c : {Case{OutputFormat::Jpeg, "djpeg"}, Case{OutputFormat::Webp, "dwebp"}}) {
    SCOPED_TRACE(c.reader);
    // The target: the picture's lossy file of quality 70.
    auto middle = c.format == OutputFormat::Jpeg
                      ? jpeg_encoder::encode(image, std::nullopt,
                                             jpeg_path_settings(70, JpegPicture(image, false, 2).facts, false), 0)
                      : Result<Bytes>(webp_encoder::encode(image, true, 70, std::nullopt).value_or(Bytes{}));
    ASSERT_TRUE(middle && !middle->empty());
    const std::uint64_t target = middle->size();

    CompressOptions options;
    options.output_format = c.format;
    options.mode = QualityMode::target_size(target);
    trace::reset_counts();
    const test::TraceCapture trace;
    auto out = compress(*png, options);
    ASSERT_TRUE(out) << out.error().describe();
    EXPECT_LE(out->data.size(), target);
    ASSERT_TRUE(out->quality);
    EXPECT_GE(*out->quality, 60) << out->data.size() << " of " << target << " bytes\n" << trace.lines("target size");
    if (c.format == OutputFormat::Jpeg) {
      // The full-size bisection encoded the whole picture eight times; the crops add about 2.5 of its
      // pixels at most here (three 1-Mpx crops at up to eight qualities over 18.4 Mpx).
      const trace::WorkCount encoded = trace::counted(trace::Work::JpegEncode);
      EXPECT_LE(encoded.pixels, 6 * image.pixel_count()) << encoded.steps << " encodes";
      const RgbaImage decoded = libjpeg_rgba(out->data);
      EXPECT_EQ(decoded.width, WIDTH);
      EXPECT_EQ(decoded.height, HEIGHT);
    }
    std::printf("%s: quality %d, %zu of %llu bytes\n%s", c.reader, int{*out->quality}, out->data.size(),
                static_cast<unsigned long long>(target), trace.lines("target size").c_str());
    test::TempDir dir;
    test::write_file(dir / "out", out->data);
    const test::ToolRun run =
        test::run_tool(c.format == OutputFormat::Jpeg
                           ? std::vector<std::string>{"djpeg", "-outfile", "/dev/null", (dir / "out").string()}
                           : std::vector<std::string>{"dwebp", "-quiet", (dir / "out").string(), "-pam", "-o",
                                                      (dir / "out.pam").string()});
    EXPECT_EQ(run.exit_code, 0) << run.output;
  }
}

// Pictures up to the crop-search size are searched as before: the files of a few corpus pictures
// through the flat interface (default options) are the bytes they always were, by length and FNV-1a
// digest (Aqua's since its half-resolution chroma keeps the mean). The mouse (9.2 Mpx) takes the
// point-sampled preview (and, for its colour detail, a final file with chroma at full resolution),
// Aqua (4.1 Mpx) the full-size search.
TEST(LargePictureSearch, SmallerPicturesKeepTheirFiles) {
  KELVANE_REQUIRE_CORPUS("photo");
  struct Case {
    const char* file;
    std::uint32_t format;
    std::size_t size;
    std::uint64_t digest;
  };
  const Case cases[] = {
      {"photo/the-mouse.jpg", KELVANE_OUTPUT_JPEG, 286450, 0xb877595f60805bf2ULL},
      {"photo/Aqua.jpg", KELVANE_OUTPUT_JPEG, 148365, 0xf4d7ba89ab62731fULL},
      {"photo/Storm.jpg", KELVANE_OUTPUT_AVIF, 5134, 0x53d1544eb87ba914ULL},
      {"photo/FreshFlower.jpg", KELVANE_OUTPUT_AVIF, 20950, 0x71e059dde837fbbdULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes input = test::read_file(test::corpus_dir() / c.file);
    kelvane_options options{};
    options.mode = KELVANE_MODE_SMART;
    options.output_format = c.format;
    kelvane_result result;
    ASSERT_EQ(kelvane_compress(input.data(), input.size(), &options, &result), KELVANE_OK)
        << kelvane_last_error_message();
    std::uint64_t digest = 0xcbf29ce484222325ULL;
    for (std::uint64_t i = 0; i < result.len; ++i) digest = (digest ^ result.data[i]) * 0x100000001b3ULL;
    EXPECT_EQ(result.len, c.size);
    EXPECT_EQ(digest, c.digest);
    kelvane_buffer_free(&result);
  }
}

// A lossless PNG of a picture this large is written in slices on several threads: libpng reads back
// every sample, over the grainy half (slices of real matches and literals) and the flat half alike.
TEST(LargePictureLossless, SlicedPngDecodesExactly) {
  DecodedImage image = gradient_with_detail();
  ASSERT_GE(image.pixel_count(), LOSSLESS_SLICED_PIXELS);
  std::uint32_t state = 12345;
  for (std::size_t i = image.rgba.size() / 2; i < image.rgba.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    if (i % 4 != 3) image.rgba[i] = static_cast<std::uint8_t>(image.rgba[i] + (state >> 29));
  }
  const Bytes source = png_encoder::encode_rgb_opaque(image, {}, std::nullopt, deflate::DEFLATE_FAST).value();
  // Handed over as a picture of another format, so that the source's own file cannot come back.
  image.source_format = InputFormat::BMP;
  CompressOptions options;
  options.mode = QualityMode::lossless();
  options.output_format = OutputFormat::Png;
  auto out = compress_png(path_context(source, image, options, 2), image);
  ASSERT_TRUE(out) << out.error().describe();
  const auto read = test::libpng_read(out->data);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->width, WIDTH);
  ASSERT_EQ(read->height, HEIGHT);
  EXPECT_TRUE(read->rgba == image.rgba);
  EXPECT_LT(out->data.size(), source.size());
}

}  // namespace
}  // namespace kelvane::pipeline
