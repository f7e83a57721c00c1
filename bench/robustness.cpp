// kelvane-robustness: runs damaged versions of every file (cut short, bit-flipped, a header claiming
// a huge canvas, length fields that claim more bytes than there are) through the flat interface
// and measures each call: wall time and how far the process's peak resident memory rose above what
// it held before the call. Calls whose peak rise exceeds the memory budget they were given, or that
// take longer than the hang limit, are listed and make the exit status 1.
//
// A damaged input the engine accepts in any call is read by an independent tool (pngcheck,
// jpeginfo, gifsicle, webpinfo and dwebp, tiffinfo, xmllint, heif-convert, ImageMagick's identify):
// when that tool finds the damage, the input is a damaged source reported as success, which also
// makes the exit status 1. One the tool reads cleanly (a flipped bit in plain pixel data, a cut
// that only took a trailing line break) is counted apart, as damage no reader can see.
//
// After the damaged files come a few small files that the default limits let through but that
// declare a picture far larger than their bytes (a 10000x9999 RLE8 bitmap of one end-of-bitmap
// code, a PNG and a lossy WebP of one colour at that size, a PNG of a smooth gradient), and two
// JPEGs of ordinary content at that size (the gradient, a texture detailed at every scale), each run
// with the default limits in Smart, Lossless and Custom to every output format, and in the target-size
// mode (1 MiB) to every format that mode serves.
// The summary ends with Markdown tables of it all: by kind of damage, and by folder and kind.
//
//   kelvane-robustness [--hang-seconds N] [--budget-mib N] [--pathological] [--by-file]
//                      [--write-pathological FOLDER] [FILE_OR_FOLDER ...]
//     (default: the corpus; --budget-mib replaces the budget of every call; --pathological runs
//     only the small files of huge pictures; --by-file adds a table with a row for each file;
//     --write-pathological writes those files to FOLDER, named large-N.bin, and stops)

#include <malloc.h>
#include <unistd.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "corpus_location.h"
#include "damage.h"
#include "kelvane_engine.h"

namespace {

namespace fs = std::filesystem;
namespace damage = kelvane::test::damage;
using Clock = std::chrono::steady_clock;

damage::Bytes read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return damage::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void collect(const fs::path& p, std::vector<fs::path>& out) {
  std::error_code ec;
  if (fs::is_directory(p, ec)) {
    for (auto it = fs::recursive_directory_iterator(p, ec); it != fs::recursive_directory_iterator(); ++it) {
      const auto ext = it->path().extension();
      if (it->is_regular_file() && it->path().filename().string()[0] != '.' && ext != ".md" && ext != ".txt") {
        out.push_back(it->path());
      }
    }
  } else if (fs::is_regular_file(p, ec)) {
    out.push_back(p);
  }
}

// A "Vm…:   123 kB" line of /proc/self/status, in bytes; 0 when unreadable.
std::uint64_t status_bytes(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') {
      return std::strtoull(line.c_str() + n + 1, nullptr, 10) * 1024;
    }
  }
  return 0;
}

// Resets the kernel's peak-RSS mark to the current RSS; false when the kernel refuses.
bool reset_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

struct Call {
  std::string kind;
  std::string file;  // the undamaged file it was made from: folder/name
  std::string name;
  std::uint32_t format = 0;
  std::uint32_t status = 0;
  double ms = 0;
  std::uint64_t peak_rise = 0;
  std::uint64_t budget = 0;
};

const char* format_name(std::uint32_t f) {
  static const char* names[] = {"keep", "png", "jpeg", "webp", "gif", "avif", "tiff"};
  return f < 7 ? names[f] : "?";
}

// The size the huge pictures are asked to fit in the target-size mode.
constexpr std::uint64_t TARGET_BYTES = 1 << 20;

const char* mode_name(std::uint32_t mode) {
  if (mode == KELVANE_MODE_TARGET_SIZE) return "target size 1 MiB";
  return mode == KELVANE_MODE_SMART ? "smart" : mode == KELVANE_MODE_LOSSLESS ? "lossless" : "custom 70";
}

