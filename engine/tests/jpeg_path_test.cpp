// The JPEG output path: its band rules, preview, flattening and the control flow of target-size,
// verification and grain step-down (with counting fakes), then the whole path on real images,
// checked with djpeg.
#include <gtest/gtest.h>
#include <sched.h>

#include <map>
#include <vector>

#include "jpeg/jpeg_encoder.h"
#include "jpeg/jpeg_quality.h"
#include "jpeg_path_test_support.h"
#include "pipeline/decode.h"
#include "pipeline/jpeg_path.h"
#include "pipeline/jpeg_path_support.h"
#include "pipeline/pipeline.h"
#include "quality/quality.h"
#include "test_support.h"
#include "thread_count_test_support.h"

namespace kelvane::pipeline {
namespace {

using quality::QualityBand;

TEST(JpegPathBands, AdjustmentsPerImage) {
  struct Case {
    const char* name;
    QualityMode mode;
    JpegImageFacts facts;
    double target;
    int lo, hi;
    bool tolerance;
    double margin;
    double floor = 0.85;
  };
  const JpegImageFacts plain{}, grainy{false, true, false}, smooth{true, false, false},
      smooth_grainy{true, true, false}, low_jpeg{false, false, true}, low_grainy{false, true, true};
  const Case cases[] = {
      {"smart plain", QualityMode::smart(), plain, 0.93, 40, 90, true, 0.08},
      {"smart grainy", QualityMode::smart(), grainy, 0.85, 68, 95, true, 0.08},
      {"fidelity grainy", QualityMode::high_fidelity(), grainy, 0.97, 70, 95, true, 0.01},
      // Extreme aims 0.05 below Smart's aim for the same picture, its guard 0.05 wider and lower.
      {"extreme plain", QualityMode::extreme(), plain, 0.88, 20, 75, true, 0.13, 0.80},
      {"extreme grainy keeps its band below Smart's lowered aim", QualityMode::extreme(), grainy, 0.80, 20, 75, true,
       0.13, 0.80},
      {"smart smooth", QualityMode::smart(), smooth, 0.94, 60, 90, true, 0.01},
      {"extreme smooth", QualityMode::extreme(), smooth, 0.89, 60, 75, true, 0.06, 0.80},
      {"fidelity smooth", QualityMode::high_fidelity(), smooth, 0.97, 70, 95, true, 0.01},
      {"grain ignored when smooth", QualityMode::smart(), smooth_grainy, 0.94, 60, 90, true, 0.01},
      {"custom never moves", QualityMode::custom(50), smooth_grainy, 0.0, 50, 50, true, 0.01},
      {"custom grainy", QualityMode::custom(30), grainy, 0.0, 30, 30, true, 0.08},
      {"low-quality jpeg", QualityMode::smart(), low_jpeg, 0.975, 40, 90, false, 0.0},
      {"low-quality grainy jpeg", QualityMode::high_fidelity(), low_grainy, 0.975, 70, 95, false, 0.0},
      {"low-quality flag ignored for extreme", QualityMode::extreme(), low_jpeg, 0.88, 20, 75, true, 0.13, 0.80},
  };
  for (const Case& c : cases) {
    const JpegBandPlan plan = jpeg_band_plan(c.mode.tag, *quality::quality_band(c.mode), c.facts);
    EXPECT_DOUBLE_EQ(plan.band.target, c.target) << c.name;
    EXPECT_EQ(plan.band.min_quality, c.lo) << c.name;
    EXPECT_EQ(plan.band.max_quality, c.hi) << c.name;
    EXPECT_EQ(plan.tolerance.enabled, c.tolerance) << c.name;
    if (c.tolerance) {
      EXPECT_DOUBLE_EQ(plan.tolerance.margin, c.margin) << c.name;
      EXPECT_DOUBLE_EQ(plan.tolerance.floor, c.floor) << c.name;
    }
  }
}

RgbaImage gradient_image(std::uint32_t w, std::uint32_t h) {
  RgbaImage image{Bytes(static_cast<std::size_t>(w) * h * 4), w, h};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 255 / std::max(1u, w - 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / std::max(1u, h - 1));
      p[2] = static_cast<std::uint8_t>((x * 7 + y * 13) & 0xFF);
      p[3] = 255;
    }
  return image;
}

TEST(JpegPathBands, LowQualityJpegEstimateBelow86) {
  DecodedImage image;
  static_cast<RgbaImage&>(image) = gradient_image(64, 48);
  auto jpeg_at = [&](std::uint8_t q) {
    jpeg_encoder::JpegEncodeSettings s;
    s.quality = q;
    return *jpeg_encoder::encode(image, std::nullopt, s);
  };
  const Bytes at85 = jpeg_at(85), at86 = jpeg_at(86);
  ASSERT_EQ(jpeg_encoder::estimate_quality(at85), 85);
  ASSERT_EQ(jpeg_encoder::estimate_quality(at86), 86);
  EXPECT_TRUE(is_low_quality_jpeg(QualityTag::Smart, InputFormat::JPEG, at85));
  EXPECT_TRUE(is_low_quality_jpeg(QualityTag::HighFidelity, InputFormat::JPEG, at85));
  EXPECT_FALSE(is_low_quality_jpeg(QualityTag::Smart, InputFormat::JPEG, at86));
  EXPECT_FALSE(is_low_quality_jpeg(QualityTag::Extreme, InputFormat::JPEG, at85));
  EXPECT_FALSE(is_low_quality_jpeg(QualityTag::Smart, InputFormat::PNG, at85));
  EXPECT_FALSE(is_low_quality_jpeg(QualityTag::Smart, InputFormat::JPEG, Bytes{0xFF, 0xD8, 0xFF}));
}

TEST(JpegPathFlatten, TranslucentPixelsGoOntoWhite) {
  struct Case {
    std::array<std::uint8_t, 4> in, out;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, {255, 255, 255, 255}},     {{0, 0, 0, 128}, {127, 127, 127, 255}},
      {{200, 10, 90, 255}, {200, 10, 90, 255}}, {{255, 0, 100, 1}, {255, 254, 254, 255}},
      {{0, 255, 30, 254}, {1, 255, 31, 255}},
  };
  RgbaImage image{{}, static_cast<std::uint32_t>(std::size(cases)), 1};
  for (const Case& c : cases) image.rgba.insert(image.rgba.end(), c.in.begin(), c.in.end());
  EXPECT_TRUE(has_translucency(image));
  flatten_onto_white(image);
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(std::vector<std::uint8_t>(image.rgba.begin() + i * 4, image.rgba.begin() + i * 4 + 4),
              std::vector<std::uint8_t>(cases[i].out.begin(), cases[i].out.end()))
        << "pixel " << i;
  EXPECT_FALSE(has_translucency(image));
}

