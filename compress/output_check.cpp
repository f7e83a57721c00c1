#include "output_check.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QSvgRenderer>
#include <QXmlStreamReader>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <string_view>

#include "heif_library.h"

namespace kelvane::output_check {

namespace {

// Qt's reader refuses allocations above its limit; 8 bytes a pixel covers 16-bit RGBA images.
constexpr int kQtAllocationLimitMiB = static_cast<int>(kMaxPixels * 8 / (1024 * 1024)) + 1;

using heif_library::Context;
using heif_library::ensureInitialised;
using heif_library::Handle;
using heif_library::Image;
using heif_library::ok;

enum class Container { none, qt, heif, svg };

struct Sniffed {
  Container container = Container::none;
  const char* qtFormat = nullptr;
};

// Only the containers the application ever writes are accepted, each read by the reader of that
// format: formats without a signature (TGA, WBMP) can never make stray bytes look like an image.
Sniffed sniff(const QByteArray& d) {
  using namespace std::string_view_literals;
  auto starts = [&](std::string_view magic, qsizetype at = 0) {
    const auto n = static_cast<qsizetype>(magic.size());
    return d.size() >= at + n && std::memcmp(d.constData() + at, magic.data(), magic.size()) == 0;
  };
  if (starts("\x89PNG\r\n\x1a\n"sv)) return {Container::qt, "png"};
  if (starts("\xff\xd8\xff"sv)) return {Container::qt, "jpeg"};
  if (starts("GIF87a"sv) || starts("GIF89a"sv)) return {Container::qt, "gif"};
  if (starts("RIFF"sv) && starts("WEBP"sv, 8)) return {Container::qt, "webp"};
  if (starts("II*\0"sv) || starts("MM\0*"sv)) return {Container::qt, "tiff"};
  if (starts("BM"sv)) return {Container::qt, "bmp"};
  if (starts("ftyp"sv, 4)) return {Container::heif, nullptr};
  // SVG is text: markup after an optional byte-order mark and white space. Whether it is an SVG
  // document at all is for svgDecodes to tell.
  qsizetype at = starts("\xef\xbb\xbf"sv) ? 3 : 0;
  while (at < d.size() && QChar::isSpace(static_cast<uchar>(d[at]))) ++at;
  if (at < d.size() && d[at] == '<') return {Container::svg, nullptr};
  return {};
}

// Qt's JPEG and GIF readers fill in whatever a cut-short file lacks and still answer an image, and
// its PNG reader stops once it has the pixels, so a truncated output could pass for a whole one and
// replace an original. These formats must also reach their end: the EOI marker of a JPEG, the
// trailer of a GIF, the IEND chunk of a PNG.
bool pngReachesEnd(const QByteArray& d) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(d.constData());
  const auto n = static_cast<std::size_t>(d.size());
  std::size_t i = 8;     // after the signature
  while (n - i >= 12) {  // length, type, data, CRC
    const std::size_t length =
        (std::size_t{p[i]} << 24) | (std::size_t{p[i + 1]} << 16) | (std::size_t{p[i + 2]} << 8) | p[i + 3];
    if (length > n - i - 12) return false;
    if (std::memcmp(p + i + 4, "IEND", 4) == 0) return true;
    i += 12 + length;
  }
  return false;
}

bool jpegReachesEnd(const QByteArray& d) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(d.constData());
  const auto n = static_cast<std::size_t>(d.size());
  auto isRestart = [](std::uint8_t m) { return m >= 0xD0 && m <= 0xD7; };
  std::size_t i = 2;  // after the start-of-image marker
  while (i + 1 < n) {
    if (p[i] != 0xFF) return false;
    const std::uint8_t marker = p[i + 1];
    if (marker == 0xFF) {  // fill byte before a marker
      ++i;
      continue;
    }
    i += 2;
    if (marker == 0xD9) return true;
    if (marker == 0x01 || isRestart(marker)) continue;  // markers without a segment
    if (i + 2 > n) return false;
    const std::size_t length = (static_cast<std::size_t>(p[i]) << 8) | p[i + 1];
    if (length < 2 || length > n - i) return false;
    i += length;
    if (marker == 0xDA) {
      // Entropy-coded data runs to the next marker; FF 00 is a stuffed byte, FF D0..D7 a restart.
      while (i + 1 < n && !(p[i] == 0xFF && p[i + 1] != 0x00 && !isRestart(p[i + 1]))) ++i;
    }
  }
  return false;
}

