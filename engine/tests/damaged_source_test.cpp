// Damaged sources through the flat interface: a file whose decoder finds it damaged (cut short, a
// failed check sum, corrupt entropy data, no end of image) is refused in every quality mode and
// every output format, with an error naming the damage; a file with only harmless oddities (bytes
// after the end of the picture, a broken text chunk) is still compressed. An independent reader
// confirms each fixture's verdict.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "gif_fixture.h"
#include "hostile_files.h"
#include "kelvane_engine.h"
#include "pipeline/pipeline.h"
#include "test_support.h"
#include "tiff/tiff_encode.h"
#include "webp/webp_anim.h"
#include "webp/webp_encoder.h"

namespace kelvane {

inline void PrintTo(const EngineError& e, std::ostream* os) { *os << e.describe(); }

namespace {

namespace hostile = test::hostile;

std::uint32_t be32(const Bytes& b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

void put_be32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// Offset of a PNG chunk's length field; throws when the file has no such chunk.
std::size_t png_chunk_at(const Bytes& png, const char* type) {
  for (std::size_t at = 8; at + 12 <= png.size(); at += 12 + be32(png, at))
    if (std::memcmp(&png[at + 4], type, 4) == 0) return at;
  throw std::runtime_error(std::string("no chunk ") + type);
}

// Rewrites a chunk's CRC from its type and body.
void seal_png_chunk(Bytes& png, std::size_t at) {
  const std::uint32_t length = be32(png, at);
  put_be32(png, at + 8 + length, static_cast<std::uint32_t>(crc32(0, &png[at + 4], 4 + length)));
}

// A chunk inserted before IEND, its CRC off by one when `broken`.
Bytes with_chunk_before_end(Bytes png, const char* type, const std::string& body, bool broken) {
  Bytes chunk(4, 0);
  put_be32(chunk, 0, static_cast<std::uint32_t>(body.size()));
  chunk.insert(chunk.end(), type, type + 4);
  chunk.insert(chunk.end(), body.begin(), body.end());
  chunk.resize(chunk.size() + 4);
  const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, &chunk[4], 4 + body.size()));
  put_be32(chunk, chunk.size() - 4, broken ? crc ^ 1 : crc);
  png.insert(png.begin() + static_cast<std::ptrdiff_t>(png_chunk_at(png, "IEND")), chunk.begin(), chunk.end());
  return png;
}

Bytes cut(const Bytes& b, std::size_t drop) { return Bytes(b.begin(), b.end() - static_cast<std::ptrdiff_t>(drop)); }

Bytes appended(Bytes b, std::string_view tail) {
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

// 32 x 16 in a 16-colour ramp; with `coded_rows` below 16 the LZW data holds only that many rows
// and then its end code, in intact sub-blocks.
Bytes gif_fixture(std::uint16_t coded_rows = 16) {
  test::FixtureFrame f;
  f.width = 32;
  f.height = 16;
  for (std::size_t i = 0; i < std::size_t{32} * coded_rows; ++i) f.indices.push_back(static_cast<std::uint8_t>(i % 13));
  test::FixtureGif g;
  g.frames.push_back(f);
  g.width = f.width;
  g.height = f.height;
  g.global_palette = test::ramp_palette(16);
  return test::build_gif(g);
}

// An uncompressed 24-bit bottom-up BMP of 16 x 8.
Bytes bmp_fixture() {
  constexpr std::uint32_t w = 16, h = 8, stride = w * 3, data = stride * h;
  Bytes b;
  auto le = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  b.push_back('B');
  b.push_back('M');
  le(54 + data, 4);
  le(0, 4);
  le(54, 4);
  le(40, 4);
  le(w, 4);
  le(h, 4);
  le(1, 2);
  le(24, 2);
  le(0, 4);
  le(data, 4);
  le(2835, 4);
  le(2835, 4);
  le(0, 4);
  le(0, 4);
  for (std::uint32_t i = 0; i < data; ++i) b.push_back(static_cast<std::uint8_t>(i * 7));
  return b;
}

// A TIFF of JPEG-compressed strips, as ImageMagick writes it: `pages` copies of one picture.
Bytes jpeg_tiff(const test::TempDir& dir, int pages) {
  const auto png = dir / "page.png";
  test::write_file(png, hostile::png_of(hostile::opaque_picture(96, 64, 14)));
  std::vector<std::string> argv = {"convert"};
  for (int i = 0; i < pages; ++i) argv.push_back(png.string());
  const auto tiff = dir / "jpeg.tif";
  argv.insert(argv.end(), {"-compress", "jpeg", "-quality", "80", tiff.string()});
  const test::ToolRun run = test::run_tool(argv);
  if (run.exit_code != 0) throw std::runtime_error("convert: " + run.output);
  return test::read_file(tiff);
}

// The TIFF with one bit flipped in its first strip's entropy data: the first flip from the middle
// on that libjpeg, as ImageMagick reports it, finds corrupt (a bad code, not only stray bytes
// before the end marker).
Bytes with_corrupt_first_strip(const test::TempDir& dir, const Bytes& tiff) {
  const std::uint8_t sos[] = {0xFF, 0xDA}, eoi[] = {0xFF, 0xD9};
  const auto scan = std::search(tiff.begin(), tiff.end(), std::begin(sos), std::end(sos));
  const auto end = std::search(scan, tiff.end(), std::begin(eoi), std::end(eoi));
  const auto path = dir / "flipped.tif";
  for (auto at = scan + (end - scan) / 2; at < end; ++at) {
    Bytes flipped = tiff;
    flipped[static_cast<std::size_t>(at - tiff.begin())] ^= 0x10;
    test::write_file(path, flipped);
    const test::ToolRun run = test::run_tool({"convert", "-regard-warnings", path.string(), "null:"});
    if (run.output.find("Corrupt JPEG data") != std::string::npos && run.output.find("extraneous") == std::string::npos)
      return flipped;
  }
  throw std::runtime_error("no flipped bit gave a corrupt-data warning");
}

// An 8 x 6 grey TIFF of three uncompressed strips, laid out as many writers do: the pixels, then the
// directory, then the values that do not fit in it (the strips' offsets and byte counts, the
// resolutions and the name of the software, last). With `first_strip_bytes`, the first strip's byte
// count says that many bytes (libtiff takes counts that differ in such a file for a writer's fault
// and works them out from the rows).
Bytes tiff_with_tags_last(std::uint32_t first_strip_bytes = 16) {
  constexpr std::uint32_t STRIPS = 3, STRIP_BYTES = 16, DIRECTORY = 8 + STRIPS * STRIP_BYTES;
  Bytes b = {'I', 'I', 42, 0, DIRECTORY, 0, 0, 0};
  for (std::uint32_t i = 0; i < STRIPS * STRIP_BYTES; ++i) b.push_back(static_cast<std::uint8_t>(i * 5));
  auto le = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  constexpr std::uint16_t SHORT = 3, LONG = 4, RATIONAL = 5, ASCII = 2;
  const std::string software = "kelvane tests";  // 14 bytes with its zero
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
  };
  // After the 13 entries and the next-directory link: the offsets, the counts, two resolutions.
  constexpr std::uint32_t VALUES = DIRECTORY + 2 + 13 * 12 + 4, COUNTS = VALUES + 4 * STRIPS,
                          RESOLUTIONS = COUNTS + 4 * STRIPS, SOFTWARE = RESOLUTIONS + 16;
  const Entry entries[] = {{256, SHORT, 1, 8},
                           {257, SHORT, 1, 2 * STRIPS},
                           {258, SHORT, 1, 8},
                           {259, SHORT, 1, 1},
                           {262, SHORT, 1, 1},
                           {273, LONG, STRIPS, VALUES},
                           {277, SHORT, 1, 1},
                           {278, SHORT, 1, 2},
                           {279, LONG, STRIPS, COUNTS},
                           {282, RATIONAL, 1, RESOLUTIONS},
                           {283, RATIONAL, 1, RESOLUTIONS + 8},
                           {296, SHORT, 1, 2},
                           {305, ASCII, static_cast<std::uint32_t>(software.size() + 1), SOFTWARE}};
  le(13, 2);
  for (const Entry& e : entries) {
    le(e.tag, 2);
    le(e.type, 2);
    le(e.count, 4);
    le(e.value, 4);
  }
  le(0, 4);
  for (std::uint32_t i = 0; i < STRIPS; ++i) le(8 + i * STRIP_BYTES, 4);
  for (std::uint32_t i = 0; i < STRIPS; ++i) le(i == 0 ? first_strip_bytes : STRIP_BYTES, 4);
  for (int i = 0; i < 2; ++i) {  // 72 pixels per unit, across and down
    le(72, 4);
    le(1, 4);
  }
  b.insert(b.end(), software.begin(), software.end());
  b.push_back(0);
  return b;
}

// A CCITT Group 4 TIFF (ImageMagick's) with one bit flipped in its strip: the first flip from the
// middle of the strip on for which libtiff reports a bad code word while it reads the strip through.
Bytes fax_tiff_with_bad_code(const test::TempDir& dir) {
  const auto png = dir / "fax.png";
  test::write_file(png, hostile::png_of(hostile::opaque_picture(120, 80, 16)));
  const auto tiff = dir / "fax.tif";
  const test::ToolRun made =
      test::run_tool({"convert", png.string(), "-monochrome", "-compress", "Group4", tiff.string()});
  if (made.exit_code != 0) throw std::runtime_error("convert: " + made.output);
  const Bytes fax = test::read_file(tiff);
  const std::size_t ifd = fax[4] | fax[5] << 8 | fax[6] << 16 | std::size_t{fax[7]} << 24;  // ImageMagick: "II"
  const auto path = dir / "flipped-fax.tif";
  for (std::size_t at = 8 + (ifd - 8) / 2; at < ifd; ++at) {
    Bytes flipped = fax;
    flipped[at] ^= 0x08;
    test::write_file(path, flipped);
    if (test::run_tool({"tiffinfo", "-D", path.string()}).output.find("Bad code word") != std::string::npos)
      return flipped;
  }
  throw std::runtime_error("no flipped bit gave a bad code word");
}

// A 4 x 1 GIF of a 256-colour table whose LZW data names code 300 when the table holds 258 codes:
// the nine-bit codes clear, 1, 300, 3 and end.
Bytes gif_with_code_out_of_range() {
  Bytes b = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 1, 0, 0xF7, 0, 0};
  const Bytes palette = test::ramp_palette(256);
  b.insert(b.end(), palette.begin(), palette.end());
  b.insert(b.end(), {0x2C, 0, 0, 0, 0, 4, 0, 1, 0, 0, 8});
  Bytes codes;
  std::uint32_t buffer = 0;
  int held = 0;
  for (std::uint32_t code : {256u, 1u, 300u, 3u, 257u}) {
    buffer |= code << held;
    for (held += 9; held >= 8; held -= 8, buffer >>= 8) codes.push_back(static_cast<std::uint8_t>(buffer));
  }
  if (held > 0) codes.push_back(static_cast<std::uint8_t>(buffer));
  b.push_back(static_cast<std::uint8_t>(codes.size()));
  b.insert(b.end(), codes.begin(), codes.end());
  b.insert(b.end(), {0, 0x3B});
  return b;
}