// In bands on several threads, every pixel is composed as on one.
TEST(JpegPathFlatten, SameOnEveryThreadCount) {
  RgbaImage image{Bytes(std::size_t{1100} * 1000 * 4), 1100, 1000};
  std::uint32_t state = 12345;
  for (auto& v : image.rgba) {
    state = state * 1103515245u + 12345u;
    v = static_cast<std::uint8_t>(state >> 23);
  }
  const RgbaImage one = test::expect_same_on_every_thread_count(
      image, [](RgbaImage& copy, std::size_t threads) { flatten_onto_white(copy, threads); });
  EXPECT_FALSE(has_translucency(one));
  EXPECT_NE(one.rgba, image.rgba);
}

// Looked at in parts on several threads, one pixel short of opaque is found wherever it is: first,
// last, on either side of where the parts meet.
TEST(JpegPathFlatten, TranslucencyFoundInEveryPart) {
  RgbaImage image{Bytes(std::size_t{3000} * 1500 * 4, 255), 3000, 1500};
  const std::size_t pixels = image.pixel_count();
  for (std::size_t threads : {1, 3, 8}) EXPECT_FALSE(has_translucency(image, threads));
  for (std::size_t at : {std::size_t{0}, pixels / 4 - 1, pixels / 4, pixels / 2 + 1, pixels * 3 / 4, pixels - 1}) {
    image.rgba[4 * at + 3] = 254;
    for (std::size_t threads : {1, 3, 8}) EXPECT_TRUE(has_translucency(image, threads)) << at << ", " << threads;
    image.rgba[4 * at + 3] = 255;
  }
}

TEST(JpegPathLog, LowestLoggedQuality) {
  const CandidateLog log{{90, 0.99}, {65, 0.95}, {52, 0.91}, {46, 0.88}, {43, 0.86}, {49, 0.90}};
  EXPECT_EQ(lowest_logged_quality(log, 65, 0.04, 0.915), 46);  // 0.88 + 0.04 reaches 0.915
  EXPECT_EQ(lowest_logged_quality(log, 65, 0.0, 0.915), std::nullopt) << "65 itself is not below 65";
  EXPECT_EQ(lowest_logged_quality(log, 66, 0.0, 0.915), 65);
  EXPECT_EQ(lowest_logged_quality(log, 43, 1.0, 0.0), std::nullopt);
  EXPECT_EQ(lowest_logged_quality(log, 100, 0.0, 0.86), 43) << "equality reaches the threshold";
  EXPECT_EQ(lowest_logged_quality({}, 90, 1.0, 0.0), std::nullopt);
}

// A fake encoder whose file at quality q is `size(q)` bytes, each byte q, counting its calls.
struct FakeJpeg {
  explicit FakeJpeg(std::function<std::size_t(std::uint8_t)> s, std::map<std::uint8_t, double> sc = {})
      : size(std::move(s)), scores(std::move(sc)) {}

  std::function<std::size_t(std::uint8_t)> size;
  std::map<std::uint8_t, double> scores;
  std::vector<std::uint8_t> encoded;
  int scored = 0;

  JpegEncodeAt encoder() {
    return [this](std::uint8_t q) -> Result<Bytes> {
      encoded.push_back(q);
      return Bytes(size(q), q);
    };
  }
  JpegScoreFile scorer() {
    return [this](ByteView file) -> Result<double> {
      ++scored;
      return scores.at(file[0]);
    };
  }
};

