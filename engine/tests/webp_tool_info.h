// What the webp command-line tools say about a file: an independent view of the containers the
// animated-WebP tests write.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace kelvane::test {

struct MuxInfo {
  bool animated = false;
  std::uint32_t width = 0, height = 0, loop = 0, frames = 0;
  std::vector<int> durations;             // per frame, in milliseconds
  std::vector<std::string> compressions;  // "lossy" or "lossless" per frame
};

// Reads `webpmux -info`.
inline MuxInfo mux_info(const std::filesystem::path& file) {
  auto run = run_tool({"webpmux", "-info", file.string()});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  MuxInfo info;
  std::istringstream in(run.output);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Canvas size:", 0) == 0)
      std::sscanf(line.c_str(), "Canvas size: %u x %u", &info.width, &info.height);
    if (line.rfind("Features", 0) == 0 && line.find("animation") != std::string::npos) info.animated = true;
    if (auto at = line.find("Loop Count :"); at != std::string::npos) info.loop = std::stoul(line.substr(at + 12));
    if (line.rfind("Number of frames:", 0) == 0) info.frames = std::stoul(line.substr(17));
    unsigned no = 0;
    int fw = 0, fh = 0, xo = 0, yo = 0, duration = 0, size = 0;
    char alpha[8], dispose[16], blend[8], compression[16];
    if (std::sscanf(line.c_str(), " %u: %d %d %7s %d %d %d %15s %7s %d %15s", &no, &fw, &fh, alpha, &xo, &yo, &duration,
                    dispose, blend, &size, compression) == 11) {
      info.durations.push_back(duration);
      info.compressions.emplace_back(compression);
    }
  }
  return info;
}

// True when `webpinfo` finds no error in the file.
inline bool webpinfo_accepts(const std::filesystem::path& file) {
  auto run = run_tool({"webpinfo", file.string()});
  return run.exit_code == 0 && run.output.find("No error detected") != std::string::npos;
}

}  // namespace kelvane::test
