#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <string>

#include "heif/avif_decode.h"
#include "pipeline/decode.h"
#include "test_support.h"

namespace kelvane {

void PrintTo(const EngineError& e, std::ostream* os) { *os << e.describe(); }

namespace {

using test::TempDir;
namespace fs = std::filesystem;

// ---- small file builders -------------------------------------------------------------------

void put_be32(Bytes& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

Bytes png_chunk(const char* type, const Bytes& body) {
  Bytes c;
  put_be32(c, static_cast<std::uint32_t>(body.size()));
  c.insert(c.end(), type, type + 4);
  c.insert(c.end(), body.begin(), body.end());
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
  crc = crc32(crc, body.data(), static_cast<uInt>(body.size()));
  put_be32(c, static_cast<std::uint32_t>(crc));
  return c;
}

Bytes zlib_compress(const Bytes& raw) {
  uLongf size = compressBound(raw.size());
  Bytes out(size);
  compress(out.data(), &size, raw.data(), raw.size());
  out.resize(size);
  return out;
}

Bytes ihdr(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t color_type) {
  Bytes b;
  put_be32(b, w);
  put_be32(b, h);
  b.insert(b.end(), {depth, color_type, 0, 0, 0});
  return png_chunk("IHDR", b);
}

const Bytes PNG_SIGNATURE = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// A PNG of rows (each prefixed with filter byte 0 here) with extra chunks before the image data.
Bytes make_png(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t color_type, const Bytes& row_data,
               const std::vector<Bytes>& extra = {}) {
  std::size_t row = row_data.size() / h;
  Bytes raw;
  for (std::uint32_t y = 0; y < h; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), row_data.begin() + y * row, row_data.begin() + (y + 1) * row);
  }
  Bytes png = PNG_SIGNATURE;
  Bytes head = ihdr(w, h, depth, color_type);
  png.insert(png.end(), head.begin(), head.end());
  for (const Bytes& c : extra) png.insert(png.end(), c.begin(), c.end());
  Bytes idat = png_chunk("IDAT", zlib_compress(raw));
  png.insert(png.end(), idat.begin(), idat.end());
  Bytes iend = png_chunk("IEND", {});
  png.insert(png.end(), iend.begin(), iend.end());
  return png;
}

Bytes rgba_png(std::uint32_t w, std::uint32_t h, const std::vector<Bytes>& extra = {}) {
  Bytes pixels(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7);
  return make_png(w, h, 8, 6, pixels, extra);
}

// ---- independent decodes ---------------------------------------------------------------------

// The PNG without its colour chunks, which ImageMagick would otherwise apply to the samples
// (a gAMA of 1.0 on grey makes it convert from linear grey).
Bytes without_colour_chunks(const Bytes& png) {
  Bytes out(png.begin(), png.begin() + 8);
  for (std::size_t pos = 8; pos + 12 <= png.size();) {
    std::size_t len = (std::size_t{png[pos]} << 24) | (png[pos + 1] << 16) | (png[pos + 2] << 8) | png[pos + 3];
    std::string type(png.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                     png.begin() + static_cast<std::ptrdiff_t>(pos + 8));
    std::size_t end = std::min(png.size(), pos + 12 + len);
    if (type != "gAMA" && type != "cHRM" && type != "sRGB" && type != "iCCP")
      out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(pos),
                 png.begin() + static_cast<std::ptrdiff_t>(end));
    pos = end;
  }
  return out;
}

// ImageMagick's RGBA at 16 bits, narrowed here with (v + 128) / 257, so ImageMagick's own 8-bit
// rounding plays no part.
Bytes magick_rgba(const fs::path& file, const TempDir& tmp) {
  fs::path out = tmp / "magick.rgba";
  fs::path input = file;
  if (file.extension() == ".png") {
    input = tmp / "plain.png";
    test::write_file(input, without_colour_chunks(test::read_file(file)));
  }
  auto run =
      test::run_tool({"/usr/bin/convert", input.string(), "-depth", "16", "-endian", "MSB", "rgba:" + out.string()});
  if (run.exit_code != 0) return {};
  Bytes wide = test::read_file(out);
  Bytes narrow(wide.size() / 2);
  for (std::size_t i = 0; i < narrow.size(); ++i)
    narrow[i] = static_cast<std::uint8_t>(((wide[2 * i] << 8 | wide[2 * i + 1]) + 128) / 257);
  return narrow;
}

// The pixel bytes of a binary PNM/PAM file written by a reference tool.
Bytes pnm_pixels(const Bytes& file, std::size_t expected) {
  if (file.size() < expected) return {};
  return Bytes(file.end() - static_cast<std::ptrdiff_t>(expected), file.end());
}

bool have_magick() { return test::have_tool("/usr/bin/convert"); }

const EngineError::DecodeMessage* decode_message(const EngineError& e) {
  return std::get_if<EngineError::DecodeMessage>(&e.payload);
}

// ---- conversions -------------------------------------------------------------------------------