TEST(JpegPathTargetSize, BisectsForTheLargestFittingQuality) {
  FakeJpeg fake{[](std::uint8_t q) { return std::size_t{1000} + 100u * q; }};
  auto found = target_size_search(7300, fake.encoder());  // quality 63 is exactly 7300 bytes
  ASSERT_TRUE(found);
  EXPECT_EQ(found->quality, 63);
  EXPECT_EQ(found->bytes, Bytes(7300, 63));
  EXPECT_FALSE(found->score);
  EXPECT_EQ(found->attempts, fake.encoded.size());
  EXPECT_EQ(fake.encoded.front(), 1);

  fake.encoded.clear();
  found = target_size_search(1'000'000, fake.encoder());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->quality, 100);
  EXPECT_EQ(found->attempts, 8);
  EXPECT_EQ(fake.encoded, (std::vector<std::uint8_t>{1, 51, 76, 88, 94, 97, 99, 100}));

  found = target_size_search(1100, fake.encoder());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->quality, 1) << "only quality 1 fits";
}

TEST(JpegPathTargetSize, RefusesZeroAndUnreachableTargets) {
  FakeJpeg fake{[](std::uint8_t q) { return std::size_t{2049} + q; }};  // quality 1: 2050 bytes, 3 KiB
  auto zero = target_size_search(0, fake.encoder());
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().kind, EngineError::Kind::Unsupported);
  EXPECT_EQ(zero.error().message(), "目标体积不能为 0");
  EXPECT_TRUE(fake.encoded.empty());

  auto unreachable = target_size_search(2049, fake.encoder());
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().kind, EngineError::Kind::Unsupported);
  EXPECT_EQ(unreachable.error().message(), "目标体积 2049 字节不可达：此图最低可压至 3 KB");

  auto failing =
      target_size_search(5000, [](std::uint8_t) -> Result<Bytes> { return fail(EngineError::encode("boom")); });
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error(), EngineError::encode("boom"));
}

struct VerifyCase {
  const char* name;
  std::uint8_t searched;
  double search_score;
  std::map<std::uint8_t, double> full_scores;
  std::uint8_t quality;
  double score;
  std::vector<std::uint8_t> encoded;  // full-size encodes made by the verification
  int added_attempts;
};

TEST(JpegPathVerify, CorrectsThePreviewChoiceAtFullSize) {
  const QualityBand band{0.93, 40, 90};
  const CandidateLog log{{90, 0.99}, {65, 0.95}, {52, 0.91}, {46, 0.88}, {43, 0.86}, {49, 0.90}};
  const VerifyCase cases[] = {
      // Aim min(0.95, 0.93) = 0.93, floor 0.915: step up until the full image reaches it.
      {"steps up", 60, 0.95, {{60, 0.90}, {61, 0.905}, {62, 0.91}, {63, 0.92}}, 63, 0.92, {61, 62, 63}, 3},
      // Gain 0.04 makes logged 46 (0.88) the jump target; it holds at full size.
      {"jumps down", 60, 0.93, {{60, 0.97}, {46, 0.92}}, 46, 0.92, {46}, 2},
      // The jump fails at full size: the searched file and its full score stay.
      {"jump rejected", 60, 0.93, {{60, 0.97}, {46, 0.90}}, 60, 0.97, {46}, 2},
      // A gain below 0.03 never jumps.
      {"small gain", 60, 0.93, {{60, 0.959}}, 60, 0.959, {}, 0},
      // At the band's top there is nowhere to step up to.
      {"top of band", 90, 0.95, {{90, 0.80}}, 90, 0.80, {}, 0},
      // At the band's bottom there is nowhere to jump to.
      {"bottom of band", 40, 0.90, {{40, 0.99}}, 40, 0.99, {}, 0},
  };
  for (const VerifyCase& c : cases) {
    FakeJpeg fake{[](std::uint8_t q) { return std::size_t{100} + q; }, c.full_scores};
    JpegChoice current{Bytes(100 + c.searched, c.searched), c.searched, c.search_score, 5};
    ASSERT_TRUE(verify_full_size(current, c.search_score, band, log, fake.encoder(), fake.scorer())) << c.name;
    EXPECT_EQ(current.quality, c.quality) << c.name;
    EXPECT_DOUBLE_EQ(*current.score, c.score) << c.name;
    EXPECT_EQ(current.bytes, Bytes(100 + c.quality, c.quality)) << c.name;
    EXPECT_EQ(fake.encoded, c.encoded) << c.name;
    EXPECT_EQ(current.attempts, 5 + c.added_attempts) << c.name;
  }
}

TEST(JpegPathVerify, CustomBandNeverMovesAndAttemptsSaturate) {
  FakeJpeg fake{[](std::uint8_t q) { return std::size_t{10} + q; }, {{70, 0.20}, {71, 0.99}}};
  JpegChoice current{Bytes(80, 70), 70, 0.95, 250};
  ASSERT_TRUE(verify_full_size(current, 0.95, QualityBand{0.0, 70, 70}, {{70, 0.95}}, fake.encoder(), fake.scorer()));
  EXPECT_EQ(current.quality, 70);
  EXPECT_DOUBLE_EQ(*current.score, 0.20);
  EXPECT_TRUE(fake.encoded.empty());

  // A long climb from 40 to 90 adds 50 attempts to 250: the count stops at 255.
  std::map<std::uint8_t, double> low;
  for (int q = 40; q <= 90; ++q) low[static_cast<std::uint8_t>(q)] = 0.5;
  FakeJpeg climb{[](std::uint8_t q) { return std::size_t{10} + q; }, low};
  JpegChoice bottom{Bytes(50, 40), 40, 0.95, 250};
  ASSERT_TRUE(verify_full_size(bottom, 0.95, QualityBand{0.93, 40, 90}, {}, climb.encoder(), climb.scorer()));
  EXPECT_EQ(bottom.quality, 90);
  EXPECT_EQ(bottom.attempts, 255);
}

