#include "quality/quality_search.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "base/parallel.h"

namespace kelvane::quality {

namespace {

// The quality from which the JPEG candidates keep chroma at full resolution.
constexpr std::uint8_t FULL_CHROMA_QUALITY = 86;

struct Candidate {
  Bytes bytes;
  double score = 0.0;
};

// Bisects lo..hi for the lowest quality that reaches `target`, starting from the band's top
// candidate, which has already been built, passed and counted as the first attempt. Only the best
// candidate so far is kept; a losing candidate's bytes are dropped at once.
template <class Probe>
Result<BandResult> bisect(const Probe& probe, const QualityBand& band, Candidate top, double target) {
  std::uint8_t lo = band.min_quality;
  std::uint8_t hi = band.max_quality;
  Candidate best = std::move(top);
  std::uint8_t attempts = 1;
  while (lo < hi) {
    const std::uint8_t mid = static_cast<std::uint8_t>(lo + (hi - lo) / 2);
    Result<Candidate> c = probe(mid);
    if (!c) return fail(std::move(c.error()));
    attempts = add_attempts(attempts, 1);
    if (c->score >= target) {
      best = std::move(*c);
      hi = mid;
    } else {
      lo = static_cast<std::uint8_t>(mid + 1);
    }
  }
  return BandResult{best.score, std::move(best.bytes), hi, attempts};
}

BandResult single(Candidate c, std::uint8_t quality) { return BandResult{c.score, std::move(c.bytes), quality, 1}; }

}  // namespace

Result<QualityBand> quality_band(const QualityMode& mode) {
  switch (mode.tag) {
    case QualityTag::Smart: return QualityBand{0.93, 40, 90};
    case QualityTag::HighFidelity: return QualityBand{0.97, 70, 95};
    case QualityTag::Extreme: return QualityBand{0.88, 20, 75};
    case QualityTag::Custom: return QualityBand{0.0, mode.quality, mode.quality};
    case QualityTag::TargetSize: return QualityBand{0.0, 1, 100};
    case QualityTag::Lossless: break;
  }
  return fail(EngineError::unsupported(format_message("质量模式 {} 缺少质量带定义", debug_text(mode))));
}

Status validate_band(const QualityBand& band) {
  if (band.min_quality == 0 || band.min_quality > band.max_quality || band.max_quality > 100) {
    return fail(EngineError::unsupported(format_message("质量带非法：{}..={}", band.min_quality, band.max_quality)));
  }
  return {};
}

std::uint8_t add_attempts(std::uint8_t attempts, std::uint64_t more) {
  const std::uint64_t total = sat_add(attempts, more);
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(total, 255));
}

Result<BandResult> search_palette_band(const PaletteCandidateBuilder& build, const double& score_cell,
                                       const QualityBand& band) {
  if (auto ok = validate_band(band); !ok) return fail(ok.error());
  auto probe = [&](std::uint8_t q) -> Result<Candidate> {
    Result<Bytes> bytes = build(q);
    if (!bytes) return fail(std::move(bytes.error()));
    return Candidate{std::move(*bytes), score_cell};
  };
  Result<Candidate> top = probe(band.max_quality);
  if (!top) return fail(std::move(top.error()));
  // A one-quality band (Custom) is that quality whatever it scores; a top candidate that misses
  // the target is the best the band can do.
  if (band.min_quality == band.max_quality || top->score < band.target) {
    return single(std::move(*top), band.max_quality);
  }
  return bisect(probe, band, std::move(*top), band.target);
}

JpegProbeOptions jpeg_probe_options(std::uint8_t quality, bool flat) {
  JpegProbeOptions o;
  o.subsample_chroma = !flat && quality < FULL_CHROMA_QUALITY ? 1 : 0;
  o.smooth_tables = flat ? 0 : 1;
  o.trellis = 1;
  o.preserve_texture = 1;
  o.quality = quality;
  return o;
}

Result<BandResult> search_jpeg_band(const JpegCandidateContext& context, const JpegScoreFn& score,
                                    const QualityBand& band, const BandTolerance& tolerance) {
  if (auto ok = validate_band(band); !ok) return fail(ok.error());
  auto probe = [&](std::uint8_t q) -> Result<Candidate> {
    context.quality_cell = q;
    auto bytes = context.encode(context.reference, context.icc_profile, jpeg_probe_options(q, context.flat));
    if (!bytes) return fail(EngineError::encode(std::move(bytes.error())));
    Result<double> s = score(ByteView(*bytes));
    if (!s) return fail(std::move(s.error()));
    return Candidate{std::move(*bytes), *s};
  };
  Result<Candidate> top = probe(band.max_quality);
  if (!top) return fail(std::move(top.error()));
  if (band.min_quality == band.max_quality) return single(std::move(*top), band.max_quality);

  double target = band.target;
  const double s = top->score;
  if (s < target) {
    if (!tolerance.enabled) return single(std::move(*top), band.max_quality);
    double lowered = std::max(s - tolerance.margin, tolerance.floor);
    if (std::isnan(lowered)) lowered = s - tolerance.margin;
    // The floor itself is out of reach: the top quality is the best the band can do.
    if (lowered > s) return single(std::move(*top), band.max_quality);
    target = lowered;
  }
  return bisect(probe, band, std::move(*top), target);
}

Result<std::vector<QualityScore>> run_webp_search_threads(const WebpSearchWorker& worker, std::size_t threads,
                                                          const std::vector<std::uint8_t>& qualities) {
  // The WebP path always passes at least one thread; a zero would otherwise never advance.
  threads = std::max<std::size_t>(threads, 1);
  std::vector<QualityScore> out;
  out.reserve(qualities.size());
  std::vector<std::optional<Result<QualityScore>>> slots;
  for (std::size_t start = 0; start < qualities.size(); start += threads) {
    const std::size_t count = std::min(threads, qualities.size() - start);
    slots.assign(count, std::nullopt);
    const std::vector<std::exception_ptr> faults =
        parallel::run_scoped(count, [&](std::size_t i) { slots[i].emplace(worker(qualities[start + i])); });
    for (std::size_t i = 0; i < count; ++i) {
      if (faults[i] || !slots[i]) return fail(EngineError::encode("质量搜索线程 panic"));
      if (!*slots[i]) return fail(slots[i]->error());
      out.push_back(**slots[i]);
    }
  }
  return out;
}

}  // namespace kelvane::quality
