/*
 * Compresses one image held in memory along one of two routes. A HEIC source whose format is to be
 * kept is decoded to upright RGBA and encoded again through libheif, at a fixed quality or at one
 * found by bisection on a small preview scored with block SSIM. Other requests go to the engine.
 * Both routes end in a KVRoutedCompression, whose format and flags then decide the output's file
 * extension. Pixels are turned upright right after decoding, so the later steps need no
 * orientation, and the encoder writes none.
 */
#include "heic_path.h"

#include <QImage>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

#include "file_task.h"
#include "heif_library.h"

namespace kelvane {

namespace {

// SSIM stabilisers for 8-bit samples: (0.01 x 255)^2 and (0.03 x 255)^2.
constexpr double kC1 = 6.5025;
constexpr double kC2 = 58.5225;
// Side of the square windows compared by blockSSIM; they do not overlap, and images narrower or
// lower than this are not scored.
constexpr int kBlock = 8;

using heif_library::Context;
using heif_library::ensureInitialised;
using heif_library::Handle;
using heif_library::Image;
using heif_library::ok;

// Lets unique_ptr release the encoder on every return path. unique_ptr does not call its deleter
// for a null pointer.
struct EncoderFree {
  void operator()(heif_encoder* e) const { heif_encoder_release(e); }
};
struct DecodingOptionsFree {
  void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};

// A context over the bytes (which must outlive it) and its primary image; none when unreadable.
struct Opened {
  // Members are destroyed in reverse order, so the handle is released before the context it came
  // from.
  Context context;
  Handle handle;
};
// Stops at the first failing step. The context reads straight from the caller's buffer, so the
// QByteArray must stay alive and unmodified for as long as the result is used.
std::optional<Opened> openPrimary(const QByteArray& source) {
  ensureInitialised();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(source.constData());
  // The file type check takes an int length, so a buffer over 2 GB is clipped for the probe only;
  // the real read below gets the full size.
  const int probe = static_cast<int>(std::min<qsizetype>(source.size(), INT_MAX));
  if (source.size() < 12 || heif_check_filetype(bytes, probe) == heif_filetype_no) return std::nullopt;
  Context context(heif_context_alloc());
  if (!context) return std::nullopt;
  if (!ok(heif_context_read_from_memory_without_copy(context.get(), source.constData(),
                                                     static_cast<std::size_t>(source.size()), nullptr)))
    return std::nullopt;
  heif_image_handle* raw = nullptr;
  if (!ok(heif_context_get_primary_image_handle(context.get(), &raw))) return std::nullopt;
  Handle handle(raw);
  return Opened{std::move(context), std::move(handle)};
}

// Builds the value from the most significant byte down, reading backwards for little-endian. The
// bytes 06 00 give 6 in little-endian and 1536 in big-endian. The caller checks the bounds, and
// bytes may be at most 4.
std::uint32_t readUnsigned(const std::uint8_t* p, int bytes, bool bigEndian) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) {
    const int at = bigEndian ? i : bytes - 1 - i;
    v = (v << 8) | p[at];
  }
  return v;
}

