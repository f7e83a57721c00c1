/*
 * Checks how the pipeline picks a metadata plan, detects metadata in raw bytes, strips it, and
 * decides whether the candidate or the source goes out. Small builders assemble JPEG segments and
 * PNG chunks byte by byte, so that malformed input can be made exactly; tests on real images use
 * convert and webpmux. The plan links the parts: metadata_plan picks it, strip_source_metadata
 * acts on it, and finish uses it to choose the fallback when a candidate saves too little.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <string>

#include "pipeline/decode.h"
#include "pipeline/finish.h"
#include "test_support.h"
#include "webp/webp_decode.h"
#include "webp/webp_encoder.h"

namespace kelvane {

// gtest finds this by argument-dependent lookup, so it has to sit in the namespace of EngineError
// and not in the unnamed one below. With inline, other test files may hold the same definition.
inline void PrintTo(const EngineError& e, std::ostream* os) { *os << e.describe(); }

namespace {

// finish() of a candidate for `input`, a w x h source of format `in`, under `plan`.
PathOutput finish_of(ByteView input, InputFormat in, std::uint32_t w, std::uint32_t h, const MetadataPlan& plan,
                     pipeline::Candidate candidate) {
  static const CompressOptions options;
  const pipeline::PathContext context{input, options, in, w, h, plan, 1};
  return pipeline::finish(context, std::move(candidate));
}

using test::TempDir;
namespace fs = std::filesystem;
using Kind = MetadataPlan::Kind;

// A literal passed without a length ends at its first zero byte; the string_view has to be built
// with an explicit length to keep the bytes after it.
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Writes the most significant byte first: 2 becomes 0, 0, 0, 2. The shift counter must be signed,
// since the loop ends when it goes from 0 to -8.
void put_be32(Bytes& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

// ---- fixtures: JPEG segments and PNG chunks ----------------------------------------------------

Bytes segment(std::uint8_t marker, const Bytes& payload) {
  // The length field counts its own two bytes but not the marker: a 4-byte payload is stored as 6
  // and the segment takes 8 bytes. A payload may have at most 65533 bytes to fit the 16-bit field.
  std::size_t len = payload.size() + 2;
  return cat({{0xFF, marker, static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)}, payload});
}

// The length field holds the body size alone; length, type and CRC add 12 bytes, so a 7-byte tIME
// body gives a 19-byte chunk. Exactly four characters are read from type.
Bytes png_chunk(const char* type, const Bytes& body) {
  Bytes c;
  put_be32(c, static_cast<std::uint32_t>(body.size()));
  c.insert(c.end(), type, type + 4);
  c.insert(c.end(), body.begin(), body.end());
  uLong crc = crc32(crc32(0, reinterpret_cast<const Bytef*>(type), 4), body.data(), static_cast<uInt>(body.size()));
  put_be32(c, static_cast<std::uint32_t>(crc));
  return c;
}

const Bytes PNG_SIGNATURE = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// A 2 x 2 RGBA PNG with the given chunks between IHDR and IDAT.
Bytes small_png(std::initializer_list<Bytes> extra) {
  Bytes ihdr;
  put_be32(ihdr, 2);
  put_be32(ihdr, 2);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  // Two rows of nine bytes: filter type 0, then two 4-byte pixels.
  Bytes raw = {0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 9, 10, 11, 12, 13, 14, 15, 16};
  uLongf size = compressBound(raw.size());
  Bytes packed(size);
  compress(packed.data(), &size, raw.data(), raw.size());
  packed.resize(size);
  Bytes png = cat({PNG_SIGNATURE, png_chunk("IHDR", ihdr)});
  for (const Bytes& c : extra) png.insert(png.end(), c.begin(), c.end());
  return cat({png, png_chunk("IDAT", packed), png_chunk("IEND", {})});
}

// Walks the chunks by their length fields from byte 8, behind the signature; signature and CRCs
// are not checked. The walk does not stop at IEND, so 12 or more bytes after it would add another
// entry.
std::vector<std::string> png_chunk_types(const Bytes& png) {
  std::vector<std::string> types;
  for (std::size_t pos = 8; pos + 12 <= png.size();) {
    std::size_t len = (std::size_t{png[pos]} << 24) | (png[pos + 1] << 16) | (png[pos + 2] << 8) | png[pos + 3];
    types.emplace_back(png.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                       png.begin() + static_cast<std::ptrdiff_t>(pos + 8));
    pos += 12 + len;
  }
  return types;
}

// The marker codes of a JPEG's segments up to SOS.
std::vector<int> jpeg_markers(const Bytes& jpeg) {
  // Expects segments without fill bytes, as the byte at pos is taken for 0xFF unchecked. SOS or
  // EOI is still recorded before the loop stops; scan data after SOS has no length fields to step
  // by.
  std::vector<int> markers;
  for (std::size_t pos = 2; pos + 4 <= jpeg.size();) {
    int code = jpeg[pos + 1];
    markers.push_back(code);
    if (code == 0xDA || code == 0xD9) break;
    pos += 2 + ((std::size_t{jpeg[pos + 2]} << 8) | jpeg[pos + 3]);
  }
  return markers;
}

// The explicit length 14 keeps the zero byte after the identifier. The bytes 1, 1 say chunk 1 of
// 1, and the 40 bytes behind them are filler.
const Bytes ICC_APP2 = cat({text(std::string_view("ICC_PROFILE\0\x01\x01", 14)), Bytes(40, 0x33)});

// A real baseline JPEG (from ImageMagick) with EXIF, ICC, IPTC and a comment spliced in after SOI.
Bytes jpeg_with_metadata(const TempDir& tmp) {
  fs::path jpg = tmp / "plain.jpg";
  if (test::run_tool({"/usr/bin/convert", "-size", "16x8", "gradient:white-navy", "-strip", jpg.string()}).exit_code !=
      0)
    return {};
  Bytes plain = test::read_file(jpg);
  Bytes extra = cat({segment(0xE1, text(std::string_view("Exif\0\0MM\0\x2A\0\0\0\x08\0\0", 16))),
                     segment(0xE2, ICC_APP2), segment(0xED, text("Photoshop 3.0")), segment(0xFE, text("a comment"))});
  Bytes out(plain.begin(), plain.begin() + 2);
  // The new segments go behind a leading APP0, so that it stays first and the strip test can
  // expect 0xE0 at the front. APP0 ends at 4 plus its length: a length of 16 gives 20. Without
  // APP0 they go right after SOI.
  std::size_t app0_end = 2;
  if (plain[3] == 0xE0) app0_end = 4 + ((std::size_t{plain[4]} << 8) | plain[5]);
  out.insert(out.end(), plain.begin() + 2, plain.begin() + static_cast<std::ptrdiff_t>(app0_end));
  out.insert(out.end(), extra.begin(), extra.end());
  out.insert(out.end(), plain.begin() + static_cast<std::ptrdiff_t>(app0_end), plain.end());
  return out;
}

MetadataPlan strip_plan(bool strip_icc = false) { return {Kind::Strip, false, false, false, strip_icc}; }

// ---- metadata plan ----------------------------------------------------------------------------

TEST(MetadataPlan, Rules) {
  // The two inputs differ in whether they carry EXIF. Neither holds a profile, so the presence of
  // ICC is told to metadata_plan through the icc column.
  const Bytes with_exif = cat({{0xFF, 0xD8}, segment(0xE1, text("Exif")), {0xFF, 0xD9}});
  const Bytes bare = cat({{0xFF, 0xD8}, segment(0xE0, text("JFIF")), {0xFF, 0xD9}});
  // The columns c, r, l and s feed the three preserve options and strip_icc. A target size gives
  // ReencodeOnly even with all flags kept, and having nothing to remove gives KeepAll. Otherwise,
  // keeping some but not all of the three flags gives ReencodeOnly, while keeping none or all
  // gives Strip.
  struct Case {
    const char* name;
    QualityMode mode;
    bool c, r, l, s;
    const Bytes* input;
    bool icc;
    Kind expected;
  } cases[] = {
      {"target size", QualityMode::target_size(100), true, true, true, false, &bare, false, Kind::ReencodeOnly},
      {"keep all flags", QualityMode::smart(), true, true, true, false, &with_exif, true, Kind::KeepAll},
      {"keep all flags, strip icc, has icc", QualityMode::smart(), true, true, true, true, &with_exif, true,
       Kind::Strip},
      {"keep all flags, strip icc, no icc", QualityMode::smart(), true, true, true, true, &with_exif, false,
       Kind::KeepAll},
      {"nothing to remove", QualityMode::smart(), false, false, false, false, &bare, true, Kind::KeepAll},
      {"exif, nothing kept", QualityMode::smart(), false, false, false, false, &with_exif, false, Kind::Strip},
      {"exif, copyright kept", QualityMode::smart(), true, false, false, false, &with_exif, false, Kind::ReencodeOnly},
      {"icc to strip, location kept", QualityMode::extreme(), false, false, true, true, &bare, true,
       Kind::ReencodeOnly},
      {"icc to strip only", QualityMode::lossless(), false, false, false, true, &bare, true, Kind::Strip},
  };
  for (const auto& c : cases) {
    CompressOptions o;
    o.mode = c.mode;
    o.preserve_copyright = c.c;
    o.preserve_creation = c.r;
    o.preserve_location = c.l;
    o.strip_icc = c.s;
    MetadataPlan plan = pipeline::metadata_plan(o, *c.input, InputFormat::JPEG, c.icc);
    EXPECT_EQ(plan.kind, c.expected) << c.name;
    if (plan.kind == Kind::Strip) {
      EXPECT_EQ(plan, (MetadataPlan{Kind::Strip, c.c, c.r, c.l, c.s})) << c.name;
    }
  }
}

// ---- metadata test ----------------------------------------------------------------------------

TEST(HasMetadata, ByFormat) {
  // One directory at offset 8 with one 12-byte entry, 22 bytes in all. The tag bytes 0x32 0x01
  // read little-endian as 0x0132 = 306; clearing byte 10 below turns them into 0x0100 = 256.
  Bytes tiff_exif = {'I', 'I', 0x2A, 0, 8, 0, 0, 0, 1, 0, 0x32, 0x01, 2, 0, 20, 0, 0, 0, 0, 0, 0, 0};  // tag 306
  Bytes tiff_width = tiff_exif;
  tiff_width[10] = 0x00;  // tag 256
  // One byte short: the tag is still readable, but the entry no longer fits and must not count.
  Bytes tiff_cut(tiff_exif.begin(), tiff_exif.end() - 1);
  Bytes tiff_be = {'M', 'M', 0, 0x2A, 0, 0, 0, 8, 0, 1, 0x87, 0x69, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0};  // tag 34665
  // VP8X declares 3 bytes but occupies 4, since RIFF pads odd sizes to even; a walker skipping
  // just 3 would miss the EXIF chunk. The RIFF size is zero, so detection must not depend on it.
  Bytes webp_exif = cat({text("RIFF"),
                         {0, 0, 0, 0},
                         text("WEBP"),
                         text("VP8X"),
                         {3, 0, 0, 0},
                         {0, 0, 0, 0},
                         text("EXIF"),
                         {1, 0, 0, 0, 0, 0}});
  Bytes webp_icc = cat({text("RIFF"), {0, 0, 0, 0}, text("WEBP"), text("ICCP"), {1, 0, 0, 0, 0, 0}});
  // Several rows pin where the JPEG scan stops: a comment counts after RST0, which has no length
  // field, but not after SOS, and a segment whose length 0x1000 runs past the end does not count.
  // A profile alone is not metadata. HEIC and BMP give false even with the text Exif inside.
  struct Case {
    const char* name;
    Bytes data;
    InputFormat format;
    bool expected;
  } cases[] = {
      {"png text", small_png({png_chunk("tEXt", text("a\0b"))}), InputFormat::PNG, true},
      {"png time", small_png({png_chunk("tIME", Bytes(7, 1))}), InputFormat::PNG, true},
      {"png icc only", small_png({png_chunk("iCCP", text("x"))}), InputFormat::PNG, false},
      {"png plain", small_png({}), InputFormat::PNG, false},
      {"png no signature", cat({text("xxxxxxxx"), png_chunk("tEXt", text("a"))}), InputFormat::PNG, false},
      {"jpeg exif", cat({{0xFF, 0xD8}, segment(0xE1, text("Exif"))}), InputFormat::JPEG, true},
      {"jpeg iptc after fill", cat({{0xFF, 0xD8, 0xFF}, segment(0xED, text("x"))}), InputFormat::JPEG, true},
      {"jpeg comment", cat({{0xFF, 0xD8}, segment(0xE0, text("JFIF")), segment(0xFE, text("hi"))}), InputFormat::JPEG,
       true},
      {"jpeg icc only", cat({{0xFF, 0xD8}, segment(0xE2, ICC_APP2), {0xFF, 0xD9}}), InputFormat::JPEG, false},
      {"jpeg comment after sos", cat({{0xFF, 0xD8, 0xFF, 0xDA}, segment(0xFE, text("hi"))}), InputFormat::JPEG, false},
      {"jpeg comment after rst", cat({{0xFF, 0xD8, 0xFF, 0xD0}, segment(0xFE, text("hi"))}), InputFormat::JPEG, true},
      {"jpeg segment past end", cat({{0xFF, 0xD8, 0xFF, 0xE1, 0x10, 0x00}, text("Exif")}), InputFormat::JPEG, false},
      {"jpeg no marker", cat({{0xFF, 0xD8, 0x00}, segment(0xE1, text("x"))}), InputFormat::JPEG, false},
      {"webp exif", webp_exif, InputFormat::WebP, true},
      {"webp icc", webp_icc, InputFormat::WebP, false},
      {"gif comment", text("GIF89a..\x21\xFE..."), InputFormat::GIF, true},
      {"gif plain text ext", cat({text("GIF89a.."), {0x21, 0x01}}), InputFormat::GIF, true},
      {"gif xmp", text("GIF89a..XMP Data..."), InputFormat::GIF, true},
      {"gif plain", text("GIF89a..\x21\xF9..."), InputFormat::GIF, false},
      {"tiff datetime", tiff_exif, InputFormat::TIFF, true},
      {"tiff exif ifd big-endian", tiff_be, InputFormat::TIFF, true},
      {"tiff width only", tiff_width, InputFormat::TIFF, false},
      {"tiff entry cut", tiff_cut, InputFormat::TIFF, false},
      {"tiff no ifd offset", Bytes{'I', 'I', 0x2A, 0, 8}, InputFormat::TIFF, false},
      {"avif exif", text("....ftypavif...Exif.."), InputFormat::AVIF, true},
      {"avif xmp", text("....ftypavif...application/rdf+xml"), InputFormat::AVIF, true},
      {"avif plain", text("....ftypavif......"), InputFormat::AVIF, false},
      {"heic", text("....ftypheic...Exif.."), InputFormat::HEIC, false},
      {"bmp", text("BM..Exif"), InputFormat::BMP, false},
  };
  for (const auto& c : cases) EXPECT_EQ(pipeline::has_metadata(c.data, c.format), c.expected) << c.name;
}

// ---- stripper ---------------------------------------------------------------------------------

TEST(StripMetadata, JpegKeepsImageAndIccUnlessAsked) {
  KELVANE_REQUIRE_TOOLS("/usr/bin/convert");
  TempDir tmp;
  Bytes input = jpeg_with_metadata(tmp);
  ASSERT_FALSE(input.empty());
  ASSERT_TRUE(pipeline::has_metadata(input, InputFormat::JPEG));
  auto reference = decode::decode(input, Limits{});
  ASSERT_TRUE(reference) << reference.error().describe();

  // The ICC request is made both in the plan and in the second argument; the strip tests switch
  // the two together.
  auto kept_icc = pipeline::strip_source_metadata(strip_plan(), false, input, InputFormat::JPEG);
  ASSERT_TRUE(kept_icc);
  std::vector<int> markers = jpeg_markers(*kept_icc);
  EXPECT_EQ(markers[0], 0xE0);
  EXPECT_NE(std::find(markers.begin(), markers.end(), 0xE2), markers.end());
  for (int gone : {0xE1, 0xED, 0xFE}) EXPECT_EQ(std::find(markers.begin(), markers.end(), gone), markers.end()) << gone;
  EXPECT_FALSE(pipeline::has_metadata(*kept_icc, InputFormat::JPEG));

  auto no_icc = pipeline::strip_source_metadata(strip_plan(true), true, input, InputFormat::JPEG);
  ASSERT_TRUE(no_icc);
  markers = jpeg_markers(*no_icc);
  EXPECT_EQ(std::find(markers.begin(), markers.end(), 0xE2), markers.end());

  for (const Bytes* stripped : {&*kept_icc, &*no_icc}) {
    auto image = decode::decode(*stripped, Limits{});
    ASSERT_TRUE(image) << image.error().describe();
    EXPECT_EQ(image->rgba, reference->rgba);
  }
}

// Three faults give an empty result: a length of 0x0100 = 256 with one byte left, data that ends
// without SOS or EOI, and a byte other than 0xFF where a marker is due. The last input does
// succeed: the fill byte and the comment go, and RST3 stays without a length being read.
TEST(StripMetadata, JpegMalformedGivesNone) {
  const Bytes runs_past = cat({{0xFF, 0xD8}, segment(0xE0, text("JFIF")), {0xFF, 0xE1, 0x01, 0x00, 'E'}});
  const Bytes no_end = cat({{0xFF, 0xD8}, segment(0xE0, text("JFIF"))});
  const Bytes junk = cat({{0xFF, 0xD8}, segment(0xE0, text("JFIF")), {0x12, 0x34}});
  for (const Bytes* b : {&runs_past, &no_end, &junk})
    EXPECT_FALSE(pipeline::strip_source_metadata(strip_plan(), false, *b, InputFormat::JPEG));
  const Bytes with_rst = cat({{0xFF, 0xD8, 0xFF, 0xFF, 0xD3}, segment(0xFE, text("c")), {0xFF, 0xD9}});
  EXPECT_EQ(pipeline::strip_source_metadata(strip_plan(), false, with_rst, InputFormat::JPEG),
            (Bytes{0xFF, 0xD8, 0xFF, 0xD3, 0xFF, 0xD9}));
}

// Text, time and eXIf chunks go, while pHYs and the image chunks keep their order; iCCP goes on
// request.
TEST(StripMetadata, PngDropsTextChunksAndIccOnRequest) {
  Bytes input =
      small_png({png_chunk("iCCP", text("p\0\0x")), png_chunk("tEXt", text("k\0v")), png_chunk("tIME", Bytes(7, 2)),
                 png_chunk("zTXt", text("k\0\0z")), png_chunk("iTXt", text("k\0\0\0\0\0v")),
                 png_chunk("eXIf", Bytes(8, 0)), png_chunk("pHYs", Bytes(9, 0))});
  auto kept = pipeline::strip_source_metadata(strip_plan(), false, input, InputFormat::PNG);
  ASSERT_TRUE(kept);
  EXPECT_EQ(png_chunk_types(*kept), (std::vector<std::string>{"IHDR", "iCCP", "pHYs", "IDAT", "IEND"}));
  auto dropped = pipeline::strip_source_metadata(strip_plan(true), true, input, InputFormat::PNG);
  ASSERT_TRUE(dropped);
  EXPECT_EQ(png_chunk_types(*dropped), (std::vector<std::string>{"IHDR", "pHYs", "IDAT", "IEND"}));
  auto pixels = decode::decode(*dropped, Limits{});
  ASSERT_TRUE(pixels) << pixels.error().describe();

  // An IEND chunk has no body and takes 12 bytes, so this cuts off exactly that chunk, and the
  // result is refused. Bytes after IEND, as in the next input, are dropped instead.
  Bytes no_iend(input.begin(), input.end() - 12);
  EXPECT_FALSE(pipeline::strip_source_metadata(strip_plan(), false, no_iend, InputFormat::PNG));
  Bytes trailing = cat({input, text("junk after the end")});
  EXPECT_EQ(pipeline::strip_source_metadata(strip_plan(), false, trailing, InputFormat::PNG), kept);
}

TEST(StripMetadata, WebpThroughTheMux) {
  KELVANE_REQUIRE_TOOLS("webpmux");
  fs::path still = test::corpus_dir() / "webp/yellow_rose.lossy.webp";
  KELVANE_REQUIRE_CORPUS("webp/yellow_rose.lossy.webp");
  TempDir tmp;
  test::write_file(tmp / "e.exif", text("Exif\0\0II*\0"));
  test::write_file(tmp / "x.xmp", text("<x:xmpmeta/>"));
  test::write_file(tmp / "p.icc", Bytes(200, 0x21));
  fs::path a = tmp / "a.webp", b = tmp / "b.webp", c = tmp / "c.webp";
  // Each webpmux call reads the output of the one before, so c.webp ends up with EXIF, XMP and ICC
  // together; reordering the calls means changing their paths too.
  ASSERT_EQ(test::run_tool({"webpmux", "-set", "exif", (tmp / "e.exif").string(), still.string(), "-o", a.string()})
                .exit_code,
            0);
  ASSERT_EQ(
      test::run_tool({"webpmux", "-set", "xmp", (tmp / "x.xmp").string(), a.string(), "-o", b.string()}).exit_code, 0);
  ASSERT_EQ(
      test::run_tool({"webpmux", "-set", "icc", (tmp / "p.icc").string(), b.string(), "-o", c.string()}).exit_code, 0);
  Bytes input = test::read_file(c);
  ASSERT_TRUE(pipeline::has_metadata(input, InputFormat::WebP));
  EXPECT_EQ(webp_decode::get_chunk(input, "XMP "), text("<x:xmpmeta/>"));

  auto kept = pipeline::strip_source_metadata(strip_plan(), false, input, InputFormat::WebP);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(pipeline::has_metadata(*kept, InputFormat::WebP));
  EXPECT_FALSE(webp_decode::get_chunk(*kept, "EXIF"));
  EXPECT_EQ(webp_decode::get_chunk(*kept, "ICCP"), Bytes(200, 0x21));
  auto dropped = pipeline::strip_source_metadata(strip_plan(true), true, input, InputFormat::WebP);
  ASSERT_TRUE(dropped);
  EXPECT_FALSE(webp_decode::get_chunk(*dropped, "ICCP"));
  auto original = decode::decode(input, Limits{});
  auto stripped = decode::decode(*dropped, Limits{});
  ASSERT_TRUE(original && stripped);
  EXPECT_EQ(original->rgba, stripped->rgba);

  // Nothing to remove: the mux's reassembly, not a failure.
  Bytes plain = test::read_file(still);
  auto same = webp_encoder::strip_metadata_chunks(plain, true);
  ASSERT_TRUE(same);
  EXPECT_FALSE(webp_decode::get_chunk(*same, "EXIF"));
  // Called directly, the WebP stripper reports a reason where strip_source_metadata just gives an
  // empty result. It converts to an encode error, and its text is compared exactly.
  auto broken = webp_encoder::strip_metadata_chunks(text("RIFF\4\0\0\0WEBPjunk"), false);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().to_error(), EngineError::encode("WebPMuxCreate 解析容器失败"));
  EXPECT_FALSE(webp_decode::get_chunk(text("not a webp at all"), "EXIF"));
}

// KeepAll hands the input back untouched, text chunk included, and ReencodeOnly gives an empty
// result. The loop passes the same PNG bytes under each format, so the rows exercise the format
// argument and not real files of those kinds.
TEST(StripMetadata, PlansAndFormatsThatCannotStrip) {
  Bytes png = small_png({png_chunk("tEXt", text("k\0v"))});
  EXPECT_EQ(pipeline::strip_source_metadata(MetadataPlan::keep_all(), true, png, InputFormat::PNG), png);
  EXPECT_FALSE(pipeline::strip_source_metadata(MetadataPlan::reencode_only(), false, png, InputFormat::PNG));
  for (InputFormat f : {InputFormat::GIF, InputFormat::TIFF, InputFormat::AVIF, InputFormat::HEIC, InputFormat::BMP})
    EXPECT_FALSE(pipeline::strip_source_metadata(strip_plan(), false, png, f)) << display_text(f);
}

// ---- finishing --------------------------------------------------------------------------------

// A 1000-byte JPEG-shaped input whose APP1 segment the stripper can remove.
Bytes jpeg_input_1000() {
  // The sizes add up to 1000: SOI 2, APP0 8, APP1 104 and SOS 2 make 116, filler brings it to 998
  // and EOI adds 2. The filler follows SOS, where it need not parse as segments. Taking out APP1
  // leaves 896.
  Bytes input = cat({{0xFF, 0xD8}, segment(0xE0, text("JFIF")), segment(0xE1, Bytes(100, 'e')), {0xFF, 0xDA}});
  input.resize(998, 0x55);
  input.insert(input.end(), {0xFF, 0xD9});
  return input;
}

// A candidate must be smaller than 98% of the input: of 1000 bytes, 980 loses and 979 wins. With
// another container or a ReencodeOnly plan, even a larger candidate stands. A losing one is
// replaced by the input under KeepAll and by the stripped input under Strip.
TEST(Finish, TwoPercentRule) {
  const Bytes input = jpeg_input_1000();
  const Bytes stripped = *pipeline::strip_source_metadata(strip_plan(), false, input, InputFormat::JPEG);
  // Guards the table: if stripping changed nothing, the keep and strip rows would expect the same
  // bytes.
  ASSERT_LT(stripped.size(), input.size());
  struct Case {
    const char* name;
    std::size_t candidate_size;
    ConcreteFormat format;
    MetadataPlan plan;
    const Bytes* expected;  // null: the candidate
  } cases[] = {
      {"980 bytes, keep all", 980, ConcreteFormat::Jpeg, MetadataPlan::keep_all(), &input},
      {"980 bytes, strip", 980, ConcreteFormat::Jpeg, strip_plan(), &stripped},
      {"979 bytes", 979, ConcreteFormat::Jpeg, MetadataPlan::keep_all(), nullptr},
      {"larger, keep all", 1200, ConcreteFormat::Jpeg, MetadataPlan::keep_all(), &input},
      {"larger, reencode only", 1200, ConcreteFormat::Jpeg, MetadataPlan::reencode_only(), nullptr},
      {"other container, larger", 1500, ConcreteFormat::Png, MetadataPlan::keep_all(), nullptr},
  };
  for (const auto& c : cases) {
    // Filler, so size and not content decides. The braces below copy it, because expected may
    // refer to it after the call.
    Bytes candidate(c.candidate_size, 0x77);
    PathOutput out = finish_of(input, InputFormat::JPEG, 10, 20, c.plan, {candidate, c.format, 0.9, 80, 3});
    const Bytes& expected = c.expected ? *c.expected : candidate;
    EXPECT_EQ(out.data, expected) << c.name;
    // The score describes the candidate, so it is dropped when source bytes go out, whereas
    // quality and attempts are still reported.
    EXPECT_EQ(out.perceptual_score, c.expected ? std::nullopt : std::optional<double>(0.9)) << c.name;
    EXPECT_EQ(out.input_size, 1000u);
    EXPECT_EQ(out.output_size, expected.size());
    EXPECT_DOUBLE_EQ(out.ratio, static_cast<double>(expected.size()) / 1000.0);
    EXPECT_EQ(out.format, c.format);
    EXPECT_EQ(out.input_format, InputFormat::JPEG);
    EXPECT_EQ(out.width, 10u);
    EXPECT_EQ(out.height, 20u);
    EXPECT_EQ(out.quality, 80);
    EXPECT_EQ(out.attempts, 3);
    EXPECT_FALSE(out.frame_count);
  }
}

// A candidate equal to the input misses the 2% margin too, so its score is dropped although the
// bytes match. Under a strip plan the shorter, stripped input goes out instead.
TEST(Finish, IdenticalCandidateAndUnstrippableInputs) {
  const Bytes input = jpeg_input_1000();
  PathOutput same =
      finish_of(input, InputFormat::JPEG, 1, 1, MetadataPlan::keep_all(), {input, ConcreteFormat::Jpeg, 0.5, {}, 0});
  EXPECT_EQ(same.data, input);
  EXPECT_FALSE(same.perceptual_score);
  PathOutput stripped =
      finish_of(input, InputFormat::JPEG, 1, 1, strip_plan(), {input, ConcreteFormat::Jpeg, 0.5, {}, 0});
  EXPECT_LT(stripped.data.size(), input.size());
  EXPECT_FALSE(stripped.perceptual_score);

  // Containers the stripper cannot handle, and a PNG without IEND, keep the candidate.
  const Bytes png = small_png({});
  // Candidates match their input in size and container and so miss the margin. With no stripped
  // version to fall back to, the candidate stays and keeps its score, even though it saves
  // nothing.
  struct Case {
    ConcreteFormat out;
    InputFormat in;
    Bytes input;
  } cases[] = {
      {ConcreteFormat::Gif, InputFormat::GIF, cat({text("GIF89a"), Bytes(94, 1)})},
      {ConcreteFormat::Tiff, InputFormat::TIFF, cat({{'I', 'I', 0x2A, 0}, Bytes(96, 1)})},
      {ConcreteFormat::Avif, InputFormat::AVIF, cat({{0, 0, 0, 0x14}, text("ftypavif"), Bytes(88, 1)})},
      {ConcreteFormat::Png, InputFormat::PNG, Bytes(png.begin(), png.end() - 12)},
  };
  for (const auto& c : cases) {
    Bytes candidate(c.input.size(), 0x42);
    PathOutput out = finish_of(c.input, c.in, 1, 1, strip_plan(), {candidate, c.out, 0.7, {}, 1});
    EXPECT_EQ(out.data, candidate) << display_text(c.in);
    EXPECT_EQ(out.perceptual_score, 0.7);
  }
}

// Scores are clamped to 0..1: 1.3 gives 1.0 and -0.2 gives 0.0. The two JPEG candidates differ
// just in the marker, 0xC2 against 0xC0, so the progressive flag has to come from there; the same
// bytes labelled Webp leave it false. At 17 bytes against a 1000-byte PNG input, the candidates
// always stand.
TEST(Finish, ScoreClampAndProgressiveFlag) {
  const Bytes input(1000, 0);
  const Bytes progressive = cat({{0xFF, 0xD8}, segment(0xC2, Bytes(9, 0)), {0xFF, 0xD9}});
  const Bytes baseline = cat({{0xFF, 0xD8}, segment(0xC0, Bytes(9, 0)), {0xFF, 0xD9}});
  auto finish = [&](const Bytes& candidate, ConcreteFormat f, double score) {
    return finish_of(input, InputFormat::PNG, 1, 1, MetadataPlan::keep_all(), {candidate, f, score, {}, 1});
  };
  EXPECT_EQ(finish(progressive, ConcreteFormat::Jpeg, 1.3).perceptual_score, 1.0);
  EXPECT_EQ(finish(progressive, ConcreteFormat::Jpeg, -0.2).perceptual_score, 0.0);
  EXPECT_TRUE(finish(progressive, ConcreteFormat::Jpeg, 0.5).progressive);
  EXPECT_FALSE(finish(baseline, ConcreteFormat::Jpeg, 0.5).progressive);
  EXPECT_FALSE(finish(progressive, ConcreteFormat::Webp, 0.5).progressive);
}

}  // namespace
}  // namespace kelvane
