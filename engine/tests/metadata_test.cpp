/*
 * Checks reading, inserting and replacing XMP packets in PNG, JPEG and WebP containers, working on
 * whole files held in memory. Small builders assemble images chunk by chunk or through libwebp,
 * and separate walkers list the chunks or markers of the result, so the module's own parser isn't
 * its only judge. The extracted and injected helpers turn result objects into plain values that
 * most tests compare. The XmpWithTools tests put real and generated images through exiftool and
 * format-specific programs, while the others pin down layout rules, exact error texts and refused
 * inputs. Many expected offsets are sums of fixture sizes, so changing a fixture's length changes
 * the numbers in the tests.
 */
#include "pipeline/metadata.h"

#include <gtest/gtest.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include <cstring>
#include <ostream>
#include <string>

#include "test_support.h"

namespace kelvane {

// Readable failures for EngineError comparisons.
inline void PrintTo(const EngineError& e, std::ostream* os) { *os << e.describe(); }

namespace {

namespace fs = std::filesystem;
using metadata::extract_xmp;
using metadata::inject_xmp;
using test::have_tool;
using test::read_file;
using test::run_tool;
using test::TempDir;
using test::write_file;

// A plain literal passed here ends at its first NUL, because string_view measures it as a C
// string. Data with NULs inside has to arrive as a std::string built with an explicit length, as
// app0 and app1_exif do.
Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string text_of(ByteView b) { return std::string(b.begin(), b.end()); }
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// An XMP packet with non-ASCII text; odd length, so a WebP chunk holding it needs a pad byte.
const std::string PACKET =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title><rdf:Alt>"
    "<rdf:li xml:lang=\"x-default\">\xE6\xB8\xAC\xE8\xA9\xA6 \xE2\x80\x93 caf\xC3\xA9</rdf:li></rdf:Alt></dc:title>"
    "</rdf:Description></rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";
// Shorter than PACKET and pure ASCII, so replacing one with the other also shrinks the file, and
// leftovers of the longer packet would show up.
const std::string OTHER_PACKET = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">second</x:xmpmeta>";

// --- PNG fixtures (CRCs from zlib, independent of the code under test) ---

Bytes png_chunk(std::string_view type, const Bytes& payload) {
  Bytes out;
  const std::uint32_t n = static_cast<std::uint32_t>(payload.size());
  // High byte first, as PNG stores its integers: a 13-byte payload gives 00 00 00 0D. The length
  // counts the payload alone, so a whole chunk takes 12 bytes more.
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), payload.begin(), payload.end());
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
  crc = crc32(crc, payload.data(), static_cast<uInt>(payload.size()));
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
  return out;
}
const Bytes PNG_SIG{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// Filler bytes, since the layout tests never decode this image. The sizes do matter: this chunk is
// 25 bytes and idat() is 15, which places the next chunk at 8 + 25 + 15 = 48.
Bytes ihdr() { return png_chunk("IHDR", Bytes(13, 1)); }
Bytes idat() { return png_chunk("IDAT", {1, 2, 3}); }
Bytes iend() { return png_chunk("IEND", {}); }
Bytes xmp_itxt(std::string_view packet, std::uint8_t compressed = 0) {
  // The 17-byte keyword is followed by its terminator, the compression flag, the compression
  // method, an empty language tag and an empty translated keyword. That makes 22 bytes ahead of
  // the packet, a figure that the size checks below rely on.
  return png_chunk("iTXt", cat({bytes_of("XML:com.adobe.xmp"), {0, compressed, 0, 0, 0}, bytes_of(packet)}));
}

// The chunk types of a PNG, walked independently of the module.
std::vector<std::string> png_types(const Bytes& png) {
  std::vector<std::string> out;
  for (std::size_t p = 8; p + 8 <= png.size();) {
    std::uint32_t n = (png[p] << 24) | (png[p + 1] << 16) | (png[p + 2] << 8) | png[p + 3];
    out.emplace_back(png.begin() + p + 4, png.begin() + p + 8);
    // Stopping here keeps bytes that follow IEND from being read as another chunk header.
    if (out.back() == "IEND") break;
    p += 12 + n;
  }
  return out;
}

// --- JPEG fixtures ---

Bytes seg(std::uint8_t marker, const Bytes& payload) {
  // The length field counts its own two bytes but not the marker: a 14-byte payload is stored with
  // length 16 and fills 18 bytes in the file.
  Bytes out{0xFF, marker, static_cast<std::uint8_t>((payload.size() + 2) >> 8),
            static_cast<std::uint8_t>(payload.size() + 2)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}
const Bytes SOI{0xFF, 0xD8};
const Bytes EOI{0xFF, 0xD9};
// The explicit count keeps the closing NUL, which is part of the signature: 28 visible characters
// plus one. A plain literal would lose it.
const std::string XMP_SIG("http://ns.adobe.com/xap/1.0/\0", 29);
const std::string EXT_SIG("http://ns.adobe.com/xmp/extension/\0", 35);
Bytes app1_xmp(std::string_view packet) { return seg(0xE1, cat({bytes_of(XMP_SIG), bytes_of(packet)})); }
Bytes app0() { return seg(0xE0, bytes_of(std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14))); }
Bytes app1_exif() { return seg(0xE1, bytes_of(std::string("Exif\0\0MM\0*", 10))); }
Bytes app2() { return seg(0xE2, bytes_of("ICC_PROFILE")); }
// A scan header and entropy data with a stuffed zero, a restart marker and fill bytes inside.
Bytes scan() {
  // The header segment takes 10 bytes and the data after it 11; EntropyDataSpans counts on both
  // sizes.
  return cat({seg(0xDA, {1, 1, 0, 0, 63, 0}), {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56, 0xFF, 0xFF, 0x00, 0x78}});
}

// The marker codes of a JPEG, walked independently of the module (entropy data skipped).
std::vector<int> jpeg_markers(const Bytes& j) {
  std::vector<int> out{0xD8};
  std::size_t p = 2;
  while (p + 1 < j.size()) {
    // After a scan header the walk lands in entropy data, where it moves byte by byte until the
    // next 0xFF.
    if (j[p] != 0xFF) {
      ++p;
      continue;
    }
    std::uint8_t m = j[p + 1];
    // Inside entropy data these pairs are a stuffed zero, fill bytes or a restart marker. None of
    // them has a length field, so treating one as a segment would jump to an arbitrary place.
    if (m == 0x00 || m == 0xFF || (m >= 0xD0 && m <= 0xD7)) {
      p += 2;
      continue;
    }
    out.push_back(m);
    if (m == 0xD9) break;
    // The stored length already includes its own two bytes, so only the two marker bytes are
    // added.
    p += 2 + ((j[p + 2] << 8) | j[p + 3]);
  }
  return out;
}

// --- WebP fixtures (encoded by libwebp) ---

Bytes webp_lossy(int w, int h) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3, 90);
  std::uint8_t* out = nullptr;
  std::size_t n = WebPEncodeRGB(rgb.data(), w, h, w * 3, 75, &out);
  // libwebp allocates the output buffer, so the bytes are copied into the result before WebPFree
  // releases it.
  Bytes file(out, out + n);
  WebPFree(out);
  return file;
}
Bytes webp_lossless_alpha(int w, int h) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4, 200);
  // Every alpha byte is 200, so the picture is already translucent; this one makes the alpha vary
  // as well. The alpha flag expected in the extended header depends on it.
  rgba[3] = 10;
  std::uint8_t* out = nullptr;
  std::size_t n = WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &out);
  Bytes file(out, out + n);
  WebPFree(out);
  return file;
}
// An extended file carrying an XMP chunk, assembled by libwebpmux.
Bytes webp_with_xmp(const Bytes& simple, std::string_view packet) {
  WebPData image{simple.data(), simple.size()};
  // The 1 asks libwebpmux to copy the input, so the mux does not depend on the caller's buffer.
  // The same flag is passed for the packet below.
  WebPMux* mux = WebPMuxCreate(&image, 1);
  WebPData xmp{reinterpret_cast<const std::uint8_t*>(packet.data()), packet.size()};
  WebPMuxSetChunk(mux, "XMP ", &xmp, 1);
  WebPData assembled{};
  WebPMuxAssemble(mux, &assembled);
  // The assembled buffer and the mux are separate allocations: the bytes are copied out first,
  // then WebPDataClear frees the one and WebPMuxDelete the other.
  Bytes file(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  WebPMuxDelete(mux);
  return file;
}

struct Chunk {
  std::string id;
  Bytes payload;
};
// The chunks of a RIFF/WEBP file, walked independently of the module; checks the RIFF size.
std::vector<Chunk> riff_chunks(const Bytes& f) {
  std::vector<Chunk> out;
  // RIFF numbers are little-endian, and this size leaves out the first 8 bytes (the tag and the
  // size field itself). The cast keeps the top byte from being shifted into the sign bit of an
  // int.
  std::uint32_t size = f[4] | (f[5] << 8) | (f[6] << 16) | (static_cast<std::uint32_t>(f[7]) << 24);
  EXPECT_EQ(size + 8u, f.size());
  for (std::size_t p = 12; p + 8 <= f.size();) {
    std::uint32_t z = f[p + 4] | (f[p + 5] << 8) | (f[p + 6] << 16) | (static_cast<std::uint32_t>(f[p + 7]) << 24);
    out.push_back({std::string(f.begin() + p, f.begin() + p + 4), Bytes(f.begin() + p + 8, f.begin() + p + 8 + z)});
    // An odd-sized payload is followed by a pad byte that its size does not count: a 5-byte
    // payload moves the walk on by 8 + 5 + 1 = 14.
    p += 8 + z + (z & 1);
  }
  return out;
}
std::uint32_t le24(const Bytes& b, std::size_t at) { return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16); }

