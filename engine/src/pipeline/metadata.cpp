/*
 * Reads and replaces the XMP packet of PNG, JPEG and WebP files at container level, without
 * decoding pixels. extract_xmp and inject_xmp sniff the format and pass the bytes to that format's
 * parser, which checks the structure and returns spans of offsets into the input. Extraction
 * copies the packet out of the first span that fits; injection builds a new buffer by copying the
 * spans in order, leaving out old XMP and adding the new packet. WebP output goes through
 * RiffWriter, where the chunks must be written before finish fills in the total size. Spans hold
 * offsets, not data, so they must be used with the same bytes they were parsed from.
 */
#include "pipeline/metadata.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "pipeline/sniff.h"

namespace kelvane::metadata {
namespace {

using namespace std::string_view_literals;

constexpr std::uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// The PNG keyword and the two JPEG signatures fixed by the XMP standard, each with its zero byte.
constexpr std::string_view PNG_XMP_KEYWORD = "XML:com.adobe.xmp\0"sv;
// The sv suffix keeps the zero bytes inside the length; a conversion from const char* would stop
// at the first zero and make the prefix tests too loose.
constexpr std::string_view JPEG_XMP_SIGNATURE = "http://ns.adobe.com/xap/1.0/\0"sv;
constexpr std::string_view JPEG_EXTENDED_XMP_SIGNATURE = "http://ns.adobe.com/xmp/extension/\0"sv;
constexpr std::string_view EXIF_SIGNATURE = "Exif\0\0"sv;

// The largest packet gives a length field of 65502 + 31 = 65533, which still fits the two bytes
// written by inject_jpeg.
constexpr std::size_t JPEG_MAX_PACKET = 65502;           // 65535 - 2 (length) - 29 (signature) - 2
constexpr std::uint64_t PNG_MAX_PACKET = 2'147'483'625;  // 2^31 - 1 - 22 bytes of iTXt header
// Sizes must stay below this value, since RIFF stores them in 32 bits.
constexpr std::uint64_t RIFF_LIMIT = std::uint64_t{1} << 32;

constexpr std::uint8_t APP0 = 0xE0, APP1 = 0xE1, SOI = 0xD8, EOI = 0xD9, SOS = 0xDA;

// The parameter type admits just four characters and the terminator, so short names need their
// space, as in "XMP " and "VP8 ".
constexpr FourCC fourcc(const char (&s)[5]) {
  return {static_cast<std::uint8_t>(s[0]), static_cast<std::uint8_t>(s[1]), static_cast<std::uint8_t>(s[2]),
          static_cast<std::uint8_t>(s[3])};
}

std::unexpected<std::string> structure_fail(std::string text) { return std::unexpected(std::move(text)); }

// Neither this nor le32 and fourcc_at checks bounds: callers must have made sure that four bytes
// exist at `at`.
std::uint32_t be32(ByteView d, std::uint64_t at) {
  return (static_cast<std::uint32_t>(d[at]) << 24) | (static_cast<std::uint32_t>(d[at + 1]) << 16) |
         (static_cast<std::uint32_t>(d[at + 2]) << 8) | d[at + 3];
}
std::uint32_t le32(ByteView d, std::uint64_t at) {
  return d[at] | (static_cast<std::uint32_t>(d[at + 1]) << 8) | (static_cast<std::uint32_t>(d[at + 2]) << 16) |
         (static_cast<std::uint32_t>(d[at + 3]) << 24);
}
FourCC fourcc_at(ByteView d, std::uint64_t at) { return {d[at], d[at + 1], d[at + 2], d[at + 3]}; }

void append(Bytes& out, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
// Writes the low `bytes` bytes of the value, highest first: 0x1234 in two bytes gives 12 34, and
// append_le gives 34 12. Higher bits are dropped silently, so size limits have to be checked
// before the call.
void append_be(Bytes& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
void append_le(Bytes& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

bool starts_with(ByteView bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

std::string hex2(std::uint8_t v) {
  static constexpr char digits[] = "0123456789ABCDEF";
  return {digits[v >> 4], digits[v & 0x0F]};
}

// The length of the well-formed UTF-8 sequence at `i`, or, when there is none, the length of its
// longest well-formed beginning (at least 1), which is what one replacement character stands for.
struct Utf8Step {
  bool valid;
  std::size_t length;
};
// Reads d[i] unchecked, so `i` must be inside the data. The first byte fixes the length and
// narrows the second byte's range, which shuts out overlong forms, surrogates and values past the
// Unicode limit. E2 82 at the end of the data gives {false, 2}; E2 28 gives {false, 1}, and 28 is
// then read afresh as a character of its own.
Utf8Step utf8_step(ByteView d, std::size_t i) {
  const std::uint8_t c = d[i];
  if (c < 0x80) return {true, 1};
  std::size_t len;
  std::uint8_t lo = 0x80, hi = 0xBF;  // the range of the second byte; later bytes are 80..BF
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c == 0xE0) {
    len = 3, lo = 0xA0;
  } else if (c == 0xED) {
    len = 3, hi = 0x9F;  // no surrogates
  } else if (c >= 0xE1 && c <= 0xEF) {
    len = 3;
  } else if (c == 0xF0) {
    len = 4, lo = 0x90;
  } else if (c >= 0xF1 && c <= 0xF3) {
    len = 4;
  } else if (c == 0xF4) {
    len = 4, hi = 0x8F;  // nothing past U+10FFFF
  } else {
    // Lone continuation bytes 80..BF, C0 and C1 (overlong forms of ASCII) and F5..FF cannot start
    // a sequence.
    return {false, 1};
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= d.size()) return {false, k};
    const std::uint8_t b = d[i + k];
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return {false, k};
  }
  return {true, len};
}

// Empty input counts as valid, which is why inject_xmp tests for an empty packet separately. The
// loop ends because a step is at least one byte long.
bool valid_utf8(ByteView d) {
  for (std::size_t i = 0; i < d.size();) {
    auto step = utf8_step(d, i);
    if (!step.valid) return false;
    i += step.length;
  }
  return true;
}

// Chunk names in messages: the bytes as UTF-8, each ill-formed part replaced by U+FFFD.
std::string lossy_utf8(ByteView d) {
  std::string out;
  for (std::size_t i = 0; i < d.size();) {
    auto step = utf8_step(d, i);
    if (step.valid)
      out.append(reinterpret_cast<const char*>(d.data() + i), step.length);
    else
      out.append("\xEF\xBF\xBD");
    i += step.length;
  }
  return out;
}
std::string lossy_utf8(const FourCC& f) { return lossy_utf8(ByteView(f)); }

// The PNG chunk CRC (CRC-32, reflected polynomial 0xEDB88320). The engine's writers compute their
// checksums themselves; this one is small enough to live beside its only writer here.
struct CrcTable {
  // v[n] is the CRC register after byte n has been shifted through eight bits, so crc32_update can
  // take a whole byte per lookup. For n = 128, seven plain shifts leave 1 and the eighth step
  // yields 0xEDB88320 itself.
  std::uint32_t v[256];
  constexpr CrcTable() : v{} {
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      v[n] = c;
    }
  }
};
constexpr CrcTable CRC_TABLE;

// Takes and returns a finished CRC: the complement on entry undoes the one on exit, so a long
// input can be fed in pieces by passing the last result back in. Start with 0; the ASCII digits
// "123456789" then give 0xCBF43926.
std::uint32_t crc32_update(std::uint32_t crc, ByteView bytes) {
  crc = ~crc;
  for (std::uint8_t b : bytes) crc = CRC_TABLE.v[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Needs start <= end <= d.size(), which the parsers guarantee for the spans they return; subspan
// itself does not check.
ByteView range(ByteView d, std::uint64_t start, std::uint64_t end) { return d.subspan(start, end - start); }
ByteView payload(ByteView d, const PngChunkSpan& c) { return range(d, c.data_start, c.data_end); }
ByteView payload(ByteView d, const JpegSegmentSpan& s) { return range(d, s.data_start, s.data_end); }
ByteView payload(ByteView d, const RiffChunkSpan& c) { return range(d, c.data_start, c.data_end); }

// Looks at the keyword alone, so compressed packets match too: inject_png removes them, while
// png_packet has to test the compression flag itself.
bool is_itxt_xmp(ByteView d, const PngChunkSpan& c) {
  return c.chunk_type == fourcc("iTXt") && starts_with(payload(d, c), PNG_XMP_KEYWORD);
}
bool is_app1_with(ByteView d, const JpegSegmentSpan& s, std::string_view signature) {
  return s.is_marker && s.marker == APP1 && starts_with(payload(d, s), signature);
}

// --- extraction -------------------------------------------------------------------------------------

// The packet that decided, copied; an empty one counts as none.
std::optional<Bytes> packet_copy(ByteView packet) {
  if (packet.empty()) return std::nullopt;
  return Bytes(packet.begin(), packet.end());
}

// Returns the first uncompressed XMP packet with complete header fields. Chunks that fail a test
// are passed over in favour of later ones, but a well-formed chunk with an empty text ends the
// search with no packet.
std::optional<Bytes> png_packet(ByteView d) {
  auto layout = parse_png_chunks(d);
  if (!layout) return std::nullopt;
  for (const auto& c : layout->chunks) {
    // Keyword and its zero byte, compression flag, compression method, language tag, translated
    // keyword, text.
    if (!is_itxt_xmp(d, c)) continue;
    ByteView p = payload(d, c);
    // The keyword and its zero byte take offsets 0..17, so 18 is the compression flag, 19 the
    // method, and the language tag starts at 20. The size test comes first to keep p[18] and the
    // subtraction below in range.
    if (p.size() < 20 || p[18] != 0) continue;
    const std::uint8_t* language_end = static_cast<const std::uint8_t*>(std::memchr(p.data() + 20, 0, p.size() - 20));
    if (!language_end) continue;
    // This may equal p.size() when the tag's zero byte is the last one; memchr then searches zero
    // bytes, finds nothing and the chunk is skipped.
    std::size_t keyword_from = static_cast<std::size_t>(language_end - p.data()) + 1;
    const std::uint8_t* keyword_end =
        static_cast<const std::uint8_t*>(std::memchr(p.data() + keyword_from, 0, p.size() - keyword_from));
    if (!keyword_end) continue;
    return packet_copy(p.subspan(static_cast<std::size_t>(keyword_end - p.data()) + 1));
  }
  return std::nullopt;
}

// Reads just the standard packet; segments with the extended signature are not joined to it.
std::optional<Bytes> jpeg_packet(ByteView d) {
  auto layout = parse_jpeg_segments(d);
  if (!layout) return std::nullopt;
  for (const auto& s : layout->segments) {
    if (!is_app1_with(d, s, JPEG_XMP_SIGNATURE)) continue;
    return packet_copy(payload(d, s).subspan(JPEG_XMP_SIGNATURE.size()));
  }
  return std::nullopt;
}

std::optional<Bytes> webp_packet(ByteView d) {
  auto chunks = parse_riff_chunks(d);
  if (!chunks) return std::nullopt;
  for (const auto& c : *chunks) {
    if (c.fourcc != fourcc("XMP ")) continue;
    return packet_copy(payload(d, c));
  }
  return std::nullopt;
}

// --- injection --------------------------------------------------------------------------------------

Result<Bytes> inject_png(ByteView d, ByteView xmp) {
  auto layout = parse_png_chunks(d);
  if (!layout) return fail(EngineError::decode(InputFormat::PNG, layout.error()));
  Bytes out;
  // 34 is the 12 bytes of length, type and CRC around a chunk plus the 22 bytes of iTXt header.
  out.reserve(sat_add(sat_add(d.size(), xmp.size()), 34));
  append(out, ByteView(PNG_SIGNATURE));
  bool written = false;
  for (const auto& c : layout->chunks) {
    if (is_itxt_xmp(d, c)) continue;  // compressed or not, wherever it stands
    // The packet goes before the first image data or, in an animated PNG, before the first frame
    // control chunk if that comes earlier. parse_png_chunks has refused files without IDAT, so
    // this branch is sure to run once.
    if (!written && (c.chunk_type == fourcc("IDAT") || c.chunk_type == fourcc("fcTL"))) {
      if (xmp.size() > PNG_MAX_PACKET) return fail(EngineError::encode("PNG chunk 超出容器长度上限"));
      // A PNG CRC covers the type and the data but not the length, so the position just after the
      // four length bytes is noted before anything is appended.
      const std::size_t type_at = out.size() + 4;
      append_be(out, xmp.size() + 22, 4);
      append(out, "iTXt"sv);
      append(out, PNG_XMP_KEYWORD);
      append(out, "\0\0\0\0"sv);  // no compression, method 0, empty language tag and translated keyword
      append(out, xmp);
      append_be(out, crc32_update(0, ByteView(out).subspan(type_at)), 4);
      written = true;
    }
    append(out, range(d, c.start, c.end));
  }
  // Bytes after IEND are carried over unchanged.
  append(out, d.subspan(layout->structure_end));
  return out;
}

// The size is checked before parsing, as the packet must fit in one APP1 segment: it is not split
// into extended segments.
Result<Bytes> inject_jpeg(ByteView d, ByteView xmp) {
  if (xmp.size() > JPEG_MAX_PACKET)
    return fail(EngineError::unsupported(
        format_message("XMP 包 {} 字节超出 JPEG 单个 APP1 段上限 {} 字节", xmp.size(), JPEG_MAX_PACKET)));
  auto layout = parse_jpeg_segments(d);
  if (!layout) return fail(EngineError::decode(InputFormat::JPEG, layout.error()));

  // Extended segments are dropped along with the standard one, because they continue the old
  // packet and would not belong to the new one. Index 0 remains SOI, which the parser puts first
  // and which no signature matches.
  std::vector<JpegSegmentSpan> kept;
  kept.reserve(layout->segments.size());
  for (const auto& s : layout->segments)
    if (!is_app1_with(d, s, JPEG_XMP_SIGNATURE) && !is_app1_with(d, s, JPEG_EXTENDED_XMP_SIGNATURE)) kept.push_back(s);

  // After SOI and the JFIF/Exif headers that directly follow it, where readers look for XMP first.
  std::size_t insert_at = 1;
  while (insert_at < kept.size() && kept[insert_at].is_marker &&
         (kept[insert_at].marker == APP0 || is_app1_with(d, kept[insert_at], EXIF_SIGNATURE)))
    ++insert_at;

  Bytes out;
  // 33 is the marker and the length field, two bytes each, plus the 29 bytes of signature.
  out.reserve(sat_add(sat_add(d.size(), xmp.size()), 33));
  for (std::size_t i = 0; i < insert_at; ++i) append(out, range(d, kept[i].start, kept[i].end));
  out.push_back(0xFF);
  out.push_back(APP1);
  // The JPEG length counts its own two bytes and the signature but not the marker: 2 + 29 +
  // packet.
  append_be(out, xmp.size() + 31, 2);
  append(out, JPEG_XMP_SIGNATURE);
  append(out, xmp);
  for (std::size_t i = insert_at; i < kept.size(); ++i) append(out, range(d, kept[i].start, kept[i].end));
  append(out, d.subspan(layout->structure_end));
  return out;
}

// An XMP chunk needs the extended WebP form, so the file must begin with VP8X: an existing one
// gets the XMP flag, and a simple file gets a new one built from its frame header. The packet is
// written last. Bytes beyond the declared RIFF size are not copied.
Result<Bytes> inject_webp(ByteView d, ByteView xmp) {
  auto chunks = parse_riff_chunks(d);
  if (!chunks) return fail(EngineError::decode(InputFormat::WebP, chunks.error()));
  // 32 leaves room for a new VP8X chunk (8 + 10 bytes), the 8-byte header of the XMP chunk and pad
  // bytes.
  RiffWriter writer(sat_add(sat_add(d.size(), xmp.size()), 32));
  // front() is valid here because parse_riff_chunks succeeds only with at least one chunk.
  const RiffChunkSpan& first = chunks->front();
  // Copies the chunks from index `from` in their order and stops at the first failure. `from` is 1
  // when the old VP8X has already been rewritten, and 0 when a new one was put before all the
  // others.
  auto write_all_but_xmp = [&](std::size_t from) -> Status {
    for (std::size_t i = from; i < chunks->size(); ++i) {
      const auto& c = (*chunks)[i];
      if (c.fourcc == fourcc("XMP ")) continue;
      if (auto ok = writer.write_chunk(c.fourcc, payload(d, c)); !ok) return ok;
    }
    return {};
  };

  if (first.fourcc == fourcc("VP8X")) {
    ByteView header = payload(d, first);
    if (header.size() < 10) return fail(EngineError::decode(InputFormat::WebP, "VP8X chunk 不足 10 字节"));
    Bytes vp8x(header.begin(), header.end());
    // Sets the XMP bit alone; the other flags, the canvas size and bytes beyond the tenth stay as
    // they were.
    vp8x[0] |= 0x04;
    if (auto ok = writer.write_chunk(first.fourcc, vp8x); !ok) return fail(ok.error());
    if (auto ok = write_all_but_xmp(1); !ok) return fail(ok.error());
  } else if (first.fourcc == fourcc("VP8 ") || first.fourcc == fourcc("VP8L")) {
    auto frame = read_vp8_frame_size(first.fourcc, payload(d, first));
    if (!frame) return fail(EngineError::decode(InputFormat::WebP, "VP8 / VP8L 帧头无效"));
    auto any = [&](const char(&name)[5]) {
      for (const auto& c : *chunks)
        if (c.fourcc == fourcc(name)) return true;
      return false;
    };
    // VP8X flags: 0x04 XMP, 0x08 Exif, 0x10 alpha, 0x20 ICC profile. They have to agree with the
    // chunks that follow, so each is derived from what the file holds.
    std::uint8_t flags = 0x04;
    if (frame->has_alpha || any("ALPH")) flags |= 0x10;
    if (any("EXIF")) flags |= 0x08;
    if (any("ICCP")) flags |= 0x20;
    Bytes vp8x{flags, 0, 0, 0};
    // The canvas is stored as size minus one in three bytes each, so 100 pixels become 63 00 00.
    // read_vp8_frame_size does not return a zero size, so the subtraction cannot wrap.
    append_le(vp8x, frame->width - 1, 3);
    append_le(vp8x, frame->height - 1, 3);
    if (auto ok = writer.write_chunk(fourcc("VP8X"), vp8x); !ok) return fail(ok.error());
    if (auto ok = write_all_but_xmp(0); !ok) return fail(ok.error());
  } else {
    return fail(EngineError::decode(InputFormat::WebP,
                                    format_message("首个 chunk {} 不是 VP8X / VP8 / VP8L", lossy_utf8(first.fourcc))));
  }
  if (auto ok = writer.write_chunk(fourcc("XMP "), xmp); !ok) return fail(ok.error());
  return writer.finish();
}

}  // namespace

// Walks the chunks from the signature to IEND, requiring IHDR first and at least one IDAT. CRCs
// are not compared with the data, and bytes after IEND are allowed: structure_end marks where they
// begin.
std::expected<PngLayout, std::string> parse_png_chunks(ByteView d) {
  const std::uint64_t n = d.size();
  if (n < 8 || std::memcmp(d.data(), PNG_SIGNATURE, 8) != 0) return structure_fail("缺少 PNG 签名");
  PngLayout layout;
  layout.file_len = n;
  bool has_idat = false;
  std::uint64_t p = 8;
  for (;;) {
    // p never passes n, because `end` is checked below before it becomes the new p; the unsigned
    // subtraction therefore cannot wrap.
    if (n - p < 8) return structure_fail(format_message("偏移 {} 处 chunk 头截断（缺少 IEND）", p));
    const std::uint32_t length = be32(d, p);
    const FourCC type = fourcc_at(d, p + 4);
    if (length >= 0x8000'0000u) return structure_fail(format_message("chunk 长度 {} 超出规范上限", length));
    // 12 is the length, type and CRC, four bytes each. The sum is made in 64 bits, so a large
    // declared length cannot overflow past the check.
    const std::uint64_t end = p + 12 + length;
    if (end > n) return structure_fail(format_message("chunk {} 越界（声明 {} 字节）", lossy_utf8(type), length));
    if (layout.chunks.empty() && type != fourcc("IHDR")) return structure_fail("首个 chunk 不是 IHDR");
    layout.chunks.push_back({p, end, p + 8, end - 4, type});
    has_idat = has_idat || type == fourcc("IDAT");
    p = end;
    if (type == fourcc("IEND")) break;
  }
  if (!has_idat) return structure_fail("缺少 IDAT");
  layout.structure_end = p;
  return layout;
}

// Cuts the file into adjoining spans: marker segments, and runs of entropy-coded data with
// is_marker false. Because they leave no gaps up to structure_end, copying them in order
// reproduces the file. A file without EOI is accepted and then ends at its last byte.
std::expected<JpegLayout, std::string> parse_jpeg_segments(ByteView d) {
  const std::uint64_t n = d.size();
  if (n < 2 || d[0] != 0xFF || d[1] != SOI) return structure_fail("缺少 SOI 标记");
  JpegLayout layout;
  layout.file_len = n;
  layout.segments.push_back({0, 2, 2, 2, true, SOI});
  std::uint64_t p = 2;
  while (p < n) {
    if (d[p] != 0xFF) return structure_fail(format_message("偏移 {} 处应为段标记 0xFF，实为 0x{}", p, hex2(d[p])));
    // Extra 0xFF bytes may pad the front of a marker; the span starts at p, so they are kept with
    // their segment.
    std::uint64_t q = p;
    while (q < n && d[q] == 0xFF) ++q;
    if (q == n) return structure_fail("文件在段标记处截断");
    const std::uint8_t m = d[q];
    if (m == 0x00 || m == SOI) return structure_fail(format_message("偏移 {} 处出现非法标记 0x{}", p, hex2(m)));
    // TEM (01) and the restart markers D0..D7 have no length field, so their payload is empty.
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
      layout.segments.push_back({p, q + 1, q + 1, q + 1, true, m});
      p = q + 1;
      continue;
    }
    if (m == EOI) {
      layout.segments.push_back({p, q + 1, q + 1, q + 1, true, m});
      layout.structure_end = q + 1;
      return layout;
    }
    if (n - (q + 1) < 2) return structure_fail("段长度字段截断");
    const std::uint32_t length = (static_cast<std::uint32_t>(d[q + 1]) << 8) | d[q + 2];
    if (length < 2) return structure_fail(format_message("段 0xFF{} 长度 {} 非法", hex2(m), length));
    // The length counts its own two bytes, so the segment ends at q + 1 + length and the payload
    // starts at q + 3. A length of 2 is an empty payload.
    const std::uint64_t e = q + 1 + length;
    if (e > n) return structure_fail(format_message("段 0xFF{} 越界（声明 {} 字节）", hex2(m), length));
    layout.segments.push_back({p, e, q + 3, e, true, m});
    p = e;
    // Just SOS is followed by data without a marker; the other segments lead straight to the next
    // marker.
    if (m != SOS || e == n) continue;

    // Entropy-coded data runs to the first 0xFF that starts a real marker: stuffed zeros, restart
    // markers and fill bytes belong to it.
    std::uint64_t stop = n;
    for (std::uint64_t i = e; i < n;) {
      const void* ff = std::memchr(d.data() + i, 0xFF, n - i);
      if (!ff) break;
      i = static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(ff) - d.data());
      std::uint64_t j = i;
      while (j < n && d[j] == 0xFF) ++j;
      if (j == n) break;
      if (d[j] == 0x00 || (d[j] >= 0xD0 && d[j] <= 0xD7)) {
        i = j + 1;
        continue;
      }
      // Stops at the first 0xFF of the run, so fill bytes directly before a marker go to the next
      // segment. Multi-scan files work because the outer loop then reads that marker as usual.
      stop = i;
      break;
    }
    if (stop > e) layout.segments.push_back({e, stop, e, stop, false, 0});
    p = stop;
  }
  layout.structure_end = n;
  return layout;
}

// Lists the chunks inside the declared RIFF size; bytes after it are ignored. On success the list
// has at least one entry. The spans cover payloads only, since RiffWriter writes headers and
// padding anew.
std::expected<std::vector<RiffChunkSpan>, std::string> parse_riff_chunks(ByteView d) {
  const std::uint64_t n = d.size();
  if (n <= 11 || std::memcmp(d.data(), "RIFF", 4) != 0 || std::memcmp(d.data() + 8, "WEBP", 4) != 0)
    return structure_fail("缺少 RIFF / WEBP 头");
  const std::uint32_t size = le32(d, 4);
  // The size field leaves out the "RIFF" tag and itself, hence the 8. It does count "WEBP", so a
  // size of 4 or less has no room for a chunk.
  const std::uint64_t riff_end = std::uint64_t{size} + 8;
  if (n < riff_end) return structure_fail(format_message("RIFF 尺寸 {} 超出文件长度 {}", size, n));
  if (size <= 4) return structure_fail("RIFF 内没有任何 chunk");
  std::vector<RiffChunkSpan> chunks;
  for (std::uint64_t p = 12;;) {
    if (p + 8 > riff_end) return structure_fail(format_message("偏移 {} 处 chunk 头截断", p));
    const FourCC id = fourcc_at(d, p);
    const std::uint32_t z = le32(d, p + 4);
    if (p + 8 + z > riff_end) return structure_fail(format_message("chunk {} 越界（声明 {} 字节）", lossy_utf8(id), z));
    chunks.push_back({p + 8, p + 8 + z, id});
    // Odd payloads are padded to an even length that the size field does not count: z = 5 moves on
    // by 14. With a chunk at 12 and riff_end at 25, p becomes 26 and the loop ends normally even
    // without the pad byte.
    p += 8 + std::uint64_t{z} + (z & 1);
    if (p >= riff_end) break;  // a final odd-sized chunk may lack its pad byte
  }
  return chunks;
}

// Reads the size from the start of the bitstream; nullopt means another chunk type or a header
// that does not hold up.
std::optional<Vp8FrameInfo> read_vp8_frame_size(const FourCC& id, ByteView p) {
  if (id == fourcc("VP8L")) {
    // The lossless signature byte must be 0x2F, and the top three bits of p[4], the version, must
    // be zero.
    if (p.size() < 5 || p[0] != 0x2F || (p[4] & 0xE0) != 0) return std::nullopt;
    // From the lowest bit up: 14 bits of width - 1, 14 bits of height - 1, one alpha bit. v =
    // 802915 is 49 * 16384 + 99, so 100 x 50 without alpha.
    const std::uint32_t v = le32(p, 1);
    return Vp8FrameInfo{(v & 0x3FFF) + 1, ((v >> 14) & 0x3FFF) + 1, (p[4] & 0x10) != 0};
  }
  if (id == fourcc("VP8 ")) {
    // The low bit of the first byte is 0 for a key frame, and only key frames carry the start code
    // 9D 01 2A and the size.
    if (p.size() < 10 || (p[0] & 1) != 0 || p[3] != 0x9D || p[4] != 0x01 || p[5] != 0x2A) return std::nullopt;
    // The low 14 bits are the size; the two above them are a scaling hint and are masked off.
    const std::uint32_t w = (p[6] | (p[7] << 8)) & 0x3FFF;
    const std::uint32_t h = (p[8] | (p[9] << 8)) & 0x3FFF;
    if (w == 0 || h == 0) return std::nullopt;
    // A lossy frame has no alpha of its own: WebP keeps it in a separate ALPH chunk, which
    // inject_webp looks for itself.
    return Vp8FrameInfo{w, h, false};
  }
  return std::nullopt;
}

RiffWriter::RiffWriter(std::size_t capacity) {
  // The RIFF size field is filled in when the file is finished.
  static constexpr std::uint8_t header[12] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
  buffer_.reserve(std::max<std::size_t>(capacity, sizeof header));
  buffer_.resize(sizeof header);
  std::memcpy(buffer_.data(), header, sizeof header);
}

// Stores the unpadded size, then adds a zero byte after an odd payload so that the next chunk
// starts at an even offset. A refused payload leaves the buffer untouched.
Status RiffWriter::write_chunk(const FourCC& id, ByteView payload) {
  if (payload.size() >= RIFF_LIMIT) return fail(EngineError::encode("WebP chunk 超出容器长度上限"));
  append(buffer_, ByteView(id));
  append_le(buffer_, payload.size(), 4);
  append(buffer_, payload);
  if (payload.size() & 1) buffer_.push_back(0);
  return {};
}

// Call once, after the last chunk: the buffer is moved out to the caller. The size leaves out the
// first 8 bytes, so a bare header would give 12 - 8 = 4.
Result<Bytes> RiffWriter::finish() {
  const std::uint64_t size = buffer_.size() - 8;
  if (size >= RIFF_LIMIT) return fail(EngineError::encode("WebP 文件超出容器长度上限"));
  for (int i = 0; i < 4; ++i) buffer_[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
  return std::move(buffer_);
}

// An unknown format, a damaged container and a file without XMP give the same result, an empty
// optional; none of them is reported as an error.
Result<std::optional<Bytes>> extract_xmp(ByteView data) {
  auto format = decode::sniff_format(data);
  if (!format) return std::optional<Bytes>();
  switch (*format) {
    case InputFormat::PNG: return png_packet(data);
    case InputFormat::JPEG: return jpeg_packet(data);
    case InputFormat::WebP: return webp_packet(data);
    default: return std::optional<Bytes>();
  }
}

// Checks the packet before looking at the image, so a bad packet is reported first whatever the
// format. Unlike extract_xmp, it returns unknown formats and broken containers as errors, since
// there is no file it could write.
Result<Bytes> inject_xmp(ByteView data, ByteView xmp) {
  if (xmp.empty()) return fail(EngineError::unsupported("XMP 包为空"));
  if (!valid_utf8(xmp)) return fail(EngineError::unsupported("XMP 包不是合法 UTF-8"));
  auto format = decode::sniff_format(data);
  if (!format) return fail(format.error());
  switch (*format) {
    case InputFormat::PNG: return inject_png(data, xmp);
    case InputFormat::JPEG: return inject_jpeg(data, xmp);
    case InputFormat::WebP: return inject_webp(data, xmp);
    default:
      return fail(EngineError::unsupported(
          format_message("容器级元数据操作仅支持 PNG / JPEG / WebP，输入为 {}", display_text(*format))));
  }
}

}  // namespace kelvane::metadata
