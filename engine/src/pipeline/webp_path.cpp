#include "pipeline/webp_path.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/heap_trim.h"
#include "base/icc.h"
#include "base/trace.h"
#include "pipeline/finish.h"
#include "pipeline/image_analysis.h"
#include "pipeline/target_size.h"
#include "webp/webp_decode.h"
#include "webp/webp_encoder.h"

namespace kelvane::pipeline {
namespace {

// How far Extreme's score aim stays below Smart's for the same picture (their base targets, 0.93
// and 0.88, are this far apart).
constexpr double EXTREME_GAP = 0.05;
constexpr std::uint64_t SMALL_IMAGE = 131'072;
constexpr std::uint64_t LOSSLESS_EDGY_LIMIT = 2'097'152;
constexpr std::uint64_t ALTERNATIVES_LIMIT = 8'388'608;
// From this size the lossless file is estimated on a quarter of the picture's tiles.
constexpr std::uint64_t MOSAIC_FROM = 1'048'576;
constexpr std::uint32_t MOSAIC_TILE = 64;
// A lossless or palette file is not made when libwebp's fastest lossless file of the picture is
// more than this many times the lossy file: the strongest lossless settings save far less than that.
constexpr std::uint64_t HOPELESS_LOSSLESS = 8;

constexpr std::uint8_t NEAR_LOSSLESS_LEVEL = 40;
// A palette or lossless file below this share of the lossy file's bytes outside its alpha plane at the
// band's lowest quality settles the run without the search: a lossy file at a higher quality takes
// more.
constexpr double PALETTE_BELOW_LOWEST = 0.95;
// The near-lossless file at libwebp's strongest settings is at least these shares of its quick forms
// at method 1, quality 10 and at method 3, quality 40 (the least measured: 0.600 over 38 corpus
// pictures, 0.713 up to SMALL_IMAGE pixels; and 0.866 over the 25 up to SMALL_IMAGE pixels).
constexpr double NEAR_LOSSLESS_LEAST_SHARE = 0.6;
constexpr double NEAR_LOSSLESS_LEAST_SHARE_M3 = 0.8;
// From LOSSLESS_SHARE_FROM pixels the quickest form is coded at quality 40 in place of 10, where
// libwebp adds its colour cache (left out up to quality 25) and a longer match search for a tenth
// more time. That takes it to within a few percent of the method-3 form (at most 1.12 of it over
// the corpus pictures and 1,300 sweep pictures of that size, 1.19 on a flat gradient, whose
// strongest file is larger still), so under this share it rules out only what the method-3 form
// would, without that encode (edge-taj-edge-prewitt: 0.91 G instructions). The strongest file was at
// least 0.855 of it over the corpus pictures of that size (brushes-dialog-simple), 0.82 over crops
// of the corpus photos, and 0.70 over grainy gradients of 64x64 to 360x340 pixels (amplitudes 1 to
// 127; the least at 128x64, amplitude 57, where the strongest settings find another transform: 0.73
// of the method-3 form there). Crops of the translucent wallpapers, whose patterns repeat further
// apart than the quick forms' match window, go lower for every form (0.53 of this one, 0.54 of the
// method-3 one, 0.39 of the quality-10 form). Smaller pictures went to 0.613 (a 31x31 palette
// picture) and keep the quality-10 form and its share.
constexpr double NEAR_LOSSLESS_LEAST_SHARE_Q40 = 0.68;
constexpr float NEAR_LOSSLESS_QUICK_QUALITY = 40;
// A small picture's lossless file is at least this share of libwebp's fastest lossless file of it
// from this many pixels on (the least measured over the 26 corpus pictures of 4096 to SMALL_IMAGE
// pixels: 0.735; below them a 32x32 palette picture's file is 0.11 of its fastest).
constexpr double LOSSLESS_LEAST_SHARE = 0.6;
constexpr std::uint64_t LOSSLESS_SHARE_FROM = 4096;

std::uint64_t pixels_of(const RgbaImage& image) { return std::uint64_t{image.width} * image.height; }

// A lossy output of `bytes` gives way to a lossless or near-lossless file smaller than this: up to
// three times as large, or 8 KiB larger.
std::uint64_t lossy_gives_way_below(std::uint64_t bytes) {
  return sat_add(std::max(sat_mul(3, bytes), sat_add(bytes, 8192)), 1);
}

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0); }

template <class T>
Result<T> encoded(webp_encoder::WebpResult<T> result) {
  if (!result) return fail(result.error().to_error());
  return std::move(*result);
}

std::optional<Bytes> output_icc(const DecodedImage& image, const CompressOptions& options) {
  if (options.strip_icc || !image.icc_profile || icc::is_standard_srgb(*image.icc_profile)) return std::nullopt;
  return image.icc_profile;
}

// Scores a file against the source image and logs (quality_cell, score).
Result<double> score_and_log(const Limits& limits, const RgbaImage& image, const quality::GrainMap& grain,
                             WebpSearchLog& log, const std::uint8_t& quality_cell, ByteView candidate) {
  auto decoded = webp_decode::decode_rgba(candidate, limits);
  if (!decoded) return fail(decoded.error());
  auto score = quality::perceptual_score_webp(image, *decoded, grain);
  if (!score) return score;
  log.append({quality_cell, *score});
  return score;
}

// A candidate's decoded pixels and scoring buffers, kept from one score to the next so that each
// score neither allocates nor faults in picture-sized buffers again. The decode writes every pixel
// and the score every plane it reads back, so nothing of one candidate reaches the next.
struct ScoreBuffers {
  Bytes file;  // a search probe's file, encoded into the buffer of the last one
  RgbaImage decoded;
  quality::ScoreScratch scratch;
};

// The score buffers of one call: a score borrows a set and gives it back, so there are never more
// sets than scores running at once.
class ScoreBufferPool {
 public:
  template <class Score>
  auto with_buffers(Score&& score) {
    std::unique_ptr<ScoreBuffers> buffers = take();
    auto result = score(*buffers);
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(buffers));
    return result;
  }

 private:
  std::unique_ptr<ScoreBuffers> take() {
    std::lock_guard lock(mutex_);
    if (free_.empty()) return std::make_unique<ScoreBuffers>();
    auto buffers = std::move(free_.back());
    free_.pop_back();
    return buffers;
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<ScoreBuffers>> free_;
};

// Scores a file against the prepared source in a set of buffers, its bands on `threads`.
Result<double> score_in(const quality::PreparedReference& reference, const quality::GrainMap& grain,
                        const Limits& limits, ByteView file, ScoreBuffers& buffers, std::size_t threads) {
  if (auto ok = webp_decode::decode_rgba_into(file, limits, buffers.decoded); !ok) return fail(ok.error());
  buffers.scratch.set_threads(threads);
  return quality::perceptual_score_webp(reference, buffers.decoded, grain, buffers.scratch);
}

// What every probe of one search shares.
struct SearchShared {
  const webp_encoder::LossySource& source;
  const quality::PreparedReference& reference;
  const Limits& limits;
  const quality::GrainMap& grain;
  WebpSearchLog& log;
  ScoreBufferPool& buffers;
  const FinalFileAt* final_file = nullptr;  // none: every probe is a search probe
};

// One probe: encode with the search configuration, decode, score (its bands on `threads`), log.
Result<QualityScore> search_probe(const SearchShared& shared, std::uint8_t quality, std::size_t threads = 1) {
  auto score = shared.buffers.with_buffers([&](ScoreBuffers& buffers) -> Result<double> {
    if (auto ok = webp_encoder::encode_search_into(shared.source, quality, buffers.file); !ok)
      return fail(ok.error().to_error());
    return score_in(shared.reference, shared.grain, shared.limits, buffers.file, buffers, threads);
  });
  if (!score) return fail(score.error());
  shared.log.append({quality, *score});
  return QualityScore{quality, *score};
}

Result<WebpSearchOutcome> search_band(const SearchShared& shared, const WebpBand& band, std::size_t threads);

// The guard's threshold when the top quality scored v: the target when v reaches it, else
// max(v - drop, floor); none when v is below that too (the top quality is then the answer).
std::optional<double> threshold_for(double v, const WebpBand& band) {
  if (v >= band.target) return band.target;
  const double relaxed = std::max(v - band.drop, band.floor);
  if (v < relaxed) return std::nullopt;
  return relaxed;
}

// Best logged score at a quality, minus infinity when there is none.
double best_logged(const std::vector<QualityScore>& log, std::uint8_t quality) {
  double best = -std::numeric_limits<double>::infinity();
  for (const auto& entry : log)
    if (entry.quality == quality && entry.score > best) best = entry.score;
  return best;
}

Result<PathOutput> compress_lossless(const PathContext& context, const DecodedImage& image,
                                     const std::optional<Bytes>& icc) {
  auto file = encoded(webp_encoder::encode(image, false, 0, icc));
  if (!file) return fail(file.error());
  return finish(context, {std::move(*file), ConcreteFormat::Webp, std::nullopt, std::nullopt, 1});
}

