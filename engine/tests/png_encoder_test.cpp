/*
 * Writes images in the RGBA, opaque RGB, grey and indexed layouts and checks the files from three
 * sides: pngcheck and libpng judge them as a whole, chunks_of and image_data take them apart down
 * to the filtered rows, and small models written here recompute the row filter choices. Sample
 * images come from fixed seeds plus a few corpus files where present. Lossless layouts must decode
 * to the source pixels, while layouts that drop information are compared with a source reduced in
 * the same way first. The last test pins the messages for unusable input.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cmath>
#include <map>
#include <random>
#include <set>

#include "png/png_encoder.h"
#include "png_encoder_test_support.h"
#include "test_support.h"

namespace kelvane::png_encoder {
namespace {

using deflate::DEFLATE_FAST;
using deflate::DEFLATE_MAX_EFFORT;
using deflate::DEFLATE_STRONG;

// One chunk without its length and CRC; type holds the four letters.
struct Chunk {
  std::string type;
  Bytes data;
};

// Splits a PNG file into its chunks (the CRCs are left to pngcheck and libpng).
std::vector<Chunk> chunks_of(const Bytes& png) {
  std::vector<Chunk> out;
  // The 8-byte signature is skipped without a check.
  std::size_t pos = 8;
  // Twelve bytes are the smallest chunk: length, type and CRC around empty data, as in IEND.
  while (pos + 12 <= png.size()) {
    std::uint32_t len = std::uint32_t{png[pos]} << 24 | std::uint32_t{png[pos + 1]} << 16 |
                        std::uint32_t{png[pos + 2]} << 8 | png[pos + 3];
    Chunk c{std::string(png.begin() + pos + 4, png.begin() + pos + 8),
            Bytes(png.begin() + pos + 8, png.begin() + pos + 8 + len)};
    out.push_back(std::move(c));
    pos += 12 + len;
  }
  // The walk must land exactly on the end, so stray bytes behind the last chunk fail here.
  EXPECT_EQ(pos, png.size());
  return out;
}

std::vector<std::string> types_of(const Bytes& png) {
  std::vector<std::string> t;
  for (const auto& c : chunks_of(png)) t.push_back(c.type);
  return t;
}

Bytes inflate_all(ByteView stream) {
  // The decompressed size is not known beforehand: 64 KiB to start with, doubled each time it
  // fills up.
  Bytes out(1 << 16);
  z_stream z{};
  EXPECT_EQ(inflateInit(&z), Z_OK);
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (z.total_out == out.size()) out.resize(out.size() * 2);
    // Set again in every round, because a resize may have moved the buffer. total_out is the
    // number of bytes already written and so the place to go on.
    z.next_out = out.data() + z.total_out;
    z.avail_out = static_cast<uInt>(out.size() - z.total_out);
    rc = inflate(&z, Z_NO_FLUSH);
  }
  // Any other code means a damaged stream, or one that ended too early.
  EXPECT_EQ(rc, Z_STREAM_END);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

// The filtered image data: all IDAT chunks joined and inflated.
Bytes image_data(const Bytes& png) {
  // The IDAT chunks hold one zlib stream cut at arbitrary places, so they have to be joined before
  // inflating.
  Bytes z;
  for (const auto& c : chunks_of(png))
    if (c.type == "IDAT") z.insert(z.end(), c.data.begin(), c.data.end());
  return inflate_all(z);
}

// The same arguments give the same image, noise included, since the generator is seeded here.
// Alpha falls with x, so images wider than one pixel are partly translucent.
RgbaImage synthetic(std::uint32_t w, std::uint32_t h, std::uint32_t seed, bool noisy) {
  std::mt19937 rng(seed);
  RgbaImage img{Bytes(std::size_t{w} * h * 4), w, h};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = img.rgba.data() + (std::size_t{y} * w + x) * 4;
      p[0] = static_cast<std::uint8_t>(x * 3 + y);
      p[1] = static_cast<std::uint8_t>(y * 2);
      p[2] = static_cast<std::uint8_t>((x ^ y) & 0xF0);
      p[3] = static_cast<std::uint8_t>(255 - x);
      // Adds 0 to 8 to each sample, wrapping at 256, so a noisy image can contain jumps from 255
      // to 0.
      if (noisy)
        for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(p[k] + rng() % 9);
    }
  return img;
}

std::vector<std::pair<std::string, RgbaImage>> sample_images() {
  std::vector<std::pair<std::string, RgbaImage>> images;
  images.emplace_back("1x1", synthetic(1, 1, 1, false));
  images.emplace_back("1x40", synthetic(1, 40, 2, true));
  images.emplace_back("gradient 130x70", synthetic(130, 70, 3, false));
  images.emplace_back("noisy 97x53", synthetic(97, 53, 4, true));
  for (const char* name : {"pngsuite/basn6a08.png", "pngsuite/basn3p08.png", "pngsuite/basn2c16.png",
                           "screenshot/brushes-dialog-simple.png"}) {
    auto path = test::corpus_dir() / name;
    // Corpus files that are absent are left out silently; the four synthetic images always run.
    if (!test::have_file(path)) continue;
    auto img = libpng_decode(test::read_file(path));
    EXPECT_TRUE(img) << name;
    if (img) images.emplace_back(name, std::move(*img));
  }
  return images;
}

TEST(PngEncoderTest, EveryLayoutPassesPngcheckAndDecodesToTheSamePixels) {
  KELVANE_REQUIRE_TOOLS("pngcheck");
  for (const auto& [name, img] : sample_images()) {
    for (auto preset : {DEFLATE_FAST, DEFLATE_STRONG, DEFLATE_MAX_EFFORT}) {
      auto rgba = encode_rgba(img, {}, std::nullopt, preset);
      ASSERT_TRUE(rgba) << name;
      expect_valid_png(*rgba, img, name + " rgba");
    }
    // RGB cannot store alpha, so the file is compared with the opaque copy and not with the
    // source.
    RgbaImage solid = opaque(img);
    auto rgb = encode_rgb_opaque(solid, {}, std::nullopt, DEFLATE_FAST);
    ASSERT_TRUE(rgb) << name;
    expect_valid_png(*rgb, solid, name + " rgb");
    // These counts reach the four index depths: 2 colours need 1 bit, 3 need 2, 16 need 4 and 256
    // need 8.
    for (std::size_t colors : {2u, 3u, 16u, 256u}) {
      Indexed ix = index_image(img, colors);
      for (bool by_usage : {false, true})
        for (bool filter : {false, true}) {
          auto png = encode_indexed(ix.indices, img.width, img.height, ix.palette, {}, std::nullopt, DEFLATE_STRONG,
                                    by_usage, filter);
          ASSERT_TRUE(png) << name;
          // Reducing the colours may change pixels, so the reference is the indexed image's own
          // pixels.
          expect_valid_png(*png, ix.pixels, name + " indexed " + std::to_string(colors));
        }
    }
  }
}

// Keeps only the samples a layout stores, as its decoder shows them again.
RgbaImage as_layout(RgbaImage img, SampleLayout layout) {
  for (std::size_t i = 0; i < img.pixel_count(); ++i) {
    std::uint8_t* p = img.rgba.data() + 4 * i;
    // Grey is taken from the red sample, and a decoder repeats it in all three channels.
    if (layout == SampleLayout::Grey || layout == SampleLayout::GreyAlpha) p[1] = p[2] = p[0];
    // The two layouts without alpha decode as opaque; GreyAlpha and Rgba keep the source's value.
    if (layout == SampleLayout::Grey || layout == SampleLayout::Rgb) p[3] = 255;
  }
  return img;
}

TEST(PngEncoderTest, SampleLayoutsWithEveryRowFilterDecodeExactly) {
  // The numbers are PNG colour types, as IHDR stores them.
  const std::pair<SampleLayout, int> layouts[] = {
      {SampleLayout::Grey, 0}, {SampleLayout::Rgb, 2}, {SampleLayout::GreyAlpha, 4}, {SampleLayout::Rgba, 6}};
  for (const auto& [name, source] : sample_images()) {
    for (const auto& [layout, colour_type] : layouts) {
      const RgbaImage img = as_layout(source, layout);
      const Bytes samples = pack_samples(img, layout);
      ASSERT_EQ(samples.size(), img.pixel_count() * bytes_per_pixel(layout));
      for (RowFilter filter : {RowFilter::MinimumSum, RowFilter::None, RowFilter::Entropy}) {
        const std::string what =
            name + " type " + std::to_string(colour_type) + " filter " + std::to_string(static_cast<int>(filter));
        auto png = encode_samples(samples, img.width, img.height, layout, filter, {}, std::nullopt, DEFLATE_FAST);
        ASSERT_TRUE(png) << what;
        // Byte 9 of IHDR is the colour type, behind width and height (4 bytes each) and the bit
        // depth.
        EXPECT_EQ(chunks_of(*png)[0].data[9], colour_type) << what;
        auto decoded = libpng_decode(*png);
        ASSERT_TRUE(decoded) << what;
        EXPECT_TRUE(decoded->rgba == img.rgba) << what;
        // Unfiltered rows carry filter type 0 and the samples as they are.
        const Bytes data = image_data(*png);
        const std::size_t row = img.width * bytes_per_pixel(layout);
        // The filter test sits in the loop condition, so the body runs for unfiltered files only.
        // Each stored row is one byte longer than its samples, hence the row + 1 steps.
        for (std::size_t y = 0; y < img.height && filter == RowFilter::None; ++y) {
          ASSERT_EQ(data[y * (row + 1)], 0) << what;
          ASSERT_TRUE(
              std::equal(samples.begin() + y * row, samples.begin() + (y + 1) * row, data.begin() + y * (row + 1) + 1))
              << what;
        }
      }
    }
  }
  // The RGBA layout with the per-row heuristic is the RGBA writer's file.
  const RgbaImage img = synthetic(130, 70, 3, true);
  // encode_rgba must not drift from the general writer: for the same pixels, filter rule and
  // preset both give identical files.
  EXPECT_EQ(encode_samples(pack_samples(img, SampleLayout::Rgba), 130, 70, SampleLayout::Rgba, RowFilter::MinimumSum,
                           {}, std::nullopt, DEFLATE_FAST),
            encode_rgba(img, {}, std::nullopt, DEFLATE_FAST));
}

TEST(PngEncoderTest, BandsAreFilteredAgainstTheRowAboveThem) {
  const RgbaImage img = synthetic(40, 30, 5, true);
  // Rows of 40 pixels are 160 bytes, or 161 once the filter type is put in front.
  const Bytes rows = pack_samples(img, SampleLayout::Rgba);
  for (RowFilter filter : {RowFilter::MinimumSum, RowFilter::None}) {
    const Bytes whole = filter_rows(rows, 160, 4, 0, 30, filter);
    // Rows 10 to 14 alone. The result equals that part of the whole image only if row 10 is
    // predicted from row 9, which lies outside the band; starting from a row of zeros would change
    // its residuals.
    const Bytes band = filter_rows(rows, 160, 4, 10, 5, filter);
    EXPECT_TRUE(std::equal(band.begin(), band.end(), whole.begin() + 10 * 161)) << static_cast<int>(filter);
  }
  // The entropy rule picks per row among the five filters; rows keep their length.
  const Bytes entropy = filter_rows(rows, 160, 4, 0, 30, RowFilter::Entropy);
  ASSERT_EQ(entropy.size(), 30u * 161);
  // PNG defines the filter types 0 to 4.
  for (std::size_t y = 0; y < 30; ++y) EXPECT_LE(entropy[y * 161], 4);
}

// The entropy rule against a plain model of it: per row, the filter whose residuals add the fewest
// bits to the byte statistics of the rows before (the earlier filter on ties), those statistics
// grown by one per byte and halved once they pass 262,144 bytes. The rows are long and repeat with
// small changes, so the statistics are halved several times and the counts carry fractions.
TEST(PngEncoderTest, EntropyRowsPickTheFilterAddingFewestBits) {
  // Zero is handled apart because log2(0) is minus infinity and the product would not be a number.
  auto xlog2x = [](double v) { return v > 0.0 ? v * std::log2(v) : 0.0; };
  // Long rows and short ones: the statistics grow by whole rows or byte by byte.
  for (const auto& [row_bytes, height] : {std::pair<std::size_t, std::size_t>{3000, 400}, {300, 2500}}) {
    constexpr std::size_t bpp = 3;
    std::mt19937 rng(17);
    Bytes rows(row_bytes * height);
    // Every seventh row is noise and the others are a slowly changing pattern, so that the best
    // filter varies between rows.
    for (std::size_t y = 0; y < height; ++y)
      for (std::size_t x = 0; x < row_bytes; ++x)
        rows[y * row_bytes + x] = static_cast<std::uint8_t>(y % 7 == 0 ? rng() : (x / 40 + y / 3 + rng() % 3) * 5);
    const Bytes filtered = filter_rows(rows, row_bytes, bpp, 0, height, RowFilter::Entropy);
    ASSERT_EQ(filtered.size(), (row_bytes + 1) * height);
    // Floating-point counts, because halving an odd count leaves a fraction that must not be lost.
    std::array<double, 256> seen{};
    double total = 0.0;
    const Bytes zeros(row_bytes, 0);
    std::set<int> types;
    for (std::size_t y = 0; y < height; ++y) {
      const ByteView row(rows.data() + y * row_bytes, row_bytes);
      // The first row has nothing above it and is predicted from zeros.
      const ByteView previous = y == 0 ? ByteView(zeros) : ByteView(rows.data() + (y - 1) * row_bytes, row_bytes);
      std::uint8_t best = 0;
      double best_cost = 0.0;
      Bytes best_residuals;
      for (std::uint8_t t = 0; t <= 4; ++t) {
        const Bytes residuals = apply_filter(t, row, previous, bpp);
        std::array<std::uint32_t, 256> counts{};
        for (std::uint8_t b : residuals) ++counts[b];
        // Bits added to an ideal code for all bytes so far: the growth of n log2 n for the total,
        // less the same growth for each byte value. A first row of 3000 equal bytes costs 0, as
        // both terms are 3000 log2 3000.
        double cost = xlog2x(total + row_bytes) - xlog2x(total);
        for (std::size_t b = 0; b < 256; ++b)
          if (counts[b] != 0) cost -= xlog2x(seen[b] + counts[b]) - xlog2x(seen[b]);
        // Filter 0 sets the starting cost. The strict comparison then keeps the earlier filter
        // when two cost the same.
        if (t == 0 || cost < best_cost) {
          best_cost = cost;
          best = t;
          best_residuals = residuals;
        }
      }
      const std::uint8_t* written = filtered.data() + y * (row_bytes + 1);
      ASSERT_EQ(written[0], best) << row_bytes << "-byte rows, row " << y;
      ASSERT_TRUE(std::equal(best_residuals.begin(), best_residuals.end(), written + 1))
          << row_bytes << "-byte rows, row " << y;
      types.insert(best);
      // Only the chosen filter's residuals enter the statistics; the four rejected candidates
      // leave no trace.
      for (std::uint8_t b : best_residuals) seen[b] += 1.0;
      total += static_cast<double>(row_bytes);
      // Tested once per row, after the row is counted. With 3000-byte rows the total reaches
      // 264,000 at the 88th row and drops to 132,000.
      if (total > 262'144.0) {
        for (double& c : seen) c /= 2.0;
        total /= 2.0;
      }
    }
    // If one filter won everywhere, a writer that ignored the statistics could pass as well.
    EXPECT_GE(types.size(), 2u) << row_bytes << "-byte rows should not all pick one filter";
  }
}

TEST(PngEncoderTest, IndexedEntriesKeepTheirOrderWhenAsked) {
  // An opaque entry before a translucent one: tRNS runs up to the last translucent entry.
  const std::vector<std::uint32_t> palette = {0xFF0000FF, 0x80FF0000, 0xFF00FF00};
  // Palette words hold alpha in the top byte and red in the lowest: 0xFF0000FF is opaque red,
  // 0x80FF0000 a translucent blue.
  const Bytes indices = {0, 1, 2, 2};
  auto packed = pack_indexed(indices, 2, 2, palette, false, true);
  ASSERT_TRUE(packed);
  EXPECT_EQ(packed->plte, (Bytes{0xFF, 0, 0, 0, 0, 0xFF, 0, 0xFF, 0}));
  // The third entry is opaque and last, so it needs no alpha byte; a decoder takes entries beyond
  // the end of tRNS as opaque.
  EXPECT_EQ(packed->trns, (Bytes{0xFF, 0x80}));
  const Bytes png = write_indexed(*packed, 2, 2, RowFilter::Entropy, {}, std::nullopt, DEFLATE_FAST);
  auto decoded = libpng_decode(png);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->rgba, (Bytes{0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0x80, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF}));
  // Without keep_order the translucent entry moves first, as encode_indexed writes it.
  auto sorted = pack_indexed(indices, 2, 2, palette, false);
  ASSERT_TRUE(sorted);
  EXPECT_EQ(sorted->trns, Bytes{0x80});
  // Packing and writing in two steps must give the file encode_indexed gives in one.
  // RowFilter::None matches the final false there.
  EXPECT_EQ(write_indexed(*sorted, 2, 2, RowFilter::None, {}, std::nullopt, DEFLATE_FAST),
            encode_indexed(indices, 2, 2, palette, {}, std::nullopt, DEFLATE_FAST, false, false));
}

TEST(PngEncoderTest, OpaqueOnePixelLayoutAndSrgbChunks) {
  RgbaImage px{{10, 20, 30, 255}, 1, 1};
  auto plain = encode_rgb_opaque(px, {}, std::nullopt, DEFLATE_FAST);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(
      std::equal(plain->begin(), plain->begin() + 8, Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}.begin()));
  EXPECT_EQ(types_of(*plain), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  // Width 1, height 1, depth 8, colour type 2 (RGB), then zeros for compression, filter method and
  // interlacing.
  EXPECT_EQ(chunks_of(*plain)[0].data, (Bytes{0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0}));
  // A single pixel has no neighbour to the left or above, so all predictions are 0, the five
  // scores tie and type 0 is written.
  EXPECT_EQ(image_data(*plain), (Bytes{0, 10, 20, 30}));
  // IEND is empty and always ends with the same CRC.
  EXPECT_EQ(Bytes(plain->end() - 12, plain->end()), (Bytes{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));

  PngColorChunks srgb;
  srgb.srgb = true;
  // Outside the valid intents 0 to 3; the writer brings it down to 3, as the chunk data below
  // shows.
  srgb.srgb_intent = 7;
  srgb.gamma = 100000;  // the source's own values give way to the sRGB ones
  auto with = encode_rgb_opaque(px, {}, srgb, DEFLATE_FAST);
  ASSERT_TRUE(with);
  auto chunks = chunks_of(*with);
  EXPECT_EQ(types_of(*with), (std::vector<std::string>{"IHDR", "sRGB", "gAMA", "cHRM", "IDAT", "IEND"}));
  EXPECT_EQ(chunks[1].data, Bytes{3});
  // 0xB18F is 45455, the gamma that goes with sRGB, in place of the 100000 set above.
  EXPECT_EQ(chunks[2].data, (Bytes{0, 0, 0xB1, 0x8F}));
  EXPECT_EQ(chunks[3].data, (Bytes{0, 0, 0x7A, 0x26, 0, 0, 0x80, 0x84, 0, 0, 0xFA, 0,    0, 0, 0x80, 0xE8,
                                   0, 0, 0x75, 0x30, 0, 0, 0xEA, 0x60, 0, 0, 0x3A, 0x98, 0, 0, 0x17, 0x70}));
}

TEST(PngEncoderTest, ColourChunksFromGammaChromaticitiesOrIcc) {
  RgbaImage px{{1, 2, 3, 4}, 1, 1};
  PngColorChunks own;
  own.gamma = 45000;
  // The last value has four different bytes, so a wrong byte order in the chunk would show.
  own.chromaticities = std::array<std::uint32_t, 8>{1, 2, 3, 4, 5, 6, 7, 0x01020304};
  auto png = encode_rgba(px, {}, own, DEFLATE_FAST);
  ASSERT_TRUE(png);
  auto chunks = chunks_of(*png);
  EXPECT_EQ(types_of(*png), (std::vector<std::string>{"IHDR", "gAMA", "cHRM", "IDAT", "IEND"}));
  // 0xAFC8 is 45000, written as given.
  EXPECT_EQ(chunks[1].data, (Bytes{0, 0, 0xAF, 0xC8}));
  EXPECT_EQ(Bytes(chunks[2].data.end() - 4, chunks[2].data.end()), (Bytes{1, 2, 3, 4}));

  // An empty profile counts as absent.
  Bytes empty;
  EXPECT_EQ(*encode_rgba(px, empty, own, DEFLATE_FAST), *png);

  // A profile replaces every other colour chunk and inflates back unchanged.
  Bytes icc(3000);
  // A pattern and not a real profile: the writer has to store the bytes without interpreting them.
  for (std::size_t i = 0; i < icc.size(); ++i) icc[i] = static_cast<std::uint8_t>(i % 97);
  auto tagged = encode_rgba(px, icc, own, DEFLATE_FAST);
  ASSERT_TRUE(tagged);
  auto tchunks = chunks_of(*tagged);
  EXPECT_EQ(types_of(*tagged), (std::vector<std::string>{"IHDR", "iCCP", "IDAT", "IEND"}));
  const Bytes& iccp = tchunks[1].data;
  // Eleven letters of name, a NUL and the method byte make 13 bytes; the stream must follow. The
  // check also guards the fixed indexing below.
  ASSERT_GT(iccp.size(), 13u);
  EXPECT_EQ(std::string(iccp.begin(), iccp.begin() + 11), "ICC Profile");
  EXPECT_EQ(iccp[11], 0);
  EXPECT_EQ(iccp[12], 0);
  EXPECT_EQ(inflate_all(ByteView(iccp).subspan(13)), icc);
  // The tool is optional here, so the chunk checks above count even without it.
  if (test::have_tool("pngcheck")) {
    test::TempDir dir;
    test::write_file(dir / "icc.png", *tagged);
    EXPECT_EQ(test::run_tool({"pngcheck", "-v", (dir / "icc.png").string()}).exit_code, 0);
  }
}

TEST(PngEncoderTest, IndexedBitDepthPackingAndTransparency) {
  struct Case {
    std::size_t palette_size;
    std::uint8_t depth;
  };
  // The sizes sit on both sides of each step: 2 entries still fit 1 bit and 3 need 2, 16 fit 4
  // bits and 17 need 8.
  for (Case c : {Case{1, 1}, Case{2, 1}, Case{3, 2}, Case{4, 2}, Case{5, 4}, Case{16, 4}, Case{17, 8}, Case{256, 8}}) {
    std::vector<std::uint32_t> palette;
    for (std::size_t i = 0; i < c.palette_size; ++i)
      palette.push_back(0xFF000000u | static_cast<std::uint32_t>(i * 0x010101));
    // Only entry 0 is used, yet the depth follows the palette's size and all entries are written.
    Bytes indices = {0, 0, 0};
    auto png = encode_indexed(indices, 3, 1, palette, {}, std::nullopt, DEFLATE_FAST, false, false);
    ASSERT_TRUE(png);
    auto chunks = chunks_of(*png);
    EXPECT_EQ(chunks[0].data[8], c.depth) << c.palette_size;
    EXPECT_EQ(chunks[0].data[9], 3);
    EXPECT_EQ(chunks[1].type, "PLTE");
    EXPECT_EQ(chunks[1].data.size(), 3 * c.palette_size);
    EXPECT_EQ(chunks[2].type, "IDAT") << "all opaque: no tRNS";
  }
  // Width 3 at depth 1: one byte per row, first pixel in the high bit, low five bits zero.
  std::vector<std::uint32_t> two = {0xFF000000, 0xFFFFFFFF};
  auto png = encode_indexed(Bytes{1, 0, 1, 0, 1, 1}, 3, 2, two, {}, std::nullopt, DEFLATE_FAST, false, false);
  ASSERT_TRUE(png);
  // Each row starts with filter type 0. The pixels 1, 0, 1 become the bits 101 and then 0, 1, 1
  // become 011, both filled up with zeros on the right.
  EXPECT_EQ(image_data(*png), (Bytes{0, 0b1010'0000, 0, 0b0110'0000}));

  // One translucent entry among opaque ones is sorted first: tRNS of one byte.
  std::vector<std::uint32_t> palette = {0xFF0000FF, 0xFF00FF00, 0x80FF0000};
  // Entry 2 moves to the front and the opaque ones follow in their old order, so the indices 0, 1,
  // 2, 2 have to be rewritten as 1, 2, 0, 0. The decoded pixels below show that palette and
  // indices moved together.
  auto t = encode_indexed(Bytes{0, 1, 2, 2}, 2, 2, palette, {}, std::nullopt, DEFLATE_FAST, false, true);
  ASSERT_TRUE(t);
  auto tchunks = chunks_of(*t);
  EXPECT_EQ(types_of(*t), (std::vector<std::string>{"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}));
  EXPECT_EQ(tchunks[1].data, (Bytes{0, 0, 0xFF, 0xFF, 0, 0, 0, 0xFF, 0}));
  EXPECT_EQ(tchunks[2].data, Bytes{0x80});
  auto decoded = libpng_decode(*t);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->rgba, (Bytes{0xFF, 0, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0, 0xFF, 0x80, 0, 0, 0xFF, 0x80}));
}

TEST(PngEncoderTest, SortByUsageOrdersEqualAlphaByCount) {
  // Entry 0 used 10 times, entry 1 used 50, entry 2 used 10: written 1, 0, 2 with sorting.
  std::vector<std::uint32_t> palette = {0xFF000001, 0xFF000002, 0xFF000003};
  Bytes indices(70, 1);
  // With the 70 indices starting as 1, the two fills leave counts of 10, 50 and 10.
  std::fill(indices.begin(), indices.begin() + 10, 0);
  std::fill(indices.end() - 10, indices.end(), 2);
  auto plte = [&](bool by_usage) {
    auto png = encode_indexed(indices, 7, 10, palette, {}, std::nullopt, DEFLATE_FAST, by_usage, false);
    EXPECT_TRUE(png);
    // Chunk 1 is PLTE, directly behind IHDR, as no colour chunks were asked for.
    return chunks_of(*png)[1].data;
  };
  // Entries 0 and 2 are used equally often and stay in their original order.
  EXPECT_EQ(plte(true), (Bytes{2, 0, 0, 1, 0, 0, 3, 0, 0}));
  EXPECT_EQ(plte(false), (Bytes{1, 0, 0, 2, 0, 0, 3, 0, 0}));
}

TEST(PngEncoderTest, ImageDataIsCutIntoMebibyteIdatChunks) {
  // Noise does not compress: the stream is about 2.8 MB.
  RgbaImage noise{Bytes(1000 * 700 * 4), 1000, 700};
  std::mt19937 rng(9);
  for (auto& b : noise.rgba) b = static_cast<std::uint8_t>(rng());
  auto png = encode_rgba(noise, {}, std::nullopt, DEFLATE_FAST);
  ASSERT_TRUE(png);
  std::vector<std::size_t> idat;
  for (const auto& c : chunks_of(*png))
    if (c.type == "IDAT") idat.push_back(c.data.size());
  // 700 rows of 4001 bytes are 2,800,700 bytes, about 2.67 MiB: two full chunks and a shorter last
  // one.
  ASSERT_EQ(idat.size(), 3u);
  EXPECT_EQ(idat[0], MAX_IDAT_BYTES);
  EXPECT_EQ(idat[1], MAX_IDAT_BYTES);
  EXPECT_GT(idat[2], 0u);
  auto decoded = libpng_decode(*png);
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->rgba == noise.rgba);
}

// A filter's score is the sum of its residuals' magnitudes, where a byte of 128 or more counts as
// 256 minus itself. The lowest score wins, and on a tie the lower filter type.
TEST(PngEncoderTest, FilterChoice) {
  struct Case {
    const char* name;
    Bytes row;
    Bytes previous;
    std::size_t bpp;
    std::uint8_t type;
    Bytes filtered;
  };
  // Two cases traced: for Average, the first pixel is predicted as (0 + 140) / 2 = 70 and the
  // second as (100 + 140) / 2 = 120, leaving 30, 30, 0, 0. For the wrap-around row, the unfiltered
  // bytes 250 and 2 score 6 + 2 = 8, while Sub gives 250 and 8 and scores 14.
  const Case cases[] = {
      {"all zero: every score ties", {0, 0, 0, 0}, {0, 0, 0, 0}, 1, 0, {0, 0, 0, 0}},
      {"empty row", {}, {}, 1, 0, {}},
      {"ramp: Sub", {10, 20, 30, 40, 50, 60}, {0, 0, 0, 0, 0, 0}, 1, 1, {10, 10, 10, 10, 10, 10}},
      {"same as above: Up", {200, 7, 90, 33}, {200, 7, 90, 33}, 2, 2, {0, 0, 0, 0}},
      {"mean of neighbours: Average", {100, 100, 120, 120}, {140, 140, 140, 140}, 2, 3, {30, 30, 0, 0}},
      {"Paeth", {100, 0, 100, 100}, {100, 100, 0, 0}, 1, 4, {0, 156, 100, 0}},
      {"Up beats Paeth on a tie", {50, 60, 70, 80}, {40, 50, 60, 70}, 1, 2, {10, 10, 10, 10}},
      {"wrap-around counts small", {250, 2}, {0, 0}, 1, 0, {250, 2}},
  };
  for (const auto& c : cases) {
    auto [type, filtered] = choose_filter(c.row, c.previous, c.bpp);
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(filtered, c.filtered) << c.name;
    // The filter is applied by its type as well, so a wrong choice can be told from wrong filter
    // arithmetic.
    EXPECT_EQ(apply_filter(c.type, c.row, c.previous, c.bpp), c.filtered) << c.name;
  }
}

// The filter scores (a vectorised loop, built for more than one instruction set) against the sums
// each filter's own output gives, over rows of many lengths and pixel sizes, values near the
// magnitudes' wrap-around and rows where two filters come close.
TEST(PngEncoderTest, FilterChoiceMatchesTheResidualSums) {
  std::mt19937 rng(31);
  auto magnitude_sum = [](const Bytes& filtered) {
    std::uint64_t sum = 0;
    // Residuals are differences modulo 256: 200 stands for -56 and counts 56.
    for (std::uint8_t r : filtered) sum += r < 128 ? r : 256u - r;
    return sum;
  };
  // Lengths just below, at and above 16 and 32 reach both the vector loop and its leftover bytes.
  // Some rows are shorter than one pixel, such as length 1 with 8 bytes per pixel, and have no
  // left neighbour at all.
  for (const std::size_t length : {1, 2, 3, 7, 15, 16, 17, 31, 33, 64, 95, 257, 1000, 3001}) {
    for (const std::size_t bpp : {1, 2, 3, 4, 6, 8}) {
      for (int kind = 0; kind < 3; ++kind) {
        Bytes row(length), previous(length);
        for (std::size_t i = 0; i < length; ++i) {
          const std::uint32_t v = rng();
          if (kind == 0) {  // noise
            row[i] = static_cast<std::uint8_t>(v), previous[i] = static_cast<std::uint8_t>(v >> 8);
          } else if (kind == 1) {  // residuals around 128, where the magnitude turns over
            previous[i] = static_cast<std::uint8_t>(v);
            // The difference to the row above is 126 to 130, whose magnitudes are 126, 127, 128,
            // 127 and 126.
            row[i] = static_cast<std::uint8_t>(previous[i] + 126 + (v >> 8) % 5);
          } else {  // a smooth ramp with a little noise: the predictors come close
            previous[i] = static_cast<std::uint8_t>(i * 3 + (v & 1));
            row[i] = static_cast<std::uint8_t>(i * 3 + 2 + (v >> 1 & 1));
          }
        }
        std::uint8_t want = 0;
        std::uint64_t best = magnitude_sum(apply_filter(0, row, previous, bpp));
        for (std::uint8_t t = 1; t < 5; ++t) {
          const std::uint64_t sum = magnitude_sum(apply_filter(t, row, previous, bpp));
          // Strictly smaller only, so the lower type stays on a tie, the same rule choose_filter
          // follows.
          if (sum < best) best = sum, want = t;
        }
        const auto [type, filtered] = choose_filter(row, previous, bpp);
        ASSERT_EQ(type, want) << "length " << length << ", bpp " << bpp << ", kind " << kind;
        ASSERT_EQ(filtered, apply_filter(want, row, previous, bpp));
      }
    }
  }
}

TEST(PngEncoderTest, Failures) {
  std::vector<std::uint32_t> two = {0xFF000000, 0xFFFFFFFF};
  // One entry more than an 8-bit index can address.
  std::vector<std::uint32_t> too_many(257, 0xFF000000);
  struct Case {
    const char* name;
    Result<Bytes> result;
    std::string message;
  };
  // All calls run while this table is built, before the first check. The lengths miss narrowly: 20
  // bytes where 2 x 3 RGBA needs 24, 5 indices for 4 pixels, 11 bytes where 2 x 2 RGB needs 12.
  // The index 2 is the first one invalid for two entries.
  const Case cases[] = {
      {"rgba zero width", encode_rgba(RgbaImage{{}, 0, 5}, {}, std::nullopt, DEFLATE_FAST), "空图像（0 尺寸）不可编码"},
      {"rgb zero height", encode_rgb_opaque(RgbaImage{{}, 5, 0}, {}, std::nullopt, DEFLATE_FAST),
       "空图像（0 尺寸）不可编码"},
      {"short pixels", encode_rgba(RgbaImage{Bytes(4 * 5), 2, 3}, {}, std::nullopt, DEFLATE_FAST),
       "像素数据长度 20 与尺寸 2x3 不符"},
      {"indexed zero size", encode_indexed({}, 0, 0, {}, {}, std::nullopt, DEFLATE_FAST, false, false),
       "空图像（0 尺寸）不可编码"},
      {"empty palette", encode_indexed(Bytes(4), 2, 2, {}, {}, std::nullopt, DEFLATE_FAST, false, false),
       "调色板大小 0 非法（合法范围 1–256）"},
      {"257 entries", encode_indexed(Bytes(4), 2, 2, too_many, {}, std::nullopt, DEFLATE_FAST, false, false),
       "调色板大小 257 非法（合法范围 1–256）"},
      {"index map length", encode_indexed(Bytes(5), 2, 2, two, {}, std::nullopt, DEFLATE_FAST, false, false),
       "索引图长度 5 与尺寸 2x2 不符"},
      {"index out of range", encode_indexed(Bytes{0, 1, 2, 0}, 2, 2, two, {}, std::nullopt, DEFLATE_FAST, false, false),
       "索引越界：存在 ≥2 的调色板索引"},
      {"samples zero width",
       encode_samples({}, 0, 2, SampleLayout::Rgb, RowFilter::None, {}, std::nullopt, DEFLATE_FAST),
       "空图像（0 尺寸）不可编码"},
      {"short samples",
       encode_samples(Bytes(11), 2, 2, SampleLayout::Rgb, RowFilter::Entropy, {}, std::nullopt, DEFLATE_FAST),
       "像素数据长度 11 与尺寸 2x2 不符"},
  };
  for (const auto& c : cases) {
    // Each result must be a failure before error() may be read.
    ASSERT_FALSE(c.result) << c.name;
    EXPECT_EQ(c.result.error().kind, EngineError::Kind::Encode) << c.name;
    EXPECT_EQ(c.result.error().message(), c.message) << c.name;
  }
}

}  // namespace
}  // namespace kelvane::png_encoder
