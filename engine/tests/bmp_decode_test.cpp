#include "bmp/bmp_decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "pipeline/pipeline.h"
#include "test_support.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using test::have_tool;
using test::read_file;
using test::run_tool;
using test::TempDir;

constexpr const char* MAGICK = "/usr/bin/convert";

void put16(Bytes& b, std::size_t at, std::uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t get32(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// A small BMP writer for fixtures: file header, DIB header, optional masks, palette, then pixels.
struct BmpFixture {
  std::uint32_t header_size = 40;
  std::int32_t width = 1;
  std::int32_t height = 1;
  std::uint16_t bpp = 24;
  std::uint32_t compression = 0;
  std::uint32_t colors_used = 0;
  std::optional<std::array<std::uint32_t, 4>> masks;  // red, green, blue, alpha at 54..69
  Bytes palette;                                      // raw entries as stored
  Bytes pixels;                                       // raw rows or RLE stream
};

Bytes make_bmp(const BmpFixture& s) {
  Bytes b(14 + s.header_size, 0);
  b[0] = 'B';
  b[1] = 'M';
  put32(b, 14, s.header_size);
  if (s.header_size == 12) {
    put16(b, 18, static_cast<std::uint16_t>(s.width));
    put16(b, 20, static_cast<std::uint16_t>(s.height));
    put16(b, 22, 1);
    put16(b, 24, s.bpp);
  } else {
    put32(b, 18, static_cast<std::uint32_t>(s.width));
    put32(b, 22, static_cast<std::uint32_t>(s.height));
    put16(b, 26, 1);
    put16(b, 28, s.bpp);
    put32(b, 30, s.compression);
    put32(b, 46, s.colors_used);
  }
  if (s.masks)
    for (int i = 0; i < 4; ++i) put32(b, 54 + 4 * i, (*s.masks)[i]);
  b.insert(b.end(), s.palette.begin(), s.palette.end());
  put32(b, 10, static_cast<std::uint32_t>(b.size()));
  b.insert(b.end(), s.pixels.begin(), s.pixels.end());
  put32(b, 2, static_cast<std::uint32_t>(b.size()));
  return b;
}

// A grey ramp palette with `count` 4-byte entries: entry i is (i, i, i).
Bytes grey_palette(int count) {
  Bytes p;
  for (int i = 0; i < count; ++i) p.insert(p.end(), {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0});
  return p;
}

std::optional<Bytes> magick_rgba(const fs::path& file, const TempDir& dir) {
  fs::path out = dir / "magick.rgba";
  auto run = run_tool({MAGICK, file.string(), "-depth", "8", "rgba:" + out.string()});
  if (run.exit_code != 0) return std::nullopt;
  return read_file(out);
}

// Compares two RGBA buffers and names the first differing pixel. `bits` gives each channel's stored
// precision: a channel held in fewer than 8 bits is compared on its stored value only, since decoders
// widen such values differently (ours rounds v * 255 / max; others shift and may replicate bits).
::testing::AssertionResult same_pixels(const Bytes& ours, const Bytes& theirs, std::array<int, 4> bits = {8, 8, 8, 8}) {
  if (ours.size() != theirs.size())
    return ::testing::AssertionFailure() << "sizes " << ours.size() << " vs " << theirs.size();
  for (std::size_t i = 0; i < ours.size(); ++i) {
    const int k = bits[i % 4];
    if (k == 0) continue;
    const int drop = 8 - std::min(k, 8);
    if ((ours[i] >> drop) != (theirs[i] >> drop))
      return ::testing::AssertionFailure()
             << "pixel " << i / 4 << " channel " << i % 4 << ": " << int(ours[i]) << " vs " << int(theirs[i]);
  }
  return ::testing::AssertionSuccess();
}

// The stored precision of each channel of a BMP file, for same_pixels: mask widths for 16- and
// 32-bit data, 8 otherwise (the fourth byte of uncompressed 32-bit data included).
std::array<int, 4> stored_bits(const Bytes& bmp) {
  const std::uint32_t header = get32(bmp, 14);
  if (header < 40 || (bmp[28] != 16 && bmp[28] != 32)) return {8, 8, 8, 8};
  const std::uint32_t compression = get32(bmp, 30);
  std::array<std::uint32_t, 4> masks{0x7C00, 0x03E0, 0x001F, 0};
  if (compression == 3 || compression == 6) {
    for (int i = 0; i < 3; ++i) masks[i] = get32(bmp, 54 + 4 * i);
    masks[3] = header >= 56 || compression == 6 ? get32(bmp, 66) : 0;
  } else if (bmp[28] == 32) {
    return {8, 8, 8, 8};
  }
  std::array<int, 4> bits{};
  for (int i = 0; i < 4; ++i) bits[i] = masks[i] ? __builtin_popcount(masks[i]) : 8;
  return bits;
}

std::string decode_message(const Bytes& file, const Limits& limits = {}) {
  auto r = bmp_decode::decode(file, limits);
  if (r) return "ok";
  return r.error().message();
}

class BmpAgainstMagick : public ::testing::Test {
 protected:
  void SetUp() override { KELVANE_REQUIRE_TOOLS(MAGICK); }
  // Decodes with both and compares at the file's stored precision.
  void expect_same(const fs::path& file) {
    SCOPED_TRACE(file.string());
    Bytes bytes = read_file(file);
    auto ours = bmp_decode::decode(bytes, Limits{});
    ASSERT_TRUE(ours) << ours.error().describe();
    auto theirs = magick_rgba(file, dir_);
    ASSERT_TRUE(theirs);
    const auto bits = stored_bits(bytes);
    EXPECT_TRUE(same_pixels(ours->rgba, *theirs, bits));
  }
  TempDir dir_;
};

TEST_F(BmpAgainstMagick, EveryCorpusFile) {
  auto files = test::corpus_files("bmp");
  KELVANE_REQUIRE_CORPUS("bmp");
  for (const auto& f : files) expect_same(f);
}

TEST_F(BmpAgainstMagick, MagickVariants) {
  auto files = test::corpus_files("bmp");
  fs::path photo = test::corpus_dir() / "bmp" / "video-001.bmp";
  fs::path alpha = test::corpus_dir() / "png" / "Silk.png";
  KELVANE_REQUIRE_CORPUS("bmp/video-001.bmp", "png/Silk.png");
  struct Case {
    const char* name;
    std::vector<std::string> args;  // between the source and the output
    const char* prefix;             // output coder
    std::uint32_t header_size;
    std::uint16_t bpp;
    std::uint32_t compression;
    bool alpha_source;
  } cases[] = {
      {"core", {}, "BMP2:", 12, 24, 0, false},
      {"core4", {"-colors", "16"}, "BMP2:", 12, 4, 0, false},
      {"info24", {}, "BMP3:", 40, 24, 0, false},
      {"pal1", {"-colors", "2"}, "BMP3:", 40, 1, 0, false},
      {"pal4", {"-colors", "16"}, "BMP3:", 40, 4, 0, false},
      {"pal8", {"-colors", "200", "-compress", "none"}, "BMP3:", 40, 8, 0, false},
      {"rle8", {"-colors", "200", "-compress", "RLE"}, "BMP3:", 40, 8, 1, false},
      {"rgb565", {"-define", "bmp:subtype=RGB565"}, "BMP:", 124, 16, 3, false},
      {"rgb555", {"-define", "bmp:subtype=RGB555"}, "BMP:", 124, 16, 3, false},
      {"argb8888", {"-resize", "64x64", "-define", "bmp:subtype=ARGB8888"}, "BMP:", 124, 32, 3, true},
      {"argb4444", {"-resize", "64x64", "-define", "bmp:subtype=ARGB4444"}, "BMP:", 124, 16, 3, true},
      {"argb1555", {"-resize", "64x64", "-define", "bmp:subtype=ARGB1555"}, "BMP:", 124, 16, 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path out = dir_ / (std::string(c.name) + ".bmp");
    std::vector<std::string> argv{MAGICK, (c.alpha_source ? alpha : photo).string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back(c.prefix + out.string());
    ASSERT_EQ(run_tool(argv).exit_code, 0);
    Bytes bytes = read_file(out);
    // Make sure the variant really exercises the layout it is named after.
    ASSERT_EQ(get32(bytes, 14), c.header_size);
    ASSERT_EQ(bytes[c.header_size == 12 ? 24 : 28], c.bpp);
    if (c.header_size != 12) {
      ASSERT_EQ(get32(bytes, 30), c.compression);
    }
    expect_same(out);
  }
}

// 32-bit pixels over every header size, with no masks, with an alpha mask and with colour masks
// only, each with a fourth byte of 0, 255 or 128 everywhere or varying. Without masks that byte is
// alpha only when it varies; an alpha mask is taken as it stands; colour masks alone are opaque.
TEST_F(BmpAgainstMagick, ThirtyTwoBitAlphaByHeaderAndFourthByte) {
  enum class Masks { None, WithAlpha, ColourOnly };
  const std::pair<const char*, Bytes> patterns[] = {{"all 0", Bytes(6, 0)},
                                                    {"all 255", Bytes(6, 255)},
                                                    {"all 128", Bytes(6, 128)},
                                                    {"varying", {0, 64, 128, 255, 200, 1}}};
  for (std::uint32_t header : {40u, 56u, 108u, 124u}) {
    for (Masks masks : {Masks::None, Masks::WithAlpha, Masks::ColourOnly}) {
      for (const auto& [pattern, fourth] : patterns) {
        const bool varies = pattern == std::string_view("varying");
        SCOPED_TRACE(std::to_string(header) + "-byte header, " +
                     (masks == Masks::None        ? "no masks"
                      : masks == Masks::WithAlpha ? "alpha mask"
                                                  : "colour masks only") +
                     ", fourth byte " + pattern);
        BmpFixture s;
        s.header_size = header;
        s.width = 3;
        s.height = -2;
        s.bpp = 32;
        Bytes expected;
        for (std::size_t i = 0; i < 6; ++i) {
          const auto v = static_cast<std::uint8_t>(10 * i);
          s.pixels.insert(s.pixels.end(), {v, std::uint8_t(v + 1), std::uint8_t(v + 2), fourth[i]});
          const std::uint8_t alpha = masks == Masks::WithAlpha || (masks == Masks::None && varies) ? fourth[i] : 255;
          expected.insert(expected.end(), {std::uint8_t(v + 2), std::uint8_t(v + 1), v, alpha});
        }
        if (masks != Masks::None) {
          // A 40-byte header has room for no alpha mask: ALPHABITFIELDS adds one after the others.
          s.compression = masks == Masks::WithAlpha && header == 40 ? 6 : 3;
          s.masks = std::array<std::uint32_t, 4>{0x00FF0000, 0x0000FF00, 0x000000FF,
                                                 masks == Masks::WithAlpha ? 0xFF000000u : 0u};
        }
        const Bytes file = make_bmp(s);
        auto ours = bmp_decode::decode(file, Limits{});
        ASSERT_TRUE(ours) << ours.error().describe();
        EXPECT_TRUE(same_pixels(ours->rgba, expected));

        // ImageMagick has no ALPHABITFIELDS, reads a fourth byte of one value as alpha behind a
        // 40-byte header and never reads it behind a larger one; everywhere else it agrees.
        const bool magick_agrees =
            masks == Masks::None ? (header == 40 ? varies || fourth[0] != 128 : !varies) : s.compression != 6;
        if (!magick_agrees) continue;
        const fs::path path = dir_ / "alpha.bmp";
        test::write_file(path, file);
        auto theirs = magick_rgba(path, dir_);
        ASSERT_TRUE(theirs);
        EXPECT_TRUE(same_pixels(ours->rgba, *theirs));
      }
    }
  }
}

// The corpus rose keeps its varying fourth byte as alpha through a lossless PNG: ImageMagick reads
// the same pixels from the PNG as from the bitmap.
TEST_F(BmpAgainstMagick, RoseKeepsItsAlphaAsLosslessPng) {
  const fs::path rose = test::corpus_dir() / "bmp" / "yellow_rose-small.bmp";
  KELVANE_REQUIRE_CORPUS("bmp/yellow_rose-small.bmp");
  CompressOptions options;
  options.mode = QualityMode::lossless();
  options.output_format = OutputFormat::Png;
  auto png = pipeline::compress(read_file(rose), options);
  ASSERT_TRUE(png) << png.error().describe();
  EXPECT_EQ(png->format, ConcreteFormat::Png);
  const fs::path out = dir_ / "rose.png";
  test::write_file(out, png->data);
  auto from_png = magick_rgba(out, dir_);
  auto from_bmp = magick_rgba(rose, dir_);
  ASSERT_TRUE(from_png && from_bmp);
  EXPECT_TRUE(same_pixels(*from_png, *from_bmp));
  std::size_t translucent = 0;
  for (std::size_t i = 3; i < from_bmp->size(); i += 4) translucent += (*from_bmp)[i] != 255;
  EXPECT_GT(translucent, 0u) << "the rose was meant to carry alpha";
}

// An RLE4 stream of our own, with runs, odd and even absolute blocks and end-of-line markers.
TEST_F(BmpAgainstMagick, Rle4Stream) {
  BmpFixture s;
  s.width = 9;
  s.height = 3;
  s.bpp = 4;
  s.compression = 2;
  Bytes pal;
  for (int i = 0; i < 16; ++i)
    pal.insert(pal.end(), {std::uint8_t(i * 16), std::uint8_t(255 - i * 16), std::uint8_t(i * 7), 0});
  s.palette = pal;
  s.pixels = {5, 0x12, 0,    4,    0x34, 0x56, 0, 0,           // run of 5 alternating 1,2; absolute 3,4,5,6
              0, 5,    0x78, 0x9A, 0xB0, 0,    4, 0xCD, 0, 0,  // absolute 7,8,9,10,11 (3 bytes and a pad); run of 4
              9, 0xFF, 0,    0,                                // a full row of 15
              0, 1};
  Bytes file = make_bmp(s);
  fs::path path = dir_ / "rle4.bmp";
  test::write_file(path, file);
  expect_same(path);
}

TEST(BmpDecode, ResultRecord) {
  BmpFixture s;
  s.width = 2;
  s.height = 1;
  s.pixels = {1, 2, 3, 4, 5, 6, 0, 0};
  auto r = bmp_decode::decode(make_bmp(s), Limits{});
  ASSERT_TRUE(r) << r.error().describe();
  EXPECT_EQ(r->width, 2u);
  EXPECT_EQ(r->height, 1u);
  EXPECT_EQ(r->rgba, (Bytes{3, 2, 1, 255, 6, 5, 4, 255}));
  EXPECT_EQ(r->source_format, InputFormat::BMP);
  EXPECT_FALSE(r->icc_profile || r->png_color || r->exif_orientation);
}

TEST(BmpDecode, TopDownGivesTheSamePictureAsReversedRows) {
  BmpFixture s;
  s.width = 1;
  s.height = 3;
  s.pixels = {10, 11, 12, 0, 20, 21, 22, 0, 30, 31, 32, 0};  // stored bottom row first
  auto bottom_up = bmp_decode::decode(make_bmp(s), Limits{});
  s.height = -3;
  s.pixels = {30, 31, 32, 0, 20, 21, 22, 0, 10, 11, 12, 0};
  auto top_down = bmp_decode::decode(make_bmp(s), Limits{});
  ASSERT_TRUE(bottom_up && top_down);
  EXPECT_EQ(top_down->height, 3u);
  EXPECT_EQ(top_down->rgba, bottom_up->rgba);
  EXPECT_EQ(bottom_up->rgba[0], 32);  // the top row is the last one stored
}

TEST(BmpDecode, SixteenBitScaling) {
  BmpFixture s;
  s.width = 2;
  s.bpp = 16;
  // 5-5-5 default masks: red 31, green 16, blue 0; then red 0, green 0, blue 1.
  s.pixels = {0x00, 0x7E, 0x01, 0x00};
  auto r = bmp_decode::decode(make_bmp(s), Limits{});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rgba, (Bytes{255, 132, 0, 255, 0, 0, 8, 255}));
}

TEST(BmpDecode, PaletteSizeFollowsColoursUsed) {
  BmpFixture s;
  s.width = 4;
  s.bpp = 8;
  s.pixels = {0, 1, 255, 0};
  s.colors_used = 300;
  s.palette = grey_palette(256);
  auto full = bmp_decode::decode(make_bmp(s), Limits{});
  ASSERT_TRUE(full) << full.error().describe();
  EXPECT_EQ(full->rgba[8], 255);

  s.colors_used = 2;
  s.palette = grey_palette(2);
  s.pixels = {0, 1, 1, 0};
  EXPECT_EQ(decode_message(make_bmp(s)), "ok");
  s.pixels = {0, 1, 2, 0};
  EXPECT_EQ(decode_message(make_bmp(s)), "索引超出调色板范围");
}

TEST(BmpDecode, HeaderSizes) {
  for (std::uint32_t size : {12u, 40u, 52u, 56u, 108u, 124u}) {
    BmpFixture s;
    s.header_size = size;
    s.pixels = {1, 2, 3, 0};
    EXPECT_EQ(decode_message(make_bmp(s)), "ok") << size;
  }
  for (std::uint32_t size : {16u, 20u, 39u}) {
    BmpFixture s;
    s.header_size = size;
    Bytes file = make_bmp(s);
    file.resize(80, 0);
    EXPECT_EQ(decode_message(file), "未知 DIB 头大小 " + std::to_string(size));
  }
}

TEST(BmpDecode, MalformedFilesFailWithTheirText) {
  BmpFixture base;
  base.width = 2;
  base.height = 2;
  base.pixels = Bytes(16, 7);
  const Bytes good = make_bmp(base);
  auto cut = [&](std::size_t n) { return Bytes(good.begin(), good.begin() + n); };
  auto with = [&](auto change) {
    BmpFixture s = base;
    change(s);
    return make_bmp(s);
  };
  struct Case {
    Bytes file;
    std::string text;
  } cases[] = {
      {{}, "缺少 BM 文件头签名"},
      {Bytes{'B', 'A', 0, 0}, "缺少 BM 文件头签名"},
      {cut(13), "文件头截断（bfOffBits）"},
      {cut(17), "DIB 头截断（biSize）"},
      {cut(21), "INFO 头截断（width）"},
      {cut(25), "INFO 头截断（height）"},
      {cut(29), "INFO 头截断（bpp）"},
      {cut(33), "INFO 头截断（compression）"},
      {cut(49), "INFO 头截断（clrUsed）"},
      {[&] {
         Bytes core = with([](BmpFixture& s) { s.header_size = 12; });
         core.resize(25);
         return core;
       }(),
       "CORE 头截断"},
      {cut(good.size() - 1), "像素行越界（文件截断）"},
      {with([](BmpFixture& s) { s.width = 0; }), "非法宽度 0"},
      {with([](BmpFixture& s) { s.width = -5; }), "非法宽度 -5"},
      {with([](BmpFixture& s) { s.height = 0; }), "非法高度 0"},
      {with([](BmpFixture& s) { s.bpp = 8; }), "调色板项越界（文件截断）"},
      {with([](BmpFixture& s) {
         s.bpp = 2;
         s.palette = grey_palette(4);
       }),
       "BMP 2bpp 不支持"},
      {with([](BmpFixture& s) { s.compression = 4; }), "BMP 压缩方式 4 不支持（仅 RGB/RLE4/RLE8/BITFIELDS）"},
      {with([](BmpFixture& s) { s.compression = 7; }), "BMP 压缩方式 7 不支持（仅 RGB/RLE4/RLE8/BITFIELDS）"},
      {with([](BmpFixture& s) {
         s.compression = 3;
         s.pixels.clear();
       }),
       "BITFIELDS R 掩码截断"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decode_message(c.file), c.text);
  }

  // The mask fields one at a time, cut at each boundary.
  Bytes masked = with([](BmpFixture& s) {
    s.compression = 6;
    s.masks = std::array<std::uint32_t, 4>{0xFF0000, 0xFF00, 0xFF, 0xFF000000};
  });
  const std::pair<std::size_t, const char*> mask_cuts[] = {{57, "BITFIELDS R 掩码截断"},
                                                           {61, "BITFIELDS G 掩码截断"},
                                                           {65, "BITFIELDS B 掩码截断"},
                                                           {69, "BITFIELDS A 掩码截断"}};
  for (auto [n, text] : mask_cuts) EXPECT_EQ(decode_message(Bytes(masked.begin(), masked.begin() + n)), text);

  // Unsupported depths and compressions are not Decode errors.
  auto unsupported = bmp_decode::decode(with([](BmpFixture& s) {
                                          s.bpp = 2;
                                          s.palette = grey_palette(4);
                                        }),
                                        Limits{});
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().kind, EngineError::Kind::Unsupported);
  auto truncated = bmp_decode::decode(cut(good.size() - 1), Limits{});
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error(), EngineError::decode(InputFormat::BMP, "像素行越界（文件截断）"));
}

TEST(BmpDecode, LimitsComeBeforeAnyPixelOrPaletteRead) {
  // A header claiming 20000 x 6000 at 8 bits, with no palette and no rows at all.
  BmpFixture s;
  s.width = 20000;
  s.height = -6000;
  s.bpp = 8;
  Bytes file = make_bmp(s);
  auto r = bmp_decode::decode(file, Limits{});
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().limit_error(), nullptr);
  EXPECT_EQ(*r.error().limit_error(), LimitError::pixels(20000, 6000, 120'000'000, Limits::DEFAULT_MAX_PIXELS));

  Limits tight;
  tight.max_pixels = 1'000'000'000;
  tight.max_memory_bytes = 28 * 120'000'000ull - 1;
  r = bmp_decode::decode(file, tight);
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().limit_error(), nullptr);
  EXPECT_EQ(*r.error().limit_error(), LimitError::memory(28 * 120'000'000ull, tight.max_memory_bytes));

  // Within the limits, the same empty file is refused for its missing palette, not decoded.
  tight.max_memory_bytes = UINT64_MAX;
  EXPECT_EQ(decode_message(file, tight), "调色板项越界（文件截断）");
}