// The orientation tag of IFD0 in a TIFF-structured EXIF block; 1 when absent or malformed.
int orientationInTiff(const std::uint8_t* tiff, std::size_t size) {
  if (size < 8) return 1;
  bool big;
  // The first four bytes are the byte-order mark and the number 42 ('*') in that order. The byte
  // order found here applies to every later read.
  if (std::memcmp(tiff, "MM\0*", 4) == 0) {
    big = true;
  } else if (std::memcmp(tiff, "II*\0", 4) == 0) {
    big = false;
  } else {
    return 1;
  }
  const std::uint32_t ifd = readUnsigned(tiff + 4, 4, big);
  // size is at least 8 here, so the subtraction cannot wrap, and the two-byte entry count at ifd
  // is sure to lie inside the block.
  if (ifd > size - 2) return 1;
  const std::uint32_t count = readUnsigned(tiff + ifd, 2, big);
  for (std::uint32_t i = 0; i < count; ++i) {
    // Entries follow the two-byte count and take 12 bytes each: tag (2), type (2), count (4),
    // value (4). With ifd 8, entry 0 starts at 10 and entry 1 at 22.
    const std::size_t entry = ifd + 2 + static_cast<std::size_t>(i) * 12;
    // The count comes from the file, so each entry is checked against the block's end; a count
    // that is too large ends the walk here.
    if (entry + 12 > size) return 1;
    if (readUnsigned(tiff + entry, 2, big) != 0x0112) continue;
    const std::uint32_t type = readUnsigned(tiff + entry + 2, 2, big);
    const std::uint32_t n = readUnsigned(tiff + entry + 4, 4, big);
    if (type != 3 || n != 1) return 1;  // a SHORT, exactly one
    // A SHORT fills the first two bytes of the four-byte value field in either byte order, so only
    // those two are read. Values outside 1 to 8 count as upright.
    const std::uint32_t value = readUnsigned(tiff + entry + 8, 2, big);
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
  }
  return 1;
}

// Tries the declared header offset first, then a search for the marker. Returns 1, meaning no
// turn, whenever the metadata is missing, unreadable or out of range.
int orientationOf(const heif_image_handle* handle) {
  heif_item_id id = 0;
  // Room for a single ID is passed, so only one Exif block is looked at even if the image carries
  // more.
  if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) < 1) return 1;
  const std::size_t size = heif_image_handle_get_metadata_size(handle, id);
  // The minimum is the 4-byte offset plus an 8-byte TIFF header, which also keeps size - 4 below
  // from wrapping. The 16 MiB cap bounds the allocation, since the size comes from the file.
  if (size < 4 + 8 || size > 16 * 1024 * 1024) return 1;
  std::vector<std::uint8_t> block(size);
  if (!ok(heif_image_handle_get_metadata(handle, id, block.data()))) return 1;
  // The block starts with the big-endian offset of the TIFF header that follows those 4 bytes.
  const std::size_t offset = readUnsigned(block.data(), 4, true);
  // The offset counts from the end of its own four bytes: with "Exif\0\0" in front of the header
  // it is 6, and the header starts at byte 10.
  if (offset < size - 4) {
    const int found = orientationInTiff(block.data() + 4 + offset, size - 4 - offset);
    // A 1 can mean upright, absent or malformed, so it does not end the lookup; the marker search
    // gets its turn as well.
    if (found != 1) return found;
  }
  // Some writers get the offset wrong; the header is then found right after an "Exif\0\0" marker.
  const std::uint8_t marker[] = {'E', 'x', 'i', 'f', 0, 0};
  // Only the first 64 bytes are searched, so the same six bytes deeper in the metadata are not
  // taken for the marker.
  const auto end = block.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(size, 64));
  const auto at = std::search(block.begin(), end, std::begin(marker), std::end(marker));
  if (at == end) return 1;
  const std::size_t tiff = static_cast<std::size_t>(at - block.begin()) + sizeof marker;
  return orientationInTiff(block.data() + tiff, size - tiff);
}

// Returns raw ICC bytes only. A colour description of another kind (such as nclx), an empty
// profile, one over 64 MiB or a failed read gives an empty array, which encodeHEIC treats as no
// profile to attach.
QByteArray iccProfileOf(const heif_image_handle* handle) {
  const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
  if (type != heif_color_profile_type_prof && type != heif_color_profile_type_rICC) return {};
  const std::size_t size = heif_image_handle_get_raw_color_profile_size(handle);
  if (size == 0 || size > 64 * 1024 * 1024) return {};
  QByteArray icc(static_cast<qsizetype>(size), Qt::Uninitialized);
  if (!ok(heif_image_handle_get_raw_color_profile(handle, icc.data()))) return {};
  return icc;
}

// The weights add up to 256, so the shift by 8 divides by their sum and 128 rounds. White gives
// (255 x 256 + 128) >> 8 = 255, so the result always fits a byte for inputs of 0 to 255.
std::uint8_t luma(int r, int g, int b) { return static_cast<std::uint8_t>((77 * r + 150 * g + 29 * b + 128) >> 8); }

}  // namespace

