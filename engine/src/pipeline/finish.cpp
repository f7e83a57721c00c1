/*
 * Settles whether an encoded candidate or the input itself becomes a path's result, and what must
 * be removed from the input first. path_context asks metadata_plan for the plan before any
 * encoding; finish later compares sizes and, when the candidate saves too little, has
 * strip_source_metadata carry that plan out. The helpers above them read container bytes directly
 * and decode no pixels. On PNG or JPEG structure they cannot follow, the metadata tests answer
 * false while the strippers return nothing, which leaves finish with the candidate.
 */
#include "pipeline/finish.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/message.h"
#include "jpeg/jpeg_encoder.h"
#include "pipeline/sniff.h"
#include "webp/webp_encoder.h"

namespace kelvane::pipeline {
namespace {

using Kind = MetadataPlan::Kind;

// Neither this nor le32 checks bounds: callers must have shown that four bytes exist at `at`.
std::uint32_t be32(ByteView d, std::size_t at) {
  return (std::uint32_t{d[at]} << 24) | (std::uint32_t{d[at + 1]} << 16) | (std::uint32_t{d[at + 2]} << 8) | d[at + 3];
}
std::uint32_t le32(ByteView d, std::size_t at) {
  return d[at] | (std::uint32_t{d[at + 1]} << 8) | (std::uint32_t{d[at + 2]} << 16) | (std::uint32_t{d[at + 3]} << 24);
}

// The test on `at` comes first so that the subtraction cannot wrap when `at` lies past the end; a
// string running over the end is simply no match.
bool starts_with(ByteView d, std::size_t at, std::string_view s) {
  return at <= d.size() && d.size() - at >= s.size() && std::memcmp(d.data() + at, s.data(), s.size()) == 0;
}

bool contains(ByteView d, std::string_view needle) {
  return std::search(d.begin(), d.end(), needle.begin(), needle.end(),
                     [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }) != d.end();
}

constexpr std::string_view PNG_SIGNATURE = "\x89PNG\r\n\x1a\n";

// Compares exactly four bytes without looking at the size, so `type` must be a full chunk type.
bool png_metadata_chunk(ByteView type) {
  for (std::string_view t : {"tEXt", "zTXt", "iTXt", "tIME", "eXIf"})
    if (std::memcmp(type.data(), t.data(), 4) == 0) return true;
  return false;
}

// APP1 (EXIF and XMP), APP13 and comment segments. ICC profiles travel in APP2, which strip_jpeg
// treats separately because removing them is optional.
bool jpeg_metadata_marker(std::uint8_t m) { return m == 0xE1 || m == 0xED || m == 0xFE; }

// One step of the JPEG marker walk shared by the metadata test and the stripper.
struct JpegMarker {
  enum class Kind { Segment, Standalone, EndOfImage, StartOfScan, Malformed } kind;
  std::uint8_t code = 0;
  std::size_t start = 0;  // offset of the marker's FF
  std::size_t end = 0;    // offset just after the marker (and its segment)
};

// `pos` must be on an FF byte. Fill bytes are stepped over, so `start` is the last FF before the
// code, and the caller continues at `end`.
JpegMarker next_marker(ByteView d, std::size_t pos) {
  using K = JpegMarker::Kind;
  if (pos >= d.size() || d[pos] != 0xFF) return {K::Malformed};
  while (pos + 1 < d.size() && d[pos + 1] == 0xFF) ++pos;  // fill bytes
  if (pos + 1 >= d.size()) return {K::Malformed};
  const std::uint8_t code = d[pos + 1];
  if (code == 0xD9) return {K::EndOfImage, code, pos, pos + 2};
  if (code == 0xDA) return {K::StartOfScan, code, pos, pos + 2};
  if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) return {K::Standalone, code, pos, pos + 2};
  if (pos + 4 > d.size()) return {K::Malformed};
  // The length counts its own two bytes, so less than 2 is malformed. A marker at 20 with length
  // 16 ends at 20 + 2 + 16 = 38. Comparing with the bytes left keeps a length that overruns the
  // data from producing an `end` outside it.
  const std::size_t length = (std::size_t{d[pos + 2]} << 8) | d[pos + 3];
  if (length < 2 || length > d.size() - pos - 2) return {K::Malformed};
  return {K::Segment, code, pos, pos + 2 + length};
}

bool png_has_metadata(ByteView d) {
  if (!starts_with(d, 0, PNG_SIGNATURE)) return false;
  // A chunk is length, type, data and checksum, 12 bytes besides the data: a 13-byte chunk at 8 is
  // followed by the next one at 33.
  for (std::size_t pos = 8; pos + 12 <= d.size();) {
    if (png_metadata_chunk(d.subspan(pos + 4, 4))) return true;
    std::uint64_t next = pos + 12 + std::uint64_t{be32(d, pos)};
    if (next > d.size()) break;
    pos = static_cast<std::size_t>(next);
  }
  return false;
}

bool jpeg_has_metadata(ByteView d) {
  if (d.size() < 4 || d[0] != 0xFF || d[1] != 0xD8) return false;
  for (std::size_t pos = 2;;) {
    JpegMarker m = next_marker(d, pos);
    // The walk ends at the first scan, so what follows the start of the image data is not
    // examined.
    if (m.kind != JpegMarker::Kind::Segment && m.kind != JpegMarker::Kind::Standalone) return false;
    if (m.kind == JpegMarker::Kind::Segment && jpeg_metadata_marker(m.code)) return true;
    pos = m.end;
  }
}

bool webp_has_metadata(ByteView d) {
  if (!starts_with(d, 0, "RIFF") || !starts_with(d, 8, "WEBP")) return false;
  for (std::size_t pos = 12; pos + 8 <= d.size();) {
    if (starts_with(d, pos, "EXIF") || starts_with(d, pos, "XMP ")) return true;
    std::uint64_t size = le32(d, pos + 4);
    // RIFF chunks are padded to an even size: 5 data bytes take 8 + 5 + 1 = 14. Clamping to the
    // file size makes an oversized chunk end the loop.
    pos = static_cast<std::size_t>(std::min<std::uint64_t>(pos + 8 + size + (size & 1), d.size()));
  }
  return false;
}

bool gif_has_metadata(ByteView d) {
  // Searches the whole file for the plain text and comment extension introducers and for XMP; no
  // blocks are walked.
  return contains(d, std::string_view("\x21\x01", 2)) || contains(d, "\x21\xFE") || contains(d, "XMP Data");
}

bool tiff_has_metadata(ByteView d) {
  bool little;
  if (starts_with(d, 0, std::string_view("II\x2A\x00", 4)))
    little = true;
  else if (starts_with(d, 0, std::string_view("MM\x00\x2A", 4)))
    little = false;
  else
    return false;
  if (d.size() < 8) return false;
  auto u16 = [&](std::uint64_t at) { return little ? (d[at] | (d[at + 1] << 8)) : ((d[at] << 8) | d[at + 1]); };
  // Only the first directory is read. Its offset is held in 64 bits so that adding to a value near
  // the 32-bit limit cannot wrap past the bounds checks.
  const std::uint64_t ifd = little ? le32(d, 4) : be32(d, 4);
  if (ifd + 2 > d.size()) return false;
  const std::uint64_t count = static_cast<std::uint64_t>(u16(ifd));
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t entry = ifd + 2 + 12 * i;
    if (entry + 12 > d.size()) break;
    switch (u16(entry)) {
      case 269:
      case 270:
      case 306:
      case 315:
      case 700:
      case 33432:
      case 34665:
      case 34853:
      case 36867:
      case 36868: return true;
      default: break;
    }
  }
  return false;
}