TEST(JpegPathVerify, ScoringFailureEndsTheCall) {
  FakeJpeg fake{[](std::uint8_t q) { return std::size_t{10} + q; }};
  JpegChoice current{Bytes(70, 60), 60, 0.95, 1};
  auto failing = [](ByteView) -> Result<double> { return fail(EngineError::decode(InputFormat::JPEG, "bad")); };
  Status ok = verify_full_size(current, 0.95, QualityBand{0.93, 40, 90}, {}, fake.encoder(), failing);
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error(), EngineError::decode(InputFormat::JPEG, "bad"));
}

TEST(JpegPathGrain, StepDownConditions) {
  const JpegImageFacts grainy{false, true, false};
  const JpegChoice big{Bytes(990), 92, 0.9, 3};
  const JpegChoice small{Bytes(979), 92, 0.9, 3};
  const JpegChoice q89{Bytes(990), 89, 0.9, 3};
  EXPECT_TRUE(grain_step_down_applies(QualityTag::Smart, grainy, InputFormat::JPEG, big, 1000));
  EXPECT_TRUE(grain_step_down_applies(QualityTag::HighFidelity, grainy, InputFormat::JPEG, big, 1000));
  EXPECT_TRUE(
      grain_step_down_applies(QualityTag::Smart, grainy, InputFormat::JPEG, JpegChoice{Bytes(980), 90, 0.9, 1}, 1000))
      << "exactly 98 % and quality 90 qualify";
  EXPECT_FALSE(grain_step_down_applies(QualityTag::Extreme, grainy, InputFormat::JPEG, big, 1000));
  EXPECT_FALSE(grain_step_down_applies(QualityTag::Custom, grainy, InputFormat::JPEG, big, 1000));
  EXPECT_FALSE(grain_step_down_applies(QualityTag::Smart, {}, InputFormat::JPEG, big, 1000));
  EXPECT_FALSE(grain_step_down_applies(QualityTag::Smart, {true, true, false}, InputFormat::JPEG, big, 1000));
  EXPECT_FALSE(grain_step_down_applies(QualityTag::Smart, {false, true, true}, InputFormat::JPEG, big, 1000));
  EXPECT_FALSE(grain_step_down_applies(QualityTag::Smart, grainy, InputFormat::PNG, big, 1000));
  EXPECT_FALSE(grain_step_down_applies(QualityTag::Smart, grainy, InputFormat::JPEG, small, 1000));
  EXPECT_FALSE(grain_step_down_applies(QualityTag::Smart, grainy, InputFormat::JPEG, q89, 1000));
}

TEST(JpegPathGrain, StepDownTakesTheFirstSmallerFile) {
  auto size = [](std::uint8_t q) { return std::size_t{11} * q; };  // 90: 990 (too big), 89: 979
  {
    FakeJpeg fake{size, {{89, 0.86}}};
    JpegChoice current{Bytes(1001, 91), 91, 0.97, 4};
    ASSERT_TRUE(grain_step_down(current, 1000, fake.encoder(), fake.scorer()));
    EXPECT_EQ(fake.encoded, (std::vector<std::uint8_t>{90, 89}));
    EXPECT_EQ(current.quality, 89);
    EXPECT_DOUBLE_EQ(*current.score, 0.86);
    EXPECT_EQ(current.bytes, Bytes(979, 89));
    EXPECT_EQ(current.attempts, 4 + 2 + 1);
  }
  {
    FakeJpeg fake{size, {{89, 0.84}}};
    JpegChoice current{Bytes(1001, 91), 91, 0.97, 4};
    ASSERT_TRUE(grain_step_down(current, 1000, fake.encoder(), fake.scorer()));
    EXPECT_EQ(current.quality, 91) << "a score below 0.85 keeps the current file";
    EXPECT_EQ(current.bytes, Bytes(1001, 91));
    EXPECT_EQ(current.attempts, 4);
  }
  {
    FakeJpeg fake{size, {}};
    JpegChoice current{Bytes(1001, 91), 91, 0.97, 4};
    ASSERT_TRUE(grain_step_down(current, 900, fake.encoder(), fake.scorer()));
    EXPECT_EQ(fake.encoded, (std::vector<std::uint8_t>{90, 89})) << "never below 89";
    EXPECT_EQ(fake.scored, 0);
    EXPECT_EQ(current.quality, 91);
  }
}

// ---- The whole path, checked with djpeg ----

// Stands in for an input file of another container without metadata: finishing never hands it back.
const Bytes OTHER_INPUT(1 << 20, 0x42);