std::string extracted(const Bytes& file) {
  auto r = extract_xmp(file);
  EXPECT_TRUE(r);  // extraction never fails
  // Both an error and a missing packet become this marker text, so callers can compare plain
  // strings. The expectation above still records an error as a failure.
  if (!r || !*r) return "<none>";
  return text_of(**r);
}

Bytes injected(const Bytes& file, std::string_view packet) {
  auto r = inject_xmp(file, bytes_of(packet));
  // The streamed message is evaluated only when the expectation fails, so error() is not called on
  // a successful result. On failure the caller gets empty bytes and goes on running, so tests that
  // index into the result check its size first.
  EXPECT_TRUE(r) << r.error().describe();
  return r ? *r : Bytes{};
}

// --- Round trips through outside tools ---

class XmpWithTools : public ::testing::Test {
 protected:
  void SetUp() override { KELVANE_REQUIRE_TOOLS("exiftool"); }
  std::string exiftool_xmp(const Bytes& file, const std::string& name) {
    fs::path path = dir_ / name;
    write_file(path, file);
    fs::path out = dir_ / (name + ".xmp");
    // round_trip calls this twice with the same name. Without the removal, a second run that wrote
    // no packet would leave the first one in place to be read as its answer.
    fs::remove(out);
    // run_tool mixes stderr into the output, so let exiftool write the packet to a file.
    auto run = run_tool({"exiftool", "-q", "-xmp", "-b", "-w!", "%d%f.%e.xmp", path.string()});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    return fs::exists(out) ? text_of(read_file(out)) : "<none>";
  }
  // Injects, reads back with exiftool and with our extract, then replaces the packet and reads again.
  Bytes round_trip(const Bytes& source, const std::string& name) {
    SCOPED_TRACE(name);
    Bytes once = injected(source, PACKET);
    EXPECT_EQ(exiftool_xmp(once, name), PACKET);
    EXPECT_EQ(extracted(once), PACKET);
    // This overwrites the image under the same name, so the file left in dir_ is the one after the
    // replacement. The callers run pngcheck, djpeg and webpinfo on that file.
    Bytes twice = injected(once, OTHER_PACKET);
    EXPECT_EQ(exiftool_xmp(twice, name), OTHER_PACKET);
    EXPECT_EQ(extracted(twice), OTHER_PACKET);
    return twice;
  }
  // Googletest builds a new fixture for each test, so files written here are not shared between
  // tests.
  TempDir dir_;
};

