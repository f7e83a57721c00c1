// Hostile inputs that once cost far more than their size or came back as "success": colour
// profiles are bounded and checked in every format, JPEG entropy data that ends early is an error.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/icc.h"
#include "heif/avif_decode.h"
#include "hostile_files.h"
#include "kelvane_engine.h"
#include "pipeline/decode.h"
#include "test_support.h"
#include "tiff/tiff_encode.h"
#include "trace_capture.h"
#include "webp/webp_encoder.h"

namespace kelvane {

void PrintTo(const EngineError& e, std::ostream* os) { *os << e.describe(); }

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
  }
  // The header information of an AVIF source (read for its colour rules) drops it too.
  auto info = avif_decode::source_info(hostile::avif_of(hostile::opaque_picture(16, 8, 1), BOGUS_PROFILE), Limits{});
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->icc_profile);
}

TEST(HostileProfiles, PngInflationStopsAtTheLargestStorableProfile) {
  // Under the budget below, unbounded inflation would keep both profiles.
  Limits limits;
  limits.max_memory_bytes = 256u << 20;
  // 16 MiB of zeros: just over the 16,707,345 bytes that any writer can store.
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
    EXPECT_EQ(m->message,
              "JPEG 熵编码数据在图像结束前中断，文件不完整或已损坏（Corrupt JPEG data: premature end of data segment）");
    const Call call = compress_flat(*data, KELVANE_MODE_SMART, KELVANE_OUTPUT_KEEP);
    EXPECT_EQ(call.status, KELVANE_ERR_DECODE);
    EXPECT_FALSE(call.buffer_left);
  }
}

}  // namespace
}  // namespace kelvane