// The JPEG path on a decoded image, with another format's bytes as the input.
Result<PathOutput> jpeg_of(const DecodedImage& image, const CompressOptions& options) {
  return compress_jpeg(path_context(OTHER_INPUT, image, options), image);
}

DecodedImage as_decoded(RgbaImage pixels, InputFormat format = InputFormat::BMP) {
  DecodedImage image;
  static_cast<RgbaImage&>(image) = std::move(pixels);
  image.source_format = format;
  return image;
}

// A photo-like test card: gradients with deterministic noise, so that qualities differ in size.
RgbaImage noisy_image(std::uint32_t w, std::uint32_t h) {
  RgbaImage image = gradient_image(w, h);
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    state = state * 1664525u + 1013904223u;
    const int noise = static_cast<int>((state >> 24) % 17) - 8;
    for (int c = 0; c < 3; ++c)
      image.rgba[i + c] = static_cast<std::uint8_t>(std::clamp(image.rgba[i + c] + noise, 0, 255));
  }
  return image;
}

// The score of a JPEG file against the image it was made from, computed independently of the path.
double full_size_score(const RgbaImage& source, ByteView jpeg) {
  auto decoded = decode::decode(jpeg, Limits{});
  EXPECT_TRUE(decoded);
  if (!decoded) return -1.0;
  auto score = quality::perceptual_score_with_grain(source, *decoded, quality::grain_map(source));
  EXPECT_TRUE(score);
  return score ? *score : -1.0;
}

TEST(JpegPathCompress, SideLengthLimitLosslessAndZeroTarget) {
  auto expect_refusal = [](const DecodedImage& image, QualityMode mode, const std::string& message) {
    auto out = jpeg_of(image, test::jpeg_output(mode));
    ASSERT_FALSE(out) << message;
    EXPECT_EQ(out.error().kind, EngineError::Kind::Unsupported);
    EXPECT_EQ(out.error().message(), message);
  };
  const std::string too_wide = "JPEG 输出不支持超过 65535 像素的边长（SOF0 字段上限）";
  expect_refusal(as_decoded(gradient_image(65536, 1)), QualityMode::custom(80), too_wide);
  expect_refusal(as_decoded(gradient_image(1, 65536)), QualityMode::smart(), too_wide);
  // Sides the SOF field can hold but common decoders (libjpeg among them) refuse: the path could
  // neither score such a file nor hand out one that viewers can open.
  const std::string unreadable = "JPEG 输出不支持超过 65500 像素的边长（常见 JPEG 解码器上限）";
  expect_refusal(as_decoded(gradient_image(65535, 1)), QualityMode::target_size(100000), unreadable);
  expect_refusal(as_decoded(gradient_image(2, 65501)), QualityMode::custom(80), unreadable);
  const DecodedImage small = as_decoded(gradient_image(16, 16));
  expect_refusal(small, QualityMode::lossless(), "JPEG 输出不支持无损模式（无损请使用 PNG 或 WebP 输出）");
  expect_refusal(small, QualityMode::target_size(0), "目标体积不能为 0");
  DecodedImage short_buffer = as_decoded(gradient_image(3000, 2000));
  short_buffer.rgba.pop_back();
  auto refused = jpeg_of(short_buffer, test::jpeg_output(QualityMode::smart()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), EngineError::encode("RGBA 数据 23999999 字节不足 3000x2000 像素所需"));

  KELVANE_REQUIRE_TOOLS("djpeg");
  auto wide = jpeg_of(as_decoded(gradient_image(65500, 1)), test::jpeg_output(QualityMode::smart()));
  ASSERT_TRUE(wide) << wide.error().describe();
  test::TempDir dir;
  auto pixels = test::djpeg(wide->data, dir);
  ASSERT_TRUE(pixels);
  EXPECT_EQ(pixels->width, 65500u);
  EXPECT_EQ(pixels->height, 1u);
}

TEST(JpegPathCompress, TranslucentPixelsAreShownOverWhite) {
  KELVANE_REQUIRE_TOOLS("djpeg");
  // Two flat 8x8 blocks: fully transparent black, and half-transparent black.
  RgbaImage image{Bytes(16 * 8 * 4, 0), 16, 8};
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 8; x < 16; ++x) image.rgba[(y * 16 + x) * 4 + 3] = 128;
  auto out = jpeg_of(as_decoded(image), test::jpeg_output(QualityMode::custom(100)));
  ASSERT_TRUE(out) << out.error().describe();
  test::TempDir dir;
  auto pixels = test::djpeg(out->data, dir);
  ASSERT_TRUE(pixels);
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 0; x < 16; ++x)
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(pixels->rgb[(y * 16 + x) * 3 + c], x < 8 ? 255 : 127, 1) << x << "," << y;
}