TEST(DecodeConversions, NarrowAndExpand) {
  EXPECT_EQ(decode::narrow_16_to_8(Bytes{0xFF, 0xFF, 0x80, 0x80, 0x00, 0x81, 0x00, 0x80, 0x12}),
            (Bytes{255, 128, 1, 0}));
  EXPECT_EQ(decode::gray_to_rgba(Bytes{7, 9}), (Bytes{7, 7, 7, 255, 9, 9, 9, 255}));
  EXPECT_EQ(decode::gray_alpha_to_rgba(Bytes{7, 3, 1}), (Bytes{7, 7, 7, 3}));
  EXPECT_EQ(decode::rgb_to_rgba(Bytes{1, 2, 3, 4, 5}), (Bytes{1, 2, 3, 255}));
}

TEST(DecodeConversions, CmykAndYcck) {
  Bytes cmyk = {255, 128, 0, 255, 200, 100, 50, 128, 9};
  decode::cmyk_to_rgba(cmyk);
  EXPECT_EQ(cmyk, (Bytes{255, 128, 0, 255, (200 * 128 + 127) / 255, (100 * 128 + 127) / 255, (50 * 128 + 127) / 255,
                         255, 9}));

  // Neutral YCC: R' = G' = B' = Y, then inverted and multiplied by K.
  Bytes ycck = {100, 128, 128, 255, 0, 128, 128, 128, 255, 0, 255, 255};
  decode::ycck_to_rgba(ycck);
  EXPECT_EQ(ycck[0], 155);
  EXPECT_EQ(ycck[1], 155);
  EXPECT_EQ(ycck[2], 155);
  EXPECT_EQ(ycck[3], 255);
  EXPECT_EQ(ycck[4], 128);  // Y 0 inverts to 255, times K 128
  // Y 255, Cb 0, Cr 255: R' = 433 clamps to 255, G' = 208.35 and B' = 28.18 truncate; K 255.
  EXPECT_EQ(ycck[8], 0);
  EXPECT_EQ(ycck[9], 47);
  EXPECT_EQ(ycck[10], 227);
}

// ---- EXIF orientation -------------------------------------------------------------------------