int heicExifOrientation(const QByteArray& source) {
  auto opened = openPrimary(source);
  return opened ? orientationOf(opened->handle.get()) : 1;
}

// Returns tightly packed, upright RGBA with its ICC profile. The orientation must be known before
// decoding, because it decides whether libheif applies the container's own transforms.
std::optional<KVBitmap> decodeOrientedImage(const QByteArray& source) {
  auto opened = openPrimary(source);
  if (!opened) return std::nullopt;
  heif_image_handle* handle = opened->handle.get();
  const int orientation = orientationOf(handle);

  std::unique_ptr<heif_decoding_options, DecodingOptionsFree> options(heif_decoding_options_alloc());
  if (!options) return std::nullopt;
  // An EXIF orientation describes the coded pixels, so it replaces the container's transforms
  // rather than adding to them (a camera file often carries both, saying the same thing).
  options->ignore_transformations = orientation != 1 ? 1 : 0;
  // The declared size is checked before decoding, so an oversized picture is turned down before
  // its pixels are decoded. The product is taken in 64 bits because two large ints could overflow.
  const int w = heif_image_handle_get_width(handle), h = heif_image_handle_get_height(handle);
  if (w <= 0 || h <= 0 || static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > heic::kMaxPixels)
    return std::nullopt;

  heif_image* raw = nullptr;
  // Interleaved RGBA whether or not the image has alpha: without it every alpha byte is opaque.
  const heif_error decoded =
      heif_decode_image(handle, &raw, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, options.get());
  // Takes ownership before the error check, so whatever the decoder handed back is freed on
  // failure too.
  Image image(raw);
  if (!ok(decoded) || !image) return std::nullopt;
  KVBitmap out;
  // The size is read from the decoded picture, not the handle: with the transforms ignored the two
  // can differ, for instance when the container asks for a quarter turn.
  out.width = heif_image_get_width(image.get(), heif_channel_interleaved);
  out.height = heif_image_get_height(image.get(), heif_channel_interleaved);
  int stride = 0;
  // Rows in libheif's plane may be padded, so they are copied one by one by stride into the
  // unpadded buffer.
  const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  if (!plane || out.width <= 0 || out.height <= 0) return std::nullopt;
  const std::size_t rowBytes = static_cast<std::size_t>(out.width) * 4;
  out.rgba.resize(rowBytes * static_cast<std::size_t>(out.height));
  for (int y = 0; y < out.height; ++y)
    std::memcpy(out.rgba.data() + rowBytes * static_cast<std::size_t>(y),
                plane + static_cast<std::ptrdiff_t>(y) * stride, rowBytes);
  // Asked of the handle because the decoded buffer has an alpha byte in any case; encodeHEIC uses
  // this flag to choose between RGB and RGBA.
  out.hasAlpha = heif_image_handle_has_alpha_channel(handle) != 0;
  out.iccProfile = iccProfileOf(handle);
  return applyOrientation(out, orientation);
}

