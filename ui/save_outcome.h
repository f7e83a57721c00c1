// What became of an image's size when it was saved, as the result card reports it.
#pragma once

#include <QString>

#include <cstdint>
#include <variant>

namespace kelvane {

struct ScreenshotSaveOutcome {
  // Compressed, and the smaller result was written.
  struct Saved {
    std::uint64_t originalBytes = 0;
    std::uint64_t compressedBytes = 0;
    bool operator==(const Saved&) const = default;
  };
  // The user had compression switched off.
  struct OriginalUserOff {
    std::uint64_t bytes = 0;
    bool operator==(const OriginalUserOff&) const = default;
  };
  // Compression was tried but gave nothing smaller; the plain encoding was written.
  struct OriginalKept {
    std::uint64_t bytes = 0;
    bool operator==(const OriginalKept&) const = default;
  };
  // A vector file.
  struct Vector {
    std::uint64_t bytes = 0;
    bool operator==(const Vector&) const = default;
  };

  std::variant<Saved, OriginalUserOff, OriginalKept, Vector> value;
  bool operator==(const ScreenshotSaveOutcome&) const = default;

  static ScreenshotSaveOutcome saved(std::uint64_t original, std::uint64_t compressed) {
    return {Saved{original, compressed}};
  }
  static ScreenshotSaveOutcome originalUserOff(std::uint64_t bytes) { return {OriginalUserOff{bytes}}; }
  static ScreenshotSaveOutcome originalKept(std::uint64_t bytes) { return {OriginalKept{bytes}}; }
  static ScreenshotSaveOutcome vector(std::uint64_t bytes) { return {Vector{bytes}}; }

  // The check mark (a smaller or a vector file) rather than the information sign.
  bool succeeded() const;
  // "1.9 MB → 488.3 KB", "512 B · <compression off>", "2.0 KB · <kept>", "2 KB".
  QString text() const;
};

}  // namespace kelvane