Bytes exif_block(bool little, bool prefix, std::vector<std::array<std::uint16_t, 3>> entries) {
  Bytes b;
  if (prefix) b.insert(b.end(), {'E', 'x', 'i', 'f', 0, 0});
  auto put16 = [&](std::uint16_t v) {
    if (little)
      b.insert(b.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
    else
      b.insert(b.end(), {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
  };
  b.insert(b.end(), {static_cast<std::uint8_t>(little ? 'I' : 'M'), static_cast<std::uint8_t>(little ? 'I' : 'M')});
  put16(42);
  put16(little ? 8 : 0);
  put16(little ? 0 : 8);
  put16(static_cast<std::uint16_t>(entries.size()));
  for (auto [tag, type, value] : entries) {
    put16(tag);
    put16(type);
    put16(little ? 1 : 0);  // count 1
    put16(little ? 0 : 1);
    put16(value);
    put16(0);
  }
  put16(0);
  put16(0);
  return b;
}

TEST(DecodeExif, Orientation) {
  for (bool little : {true, false}) {
    for (bool prefix : {true, false}) {
      EXPECT_EQ(decode::read_exif_orientation(exif_block(little, prefix, {{274, 3, 6}})), 6);
      EXPECT_EQ(decode::read_exif_orientation(exif_block(little, prefix, {{256, 3, 9}, {274, 3, 8}})), 8);
    }
  }
  EXPECT_EQ(decode::read_exif_orientation(exif_block(true, true, {{274, 4, 3}, {274, 3, 2}})), 2);  // LONG passed over
  EXPECT_EQ(decode::read_exif_orientation(exif_block(true, true, {{274, 4, 3}})), std::nullopt);
  EXPECT_EQ(decode::read_exif_orientation(exif_block(true, true, {{274, 3, 0}})), std::nullopt);
  EXPECT_EQ(decode::read_exif_orientation(exif_block(true, true, {{274, 3, 9}})), std::nullopt);
  EXPECT_EQ(decode::read_exif_orientation(exif_block(true, true, {})), std::nullopt);

  Bytes mixed = exif_block(true, false, {{274, 3, 6}});
  mixed[1] = 'M';
  EXPECT_EQ(decode::read_exif_orientation(mixed), std::nullopt);
  // Cut inside the entry's value: none, never a read past the end.
  Bytes whole = exif_block(true, false, {{274, 3, 6}});
  for (std::size_t cut = 0; cut < 20; ++cut)
    EXPECT_EQ(decode::read_exif_orientation(ByteView(whole).first(cut)), std::nullopt) << cut;
  EXPECT_EQ(decode::read_exif_orientation(ByteView(whole).first(20)), 6);
}

// ---- PNG --------------------------------------------------------------------------------------

TEST(DecodePng, CorpusMatchesImageMagick) {
  if (!have_magick()) GTEST_SKIP() << "ImageMagick missing";
  std::vector<fs::path> files = test::corpus_files("pngsuite");
  for (const auto& f : test::corpus_files("png")) files.push_back(f);
  for (const auto& f : test::corpus_files("screenshot"))
    if (f.extension() == ".png") files.push_back(f);
  if (files.empty()) GTEST_SKIP() << "corpus missing";
  TempDir tmp;
  for (const auto& file : files) {
    Bytes data = test::read_file(file);
    auto image = decode::decode(data, Limits{});
    bool broken = file.filename().string().starts_with("x");
    if (broken) {
      ASSERT_FALSE(image) << file;
      EXPECT_EQ(image.error().kind, EngineError::Kind::Decode) << file;
      continue;
    }
    ASSERT_TRUE(image) << file << ": " << image.error().describe();
    EXPECT_EQ(image->source_format, InputFormat::PNG);
    EXPECT_FALSE(image->exif_orientation);
    Bytes expected = magick_rgba(file, tmp);
    ASSERT_EQ(image->rgba.size(), expected.size()) << file;
    EXPECT_TRUE(image->rgba == expected) << file;
  }
}

TEST(DecodePng, SixteenBitNarrowing) {
  Bytes samples = {0xFF, 0xFF, 0x80, 0x80, 0x00, 0x81, 0x00, 0x80};
  auto image = decode::decode(make_png(4, 1, 16, 0, samples), Limits{});
  ASSERT_TRUE(image) << image.error().describe();
  EXPECT_EQ(image->rgba, (Bytes{255, 255, 255, 255, 128, 128, 128, 255, 1, 1, 1, 255, 0, 0, 0, 255}));
}

TEST(DecodePng, PaletteWithTransparency) {
  Bytes plte = {255, 0, 0, 0, 255, 0};
  Bytes trns = {77};
  auto image =
      decode::decode(make_png(2, 1, 8, 3, {1, 0}, {png_chunk("PLTE", plte), png_chunk("tRNS", trns)}), Limits{});
  ASSERT_TRUE(image) << image.error().describe();
  EXPECT_EQ(image->rgba, (Bytes{0, 255, 0, 255, 255, 0, 0, 77}));
}

TEST(DecodePng, ColourChunksAndProfileAsStored) {
  Bytes gama;
  put_be32(gama, 45455);
  Bytes chrm;
  for (std::uint32_t v : {31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u}) put_be32(chrm, v);
  // A profile libpng would refuse (its header claims a grey colour space and a wrong length): the
  // engine keeps it byte for byte.
  Bytes profile(300);
  for (std::size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<std::uint8_t>(i * 13);
  std::memcpy(profile.data() + 16, "GRAY", 4);
  Bytes iccp = {'I', 'C', 'C', 0, 0};
  Bytes packed = zlib_compress(profile);
  iccp.insert(iccp.end(), packed.begin(), packed.end());

  auto image = decode::decode(
      rgba_png(3, 2,
               {png_chunk("gAMA", gama), png_chunk("cHRM", chrm), png_chunk("sRGB", {2}), png_chunk("iCCP", iccp)}),
      Limits{});
  ASSERT_TRUE(image) << image.error().describe();
  ASSERT_TRUE(image->png_color);
  EXPECT_EQ(image->png_color->gamma, 45455u);
  EXPECT_EQ(image->png_color->chromaticities,
            (std::array<std::uint32_t, 8>{31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000}));
  EXPECT_TRUE(image->png_color->srgb);
  EXPECT_EQ(image->png_color->srgb_intent, 2);
  EXPECT_EQ(image->icc_profile, profile);

  auto gamma_only = decode::decode(rgba_png(3, 2, {png_chunk("gAMA", gama)}), Limits{});
  ASSERT_TRUE(gamma_only);
  ASSERT_TRUE(gamma_only->png_color);
  EXPECT_EQ(gamma_only->png_color->gamma, 45455u);
  EXPECT_FALSE(gamma_only->png_color->chromaticities);
  EXPECT_FALSE(gamma_only->png_color->srgb);
  EXPECT_EQ(gamma_only->png_color->srgb_intent, 4);

  Bytes damaged = png_chunk("gAMA", gama);
  damaged.back() ^= 1;
  auto plain = decode::decode(rgba_png(3, 2, {damaged}), Limits{});
  ASSERT_TRUE(plain) << plain.error().describe();
  EXPECT_FALSE(plain->png_color);
  EXPECT_FALSE(plain->icc_profile);
}

TEST(DecodePng, AnimatedRefused) {
  Bytes actl;
  put_be32(actl, 2);
  put_be32(actl, 0);
  auto image = decode::decode(rgba_png(2, 2, {png_chunk("acTL", actl)}), Limits{});
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error(), EngineError::animated(InputFormat::PNG));
}

TEST(DecodePng, BrokenFilesGiveDecodeErrors) {
  Bytes good = rgba_png(8, 8);
  Bytes bad_ihdr_crc = good;
  bad_ihdr_crc[8 + 8 + 13] ^= 0xFF;
  Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  Bytes bad_zlib = PNG_SIGNATURE;
  for (const Bytes& c : {ihdr(8, 8, 8, 6), png_chunk("IDAT", Bytes(40, 0x5A)), png_chunk("IEND", {})})
    bad_zlib.insert(bad_zlib.end(), c.begin(), c.end());
  Bytes no_idat = PNG_SIGNATURE;
  for (const Bytes& c : {ihdr(8, 8, 8, 6), png_chunk("IEND", {})}) no_idat.insert(no_idat.end(), c.begin(), c.end());
  Bytes bad_depth = PNG_SIGNATURE;
  for (const Bytes& c : {ihdr(8, 8, 7, 6), png_chunk("IEND", {})})
    bad_depth.insert(bad_depth.end(), c.begin(), c.end());

  for (const Bytes* data : {&bad_ihdr_crc, &truncated, &bad_zlib, &no_idat, &bad_depth}) {
    auto image = decode::decode(*data, Limits{});
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().kind, EngineError::Kind::Decode);
    const auto* m = decode_message(image.error());
    ASSERT_NE(m, nullptr) << image.error().describe();
    EXPECT_EQ(m->format, InputFormat::PNG);
    EXPECT_FALSE(m->message.empty());
  }
}

TEST(DecodePng, WideImagePassesLibpngDefaults) {
  // 1,000,001 pixels wide: over libpng's default width limit, well within the engine's.
  const std::uint32_t w = 1'000'001;
  auto image = decode::decode(make_png(w, 1, 1, 0, Bytes((w + 7) / 8, 0xAA)), Limits{});
  ASSERT_TRUE(image) << image.error().describe();
  EXPECT_EQ(image->width, w);
  EXPECT_EQ(image->rgba[0], 255);
  EXPECT_EQ(image->rgba[4], 0);
}

// ---- limits (all formats decoded here) ---------------------------------------------------------

struct Sample {
  std::string name;
  Bytes data;
  std::uint32_t width, height;
};

std::vector<Sample> limit_samples(const TempDir& tmp) {
  std::vector<Sample> out;
  out.push_back({"png", rgba_png(5, 3), 5, 3});
  auto from_corpus = [&](const std::string& name, const std::string& rel, std::uint32_t w, std::uint32_t h) {
    fs::path p = test::corpus_dir() / rel;
    if (fs::exists(p)) out.push_back({name, test::read_file(p), w, h});
  };
  from_corpus("webp", "webp/sample.webp", 23, 42);
  from_corpus("avif", "heif/sample.avif", 23, 42);
  if (have_magick()) {
    fs::path jpg = tmp / "limit.jpg";
    if (test::run_tool({"/usr/bin/convert", "-size", "7x5", "xc:orange", jpg.string()}).exit_code == 0)
      out.push_back({"jpeg", test::read_file(jpg), 7, 5});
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
    const std::uint64_t pixels = std::uint64_t{s.width} * s.height;
    Limits at;
    at.max_pixels = pixels;
    at.max_memory_bytes = pixels * MEMORY_BYTES_PER_PIXEL;
    at.max_input_bytes = s.data.size();
    auto ok = decode::decode(s.data, at);
    ASSERT_TRUE(ok) << ok.error().describe();
    EXPECT_EQ(ok->width, s.width);
    EXPECT_EQ(ok->height, s.height);

    Limits few_pixels = at;
    few_pixels.max_pixels = pixels - 1;
    auto e1 = decode::decode(s.data, few_pixels);
    ASSERT_FALSE(e1);
    EXPECT_EQ(e1.error(), EngineError::limit(LimitError::pixels(s.width, s.height, pixels, pixels - 1)));

    Limits little_memory = at;
    little_memory.max_memory_bytes = pixels * MEMORY_BYTES_PER_PIXEL - 1;
    auto e2 = decode::decode(s.data, little_memory);
    ASSERT_FALSE(e2);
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
  for (const Bytes& c :
       {ihdr(2'000'000'000, 2'000'000'000, 16, 6), png_chunk("IDAT", {0x78, 0x9C}), png_chunk("IEND", {})})
    png.insert(png.end(), c.begin(), c.end());
  auto e = decode::decode(png, Limits{});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), EngineError::limit(LimitError::pixels(2'000'000'000, 2'000'000'000, 4'000'000'000'000'000'000ull,
                                                             Limits{}.max_pixels)));

  Limits no_pixel_cap;
  no_pixel_cap.max_pixels = UINT64_MAX;
  auto m = decode::decode(png, no_pixel_cap);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), EngineError::limit(LimitError::memory(UINT64_MAX, Limits{}.max_memory_bytes)));

  if (have_magick()) {
    TempDir tmp;
    fs::path jpg = tmp / "small.jpg";
    ASSERT_EQ(test::run_tool({"/usr/bin/convert", "-size", "8x8", "xc:gray", jpg.string()}).exit_code, 0);
    Bytes jpeg = test::read_file(jpg);
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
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
  if (fs::exists(webp_file)) {
    Bytes webp = test::read_file(webp_file);
    ASSERT_EQ(std::string(webp.begin() + 12, webp.begin() + 16), "VP8L");
    webp[21] = webp[22] = webp[23] = 0xFF;  // 14-bit width - 1 and height - 1 all ones: 16384 x 16384
    webp[24] |= 0x0F;
    auto w = decode::decode(webp, Limits{});
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), EngineError::limit(LimitError::pixels(16384, 16384, 16384ull * 16384, Limits{}.max_pixels)));
  }
}