// Kept chunks are copied whole, checksum included, so nothing has to be recomputed. The only
// successful exit is IEND: a file that breaks off earlier gives nothing, and bytes after IEND are
// left out.
std::optional<Bytes> strip_png(ByteView d, bool strip_icc) {
  if (!starts_with(d, 0, PNG_SIGNATURE)) return std::nullopt;
  Bytes out(d.begin(), d.begin() + 8);
  for (std::size_t pos = 8;;) {
    if (pos + 12 > d.size()) return std::nullopt;
    const std::uint64_t end = pos + 12 + std::uint64_t{be32(d, pos)};
    if (end > d.size()) return std::nullopt;
    ByteView type = d.subspan(pos + 4, 4);
    bool drop = png_metadata_chunk(type) || (strip_icc && starts_with(type, 0, "iCCP"));
    if (!drop)
      out.insert(out.end(), d.begin() + static_cast<std::ptrdiff_t>(pos), d.begin() + static_cast<std::ptrdiff_t>(end));
    if (starts_with(type, 0, "IEND")) return out;
    pos = static_cast<std::size_t>(end);
  }
}

std::optional<Bytes> strip_jpeg(ByteView d, bool strip_icc) {
  if (d.size() <= 2 || d[0] != 0xFF || d[1] != 0xD8) return std::nullopt;
  Bytes out = {0xFF, 0xD8};
  for (std::size_t pos = 2;;) {
    JpegMarker m = next_marker(d, pos);
    switch (m.kind) {
      case JpegMarker::Kind::Malformed: return std::nullopt;
      case JpegMarker::Kind::EndOfImage: out.insert(out.end(), {0xFF, 0xD9}); return out;
      case JpegMarker::Kind::StartOfScan:
        out.insert(out.end(), {0xFF, 0xDA});
        // Entropy-coded data and any later scans are copied as they are, because segment lengths
        // cannot guide a walk through them.
        out.insert(out.end(), d.begin() + static_cast<std::ptrdiff_t>(m.end), d.end());
        return out;
      case JpegMarker::Kind::Standalone: out.insert(out.end(), {0xFF, m.code}); break;
      case JpegMarker::Kind::Segment: {
        // The payload starts four bytes after the marker, past its code and length. Cutting the
        // view at m.end keeps the match inside this segment, and the explicit 12 includes the
        // identifier's closing zero byte.
        bool icc = m.code == 0xE2 && starts_with(d.first(m.end), m.start + 4, std::string_view("ICC_PROFILE\0", 12));
        if (!jpeg_metadata_marker(m.code) && !(strip_icc && icc)) {
          // The marker is written anew with a single FF, which drops any fill bytes that preceded
          // it.
          out.insert(out.end(), {0xFF, m.code});
          out.insert(out.end(), d.begin() + static_cast<std::ptrdiff_t>(m.start + 2),
                     d.begin() + static_cast<std::ptrdiff_t>(m.end));
        }
        break;
      }
    }
    pos = m.end;
  }
}

}  // namespace

