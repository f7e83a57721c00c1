// Band searches driven by small callbacks that record every probe, and the batched WebP workers.
#include "quality/quality_search.h"
#include "quality/quality.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kelvane::quality {
namespace {

// Candidate bytes that name their quality, so a result's bytes can be checked against its quality.
Bytes bytes_of(std::uint8_t q) { return Bytes{0xAB, q}; }

// A palette builder over a score function: records each quality and leaves its score in the cell.
struct PaletteProbe {
  // The score function is the only required input, so a case is set up by giving a curve from
  // quality to score. `cell` starts at -7.0, a value that none of the scores used here takes, so a
  // score read before any build would show up in the result.
  explicit PaletteProbe(std::function<double(std::uint8_t)> f) : score(std::move(f)) {}
  std::function<double(std::uint8_t)> score;
  double cell = -7.0;
  std::vector<std::uint8_t> visited;
  // The quality at which the builder returns an error; while it is empty, no build fails.
  std::optional<std::uint8_t> fail_at;

  // The returned callable captures `this`, so the probe must stay alive and in place while a
  // search runs.
  PaletteCandidateBuilder builder() {
    return [this](std::uint8_t q) -> Result<Bytes> {
      // Recorded before the failure check, so a failing quality still counts as visited and a test
      // can see where the search stopped.
      visited.push_back(q);
      if (fail_at == q) return fail(EngineError::encode("palette failed"));
      // The score travels beside the bytes: the builder leaves it in `cell`, and the search was
      // handed that same cell by `run`. On failure the cell keeps the previous candidate's score.
      cell = score(q);
      return bytes_of(q);
    };
  }
  Result<BandResult> run(const QualityBand& band) { return search_palette_band(builder(), cell, band); }
};

// A JPEG encoder and scorer over a score function, recording the options of every encode and the
// quality cell the scorer sees.
struct JpegProbe {
  explicit JpegProbe(std::function<double(std::uint8_t)> f) : score(std::move(f)) {}
  std::function<double(std::uint8_t)> score;
  bool flat = false;
  // Shared between search and probe: the search puts the current quality here before each encode,
  // and both callbacks check it against what they were given.
  std::uint8_t cell = 0;
  RgbaImage reference;
  std::optional<Bytes> icc = Bytes{1, 2, 3};
  std::vector<JpegProbeOptions> encoded;
  std::vector<std::uint8_t> scored_cells;
  std::optional<std::uint8_t> encoder_fails_at;
  std::optional<std::uint8_t> scorer_fails_at;

