/*
 * Runs images through the AVIF compression path and judges each result by its reported quality,
 * score and attempts as well as by its bytes. Images come from formulas, from the corpus, or from
 * avifenc and heif-enc, so sources do not depend on the engine's own encoder. Most tests build a
 * path context from the input bytes, the decoded image and the options, then call compress_avif
 * directly; those that need the whole route from file bytes call pipeline::compress. Outputs are
 * written to the fixture's scratch folder, where avifdec describes them as text that the tests
 * search. Size tests first measure real encodes and derive their targets from them, so they hold
 * no fixed encoder sizes.
 */
#include "pipeline/avif_path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "heif/avif_decode.h"
#include "heif/avif_encode.h"
#include "pipeline/decode.h"
#include "pipeline/pipeline.h"
#include "test_support.h"

namespace kelvane {
namespace {

using test::have_tool;
using test::run_tool;
using test::TempDir;

constexpr const char* CONVERT = "/usr/bin/convert";

// A textured colour field that no AVIF quality renders well; `smooth` gives a soft gradient instead.
DecodedImage pattern(std::uint32_t w, std::uint32_t h, bool smooth = false) {
  DecodedImage img;
  img.width = w;
  img.height = h;
  // Four bytes per pixel, rows packed without padding. The cast comes first so that the product is
  // computed in size_t and not in 32 bits.
  img.rgba.resize(static_cast<std::size_t>(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &img.rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      if (smooth) {
        // Scaling by 256 / w keeps the largest value below 256, so the cast cannot wrap: with w =
        // 64 the last column gives 63 * 256 / 64 = 252. The blue channel is bounded the same way
        // by w + h.
        p[0] = static_cast<std::uint8_t>(x * 256 / w), p[1] = static_cast<std::uint8_t>(y * 256 / h);
        p[2] = static_cast<std::uint8_t>((x + y) * 256 / (w + h)), p[3] = 255;
        continue;
      }
      // Spans the full 0..255 range, since the last column gives exactly 255. It divides by w - 1,
      // so a textured pattern must be at least 2 pixels wide.
      p[0] = static_cast<std::uint8_t>(x * 255 / (w - 1));
      // The remainder makes green jump between neighbours: at y = 4, x = 4 gives 208 while x = 5
      // gives 260 % 256 = 4. Such jumps are what lossy coding renders badly.
      p[1] = static_cast<std::uint8_t>((x * y * 13) % 256);
      // The product of sine and cosine stays within -1..1, so the value lies in 28..228 and fits a
      // byte.
      p[2] = static_cast<std::uint8_t>(128 + 100 * std::sin(x * 0.5) * std::cos(y * 0.3));
      p[3] = 255;
    }
  return img;
}

// A minimal RGB display profile whose description tag says `name`.
Bytes icc_profile(const std::string& name) {
  // ICC numbers are big-endian, so the top byte goes first. The buffer must already reach at + 4,
  // because nothing here grows it.
  auto put32 = [](Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  // 128 header bytes, a 4-byte tag count and one 12-byte tag entry make 144. The description then
  // takes 12 bytes of its own header, the name and a NUL. "Display P3" has 10 characters, so its
  // profile is 144 + 12 + 10 + 1 = 167 bytes.
  Bytes p(144 + 12 + name.size() + 1, 0);
  std::memcpy(&p[12], "mntrRGB XYZ ", 12);
  std::memcpy(&p[36], "acsp", 4);
  // One tag in the table. Its entry follows as signature, offset and size, and the offset of 144
  // points just past the table.
  put32(p, 128, 1);
  std::memcpy(&p[132], "desc", 4);
  put32(p, 136, 144);
  put32(p, 140, static_cast<std::uint32_t>(12 + name.size() + 1));
  std::memcpy(&p[144], "desc", 4);
  // The text length counts the closing NUL, which the zero-filled buffer already holds.
  put32(p, 152, static_cast<std::uint32_t>(name.size() + 1));
  std::memcpy(&p[156], name.data(), name.size());
  put32(p, 0, static_cast<std::uint32_t>(p.size()));
  return p;
}

// Fields other than these two keep their defaults. A test that needs another output format or
// stripped metadata changes the returned copy.
CompressOptions options_for(QualityMode mode) {
  CompressOptions o;
  o.mode = mode;
  o.output_format = OutputFormat::Avif;
  return o;
}

// What a mode promises: a quality within lo..hi, both ends included, and a score of at least
// target unless the quality is hi.
struct Band {
  std::uint8_t lo, hi;
  double target;
};

class AvifPathTest : public ::testing::Test {
 protected:
  void SetUp() override { KELVANE_REQUIRE_TOOLS("avifdec", "avifenc"); }

  // Each call overwrites the same info.avif, so only the returned text outlives it. A failing
  // avifdec is recorded as a failure, but the text still comes back. Callers search for labels
  // with avifdec's exact column spacing.
  std::string avif_info(ByteView file) {
    auto path = dir_ / "info.avif";
    test::write_file(path, file);
    auto run = run_tool({"avifdec", "--info", path.string()});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    return run.output;
  }

  // Both file names are fixed, so a second call replaces the first PNG. Use the returned path
  // before writing another image.
  std::filesystem::path write_png(const DecodedImage& img) {
    auto raw = dir_ / "src.rgba", png = dir_ / "src.png";
    test::write_file(raw, img.rgba);
    const std::string size = std::to_string(img.width) + "x" + std::to_string(img.height);
    // Raw RGBA has no header, so convert must be told the dimensions and depth. A 48 x 32 image is
    // read as 48 * 32 * 4 = 6144 bytes.
    EXPECT_EQ(run_tool({CONVERT, "-size", size, "-depth", "8", "rgba:" + raw.string(), png.string()}).exit_code, 0);
    return png;
  }

  // An AVIF made by the independent encoder from the image, with extra avifenc arguments.
  Bytes avifenc(const DecodedImage& img, const std::vector<std::string>& args) {
    auto png = write_png(img), avif = dir_ / "src.avif";
    std::vector<std::string> argv = {"avifenc"};
    // The extra options go before the two file names, and the input comes before the output.
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(png.string());
    argv.push_back(avif.string());
    auto run = run_tool(argv);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    return test::read_file(avif);
  }

  // Checks a banded result against its mode's band and an independent decoder.
  void expect_banded(const PathOutput& out, const DecodedImage& img, Band band) {
    EXPECT_EQ(out.format, ConcreteFormat::Avif);
    EXPECT_EQ(out.width, img.width);
    EXPECT_EQ(out.height, img.height);
    // The checks below dereference both values. A fatal failure here leaves only this helper, and
    // the calling test carries on.
    ASSERT_TRUE(out.quality && out.perceptual_score);
    EXPECT_GE(*out.quality, band.lo);
    EXPECT_LE(*out.quality, band.hi);
    // Only the band's top quality may miss the target.
    if (*out.quality < band.hi) {
      EXPECT_GE(*out.perceptual_score, band.target);
    }
    EXPECT_GE(out.attempts, 1);
    // One encode at the top quality, then a binary search over the band. For 40..90 that is 51
    // values, log2 is about 5.67, so at most 1 + 6 = 7 encodes. A Custom band has one value,
    // log2(1) is 0, and one encode is the limit.
    EXPECT_LE(out.attempts, 1 + std::ceil(std::log2(band.hi - band.lo + 1)));
    EXPECT_EQ(out.output_size, out.data.size());
    std::string info = avif_info(out.data);
    EXPECT_NE(info.find("Resolution     : " + std::to_string(img.width) + "x" + std::to_string(img.height)),
              std::string::npos)
        << info;
  }

  // GoogleTest builds a new fixture object for each test, so the fixed file names above are shared
  // within a test but not between tests.
  TempDir dir_;
};

// Small corpus files of each kind: palette, grey, 16-bit, alpha, screenshots and a JPEG photo.
TEST_F(AvifPathTest, CorpusImagesConvertInEveryMode) {
  const char* sample[] = {"pngsuite/basn3p08.png",          "pngsuite/basn0g16.png",
                          "pngsuite/basn6a08.png",          "screenshot/2zinnias-i.png",
                          "screenshot/map-lic-text-lg.png", "screenshot/alien-map-taj.jpg"};
  std::size_t converted = 0;
  for (const char* name : sample) {
    const auto path = test::corpus_dir() / name;
    // A missing sample is skipped, so a partial corpus still tests what it has. The count of
    // converted files decides at the end whether anything ran.
    if (!test::have_file(path)) continue;
    SCOPED_TRACE(name);
    const Bytes input = test::read_file(path);
    auto image = decode::decode(input, Limits{});
    ASSERT_TRUE(image) << image.error().describe();

    struct Case {
      QualityMode mode;
      Band band;
    };
    // Custom has equal ends, which pins the quality to 55. Since 55 is also the top of the band,
    // its 0.0 target is never compared.
    for (const Case& c :
         {Case{QualityMode::smart(), {40, 90, 0.93}}, Case{QualityMode::high_fidelity(), {70, 95, 0.97}},
          Case{QualityMode::extreme(), {20, 75, 0.88}}, Case{QualityMode::custom(55), {55, 55, 0.0}}}) {
      SCOPED_TRACE(debug_text(c.mode));
      auto out = pipeline::compress_avif(pipeline::path_context(input, *image, options_for(c.mode)), *image);
      ASSERT_TRUE(out) << out.error().describe();
      expect_banded(*out, *image, c.band);
      EXPECT_EQ(out->input_format, image->source_format);
    }

    // A size target is searched by file size, so the result has a quality but no perceptual score.
    auto sized = pipeline::compress_avif(
        pipeline::path_context(input, *image, options_for(QualityMode::target_size(20'000))), *image);
    ASSERT_TRUE(sized) << sized.error().describe();
    EXPECT_LE(sized->output_size, 20'000u);
    EXPECT_FALSE(sized->perceptual_score);
    EXPECT_TRUE(sized->quality);
    EXPECT_EQ(avif_info(sized->data).empty(), false);

    // These sources are not AVIF, so there are no original AVIF bytes to hand back and lossless
    // output is refused as Unsupported.
    auto lossless =
        pipeline::compress_avif(pipeline::path_context(input, *image, options_for(QualityMode::lossless())), *image);
    ASSERT_FALSE(lossless);
    EXPECT_EQ(lossless.error().kind, EngineError::Kind::Unsupported);
    EXPECT_EQ(lossless.error().message(),
              "AVIF 编码器当前无法保证 RGBA 逐像素无损；请改用 PNG/TIFF 无损，或选择 AVIF 高保真档");
    ++converted;
  }
  KELVANE_REQUIRE(converted == 0 ? "corpus samples" : "");
}

TEST_F(AvifPathTest, BandTargetsAndCustomQualities) {
  // A smooth image must reach 0.96, not Smart's 0.93: on this gradient quality 40 scores between
  // the two, so the weaker target would end the search there.
  const DecodedImage flat = pattern(64, 64, true);
  auto smooth = pipeline::compress_avif(pipeline::path_context({}, flat, options_for(QualityMode::smart())), flat);
  ASSERT_TRUE(smooth) << smooth.error().describe();
  expect_banded(*smooth, flat, {40, 90, 0.96});
  // Below 90 means the search really moved down from the top. An empty optional also compares less
  // than 90, so this relies on expect_banded having checked that a quality is present.
  EXPECT_LT(smooth->quality, 90);

  // When the top quality misses the target it is the result, after that one encode.
  const DecodedImage rough = pattern(40, 30);
  auto missed = pipeline::compress_avif(pipeline::path_context({}, rough, options_for(QualityMode::smart())), rough);
  ASSERT_TRUE(missed) << missed.error().describe();
  ASSERT_TRUE(missed->perceptual_score);
  EXPECT_LT(*missed->perceptual_score, 0.93);
  EXPECT_EQ(missed->quality, 90);
  EXPECT_EQ(missed->attempts, 1);

  // A Custom quality is encoded as it is, once, with its score, whatever the image.
  for (const DecodedImage& img : {flat, rough}) {
    auto custom = pipeline::compress_avif(pipeline::path_context({}, img, options_for(QualityMode::custom(37))), img);
    ASSERT_TRUE(custom) << custom.error().describe();
    EXPECT_EQ(custom->quality, 37);
    EXPECT_EQ(custom->attempts, 1);
    ASSERT_TRUE(custom->perceptual_score);
    // The same image encoded directly at 37 must match byte for byte, which shows that the path
    // changes neither the quality nor the pixels. It also needs the encoder to repeat itself
    // exactly.
    auto again = avif_encode::encode_with_profiles(img, true, 37, {}, nullptr);
    ASSERT_TRUE(again);
    EXPECT_EQ(custom->data, *again);
  }

  // A Custom quality is treated as a band with equal ends, which is why the refusal of 0 shows the
  // range 0..=0.
  auto zero = pipeline::compress_avif(pipeline::path_context({}, flat, options_for(QualityMode::custom(0))), flat);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().message(), "质量带非法：0..=0");
}

TEST_F(AvifPathTest, TargetSizeSearch) {
  const DecodedImage img = pattern(64, 48);
  // Quality 1 is the floor of the size search. Measuring it here gives the limits below from the
  // encoder in use.
  auto q1 = avif_encode::encode_with_profiles(img, true, 1, {}, nullptr);
  ASSERT_TRUE(q1);
  const std::uint64_t smallest = q1->size();

  // One byte under the floor is the closest target that must fail.
  auto unreachable = pipeline::compress_avif(
      pipeline::path_context({}, img, options_for(QualityMode::target_size(smallest - 1))), img);
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().kind, EngineError::Kind::Unsupported);
  // The size in KB is rounded up: 1024 bytes give 1 and 1025 give 2. Rounding down could suggest a
  // target that even quality 1 exceeds.
  EXPECT_EQ(unreachable.error().message(),
            format_message("目标体积 {} 字节不可达：此图最低可压至 {} KB", smallest - 1, (smallest + 1023) / 1024));

  auto zero = pipeline::compress_avif(pipeline::path_context({}, img, options_for(QualityMode::target_size(0))), img);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().message(), "目标体积不能为 0");

  // A target every quality fits climbs 51, 76, 88, 94, 97, 99, 100: seven probes after quality 1.
  auto roomy =
      pipeline::compress_avif(pipeline::path_context({}, img, options_for(QualityMode::target_size(10'000'000))), img);
  ASSERT_TRUE(roomy) << roomy.error().describe();
  EXPECT_EQ(roomy->quality, 100);
  // Quality 1 fits, leaving 2..100, whose midpoint is 51. Each fit moves the lower end above the
  // probe: 52..100 gives 76, 77..100 gives 88, 89..100 gives 94, 95..100 gives 97, 98..100 gives
  // 99, then 100 alone.
  EXPECT_EQ(roomy->attempts, 8);
  EXPECT_EQ(roomy->data, *avif_encode::encode_with_profiles(img, true, 100, {}, nullptr));

  // A target between the extremes: the file fits, and one quality more would not.
  auto q100 = avif_encode::encode_with_profiles(img, true, 100, {}, nullptr);
  // Halfway between the smallest and largest files, so quality 1 fits and quality 100 does not.
  const std::uint64_t target = (smallest + q100->size()) / 2;
  auto mid =
      pipeline::compress_avif(pipeline::path_context({}, img, options_for(QualityMode::target_size(target))), img);
  ASSERT_TRUE(mid) << mid.error().describe();
  EXPECT_LE(mid->output_size, target);
  ASSERT_TRUE(mid->quality);
  EXPECT_GT(*mid->quality, 1);
  // The 99 qualities above 1 need at most seven halvings, plus the first encode at quality 1.
  EXPECT_LE(mid->attempts, 8);
  // Quality 100 is over the target, so the chosen one is at most 99 and adding one stays in range.
  // The sum is an int and needs the cast back.
  auto above = avif_encode::encode_with_profiles(img, true, static_cast<std::uint8_t>(*mid->quality + 1), {}, nullptr);
  EXPECT_GT(above->size(), target);
}

TEST_F(AvifPathTest, ColourDescriptionOfTheOutput) {
  DecodedImage img = pattern(32, 32);
  img.icc_profile = icc_profile("Display P3");
  // Includes the byte count, so a profile that was shortened or replaced on the way would not
  // match.
  const std::string p3_present = "ICC Profile    : Present (" + std::to_string(img.icc_profile->size()) + " bytes)";

  auto tagged = pipeline::compress_avif(pipeline::path_context({}, img, options_for(QualityMode::custom(60))), img);
  ASSERT_TRUE(tagged) << tagged.error().describe();
  EXPECT_NE(avif_info(tagged->data).find(p3_present), std::string::npos);

  CompressOptions strip = options_for(QualityMode::custom(60));
  strip.strip_icc = true;
  auto stripped = pipeline::compress_avif(pipeline::path_context({}, img, strip), img);
  ASSERT_TRUE(stripped) << stripped.error().describe();
  EXPECT_NE(avif_info(stripped->data).find("ICC Profile    : Absent"), std::string::npos);

  // This profile differs from the previous one only in its name and the lengths that follow from
  // it. Its absence from the output, with strip_icc left alone, therefore comes from the sRGB
  // description.
  img.icc_profile = icc_profile("sRGB IEC61966-2.1");
  auto srgb = pipeline::compress_avif(pipeline::path_context({}, img, options_for(QualityMode::custom(60))), img);
  ASSERT_TRUE(srgb) << srgb.error().describe();
  EXPECT_NE(avif_info(srgb->data).find("ICC Profile    : Absent"), std::string::npos);
}

TEST_F(AvifPathTest, AvifSourcesKeepTheirNclxAndLosslessReturnsTheInput) {
  // A wide-gamut SDR source, written nearly losslessly so that the re-encode is much smaller.
  const Bytes input = avifenc(pattern(64, 64), {"--cicp", "9/1/9", "-r", "full", "--min", "0", "--max", "0"});
  auto image = avif_decode::decode(input, Limits{});
  ASSERT_TRUE(image) << image.error().describe();

  auto out = pipeline::compress_avif(pipeline::path_context(input, *image, options_for(QualityMode::smart())), *image);
  ASSERT_TRUE(out) << out.error().describe();
  // A re-encode that saves less than 2 % returns the source, which would carry its own colour
  // numbers anyway. This makes sure that the checks below look at a new encode.
  ASSERT_LT(out->data.size(), input.size() * 98 / 100);
  const std::string info = avif_info(out->data);
  EXPECT_NE(info.find("Color Primaries: 9"), std::string::npos) << info;
  EXPECT_NE(info.find("Transfer Char. : 1"), std::string::npos) << info;
  EXPECT_NE(info.find("Matrix Coeffs. : 9"), std::string::npos) << info;
  EXPECT_EQ(out->input_format, InputFormat::AVIF);

  // Lossless hands the input back whatever the metadata flags say.
  CompressOptions lossless = options_for(QualityMode::lossless());
  lossless.strip_icc = true;
  auto same = pipeline::compress_avif(pipeline::path_context(input, *image, lossless), *image);
  ASSERT_TRUE(same) << same.error().describe();
  EXPECT_EQ(same->data, input);
  EXPECT_EQ(same->attempts, 1);
  EXPECT_EQ(same->ratio, 1.0);
  EXPECT_EQ(same->output_size, input.size());
  // Nothing was encoded, so there is no quality or score to report.
  EXPECT_FALSE(same->quality);
  EXPECT_FALSE(same->perceptual_score);
  EXPECT_EQ(same->format, ConcreteFormat::Avif);

  // A lossless AVIF source carries the identity matrix; its re-encode keeps it (with 4:4:4 chroma).
  const Bytes gbr_input = avifenc(pattern(64, 64, true), {"--lossless"});
  // Confirms that the fixture really has matrix 0; otherwise finding it in the output would prove
  // nothing about keeping it.
  ASSERT_NE(avif_info(gbr_input).find("Matrix Coeffs. : 0"), std::string::npos);
  auto gbr = pipeline::compress(gbr_input, options_for(QualityMode::smart()));
  ASSERT_TRUE(gbr) << gbr.error().describe();
  ASSERT_LT(gbr->data.size(), gbr_input.size());
  EXPECT_NE(avif_info(gbr->data).find("Matrix Coeffs. : 0"), std::string::npos);

  // An AVIF source whose bytes libheif cannot read: the NCLX read fails as a Decode error.
  const Bytes broken(input.begin(), input.begin() + 40);
  // The image is still the good one decoded earlier, and only the file bytes are cut to 40. The
  // failure must therefore come from reading the colour description out of those bytes.
  auto bad = pipeline::compress_avif(pipeline::path_context(broken, *image, options_for(QualityMode::smart())), *image);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, EngineError::Kind::Decode);
}

// Deep and HDR AVIF sources through the pipeline entry: handed back unchanged where the mode asks
// for fidelity, re-encoded to 8 bits where that is faithful, refused where it is not.
TEST_F(AvifPathTest, DeepAndHdrSourcesPassThroughOrAreRefused) {
  const DecodedImage img = pattern(64, 64, true);
  // Written nearly losslessly, so that every re-encode is far smaller than its source.
  const std::vector<std::string> fine = {"--min", "0", "--max", "0"};
  // Takes the arguments by value so that it can append the fine quantizer settings. avifenc reads
  // the file back into memory, so reusing src.avif does not disturb earlier fixtures.
  auto fixture = [&](std::vector<std::string> args) {
    args.insert(args.end(), fine.begin(), fine.end());
    return avifenc(img, args);
  };
  const Bytes deep = fixture({"--depth", "10"});
  const Bytes pq = fixture({"--depth", "10", "--cicp", "9/16/9"});
  // PQ at 8 bits separates the transfer curve from the depth: it must be treated as HDR although
  // no bits would be lost.
  const Bytes pq8 = fixture({"--depth", "8", "--cicp", "9/16/9"});
  const Bytes plain = fixture({"--depth", "8"});
  ASSERT_NE(avif_info(deep).find("Bit Depth      : 10"), std::string::npos);

  enum class Expect { PassThrough, Reencode, RefusedHdr, RefusedCrossFormat };
  struct Case {
    const char* name;
    // Refers to the fixtures above, which outlive the table, so large files are not copied for
    // each row.
    const Bytes& input;
    OutputFormat output;
    QualityMode mode;
    Expect expect;
  };
  // Ten-bit SDR passes through for high fidelity and lossless but may drop to 8 bits in the other
  // modes. PQ also passes through under Smart, and is refused where a lossy re-encode is forced or
  // the output is PNG. The plain 8-bit row is the control: the same high-fidelity mode re-encodes
  // it.
  const Case cases[] = {
      {"deep hifi", deep, OutputFormat::Keep, QualityMode::high_fidelity(), Expect::PassThrough},
      {"deep lossless", deep, OutputFormat::Avif, QualityMode::lossless(), Expect::PassThrough},
      {"deep smart", deep, OutputFormat::Keep, QualityMode::smart(), Expect::Reencode},
      {"deep extreme", deep, OutputFormat::Avif, QualityMode::extreme(), Expect::Reencode},
      {"deep target", deep, OutputFormat::Keep, QualityMode::target_size(100'000), Expect::Reencode},
      {"pq smart", pq, OutputFormat::Keep, QualityMode::smart(), Expect::PassThrough},
      {"pq hifi", pq, OutputFormat::Avif, QualityMode::high_fidelity(), Expect::PassThrough},
      {"pq8 smart", pq8, OutputFormat::Keep, QualityMode::smart(), Expect::PassThrough},
      {"pq extreme", pq, OutputFormat::Keep, QualityMode::extreme(), Expect::RefusedHdr},
      {"pq custom", pq, OutputFormat::Avif, QualityMode::custom(60), Expect::RefusedHdr},
      {"pq8 target", pq8, OutputFormat::Keep, QualityMode::target_size(100'000), Expect::RefusedHdr},
      {"pq to png", pq, OutputFormat::Png, QualityMode::smart(), Expect::RefusedCrossFormat},
      {"plain hifi", plain, OutputFormat::Keep, QualityMode::high_fidelity(), Expect::Reencode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompressOptions options = options_for(c.mode);
    // Replaces the Avif that options_for sets, so that Keep and Png can be tested too.
    options.output_format = c.output;
    auto out = pipeline::compress(c.input, options);
    switch (c.expect) {
      case Expect::PassThrough:
        ASSERT_TRUE(out) << out.error().describe();
        EXPECT_EQ(out->data, c.input);
        EXPECT_EQ(out->format, ConcreteFormat::Avif);
        EXPECT_EQ(out->ratio, 1.0);
        EXPECT_EQ(out->width, 64u);
        break;
      // The braces give info its own scope; without them the later case labels would jump over its
      // initialization, which C++ does not allow.
      case Expect::Reencode: {
        ASSERT_TRUE(out) << out.error().describe();
        EXPECT_EQ(out->format, ConcreteFormat::Avif);
        // A smaller file shows that the source was not simply handed back.
        EXPECT_LT(out->data.size(), c.input.size());
        EXPECT_TRUE(out->quality);
        const std::string info = avif_info(out->data);
        EXPECT_NE(info.find("Bit Depth      : 8"), std::string::npos) << info;
        break;
      }
      case Expect::RefusedHdr:
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().message(),
                  "HDR（PQ/HLG）AVIF 当前不支持有损重编码（缺 tone mapping 会产生严重色偏）；请使用 "
                  "Smart/高保真原件直通，或先转换为 SDR 图片");
        break;
      case Expect::RefusedCrossFormat:
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().message(),
                  "该 AVIF 使用广色域/HDR NCLX，当前跨格式管线无法在丢弃色彩定义前完成可靠转换；请保持 "
                  "AVIF，或先转换为带 ICC 的 SDR 图片");
        break;
    }
  }
}

// The HEIF corpus plus a HEIC made here: readable files convert, truncated ones fail cleanly.
TEST_F(AvifPathTest, HeifSourcesConvert) {
  std::vector<Bytes> inputs;
  for (const auto& path : test::corpus_files("heif")) inputs.push_back(test::read_file(path));
  if (have_tool("heif-enc")) {
    auto png = write_png(pattern(48, 32)), heic = dir_ / "made.heic";
    // A failed run adds no input and is not an error, since the corpus files can still be tested.
    if (run_tool({"heif-enc", "-q", "80", "-o", heic.string(), png.string()}).exit_code == 0)
      inputs.push_back(test::read_file(heic));
  }
  KELVANE_REQUIRE_CORPUS("heif");
  std::size_t converted = 0;
  for (const Bytes& input : inputs) {
    auto image = decode::decode(input, Limits{});
    if (!image) {
      // A file that cannot be read must be reported as a Decode error. It is not counted as
      // converted.
      EXPECT_EQ(image.error().kind, EngineError::Kind::Decode) << image.error().describe();
      continue;
    }
    auto out =
        pipeline::compress_avif(pipeline::path_context(input, *image, options_for(QualityMode::smart())), *image);
    ASSERT_TRUE(out) << out.error().describe();
    ++converted;
    // A small AVIF that re-encoding cannot shrink by 2 % comes back as it was.
    if (image->source_format == InputFormat::AVIF && out->data == input) {
      // The source came back, so no score belongs to it and the band check does not apply.
      EXPECT_FALSE(out->perceptual_score);
      EXPECT_EQ(out->ratio, 1.0);
      continue;
    }
    expect_banded(*out, *image, {40, 90, 0.93});
  }
  // Without this, a set of files that all failed to decode would pass with no conversion tested.
  EXPECT_GE(converted, 1u);
}

}  // namespace
}  // namespace kelvane