bool has_metadata(ByteView input, InputFormat format) {
  switch (format) {
    case InputFormat::PNG: return png_has_metadata(input);
    case InputFormat::JPEG: return jpeg_has_metadata(input);
    case InputFormat::WebP: return webp_has_metadata(input);
    case InputFormat::GIF: return gif_has_metadata(input);
    case InputFormat::TIFF: return tiff_has_metadata(input);
    case InputFormat::AVIF: return contains(input, "Exif") || contains(input, "application/rdf");
    // Nothing is looked for in these formats, so with no profile to remove and outside TargetSize
    // mode metadata_plan answers KeepAll for them.
    case InputFormat::HEIC:
    case InputFormat::BMP:
    case InputFormat::SVG: return false;
  }
  return false;
}

MetadataPlan metadata_plan(const CompressOptions& o, ByteView input, InputFormat format, bool has_icc,
                           bool profile_dropped) {
  // ReencodeOnly makes strip_source_metadata return nothing, so in this mode finish keeps the
  // candidate whatever its size.
  if (o.mode.tag == QualityTag::TargetSize) return MetadataPlan::reencode_only();
  const bool strip_icc = o.strip_icc || profile_dropped;
  const MetadataPlan strip{Kind::Strip, o.preserve_copyright, o.preserve_creation, o.preserve_location, strip_icc};
  // A dropped profile counts even when has_icc is false: the decoder no longer holds it, but the
  // input bytes still do.
  const bool icc_to_remove = strip_icc && (has_icc || profile_dropped);
  if (o.preserve_copyright && o.preserve_creation && o.preserve_location)
    return icc_to_remove ? strip : MetadataPlan::keep_all();
  if (!icc_to_remove && !has_metadata(input, format)) return MetadataPlan::keep_all();
  if (o.preserve_copyright || o.preserve_creation || o.preserve_location) return MetadataPlan::reencode_only();
  return strip;
}

