// Hostile and damaged inputs that once cost far more than their size or came back as "success":
// colour profiles are bounded and checked in every format, JPEG entropy data that ends early is an
// error, and a damaged source is never handed back as a result.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

#include "base/icc.h"
#include "base/trace.h"
#include "damage.h"
#include "heif/avif_decode.h"
#include "heif/avif_encode.h"
#include "heif/heif_support.h"
#include "hostile_files.h"
#include "kelvane_engine.h"
#include "libjpeg_reader.h"
#include "libpng_reader.h"
#include "pipeline/decode.h"
#include "pipeline/image_analysis.h"
#include "pipeline/pipeline.h"
#include "test_support.h"
#include "tiff/tiff_encode.h"
#include "trace_capture.h"
#include "webp/webp_encoder.h"

namespace kelvane {

inline void PrintTo(const EngineError& e, std::ostream* os) { *os << e.describe(); }

namespace {

namespace hostile = test::hostile;

bool contains(const Bytes& data, std::string_view needle) {
  return std::search(data.begin(), data.end(), needle.begin(), needle.end(),
                     [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }) != data.end();
}

// Whether an output file embeds a colour profile, read from its own structure: PNG iCCP, JPEG APP2
// "ICC_PROFILE", WebP ICCP, an AVIF "colr" box of a profile type.
bool embeds_profile(const Bytes& file) {
  return contains(file, "iCCP") || contains(file, std::string_view("ICC_PROFILE\0", 12)) || contains(file, "ICCP") ||
         contains(file, "colrprof") || contains(file, "colrrICC");
}

Bytes zlib(const Bytes& raw) {
  uLongf size = compressBound(raw.size());
  Bytes out(size);
  EXPECT_EQ(::compress(out.data(), &size, raw.data(), raw.size()), Z_OK);
  out.resize(size);
  return out;
}

const EngineError::DecodeMessage* decode_message(const EngineError& e) {
  return std::get_if<EngineError::DecodeMessage>(&e.payload);
}

// One call through the flat interface, as the application makes it.
struct Call {
  std::uint32_t status = 0;
  Bytes data;
  bool buffer_left = false;  // the result record still points at a buffer after a failure
};

Call compress_flat(const Bytes& input, std::uint32_t mode, std::uint32_t format, std::uint64_t budget = 0) {
  kelvane_options options{};
  options.mode = mode;
  options.output_format = format;
  options.quality = 75;
  options.max_memory_bytes = budget;
  kelvane_result result{};
  Call call;
  call.status = kelvane_compress(input.data(), input.size(), &options, &result);
  if (call.status == KELVANE_OK) {
    call.data.assign(result.data, result.data + result.len);
    kelvane_buffer_free(&result);
  } else {
    call.buffer_left = result.data != nullptr;
  }
  return call;
}

// ---- colour profiles ---------------------------------------------------------------------------

const Bytes GOOD_PROFILE = test::profile_like(300);
// The same bytes with a size field one too large: no profile.
const Bytes BOGUS_PROFILE = [] {
  Bytes b = test::profile_like(300);
  b[3] += 1;
  return b;
}();

struct ProfileWriter {
  const char* name;
  std::function<Bytes(const Bytes&)> write;
};

std::vector<ProfileWriter> profile_writers() {
  const DecodedImage image = hostile::opaque_picture(16, 8, 1);
  return {
      {"PNG", [=](const Bytes& p) { return *png_encoder::encode_rgba(image, p, std::nullopt, deflate::DEFLATE_FAST); }},
      {"JPEG", [=](const Bytes& p) { return *jpeg_encoder::encode(image, p, jpeg_encoder::JpegEncodeSettings{}); }},
      {"WebP", [=](const Bytes& p) { return *webp_encoder::encode(image, false, 0, p); }},
      {"TIFF", [=](const Bytes& p) { return *tiff_encode::encode_with_icc(image, p); }},
      {"AVIF", [=](const Bytes& p) { return hostile::avif_of(image, p); }},
  };
}

TEST(HostileProfiles, EveryFormatKeepsAProfileAndDropsWhatIsNone) {
  for (const auto& writer : profile_writers()) {
    SCOPED_TRACE(writer.name);
    auto kept = decode::decode(writer.write(GOOD_PROFILE), Limits{});
    ASSERT_TRUE(kept) << kept.error().describe();
    EXPECT_EQ(kept->icc_profile, GOOD_PROFILE);
    test::TraceCapture trace;
    auto dropped = decode::decode(writer.write(BOGUS_PROFILE), Limits{});
    ASSERT_TRUE(dropped) << dropped.error().describe();
    EXPECT_FALSE(dropped->icc_profile);
    // One warning line for the caller's log, naming the source format and the fault.
    EXPECT_EQ(trace.lines("警告："), "警告：" + display_text(dropped->source_format) +
                                         " 源文件的 ICC 配置文件无效（长度字段与实际大小不符），已忽略\n");
    EXPECT_FALSE(dropped->damage);  // a bad profile does not make the picture damaged
  }
  // The header information of an AVIF source (read for its colour rules) drops it too.
  auto info = avif_decode::source_info(hostile::avif_of(hostile::opaque_picture(16, 8, 1), BOGUS_PROFILE), Limits{});
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->icc_profile);
}

TEST(HostileProfiles, PngInflationStopsAtTheLargestEmbeddedProfile) {
  // Under the budget below, unbounded inflation would keep both profiles.
  Limits limits;
  limits.max_memory_bytes = 256u << 20;
  // 16 MiB of zeros: far over the 1 MiB that outputs carry.
  auto over = decode::decode(hostile::png_with_huge_profile(16), limits);
  ASSERT_TRUE(over) << over.error().describe();
  EXPECT_FALSE(over->icc_profile);
  EXPECT_EQ(over->width, 1u);
  const Bytes largest = test::profile_like(icc::MAX_PROFILE_BYTES);
  auto at_limit = decode::decode(hostile::one_pixel_png_with_iccp(zlib(largest)), limits);
  ASSERT_TRUE(at_limit) << at_limit.error().describe();
  EXPECT_TRUE(at_limit->icc_profile == largest);
}

TEST(HostileProfiles, OutputsNeverCarryAProfileThatIsNone) {
  // A 3 MB PNG whose profile inflates to 2.9 GiB, and a JPEG with 255 APP2 segments of zeros.
  const Bytes huge = hostile::png_with_huge_profile(2970);
  const Bytes zeros = hostile::jpeg_with_zero_profile();
  for (const Bytes* input : {&huge, &zeros}) {
    for (std::uint32_t format : {KELVANE_OUTPUT_AVIF, KELVANE_OUTPUT_PNG, KELVANE_OUTPUT_JPEG, KELVANE_OUTPUT_WEBP}) {
      SCOPED_TRACE(testing::Message() << (input == &huge ? "huge PNG profile" : "zero APP2 segments") << ", format "
                                      << format);
      const Call call = compress_flat(*input, KELVANE_MODE_SMART, format, 512u << 20);
      ASSERT_EQ(call.status, KELVANE_OK);
      EXPECT_FALSE(embeds_profile(call.data));
    }
  }
  // A real profile still reaches the output.
  const Call kept = compress_flat(hostile::avif_of(hostile::opaque_picture(16, 8, 1), GOOD_PROFILE), KELVANE_MODE_SMART,
                                  KELVANE_OUTPUT_PNG);
  ASSERT_EQ(kept.status, KELVANE_OK);
  EXPECT_TRUE(embeds_profile(kept.data));
}

// Outputs read back by ExifTool: a profile is kept byte for byte, and a malformed or oversized
// one (16.7 MB behind a plausible header, in 255 APP2 segments) leaves no profile and a small file.
TEST(HostileProfiles, OutputsCarryExactlyTheValidProfile) {
  const DecodedImage picture = hostile::opaque_picture(300, 300, 11);
  const Bytes real = test::read_file("/usr/share/color/icc/ghostscript/a98.icc");
  struct Source {
    const char* what;
    Bytes jpeg;
    bool kept;
  } sources[] = {
      {"a real profile", hostile::jpeg_with_profile(picture, real), true},
      {"random tag table", hostile::jpeg_with_profile(picture, hostile::random_profile(false)), false},
      {"one 16.7 MB tag", hostile::jpeg_with_profile(picture, hostile::random_profile(true)), false},
      {"overlapping tags",
       hostile::jpeg_with_profile(picture,
                                  [&] {
                                    Bytes p = real;
                                    // The second tag ("cprt") starts at 256, 4 bytes into the first ("desc", 252-375).
                                    const std::uint8_t offset[] = {0, 0, 1, 0};
                                    std::copy_n(offset, 4, p.begin() + 132 + 12 + 4);
                                    return p;
                                  }()),
       false},
      {"unknown colour space",
       hostile::jpeg_with_profile(picture,
                                  [&] {
                                    Bytes p = real;
                                    std::memcpy(&p[16], "RGBX", 4);
                                    return p;
                                  }()),
       false},
  };
  const test::TempDir dir;
  for (const Source& source : sources) {
    for (std::uint32_t format : {KELVANE_OUTPUT_KEEP, KELVANE_OUTPUT_PNG, KELVANE_OUTPUT_WEBP, KELVANE_OUTPUT_AVIF}) {
      SCOPED_TRACE(testing::Message() << source.what << ", format " << format);
      const Call call = compress_flat(source.jpeg, KELVANE_MODE_SMART, format);
      ASSERT_EQ(call.status, KELVANE_OK);
      EXPECT_LT(call.data.size(), 200'000u);
      const auto path = dir / "out";
      test::write_file(path, call.data);
      const test::ToolRun read = test::run_tool({"exiftool", "-b", "-icc_profile", path.string()});
      ASSERT_EQ(read.exit_code, 0) << read.output;
      if (source.kept) {
        EXPECT_TRUE(read.output == std::string(real.begin(), real.end())) << read.output.size() << " bytes read";
      } else {
        EXPECT_EQ(read.output, "");
      }
    }
  }
}

// An AVIF handed back as it stands (HDR in Smart and HighFidelity, any AVIF in Lossless) keeps its
// profile, so one whose profile was dropped is refused there rather than returned with it; a valid
// profile comes back byte for byte, as ExifTool reads it.
TEST(HostileProfiles, AnAvifHandedBackNeverCarriesADroppedProfile) {
  const DecodedImage picture = hostile::opaque_picture(64, 48, 12);
  heif_support::NclxPtr pq(heif_nclx_color_profile_alloc());
  pq->color_primaries = heif_color_primaries_ITU_R_BT_2020_2_and_2100_0;
  pq->transfer_characteristics = heif_transfer_characteristic_ITU_R_BT_2100_0_PQ;
  pq->matrix_coefficients = heif_matrix_coefficients_ITU_R_BT_2020_2_non_constant_luminance;
  auto hdr_avif = [&](const Bytes& profile) {
    auto avif = avif_encode::encode_with_profiles(picture, true, 60, profile, pq.get());
    EXPECT_TRUE(avif) << (avif ? "" : avif.error());
    return avif ? *avif : Bytes{};
  };
  struct Case {
    const char* name;
    std::function<Bytes(const Bytes&)> make;
    std::uint32_t mode;
    std::uint32_t format;
  };
  const Case cases[] = {
      {"HDR, Smart", hdr_avif, KELVANE_MODE_SMART, KELVANE_OUTPUT_KEEP},
      {"HDR, HighFidelity", hdr_avif, KELVANE_MODE_HIGH_FIDELITY, KELVANE_OUTPUT_AVIF},
      {"HDR, Lossless", hdr_avif, KELVANE_MODE_LOSSLESS, KELVANE_OUTPUT_KEEP},
      {"8-bit, Lossless", [&](const Bytes& p) { return hostile::avif_of(picture, p); }, KELVANE_MODE_LOSSLESS,
       KELVANE_OUTPUT_AVIF},
  };
  const test::TempDir dir;
  auto embedded = [&](const Bytes& file) {
    const auto path = dir / "file.avif";
    test::write_file(path, file);
    const test::ToolRun read = test::run_tool({"exiftool", "-b", "-icc_profile", path.string()});
    EXPECT_EQ(read.exit_code, 0) << read.output;
    return read.output;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bogus = c.make(BOGUS_PROFILE);
    // The source does carry it: ExifTool finds it and judges its length field as the engine does.
    ASSERT_NE(embedded(bogus).find("Bad length ICC_Profile"), std::string::npos);
    const Call refused = compress_flat(bogus, c.mode, c.format);
    EXPECT_EQ(refused.status, KELVANE_ERR_UNSUPPORTED);
    EXPECT_FALSE(refused.buffer_left);
    CompressOptions options;
    options.mode = c.mode == KELVANE_MODE_SMART           ? QualityMode::smart()
                   : c.mode == KELVANE_MODE_HIGH_FIDELITY ? QualityMode::high_fidelity()
                                                          : QualityMode::lossless();
    options.output_format = c.format == KELVANE_OUTPUT_KEEP ? OutputFormat::Keep : OutputFormat::Avif;
    auto message = pipeline::compress(bogus, options);
    ASSERT_FALSE(message);
    EXPECT_EQ(message.error(),
              EngineError::unsupported("AVIF 源文件带有无效的 ICC 配置文件，此档位会原样交回源文件而无法去掉它；"
                                       "请改用其他质量档或输出格式，或先移除该配置文件"));

    const Bytes good = c.make(GOOD_PROFILE);
    const Call kept = compress_flat(good, c.mode, c.format);
    ASSERT_EQ(kept.status, KELVANE_OK);
    EXPECT_EQ(kept.data, good);
    EXPECT_EQ(embedded(kept.data), std::string(GOOD_PROFILE.begin(), GOOD_PROFILE.end()));
  }
}

// ---- JPEG entropy data ------------------------------------------------------------------------

TEST(HostileJpeg, EntropyDataEndingEarlyIsADecodeError) {
  const Bytes whole = hostile::jpeg_of(hostile::opaque_picture(256, 256, 3), 85);
  const std::size_t scan = hostile::jpeg_scan_start(whole);
  const Bytes mid_scan(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(scan + (whole.size() - scan) / 2));
  // A header claiming 10000 x 10000 over 3300 bytes: libjpeg would fill 100 megapixels with grey.
  const Bytes huge = hostile::truncated_huge_jpeg();
  for (const Bytes* data : {&mid_scan, &huge}) {
    auto image = decode::decode(*data, Limits{});
    ASSERT_FALSE(image);
    const auto* m = decode_message(image.error());
    ASSERT_NE(m, nullptr) << image.error().describe();
    EXPECT_EQ(m->format, InputFormat::JPEG);
    EXPECT_EQ(
        m->message,
        "JPEG 熵编码数据在图像结束前中断，文件不完整或已损坏（Corrupt JPEG data: premature end of data segment）");
    const Call call = compress_flat(*data, KELVANE_MODE_SMART, KELVANE_OUTPUT_KEEP);
    EXPECT_EQ(call.status, KELVANE_ERR_DECODE);
    EXPECT_FALSE(call.buffer_left);
  }
}

TEST(HostileJpeg, CorruptDataIsReportedAsDamage) {
  const Bytes whole = hostile::jpeg_of(hostile::opaque_picture(256, 256, 3), 85);
  auto clean = decode::decode(whole, Limits{});
  ASSERT_TRUE(clean);
  EXPECT_FALSE(clean->damage);

  // Only the end-of-image marker is missing: the picture is whole, the file is not.
  auto no_end = decode::decode(Bytes(whole.begin(), whole.end() - 2), Limits{});
  ASSERT_TRUE(no_end) << no_end.error().describe();
  EXPECT_EQ(no_end->damage, "Premature end of JPEG file");
  EXPECT_TRUE(no_end->rgba == clean->rgba);

  auto flipped = decode::decode(hostile::jpeg_with_flipped_bit(128, 96), Limits{});
  ASSERT_TRUE(flipped) << flipped.error().describe();
  ASSERT_TRUE(flipped->damage);
  EXPECT_TRUE(flipped->damage->starts_with("Corrupt JPEG data")) << *flipped->damage;
}

// ---- damaged sources --------------------------------------------------------------------------

struct DamagedSource {
  const char* name;
  Bytes intact;
  Bytes damaged;
  std::uint32_t mode;  // a mode in which the intact file comes back unchanged
  InputFormat format;
  std::string message;
};

std::vector<DamagedSource> damaged_sources() {
  // Lossless hands back a PNG that it cannot shrink by 2 %: its own output.
  CompressOptions lossless;
  lossless.mode = QualityMode::lossless();
  const Bytes png = pipeline::compress(hostile::png_of(hostile::opaque_picture(384, 256, 6)), lossless)->data;
  const Bytes cut_png(png.begin(), png.end() - 2);  // cut inside its last CRC
  const Bytes avif = hostile::avif_of(hostile::opaque_picture(256, 192, 7));
  const Bytes flipped = hostile::jpeg_with_flipped_bit();
  return {
      {"PNG cut inside its last CRC", png, cut_png, KELVANE_MODE_LOSSLESS, InputFormat::PNG,
       "PNG 数据在 IEND 块中途结束（文件不完整）"},
      {"JPEG with a flipped entropy bit", hostile::jpeg_of(hostile::opaque_picture(512, 384, 5), 40), flipped,
       KELVANE_MODE_HIGH_FIDELITY, InputFormat::JPEG, *decode::decode(flipped, Limits{})->damage},
      {"AVIF whose meta box is not version 0", avif, hostile::avif_bad_meta_version(), KELVANE_MODE_LOSSLESS,
       InputFormat::AVIF, "AVIF 容器结构损坏：meta 盒版本不是 0"},
  };
}

TEST(DamagedSources, AreNeverHandedBack) {
  for (const DamagedSource& c : damaged_sources()) {
    SCOPED_TRACE(c.name);
    const Call intact = compress_flat(c.intact, c.mode, KELVANE_OUTPUT_KEEP);
    ASSERT_EQ(intact.status, KELVANE_OK);
    ASSERT_EQ(intact.data, c.intact) << "the intact file is expected back in this mode";

    const Call damaged = compress_flat(c.damaged, c.mode, KELVANE_OUTPUT_KEEP);
    EXPECT_EQ(damaged.status, KELVANE_ERR_DECODE);
    EXPECT_FALSE(damaged.buffer_left);
    CompressOptions options;
    options.mode = c.mode == KELVANE_MODE_LOSSLESS ? QualityMode::lossless() : QualityMode::high_fidelity();
    auto refused = pipeline::compress(c.damaged, options);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), EngineError::decode(c.format, c.message));

    // Nor is a re-encode of what the decoder read: a smaller copy of a broken picture is refused too.
    const Call converted = compress_flat(c.damaged, KELVANE_MODE_SMART, KELVANE_OUTPUT_PNG);
    EXPECT_EQ(converted.status, KELVANE_ERR_DECODE);
    EXPECT_FALSE(converted.buffer_left);
  }
}