// ---- JPEG -------------------------------------------------------------------------------------

TEST(DecodeJpeg, CorpusMatchesDjpeg) {
  if (!test::have_tool("djpeg")) GTEST_SKIP() << "djpeg missing";
  std::vector<fs::path> files = test::corpus_files("photo");
  for (const auto& f : test::corpus_files("screenshot"))
    if (f.extension() == ".jpg") files.push_back(f);
  if (files.empty()) GTEST_SKIP() << "corpus missing";
  TempDir tmp;
  for (const auto& file : files) {
    auto image = decode::decode(test::read_file(file), Limits{});
    ASSERT_TRUE(image) << file << ": " << image.error().describe();
    EXPECT_EQ(image->source_format, InputFormat::JPEG);
    fs::path ppm = tmp / "ref.ppm";
    ASSERT_EQ(test::run_tool({"djpeg", "-rgb", "-outfile", ppm.string(), file.string()}).exit_code, 0) << file;
    Bytes rgb = pnm_pixels(test::read_file(ppm), image->pixel_count() * 3);
    ASSERT_FALSE(rgb.empty()) << file;
    EXPECT_TRUE(decode::rgb_to_rgba(rgb) == image->rgba) << file;
  }
}

Bytes app2_icc(const Bytes& profile) {
  Bytes payload = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1};
  payload.insert(payload.end(), profile.begin(), profile.end());
  std::size_t len = payload.size() + 2;
  Bytes seg = {0xFF, 0xE2, static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)};
  seg.insert(seg.end(), payload.begin(), payload.end());
  return seg;
}