Bytes before_end_marker(Bytes jpeg, const Bytes& bytes) {
  jpeg.insert(jpeg.end() - 2, bytes.begin(), bytes.end());
  return jpeg;
}

// An outside reader's verdict on a fixture: the program and its arguments before the file name.
struct Reader {
  std::vector<std::string> argv;
  bool refuses;
};

const Reader PNGCHECK{{"pngcheck", "-q"}, true};
const Reader JPEGINFO{{"jpeginfo", "-c"}, true};
const Reader DWEBP_REFUSES{{"dwebp", "-quiet", "-o", "/dev/null"}, true};
const Reader MAGICK_REFUSES{{"convert", "-regard-warnings"}, true};
const Reader MAGICK_READS{{"convert", "-regard-warnings"}, false};
const Reader GIFSICLE_REFUSES{{"gifsicle", "-o", "/dev/null"}, true};

struct Source {
  std::string name;
  Bytes bytes;
  InputFormat format;
  // How the engine's error begins; none for a file that must still be compressed.
  std::optional<std::string> damage;
  std::optional<Reader> reader;  // none where no outside reader tells
};

// Built once: the JPEG-compressed TIFFs take a few runs of ImageMagick.
const std::vector<Source>& sources() {
  static const std::vector<Source> all = [] {
    const test::TempDir dir;
    const Bytes jpeg_tiff_page = jpeg_tiff(dir, 1);
    const Bytes tiff_tags_last = tiff_with_tags_last();
    const Bytes jpeg_tiff_pages = jpeg_tiff(dir, 2);
    const DecodedImage picture = hostile::opaque_picture(48, 32, 11);
    const Bytes png = hostile::png_of(picture);
    const std::size_t idat = png_chunk_at(png, "IDAT");
    Bytes png_idat_flipped = png;
    png_idat_flipped[idat + 8 + be32(png, idat) / 2] ^= 0x20;
    Bytes png_adler = png;  // the zlib stream's check sum broken, the chunk's CRC made to match
    png_adler[idat + 8 + be32(png, idat) - 1] ^= 0x55;
    seal_png_chunk(png_adler, idat);
    // A colour chunk whose CRC fails: libpng drops it, and the colours would change.
    Bytes png_gama = png;
    {
      Bytes chunk(4, 0);
      put_be32(chunk, 0, 4);
      chunk.insert(chunk.end(), {'g', 'A', 'M', 'A', 0, 0, 0xB1, 0x8F, 0, 0, 0, 0});
      put_be32(chunk, 12, static_cast<std::uint32_t>(crc32(0, &chunk[4], 8)) ^ 1);
      png_gama.insert(png_gama.begin() + static_cast<std::ptrdiff_t>(idat), chunk.begin(), chunk.end());
    }
    const Bytes png_no_end(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png_chunk_at(png, "IEND")));

    const Bytes jpeg = hostile::jpeg_of(hostile::opaque_picture(64, 48, 12), 85);
    const std::size_t scan = hostile::jpeg_scan_start(jpeg);
    Bytes stray;  // more than the decoder's bit buffer takes in ahead
    for (int i = 0; i < 64; ++i) stray.push_back(static_cast<std::uint8_t>(0x11 + i));

    const Bytes gif = gif_fixture();
    const Bytes webp_lossy = *webp_encoder::encode(picture, true, 75, std::nullopt);
    const Bytes webp_lossless = *webp_encoder::encode(picture, false, 0, std::nullopt);
    const DecodedImage second = hostile::opaque_picture(48, 32, 15);
    const std::vector<webp_encoder::TimedFrame> frames = {webp_encoder::TimedFrame::of(picture, 0),
                                                          webp_encoder::TimedFrame::of(second, 100)};
    const Bytes webp_animated =
        *webp_encoder::encode_animation_with(frames, 48, 32, 200, 0, webp_encoder::WebpFrameMode::Lossy, 75);
    const Bytes tiff = *tiff_encode::encode_with_icc(picture);
    const Bytes bmp = bmp_fixture();
    Bytes bmp_padded = appended(bmp, "padding!");  // the file size in the header counts the padding
    for (int i = 0; i < 4; ++i) bmp_padded[2 + i] = static_cast<std::uint8_t>(bmp_padded.size() >> (8 * i));
    const Bytes avif = hostile::avif_of(hostile::opaque_picture(64, 48, 13));

    const std::string webp_cut = "WebPDecodeRGBA 解码失败：数据在图像结束前中断（文件不完整）";
    const std::string tiff_corrupt = "TIFF 像素数据已损坏：JPEGLib: Corrupt JPEG data";
    return std::vector<Source>{
        {"PNG one byte short", cut(png, 1), InputFormat::PNG, "PNG 数据在 IEND 块中途结束（文件不完整）", PNGCHECK},
        {"PNG with an image-data byte flipped", png_idat_flipped, InputFormat::PNG,
         "PNG 块 IDAT 的 CRC 校验失败（文件已损坏）", PNGCHECK},
        {"PNG whose zlib check sum fails", png_adler, InputFormat::PNG, "IDAT: incorrect data check", PNGCHECK},
        {"PNG with a gAMA chunk failing its CRC", png_gama, InputFormat::PNG,
         "PNG 块 gAMA 的 CRC 校验失败（文件已损坏）", PNGCHECK},
        {"PNG without IEND", png_no_end, InputFormat::PNG, "PNG 缺少 IEND 结束块（文件不完整）", PNGCHECK},
        {"PNG with a text chunk failing its CRC",
         with_chunk_before_end(png, "tEXt", std::string("Comment\0x", 9), true), InputFormat::PNG, std::nullopt,
         Reader{{"convert"}, false}},
        {"PNG with bytes after IEND", appended(png, "trailing"), InputFormat::PNG, std::nullopt, MAGICK_READS},

        {"JPEG with a flipped entropy bit", hostile::jpeg_with_flipped_bit(128, 96), InputFormat::JPEG,
         "Corrupt JPEG data: bad Huffman code", JPEGINFO},
        {"JPEG without its end-of-image marker", cut(jpeg, 2), InputFormat::JPEG, "Premature end of JPEG file",
         JPEGINFO},
        {"JPEG cut inside its scan", cut(jpeg, (jpeg.size() - scan) / 2), InputFormat::JPEG,
         "JPEG 熵编码数据在图像结束前中断，文件不完整或已损坏（Corrupt JPEG data: premature end of data segment）",
         JPEGINFO},
        {"JPEG with bytes after its end", appended(jpeg, "trailing"), InputFormat::JPEG, std::nullopt,
         Reader{{"jpeginfo", "-c"}, false}},
        // Entropy data longer than its blocks need: the decoder went out of step, or the data is not
        // the picture's.
        {"JPEG with bytes its blocks do not use before its end", before_end_marker(jpeg, stray), InputFormat::JPEG,
         "JPEG 数据已损坏：标记前有图像用不到的字节", JPEGINFO},
        {"JPEG with zero fill before its end", before_end_marker(jpeg, Bytes(64, 0)), InputFormat::JPEG, std::nullopt,
         Reader{{"convert"}, false}},

        // Outside readers show a GIF without its trailer as it is; whether frames are missing after
        // the last one cannot be told, so the engine takes it as cut short.
        {"GIF without its trailer", cut(gif, 1), InputFormat::GIF, "GIF 缺少 trailer 或文件截断", std::nullopt},
        {"GIF whose LZW data ends after half the rows", gif_fixture(8), InputFormat::GIF,
         "Image EOF detected before image complete", MAGICK_REFUSES},
        {"GIF cut inside its image data", cut(gif, 20), InputFormat::GIF, "GIF sub-block 数据截断", MAGICK_REFUSES},
        {"GIF with bytes after its trailer", appended(gif, "trailing"), InputFormat::GIF, std::nullopt, MAGICK_READS},
        {"GIF with an LZW code the table does not hold yet", gif_with_code_out_of_range(), InputFormat::GIF,
         "GIF LZW 编码越出码表", GIFSICLE_REFUSES},

        {"lossy WebP one byte short", cut(webp_lossy, 1), InputFormat::WebP, webp_cut, DWEBP_REFUSES},
        {"lossless WebP cut by a quarter", cut(webp_lossless, webp_lossless.size() / 4), InputFormat::WebP, webp_cut,
         DWEBP_REFUSES},
        {"animated WebP cut inside its second frame", cut(webp_animated, webp_animated.size() / 4), InputFormat::WebP,
         "WebP RIFF 声明长度超过输入", Reader{{"webpinfo", "-quiet"}, true}},
        {"WebP with bytes after its RIFF chunk", appended(webp_lossy, "trailing"), InputFormat::WebP, std::nullopt,
         Reader{{"dwebp", "-quiet", "-o", "/dev/null"}, false}},

        // Its strip is last: the directory's byte count reaches past the end before any pixel is read.
        {"TIFF cut inside its strip", cut(tiff, tiff.size() / 4), InputFormat::TIFF,
         "TIFF 文件不完整或已损坏：条带 0 的数据越出文件末尾", MAGICK_REFUSES},
        {"TIFF one byte short", cut(tiff, 1), InputFormat::TIFF, "TIFF 文件不完整或已损坏：条带 0 的数据越出文件末尾",
         MAGICK_REFUSES},
        {"JPEG-compressed TIFF with a flipped entropy bit", with_corrupt_first_strip(dir, jpeg_tiff_page),
         InputFormat::TIFF, tiff_corrupt, MAGICK_REFUSES},
        // Handed back as it stands in most modes: it is read through first.
        {"two-page JPEG-compressed TIFF with a flipped entropy bit", with_corrupt_first_strip(dir, jpeg_tiff_pages),
         InputFormat::TIFF, tiff_corrupt, MAGICK_REFUSES},
        {"two-page JPEG-compressed TIFF", jpeg_tiff_pages, InputFormat::TIFF, std::nullopt, MAGICK_READS},
        {"TIFF with its tags after the pixels", tiff_tags_last, InputFormat::TIFF, std::nullopt, MAGICK_READS},
        {"TIFF with tags after the pixels, one byte short", cut(tiff_tags_last, 1), InputFormat::TIFF,
         "TIFF 文件不完整或已损坏：标签 305 的数据越出文件末尾", MAGICK_REFUSES},
        {"TIFF whose first strip's byte count runs past the end", tiff_with_tags_last(0x7FFFFFF0), InputFormat::TIFF,
         "TIFF 文件不完整或已损坏：条带 0 的数据越出文件末尾", MAGICK_REFUSES},
        {"CCITT Group 4 TIFF with a bad code word", fax_tiff_with_bad_code(dir), InputFormat::TIFF,
         "TIFF 像素数据已损坏：Fax4Decode: ", MAGICK_REFUSES},

        {"BMP with its pixel data short", cut(bmp, 5), InputFormat::BMP, "像素行越界（文件截断）", MAGICK_REFUSES},
        {"BMP with padding after its pixel data", bmp_padded, InputFormat::BMP, std::nullopt, MAGICK_READS},

        {"AVIF whose meta box is not version 0", hostile::avif_bad_meta_version(), InputFormat::AVIF,
         "AVIF 容器结构损坏：meta 盒版本不是 0", Reader{{"avifdec", "--info"}, true}},
        {"AVIF three bytes short", cut(avif, 3), InputFormat::AVIF, "InvalidInput(EndOfData)",
         Reader{{"avifdec", "--info"}, true}},
    };
  }();
  return all;
}