  Result<BandResult> run(const QualityBand& band, const BandTolerance& tolerance = {}) {
    JpegCandidateContext context{cell, reference, icc, flat,
                                 [this](const RgbaImage& image, const std::optional<Bytes>& profile,
                                        const JpegProbeOptions& o) -> std::expected<Bytes, std::string> {
                                   // Compares addresses, not contents: the search has to hand on
                                   // the caller's own image and profile rather than copies of
                                   // them.
                                   EXPECT_EQ(&image, &reference);
                                   EXPECT_EQ(&profile, &icc);
                                   EXPECT_EQ(cell, o.quality);
                                   // Recorded ahead of the failure check, so `visited()` includes
                                   // a quality whose encode failed, while `scored_cells` doesn't.
                                   encoded.push_back(o);
                                   if (encoder_fails_at == o.quality) return std::unexpected("encoder says no");
                                   return bytes_of(o.quality);
                                 }};
    JpegScoreFn scorer = [this](ByteView bytes) -> Result<double> {
      // The second byte made by `bytes_of` is the quality, so this catches a scorer called with
      // bytes of one candidate while the cell names another.
      EXPECT_EQ(bytes[1], cell);
      scored_cells.push_back(cell);
      if (scorer_fails_at == cell) return fail(EngineError::decode(InputFormat::JPEG, "bad candidate"));
      return score(cell);
    };
    return search_jpeg_band(context, scorer, band, tolerance);
  }
  std::vector<std::uint8_t> visited() const {
    std::vector<std::uint8_t> q;
    for (const auto& o : encoded) q.push_back(o.quality);
    return q;
  }
};

// Checks all parts of a successful result together. The comparison of scores is exact, which works
// because the expected value comes from the same function or constant. A failing ASSERT here
// leaves only this helper, so the calling test carries on.
void expect_result(const Result<BandResult>& r, std::uint8_t quality, std::uint8_t attempts, double score) {
  ASSERT_TRUE(r.has_value()) << r.error().describe();
  EXPECT_EQ(r->quality, quality);
  EXPECT_EQ(r->attempts, attempts);
  EXPECT_EQ(r->score, score);
  EXPECT_EQ(r->bytes, bytes_of(quality));  // the returned bytes are those of the returned quality
}

using Visits = std::vector<std::uint8_t>;

// Pins target and limits of each mode's band. A custom quality becomes a band of that one quality
// (37..37), and a size target spans 1..100 with a target of 0.0.
TEST(BandSearch, ModeBands) {
  struct Case {
    QualityMode mode;
    double target;
    int lo, hi;
  };
  const Case cases[] = {
      {QualityMode::smart(), 0.93, 40, 90},          {QualityMode::high_fidelity(), 0.97, 70, 95},
      {QualityMode::extreme(), 0.88, 20, 75},        {QualityMode::custom(37), 0.0, 37, 37},
      {QualityMode::target_size(5000), 0.0, 1, 100},
  };
  for (const Case& c : cases) {
    auto band = quality_band(c.mode);
    ASSERT_TRUE(band) << debug_text(c.mode);
    EXPECT_EQ(band->target, c.target) << debug_text(c.mode);
    EXPECT_EQ(band->min_quality, c.lo) << debug_text(c.mode);
    EXPECT_EQ(band->max_quality, c.hi) << debug_text(c.mode);
  }
  // Lossless has no quality to search, so asking for its band is an error rather than some default
  // band.
  auto lossless = quality_band(QualityMode::lossless());
  ASSERT_FALSE(lossless);
  EXPECT_EQ(lossless.error().kind, EngineError::Kind::Unsupported);
  EXPECT_EQ(lossless.error().message(), "质量模式 Lossless 缺少质量带定义");
}

TEST(BandSearch, InvalidBandsAreRefusedBeforeAnythingIsBuilt) {
  struct Case {
    std::uint8_t min, max;
    const char* message;
  };
  // Each band breaks a different rule: a minimum below 1, a minimum above the maximum, and a
  // maximum above 100.
  for (const Case& c : {Case{0, 50, "质量带非法：0..=50"}, Case{60, 40, "质量带非法：60..=40"},
                        Case{10, 101, "质量带非法：10..=101"}}) {
    PaletteProbe palette{[](std::uint8_t) { return 1.0; }};
    auto p = palette.run({0.9, c.min, c.max});
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error().kind, EngineError::Kind::Unsupported);
    EXPECT_EQ(p.error().message(), c.message);
    EXPECT_TRUE(palette.visited.empty());

    JpegProbe jpeg{[](std::uint8_t) { return 1.0; }};
    // The tolerance is enabled here to show that it doesn't rescue an invalid band; the refusal
    // must equal the palette search's and come before the first encode.
    auto j = jpeg.run({0.9, c.min, c.max}, {true, 0.08, 0.85});
    ASSERT_FALSE(j.has_value());
    EXPECT_EQ(j.error(), p.error());
    EXPECT_TRUE(jpeg.encoded.empty());
  }
}

// Pins the exact probe order. The top is tried first; if it passes, the middle (lo + hi) / 2 is
// rounded down, a pass makes it the new hi and a miss makes lo the middle plus one. With a
// threshold of 60 in 40..90: 90 passes, 65 passes, 52 misses (lo 53), 59 misses (lo 60), then 62,
// 61 and 60 pass.
TEST(BandSearch, BisectionVisitsTheDescribedQualities) {
  struct Case {
    const char* name;
    QualityBand band;
    std::function<double(std::uint8_t)> score;
    Visits visits;
    std::uint8_t quality;
  };
  // A step curve with a single threshold: 1.0 is above and 0.5 below the 0.93 target, so the
  // threshold alone decides each probe. A threshold of 0 passes everything, and 91 misses
  // throughout a band that ends at 90.
  auto at_least = [](std::uint8_t t) { return [t](std::uint8_t q) { return q >= t ? 1.0 : 0.5; }; };
  Case cases[] = {
      {"every candidate passes", {0.93, 40, 90}, at_least(0), {90, 65, 52, 46, 43, 41, 40}, 40},
      {"the top misses", {0.93, 40, 90}, at_least(91), {90}, 90},
      {"one-quality band ignores the target", {0.93, 50, 50}, at_least(91), {50}, 50},
      {"threshold inside the band", {0.93, 40, 90}, at_least(60), {90, 65, 52, 59, 62, 61, 60}, 60},
      {"only the top passes", {0.93, 40, 90}, at_least(90), {90, 65, 78, 84, 87, 89}, 90},
      {"a score equal to the target passes",
       {0.5, 1, 100},
       [](std::uint8_t) { return 0.5; },
       {100, 50, 25, 13, 7, 4, 2, 1},
       1},
      {"two-quality band", {0.93, 70, 71}, at_least(71), {71, 70}, 71},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PaletteProbe palette{c.score};
    auto p = palette.run(c.band);
    // The score must belong to the returned quality, not to the last probe. When only the top
    // passes, the last probe is 89 with 0.5, yet the result is 90 with 1.0.
    expect_result(p, c.quality, static_cast<std::uint8_t>(c.visits.size()), c.score(c.quality));
    EXPECT_EQ(palette.visited, c.visits);

    // Without a tolerance the JPEG search bisects exactly like the palette search.
    JpegProbe jpeg{c.score};
    auto j = jpeg.run(c.band);
    expect_result(j, c.quality, static_cast<std::uint8_t>(c.visits.size()), c.score(c.quality));
    EXPECT_EQ(jpeg.visited(), c.visits);
    EXPECT_EQ(jpeg.scored_cells, c.visits);
  }
}