Result<PathOutput> compress_target_size(const PathContext& context, const DecodedImage& image,
                                        const std::optional<Bytes>& icc) {
  const std::uint64_t target = context.options.mode.max_bytes;
  if (target == 0) return fail(EngineError::unsupported("目标体积不能为 0"));
  // Every attempt is a final lossy file; the alpha plane is compressed only once for all of them.
  auto source = encoded(webp_encoder::LossySource::convert(image));
  if (!source) return fail(source.error());
  webp_encoder::LossyFiles files(*source, icc, context.threads);
  // The largest pictures bisect on a size model of their crops (see modelled_target_size): a
  // full-size encode at 100 Mpx takes several seconds on two cores, so the search there may encode
  // two at most, three up to THIRD_FILE_UP_TO pixels.
  if (const std::vector<PixelRect> crops = search_crops(image, context.threads); !crops.empty()) {
    std::vector<RgbaImage> pictures;
    for (const PixelRect& rect : crops) pictures.push_back(crop_of(image, rect));
    std::vector<std::optional<webp_encoder::LossySource>> converted(crops.size());
    const CropBytesAt crop_bytes = [&](std::size_t i, std::uint8_t quality) -> Result<std::uint64_t> {
      if (!converted[i]) {
        auto made = encoded(webp_encoder::LossySource::convert(pictures[i]));
        if (!made) return fail(made.error());
        converted[i].emplace(std::move(*made));
      }
      auto file =
          encoded(webp_encoder::encode_lossy(*converted[i], quality, icc, context.threads, image.pixel_count()));
      if (!file) return fail(file.error());
      return file->size();
    };
    auto chosen = modelled_target_size(
        target, size_model(image, crops, crop_bytes, context.threads),
        [&](std::uint8_t quality) { return encoded(files.at(quality)); },
        FullEncodeBudget{static_cast<std::uint8_t>(image.pixel_count() > THIRD_FILE_UP_TO ? 2 : 3), true});
    if (!chosen) return fail(chosen.error());
    return finish(context,
                  {std::move(chosen->bytes), ConcreteFormat::Webp, std::nullopt, chosen->quality, chosen->attempts});
  }
  auto best = encoded(files.at(1));
  if (!best) return fail(best.error());
  if (best->size() > target)
    return fail(EngineError::unsupported(
        format_message("目标体积 {} 字节不可达：此图最低可压至 {} KB", target, ceil_div(best->size(), 1024))));
  std::uint8_t lo = 1, hi = 100;
  std::uint8_t probes = 0;
  while (lo < hi && probes < 7) {
    const auto mid = static_cast<std::uint8_t>(lo + ceil_div(hi - lo, 2));
    auto file = encoded(files.at(mid));
    if (!file) return fail(file.error());
    ++probes;
    if (file->size() <= target) {
      best = std::move(file);
      lo = mid;
    } else {
      hi = static_cast<std::uint8_t>(mid - 1);
    }
  }
  return finish(context,
                {std::move(*best), ConcreteFormat::Webp, std::nullopt, lo, static_cast<std::uint8_t>(probes + 1)});
}

// The current output of the quality modes while the alternatives compete for it.
struct Current {
  Bytes data;
  std::optional<std::uint8_t> quality;  // set while the lossy file is the output
  std::optional<double> score;
  bool lossy = true;

  void replace(Bytes file, std::optional<double> new_score) {
    data = std::move(file);
    score = new_score;
    quality.reset();
    lossy = false;
  }
};

// The lossy file of the quality modes: the band search, the final file at the quality it finds and
// up to three corrections, with the quality and the attempts made.
struct LossyOutcome {
  ScoredFile file;
  std::uint8_t quality = 0;
  std::uint8_t attempts = 0;
  // The measure of the picture its scores were taken against, for the alternatives' scores.
  std::shared_ptr<const quality::PreparedReference> reference;
  // Set while `file` is the final file's preview (encode_lossy_preview: the same decoded pixels and
  // score): the source the file itself is encoded from when it is needed.
  std::shared_ptr<const webp_encoder::LossySource> pending;
};

// A large picture's search on crops of itself (see search_crops), each converted, measured and
// searched on its own, the most detailed first: the answer is the quality the most demanding crop
// needs. A later crop only raises it, so its band starts at the quality found so far. `logged`
// receives the probes of the crop that set the answer.
Result<WebpSearchOutcome> search_crops_band(const PathContext& context, const RgbaImage& image,
                                            const std::vector<PixelRect>& crops, const WebpBand& band,
                                            std::size_t threads, std::vector<QualityScore>& logged) {
  std::optional<WebpSearchOutcome> answer;
  std::uint8_t attempts = 0;
  for (const PixelRect& rect : crops) {
    // Crops are searched from the ends of the band: their probes are a small part of a large
    // picture's call (its final file and lossless alternative take most of it), and from a start
    // inside the band the corpus's 4096x4096 WebP settles at another crossing of its scores (q69 for
    // q64, a file 3 % larger).
    WebpBand rest = band;
    rest.start.reset();
    if (answer) {
      if (answer->quality >= band.highest) break;
      rest.lowest = answer->quality;
    }
    const RgbaImage crop = crop_of(image, rect);
    auto source = encoded(webp_encoder::LossySource::convert(crop));
    if (!source) return fail(source.error());
    const quality::PreparedReference reference(crop, std::max<std::size_t>(1, threads));
    const quality::GrainMap grain = quality::grain_map(crop, std::max<std::size_t>(1, threads));
    WebpSearchLog log;
    ScoreBufferPool buffers;
    auto found = search_band({*source, reference, context.options.limits, grain, log, buffers}, rest, threads);
    if (!found) return fail(found.error());
    attempts = quality::add_attempts(attempts, found->attempts);
    if (!answer || found->quality > answer->quality) {
      answer = *found;
      logged = log.entries();
    }
  }
  answer->attempts = attempts;
  return *answer;
}

// `reuse` gives the converted source and the reference when an earlier run kept them; with `keep`
// this run leaves them there, with the decoded pixels of its final file. With `defer` (never with
// `keep`) a translucent picture's final files are previews, and the outcome is pending; a preview at
// the band's lowest quality already made (`lowest_preview`) serves as that quality's, and as an
// opaque picture's final file there.
Result<LossyOutcome> lossy_output(const PathContext& context, const RgbaImage& image, const std::optional<Bytes>& icc,
                                  const quality::GrainMap& grain, const WebpBand& band, std::size_t threads,
                                  WebpReuse& reuse, bool keep, bool defer, std::optional<Bytes> lowest_preview) {
  const CompressOptions& options = context.options;
  // Every search probe, the final file and its corrections are encoded from one conversion of the
  // image and scored against one measure of it.
  std::shared_ptr<const webp_encoder::LossySource> converted = reuse.source;
  if (!converted) {
    auto made = encoded(webp_encoder::LossySource::convert(image));
    if (!made) return fail(made.error());
    converted = std::make_shared<const webp_encoder::LossySource>(std::move(*made));
  }
  const webp_encoder::LossySource& source = *converted;
  const bool preview = defer && !keep && source.has_alpha();
  std::shared_ptr<const quality::PreparedReference> measured = reuse.reference;
  if (!measured)
    measured = std::make_shared<const quality::PreparedReference>(image, std::max<std::size_t>(1, context.threads));
  const quality::PreparedReference& reference = *measured;
  // The final files keep no buffers between their scores: a kept decoded picture would sit beside
  // the next method-6 encode, whose alpha coding is the call's largest allocation.
  reuse.decoded.reset();
  webp_encoder::LossyFiles files(source, icc, context.threads);
  auto lossy_at = [&](std::uint8_t quality, ScoreBuffers& buffers, bool keep_decoded) -> Result<ScoredFile> {
    reuse.decoded.reset();
    auto file = [&]() -> Result<Bytes> {
      // An opaque picture's preview is its final file (the plane's settings are all it leaves out),
      // but for the profile.
      if (quality == band.lowest && lowest_preview && (preview || !source.has_alpha())) {
        Bytes made = *std::exchange(lowest_preview, std::nullopt);
        if (preview || !icc || icc->empty()) return made;
        return encoded(webp_encoder::embed_icc(made, *icc));
      }
      return encoded(preview ? webp_encoder::encode_lossy_preview(source, quality, context.threads)
                             : files.at(quality));
    }();
    if (!file) return fail(file.error());
    auto score = score_in(reference, grain, options.limits, *file, buffers, std::max<std::size_t>(1, context.threads));
    if (!score) return fail(score.error());
    if (keep_decoded) reuse.decoded.emplace(WebpReuse::Decoded{*file, std::move(buffers.decoded)});
    return ScoredFile{std::move(*file), *score};
  };
  auto final_at = [&](std::uint8_t quality) -> Result<ScoredFile> {
    ScoreBuffers fresh;
    return lossy_at(quality, fresh, keep);
  };
  // The search's probe buffers, freed when it ends.
  std::optional<ScoreBufferPool> search_buffers(std::in_place);
  // A final file the search made to close on (see WebpBand::final_closes), with its quality. It is
  // scored in the search's buffers, and its decoded pixels are not kept while the search may go on.
  std::optional<std::pair<std::uint8_t, ScoredFile>> made;
  const FinalFileAt final_file_at = [&](std::uint8_t quality) -> Result<double> {
    auto file = search_buffers->with_buffers(
        [&](ScoreBuffers& buffers) -> Result<ScoredFile> { return lossy_at(quality, buffers, false); });
    if (!file) return fail(file.error());
    made.emplace(quality, std::move(*file));
    return made->second.score;
  };

  // The probes' scores of the search whose answer is kept, for the corrections below.
  std::vector<QualityScore> logged;
  Result<WebpSearchOutcome> outcome = [&]() -> Result<WebpSearchOutcome> {
    const std::vector<PixelRect> crops = webp_search_crops(image, std::max<std::size_t>(1, context.threads));
    if (crops.empty()) {
      WebpSearchLog log;
      auto found =
          search_band({source, reference, options.limits, grain, log, *search_buffers, &final_file_at}, band, threads);
      logged = log.entries();
      return found;
    }
    return search_crops_band(context, image, crops, band, threads, logged);
  }();
  search_buffers.reset();
  if (!outcome) return fail(outcome.error());
  std::uint8_t q = outcome->quality;
  std::uint8_t attempts = outcome->attempts;
  const bool closed_on_final = made && made->first == q;
  if (trace::enabled()) {
    std::string probes;
    for (const QualityScore& entry : logged) probes += format_message(" q{} {}", entry.quality, entry.score);
    trace::emit(format_message("webp: search of {}..{} found q{}:{}{}", band.lowest, band.highest, q, probes,
                               closed_on_final ? format_message(", final file q{} {}", q, made->second.score) : ""));
  }

  Result<ScoredFile> final_file = [&]() -> Result<ScoredFile> {
    if (!closed_on_final) return final_at(q);
    if (keep) {
      ScoreBuffers fresh;
      if (auto ok = webp_decode::decode_rgba_into(made->second.data, options.limits, fresh.decoded); !ok)
        return fail(ok.error());
      reuse.decoded.emplace(WebpReuse::Decoded{made->second.data, std::move(fresh.decoded)});
    }
    return std::move(made->second);
  }();
  made.reset();
  if (!final_file) return fail(final_file.error());
  // A final file the search closed on counts among its attempts.
  if (!closed_on_final) attempts = quality::add_attempts(attempts, 1);

  // Correction: the search scored method-4 probes; the final method-6 file may land lower.
  if (const std::optional<double> goal = outcome->threshold) {
    const double accept = *goal - 0.015;
    for (int round = 0; round < 3 && final_file->score < accept && q < band.highest; ++round) {
      const std::uint8_t next = webp_correction_quality(logged, q, final_file->score, *goal, band.highest);
      auto corrected = final_at(next);
      if (!corrected) return fail(corrected.error());
      final_file = std::move(corrected);
      q = next;
      attempts = quality::add_attempts(attempts, 1);
    }
  }

  if (keep) reuse.source = converted;
  if (keep) reuse.reference = measured;
  return LossyOutcome{std::move(*final_file), q, attempts, std::move(measured),
                      preview ? std::move(converted) : nullptr};
}