Bytes insert_after_soi(Bytes jpeg, const Bytes& segment) {
  jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
  return jpeg;
}

TEST(DecodeJpeg, ExifOrientationAndProfile) {
  if (!have_magick() || !test::have_tool("exiftool")) GTEST_SKIP() << "ImageMagick or exiftool missing";
  TempDir tmp;
  fs::path jpg = tmp / "o.jpg";
  ASSERT_EQ(test::run_tool({"/usr/bin/convert", "-size", "8x4", "xc:red", jpg.string()}).exit_code, 0);
  ASSERT_EQ(test::run_tool({"exiftool", "-q", "-n", "-Orientation=6", "-overwrite_original", jpg.string()}).exit_code,
            0);
  Bytes profile(300);
  for (std::size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<std::uint8_t>(i);
  auto image = decode::decode(insert_after_soi(test::read_file(jpg), app2_icc(profile)), Limits{});
  ASSERT_TRUE(image) << image.error().describe();
  EXPECT_EQ(image->exif_orientation, 6);
  EXPECT_EQ(image->width, 8u);  // the pipeline rotates, not the decoder
  EXPECT_EQ(image->height, 4u);
  EXPECT_EQ(image->icc_profile, profile);
}

TEST(DecodeJpeg, CmykComesOutAsRgbWithoutProfile) {
  if (!have_magick()) GTEST_SKIP() << "ImageMagick missing";
  fs::path photo = test::corpus_dir() / "photo/FreshFlower.jpg";
  if (!fs::exists(photo)) GTEST_SKIP() << "corpus missing";
  TempDir tmp;
  fs::path cmyk = tmp / "cmyk.jpg", rgb = tmp / "rgb.png";
  ASSERT_EQ(
      test::run_tool({"/usr/bin/convert", photo.string(), "-resize", "64x64", "-colorspace", "CMYK", cmyk.string()})
          .exit_code,
      0);
  ASSERT_EQ(test::run_tool({"/usr/bin/convert", cmyk.string(), "-colorspace", "sRGB", rgb.string()}).exit_code, 0);
  // The ink profile describes C, M, Y, K values, not the RGB derived from them: it is not kept.
  auto image = decode::decode(insert_after_soi(test::read_file(cmyk), app2_icc(Bytes(200, 0x44))), Limits{});
  ASSERT_TRUE(image) << image.error().describe();
  EXPECT_FALSE(image->icc_profile);
  Bytes expected = magick_rgba(rgb, tmp);
  ASSERT_EQ(expected.size(), image->rgba.size());
  std::uint64_t diff = 0;
  for (std::size_t i = 0; i < expected.size(); ++i)
    diff += static_cast<std::uint64_t>(std::abs(expected[i] - image->rgba[i]));
  EXPECT_LT(static_cast<double>(diff) / static_cast<double>(expected.size()), 2.0);
}

TEST(DecodeJpeg, ProgressiveAndTooManyScans) {
  if (!have_magick()) GTEST_SKIP() << "ImageMagick missing";
  TempDir tmp;
  fs::path jpg = tmp / "p.jpg";
  ASSERT_EQ(
      test::run_tool({"/usr/bin/convert", "-size", "32x16", "gradient:white-navy", "-interlace", "JPEG", jpg.string()})
          .exit_code,
      0);
  Bytes progressive = test::read_file(jpg);
  auto image = decode::decode(progressive, Limits{});
  ASSERT_TRUE(image) << image.error().describe();
  EXPECT_EQ(image->width, 32u);

  // The last scan repeated 600 times: libjpeg only warns about the bogus progression, so without
  // a scan cap such a file would keep the decoder busy in proportion to its scan count.
  std::size_t last_sos = 0;
  for (std::size_t i = 2; i + 1 < progressive.size(); ++i)
    if (progressive[i] == 0xFF && progressive[i + 1] == 0xDA) last_sos = i;
  ASSERT_GT(last_sos, 0u);
  Bytes scan(progressive.begin() + static_cast<std::ptrdiff_t>(last_sos), progressive.end() - 2);
  Bytes many(progressive.begin(), progressive.end() - 2);
  for (int i = 0; i < 600; ++i) many.insert(many.end(), scan.begin(), scan.end());
  many.insert(many.end(), {0xFF, 0xD9});
  auto refused = decode::decode(many, Limits{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), EngineError::decode(InputFormat::JPEG, "JPEG 扫描数超过 500"));
}

TEST(DecodeJpeg, BrokenHeaders) {
  for (const Bytes& data :
       {Bytes{0xFF, 0xD8, 0xFF}, Bytes{0xFF, 0xD8, 0xFF, 0xD9}, Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x02, 0x00}}) {
    auto image = decode::decode(data, Limits{});
    ASSERT_FALSE(image);
    const auto* m = decode_message(image.error());
    ASSERT_NE(m, nullptr) << image.error().describe();
    EXPECT_EQ(m->format, InputFormat::JPEG);
    EXPECT_FALSE(m->message.empty());
  }
}