TEST_F(XmpWithTools, Png) {
  auto files = test::corpus_files("pngsuite");
  KELVANE_REQUIRE_CORPUS("pngsuite");
  KELVANE_REQUIRE_TOOLS("pngcheck");
  for (const char* name : {"basn3p08.png", "basn6a16.png"}) {
    Bytes source = read_file(test::corpus_dir() / "pngsuite" / name);
    Bytes out = round_trip(source, name);
    auto check = run_tool({"pngcheck", (dir_ / name).string()});
    EXPECT_EQ(check.exit_code, 0) << check.output;
    // Apart from the one new chunk, every chunk is copied as it stood.
    auto types = png_types(out);
    auto itxt = std::find(types.begin(), types.end(), "iTXt");
    ASSERT_NE(itxt, types.end());
    EXPECT_EQ(*(itxt + 1), "IDAT");
    EXPECT_EQ(std::count(types.begin(), types.end(), "iTXt"), 1);
    // 12 bytes of length, type and CRC, plus the 22 bytes that xmp_itxt puts ahead of the packet.
    const std::size_t chunk_size = 12 + 22 + OTHER_PACKET.size();
    std::size_t at = 8;
    // Adds up the full sizes of the chunks before iTXt to find where it starts. Cutting chunk_size
    // bytes from there must give back the source exactly, which also shows that the first packet
    // left nothing behind.
    for (auto it = types.begin(); it != itxt; ++it)
      at += 12 + ((out[at] << 24) | (out[at + 1] << 16) | (out[at + 2] << 8) | out[at + 3]);
    Bytes without(out.begin(), out.begin() + at);
    without.insert(without.end(), out.begin() + at + chunk_size, out.end());
    EXPECT_EQ(without, source);
  }
}