// Moves every pixel to its upright place for EXIF orientations 2 to 8. Any other value, or an
// invalid image, returns an unchanged copy.
KVBitmap applyOrientation(const KVBitmap& image, int orientation) {
  if (orientation < 2 || orientation > 8 || !image.isValid()) return image;
  const int w = image.width, h = image.height;
  // Orientations 5 to 8 involve a quarter turn or a transpose, so width and height change places.
  const bool swaps = orientation >= 5;
  // The copy brings along the alpha flag, the profile and a buffer of the right size. Each source
  // pixel has its own target, so every copied pixel is overwritten.
  KVBitmap out = image;
  out.width = swaps ? h : w;
  out.height = swaps ? w : h;
  // Each source pixel goes where the orientation's definition puts it.
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int nx = x, ny = y;
      // For a 3 x 2 image with orientation 6, the top-left pixel (0,0) goes to (1,0), the top
      // right of the 2 x 3 result: a clockwise quarter turn. Orientation 8 sends it to (0,2), the
      // bottom left: a counter-clockwise one.
      switch (orientation) {
        case 2: nx = w - 1 - x; break;
        case 3:
          nx = w - 1 - x;
          ny = h - 1 - y;
          break;
        case 4: ny = h - 1 - y; break;
        case 5:
          nx = y;
          ny = x;
          break;
        case 6:
          nx = h - 1 - y;
          ny = x;
          break;
        case 7:
          nx = h - 1 - y;
          ny = w - 1 - x;
          break;
        case 8:
          nx = y;
          ny = w - 1 - x;
          break;
        default: break;
      }
      const std::size_t from = static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
      const std::size_t to =
          static_cast<std::size_t>(ny) * static_cast<std::size_t>(out.width) + static_cast<std::size_t>(nx);
      std::memcpy(out.rgba.data() + 4 * to, image.rgba.data() + 4 * from, 4);
    }
  }
  return out;
}

// Shrinks so that the longer side equals maxPixel, and never enlarges. A failed scaling returns
// the image at its full size, so callers must not rely on the limit.
KVBitmap downscaled(const KVBitmap& image, int maxPixel) {
  const int longer = std::max(image.width, image.height);
  if (maxPixel <= 0 || longer <= maxPixel || !image.isValid()) return image;
  const double scale = static_cast<double>(maxPixel) / longer;
  // With maxPixel 1000, 4000 x 3000 becomes 1000 x 750. A 5000 x 2 strip would round to a height
  // of 0, hence the minimum of 1.
  const int w = std::max(1, static_cast<int>(std::lround(scale * image.width)));
  const int h = std::max(1, static_cast<int>(std::lround(scale * image.height)));
  // This QImage only wraps the caller's pixels without copying them, so it must not outlive image.
  const QImage view(image.rgba.data(), image.width, image.height, image.width * 4, QImage::Format_RGBA8888);
  const QImage scaled =
      view.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGBA8888);
  if (scaled.isNull() || scaled.width() != w || scaled.height() != h) return image;
  KVBitmap out;
  out.width = w;
  out.height = h;
  out.hasAlpha = image.hasAlpha;
  out.iccProfile = image.iccProfile;
  out.rgba.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  for (int y = 0; y < h; ++y)
    std::memcpy(out.rgba.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 4,
                scaled.constScanLine(y), static_cast<std::size_t>(w) * 4);
  return out;
}

// Fails only for an invalid image. Alpha is folded into the grey values, so a change in
// transparency also shows up in the SSIM score.
std::optional<KVGrayImage> grayscalePixels(const KVBitmap& image) {
  if (!image.isValid()) return std::nullopt;
  KVGrayImage grey;
  grey.width = image.width;
  grey.height = image.height;
  grey.pixels.resize(static_cast<std::size_t>(grey.width) * static_cast<std::size_t>(grey.height));
  for (std::size_t i = 0; i < grey.pixels.size(); ++i) {
    const std::uint8_t* p = image.rgba.data() + 4 * i;
    // Premultiplied, so transparent pixels count as drawn over black.
    auto over = [a = p[3]](int c) { return (c * a + 127) / 255; };
    grey.pixels[i] = luma(over(p[0]), over(p[1]), over(p[2]));
  }
  return grey;
}