// libwebp's fastest lossless file's size, worked out once per picture and kept in `measures`: of a
// quarter of its tiles, scaled up, above SMALL_IMAGE pixels; of the whole picture up to it.
double fast_lossless_estimate(const DecodedImage& image, WebpReuse::Measures& measures) {
  if (!measures.fast_lossless) {
    if (pixels_of(image) > SMALL_IMAGE) {
      const std::optional<RgbaImage> mosaic = webp_lossless_sample(image);
      const RgbaImage& sample = mosaic ? *mosaic : image;
      auto size = webp_encoder::fast_lossless_size(sample);
      measures.fast_lossless = size ? static_cast<double>(*size) * static_cast<double>(pixels_of(image)) /
                                          static_cast<double>(pixels_of(sample))
                                    : 0.0;
    } else {
      auto size = webp_encoder::fast_lossless_size(image);
      measures.fast_lossless = size ? static_cast<double>(*size) : 0.0;
    }
  }
  return *measures.fast_lossless;
}

// Whether the lossless file's floor is worked out for a picture: above ALTERNATIVES_LIMIT pixels, where
// the lossless file is the one alternative, up to QUICK_LOSSLESS_ABOVE, where the file takes libwebp's
// quick settings and costs little beside the band's (a 48 Mpx enlargement of symbolic-l.webp, whose
// quick file is no larger than its floor lets it be, paid 14 % more time and 70 MB more memory).
bool lossless_floored(std::uint64_t pixels) {
  return pixels > ALTERNATIVES_LIMIT && pixels <= webp_encoder::QUICK_LOSSLESS_ABOVE;
}

// The floor of the lossless file (webp_lossless_floor), worked out once per picture and kept in
// `measures`.
double lossless_floor(const DecodedImage& image, WebpReuse::Measures& measures) {
  if (!measures.lossless_floor) measures.lossless_floor = webp_lossless_floor(image);
  return *measures.lossless_floor;
}

// Whether the lossless file of a picture lossless_floored cannot come out below `below` bytes: its
// floor is at least that. The trace tells when it is.
bool lossless_out_of_reach(const DecodedImage& image, WebpReuse::Measures& measures, std::uint64_t below) {
  const double floor = lossless_floor(image, measures);
  const bool out = floor >= static_cast<double>(below);
  if (out && trace::enabled())
    trace::emit(format_message("webp: lossless file left unmade: floor of {} B, limit {} B", floor, below));
  return out;
}

// The near-lossless file's part in a small picture's output: it, or else the lossless file, replaces
// the current output below the size a lossless file replaces it at (a lossy output may give way to
// one up to three times as large, or 8 KiB larger), and the near-lossless file takes part only below
// that and below the lossless file. On a picture of more than a few colours the fastest lossless
// file tells first when it cannot get there (it is measured once per picture and mostly is already),
// then its stand-in where that may decide, then the quick forms.
void near_lossless_stage(const PathContext& context, const DecodedImage& image, const std::optional<Bytes>& icc,
                         const quality::PreparedReference& reference, WebpReuse::Measures& measures, Current& current,
                         std::optional<Bytes> lossless) {
  const Limits& limits = context.options.limits;
  const quality::GrainMap& grain = measures.grain;
  const std::uint64_t now = current.data.size();
  const std::uint64_t replaces_below = current.lossy ? lossy_gives_way_below(now) : now;
  const std::uint64_t limit = lossless ? std::min<std::uint64_t>(replaces_below, lossless->size()) : replaces_below;
  const bool bounded = !measures.few_colours && pixels_of(image) >= LOSSLESS_SHARE_FROM;
  const bool out_of_reach = bounded && near_lossless_out_of_reach(fast_lossless_estimate(image, measures), limit);
  if (out_of_reach && trace::enabled())
    trace::emit(format_message("webp: near-lossless file left unmade: fastest lossless file of {} B, limit {} B",
                               *measures.fast_lossless, limit));
  const bool ruled_out = out_of_reach || (bounded && near_lossless_ruled_out_by_stand_in(
                                                         image, NEAR_LOSSLESS_LEVEL, *measures.fast_lossless, limit));
  std::optional<ScoredFile> near;
  if (!ruled_out && near_lossless_may_win(image, reference, grain, limits, NEAR_LOSSLESS_LEVEL, limit))
    if (auto file = webp_encoder::encode_near_lossless(image, NEAR_LOSSLESS_LEVEL, icc))
      near = accept_near_lossless(reference, grain, limits, std::move(*file));
  std::optional<std::pair<Bytes, std::optional<double>>> candidate;
  const bool near_taken = near && (!lossless || near->data.size() < lossless->size());
  if (near_taken)
    candidate.emplace(std::move(near->data), near->score);
  else if (lossless)
    candidate.emplace(std::move(*lossless), std::nullopt);
  if (candidate && image.source_format == InputFormat::WebP &&
      static_cast<double>(candidate->first.size()) >= 0.98 * static_cast<double>(context.input.size()))
    candidate.reset();
  if (candidate && candidate->first.size() < replaces_below) {
    if (near_taken && trace::enabled())
      trace::emit(format_message("webp: near-lossless file taken: level {}, lossless method {} quality {}, {} B",
                                 NEAR_LOSSLESS_LEVEL, webp_encoder::NEAR_LOSSLESS_METHOD,
                                 webp_encoder::NEAR_LOSSLESS_QUALITY, candidate->first.size()));
    current.replace(std::move(candidate->first), candidate->second);
  }
}

// The palette file (when `palette_wanted`) and the lossless file (when `lossless_wanted`) of a run,
// made unless `reuse` holds them: the palette file (none when not made) and the lossless file where
// it is no larger than the palette file (none otherwise).
std::pair<const ScoredFile*, const Bytes*> make_alternatives(const DecodedImage& image, const std::optional<Bytes>& icc,
                                                             WebpReuse& reuse, bool lossless_wanted,
                                                             bool palette_wanted) {
  const WebpReuse::Measures& measures = *reuse.measures;
  if (palette_wanted && !reuse.palette)
    reuse.palette.emplace(palette_webp_candidate(*reuse.reference, icc, measures.grain, measures.steps));
  if (lossless_wanted && !reuse.lossless) {
    auto file = webp_encoder::encode(image, false, 0, icc);
    reuse.lossless.emplace(file ? std::optional<Bytes>(std::move(*file)) : std::nullopt);
  }
  const ScoredFile* palette = palette_wanted && *reuse.palette ? &**reuse.palette : nullptr;
  const Bytes* lossless = lossless_wanted && *reuse.lossless ? &**reuse.lossless : nullptr;
  if (lossless && palette && lossless->size() > palette->data.size()) lossless = nullptr;
  return {palette, lossless};
}