// ---- WebP -------------------------------------------------------------------------------------

TEST(DecodeWebp, CorpusMatchesDwebp) {
  if (!test::have_tool("dwebp")) GTEST_SKIP() << "dwebp missing";
  auto files = test::corpus_files("webp");
  if (files.empty()) GTEST_SKIP() << "corpus missing";
  TempDir tmp;
  for (const auto& file : files) {
    auto image = decode::decode(test::read_file(file), Limits{});
    ASSERT_TRUE(image) << file << ": " << image.error().describe();
    EXPECT_EQ(image->source_format, InputFormat::WebP);
    fs::path pam = tmp / "ref.pam";
    ASSERT_EQ(test::run_tool({"dwebp", "-quiet", "-pam", file.string(), "-o", pam.string()}).exit_code, 0);
    Bytes expected = pnm_pixels(test::read_file(pam), image->pixel_count() * 4);
    EXPECT_TRUE(!expected.empty() && expected == image->rgba) << file;
  }
}

TEST(DecodeWebp, ChunksAndAnimation) {
  if (!test::have_tool("webpmux") || !test::have_tool("gif2webp")) GTEST_SKIP() << "webp tools missing";
  fs::path still = test::corpus_dir() / "webp/yellow_rose.lossless.webp";
  fs::path gif = test::corpus_dir() / "gif/am.gif";
  if (!fs::exists(still) || !fs::exists(gif)) GTEST_SKIP() << "corpus missing";
  TempDir tmp;
  Bytes exif = exif_block(false, false, {{274, 3, 3}});
  Bytes icc(160, 0x11);
  test::write_file(tmp / "e.exif", exif);
  test::write_file(tmp / "p.icc", icc);
  fs::path with_exif = tmp / "exif.webp", tagged = tmp / "tagged.webp";
  ASSERT_EQ(
      test::run_tool({"webpmux", "-set", "exif", (tmp / "e.exif").string(), still.string(), "-o", with_exif.string()})
          .exit_code,
      0);
  ASSERT_EQ(
      test::run_tool({"webpmux", "-set", "icc", (tmp / "p.icc").string(), with_exif.string(), "-o", tagged.string()})
          .exit_code,
      0);
  auto image = decode::decode(test::read_file(tagged), Limits{});
  ASSERT_TRUE(image) << image.error().describe();
  EXPECT_EQ(image->exif_orientation, 3);
  EXPECT_EQ(image->icc_profile, icc);

  fs::path animated = tmp / "anim.webp";
  ASSERT_EQ(test::run_tool({"gif2webp", "-quiet", gif.string(), "-o", animated.string()}).exit_code, 0);
  auto refused = decode::decode(test::read_file(animated), Limits{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), EngineError::animated(InputFormat::WebP));

  auto bad = decode::decode(Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' '}, Limits{});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), EngineError::decode(InputFormat::WebP, "WebPGetInfo 无法解析头部"));
}