// Returns the mean SSIM over whole 8 x 8 blocks, where 1.0 means identical. Images too small for
// one block, or buffers that do not match the given size, also give 1.0, so the caller compares
// dimensions first.
double blockSSIM(const std::vector<std::uint8_t>& x, const std::vector<std::uint8_t>& y, int width, int height) {
  if (width < kBlock || height < kBlock) return 1.0;
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (x.size() != count || y.size() != count) return 1.0;
  double sum = 0.0;
  std::size_t blocks = 0;
  // Only full blocks count: at a width of 20 they start at 0 and 8, and columns 16 to 19 are left
  // out of the score.
  for (int by = 0; by + kBlock <= height; by += kBlock) {
    for (int bx = 0; bx + kBlock <= width; bx += kBlock) {
      double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
      for (int j = 0; j < kBlock; ++j) {
        const std::size_t row =
            static_cast<std::size_t>(by + j) * static_cast<std::size_t>(width) + static_cast<std::size_t>(bx);
        for (int i = 0; i < kBlock; ++i) {
          const double a = x[row + static_cast<std::size_t>(i)], b = y[row + static_cast<std::size_t>(i)];
          sx += a;
          sy += b;
          sxx += a * a;
          syy += b * b;
          sxy += a * b;
        }
      }
      constexpr double n = kBlock * kBlock;
      const double mx = sx / n, my = sy / n;
      // Variances and covariance come from the running sums as the mean of the products minus the
      // product of the means, so one pass over the block is enough.
      const double vx = sxx / n - mx * mx, vy = syy / n - my * my, cxy = sxy / n - mx * my;
      const double denominator = (mx * mx + my * my + kC1) * (vx + vy + kC2);
      // Two flat blocks of 100 and 110 have no variance, so the second factor cancels out and the
      // score is 22006.5 / 22106.5, about 0.995.
      sum += denominator == 0.0 ? 1.0 : ((2 * mx * my + kC1) * (2 * cxy + kC2)) / denominator;
      ++blocks;
    }
  }
  return sum / static_cast<double>(blocks);
}

// Expects upright pixels and a quality from 0 to 1. Any libheif step that fails, including the
// lookup of an HEVC encoder the installed library may lack, ends in an empty result.
std::optional<QByteArray> encodeHEIC(const KVBitmap& source, double quality) {
  ensureInitialised();
  if (!source.isValid()) return std::nullopt;
  const bool alpha = source.hasAlpha;
  heif_image* rawImage = nullptr;
  if (!ok(heif_image_create(source.width, source.height, heif_colorspace_RGB,
                            alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &rawImage)))
    return std::nullopt;
  Image image(rawImage);
  if (!ok(heif_image_add_plane(image.get(), heif_channel_interleaved, source.width, source.height, 8)))
    return std::nullopt;
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
  if (!plane) return std::nullopt;
  for (int y = 0; y < source.height; ++y) {
    const std::uint8_t* from =
        source.rgba.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(source.width) * 4;
    // The destination advances by libheif's stride, which may exceed the row's bytes, while the
    // source rows are packed.
    std::uint8_t* to = plane + static_cast<std::ptrdiff_t>(y) * stride;
    if (alpha) {
      std::memcpy(to, from, static_cast<std::size_t>(source.width) * 4);
    } else {
      // An opaque image was created with three bytes per pixel, so the fourth source byte is
      // dropped.
      for (int x = 0; x < source.width; ++x) std::memcpy(to + 3 * x, from + 4 * x, 3);
    }
  }
  if (!source.iccProfile.isEmpty() &&
      !ok(heif_image_set_raw_color_profile(image.get(), "prof", source.iccProfile.constData(),
                                           static_cast<std::size_t>(source.iccProfile.size()))))
    return std::nullopt;

  Context context(heif_context_alloc());
  if (!context) return std::nullopt;
  heif_encoder* rawEncoder = nullptr;
  if (!ok(heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder))) return std::nullopt;
  std::unique_ptr<heif_encoder, EncoderFree> encoder(rawEncoder);
  const double clamped = std::clamp(quality, 0.0, 1.0);
  // libheif takes whole percent, so 0.55 becomes 55 and finer differences are lost to rounding.
  if (!ok(heif_encoder_set_lossy_quality(encoder.get(), static_cast<int>(std::lround(clamped * 100.0)))))
    return std::nullopt;
  heif_image_handle* rawHandle = nullptr;
  if (!ok(heif_context_encode_image(context.get(), image.get(), encoder.get(), nullptr, &rawHandle)))
    return std::nullopt;
  Handle handle(rawHandle);

  QByteArray out;
  heif_writer writer{};
  writer.writer_api_version = 1;
  // The callback is a C function pointer, so the lambda cannot capture; the output array reaches
  // it through userdata. Appending keeps the result right even if the data arrives in several
  // pieces.
  writer.write = [](heif_context*, const void* data, std::size_t size, void* userdata) -> heif_error {
    static_cast<QByteArray*>(userdata)->append(static_cast<const char*>(data), static_cast<qsizetype>(size));
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
  };
  if (!ok(heif_context_write(context.get(), &writer, &out)) || out.isEmpty()) return std::nullopt;
  return out;
}

