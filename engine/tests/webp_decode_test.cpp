/*
 * Checks that WebP data decodes to the pixels, ICC profile and orientation it carries, and that
 * refused data gives an exact error value. The first two tests build their input in memory with
 * the project's own encoder and then patch, pad or cut the bytes, so they need no outside tools.
 * The other two call decode on corpus files and on files made by command-line tools, and first
 * require those tools and files. The tests share no state.
 */
#include <gtest/gtest.h>

#include "decode_test_support.h"
#include "rgba_fixture.h"
#include "webp/webp_decode.h"
#include "webp/webp_encoder.h"

namespace kelvane {

// GoogleTest finds this by argument-dependent lookup, so it stands outside the unnamed namespace;
// a failed comparison of errors then prints describe().
inline void PrintTo(const EngineError& e, std::ostream* os) { *os << e.describe(); }

namespace webp_decode {
namespace {

using webp_encoder::encode;
using namespace test;
namespace fs = std::filesystem;

// The still decoder refuses on the header's size before decoding, and reports the limits (like
// every other failure of its own) as Decode errors naming WebP, with the limit's display text.
TEST(WebpDecode, LimitsAndFailuresAreDecodeErrors) {
  RgbaImage img = test::image_of(9, 7);
  // No alpha byte comes out as 0 (the first two are 111 and 260 mod 256 = 4). Lossless coding may
  // rewrite the colour under zero alpha, which would break the exact comparison below.
  for (std::size_t i = 0; i < img.rgba.size(); ++i) img.rgba[i] = static_cast<std::uint8_t>(i * 37 + i / 5);
  auto file = encode(img, false, 0, std::nullopt);
  ASSERT_TRUE(file);
  ASSERT_GT(file->size(), 60u);
  const std::uint64_t pixels = 63;
  // Both limits sit exactly on what the picture needs, 63 pixels and 63 * 28 = 1764 bytes, so this
  // decode shows that they are inclusive.
  Limits at;
  at.max_pixels = pixels;
  at.max_memory_bytes = pixels * MEMORY_BYTES_PER_PIXEL;
  auto ok = decode_rgba(*file, at);
  ASSERT_TRUE(ok) << ok.error().describe();
  EXPECT_EQ(ok->width, 9u);
  EXPECT_EQ(ok->height, 7u);
  EXPECT_EQ(ok->rgba, img.rgba);

  // Each copy lowers one limit by one, to 62 pixels or 1763 bytes, so only that check can refuse.
  Limits few_pixels = at, little_memory = at;
  few_pixels.max_pixels = pixels - 1;
  little_memory.max_memory_bytes = pixels * MEMORY_BYTES_PER_PIXEL - 1;
  // Cut inside the image data, with the RIFF and chunk sizes fixed up so that the header still reads.
  ASSERT_EQ(std::string(file->begin() + 12, file->begin() + 16), "VP8L");
  Bytes truncated(file->begin(), file->begin() + 30);
  // Sizes are little-endian: 30 bytes less the 8-byte RIFF header leave 22, and less the 20 bytes
  // before the payload leave 10. The loop clears the upper bytes.
  truncated[4] = 22;
  truncated[16] = 10;
  for (int i : {5, 6, 7, 17, 18, 19}) truncated[i] = 0;
  // Ends right after the chunk tag, with no size or payload.
  const Bytes garbage = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'};
  struct Case {
    const char* name;
    const Bytes& data;
    Limits limits;
    std::string text;
  } cases[] = {
      {"pixels", *file, few_pixels, display_text(LimitError::pixels(9, 7, pixels, pixels - 1))},
      {"memory", *file, little_memory, display_text(LimitError::memory(pixels * 28, pixels * 28 - 1))},
      {"truncated", truncated, at, "WebPDecodeRGBA 解码失败：码流已损坏"},
      {"garbage", garbage, at, "WebPGetInfo 无法解析头部"},
  };
  for (const Case& c : cases) {
    auto refused = decode_rgba(c.data, c.limits);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error(), EngineError::decode(InputFormat::WebP, c.text)) << c.name;
  }
}

// Bytes after the RIFF chunk are not part of the container and libwebp's decoder ignores them;
// the chunks inside must still be found. A RIFF chunk running past the data has none.
TEST(WebpChunks, BytesAfterTheRiffChunkAreIgnored) {
  RgbaImage img = test::image_of(6, 5, 0xFF3366AAu);
  // An odd length makes RIFF add a padding byte, which get_chunk must not return.
  const Bytes profile(131, 0x5C);
  auto file = encode(img, false, 0, profile);
  ASSERT_TRUE(file);
  // Lengths on both sides of 8, the size of a chunk header, odd and even.
  for (std::size_t extra : {0, 1, 2, 7, 8, 13}) {
    Bytes padded = *file;
    padded.resize(file->size() + extra, 0x4A);
    EXPECT_TRUE(get_chunk(padded, "ICCP") == profile) << extra;
    auto image = decode_rgba(padded, Limits{});
    ASSERT_TRUE(image) << extra;
    EXPECT_EQ(image->rgba, img.rgba) << extra;
  }
  // The profile precedes the image data, so its bytes are still whole here; only the RIFF size
  // overruns.
  Bytes cut(file->begin(), file->end() - 2);
  EXPECT_FALSE(get_chunk(cut, "ICCP"));
}

TEST(DecodeWebp, CorpusMatchesDwebp) {
  KELVANE_REQUIRE_TOOLS("dwebp");
  auto files = test::corpus_files("webp");
  KELVANE_REQUIRE_CORPUS("webp");
  TempDir tmp;
  for (const auto& file : files) {
    auto image = decode(test::read_file(file), Limits{});
    ASSERT_TRUE(image) << file << ": " << image.error().describe();
    EXPECT_EQ(image->source_format, InputFormat::WebP);
    fs::path pam = tmp / "ref.pam";
    // Every round reuses ref.pam, so a failed run must stop the test before an older picture is
    // compared.
    ASSERT_EQ(test::run_tool({"dwebp", "-quiet", "-pam", file.string(), "-o", pam.string()}).exit_code, 0);
    Bytes expected = pnm_pixels(test::read_file(pam), image->pixel_count() * 4);
    EXPECT_TRUE(!expected.empty() && expected == image->rgba) << file;
  }
}

TEST(DecodeWebp, ChunksAndAnimation) {
  KELVANE_REQUIRE_TOOLS("webpmux", "gif2webp");
  fs::path still = test::corpus_dir() / "webp/yellow_rose.lossless.webp";
  fs::path gif = test::corpus_dir() / "gif/am.gif";
  KELVANE_REQUIRE_CORPUS("webp/yellow_rose.lossless.webp", "gif/am.gif");
  TempDir tmp;
  Bytes exif = exif_block(false, false, {{274, 3, 3}});
  const Bytes icc = test::profile_like(160, 0);
  test::write_file(tmp / "e.exif", exif);
  test::write_file(tmp / "p.icc", icc);
  fs::path with_exif = tmp / "exif.webp", tagged = tmp / "tagged.webp";
  // The second run takes the first one's output, so the final file holds both chunks.
  ASSERT_EQ(
      test::run_tool({"webpmux", "-set", "exif", (tmp / "e.exif").string(), still.string(), "-o", with_exif.string()})
          .exit_code,
      0);
  ASSERT_EQ(
      test::run_tool({"webpmux", "-set", "icc", (tmp / "p.icc").string(), with_exif.string(), "-o", tagged.string()})
          .exit_code,
      0);
  auto image = decode(test::read_file(tagged), Limits{});
  ASSERT_TRUE(image) << image.error().describe();
  EXPECT_EQ(image->exif_orientation, 3);
  EXPECT_EQ(image->icc_profile, icc);

  fs::path animated = tmp / "anim.webp";
  ASSERT_EQ(test::run_tool({"gif2webp", "-quiet", gif.string(), "-o", animated.string()}).exit_code, 0);
  auto refused = decode(test::read_file(animated), Limits{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), EngineError::animated(InputFormat::WebP));

  auto bad = decode(Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' '}, Limits{});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), EngineError::decode(InputFormat::WebP, "WebPGetInfo 无法解析头部"));
}

}  // namespace
}  // namespace webp_decode
}  // namespace kelvane