// The output of a run whose palette or lossless file comes out below PALETTE_BELOW_LOWEST of what
// the lossy file takes at the band's lowest quality (its bytes outside the alpha plane there), so
// that it replaces any lossy file the search could settle on: the smaller of the two (the lossless
// file on a tie), then the near-lossless stage, as the run would end with the lossy file made. None
// where neither is that small, or where the fastest lossless file leaves their part against the
// lossy file open (see compress_quality; its bounds hold for every lossy file from that size up);
// the files, the lossless file's estimate, the converted source and the reference stay in `reuse`
// for the run, and the lowest quality's preview, once encoded, in `lowest_preview`. Without
// `palette_wanted` (a picture above ALTERNATIVES_LIMIT, whose run makes no palette file) only the
// lossless file takes part, and the reference is left for the search to measure; on a picture of
// few colour changes the plain form may then show the lossless file below both lowest-quality
// files before the source is converted (see PLAIN_FORM_LEAST_SHARE), and the run ends with it.
Result<std::optional<PathOutput>> settle_without_search(const PathContext& context, const DecodedImage& image,
                                                        const std::optional<Bytes>& icc, WebpReuse& reuse,
                                                        const WebpBand& band, bool lossless_wanted, bool palette_wanted,
                                                        bool near_lossless_mode, std::optional<Bytes>& lowest_preview) {
  const std::uint64_t pixels = pixels_of(image);
  WebpReuse::Measures& measures = *reuse.measures;
  // Whether `best` bytes lie below what any lossy file of the run takes, `colour` bytes being its
  // colour data at the band's lowest quality (see PALETTE_BELOW_LOWEST), and its alpha plane's chunk
  // at least ALPHA_PLANE_LEAST_SHARE of the plane's stand-in. The stand-in is coded once, and only as
  // far as it decides: its codings stop at the first one below the size the settle needs of it.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> stand_in;  // its size, and the size it stopped below
  auto below_lossy = [&](std::optional<std::uint64_t> best, double colour) -> Result<bool> {
    if (!best) return false;
    const double rest = static_cast<double>(*best) - PALETTE_BELOW_LOWEST * colour;
    if (rest < 0.0) return true;
    if (!reuse.source || !reuse.source->has_alpha() || pixels < webp_encoder::STRONGEST_ALPHA_FROM) return false;
    const auto needed = static_cast<std::uint64_t>(std::floor(rest / ALPHA_PLANE_LEAST_SHARE)) + 1;
    if (!stand_in) {
      auto size = encoded(webp_encoder::alpha_plane_stand_in_size(image, needed));
      if (!size) return fail(size.error());
      stand_in.emplace(*size, needed);
      if (trace::enabled())
        trace::emit(format_message("webp: alpha plane stand-in of {} B, {} the {} B the settle needs", *size,
                                   *size < needed ? "below" : "at least", needed));
    }
    const auto [size, stopped_below] = *stand_in;
    // A stand-in cut short is known only to lie below where it stopped, which decides nothing.
    if (size < stopped_below) return false;
    return size >= ALPHA_PLANE_FLOOR_FROM && size >= needed;
  };
  // The palette file is made from the reference; a lossless file alone is made before the source is
  // converted, so that libwebp's lossless coding of a large picture does not hold the converted
  // planes beside its own buffers.
  auto converted = [&]() -> Status {
    if (palette_wanted) return reuse.prepare(context.threads);
    if (!reuse.source) {
      auto made = encoded(webp_encoder::LossySource::convert(image));
      if (!made) return fail(made.error());
      reuse.source = std::make_shared<const webp_encoder::LossySource>(std::move(*made));
    }
    return {};
  };
  if (palette_wanted)
    if (auto ready = converted(); !ready) return fail(ready.error());
  // Where no bound on the fastest lossless file applies, the palette and lossless files are made
  // whatever the lossy file's size: first, and the lowest quality's file is encoded only where they
  // come out below PALETTE_BELOW_LOWEST of its quick stand-in (quick_preview_size). A settle this
  // leaves out costs time, never bytes: the run then searches as it would have.
  const bool bounded = (!measures.few_colours && pixels > SMALL_IMAGE) ||
                       (lossless_wanted && pixels <= SMALL_IMAGE && pixels >= LOSSLESS_SHARE_FROM);
  // The run's output once its lossless or palette file (`best` bytes) is below the lossy file's
  // bound (`bound`, a description for the trace).
  auto settled = [&](bool lossless_taken, const ScoredFile* palette, std::uint64_t best,
                     const std::string& bound) -> Result<std::optional<PathOutput>> {
    if (trace::enabled())
      trace::emit(format_message("webp: search left unrun: {} file of {} B below {}",
                                 lossless_taken ? "lossless" : "palette", best, bound));
    std::optional<Bytes> lossless = lossless_wanted ? *reuse.lossless : std::nullopt;
    Current current{lossless_taken ? *lossless : palette->data, std::nullopt,
                    lossless_taken ? std::nullopt : std::optional<double>(palette->score), false};
    if (near_lossless_mode && pixels <= SMALL_IMAGE)
      near_lossless_stage(context, image, icc, *reuse.reference, measures, current, std::move(lossless));
    return std::optional<PathOutput>(
        finish(context, {std::move(current.data), ConcreteFormat::Webp, current.score, std::nullopt, 1}));
  };
  if (!bounded) {
    // On a picture lossless_floored the lossless file is made only once the quick stand-in leaves its
    // floor (worked out first, on an eighth of the rows) below the size that settles the run: the
    // file takes seconds on a large picture whose lossy file it never beats (symbolic-l.webp,
    // 16.8 Mpx: a lossless file of 2.9 MB against a lossy output of 135 kB). Left out, it may still be
    // made after the search, where its floor is held against the lossy file. A floor of 0 cannot
    // rule the file out: the file is then made first, before the conversion, as where no floor is
    // worked out (so that its coding does not hold the converted planes beside its own buffers).
    const bool floored = !palette_wanted && lossless_wanted && !reuse.lossless && lossless_floored(pixels) &&
                         lossless_floor(image, measures) > 0.0;
    std::pair<const ScoredFile*, const Bytes*> files{};
    if (!floored) files = make_alternatives(image, icc, reuse, lossless_wanted, palette_wanted);
    // A lossless file alone, of a picture of few colour changes, below what the plain form allows
    // (see PLAIN_FORM_LEAST_SHARE): the source is left unconverted.
    if (const Bytes* lossless = files.second;
        !palette_wanted && lossless && band.lowest == PLAIN_FORM_QUALITY &&
        opaque_change_share(image, PLAIN_FORM_MOST_CHANGES) <= PLAIN_FORM_MOST_CHANGES) {
      auto plain = encoded(webp_encoder::plain_quick_size(image, band.lowest));
      if (!plain) return fail(plain.error());
      if (static_cast<double>(lossless->size()) <
          PALETTE_BELOW_LOWEST * PLAIN_FORM_LEAST_SHARE * static_cast<double>(*plain))
        return settled(
            true, nullptr, lossless->size(),
            format_message("{} of the {} B of the plain q{} form", PLAIN_FORM_LEAST_SHARE, *plain, band.lowest));
    }
    if (auto ready = converted(); !ready) return fail(ready.error());
    // A plane the sampled transparency missed would sit uncompressed in the preview through the
    // search of a picture this large.
    if (!palette_wanted && reuse.source->has_alpha()) return std::optional<PathOutput>();
    auto quick = encoded(webp_encoder::quick_preview_size(*reuse.source, band.lowest));
    if (!quick) return fail(quick.error());
    const auto settles_below =
        static_cast<std::uint64_t>(std::ceil(PALETTE_BELOW_LOWEST * static_cast<double>(*quick)));
    if (floored) {
      if (lossless_out_of_reach(image, measures, settles_below)) return std::optional<PathOutput>();
      files = make_alternatives(image, icc, reuse, lossless_wanted, palette_wanted);
    }
    const auto [palette, lossless] = files;
    const std::optional<std::uint64_t> best = lossless  ? std::optional(lossless->size())
                                              : palette ? std::optional(palette->data.size())
                                                        : std::nullopt;
    auto below = below_lossy(best, static_cast<double>(*quick));
    if (!below) return fail(below.error());
    if (!*below) return std::optional<PathOutput>();
  }
  if (auto ready = converted(); !ready) return fail(ready.error());
  auto lowest = encoded(webp_encoder::encode_lossy_preview(*reuse.source, band.lowest, context.threads));
  if (!lowest) return fail(lowest.error());
  const std::uint64_t least = webp_encoder::size_outside_alpha(*lowest);
  lowest_preview = std::move(*lowest);
  if (!measures.few_colours && pixels > SMALL_IMAGE) {
    if (fast_lossless_estimate(image, measures) > static_cast<double>(HOPELESS_LOSSLESS) * static_cast<double>(least))
      return std::optional<PathOutput>();
  }
  if (lossless_wanted && pixels <= SMALL_IMAGE && pixels >= LOSSLESS_SHARE_FROM) {
    const std::uint64_t wins_below = near_lossless_mode ? lossy_gives_way_below(least) : least;
    if (LOSSLESS_LEAST_SHARE * fast_lossless_estimate(image, measures) >= static_cast<double>(wins_below))
      return std::optional<PathOutput>();
  }
  auto [palette, taken] = make_alternatives(image, icc, reuse, lossless_wanted, palette_wanted);
  const bool lossless_taken = taken != nullptr;
  // Neither file made: nothing to settle on.
  if (!lossless_taken && !palette) return std::optional<PathOutput>();
  const std::uint64_t best = lossless_taken ? (*reuse.lossless)->size() : palette->data.size();
  auto below = below_lossy(best, static_cast<double>(least));
  if (!below) return fail(below.error());
  if (!*below) return std::optional<PathOutput>();
  const bool by_plane = static_cast<double>(best) >= PALETTE_BELOW_LOWEST * static_cast<double>(least);
  return settled(lossless_taken, palette, best,
                 by_plane ? format_message("the {} B of q{} and {} of the {} B of its alpha plane's stand-in", least,
                                           band.lowest, ALPHA_PLANE_LEAST_SHARE, stand_in->first)
                          : format_message("the {} B of q{}", least, band.lowest));
}

// The pixel at `x` of an RGBA row as one word: two pixels are alike where their words are equal.
std::uint32_t pixel_word(const std::uint8_t* row, std::size_t x) {
  std::uint32_t word;
  std::memcpy(&word, row + 4 * x, 4);
  return word;
}

// How many pixels of a `width`-pixel row, from its second on, differ from their left or upper
// neighbour; `above` is the row above it.
std::uint64_t unlike_in_row(const std::uint8_t* row, const std::uint8_t* above, std::size_t width) {
  std::uint64_t unlike = 0;
  for (std::size_t x = 1; x < width; ++x) {
    const std::uint32_t here = pixel_word(row, x);
    unlike += static_cast<std::uint64_t>(here != pixel_word(row, x - 1)) |
              static_cast<std::uint64_t>(here != pixel_word(above, x));
  }
  return unlike;
}

}  // namespace

double opaque_change_share(const RgbaImage& image, double stop_above) {
  const std::uint64_t w = image.width, h = image.height;
  if (w < 2 || h < 2 || image.rgba.size() / 4 / w < h) return 1.0;
  const std::uint64_t counted = (w - 1) * (h - 1);
  const double most = stop_above * static_cast<double>(counted);
  // With every alpha byte at 255, two pixels have one colour where their words are equal.
  constexpr std::uint8_t ALPHA_BYTES[4] = {0, 0, 0, 255};
  std::uint32_t alpha_mask;
  std::memcpy(&alpha_mask, ALPHA_BYTES, 4);
  auto opaque_row = [&](const std::uint8_t* row) {
    std::uint32_t opaque = alpha_mask;
    for (std::uint64_t x = 0; x < w; ++x) opaque &= pixel_word(row, x);
    return opaque == alpha_mask;
  };
  const std::uint8_t* above = image.rgba.data();
  if (!opaque_row(above)) return 1.0;
  std::uint64_t changed = 0;
  for (std::uint64_t y = 1; y < h; ++y) {
    const std::uint8_t* row = above + 4 * w;
    if (!opaque_row(row)) return 1.0;
    changed += unlike_in_row(row, above, w);
    if (static_cast<double>(changed) > most) break;
    above = row;
  }
  return static_cast<double>(changed) / static_cast<double>(counted);
}