// Bisects for the lowest quality whose preview still reaches the SSIM threshold, then encodes the
// full-size image once at that quality. This relies on similarity rising with quality. The result
// is empty if the source cannot be decoded or the final encoding fails.
std::optional<KVHEICSearchResult> searchHEICQuality(const QByteArray& source, int rounds, double threshold, double low,
                                                    double high) {
  auto upright = decodeOrientedImage(source);
  if (!upright) return std::nullopt;
  const KVBitmap preview = downscaled(*upright, heic::kPreviewLongEdge);
  const auto previewGrey = grayscalePixels(preview);
  // Without a grey preview there is nothing to compare with, so the full image is encoded at the
  // fallback quality without a search.
  if (!previewGrey) {
    auto encoded = encodeHEIC(*upright, heic::kFallbackQuality);
    if (!encoded) return std::nullopt;
    return KVHEICSearchResult{std::move(*encoded), heic::kFallbackQuality};
  }

  double lo = low, hi = high, best = high;
  bool found = false;
  for (int round = 0; round < std::max(rounds, 1); ++round) {
    // Steps are rounded to whole percent, as the encoder uses. From 0.50 to 0.90 the first try is
    // 0.70; if it passes the next is 0.60, and if that fails, 0.65.
    const double mid = std::round((lo + hi) / 2.0 * 100.0) / 100.0;
    const auto encoded = encodeHEIC(preview, mid);
    // The trial goes through the same decoder as the source. encodeHEIC adds no Exif block, so the
    // preview is not turned again and its size can be compared directly.
    const auto decoded = encoded ? decodeOrientedImage(*encoded) : std::nullopt;
    const auto grey = decoded ? grayscalePixels(*decoded) : std::nullopt;
    // A failed step only moves the lower bound up.
    if (!grey || grey->width != previewGrey->width || grey->height != previewGrey->height) {
      lo = mid;
      continue;
    }
    if (blockSSIM(previewGrey->pixels, grey->pixels, grey->width, grey->height) >= threshold) {
      found = true;
      best = mid;
      hi = mid;
    } else {
      lo = mid;
    }
  }
  // hi moves only when a step passes, so if none did it still equals high and the image gets the
  // top of the range.
  const double quality = found ? best : hi;
  auto encoded = encodeHEIC(*upright, quality);
  if (!encoded) return std::nullopt;
  return KVHEICSearchResult{std::move(*encoded), quality};
}

// Gives the fixed quality for modes that have one. An empty result for smart and targetSize tells
// compressRoutingHEIC to search instead.
std::optional<double> heicQuality(const KVQualityMode& mode) {
  using Kind = KVQualityMode::Kind;
  switch (mode.kind) {
    // Turns percent into a fraction: 80 gives 0.8, and 0 is raised to 0.01.
    case Kind::custom: return std::clamp(mode.quality / 100.0, 0.01, 1.0);
    case Kind::highFidelity: return 0.85;
    case Kind::extreme: return 0.55;
    case Kind::lossless: return heic::kFallbackQuality;  // the HEIC route has no lossless setting
    case Kind::smart:
    case Kind::targetSize: break;
  }
  return std::nullopt;
}

// Judged by the URL and not by the bytes. Despite the name, a match still means decoding and
// encoding again, only without the engine.
bool isHEICPassthrough(const QUrl& sourceURL, KVOutputFormat outputFormat) {
  return outputFormat == KVOutputFormat::keep && inputFormatFromUrl(sourceURL) == KVInputFormat::heic;
}