TEST(BandSearch, FindsTheLowestPassingQualityWithinTheLogBound) {
  // Every band and threshold of a monotone score: the answer is the lowest passing quality (or the
  // top when none passes) at a cost of at most 1 + ceil(log2 k) candidates.
  for (int lo = 1; lo <= 100; lo += 3) {
    for (int hi = lo; hi <= 100; hi += 2) {
      // Thresholds just outside the band, on both its ends and in its middle: lo - 1 lets every
      // quality pass and hi + 1 lets none.
      for (int threshold : {lo - 1, lo, (lo + hi) / 2, hi, hi + 1}) {
        auto score = [threshold](std::uint8_t q) { return q >= threshold ? 0.95 : 0.5; };
        PaletteProbe probe{score};
        QualityBand band{0.93, static_cast<std::uint8_t>(lo), static_cast<std::uint8_t>(hi)};
        auto r = probe.run(band);
        ASSERT_TRUE(r.has_value());
        // A threshold below the band is raised to lo; one above it means that nothing passes, and
        // the search then falls back to hi.
        const int expected = threshold > hi ? hi : std::max(threshold, lo);
        ASSERT_EQ(r->quality, expected) << lo << ".." << hi << " threshold " << threshold;
        const int k = hi - lo + 1;
        // One probe for the top, then one for each halving. For 40..90, k is 51, log2 is about
        // 5.7, and the bound is 1 + 6 = 7.
        const int bound = 1 + static_cast<int>(std::ceil(std::log2(k)));
        ASSERT_LE(r->attempts, bound) << lo << ".." << hi;
        ASSERT_EQ(r->attempts, probe.visited.size());
      }
    }
  }
}

// An error ends the search at once, even when an earlier candidate has already passed: the passing
// 90 and 65 aren't returned in place of the failure at 52.
TEST(BandSearch, CandidateFailureEndsTheSearchWithItsError) {
  PaletteProbe palette{[](std::uint8_t) { return 1.0; }};
  palette.fail_at = 52;
  auto p = palette.run({0.93, 40, 90});
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error(), EngineError::encode("palette failed"));
  EXPECT_EQ(palette.visited, (Visits{90, 65, 52}));

  JpegProbe encoder_fails{[](std::uint8_t) { return 1.0; }};
  encoder_fails.encoder_fails_at = 65;
  auto e = encoder_fails.run({0.93, 40, 90});
  ASSERT_FALSE(e.has_value());
  // The encoder reports a plain string, and the search wraps it as an encode error; the scorer's
  // error below is passed on unchanged.
  EXPECT_EQ(e.error(), EngineError::encode("encoder says no"));
  EXPECT_EQ(encoder_fails.scored_cells, Visits{90});  // a failed encode is never scored

  JpegProbe scorer_fails{[](std::uint8_t) { return 1.0; }};
  scorer_fails.scorer_fails_at = 90;
  auto s = scorer_fails.run({0.93, 40, 90});
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error(), EngineError::decode(InputFormat::JPEG, "bad candidate"));
  EXPECT_EQ(scorer_fails.visited(), Visits{90});
}

