// The engine reads HEIC but does not write it, so a HEIC source kept as HEIC is re-encoded here with
// libheif: decoded upright, encoded at a quality chosen from the quality mode, and for the smart and
// target-size modes at the lowest quality whose preview still looks like the source. The router
// sends every other file to the engine.
#pragma once

#include <QByteArray>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "engine_bridge.h"
#include "file_task.h"

namespace kelvane {

namespace heic {
inline constexpr int kPreviewLongEdge = 1400;
inline constexpr int kSearchRounds = 6;
inline constexpr double kSimilarityThreshold = 0.965;
inline constexpr double kSearchLow = 0.40;
inline constexpr double kSearchHigh = 0.82;
inline constexpr double kFallbackQuality = 0.72;
// Pixels of the largest image this path decodes; anything larger counts as not decodable.
inline constexpr std::uint64_t kMaxPixels = 100'000'000;
}  // namespace heic

// A decoded image: 4 bytes R, G, B, A (straight alpha) per pixel, rows from the top without
// padding, and the colour profile it came with, kept byte for byte so a re-encode shows the same
// colours.
struct KVBitmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  bool hasAlpha = false;
  QByteArray iccProfile;  // empty when the source had none

  bool isValid() const {
    return width > 0 && height > 0 &&
           rgba.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  }
};

// One grey byte per pixel, row-major without padding.
struct KVGrayImage {
  std::vector<std::uint8_t> pixels;
  int width = 0;
  int height = 0;
};

// The EXIF orientation (1 to 8) of the first image of HEIC/HEIF bytes; 1 when absent or invalid.
int heicExifOrientation(const QByteArray& source);

// HEIC/HEIF bytes to an upright image of its first image, or none when they do not decode. An EXIF
// orientation other than 1 is applied to the coded pixels; otherwise the container's own rotation
// and mirroring are.
std::optional<KVBitmap> decodeOrientedImage(const QByteArray& source);

// The image turned upright for an EXIF orientation; 5 to 8 swap width and height; any value
// outside 2 to 8 leaves it as it is.
KVBitmap applyOrientation(const KVBitmap& image, int orientation);

// A copy whose longer edge is `maxPixel` when the image is larger (smooth scaling), else the image
// itself.
KVBitmap downscaled(const KVBitmap& image, int maxPixel);

// The image over black as 8-bit luma; none for an empty image.
std::optional<KVGrayImage> grayscalePixels(const KVBitmap& image);

// Mean structural similarity over whole 8 x 8 blocks; 1.0 when the sizes do not match the pixel
// counts or either side is below 8.
double blockSSIM(const std::vector<std::uint8_t>& x, const std::vector<std::uint8_t>& y, int width, int height);

// One-image HEIC (HEVC) at a lossy quality (clamped to 0..1) with the colour profile and no other
// metadata; none when encoding fails or gives nothing.
std::optional<QByteArray> encodeHEIC(const KVBitmap& image, double quality);

struct KVHEICSearchResult {
  QByteArray data;
  double quality = 0.0;
};

// Bisects the quality between `low` and `high` on a preview and encodes the full image at the lowest
// quality that kept the block similarity at `threshold`; none when the source does not decode.
std::optional<KVHEICSearchResult> searchHEICQuality(const QByteArray& source, int rounds = heic::kSearchRounds,
                                                    double threshold = heic::kSimilarityThreshold,
                                                    double low = heic::kSearchLow, double high = heic::kSearchHigh);

// The fixed HEIC quality of a mode; none for the modes that search (smart, target size).
std::optional<double> heicQuality(const KVQualityMode& mode);

struct KVRoutedCompression {
  struct Output {
    QByteArray data;
    std::uint64_t outputSize = 0;
    std::optional<KVConcreteFormat> format;  // none on the HEIC route
    bool sameFormat = false;
    bool heicPassthrough = false;
    bool operator==(const Output&) const = default;
  };
  struct EngineFailed {
    KVEngineError error;
    bool operator==(const EngineFailed&) const = default;
  };
  struct TranscodeFailed {
    bool operator==(const TranscodeFailed&) const = default;
  };
  std::variant<Output, EngineFailed, TranscodeFailed> value;
};

// The extension a written output takes: the source's own in lower case ("heic" when it has none)
// on the HEIC route, the format's usual one ("jpg" for JPEG), the source's as it stands when no
// format is known.
QString outputExtensionFor(const KVRoutedCompression::Output& output, const QString& sourceSuffix);

// True when an engine output of `output` is in the container of a source of `input` (by its
// extension): PNG, JPEG, WebP, GIF, TIFF, AVIF each with itself; never for HEIC, BMP or none.
bool sameContainer(std::optional<KVInputFormat> input, KVConcreteFormat output);

// True when the output stays in the source's format and the source is HEIC by its extension.
bool isHEICPassthrough(const QUrl& sourceURL, KVOutputFormat outputFormat);

// Sends a HEIC source kept as HEIC down the re-encode path and everything else to the engine.
// Synchronous; run it off the GUI thread.
KVRoutedCompression compressRoutingHEIC(const QByteArray& source, const QUrl& sourceURL,
                                        const KVCompressOptions& options);

}  // namespace kelvane
