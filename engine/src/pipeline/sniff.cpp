/*
 * Recognises an image format from its bytes. sniff_format tests binary signatures first, then ftyp
 * brands, and leaves the text scan for last. looks_like_svg steps over whatever may precede the
 * root element and then compares that element's name. UTF-16 input is converted to UTF-8 so that
 * the same scan can read it, but only to choose which refusal to return.
 */
#include "pipeline/sniff.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

namespace kelvane::decode {

namespace {

// Bounds the text work on large inputs; an SVG root element that begins beyond this many bytes is
// not recognised.
constexpr std::size_t TEXT_WINDOW = 16384;

bool starts_with(ByteView d, std::size_t at, const char* s) {
  std::size_t n = std::strlen(s);
  // The length test comes first so that memcmp stays inside the view; a position at the very end
  // simply does not match.
  return at + n <= d.size() && std::memcmp(d.data() + at, s, n) == 0;
}

// Length of the longest prefix of `d` that is valid UTF-8.
std::size_t valid_utf8_prefix(ByteView d) {
  std::size_t i = 0;
  const std::size_t n = d.size();
  while (i < n) {
    std::uint8_t c = d[i];
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return i;
    }
    // A character cut in half by the end of the view, as the text window can do, ends the prefix
    // here instead of being read past the end.
    if (i + len > n) return i;
    for (std::size_t k = 1; k < len; ++k) {
      std::uint8_t cc = d[i + k];
      if ((cc & 0xC0) != 0x80) return i;
      // Each continuation byte adds six bits: C0 AF gives 0x2F, which the check below rejects
      // because it would fit in one byte.
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not valid.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return i;
    i += len;
  }
  return n;
}

std::size_t find(ByteView d, std::size_t from, const char* needle) {
  std::size_t n = std::strlen(needle);
  // Adding an offset beyond the end to begin() would form an invalid iterator, so that case is
  // reported as not found.
  if (from > d.size()) return std::string::npos;
  auto it = std::search(d.begin() + static_cast<std::ptrdiff_t>(from), d.end(), needle, needle + n);
  return it == d.end() ? std::string::npos : static_cast<std::size_t>(it - d.begin());
}

// Picks the sequence length from the value's size, for example U+20AC becomes E2 82 AC. It does no
// validation and relies on the caller having replaced lone surrogates.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// UTF-16 after its byte-order mark, decoded to UTF-8 with unpaired surrogates as U+FFFD.
std::string utf16_window_to_utf8(ByteView data, bool big_endian) {
  // Rounding down to an even count keeps the last unit whole.
  std::size_t n = std::min(data.size(), TEXT_WINDOW) & ~static_cast<std::size_t>(1);
  std::string out;
  out.reserve(n);
  auto unit = [&](std::size_t at) -> std::uint32_t {
    return big_endian ? (static_cast<std::uint32_t>(data[at]) << 8) | data[at + 1]
                      : (static_cast<std::uint32_t>(data[at + 1]) << 8) | data[at];
  };
  for (std::size_t i = 2; i + 1 < n; i += 2) {
    std::uint32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 3 < n) {
        std::uint32_t lo = unit(i + 2);
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
          // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The extra step of 2 skips the low
          // half, which would otherwise be taken as unpaired.
          append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
          i += 2;
          continue;
        }
      }
      // Only the high half is consumed, so the unit after it is still decoded in its own right.
      append_utf8(out, 0xFFFD);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

// ISO base media brands: AVIF, HEIC, or undecided.
std::optional<InputFormat> sniff_ftyp(ByteView d) {
  // Needs at least 12 bytes, which the caller checks, because the size field and the major brand
  // are read without a test here.
  const std::size_t n = d.size();
  std::uint32_t size = (static_cast<std::uint32_t>(d[0]) << 24) | (static_cast<std::uint32_t>(d[1]) << 16) |
                       (static_cast<std::uint32_t>(d[2]) << 8) | d[3];
  // A declared box size that is under 8 or larger than the data is not usable, so the brand search
  // then covers all the bytes there are.
  std::size_t limit = (size >= 8 && size <= n) ? size : n;
  auto brand_at = [&](std::size_t at) { return std::string(reinterpret_cast<const char*>(d.data() + at), 4); };
  auto is_avif = [](const std::string& b) { return b == "avif" || b == "avis"; };
  auto is_heic = [](const std::string& b) {
    return b == "mif1" || b == "msf1" || b == "heic" || b == "heix" || b == "hevc" || b == "hevx";
  };
  std::string major = brand_at(8);
  if (is_avif(major)) return InputFormat::AVIF;
  // Compatible brands start at 16, after the four bytes that follow the major brand. They are all
  // searched for AVIF before HEIC is considered, so major mif1 with a compatible avif is AVIF.
  for (std::size_t at = 16; at + 4 <= limit; at += 4)
    if (is_avif(brand_at(at))) return InputFormat::AVIF;
  if (is_heic(major)) return InputFormat::HEIC;
  if (limit >= 20) {
    for (std::size_t at = 16; at + 4 <= limit; at += 4)
      if (is_heic(brand_at(at))) return InputFormat::HEIC;
  }
  return std::nullopt;
}

bool is_xml_space(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool looks_like_svg(ByteView text) {
  ByteView w = text.first(std::min(text.size(), TEXT_WINDOW));
  // Text from the first invalid sequence onwards is dropped rather than failing the whole input,
  // so bad bytes after the root tag do no harm.
  w = w.first(valid_utf8_prefix(w));
  std::size_t pos = 0;
  if (starts_with(w, 0, "\xEF\xBB\xBF")) pos = 3;
  const std::size_t n = w.size();
  // Each pass skips white space and one comment, processing instruction or doctype, in whatever
  // order they come. pos never exceeds n, which keeps the unsigned n - pos below from wrapping.
  for (;;) {
    while (pos < n && is_xml_space(w[pos])) ++pos;
    if (starts_with(w, pos, "<!--")) {
      std::size_t end = find(w, pos + 4, "-->");
      // An unclosed comment hides whatever follows, so no root element can be found.
      if (end == std::string::npos) return false;
      pos = end + 3;
    } else if (starts_with(w, pos, "<?")) {
      std::size_t end = find(w, pos + 2, "?>");
      if (end == std::string::npos) return false;
      pos = end + 2;
    } else if (n - pos >= 9 && [&] {
                 static constexpr char doctype[] = "<!doctype";
                 for (std::size_t k = 0; k < 9; ++k)
                   if (std::tolower(w[pos + k]) != doctype[k]) return false;
                 return true;
               }()) {
      // Brackets are counted so that a '>' in the internal subset does not end the doctype: in
      // <!DOCTYPE svg [<!ENTITY a "b">]> only the last one does.
      int depth = 0;
      std::size_t i = pos + 9;
      for (; i < n; ++i) {
        if (w[i] == '[')
          ++depth;
        else if (w[i] == ']') {
          if (depth > 0) --depth;
        } else if (w[i] == '>' && depth == 0)
          break;
      }
      if (i >= n) return false;
      pos = i + 1;
    } else {
      break;
    }
  }
  if (pos >= n || w[pos] != '<') return false;
  std::size_t start = pos + 1, end = start;
  while (end < n && !is_xml_space(w[end]) && w[end] != '/' && w[end] != '>') ++end;
  std::string_view name(reinterpret_cast<const char*>(w.data() + start), end - start);
  // A namespace prefix is dropped, so svg:svg matches as well as svg. The comparison is
  // case-sensitive, unlike the doctype test.
  std::size_t colon = name.rfind(':');
  std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
  return local == "svg";
}

Result<InputFormat> sniff_format(ByteView d) {
  const std::size_t n = d.size();
  static constexpr std::uint8_t png_sig[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (n >= 8 && std::memcmp(d.data(), png_sig, 8) == 0) return InputFormat::PNG;
  if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return InputFormat::JPEG;
  if (n >= 12 && starts_with(d, 0, "RIFF") && starts_with(d, 8, "WEBP")) return InputFormat::WebP;
  if (n >= 6 && (starts_with(d, 0, "GIF89a") || starts_with(d, 0, "GIF87a"))) return InputFormat::GIF;
  if (n >= 2 && d[0] == 'B' && d[1] == 'M') return InputFormat::BMP;
  if (n >= 4 && ((d[0] == 0x49 && d[1] == 0x49 && d[2] == 0x2A && d[3] == 0x00) ||
                 (d[0] == 0x4D && d[1] == 0x4D && d[2] == 0x00 && d[3] == 0x2A)))
    return InputFormat::TIFF;
  // An ftyp file with no known brand falls through to the later tests and is not refused here.
  if (n >= 12 && starts_with(d, 4, "ftyp")) {
    if (auto f = sniff_ftyp(d)) return *f;
  }
  if (n >= 2 && d[0] == 0x1F && d[1] == 0x8B) return fail(EngineError::sniff(SniffFailure::GzipRefused));
  // Both outcomes are failures; the conversion only lets the error tell a UTF-16 SVG from unknown
  // data. FE FF marks big-endian units.
  if (n >= 2 && ((d[0] == 0xFE && d[1] == 0xFF) || (d[0] == 0xFF && d[1] == 0xFE))) {
    std::string text = utf16_window_to_utf8(d, d[0] == 0xFE);
    ByteView tv(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    return fail(EngineError::sniff(looks_like_svg(tv) ? SniffFailure::Utf16SvgRefused : SniffFailure::Unrecognised));
  }
  if (looks_like_svg(d)) return InputFormat::SVG;
  return fail(EngineError::sniff(SniffFailure::Unrecognised));
}

}  // namespace kelvane::decode