constexpr std::uint32_t MODES[] = {KELVANE_MODE_SMART,  KELVANE_MODE_HIGH_FIDELITY, KELVANE_MODE_EXTREME,
                                   KELVANE_MODE_CUSTOM, KELVANE_MODE_LOSSLESS,      KELVANE_MODE_TARGET_SIZE};
constexpr std::uint32_t FORMATS[] = {KELVANE_OUTPUT_KEEP, KELVANE_OUTPUT_PNG,  KELVANE_OUTPUT_JPEG, KELVANE_OUTPUT_WEBP,
                                     KELVANE_OUTPUT_GIF,  KELVANE_OUTPUT_AVIF, KELVANE_OUTPUT_TIFF};

struct Call {
  std::uint32_t status = 0;
  bool buffer_left = false;
};

Call compress_flat(const Bytes& input, std::uint32_t mode, std::uint32_t format) {
  kelvane_options options{};
  options.mode = mode;
  options.quality = 75;
  options.target_bytes = 2000;
  options.output_format = format;
  kelvane_result result{};
  Call call;
  call.status = kelvane_compress(input.data(), input.size(), &options, &result);
  call.buffer_left = result.data != nullptr;
  if (call.status == KELVANE_OK) kelvane_buffer_free(&result);
  return call;
}