// With a tolerance, a top score s that misses the target lowers the target to t' = max(s - margin,
// floor). The search gives up with the top quality if t' > s, and otherwise bisects against t'.
TEST(JpegBandSearch, ToleranceLowersAnUnreachableTarget) {
  // Score rises with quality: 0.901 at 90.
  auto rising = [](std::uint8_t q) { return 0.401 + q / 180.0; };
  const BandTolerance tolerance{true, 0.08, 0.85};

  JpegProbe lowered{rising};
  auto r = lowered.run({0.93, 40, 90}, tolerance);
  ASSERT_TRUE(r.has_value());
  // Here s is 0.901, so the margin gives 0.821 and the floor of 0.85 takes over. Quality 80 scores
  // about 0.845 and misses; 81 scores 0.851 and passes.
  EXPECT_EQ(r->quality, 81);  // lowest quality with 0.401 + q / 180 >= max(0.90 - 0.08, 0.85)
  EXPECT_GE(r->score, 0.85);
  EXPECT_EQ(r->attempts, lowered.encoded.size());

  // 0.80 at 90: the floor 0.85 is above the best score, so 90 is returned at once.
  JpegProbe out_of_reach{[](std::uint8_t q) { return q / 112.5; }};
  expect_result(out_of_reach.run({0.93, 40, 90}, tolerance), 90, 1, 0.8);

  // The margin decides when it lies above the floor: 0.99 - 0.01 = 0.98.
  JpegProbe margin{[](std::uint8_t q) { return q >= 80 ? 0.99 : q >= 70 ? 0.985 : 0.9; }};
  auto m = margin.run({0.995, 40, 90}, {true, 0.01, 0.85});
  ASSERT_TRUE(m.has_value());
  // Quality 70 scores 0.985 and passes 0.98. Had the floor of 0.85 decided, the 0.9 at quality 40
  // would have passed and 40 would be the answer.
  EXPECT_EQ(m->quality, 70);

  // A lowered target equal to the best score still searches: t' > s is what gives up.
  JpegProbe level{[](std::uint8_t) { return 0.9; }};
  auto l = level.run({0.93, 40, 90}, {true, 0.0, 0.85});
  ASSERT_TRUE(l.has_value());
  // A margin of 0.0 makes the lowered target 0.9, which every candidate scores exactly, so the
  // bisection goes down to the bottom of the band.
  EXPECT_EQ(l->quality, 40);

  // Disabled: the top quality, one attempt.
  JpegProbe disabled{rising};
  expect_result(disabled.run({0.93, 40, 90}, {false, 0.08, 0.85}), 90, 1, rising(90));

  // A reachable target ignores the tolerance.
  JpegProbe reachable{rising};
  auto t = reachable.run({0.70, 40, 90}, tolerance);
  ASSERT_TRUE(t.has_value());
  // The target stays at 0.70: 0.401 + 53 / 180 is about 0.695 and misses, while 54 gives 0.701.
  EXPECT_EQ(t->quality, 54);
}

// Flat images get `subsample` 0 and `smooth_tables` 0 at both qualities tried. Other images get
// `smooth_tables` 1, and `subsample` changes from 1 to 0 between 85 and 86, which is why both
// sides of that step are listed.
TEST(JpegBandSearch, EncoderOptionsFollowFlatnessAndQuality) {
  struct Case {
    bool flat;
    std::uint8_t quality;
    std::uint8_t subsample, smooth_tables;
  };
  Case cases[] = {{true, 50, 0, 0},  {true, 95, 0, 0},  {false, 1, 1, 1},
                  {false, 85, 1, 1}, {false, 86, 0, 1}, {false, 100, 0, 1}};
  for (const Case& c : cases) {
    JpegProbe probe{[](std::uint8_t) { return 1.0; }};
    probe.flat = c.flat;
    // A band of one quality forces exactly one encode at the quality under test.
    ASSERT_TRUE(probe.run({0.9, c.quality, c.quality}).has_value());
    ASSERT_EQ(probe.encoded.size(), 1u);
    JpegProbeOptions expected{c.subsample, 0, 0, c.smooth_tables, 1, 1, 0, c.quality};
    EXPECT_EQ(probe.encoded[0], expected) << c.flat << int(c.quality);
    EXPECT_EQ(probe.cell, c.quality);  // the cell keeps the last candidate's quality
  }
}