TEST_F(XmpWithTools, Jpeg) {
  KELVANE_REQUIRE_TOOLS("djpeg");
  for (const char* name : {"FreshFlower.jpg", "the-mouse.jpg"}) {
    fs::path source_path = test::corpus_dir() / "photo" / name;
    KELVANE_REQUIRE_CORPUS("photo/" + std::string(name));
    round_trip(read_file(source_path), name);
    // The image data is untouched: both files decode to the same pixels.
    auto before = run_tool({"djpeg", "-ppm", "-outfile", (dir_ / "before.ppm").string(), source_path.string()});
    auto after = run_tool({"djpeg", "-ppm", "-outfile", (dir_ / "after.ppm").string(), (dir_ / name).string()});
    ASSERT_EQ(before.exit_code, 0);
    ASSERT_EQ(after.exit_code, 0) << after.output;
    EXPECT_EQ(read_file(dir_ / "before.ppm"), read_file(dir_ / "after.ppm"));
  }
}

TEST_F(XmpWithTools, WebP) {
  KELVANE_REQUIRE_TOOLS("webpinfo");
  // One lossy and one lossless simple file, which need an extended header, and one that is already
  // extended and carries a packet to be replaced.
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"lossy.webp", webp_lossy(100, 50)},
      {"lossless-alpha.webp", webp_lossless_alpha(33, 17)},
      {"extended.webp", webp_with_xmp(webp_lossy(40, 30), OTHER_PACKET + "old")},
  };
  for (const auto& c : cases) {
    round_trip(c.file, c.name);
    auto check = run_tool({"webpinfo", (dir_ / c.name).string()});
    EXPECT_EQ(check.exit_code, 0) << c.name << "\n" << check.output;
    EXPECT_EQ(check.output.find("Errors detected"), std::string::npos) << check.output;
  }
}

// Our extract agrees with exiftool on the corpus, packets or none.
TEST_F(XmpWithTools, ExtractAgreesOnCorpus) {
  std::vector<fs::path> files;
  for (const char* sub : {"photo", "png", "screenshot"})
    for (auto& f : test::corpus_files(sub)) files.push_back(f);
  KELVANE_REQUIRE_CORPUS("photo", "png", "screenshot");
  for (const auto& f : files) {
    Bytes data = read_file(f);
    auto ours = extract_xmp(data);
    ASSERT_TRUE(ours);
    // The output pattern names the temporary directory instead of %d, which would write next to
    // the corpus picture. The exit code is not checked: whether this file exists tells a packet
    // from none.
    fs::path out = dir_ / (f.filename().string() + ".xmp");
    run_tool({"exiftool", "-q", "-xmp", "-b", "-w!", (dir_ / "%f.%e.xmp").string(), f.string()});
    std::string theirs = fs::exists(out) ? text_of(read_file(out)) : "<none>";
    EXPECT_EQ(*ours ? text_of(**ours) : "<none>", theirs) << f;
  }
}

// --- PNG layout rules ---

TEST(XmpPng, ExtractionRules) {
  const Bytes compressed = xmp_itxt("x\x9c", 1);
  // A compressed packet is not unpacked: the chunk counts as no XMP on reading, yet the injection
  // test below expects it to be replaced.
  EXPECT_EQ(extracted(cat({PNG_SIG, ihdr(), compressed, idat(), iend()})), "<none>");
  // The first XMP chunk decides, even when it is empty.
  EXPECT_EQ(extracted(cat({PNG_SIG, ihdr(), xmp_itxt(""), xmp_itxt("later"), idat(), iend()})), "<none>");
  // A malformed first chunk (no language tag end) is passed over.
  Bytes no_tag = png_chunk("iTXt", cat({bytes_of("XML:com.adobe.xmp"), {0, 0, 0, 'e', 'n'}}));
  // After the flag and method bytes comes "en" with no terminator, so the start of the packet
  // cannot be found and the next XMP chunk is used.
  EXPECT_EQ(extracted(cat({PNG_SIG, ihdr(), no_tag, xmp_itxt("later"), idat(), iend()})), "later");
  // Language tag and translated keyword are skipped; a chunk after IDAT is found too.
  Bytes tagged = png_chunk(
      "iTXt",
      cat({bytes_of("XML:com.adobe.xmp"), {0, 0, 0}, bytes_of("en"), {0}, bytes_of("Titel"), {0}, bytes_of("<x/>")}));
  EXPECT_EQ(extracted(cat({PNG_SIG, ihdr(), idat(), tagged, iend()})), "<x/>");
  // A structure that cannot be read yields none.
  EXPECT_EQ(extracted(cat({PNG_SIG, ihdr(), xmp_itxt("p"), idat()})), "<none>");
}