// HEIC and BMP inputs match no output listed here, so through the engine they always count as a
// change of container, as does an unknown input.
bool sameContainer(std::optional<KVInputFormat> input, KVConcreteFormat output) {
  if (!input) return false;
  switch (*input) {
    case KVInputFormat::png: return output == KVConcreteFormat::png;
    case KVInputFormat::jpeg: return output == KVConcreteFormat::jpeg;
    case KVInputFormat::webp: return output == KVConcreteFormat::webp;
    case KVInputFormat::gif: return output == KVConcreteFormat::gif;
    case KVInputFormat::tiff: return output == KVConcreteFormat::tiff;
    case KVInputFormat::avif: return output == KVConcreteFormat::avif;
    case KVInputFormat::svg: return output == KVConcreteFormat::svg;
    case KVInputFormat::heic:
    case KVInputFormat::bmp: break;
  }
  return false;
}

namespace {

KVRoutedCompression heicOutput(QByteArray data) {
  // The size must be read before data is moved from in the next statement. The format stays empty,
  // and outputExtensionFor checks the passthrough flag before it looks at the format.
  const auto size = static_cast<std::uint64_t>(data.size());
  return {KVRoutedCompression::Output{std::move(data), size, std::nullopt, true, true}};
}

}  // namespace

// Failures come back as values: EngineFailed from the engine route, TranscodeFailed from the HEIC
// one.
KVRoutedCompression compressRoutingHEIC(const QByteArray& source, const QUrl& sourceURL,
                                        const KVCompressOptions& options) {
  if (!isHEICPassthrough(sourceURL, options.outputFormat)) {
    try {
      auto result = engineCompress(source, options);
      if (!result) return {KVRoutedCompression::EngineFailed{result.error()}};
      const bool same = sameContainer(inputFormatFromUrl(sourceURL), result->format);
      return {KVRoutedCompression::Output{std::move(result->data), result->outputSize, result->format, same, false}};
    } catch (...) {
      // An exception from the engine is turned into an ordinary engine error with status -1, so
      // callers handle one kind of failure.
      return {KVRoutedCompression::EngineFailed{KVEngineError::fromStatus(-1)}};
    }
  }
  std::optional<double> quality = heicQuality(options.qualityMode);
  if (!quality) {
    if (auto searched = searchHEICQuality(source)) return heicOutput(std::move(searched->data));
    // When the search yields nothing, one plain encode at the fallback quality is still tried. A
    // source that cannot be decoded then fails below as TranscodeFailed.
    quality = heic::kFallbackQuality;
  }
  const auto upright = decodeOrientedImage(source);
  if (!upright) return {KVRoutedCompression::TranscodeFailed{}};
  auto encoded = encodeHEIC(*upright, *quality);
  if (!encoded) return {KVRoutedCompression::TranscodeFailed{}};
  return heicOutput(std::move(*encoded));
}

// Returns the extension without a dot. A kept HEIC file retains its own suffix in lower case, so
// "HEIF" gives "heif", and "heic" is used if it had none. An engine result is named after its
// format, so a "jpeg" source becomes "jpg".
QString outputExtensionFor(const KVRoutedCompression::Output& output, const QString& sourceSuffix) {
  if (output.heicPassthrough) return sourceSuffix.isEmpty() ? QStringLiteral("heic") : sourceSuffix.toLower();
  if (!output.format) return sourceSuffix;
  switch (*output.format) {
    case KVConcreteFormat::png: return QStringLiteral("png");
    case KVConcreteFormat::jpeg: return QStringLiteral("jpg");
    case KVConcreteFormat::webp: return QStringLiteral("webp");
    case KVConcreteFormat::gif: return QStringLiteral("gif");
    case KVConcreteFormat::avif: return QStringLiteral("avif");
    case KVConcreteFormat::tiff: return QStringLiteral("tiff");
    case KVConcreteFormat::svg: return QStringLiteral("svg");
  }
  return sourceSuffix;
}

}  // namespace kelvane
