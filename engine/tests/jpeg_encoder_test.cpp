/*
 * Checks a JPEG encoder from three sides: exact bytes and segment order, pixels decoded by libjpeg
 * and by the command line tools, and equality between encodes that should agree. The usual path
 * runs from a synthetic picture and a settings value through encode, then either splits the file
 * into its header segments or decodes it and compares pixels or PSNR. Several tests go below
 * encode and call the downsampling, quantising and scan writing steps directly, rebuilding the
 * planes or the file around them by hand. The tests share no state; where an EncodeScratch is
 * reused, the reuse itself is under test, so the order of encodes inside those tests matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "jpeg/jpeg_encoder.h"
#include "jpeg/jpeg_progressive.h"
#include "libjpeg_reader.h"
#include "test_support.h"

namespace kelvane::jpeg_encoder {
namespace {

// ---- an independent decoder: libjpeg-turbo, reading the embedded profile too ----

using test::LibjpegImage;

// The result holds three bytes per pixel, which psnr relies on when it indexes. An empty optional
// means libjpeg could not read the data, so callers assert has_value before touching it.
std::optional<LibjpegImage> libjpeg_decode(const Bytes& data) {
  return test::libjpeg_read(data, test::LibjpegColour::Rgb, 1, true);
}

// ---- fixtures ----

// Gradients, a hard edge and deterministic noise: every coding path gets work.
DecodedImage test_image(std::uint32_t w, std::uint32_t h, std::uint32_t seed = 1, int noise_bits = 4) {
  DecodedImage img;
  img.width = w;
  img.height = h;
  img.rgba.resize(static_cast<std::size_t>(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // Unsigned arithmetic wraps modulo 2^32, so a given seed yields the same picture on every
      // platform. The state advances once per pixel in row order.
      seed = seed * 1664525u + 1013904223u;
      // The top bits of the state become signed noise: with noise_bits 4 the shift leaves 0..15
      // and subtracting 8 gives -8..7. Zero bits is handled apart, because shifting a 32-bit value
      // by 32 is undefined.
      const int noise = noise_bits == 0 ? 0 : static_cast<int>(seed >> (32 - noise_bits)) - (1 << (noise_bits - 1));
      std::uint8_t* p = &img.rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      // The edge region is the upper right part, where green jumps to 230. For 33x20 that is x
      // from 17 and y below 6.
      const bool edge = x > w / 2 && y < h / 3;
      // Clamping comes before the narrowing cast: at x = 0 the ramp is 0 and noise of -8 would
      // otherwise wrap round to 248.
      p[0] = static_cast<std::uint8_t>(std::clamp<int>(static_cast<int>(x * 255 / w) + noise, 0, 255));
      p[1] = static_cast<std::uint8_t>(std::clamp<int>((edge ? 230 : static_cast<int>(y * 200 / h)) + noise, 0, 255));
      // Blue takes no noise. It is a sawtooth along the diagonals: x + y = 85 gives 255 / 2 + 60 =
      // 187, and 86 wraps to 2 / 2 + 60 = 61, which makes a second kind of hard edge.
      p[2] = static_cast<std::uint8_t>(std::clamp<int>(static_cast<int>((x + y) * 3 % 256) / 2 + 60, 0, 255));
      p[3] = 255;
    }
  }
  return img;
}

// The trellis argument switches three fields together, so a test that wants to isolate one of them
// must set it on the struct itself. The bool can express just 4:2:0 (1) or 4:4:4 (0); callers that
// want 4:2:2 overwrite subsample_chroma with 2. Fields not named here keep their defaults.
JpegEncodeSettings settings(std::uint8_t quality, bool subsample, bool trellis, bool optimize = false) {
  JpegEncodeSettings s;
  s.quality = quality;
  s.subsample_chroma = subsample ? 1 : 0;
  s.trellis = trellis ? 1 : 0;
  s.preserve_texture = trellis ? 1 : 0;
  s.smooth_tables = trellis ? 1 : 0;
  s.optimize_huffman = optimize ? 1 : 0;
  return s;
}

// The source steps by four bytes and the decoded picture by three, so alpha is left out. A mean
// squared error of 1 gives about 48.1 dB. Identical pictures return 99 instead of dividing by
// zero. The decoded picture must be at least as large as the source.
double psnr(const DecodedImage& src, const LibjpegImage& dec) {
  double se = 0;
  const std::size_t n = src.pixel_count();
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t c = 0; c < 3; ++c) {
      const double d = double(src.rgba[i * 4 + c]) - double(dec.pixels[i * 3 + c]);
      se += d * d;
    }
  }
  const double mse = se / double(n * 3);
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Marker segments before the first SOS: (marker, payload).
std::vector<std::pair<std::uint8_t, Bytes>> segments(const Bytes& jpg) {
  std::vector<std::pair<std::uint8_t, Bytes>> out;
  // The walk starts after the two SOI bytes and needs four more for a marker and its length, so an
  // empty buffer gives an empty list.
  for (std::size_t pos = 2; pos + 4 <= jpg.size();) {
    const std::uint8_t marker = jpg[pos + 1];
    // The stored length counts its own two bytes but not the marker. With length 16 the payload is
    // 14 bytes, from pos + 4 up to pos + 18, and the next marker stands at pos + 18.
    const std::size_t len = (jpg[pos + 2] << 8) | jpg[pos + 3];
    out.push_back({marker, Bytes(jpg.begin() + pos + 4, jpg.begin() + pos + 2 + len)});
    // Entropy coded data follows SOS without a length, so the walk cannot go on. The SOS header
    // itself is already in the list.
    if (marker == 0xDA) break;
    pos += 2 + len;
  }
  return out;
}

// ---- tests ----

TEST(JpegEncoder, HeaderAndFrameBytes) {
  // Neither 33 nor 20 is a multiple of 8, so the frame header has to carry the real size and not
  // the padded one.
  const DecodedImage img = test_image(33, 20);
  const Bytes prefix = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46,
                        0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
  for (bool subsample : {true, false}) {
    auto jpg = encode(img, std::nullopt, settings(80, subsample, false));
    ASSERT_TRUE(jpg) << jpg.error().describe();
    // This keeps both the prefix comparison and the two reads at the end of the file inside the
    // buffer.
    ASSERT_GT(jpg->size(), prefix.size() + 2);
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), jpg->begin()));
    EXPECT_EQ((*jpg)[jpg->size() - 2], 0xFF);
    EXPECT_EQ((*jpg)[jpg->size() - 1], 0xD9);

    const auto segs = segments(*jpg);
    std::vector<std::uint8_t> markers;
    for (const auto& s : segs) markers.push_back(s.first);
    // The checks below index into this list, so they depend on this order: one DQT holding both
    // tables, and no APP2 because no profile was passed.
    EXPECT_EQ(markers, (std::vector<std::uint8_t>{0xE0, 0xDB, 0xC0, 0xC4, 0xDA}));

    const QuantTables tables = quant_tables(80, false);
    // A DQT payload is a table id byte followed by 64 entries in zigzag order. The encoder's
    // tables are in natural order, so file position k takes entry ZIGZAG_TO_NATURAL[k]. Two tables
    // make 2 * 65 = 130 bytes.
    Bytes dqt = {0x00};
    for (std::size_t k = 0; k < 64; ++k) dqt.push_back(static_cast<std::uint8_t>(tables.luma[ZIGZAG_TO_NATURAL[k]]));
    dqt.push_back(0x01);
    for (std::size_t k = 0; k < 64; ++k) dqt.push_back(static_cast<std::uint8_t>(tables.chroma[ZIGZAG_TO_NATURAL[k]]));
    EXPECT_EQ(segs[1].second, dqt);

    // Height comes before width. The two variants differ in one byte, the luma sampling factors:
    // 0x22 for halved chroma and 0x11 for full chroma.
    const Bytes sof = subsample
                          ? Bytes{0x08, 0x00, 20, 0x00, 33, 0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01}
                          : Bytes{0x08, 0x00, 20, 0x00, 33, 0x03, 0x01, 0x11, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
    EXPECT_EQ(segs[2].second, sof);
    EXPECT_EQ(segs[4].second, (Bytes{0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00}));
    EXPECT_FALSE(is_progressive(*jpg));
  }
}

// Our tables at 4:4:4 without chroma tuning are the IJG-scaled ones libjpeg writes itself.
TEST(JpegEncoder, QuantTablesMatchLibjpeg) {
  KELVANE_REQUIRE_TOOLS("cjpeg");
  test::TempDir dir;
  // The pixel data is 8 * 8 * 3 = 192 equal bytes. Its content is of no importance, since
  // quantisation tables depend on the quality alone.
  const std::string ppm = "P6\n8 8\n255\n" + std::string(192, '\x40');
  test::write_file(dir / "in.ppm", ByteView(reinterpret_cast<const std::uint8_t*>(ppm.data()), ppm.size()));
  const DecodedImage img = test_image(8, 8);
  // The IJG scale changes formula at 50: 5000 / q below it and 200 - 2q from there on, so 49, 50
  // and 51 give 102, 100 and 98 percent. Quality 1 pushes entries into the upper limit and 100
  // brings them all down to 1.
  for (int q : {1, 5, 20, 49, 50, 51, 80, 97, 100}) {
    // The -baseline switch caps entries at 255, so that libjpeg writes 8-bit tables at the lowest
    // qualities too.
    auto run = test::run_tool({"cjpeg", "-baseline", "-quality", std::to_string(q), "-outfile",
                               (dir / "ref.jpg").string(), (dir / "in.ppm").string()});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    auto theirs = segments(test::read_file(dir / "ref.jpg"));
    auto ours = segments(*encode(img, std::nullopt, settings(static_cast<std::uint8_t>(q), false, false)));
    // libjpeg writes one DQT segment per table while this encoder puts both in one. Joining the
    // payloads makes the two layouts comparable.
    auto dqt = [](const auto& segs) {
      Bytes all;
      for (const auto& [m, p] : segs) {
        if (m == 0xDB) all.insert(all.end(), p.begin(), p.end());
      }
      return all;
    };
    EXPECT_EQ(dqt(ours), dqt(theirs)) << "quality " << q;
  }
}

TEST(JpegEncoder, InputChecks) {
  // The first row breaks two rules at once, zero width and a height above 65535, and expects the
  // message for the empty image. That fixes the order of the checks: zero size first, then the
  // limit.
  struct Case {
    std::uint32_t w, h;
    const char* message;  // null: accepted
  } cases[] = {
      {0, 70000, "空图像（0 尺寸）不可编码"},
      {5, 0, "空图像（0 尺寸）不可编码"},
      {65536, 1, "JPEG 边长上限 65535（SOF0 u16），超限应由 pipeline 预先拦截"},
      {1, 65536, "JPEG 边长上限 65535（SOF0 u16），超限应由 pipeline 预先拦截"},
      {65535, 1, nullptr},
  };
  for (const auto& c : cases) {
    DecodedImage img;
    img.width = c.w;
    img.height = c.h;
    // Refused sizes come with an empty buffer. For 65536x1 the expected message is the one about
    // the side limit, so the size has to be judged before the buffer length.
    img.rgba.assign(c.message ? 0 : static_cast<std::size_t>(c.w) * c.h * 4, 128);
    auto r = encode(img, std::nullopt, settings(75, true, false));
    if (c.message) {
      ASSERT_FALSE(r) << c.w << "x" << c.h;
      EXPECT_EQ(r.error().kind, EngineError::Kind::Encode);
      EXPECT_EQ(r.error().message(), c.message);
    } else {
      ASSERT_TRUE(r) << r.error().describe();
      // libjpeg refuses sides above 65500, so the frame header is checked instead.
      const auto segs = segments(*r);
      ASSERT_EQ(segs[2].first, 0xC0);
      // Bytes 3 and 4 of the SOF payload are the width, after one precision byte and two height
      // bytes. For 65535 both are 0xFF.
      EXPECT_EQ(segs[2].second[3], c.w >> 8);
      EXPECT_EQ(segs[2].second[4], c.w & 0xFF);
    }
  }
  // A buffer shorter than the caller promised is refused rather than read past its end.
  DecodedImage short_img = test_image(10, 10);
  // 10 x 10 pixels need 400 bytes, so this is one byte short.
  short_img.rgba.resize(399);
  auto r = encode(short_img, std::nullopt, settings(75, false, false));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, EngineError::Kind::Encode);
}

TEST(JpegEncoder, BlockGeometry) {
  // The four sums are 120, 180, 300 and 360, all divisible by 4, so the expected values do not
  // depend on how halves are rounded. At the odd sides the last column and row are paired with
  // themselves.
  const Plane half = downsample_2x2(Bytes{10, 20, 30, 40, 50, 60, 70, 80, 90}, 3, 3);
  EXPECT_EQ(half.width, 2u);
  EXPECT_EQ(half.height, 2u);
  // (10+20+40+50+2)>>2, (30+30+60+60+2)>>2, (70+80+70+80+2)>>2, (90*4+2)>>2
  EXPECT_EQ(half.samples, (Bytes{30, 45, 75, 90}));

  // Block counts follow from whole MCUs. At 17x17 with halved chroma there are 2 x 2 MCUs of 6
  // blocks, which is 24, and chroma is 9 wide; with full chroma there are 3 x 3 MCUs of 3 blocks,
  // which is 27. A single pixel still fills one MCU.
  struct Case {
    std::uint32_t w, h;
    bool subsample;
    std::size_t blocks;
    std::uint32_t chroma_side;
  } cases[] = {{1, 1, false, 3, 1}, {1, 1, true, 6, 1}, {17, 17, true, 24, 9}, {17, 17, false, 27, 17}};
  const std::array<Divisors, 2> divisors{aan_divisors(BASE_LUMA), aan_divisors(BASE_CHROMA)};
  for (const auto& c : cases) {
    const Bytes plane(static_cast<std::size_t>(c.w) * c.h, 99);
    const std::uint8_t f = c.subsample ? 2 : 1;
    const Plane chroma = c.subsample ? downsample_2x2(plane, c.w, c.h) : Plane{plane, c.w, c.h};
    EXPECT_EQ(chroma.width, c.chroma_side);
    // The numbers after each plane are its own width and height, its two sampling factors, and the
    // index into the divisors: 0 for luma, 1 for both chroma planes.
    std::vector<JpegComponent> comps = {{plane, c.w, c.h, f, f, 0},
                                        {chroma.samples, chroma.width, chroma.height, 1, 1, 1},
                                        {chroma.samples, chroma.width, chroma.height, 1, 1, 1}};
    const std::uint32_t mcu = 8u * f;
    const std::uint32_t cols = (c.w + mcu - 1) / mcu, rows = (c.h + mcu - 1) / mcu;
    const std::uint32_t per_mcu = c.subsample ? 6 : 3;
    const auto blocks = quantize_blocks(cols, rows, per_mcu, comps, divisors, {}, nullptr, 1);
    EXPECT_EQ(blocks.size(), c.blocks) << c.w << (c.subsample ? " 4:2:0" : " 4:4:4");
    for (const auto& b : blocks) {  // flat planes with repeated edges: no AC anywhere
      for (std::size_t k = 1; k < 64; ++k) ASSERT_EQ(b.coef[k], 0);
    }
    const ProgressiveLayout layout = progressive_layout(comps, cols, rows);
    EXPECT_EQ(layout.blocks_per_mcu, per_mcu);
    // This counts the blocks that cover the real width, without MCU padding. At 17 wide it is 3,
    // although two 4:2:0 MCUs hold 4 luma blocks across.
    EXPECT_EQ(layout.components[0].blocks_across, (c.w + 7) / 8);
    // The offset is the number of blocks ahead of this component inside an MCU: four luma and one
    // chroma make 5, or one of each make 2.
    EXPECT_EQ(layout.components[2].mcu_offset, c.subsample ? 5u : 2u);
  }
}

// Averaging chroma keeps the plane's mean: halves are rounded up and down in turn, where rounding
// every half up lifted each sample by 1/8 (2x2) or 1/4 (2x1) on average, a colour cast over the whole
// picture. Noise planes give every remainder of the sums; at odd sides the last row or column is
// paired with itself, as it is in the file.
TEST(JpegEncoder, ChromaAveragesKeepTheMean) {
  // The output sizes are half the input rounded up, so 63 gives 32 and 61 gives 31. The 2x1 form
  // halves the width and leaves the height alone.
  struct Case {
    const char* name;
    Plane (*halve)(ByteView, std::uint32_t, std::uint32_t);
    std::uint32_t w, h;
    std::uint32_t out_w, out_h;
  } cases[] = {{"2x2", downsample_2x2, 64, 64, 32, 32},
               {"2x2 odd", downsample_2x2, 63, 61, 32, 31},
               {"2x1", downsample_2x1, 64, 64, 32, 64},
               {"2x1 odd", downsample_2x1, 63, 5, 32, 5}};
  for (const Case& c : cases) {
    Bytes plane(std::size_t{c.w} * c.h);
    std::uint32_t seed = c.w * 31 + c.h;
    for (auto& v : plane) v = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    const Plane half = c.halve(plane, c.w, c.h);
    ASSERT_EQ(half.width, c.out_w) << c.name;
    ASSERT_EQ(half.height, c.out_h) << c.name;
    // The exact mean of the averages, from the source samples.
    const bool rows = half.height != c.h;
    double exact = 0.0;
    double got = 0.0;
    for (std::uint32_t i = 0; i < half.height; ++i) {
      for (std::uint32_t j = 0; j < half.width; ++j) {
        // The min repeats the last column at odd widths: for width 63 and j = 31, x0 and x1 are
        // both 62.
        const std::uint32_t x0 = 2 * j, x1 = std::min(2 * j + 1, c.w - 1);
        const std::uint32_t y0 = rows ? 2 * i : i, y1 = rows ? std::min(2 * i + 1, c.h - 1) : i;
        exact += (plane[y0 * c.w + x0] + plane[y0 * c.w + x1] + plane[y1 * c.w + x0] + plane[y1 * c.w + x1]) / 4.0;
        got += half.samples[std::size_t{i} * half.width + j];
        // Each sample is its cell's average to within a half.
        const double cell =
            (plane[y0 * c.w + x0] + plane[y0 * c.w + x1] + plane[y1 * c.w + x0] + plane[y1 * c.w + x1]) / 4.0;
        ASSERT_LE(std::fabs(half.samples[std::size_t{i} * half.width + j] - cell), 0.5)
            << c.name << " " << i << "," << j;
      }
    }
    const double n = double(half.width) * half.height;
    // Rounding every half up would shift the mean by at least 0.125, well outside this tolerance,
    // while alternating rounding leaves it close to zero.
    EXPECT_NEAR(got / n, exact / n, 0.03) << c.name;
  }
}

TEST(JpegEncoder, IccChunking) {
  const DecodedImage img = test_image(16, 16);
  // Collects the APP2 payloads in file order, which is the order the sequence numbers are checked
  // in.
  auto app2 = [](const Bytes& jpg) {
    std::vector<Bytes> out;
    for (auto& [m, p] : segments(jpg)) {
      if (m == 0xE2) out.push_back(p);
    }
    return out;
  };
  // The explicit length keeps the terminating zero as part of the tag; building the string from
  // the literal alone would stop at it.
  const std::string tag("ICC_PROFILE\0", 12);
  // A segment length of at most 65535 leaves 65519 bytes of profile after the 2 length bytes and
  // the 14 byte chunk header. The sizes give one full chunk, a second chunk of a single byte, and
  // four chunks with 7 bytes in the last.
  for (std::size_t size : {std::size_t{65519}, std::size_t{65520}, std::size_t{3 * 65519 + 7}}) {
    Bytes icc(size);
    // i * 31 alone repeats every 256 bytes. Adding i / 256 breaks that period, so data shifted or
    // swapped by whole periods would still show up.
    for (std::size_t i = 0; i < size; ++i) icc[i] = static_cast<std::uint8_t>(i * 31 + i / 256);
    auto jpg = encode(img, icc, settings(75, true, false));
    ASSERT_TRUE(jpg) << jpg.error().describe();
    const auto chunks = app2(*jpg);
    const std::size_t count = (size + 65518) / 65519;
    ASSERT_EQ(chunks.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(std::string(chunks[i].begin(), chunks[i].begin() + 12), tag);
      // Sequence numbers start at 1, and byte 13 repeats the total in every chunk.
      EXPECT_EQ(chunks[i][12], i + 1);
      EXPECT_EQ(chunks[i][13], count);
      EXPECT_EQ(chunks[i].size() - 14, i + 1 < count ? 65519 : size - 65519 * (count - 1));
    }
    const auto dec = libjpeg_decode(*jpg);
    ASSERT_TRUE(dec.has_value());
    EXPECT_EQ(dec->icc, icc);
  }
  // An empty profile counts as no profile: the encode succeeds and writes no APP2 at all.
  auto none = encode(img, Bytes{}, settings(75, true, false));
  ASSERT_TRUE(none);
  EXPECT_TRUE(app2(*none).empty());

  // Too long for 255 chunks: refused instead of written truncated.
  auto too_long = encode(img, Bytes(255 * 65519 + 1, 7), settings(75, true, false));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().kind, EngineError::Kind::Encode);
  // The longest profile that fits, 16707345 bytes, fills 255 chunks exactly, the largest count
  // that one byte can hold.
  EXPECT_TRUE(encode(img, Bytes(255 * 65519, 7), settings(75, true, false)));
}

// A spread of qualities, both chroma layouts and both quantisers, checked by djpeg, jpeginfo and
// libjpeg's pixels.
TEST(JpegEncoder, QualitySweepDecodesEverywhere) {
  test::TempDir dir;
  // 61 and 47 are not multiples of 8, so every sampling layout has padded blocks on both sides.
  const DecodedImage img = test_image(61, 47);
  std::vector<std::string> files;
  for (bool trellis : {false, true}) {
    for (std::uint8_t sampling : {1, 2, 0}) {  // 4:2:0, 4:2:2, 4:4:4
      const bool subsample = sampling != 0;
      double last_psnr = 0;
      for (int q : {1, 10, 25, 50, 75, 90, 95, 100}) {
        // Even qualities use optimised Huffman tables and odd ones the standard tables, so both
        // kinds reach the decoders without another loop.
        JpegEncodeSettings s = settings(static_cast<std::uint8_t>(q), subsample, trellis, q % 2 == 0);
        s.subsample_chroma = sampling;
        auto jpg = encode(img, std::nullopt, s);
        ASSERT_TRUE(jpg) << jpg.error().describe();
        const auto dec = libjpeg_decode(*jpg);
        ASSERT_TRUE(dec.has_value()) << q;
        ASSERT_EQ(dec->width, 61u);
        ASSERT_EQ(dec->height, 47u);
        const double p = psnr(img, *dec);
        // PSNR should climb with quality within one layout and quantiser; half a decibel of slack
        // allows for small dips. The first quality is compared with 0.
        EXPECT_GT(p, last_psnr - 0.5) << "quality " << q << " trellis " << trellis;
        last_psnr = p;
        if (q >= 90) {
          // Averaged chroma loses detail that no finer quantisation brings back, so its floor is 6
          // dB lower than that of 4:4:4.
          EXPECT_GT(p, subsample ? 28.0 : 34.0) << q;
        }
        // Quality, quantiser and sampling all go into the name, so the 48 files do not overwrite
        // one another before the tools read them.
        const std::string name =
            "q" + std::to_string(q) + (trellis ? "t" : "p") + "s" + std::to_string(sampling) + ".jpg";
        test::write_file(dir / name, *jpg);
        files.push_back((dir / name).string());
      }
    }
  }
  // The tools are asked for after the loop, so the in-process libjpeg checks have run by then
  // whether or not the tools exist.
  KELVANE_REQUIRE_TOOLS("djpeg", "jpeginfo");
  std::vector<std::string> check = {"jpeginfo", "-c"};
  check.insert(check.end(), files.begin(), files.end());
  auto info = test::run_tool(check);
  EXPECT_EQ(info.exit_code, 0) << info.output;
  EXPECT_EQ(info.output.find("ERROR"), std::string::npos) << info.output;
  EXPECT_EQ(info.output.find("WARNING"), std::string::npos) << info.output;
  for (const auto& f : files) {
    auto run = test::run_tool({"djpeg", "-outfile", (dir / "out.ppm").string(), f});
    EXPECT_EQ(run.exit_code, 0) << f << run.output;
    EXPECT_EQ(run.output, "") << f;  // libjpeg warnings (corrupt data) would show here
  }
}

// Optimised tables change only the entropy coding, never the pixels.
TEST(JpegEncoder, OptimizedHuffmanKeepsPixels) {
  const DecodedImage img = test_image(70, 53, 9);
  for (bool trellis : {false, true}) {
    for (bool subsample : {true, false}) {
      for (int q : {20, 85, 100}) {
        auto plain = encode(img, std::nullopt, settings(static_cast<std::uint8_t>(q), subsample, trellis, false));
        auto opt = encode(img, std::nullopt, settings(static_cast<std::uint8_t>(q), subsample, trellis, true));
        ASSERT_TRUE(plain && opt);
        EXPECT_LT(opt->size(), plain->size());
        // Exact equality is right here because both files should hold the same coefficients. With
        // the trellis on, it also shows that optimize_huffman does not influence which
        // coefficients the quantiser picks.
        const auto a = libjpeg_decode(*plain), b = libjpeg_decode(*opt);
        ASSERT_TRUE(a.has_value() && b.has_value());
        EXPECT_EQ(a->pixels, b->pixels) << "quality " << q;
      }
    }
  }
}

TEST(JpegEncoder, SecondTrellisPassDecodes) {
  const DecodedImage img = test_image(64, 48, 3);
  JpegEncodeSettings s = settings(70, true, true, true);
  auto one = encode(img, std::nullopt, s);
  // The same settings are reused with this one field changed, so a difference between the files
  // comes from the second pass alone.
  s.trellis_second_pass = 1;
  auto two = encode(img, std::nullopt, s);
  ASSERT_TRUE(one && two);
  const auto dec = libjpeg_decode(*two);
  ASSERT_TRUE(dec.has_value());
  EXPECT_GT(psnr(img, *dec), 28.0);
  EXPECT_NE(*one, *two);  // the rates did change
}

TEST(JpegEncoder, TrellisShrinksFiles) {
  const DecodedImage img = test_image(96, 64, 5);
  for (int q : {50, 90}) {
    JpegEncodeSettings s = settings(static_cast<std::uint8_t>(q), true, false, true);
    auto plain = encode(img, std::nullopt, s);
    // Set directly and not through settings(), which would switch preserve_texture and
    // smooth_tables as well. The size difference then belongs to the trellis alone.
    s.trellis = 1;
    auto trellis = encode(img, std::nullopt, s);
    ASSERT_TRUE(plain && trellis);
    EXPECT_LT(trellis->size(), plain->size()) << q;
  }
}

// Enough blocks for eight workers: the bytes must not depend on the worker count.
TEST(JpegEncoder, SameBytesWithOneAndEightWorkers) {
  const DecodedImage img = test_image(800, 800, 11);  // 4:4:4: 30000 blocks
  JpegEncodeSettings s = settings(80, false, true, true);
  s.trellis_second_pass = 1;
  auto one = encode(img, std::nullopt, s, 1);
  auto eight = encode(img, std::nullopt, s, 8);
  // At 4:4:4 there are 100 MCU rows, which three workers cannot share evenly, so unequal portions
  // are covered too.
  auto three = encode(img, std::nullopt, s, 3);
  ASSERT_TRUE(one && eight && three);
  EXPECT_EQ(*one, *eight);
  EXPECT_EQ(*one, *three);
  // The progressive scans are counted side by side as well.
  s.progressive = 1;
  auto serial = encode(img, std::nullopt, s, 1);
  auto shared = encode(img, std::nullopt, s, 5);
  ASSERT_TRUE(serial && shared);
  EXPECT_TRUE(is_progressive(*serial));
  EXPECT_EQ(*serial, *shared);
}

// Quantising straight from the pixels, an MCU row at a time, gives the blocks of quantising whole
// Y, Cb and Cr planes (each pixel converted, chroma then averaged 2x2 or 2x1), at odd sizes whose last MCU
// row and column repeat edge samples, with and without the trellis, on one worker and on several.
TEST(JpegEncoder, PictureQuantisationMatchesWholePlanes) {
  // The conversions add 0.5 and this cast truncates, which together round to nearest. The clamp is
  // needed at the top: pure blue gives Cb = 127.5 + 128.5 = 256, which does not fit a byte.
  auto byte = [](float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f)); };
  const QuantTables tables = quant_tables(70, true);
  const std::array<Divisors, 2> divisors{aan_divisors(tables.luma), aan_divisors(tables.chroma)};
  // The chroma weights take the quality recorded in the tables and not the 70 asked for, so that
  // they belong to the chroma table in use.
  const std::array<Weights, 2> weights{default_weights(tables.luma, *tables.luma_base, 70),
                                       default_weights(tables.chroma, *tables.chroma_base, tables.chroma_quality)};
  const TrellisSetup setup = trellis_setup(tables, weights, std_ac_luma(), std_ac_chroma(), true);
  // Sizes are chosen around the MCU grid: a lone pixel, one past a multiple of 16 or 8, an exact
  // width with a height one over, and a picture large enough to give several workers rows of their
  // own.
  struct Case {
    std::uint32_t w, h;
  } cases[] = {{1, 1}, {17, 9}, {37, 29}, {16, 33}, {643, 491}};
  for (const Case& c : cases) {
    const DecodedImage img = test_image(c.w, c.h, c.w + c.h);
    const std::size_t pixels = img.pixel_count();
    Bytes y(pixels), cb(pixels), cr(pixels);
    for (std::size_t i = 0; i < pixels; ++i) {
      const float r = img.rgba[4 * i], g = img.rgba[4 * i + 1], b = img.rgba[4 * i + 2];
      y[i] = byte(0.299f * r + 0.587f * g + 0.114f * b + 0.5f);
      cb[i] = byte(-0.168736f * r - 0.331264f * g + 0.5f * b + 128.0f + 0.5f);
      cr[i] = byte(0.5f * r - 0.418688f * g - 0.081312f * b + 128.0f + 0.5f);
    }
    for (std::uint8_t sampling : {1, 2, 0}) {  // 4:2:0, 4:2:2, 4:4:4
      // f is the horizontal and fv the vertical luma factor. They differ in the 4:2:2 case alone,
      // 2 and 1.
      const std::uint8_t f = sampling != 0 ? 2 : 1;
      const std::uint8_t fv = sampling == 1 ? 2 : 1;
      auto halve = [&](const Bytes& plane) {
        return sampling == 1   ? downsample_2x2(plane, c.w, c.h)
               : sampling == 2 ? downsample_2x1(plane, c.w, c.h)
                               : Plane{plane, c.w, c.h};
      };
      const Plane pb = halve(cb);
      const Plane pr = halve(cr);
      const std::vector<JpegComponent> planes = {{y, c.w, c.h, f, fv, 0},
                                                 {pb.samples, pb.width, pb.height, 1, 1, 1},
                                                 {pr.samples, pr.width, pr.height, 1, 1, 1}};
      // The shapes keep the sizes, factors and table indices but lose their samples, so blocks
      // that match can only have come from the RGBA pixels.
      std::vector<JpegComponent> shapes = planes;
      for (JpegComponent& comp : shapes) comp.plane = Bytes();
      // Both counts round up to whole MCUs. For 37x29 at 4:2:2 an MCU is 16x8, giving 3 columns
      // and 4 rows, with 2 * 1 + 2 = 4 blocks in each.
      const std::uint32_t cols = (c.w + 8u * f - 1) / (8u * f), rows = (c.h + 8u * fv - 1) / (8u * fv);
      const std::uint32_t per_mcu = std::uint32_t{f} * fv + 2;
      for (bool trellis : {false, true}) {
        const DcTrellisParams no_dc;
        const DcTrellisParams& dc = trellis ? setup.dc : no_dc;
        const TrellisParams* params = trellis ? &setup.params : nullptr;
        // The whole-plane result on one worker is the reference, and it also supplies the block
        // count that the picture path must return.
        const auto expected = quantize_blocks(cols, rows, per_mcu, planes, divisors, dc, params, 1);
        for (std::size_t processors : {std::size_t{1}, std::size_t{3}}) {
          std::vector<QuantizedBlock> got(expected.size() + 1);
          got.back().coef[5] = 77;  // beyond the picture's blocks: left alone
          ASSERT_EQ(quantize_picture_into(img, shapes, divisors, dc, params, processors, got), expected.size());
          EXPECT_EQ(got.back().coef[5], 77);
          // Mismatches are counted and reported once per combination, since a failure per block
          // could print thousands of lines.
          std::size_t differing = 0;
          for (std::size_t i = 0; i < expected.size(); ++i) {
            differing += (got[i].coef != expected[i].coef || got[i].c0 != expected[i].c0) ? 1 : 0;
          }
          EXPECT_EQ(differing, 0u) << c.w << "x" << c.h << " sampling " << int{sampling} << (trellis ? " trellis" : "")
                                   << " on " << processors;
        }
      }
      // Components that are not an encode's three, or pixels too few for the size, make no blocks.
      std::vector<QuantizedBlock> room(std::size_t{cols} * rows * per_mcu + 1);
      EXPECT_EQ(quantize_picture_into(img, std::span(shapes).first(2), divisors, {}, nullptr, 1, room), 0u);
      DecodedImage short_image = img;
      // Even a single missing byte makes the picture too short for its stated size.
      short_image.rgba.pop_back();
      EXPECT_EQ(quantize_picture_into(short_image, shapes, divisors, {}, nullptr, 1, room), 0u);
    }
  }
}

// With keep_baseline, a progressive file leaves its baseline form in the scratch: the very bytes of
// the same encode with the progressive form off. Baseline files, and encodes without the flag,
// leave it empty, and each encode replaces the one before.
TEST(JpegEncoder, ProgressiveFileLeavesItsBaselineForm) {
  const DecodedImage img = test_image(320, 240, 3);
  // The profile is there so that the kept baseline form has to include the APP2 segment as well as
  // the scan.
  const Bytes icc(3000, 0x42);
  int progressive_files = 0;
  for (bool subsample : {true, false}) {
    JpegEncodeSettings s = settings(85, subsample, true, true);
    // This must be encoded before progressive is set, as it is the file the scratch is compared
    // with.
    auto baseline = encode(img, icc, s, 2);
    s.progressive = 1;
    EncodeScratch scratch;
    scratch.keep_baseline = true;
    auto file = encode(img, icc, s, 2, &scratch);
    ASSERT_TRUE(baseline && file);
    ASSERT_TRUE(is_progressive(*file));
    ++progressive_files;
    EXPECT_EQ(scratch.baseline, *baseline) << (subsample ? "4:2:0" : "4:4:4");
    // The scratch still holds the baseline of the previous encode, so finding it empty afterwards
    // shows that an encode without the flag clears it.
    scratch.keep_baseline = false;
    ASSERT_TRUE(encode(img, icc, s, 2, &scratch));
    EXPECT_TRUE(scratch.baseline.empty());
  }
  EXPECT_EQ(progressive_files, 2);
  // A single block stays baseline: nothing to keep.
  JpegEncodeSettings tiny = settings(75, false, false, true);
  tiny.progressive = 1;
  EncodeScratch scratch;
  scratch.keep_baseline = true;
  // Filled beforehand, so that the final emptiness check cannot pass merely because nothing was
  // ever stored.
  scratch.baseline = Bytes(10, 1);
  auto small = encode(test_image(8, 8), std::nullopt, tiny, 1, &scratch);
  ASSERT_TRUE(small);
  EXPECT_FALSE(is_progressive(*small));
  EXPECT_TRUE(scratch.baseline.empty());
}

// With restart_rows, files that are only decoded restart at every MCU row and keep their pixels,
// their bytes the same on any worker count; a file that may become progressive keeps its bytes, and
// with keep_baseline leaves a restarting twin with its pixels, whichever form it took.
TEST(JpegEncoder, RestartRowsKeepFilesAndPixels) {
  const DecodedImage img = test_image(517, 333, 8);
  int progressive_files = 0, baseline_files = 0;
  for (bool subsample : {true, false}) {
    const JpegEncodeSettings search = settings(80, subsample, true);
    EncodeScratch scratch;
    scratch.restart_rows = true;
    scratch.keep_baseline = true;
    auto restarting = encode(img, std::nullopt, search, 4, &scratch);
    auto plain = encode(img, std::nullopt, search, 1);
    ASSERT_TRUE(restarting && plain);
    EXPECT_TRUE(scratch.baseline.empty());  // the file itself restarts
    EncodeScratch alone;
    alone.restart_rows = true;
    // A separate scratch and one worker instead of four must give the same restarting file.
    EXPECT_EQ(encode(img, std::nullopt, search, 1, &alone), restarting);
    const auto seg = segments(*restarting);
    const auto dri = std::find_if(seg.begin(), seg.end(), [](const auto& s) { return s.first == 0xDD; });
    ASSERT_NE(dri, seg.end());
    // The restart interval is one MCU row, stored as a big-endian 16-bit count: 517 pixels need 33
    // MCUs of 16 or 65 of 8.
    EXPECT_EQ(dri->second, (Bytes{0, static_cast<std::uint8_t>(subsample ? 33 : 65)}));
    auto restarted_pixels = libjpeg_decode(*restarting);
    auto plain_pixels = libjpeg_decode(*plain);
    ASSERT_TRUE(restarted_pixels && plain_pixels);
    EXPECT_TRUE(restarted_pixels->pixels == plain_pixels->pixels);

    // Full-size settings: a tiny 8x8 picture stays baseline, the larger one goes progressive.
    for (const DecodedImage* picture : {&img, static_cast<const DecodedImage*>(nullptr)}) {
      const DecodedImage tiny = test_image(24, 16, 2);
      const DecodedImage& p = picture ? *picture : tiny;
      JpegEncodeSettings full = settings(90, subsample, true, true);
      full.progressive = 1;
      // The scratch comes straight from the encode above with both flags still set, while the
      // encode after it has none. Equal files therefore show that the flags touch the twin and not
      // the file itself.
      auto kept = encode(p, std::nullopt, full, 4, &scratch);
      auto fresh = encode(p, std::nullopt, full, 1);
      ASSERT_TRUE(kept && fresh) << (kept ? fresh.error().describe() : kept.error().describe());
      EXPECT_EQ(*kept, *fresh);
      (is_progressive(*kept) ? progressive_files : baseline_files)++;
      const auto twin_seg = segments(scratch.baseline);
      EXPECT_TRUE(std::any_of(twin_seg.begin(), twin_seg.end(), [](const auto& s) { return s.first == 0xDD; }));
      auto twin_pixels = libjpeg_decode(scratch.baseline);
      auto file_pixels = libjpeg_decode(*kept);
      ASSERT_TRUE(twin_pixels && file_pixels);
      EXPECT_TRUE(twin_pixels->pixels == file_pixels->pixels);
    }
  }
  // One picture of each form per chroma layout; without these counts the loop could pass while
  // covering just one of the two forms.
  EXPECT_EQ(progressive_files, 2);
  EXPECT_EQ(baseline_files, 2);
}

// Encodes that share one scratch give the bytes of encodes on their own, whatever the size before
// them and whatever the store held in between (the JPEG path decodes candidates into it).
TEST(JpegEncoder, SharedScratchMatchesFreshEncodes) {
  struct Case {
    std::uint32_t w, h, seed;
    JpegEncodeSettings s;
    std::size_t lent;  // bytes of a foreign buffer put in the store before this encode (0: none)
  };
  JpegEncodeSettings second = settings(70, true, true, true);
  second.trellis_second_pass = 1;
  JpegEncodeSettings progressive = settings(90, false, true, true);
  progressive.progressive = 1;
  // Sizes shrink, grow back and repeat, and the settings change between neighbours, so leftovers
  // of a larger or differently configured encode would show. The third and fourth rows use the
  // same picture with different settings.
  const Case cases[] = {
      {300, 200, 1, settings(80, true, true), 0},
      {96, 64, 2, settings(60, false, true), 0},
      {300, 200, 3, settings(80, true, true), 0},
      {300, 200, 3, second, 300 * 200 * 4},
      {301, 199, 4, progressive, 1000},
      {17, 9, 5, settings(40, true, false), 0},
      {640, 480, 6, settings(85, false, false), 64},
      {640, 480, 7, settings(85, true, true), 0},
  };
  EncodeScratch scratch;
  for (const Case& c : cases) {
    const DecodedImage img = test_image(c.w, c.h, c.seed);
    // This replaces both the content and the size of the store. 300 * 200 * 4 matches a decoded
    // RGBA picture, while 1000 and 64 bytes are far too few for the encode that follows, so the
    // store has to grow again.
    if (c.lent > 0) scratch.store.assign(c.lent, 0xA5);
    auto shared = encode(img, std::nullopt, c.s, 3, &scratch);
    auto alone = encode(img, std::nullopt, c.s, 3);
    ASSERT_TRUE(shared && alone);
    EXPECT_TRUE(*shared == *alone) << c.w << "x" << c.h << " q" << int(c.s.quality);
    // Garbage where the next encode's blocks go must not reach it.
    std::fill(scratch.store.begin(), scratch.store.end(), 0x5A);
  }
}

// The progressive form carries the same coefficients: libjpeg must give the baseline's pixels.
TEST(JpegEncoder, ProgressiveDecodesToBaselinePixels) {
  // Missing tools turn off just the command line part of the loop; the pixel comparison through
  // libjpeg runs regardless.
  const bool tools = test::have_tool("djpeg") && test::have_tool("jpeginfo");
  test::TempDir dir;
  int progressive_files = 0;
  for (auto [w, h] : {std::pair{37u, 29u}, std::pair{160u, 120u}}) {
    // The final 0 turns the noise off, so the seed has no effect and the picture is gradients and
    // edges alone.
    const DecodedImage img = test_image(w, h, w, 0);
    for (std::uint8_t sampling : {1, 2, 0}) {  // 4:2:0, 4:2:2, 4:4:4
      for (int q : {5, 40, 75, 95, 100}) {
        JpegEncodeSettings s = settings(static_cast<std::uint8_t>(q), sampling != 0, q % 2 == 1, true);
        s.subsample_chroma = sampling;
        auto base = encode(img, std::nullopt, s);
        s.progressive = 1;
        auto prog = encode(img, std::nullopt, s);
        ASSERT_TRUE(base && prog) << (prog ? "" : prog.error().describe());
        EXPECT_LE(prog->size(), base->size());
        const bool is_prog = is_progressive(*prog);
        // The progressive form is kept only when strictly smaller. On a tie the file stays
        // baseline and must then equal the plain encode byte for byte.
        EXPECT_EQ(is_prog, prog->size() < base->size());
        if (!is_prog) {
          EXPECT_EQ(*prog, *base);
          continue;
        }
        ++progressive_files;
        const auto a = libjpeg_decode(*base), b = libjpeg_decode(*prog);
        ASSERT_TRUE(a.has_value() && b.has_value()) << w << "x" << h << " q" << q;
        EXPECT_EQ(a->pixels, b->pixels) << w << "x" << h << " q" << q << " sampling " << int{sampling};
        if (tools) {
          const auto path = dir / "p.jpg";
          test::write_file(path, *prog);
          auto info = test::run_tool({"jpeginfo", "-c", path.string()});
          EXPECT_EQ(info.exit_code, 0) << info.output;
          EXPECT_NE(info.output.find(" P "), std::string::npos) << info.output;  // jpeginfo's progressive flag
          auto run = test::run_tool({"djpeg", "-outfile", (dir / "p.ppm").string(), path.string()});
          EXPECT_EQ(run.exit_code, 0);
          EXPECT_EQ(run.output, "");
        }
      }
    }
  }
  // Baseline results skip the pixel comparison, so this makes sure that some of the 30
  // combinations really went through it.
  EXPECT_GE(progressive_files, 4);

  // A single 8x8 block: the per-scan tables cost more than they save, so the file stays baseline.
  JpegEncodeSettings tiny = settings(75, false, false, true);
  tiny.progressive = 1;
  auto small = encode(test_image(8, 8), std::nullopt, tiny);
  ASSERT_TRUE(small);
  EXPECT_FALSE(is_progressive(*small));
}

// Both bodies over the same blocks, assembled by hand so that the progressive form is decoded
// even where the encoder would keep the smaller baseline: odd sizes exercise the padding blocks
// that non-interleaved scans skip.
TEST(JpegEncoder, ProgressiveBodyMatchesBaselineBody) {
  for (auto [w, h] :
       {std::pair{1u, 1u}, std::pair{37u, 29u}, std::pair{17u, 40u}, std::pair{64u, 64u}, std::pair{200u, 152u}}) {
    for (bool subsample : {true, false}) {
      for (int q : {10, 60, 100}) {
        std::uint32_t seed = w * 131 + h;
        // The seed is captured by reference and carries on from plane to plane. Braced lists are
        // evaluated left to right, so the three planes differ from each other but are the same on
        // every run.
        auto plane = [&](std::uint32_t pw, std::uint32_t ph) {
          Bytes p(static_cast<std::size_t>(pw) * ph);
          for (std::size_t i = 0; i < p.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            // A ramp plus noise of 0..7. The cast wraps past 255, so in column 37 the 259 of the
            // first row becomes 3 before noise, which puts steep steps into the wider planes.
            p[i] = static_cast<std::uint8_t>((i % pw) * 7 + (i / pw) * 3 + (seed >> 29));
          }
          return p;
        };
        const std::uint8_t f = subsample ? 2 : 1;
        // Chroma sides round up, so 37 luma columns need 19 chroma columns.
        const std::uint32_t cw = subsample ? (w + 1) / 2 : w, ch = subsample ? (h + 1) / 2 : h;
        const std::vector<JpegComponent> comps = {
            {plane(w, h), w, h, f, f, 0}, {plane(cw, ch), cw, ch, 1, 1, 1}, {plane(cw, ch), cw, ch, 1, 1, 1}};
        const std::uint32_t mcu = 8u * f, cols = (w + mcu - 1) / mcu, rows = (h + mcu - 1) / mcu;
        const QuantTables tables = quant_tables(static_cast<std::uint8_t>(q), false);
        auto blocks = quantize_blocks(cols, rows, subsample ? 6 : 3, comps,
                                      {aan_divisors(tables.luma), aan_divisors(tables.chroma)}, {}, nullptr, 1);
        if (w == 200 && q == 10) {
          // Every AC value at magnitude 2 or more: refinement scans then hold only correction bits,
          // so long EOB runs must be cut when their pending bits pass 937.
          for (std::size_t i = 0; i < blocks.size(); ++i) {
            for (std::size_t k = 1; k < 64; ++k) {
              // Magnitudes cycle through 2, 3 and 4, positive at odd k and negative at even k: in
              // block 0, k = 1 gives 3 and k = 2 gives -4. The block index shifts the cycle so
              // that neighbouring blocks differ.
              blocks[i].coef[k] = static_cast<std::int16_t>(((k + i) % 3 + 2) * (k % 2 ? 1 : -1));
            }
          }
        }

        // Both files start from this same head, and its tables are the ones the blocks were
        // quantised with. A difference in pixels can then come only from the scans.
        Bytes head = {0xFF, 0xD8};
        Bytes dqt = {0x00};
        for (std::size_t k = 0; k < 64; ++k)
          dqt.push_back(static_cast<std::uint8_t>(tables.luma[ZIGZAG_TO_NATURAL[k]]));
        dqt.push_back(0x01);
        for (std::size_t k = 0; k < 64; ++k)
          dqt.push_back(static_cast<std::uint8_t>(tables.chroma[ZIGZAG_TO_NATURAL[k]]));
        write_segment(head, 0xDB, dqt);
        // The same payload serves both frame headers, with the marker alone telling baseline from
        // progressive. Multiplying by 17 puts f into both halves of the byte: 2 * 17 is 0x22.
        const Bytes sof = {0x08,
                           static_cast<std::uint8_t>(h >> 8),
                           static_cast<std::uint8_t>(h),
                           static_cast<std::uint8_t>(w >> 8),
                           static_cast<std::uint8_t>(w),
                           3,
                           1,
                           static_cast<std::uint8_t>(f * 17),
                           0,
                           2,
                           0x11,
                           1,
                           3,
                           0x11,
                           1};

        Bytes base = head;
        write_segment(base, 0xC0, sof);
        Bytes dht;
        // The tables written to the DHT segment must be the ones handed to the sink, or the
        // decoder would read the codes wrongly. The sink takes both DC tables first, while the
        // segment alternates DC and AC.
        const HuffTable dc0 = std_dc_luma(), ac0 = std_ac_luma(), dc1 = std_dc_chroma(), ac1 = std_ac_chroma();
        // The high half of the id is 0 for DC and 1 for AC, and the low half is the slot. The scan
        // header selects these slots with 0x00 for luma and 0x11 for chroma.
        append_dht_table(dht, 0x00, dc0);
        append_dht_table(dht, 0x10, ac0);
        append_dht_table(dht, 0x01, dc1);
        append_dht_table(dht, 0x11, ac1);
        write_segment(base, 0xC4, dht);
        write_segment(base, 0xDA, Bytes{3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0});
        WriteSink sink(dc0, dc1, ac0, ac1);
        ASSERT_TRUE(encode_baseline_scan(blocks, comps, cols, rows, sink));
        // The last code may end in the middle of a byte, so the bits have to be finished before
        // the end marker is appended.
        const Bytes scan = finish_bits(sink);
        base.insert(base.end(), scan.begin(), scan.end());
        base.insert(base.end(), {0xFF, 0xD9});

        const auto a = libjpeg_decode(base);
        ASSERT_TRUE(a.has_value());
        // Each script is tried on the same blocks. No DHT is written here, so the body has to
        // bring the Huffman tables for its scans along with the scan headers.
        for (const ScanScript& script : scan_scripts()) {
          Bytes prog = head;
          write_segment(prog, 0xC2, sof);
          auto body = write_script(blocks, comps, progressive_layout(comps, cols, rows), script);
          ASSERT_TRUE(body) << body.error().describe();
          prog.insert(prog.end(), body->begin(), body->end());
          prog.insert(prog.end(), {0xFF, 0xD9});
          const auto b = libjpeg_decode(prog);
          ASSERT_TRUE(b.has_value()) << w << "x" << h << " q" << q << " " << script.name;
          EXPECT_EQ(a->pixels, b->pixels)
              << w << "x" << h << " q" << q << (subsample ? " 4:2:0 " : " 4:4:4 ") << script.name;
        }
      }
    }
  }
}

TEST(JpegEncoder, IsProgressive) {
  // Wraps the given segments between the start and end markers, which leaves a file without any
  // scan. The answer therefore has to come from the headers.
  auto jpeg = [](std::initializer_list<Bytes> segs) {
    Bytes out = {0xFF, 0xD8};
    for (const Bytes& s : segs) out.insert(out.end(), s.begin(), s.end());
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
  };
  const Bytes sof0 = {0xFF, 0xC0, 0x00, 0x04, 0x08, 0x00};
  const Bytes sof1 = {0xFF, 0xC1, 0x00, 0x04, 0x08, 0x00};
  const Bytes sof2 = {0xFF, 0xC2, 0x00, 0x04, 0x08, 0x00};
  // 0xC4 and 0xCC lie among the frame header markers but define Huffman tables and arithmetic
  // conditioning, so the search must step over them by their length and go on to the real frame
  // header.
  const Bytes dht = {0xFF, 0xC4, 0x00, 0x03, 0x00};
  const Bytes dac = {0xFF, 0xCC, 0x00, 0x03, 0x00};
  // The marker is right but its length field is cut off after one byte, and that must count as not
  // progressive.
  EXPECT_FALSE(is_progressive(Bytes{0xFF, 0xD8, 0xFF, 0xC2, 0x00}));
  EXPECT_FALSE(is_progressive(Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}));
  // The first frame header decides; a later progressive one does not change the answer.
  EXPECT_FALSE(is_progressive(jpeg({sof0, sof2})));
  EXPECT_FALSE(is_progressive(jpeg({sof1})));
  EXPECT_TRUE(is_progressive(jpeg({dht, dac, sof2})));
  EXPECT_TRUE(is_progressive(jpeg({Bytes{0xFF}, sof2})));  // fill byte
}

}  // namespace
}  // namespace kelvane::jpeg_encoder