TEST(JpegPathCompress, CustomQualityIsKeptAndScoredAtFullSize) {
  KELVANE_REQUIRE_TOOLS("djpeg");
  const RgbaImage pixels = noisy_image(96, 64);
  test::TempDir dir;
  for (std::uint8_t q : {5, 55, 93}) {
    auto out = jpeg_of(as_decoded(pixels), test::jpeg_output(QualityMode::custom(q)));
    ASSERT_TRUE(out) << out.error().describe();
    EXPECT_EQ(out->quality, q);
    EXPECT_EQ(out->attempts, 2) << "one search encode and the final encode";
    EXPECT_EQ(out->format, ConcreteFormat::Jpeg);
    EXPECT_EQ(out->width, 96u);
    EXPECT_EQ(out->height, 64u);
    EXPECT_EQ(out->progressive, jpeg_encoder::is_progressive(out->data));
    ASSERT_TRUE(out->perceptual_score);
    EXPECT_DOUBLE_EQ(*out->perceptual_score, std::clamp(full_size_score(pixels, out->data), 0.0, 1.0));
    auto decoded = test::djpeg(out->data, dir);
    ASSERT_TRUE(decoded) << int(q);
    EXPECT_EQ(decoded->width, 96u);
  }
}

// The sampling factors of a JPEG file's first component (0x22: 4:2:0 chroma, 0x21: 4:2:2, 0x11: full
// chroma).
int luma_sampling(ByteView jpeg) {
  for (std::size_t i = 2; i + 12 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) return jpeg[i + 11];
  return -1;
}

// From quality 82 the final file keeps chroma at full height (4:2:2) where its candidates had
// 4:2:0, and its score is that of its own pixels, not the candidate's; from 86 chroma is whole.
TEST(JpegPathCompress, HighQualitiesKeepChromaAtFullHeight) {
  KELVANE_REQUIRE_TOOLS("djpeg");
  // Noise of brightness over a soft colour ramp: no colour detail that keeps chroma whole anyway.
  RgbaImage pixels = noisy_image(96, 64);
  for (std::size_t i = 0; i < pixels.rgba.size(); i += 4) {
    const auto x = static_cast<int>(i / 4 % 96);
    pixels.rgba[i + 1] = pixels.rgba[i];
    pixels.rgba[i + 2] = static_cast<std::uint8_t>(std::clamp(pixels.rgba[i] + x / 2 - 24, 0, 255));
  }
  test::TempDir dir;
  struct Case {
    std::uint8_t quality;
    int sampling;
  } cases[] = {{70, 0x22}, {81, 0x22}, {82, 0x21}, {85, 0x21}, {86, 0x11}};
  for (const Case& c : cases) {
    auto out = jpeg_of(as_decoded(pixels), test::jpeg_output(QualityMode::custom(c.quality)));
    ASSERT_TRUE(out) << out.error().describe();
    EXPECT_EQ(out->quality, c.quality);
    EXPECT_EQ(luma_sampling(out->data), c.sampling) << int{c.quality};
    ASSERT_TRUE(out->perceptual_score);
    EXPECT_DOUBLE_EQ(*out->perceptual_score, std::clamp(full_size_score(pixels, out->data), 0.0, 1.0))
        << int{c.quality};
    auto decoded = test::djpeg(out->data, dir);
    ASSERT_TRUE(decoded) << int{c.quality};
    EXPECT_EQ(decoded->width, 96u);
    EXPECT_EQ(decoded->height, 64u);
  }
}

TEST(JpegPathCompress, ColourDetailKeepsChromaAtFullResolution) {
  KELVANE_REQUIRE_TOOLS("djpeg");
  // A grey card with noise: detail of brightness alone.
  RgbaImage plain = noisy_image(256, 192);
  for (std::size_t i = 0; i < plain.rgba.size(); i += 4) std::fill_n(&plain.rgba[i + 1], 2, plain.rgba[i]);
  // The same card with its top rows in one-pixel columns of red and green.
  RgbaImage striped = plain;
  for (std::uint32_t y = 0; y < 32; ++y)
    for (std::uint32_t x = 0; x < 256; ++x) {
      std::uint8_t* p = striped.rgba.data() + (std::size_t{y} * 256 + x) * 4;
      const std::array<std::uint8_t, 3> colour =
          x % 2 ? std::array<std::uint8_t, 3>{220, 30, 30} : std::array<std::uint8_t, 3>{30, 200, 40};
      std::copy(colour.begin(), colour.end(), p);
    }
  test::TempDir dir;
  for (const QualityMode& mode : {QualityMode::custom(40), QualityMode::custom(70), QualityMode::smart()}) {
    auto card = jpeg_of(as_decoded(plain), test::jpeg_output(mode));
    auto stripes = jpeg_of(as_decoded(striped), test::jpeg_output(mode));
    ASSERT_TRUE(card && stripes);
    // Below quality 86 the card's chroma is halved: in both directions below 82, across only from 82.
    if (*card->quality < 86) {
      EXPECT_EQ(luma_sampling(card->data), *card->quality < 82 ? 0x22 : 0x21) << debug_text(mode);
    }
    EXPECT_EQ(luma_sampling(stripes->data), 0x11) << debug_text(mode);
    // Each column keeps its own colour; averaged in pairs they would all turn olive.
    auto pixels = test::djpeg(stripes->data, dir);
    ASSERT_TRUE(pixels);
    for (std::uint32_t x = 8; x < 248; x += 37) {
      const std::uint8_t* p = pixels->rgb.data() + (std::size_t{16} * 256 + x) * 3;
      if (x % 2)
        EXPECT_GT(p[0], p[1] + 100) << debug_text(mode) << " red column " << x;
      else
        EXPECT_GT(p[1], p[0] + 100) << debug_text(mode) << " green column " << x;
    }
  }
}