namespace {

Result<PathOutput> compress_quality(const PathContext& context, const DecodedImage& image,
                                    const std::optional<Bytes>& icc, WebpReuse& reuse, bool shared) {
  const CompressOptions& options = context.options;
  const std::uint64_t pixels = pixels_of(image);
  if (!reuse.measures)
    reuse.measures = WebpReuse::Measures{oklab_step_fraction(image),
                                         sampled_colors_at_most(image, 4096),
                                         sampled_transparency(image),
                                         quality::grain_map(image, std::max<std::size_t>(1, context.threads)),
                                         std::nullopt,
                                         std::nullopt};
  const double e = reuse.measures->steps;
  const bool smooth = e < 0.003;
  const bool few_colours = reuse.measures->few_colours;
  const double transparency = reuse.measures->transparency;
  const quality::GrainMap& grain = reuse.measures->grain;
  WebpBand band = webp_quality_band(options.mode, smooth, grain.has_grain(), few_colours, transparency);
  band.lowest_first = band.halve_when_stuck && (pixels <= SMALL_IMAGE || few_colours);
  band.step_down = band.halve_when_stuck && !band.lowest_first;
  band.above_start_first = band.step_down;
  band.final_closes = band.step_down;
  band.above_deep_lowest = band.lowest_first;
  band.lowest_before_start = band.lowest_first;
  band.final_first_at_lowest = band.lowest_first && !few_colours;

  auto threads = webp_search_threads(context.threads, pixels, options.limits.max_memory_bytes);
  if (!threads) return fail(threads.error());
  if (band.lowest == 0 || band.highest < band.lowest || band.highest > 100)
    return fail(EngineError::unsupported(format_message("质量带非法：{}..={}", band.lowest, band.highest)));

  const bool lossless_wanted = pixels <= SMALL_IMAGE || few_colours || (e >= 0.01 && pixels <= LOSSLESS_EDGY_LIMIT);
  const bool alternatives = pixels <= ALTERNATIVES_LIMIT;
  const bool near_lossless_mode = options.mode.tag == QualityTag::Smart || options.mode.tag == QualityTag::HighFidelity;
  // The lossy file's buffers are kept for the caller only when nothing is left to work out after it.
  const bool keep = shared && !(lossless_wanted && !reuse.lossless) && !(alternatives && !reuse.palette) &&
                    !(near_lossless_mode && pixels <= SMALL_IMAGE);
  // Whether a palette file is worked out for the picture.
  auto palette_tried = [&] { return e >= 0.01 || transparency >= 0.3 || sampled_colors_at_most(image, 50'000); };
  // A translucent picture's final lossy file is mostly its alpha plane's strongest-effort coding; where
  // a palette file may replace it, the file is settled on its preview and made only when it is the
  // output or a decision needs its exact size (not in High fidelity, whose palette test reads the
  // score of whichever file it replaces). Not from MOSAIC_FROM pixels: there the source's planes and
  // the preview's raw alpha would sit beside the alternatives' largest allocations, and every such
  // corpus picture (translucent wallpapers of 1.9-2.6 Mpx) needs the file, which the preview then
  // only makes dearer.
  const bool defer = options.mode.tag != QualityTag::HighFidelity && !keep && alternatives && transparency > 0.0 &&
                     pixels < MOSAIC_FROM && (reuse.palette ? reuse.palette->has_value() : palette_tried());
  // A translucent or few-colour picture's palette and lossless files, which the quality modes other
  // than High fidelity take whenever they are smaller than the lossy file, are made first: below what
  // the lossy file takes at the band's lowest quality, they are smaller than any lossy file the
  // search could settle on, and the search is left unrun (see PALETTE_BELOW_LOWEST).
  // Above ALTERNATIVES_LIMIT an opaque picture of few colours settles the same way on its lossless
  // file alone, the one alternative its run makes (desert.png, 8.7 Mpx: a lossless file of 17,618 B
  // below the 24,732 B of q40, made before the search's probes and their reference instead of
  // after them; in Smart, below PLAIN_FORM_LEAST_SHARE of the plain form's 24,580 B, so that the
  // picture is never converted). A translucent one does not: its preview would hold the plane
  // uncompressed, a byte a pixel, through the search.
  const bool settle_on_lossless = !alternatives && lossless_wanted && few_colours && transparency == 0.0;
  // The lowest quality's preview the settle encodes, for the final file when the search settles there.
  std::optional<Bytes> lowest_preview;
  if (!shared && options.mode.tag != QualityTag::HighFidelity && band.lowest < band.highest &&
      ((alternatives && (transparency > 0.0 || few_colours) && palette_tried()) || settle_on_lossless)) {
    auto settled = settle_without_search(context, image, icc, reuse, band, lossless_wanted, alternatives,
                                         near_lossless_mode, lowest_preview);
    if (!settled) return fail(settled.error());
    if (*settled) return std::move(**settled);
  }
  auto lossy = lossy_output(context, image, icc, grain, band, *threads, reuse, keep, defer, std::move(lowest_preview));
  if (!lossy) return fail(lossy.error());
  // The lossy search leaves its freed buffers with the allocator; they go back to the system before
  // the lossless and palette alternatives, which allocate the most on large pictures.
  heap::trim();
  Current current{std::move(lossy->file.data), lossy->quality, lossy->file.score, true};
  std::uint8_t attempts = lossy->attempts;
  std::shared_ptr<const webp_encoder::LossySource> pending = std::move(lossy->pending);
  // The least the lossy output can take: its size once made, the preview's bytes outside its alpha
  // plane before (the plane compressed takes at least its chunk's header).
  auto lossy_at_least = [&]() -> std::uint64_t {
    return pending ? webp_encoder::size_outside_alpha(current.data) : current.data.size();
  };
  // The final lossy file in place of its preview while the lossy file is the output.
  auto make_lossy = [&]() -> Status {
    if (!pending || !current.lossy) return {};
    auto file = encoded(
        webp_encoder::encode_lossy_from_preview(*pending, current.data, *current.quality, icc, context.threads));
    if (!file) return fail(file.error());
    current.data = std::move(*file);
    pending.reset();
    return {};
  };

  // A photo's lossless and palette files are many times its lossy one: libwebp's fastest lossless
  // file (of a quarter of the picture's tiles, scaled up, on a large picture) tells so for a small
  // part of their cost, and then neither is made, in this run or a later one of the same picture
  // (a higher quality's lossy file is a few times larger at most, far from closing the gap).
  if ((lossless_wanted || alternatives) && !few_colours && pixels > SMALL_IMAGE && !(reuse.lossless && reuse.palette)) {
    const double fast_lossless = fast_lossless_estimate(image, *reuse.measures);
    auto hopeless = [&](std::uint64_t lossy_bytes) {
      return fast_lossless > static_cast<double>(HOPELESS_LOSSLESS) * static_cast<double>(lossy_bytes);
    };
    if (pending && hopeless(lossy_at_least()))
      if (auto made = make_lossy(); !made) return fail(made.error());
    if (hopeless(current.data.size())) {
      if (!reuse.lossless) reuse.lossless.emplace(std::nullopt);
      if (!reuse.palette) reuse.palette.emplace();
    }
  }

  // A small picture's lossless file takes part only below the lossy file's size (and, where the
  // near-lossless choice is made, below the size the lossy file gives way at); the fastest lossless
  // file tells when it cannot get there, and then this run does without it (a later run of the same
  // picture with a larger lossy file may still make it).
  bool lossless_cannot_win = false;
  if (lossless_wanted && !reuse.lossless && pixels <= SMALL_IMAGE && pixels >= LOSSLESS_SHARE_FROM) {
    const double fast_lossless = fast_lossless_estimate(image, *reuse.measures);
    auto cannot_win = [&](std::uint64_t now) {
      const std::uint64_t wins_below = near_lossless_mode ? lossy_gives_way_below(now) : now;
      return LOSSLESS_LEAST_SHARE * fast_lossless >= static_cast<double>(wins_below);
    };
    if (pending && cannot_win(lossy_at_least()))
      if (auto made = make_lossy(); !made) return fail(made.error());
    lossless_cannot_win = cannot_win(current.data.size());
  }
  // On a picture lossless_floored it takes part only below the lossy file's size, and its floor tells
  // when it cannot get there (a later run with a larger lossy file may still make it).
  if (lossless_wanted && !reuse.lossless && lossless_floored(pixels) && !pending)
    lossless_cannot_win = lossless_out_of_reach(image, *reuse.measures, current.data.size());

  // A small opaque picture's palette file goes by the bound of a larger one's: it is not made in
  // this run when the fastest lossless file is more than HOPELESS_LOSSLESS times the lossy file (a
  // later run with a larger lossy file may still make it). Over the opaque corpus pictures of
  // LOSSLESS_SHARE_FROM to SMALL_IMAGE pixels of more than a few colours a palette file is at least
  // 0.39 of the fastest lossless file, three times the eighth the bound leaves it; smooth translucent
  // pictures go far lower (a large screenshot's palette file: 0.12 of it), and so do pictures of few
  // colours, which the bound leaves alone.
  bool palette_cannot_win = false;
  if (alternatives && !reuse.palette && !few_colours && transparency == 0.0 && e >= 0.01 && pixels <= SMALL_IMAGE &&
      pixels >= LOSSLESS_SHARE_FROM) {
    palette_cannot_win = fast_lossless_estimate(image, *reuse.measures) >
                         static_cast<double>(HOPELESS_LOSSLESS) * static_cast<double>(current.data.size());
  }

  std::optional<Bytes> lossless;
  if (lossless_wanted && !lossless_cannot_win) {
    if (!reuse.lossless) {
      auto file = webp_encoder::encode(image, false, 0, icc);
      reuse.lossless.emplace(file ? std::optional<Bytes>(std::move(*file)) : std::nullopt);
    }
    if (*reuse.lossless) {
      lossless = **reuse.lossless;
      // Against a preview the comparison waits for the palette file (see below).
      if (!pending && lossless->size() < current.data.size()) current.replace(*lossless, std::nullopt);
    }
  }

  if (alternatives && !reuse.palette && !palette_cannot_win) {
    reuse.palette.emplace();
    if (palette_tried()) *reuse.palette = palette_webp_candidate(*lossy->reference, icc, grain, e);
  }
  // The palette file when one is made.
  const ScoredFile* palette = alternatives && reuse.palette && *reuse.palette ? &**reuse.palette : nullptr;
  if (pending) {
    // The lossless file replaces the lossy one below its size, and the palette file replaces
    // whichever is smaller below that one's size. Below the preview's bound each needs no exact size:
    // a lossless file there replaces the lossy file, and a palette file there and below the lossless
    // file replaces both; every other case needs the lossy file.
    const std::uint64_t least = lossy_at_least();
    const bool lossless_below = lossless && lossless->size() < least;
    const bool palette_below =
        palette && palette->data.size() < least && (!lossless || palette->data.size() < lossless->size());
    if (lossless_below || palette_below) {
      if (trace::enabled())
        trace::emit(format_message("webp: lossy file at q{} left unmade: {} of {} B below its {} B bound",
                                   *current.quality, lossless_below ? "lossless file" : "palette file",
                                   lossless_below ? lossless->size() : palette->data.size(), least));
      if (lossless_below) current.replace(*lossless, std::nullopt);
    } else {
      if (auto made = make_lossy(); !made) return fail(made.error());
      if (lossless && lossless->size() < current.data.size()) current.replace(*lossless, std::nullopt);
    }
  }

  if (alternatives) {
    if (palette) {
      const bool smaller = palette->data.size() < current.data.size();
      const bool good_enough =
          options.mode.tag != QualityTag::HighFidelity || palette->score >= current.score.value_or(1.0);
      if (smaller && good_enough) current.replace(palette->data, palette->score);
    }

    if (near_lossless_mode && pixels <= SMALL_IMAGE)
      near_lossless_stage(context, image, icc, *lossy->reference, *reuse.measures, current, std::move(lossless));
  }

  if (auto made = make_lossy(); !made) return fail(made.error());
  return finish(context, {std::move(current.data), ConcreteFormat::Webp, current.score, current.quality, attempts});
}

}  // namespace

Status WebpReuse::prepare(std::size_t threads) {
  if (!source) {
    auto made = encoded(webp_encoder::LossySource::convert(*image));
    if (!made) return fail(made.error());
    source = std::make_shared<const webp_encoder::LossySource>(std::move(*made));
  }
  if (!reference)
    reference = std::make_shared<const quality::PreparedReference>(*image, std::max<std::size_t>(1, threads));
  return {};
}

WebpReuse WebpReuse::branch() const {
  WebpReuse b(*image);
  b.measures = measures;
  b.lossless = lossless;
  b.palette = palette;
  b.source = source;
  b.reference = reference;
  return b;
}

const RgbaImage* WebpReuse::decoded_of(ByteView file) const {
  if (!decoded || !std::equal(file.begin(), file.end(), decoded->file.begin(), decoded->file.end())) return nullptr;
  return &decoded->pixels;
}

void WebpSearchLog::append(QualityScore entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(entry);
}

std::vector<QualityScore> WebpSearchLog::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

Result<double> score_webp_candidate(const Limits& limits, const RgbaImage& image, const quality::GrainMap& grain,
                                    WebpSearchLog& log, const std::uint8_t& quality_cell, ByteView candidate) {
  return score_and_log(limits, image, grain, log, quality_cell, candidate);
}

Result<QualityScore> webp_search_worker(const RgbaImage& image, const Limits& limits, const quality::GrainMap& grain,
                                        WebpSearchLog& log, std::uint8_t quality) {
  auto source = encoded(webp_encoder::LossySource::convert(image));
  if (!source) return fail(source.error());
  const quality::PreparedReference reference(image);
  ScoreBufferPool buffers;
  return search_probe({*source, reference, limits, grain, log, buffers}, quality);
}

std::optional<ScoredFile> accept_near_lossless(const RgbaImage& image, const quality::GrainMap& grain,
                                               const Limits& limits, Bytes file) {
  return accept_near_lossless(quality::PreparedReference(image), grain, limits, std::move(file));
}

std::optional<ScoredFile> accept_near_lossless(const quality::PreparedReference& reference,
                                               const quality::GrainMap& grain, const Limits& limits, Bytes file) {
  auto decoded = webp_decode::decode_rgba(file, limits);
  if (!decoded) return std::nullopt;
  auto score = quality::perceptual_score_webp(reference, *decoded, grain);
  if (!score || *score < 0.98) return std::nullopt;
  auto banding = quality::banding_external(reference, *decoded);
  if (!banding || *banding > 0.58) return std::nullopt;
  return ScoredFile{std::move(file), *score};
}

std::vector<PixelRect> webp_search_crops(const RgbaImage& image, std::size_t threads) {
  if (pixels_of(image) < WEBP_CROP_SEARCH_FROM) return {};
  return representative_crops(image, CROP_SIDE, threads);
}

namespace {

// near_lossless_may_be_below, keeping the closer quick form in `closer` when it is made.
bool may_be_below(const RgbaImage& image, std::uint8_t level, std::uint64_t limit, std::optional<Bytes>& closer) {
  // The quickest form first; the second, closer one only where the first cannot tell.
  const bool at_40 = pixels_of(image) >= LOSSLESS_SHARE_FROM;
  auto quick = at_40 ? webp_encoder::fast_near_lossless_size(image, level, 1, NEAR_LOSSLESS_QUICK_QUALITY)
                     : webp_encoder::fast_near_lossless_size(image, level);
  const double share = at_40 ? NEAR_LOSSLESS_LEAST_SHARE_Q40 : NEAR_LOSSLESS_LEAST_SHARE;
  if (quick && share * static_cast<double>(*quick) >= static_cast<double>(limit)) {
    if (trace::enabled())
      trace::emit(
          format_message("webp: near-lossless file left unmade: method-1 form of {} B, limit {} B", *quick, limit));
    return false;
  }
  auto file = webp_encoder::fast_near_lossless_file(image, level, 3, 40);
  if (!file) return true;
  closer = std::move(*file);
  return NEAR_LOSSLESS_LEAST_SHARE_M3 * static_cast<double>(closer->size()) < static_cast<double>(limit);
}

}  // namespace

bool near_lossless_out_of_reach(double fast_lossless, std::uint64_t limit) {
  return NEAR_LOSSLESS_LEAST_SHARE_OF_FAST * fast_lossless >= static_cast<double>(limit);
}

bool near_lossless_ruled_out_by_stand_in(const RgbaImage& image, std::uint8_t level, double fast_lossless,
                                         std::uint64_t limit) {
  bool opaque = true;
  for (std::size_t i = 3; i < image.rgba.size() && opaque; i += 4) opaque = image.rgba[i] == 255;
  const double share =
      opaque ? NEAR_LOSSLESS_LEAST_SHARE_OF_STAND_IN : NEAR_LOSSLESS_LEAST_SHARE_OF_STAND_IN_TRANSLUCENT;
  if (share * NEAR_LOSSLESS_STAND_IN_OF_FAST * fast_lossless < static_cast<double>(limit)) return false;
  auto stand_in = webp_encoder::near_lossless_stand_in_size(image, level);
  if (!stand_in || share * static_cast<double>(*stand_in) < static_cast<double>(limit)) return false;
  if (trace::enabled())
    trace::emit(format_message("webp: near-lossless file left unmade: stand-in of {} B, limit {} B", *stand_in, limit));
  return true;
}

bool near_lossless_may_be_below(const RgbaImage& image, std::uint8_t level, std::uint64_t limit) {
  std::optional<Bytes> closer;
  return may_be_below(image, level, limit, closer);
}

bool near_lossless_may_win(const RgbaImage& image, const quality::PreparedReference& reference,
                           const quality::GrainMap& grain, const Limits& limits, std::uint8_t level,
                           std::uint64_t limit) {
  std::optional<Bytes> closer;
  if (!may_be_below(image, level, limit, closer)) return false;
  if (!closer || closer->size() < limit) return true;
  return accept_near_lossless(reference, grain, limits, std::move(*closer)).has_value();
}

Result<std::size_t> webp_search_threads(std::size_t threads, std::uint64_t pixels, std::uint64_t max_memory_bytes) {
  const std::size_t wanted = std::max<std::size_t>(1, threads);
  const std::uint64_t base = sat_mul(28, pixels);
  const std::uint64_t per_worker = std::max<std::uint64_t>(1, sat_mul(20, pixels));
  const std::uint64_t available = max_memory_bytes > base ? max_memory_bytes - base : 0;
  if (available < per_worker)
    return fail(EngineError::limit(LimitError::memory(sat_mul(48, pixels), max_memory_bytes)));
  return static_cast<std::size_t>(std::min<std::uint64_t>(wanted, available / per_worker));
}

WebpBand webp_quality_band(const QualityMode& mode, bool smooth, bool grainy, bool few_colours, double transparency) {
  WebpBand band;
  switch (mode.tag) {
    case QualityTag::Smart: band = {40, 90, 0.93}; break;
    case QualityTag::HighFidelity: band = {70, 95, 0.97}; break;
    case QualityTag::Extreme: band = {20, 75, 0.88}; break;
    default: band = {mode.quality, mode.quality, 0.0}; break;
  }
  if (band.lowest != band.highest) {
    if (mode.tag == QualityTag::Extreme) {
      // Extreme aims below whatever Smart aims at for this picture, its guard included, so that it
      // never keeps more than Smart (a smooth picture raises both aims, a grainy one lowers Smart's).
      const WebpBand smart = webp_quality_band(QualityMode::smart(), smooth, grainy, few_colours, 0.0);
      band.target = smart.target - EXTREME_GAP;
      band.drop = smart.drop + EXTREME_GAP;
      band.floor = smart.floor - EXTREME_GAP;
    } else {
      if (smooth) band.target = std::max(band.target, 0.96);
      if (grainy && !smooth && mode.tag == QualityTag::Smart) band.target = std::min(band.target, 0.85);
    }
    // Lossy alpha costs a lot at low qualities: colourful translucent images start at 80.
    if (band.lowest < 80 && !few_colours && transparency >= 0.3) band.lowest = std::min<std::uint8_t>(band.highest, 80);
  }
  if (mode.tag != QualityTag::Extreme || band.lowest == band.highest)
    band.drop = mode.tag == QualityTag::HighFidelity || smooth ? 0.01 : 0.08;
  // High fidelity's scores lie flat about its target over much of its band (a corpus photo scores
  // 0.967-0.978 from 84 to 90), where a search from inside the band settles at another crossing than
  // one from its ends: it is searched from the ends.
  if (band.lowest != band.highest && mode.tag != QualityTag::HighFidelity) band.start = webp_search_start(band);
  band.halve_when_stuck = band.start && mode.tag == QualityTag::Smart;
  return band;
}

std::uint8_t webp_correction_quality(const std::vector<QualityScore>& log, std::uint8_t quality, double score,
                                     double goal, std::uint8_t highest) {
  std::uint8_t aim = highest;
  const double at_quality = best_logged(log, quality);
  if (std::isfinite(at_quality)) {
    // The final file scored `gain` above (or below) its probe; assume the same of higher qualities.
    const double gain = score - at_quality;
    std::optional<std::uint8_t> lowest_passing;
    for (const auto& entry : log)
      if (entry.quality > quality && best_logged(log, entry.quality) + gain >= goal &&
          (!lowest_passing || entry.quality < *lowest_passing))
        lowest_passing = entry.quality;
    if (lowest_passing) aim = *lowest_passing;
  }
  const int step = std::max(1, (aim - quality) / 2);
  return static_cast<std::uint8_t>(std::clamp(quality + step, quality + 1, std::max(quality + 1, int{highest})));
}

std::vector<std::uint8_t> webp_coarse_qualities(std::uint8_t lowest, std::uint8_t highest) {
  const auto width = static_cast<unsigned>(
      std::max(1.0, std::ceil(std::sqrt(static_cast<double>(highest) - static_cast<double>(lowest)))));
  std::vector<std::uint8_t> list;
  for (unsigned q = lowest; q <= highest; q += width) list.push_back(static_cast<std::uint8_t>(q));
  if (list.empty() || list.back() != highest) list.push_back(highest);
  return list;
}

std::uint8_t webp_search_start(const WebpBand& band) {
  return static_cast<std::uint8_t>(std::floor(band.lowest + WEBP_SEARCH_START_SHARE * (band.highest - band.lowest)));
}

std::optional<RgbaImage> webp_lossless_sample(const RgbaImage& image) {
  if (pixels_of(image) < MOSAIC_FROM) return std::nullopt;
  // Every fourth tile of each row, the rows staggered by one tile: a quarter of the picture,
  // spread evenly over it, in tiles of whole macroblocks.
  const std::uint32_t cols = image.width / MOSAIC_TILE, rows = image.height / MOSAIC_TILE;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> tiles;
  for (std::uint32_t ty = 0; ty < rows; ++ty)
    for (std::uint32_t tx = ty % 4; tx < cols; tx += 4) tiles.emplace_back(tx, ty);
  if (tiles.empty()) return std::nullopt;
  const auto across = static_cast<std::uint32_t>(std::ceil(std::sqrt(static_cast<double>(tiles.size()))));
  const auto down = static_cast<std::uint32_t>(ceil_div(tiles.size(), across));
  RgbaImage mosaic;
  mosaic.width = across * MOSAIC_TILE;
  mosaic.height = down * MOSAIC_TILE;
  // Places past the last tile repeat the first, so that no flat filler enters the score.
  mosaic.rgba.resize(std::size_t{mosaic.width} * mosaic.height * 4);
  const std::size_t row_bytes = std::size_t{MOSAIC_TILE} * 4;
  for (std::size_t i = 0; i < std::size_t{across} * down; ++i) {
    const auto [tx, ty] = tiles[i < tiles.size() ? i : 0];
    const std::size_t mx = i % across, my = i / across;
    for (std::uint32_t y = 0; y < MOSAIC_TILE; ++y) {
      const std::uint8_t* from =
          image.rgba.data() + ((std::size_t{ty} * MOSAIC_TILE + y) * image.width + std::size_t{tx} * MOSAIC_TILE) * 4;
      std::uint8_t* to =
          mosaic.rgba.data() + ((my * MOSAIC_TILE + y) * std::size_t{mosaic.width} + mx * MOSAIC_TILE) * 4;
      std::copy(from, from + row_bytes, to);
    }
  }
  return mosaic;
}

WebpLosslessBand webp_lossless_band(const RgbaImage& image) {
  const std::uint32_t width = image.width, height = image.height;
  const auto rows = static_cast<std::uint32_t>(ceil_div(height, WEBP_LOSSLESS_BAND_PARTS));
  if (rows == 0 || image.rgba.size() / 4 < std::size_t{width} * height) return {0, rows, 0};
  std::uint32_t busiest = 0;
  std::uint64_t most = 0;
  for (std::uint32_t first = 0; first < height; first += rows) {
    const std::uint32_t end = std::min(height, first + rows);
    std::uint64_t busy = 0;
    for (std::uint32_t y = first; y < end; ++y) {
      const std::uint8_t* row = image.rgba.data() + std::size_t{y} * width * 4;
      // The top row has no upper neighbour: it is held against itself there.
      const std::uint8_t* above = y > 0 ? row - std::size_t{width} * 4 : row;
      busy += static_cast<std::uint64_t>(pixel_word(row, 0) != pixel_word(above, 0)) + unlike_in_row(row, above, width);
    }
    if (busy > most) {
      most = busy;
      busiest = first;
    }
  }
  return {busiest, std::min(rows, height - busiest), most};
}

double webp_lossless_floor(const RgbaImage& image) {
  const WebpLosslessBand band = webp_lossless_band(image);
  if (band.unlike * WEBP_LOSSLESS_FLOOR_UNLIKE < pixels_of(image)) return 0.0;
  auto size = webp_encoder::lossless_rows_size(image, band.first_row, band.rows);
  return size ? WEBP_LOSSLESS_BAND_SHARE * static_cast<double>(*size) : 0.0;
}

Result<WebpSearchOutcome> search_webp_band(const RgbaImage& image, const Limits& limits, const quality::GrainMap& grain,
                                           WebpSearchLog& log, const WebpBand& band, std::size_t threads,
                                           const FinalFileAt* final_file_at) {
  if (band.lowest == band.highest) return WebpSearchOutcome{band.lowest, 1, std::nullopt};
  auto source = encoded(webp_encoder::LossySource::convert(image));
  if (!source) return fail(source.error());
  const quality::PreparedReference reference(image);
  ScoreBufferPool buffers;
  return search_band({*source, reference, limits, grain, log, buffers, final_file_at}, band, threads);
}

namespace {

// Where the score is expected to reach `threshold` between a quality that misses it and one that
// reaches it, on the straight line through their scores.
double crossing(const QualityScore& miss, const QualityScore& pass, double threshold) {
  const double rise = pass.score - miss.score;
  if (!(rise > 0.0)) return pass.quality;
  const double t = std::clamp((threshold - miss.score) / rise, 0.0, 1.0);
  return miss.quality + t * (pass.quality - miss.quality);
}

// The band search of a band without a start: the top quality sets the threshold and the lowest ends
// the search when it reaches it; between them the coarse grid is narrowed to a missing and a passing
// neighbour, each probe at the grid quality at or below where the line through the nearest miss and
// pass crosses the threshold (the score flattens towards the top, so the line overshoots); between
// those two the quality at or above the crossing is probed until a pass has a miss just below it.
Result<WebpSearchOutcome> search_from_ends(const SearchShared& shared, const WebpBand& band, std::size_t threads) {
  WebpSearchOutcome outcome{band.highest, 0, std::nullopt};
  auto probe = [&](std::uint8_t q) -> Result<QualityScore> {
    outcome.attempts = quality::add_attempts(outcome.attempts, 1);
    return search_probe(shared, q, threads);
  };
  auto top = probe(band.highest);
  if (!top) return fail(top.error());
  const auto threshold = threshold_for(top->score, band);
  outcome.threshold = threshold;
  if (!threshold) return outcome;
  auto low = probe(band.lowest);
  if (!low) return fail(low.error());
  if (low->score >= *threshold) {
    outcome.quality = band.lowest;
    return outcome;
  }

  const std::vector<std::uint8_t> grid = webp_coarse_qualities(band.lowest, band.highest);
  QualityScore miss = *low, pass = *top;
  std::size_t f = 0, p = grid.size() - 1;  // grid indices of `miss` and `pass`
  while (p - f > 1) {
    const double at = crossing(miss, pass, *threshold);
    std::size_t j = f + 1;
    while (j + 1 < p && grid[j + 1] <= at) ++j;
    auto next = probe(grid[j]);
    if (!next) return fail(next.error());
    if (next->score >= *threshold) {
      pass = *next;
      p = j;
    } else {
      miss = *next;
      f = j;
    }
  }
  // The answer lies in miss + 1..pass.
  while (pass.quality - miss.quality > 1) {
    const auto q = static_cast<std::uint8_t>(
        std::clamp<double>(std::ceil(crossing(miss, pass, *threshold)), miss.quality + 1, pass.quality - 1));
    auto next = probe(q);
    if (!next) return fail(next.error());
    (next->score >= *threshold ? pass : miss) = *next;
  }
  outcome.quality = pass.quality;
  return outcome;
}

// The band search over the shared source, measures and buffers; see search_webp_band. Every probe
// runs after the last and scores on `threads`, so the probes and the answer are the same on one
// thread as on several; attempts count the probes.
Result<WebpSearchOutcome> search_band(const SearchShared& shared, const WebpBand& band, std::size_t threads) {
  if (band.lowest == band.highest) return WebpSearchOutcome{band.lowest, 1, std::nullopt};
  threads = std::max<std::size_t>(1, threads);
  if (!band.start) return search_from_ends(shared, band, threads);
  WebpSearchOutcome outcome{band.highest, 0, band.target};
  const std::vector<std::uint8_t> grid = webp_coarse_qualities(band.lowest, band.highest);
  const int width = grid.size() > 1 ? grid[1] - grid[0] : 1;  // the coarse step
  auto probe = [&](int q) -> Result<QualityScore> {
    outcome.attempts = quality::add_attempts(outcome.attempts, 1);
    return search_probe(shared, static_cast<std::uint8_t>(q), threads);
  };
  double threshold = band.target;
  const int lowest = band.lowest, highest = band.highest;

  const int start = std::clamp<int>(*band.start, lowest, highest - 1);
  // The lowest quality before the start (see WebpBand::lowest_before_start): kept for where the
  // lowest-first order comes to it.
  std::optional<QualityScore> lowest_probe;
  if (band.lowest_first && band.lowest_before_start && start > lowest) {
    // The lowest quality's final file first (see WebpBand::final_first_at_lowest): a pass ends the
    // search on it, a deep miss stands for the probe, and a shallow one leaves the probe to decide.
    std::optional<QualityScore> deep_final;
    if (band.final_first_at_lowest && shared.final_file) {
      outcome.attempts = quality::add_attempts(outcome.attempts, 1);
      auto final_score = (*shared.final_file)(band.lowest);
      if (!final_score) return fail(final_score.error());
      if (*final_score >= band.target) {
        outcome.quality = band.lowest;
        return outcome;
      }
      if (*final_score < band.target - WEBP_DIP_DEPTH) deep_final = QualityScore{band.lowest, *final_score};
    }
    auto low = deep_final ? Result<QualityScore>(*deep_final) : probe(lowest);
    if (!low) return fail(low.error());
    if (low->score >= band.target) {
      outcome.quality = band.lowest;
      return outcome;
    }
    lowest_probe = *low;
  }
  auto first = probe(start);
  if (!first) return fail(first.error());
  std::optional<QualityScore> miss, pass;
  // A miss above the start (see WebpBand::above_start_first), the miss the search goes on from.
  std::optional<QualityScore> above_miss;
  bool above_passed = false;
  // A miss just above a deep-missing lowest quality (see WebpBand::above_deep_lowest): the search goes
  // on from the lowest quality as it would have without it, and takes this score where it comes to
  // that quality.
  std::optional<QualityScore> known_miss;
  auto probe_known = [&](int q) -> Result<QualityScore> {
    if (known_miss && known_miss->quality == q) return *known_miss;
    return probe(q);
  };
  if (first->score < threshold) {
    if (band.above_start_first && band.target <= band.floor && start + WEBP_ABOVE_START_STEP < highest) {
      // A pass below the top keeps the target as the threshold (no guard relaxes it), so a pass here
      // leaves the top unprobed; only a top scoring below the target would have been the answer.
      auto above = probe(start + WEBP_ABOVE_START_STEP);
      if (!above) return fail(above.error());
      (above->score >= threshold ? pass : above_miss) = *above;
      above_passed = above->score >= threshold;
    }
    if (!pass) {
      // The top quality next: it tells whether the target is within reach, and sets the guard's
      // threshold when it is not (the top quality is the answer when it scores below the guard).
      auto top = probe(highest);
      if (!top) return fail(top.error());
      if (top->score < band.target) {
        const auto guard = threshold_for(top->score, band);
        outcome.threshold = guard;
        if (!guard) return outcome;
        threshold = *guard;
      }
      pass = *top;
    }
  }
  if (first->score >= threshold) {
    // Down from the pass: the quality just below, then the lowest quality, which ends the search
    // when it reaches the threshold (a flat picture's scores may dip far below it at one quality on
    // the way: a gradient scores -0.37 at 68 and above 0.86 from 40 to 90 elsewhere).
    pass = *first;
    if (band.lowest_first && pass->quality > lowest) {
      // The lowest quality first; where it misses, the quality just below the start, and the search
      // goes on from the two as it would have after probing them in the other order.
      auto low = lowest_probe ? Result<QualityScore>(*lowest_probe) : probe(lowest);
      if (!low) return fail(low.error());
      if (low->score >= threshold) {
        outcome.quality = band.lowest;
        return outcome;
      }
      miss = *low;
      if (band.above_deep_lowest && low->score < threshold - WEBP_DIP_DEPTH && lowest + 1 < pass->quality) {
        auto above = probe(lowest + 1);
        if (!above) return fail(above.error());
        if (above->score >= threshold) {
          outcome.quality = above->quality;
          return outcome;
        }
        known_miss = *above;
      }
      if (pass->quality - 1 > lowest) {
        auto below = probe_known(pass->quality - 1);
        if (!below) return fail(below.error());
        (below->score >= threshold ? pass : miss) = *below;
      }
    } else if (band.step_down) {
      // The quality just below, then down by the coarse step, doubling, to the lowest quality (at
      // once from less than a coarse step above it).
      for (int step = 1; !miss; step = step == 1 ? width : 2 * step) {
        if (pass->quality == lowest) {
          outcome.quality = band.lowest;
          return outcome;
        }
        const int down = pass->quality - step;
        auto next = probe(step > 1 && down - lowest < width ? lowest : std::max(lowest, down));
        if (!next) return fail(next.error());
        (next->score >= threshold ? pass : miss) = *next;
      }
    } else {
      for (const int q : {pass->quality - 1, lowest}) {
        if (pass->quality == lowest) {
          outcome.quality = band.lowest;
          return outcome;
        }
        auto next = probe(std::max(lowest, q));
        if (!next) return fail(next.error());
        if (next->score < threshold) {
          miss = *next;
          break;
        }
        pass = *next;
      }
      if (!miss) {
        outcome.quality = band.lowest;
        return outcome;
      }
    }
  } else {
    miss = above_miss.value_or(*first);
  }

  // The answer lies in miss + 1..pass: a wide gap is narrowed at or below where the line through
  // their scores meets the threshold (the score flattens towards the top, so the line overshoots),
  // a narrow one at or above it, until a pass has a miss just below it.
  // When the last three probes all landed on one side, the line keeps pointing next to that side's
  // end (a far end scoring far below the rest holds it there, a quality or two a probe): in a band
  // that allows it the next probe halves the gap instead. The first time three passes hold it so,
  // the next probe is the quality just above the miss: a miss scoring far below its neighbours (a
  // dip at one quality: high-pass-origin scores 0.17 at 40 and 0.88 at 41) then ends the search
  // there, where halving took four probes to reach it.
  int same_side = 0;
  bool last_passed = false;
  bool above_miss_probed = false;
  bool first_line = true;
  while (pass->quality - miss->quality > 1) {
    int q = 0;
    const bool first_of_line = std::exchange(first_line, false);
    const bool stuck = band.halve_when_stuck && same_side >= 3;
    if (stuck && last_passed && !above_miss_probed) {
      q = miss->quality + 1;
      above_miss_probed = true;
    } else if (stuck) {
      q = miss->quality + (pass->quality - miss->quality) / 2;
    } else {
      const double cross = crossing(*miss, *pass, threshold);
      // A search that steps down counts a gap of one coarse step, where its first step down lands, as
      // wide too (LadyBird: 68 misses and 76 passes, the line meets the threshold at 69.3, and 69 is
      // the answer).
      const int gap = pass->quality - miss->quality;
      const bool wide = gap > width || (band.step_down && gap == width);
      const double at = wide ? std::floor(cross) : std::ceil(cross);
      q = static_cast<int>(std::clamp<double>(at, miss->quality + 1, pass->quality - 1));
    }
    // Where a pass would end the search, and on the first probe just below a pass above a missing
    // start, the final file there goes first: when it reaches the threshold it stands for the probe,
    // which is left unmade, and so ends the search or becomes the pass it goes on from (see
    // WebpBand::final_closes).
    std::optional<QualityScore> next;
    const bool closes = q == miss->quality + 1;
    const bool below_above_pass = first_of_line && above_passed && q == pass->quality - 1;
    if (band.final_closes && shared.final_file && !stuck && (closes || below_above_pass) &&
        !(known_miss && known_miss->quality == q)) {
      outcome.attempts = quality::add_attempts(outcome.attempts, 1);
      auto final_score = (*shared.final_file)(static_cast<std::uint8_t>(q));
      if (!final_score) return fail(final_score.error());
      if (*final_score >= threshold) next = QualityScore{static_cast<std::uint8_t>(q), *final_score};
    }
    if (!next) {
      auto probed = probe_known(q);
      if (!probed) return fail(probed.error());
      next = *probed;
    }
    const bool passed = next->score >= threshold;
    same_side = same_side > 0 && passed == last_passed ? same_side + 1 : 1;
    last_passed = passed;
    (passed ? pass : miss) = *next;
  }
  outcome.quality = pass->quality;
  return outcome;
}

}  // namespace

Result<PathOutput> compress_webp(const PathContext& context, const DecodedImage& image, WebpReuse* reuse) {
  const CompressOptions& options = context.options;
  const std::optional<Bytes> icc = output_icc(image, options);
  if (options.mode.tag == QualityTag::TargetSize) return compress_target_size(context, image, icc);
  if (options.mode.tag == QualityTag::Lossless) return compress_lossless(context, image, icc);
  if (reuse && reuse->image == &image) return compress_quality(context, image, icc, *reuse, true);
  WebpReuse own(image);
  return compress_quality(context, image, icc, own, false);
}

Result<PathOutput> compress_webp(const PathContext& context, const DecodedImage& image) {
  return compress_webp(context, image, nullptr);
}

}  // namespace kelvane::pipeline