std::optional<Bytes> strip_source_metadata(const MetadataPlan& plan, bool strip_icc, ByteView input,
                                           InputFormat format) {
  if (plan.kind == Kind::KeepAll) return Bytes(input.begin(), input.end());
  if (plan.kind == Kind::ReencodeOnly) return std::nullopt;
  std::optional<Bytes> stripped;
  switch (format) {
    case InputFormat::PNG: stripped = strip_png(input, strip_icc); break;
    case InputFormat::JPEG: stripped = strip_jpeg(input, strip_icc); break;
    case InputFormat::WebP:
      if (auto r = webp_encoder::strip_metadata_chunks(input, strip_icc)) stripped = std::move(*r);
      break;
    default: return std::nullopt;
  }
  if (!stripped || stripped->size() > input.size()) return std::nullopt;
  // The stripped bytes must still be recognised as the same container, or the caller gets nothing
  // and stays with its candidate.
  auto sniffed = decode::sniff_format(*stripped);
  if (!sniffed || *sniffed != format) return std::nullopt;
  return stripped;
}

Status hand_back_allowed(bool profile_dropped, InputFormat source) {
  if (!profile_dropped) return {};
  return fail(EngineError::unsupported(format_message(
      "{} 源文件带有无效的 ICC 配置文件，此档位会原样交回源文件而无法去掉它；请改用其他质量档或输出格式，"
      "或先移除该配置文件",
      display_text(source))));
}

PathContext path_context(ByteView input, const DecodedImage& image, const CompressOptions& options,
                         std::size_t threads) {
  // The context refers to the caller's input and options instead of owning them, so both must
  // outlive it.
  return {input,
          options,
          image.source_format,
          image.width,
          image.height,
          metadata_plan(options, input, image.source_format, image.icc_profile.has_value(), image.profile_dropped),
          threads};
}

PathOutput finish(const PathContext& context, Candidate candidate) {
  const ByteView input = context.input;
  PathOutput out;
  out.data = std::move(candidate.bytes);
  bool is_candidate = true;
  const bool same_container = container_of(candidate.format) == context.source_format;
  // With a 100,000-byte input, a candidate of 97,000 bytes stands and one of 99,000 gives way to
  // the input if the plan yields one. A different container is exempt, since the input would then
  // be in the wrong format.
  if (same_container && static_cast<double>(out.data.size()) >= 0.98 * static_cast<double>(input.size())) {
    const bool identical = out.data.size() == input.size() && std::equal(input.begin(), input.end(), out.data.begin());
    // The candidate already equals the input here, so marking it as the source spares a copy.
    if (context.plan.kind == Kind::KeepAll && identical) {
      is_candidate = false;
    } else if (auto source =
                   strip_source_metadata(context.plan, context.plan.strip_icc, input, context.source_format)) {
      out.data = std::move(*source);
      is_candidate = false;
    }
  }
  // Read after the possible exchange above, so that the flag describes the bytes actually
  // returned.
  out.progressive = candidate.format == ConcreteFormat::Jpeg && jpeg_encoder::is_progressive(out.data);
  out.input_size = input.size();
  out.output_size = out.data.size();
  out.ratio = input.empty() ? 0.0 : static_cast<double>(out.data.size()) / static_cast<double>(input.size());
  // The score was measured on the candidate, so a returned source carries none.
  if (is_candidate && candidate.score) out.perceptual_score = std::clamp(*candidate.score, 0.0, 1.0);
  out.width = context.width;
  out.height = context.height;
  // Quality and attempts describe the candidate even when the input was returned; from_source
  // tells the two cases apart.
  out.quality = candidate.quality;
  out.attempts = candidate.attempts;
  out.format = candidate.format;
  out.input_format = context.source_format;
  out.from_source = !is_candidate;
  return out;
}

}  // namespace kelvane::pipeline