TEST(JpegPathCompress, ProgressiveAndBaselineFormsDecodeToTheSamePixels) {
  KELVANE_REQUIRE_TOOLS("djpeg");
  std::vector<std::pair<std::string, DecodedImage>> images;
  images.emplace_back("noisy card", as_decoded(noisy_image(200, 120)));
  for (const char* name : {"alien-map-taj.jpg", "2zinnias-i.png"}) {
    const auto path = test::corpus_dir() / "screenshot" / name;
    if (!test::have_file(path)) continue;
    auto decoded = decode::decode(test::read_file(path), Limits{});
    ASSERT_TRUE(decoded) << name;
    images.emplace_back(name, std::move(*decoded));
  }
  const bool jpegtran = test::have_tool("jpegtran");
  test::TempDir dir;
  int progressive_seen = 0;
  for (const auto& [name, image] : images) {
    for (std::uint8_t q : {30, 75, 95}) {
      const JpegImageFacts facts{false, q == 95, false};
      jpeg_encoder::JpegEncodeSettings settings = jpeg_path_settings(q, facts, false);
      ASSERT_EQ(settings.progressive, 1);
      auto progressive = jpeg_encoder::encode(image, std::nullopt, settings);
      settings.progressive = 0;
      auto baseline = jpeg_encoder::encode(image, std::nullopt, settings);
      ASSERT_TRUE(progressive && baseline);
      ASSERT_FALSE(jpeg_encoder::is_progressive(*baseline));
      if (!jpeg_encoder::is_progressive(*progressive)) {
        EXPECT_EQ(*progressive, *baseline) << name << " q" << int(q) << ": the baseline form is kept when smaller";
        continue;
      }
      ++progressive_seen;
      EXPECT_LT(progressive->size(), baseline->size());
      auto a = test::djpeg(*progressive, dir, "progressive");
      auto b = test::djpeg(*baseline, dir, "baseline");
      ASSERT_TRUE(a && b) << name;
      EXPECT_TRUE(a->rgb == b->rgb) << name << " q" << int(q);
      if (jpegtran) {
        test::write_file(dir / "baseline.jpg", *baseline);
        const auto tran = dir / "tran.jpg";
        auto run = test::run_tool(
            {"jpegtran", "-optimize", "-progressive", "-outfile", tran.string(), (dir / "baseline.jpg").string()});
        ASSERT_EQ(run.exit_code, 0);
        std::printf("%-20s q%-3d baseline %7zu  ours progressive %7zu  jpegtran -optimize -progressive %7zu\n",
                    name.c_str(), int(q), baseline->size(), progressive->size(), test::read_file(tran).size());
      }
    }
  }
  EXPECT_GT(progressive_seen, 0);
}

TEST(JpegPathCompress, TargetSizeMeetsReachableTargets) {
  KELVANE_REQUIRE_TOOLS("djpeg");
  const DecodedImage image = as_decoded(noisy_image(160, 120));
  const JpegPicture picture(image, false, 1);
  auto size_at = [&](std::uint8_t q) {
    return jpeg_encoder::encode(image, std::nullopt, jpeg_path_settings(q, picture.facts, false))->size();
  };
  const std::size_t smallest = size_at(1), largest = size_at(100);
  ASSERT_LT(smallest, largest);
  test::TempDir dir;

  const std::uint64_t middle = (smallest + largest) / 2;
  auto out = jpeg_of(image, test::jpeg_output(QualityMode::target_size(middle)));
  ASSERT_TRUE(out) << out.error().describe();
  EXPECT_LE(out->output_size, middle);
  ASSERT_TRUE(out->quality);
  EXPECT_GT(*out->quality, 1);
  EXPECT_LT(*out->quality, 100);
  EXPECT_GT(size_at(static_cast<std::uint8_t>(*out->quality + 1)), middle) << "the next quality would not fit";
  EXPECT_LE(out->attempts, 8);
  EXPECT_FALSE(out->perceptual_score);
  EXPECT_TRUE(test::djpeg(out->data, dir));

  out = jpeg_of(image, test::jpeg_output(QualityMode::target_size(largest)));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->quality, 100);
  EXPECT_EQ(out->attempts, 8);

  out = jpeg_of(image, test::jpeg_output(QualityMode::target_size(smallest - 1)));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, EngineError::Kind::Unsupported);
  EXPECT_EQ(out.error().message(),
            format_message("目标体积 {} 字节不可达：此图最低可压至 {} KB", static_cast<std::uint64_t>(smallest - 1),
                           static_cast<std::uint64_t>((smallest + 1023) / 1024)));
}

// Runs `work` with the calling thread limited to its first allowed processor; false when it may run
// on one processor only (nothing to compare) or its processors cannot be set.
template <class Work>
bool on_one_processor(const Work& work) {
  cpu_set_t all;
  CPU_ZERO(&all);
  if (sched_getaffinity(0, sizeof all, &all) != 0 || CPU_COUNT(&all) < 2) return false;
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  if (sched_setaffinity(0, sizeof one, &one) != 0) return false;
  work();
  return sched_setaffinity(0, sizeof all, &all) == 0;
}