// The sum must not wrap in either width: 200 + 100 would become 44 in eight bits, and 3 +
// UINT64_MAX would become 2 in 64 bits, so a check made after a plain addition would miss the
// second.
TEST(BandSearch, AttemptCounterSaturatesAt255) {
  struct Case {
    std::uint8_t attempts;
    std::uint64_t more;
    std::uint8_t expected;
  };
  for (const Case& c : {Case{1, 1, 2}, Case{254, 1, 255}, Case{255, 1, 255}, Case{200, 100, 255},
                        Case{3, UINT64_MAX, 255}, Case{0, 0, 0}}) {
    EXPECT_EQ(add_attempts(c.attempts, c.more), c.expected) << int(c.attempts) << "+" << c.more;
  }
}

// Evenly spaced qualities 20, 27, 34 and so on, so (q - 20) / 7 gives back the list position. The
// cast to eight bits holds up to n = 34, where the last value is 251.
std::vector<std::uint8_t> qualities_of(std::size_t n) {
  std::vector<std::uint8_t> q;
  for (std::size_t i = 0; i < n; ++i) q.push_back(static_cast<std::uint8_t>(20 + 7 * i));
  return q;
}

// Strictly rising with quality, so no two list entries share a score and a swapped result would be
// noticed.
double fake_score(std::uint8_t q) { return 0.5 + q / 400.0; }

TEST(WebpSearchThreads, SameResultsInListOrderForEveryThreadCount) {
  const std::vector<std::uint8_t> qualities = qualities_of(11);
  std::vector<QualityScore> expected;
  for (std::uint8_t q : qualities) expected.push_back({q, fake_score(q)});
  // Includes the edges: 0 threads must still do all the work, and 16 is more than the 11
  // qualities.
  for (std::size_t threads : {0u, 1u, 2u, 3u, 4u, 11u, 16u}) {
    std::atomic<int> calls{0};
    auto r = run_webp_search_threads(
        [&](std::uint8_t q) -> Result<QualityScore> {
          ++calls;
          return QualityScore{q, fake_score(q)};
        },
        threads, qualities);
    ASSERT_TRUE(r.has_value()) << threads;
    EXPECT_EQ(*r, expected) << threads;
    // One call per quality: none is skipped, and none is repeated when the list doesn't divide
    // evenly into batches.
    EXPECT_EQ(calls.load(), 11);
  }
  auto empty = run_webp_search_threads([](std::uint8_t) -> Result<QualityScore> { return QualityScore{}; }, 4, {});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(WebpSearchThreads, RealScoresOnSharedInputsDoNotDependOnTheThreadCount) {
  // Workers share the source and its grain map read-only, as the WebP path's workers do; each
  // scores a candidate whose noise falls as the quality rises.
  RgbaImage source;
  source.width = 72;
  source.height = 40;
  source.rgba.resize(72 * 40 * 4);
  for (std::size_t i = 0; i < source.rgba.size(); ++i)
    source.rgba[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : (i * 37) % 251);
  const quality::GrainMap map = quality::grain_map(source);
  WebpSearchWorker worker = [&](std::uint8_t q) -> Result<QualityScore> {
    RgbaImage candidate = source;
    // The step of 7 shares no factor with the 4 bytes of a pixel, so the changes reach every
    // channel, alpha included.
    for (std::size_t i = 0; i < candidate.rgba.size(); i += 7)
      candidate.rgba[i] = static_cast<std::uint8_t>(std::max(0, candidate.rgba[i] - (100 - q) / 4));
    auto score = quality::perceptual_score_webp(source, candidate, map);
    if (!score) return fail(score.error());
    return QualityScore{q, *score};
  };
  const std::vector<std::uint8_t> qualities = qualities_of(9);
  auto serial = run_webp_search_threads(worker, 1, qualities);
  ASSERT_TRUE(serial.has_value());
  // The scores rise strictly because the amount taken off falls at each quality: (100 - q) / 4
  // gives 20, 18, 16, 14, 13, 11, 9, 7, 6. Qualities less than 4 apart could share an amount and
  // tie.
  for (std::size_t i = 1; i < serial->size(); ++i) EXPECT_GT((*serial)[i].score, (*serial)[i - 1].score);
  for (std::size_t threads : {2u, 4u, 9u}) {
    auto parallel = run_webp_search_threads(worker, threads, qualities);
    ASSERT_TRUE(parallel.has_value());
    EXPECT_EQ(*parallel, *serial) << threads;  // bit-identical
  }
}

TEST(WebpSearchThreads, BatchesAreJoinedBeforeTheNextStarts) {
  // 5 qualities on 2 threads: batches {0, 1}, {2, 3}, {4}. A worker of batch b must see every
  // worker of the earlier batches finished, and never more than 2 run at once.
  const std::vector<std::uint8_t> qualities = qualities_of(5);
  std::atomic<int> running{0}, most{0}, finished{0};
  std::mutex mu;
  std::vector<int> finished_at_start(5, -1);
  auto r = run_webp_search_threads(
      [&](std::uint8_t q) -> Result<QualityScore> {
        const int now = ++running;
        // Raises `most` to the highest number of workers seen at once. A failed exchange reloads
        // `seen`, so the loop ends once this worker has stored its count or another has stored one
        // at least as high.
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        {
          std::lock_guard lock(mu);
          // Maps the quality back to its list position and notes how many workers had finished
          // when this one began.
          finished_at_start[(q - 20) / 7] = finished.load();
        }
        // Holds the worker long enough for others to overlap it, so a batch started too early
        // would be likely to show.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        --running;
        ++finished;
        return QualityScore{q, fake_score(q)};
      },
      2, qualities);
  ASSERT_TRUE(r.has_value());
  // An upper limit rather than equality, since the scheduler may never run both workers of a batch
  // at the same moment.
  EXPECT_LE(most.load(), 2);
  // The number of qualities in earlier batches, by position. A worker may see more, because its
  // batch partner can already be done: position 3 may find 2 or 3 finished.
  const int batch_start[] = {0, 0, 2, 2, 4};
  for (int i = 0; i < 5; ++i) EXPECT_GE(finished_at_start[i], batch_start[i]) << i;
}

TEST(WebpSearchThreads, FirstErrorOfTheFirstFailingBatchEndsTheRun) {
  // Failures at list positions 3 and 2 (both in the second batch): position 2's error is returned
  // after the batch is joined, and the third batch (position 4) never starts.
  const std::vector<std::uint8_t> qualities = qualities_of(5);
  std::mutex mu;
  std::vector<std::uint8_t> called;
  auto r = run_webp_search_threads(
      [&](std::uint8_t q) -> Result<QualityScore> {
        {
          std::lock_guard lock(mu);
          called.push_back(q);
        }
        // Position 3 may well fail first in time; list order, not finishing order, has to pick the
        // error that is returned.
        if (q == qualities[3]) return fail(EngineError::encode("late"));
        if (q == qualities[2]) return fail(EngineError::webp_status(6));
        return QualityScore{q, fake_score(q)};
      },
      2, qualities);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), EngineError::webp_status(6));
  // The two workers of a batch may log in either order, so the calls are sorted before comparing.
  // The first four qualities must all be there, the one at position 3 included, and the fifth must
  // not.
  std::sort(called.begin(), called.end());
  EXPECT_EQ(called, (std::vector<std::uint8_t>(qualities.begin(), qualities.begin() + 4)));
}

