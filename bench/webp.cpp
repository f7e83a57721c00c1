// kelvane-webp: the engine's WebP output (Smart mode unless --mode says otherwise) beside
// `cwebp -q 75 -m 6` from the same libwebp, over files or folders. Both outputs are decoded and
// scored the same way (the WebP perceptual score against the decoded source), so the columns
// compare like with like: bytes, milliseconds, score, and the engine's chosen quality.
//
// usage: kelvane-webp [--mode smart|hifi|extreme] [--processors N] FILE_OR_FOLDER...
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/gamma.h"
#include "base/orientation.h"
#include "base/parallel.h"
#include "pipeline/decode.h"
#include "pipeline/pipeline.h"
#include "pipeline/webp_path.h"
#include "quality/quality.h"
#include "webp/webp_decode.h"
#include "webp/webp_encoder.h"

// Handed to posix_spawnp so that the child runs with this process's own environment.
extern char** environ;

namespace fs = std::filesystem;
using namespace kelvane;

namespace {

// A file that can't be opened gives empty bytes instead of an error; for an input, the failure
// then shows up at the decoding step in main.
Bytes read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Starts the program directly, without a shell, so a path with spaces stays one argument. A name
// without a slash is looked up in PATH. The pointers lead into the caller's strings, which outlive
// the call, and the list must end in null. True means a normal exit with status 0; a failed
// launch, another status or death by signal gives false.
bool run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The steady clock's starting point is arbitrary, so only the difference between two calls means
// anything.
double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Returns -1 when the output can't be decoded or scored. The grain map comes from the caller
// because it depends on the source alone and serves both outputs of an image.
double score_of(const RgbaImage& source, const quality::GrainMap& grain, const Bytes& webp) {
  auto decoded = webp_decode::decode_rgba(webp, Limits{});
  if (!decoded) return -1.0;
  auto score = quality::perceptual_score_webp(source, *decoded, grain);
  return score ? *score : -1.0;
}

}  // namespace

int main(int argc, char** argv) {
  QualityMode mode = QualityMode::smart();
  std::size_t processors = parallel::online_processors();
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--mode" && i + 1 < argc) {
      const std::string m = argv[++i];
      // Any word other than hifi or extreme selects smart, including a misspelt one.
      mode = m == "hifi"      ? QualityMode::high_fidelity()
             : m == "extreme" ? QualityMode::extreme()
                              : QualityMode::smart();
    } else if (a == "--processors" && i + 1 < argc) {
      processors = std::stoul(argv[++i]);
    } else if (fs::is_directory(a)) {
      // Takes the regular files directly inside the folder and does not descend into subfolders.
      for (const auto& e : fs::directory_iterator(a))
        if (e.is_regular_file()) inputs.push_back(e.path());
    } else {
      inputs.push_back(a);
    }
  }
  // Directory iteration has no defined order; sorting gives the table the same row order each
  // time.
  std::sort(inputs.begin(), inputs.end());
  // The process id keeps two runs at the same time from writing to the same output file.
  const fs::path tmp = fs::temp_directory_path() / ("kelvane-webp-" + std::to_string(getpid()) + ".webp");

  std::printf("%-34s %9s | %9s %8s %6s %4s | %9s %8s %6s\n", "file", "input", "ours", "ms", "score", "q", "cwebp", "ms",
              "score");
  std::uint64_t total_in = 0, total_ours = 0, total_ref = 0;
  double total_ours_ms = 0, total_ref_ms = 0, sum_ours_score = 0, sum_ref_score = 0;
  std::size_t count = 0;
  for (const auto& path : inputs) {
    const Bytes input = read_all(path);
    auto image = decode::decode(input, Limits{});
    if (!image) {
      std::printf("%-34s decode failed: %s\n", path.filename().c_str(), image.error().describe().c_str());
      continue;
    }
    // Orientation and gamma are settled before the grain map, the encoding and the scoring, so all
    // three work from the same pixels.
    if (image->exif_orientation) *image = apply_orientation(std::move(*image), *image->exif_orientation);
    normalize_png_gamma(*image);
    const auto grain = quality::grain_map(*image);

    CompressOptions options;
    options.mode = mode;
    options.output_format = OutputFormat::Webp;
    // The clock starts after reading and decoding, so this time covers only building the context
    // and compressing.
    double t0 = now_ms();
    auto ours = pipeline::compress_webp(
        pipeline::path_context(input, *image, options, pipeline::search_threads(processors, 1)), *image);
    const double ours_ms = now_ms() - t0;
    if (!ours) {
      std::printf("%-34s failed: %s\n", path.filename().c_str(), ours.error().describe().c_str());
      continue;
    }

    // This time spans the whole child process: launch, reading and decoding the input, encoding
    // and writing the output.
    t0 = now_ms();
    const bool ok = run({"cwebp", "-quiet", "-q", "75", "-m", "6", path.string(), "-o", tmp.string()});
    const double ref_ms = now_ms() - t0;
    // The temporary file is reused for each input, so it is read only after a successful run;
    // otherwise the result for an earlier image could be taken for this one.
    const Bytes ref = ok ? read_all(tmp) : Bytes{};

    const double ours_score = score_of(*image, grain, ours->data);
    const double ref_score = ok ? score_of(*image, grain, ref) : -1.0;
    // The dash stays when the engine reports no quality for its result.
    char q[8] = "-";
    if (ours->quality) std::snprintf(q, sizeof q, "%d", *ours->quality);
    std::printf("%-34s %9zu | %9zu %8.0f %6.4f %4s | %9zu %8.0f %6.4f\n", path.filename().c_str(), input.size(),
                ours->data.size(), ours_ms, ours_score, q, ref.size(), ref_ms, ref_score);
    // Reached only when the engine produced an output; images that failed to decode or compress
    // have already moved on and count in neither the totals nor the means.
    total_in += input.size();
    total_ours += ours->data.size();
    total_ref += ref.size();
    total_ours_ms += ours_ms;
    total_ref_ms += ref_ms;
    sum_ours_score += ours_score;
    sum_ref_score += ref_score;
    ++count;
  }
  std::error_code ec;
  // The error_code overload doesn't throw, so a file that was never written does no harm here.
  fs::remove(tmp, ec);
  // Guards the divisions below when no image got through. Sizes and times are sums, while each
  // score is a plain mean per image, so a small file weighs as much as a large one.
  if (count)
    std::printf("%-34s %9llu | %9llu %8.0f %6.4f %4s | %9llu %8.0f %6.4f\n", "total / mean score",
                static_cast<unsigned long long>(total_in), static_cast<unsigned long long>(total_ours), total_ours_ms,
                sum_ours_score / count, "", static_cast<unsigned long long>(total_ref), total_ref_ms,
                sum_ref_score / count);
  return 0;
}
