#include "pipeline/target_size.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "base/message.h"
#include "base/trace.h"
#include "quality/quality_search.h"

namespace kelvane::pipeline {
namespace {

EngineError unreachable(std::uint64_t max_bytes, std::uint64_t smallest) {
  return EngineError::unsupported(
      format_message("目标体积 {} 字节不可达：此图最低可压至 {} KB", max_bytes, (smallest + 1023) / 1024));
}

// The model's estimates, each quality's crops encoded once.
class Estimates {
 public:
  explicit Estimates(const SizeModel& model) : model_(model) {}

  Result<double> at(std::uint8_t quality) {
    if (known_[quality]) return *known_[quality];
    double bytes = 0.0;
    for (std::size_t i = 0; i < model_.scale.size(); ++i) {
      if (model_.scale[i] == 0.0) continue;  // a crop no cell of the picture is nearest to
      Result<std::uint64_t> crop = model_.crop_bytes(i, quality);
      if (!crop) return fail(std::move(crop.error()));
      bytes += model_.scale[i] * static_cast<double>(*crop);
    }
    ++probed_;
    known_[quality] = bytes;
    return bytes;
  }
  std::uint32_t probed() const { return probed_; }
  std::optional<double> known(std::uint8_t quality) const { return known_[quality]; }

 private:
  const SizeModel& model_;
  std::array<std::optional<double>, 101> known_{};
  std::uint32_t probed_ = 0;
};

// The measured ratios of full-size files to the model: at a quality, the ratio interpolated between
// the nearest measured qualities on either side, or the nearest one's beyond them; 1 before any.
class Corrections {
 public:
  void add(std::uint32_t quality, double ratio) { measured_[quality] = ratio; }
  double at(std::uint32_t quality) const {
    if (measured_.empty()) return 1.0;
    const auto above = measured_.lower_bound(quality);
    if (above == measured_.end()) return std::prev(above)->second;
    if (above->first == quality || above == measured_.begin()) return above->second;
    const auto below = std::prev(above);
    const double t = static_cast<double>(quality - below->first) / static_cast<double>(above->first - below->first);
    return below->second + t * (above->second - below->second);
  }

 private:
  std::map<std::uint32_t, double> measured_;
};

}  // namespace

SizeModel size_model(const RgbaImage& image, const std::vector<PixelRect>& crops, CropBytesAt crop_bytes,
                     std::size_t threads) {
  const std::vector<double> shares = crop_shares(image, crops, threads);
  SizeModel model;
  model.crop_bytes = std::move(crop_bytes);
  for (std::size_t i = 0; i < crops.size(); ++i) {
    const double crop_pixels = static_cast<double>(crops[i].width) * crops[i].height;
    model.scale.push_back(shares[i] * static_cast<double>(image.pixel_count()) / crop_pixels);
  }
  return model;
}

Result<TargetSizeChoice> modelled_target_size(std::uint64_t max_bytes, const SizeModel& model, const FullFileAt& full,
                                              FullEncodeBudget budget) {
  if (max_bytes == 0) return fail(EngineError::unsupported("目标体积不能为 0"));
  const auto began = std::chrono::steady_clock::now();
  Estimates estimate(model);
  std::optional<TargetSizeChoice> best;
  // Full-size files measure the model's error as ratios, which change across qualities far less
  // than the estimate's own error does (the crops' headers, the parts of the picture no crop stands
  // for).
  Corrections correct;
  std::uint32_t lo = 1, hi = 100;
  std::uint8_t files = 0;
  std::optional<std::uint64_t> lowest_size;  // quality 1's full-size file, once encoded
  std::string steps;
  const auto report = [&](const std::string& end) {
    if (!trace::enabled()) return;
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
    trace::emit("target size: model on " + std::to_string(model.scale.size()) + " crops, " +
                std::to_string(estimate.probed()) + " qualities; full size" + steps + end + ", " + std::to_string(ms) +
                " ms in all");
  };
  while (lo <= hi && files < budget.files) {
    // The highest quality in lo..hi the corrected model expects within the aim; lo when none is.
    // Once a file fits, the model is corrected near the answer and aims at the target itself.
    const double aim = (best ? 1.0 : MODEL_AIM) * static_cast<double>(max_bytes);
    std::uint32_t a = lo, b = hi;
    Result<double> at_lo = estimate.at(static_cast<std::uint8_t>(lo));
    if (!at_lo) return fail(std::move(at_lo.error()));
    if (correct.at(lo) * *at_lo <= aim) {
      // The qualities the model already knows bracket the answer (sizes grow with the quality).
      for (std::uint32_t q = lo + 1; q <= hi; ++q) {
        const std::optional<double> known = estimate.known(static_cast<std::uint8_t>(q));
        if (!known) continue;
        if (correct.at(q) * *known <= aim)
          a = q;
        else if (q - 1 < b)
          b = q - 1;
      }
      b = std::max(a, b);
      while (a < b) {
        const std::uint32_t mid = a + (b - a + 1) / 2;
        Result<double> e = estimate.at(static_cast<std::uint8_t>(mid));
        if (!e) return fail(std::move(e.error()));
        if (correct.at(mid) * *e <= aim)
          a = mid;
        else
          b = mid - 1;
      }
    }
    const auto quality = static_cast<std::uint8_t>(a);
    const auto started = std::chrono::steady_clock::now();
    Result<Bytes> file = full(quality);
    if (!file) return fail(std::move(file.error()));
    ++files;
    const std::uint64_t size = file->size();
    if (quality == 1) lowest_size = size;
    Result<double> modelled = estimate.at(quality);
    if (!modelled) return fail(std::move(modelled.error()));
    if (*modelled > 0.0) correct.add(quality, static_cast<double>(size) / *modelled);
    if (trace::enabled())
      steps.append(" q")
          .append(std::to_string(quality))
          .append(" ")
          .append(std::to_string(size))
          .append(" B in ")
          .append(std::to_string(
              std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                  .count()))
          .append(" ms");
    if (size <= max_bytes) {
      best = TargetSizeChoice{std::move(*file), quality, 0};
      lo = quality + 1u;
      if (!budget.climb || lo > hi || files >= budget.files) break;
      // Only a higher quality the corrected model expects to fit is worth another full-size file.
      Result<double> next = estimate.at(static_cast<std::uint8_t>(lo));
      if (!next) return fail(std::move(next.error()));
      if (correct.at(lo) * *next > static_cast<double>(max_bytes)) break;
    } else {
      if (quality == 1) break;
      hi = quality - 1u;
    }
  }
  if (!best) {
    // No file of the search fitted: the lowest quality's file is the answer, or the proof that the
    // target cannot be met.
    if (!lowest_size) {
      Result<Bytes> file = full(1);
      if (!file) return fail(std::move(file.error()));
      ++files;
      lowest_size = file->size();
      if (trace::enabled()) steps.append(" q1 ").append(std::to_string(file->size())).append(" B (last resort)");
      if (file->size() <= max_bytes) best = TargetSizeChoice{std::move(*file), 1, 0};
    }
    if (!best) {
      report(" -> unreachable");
      return fail(unreachable(max_bytes, *lowest_size));
    }
  }
  best->attempts = quality::add_attempts(files, estimate.probed());
  report(" -> q" + std::to_string(best->quality));
  return std::move(*best);
}

}  // namespace kelvane::pipeline
