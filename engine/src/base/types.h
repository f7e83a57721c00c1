// Shared vocabulary of the engine: options, formats, limits, decoded images and the record every
// output path returns.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelvane {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

enum class QualityTag : std::uint8_t {
  Smart = 0,
  HighFidelity = 1,
  Extreme = 2,
  Custom = 3,
  Lossless = 4,
  TargetSize = 5
};

// A quality mode with its payload: `quality` counts for Custom, `max_bytes` for TargetSize.
struct QualityMode {
  QualityTag tag = QualityTag::Smart;
  std::uint8_t quality = 0;
  std::uint64_t max_bytes = 0;

  static QualityMode smart() { return {QualityTag::Smart, 0, 0}; }
  static QualityMode high_fidelity() { return {QualityTag::HighFidelity, 0, 0}; }
  static QualityMode extreme() { return {QualityTag::Extreme, 0, 0}; }
  static QualityMode custom(std::uint8_t q) { return {QualityTag::Custom, q, 0}; }
  static QualityMode lossless() { return {QualityTag::Lossless, 0, 0}; }
  static QualityMode target_size(std::uint64_t bytes) { return {QualityTag::TargetSize, 0, bytes}; }

  bool operator==(const QualityMode&) const = default;
};

// "Smart", "Custom(80)", "TargetSize { max_bytes: 1000 }" and so on.
std::string debug_text(const QualityMode& mode);

enum class OutputFormat : std::uint8_t { Keep = 0, Png = 1, Jpeg = 2, Webp = 3, Gif = 4, Avif = 5, Tiff = 6 };
std::string debug_text(OutputFormat format);

enum class InputFormat : std::uint8_t {
  PNG = 0,
  JPEG = 1,
  WebP = 2,
  HEIC = 3,
  GIF = 4,
  BMP = 5,
  TIFF = 6,
  AVIF = 7,
  SVG = 8
};
std::string display_text(InputFormat format);

enum class ConcreteFormat : std::uint8_t { Png = 0, Jpeg = 1, Webp = 2, Gif = 3, Avif = 4, Tiff = 5, Svg = 6 };
// The input format of the same container; Svg has none.
std::optional<InputFormat> container_of(ConcreteFormat format);

struct Limits {
  static constexpr std::uint64_t DEFAULT_MAX_PIXELS = 100'000'000;
  static constexpr std::uint64_t DEFAULT_MAX_MEMORY_BYTES = 0xC000'0000;
  static constexpr std::uint64_t DEFAULT_MAX_INPUT_BYTES = 0x500'0000;

  std::uint64_t max_pixels = DEFAULT_MAX_PIXELS;
  std::uint64_t max_memory_bytes = DEFAULT_MAX_MEMORY_BYTES;
  std::uint64_t max_input_bytes = DEFAULT_MAX_INPUT_BYTES;
  std::uint64_t max_animation_pixels = 2'000'000'000;
  std::uint64_t max_svg_attribute_bytes = 16'777'216;
  std::uint32_t max_frames = 2000;
  std::uint32_t max_svg_elements = 500'000;
  std::uint32_t max_svg_depth = 512;

  bool operator==(const Limits&) const = default;
};

struct CompressOptions {
  QualityMode mode;
  Limits limits;
  OutputFormat output_format = OutputFormat::Keep;
  bool preserve_copyright = false;
  bool preserve_creation = false;
  bool preserve_location = false;
  bool strip_icc = false;
};

// Working memory per pixel that every decoder and encoder compares with `max_memory_bytes`.
inline constexpr std::uint64_t MEMORY_BYTES_PER_PIXEL = 28;

// The colour chunks of a PNG source (gAMA, cHRM, sRGB).
struct PngColorChunks {
  std::optional<std::uint32_t> gamma;
  std::optional<std::array<std::uint32_t, 8>> chromaticities;
  bool srgb = false;
  std::uint8_t srgb_intent = 4;

  bool operator==(const PngColorChunks&) const = default;
};

// 8-bit RGBA pixels, straight alpha, rows top to bottom, exactly width * height * 4 bytes.
struct RgbaImage {
  Bytes rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  std::size_t pixel_count() const { return static_cast<std::size_t>(width) * height; }
};

struct DecodedImage : RgbaImage {
  std::optional<Bytes> icc_profile;
  // The source carries a colour profile that was dropped as malformed or too large (icc_profile
  // is then none): the source's own bytes are never handed back with it.
  bool profile_dropped = false;
  std::optional<PngColorChunks> png_color;
  std::optional<std::uint8_t> exif_orientation;
  InputFormat source_format = InputFormat::PNG;
  // Set when the decoder read the picture but found the file damaged (cut short, a failed check
  // sum, corrupt entropy data, a container other readers refuse): the decoder's description. The
  // pipeline refuses such a source in every mode and output format.
  std::optional<std::string> damage;
};

// The result of every output path and of the pipeline.
struct PathOutput {
  std::optional<double> perceptual_score;
  std::optional<std::uint32_t> frame_count;
  std::uint64_t input_size = 0;
  std::uint64_t output_size = 0;
  double ratio = 0.0;
  std::optional<std::uint8_t> quality;
  bool progressive = false;
  std::uint8_t attempts = 0;
  Bytes data;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ConcreteFormat format = ConcreteFormat::Png;
  InputFormat input_format = InputFormat::PNG;
  // The data is the input itself, possibly without its metadata, rather than a re-encode.
  bool from_source = false;
};

// Whether finishing may hand back the input instead of a re-encode, and how much metadata survives.
struct MetadataPlan {
  enum class Kind : std::uint8_t { KeepAll, Strip, ReencodeOnly };
  Kind kind = Kind::KeepAll;
  // Meaningful for Strip only.
  bool preserve_copyright = false;
  bool preserve_creation = false;
  bool preserve_location = false;
  bool strip_icc = false;

  static MetadataPlan keep_all() { return {}; }
  static MetadataPlan reencode_only() { return {Kind::ReencodeOnly}; }
  bool operator==(const MetadataPlan&) const = default;
};

// Saturating arithmetic for size estimates: an overflowing product counts as the largest value.
inline std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return UINT64_MAX;
  return r;
}
inline std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  if (__builtin_add_overflow(a, b, &r)) return UINT64_MAX;
  return r;
}

}  // namespace kelvane