bool gifReachesEnd(const QByteArray& d) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(d.constData());
  const auto n = static_cast<std::size_t>(d.size());
  if (n < 13) return false;
  std::size_t i = 13;  // header and logical screen descriptor
  if (p[10] & 0x80) i += std::size_t{3} << ((p[10] & 7) + 1);
  auto skipSubBlocks = [&] {
    while (i < n) {
      const std::size_t length = p[i++];
      if (length == 0) return true;
      i += length;
    }
    return false;
  };
  while (i < n) {
    const std::uint8_t block = p[i++];
    if (block == 0x3B) return true;
    if (block == 0x21) {  // extension: label, then sub-blocks
      if (++i > n || !skipSubBlocks()) return false;
    } else if (block == 0x2C) {  // image: descriptor, local colour table, LZW code size, sub-blocks
      if (n - i < 9) return false;
      const std::uint8_t flags = p[i + 8];
      i += 9;
      if (flags & 0x80) i += std::size_t{3} << ((flags & 7) + 1);
      if (++i > n || !skipSubBlocks()) return false;
    } else {
      return false;
    }
  }
  return false;
}

bool reachesEnd(const QByteArray& data, const char* format) {
  if (std::strcmp(format, "png") == 0) return pngReachesEnd(data);
  if (std::strcmp(format, "jpeg") == 0) return jpegReachesEnd(data);
  if (std::strcmp(format, "gif") == 0) return gifReachesEnd(data);
  return true;
}

bool qtDecodes(const QByteArray& data, const char* format) {
  static std::once_flag raised;
  std::call_once(raised, [] {
    if (QImageReader::allocationLimit() < kQtAllocationLimitMiB)
      QImageReader::setAllocationLimit(kQtAllocationLimitMiB);
  });
  QByteArray copy = data;  // QBuffer needs a non-const array; this is a shallow copy
  QBuffer buffer(&copy);
  if (!buffer.open(QIODevice::ReadOnly)) return false;
  QImageReader reader(&buffer, format);
  reader.setDecideFormatFromContent(false);
  if (!reader.canRead()) return false;
  const QSize size = reader.size();
  if (size.isValid() &&
      static_cast<std::uint64_t>(size.width()) * static_cast<std::uint64_t>(size.height()) > kMaxPixels)
    return false;
  return !reader.read().isNull();
}

// The whole text must parse (a cut-short document is refused, as are external entities, which
// the stream reader never resolves), its root must be <svg>, and the renderer must take it.
bool svgDecodes(const QByteArray& data) {
  QXmlStreamReader xml(data);
  bool sawRoot = false;
  while (!xml.atEnd()) {
    if (xml.readNext() == QXmlStreamReader::StartElement && !sawRoot) {
      if (xml.name() != QLatin1String("svg")) return false;
      sawRoot = true;
    }
  }
  if (xml.hasError() || !sawRoot) return false;
  QSvgRenderer renderer(data);
  return renderer.isValid();
}

bool heifDecodes(const QByteArray& data) {
  ensureInitialised();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.constData());
  if (heif_check_filetype(bytes, static_cast<int>(std::min<qsizetype>(data.size(), INT_MAX))) !=
      heif_filetype_yes_supported)
    return false;
  Context ctx(heif_context_alloc());
  if (!ctx) return false;
  if (!ok(heif_context_read_from_memory_without_copy(ctx.get(), data.constData(), static_cast<std::size_t>(data.size()),
                                                     nullptr)))
    return false;
  heif_image_handle* rawHandle = nullptr;
  if (!ok(heif_context_get_primary_image_handle(ctx.get(), &rawHandle))) return false;
  Handle handle(rawHandle);
  const int w = heif_image_handle_get_width(handle.get());
  const int h = heif_image_handle_get_height(handle.get());
  if (w <= 0 || h <= 0 || static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > kMaxPixels) return false;
  heif_image* rawImage = nullptr;
  const heif_error err =
      heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr);
  Image image(rawImage);
  return ok(err) && image != nullptr;
}

}  // namespace

bool decodesAsImage(const QByteArray& data) {
  const Sniffed s = sniff(data);
  switch (s.container) {
    case Container::qt: return reachesEnd(data, s.qtFormat) && qtDecodes(data, s.qtFormat);
    case Container::heif: return heifDecodes(data);
    case Container::svg: return svgDecodes(data);
    case Container::none: break;
  }
  return false;
}

}  // namespace kelvane::output_check
