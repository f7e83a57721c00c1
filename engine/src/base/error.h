// The one error flow of the engine: every fallible function returns Result<T>.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "base/message.h"
#include "base/types.h"

namespace kelvane {

struct LimitError {
  enum class Kind : std::uint8_t {
    Pixels = 0,
    Memory = 1,
    InputBytes = 2,
    Frames = 3,
    AnimationPixels = 4,
    SvgElements = 5,
    SvgDepth = 6,
    SvgAttribute = 7,
    SvgTimeout = 8,
  };
  Kind kind = Kind::Pixels;
  // Pixels uses width, height, a (pixels), b (max); SvgTimeout uses a (milliseconds) only;
  // the others use a (measured) and b (limit).
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t a = 0;
  std::uint64_t b = 0;

  static LimitError pixels(std::uint32_t w, std::uint32_t h, std::uint64_t pixels, std::uint64_t max) {
    return {Kind::Pixels, w, h, pixels, max};
  }
  static LimitError memory(std::uint64_t needed, std::uint64_t budget) { return {Kind::Memory, 0, 0, needed, budget}; }
  static LimitError input_bytes(std::uint64_t actual, std::uint64_t max) {
    return {Kind::InputBytes, 0, 0, actual, max};
  }
  static LimitError frames(std::uint32_t count, std::uint32_t max) { return {Kind::Frames, 0, 0, count, max}; }
  static LimitError animation_pixels(std::uint64_t total, std::uint64_t max) {
    return {Kind::AnimationPixels, 0, 0, total, max};
  }
  static LimitError svg_elements(std::uint32_t count, std::uint32_t max) {
    return {Kind::SvgElements, 0, 0, count, max};
  }
  static LimitError svg_depth(std::uint32_t depth, std::uint32_t max) { return {Kind::SvgDepth, 0, 0, depth, max}; }
  static LimitError svg_attribute(std::uint64_t length, std::uint64_t max) {
    return {Kind::SvgAttribute, 0, 0, length, max};
  }
  static LimitError svg_timeout(std::uint64_t ms) { return {Kind::SvgTimeout, 0, 0, ms, 0}; }

  bool operator==(const LimitError&) const = default;
};
std::string display_text(const LimitError& error);

// Decode failures that carry no text.
enum class RefusalReason : std::uint8_t {
  EntityDeclaration = 0,  // a DOCTYPE that declares entities (SVG)
  Utf16Input = 1,         // SVG input in UTF-16
  UnknownEntity = 2,      // an entity other than the five predefined ones (SVG)
  GzipInput = 3,          // gzip-compressed data
};

enum class SniffFailure : std::uint8_t { Unrecognised, GzipRefused, Utf16SvgRefused };

struct EngineError {
  enum class Kind : std::uint8_t { Decode = 0, Limit = 1, Encode = 2, Unsupported = 3 };

  struct DecodeMessage {
    std::string message;
    InputFormat format;
    bool operator==(const DecodeMessage&) const = default;
  };
  struct AnimatedInput {
    InputFormat format;
    bool operator==(const AnimatedInput&) const = default;
  };
  // Decode: DecodeMessage, SniffFailure, RefusalReason or AnimatedInput.
  // Encode: a message, or a libwebp status code (int). Unsupported: a message.
  using Payload = std::variant<std::string, DecodeMessage, SniffFailure, RefusalReason, AnimatedInput, LimitError, int>;

  Kind kind = Kind::Decode;
  Payload payload;

  static EngineError decode(InputFormat format, std::string message) {
    return {Kind::Decode, DecodeMessage{std::move(message), format}};
  }
  static EngineError sniff(SniffFailure failure) { return {Kind::Decode, failure}; }
  static EngineError refusal(RefusalReason reason) { return {Kind::Decode, reason}; }
  static EngineError animated(InputFormat format) { return {Kind::Decode, AnimatedInput{format}}; }
  static EngineError limit(LimitError error) { return {Kind::Limit, error}; }
  static EngineError encode(std::string message) { return {Kind::Encode, std::move(message)}; }
  static EngineError webp_status(int status) { return {Kind::Encode, status}; }
  static EngineError unsupported(std::string message) { return {Kind::Unsupported, std::move(message)}; }

  // The status code of the flat interface: kind + 1.
  std::uint32_t status() const { return static_cast<std::uint32_t>(kind) + 1; }
  // A readable description, for tests, logs and the benchmark.
  std::string describe() const;
  // The message text when the payload carries one (Decode message, Encode or Unsupported text).
  std::string message() const;
  const LimitError* limit_error() const { return std::get_if<LimitError>(&payload); }

  bool operator==(const EngineError&) const = default;
};

template <class T>
using Result = std::expected<T, EngineError>;
using Status = std::expected<void, EngineError>;

inline std::unexpected<EngineError> fail(EngineError e) { return std::unexpected<EngineError>(std::move(e)); }

}  // namespace kelvane
