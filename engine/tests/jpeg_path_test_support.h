// Helpers of the JPEG path tests: decoding outputs with djpeg, and the options of a JPEG compress.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "base/types.h"
#include "test_support.h"

namespace kelvane::test {

// Pixels as djpeg writes them (binary PPM, RGB).
struct Ppm {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes rgb;
};

// Decodes a JPEG with djpeg; none when djpeg refuses it or writes something unreadable.
inline std::optional<Ppm> djpeg(ByteView jpeg, const TempDir& dir, const std::string& stem = "candidate") {
  const auto in = dir / (stem + ".jpg");
  const auto out = dir / (stem + ".ppm");
  write_file(in, jpeg);
  const ToolRun run = run_tool({"djpeg", "-ppm", "-outfile", out.string(), in.string()});
  if (run.exit_code != 0) return std::nullopt;
  const Bytes file = read_file(out);
  const std::string text(file.begin(), file.end());
  unsigned w = 0, h = 0, maxval = 0;
  int consumed = 0;
  if (std::sscanf(text.c_str(), "P6 %u %u %u%n", &w, &h, &maxval, &consumed) != 3 || maxval != 255) return std::nullopt;
  const std::size_t start = static_cast<std::size_t>(consumed) + 1;
  if (file.size() != start + static_cast<std::size_t>(w) * h * 3) return std::nullopt;
  return Ppm{w, h, Bytes(file.begin() + static_cast<std::ptrdiff_t>(start), file.end())};
}

inline CompressOptions jpeg_output(QualityMode mode) {
  CompressOptions options;
  options.mode = mode;
  options.output_format = OutputFormat::Jpeg;
  return options;
}

}  // namespace kelvane::test