TEST(WebpSearchThreads, ThrowingWorkerBecomesAnEncodeErrorNotACrash) {
  const std::vector<std::uint8_t> qualities = qualities_of(4);
  // With 1 or 2 threads, the batch holding position 1 ends the run before position 2 starts, so
  // the bad_alloc is reached only with 4 threads, where both exceptions fall into one batch.
  for (std::size_t threads : {1u, 2u, 4u}) {
    auto r = run_webp_search_threads(
        [&](std::uint8_t q) -> Result<QualityScore> {
          if (q == qualities[1]) throw std::runtime_error("worker fault");
          if (q == qualities[2]) throw std::bad_alloc();
          return QualityScore{q, fake_score(q)};
        },
        threads, qualities);
    ASSERT_FALSE(r.has_value()) << threads;
    EXPECT_EQ(r.error().kind, EngineError::Kind::Encode);
    // The message is fixed and doesn't carry the text of the exception.
    EXPECT_EQ(r.error().message(), "质量搜索线程 panic");
  }
  // An ordinary error before the faulting slot in list order wins.
  auto r = run_webp_search_threads(
      [&](std::uint8_t q) -> Result<QualityScore> {
        // All four qualities share one batch, so slot 0's ordinary error is picked by its place in
        // the list although the other three workers throw.
        if (q == qualities[0]) return fail(EngineError::encode("first"));
        throw std::runtime_error("worker fault");
      },
      4, qualities);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "first");
}

}  // namespace
}  // namespace kelvane::quality