TEST(DamagedSources, AvifContainerRules) {
  const Bytes good = hostile::avif_of(hostile::opaque_picture(64, 48, 2));
  ASSERT_FALSE(avif_decode::container_fault(good));
  // The encoder writes an alpha item beside the colour item: each gets its own properties.
  auto every = [](const Bytes& b, const char* type, auto patch) {
    Bytes out = b;
    for (std::size_t at : hostile::boxes_at(b, type)) patch(out, at);
    return out;
  };
  const struct {
    const char* what;
    Bytes file;
    std::string fault;
  } cases[] = {
      {"cut short", Bytes(good.begin(), good.end() - 3), "mdat 盒超出其所在范围"},
      {"bytes after the last box",
       [&] {
         Bytes b = good;
         b.insert(b.end(), {0, 0, 0});
         return b;
       }(),
       "盒头不完整"},
      {"meta version 1", every(good, "meta", [](Bytes& b, std::size_t at) { b[at + 8] = 1; }), "meta 盒版本不是 0"},
      {"handler pre_defined set", every(good, "hdlr", [](Bytes& b, std::size_t at) { b[at + 15] = 1; }),
       "缺少 pict 处理器（hdlr）"},
      {"AV1 configuration marker cleared", every(good, "av1C", [](Bytes& b, std::size_t at) { b[at + 8] = 0x01; }),
       "av1C 配置记录无效"},
      {"size property renamed", every(good, "ispe", [](Bytes& b, std::size_t at) { b[at + 7] = 'x'; }),
       "主图像缺少 ispe 尺寸属性"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(avif_decode::container_fault(c.file), "AVIF 容器结构损坏：" + c.fault) << c.what;
  }
  // Files from another AVIF writer keep to the rules.
  for (const auto& file : test::corpus_files("heif")) {
    if (file.extension() == ".avif") {
      EXPECT_FALSE(avif_decode::container_fault(test::read_file(file))) << file;
    }
  }
}

// ---- one colour --------------------------------------------------------------------------------

// An AVIF file's pixels as avifdec reads them; none (with the tool's words) when it fails.
std::optional<RgbaImage> read_with_avifdec(const Bytes& avif) {
  const test::TempDir dir;
  test::write_file(dir / "in.avif", avif);
  const test::ToolRun avifdec = test::run_tool({"avifdec", (dir / "in.avif").string(), (dir / "out.png").string()});
  EXPECT_EQ(avifdec.exit_code, 0) << avifdec.output;
  if (avifdec.exit_code != 0) return std::nullopt;
  return test::libpng_read(test::read_file(dir / "out.png"));
}

// 1200 x 900 pixels of one opaque teal.
RgbaImage teal_picture() {
  RgbaImage teal;
  teal.width = 1200;
  teal.height = 900;
  teal.rgba.resize(std::size_t{teal.width} * teal.height * 4);
  for (std::size_t at = 0; at < teal.rgba.size(); at += 4) std::copy_n("\x20\x90\x88\xFF", 4, &teal.rgba[at]);
  return teal;
}

// A picture of one colour becomes a one-entry palette PNG at bit depth 1 in one encode, in every
// mode: no search, no candidate scored. The pixels come back exact through libpng. A single pixel
// of another colour sends the picture down the searched path again.
TEST(HostileTime, AOneColourPictureTakesTheCheapPath) {
  const RgbaImage teal = teal_picture();
  struct Source {
    const char* name;
    Bytes file;
    OutputFormat format;
    std::array<std::uint8_t, 4> colour;
    std::uint32_t width, height;
  } sources[] = {
      {"RLE8 BMP of only an end-of-bitmap code",
       test::damage::rle8_end_of_bitmap_bmp(3000, 2000),
       OutputFormat::Keep,
       {0, 0, 0, 0},
       3000,
       2000},
      {"opaque PNG", hostile::png_of(teal), OutputFormat::Png, {0x20, 0x90, 0x88, 0xFF}, 1200, 900},
  };
  for (const Source& source : sources) {
    for (const QualityMode& mode :
         {QualityMode::smart(), QualityMode::high_fidelity(), QualityMode::extreme(), QualityMode::custom(60),
          QualityMode::lossless(), QualityMode::target_size(50'000)}) {
      SCOPED_TRACE(testing::Message() << source.name << ", mode " << static_cast<int>(mode.tag));
      CompressOptions options;
      options.mode = mode;
      options.output_format = source.format;
      auto out = pipeline::compress(source.file, options);
      ASSERT_TRUE(out) << out.error().describe();
      EXPECT_EQ(out->format, ConcreteFormat::Png);
      EXPECT_EQ(out->attempts, 1);
      EXPECT_FALSE(out->quality);
      EXPECT_EQ(out->perceptual_score, 1.0);
      ASSERT_GT(out->data.size(), 26u);
      EXPECT_EQ(out->data[24], 1);  // IHDR bit depth
      EXPECT_EQ(out->data[25], 3);  // IHDR colour type: palette
      const auto read = test::libpng_read(out->data);
      ASSERT_TRUE(read);
      ASSERT_EQ(read->width, source.width);
      ASSERT_EQ(read->height, source.height);
      std::size_t other = 0;
      for (std::size_t at = 0; at < read->rgba.size(); at += 4)
        other += !std::equal(source.colour.begin(), source.colour.end(), &read->rgba[at]);
      EXPECT_EQ(other, 0u);
    }
  }
  // As JPEG (transparent black is shown over white), the full-size file is not scored again: its
  // preview's score holds for it, and it decodes to white throughout.
  CompressOptions to_jpeg;
  to_jpeg.output_format = OutputFormat::Jpeg;
  auto jpeg = pipeline::compress(sources[0].file, to_jpeg);
  ASSERT_TRUE(jpeg) << jpeg.error().describe();
  EXPECT_GE(jpeg->perceptual_score.value_or(0), 0.99);
  const auto white = test::libjpeg_read(jpeg->data, test::LibjpegColour::Rgb);
  ASSERT_TRUE(white);
  ASSERT_EQ(white->width * white->height, 3000u * 2000u);
  EXPECT_GE(*std::min_element(white->pixels.begin(), white->pixels.end()), 254);

  // As AVIF, the quality search runs on a tile of the one colour and the full picture is encoded
  // once, both at the encoder's fastest effort; avifdec reads back transparent black throughout.
  CompressOptions to_avif;
  to_avif.output_format = OutputFormat::Avif;
  auto avif = pipeline::compress(sources[0].file, to_avif);
  ASSERT_TRUE(avif) << avif.error().describe();
  EXPECT_GE(avif->perceptual_score.value_or(0), 0.99);
  const auto clear = read_with_avifdec(avif->data);
  ASSERT_TRUE(clear);
  ASSERT_EQ(clear->width * clear->height, 3000u * 2000u);
  // The encoder's fastest effort may leave the invisible colour one level off black.
  std::uint8_t alpha = 0, colour = 0;
  for (std::size_t at = 0; at < clear->rgba.size(); at += 4) {
    colour = std::max({colour, clear->rgba[at], clear->rgba[at + 1], clear->rgba[at + 2]});
    alpha = std::max(alpha, clear->rgba[at + 3]);
  }
  EXPECT_EQ(alpha, 0);
  EXPECT_LE(colour, 1);
  // Asked for a size, it takes the smallest file and then the top quality, which fits: two encodes
  // instead of a bisection of eight.
  CompressOptions to_avif_size = to_avif;
  to_avif_size.mode = QualityMode::target_size(50'000);
  auto sized = pipeline::compress(sources[0].file, to_avif_size);
  ASSERT_TRUE(sized) << sized.error().describe();
  EXPECT_EQ(sized->attempts, 2);
  EXPECT_EQ(sized->quality, std::optional<std::uint8_t>(100));
  EXPECT_LE(sized->data.size(), 50'000u);

  RgbaImage speck = teal;
  speck.rgba[4 * (450 * 1200 + 600)] ^= 0x40;
  CompressOptions smart;
  smart.output_format = OutputFormat::Png;
  auto searched = pipeline::compress(hostile::png_of(speck), smart);
  ASSERT_TRUE(searched) << searched.error().describe();
  EXPECT_GT(searched->attempts, 1);
  EXPECT_TRUE(searched->quality);
}

// A large picture that reads as one flat colour (each sample within a few levels, as a lossy file of
// one colour decodes) is searched as AVIF on a tile of it at the encoder's fastest effort, like a
// picture of one colour: scoring full-size encodes of a 10000 x 9999 one took over 80 s. avifdec
// reads back the flat colour. One level more of spread is a picture like any other.
TEST(HostileTime, AFlatPictureTakesTheCheapAvifPath) {
  RgbaImage flat;
  flat.width = 2100;
  flat.height = 2000;
  flat.rgba.resize(std::size_t{flat.width} * flat.height * 4);
  for (std::size_t i = 0; i < flat.pixel_count(); ++i) {
    const auto wobble = static_cast<std::uint8_t>((i * 7 + i / flat.width * 3) % 9);  // 0..8 levels
    const std::uint8_t pixel[4] = {static_cast<std::uint8_t>(0x60 + wobble), static_cast<std::uint8_t>(0x90 - wobble),
                                   0x88, 0xFF};
    std::copy_n(pixel, 4, &flat.rgba[4 * i]);
  }
  ASSERT_TRUE(pipeline::flat_within(flat, 8));
  const Bytes file = hostile::png_of(flat);
  CompressOptions options;
  options.output_format = OutputFormat::Avif;
  trace::reset_counts();
  auto out = pipeline::compress(file, options);
  const std::uint64_t scored = trace::counted(trace::Work::Score).pixels;
  ASSERT_TRUE(out) << out.error().describe();
  EXPECT_EQ(out->format, ConcreteFormat::Avif);
  EXPECT_LT(scored, flat.pixel_count()) << "full-size encodes were scored";
  const auto read = read_with_avifdec(out->data);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->width * read->height, flat.pixel_count());
  int worst = 0;
  for (std::size_t at = 0; at < read->rgba.size(); at += 4)
    for (const auto& [c, centre] : {std::pair{0, 0x64}, std::pair{1, 0x8C}, std::pair{2, 0x88}, std::pair{3, 0xFF}})
      worst = std::max(worst, std::abs(read->rgba[at + c] - centre));
  EXPECT_LE(worst, 8);
}

TEST(HostileTime, FlatWithinCountsEverySample) {
  RgbaImage picture;
  picture.width = 3;
  picture.height = 2;
  picture.rgba.assign(24, 100);
  EXPECT_TRUE(pipeline::flat_within(picture, 0));
  struct Case {
    std::size_t sample;
    std::uint8_t value;
    std::uint8_t spread;
    bool flat;
  } cases[] = {
      {0, 108, 8, true},  {0, 109, 8, false},
      {23, 92, 8, true},  {23, 91, 8, false},  // red at the start, alpha at the end
      {13, 100, 0, true}, {13, 101, 0, false},
  };
  for (const Case& c : cases) {
    RgbaImage changed = picture;
    changed.rgba[c.sample] = c.value;
    EXPECT_EQ(pipeline::flat_within(changed, c.spread), c.flat) << c.sample << " " << int(c.value);
  }
  EXPECT_FALSE(pipeline::flat_within(RgbaImage{}, 255));
}

// Smart keeping a PNG of one colour gives its exact palette file, after racing the truecolour file
// against it only until that is sure to lose: the strong settings' parse of the whole truecolour
// picture took over 20 s at 10000 x 9999. The file is still the palette one, read back exact.
TEST(HostileTime, SmartOnAOneColourPngStopsTheTruecolourFileOnceItLoses) {
  const RgbaImage teal = teal_picture();
  const Bytes file = hostile::png_of(teal);
  CompressOptions options;  // Smart, keeping the format
  trace::reset_counts();
  auto out = pipeline::compress(file, options);
  const std::uint64_t parsed = trace::counted(trace::Work::DeflateParse).pixels;
  ASSERT_TRUE(out) << out.error().describe();
  ASSERT_EQ(out->format, ConcreteFormat::Png);
  ASSERT_GT(out->data.size(), 26u);
  EXPECT_EQ(out->data[25], 3);  // IHDR colour type: palette
  const std::uint64_t truecolour_rows = (std::uint64_t{teal.width} * 4 + 1) * teal.height;
  EXPECT_LT(parsed, truecolour_rows / 2) << "the truecolour file was parsed through";
  const auto read = test::libpng_read(out->data);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->width * read->height, teal.width * teal.height);
  EXPECT_EQ(read->rgba, teal.rgba);
}

}  // namespace
}  // namespace kelvane