TEST(XmpPng, InjectionPlacesOneChunkBeforeTheFirstImageData) {
  const Bytes trailer = bytes_of("trailing bytes");
  struct Case {
    const char* name;
    Bytes file;
    std::vector<std::string> types;
  } cases[] = {
      {"compressed XMP replaced",
       cat({PNG_SIG, ihdr(), xmp_itxt("zz", 1), idat(), iend()}),
       {"IHDR", "iTXt", "IDAT", "IEND"}},
      {"animated: before the first fcTL",
       cat({PNG_SIG, ihdr(), png_chunk("acTL", Bytes(8, 0)), png_chunk("fcTL", Bytes(26, 0)), idat(), iend()}),
       {"IHDR", "acTL", "iTXt", "fcTL", "IDAT", "IEND"}},
      {"XMP after IDAT dropped, bytes after IEND kept",
       cat({PNG_SIG, ihdr(), png_chunk("tEXt", bytes_of("a\0b")), idat(), idat(), xmp_itxt("old"), iend(), trailer}),
       {"IHDR", "tEXt", "iTXt", "IDAT", "IDAT", "IEND"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out = injected(c.file, PACKET);
    EXPECT_EQ(png_types(out), c.types);
    EXPECT_EQ(extracted(out), PACKET);
    // The new chunk, byte for byte, with a CRC that zlib agrees with.
    Bytes expected_chunk = xmp_itxt(PACKET);
    EXPECT_NE(std::search(out.begin(), out.end(), expected_chunk.begin(), expected_chunk.end()), out.end());
    // 34 is 12 bytes of chunk framing plus the 22-byte iTXt prefix. It is an upper bound because
    // dropping an old XMP chunk makes the output smaller.
    EXPECT_LE(out.size(), c.file.size() + PACKET.size() + 34);
  }
  // The third case is the one with bytes after IEND. Comparing from the back shows that they still
  // end the file.
  Bytes with_trailer = injected(cases[2].file, PACKET);
  EXPECT_TRUE(std::equal(trailer.rbegin(), trailer.rend(), with_trailer.rbegin()));
}

TEST(XmpPng, StructureErrors) {
  // 0x80000000 is 2147483648, one more than the largest length PNG allows, so the length itself is
  // refused before any bounds check matters.
  auto bad_length = cat({PNG_SIG, ihdr(), Bytes{0x80, 0, 0, 0, 'I', 'D', 'A', 'T'}, iend()});
  // Declares 256 bytes with far fewer left. The type bytes 0xC3 and 0xFF are not valid text, and
  // the expected message shows U+FFFD for each.
  auto overrun = cat({PNG_SIG, ihdr(), Bytes{0, 0, 1, 0, 'I', 0xC3, 'A', 0xFF}, iend()});
  const std::pair<Bytes, std::string> cases[] = {
      {cat({PNG_SIG, Bytes{0, 0}}), "偏移 8 处 chunk 头截断（缺少 IEND）"},
      {cat({PNG_SIG, ihdr(), idat()}), "偏移 48 处 chunk 头截断（缺少 IEND）"},
      {bad_length, "chunk 长度 2147483648 超出规范上限"},
      {overrun,
       "chunk I\xEF\xBF\xBD"
       "A\xEF\xBF\xBD 越界（声明 256 字节）"},
      {cat({PNG_SIG, idat(), ihdr(), iend()}), "首个 chunk 不是 IHDR"},
      {cat({PNG_SIG, ihdr(), iend()}), "缺少 IDAT"},
  };
  for (const auto& [file, text] : cases) {
    auto layout = metadata::parse_png_chunks(file);
    ASSERT_FALSE(layout) << text;
    EXPECT_EQ(layout.error(), text);
    // The parser reports plain text, and injection must pass on the same text wrapped as a decode
    // error for the format.
    auto r = inject_xmp(file, bytes_of("p"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), EngineError::decode(InputFormat::PNG, text));
  }
}

// --- JPEG layout rules ---

TEST(XmpJpeg, InsertionPointAndOldPacketsRemoved) {
  // An extended-XMP segment, which belongs to the old packet and would be stale beside a new one.
  const Bytes ext = seg(0xE1, cat({bytes_of(EXT_SIG), Bytes(40, 'e')}));
  struct Case {
    const char* name;
    Bytes file;
    std::vector<int> markers;
    const char* packet_before;
  } cases[] = {
      {"after JFIF and Exif, old and extended XMP gone",
       cat({SOI, app0(), app1_exif(), app2(), app1_xmp("old"), ext, scan(), EOI}),
       {0xD8, 0xE0, 0xE1, 0xE1, 0xE2, 0xDA, 0xD9},
       "old"},
      {"APP2 first: directly after SOI",
       cat({SOI, app2(), app0(), scan(), EOI}),
       {0xD8, 0xE1, 0xE2, 0xE0, 0xDA, 0xD9},
       "<none>"},
      {"no EOI: read to the end", cat({SOI, app0(), scan()}), {0xD8, 0xE0, 0xE1, 0xDA}, "<none>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Shows that the old packet really was readable beforehand, so its absence afterwards comes
    // from the injection.
    EXPECT_EQ(extracted(c.file), c.packet_before);
    Bytes out = injected(c.file, PACKET);
    EXPECT_EQ(jpeg_markers(out), c.markers);
    EXPECT_EQ(extracted(out), PACKET);
    EXPECT_EQ(std::search(out.begin(), out.end(), EXT_SIG.begin(), EXT_SIG.end()), out.end());
    Bytes segment = app1_xmp(PACKET);
    auto at = std::search(out.begin(), out.end(), segment.begin(), segment.end());
    ASSERT_NE(at, out.end());
    // Everything else is copied as it stood, entropy data included.
    Bytes rest(out.begin(), at);
    rest.insert(rest.end(), at + static_cast<std::ptrdiff_t>(segment.size()), out.end());
    Bytes expected_rest = c.file;
    auto old = app1_xmp("old");
    // Only the first case holds these segments. In the others the search returns end(), and
    // erasing a range from there would run past the buffer.
    if (auto o = std::search(expected_rest.begin(), expected_rest.end(), old.begin(), old.end());
        o != expected_rest.end())
      expected_rest.erase(o, o + static_cast<std::ptrdiff_t>(old.size()));
    if (auto e = std::search(expected_rest.begin(), expected_rest.end(), ext.begin(), ext.end());
        e != expected_rest.end())
      expected_rest.erase(e, e + static_cast<std::ptrdiff_t>(ext.size()));
    EXPECT_EQ(rest, expected_rest);
  }
}

TEST(XmpJpeg, PacketSizeLimit) {
  const Bytes file = cat({SOI, app0(), scan(), EOI});
  std::string largest(65502, 'x');
  Bytes out = injected(file, largest);
  ASSERT_GT(out.size(), 24u);
  EXPECT_EQ(out[20], 0xFF);  // after SOI (2 bytes) and APP0 (18 bytes)
  EXPECT_EQ(out[21], 0xE1);
  // 65502 packet bytes, the 29-byte signature and the 2 length bytes make 65533.
  EXPECT_EQ((out[22] << 8) | out[23], 65533);
  EXPECT_EQ(extracted(out), largest);

  // One byte more fails before the file is even read.
  auto r = inject_xmp(Bytes{0xFF, 0xD8, 0xFF}, bytes_of(largest + "x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), EngineError::unsupported("XMP 包 65503 字节超出 JPEG 单个 APP1 段上限 65502 字节"));
}

TEST(XmpJpeg, StructureErrors) {
  // Offset 20 is SOI (2) plus APP0 (18). A length of 1 is refused because the field counts its own
  // two bytes, and 0x10 declares 16 bytes where only 4 remain.
  const std::pair<Bytes, std::string> cases[] = {
      {cat({SOI, Bytes{0x00}}), "偏移 2 处应为段标记 0xFF，实为 0x00"},
      {cat({SOI, app0(), Bytes{0xAB}}), "偏移 20 处应为段标记 0xFF，实为 0xAB"},
      {cat({SOI, Bytes{0xFF, 0xFF}}), "文件在段标记处截断"},
      {cat({SOI, Bytes{0xFF, 0xFF, 0xD8}}), "偏移 2 处出现非法标记 0xD8"},
      {cat({SOI, Bytes{0xFF, 0x00}}), "偏移 2 处出现非法标记 0x00"},
      {cat({SOI, Bytes{0xFF, 0xE0, 0x00}}), "段长度字段截断"},
      {cat({SOI, Bytes{0xFF, 0xE0, 0x00, 0x01}}), "段 0xFFE0 长度 1 非法"},
      {cat({SOI, Bytes{0xFF, 0xDB, 0x00, 0x10, 1, 2}}), "段 0xFFDB 越界（声明 16 字节）"},
  };
  for (const auto& [file, text] : cases) {
    auto layout = metadata::parse_jpeg_segments(file);
    ASSERT_FALSE(layout) << text;
    EXPECT_EQ(layout.error(), text);
    if (file[2] != 0xFF) continue;  // not sniffed as JPEG at all
    auto r = inject_xmp(file, bytes_of("p"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), EngineError::decode(InputFormat::JPEG, text));
  }
  EXPECT_EQ(metadata::parse_jpeg_segments(Bytes{0xFF, 0xD9}).error(), "缺少 SOI 标记");
}

TEST(XmpJpeg, EntropyDataSpans) {
  // Fill bytes before a marker belong to the marker's span; stuffed zeros and restarts to the data.
  const Bytes file = cat({SOI, scan(), Bytes{0xFF, 0xFF}, EOI, bytes_of("tail")});
  auto layout = metadata::parse_jpeg_segments(file);
  ASSERT_TRUE(layout) << layout.error();
  ASSERT_EQ(layout->segments.size(), 4u);
  // Index 2 follows SOI and the scan header. Its 11 bytes run from 12 to 23, and the EOI span
  // starts at 23 although its marker comes only after two fill bytes.
  const auto& data = layout->segments[2];
  EXPECT_FALSE(data.is_marker);
  EXPECT_EQ(data.start, 2u + 10u);
  EXPECT_EQ(data.end, 2u + 10u + 11u);
  const auto& eoi = layout->segments[3];
  EXPECT_EQ(eoi.marker, 0xD9);
  EXPECT_EQ(eoi.start, data.end);
  EXPECT_EQ(layout->structure_end, file.size() - 4);
  // Bytes after EOI survive injection.
  Bytes out = injected(file, PACKET);
  EXPECT_EQ(text_of(Bytes(out.end() - 4, out.end())), "tail");
}

// --- WebP layout rules ---

TEST(XmpWebp, SimpleFilesGainAnExtendedHeader) {
  Bytes lossy = webp_lossy(100, 50);
  lossy.insert(lossy.end(), {'j', 'u', 'n', 'k'});  // beyond the RIFF data: dropped
  // riff_chunks also compares the RIFF size with the file length, so stray trailing bytes would
  // fail there.
  auto chunks = riff_chunks(injected(lossy, PACKET));
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].id, "VP8X");
  // Flag 0x04 marks XMP, three reserved bytes follow, then width and height, each stored minus one
  // in 24 little-endian bits: 100 x 50 becomes 99 and 49.
  EXPECT_EQ(chunks[0].payload, (Bytes{0x04, 0, 0, 0, 99, 0, 0, 49, 0, 0}));
  EXPECT_EQ(chunks[1].id, "VP8 ");
  EXPECT_EQ(chunks[2].id, "XMP ");
  EXPECT_EQ(text_of(chunks[2].payload), PACKET);

  chunks = riff_chunks(injected(webp_lossless_alpha(300, 2), PACKET));
  ASSERT_EQ(chunks.size(), 3u);
  // 0x10 for alpha plus 0x04 for XMP. The width of 300 is stored as 299, which needs a second byte
  // and so also tests the byte order.
  EXPECT_EQ(chunks[0].payload[0], 0x14);
  EXPECT_EQ(le24(chunks[0].payload, 4), 299u);
  EXPECT_EQ(le24(chunks[0].payload, 7), 1u);
  EXPECT_EQ(chunks[1].id, "VP8L");
}

TEST(XmpWebp, ExtendedFileKeepsFlagsAndReplacesItsPacket) {
  Bytes source = webp_with_xmp(webp_lossless_alpha(20, 10), "old packet");
  auto before = riff_chunks(source);
  ASSERT_EQ(before[0].id, "VP8X");
  EXPECT_EQ(extracted(source), "old packet");
  auto after = riff_chunks(injected(source, PACKET));
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after[0].payload, before[0].payload);  // 0x04 was already set
  EXPECT_EQ(after.back().id, "XMP ");
  EXPECT_EQ(text_of(after.back().payload), PACKET);
  EXPECT_EQ(std::count_if(after.begin(), after.end(), [](const Chunk& c) { return c.id == "XMP "; }), 1);

  // A VP8X header without the XMP flag gets it, every other bit untouched.
  Bytes cleared = source;
  // Byte 20 is the VP8X flags byte: 12 bytes of RIFF header plus 8 of chunk header. The XMP chunk
  // itself stays in the file.
  cleared[20] = static_cast<std::uint8_t>(cleared[20] & ~0x04);
  auto set = riff_chunks(injected(cleared, PACKET));
  EXPECT_EQ(set[0].payload, before[0].payload);
}

TEST(XmpWebp, StructureAndHeaderErrors) {
  // The size is passed separately so that a case can state a false one. A truthful value is 4 for
  // "WEBP" plus the body length.
  auto riff = [](std::uint32_t size, const Bytes& body) {
    Bytes f = bytes_of("RIFF");
    for (int i = 0; i < 4; ++i) f.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
    return cat({f, bytes_of("WEBP"), body});
  };
  const std::pair<Bytes, std::string> structure[] = {
      {riff(100, {}), "RIFF 尺寸 100 超出文件长度 12"},
      {riff(4, {}), "RIFF 内没有任何 chunk"},
      {riff(10, Bytes(6, 0)), "偏移 12 处 chunk 头截断"},
      {riff(20, cat({bytes_of("VP8 "), Bytes{9, 0, 0, 0}, Bytes(8, 0)})), "chunk VP8  越界（声明 9 字节）"},
  };
  for (const auto& [file, text] : structure) {
    auto chunks = metadata::parse_riff_chunks(file);
    ASSERT_FALSE(chunks) << text;
    EXPECT_EQ(chunks.error(), text);
    auto r = inject_xmp(file, bytes_of("p"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), EngineError::decode(InputFormat::WebP, text));
  }
  // Here the chunk sizes add up and the fault lies in the first chunk's content: a VP8X payload of
  // 4 bytes, a start code ending in 0x2B instead of 0x2A, and a VP8L header whose version bits are
  // not zero.
  const std::pair<Bytes, std::string> header[] = {
      {riff(16, cat({bytes_of("VP8X"), Bytes{4, 0, 0, 0}, Bytes(4, 0)})), "VP8X chunk 不足 10 字节"},
      {riff(22, cat({bytes_of("VP8 "), Bytes{10, 0, 0, 0}, Bytes{0, 0, 0, 0x9D, 1, 0x2B, 1, 0, 1, 0}})),
       "VP8 / VP8L 帧头无效"},
      {riff(18, cat({bytes_of("VP8L"), Bytes{5, 0, 0, 0}, Bytes{0x2F, 0, 0, 0, 0x20}, Bytes{0}})),
       "VP8 / VP8L 帧头无效"},
      {riff(12, cat({bytes_of("ALPH"), Bytes{0, 0, 0, 0}})), "首个 chunk ALPH 不是 VP8X / VP8 / VP8L"},
  };
  for (const auto& [file, text] : header) {
    auto r = inject_xmp(file, bytes_of("p"));
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), EngineError::decode(InputFormat::WebP, text));
  }
  // A final odd-sized chunk may lack its pad byte.
  auto chunks = metadata::parse_riff_chunks(riff(13, cat({bytes_of("XMP "), Bytes{1, 0, 0, 0}, Bytes{'p'}})));
  // The RIFF size of 13 covers "WEBP" (4), the chunk header (8) and one payload byte, leaving no
  // room for padding.
  ASSERT_TRUE(chunks) << chunks.error();
  EXPECT_EQ(chunks->size(), 1u);
}