TEST(JpegPathCompress, LargeImagesAreSearchedOnAPreviewAndScoredAtFullSize) {
  // 2100 x 2000 pixels exceed the preview budget; the reported score must be the full image's. On
  // one processor Smart must give the same file as on all (the scores, the scans and the encodes of
  // the preview and the full image run on as many threads as there are processors).
  const RgbaImage pixels = noisy_image(2100, 2000);
  for (QualityMode mode : {QualityMode::custom(70), QualityMode::smart()}) {
    auto out = jpeg_of(as_decoded(pixels), test::jpeg_output(mode));
    ASSERT_TRUE(out) << out.error().describe();
    ASSERT_TRUE(out->quality && out->perceptual_score);
    if (mode.tag == QualityTag::Custom) {
      EXPECT_EQ(out->quality, 70);
    } else {
      Result<PathOutput> alone = fail(EngineError::encode("not run"));
      if (on_one_processor([&] { alone = jpeg_of(as_decoded(pixels), test::jpeg_output(mode)); })) {
        ASSERT_TRUE(alone) << alone.error().describe();
        EXPECT_TRUE(alone->data == out->data);
        EXPECT_EQ(alone->quality, out->quality);
        EXPECT_EQ(alone->perceptual_score, out->perceptual_score);
      }
    }
    EXPECT_DOUBLE_EQ(*out->perceptual_score, std::clamp(full_size_score(pixels, out->data), 0.0, 1.0));
    std::printf("%s: q %d score %.4f attempts %d\n", debug_text(mode).c_str(), int(*out->quality),
                *out->perceptual_score, int(out->attempts));
  }
}

// The path's encodes and scores take as many threads as the calling thread may run on: limited to
// one processor it must give the same file, quality and score as with all of them, for a grainy
// translucent picture and a flat one (4:4:4 candidates).
TEST(JpegPathCompress, OneProcessorOrAllGiveTheSameFile) {
  RgbaImage translucent = noisy_image(900, 600);
  for (std::size_t i = 3; i < translucent.rgba.size(); i += 4 * 97) translucent.rgba[i] = 180;
  for (const RgbaImage& pixels : {translucent, gradient_image(700, 501)}) {
    const DecodedImage image = as_decoded(pixels);
    Result<PathOutput> alone = fail(EngineError::encode("not run"));
    if (!on_one_processor([&] { alone = jpeg_of(image, test::jpeg_output(QualityMode::smart())); }))
      GTEST_SKIP() << "one processor only";
    auto shared = jpeg_of(image, test::jpeg_output(QualityMode::smart()));
    ASSERT_TRUE(alone && shared);
    EXPECT_TRUE(alone->data == shared->data) << pixels.width << "x" << pixels.height;
    EXPECT_EQ(alone->quality, shared->quality);
    EXPECT_EQ(alone->perceptual_score, shared->perceptual_score);
  }
}

TEST(JpegPathCompress, QualityModesOnCorpusScreenshots) {
  KELVANE_REQUIRE_TOOLS("djpeg");
  std::vector<std::filesystem::path> files;
  for (const char* name : {"alien-map-taj.jpg", "map-lic-text-lg.png"}) {
    const auto path = test::corpus_dir() / "screenshot" / name;
    if (test::have_file(path)) files.push_back(path);
  }
  KELVANE_REQUIRE_CORPUS("screenshot");
  test::TempDir dir;
  for (const auto& path : files) {
    const Bytes input = test::read_file(path);
    const bool same_container = path.extension() == ".jpg";
    const std::pair<const char*, QualityMode> modes[] = {
        {"smart", QualityMode::smart()},
        {"hifi", QualityMode::high_fidelity()},
        {"extreme", QualityMode::extreme()},
        {"custom75", QualityMode::custom(75)},
        {"target", QualityMode::target_size(input.size() / 2)},
    };
    for (const auto& [label, mode] : modes) {
      auto out = compress(input, test::jpeg_output(mode));
      ASSERT_TRUE(out) << path.filename() << " " << label << ": " << out.error().describe();
      const bool returned_input = out->data == input;
      if (same_container) {
        EXPECT_TRUE(out->output_size < input.size() || returned_input) << label;
      }
      if (mode.tag == QualityTag::TargetSize) {
        EXPECT_LE(out->output_size, mode.max_bytes) << label;
      }
      ASSERT_TRUE(out->quality) << label;
      EXPECT_EQ(out->perceptual_score.has_value(), !returned_input && mode.tag != QualityTag::TargetSize) << label;
      auto pixels = test::djpeg(out->data, dir);
      ASSERT_TRUE(pixels) << path.filename() << " " << label;
      EXPECT_EQ(pixels->width, out->width);
      std::printf("%-22s %-9s in %7zu out %7llu q %3d score %s\n", path.filename().c_str(), label, input.size(),
                  static_cast<unsigned long long>(out->output_size), int(*out->quality),
                  out->perceptual_score ? std::to_string(*out->perceptual_score).c_str() : "-");
    }
  }
}

}  // namespace
}  // namespace kelvane::pipeline