// Each fixture's verdict is first confirmed by an outside reader, so that the table holds real
// damage and harmless oddities, not files only this engine minds.
TEST(DamagedSourceTable, FixturesAreWhatOutsideReadersSay) {
  const test::TempDir dir;
  for (const Source& s : sources()) {
    if (!s.reader) continue;
    SCOPED_TRACE(s.name);
    const auto path = dir / "fixture";
    test::write_file(path, s.bytes);
    std::vector<std::string> argv = s.reader->argv;
    argv.push_back(path.string());
    if (argv.front() == "convert") argv.push_back("null:");
    const test::ToolRun run = test::run_tool(argv);
    ASSERT_NE(run.exit_code, -1) << argv.front() << " did not start";
    EXPECT_EQ(run.exit_code != 0, s.reader->refuses) << run.output;
    EXPECT_EQ(s.reader->refuses, s.damage.has_value());
  }
}

// Damaged files are refused in all six modes and all seven output formats; the harmless ones are
// still compressed in every mode.
TEST(DamagedSourceTable, RefusedInEveryModeAndFormat) {
  for (const Source& s : sources()) {
    SCOPED_TRACE(s.name);
    CompressOptions options;
    options.mode = QualityMode::high_fidelity();
    auto direct = pipeline::compress(s.bytes, options);
    if (!s.damage) {
      EXPECT_TRUE(direct) << direct.error().describe();
      // Keep may meet a rule of its own (lossless refuses to re-encode a JPEG); it is never the damage.
      for (std::uint32_t mode : MODES) {
        EXPECT_NE(compress_flat(s.bytes, mode, KELVANE_OUTPUT_KEEP).status, KELVANE_ERR_DECODE) << "mode " << mode;
        EXPECT_EQ(compress_flat(s.bytes, mode, KELVANE_OUTPUT_PNG).status, KELVANE_OK) << "mode " << mode;
      }
      continue;
    }
    if (direct) {
      ADD_FAILURE() << "compressed";
      continue;
    }
    // The error names the damage: a decode error for the source's format, in the decoder's words.
    const auto* message = std::get_if<EngineError::DecodeMessage>(&direct.error().payload);
    ASSERT_NE(message, nullptr) << direct.error().describe();
    EXPECT_EQ(message->format, s.format);
    EXPECT_TRUE(message->message.starts_with(*s.damage)) << message->message;
    for (std::uint32_t mode : MODES) {
      for (std::uint32_t format : FORMATS) {
        const Call call = compress_flat(s.bytes, mode, format);
        EXPECT_EQ(call.status, KELVANE_ERR_DECODE) << "mode " << mode << ", format " << format;
        EXPECT_FALSE(call.buffer_left) << "mode " << mode << ", format " << format;
      }
    }
  }
}

}  // namespace
}  // namespace kelvane
