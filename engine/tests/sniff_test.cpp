/*
 * Checks how sniff_format names an image format from raw bytes, and which SniffFailure it gives
 * when it refuses. Small builders turn literals, ISO ftyp boxes and UTF-16 text into Bytes, so the
 * tests on built input need no files on disk; the last test reads the corpus and takes each file's
 * extension as the expected answer. Refusals whose reason matters go through failure_of, which
 * unpacks the error payload. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>

#include "pipeline/sniff.h"
#include "test_support.h"

namespace kelvane::decode {
namespace {

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A plain literal becomes a string_view that stops at its first NUL, so input with a NUL inside
// must come as a std::string with an explicit length.
Result<InputFormat> sniff(std::string_view s) {
  Bytes b = bytes(s);
  return sniff_format(b);
}

// std::get throws when the payload holds another alternative, so a wrong kind of decode error also
// fails the test.
SniffFailure failure_of(const Result<InputFormat>& r) {
  EXPECT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, EngineError::Kind::Decode);
  return std::get<SniffFailure>(r.error().payload);
}

// Lays out size, "ftyp", major brand, four zero bytes, then the compatible brands from offset 16.
// One compatible brand gives 20 bytes.
Bytes ftyp(const std::string& major, const std::vector<std::string>& compat, std::uint32_t box_size = 0) {
  Bytes b = {0, 0, 0, 0};
  for (char c : std::string("ftyp")) b.push_back(static_cast<std::uint8_t>(c));
  for (char c : major) b.push_back(static_cast<std::uint8_t>(c));
  b.insert(b.end(), {0, 0, 0, 0});
  for (auto& brand : compat)
    for (char c : brand) b.push_back(static_cast<std::uint8_t>(c));
  // Zero means the true size; another value lets a test declare a box shorter or longer than its
  // data.
  std::uint32_t size = box_size ? box_size : static_cast<std::uint32_t>(b.size());
  // The size is big-endian, each assignment keeping the low 8 bits: 4096 is stored as 00 00 10 00.
  b[0] = size >> 24, b[1] = size >> 16, b[2] = size >> 8, b[3] = size;
  return b;
}

// Puts the byte order mark first, then widens each ASCII character to two bytes.
Bytes utf16(const std::string& ascii, bool big_endian) {
  Bytes b = big_endian ? Bytes{0xFE, 0xFF} : Bytes{0xFF, 0xFE};
  for (char c : ascii) {
    if (big_endian)
      b.insert(b.end(), {0, static_cast<std::uint8_t>(c)});
    else
      b.insert(b.end(), {static_cast<std::uint8_t>(c), 0});
  }
  return b;
}

TEST(Sniff, BinarySignaturesAndTheirMinimumLengths) {
  struct Case {
    std::string data;
    std::optional<InputFormat> expected;
  } cases[] = {
      {"", std::nullopt},
      {"B", std::nullopt},
      {"BM", InputFormat::BMP},
      {"\xFF\xD8", std::nullopt},
      {"\xFF\xD8\xFF", InputFormat::JPEG},
      {std::string("\x89PNG\r\n\x1A\n", 8), InputFormat::PNG},
      {std::string("\x89PNG\r\n\x1A", 7), std::nullopt},
      {"RIFF\x01\x02\x03\x04WEBP", InputFormat::WebP},
      {"RIFF\x01\x02\x03\x04WEB", std::nullopt},
      {"GIF89a", InputFormat::GIF},
      {"GIF87a", InputFormat::GIF},
      {"GIF88a", std::nullopt},
      {std::string("II*\0", 4), InputFormat::TIFF},
      {std::string("MM\0*", 4), InputFormat::TIFF},
  };
  for (const auto& c : cases) {
    auto r = sniff(c.data);
    if (c.expected) {
      ASSERT_TRUE(r.has_value()) << c.data.size();
      EXPECT_EQ(*r, *c.expected) << c.data.size();
    } else {
      EXPECT_EQ(failure_of(r), SniffFailure::Unrecognised) << c.data.size();
    }
  }
}

TEST(Sniff, IsoBrands) {
  // An AVIF brand in the compatible list wins over a HEIC major brand.
  EXPECT_EQ(*sniff_format(ftyp("heic", {"avif"})), InputFormat::AVIF);
  EXPECT_EQ(*sniff_format(ftyp("avis", {})), InputFormat::AVIF);
  EXPECT_EQ(*sniff_format(ftyp("mif1", {"avif"})), InputFormat::AVIF);
  EXPECT_EQ(*sniff_format(ftyp("heix", {})), InputFormat::HEIC);
  EXPECT_EQ(*sniff_format(ftyp("isom", {"mif1"})), InputFormat::HEIC);
  // A box of 16 bytes ends before the brand at offset 16.
  EXPECT_EQ(failure_of(sniff_format(ftyp("isom", {"mif1"}, 16))), SniffFailure::Unrecognised);
  // A size beyond the data means "to the end of the data".
  EXPECT_EQ(*sniff_format(ftyp("isom", {"mif1"}, 4096)), InputFormat::HEIC);
  // An ftyp box alone is not enough; one of its brands must be known.
  EXPECT_EQ(failure_of(sniff_format(ftyp("isom", {"mp42"}))), SniffFailure::Unrecognised);
}

TEST(Sniff, TextRefusals) {
  // gzip is refused even when it would hold an SVG.
  EXPECT_EQ(failure_of(sniff("\x1F\x8B\x08\x00")), SniffFailure::GzipRefused);
  std::string svg = "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\"/>";
  for (bool be : {true, false}) {
    EXPECT_EQ(failure_of(sniff_format(utf16(svg, be))), SniffFailure::Utf16SvgRefused);
    EXPECT_EQ(failure_of(sniff_format(utf16("<html></html>", be))), SniffFailure::Unrecognised);
  }
  // An unpaired surrogate does not stop the test.
  Bytes odd = utf16("<svg a=\"", true);
  // D8 00 is a high surrogate, and the quote that follows cannot complete the pair.
  odd.insert(odd.end(), {0xD8, 0x00});
  Bytes rest = utf16("\"/>", true);
  // Skips the two bytes of the second byte order mark, so the text continues as one stream.
  odd.insert(odd.end(), rest.begin() + 2, rest.end());
  EXPECT_EQ(failure_of(sniff_format(odd)), SniffFailure::Utf16SvgRefused);
}

// The root's local name must be exactly "svg" in lower case, after any prefix. Markup before it
// must be closed, and a ">" inside a comment or a quoted entity value does not close it.
TEST(Sniff, SvgRootDetection) {
  struct Case {
    std::string text;
    bool svg;
  } cases[] = {
      {"<svg/>", true},
      {"\xEF\xBB\xBF  \n<svg width=\"1\">", true},
      {"<?xml version=\"1.0\"?>\n<!-- c -> > -->\n<!DOCTYPE svg PUBLIC \"x\" [ <!ENTITY a \">\"> ]>\n<svg>", true},
      {"<!doctype SVG><svg>", true},
      {"<svg:svg xmlns:svg=\"http://www.w3.org/2000/svg\">", true},
      {"<a:b:svg>", true},
      {"<SVG>", false},
      {"<svgx>", false},
      {"<html><svg>", false},
      {"<!-- unterminated <svg>", false},
      {"<?xml unterminated <svg>", false},
      {"<!DOCTYPE svg [ > <svg>", false},
      {"text <svg>", false},
  };
  for (const auto& c : cases) {
    auto r = sniff(c.text);
    if (c.svg) {
      ASSERT_TRUE(r.has_value()) << c.text;
      EXPECT_EQ(*r, InputFormat::SVG) << c.text;
    } else {
      EXPECT_FALSE(r.has_value()) << c.text;
    }
  }
}

TEST(Sniff, SvgWindowIs16KiB) {
  // The root starts at 4 + 16384 + 3 = 16391, past the window; with 16300 filler bytes it starts
  // at 16307 and is found.
  std::string comment = "<!--" + std::string(16384, 'x') + "--><svg/>";
  EXPECT_FALSE(sniff(comment).has_value());
  std::string near = "<!--" + std::string(16300, 'x') + "--><svg/>";
  EXPECT_TRUE(sniff(near).has_value());
  // A multi-byte character cut by the window is dropped, and the rest still reads.
  std::string cut = "<svg a=\"" + std::string(16384 - 9, 'y') + "\xE4\xB8\xAD\"/>";
  // The text before the three-byte character is 8 + 16375 = 16383 bytes, so only its first byte
  // falls inside the window.
  ASSERT_EQ(cut.size() > 16384, true);
  EXPECT_TRUE(sniff(cut).has_value());
  // Invalid UTF-8 early ends the usable window.
  EXPECT_FALSE(sniff("\xC3\x28<svg/>").has_value());
}

TEST(Sniff, CorpusFilesMatchTheirFolders) {
  auto files = test::corpus_files();
  KELVANE_REQUIRE_CORPUS("");
  std::map<std::string, InputFormat> by_ext = {
      {".png", InputFormat::PNG},   {".jpg", InputFormat::JPEG},  {".jpeg", InputFormat::JPEG},
      {".webp", InputFormat::WebP}, {".gif", InputFormat::GIF},   {".bmp", InputFormat::BMP},
      {".tif", InputFormat::TIFF},  {".tiff", InputFormat::TIFF}, {".heic", InputFormat::HEIC},
      {".heif", InputFormat::HEIC}, {".avif", InputFormat::AVIF}, {".svg", InputFormat::SVG}};
  int checked = 0;
  for (const auto& f : files) {
    std::string ext = f.extension().string();
    for (auto& ch : ext) ch = static_cast<char>(std::tolower(ch));
    auto it = by_ext.find(ext);
    if (it == by_ext.end()) continue;
    Bytes data = test::read_file(f);
    auto r = sniff_format(data);
    // pngsuite holds deliberately broken signatures (x*.png).
    if (f.parent_path().filename() == "pngsuite" && f.filename().string()[0] == 'x') continue;
    ASSERT_TRUE(r.has_value()) << f;
    EXPECT_EQ(*r, it->second) << f;
    ++checked;
  }
  // Fails the test if every file was skipped, which would otherwise pass without checking
  // anything.
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace kelvane::decode