TEST(BmpDecode, ShortFileClaimingHugeRowsFailsOnRows) {
  BmpFixture s;
  s.width = 10000;
  s.height = 9000;
  s.pixels = Bytes(100, 0);
  EXPECT_EQ(decode_message(make_bmp(s)), "像素行越界（文件截断）");
}

// RLE8 fixtures: 4 x 3, palette index i is grey i * 10.
struct RleCase {
  const char* name;
  Bytes stream;
  std::string result;      // "ok" or the error text
  std::vector<int> greys;  // expected top-down pixels, -1 for transparent black
};

TEST(BmpDecode, Rle8Streams) {
  const RleCase cases[] = {
      {"runs clipped at the row end",
       {6, 1, 0, 0, 2, 2, 0, 0, 0, 3, 3, 4, 5, 0, 0, 1},
       "ok",
       {3, 4, 5, -1, 2, 2, -1, -1, 1, 1, 1, 1}},
      {"delta skips pixels", {1, 1, 0, 2, 2, 1, 1, 2, 0, 1}, "ok", {-1, -1, -1, -1, -1, -1, -1, 2, 1, -1, -1, -1}},
      {"ends after the last end of line",
       {4, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 0},
       "ok",
       {3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1}},
      {"cut inside an absolute run", {0, 5, 1, 2, 3}, "RLE8 绝对块截断", {}},
      {"cut inside a delta", {0, 2, 1}, "RLE delta 截断", {}},
      {"no end marker", {4, 1, 0, 0}, "RLE 流截断", {}},
      {"index past the palette", {1, 9, 0, 1}, "RLE 索引超出调色板范围", {}},
      {"index past the palette outside the picture is harmless",
       {4, 1, 1, 9, 0, 1},
       "ok",
       {-1, -1, -1, -1, -1, -1, -1, -1, 1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BmpFixture s;
    s.width = 4;
    s.height = 3;
    s.bpp = 8;
    s.compression = 1;
    s.colors_used = 6;
    for (int i = 0; i < 6; ++i)
      s.palette.insert(s.palette.end(), {std::uint8_t(i * 10), std::uint8_t(i * 10), std::uint8_t(i * 10), 0});
    s.pixels = c.stream;
    auto r = bmp_decode::decode(make_bmp(s), Limits{});
    if (c.result != "ok") {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.result);
      continue;
    }
    ASSERT_TRUE(r) << r.error().describe();
    Bytes expected;
    for (int g : c.greys) {
      if (g < 0)
        expected.insert(expected.end(), {0, 0, 0, 0});
      else
        expected.insert(expected.end(), {std::uint8_t(g * 10), std::uint8_t(g * 10), std::uint8_t(g * 10), 255});
    }
    EXPECT_TRUE(same_pixels(r->rgba, expected));
  }
}

TEST(BmpDecode, Rle4CutInsideAbsoluteRun) {
  BmpFixture s;
  s.width = 8;
  s.bpp = 4;
  s.compression = 2;
  s.palette = grey_palette(16);
  s.pixels = {0, 5, 0x12, 0x34};
  EXPECT_EQ(decode_message(make_bmp(s)), "RLE4 绝对块截断");
}

}  // namespace
}  // namespace kelvane
