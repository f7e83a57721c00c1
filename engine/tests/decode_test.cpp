/*
 * Checks the decode entry point at its limits and in its choice of decoder by input format. The
 * limit tests set a cap to exactly what an image needs, then one lower, and compare the whole
 * error value, so the reported numbers matter as well as the refusal. Other tests patch the sizes
 * in PNG, JPEG and WebP headers, leaving the pixel data missing or unchanged, to show that the
 * header alone causes the refusal. Corpus files and command-line tools are optional for the limit
 * tests, which then cover fewer formats.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "decode_test_support.h"
#include "gif/gif_decode.h"
#include "pipeline/decode.h"

namespace kelvane {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// EngineError; inside the unnamed namespace below it would not be found.
inline void PrintTo(const EngineError& e, std::ostream* os) { *os << e.describe(); }

namespace {

using namespace test;
namespace fs = std::filesystem;

struct Sample {
  std::string name;
  Bytes data;
  std::uint32_t width, height;
};

// The PNG is built in memory and so is present on every machine; the other formats join only when
// their file or tool is there. The sizes are stated by hand, because the test compares the
// decoder's answer with them.
std::vector<Sample> limit_samples(const TempDir& tmp) {
  std::vector<Sample> out;
  out.push_back({"png", rgba_png(5, 3), 5, 3});
  auto from_corpus = [&](const std::string& name, const std::string& rel, std::uint32_t w, std::uint32_t h) {
    fs::path p = test::corpus_dir() / rel;
    if (test::have_file(p)) out.push_back({name, test::read_file(p), w, h});
  };
  from_corpus("webp", "webp/sample.webp", 23, 42);
  from_corpus("avif", "heif/sample.avif", 23, 42);
  if (test::have_tool("/usr/bin/convert")) {
    fs::path jpg = tmp / "limit.jpg";
    if (test::run_tool({"/usr/bin/convert", "-size", "7x5", "xc:orange", jpg.string()}).exit_code == 0)
      out.push_back({"jpeg", test::read_file(jpg), 7, 5});
    // The PNG is only the source for heif-enc and is not a sample itself. Both commands must
    // succeed before the HEIC file is read.
    fs::path png = tmp / "limit.png", heic = tmp / "limit.heic";
    if (test::have_tool("heif-enc") &&
        test::run_tool({"/usr/bin/convert", "-size", "64x48", "gradient:red-blue", png.string()}).exit_code == 0 &&
        test::run_tool({"heif-enc", "-q", "90", "-o", heic.string(), png.string()}).exit_code == 0)
      out.push_back({"heic", test::read_file(heic), 64, 48});
  }
  return out;
}

TEST(DecodeLimits, ExactlyAtLimitPassesOneOverFails) {
  TempDir tmp;
  for (const Sample& s : limit_samples(tmp)) {
    SCOPED_TRACE(s.name);
    // Widening the first factor makes the product 64-bit; the 5 x 3 PNG gives 15 pixels and, at 28
    // bytes each, a memory limit of 420.
    const std::uint64_t pixels = std::uint64_t{s.width} * s.height;
    Limits at;
    at.max_pixels = pixels;
    at.max_memory_bytes = pixels * MEMORY_BYTES_PER_PIXEL;
    at.max_input_bytes = s.data.size();
    auto ok = decode::decode(s.data, at);
    ASSERT_TRUE(ok) << ok.error().describe();
    EXPECT_EQ(ok->width, s.width);
    EXPECT_EQ(ok->height, s.height);

    // Each refusal starts from the limits that just passed and lowers one of them by one, so the
    // error can only come from that limit.
    Limits few_pixels = at;
    few_pixels.max_pixels = pixels - 1;
    auto e1 = decode::decode(s.data, few_pixels);
    ASSERT_FALSE(e1);
    EXPECT_EQ(e1.error(), EngineError::limit(LimitError::pixels(s.width, s.height, pixels, pixels - 1)));

    Limits little_memory = at;
    little_memory.max_memory_bytes = pixels * MEMORY_BYTES_PER_PIXEL - 1;
    auto e2 = decode::decode(s.data, little_memory);
    ASSERT_FALSE(e2);
    // The literal 28 also pins MEMORY_BYTES_PER_PIXEL: changing the constant fails here.
    EXPECT_EQ(e2.error(), EngineError::limit(LimitError::memory(pixels * 28, pixels * 28 - 1)));

    Limits short_input = at;
    short_input.max_input_bytes = s.data.size() - 1;
    auto e3 = decode::decode(s.data, short_input);
    ASSERT_FALSE(e3);
    EXPECT_EQ(e3.error(), EngineError::limit(LimitError::input_bytes(s.data.size(), s.data.size() - 1)));
  }
}

TEST(DecodeLimits, InputSizeCheckedBeforeSniffing) {
  Limits limits;
  limits.max_input_bytes = 9;
  // Ten bytes of no known format against a cap of nine must report the size, not the format. Nine
  // bytes pass the cap, and only then does the format error appear.
  auto e = decode::decode(Bytes(10, 0x42), limits);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), EngineError::limit(LimitError::input_bytes(10, 9)));
  auto sniffed = decode::decode(Bytes(9, 0x42), limits);
  ASSERT_FALSE(sniffed);
  EXPECT_EQ(sniffed.error(), EngineError::sniff(SniffFailure::Unrecognised));
}

// Headers announcing far more pixels than could ever be allocated: the refusal proves that no
// pixel buffer was attempted first.
TEST(DecodeLimits, HugeHeadersRefusedBeforeAllocation) {
  Bytes png = PNG_SIGNATURE;
  // The IDAT body is just a two-byte zlib header, so there are no pixels to decode and the answer
  // has to come from IHDR.
  for (const Bytes& c :
       {ihdr(2'000'000'000, 2'000'000'000, 16, 6), png_chunk("IDAT", {0x78, 0x9C}), png_chunk("IEND", {})})
    png.insert(png.end(), c.begin(), c.end());
  auto e = decode::decode(png, Limits{});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), EngineError::limit(LimitError::pixels(2'000'000'000, 2'000'000'000, 4'000'000'000'000'000'000ull,
                                                             Limits{}.max_pixels)));

  // With the pixel cap out of the way the memory cap decides. 4e18 pixels at 28 bytes is about
  // 1.1e20, beyond 64 bits, so the expected need is pinned at UINT64_MAX; a wrapped product could
  // look small enough to pass.
  Limits no_pixel_cap;
  no_pixel_cap.max_pixels = UINT64_MAX;
  auto m = decode::decode(png, no_pixel_cap);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), EngineError::limit(LimitError::memory(UINT64_MAX, Limits{}.max_memory_bytes)));

  if (test::have_tool("/usr/bin/convert")) {
    TempDir tmp;
    fs::path jpg = tmp / "small.jpg";
    ASSERT_EQ(test::run_tool({"/usr/bin/convert", "-size", "8x8", "xc:gray", jpg.string()}).exit_code, 0);
    Bytes jpeg = test::read_file(jpg);
    // Starts after the two-byte start-of-image marker; the bound keeps the last patched byte, i +
    // 8, inside the file.
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
      // A frame header is the marker, two length bytes, one precision byte, then height and width
      // as big-endian pairs at i + 5 and i + 7. 0xFDE8 is 65000.
      if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC1 || jpeg[i + 1] == 0xC2)) {
        jpeg[i + 5] = jpeg[i + 7] = 0xFD;  // 65000 x 65000
        jpeg[i + 6] = jpeg[i + 8] = 0xE8;
        break;
      }
    }
    auto j = decode::decode(jpeg, Limits{});
    ASSERT_FALSE(j);
    EXPECT_EQ(j.error(), EngineError::limit(LimitError::pixels(65000, 65000, 4'225'000'000ull, Limits{}.max_pixels)));
  }

  fs::path webp_file = test::corpus_dir() / "webp/sample.webp";
  if (test::have_file(webp_file)) {
    Bytes webp = test::read_file(webp_file);
    // The offsets patched below hold for a lossless bitstream only, where the size follows the
    // signature byte at 20; another sort of sample must stop the test here.
    ASSERT_EQ(std::string(webp.begin() + 12, webp.begin() + 16), "VP8L");
    webp[21] = webp[22] = webp[23] = 0xFF;  // 14-bit width - 1 and height - 1 all ones: 16384 x 16384
    // The two 14-bit fields fill 28 bits, three bytes and the low half of this one. The OR keeps
    // the upper four bits, which hold the alpha flag and version.
    webp[24] |= 0x0F;
    auto w = decode::decode(webp, Limits{});
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), EngineError::limit(LimitError::pixels(16384, 16384, 16384ull * 16384, Limits{}.max_pixels)));
  }
}

TEST(DecodeDispatch, BmpGoesToItsDecoder) {
  auto files = test::corpus_files("bmp");
  KELVANE_REQUIRE_CORPUS("bmp");
  for (const auto& file : files) {
    auto image = decode::decode(test::read_file(file), Limits{});
    ASSERT_TRUE(image) << file << ": " << image.error().describe();
    EXPECT_EQ(image->source_format, InputFormat::BMP);
    // Four bytes per pixel with no padding between rows.
    EXPECT_EQ(image->rgba.size(), image->pixel_count() * 4);
  }
}

TEST(DecodeDispatch, SvgAndUnrecognised) {
  std::string_view text = "<svg xmlns='http://www.w3.org/2000/svg'/>";
  auto svg = decode::decode(Bytes(text.begin(), text.end()), Limits{});
  ASSERT_FALSE(svg);
  // The comparison covers the message text, so rewording it in the decoder means changing it here
  // too.
  EXPECT_EQ(svg.error(), EngineError::unsupported("SVG 为矢量输入，不经位图解码链路（由 svg::optimize 文本管线处理）"));
  // The gzip signature has its own failure, distinct from the Unrecognised one that unknown bytes
  // get.
  auto gz = decode::decode(Bytes{0x1F, 0x8B, 8, 0}, Limits{});
  ASSERT_FALSE(gz);
  EXPECT_EQ(gz.error(), EngineError::sniff(SniffFailure::GzipRefused));
}

// A GIF decodes to its first composited frame.
TEST(DecodeDispatch, GifGivesItsFirstFrame) {
  auto files = test::corpus_files("gif");
  KELVANE_REQUIRE_CORPUS("gif");
  for (const auto& f : files) {
    Bytes data = test::read_file(f);
    auto still = decode::decode(data, Limits{});
    // The animation decoder serves as the reference: the still image must equal its first canvas
    // byte for byte.
    auto animation = gif_decode::decode(data, Limits{});
    ASSERT_TRUE(still.has_value()) << f << " " << still.error().describe();
    ASSERT_TRUE(animation.has_value()) << f;
    // Guards the frames[0] accesses below.
    ASSERT_FALSE(animation->frames.empty());
    EXPECT_EQ(still->source_format, InputFormat::GIF);
    EXPECT_EQ(still->rgba, animation->frames[0].canvas) << f;
    EXPECT_EQ(still->width, animation->frames[0].width);
    EXPECT_FALSE(still->icc_profile.has_value());
  }
}

}  // namespace
}  // namespace kelvane
