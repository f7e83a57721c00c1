/*
 * Reads ICC profile bytes at fixed big-endian offsets to answer two separate questions: whether
 * they are sound enough to embed, and whether they merely describe sRGB. For the first,
 * accept_profile runs profile_fault and turns a faulty profile into none plus a trace line. For
 * the second, is_standard_srgb finds the first description tag, decodes it to UTF-8, normalises it
 * and compares it with known texts. The byte readers check no bounds, so their callers test
 * lengths first. No state is kept between calls.
 */
#include "base/icc.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/message.h"
#include "base/trace.h"

namespace kelvane::icc {
namespace {

// Big-endian whatever the host's byte order: 00 00 02 0C gives 524. The caller must know that at +
// 4 does not pass the end of d.
std::uint32_t be32(ByteView d, std::size_t at) {
  return (std::uint32_t{d[at]} << 24) | (std::uint32_t{d[at + 1]} << 16) | (std::uint32_t{d[at + 2]} << 8) | d[at + 3];
}

// Compares exactly four bytes, so short signatures need their padding, as in "XYZ ". No bounds
// check here either.
bool tag_is(ByteView d, std::size_t at, const char* four) { return std::memcmp(d.data() + at, four, 4) == 0; }

// The first byte carries the length mark and the top bits, each later byte six more: U+00E9
// becomes C3 A9. Values are not checked; the largest a surrogate pair can give, 0x10FFFF, fits the
// four-byte form.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes UTF-8 that this module produced itself, so it is known to be well-formed.
std::u32string utf8_to_code_points(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte tells how many continuation bytes follow: C3 A9 has one, and (0x03 << 6) |
    // 0x29 gives back 0xE9.
    int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k <= extra && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out += c;
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

// The Unicode White_Space property.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Lower-cases as far as the answer can depend on it: the texts compared against are ASCII, so only
// characters whose lower-case form contains ASCII letters matter (A-Z, KELVIN SIGN, capital I with
// dot above); every other character stays non-ASCII either way.
void append_lower(std::u32string& out, char32_t c) {
  if (c >= U'A' && c <= U'Z') {
    out += static_cast<char32_t>(c + 32);
  } else if (c == 0x212A) {
    out += U'k';
  } else if (c == 0x0130) {
    // This lower-case form is two code points, i and a combining dot, so the output can be longer
    // than the input.
    out += U'i';
    out += char32_t{0x0307};
  } else {
    out += c;
  }
}

std::u32string trim(std::u32string s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_space(s[b])) ++b;
  while (e > b && is_space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Trim, lower-case, and fold every inner run of white space into one space.
std::u32string normalise(std::string_view text) {
  // Trimming first means that the last character is never white space, so a pending space is
  // written only between two words: " sRGB  Built-in " becomes "srgb built-in".
  std::u32string in = trim(utf8_to_code_points(text));
  std::u32string out;
  bool in_space = false;
  for (char32_t c : in) {
    if (is_space(c)) {
      in_space = true;
      continue;
    }
    if (in_space) out += U' ';
    in_space = false;
    append_lower(out, c);
  }
  return out;
}

// Text of nothing but white space comes out as an empty string, not as a failure.
std::string trimmed_utf8(const std::u32string& s) {
  std::string out;
  for (char32_t c : trim(s)) append_utf8(out, c);
  return out;
}

// Compared whole with the output of normalise, so entries must be lower case with single inner
// spaces or they can never match. Those that do not begin with "srgb", such as the GIMP one, are
// accepted through this list alone.
constexpr std::array<std::u32string_view, 11> STANDARD_DESCRIPTIONS = {
    U"srgb",
    U"rgb_srgb",
    U"srgb built-in",
    U"srgb iec61966-2.1",
    U"srgb iec61966-2-1",
    U"gimp built-in srgb",
    U"srgb v4 iec61966-2-1",
    U"srgb color space profile",
    U"srgb v4 iec61966-2-1 no copyright",
    U"iec61966-2.1 default rgb colour space - srgb",
    U"iec 61966-2.1 default rgb colour space - srgb",
};

// Words that hint at a gamut other than sRGB, or at linear (not sRGB-encoded) values: a profile
// described with any of them changes how the pixels read and must be kept.
constexpr std::array<std::u32string_view, 14> NON_STANDARD_HINTS = {
    U"p3",  U"adobe", U"prophoto", U"wide",       U"rec",     U"bt.",  U"bt2",
    U"bt7", U"ntsc",  U"dci",      U"display p3", U"rommrgb", U"ekta", U"linear",
};

// The device classes a colour profile header may name (input, display, output, device link, colour
// space, abstract, named colour).
constexpr std::array<const char*, 7> DEVICE_CLASSES = {"scnr", "mntr", "prtr", "link", "spac", "abst", "nmcl"};

// The colour spaces a profile's data or connection space can name.
constexpr std::array<const char*, 25> COLOUR_SPACES = {
    "XYZ ", "Lab ", "Luv ", "YCbr", "Yxy ", "RGB ", "GRAY", "HSV ", "HLS ", "CMYK", "CMY ", "2CLR", "3CLR",
    "4CLR", "5CLR", "6CLR", "7CLR", "8CLR", "9CLR", "ACLR", "BCLR", "CCLR", "DCLR", "ECLR", "FCLR",
};

template <std::size_t N>
bool is_one_of(ByteView d, std::size_t at, const std::array<const char*, N>& signatures) {
  return std::any_of(signatures.begin(), signatures.end(), [&](const char* s) { return tag_is(d, at, s); });
}

// A four-byte signature for a log line: quoted when it is printable ASCII, in hexadecimal otherwise.
std::string signature_text(ByteView d, std::size_t at) {
  const ByteView four = d.subspan(at, 4);
  // One byte outside 0x20 to 0x7E sends all four to hexadecimal, so 00 41 42 43 reads 0x00414243
  // and no control byte reaches the log.
  if (std::all_of(four.begin(), four.end(), [](std::uint8_t c) { return c >= 0x20 && c < 0x7F; }))
    return "\"" + std::string(four.begin(), four.end()) + "\"";
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out = "0x";
  for (std::uint8_t c : four) {
    out += HEX[c >> 4];
    out += HEX[c & 15];
  }
  return out;
}

}  // namespace

std::optional<std::string> read_mluc_text(ByteView tag) {
  // 28 bytes cover the 16-byte head and one 12-byte record, whose length and offset fields are
  // read next. Later records are not looked at, whatever their language.
  if (tag.size() < 28 || be32(tag, 8) == 0) return std::nullopt;
  std::uint64_t length = be32(tag, 20);
  std::uint64_t offset = be32(tag, 24);
  // The text is UTF-16, so an odd byte count is malformed. Both values are 64 bits wide, so their
  // sum cannot wrap past the size test.
  if (length % 2 != 0 || offset + length > tag.size()) return std::nullopt;
  std::u32string text;
  for (std::uint64_t i = offset; i < offset + length; i += 2) {
    char32_t unit = (char32_t{tag[i]} << 8) | tag[i + 1];
    if (unit >= 0xDC00 && unit <= 0xDFFF) return std::nullopt;  // lone low surrogate
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // The second half of a pair must lie inside the text too, or the next read would leave the
      // record.
      if (i + 4 > offset + length) return std::nullopt;
      char32_t low = (char32_t{tag[i + 2]} << 8) | tag[i + 3];
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step below, with the
      // loop's own, moves past all four bytes.
      text += 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
      continue;
    }
    text += unit;
  }
  return trimmed_utf8(text);
}

std::optional<std::string> read_desc_text(ByteView tag) {
  if (tag.size() < 12) return std::nullopt;
  // The count covers the text from offset 12 with its terminating zero. Reading ends at the first
  // zero or at the count, so an unterminated text is still accepted.
  std::uint64_t count = be32(tag, 8);
  if (count == 0 || 12 + count > tag.size()) return std::nullopt;
  std::string out;
  for (std::uint64_t i = 12; i < 12 + count && tag[i] != 0; ++i) append_utf8(out, tag[i]);  // ISO 8859-1
  if (out.empty()) return std::nullopt;
  return out;
}

// The first fault found is the one returned. The length test has to lead: it makes the
// fixed-offset header reads below valid.
std::optional<std::string> profile_fault(ByteView p) {
  if (p.size() < 132) return "短于 132 字节的文件头";
  if (p.size() > MAX_PROFILE_BYTES) return TOO_LARGE_FAULT;
  if (be32(p, 0) != p.size()) return "长度字段与实际大小不符";
  if (!tag_is(p, 36, "acsp")) return "偏移 36 处没有 acsp 签名";
  if (!is_one_of(p, 12, DEVICE_CLASSES)) return "未知的设备类别 " + signature_text(p, 12);
  if (!is_one_of(p, 16, COLOUR_SPACES)) return "未知的色彩空间 " + signature_text(p, 16);
  // A device link joins two device spaces; every other class connects to XYZ or Lab.
  const bool link = tag_is(p, 12, "link");
  if (link ? !is_one_of(p, 20, COLOUR_SPACES) : !(tag_is(p, 20, "XYZ ") || tag_is(p, 20, "Lab ")))
    return "未知的连接色彩空间 " + signature_text(p, 20);

  const std::uint64_t count = be32(p, 128);
  if (count == 0) return "标签表为空";
  // Each entry takes 12 bytes (signature, offset, size), so ten tags end the table at 252. The
  // product is formed in 64 bits, so a huge count fails the next test instead of wrapping.
  const std::uint64_t table_end = 132 + 12 * count;
  if (table_end > p.size()) return "标签表超出配置文件";
  struct Tag {
    std::size_t entry;
    std::uint64_t offset, size;
  };
  std::vector<Tag> tags;
  // The count is bounded by now: a profile of at most 1 MiB has room for 87370 entries, so a
  // forged count cannot ask for a large allocation.
  tags.reserve(static_cast<std::size_t>(count));
  for (std::size_t entry = 132; entry < table_end; entry += 12) {
    const Tag tag{entry, be32(p, entry + 4), be32(p, entry + 8)};
    if (tag.offset < table_end || tag.offset + tag.size > p.size())
      return "标签 " + signature_text(p, entry) + " 超出配置文件的数据区";
    tags.push_back(tag);
  }
  std::sort(tags.begin(), tags.end(), [](const Tag& a, const Tag& b) { return a.offset < b.offset; });
  // Tags at one offset share their data; a tag that starts inside another overlaps it.
  for (std::size_t i = 1, owner = 0; i < tags.size(); ++i) {
    if (tags[i].offset == tags[owner].offset) {
      // Among tags at one offset the longest stands for all. With (offset, size) of (252, 100),
      // (252, 40) and (300, 20), the first stays owner, and its end at 352 reveals the overlap
      // with the third.
      if (tags[i].size > tags[owner].size) owner = i;
      continue;
    }
    // Comparing with the current owner is enough, since earlier ones were found to end at or
    // before its start. A tag that begins exactly where the owner ends is fine.
    if (tags[owner].offset + tags[owner].size > tags[i].offset)
      return "标签 " + signature_text(p, tags[owner].entry) + " 与 " + signature_text(p, tags[i].entry) + " 重叠";
    owner = i;
  }
  return std::nullopt;
}

std::optional<Bytes> accept_profile(std::optional<Bytes> profile, InputFormat source) {
  // A source without a profile passes through with no warning.
  if (!profile) return profile;
  auto fault = profile_fault(*profile);
  if (!fault) return profile;
  report_dropped_profile(source, *fault);
  return std::nullopt;
}

void report_dropped_profile(InputFormat source, const std::string& fault) {
  // Leaves before the message is built, so a dropped profile costs no formatting when nobody
  // listens.
  if (!trace::enabled()) return;
  trace::emit(format_message("警告：{} 源文件的 ICC 配置文件无效（{}），已忽略", display_text(source), fault));
}

// Any doubt answers false, so the profile is not taken for plain sRGB. The bounds its own reads
// rely on are tested here, so the bytes need not have passed profile_fault.
bool is_standard_srgb(ByteView p) {
  if (p.size() < 132 || be32(p, 0) != p.size()) return false;
  if (!tag_is(p, 16, "RGB ") || !(tag_is(p, 20, "Lab ") || tag_is(p, 20, "XYZ "))) return false;
  if (!tag_is(p, 12, "mntr") && !tag_is(p, 12, "spac")) return false;
  std::uint64_t count = be32(p, 128);
  if (count < 1 || count > 4096 || 132 + 12 * count > p.size()) return false;

  std::optional<std::string> text;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::size_t entry = 132 + 12 * static_cast<std::size_t>(i);
    if (!tag_is(p, entry, "desc")) continue;
    std::uint64_t offset = be32(p, entry + 4);
    std::uint64_t size = be32(p, entry + 8);
    // Eight bytes are enough to read the type signature; the two text readers test their own
    // longer minimum.
    if (size < 8 || offset + size > p.size()) return false;
    ByteView tag = p.subspan(offset, size);
    if (tag_is(tag, 0, "mluc")) {
      text = read_mluc_text(tag);
    } else if (tag_is(tag, 0, "desc")) {
      text = read_desc_text(tag);
    } else {
      return false;
    }
    // Only the first description tag counts: if its text cannot be decoded, the answer is false
    // even when another follows.
    break;
  }
  if (!text) return false;

  std::u32string norm = normalise(*text);
  if (std::find(STANDARD_DESCRIPTIONS.begin(), STANDARD_DESCRIPTIONS.end(), norm) != STANDARD_DESCRIPTIONS.end())
    return true;
  // Descriptions outside the list must begin with "srgb" and contain no hint. Hints match inside
  // words as well, so "srgb recommended" is refused for its "rec".
  if (norm.size() < 4 || !norm.starts_with(U"srgb")) return false;
  return std::none_of(NON_STANDARD_HINTS.begin(), NON_STANDARD_HINTS.end(),
                      [&](std::u32string_view hint) { return norm.find(hint) != std::u32string::npos; });
}

}  // namespace kelvane::icc
