// Hand-built GIF files for the GIF tests: each block written from its fields, so that malformed and
// edge-case files can be made on purpose.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/types.h"
#include "gif/lzw.h"
#include "test_support.h"

namespace kelvane::test {

struct FixtureFrame {
  std::uint16_t left = 0, top = 0, width = 1, height = 1;
  Bytes indices;        // width * height, raster order
  Bytes local_palette;  // RGB triplets, power-of-two entry count; empty: use the global table
  int transparent = -1;
  int disposal = 0;
  int delay = 0;
  bool interlace = false;
  bool control = true;  // write a graphic control extension
};

struct FixtureGif {
  std::string signature = "GIF89a";
  std::uint16_t width = 1, height = 1;
  Bytes global_palette;  // power-of-two entry count, or empty
  std::uint8_t background = 0;
  std::optional<std::uint16_t> loop;  // NETSCAPE2.0 block when present
  std::vector<FixtureFrame> frames;
  bool trailer = true;
};

inline void put16(Bytes& out, unsigned v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline unsigned table_bits(std::size_t table_bytes) {
  unsigned k = 1;
  while ((3u << k) < table_bytes) ++k;
  return k;
}

inline Bytes build_gif(const FixtureGif& g) {
  Bytes out(g.signature.begin(), g.signature.end());
  put16(out, g.width);
  put16(out, g.height);
  out.push_back(g.global_palette.empty() ? 0
                                         : static_cast<std::uint8_t>(0xF0 | (table_bits(g.global_palette.size()) - 1)));
  out.push_back(g.background);
  out.push_back(0);
  out.insert(out.end(), g.global_palette.begin(), g.global_palette.end());
  if (g.loop) {
    const char* app = "NETSCAPE2.0";
    out.insert(out.end(), {0x21, 0xFF, 0x0B});
    out.insert(out.end(), app, app + 11);
    out.insert(out.end(), {0x03, 0x01});
    put16(out, *g.loop);
    out.push_back(0);
  }
  for (const auto& f : g.frames) {
    if (f.control) {
      out.insert(out.end(), {0x21, 0xF9, 0x04});
      out.push_back(static_cast<std::uint8_t>((f.transparent >= 0 ? 1 : 0) | (f.disposal << 2)));
      put16(out, static_cast<unsigned>(f.delay));
      out.push_back(static_cast<std::uint8_t>(f.transparent >= 0 ? f.transparent : 0));
      out.push_back(0);
    }
    out.push_back(0x2C);
    put16(out, f.left);
    put16(out, f.top);
    put16(out, f.width);
    put16(out, f.height);
    std::uint8_t packed = f.interlace ? 0x40 : 0;
    if (!f.local_palette.empty()) packed |= static_cast<std::uint8_t>(0x80 | (table_bits(f.local_palette.size()) - 1));
    out.push_back(packed);
    out.insert(out.end(), f.local_palette.begin(), f.local_palette.end());
    const Bytes& table = f.local_palette.empty() ? g.global_palette : f.local_palette;
    const auto min_code = static_cast<std::uint8_t>(std::max(2u, table_bits(table.size())));
    Bytes stored = f.indices;
    if (f.interlace) {
      stored.clear();
      const unsigned start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
      for (int p = 0; p < 4; ++p)
        for (unsigned y = start[p]; y < f.height; y += step[p])
          stored.insert(stored.end(), f.indices.begin() + y * f.width, f.indices.begin() + (y + 1) * f.width);
    }
    const Bytes code = lzw::encode(stored, min_code);
    out.push_back(min_code);
    for (std::size_t at = 0; at < code.size(); at += 255) {
      const std::size_t n = std::min<std::size_t>(255, code.size() - at);
      out.push_back(static_cast<std::uint8_t>(n));
      out.insert(out.end(), code.begin() + at, code.begin() + at + n);
    }
    out.push_back(0);
  }
  if (g.trailer) out.push_back(0x3B);
  return out;
}

// A palette of n entries where entry i is (i, 2i, 3i) modulo 256, padded to a power of two.
inline Bytes ramp_palette(std::size_t n) {
  std::size_t entries = 2;
  while (entries < n) entries *= 2;
  Bytes p(entries * 3, 0);
  for (std::size_t i = 0; i < n; ++i) {
    p[i * 3] = static_cast<std::uint8_t>(i);
    p[i * 3 + 1] = static_cast<std::uint8_t>(2 * i);
    p[i * 3 + 2] = static_cast<std::uint8_t>(3 * i);
  }
  return p;
}

// Frame delays (hundredths) and loop line as gifsicle reports them.
struct GifsicleInfo {
  std::vector<int> delays;
  std::string loop;  // "forever", a count, or empty when there is no loop block
};

inline GifsicleInfo gifsicle_info(const std::filesystem::path& file) {
  GifsicleInfo info;
  auto run = run_tool({"gifsicle", "--info", file.string()});
  std::istringstream lines(run.output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find("+ image #") != std::string::npos) info.delays.push_back(0);
    if (auto at = line.find("loop forever"); at != std::string::npos) info.loop = "forever";
    if (auto at = line.find("loop count "); at != std::string::npos) info.loop = line.substr(at + 11);
    if (auto at = line.find("delay "); at != std::string::npos && !info.delays.empty())
      info.delays.back() = static_cast<int>(std::lround(std::strtod(line.c_str() + at + 6, nullptr) * 100));
  }
  return info;
}

// Pixels equal, where any two fully transparent pixels count as equal whatever their colour bytes.
inline bool same_visible(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); i += 4) {
    if (a[i + 3] == 0 && b[i + 3] == 0) continue;
    if (std::memcmp(&a[i], &b[i], 4) != 0) return false;
  }
  return true;
}

// Every frame of a GIF composited by ImageMagick, RGBA back to back; empty when it fails.
inline Bytes imagemagick_frames(const std::filesystem::path& gif, const std::filesystem::path& scratch) {
  if (run_tool({"/usr/bin/convert", gif.string(), "-coalesce", "rgba:" + scratch.string()}).exit_code != 0) return {};
  return read_file(scratch);
}

}  // namespace kelvane::test
