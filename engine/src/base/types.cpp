/*
 * Turns mode and format enums into text and maps a concrete format to its input container. Names
 * come from tables indexed by enum value or from switches, and a value outside the enum yields
 * "Unknown" or none.
 */
#include "base/types.h"

#include "base/message.h"

namespace kelvane {

std::string debug_text(const QualityMode& mode) {
  switch (mode.tag) {
    case QualityTag::Smart: return "Smart";
    case QualityTag::HighFidelity: return "HighFidelity";
    case QualityTag::Extreme: return "Extreme";
    case QualityTag::Custom: return format_message("Custom({})", mode.quality);
    case QualityTag::Lossless: return "Lossless";
    case QualityTag::TargetSize: return format_message("TargetSize { max_bytes: {} }", mode.max_bytes);
  }
  return "Unknown";
}

std::string debug_text(OutputFormat format) {
  // The order must follow OutputFormat's values: Gif is 4 and picks the fifth name.
  static constexpr const char* names[] = {"Keep", "Png", "Jpeg", "Webp", "Gif", "Avif", "Tiff"};
  auto i = static_cast<std::size_t>(format);
  return i < std::size(names) ? names[i] : "Unknown";
}

std::string display_text(InputFormat format) {
  static constexpr const char* names[] = {"PNG", "JPEG", "WebP", "HEIC", "GIF", "BMP", "TIFF", "AVIF", "SVG"};
  auto i = static_cast<std::size_t>(format);
  return i < std::size(names) ? names[i] : "Unknown";
}

// The two enums number their formats differently, so a cast would not do: Gif is 3 here, which is
// HEIC in InputFormat.
std::optional<InputFormat> container_of(ConcreteFormat format) {
  switch (format) {
    case ConcreteFormat::Png: return InputFormat::PNG;
    case ConcreteFormat::Jpeg: return InputFormat::JPEG;
    case ConcreteFormat::Webp: return InputFormat::WebP;
    case ConcreteFormat::Gif: return InputFormat::GIF;
    case ConcreteFormat::Avif: return InputFormat::AVIF;
    case ConcreteFormat::Tiff: return InputFormat::TIFF;
    case ConcreteFormat::Svg: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace kelvane