TEST(XmpWebp, FrameHeaders) {
  using metadata::read_vp8_frame_size;
  const metadata::FourCC vp8{'V', 'P', '8', ' '}, vp8l{'V', 'P', '8', 'L'};
  // The low bit of the first byte is clear for a key frame, and 9D 01 2A is the start code. The
  // width field reads 0xC064; keeping 14 bits gives 0x64 = 100, and 0x4032 gives 50 likewise.
  auto info = read_vp8_frame_size(vp8, Bytes{0x10, 0, 0, 0x9D, 0x01, 0x2A, 0x64, 0xC0, 0x32, 0x40});
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, 100u);  // the two scale bits are masked off
  EXPECT_EQ(info->height, 50u);
  EXPECT_FALSE(read_vp8_frame_size(vp8, Bytes{0x11, 0, 0, 0x9D, 0x01, 0x2A, 0x64, 0, 0x32, 0}));  // not a key frame
  EXPECT_FALSE(read_vp8_frame_size(vp8, Bytes{0x10, 0, 0, 0x9D, 0x01, 0x2A, 0, 0, 0x32, 0}));     // zero width
  // VP8L: 14-bit width - 1 and height - 1, then the alpha bit and a 3-bit version.
  const std::uint32_t v = 299 | (1u << 14) | (1u << 28);
  // The value is 0x1000412B, stored low byte first as 2B 41 00 10. Its low 14 bits are 299 for a
  // width of 300, the next field is 1 for a height of 2, and bit 28 is alpha.
  info = read_vp8_frame_size(
      vp8l, Bytes{0x2F, std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, 300u);
  EXPECT_EQ(info->height, 2u);
  EXPECT_TRUE(info->has_alpha);
}