// ---- HEIC and AVIF ----------------------------------------------------------------------------

TEST(DecodeHeif, CorpusAgreesWithHeifInfo) {
  if (!test::have_tool("heif-info")) GTEST_SKIP() << "heif-info missing";
  auto files = test::corpus_files("heif");
  if (files.empty()) GTEST_SKIP() << "corpus missing";
  for (const auto& file : files) {
    bool readable = test::run_tool({"heif-info", file.string()}).exit_code == 0;
    auto image = decode::decode(test::read_file(file), Limits{});
    InputFormat format = file.extension() == ".avif" ? InputFormat::AVIF : InputFormat::HEIC;
    if (readable) {
      ASSERT_TRUE(image) << file << ": " << image.error().describe();
      EXPECT_EQ(image->source_format, format);
      EXPECT_GT(image->width, 0u);
    } else {
      // Cut-off files: a Decode error with libheif's own account of the damage.
      ASSERT_FALSE(image) << file;
      const auto* m = decode_message(image.error());
      ASSERT_NE(m, nullptr) << image.error().describe();
      EXPECT_EQ(m->format, format);
      EXPECT_TRUE(m->message.starts_with("InvalidInput(")) << m->message;
    }
  }
}

TEST(DecodeHeif, EncodedHeicAndDeepHeicDecodeToRgba) {
  if (!have_magick() || !test::have_tool("heif-enc")) GTEST_SKIP() << "ImageMagick or heif-enc missing";
  TempDir tmp;
  fs::path png8 = tmp / "src8.png", png16 = tmp / "src16.png";
  ASSERT_EQ(test::run_tool({"/usr/bin/convert", "-size", "66x34", "gradient:red-blue", "-depth", "8", png8.string()})
                .exit_code,
            0);
  ASSERT_EQ(test::run_tool({"/usr/bin/convert", "-size", "66x34", "gradient:red-blue", "-depth", "16", png16.string()})
                .exit_code,
            0);
  Bytes reference = magick_rgba(png8, tmp);
  for (auto [src, extra] : {std::pair{png8, std::string("-q")}, std::pair{png16, std::string("-b")}}) {
    fs::path heic = tmp / "out.heic";
    std::vector<std::string> args = {"heif-enc", "-o", heic.string()};
    if (extra == "-b") args.insert(args.end(), {"-b", "10"});
    args.insert(args.end(), {"-q", "95", src.string()});
    ASSERT_EQ(test::run_tool(args).exit_code, 0) << src;
    auto image = decode::decode(test::read_file(heic), Limits{});
    ASSERT_TRUE(image) << image.error().describe();
    EXPECT_EQ(image->source_format, InputFormat::HEIC);
    ASSERT_EQ(image->width, 66u);
    ASSERT_EQ(image->height, 34u);
    ASSERT_EQ(image->rgba.size(), reference.size());
    std::uint64_t diff = 0;
    for (std::size_t i = 0; i < reference.size(); ++i)
      diff += static_cast<std::uint64_t>(std::abs(reference[i] - image->rgba[i]));
    EXPECT_LT(static_cast<double>(diff) / static_cast<double>(reference.size()), 4.0) << src;
  }
}

TEST(AvifDecode, CodeMappingsAndBitDepth) {
  struct Map {
    std::uint32_t code, primaries, transfer, matrix;
  } maps[] = {{0, 23, 19, 0},   {1, 1, 1, 1},     {2, 2, 2, 2},     {3, 23, 19, 15},  {9, 9, 9, 9},
              {12, 12, 12, 12}, {13, 23, 13, 13}, {14, 23, 14, 14}, {15, 23, 15, 15}, {16, 23, 16, 15},
              {18, 23, 18, 15}, {19, 23, 19, 15}, {21, 23, 19, 15}, {22, 22, 19, 15}, {23, 23, 19, 15}};
  for (const auto& m : maps) {
    EXPECT_EQ(avif_decode::map_primaries(m.code), m.primaries) << m.code;
    EXPECT_EQ(avif_decode::map_transfer(m.code), m.transfer) << m.code;
    EXPECT_EQ(avif_decode::map_matrix(m.code), m.matrix) << m.code;
  }
  EXPECT_EQ(avif_decode::bit_depth(10, 8), 10);
  EXPECT_EQ(avif_decode::bit_depth(8, 10), 10);
  EXPECT_EQ(avif_decode::bit_depth(9, 11), 8);
  EXPECT_EQ(avif_decode::bit_depth(9, 12), 12);
  EXPECT_EQ(avif_decode::bit_depth(12, 0), 12);
}

