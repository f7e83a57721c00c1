// kelvane-bench --peers: the engine's Smart JPEG and WebP outputs beside mozjpeg's `cjpeg` and
// `cwebp -m 6` at matched butteraugli distance, and Extreme beside Smart.
//
// For each file the engine's Smart output is measured with `butteraugli` against the source's pixels;
// each peer's quality is then bisected for the lowest quality whose output is no farther from the
// source, and that output's bytes and the CPU time of its one encode are set beside the engine's
// bytes and the CPU time of its whole call. Beside it, one cwebp encode at the setting the engine
// chose shows how many encodes' time its search costs: its quality, or for a near-lossless file the
// near-lossless level and lossless effort its trace line names. The source's pixels come from the
// engine's own lossless WebP file decoded by `dwebp`; every picture is compared over white as an RGB PNG, decoded by
// `djpeg` or `dwebp` (the engine's PNG outputs through its lossless WebP file again). mozjpeg's `cjpeg` is looked for
// in ../shared/peers/mozjpeg/ beside the working tree, or at $KELVANE_CJPEG; without it the JPEG columns stay empty.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

#include "kelvane_engine.h"

namespace kelvane_bench_peers {

namespace fs = std::filesystem;

struct Run {
  bool ok = false;
  double cpu_ms = 0;
  std::string out;  // what the command printed on standard output
};

// Runs a command to its end; its standard output is kept, its error output dropped.
inline Run run_command(const std::vector<std::string>& args) {
  int pipe_fds[2];
  Run result;
  if (pipe(pipe_fds) != 0) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], 1);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    std::FILE* devnull = std::fopen("/dev/null", "w");
    if (devnull) dup2(fileno(devnull), 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  if (pid < 0) {
    close(pipe_fds[0]);
    return result;
  }
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) result.out.append(buffer, static_cast<std::size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  result.cpu_ms = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

inline double process_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

inline bool write_file(const fs::path& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream o(path, std::ios::binary);
  o.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(o);
}

inline std::uint64_t size_of(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// butteraugli's distance between two PNG files; NaN when it failed.
inline double distance(const fs::path& reference, const fs::path& distorted) {
  const Run r = run_command({"butteraugli", reference.string(), distorted.string()});
  if (!r.ok) return std::nan("");
  return std::strtod(r.out.c_str(), nullptr);
}

// Pixels as a PPM or PAM file gives them.
struct Pixels {
  std::uint32_t width = 0, height = 0, channels = 0;
  std::vector<std::uint8_t> samples;
};

inline std::optional<Pixels> read_netpbm(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::string magic;
  f >> magic;
  Pixels p;
  std::uint32_t maxval = 0;
  if (magic == "P6") {
    f >> p.width >> p.height >> maxval;
    p.channels = 3;
  } else if (magic == "P7") {
    std::string key;
    while (f >> key && key != "ENDHDR") {
      if (key == "WIDTH")
        f >> p.width;
      else if (key == "HEIGHT")
        f >> p.height;
      else if (key == "DEPTH")
        f >> p.channels;
      else if (key == "MAXVAL")
        f >> maxval;
      else
        f.ignore(1 << 20, '\n');
    }
  } else {
    return std::nullopt;
  }
  f.get();  // the one white-space character before the samples
  if (maxval != 255 || (p.channels != 3 && p.channels != 4) || p.width == 0 || p.height == 0) return std::nullopt;
  p.samples.resize(std::size_t{p.width} * p.height * p.channels);
  f.read(reinterpret_cast<char*>(p.samples.data()), static_cast<std::streamsize>(p.samples.size()));
  if (!f) return std::nullopt;
  return p;
}

inline void append_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

inline void append_chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& body) {
  append_be32(out, static_cast<std::uint32_t>(body.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), body.begin(), body.end());
  append_be32(out, static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// The pixels shown over white, as an 8-bit RGB PNG (what butteraugli compares; JPEG has no alpha
// and the engine's JPEG output is flattened onto white the same way).
inline bool write_rgb_png(const Pixels& p, const fs::path& path) {
  std::vector<std::uint8_t> raw;
  raw.reserve((std::size_t{p.width} * 3 + 1) * p.height);
  for (std::uint32_t y = 0; y < p.height; ++y) {
    raw.push_back(0);
    const std::uint8_t* row = p.samples.data() + std::size_t{y} * p.width * p.channels;
    for (std::uint32_t x = 0; x < p.width; ++x) {
      const std::uint8_t* px = row + std::size_t{x} * p.channels;
      const std::uint32_t a = p.channels == 4 ? px[3] : 255;
      for (int c = 0; c < 3; ++c) raw.push_back(static_cast<std::uint8_t>((px[c] * a + 255 * (255 - a) + 127) / 255));
    }
  }
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> packed(packed_size);
  if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 1) != Z_OK) return false;
  packed.resize(packed_size);
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> ihdr;
  append_be32(ihdr, p.width);
  append_be32(ihdr, p.height);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  append_chunk(png, "IHDR", ihdr);
  append_chunk(png, "IDAT", packed);
  append_chunk(png, "IEND", {});
  return write_file(path, png.data(), png.size());
}

// A JPEG or WebP file as an RGB PNG over white beside it (`path` + ".png"), by djpeg or dwebp.
inline std::optional<fs::path> decoded_png(const fs::path& path, bool webp) {
  const fs::path raw = path.string() + (webp ? ".pam" : ".ppm");
  const Run r = webp ? run_command({"dwebp", path.string(), "-pam", "-o", raw.string()})
                     : run_command({"djpeg", "-outfile", raw.string(), path.string()});
  if (!r.ok) return std::nullopt;
  const std::optional<Pixels> pixels = read_netpbm(raw);
  fs::remove(raw);
  const fs::path png = path.string() + ".png";
  if (!pixels || !write_rgb_png(*pixels, png)) return std::nullopt;
  return png;
}

// Any file the engine reads, as an exact RGBA picture: the engine's lossless WebP file of it,
// decoded by dwebp. `stem` names the files made on the way.
inline std::optional<Pixels> engine_pixels(const std::uint8_t* data, std::size_t size, const fs::path& stem) {
  kelvane_options lossless{};
  lossless.mode = KELVANE_MODE_LOSSLESS;
  lossless.output_format = KELVANE_OUTPUT_WEBP;
  kelvane_result r;
  if (kelvane_compress(data, size, &lossless, &r) != KELVANE_OK) return std::nullopt;
  const fs::path webp = stem.string() + ".lossless.webp", pam = stem.string() + ".lossless.pam";
  const bool written = write_file(webp, r.data, r.len);
  kelvane_buffer_free(&r);
  if (!written || !run_command({"dwebp", webp.string(), "-pam", "-o", pam.string()}).ok) return std::nullopt;
  std::optional<Pixels> pixels = read_netpbm(pam);
  fs::remove(pam);
  fs::remove(webp);
  return pixels;
}

// One encoder's output as measured.
struct Output {
  bool ok = false;
  std::uint64_t bytes = 0;
  double distance = std::nan("");
  double cpu_ms = 0;
  int quality = -1;
};

// The engine's output of `data` in `mode` and `format`, written to `path` and measured against the
// reference PNG.
inline Output engine_output(const std::vector<std::uint8_t>& data, std::uint32_t mode, std::uint32_t format,
                            const fs::path& reference, const fs::path& path) {
  Output o;
  kelvane_options options{};
  options.mode = mode;
  options.output_format = format;
  kelvane_result r;
  const double start = process_cpu_ms();
  const std::uint32_t status = kelvane_compress(data.data(), data.size(), &options, &r);
  o.cpu_ms = process_cpu_ms() - start;
  if (status != KELVANE_OK) return o;
  o.bytes = r.output_size;
  o.quality = r.has_quality ? r.quality : -1;
  const std::uint32_t produced = r.format;
  std::optional<fs::path> measured;
  if (produced == KELVANE_FORMAT_JPEG || produced == KELVANE_FORMAT_WEBP) {
    if (write_file(path, r.data, r.len)) measured = decoded_png(path, produced == KELVANE_FORMAT_WEBP);
  } else if (std::optional<Pixels> pixels = engine_pixels(r.data, r.len, path)) {
    if (write_rgb_png(*pixels, path.string() + ".png")) measured = path.string() + ".png";
  }
  kelvane_buffer_free(&r);
  if (!measured) return o;
  o.distance = distance(reference, *measured);
  o.ok = std::isfinite(o.distance);
  return o;
}

// The lowest quality in 1..100 whose output lies within `target` of the reference, by bisection
// (the distance falls as the quality rises); the output at 100 when none does.
inline Output match_peer(const std::function<Output(int quality)>& encode, double target) {
  int lo = 1, hi = 100;
  std::optional<Output> best;
  while (lo <= hi) {
    const int q = (lo + hi) / 2;
    Output o = encode(q);
    if (!o.ok) return o;
    if (o.distance <= target) {
      best = o;
      hi = q - 1;
    } else {
      lo = q + 1;
    }
  }
  if (best) return *best;
  return encode(100);
}

inline double ratio(std::uint64_t a, std::uint64_t b) {
  return b == 0 ? std::nan("") : static_cast<double>(a) / static_cast<double>(b);
}

// Geometric mean of the finite, positive values.
struct GeoMean {
  double log_sum = 0;
  std::size_t count = 0;
  void add(double v) {
    if (std::isfinite(v) && v > 0) log_sum += std::log(v), ++count;
  }
  double value() const { return count ? std::exp(log_sum / static_cast<double>(count)) : std::nan(""); }
};

inline fs::path find_cjpeg(const fs::path& program) {
  if (const char* env = std::getenv("KELVANE_CJPEG")) return env;
  // The benchmark lives in <tree>/build/<preset>/bench/; the peers beside the tree's parent.
  std::error_code ec;
  for (fs::path dir = fs::weakly_canonical(program, ec).parent_path(); !dir.empty() && dir != dir.root_path();
       dir = dir.parent_path()) {
    const fs::path candidate = dir / "shared" / "peers" / "mozjpeg" / "cjpeg";
    if (fs::exists(candidate, ec)) return candidate;
  }
  return {};
}

// The engine's trace lines of the calls made while it is installed, echoed to stderr when asked.
struct TraceCapture {
  std::mutex lock;
  std::vector<std::string> lines;
  bool echo = false;

  static void sink(const char* line, void* context) {
    auto* self = static_cast<TraceCapture*>(context);
    if (self->echo) std::fprintf(stderr, "%s\n", line);
    const std::lock_guard<std::mutex> held(self->lock);
    self->lines.emplace_back(line);
  }
  std::vector<std::string> take() {
    const std::lock_guard<std::mutex> held(lock);
    return std::exchange(lines, {});
  }
};

// The cwebp settings of a near-lossless engine file, from the trace line the engine writes when it
// takes one ("-near_lossless" level, lossless "-m" and "-q"); none when the output is another file.
inline std::optional<std::vector<std::string>> near_lossless_setting(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    int level = 0, method = 0, quality = 0;
    if (std::sscanf(line.c_str(), "webp: near-lossless file taken: level %d, lossless method %d quality %d", &level,
                    &method, &quality) == 3)
      return std::vector<std::string>{"-near_lossless",       std::to_string(level), "-m", std::to_string(method), "-q",
                                      std::to_string(quality)};
  }
  return std::nullopt;
}

