/*
 * Checks the TIFF decoder through its two entry points, source_info for the header facts and
 * decode for the RGBA pixels, and then the pipeline rules that hand a TIFF back unchanged. Most
 * inputs are Page values that build_tiff turns into bytes in memory; others are corpus files, some
 * rewritten by outside tools into a temporary folder. Pixels are compared with ImageMagick's, with
 * another decode or with values worked out by hand. Refusals are mostly compared as whole errors,
 * so a changed message text fails the tests too.
 */
#include "tiff/tiff_decode.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/pipeline.h"
#include "test_support.h"

namespace kelvane {
namespace {

using test::have_tool;
using test::read_file;
using test::run_tool;
using test::TempDir;
using test::write_file;

// ---------------------------------------------------------------------------------------------
// A hand-written little-endian TIFF with one uncompressed strip per page, so the tests control
// every tag (odd orientations, float samples, CMYK, palettes) without going through libtiff.

struct Tag {
  std::uint16_t tag = 0;
  std::uint16_t type = TIFF_SHORT;
  std::vector<std::uint32_t> values;  // SHORT, LONG
  // When not empty, its length is written as the entry's count; otherwise the count is the number
  // of values.
  Bytes blob;                         // UNDEFINED
};

// The samples are written as they stand, so a test packs them itself: rows padded to whole bytes,
// 16-bit values low byte first. The defaults describe one 8-bit grey pixel. Nothing compares the
// samples with the width, height and depth, which lets a test build a file that contradicts
// itself.
struct Page {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint16_t spp = 1;
  std::uint16_t bps = 8;
  std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  Bytes samples;
  std::vector<Tag> extra;  // added to, or replacing, the baseline tags
};

// Low byte first; bits above the sixteenth are dropped, so a value of 70000 survives only in a
// LONG tag.
void put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& b, std::uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
// Overwrites four existing bytes, low byte first, so at + 4 must lie within the buffer. It fills
// in offsets that are known only once later data has been placed.
void patch32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// TIFF directories, and values stored outside them, begin on even offsets.
void pad_even(Bytes& b) {
  if (b.size() % 2) b.push_back(0);
}

// Each page is laid out as its samples, then the tag values too long for an entry, then its
// directory. For gray8(3, 2) the samples take bytes 8 to 13, nothing is external, and the
// directory starts at 14: 2 bytes of count, 9 entries of 12 bytes and the 4-byte link, 128 bytes
// in all.
Bytes build_tiff(const std::vector<Page>& pages) {
  Bytes out = {'I', 'I', 42, 0, 0, 0, 0, 0};
  // Position of the link that must point to the next directory: first the header's at byte 4,
  // afterwards the one that ends the previous page's directory.
  std::size_t next_pointer = 4;
  for (const Page& page : pages) {
    pad_even(out);
    const auto data_offset = static_cast<std::uint32_t>(out.size());
    out.insert(out.end(), page.samples.begin(), page.samples.end());
    // The baseline tags describe a single strip: rows per strip equals the height, and the byte
    // count is whatever samples the page has. BitsPerSample needs one value per sample, so an RGB
    // page has three and 6 bytes of them.
    std::vector<Tag> tags = {
        {256, TIFF_LONG, {page.width}, {}},
        {257, TIFF_LONG, {page.height}, {}},
        {258, TIFF_SHORT, std::vector<std::uint32_t>(page.spp, page.bps), {}},
        {259, TIFF_SHORT, {1}, {}},
        {262, TIFF_SHORT, {page.photometric}, {}},
        {273, TIFF_LONG, {data_offset}, {}},
        {277, TIFF_SHORT, {page.spp}, {}},
        {278, TIFF_LONG, {page.height}, {}},
        {279, TIFF_LONG, {static_cast<std::uint32_t>(page.samples.size())}, {}},
    };
    for (const Tag& t : page.extra) {
      // Removing the old entry first keeps a tag number from appearing twice. With two extras of
      // the same number, the later one wins.
      std::erase_if(tags, [&](const Tag& o) { return o.tag == t.tag; });
      tags.push_back(t);
    }
    // Directory entries must be in ascending tag order, and the extras were appended at the end.
    std::sort(tags.begin(), tags.end(), [](const Tag& a, const Tag& b) { return a.tag < b.tag; });
    std::vector<Bytes> fields;
    for (const Tag& t : tags) {
      Bytes value = t.blob;
      for (std::uint32_t v : t.values) t.type == TIFF_SHORT ? put16(value, v) : put32(value, v);
      fields.push_back(value);
    }
    std::vector<std::uint32_t> external(tags.size(), 0);
    for (std::size_t i = 0; i < tags.size(); ++i) {
      // Up to 4 bytes fit in the entry itself. Two SHORTs stay inline, three take 6 bytes and go
      // outside, where external[i] records their offset.
      if (fields[i].size() <= 4) continue;
      pad_even(out);
      external[i] = static_cast<std::uint32_t>(out.size());
      out.insert(out.end(), fields[i].begin(), fields[i].end());
    }
    pad_even(out);
    // The directory's position is settled only now, after the external values, so the link to it
    // is patched here.
    patch32(out, next_pointer, static_cast<std::uint32_t>(out.size()));
    put16(out, static_cast<std::uint32_t>(tags.size()));
    for (std::size_t i = 0; i < tags.size(); ++i) {
      const Tag& t = tags[i];
      put16(out, t.tag);
      put16(out, t.type);
      put32(out, static_cast<std::uint32_t>(t.blob.empty() ? t.values.size() : t.blob.size()));
      if (fields[i].size() <= 4) {
        Bytes inline_value = fields[i];
        // A short value sits in the first bytes of the field and zeros fill the rest.
        inline_value.resize(4, 0);
        out.insert(out.end(), inline_value.begin(), inline_value.end());
      } else {
        put32(out, external[i]);
      }
    }
    // The link stays 0 unless another page follows and patches it; 0 ends the chain of pages.
    next_pointer = out.size();
    put32(out, 0);
  }
  return out;
}

Bytes le16(std::initializer_list<std::uint32_t> values) {
  Bytes b;
  for (auto v : values) put16(b, v);
  return b;
}

// A ramp of i * 7 in 8 bits: sample 5 is 35, and sample 37 wraps from 259 to 3. Neighbouring
// pixels differ, so a shifted or swapped pixel shows.
Page gray8(std::uint32_t w, std::uint32_t h) {
  Page p;
  p.width = w;
  p.height = h;
  for (std::uint32_t i = 0; i < w * h; ++i) p.samples.push_back(static_cast<std::uint8_t>(i * 7));
  return p;
}

std::string message_of(const EngineError& e) { return e.message(); }

// The first page as 8-bit RGBA according to ImageMagick.
std::optional<Bytes> magick_rgba(const std::filesystem::path& file, const TempDir& dir) {
  const auto out = dir / "magick.rgba";
  // The [0] suffix selects the first page of a multi-page file. The rgba: output has no header, so
  // its length is width * height * 4 and it compares directly with the decoder's buffer.
  auto run = run_tool({"/usr/bin/convert", file.string() + "[0]", "-depth", "8", "rgba:" + out.string()});
  if (run.exit_code != 0) return std::nullopt;
  return read_file(out);
}

const char* const PALETTE_MESSAGE =
    "调色板色 TIFF（photometric=palette）暂不支持，请转存为 RGB/灰度 TIFF 或 PNG 后重试";

// ---------------------------------------------------------------------------------------------

TEST(TiffDecodeCorpus, EveryFileDecodesLikeImageMagickOrIsRefusedAsPalette) {
  const auto files = test::corpus_files("tiff");
  KELVANE_REQUIRE_CORPUS("tiff");
  KELVANE_REQUIRE_TOOLS("/usr/bin/convert");
  TempDir dir;
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    const Bytes data = read_file(file);
    auto info = tiff_decode::source_info(data, Limits{});
    auto image = tiff_decode::decode(data, Limits{});
    // The file name alone decides which outcome is expected, and the shortened word matches both
    // "palette" and "paletted". A palette file added to the corpus under another name would fail
    // the checks below.
    if (file.filename().string().find("palett") != std::string::npos) {
      ASSERT_FALSE(info.has_value());
      ASSERT_FALSE(image.has_value());
      EXPECT_EQ(image.error(), EngineError::unsupported(PALETTE_MESSAGE));
      // Both entry points must give the same refusal, so a caller that asks only for the header
      // learns the same reason.
      EXPECT_EQ(info.error(), image.error());
      continue;
    }
    ASSERT_TRUE(info.has_value()) << info.error().describe();
    ASSERT_TRUE(image.has_value()) << image.error().describe();
    EXPECT_FALSE(image->damage) << *image->damage;
    EXPECT_EQ(image->source_format, InputFormat::TIFF);
    EXPECT_EQ(info->width, image->width);
    EXPECT_EQ(info->height, image->height);
    EXPECT_FALSE(info->more_images);
    auto expected = magick_rgba(file, dir);
    ASSERT_TRUE(expected.has_value());
    // The sizes are asserted first, so wrong dimensions are reported as such. The buffers are then
    // compared inside EXPECT_TRUE, which keeps a mismatch from printing whole pictures.
    ASSERT_EQ(image->rgba.size(), expected->size());
    EXPECT_TRUE(image->rgba == *expected);
  }
}

TEST(TiffDecodeCorpus, SourceInfoReportsBitDepth) {
  const auto dir = test::corpus_dir() / "tiff";
  KELVANE_REQUIRE_CORPUS("tiff");
  const std::pair<const char*, int> cases[] = {
      {"video-001.tiff", 8}, {"video-001-16bit.tiff", 16}, {"video-001-gray-16bit.tiff", 16}, {"bw-deflate.tiff", 1}};
  for (auto [name, depth] : cases) {
    SCOPED_TRACE(name);
    auto info = tiff_decode::source_info(read_file(dir / name), Limits{});
    ASSERT_TRUE(info.has_value()) << info.error().describe();
    EXPECT_EQ(info->bit_depth, depth);
    // The one-bit file is 153 pixels wide and the others 150. A width that is not a multiple of 8
    // leaves padding bits at the end of each one-bit row.
    EXPECT_EQ(info->width, 150u + (depth == 1 ? 3u : 0u));
    EXPECT_EQ(info->orientation, 1);
    EXPECT_FALSE(info->icc_profile.has_value());
  }
}

// Files that libtiff's own tools rearrange: separate planes, tiles, other compressions.
TEST(TiffDecodeCorpus, RewrittenLayoutsDecodeToTheSamePixels) {
  const auto dir_in = test::corpus_dir() / "tiff";
  KELVANE_REQUIRE_CORPUS("tiff");
  KELVANE_REQUIRE_TOOLS("tiffcp");
  TempDir dir;
  // The tiffcp options are: -p separate for one plane per channel, -t with -w and -l for tiles and
  // their size, -c for the compression (":2" adds horizontal differencing), -r for rows per strip,
  // -B for big-endian and -8 for BigTIFF. None of them changes a pixel value.
  const std::vector<std::pair<const char*, std::vector<std::string>>> variants = {
      {"no_compress.tiff", {"-p", "separate"}},
      {"no_compress.tiff", {"-t", "-w", "16", "-l", "16"}},
      {"no_compress.tiff", {"-p", "separate", "-t", "-w", "16", "-l", "16"}},
      {"no_compress.tiff", {"-c", "lzw:2"}},
      {"no_compress.tiff", {"-c", "zip:2", "-r", "4"}},
      {"no_compress.tiff", {"-c", "packbits", "-r", "1"}},
      {"no_compress.tiff", {"-B"}},
      {"no_compress.tiff", {"-8", "-B"}},
      {"video-001-16bit.tiff", {"-B", "-c", "zip:2"}},
      {"video-001-gray-16bit.tiff", {"-B", "-p", "separate", "-t", "-w", "32", "-l", "32"}},
      {"bw-deflate.tiff", {"-B", "-c", "lzw", "-t", "-w", "64", "-l", "16"}},
  };
  for (const auto& [name, args] : variants) {
    const auto source = dir_in / name;
    // The reference is this decoder's own reading of the source file, so the test shows that the
    // layouts agree with each other; agreement with ImageMagick is checked by the first corpus
    // test.
    auto reference = tiff_decode::decode(read_file(source), Limits{});
    ASSERT_TRUE(reference.has_value());
    std::vector<std::string> argv = {"tiffcp"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(source.string());
    argv.push_back((dir / "out.tif").string());
    SCOPED_TRACE(std::string(name) + " " + argv[1] + " " + argv[2]);
    ASSERT_EQ(run_tool(argv).exit_code, 0);
    auto image = tiff_decode::decode(read_file(dir / "out.tif"), Limits{});
    ASSERT_TRUE(image.has_value()) << image.error().describe();
    EXPECT_TRUE(image->rgba == reference->rgba);
  }
}

// ---------------------------------------------------------------------------------------------

TEST(TiffDecode, SixteenBitSamplesNarrowWithRounding) {
  Page p;
  p.width = 4;
  p.bps = 16;
  // One 8-bit step is 257 in 16 bits. 128 / 257 is just under a half and gives 0, 129 / 257 is
  // just over and gives 1. Keeping only the high byte would turn 129 into 0.
  p.samples = le16({0, 128, 129, 65535});
  auto image = tiff_decode::decode(build_tiff({p}), Limits{});
  ASSERT_TRUE(image.has_value()) << image.error().describe();
  EXPECT_EQ(image->rgba, (Bytes{0, 0, 0, 255, 0, 0, 0, 255, 1, 1, 1, 255, 255, 255, 255, 255}));
}

TEST(TiffDecode, ColourTypesBecomeRgba) {
  struct Case {
    const char* name;
    Page page;
    Bytes rgba;
  };
  // Builds a one-row page whose width follows from the data: 8 samples at 4 per pixel make 2
  // pixels. The sample count must therefore be a multiple of spp.
  auto page = [](std::uint16_t spp, std::uint16_t photometric, Bytes samples, std::vector<Tag> extra = {}) {
    Page p;
    p.spp = spp;
    p.photometric = photometric;
    p.width = static_cast<std::uint32_t>(samples.size() / spp);
    p.samples = std::move(samples);
    p.extra = std::move(extra);
    return p;
  };
  // The ExtraSamples tag tells whether colour was already multiplied by alpha. Unassociated values
  // are expected unchanged, associated ones are divided back.
  const Tag unassociated{338, TIFF_SHORT, {EXTRASAMPLE_UNASSALPHA}, {}};
  const Tag associated{338, TIFF_SHORT, {EXTRASAMPLE_ASSOCALPHA}, {}};
  // Worked values: white-is-zero inverts, 255 - 77 = 178. Undoing the alpha of 128 turns 64 into
  // 64 * 255 / 128 = 127.5, rounded to 128, and 128 into 255. A pixel with alpha 0 has nothing to
  // divide by and keeps its 9, 9, 9. Full black ink gives 0 whatever the other inks are.
  const std::vector<Case> cases = {
      {"gray", page(1, PHOTOMETRIC_MINISBLACK, {0, 77, 255}), {0, 0, 0, 255, 77, 77, 77, 255, 255, 255, 255, 255}},
      {"white is zero", page(1, PHOTOMETRIC_MINISWHITE, {0, 77}), {255, 255, 255, 255, 178, 178, 178, 255}},
      {"gray alpha", page(2, PHOTOMETRIC_MINISBLACK, {10, 20}, {unassociated}), {10, 10, 10, 20}},
      {"rgb", page(3, PHOTOMETRIC_RGB, {1, 2, 3}), {1, 2, 3, 255}},
      {"rgba", page(4, PHOTOMETRIC_RGB, {1, 2, 3, 4}, {unassociated}), {1, 2, 3, 4}},
      {"premultiplied rgba",
       page(4, PHOTOMETRIC_RGB, {64, 0, 128, 128, 9, 9, 9, 0}, {associated}),
       {128, 0, 255, 128, 9, 9, 9, 0}},
      {"cmyk white", page(4, PHOTOMETRIC_SEPARATED, {0, 0, 0, 0}), {255, 255, 255, 255}},
      {"cmyk full black", page(4, PHOTOMETRIC_SEPARATED, {10, 200, 30, 255}), {0, 0, 0, 255}},
      {"cmyk cyan", page(4, PHOTOMETRIC_SEPARATED, {255, 0, 0, 0}), {0, 255, 255, 255}},
      // ((255-100) * (255-50) + 127) / 255 = 125, ((255-0) * 205 + 127) / 255 = 205
      {"cmyk mixed", page(4, PHOTOMETRIC_SEPARATED, {100, 0, 255, 50}), {125, 205, 0, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = tiff_decode::decode(build_tiff({c.page}), Limits{});
    ASSERT_TRUE(image.has_value()) << image.error().describe();
    EXPECT_EQ(image->rgba, c.rgba);
    EXPECT_EQ(image->width, c.page.width);
  }
}

TEST(TiffDecode, PackedGraySamplesAreWidenedPerRow) {
  // 3 x 2 pixels of 4 bits: each row fills 12 bits and is padded to 2 bytes.
  Page p;
  p.width = 3;
  p.height = 2;
  p.bps = 4;
  // The first row holds 0, 15, 8 and a padding nibble, the second 15, 0, 1 and padding. Widening
  // multiplies by 17, so 8 becomes 136 and 1 becomes 17. Reading on without skipping the padding
  // would shift the second row by one sample.
  p.samples = {0x0F, 0x80, 0xF0, 0x10};
  auto image = tiff_decode::decode(build_tiff({p}), Limits{});
  ASSERT_TRUE(image.has_value()) << image.error().describe();
  Bytes gray;
  // Grey is repeated in red, green and blue, so the red byte of each pixel is enough.
  for (std::size_t i = 0; i < image->rgba.size(); i += 4) gray.push_back(image->rgba[i]);
  EXPECT_EQ(gray, (Bytes{0, 255, 136, 255, 0, 17}));
}

TEST(TiffDecode, RefusedColourAndSampleTypes) {
  Page palette = gray8(2, 1);
  palette.photometric = PHOTOMETRIC_PALETTE;
  // An 8-bit palette has 256 entries for each of red, green and blue. The table is supplied so
  // that the refusal concerns the colour type and not a missing tag.
  palette.extra = {{320, TIFF_SHORT, std::vector<std::uint32_t>(3 * 256, 0), {}}};
  Page float32;
  float32.bps = 32;
  float32.samples = Bytes(4, 0);
  float32.extra = {{339, TIFF_SHORT, {SAMPLEFORMAT_IEEEFP}, {}}};
  Page int16;
  int16.bps = 16;
  int16.samples = Bytes(2, 0);
  int16.extra = {{339, TIFF_SHORT, {SAMPLEFORMAT_INT}, {}}};
  // Without the SampleFormat tag the same 32 bits count as unsigned integers, which is the
  // format's default.
  Page uint32 = float32;
  uint32.extra = {};
  Page ycbcr;
  ycbcr.spp = 3;
  ycbcr.photometric = PHOTOMETRIC_YCBCR;
  ycbcr.samples = Bytes(3, 0);
  // Subsampling of 1 x 1 means one chroma pair per pixel, so 3 bytes are a complete picture. The
  // default of 2 x 2 would ask for a different amount of data.
  ycbcr.extra = {{530, TIFF_SHORT, {1, 1}, {}}};
  Page lab = ycbcr;
  lab.photometric = PHOTOMETRIC_CIELAB;
  lab.extra = {};
  // Five samples under a CMYK photometric are reported as CMYKA; the copy below keeps the same
  // bytes but declares RGB, where five channels have no colour name and become Multiband.
  Page cmyka;
  cmyka.spp = 5;
  cmyka.photometric = PHOTOMETRIC_SEPARATED;
  cmyka.samples = Bytes(5, 0);
  Page multiband = cmyka;
  multiband.photometric = PHOTOMETRIC_RGB;

  const std::pair<Page, const char*> cases[] = {
      {palette, PALETTE_MESSAGE},
      {float32, "TIFF 样本位宽不支持（仅 8/16-bit，得到 F32 变体）"},
      {int16, "TIFF 样本位宽不支持（仅 8/16-bit，得到 I16 变体）"},
      {uint32, "TIFF 样本位宽不支持（仅 8/16-bit，得到 U32 变体）"},
      {ycbcr, "TIFF 色彩类型 YCbCr(8) 不支持（仅 Gray/GrayA/RGB/RGBA/CMYK）"},
      {lab, "TIFF 色彩类型 Lab(8) 不支持（仅 Gray/GrayA/RGB/RGBA/CMYK）"},
      {cmyka, "TIFF 色彩类型 CMYKA(8) 不支持（仅 Gray/GrayA/RGB/RGBA/CMYK）"},
      {multiband, "TIFF 色彩类型 Multiband(8, 5) 不支持（仅 Gray/GrayA/RGB/RGBA/CMYK）"},
  };
  for (const auto& [page, message] : cases) {
    SCOPED_TRACE(message);
    auto image = tiff_decode::decode(build_tiff({page}), Limits{});
    ASSERT_FALSE(image.has_value());
    EXPECT_EQ(image.error(), EngineError::unsupported(message));
    // The status is checked beside the error because it is a separate value derived from it.
    EXPECT_EQ(image.error().status(), 4u);
  }
  // Only the palette is refused before decoding; a float file still reports its header.
  auto info = tiff_decode::source_info(build_tiff({float32}), Limits{});
  ASSERT_TRUE(info.has_value()) << info.error().describe();
  EXPECT_EQ(info->bit_depth, 32);
  EXPECT_EQ(tiff_decode::source_info(build_tiff({palette}), Limits{}).error(),
            EngineError::unsupported(PALETTE_MESSAGE));
}

// Files made by ImageMagick and libtiff's tools rather than by hand.
TEST(TiffDecode, ToolMadeFloatAndYCbCrFilesAreRefused) {
  const auto source = test::corpus_dir() / "tiff" / "video-001.tiff";
  KELVANE_REQUIRE_CORPUS("tiff/video-001.tiff");
  KELVANE_REQUIRE_TOOLS("/usr/bin/convert", "tiffcp");
  TempDir dir;
  ASSERT_EQ(run_tool({"/usr/bin/convert", source.string(), "-define", "quantum:format=floating-point", "-depth", "32",
                      (dir / "float.tif").string()})
                .exit_code,
            0);
  // Compressing RGB with JPEG makes tiffcp store YCbCr, which gives a real file of that colour
  // type.
  ASSERT_EQ(run_tool({"tiffcp", "-c", "jpeg", source.string(), (dir / "ycbcr.tif").string()}).exit_code, 0);
  auto f = tiff_decode::decode(read_file(dir / "float.tif"), Limits{});
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error(), EngineError::unsupported("TIFF 样本位宽不支持（仅 8/16-bit，得到 F32 变体）"));
  auto info = tiff_decode::source_info(read_file(dir / "float.tif"), Limits{});
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->bit_depth, 32);
  auto y = tiff_decode::decode(read_file(dir / "ycbcr.tif"), Limits{});
  ASSERT_FALSE(y.has_value());
  EXPECT_EQ(y.error(), EngineError::unsupported("TIFF 色彩类型 YCbCr(8) 不支持（仅 Gray/GrayA/RGB/RGBA/CMYK）"));
}

TEST(TiffDecode, MultiPageReportsMoreImagesAndDecodesTheFirstPage) {
  Page first = gray8(3, 2);
  Page second = gray8(5, 5);
  // A flat 200 replaces the ramp, so pixels of the second page cannot be mistaken for the first
  // page's.
  second.samples.assign(25, 200);
  const Bytes two = build_tiff({first, second});
  auto info = tiff_decode::source_info(two, Limits{});
  ASSERT_TRUE(info.has_value()) << info.error().describe();
  EXPECT_TRUE(info->more_images);
  EXPECT_EQ(info->width, 3u);
  auto image = tiff_decode::decode(two, Limits{});
  ASSERT_TRUE(image.has_value()) << image.error().describe();
  EXPECT_EQ(image->width, 3u);
  // Pixel 5 starts at byte 20 of the RGBA buffer. The first page has 35 there and the second would
  // give 200.
  EXPECT_EQ(image->rgba[4 * 5], first.samples[5]);
  EXPECT_FALSE(tiff_decode::source_info(build_tiff({first}), Limits{})->more_images);
}

TEST(TiffDecode, ToolMadeMultiPageFile) {
  const auto dir_in = test::corpus_dir() / "tiff";
  KELVANE_REQUIRE_CORPUS("tiff");
  KELVANE_REQUIRE_TOOLS("tiffcp");
  TempDir dir;
  const auto out = dir / "multi.tif";
  // Given several inputs, tiffcp writes their pages into one output in argument order, so the
  // 16-bit picture is the first page.
  ASSERT_EQ(
      run_tool({"tiffcp", (dir_in / "video-001-16bit.tiff").string(), (dir_in / "sample.tif").string(), out.string()})
          .exit_code,
      0);
  const Bytes data = read_file(out);
  auto info = tiff_decode::source_info(data, Limits{});
  ASSERT_TRUE(info.has_value()) << info.error().describe();
  EXPECT_TRUE(info->more_images);
  EXPECT_EQ(info->bit_depth, 16);
  auto image = tiff_decode::decode(data, Limits{});
  ASSERT_TRUE(image.has_value());
  auto alone = tiff_decode::decode(read_file(dir_in / "video-001-16bit.tiff"), Limits{});
  ASSERT_TRUE(alone.has_value());
  EXPECT_TRUE(image->rgba == alone->rgba);
}

// Orientation comes from the raw first directory, which has its own layout in BigTIFF files.
TEST(TiffDecode, BigTiffOrientation) {
  const auto source = test::corpus_dir() / "tiff" / "sample.tif";
  KELVANE_REQUIRE_CORPUS("tiff/sample.tif");
  KELVANE_REQUIRE_TOOLS("tiffcp", "tiffset");
  TempDir dir;
  // Both byte orders are needed because the directory's fields are read raw: -L writes
  // little-endian and -B big-endian.
  for (const char* order : {"-L", "-B"}) {
    SCOPED_TRACE(order);
    const auto out = dir / "big.tif";
    ASSERT_EQ(run_tool({"tiffcp", "-8", order, source.string(), out.string()}).exit_code, 0);
    ASSERT_EQ(run_tool({"tiffset", "-s", "274", "7", out.string()}).exit_code, 0);
    const Bytes data = read_file(out);
    // The version number 43 marks BigTIFF, where classic files have 42. It is in byte 2 or byte 3
    // depending on the byte order and the other byte is 0, so the OR reads it in either.
    ASSERT_EQ(data[2] | data[3], 43) << "not a BigTIFF";
    auto info = tiff_decode::source_info(data, Limits{});
    ASSERT_TRUE(info.has_value()) << info.error().describe();
    EXPECT_EQ(info->orientation, 7);
    EXPECT_EQ(tiff_decode::decode(data, Limits{})->exif_orientation, 7);
  }
}

TEST(TiffDecode, OrientationAndIccTags) {
  struct Case {
    Tag tag;
    std::uint16_t info_orientation;
    std::optional<std::uint8_t> exif;
  };
  // The header reports the stored number even when it is no valid orientation, as with 9 and 0,
  // while the decoded image carries one only from the valid range. A LONG is accepted if it fits:
  // 70000 does not, and falls back to 1 instead of being cut to 4464. Two values, or no
  // orientation tag at all, also give 1 and no EXIF value.
  const Case cases[] = {
      {{274, TIFF_SHORT, {6}, {}}, 6, 6},
      {{274, TIFF_SHORT, {9}, {}}, 9, std::nullopt},
      {{274, TIFF_SHORT, {0}, {}}, 0, std::nullopt},
      {{274, TIFF_LONG, {8}, {}}, 8, 8},
      {{274, TIFF_LONG, {70000}, {}}, 1, std::nullopt},
      {{274, TIFF_SHORT, {3, 3}, {}}, 1, std::nullopt},
      {{999, TIFF_SHORT, {3}, {}}, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag.values[0]);
    Page p = gray8(2, 2);
    p.extra = {c.tag};
    const Bytes data = build_tiff({p});
    auto info = tiff_decode::source_info(data, Limits{});
    ASSERT_TRUE(info.has_value()) << info.error().describe();
    EXPECT_EQ(info->orientation, c.info_orientation);
    auto image = tiff_decode::decode(data, Limits{});
    ASSERT_TRUE(image.has_value()) << image.error().describe();
    EXPECT_EQ(image->exif_orientation, c.exif);
  }

  // An odd length also makes build_tiff insert a padding byte after the profile, which must not
  // end up in the profile read back.
  const Bytes profile = test::profile_like(301);
  Page p = gray8(2, 2);
  p.extra = {{34675, TIFF_UNDEFINED, {}, profile}};
  const Bytes data = build_tiff({p});
  EXPECT_EQ(tiff_decode::source_info(data, Limits{})->icc_profile, profile);
  EXPECT_EQ(tiff_decode::decode(data, Limits{})->icc_profile, profile);
  // A profile tag pointing outside the file: the file was cut short or its directory is damaged, and
  // the colours would be read without their profile. It is refused, naming the tag.
  Bytes damaged = data;
  const auto size = static_cast<std::uint32_t>(damaged.size());
  // The start of the profile's directory entry: tag 34675 is 0x8773, stored low byte first,
  // followed by type 7 for UNDEFINED.
  const Bytes icc_entry = {0x73, 0x87, 7, 0};
  auto at = std::search(damaged.begin(), damaged.end(), icc_entry.begin(), icc_entry.end());
  ASSERT_NE(at, damaged.end());
  // An entry holds the tag (2 bytes), the type (2), the count (4) and then the offset, hence + 8.
  // The new offset lies 1000 bytes past the end, while the count stays correct.
  patch32(damaged, static_cast<std::size_t>(at - damaged.begin()) + 8, size + 1000);
  const auto info = tiff_decode::source_info(damaged, Limits{});
  const auto image = tiff_decode::decode(damaged, Limits{});
  ASSERT_FALSE(info.has_value());
  ASSERT_FALSE(image.has_value());
  const EngineError refused =
      EngineError::decode(InputFormat::TIFF, "TIFF 文件不完整或已损坏：标签 34675 的数据越出文件末尾");
  EXPECT_EQ(info.error(), refused);
  EXPECT_EQ(image.error(), refused);
}

TEST(TiffDecode, LimitsAreCheckedBeforeAnyPixelIsRead) {
  // The header claims 100000 x 100000 pixels over a one-byte strip.
  Page huge;
  huge.width = 100000;
  huge.height = 100000;
  huge.samples = {0};
  const Bytes data = build_tiff({huge});
  for (bool info_call : {true, false}) {
    auto error =
        info_call ? tiff_decode::source_info(data, Limits{}).error() : tiff_decode::decode(data, Limits{}).error();
    // The product is 10,000,000,000 pixels, which no longer fits in 32 bits; a wrapped count could
    // slip under the limit of 100,000,000.
    EXPECT_EQ(error, EngineError::limit(LimitError::pixels(100000, 100000, 10'000'000'000ull, 100'000'000)));
  }
  Limits tight;
  // The limit is inclusive: 3 x 2 = 6 pixels pass and 7 x 1 = 7 are refused.
  tight.max_pixels = 6;
  EXPECT_TRUE(tiff_decode::decode(build_tiff({gray8(3, 2)}), tight).has_value());
  EXPECT_EQ(tiff_decode::decode(build_tiff({gray8(7, 1)}), tight).error(),
            EngineError::limit(LimitError::pixels(7, 1, 7, 6)));
  Limits memory;
  // The expected estimate for 6 pixels is 6 * 28 = 168 bytes, and the limit is one byte less at
  // 167. source_info already refuses it, although it returns no pixels.
  memory.max_memory_bytes = 6 * 28 - 1;
  EXPECT_EQ(tiff_decode::source_info(build_tiff({gray8(3, 2)}), memory).error(),
            EngineError::limit(LimitError::memory(6 * 28, 6 * 28 - 1)));
}

TEST(TiffDecode, DamagedFilesGiveDecodeErrors) {
  const Bytes good = build_tiff({gray8(8, 8)});
  struct Case {
    const char* name;
    Bytes data;
    const char* prefix;
  };
  // The directory of the whole file starts at byte 72, after the 8-byte header and 64 samples. The
  // header still points there, but only 28 bytes remain.
  Bytes truncated(good.begin(), good.begin() + 8 + 20);  // header and part of the strip, no directory
  // StripOffsets points far beyond the end of the file.
  Page moved = gray8(8, 8);
  moved.extra = {{273, TIFF_LONG, {0xFFFFFF00u}, {}}};
  Page no_rows = gray8(4, 1);
  // The samples stay in place while the height is set to 0, so the dimension alone is what makes
  // the file invalid.
  no_rows.height = 0;
  Page no_columns = gray8(1, 4);
  no_columns.width = 0;
  const std::vector<Case> cases = {
      {"empty", {}, "TIFF 头解析失败："},
      {"height 0", build_tiff({no_rows}), "TIFF 头解析失败："},
      {"width 0", build_tiff({no_columns}), "TIFF 头解析失败："},
      {"garbage", Bytes(64, 0x55), "TIFF 头解析失败："},
      {"truncated", truncated, "TIFF 头解析失败："},
      {"strip outside the file", build_tiff({moved}), "TIFF 文件不完整或已损坏：条带 0 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = tiff_decode::decode(c.data, Limits{});
    ASSERT_FALSE(image.has_value());
    EXPECT_EQ(image.error().kind, EngineError::Kind::Decode);
    const std::string text = message_of(image.error());
    // A search that may match only at position 0 tests for a prefix. What follows it is the
    // decoder's own wording and is not fixed here, only required to be present.
    EXPECT_EQ(text.rfind(c.prefix, 0), 0u) << text;
    EXPECT_GT(text.size(), std::string(c.prefix).size()) << "the decoder's own text is missing";
  }
}

// libtiff's process-wide handlers are plain functions without a context argument, so the count has
// to live in a global.
int global_handler_calls = 0;
void count_global(const char*, const char*, va_list) { ++global_handler_calls; }

TEST(TiffDecode, ErrorsNeverReachTheProcessWideHandlers) {
  // The previous handlers are kept and put back below, because the setting would otherwise last
  // for the other tests in this process.
  const TIFFErrorHandler old_error = TIFFSetErrorHandler(count_global);
  const TIFFErrorHandler old_warning = TIFFSetWarningHandler(count_global);
  Page odd = gray8(2, 2);
  // The unknown tag 5000 is something libtiff warns about, while the 64 bytes of 0x55 are not a
  // TIFF at all and raise an error. Together they exercise both handlers.
  odd.extra = {{274, TIFF_SHORT, {9}, {}}, {5000, TIFF_SHORT, {1}, {}}};
  for (const Bytes& data : {Bytes(64, 0x55), build_tiff({odd})}) {
    (void)tiff_decode::decode(data, Limits{});
    (void)tiff_decode::source_info(data, Limits{});
  }
  TIFFSetErrorHandler(old_error);
  TIFFSetWarningHandler(old_warning);
  EXPECT_EQ(global_handler_calls, 0);
}

// A 2x1 grey page of 16-bit samples.
Page deep_page() {
  Page deep;
  deep.width = 2;
  deep.bps = 16;
  // Neither value is a multiple of 257, so a trip through 8 bits could not restore them.
  deep.samples = le16({1000, 60000});
  return deep;
}

// The pipeline's rules for TIFF kept as TIFF read this module's header facts.
TEST(TiffSourceInPipeline, MultiPageAndDeepFilesPassThrough) {
  const Bytes two_pages = build_tiff({gray8(3, 2), gray8(4, 4)});
  const Bytes sixteen_bit = build_tiff({deep_page()});
  struct Case {
    const char* name;
    const Bytes* input;
    QualityMode mode;
  };
  const Case passes[] = {
      {"two pages, Extreme", &two_pages, QualityMode::extreme()},
      {"two pages, Smart", &two_pages, QualityMode::smart()},
      {"two pages, Custom", &two_pages, QualityMode::custom(50)},
      {"two pages, Lossless", &two_pages, QualityMode::lossless()},
      {"16-bit, HighFidelity", &sixteen_bit, QualityMode::high_fidelity()},
      {"16-bit, Lossless", &sixteen_bit, QualityMode::lossless()},
  };
  for (const Case& c : passes) {
    // Keep and an explicit TIFF output must behave alike for a TIFF source.
    for (OutputFormat format : {OutputFormat::Keep, OutputFormat::Tiff}) {
      SCOPED_TRACE(c.name);
      auto out = pipeline::compress(*c.input, {.mode = c.mode, .limits = {}, .output_format = format});
      ASSERT_TRUE(out.has_value()) << out.error().describe();
      // Byte equality covers the later pages and the low bits of deep samples, which a comparison
      // of decoded first pages would miss.
      EXPECT_EQ(out->data, *c.input);
      EXPECT_EQ(out->ratio, 1.0);
      EXPECT_EQ(out->format, ConcreteFormat::Tiff);
      EXPECT_EQ(out->input_format, InputFormat::TIFF);
      // The pointer tells which input the case uses: the first page of the two-page file is 3
      // wide, the deep page 2.
      EXPECT_EQ(out->width, c.input == &two_pages ? 3u : 2u);
    }
  }
  CompressOptions target;
  // A byte target gets an error instead of the pass-through: encoding again would drop the second
  // page, and returning the source cannot promise the size.
  target.mode = QualityMode::target_size(1000);
  EXPECT_EQ(
      pipeline::compress(two_pages, target).error(),
      EngineError::unsupported("多页 TIFF 无法在 TargetSize 档下处理（重编会丢弃后续页面，直通无法保证目标体积）；"
                               "请先拆页或改用其他质量档"));
  // Header errors of the TIFF rules reach the caller unchanged.
  Page palette = gray8(2, 1);
  palette.photometric = PHOTOMETRIC_PALETTE;
  palette.extra = {{320, TIFF_SHORT, std::vector<std::uint32_t>(3 * 256, 0), {}}};
  EXPECT_EQ(pipeline::compress(build_tiff({palette}), CompressOptions{}).error(),
            EngineError::unsupported(PALETTE_MESSAGE));
}

// A file handed back as it stands keeps its profile, so one whose profile was dropped as malformed
// is refused in the modes that would hand it back (they keep every page or every bit, which no
// re-encode does); a valid profile still comes back byte for byte, as ExifTool reads it.
TEST(TiffSourceInPipeline, AFileHandedBackNeverCarriesADroppedProfile) {
  const Bytes good = test::profile_like(300);
  Bytes bogus = good;
  // The size is stored high byte first, so byte 3 is its lowest: 300 ends in 0x2C, and adding 1
  // makes it 301 without a carry.
  bogus[3] += 1;  // the size field one past the length
  // The page is taken by value, so the case's own page stays without a profile.
  auto with_profile = [](Page page, const Bytes& profile) {
    page.extra.push_back({TIFFTAG_ICCPROFILE, TIFF_UNDEFINED, {}, profile});
    return page;
  };
  const Page deep = deep_page();
  struct Case {
    const char* name;
    std::vector<Page> pages;
    QualityMode mode;
  };
  const Case cases[] = {
      {"two pages, Smart", {gray8(3, 2), gray8(4, 4)}, QualityMode::smart()},
      {"two pages, Lossless", {gray8(3, 2), gray8(4, 4)}, QualityMode::lossless()},
      {"16-bit, HighFidelity", {deep}, QualityMode::high_fidelity()},
      {"16-bit, Lossless", {deep}, QualityMode::lossless()},
  };
  const TempDir dir;
  const auto path = dir.path() / "file.tif";
  // Returns what ExifTool prints for the embedded profile. run_tool joins stdout and stderr, so a
  // warning appears in the same text as the raw profile bytes; each call overwrites the one file
  // in the folder.
  auto embedded = [&](const Bytes& file) {
    write_file(path, file);
    const test::ToolRun read = run_tool({"exiftool", "-b", "-icc_profile", path.string()});
    EXPECT_EQ(read.exit_code, 0) << read.output;
    return read.output;
  };
  for (const Case& c : cases) {
    for (OutputFormat format : {OutputFormat::Keep, OutputFormat::Tiff}) {
      SCOPED_TRACE(c.name);
      const CompressOptions options{.mode = c.mode, .limits = {}, .output_format = format};
      std::vector<Page> pages = c.pages;
      // Only the first page gets the profile, and that is enough for the whole file to be refused.
      pages[0] = with_profile(pages[0], bogus);
      const Bytes refused_input = build_tiff(pages);
      // The source does carry it: ExifTool finds it and judges its length field as the engine does.
      ASSERT_NE(embedded(refused_input).find("Bad length ICC_Profile"), std::string::npos);
      auto refused = pipeline::compress(refused_input, options);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error(),
                EngineError::unsupported("TIFF 源文件带有无效的 ICC 配置文件，此档位会原样交回源文件而无法去掉它；"
                                         "请改用其他质量档或输出格式，或先移除该配置文件"));
      // Starts again from the case's page, so this file differs from the refused one only in the
      // profile's size field.
      pages[0] = with_profile(c.pages[0], good);
      const Bytes kept_input = build_tiff(pages);
      auto kept = pipeline::compress(kept_input, options);
      ASSERT_TRUE(kept) << kept.error().describe();
      EXPECT_EQ(kept->data, kept_input);
      // An exact match also shows that ExifTool added no warning to the profile's bytes.
      EXPECT_EQ(embedded(kept->data), std::string(good.begin(), good.end()));
    }
  }
}

}  // namespace
}  // namespace kelvane