// --- Inputs the operations refuse ---

TEST(Xmp, RefusedInputs) {
  const Bytes png = cat({PNG_SIG, ihdr(), idat(), iend()});
  EXPECT_EQ(inject_xmp(png, {}).error(), EngineError::unsupported("XMP 包为空"));
  // The same error as for a real PNG, so the empty packet is reported before the unrecognised
  // format.
  EXPECT_EQ(inject_xmp(bytes_of("no image at all"), {}).error(), EngineError::unsupported("XMP 包为空"));
  // In order: an overlong form, a surrogate, a code point above U+10FFFF, a three-byte character
  // cut after two bytes, and a byte that UTF-8 never uses.
  for (std::string bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "ok\xE6\xB8", "\xFF"}) {
    EXPECT_EQ(inject_xmp(png, bytes_of(bad)).error(), EngineError::unsupported("XMP 包不是合法 UTF-8")) << bad;
  }
  // A format that is recognised but not handled is named in the message, while unknown bytes give
  // a sniffing error instead.
  EXPECT_EQ(inject_xmp(bytes_of("GIF89a......"), bytes_of("p")).error(),
            EngineError::unsupported("容器级元数据操作仅支持 PNG / JPEG / WebP，输入为 GIF"));
  EXPECT_EQ(inject_xmp(bytes_of("no image at all"), bytes_of("p")).error(),
            EngineError::sniff(SniffFailure::Unrecognised));

  // Injection refuses such inputs, but extraction answers that there is no packet, even for an
  // empty buffer.
  for (const Bytes& other :
       {bytes_of("GIF89a......"), bytes_of(std::string("II*\0........", 12)), bytes_of("junk"), Bytes{}})
    EXPECT_EQ(extracted(other), "<none>");
}

}  // namespace
}  // namespace kelvane