// Which parts of the table to measure (each costs peer encodes and butteraugli runs).
struct Parts {
  bool jpeg = true, webp = true, extreme = true;
};

inline int run(const std::vector<fs::path>& inputs, std::uint32_t extreme_format, const fs::path& program,
               const fs::path& keep_dir, Parts parts, bool echo_trace) {
  TraceCapture trace;
  trace.echo = echo_trace;
  kelvane_set_trace(&TraceCapture::sink, &trace);
  const fs::path cjpeg = find_cjpeg(program);
  const fs::path scratch =
      keep_dir.empty() ? fs::temp_directory_path() / ("kelvane-peers-" + std::to_string(getpid())) : keep_dir;
  fs::create_directories(scratch);
  if (cjpeg.empty()) std::fprintf(stderr, "no mozjpeg cjpeg found: the JPEG columns stay empty\n");
  std::printf(
      "JPEG: engine Smart against cjpeg; WebP: engine Smart against cwebp -m 6, each peer at the lowest quality "
      "no farther from the source (butteraugli), and cwebp -m 6 once at the engine's quality (@q; a near-lossless "
      "engine file: cwebp once at its near-lossless settings; a lossless one: cwebp -lossless -m 6 -q 70); Extreme "
      "against Smart in the --format output. CPU "
      "in ms; q -1: lossless or no quality.\n");
  std::printf(
      "%-26s | %8s %5s %3s %7s %8s %5s %3s %6s %5s %5s | %8s %5s %3s %7s %8s %5s %3s %6s %5s %5s %8s %6s "
      "%5s | %8s %5s %8s %5s %5s\n",
      "file", "jpeg", "dist", "q", "cpu", "cjpeg", "dist", "q", "cpu", "bytes", "cpu", "webp", "dist", "q", "cpu",
      "cwebp", "dist", "q", "cpu", "bytes", "cpu", "cwebp@q", "cpu", "x@q", "smart", "dist", "extreme", "dist",
      "ratio");
  GeoMean jpeg_bytes, jpeg_cpu, webp_bytes, webp_cpu, webp_cpu_at_q, extreme_bytes;
  std::size_t extreme_larger = 0;
  for (const fs::path& path : inputs) {
    std::ifstream f(path, std::ios::binary);
    const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(f)), {});
    const fs::path base = scratch / path.stem();
    // The source's pixels, exactly, as the peers' input and butteraugli's reference (over white).
    // cjpeg gets them over white, as the engine's JPEG has them; cwebp gets them with their alpha
    // (a PAM), as the engine's WebP keeps it: over white, a translucent picture is another, opaque
    // one, whose file has no alpha plane to code.
    const std::optional<Pixels> source = engine_pixels(data.data(), data.size(), base);
    const fs::path ppm = base.string() + ".source.ppm", png = base.string() + ".source.png";
    const fs::path pam = source && source->channels == 4 ? fs::path(base.string() + ".source.pam") : ppm;
    if (!source || !write_rgb_png(*source, png)) {
      std::printf("%-26s   not readable\n", path.filename().c_str());
      continue;
    }
    {
      std::ofstream o(ppm, std::ios::binary);
      o << "P6\n" << source->width << " " << source->height << "\n255\n";
      for (std::size_t i = 0; i < source->samples.size(); i += source->channels) {
        const std::uint32_t a = source->channels == 4 ? source->samples[i + 3] : 255;
        for (int c = 0; c < 3; ++c)
          o.put(static_cast<char>((source->samples[i + c] * a + 255 * (255 - a) + 127) / 255));
      }
    }
    if (pam != ppm) {
      std::ofstream o(pam, std::ios::binary);
      o << "P7\nWIDTH " << source->width << "\nHEIGHT " << source->height
        << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
      o.write(reinterpret_cast<const char*>(source->samples.data()),
              static_cast<std::streamsize>(source->samples.size()));
    }
    // One peer encode at a quality, measured: the command from `args_at`, the output's extension.
    const auto peer = [&](const std::vector<std::string>& args, const fs::path& out, bool webp, int q) {
      Output o;
      const Run e = run_command(args);
      if (!e.ok) return o;
      o.cpu_ms = e.cpu_ms;
      o.bytes = size_of(out);
      o.quality = q;
      const std::optional<fs::path> decoded = decoded_png(out, webp);
      o.distance = decoded ? distance(png, *decoded) : std::nan("");
      o.ok = std::isfinite(o.distance);
      return o;
    };
    const auto cjpeg_at = [&](int q) {
      const fs::path out = base.string() + ".cjpeg." + std::to_string(q) + ".jpg";
      return peer({cjpeg.string(), "-quality", std::to_string(q), "-outfile", out.string(), ppm.string()}, out, false,
                  q);
    };
    // cwebp -m 6 at a quality; quality -1 is its lossless file at the quality the engine's lossless and
    // palette files are coded at (libwebp's one-call lossless encode: 70).
    const auto cwebp_at = [&](int q) {
      const fs::path out = base.string() + ".cwebp." + std::to_string(q) + ".webp";
      std::vector<std::string> args = {"cwebp", "-quiet", "-m", "6", "-q", std::to_string(q < 0 ? 70 : q)};
      if (q < 0) args.insert(args.begin() + 1, "-lossless");
      args.insert(args.end(), {pam.string(), "-o", out.string()});
      return peer(args, out, true, q);
    };
    Output kj, mj, kw, cw, cq, ks, ke;
    if (parts.jpeg) {
      kj = engine_output(data, KELVANE_MODE_SMART, KELVANE_OUTPUT_JPEG, png, base.string() + ".smart.jpg");
      if (!cjpeg.empty() && kj.ok) mj = match_peer(cjpeg_at, kj.distance);
    }
    if (parts.webp) {
      trace.take();
      kw = engine_output(data, KELVANE_MODE_SMART, KELVANE_OUTPUT_WEBP, png, base.string() + ".smart.webp");
      const std::optional<std::vector<std::string>> near = near_lossless_setting(trace.take());
      // A lossless engine file (no quality) is set beside cwebp's lossless file.
      if (kw.ok) cw = kw.quality < 0 ? cwebp_at(-1) : match_peer(cwebp_at, kw.distance);
      // The one encode at the engine's choice: a near-lossless file is made again by cwebp at its
      // settings (the same bytes where the file carries no ICC profile).
      if (kw.ok && kw.quality < 0 && near) {
        const fs::path out = base.string() + ".cwebp.near.webp";
        std::vector<std::string> args = {"cwebp", "-quiet"};
        args.insert(args.end(), near->begin(), near->end());
        args.insert(args.end(), {pam.string(), "-o", out.string()});
        cq = peer(args, out, true, -1);
      } else if (kw.ok) {
        cq = cwebp_at(kw.quality);
      }
    }
    if (parts.extreme) {
      ks = engine_output(data, KELVANE_MODE_SMART, extreme_format, png, base.string() + ".keep.smart");
      ke = engine_output(data, KELVANE_MODE_EXTREME, extreme_format, png, base.string() + ".keep.extreme");
    }
    const double nan = std::nan("");
    const double jb = mj.ok ? ratio(kj.bytes, mj.bytes) : nan;
    const double jc = mj.ok ? kj.cpu_ms / mj.cpu_ms : nan;
    const double wb = cw.ok ? ratio(kw.bytes, cw.bytes) : nan;
    const double wc = cw.ok ? kw.cpu_ms / cw.cpu_ms : nan;
    const double wq = cq.ok ? kw.cpu_ms / cq.cpu_ms : nan;
    const double eb = parts.extreme ? ratio(ke.bytes, ks.bytes) : nan;
    jpeg_bytes.add(jb);
    jpeg_cpu.add(jc);
    webp_bytes.add(wb);
    webp_cpu.add(wc);
    webp_cpu_at_q.add(wq);
    extreme_bytes.add(eb);
    if (ke.bytes > ks.bytes) ++extreme_larger;
    std::string name = path.filename().string();
    if (name.size() > 26) name = name.substr(0, 25) + "~";
    const auto u = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
    std::printf(
        "%-26s | %8llu %5.2f %3d %7.0f %8llu %5.2f %3d %6.0f %5.3f %5.1f | %8llu %5.2f %3d %7.0f %8llu %5.2f "
        "%3d %6.0f %5.3f %5.1f %8llu %6.0f %5.1f | %8llu %5.2f %8llu %5.2f %5.3f\n",
        name.c_str(), u(kj.bytes), kj.distance, kj.quality, kj.cpu_ms, u(mj.bytes), mj.distance, mj.quality, mj.cpu_ms,
        jb, jc, u(kw.bytes), kw.distance, kw.quality, kw.cpu_ms, u(cw.bytes), cw.distance, cw.quality, cw.cpu_ms, wb,
        wc, u(cq.bytes), cq.cpu_ms, wq, u(ks.bytes), ks.distance, u(ke.bytes), ke.distance, eb);
    std::fflush(stdout);
  }
  std::printf(
      "geometric means: JPEG bytes %.3f, CPU %.2fx (%zu files); WebP bytes %.3f, CPU %.2fx, CPU against "
      "one cwebp -m 6 at the engine's quality %.2fx (%zu files); Extreme/Smart bytes %.3f, %zu files where "
      "Extreme is larger\n",
      jpeg_bytes.value(), jpeg_cpu.value(), jpeg_bytes.count, webp_bytes.value(), webp_cpu.value(),
      webp_cpu_at_q.value(), webp_bytes.count, extreme_bytes.value(), extreme_larger);
  kelvane_set_trace(nullptr, nullptr);
  if (keep_dir.empty()) fs::remove_all(scratch);
  return 0;
}

}  // namespace kelvane_bench_peers