const char* status_name(std::uint32_t status) {
  switch (status) {
    case KELVANE_OK: return "success";
    case KELVANE_ERR_DECODE: return "decode error";
    case KELVANE_ERR_LIMIT: return "over a limit";
    case KELVANE_ERR_ENCODE: return "encode error";
    case KELVANE_ERR_UNSUPPORTED: return "unsupported";
    case KELVANE_ERR_INTERNAL: return "internal error";
    default: return "other";
  }
}

// The budget of a call that leaves max_memory_bytes at 0.
constexpr std::uint64_t DEFAULT_BUDGET = 0xC0000000;

// An 8-bit RGB PNG of width x height pixels, row y written by `row` (3 bytes a pixel), each row
// filtered against the one above (Up) and compressed at zlib's strongest level.
template <typename Row>
damage::Bytes rgb_png(std::uint32_t width, std::uint32_t height, const Row& row) {
  auto be32 = [](damage::Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
  };
  auto chunk = [&](damage::Bytes& out, const char* type, const damage::Bytes& data) {
    be32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    be32(out, static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
  };
  const std::size_t row_bytes = std::size_t{width} * 3;
  damage::Bytes above(row_bytes, 0), current(row_bytes), filtered(1 + row_bytes);
  filtered[0] = 2;  // Up
  damage::Bytes buffer(compressBound(static_cast<uLong>(filtered.size())) + 1024);
  z_stream z{};
  deflateInit(&z, 9);
  damage::Bytes compressed;
  for (std::uint32_t y = 0; y <= height; ++y) {
    const bool last = y == height;
    if (!last) {
      row(y, current.data());
      for (std::size_t i = 0; i < row_bytes; ++i) filtered[1 + i] = static_cast<std::uint8_t>(current[i] - above[i]);
      std::swap(above, current);
    }
    z.next_in = last ? nullptr : filtered.data();
    z.avail_in = last ? 0 : static_cast<uInt>(filtered.size());
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      compressed.insert(compressed.end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  damage::Bytes header;
  be32(header, width);
  be32(header, height);
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
  damage::Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  chunk(out, "IHDR", header);
  chunk(out, "IDAT", compressed);
  chunk(out, "IEND", {});
  return out;
}

// A PNG of one opaque colour: about 300 KB at 10000 x 9999.
damage::Bytes one_colour_png(std::uint32_t width, std::uint32_t height) {
  return rgb_png(width, height, [width](std::uint32_t, std::uint8_t* out) {
    for (std::size_t x = 0; x < width; ++x) std::memcpy(out + 3 * x, "\x40\x80\xC0", 3);
  });
}

// A PNG of a smooth two-way gradient (red across, green down): an ordinary picture as large as the
// limits allow, in a small file.
damage::Bytes gradient_png(std::uint32_t width, std::uint32_t height) {
  return rgb_png(width, height, [width, height](std::uint32_t y, std::uint8_t* out) {
    for (std::size_t x = 0; x < width; ++x) {
      out[3 * x] = static_cast<std::uint8_t>(x * 255 / width);
      out[3 * x + 1] = static_cast<std::uint8_t>(std::uint64_t{y} * 255 / height);
      out[3 * x + 2] = 0x80;
    }
  });
}

// A JPEG of `rgba` (width x height, 4 bytes a pixel), written by the engine in Custom mode at
// `quality`; empty when it fails.
damage::Bytes jpeg_of_rgba(const damage::Bytes& rgba, std::uint32_t width, std::uint32_t height, std::uint8_t quality) {
  kelvane_options options{};
  options.mode = KELVANE_MODE_CUSTOM;
  options.quality = quality;
  options.output_format = KELVANE_OUTPUT_JPEG;
  kelvane_result result;
  if (kelvane_encode_rgba(rgba.data(), rgba.size(), width, height, std::uint64_t{width} * 4, &options, &result) !=
      KELVANE_OK)
    return {};
  damage::Bytes out(result.data, result.data + result.len);
  kelvane_buffer_free(&result);
  return out;
}

// The gradient of gradient_png as a JPEG of quality 90.
damage::Bytes gradient_jpeg(std::uint32_t width, std::uint32_t height) {
  damage::Bytes rgba(std::size_t{width} * height * 4, 0xFF);
  for (std::size_t y = 0; y < height; ++y) {
    std::uint8_t* row = rgba.data() + y * width * 4;
    for (std::size_t x = 0; x < width; ++x) {
      row[4 * x] = static_cast<std::uint8_t>(x * 255 / width);
      row[4 * x + 1] = static_cast<std::uint8_t>(y * 255 / height);
      row[4 * x + 2] = 0x80;
    }
  }
  return jpeg_of_rgba(rgba, width, height, 90);
}

// A JPEG (quality 90) of a picture with detail at every scale, as a photo of foliage or gravel has:
// value noise on lattices of 64, 16 and 4 pixels, a slow tint across it and a grain of a few levels.
damage::Bytes textured_jpeg(std::uint32_t width, std::uint32_t height) {
  std::uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 24;
  };
  struct Lattice {
    std::uint32_t cell, cols;
    std::vector<std::uint8_t> at;
  };
  std::vector<Lattice> lattices;
  for (std::uint32_t cell : {64u, 16u, 4u}) {
    Lattice l{cell, width / cell + 2, {}};
    l.at.resize(std::size_t{l.cols} * (height / cell + 2));
    for (auto& v : l.at) v = static_cast<std::uint8_t>(next());
    lattices.push_back(std::move(l));
  }
  auto noise = [](const Lattice& l, std::uint32_t x, std::uint32_t y) {
    const std::uint32_t cx = x / l.cell, cy = y / l.cell, fx = x % l.cell, fy = y % l.cell, c = l.cell;
    const std::uint8_t* p = l.at.data() + std::size_t{cy} * l.cols + cx;
    const std::uint32_t top = p[0] * (c - fx) + p[1] * fx, bottom = p[l.cols] * (c - fx) + p[l.cols + 1] * fx;
    return (top * (c - fy) + bottom * fy) / (c * c);
  };
  damage::Bytes rgba(std::size_t{width} * height * 4, 0xFF);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* row = rgba.data() + std::size_t{y} * width * 4;
    for (std::uint32_t x = 0; x < width; ++x) {
      const int luma = static_cast<int>(noise(lattices[0], x, y) / 2 + noise(lattices[1], x, y) / 3 +
                                        noise(lattices[2], x, y) / 6 + (next() & 7));
      const int tint = static_cast<int>(x * 48 / width) - 24;
      row[4 * x] = static_cast<std::uint8_t>(std::clamp(luma + tint, 0, 255));
      row[4 * x + 1] = static_cast<std::uint8_t>(std::clamp(luma, 0, 255));
      row[4 * x + 2] = static_cast<std::uint8_t>(std::clamp(luma - tint, 0, 255));
    }
  }
  return jpeg_of_rgba(rgba, width, height, 90);
}

// A lossy WebP (quality 80) of the same one colour: it decodes within a few levels of it.
damage::Bytes one_colour_webp(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> rgb(std::size_t{width} * height * 3);
  for (std::size_t at = 0; at < rgb.size(); at += 3) std::memcpy(&rgb[at], "\x40\x80\xC0", 3);
  std::uint8_t* encoded = nullptr;
  const std::size_t size = WebPEncodeRGB(rgb.data(), static_cast<int>(width), static_cast<int>(height),
                                         static_cast<int>(width * 3), 80, &encoded);
  damage::Bytes out(encoded, encoded + size);
  WebPFree(encoded);
  return out;
}

// Small files of pictures as large as the default pixel limit allows.
std::vector<damage::Variant> pathological_inputs() {
  return {{"RLE8 BMP 10000x9999, only an end-of-bitmap code", damage::rle8_end_of_bitmap_bmp(10000, 9999)},
          {"PNG 10000x9999 of one colour", one_colour_png(10000, 9999)},
          {"lossy WebP 10000x9999 of one colour", one_colour_webp(10000, 9999)},
          {"PNG 10000x9999 of a smooth gradient", gradient_png(10000, 9999)},
          {"JPEG 10000x9999 of a smooth gradient", gradient_jpeg(10000, 9999)},
          {"JPEG 10000x9999 of a detailed texture", textured_jpeg(10000, 9999)}};
}

// ---- independent readers ----

struct Verdict {
  bool damaged = false;
  std::string tool;
  std::string said;  // the tool's first line
};

// Runs a shell command (at most 60 s), giving its exit status and what it printed.
int run(const std::string& command, std::string& output) {
  output.clear();
  FILE* pipe = popen(("timeout 60 " + command + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  std::array<char, 4096> buffer{};
  while (std::size_t got = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), got);
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool contains(std::string text, const char* word) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text.find(word) != std::string::npos;
}

// What an independent reader of the input's container says of it: damaged when it fails or reports
// an error (jpeginfo: a warning too, which is how it reports corrupt data).
Verdict check_with_tool(const damage::Bytes& bytes, const fs::path& folder) {
  auto starts = [&](const char* magic, std::size_t at = 0) {
    const std::size_t n = std::strlen(magic);
    return bytes.size() >= at + n && std::memcmp(bytes.data() + at, magic, n) == 0;
  };
  std::string ext = ".bin", tool = "identify -regard-warnings -format %# ";
  if (starts("\x89PNG")) {
    ext = ".png", tool = "pngcheck -q ";
  } else if (starts("\xFF\xD8\xFF")) {
    ext = ".jpg", tool = "jpeginfo -c ";
  } else if (starts("GIF8")) {
    ext = ".gif", tool = "gifsicle -o /dev/null ";
  } else if (starts("RIFF") && starts("WEBP", 8)) {
    ext = ".webp", tool = "webpinfo -quiet ";
  } else if (starts("II*") || starts("MM\0*")) {
    ext = ".tiff", tool = "tiffinfo -D ";
  } else if (starts("ftyp", 4)) {
    ext = ".heif", tool = "heif-convert -q 50 ";
  } else if (starts("BM")) {
    ext = ".bmp";
  } else {
    const std::string head(bytes.begin(), bytes.begin() + std::min<std::ptrdiff_t>(1024, bytes.size()));
    if (head.find("<svg") != std::string::npos || head.find("<?xml") != std::string::npos)
      ext = ".svg", tool = "xmllint --noout ";
  }
  const fs::path input = folder / ("input" + ext);
  {
    std::ofstream out(input, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::string command = tool + input.string();
  if (ext == ".heif") command += " " + (folder / "decoded.png").string();
  std::string said;
  const int status = run(command, said);
  Verdict verdict;
  verdict.tool = tool.substr(0, tool.find(' '));
  verdict.said = said.substr(0, said.find('\n'));
  if (ext == ".jpg") {
    verdict.damaged =
        status != 0 || said.find("WARNING") != std::string::npos || said.find("ERROR") != std::string::npos;
  } else {
    verdict.damaged = status != 0 || contains(said, "error");
  }
  // A still WebP is decoded whole as well; webpinfo reads the headers of its chunks.
  if (!verdict.damaged && ext == ".webp" && !contains(said, "animation")) {
    if (run("dwebp -quiet " + input.string() + " -o " + (folder / "decoded.png").string(), said) != 0) {
      verdict = {true, "dwebp", said.substr(0, said.find('\n'))};
    }
  }
  return verdict;
}

void print_call(const Call& c) {
  std::printf("  %9.1f ms %8.1f MiB  status %2u  -> %-4s  %s\n", c.ms, c.peak_rise / 1048576.0, c.status,
              format_name(c.format), c.name.c_str());
}

// A Markdown table of the calls grouped by `key` (its column titles in `title`): inputs, calls,
// their results, the damaged inputs reported as success, and the slowest call and largest peak
// memory rise of the group with what they were; `unseen` adds a column of accepted inputs whose
// damage no independent reader finds, by group.
template <typename Key>
void print_table(const std::vector<Call>& calls, const std::set<std::string>& damaged_names,
                 const std::map<std::string, std::size_t>& unseen, const char* title, Key key) {
  struct Row {
    std::set<std::string> inputs, damaged;
    std::map<std::uint32_t, std::size_t> statuses;
    std::size_t calls = 0;
    const Call* slowest = nullptr;
    const Call* largest = nullptr;
  };
  std::map<std::string, Row> rows;
  std::map<std::string, std::string> kinds;  // row -> the kind of damage its calls share
  for (const Call& c : calls) {
    Row& row = rows[key(c)];
    kinds[key(c)] = c.kind;
    row.inputs.insert(c.name);
    if (damaged_names.contains(c.name)) row.damaged.insert(c.name);
    ++row.statuses[c.status];
    ++row.calls;
    if (!row.slowest || c.ms > row.slowest->ms) row.slowest = &c;
    if (!row.largest || c.peak_rise > row.largest->peak_rise) row.largest = &c;
  }
  const bool with_unseen = !unseen.empty();
  std::printf(
      "| %s | inputs | calls | success | decode error | over a limit | unsupported | other failures | "
      "damaged reported as success |%s slowest call | largest peak rise (budget) |\n|---|%s---|---|---|---|---|"
      "---|---|---|%s---|---|\n",
      title, with_unseen ? " accepted, damage no reader finds |" : "",
      std::string(title).find('|') != std::string::npos ? "---|" : "", with_unseen ? "---|" : "");
  for (const auto& [name, row] : rows) {
    auto count = [&](std::uint32_t status) {
      const auto it = row.statuses.find(status);
      return it == row.statuses.end() ? std::size_t{0} : it->second;
    };
    const std::size_t other = row.calls - count(KELVANE_OK) - count(KELVANE_ERR_DECODE) - count(KELVANE_ERR_LIMIT) -
                              count(KELVANE_ERR_UNSUPPORTED);
    std::string unseen_cell;
    if (with_unseen) {
      const auto it = unseen.find(kinds[name]);
      unseen_cell = " " + std::to_string(it == unseen.end() ? 0 : it->second) + " |";
    }
    std::printf("| %s | %zu | %zu | %zu | %zu | %zu | %zu | %zu | %zu |%s %.2f s (%s -> %s) | %.0f MiB (%.0f MiB) |\n",
                name.c_str(), row.inputs.size(), row.calls, count(KELVANE_OK), count(KELVANE_ERR_DECODE),
                count(KELVANE_ERR_LIMIT), count(KELVANE_ERR_UNSUPPORTED), other, row.damaged.size(),
                unseen_cell.c_str(), row.slowest->ms / 1000, row.slowest->name.c_str(),
                format_name(row.slowest->format), row.largest->peak_rise / 1048576.0, row.largest->budget / 1048576.0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  double hang_seconds = 20;
  std::uint64_t budget_override = 0;
  std::vector<fs::path> files;
  bool named_inputs = false;
  bool pathological_only = false;
  bool by_file = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--hang-seconds" && i + 1 < argc) {
      hang_seconds = std::atof(argv[++i]);
    } else if (a == "--budget-mib" && i + 1 < argc) {
      budget_override = std::strtoull(argv[++i], nullptr, 10) << 20;
    } else if (a == "--pathological") {
      pathological_only = true;
    } else if (a == "--by-file") {
      by_file = true;
    } else if (a == "--write-pathological" && i + 1 < argc) {
      // The large-picture files, written to a folder to be timed one call at a time.
      const fs::path folder = argv[++i];
      fs::create_directories(folder);
      std::size_t n = 0;
      for (const auto& v : pathological_inputs()) {
        std::ofstream out(folder / ("large-" + std::to_string(++n) + ".bin"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(v.bytes.data()), static_cast<std::streamsize>(v.bytes.size()));
        std::printf("%s: %s\n", (folder / ("large-" + std::to_string(n) + ".bin")).c_str(), v.name.c_str());
      }
      return 0;
    } else if (a == "-h" || a == "--help") {
      std::fprintf(stderr,
                   "usage: kelvane-robustness [--hang-seconds N] [--budget-mib N] [--pathological] [--by-file] "
                   "[--write-pathological FOLDER] [FILE_OR_FOLDER ...]\n");
      return 2;
    } else {
      named_inputs = true;
      collect(a, files);
    }
  }
  if (!named_inputs && !pathological_only) {
    collect(kelvane::test::corpus_dir(), files);
  }
  std::sort(files.begin(), files.end());
  if (files.empty() && !pathological_only) {
    std::fprintf(stderr, "no input files\n");
    return 2;
  }
  const bool can_measure = reset_peak() && status_bytes("VmHWM") > 0;
  if (!can_measure) std::fprintf(stderr, "peak memory cannot be reset here; memory column is not measured\n");
  char folder_template[] = "/tmp/kelvane-robustness-XXXXXX";
  if (!mkdtemp(folder_template)) {
    std::fprintf(stderr, "cannot make a work folder\n");
    return 2;
  }
  const fs::path work = folder_template;

  std::vector<Call> calls;
  std::map<std::string, std::map<std::uint32_t, std::size_t>> statuses;  // kind -> status -> count
  std::map<std::string, std::size_t> unseen_damage;                      // kind -> accepted, reads clean
  std::map<std::string, std::size_t> failure_texts;                      // the engine's error texts
  std::vector<std::pair<std::string, Verdict>> damaged_successes;
  std::set<std::string> damaged_names;  // the inputs of damaged_successes
  auto measure = [&](const std::string& kind, const std::string& file, const damage::Variant& v,
                     kelvane_options options) {
    if (budget_override) options.max_memory_bytes = budget_override;
    malloc_trim(0);
    const std::uint64_t before = status_bytes("VmRSS");
    if (can_measure) reset_peak();
    kelvane_result result;
    const auto t0 = Clock::now();
    const std::uint32_t status = kelvane_compress(v.bytes.data(), v.bytes.size(), &options, &result);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    const std::uint64_t peak = can_measure ? status_bytes("VmHWM") : 0;
    if (status == KELVANE_OK) {
      kelvane_buffer_free(&result);
    } else {
      ++failure_texts[std::string(status_name(status)) + ": " + kelvane_last_error_message()];
    }
    const std::uint64_t budget = options.max_memory_bytes ? options.max_memory_bytes : DEFAULT_BUDGET;
    calls.push_back({kind, file, v.name, options.output_format, status, ms, peak > before ? peak - before : 0, budget});
    ++statuses[kind][status];
    return status;
  };
  std::size_t salt = 0;
  for (const auto& file : files) {
    const damage::Bytes whole = read_all(file);
    const std::string source = file.parent_path().filename().string() + "/" + file.filename().string();
    struct Kind {
      const char* name;
      std::vector<damage::Variant> variants;
    } kinds[] = {{"truncated", damage::truncated(file, whole)},
                 {"bit-flipped", damage::bit_flipped(file, whole)},
                 {"oversized header", damage::oversized(file, whole)},
                 {"length lie", damage::length_lies(file, whole)}};
    for (auto& kind : kinds) {
      for (const auto& v : kind.variants) {
        bool accepted = false;
        for (std::uint32_t format : damage::formats_for(salt))
          accepted |= measure(kind.name, source, v, damage::options_for(format)) == KELVANE_OK;
        ++salt;
        if (!accepted) continue;
        const Verdict verdict = check_with_tool(v.bytes, work);
        if (verdict.damaged) {
          damaged_successes.emplace_back(v.name, verdict);
          damaged_names.insert(v.name);
        } else {
          ++unseen_damage[kind.name];
        }
      }
    }
  }
  for (const auto& v : pathological_inputs()) {
    for (std::uint32_t mode :
         {KELVANE_MODE_SMART, KELVANE_MODE_LOSSLESS, KELVANE_MODE_CUSTOM, KELVANE_MODE_TARGET_SIZE}) {
      for (std::uint32_t format : {KELVANE_OUTPUT_KEEP, KELVANE_OUTPUT_PNG, KELVANE_OUTPUT_JPEG, KELVANE_OUTPUT_WEBP,
                                   KELVANE_OUTPUT_AVIF, KELVANE_OUTPUT_TIFF}) {
        // TIFF is lossless only: the engine refuses a size target for it at once.
        if (mode == KELVANE_MODE_TARGET_SIZE && format == KELVANE_OUTPUT_TIFF) continue;
        kelvane_options options{};  // the default limits
        options.mode = mode;
        options.quality = 70;
        options.target_bytes = TARGET_BYTES;
        options.output_format = format;
        measure("small, huge picture", v.name, {v.name + " " + mode_name(mode), v.bytes}, options);
      }
    }
  }
  if (pathological_only) {
    std::printf("huge pictures, every call:\n");
    for (const auto& c : calls) print_call(c);
  }
  std::error_code ec;
  fs::remove_all(work, ec);

  std::printf("%zu files, %zu calls\n", files.size(), calls.size());
  for (const auto& [kind, counts] : statuses) {
    std::printf("  %-19s", kind.c_str());
    for (const auto& [status, n] : counts) std::printf("  status %u: %zu", status, n);
    std::printf("\n");
  }
  double total_ms = 0;
  for (const auto& c : calls) total_ms += c.ms;
  std::printf("total %.1f s\n", total_ms / 1000);

  auto top = [&](const char* title, auto key) {
    std::vector<const Call*> sorted;
    for (const auto& c : calls) sorted.push_back(&c);
    std::sort(sorted.begin(), sorted.end(), [&](const Call* a, const Call* b) { return key(*a) > key(*b); });
    std::printf("%s\n", title);
    for (std::size_t i = 0; i < std::min<std::size_t>(8, sorted.size()); ++i) print_call(*sorted[i]);
  };
  top("slowest calls:", [](const Call& c) { return c.ms; });
  if (can_measure) top("largest peak memory rise:", [](const Call& c) { return static_cast<double>(c.peak_rise); });
  std::printf("failures by the engine's reason:\n");
  for (const auto& [text, n] : failure_texts) std::printf("  %5zu  %s\n", n, text.c_str());

  int bad = 0;
  for (const auto& c : calls) {
    const bool hang = c.ms > hang_seconds * 1000;
    const bool over = can_measure && c.peak_rise > c.budget;
    if (hang || over) {
      if (bad++ == 0) std::printf("over the limits (budget per call, hang limit %.0f s):\n", hang_seconds);
      print_call(c);
    }
  }
  if (!damaged_successes.empty()) {
    std::printf("damaged sources reported as success:\n");
    for (const auto& [name, verdict] : damaged_successes)
      std::printf("  %s  (%s: %s)\n", name.c_str(), verdict.tool.c_str(), verdict.said.c_str());
  }

  // The tables: one row for each kind of damage, then for each folder of the corpus and kind, and
  // with --by-file for each file and kind.
  std::printf("\nby kind of damage:\n");
  print_table(calls, damaged_names, unseen_damage, "damage", [](const Call& c) { return c.kind; });
  std::printf("\nby folder and kind of damage:\n");
  print_table(calls, damaged_names, {}, "folder | damage",
              [](const Call& c) { return c.file.substr(0, c.file.find('/')) + " | " + c.kind; });
  if (by_file) {
    std::printf("\nby file and kind of damage:\n");
    print_table(calls, damaged_names, {}, "file | damage", [](const Call& c) { return c.file + " | " + c.kind; });
  }
  std::printf("\n");
  const bool failed = bad > 0 || !damaged_successes.empty();
  std::printf("%s\n", failed ? "FAIL"
                             : "every call within its memory budget and the hang limit, and no damaged source "
                               "reported as success");
  return failed ? 1 : 0;
}