TEST(AvifDecode, SourceInfoAndDeepDecode) {
  if (!have_magick() || !test::have_tool("avifenc")) GTEST_SKIP() << "ImageMagick or avifenc missing";
  TempDir tmp;
  fs::path png = tmp / "g16.png";
  ASSERT_EQ(test::run_tool({"/usr/bin/convert", "-size", "20x10", "gradient:red-blue", "-depth", "16", png.string()})
                .exit_code,
            0);
  // libheif itself refuses reserved codes (primaries 3): its failed query leaves the description absent.
  struct Case {
    const char* cicp;
    const char* range;
    std::optional<avif_decode::NclxCodes> expected;
  } cases[] = {{"9/16/9", "full", avif_decode::NclxCodes{9, 16, 9, true}},
               {"1/13/1", "limited", avif_decode::NclxCodes{1, 13, 1, false}},
               {"3/3/1", "full", std::nullopt}};
  for (const auto& c : cases) {
    fs::path avif = tmp / "out.avif";
    ASSERT_EQ(
        test::run_tool({"avifenc", "-d", "10", "--cicp", c.cicp, "-r", c.range, png.string(), avif.string()}).exit_code,
        0)
        << c.cicp;
    Bytes data = test::read_file(avif);
    auto info = avif_decode::source_info(data, Limits{});
    ASSERT_TRUE(info) << info.error().describe();
    EXPECT_EQ(info->width, 20u);
    EXPECT_EQ(info->height, 10u);
    EXPECT_EQ(info->bit_depth, 10);
    EXPECT_EQ(info->nclx, c.expected) << c.cicp;
    EXPECT_FALSE(info->icc_profile);
    auto nclx = avif_decode::source_nclx(data);
    ASSERT_TRUE(nclx);
    EXPECT_EQ(nclx->has_value(), c.expected.has_value());

    Limits tight;
    tight.max_pixels = 199;
    EXPECT_EQ(avif_decode::source_info(data, tight).error(), EngineError::limit(LimitError::pixels(20, 10, 200, 199)));

    auto image = decode::decode(data, Limits{});
    ASSERT_TRUE(image) << image.error().describe();
    EXPECT_EQ(image->source_format, InputFormat::AVIF);
    EXPECT_EQ(image->rgba.size(), 20u * 10 * 4);
    EXPECT_GT(image->rgba[0], 200);  // red end of the gradient, narrowed to 8 bits
    EXPECT_LT(image->rgba[2], 60);
  }
  auto bad = avif_decode::source_info(Bytes{0, 0, 0, 12, 'f', 't', 'y', 'p', 'a', 'v', 'i', 'f'}, Limits{});
  ASSERT_FALSE(bad);
  const auto* m = decode_message(bad.error());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->format, InputFormat::AVIF);
}

// ---- dispatch -----------------------------------------------------------------------------------

TEST(DecodeDispatch, BmpGoesToItsDecoder) {
  auto files = test::corpus_files("bmp");
  if (files.empty()) GTEST_SKIP() << "corpus missing";
  for (const auto& file : files) {
    auto image = decode::decode(test::read_file(file), Limits{});
    ASSERT_TRUE(image) << file << ": " << image.error().describe();
    EXPECT_EQ(image->source_format, InputFormat::BMP);
    EXPECT_EQ(image->rgba.size(), image->pixel_count() * 4);
  }
}

TEST(DecodeDispatch, SvgAndUnrecognised) {
  std::string_view text = "<svg xmlns='http://www.w3.org/2000/svg'/>";
  auto svg = decode::decode(Bytes(text.begin(), text.end()), Limits{});
  ASSERT_FALSE(svg);
  EXPECT_EQ(svg.error(), EngineError::unsupported("SVG 为矢量输入，不经位图解码链路（由 svg::optimize 文本管线处理）"));
  auto gz = decode::decode(Bytes{0x1F, 0x8B, 8, 0}, Limits{});
  ASSERT_FALSE(gz);
  EXPECT_EQ(gz.error(), EngineError::sniff(SniffFailure::GzipRefused));
}

}  // namespace
}  // namespace kelvane

#include "gif/gif_decode.h"

namespace kelvane::decode {
namespace {

// A GIF decodes to its first composited frame.
TEST(DecodeDispatch, GifGivesItsFirstFrame) {
  auto files = test::corpus_files("gif");
  if (files.empty()) GTEST_SKIP() << "corpus not present";
  for (const auto& f : files) {
    Bytes data = test::read_file(f);
    auto still = decode(data, Limits{});
    auto animation = gif_decode::decode(data, Limits{});
    ASSERT_TRUE(still.has_value()) << f << " " << still.error().describe();
    ASSERT_TRUE(animation.has_value()) << f;
    ASSERT_FALSE(animation->frames.empty());
    EXPECT_EQ(still->source_format, InputFormat::GIF);
    EXPECT_EQ(still->rgba, animation->frames[0].canvas) << f;
    EXPECT_EQ(still->width, animation->frames[0].width);
    EXPECT_FALSE(still->icc_profile.has_value());
  }
}

}  // namespace
}  // namespace kelvane::decode
