/*
 * Runs whole calls of compress() and checks which refusal comes first, what the result fields hold
 * and which container comes out. Inputs are mostly built in memory by the small helpers here, and
 * converted() obtains the other containers by running the compressor itself, so a broken encoder
 * path can also show up in the tests that feed on its output. Each test starts from options_with
 * and then tightens the limits it cares about. Where pixels, size or container matter, the output
 * goes back through decode::decode. The HEIC case and the AVIF colour rules need outside encoders.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "gif_fixture.h"
#include "heif/avif_decode.h"
#include "pipeline/decode.h"
#include "pipeline/pipeline.h"
#include "png/png_encoder.h"
#include "test_support.h"

namespace kelvane::pipeline {
namespace {

// The text arrives as a string_view, so no terminating NUL is copied: "junk" gives exactly 4
// bytes. The size checks compare against these lengths.
Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Limits stay at their defaults here; a test that needs a tight budget changes o.limits on the
// returned copy.
CompressOptions options_with(QualityMode mode, OutputFormat out = OutputFormat::Keep) {
  CompressOptions o;
  o.mode = mode;
  o.output_format = out;
  return o;
}

TEST(Pipeline, ModeParametersAreCheckedFirst) {
  // These bytes are no image at all, so receiving the parameter's message proves that the mode was
  // checked before the data was looked at.
  Bytes junk = bytes("junk");
  struct Case {
    QualityMode mode;
    const char* message;
  } cases[] = {
      {QualityMode::target_size(0), "目标体积不能为 0"},
      {QualityMode::custom(0), "自定义质量值 0 越界（合法范围 1–100）"},
      {QualityMode::custom(101), "自定义质量值 101 越界（合法范围 1–100）"},
  };
  for (const auto& c : cases) {
    auto r = compress(junk, options_with(c.mode));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), EngineError::unsupported(c.message));
  }
  // Custom 1 and 100 and TargetSize 1 pass on to the (failing) decode.
  for (auto mode : {QualityMode::custom(1), QualityMode::custom(100), QualityMode::target_size(1)}) {
    auto r = compress(junk, options_with(mode));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, EngineError::Kind::Decode);
  }
}

TEST(Pipeline, SizeChecksComeBeforeSniffing) {
  // No known format starts this way. If sniffing ran first, the error would be about the format
  // and not about the length.
  Bytes ten(10, 'z');
  auto o = options_with(QualityMode::smart());
  // One byte below the input's length, the closest value that must still be refused.
  o.limits.max_input_bytes = 9;
  auto r = compress(ten, o);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), EngineError::limit(LimitError::input_bytes(10, 9)));

  Bytes hundred(100, 'z');
  o = options_with(QualityMode::smart());
  // The input is charged twice its length: 100 bytes need 200, so a budget of 199 is short by one.
  // The error carries the need first and the limit second.
  o.limits.max_memory_bytes = 199;
  r = compress(hundred, o);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), EngineError::limit(LimitError::memory(200, 199)));
  // At the budget the call proceeds (with a working budget of 0) and fails on the format instead.
  o.limits.max_memory_bytes = 200;
  r = compress(hundred, o);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), EngineError::sniff(SniffFailure::Unrecognised));
}

TEST(Pipeline, SvgToBitmapIsRefusedBeforeParsing) {
  // Not even well-formed: the refusal does not look inside.
  Bytes svg = bytes("<svg><unclosed");
  // Every bitmap target gets the same message. Keep is left out because it is the one choice this
  // refusal allows.
  for (auto out : {OutputFormat::Png, OutputFormat::Jpeg, OutputFormat::Webp, OutputFormat::Gif, OutputFormat::Avif,
                   OutputFormat::Tiff}) {
    auto r = compress(svg, options_with(QualityMode::smart(), out));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), EngineError::unsupported("SVG 输入仅支持保持原格式（format=keep），不支持转位图格式"));
  }
}

TEST(Pipeline, ActiveCompressionsIsRestoredAfterErrors) {
  // The count is compared with its own starting value, so the test does not depend on it being
  // zero when it begins. The three calls below fail at different points: the mode parameter, the
  // unreadable data and the input length.
  const auto before = active_compressions();
  Bytes junk = bytes("junk");
  (void)compress(junk, options_with(QualityMode::custom(0)));
  (void)compress(junk, options_with(QualityMode::smart()));
  auto o = options_with(QualityMode::smart());
  o.limits.max_input_bytes = 1;
  (void)compress(junk, o);
  EXPECT_EQ(active_compressions(), before);
}

TEST(Pipeline, SvgKeepGoesThroughTheOptimiserWithoutFinishing) {
  // The declaration, the comment, the metadata element, the line breaks and the trailing zeros
  // give the optimiser something to remove, which the strict size comparison below relies on.
  Bytes svg = bytes(
      "<?xml version=\"1.0\"?>\n<!-- editor comment -->\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" "
      "height=\"30\">\n  <metadata>made by hand</metadata>\n  <rect x=\"1.000\" y=\"2.000\" width=\"10\" "
      "height=\"10\" fill=\"#ff0000\"/>\n</svg>\n");
  auto r = compress(svg, options_with(QualityMode::smart()));
  ASSERT_TRUE(r.has_value()) << r.error().describe();
  EXPECT_EQ(r->format, ConcreteFormat::Svg);
  EXPECT_EQ(r->input_format, InputFormat::SVG);
  EXPECT_EQ(r->input_size, svg.size());
  EXPECT_EQ(r->output_size, r->data.size());
  EXPECT_LT(r->output_size, svg.size());
  // The ratio is output over input, so a smaller file gives a value below 1.
  EXPECT_DOUBLE_EQ(r->ratio, static_cast<double>(r->output_size) / static_cast<double>(svg.size()));
  EXPECT_EQ(r->width, 40u);
  EXPECT_EQ(r->height, 30u);
  // No quality search runs for an SVG: score and quality stay empty and the attempt count stays 0.
  EXPECT_FALSE(r->perceptual_score.has_value());
  EXPECT_FALSE(r->quality.has_value());
  EXPECT_EQ(r->attempts, 0);
  // An entity declaration is refused as a decode failure, not expanded.
  Bytes laughs = bytes("<?xml version=\"1.0\"?><!DOCTYPE svg [<!ENTITY a \"aaaa\">]><svg>&a;</svg>");
  auto refused = compress(laughs, options_with(QualityMode::smart()));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, EngineError::Kind::Decode);
}

// A small gradient PNG, optionally with a gAMA chunk.
Bytes gradient_png(std::optional<std::uint32_t> gamma = std::nullopt) {
  // Red is 8x and green is 16y, reaching 248 and 240 in the last column and row, so neither wraps
  // at this size. A larger image would need smaller steps.
  RgbaImage img;
  img.width = 32;
  img.height = 16;
  for (std::uint32_t y = 0; y < img.height; ++y)
    for (std::uint32_t x = 0; x < img.width; ++x)
      img.rgba.insert(img.rgba.end(), {static_cast<std::uint8_t>(x * 8), static_cast<std::uint8_t>(y * 16), 100, 255});
  // Left empty unless a gamma was asked for, so that the plain image carries no colour chunks.
  std::optional<PngColorChunks> chunks;
  if (gamma) {
    chunks = PngColorChunks{};
    chunks->gamma = gamma;
  }
  auto png = png_encoder::encode_rgba(img, {}, chunks, deflate::DEFLATE_FAST);
  EXPECT_TRUE(png.has_value());
  return *png;
}

bool has_chunk(const Bytes& png, const char* type) {
  // Starts behind the 8-byte signature. A chunk is a 4-byte length, a 4-byte type, the data and a
  // 4-byte CRC, so each step is 12 plus the length: IHDR with its 13 data bytes starts at 8 and
  // the next chunk at 33.
  for (std::size_t i = 8; i + 8 <= png.size();) {
    std::uint32_t len = (png[i] << 24) | (png[i + 1] << 16) | (png[i + 2] << 8) | png[i + 3];
    // Exactly four bytes are compared, so the type passed in must have four characters.
    if (std::memcmp(&png[i + 4], type, 4) == 0) return true;
    i += 12 + static_cast<std::size_t>(len);
  }
  return false;
}

TEST(Pipeline, GifOutputIsRefusedAfterDecodingANonGifSource) {
  Bytes png = gradient_png();
  // The source is a valid PNG, so decoding succeeds and the refusal that follows is about the
  // target format.
  auto refused = compress(png, options_with(QualityMode::smart(), OutputFormat::Gif));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), EngineError::unsupported("仅 GIF 输入支持 GIF 输出（非 GIF → GIF 转换未实现）"));
  // A corrupt PNG reports its decode error instead.
  Bytes corrupt(png.begin(), png.begin() + 40);
  // The 40 bytes hold the signature, the whole IHDR (up to byte 33) and 7 bytes of the next chunk:
  // enough to be recognised as PNG, not enough to decode.
  auto broken = compress(corrupt, options_with(QualityMode::smart(), OutputFormat::Gif));
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind, EngineError::Kind::Decode);
}

TEST(Pipeline, PngGammaIsFoldedForJpegAndKeptForPng) {
  // PNG stores gamma times 100,000, so this value means 1.0.
  Bytes png = gradient_png(100000);
  auto as_png = compress(png, options_with(QualityMode::lossless(), OutputFormat::Png));
  ASSERT_TRUE(as_png.has_value()) << as_png.error().describe();
  EXPECT_EQ(as_png->format, ConcreteFormat::Png);
  EXPECT_TRUE(has_chunk(as_png->data, "gAMA"));

  // JPEG output has no gAMA chunk to carry the value, so the pixels themselves must change. The
  // high quality keeps the coding loss inside the tolerance used below.
  auto as_jpeg = compress(png, options_with(QualityMode::custom(95), OutputFormat::Jpeg));
  ASSERT_TRUE(as_jpeg.has_value()) << as_jpeg.error().describe();
  EXPECT_EQ(as_jpeg->format, ConcreteFormat::Jpeg);
  auto decoded = decode::decode(as_jpeg->data, Limits{});
  ASSERT_TRUE(decoded.has_value());
  // Pixel (4, 4) had R = 32, G = 64, B = 100; gamma 1.0 brightens each by exponent 0.45455.
  const std::size_t at = (4 * 32 + 4) * 4;
  for (int c = 0; c < 3; ++c) {
    const double source = c == 0 ? 32 : c == 1 ? 64 : 100;
    // Red 32 becomes about 99 and green 64 about 136. A value left unfolded would miss by far more
    // than the tolerance of 6.
    const double expected = 255.0 * std::pow(source / 255.0, 0.45455);
    EXPECT_NEAR(decoded->rgba[at + c], expected, 6.0) << c;
  }
}

TEST(Pipeline, TiffAndAvifOutputsComeFromTheirPaths) {
  Bytes png = gradient_png();
  auto tiff = compress(png, options_with(QualityMode::smart(), OutputFormat::Tiff));
  ASSERT_TRUE(tiff.has_value()) << tiff.error().describe();
  EXPECT_EQ(tiff->format, ConcreteFormat::Tiff);
  // The decoder's own verdict on the format is used, so a result merely labelled TIFF would not
  // pass.
  auto back = decode::decode(tiff->data, Limits{});
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->source_format, InputFormat::TIFF);
  EXPECT_EQ(back->width, 32u);
  // A TIFF source kept as TIFF under Lossless goes through the TIFF rules and path again.
  auto again = compress(tiff->data, options_with(QualityMode::lossless()));
  ASSERT_TRUE(again.has_value()) << again.error().describe();
  EXPECT_EQ(again->format, ConcreteFormat::Tiff);

  auto avif = compress(png, options_with(QualityMode::custom(60), OutputFormat::Avif));
  ASSERT_TRUE(avif.has_value()) << avif.error().describe();
  EXPECT_EQ(avif->format, ConcreteFormat::Avif);
  // The coding is lossy, so format and dimensions are compared and pixels are not.
  auto avif_back = decode::decode(avif->data, Limits{});
  ASSERT_TRUE(avif_back.has_value());
  EXPECT_EQ(avif_back->source_format, InputFormat::AVIF);
  EXPECT_EQ(avif_back->width, 32u);
  EXPECT_EQ(avif_back->height, 16u);
}

// A 4 x 2 24-bit BMP, rows bottom-up and padded to four bytes.
Bytes tiny_bmp() {
  // BMP fields are little-endian; put32 and put16 write the lowest byte first, so 54 becomes 36 00
  // 00 00 in hexadecimal.
  Bytes b = {'B', 'M'};
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto put16 = [&](std::uint16_t v) {
    b.insert(b.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
  };
  const std::uint32_t row = 12;  // 4 pixels x 3 bytes, already a multiple of four
  // File size: a 14-byte file header, a 40-byte info header and two rows of 12 bytes, 78 in all.
  // The same 54 appears below as the offset of the pixels.
  put32(54 + row * 2);
  put32(0);
  put32(54);
  put32(40);
  put32(4);
  // A positive height means that the first stored row is the bottom one.
  put32(2);
  put16(1);
  put16(24);
  // Compression 0: the rows are stored as plain samples.
  put32(0);
  put32(row * 2);
  put32(2835);
  put32(2835);
  put32(0);
  put32(0);
  // Samples are stored blue, green, red, so red is the constant 200 here. The products reach 120
  // and 90 at most and fit a byte.
  for (std::uint8_t y = 0; y < 2; ++y)
    for (std::uint8_t x = 0; x < 4; ++x)
      b.insert(b.end(), {static_cast<std::uint8_t>(40 * x), static_cast<std::uint8_t>(90 * y), 200});
  return b;
}

Bytes two_frame_gif() {
  test::FixtureGif g;
  g.width = 6;
  g.height = 4;
  g.global_palette = test::ramp_palette(4);
  // The second frame's indices are shifted by one, so the two frames differ everywhere. The
  // remainder keeps each index below 4, the size asked of the palette.
  for (int f = 0; f < 2; ++f) {
    test::FixtureFrame frame;
    frame.width = 6;
    frame.height = 4;
    frame.delay = 10;
    for (int i = 0; i < 24; ++i) frame.indices.push_back(static_cast<std::uint8_t>((i + f) % 4));
    g.frames.push_back(frame);
  }
  return build_gif(g);
}

// EXPECT is used because ASSERT cannot return from a function with a result. A failed conversion
// is reported here and yields empty bytes, which then fail in the calling test too.
Bytes converted(const Bytes& source, QualityMode mode, OutputFormat out) {
  auto r = compress(source, options_with(mode, out));
  EXPECT_TRUE(r.has_value()) << r.error().describe();
  return r ? r->data : Bytes{};
}

// Output Keep resolves to a container by the source: BMP becomes PNG, HEIC becomes JPEG, the rest
// stay in their own container, under Smart and under the other modes.
TEST(Pipeline, KeepResolvesToTheSourceContainer) {
  const Bytes png = gradient_png();
  struct Case {
    const char* name;
    Bytes input;
    InputFormat source;
    ConcreteFormat expected;
  };
  std::vector<Case> cases = {
      {"png", png, InputFormat::PNG, ConcreteFormat::Png},
      {"jpeg", converted(png, QualityMode::custom(90), OutputFormat::Jpeg), InputFormat::JPEG, ConcreteFormat::Jpeg},
      {"webp", converted(png, QualityMode::lossless(), OutputFormat::Webp), InputFormat::WebP, ConcreteFormat::Webp},
      {"bmp", tiny_bmp(), InputFormat::BMP, ConcreteFormat::Png},
      {"tiff", converted(png, QualityMode::lossless(), OutputFormat::Tiff), InputFormat::TIFF, ConcreteFormat::Tiff},
      {"avif", converted(png, QualityMode::custom(60), OutputFormat::Avif), InputFormat::AVIF, ConcreteFormat::Avif},
      {"gif", two_frame_gif(), InputFormat::GIF, ConcreteFormat::Gif},
  };
  test::TempDir dir;
  // Without the encoder, or when it fails, only the HEIC case is missing; the others still run.
  if (test::have_tool("heif-enc")) {
    test::write_file(dir / "in.png", png);
    if (test::run_tool({"heif-enc", "-q", "80", "-o", (dir / "in.heic").string(), (dir / "in.png").string()})
            .exit_code == 0)
      cases.push_back({"heic", test::read_file(dir / "in.heic"), InputFormat::HEIC, ConcreteFormat::Jpeg});
  }
  for (const auto& c : cases) {
    for (auto mode : {QualityMode::smart(), QualityMode::high_fidelity()}) {
      SCOPED_TRACE(std::string(c.name) + " " + debug_text(mode));
      auto r = compress(c.input, options_with(mode));
      ASSERT_TRUE(r.has_value()) << r.error().describe();
      EXPECT_EQ(r->format, c.expected);
      EXPECT_EQ(r->input_format, c.source);
    }
  }
}

// A GIF kept as GIF is decoded under a sixth of the working budget (the budget less twice the
// input length).
TEST(Pipeline, GifKeepDecodesUnderASixthOfTheWorkingBudget) {
  const Bytes gif = two_frame_gif();
  // The decoder's memory estimate for the 6 x 4 canvas.
  const std::uint64_t canvas_estimate = MEMORY_BYTES_PER_PIXEL * 6 * 4;
  // Naming GIF explicitly must be held to the same budget as Keep.
  for (auto out : {OutputFormat::Keep, OutputFormat::Gif}) {
    auto o = options_with(QualityMode::smart(), out);
    // After the double input length is taken off, six estimates less one byte remain. A sixth of
    // that, rounded down, is one byte short of the canvas: with an estimate of 100 it would be 599
    // / 6 = 99.
    o.limits.max_memory_bytes = 2 * gif.size() + 6 * canvas_estimate - 1;
    auto r = compress(gif, o);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), EngineError::limit(LimitError::memory(canvas_estimate, canvas_estimate - 1)));
  }
}

// The header and tag table of an RGB display profile with one empty tag: enough for a container
// to carry it.
Bytes bare_icc() { return test::profile_like(144, 0); }

// Leaving AVIF for another container drops the colour description, so only the NCLX codes that mean
// (near) sRGB may do so without an ICC profile; an ICC profile makes any NCLX acceptable. Staying
// AVIF, an HDR transfer is never re-encoded lossily.
TEST(Pipeline, AvifColourDescriptionRules) {
  KELVANE_REQUIRE_TOOLS("avifenc");
  test::TempDir dir;
  test::write_file(dir / "in.png", gradient_png());
  test::write_file(dir / "p3.icc", bare_icc());
  struct Case {
    // Primaries, transfer and matrix codes, in the order avifenc takes them. 12/13/6 appears
    // twice, refused alone and accepted with a profile, so only the ICC data can explain the
    // difference.
    std::string cicp;
    bool with_icc;
    bool accepted;
  } cases[] = {
      {"1/13/6", false, true}, {"1/1/1", false, true},   {"6/6/6", false, true},    {"5/4/5", false, true},
      {"2/2/2", false, true},  {"4/5/5", false, true},   {"12/13/6", false, false}, {"9/13/9", false, false},
      {"1/8/6", false, false}, {"1/16/6", false, false}, {"1/18/6", false, false},  {"7/1/6", false, false},
      {"1/7/6", false, false}, {"12/13/6", true, true},
  };
  const std::string refusal =
      "该 AVIF 使用广色域/HDR NCLX，当前跨格式管线无法在丢弃色彩定义前完成可靠转换；请保持 AVIF，或先转换为带 ICC 的 "
      "SDR 图片";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cicp + (c.with_icc ? " with ICC" : ""));
    std::vector<std::string> argv = {"avifenc", "--cicp", c.cicp, "--depth", "8"};
    // Options have to stand before the input and output paths, hence the two separate inserts.
    if (c.with_icc) argv.insert(argv.end(), {"--icc", (dir / "p3.icc").string()});
    argv.insert(argv.end(), {(dir / "in.png").string(), (dir / "out.avif").string()});
    auto run = test::run_tool(argv);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const Bytes avif = test::read_file(dir / "out.avif");
    auto info = avif_decode::source_info(avif, Limits{});
    ASSERT_TRUE(info.has_value()) << info.error().describe();
    // Confirms that the file really carries the codes and the profile of its case before the
    // compressor is judged on it; otherwise an encoder that dropped one would look like a wrong
    // verdict.
    ASSERT_TRUE(info->nclx.has_value());
    EXPECT_EQ(info->icc_profile.has_value(), c.with_icc);
    auto r = compress(avif, options_with(QualityMode::custom(80), OutputFormat::Jpeg));
    if (c.accepted) {
      ASSERT_TRUE(r.has_value()) << r.error().describe();
      EXPECT_EQ(r->format, ConcreteFormat::Jpeg);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), EngineError::unsupported(refusal));
    }
  }
  // HLG counts as HDR like PQ when the output stays AVIF: Smart hands it back, Custom refuses it.
  auto run = test::run_tool(
      {"avifenc", "--cicp", "9/18/9", "--depth", "10", (dir / "in.png").string(), (dir / "hlg.avif").string()});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const Bytes hlg = test::read_file(dir / "hlg.avif");
  auto kept = compress(hlg, options_with(QualityMode::smart()));
  ASSERT_TRUE(kept.has_value()) << kept.error().describe();
  // The source comes back byte for byte, so the ratio is exactly 1.0 and can be compared without a
  // tolerance.
  EXPECT_EQ(kept->data, hlg);
  EXPECT_EQ(kept->ratio, 1.0);
  EXPECT_EQ(kept->attempts, 0);
  EXPECT_FALSE(kept->quality.has_value());
  EXPECT_FALSE(kept->perceptual_score.has_value());
  EXPECT_EQ(kept->width, 32u);
  EXPECT_EQ(kept->height, 16u);
  auto refused = compress(hlg, options_with(QualityMode::custom(80), OutputFormat::Avif));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, EngineError::Kind::Unsupported);
  // Only the part naming the HDR transfers is looked for, so the rest of the sentence may change.
  EXPECT_NE(refused.error().message().find("HDR（PQ/HLG）"), std::string::npos);
}

}  // namespace
}  // namespace kelvane::pipeline
