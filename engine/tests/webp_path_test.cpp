#include "pipeline/webp_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <random>
#include <span>
#include <string>

#include "pipeline/decode.h"
#include "pipeline/pipeline.h"
#include "rgba_fixture.h"
#include "test_support.h"
#include "trace_capture.h"
#include "webp/webp_decode.h"
#include "webp/webp_encoder.h"
#include "webp_test_support.h"

namespace kelvane {
inline void PrintTo(const EngineError& e, std::ostream* os) { *os << e.describe(); }
}  // namespace kelvane

namespace kelvane::pipeline {
namespace {

namespace fs = std::filesystem;
using test::have_tool;
using test::run_tool;

CompressOptions options_with(QualityMode mode) {
  CompressOptions o;
  o.mode = mode;
  o.output_format = OutputFormat::Webp;
  return o;
}

DecodedImage noisy(std::uint32_t w, std::uint32_t h, int amplitude, std::uint8_t alpha = 255) {
  return test::noisy_picture(w, h, amplitude, alpha);
}

// The output passes webpinfo and dwebp decodes it to the image's size; returns webpinfo's text.
std::string check_outside(const PathOutput& out) {
  test::TempDir dir;
  test::write_file(dir / "out.webp", out.data);
  auto info = run_tool({"webpinfo", (dir / "out.webp").string()});
  EXPECT_EQ(info.exit_code, 0) << info.output;
  auto dec = run_tool({"dwebp", (dir / "out.webp").string(), "-pam", "-o", (dir / "out.pam").string()});
  EXPECT_EQ(dec.exit_code, 0) << dec.output;
  const std::string pam = [&] {
    Bytes b = test::read_file(dir / "out.pam");
    return std::string(b.begin(), b.begin() + std::min<std::size_t>(b.size(), 80));
  }();
  EXPECT_NE(pam.find("WIDTH " + std::to_string(out.width) + "\n"), std::string::npos) << pam;
  EXPECT_NE(pam.find("HEIGHT " + std::to_string(out.height) + "\n"), std::string::npos) << pam;
  return info.output;
}

// A corpus picture's bytes and its decoded pixels.
void read_corpus_picture(const char* rel, Bytes& input, DecodedImage& img) {
  input = test::read_file(test::corpus_dir() / rel);
  auto decoded = decode::decode(input, Limits{});
  ASSERT_TRUE(decoded.has_value()) << decoded.error().describe();
  img = std::move(*decoded);
}

std::string missing_webp_tools() { return test::missing_tools({"webpinfo", "dwebp", "webpmux"}); }

// The call's share of the processors, then the WebP search's memory cap on it.
TEST(WebpPath, SearchThreadCount) {
  struct Case {
    std::size_t processors;
    std::uint32_t active;
    std::uint64_t pixels, budget;
    std::size_t threads;
  } cases[] = {
      {8, 0, 100, 1u << 30, 4},
      {8, 1, 100, 1u << 30, 4},
      {8, 2, 100, 1u << 30, 2},
      {8, 5, 100, 1u << 30, 1},
      {1, 0, 100, 1u << 30, 1},
      {0, 0, 100, 1u << 30, 1},
      {2, 1, 100, 1u << 30, 1},
      // 28 * 100 base, 20 * 100 per worker: room for exactly two on top.
      {16, 1, 100, 2800 + 2 * 2000, 2},
      {16, 1, 100, 2800 + 2 * 2000 - 1, 1},
      {16, 1, 100, 4800, 1},
      {16, 1, 0, 0, 0},  // an empty image still needs one byte per worker
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.processors << "/" << c.active << "/" << c.budget);
    auto r = webp_search_threads(search_threads(c.processors, c.active), c.pixels, c.budget);
    if (c.threads == 0) {
      ASSERT_FALSE(r.has_value());
      continue;
    }
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, c.threads);
  }
  auto short_budget = webp_search_threads(4, 100, 4799);
  ASSERT_FALSE(short_budget.has_value());
  EXPECT_EQ(short_budget.error(), EngineError::limit(LimitError::memory(4800, 4799)));
  auto saturating = webp_search_threads(4, UINT64_MAX / 10, UINT64_MAX);
  ASSERT_FALSE(saturating.has_value());
  EXPECT_EQ(saturating.error(), EngineError::limit(LimitError::memory(UINT64_MAX, UINT64_MAX)));
}

TEST(WebpPath, CoarseQualities) {
  using V = std::vector<std::uint8_t>;
  EXPECT_EQ(webp_coarse_qualities(40, 90), (V{40, 48, 56, 64, 72, 80, 88, 90}));
  EXPECT_EQ(webp_coarse_qualities(70, 95), (V{70, 75, 80, 85, 90, 95}));
  EXPECT_EQ(webp_coarse_qualities(20, 75), (V{20, 28, 36, 44, 52, 60, 68, 75}));
  EXPECT_EQ(webp_coarse_qualities(80, 90), (V{80, 84, 88, 90}));
  EXPECT_EQ(webp_coarse_qualities(99, 100), (V{99, 100}));
  EXPECT_EQ(webp_coarse_qualities(1, 100), (V{1, 11, 21, 31, 41, 51, 61, 71, 81, 91, 100}));
}

TEST(WebpPath, LosslessSampleIsAQuarterOfTheTilesCopiedExactly) {
  EXPECT_FALSE(webp_lossless_sample(noisy(1023, 1024, 3)).has_value());  // below 1,048,576 pixels
  const DecodedImage img = noisy(1100, 1050, 3);                         // 17 x 16 whole tiles of 64
  const auto sample = webp_lossless_sample(img);
  ASSERT_TRUE(sample.has_value());
  // Every fourth tile of each row, the rows staggered: 4 or 5 of 17 per row, 68 in all, in 9 x 8.
  EXPECT_EQ(sample->width, 9u * 64);
  EXPECT_EQ(sample->height, 8u * 64);
  auto same_tile = [&](std::size_t at, std::uint32_t tx, std::uint32_t ty) {
    const std::size_t mx = at % 9, my = at / 9;
    for (std::uint32_t y = 0; y < 64; ++y) {
      const auto from = img.rgba.begin() + static_cast<std::ptrdiff_t>(((ty * 64 + y) * 1100 + tx * 64) * 4);
      const auto to = sample->rgba.begin() + static_cast<std::ptrdiff_t>(((my * 64 + y) * 9 * 64 + mx * 64) * 4);
      if (!std::equal(from, from + 64 * 4, to)) return false;
    }
    return true;
  };
  EXPECT_TRUE(same_tile(0, 0, 0));
  EXPECT_TRUE(same_tile(4, 16, 0));  // the first row holds tiles 0, 4, 8, 12, 16
  EXPECT_TRUE(same_tile(5, 1, 1));   // the second starts one tile further on
  EXPECT_TRUE(same_tile(71, 0, 0));  // the places past the 68th repeat the first tile
}

TEST(WebpPath, QualityBands) {
  struct Case {
    QualityMode mode;
    bool smooth, grainy, few;
    double t;
    WebpBand band;
  } cases[] = {
      {QualityMode::smart(), false, false, false, 0.0, {40, 90, 0.93, 0.08}},
      {QualityMode::high_fidelity(), false, false, false, 0.0, {70, 95, 0.97, 0.01}},
      // Extreme: Smart's aim for the picture less 0.05, the guard 0.05 wider down to 0.80.
      {QualityMode::extreme(), false, false, false, 0.0, {20, 75, 0.88, 0.13, 0.80}},
      {QualityMode::custom(63), true, true, false, 1.0, {63, 63, 0.0, 0.01}},
      {QualityMode::extreme(), true, false, false, 0.0, {20, 75, 0.91, 0.06, 0.80}},  // smooth: band kept
      {QualityMode::extreme(), false, true, false, 0.0, {20, 75, 0.80, 0.13, 0.80}},  // below grainy Smart's 0.85
      {QualityMode::smart(), false, true, false, 0.0, {40, 90, 0.85, 0.08}},
      {QualityMode::smart(), true, true, false, 0.0, {40, 90, 0.96, 0.01}},  // smooth wins over grain
      {QualityMode::high_fidelity(), false, true, false, 0.0, {70, 95, 0.97, 0.01}},
      {QualityMode::smart(), false, false, false, 0.3, {80, 90, 0.93, 0.08}},
      {QualityMode::smart(), false, false, true, 0.3, {40, 90, 0.93, 0.08}},  // few colours: no raise
      {QualityMode::smart(), false, false, false, 0.29, {40, 90, 0.93, 0.08}},
      {QualityMode::extreme(), false, false, false, 0.5, {75, 75, 0.88, 0.08, 0.80}},  // raised to the top
      {QualityMode::high_fidelity(), false, false, false, 1.0, {80, 95, 0.97, 0.01}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(debug_text(c.mode) + (c.smooth ? " smooth" : "") + (c.grainy ? " grainy" : ""));
    const WebpBand b = webp_quality_band(c.mode, c.smooth, c.grainy, c.few, c.t);
    EXPECT_EQ(b.lowest, c.band.lowest);
    EXPECT_EQ(b.highest, c.band.highest);
    EXPECT_DOUBLE_EQ(b.target, c.band.target);
    EXPECT_DOUBLE_EQ(b.drop, c.band.drop);
    EXPECT_DOUBLE_EQ(b.floor, c.band.floor);
    // High fidelity's band is searched from its ends, the others from a start inside them.
    EXPECT_EQ(b.start.has_value(), c.mode.tag != QualityTag::HighFidelity && b.lowest != b.highest);
    if (b.start) {
      EXPECT_GE(*b.start, b.lowest);
      EXPECT_LT(*b.start, b.highest);
    }
  }
}

TEST(WebpPath, CorrectionQuality) {
  const std::vector<QualityScore> log = {{40, 0.80}, {48, 0.88}, {56, 0.92}, {64, 0.95},
                                         {72, 0.97}, {90, 0.99}, {57, 0.93}, {64, 0.90}};
  struct Case {
    std::uint8_t q;
    double score, goal;
    std::uint8_t next;
  } cases[] = {
      {56, 0.895, 0.93, 64},  // gain -0.025: 72 is the first that passes, half-way is 64
      {56, 0.92, 0.94, 60},   // gain 0: 64 passes
      {56, 0.85, 0.99, 73},   // nothing logged passes with gain -0.07: aim the top (90)
      {50, 0.90, 0.93, 70},   // 50 never probed: aim the top
      {64, 0.94, 0.955, 68},  // gain -0.01: 72 and 90 pass, the lower is the aim
      {72, 0.96, 0.965, 81},  // only 90 passes
      {40, 0.70, 0.84, 52},
      {56, 0.92, 0.945, 60},  // the best of two logged scores at a quality counts (64: 0.95, not 0.90)
      {71, 0.90, 0.99, 80},
      {89, 0.90, 0.99, 90},  // at least one step, never past the top
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.q) << " " << c.score << " " << c.goal);
    EXPECT_EQ(webp_correction_quality(log, c.q, c.score, c.goal, 90), c.next);
  }
}

TEST(WebpPath, SearchIsTheSameOnOneAndOnSeveralThreads) {
  const DecodedImage img = noisy(80, 60, 6);
  const auto grain = quality::grain_map(img);
  const CompressOptions options = options_with(QualityMode::smart());
  const WebpBand band{40, 90, 0.93, 0.08};
  std::vector<std::vector<QualityScore>> logs;
  std::vector<WebpSearchOutcome> outcomes;
  for (std::size_t threads : {1, 3, 8}) {
    WebpSearchLog log;
    auto r = search_webp_band(img, options.limits, grain, log, band, threads);
    ASSERT_TRUE(r.has_value()) << r.error().describe();
    auto entries = log.entries();
    std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.quality < b.quality; });
    logs.push_back(entries);
    outcomes.push_back(*r);
    // The answer is the lowest logged quality whose score reaches the target, or the top one.
    std::uint8_t expected = 90;
    for (const auto& e : entries)
      if (e.score >= 0.93) {
        expected = e.quality;
        break;
      }
    if (entries.back().score >= 0.93) {
      EXPECT_EQ(r->quality, expected);
    }
  }
  EXPECT_EQ(logs[0], logs[1]);
  EXPECT_EQ(logs[0], logs[2]);
  // Probes decode and score in buffers kept from earlier probes; each score is still that of a
  // fresh decode and score of the probe's file.
  for (const QualityScore& entry : logs[0]) {
    auto decoded = webp_decode::decode_rgba(*webp_encoder::encode_search(img, entry.quality), Limits{});
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(entry.score, *quality::perceptual_score_webp(img, *decoded, grain)) << int{entry.quality};
  }
  EXPECT_EQ(outcomes[0].quality, outcomes[1].quality);
  EXPECT_EQ(outcomes[0].quality, outcomes[2].quality);
  // Every probe is counted, whatever the thread count: at most the 8 coarse qualities and 6 fine
  // ones, where probing the whole grid took 8 and the bisection 3 more.
  EXPECT_EQ(outcomes[0].attempts, logs[0].size());
  EXPECT_EQ(outcomes[2].attempts, logs[0].size());
  EXPECT_LE(logs[0].size(), 14u);
  // The answer reaches the threshold and the quality just below it, when probed, does not.
  const double threshold = logs[0].back().score >= 0.93 ? 0.93 : std::max(logs[0].back().score - 0.08, 0.85);
  for (const QualityScore& entry : logs[0]) {
    if (entry.quality == outcomes[0].quality) {
      EXPECT_GE(entry.score, threshold);
    }
    if (entry.quality + 1 == outcomes[0].quality) {
      EXPECT_LT(entry.score, threshold);
    }
  }

  // A one-quality band is not searched.
  WebpSearchLog log;
  auto single = search_webp_band(img, options.limits, grain, log, WebpBand{55, 55, 0.0, 0.08}, 4);
  ASSERT_TRUE(single.has_value());
  EXPECT_EQ(single->quality, 55);
  EXPECT_EQ(single->attempts, 1);
  EXPECT_TRUE(log.entries().empty());
}

// The search finds what probing every coarse quality and bisecting after the first pass finds, with
// fewer probes, from the ends of the band as from a start inside it.
TEST(WebpPath, SearchNarrowsTheGridToTheAnswerOfProbingItAll) {
  const CompressOptions options = options_with(QualityMode::smart());
  struct Case {
    std::uint32_t w, h;
    int amplitude;
    WebpBand band;
    bool started;  // searched from a start inside the band too
  } cases[] = {
      {96, 72, 6, {40, 90, 0.93, 0.08}, true},
      {96, 72, 18, {40, 90, 0.93, 0.08}, true},
      {96, 72, 40, {40, 90, 0.85, 0.08}, true},
      {80, 64, 12, {20, 75, 0.88, 0.13}, true},
      // High fidelity's band only from its ends: its scores lie flat about the target, and from 88
      // the search settles at 87, another crossing.
      {64, 64, 3, {70, 95, 0.97, 0.01}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.amplitude << " " << int{c.band.lowest} << ".." << int{c.band.highest});
    const DecodedImage img = noisy(c.w, c.h, c.amplitude);
    const auto grain = quality::grain_map(img);
    // Every quality of the band, probed as the search probes.
    std::map<int, double> score;
    WebpSearchLog all;
    for (int q = c.band.lowest; q <= c.band.highest; ++q) {
      auto probe = webp_search_worker(img, options.limits, grain, all, static_cast<std::uint8_t>(q));
      ASSERT_TRUE(probe.has_value());
      score[q] = probe->score;
    }
    const double v = score[c.band.highest];
    const double threshold = v >= c.band.target ? c.band.target : std::max(v - c.band.drop, c.band.floor);
    int expected = c.band.highest;
    std::size_t fine = 0;  // the bisection's probes after the whole grid
    const std::vector<std::uint8_t> grid = webp_coarse_qualities(c.band.lowest, c.band.highest);
    if (v >= threshold) {
      auto first = std::find_if(grid.begin(), grid.end(), [&](std::uint8_t q) { return score[q] >= threshold; });
      if (first == grid.begin()) {
        expected = c.band.lowest;
      } else {
        int lo = *std::prev(first) + 1, hi = *first;
        while (lo < hi) {
          const int mid = lo + (hi - lo) / 2;
          ++fine;
          if (score[mid] >= threshold)
            hi = mid;
          else
            lo = mid + 1;
        }
        expected = hi;
      }
    }
    // From both ends of the band, and from a start inside it.
    for (const std::optional<std::uint8_t> start :
         {std::optional<std::uint8_t>{}, std::optional{webp_search_start(c.band)}}) {
      if (start && !c.started) continue;
      SCOPED_TRACE(start ? int{*start} : 0);
      WebpBand band = c.band;
      band.start = start;
      WebpSearchLog log;
      auto r = search_webp_band(img, options.limits, grain, log, band, 1);
      ASSERT_TRUE(r.has_value()) << r.error().describe();
      EXPECT_EQ(r->quality, expected);
      EXPECT_LT(log.entries().size(), grid.size() + fine);
      EXPECT_EQ(r->attempts, log.entries().size());
      // The answer is held to the threshold that the final file's correction aims at.
      if (v >= threshold) {
        EXPECT_EQ(r->threshold, threshold);
      }
      for (const QualityScore& entry : log.entries())
        EXPECT_EQ(entry.score, score[entry.quality]) << int{entry.quality};
    }
  }
}

// A photo settling where the search starts costs two probes, the answer and the quality below it:
// neither end of the band is probed. Its answer is the lowest quality reaching the threshold, as
// probing each quality from the lowest up finds.
TEST(WebpPath, SearchSettlesAPhotoAtItsStartInTwoProbes) {
  KELVANE_REQUIRE_CORPUS("photo/FreshFlower.jpg");
  auto img = decode::decode(test::read_file(test::corpus_dir() / "photo/FreshFlower.jpg"), Limits{});
  ASSERT_TRUE(img.has_value()) << img.error().describe();
  const auto grain = quality::grain_map(*img);
  ASSERT_TRUE(grain.has_grain());
  const WebpBand band = webp_quality_band(QualityMode::smart(), false, true, false, 0.0);
  WebpSearchLog log;
  auto r = search_webp_band(*img, Limits{}, grain, log, band, 2);
  ASSERT_TRUE(r.has_value()) << r.error().describe();
  EXPECT_EQ(r->quality, webp_search_start(band));
  EXPECT_EQ(r->attempts, 2);
  EXPECT_EQ(r->threshold, band.target);
  const auto entries = log.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].quality, r->quality);
  EXPECT_GE(entries[0].score, band.target);
  EXPECT_EQ(entries[1].quality, r->quality - 1);
  EXPECT_LT(entries[1].score, band.target);
  // The coarse qualities below the answer miss too, probed as the search probes: no lower quality
  // of the grid that a search from the lowest up would stop at.
  for (std::uint8_t q : webp_coarse_qualities(band.lowest, band.highest)) {
    if (q >= r->quality) break;
    WebpSearchLog all;
    auto probe = webp_search_worker(*img, Limits{}, grain, all, q);
    ASSERT_TRUE(probe.has_value());
    EXPECT_LT(probe->score, band.target) << int{q};
  }
}

// A screenshot whose lowest quality scores far below every other (0.17 at 40, 0.87 and more from 41)
// held the line through the miss and each new pass next to that pass, one quality a probe: 24
// probes from 77 down to 41. Halving the gap once the line keeps landing on one side finds the same
// answer, a pass with the miss just below it, in far fewer.
TEST(WebpPath, SearchHalvesTheGapWhenAFarMissHoldsTheLine) {
  KELVANE_REQUIRE_CORPUS("screenshot/high-pass-origin.png");
  auto img = decode::decode(test::read_file(test::corpus_dir() / "screenshot/high-pass-origin.png"), Limits{});
  ASSERT_TRUE(img.has_value()) << img.error().describe();
  const auto grain = quality::grain_map(*img);
  const WebpBand band = webp_quality_band(QualityMode::smart(), oklab_step_fraction(*img) < 0.003, grain.has_grain(),
                                          sampled_colors_at_most(*img, 4096), sampled_transparency(*img));
  ASSERT_TRUE(band.start.has_value());
  WebpSearchLog log;
  auto r = search_webp_band(*img, Limits{}, grain, log, band, 2);
  ASSERT_TRUE(r.has_value()) << r.error().describe();
  ASSERT_TRUE(r->threshold.has_value());
  EXPECT_EQ(r->quality, 41);
  EXPECT_EQ(r->attempts, log.entries().size());
  EXPECT_LE(log.entries().size(), 10u);
  std::map<int, double> score;
  for (const QualityScore& e : log.entries()) score[e.quality] = e.score;
  ASSERT_TRUE(score.contains(40) && score.contains(41));
  EXPECT_LT(score[40], *r->threshold);
  EXPECT_GE(score[41], *r->threshold);
}

// From a start that passes, a small picture's search probes the lowest quality before the one just
// below the start. Where the lowest quality passes, the search ends there in two probes; where it
// misses, the search makes the probes of the other order and finds its answer. Only a picture that
// passes at the start and at the lowest quality but misses just below the start settles elsewhere:
// basn0g08 scores 0.95 at 77, -1.03 at 76 and 0.94 at 40, and settles at 40 in place of 77 (its
// output is its lossless file either way).
// Smart's search of a corpus picture in its band as webp_quality_band gives it, and again with
// `order` applied to the band: each outcome with its probes; none when the picture does not decode.
struct SearchPair {
  WebpBand band;
  Result<WebpSearchOutcome> usual, changed;
  std::vector<QualityScore> usual_probes, changed_probes;
};
// The qualities a search probed, in the order it probed them.
std::vector<int> probed_qualities(const std::vector<QualityScore>& log) {
  std::vector<int> q;
  for (const QualityScore& e : log) q.push_back(e.quality);
  return q;
}

// Smart's WebP output of a corpus picture and the trace line of its search; none when it fails.
struct SmartRun {
  std::string search;
  std::uint64_t bytes = 0;
};
std::optional<SmartRun> smart_run(const char* rel) {
  test::TraceCapture capture;
  auto out = compress(test::read_file(test::corpus_dir() / rel), options_with(QualityMode::smart()));
  EXPECT_TRUE(out.has_value()) << out.error().describe();
  if (!out) return std::nullopt;
  return SmartRun{capture.lines("webp: search of"), out->data.size()};
}

template <class Order>
std::optional<SearchPair> smart_searches(const char* rel, Order order) {
  auto img = decode::decode(test::read_file(test::corpus_dir() / rel), Limits{});
  if (!img) return std::nullopt;
  const auto grain = quality::grain_map(*img);
  WebpBand band = webp_quality_band(QualityMode::smart(), oklab_step_fraction(*img) < 0.003, grain.has_grain(),
                                    sampled_colors_at_most(*img, 4096), sampled_transparency(*img));
  WebpSearchLog usual_log, changed_log;
  auto usual = search_webp_band(*img, Limits{}, grain, usual_log, band, 2);
  WebpBand changed_band = band;
  order(changed_band);
  auto changed = search_webp_band(*img, Limits{}, grain, changed_log, changed_band, 2);
  return SearchPair{band, std::move(usual), std::move(changed), usual_log.entries(), changed_log.entries()};
}

TEST(WebpPath, SearchFromAPassingStartProbesTheLowestQualityFirst) {
  struct Case {
    const char* rel;
    std::size_t probes;
  } cases[] = {
      {"screenshot/2zinnias-i.png", 2},
      {"screenshot/high-pass-origin.png", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    KELVANE_REQUIRE_CORPUS(c.rel);
    auto searches = smart_searches(c.rel, [](WebpBand& b) { b.lowest_first = true; });
    ASSERT_TRUE(searches.has_value());
    const WebpBand& band = searches->band;
    ASSERT_TRUE(band.start.has_value());
    const auto& usual = searches->usual;
    const auto& first = searches->changed;
    ASSERT_TRUE(usual.has_value() && first.has_value());
    const std::vector<QualityScore>& probes = searches->changed_probes;
    ASSERT_EQ(probes.size(), c.probes);
    EXPECT_EQ(first->attempts, probes.size());
    EXPECT_EQ(probes[0].quality, *band.start);
    EXPECT_GE(probes[0].score, band.target);
    EXPECT_EQ(probes[1].quality, band.lowest);
    auto qualities = [](const std::vector<QualityScore>& log) {
      std::vector<int> q = probed_qualities(log);
      std::sort(q.begin(), q.end());
      return q;
    };
    EXPECT_EQ(first->quality, usual->quality);
    EXPECT_EQ(first->threshold, usual->threshold);
    if (probes.size() > 2) EXPECT_EQ(qualities(probes), qualities(searches->usual_probes));
  }
}

// Three passes in a row held on the line by a miss scoring far below its neighbours (high-pass-origin
// scores 0.17 at the lowest quality and 0.88 just above it): the next probe is the quality just above
// the miss, which ends the search there, in either order of the first probes.
TEST(WebpPath, SearchHeldOnPassesProbesJustAboveTheMiss) {
  KELVANE_REQUIRE_CORPUS("screenshot/high-pass-origin.png");
  auto searches = smart_searches("screenshot/high-pass-origin.png", [](WebpBand& b) { b.lowest_first = true; });
  ASSERT_TRUE(searches.has_value());
  ASSERT_TRUE(searches->usual.has_value() && searches->changed.has_value());
  EXPECT_EQ(probed_qualities(searches->usual_probes), (std::vector<int>{77, 76, 40, 72, 69, 66, 41}));
  EXPECT_EQ(probed_qualities(searches->changed_probes), (std::vector<int>{77, 40, 76, 72, 69, 66, 41}));
  EXPECT_EQ(searches->usual->quality, 41);
  EXPECT_EQ(searches->changed->quality, 41);
}

// A corpus picture decoded, its grain map and Smart's band for it, searched lowest quality first.
struct LowestFirstPicture {
  DecodedImage image;
  quality::GrainMap grain;
  WebpBand band;
};
std::optional<LowestFirstPicture> lowest_first_picture(const char* rel) {
  auto img = decode::decode(test::read_file(test::corpus_dir() / rel), Limits{});
  if (!img) return std::nullopt;
  auto grain = quality::grain_map(*img);
  WebpBand band = webp_quality_band(QualityMode::smart(), oklab_step_fraction(*img) < 0.003, grain.has_grain(),
                                    sampled_colors_at_most(*img, 4096), sampled_transparency(*img));
  band.lowest_first = true;
  return LowestFirstPicture{std::move(*img), std::move(grain), band};
}

// The picture's lowest-first search against `target`, and again with `flag` set: each outcome with
// the qualities it probed.
struct FlagPair {
  Result<WebpSearchOutcome> usual, flagged;
  std::vector<int> usual_probes, probes;
};
FlagPair lowest_first_searches(const LowestFirstPicture& picture, double target, bool WebpBand::*flag) {
  WebpBand band = picture.band;
  band.target = target;
  WebpBand flagged = band;
  flagged.*flag = true;
  WebpSearchLog usual_log, flagged_log;
  auto usual = search_webp_band(picture.image, Limits{}, picture.grain, usual_log, band, 2);
  auto found = search_webp_band(picture.image, Limits{}, picture.grain, flagged_log, flagged, 2);
  return FlagPair{std::move(usual), std::move(found), probed_qualities(usual_log.entries()),
                  probed_qualities(flagged_log.entries())};
}

// A lowest quality scoring far below the threshold, probed first, is followed by the quality just
// above it. high-pass-origin scores 0.17 at 40 and 0.88 at 41: against its target (0.85) the search
// ends at 41 in three probes, where the lowest-first order takes seven. Against 0.9, 41 misses too,
// and the search goes on as the lowest-first one does, taking 41's score where that one probes it.
// Against 0.5 the miss at 40 is not deep enough, and the probes are the lowest-first ones.
TEST(WebpPath, SearchProbesJustAboveALowestQualityFarBelowTheThreshold) {
  KELVANE_REQUIRE_CORPUS("screenshot/high-pass-origin.png");
  auto picture = lowest_first_picture("screenshot/high-pass-origin.png");
  ASSERT_TRUE(picture.has_value());
  ASSERT_EQ(picture->band.start, 77);
  ASSERT_EQ(picture->band.target, 0.85);
  struct Case {
    double target;
    std::vector<int> probes;  // empty: the lowest-first probes, 41 moved to the third
  } cases[] = {{0.85, {77, 40, 41}}, {0.9, {}}, {0.5, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const FlagPair run = lowest_first_searches(*picture, c.target, &WebpBand::above_deep_lowest);
    ASSERT_TRUE(run.usual.has_value() && run.flagged.has_value());
    EXPECT_EQ(run.flagged->attempts, run.probes.size());
    EXPECT_EQ(run.flagged->threshold, run.usual->threshold);
    EXPECT_EQ(run.flagged->quality, run.usual->quality);
    std::vector<int> expected = c.probes;
    if (expected.empty()) {
      expected = run.usual_probes;
      if (c.target == 0.9) {
        // 41 right after the lowest quality, and never again.
        EXPECT_GT(std::count(expected.begin(), expected.end(), 41), 0);
        std::erase(expected, 41);
        expected.insert(expected.begin() + 2, 41);
      }
    }
    EXPECT_EQ(run.probes, expected);
  }
}

// With the lowest quality before the start, a picture reaching the target there (2zinnias-i) is
// settled in one probe; where it misses (high-pass-origin), the search makes the lowest-first
// probes with the lowest quality moved to the front, and where the start misses too (against 0.95)
// the lowest quality comes in front of the probes that order makes; the answers and thresholds are
// the lowest-first ones. Smart's runs search this way, for the same files: high-pass-origin in two
// probes, its lowest quality's final file standing for the third (see
// LowestFirstSearchScoresTheLowestFinalFileFirst), and basn0g08, which scores 0.95 at 77, -1.03 at 76
// and 0.94 at 40, in one.
TEST(WebpPath, SearchProbesTheLowestQualityBeforeTheStart) {
  struct Case {
    const char* rel;
    double target;  // 0: the band's own
    bool lowest_passes, start_passes;
  } cases[] = {
      {"screenshot/2zinnias-i.png", 0, true, true},
      {"screenshot/high-pass-origin.png", 0, false, true},
      {"screenshot/high-pass-origin.png", 0.95, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rel << " " << c.target);
    KELVANE_REQUIRE_CORPUS(c.rel);
    auto picture = lowest_first_picture(c.rel);
    ASSERT_TRUE(picture.has_value());
    const FlagPair run =
        lowest_first_searches(*picture, c.target > 0 ? c.target : picture->band.target, &WebpBand::lowest_before_start);
    ASSERT_TRUE(run.usual.has_value() && run.flagged.has_value());
    EXPECT_EQ(run.flagged->attempts, run.probes.size());
    EXPECT_EQ(run.flagged->quality, run.usual->quality);
    EXPECT_EQ(run.flagged->threshold, run.usual->threshold);
    std::vector<int> expected = run.usual_probes;
    ASSERT_EQ(expected.front(), *picture->band.start);
    std::erase(expected, 40);
    expected.insert(expected.begin(), 40);
    if (c.lowest_passes) expected.resize(1);
    EXPECT_EQ(run.probes, expected);
    EXPECT_EQ(std::count(run.usual_probes.begin(), run.usual_probes.end(), 40) > 0, c.start_passes);
  }

  struct Run {
    const char* rel;
    const char* search;
    std::size_t probes, bytes;
  } runs[] = {
      {"screenshot/high-pass-origin.png", "webp: search of 40..90 found q41: q77 ", 2, 8'160},
      {"pngsuite/basn0g08.png", "webp: search of 40..90 found q40: q40 0.93", 1, 0},
  };
  for (const Run& r : runs) {
    SCOPED_TRACE(r.rel);
    KELVANE_REQUIRE_CORPUS(r.rel);
    const auto run = smart_run(r.rel);
    ASSERT_TRUE(run.has_value());
    const std::string& search = run->search;
    EXPECT_TRUE(search.starts_with(r.search)) << search;
    EXPECT_EQ(std::count(search.begin(), search.end(), 'q'), r.probes + 1) << search;  // the answer, then the probes
    if (r.bytes) EXPECT_EQ(run->bytes, r.bytes);
  }
}

// From a start that passes where the quality just below passes too, a search that steps down finds
// the answer of the usual order (start, the quality below, the lowest): LadyBird scores -0.22 at the
// lowest quality, and the line through it narrows in 7 probes where the steps take 4 (the first step
// down misses at 68, and the gap of one coarse step to 76 is narrowed below the line's crossing at
// 69.3, onto the answer); a picture passing all the way down ends at the lowest quality by doubling
// steps. Smart's search of the large photo steps down, for the same file, and closes on the final
// file at 69 (see StepDownSearchClosesOnTheFinalFile).
TEST(WebpPath, SearchFromAPassingStartStepsDownTowardsTheLowestQuality) {
  struct Case {
    const char* rel;
    std::vector<int> probes;
    std::size_t usual_probes;
  } cases[] = {
      {"photo/LadyBird.jpg", {77, 76, 68, 69}, 7},
      {"screenshot/2zinnias-i.png", {77, 76, 68, 52, 40}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    KELVANE_REQUIRE_CORPUS(c.rel);
    auto searches = smart_searches(c.rel, [](WebpBand& b) { b.step_down = true; });
    ASSERT_TRUE(searches.has_value());
    const auto& usual = searches->usual;
    const auto& stepped = searches->changed;
    ASSERT_TRUE(usual.has_value() && stepped.has_value());
    const std::vector<int> probes = probed_qualities(searches->changed_probes);
    EXPECT_EQ(probes, c.probes);
    EXPECT_EQ(stepped->attempts, probes.size());
    EXPECT_EQ(searches->usual_probes.size(), c.usual_probes);
    EXPECT_EQ(stepped->quality, usual->quality);
    EXPECT_EQ(stepped->threshold, usual->threshold);
  }

  const auto run = smart_run("photo/LadyBird.jpg");
  ASSERT_TRUE(run.has_value());
  EXPECT_TRUE(run->search.starts_with("webp: search of 40..90 found q69: q77 ")) << run->search;
  EXPECT_NE(run->search.find(" q68 "), std::string::npos) << run->search;
  EXPECT_EQ(run->bytes, 67'978u);
}

// A search with final files at hand, on a corpus picture in Smart's band with a rule turned on or
// off (`on`): the final files score `below` under the target, and the search gives `answer`, probes
// `probes` and asks for final files at `finals`, in that order.
struct FinalFileCase {
  const char* rel;
  bool on;
  double below;
  std::vector<int> probes, finals;
  int answer;
};
template <class Configure>
void expect_final_file_searches(std::span<const FinalFileCase> cases, Configure configure) {
  for (const FinalFileCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rel << (c.on ? " below " : " rule off ") << c.below);
    KELVANE_REQUIRE_CORPUS(c.rel);
    auto img = decode::decode(test::read_file(test::corpus_dir() / c.rel), Limits{});
    ASSERT_TRUE(img.has_value());
    const auto grain = quality::grain_map(*img);
    WebpBand band = webp_quality_band(QualityMode::smart(), oklab_step_fraction(*img) < 0.003, grain.has_grain(),
                                      sampled_colors_at_most(*img, 4096), sampled_transparency(*img));
    configure(band, c.on);
    std::vector<int> finals;
    const FinalFileAt final_file_at = [&](std::uint8_t q) -> Result<double> {
      finals.push_back(q);
      return band.target - c.below;
    };
    WebpSearchLog log;
    auto found = search_webp_band(*img, Limits{}, grain, log, band, 2, &final_file_at);
    ASSERT_TRUE(found.has_value()) << found.error().describe();
    EXPECT_EQ(found->quality, c.answer);
    EXPECT_EQ(found->threshold, band.target);
    EXPECT_EQ(probed_qualities(log.entries()), c.probes);
    EXPECT_EQ(finals, c.finals);
    EXPECT_EQ(found->attempts, c.probes.size() + c.finals.size());
  }
}

// A search with the final file at hand makes it first where a pass would end the search, and on the
// first probe just below a pass above a missing start, and goes on from it where it reaches the
// threshold: LadyBird misses at 68 and closes at 69 without its probe; the-mouse misses at 77,
// passes at 83, takes the final file at 82 for its pass and closes on it when 81 misses. A final file
// the least below the threshold leaves the probe to decide, and the search goes on to the same
// answer; without the rule no final file is made. Smart's searches of the photos close on their
// final files, for the same files.
TEST(WebpPath, StepDownSearchClosesOnTheFinalFile) {
  const FinalFileCase cases[] = {
      {"photo/LadyBird.jpg", true, 0.0, {77, 76, 68}, {69}, 69},
      {"photo/LadyBird.jpg", true, 1e-9, {77, 76, 68, 69}, {69}, 69},
      {"photo/LadyBird.jpg", false, 0.0, {77, 76, 68, 69}, {}, 69},
      {"photo/the-mouse.jpg", true, 0.0, {77, 83, 81}, {82}, 82},
      {"photo/the-mouse.jpg", true, 1e-9, {77, 83, 82, 81}, {82}, 82},
      {"photo/the-mouse.jpg", false, 0.0, {77, 83, 82, 81}, {}, 82},
  };
  expect_final_file_searches(cases, [](WebpBand& band, bool on) {
    band.step_down = band.above_start_first = true;
    band.final_closes = on;
  });

  struct Run {
    const char* rel;
    const char* search;
    const char* final_file;
    std::uint64_t bytes;
  } runs[] = {
      {"photo/LadyBird.jpg", "webp: search of 40..90 found q69: q77 ", ", final file q69 ", 67'978},
      {"photo/the-mouse.jpg", "webp: search of 40..90 found q82: q77 ", ", final file q82 ", 156'988},
  };
  for (const Run& r : runs) {
    SCOPED_TRACE(r.rel);
    const auto run = smart_run(r.rel);
    ASSERT_TRUE(run.has_value());
    const std::string& search = run->search;
    EXPECT_TRUE(search.starts_with(r.search)) << search;
    EXPECT_NE(search.find(r.final_file), std::string::npos) << search;
    EXPECT_EQ(std::count(search.begin(), search.end(), 'q'), 5) << search;  // the answer, 3 probes, the final file
    EXPECT_EQ(run->bytes, r.bytes);
  }
}

// A small picture's search with the final file at hand scores the lowest quality's final file before
// its probe: ColorToAlpha-ex4's reaches the target and ends the search unprobed. One the least below
// the target leaves the probe to decide, and the search goes on as before; one deeper than the dip
// depth below it stands for the probe (high-pass-origin then probes 77 and 41 only). Without the
// rule no final file is made. Smart's runs give the same files: ColorToAlpha-ex4 closes on its final
// file, and high-pass-origin's search probes 77 and 41.
TEST(WebpPath, LowestFirstSearchScoresTheLowestFinalFileFirst) {
  const FinalFileCase cases[] = {
      {"screenshot/ColorToAlpha-ex4.png", true, 0.0, {}, {40}, 40},
      {"screenshot/ColorToAlpha-ex4.png", true, 1e-9, {40}, {40}, 40},
      {"screenshot/ColorToAlpha-ex4.png", false, 0.0, {40}, {}, 40},
      {"screenshot/high-pass-origin.png", true, WEBP_DIP_DEPTH + 0.01, {77, 41}, {40}, 41},
      {"screenshot/high-pass-origin.png", true, WEBP_DIP_DEPTH - 0.01, {40, 77, 41}, {40}, 41},
      {"screenshot/high-pass-origin.png", false, 0.0, {40, 77, 41}, {}, 41},
  };
  expect_final_file_searches(cases, [](WebpBand& band, bool on) {
    band.lowest_first = band.lowest_before_start = band.above_deep_lowest = true;
    band.final_first_at_lowest = on;
  });

  struct Run {
    const char* rel;
    const char* search;  // how its trace line starts (the answer and the first probe)
    std::uint64_t bytes;
  } runs[] = {
      {"screenshot/ColorToAlpha-ex4.png", "webp: search of 40..90 found q40:, final file q40 ", 7'840},
      {"screenshot/high-pass-origin.png", "webp: search of 40..90 found q41: q77 ", 8'160},
  };
  for (const Run& r : runs) {
    SCOPED_TRACE(r.rel);
    KELVANE_REQUIRE_CORPUS(r.rel);
    const auto run = smart_run(r.rel);
    ASSERT_TRUE(run.has_value());
    EXPECT_TRUE(run->search.starts_with(r.search)) << run->search;
    EXPECT_EQ(run->bytes, r.bytes);
  }
}

// From a start that misses, on a band whose target is its floor, the search probes a few qualities
// above the start before the top quality and goes on from there: the-mouse misses at 77 and passes
// from 82, and settles there in 4 probes where the line from the top took 5, with the same
// threshold. Where the target stands above the floor, the top quality's score may relax it, and the
// search probes the top second as before. Smart's search of the photo probes above the start first,
// for the same file (and closes on its final file: see StepDownSearchClosesOnTheFinalFile).
TEST(WebpPath, SearchFromAMissingStartProbesAboveItBeforeTheTop) {
  constexpr const char* rel = "photo/the-mouse.jpg";
  KELVANE_REQUIRE_CORPUS(rel);
  struct Case {
    const char* name;
    void (*order)(WebpBand&);
    std::vector<int> probes;
  } cases[] = {
      {"target at the floor", [](WebpBand& b) { b.above_start_first = true; }, {77, 83, 82, 81}},
      {"target above the floor",
       [](WebpBand& b) {
         b.above_start_first = true;
         b.floor = b.target - 0.05;
       },
       {77, 90, 83, 82, 81}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto searches = smart_searches(rel, c.order);
    ASSERT_TRUE(searches.has_value());
    ASSERT_TRUE(searches->usual.has_value() && searches->changed.has_value());
    ASSERT_EQ(searches->band.target, searches->band.floor);
    EXPECT_EQ(probed_qualities(searches->usual_probes), (std::vector<int>{77, 90, 83, 82, 81}));
    EXPECT_EQ(probed_qualities(searches->changed_probes), c.probes);
    EXPECT_EQ(searches->changed->attempts, c.probes.size());
    EXPECT_EQ(searches->changed->quality, 82);
    EXPECT_EQ(searches->usual->quality, 82);
    EXPECT_EQ(searches->changed->threshold, searches->usual->threshold);
  }

  const auto run = smart_run(rel);
  ASSERT_TRUE(run.has_value());
  EXPECT_TRUE(run->search.starts_with("webp: search of 40..90 found q82: q77 ")) << run->search;
  EXPECT_NE(run->search.find(" q83 "), std::string::npos) << run->search;  // above the start, not the top
  EXPECT_EQ(run->bytes, 156'988u);
}

// The lossy search takes crops from 12 Mpx on (a 4096x4096 picture among them), the JPEG and AVIF
// searches only above 4096x4096.
TEST(WebpPath, SearchCropsFromTwelveMegapixels) {
  struct Case {
    std::uint32_t w, h;
    std::size_t crops;
  } cases[] = {{4096, 3071, 0}, {4096, 3072, 3}, {4096, 4096, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.h);
    const RgbaImage image = test::image_of(c.w, c.h, 0xFF808080u);
    EXPECT_EQ(webp_search_crops(image, 2).size(), c.crops);
  }
  EXPECT_TRUE(search_crops(test::image_of(4096, 4096, 0xFF808080u)).empty());
}

TEST(WebpPath, SameBytesWhateverTheProcessorCount) {
  const Bytes input(10, 0);
  for (const DecodedImage& img : {noisy(72, 56, 5, 200), noisy(72, 56, 5)}) {
    for (auto mode : {QualityMode::smart(), QualityMode::extreme(), QualityMode::custom(63)}) {
      SCOPED_TRACE(testing::Message() << debug_text(mode) << (img.rgba[3] == 255 ? " opaque" : " translucent"));
      auto one = compress_webp(pipeline::path_context(input, img, options_with(mode), 1), img);
      ASSERT_TRUE(one.has_value()) << one.error().describe();
      for (std::size_t threads : {2, 8}) {
        auto many = compress_webp(pipeline::path_context(input, img, options_with(mode), threads), img);
        ASSERT_TRUE(many.has_value()) << many.error().describe();
        EXPECT_EQ(one->data, many->data) << threads;
        EXPECT_EQ(one->quality, many->quality) << threads;
        EXPECT_EQ(one->perceptual_score, many->perceptual_score) << threads;
      }
      if (mode.tag == QualityTag::Custom) {
        // Custom(q) encodes only the final file at q.
        EXPECT_EQ(one->attempts, 2);
        if (one->quality) {
          EXPECT_EQ(*one->quality, 63);
        }
      }
    }
  }
}

// Runs of one picture at several qualities sharing a WebpReuse give, run after run, what runs without
// it give; the decoded pixels a run keeps are those of its output, and a reuse of another picture is
// left alone.
TEST(WebpPath, RunsSharingTheirQualityFreeWorkGiveTheBytesOfFreshRuns) {
  const Bytes input(10, 0);
  const std::pair<QualityMode, std::size_t> runs[] = {{QualityMode::smart(), 1},
                                                      {QualityMode::custom(70), 3},
                                                      {QualityMode::custom(90), 1},
                                                      {QualityMode::custom(70), 1},
                                                      {QualityMode::custom(30), 3}};
  // Translucent and opaque and small (the lossless and palette alternatives are made), opaque and
  // larger (the palette alone), and few colours (the lossless file is made and may win).
  std::vector<DecodedImage> images = {noisy(72, 56, 5, 200), noisy(72, 56, 5), noisy(420, 330, 9)};
  DecodedImage few = noisy(400, 340, 0);
  for (std::size_t k = 0; k < few.rgba.size(); ++k)
    if (k % 4 != 3) few.rgba[k] = static_cast<std::uint8_t>(few.rgba[k] & 0xC0);
  images.push_back(std::move(few));
  for (std::size_t i = 0; i < images.size(); ++i) {
    const DecodedImage& img = images[i];
    SCOPED_TRACE(i);
    WebpReuse reuse(img);
    for (const auto& [mode, threads] : runs) {
      SCOPED_TRACE(testing::Message() << debug_text(mode) << " threads " << threads);
      const CompressOptions options = options_with(mode);  // the context refers to it
      const auto context = pipeline::path_context(input, img, options, threads);
      Result<PathOutput> fresh = fail(EngineError::unsupported("not run"));
      bool unrun = false;
      {
        test::TraceCapture trace;
        fresh = compress_webp(context, img);
        unrun = !trace.lines("webp: search left unrun").empty();
      }
      auto shared = compress_webp(context, img, &reuse);
      ASSERT_TRUE(fresh.has_value()) << fresh.error().describe();
      ASSERT_TRUE(shared.has_value()) << shared.error().describe();
      EXPECT_EQ(fresh->data, shared->data);
      EXPECT_EQ(fresh->quality, shared->quality);
      EXPECT_EQ(fresh->perceptual_score, shared->perceptual_score);
      // A fresh run may settle before its search (which a shared run always makes), on one lossy file.
      EXPECT_EQ(fresh->attempts, unrun ? 1 : shared->attempts);
      // After the first run every alternative is known, so the later runs keep their lossy file.
      if (mode.tag == QualityTag::Custom) {
        EXPECT_TRUE(reuse.source && reuse.reference && reuse.decoded);
        if (shared->quality) {
          const RgbaImage* kept = reuse.decoded_of(shared->data);
          ASSERT_NE(kept, nullptr);
          auto decoded = webp_decode::decode_rgba(shared->data, Limits{});
          ASSERT_TRUE(decoded.has_value());
          EXPECT_EQ(kept->rgba, decoded->rgba);
        }
      }
    }
    // A run of another picture takes nothing from the reuse.
    const DecodedImage& other = images[(i + 1) % images.size()];
    const CompressOptions other_options = options_with(QualityMode::custom(70));
    const auto other_context = pipeline::path_context(input, other, other_options, 1);
    auto alone = compress_webp(other_context, other);
    auto beside = compress_webp(other_context, other, &reuse);
    ASSERT_TRUE(alone.has_value() && beside.has_value());
    EXPECT_EQ(alone->data, beside->data);
  }
}

// A small genuine file of the corpus image in the given format, made by ImageMagick.
Bytes shrunk(const test::TempDir& dir, const std::string& rel, const std::string& geometry, const std::string& ext,
             bool lossless = false) {
  const fs::path out = dir / ("small." + ext);
  std::vector<std::string> argv = {"/usr/bin/convert", (test::corpus_dir() / rel).string(), "-resize", geometry};
  if (lossless) argv.insert(argv.end(), {"-define", "webp:lossless=true"});
  argv.push_back(out.string());
  auto run = run_tool(argv);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  return test::read_file(out);
}

TEST(WebpPath, CorpusInputsInEveryMode) {
  KELVANE_REQUIRE(missing_webp_tools());
  KELVANE_REQUIRE_TOOLS("/usr/bin/convert");
  struct Input {
    const char* rel;
    const char* geometry;
    const char* ext;
    bool lossless;
    InputFormat format;
  } inputs[] = {
      {"webp/yellow_rose.lossy.webp", "96x96", "webp", false, InputFormat::WebP},
      {"webp/tux.lossless.webp", "80x80", "webp", true, InputFormat::WebP},
      {"webp/yellow_rose.lossy-with-alpha.webp", "90x90", "webp", false, InputFormat::WebP},
      {"screenshot/map-lic-text-lg.png", "100x50", "png", false, InputFormat::PNG},
      {"photo/FreshFlower.jpg", "96x96", "jpg", false, InputFormat::JPEG},
      {"pngsuite/basn6a08.png", "32x32", "png", false, InputFormat::PNG},
  };
  const QualityMode modes[] = {QualityMode::smart(),    QualityMode::high_fidelity(), QualityMode::extreme(),
                               QualityMode::custom(50), QualityMode::lossless(),      QualityMode::target_size(3000)};
  for (const auto& in : inputs) {
    KELVANE_REQUIRE_CORPUS(in.rel);
    test::TempDir dir;
    const Bytes input = shrunk(dir, in.rel, in.geometry, in.ext, in.lossless);
    auto img = decode::decode(input, Limits{});
    ASSERT_TRUE(img.has_value()) << in.rel;
    ASSERT_EQ(img->source_format, in.format);
    for (const auto& mode : modes) {
      SCOPED_TRACE(std::string(in.rel) + " " + debug_text(mode));
      auto out = compress_webp(pipeline::path_context(input, *img, options_with(mode)), *img);
      ASSERT_TRUE(out.has_value()) << out.error().describe();
      EXPECT_EQ(out->format, ConcreteFormat::Webp);
      EXPECT_EQ(out->input_format, in.format);
      EXPECT_EQ(out->width, img->width);
      EXPECT_EQ(out->height, img->height);
      EXPECT_GE(out->attempts, 1);
      if (out->perceptual_score) {
        EXPECT_GE(*out->perceptual_score, 0.0);
        EXPECT_LE(*out->perceptual_score, 1.0);
      }
      const std::string info = check_outside(*out);
      const bool returned_input = out->data == input;
      if (returned_input) {
        // Only a WebP input comes back, and only when the re-encode saved under 2 %.
        EXPECT_EQ(in.format, InputFormat::WebP);
        EXPECT_FALSE(out->perceptual_score);
      }
      if (mode.tag == QualityTag::Lossless && !returned_input) {
        EXPECT_NE(info.find("Format: Lossless"), std::string::npos);
        EXPECT_FALSE(out->quality);
        auto back = webp_decode::decode_rgba(out->data, Limits{});
        ASSERT_TRUE(back.has_value());
        for (std::size_t i = 0; i < back->rgba.size(); i += 4)
          if (img->rgba[i + 3] != 0) {
            ASSERT_TRUE(std::equal(back->rgba.begin() + i, back->rgba.begin() + i + 4, img->rgba.begin() + i));
          }
      }
      if (mode.tag == QualityTag::TargetSize) {
        // The target-size plan never hands back the input.
        EXPECT_LE(out->data.size(), 3000u);
        ASSERT_TRUE(out->quality);
        EXPECT_LE(out->attempts, 8);
        EXPECT_EQ(*webp_encoder::encode(*img, true, *out->quality, std::nullopt), out->data);
      }
      if (out->quality) {
        EXPECT_NE(info.find("Format: Lossy"), std::string::npos);
      }
    }
  }
}

TEST(WebpPath, IccProfileIsCarriedUnlessStripped) {
  KELVANE_REQUIRE(missing_webp_tools());
  DecodedImage img = noisy(48, 40, 4);
  Bytes profile(256);
  for (std::size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<std::uint8_t>(i ^ 0x5A);
  img.icc_profile = profile;
  const Bytes input(100, 1);
  test::TempDir dir;
  for (auto mode :
       {QualityMode::smart(), QualityMode::custom(70), QualityMode::lossless(), QualityMode::target_size(50000)}) {
    SCOPED_TRACE(debug_text(mode));
    CompressOptions o = options_with(mode);
    auto out = compress_webp(pipeline::path_context(input, img, o), img);
    ASSERT_TRUE(out.has_value()) << out.error().describe();
    test::write_file(dir / "icc.webp", out->data);
    auto run = run_tool({"webpmux", "-get", "icc", (dir / "icc.webp").string(), "-o", (dir / "out.icc").string()});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(test::read_file(dir / "out.icc"), profile);

    o.strip_icc = true;
    auto stripped = compress_webp(pipeline::path_context(input, img, o), img);
    ASSERT_TRUE(stripped.has_value());
    EXPECT_FALSE(webp_decode::get_chunk(stripped->data, "ICCP"));
    check_outside(*stripped);
  }
}

TEST(WebpPath, LosslessOnWebpInputFollowsTheMetadataPlan) {
  KELVANE_REQUIRE(missing_webp_tools());
  // An input that is our own lossless file plus an EXIF chunk: the re-encode saves nothing.
  DecodedImage img = noisy(120, 100, 3);
  const Bytes plain = *webp_encoder::encode(img, false, 0, std::nullopt);
  test::TempDir dir;
  test::write_file(dir / "plain.webp", plain);
  const Bytes exif = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
  test::write_file(dir / "exif.bin", exif);
  auto run = run_tool({"webpmux", "-set", "exif", (dir / "exif.bin").string(), (dir / "plain.webp").string(), "-o",
                       (dir / "with.webp").string()});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const Bytes input = test::read_file(dir / "with.webp");
  img.source_format = InputFormat::WebP;

  CompressOptions keep = options_with(QualityMode::lossless());
  keep.preserve_copyright = keep.preserve_creation = keep.preserve_location = true;
  auto kept = compress_webp(pipeline::path_context(input, img, keep), img);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->data, input);

  auto stripped = compress_webp(pipeline::path_context(input, img, options_with(QualityMode::lossless())), img);
  ASSERT_TRUE(stripped.has_value());
  EXPECT_FALSE(webp_decode::get_chunk(stripped->data, "EXIF"));
  EXPECT_EQ(webp_decode::decode_rgba(stripped->data, Limits{})->rgba, webp_decode::decode_rgba(plain, Limits{})->rgba);

  CompressOptions reencode = options_with(QualityMode::lossless());
  reencode.preserve_copyright = true;
  auto fresh = compress_webp(pipeline::path_context(input, img, reencode), img);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh->data, plain);
}

TEST(WebpPath, ModeFailures) {
  const DecodedImage img = noisy(30, 20, 8);
  const Bytes input(10, 0);
  auto message = [&](CompressOptions o) {
    auto r = compress_webp(pipeline::path_context(input, img, o), img);
    EXPECT_FALSE(r.has_value());
    return r ? std::string() : r.error().describe();
  };
  EXPECT_EQ(compress_webp(pipeline::path_context(input, img, options_with(QualityMode::target_size(0))), img).error(),
            EngineError::unsupported("目标体积不能为 0"));
  const std::size_t q1 = webp_encoder::encode(img, true, 1, std::nullopt)->size();
  EXPECT_EQ(
      compress_webp(pipeline::path_context(input, img, options_with(QualityMode::target_size(q1 - 1))), img).error(),
      EngineError::unsupported(
          format_message("目标体积 {} 字节不可达：此图最低可压至 {} KB", q1 - 1, (q1 + 1023) / 1024)));
  auto exact = compress_webp(pipeline::path_context(input, img, options_with(QualityMode::target_size(q1))), img);
  ASSERT_TRUE(exact.has_value());
  EXPECT_LE(exact->data.size(), q1);
  EXPECT_EQ(compress_webp(pipeline::path_context(input, img, options_with(QualityMode::custom(0))), img).error(),
            EngineError::unsupported("质量带非法：0..=0"));
  EXPECT_EQ(compress_webp(pipeline::path_context(input, img, options_with(QualityMode::custom(101))), img).error(),
            EngineError::unsupported("质量带非法：101..=101"));

  // Quality modes need 48 bytes per pixel before any encode; lossless and target size do not check.
  const std::uint64_t pixels = 600;
  for (auto mode :
       {QualityMode::smart(), QualityMode::high_fidelity(), QualityMode::extreme(), QualityMode::custom(50)}) {
    CompressOptions o = options_with(mode);
    o.limits.max_memory_bytes = 48 * pixels - 1;
    EXPECT_EQ(compress_webp(pipeline::path_context(input, img, o), img).error(),
              EngineError::limit(LimitError::memory(48 * pixels, 48 * pixels - 1)));
    o.limits.max_memory_bytes = 48 * pixels;
    EXPECT_TRUE(compress_webp(pipeline::path_context(input, img, o), img).has_value()) << message(o);
  }
  for (auto mode : {QualityMode::lossless(), QualityMode::target_size(100000)}) {
    CompressOptions o = options_with(mode);
    o.limits.max_memory_bytes = 48 * pixels - 1;
    EXPECT_TRUE(compress_webp(pipeline::path_context(input, img, o), img).has_value());
  }
}

TEST(WebpPath, NearLosslessAcceptance) {
  const DecodedImage img = noisy(64, 64, 3);
  const auto grain = quality::grain_map(img);
  const CompressOptions o = options_with(QualityMode::smart());
  auto good = accept_near_lossless(img, grain, o.limits, *webp_encoder::encode_near_lossless(img, 80, std::nullopt));
  ASSERT_TRUE(good.has_value());
  EXPECT_GE(good->score, 0.98);
  // A far-off image scores low; bytes that are not WebP do not decode.
  const DecodedImage other = noisy(64, 64, 60);
  EXPECT_FALSE(accept_near_lossless(img, grain, o.limits, *webp_encoder::encode_near_lossless(other, 0, std::nullopt)));
  EXPECT_FALSE(accept_near_lossless(img, grain, o.limits, Bytes{1, 2, 3}));
  CompressOptions tight = o;
  tight.limits.max_pixels = 100;
  EXPECT_FALSE(
      accept_near_lossless(img, grain, tight.limits, *webp_encoder::encode_near_lossless(img, 80, std::nullopt)));
}

// The quick near-lossless forms bound the strong one from below, which is what lets the path skip
// a near-lossless file that could not replace anything. From 4,096 pixels the quickest form is coded
// at quality 40 (share 0.68), below that at quality 10 (share 0.6).
TEST(WebpPath, QuickNearLosslessFormBoundsTheFile) {
  struct Case {
    std::uint32_t w, h;
    int amplitude;
    bool closer_holds = true;  // whether the method-3 form's share holds too
  } cases[] = {
      {96, 80, 2},
      {96, 80, 10},
      {96, 80, 40},
      // The least share of the quality-40 form over a sweep of sizes and amplitudes: 0.700. The
      // method-3 form's 0.8 does not hold here (0.734): that form leaves out a file it could
      // replace, which is why the quickest form rules out no more than it.
      {128, 64, 57, false},
      {60, 60, 58},  // below 4,096 pixels: the quality-10 form
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " amplitude " << c.amplitude);
    const DecodedImage img = noisy(c.w, c.h, c.amplitude);
    const bool at_40 = img.pixel_count() >= 4096;
    const auto quick = static_cast<double>(*webp_encoder::fast_near_lossless_size(img, 40, 1, at_40 ? 40 : 10));
    const double share = at_40 ? 0.68 : 0.6;
    const auto closer = static_cast<double>(*webp_encoder::fast_near_lossless_size(img, 40, 3, 40));
    const std::uint64_t strong = webp_encoder::encode_near_lossless(img, 40, std::nullopt)->size();
    EXPECT_GE(static_cast<double>(strong), share * quick);
    if (c.closer_holds) EXPECT_TRUE(near_lossless_may_be_below(img, 40, strong + 1));
    EXPECT_FALSE(near_lossless_may_be_below(img, 40, static_cast<std::uint64_t>(share * quick)));
    EXPECT_FALSE(near_lossless_may_be_below(img, 40, static_cast<std::uint64_t>(0.8 * closer)));
  }
}

// On grainy pictures of more than a few colours (where near-lossless coding saves the most against
// lossless) the strongest near-lossless file stays above the share of the fastest lossless file below
// which the path leaves it unmade; on a corpus picture whose fastest lossless file puts it out of
// reach, or whose stand-in or quickest form does, the path leaves it unmade, and the output keeps its
// bytes.
TEST(WebpPath, FastestLosslessFileBoundsTheNearLosslessFile) {
  struct Case {
    std::uint32_t w, h;
    int amplitude;
  } cases[] = {
      {300, 300, 15},  // the least share of a sweep of sizes and amplitudes: 0.308
      {128, 128, 5},
      {96, 80, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.amplitude);
    const DecodedImage img = noisy(c.w, c.h, c.amplitude);
    ASSERT_FALSE(sampled_colors_at_most(img, 4096));
    const std::uint64_t fast = *webp_encoder::fast_lossless_size(img);
    const std::uint64_t strong = webp_encoder::encode_near_lossless(img, 40, std::nullopt)->size();
    EXPECT_GE(static_cast<double>(strong), NEAR_LOSSLESS_LEAST_SHARE_OF_FAST * static_cast<double>(fast));
    EXPECT_FALSE(near_lossless_out_of_reach(static_cast<double>(fast), strong + 1));
  }

  struct Corpus {
    const char* rel;
    std::size_t bytes;
    const char* left_unmade_by;  // the trace line of the bound that leaves the file unmade
  } files[] = {
      {"screenshot/high-pass-origin.png", 8160, "webp: near-lossless file left unmade: fastest lossless file"},
      // Within reach of the bound (it would take a share of 0.386): its stand-in rules the file out
      // at 0.650 of it, before the quick forms.
      {"screenshot/edge-taj-edge-prewitt.jpg", 19808, "webp: near-lossless file left unmade: stand-in"},
      // Within reach of the bound too (0.259): its stand-in rules it out at 0.444 of it.
      {"screenshot/alien-map-taj.jpg", 13202, "webp: near-lossless file left unmade: stand-in"},
  };
  for (const Corpus& f : files) {
    SCOPED_TRACE(f.rel);
    KELVANE_REQUIRE_CORPUS(f.rel);
    const Bytes input = test::read_file(test::corpus_dir() / f.rel);
    test::TraceCapture capture;
    auto out = compress(input, options_with(QualityMode::smart()));
    ASSERT_TRUE(out.has_value()) << out.error().describe();
    EXPECT_EQ(out->data.size(), f.bytes);
    const std::string unmade = capture.lines("webp: near-lossless file left unmade");
    EXPECT_EQ(std::count(unmade.begin(), unmade.end(), '\n'), 1) << unmade;
    EXPECT_FALSE(capture.lines(f.left_unmade_by).empty()) << capture.lines();
  }
}

// A gradient under luma noise: one uniform draw of up to `amplitude` added to all three channels.
DecodedImage luma_noise_picture(std::uint32_t w, std::uint32_t h, int amplitude) {
  DecodedImage img = noisy(w, h, 0);
  std::mt19937 random(1);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const double base[3] = {40.0 + 180.0 * x / w, 60.0 + 150.0 * y / h, 200.0 - 120.0 * (x + y) / (w + h)};
      const int n = static_cast<int>(random() % static_cast<unsigned>(2 * amplitude + 1)) - amplitude;
      std::uint8_t* p = &img.rgba[4 * (std::size_t{y} * w + x)];
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::clamp<long>(std::lround(base[c]) + n, 0, 255));
    }
  return img;
}

// A test gradient under a translucent ramp, 40 to 220 across, that carries the colours' noise too.
DecodedImage alpha_ramp_picture(std::uint32_t w, std::uint32_t h, int amplitude) {
  DecodedImage img = noisy(w, h, amplitude);
  std::mt19937 random(7);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const int n = static_cast<int>(random() % static_cast<unsigned>(2 * amplitude + 1)) - amplitude;
      img.rgba[4 * (std::size_t{y} * w + x) + 3] =
          static_cast<std::uint8_t>(std::clamp<int>(40 + 180 * x / w + n, 1, 254));
    }
  return img;
}

// The strongest near-lossless file stays above the least share of its stand-in, so the stand-in
// leaves unmade only a file that could not come out below the limit; it is made only where the
// fastest lossless file leaves it a chance of deciding.
TEST(WebpPath, NearLosslessStandInBoundsTheFile) {
  struct Case {
    const char* what;
    DecodedImage image;
    double share;
  } cases[] = {
      // The test gradients of amplitude 3 to 7 are the least opaque pictures of the sweeps (0.79 at
      // 256x256, 0.77 at 360x340); under luma noise, rounding the pixels in place of their residuals
      // made a stand-in the file was only 0.58 of.
      {"noisy 256x256, amplitude 3", noisy(256, 256, 3), NEAR_LOSSLESS_LEAST_SHARE_OF_STAND_IN},
      {"luma noise 200x150, amplitude 2", luma_noise_picture(200, 150, 2), NEAR_LOSSLESS_LEAST_SHARE_OF_STAND_IN},
      {"noisy 128x128, amplitude 40", noisy(128, 128, 40), NEAR_LOSSLESS_LEAST_SHARE_OF_STAND_IN},
      {"translucent ramp 100x100, amplitude 3", alpha_ramp_picture(100, 100, 3),
       NEAR_LOSSLESS_LEAST_SHARE_OF_STAND_IN_TRANSLUCENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(sampled_colors_at_most(c.image, 4096));
    const auto stand_in = static_cast<double>(*webp_encoder::near_lossless_stand_in_size(c.image, 40));
    const std::uint64_t strong = webp_encoder::encode_near_lossless(c.image, 40, std::nullopt)->size();
    EXPECT_GE(static_cast<double>(strong), c.share * stand_in);
    const auto out = static_cast<std::uint64_t>(c.share * stand_in);
    // The fastest lossless file at which the stand-in starts to be made for this limit.
    const double made_from = static_cast<double>(out) / (c.share * NEAR_LOSSLESS_STAND_IN_OF_FAST);
    EXPECT_TRUE(near_lossless_ruled_out_by_stand_in(c.image, 40, 1.001 * made_from, out));
    EXPECT_FALSE(near_lossless_ruled_out_by_stand_in(c.image, 40, 0.999 * made_from, out));
    EXPECT_FALSE(near_lossless_ruled_out_by_stand_in(c.image, 40, 1e9, strong + 1));
  }
}

// The strongest near-lossless file is left unmade where its closer quick form lies at or above the
// limit and fails the acceptance; below the limit the quick form's pixels do not decide.
TEST(WebpPath, NearLosslessQuickFormFailingAtTheLimitLeavesTheFileUnmade) {
  const DecodedImage img = noisy(96, 80, 2);
  const DecodedImage other = noisy(96, 80, 60);
  const quality::PreparedReference own(img), far(other);
  const auto grain = quality::grain_map(img);
  const Limits limits = options_with(QualityMode::smart()).limits;
  const Bytes closer = *webp_encoder::fast_near_lossless_file(img, 40, 3, 40);
  ASSERT_EQ(closer.size(), *webp_encoder::fast_near_lossless_size(img, 40, 3, 40));
  ASSERT_TRUE(accept_near_lossless(own, grain, limits, closer));
  ASSERT_FALSE(accept_near_lossless(far, grain, limits, closer));
  struct Case {
    const quality::PreparedReference* reference;
    std::uint64_t limit;
    bool may_win;
  } cases[] = {
      {&own, closer.size(), true},            // at the limit, accepted
      {&far, closer.size(), false},           // at the limit, refused
      {&far, closer.size() + 1, true},        // below the limit the strongest file is made and judged
      {&own, closer.size() * 8 / 10, false},  // the size bound alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    EXPECT_EQ(near_lossless_may_win(img, *c.reference, grain, limits, 40, c.limit), c.may_win);
  }
}

// Small corpus pictures keep their files byte for byte whether the near-lossless file is skipped
// (it could not win) or made and taken, and where the lossy search meets a dip in the scores.
TEST(WebpPath, SmallCorpusFilesKeepTheirBytes) {
  struct Case {
    const char* rel;
    QualityMode mode;
    std::size_t bytes;
    bool lossless;
  } cases[] = {
      {"screenshot/2zinnias-i.png", QualityMode::smart(), 6538, false},             // skipped
      {"webp/yellow_rose.lossy.webp", QualityMode::high_fidelity(), 10256, false},  // skipped
      {"screenshot/map-lic-text-lg.png", QualityMode::smart(), 11368, true},        // near-lossless wins
      // The near-lossless file is left unmade: its quick form is above the limit and scores 0.978.
      {"screenshot/distort-taj-newsprint.jpg", QualityMode::smart(), 43014, false},
      // No palette file: a grainy picture of 41,401 colours on 90,000 pixels.
      {"screenshot/edge-taj-edge-prewitt.jpg", QualityMode::smart(), 19808, false},
      // A gradient whose probes pass from 40 to 90 but at 68 (-0.37): the search still ends at the
      // lowest quality.
      {"tiff/blue-purple-pink.lzwcompressed.tiff", QualityMode::smart(), 1582, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    KELVANE_REQUIRE_CORPUS(c.rel);
    const Bytes input = test::read_file(test::corpus_dir() / c.rel);
    CompressOptions options = options_with(c.mode);
    auto out = compress(input, options);
    ASSERT_TRUE(out.has_value()) << out.error().describe();
    EXPECT_EQ(out->format, ConcreteFormat::Webp);
    EXPECT_EQ(out->data.size(), c.bytes);
    EXPECT_EQ(!out->quality.has_value(), c.lossless);
  }
}

// Runs `img` in `mode` with a reuse of its own, then with one that `give` hands the alternative
// made: both give the same output, and the first left `alternative` out exactly when `left_out`.
// Returns the output's size.
template <class Alternative, class Give>
std::uint64_t expect_left_out_only_where_it_cannot_win(const Bytes& input, const DecodedImage& img, QualityMode mode,
                                                       bool left_out, Alternative WebpReuse::*alternative, Give give) {
  CompressOptions options = options_with(mode);
  options.strip_icc = true;
  const auto context = pipeline::path_context(input, img, options, 2);
  WebpReuse own(img);
  auto out = compress_webp(context, img, &own);
  EXPECT_TRUE(out.has_value()) << out.error().describe();
  if (!out) return 0;
  EXPECT_EQ(!(own.*alternative).has_value(), left_out);
  WebpReuse given(img);
  give(given);
  auto with_it = compress_webp(context, img, &given);
  EXPECT_TRUE(with_it.has_value()) << with_it.error().describe();
  if (!with_it) return 0;
  EXPECT_EQ(out->data, with_it->data);
  EXPECT_EQ(out->quality, with_it->quality);
  return out->data.size();
}

// A small picture's run leaves out the lossless file only where it could not have been taken: its
// output is the one it has when the lossless file is handed to it made.
TEST(WebpPath, SmallPicturesLeaveOutOnlyALosslessFileThatCannotWin) {
  struct Case {
    const char* rel;  // a corpus picture, or none for the flat fixture
    QualityMode mode;
    bool left_out;
  } cases[] = {
      {"screenshot/2zinnias-i.png", QualityMode::smart(), true},
      {"screenshot/edge-taj-edge-prewitt.jpg", QualityMode::extreme(), true},
      {"screenshot/alien-map-taj.jpg", QualityMode::high_fidelity(), false},  // its lossy file is larger
      {"screenshot/map-lic-text-lg.png", QualityMode::smart(), true},         // the near-lossless file wins
      {nullptr, QualityMode::smart(), false},                                 // the lossless file wins
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel ? c.rel : "flat");
    Bytes input(10, 0);
    DecodedImage img;
    if (c.rel) {
      KELVANE_REQUIRE_CORPUS(c.rel);
      ASSERT_NO_FATAL_FAILURE(read_corpus_picture(c.rel, input, img));
    } else {
      static_cast<RgbaImage&>(img) = test::image_of(160, 120, 0xFF3080C0u);
      for (std::uint32_t y = 40; y < 80; ++y)
        for (std::uint32_t x = 0; x < 160; ++x) img.rgba[4 * (y * 160 + x)] = static_cast<std::uint8_t>(x);
    }
    ASSERT_GE(std::uint64_t{img.width} * img.height, 4096u);
    expect_left_out_only_where_it_cannot_win(input, img, c.mode, c.left_out, &WebpReuse::lossless, [&](WebpReuse& r) {
      r.lossless.emplace(webp_encoder::encode(img, false, 0, std::nullopt).value());
    });
  }
}

// A small picture's run leaves out the palette file only where it could not have been taken: its
// output is the one it has when the palette file is handed to it made, and it is made where it can be
// smaller (a larger lossy file, or a picture of few colours, which the bound does not judge).
TEST(WebpPath, SmallPicturesLeaveOutOnlyAPaletteFileThatCannotWin) {
  struct Case {
    const char* rel;
    QualityMode mode;
    bool left_out;
  } cases[] = {
      {"screenshot/2zinnias-i.png", QualityMode::smart(), true},
      {"screenshot/high-pass-origin.png", QualityMode::extreme(), true},  // a palette file many times the lossy one
      {"screenshot/alien-map-taj.jpg", QualityMode::high_fidelity(), false},
      {"screenshot/brushes-dialog-simple.png", QualityMode::smart(), false},  // few colours
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    KELVANE_REQUIRE_CORPUS(c.rel);
    const Bytes input = test::read_file(test::corpus_dir() / c.rel);
    auto img = decode::decode(input, Limits{});
    ASSERT_TRUE(img.has_value()) << img.error().describe();
    const auto palette =
        palette_webp_candidate(*img, std::nullopt, quality::grain_map(*img), oklab_step_fraction(*img));
    const std::uint64_t made_size = palette ? palette->data.size() : 0;
    const std::uint64_t output_size = expect_left_out_only_where_it_cannot_win(
        input, *img, c.mode, c.left_out, &WebpReuse::palette, [&](WebpReuse& r) { r.palette.emplace(palette); });
    if (c.rel == std::string("screenshot/high-pass-origin.png")) {
      EXPECT_GT(made_size, output_size);  // made, and larger than the output
    }
  }
}

// A translucent picture's final lossy file is settled on its preview: where the palette file is
// below the preview's bound the file is never made (the trace says so), and the output is the one
// of a run that makes it (a second run of the same picture, which has its alternatives at hand
// and keeps the lossy file's buffers, makes it); where the lossy file is the output it is made.
TEST(WebpPath, TranslucentLossyFileIsMadeOnlyWhereItCanBeTheOutput) {
  struct Case {
    const char* rel;
    QualityMode mode;
    bool left_unmade;
  } cases[] = {
      {"screenshot/cmlexplorer4.png", QualityMode::smart(), true},
      {"screenshot/cmlexplorer4.png", QualityMode::extreme(), true},
      {"screenshot/cmlexplorer4.png", QualityMode::high_fidelity(), false},  // its palette test reads the score
      {"screenshot/gflare-options-2.png", QualityMode::smart(), false},      // the lossy file is the output
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rel << " mode " << static_cast<int>(c.mode.tag));
    KELVANE_REQUIRE_CORPUS(c.rel);
    const Bytes input = test::read_file(test::corpus_dir() / c.rel);
    auto img = decode::decode(input, Limits{});
    ASSERT_TRUE(img.has_value()) << img.error().describe();
    CompressOptions options = options_with(c.mode);
    options.strip_icc = true;
    const auto context = pipeline::path_context(input, *img, options, 2);
    WebpReuse reuse(*img);
    std::string first_lines;
    Result<PathOutput> first = fail(EngineError::unsupported("not run"));
    {
      test::TraceCapture trace;
      first = compress_webp(context, *img, &reuse);
      first_lines = trace.lines("webp: lossy file");
    }
    ASSERT_TRUE(first.has_value()) << first.error().describe();
    EXPECT_EQ(!first_lines.empty(), c.left_unmade) << first_lines;
    if (c.left_unmade) {
      EXPECT_FALSE(first->quality);
    }
    ASSERT_TRUE(reuse.lossless && reuse.palette);
    test::TraceCapture trace;
    auto second = compress_webp(context, *img, &reuse);
    ASSERT_TRUE(second.has_value()) << second.error().describe();
    EXPECT_EQ(trace.lines("webp: lossy file"), "");
    EXPECT_EQ(first->data, second->data);
    EXPECT_EQ(first->quality, second->quality);
    EXPECT_EQ(first->perceptual_score, second->perceptual_score);
  }
}

// A run whose palette file comes out below the lossy file at the band's lowest quality leaves the
// search unrun and ends as a run that makes the lossy file does: a run sharing a reuse (which always
// searches) gives the same file, quality and score. The screenshot's palette file is its output in
// Smart and Extreme; High fidelity (whose palette test reads the lossy file's score) and a picture
// whose palette file is larger than its lossy file search. The small translucent picture goes on to
// the lossless and near-lossless files. The wallpaper, opaque and of few colours above the size that
// makes a palette file, settles on its lossless file alone.
// The plain form (plain conversion, method 2) bounds the two sharp lowest-quality files the lossless
// settle of a large opaque picture reads, on pictures of few colour changes; above the change
// limit, fine patterns take the sharp files far below it.
TEST(WebpPath, PlainFormBoundsTheLowestQualityFilesOnFewColourChanges) {
  // Sparse dots, each one in a thousand pixels, of a near colour on a flat light grey.
  DecodedImage dots;
  static_cast<RgbaImage&>(dots) = test::image_of(320, 240, 0xFFE0E0E0u);
  std::uint32_t state = 2;
  for (std::uint32_t y = 0; y < dots.height; ++y)
    for (std::uint32_t x = 0; x < dots.width; ++x) {
      state = state * 1664525u + 1013904223u;
      if ((state >> 8) % 1000 == 0) test::set_pixel(dots, x, y, 0xFFC8D0E0u);
    }
  // Dark stripes eight pixels wide: an eighth of the pixels change.
  DecodedImage stripes;
  static_cast<RgbaImage&>(stripes) = test::image_of(640, 480, 0xFF6080A0u);
  for (std::uint32_t y = 0; y < stripes.height; ++y)
    for (std::uint32_t x = 0; x < stripes.width; ++x)
      if (x / 8 % 2) test::set_pixel(stripes, x, y, 0xFF202020u);
  DecodedImage desert;
  struct Case {
    const char* what;
    const DecodedImage* img;
    bool few_changes;
  } cases[] = {
      // 0.825 of the plain form, the least of the fixtures within the limit.
      {"dots", &dots, true},
      // 0.66 of it: the fine pattern the change limit keeps out.
      {"stripes", &stripes, false},
      // 1.006 of it; its lossless file needs 0.755 to settle on the plain form.
      {"png/desert.png", &desert, true},
  };
  const std::uint8_t quality = PLAIN_FORM_QUALITY;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.img == &desert) {
      KELVANE_REQUIRE_CORPUS(c.what);
      Bytes input;
      ASSERT_NO_FATAL_FAILURE(read_corpus_picture(c.what, input, desert));
    }
    const RgbaImage& img = *c.img;
    EXPECT_EQ(opaque_change_share(img, PLAIN_FORM_MOST_CHANGES) <= PLAIN_FORM_MOST_CHANGES, c.few_changes);
    const auto plain = static_cast<double>(*webp_encoder::plain_quick_size(img, quality));
    auto source = webp_encoder::LossySource::convert(img);
    ASSERT_TRUE(source.has_value());
    const std::uint64_t preview = webp_encoder::encode_lossy_preview(*source, quality)->size();
    const std::uint64_t least = std::min(preview, *webp_encoder::quick_preview_size(*source, quality));
    EXPECT_EQ(static_cast<double>(least) >= PLAIN_FORM_LEAST_SHARE * plain, c.few_changes) << least << " " << plain;
  }
  // The change share counts a pixel against its left and upper neighbours, and refuses translucency.
  DecodedImage one;
  static_cast<RgbaImage&>(one) = test::image_of(11, 11, 0xFF808080u);
  EXPECT_EQ(opaque_change_share(one), 0.0);
  test::set_pixel(one, 5, 5, 0xFF808081u);
  EXPECT_DOUBLE_EQ(opaque_change_share(one), 3.0 / 100.0);
  test::set_pixel(one, 0, 10, 0xFE808080u);
  EXPECT_EQ(opaque_change_share(one), 1.0);
  EXPECT_FALSE(webp_encoder::plain_quick_size(one, 40).has_value());
}

TEST(WebpPath, PaletteFileBelowTheLowestQualityLeavesTheSearchUnrun) {
  DecodedImage bands = test::noisy_picture(180, 120, 0, 255);
  for (std::uint32_t y = 0; y < bands.height; ++y)
    for (std::uint32_t x = 0; x < bands.width; ++x) {
      std::uint8_t* p = &bands.rgba[4 * (std::size_t{y} * bands.width + x)];
      p[0] = static_cast<std::uint8_t>(x / 3 * 4);
      p[1] = static_cast<std::uint8_t>(y / 10 * 20);
      p[2] = static_cast<std::uint8_t>((x / 30 + y / 30) % 2 ? 180 : 60);
      p[3] = x < 120 ? 255 : static_cast<std::uint8_t>(255 - (x - 120) * 4);
    }
  struct Case {
    const char* rel;  // a corpus picture, or none for `bands`
    QualityMode mode;
    bool unrun;
    bool on_plain_form = false;  // settled on the plain form, before the sharp conversion
  } cases[] = {
      {"screenshot/cmlexplorer4.png", QualityMode::smart(), true},
      {"screenshot/cmlexplorer4.png", QualityMode::extreme(), true},
      {"screenshot/cmlexplorer4.png", QualityMode::high_fidelity(), false},
      {"screenshot/gflare-options-2.png", QualityMode::smart(), false},
      {"png/desert.png", QualityMode::smart(), true, true},
      {nullptr, QualityMode::smart(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.rel ? c.rel : "bands") << " mode " << static_cast<int>(c.mode.tag));
    Bytes input(10, 0);
    DecodedImage img = bands;
    if (c.rel) {
      KELVANE_REQUIRE_CORPUS(c.rel);
      ASSERT_NO_FATAL_FAILURE(read_corpus_picture(c.rel, input, img));
    }
    CompressOptions options = options_with(c.mode);
    options.strip_icc = true;
    const auto context = pipeline::path_context(input, img, options, 2);
    std::string lines;
    Result<PathOutput> alone = fail(EngineError::unsupported("not run"));
    {
      test::TraceCapture trace;
      alone = compress_webp(context, img);
      lines = trace.lines("webp: search");
    }
    ASSERT_TRUE(alone.has_value()) << alone.error().describe();
    EXPECT_EQ(lines.find("search left unrun") != std::string::npos, c.unrun) << lines;
    EXPECT_EQ(lines.find("plain q") != std::string::npos, c.on_plain_form) << lines;
    WebpReuse reuse(img);
    auto searched = compress_webp(context, img, &reuse);
    ASSERT_TRUE(searched.has_value()) << searched.error().describe();
    EXPECT_EQ(alone->data, searched->data);
    EXPECT_EQ(alone->quality, searched->quality);
    EXPECT_EQ(alone->perceptual_score, searched->perceptual_score);
  }
}

// The floor of a large picture's lossless file is WEBP_LOSSLESS_BAND_SHARE of its busiest band's file
// taken alone, where that band is busy enough for the floor to decide. On pictures whose whole
// content is one band's (a lone busy band, one in a last band cut short, a band copied further down,
// full-width rows repeating every band height plus one) the whole file is about the band's: a larger share, or a band
// scaled up to the picture, rises above it. The busiest band must be the one holding the content, and on
// symbolic-l.webp the floor is above 153,482 B, 0.95 of its quick stand-in at Smart's lowest quality, so that neither
// the settle nor, against its lossy output of 134,612 B, the run makes its lossless file (its top band's floor would be
// 114,916 B).
TEST(WebpPath, LosslessFileFloorIsHalfItsBusiestBand) {
  std::uint32_t state = 99;
  auto random_colour = [&] {
    state = state * 1103515245u + 12345u;
    return 0xFF000000u | (0x3F3F3Fu * ((state >> 28) & 3)) | ((state >> 20) & 0x80u);
  };
  // Flat but for `rows` rows of noise from row `from`, copied to row `copy_to` when that is not 0.
  auto picture = [&](std::uint32_t w, std::uint32_t h, std::uint32_t from, std::uint32_t rows,
                     std::uint32_t copy_to = 0) {
    DecodedImage img;
    static_cast<RgbaImage&>(img) = test::image_of(w, h, 0xFF406080u);
    for (std::uint32_t y = from; y < from + rows; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint32_t c = random_colour();
        test::set_pixel(img, x, y, c);
        if (copy_to) test::set_pixel(img, x, copy_to + y - from, c);
      }
    return img;
  };
  DecodedImage period = picture(384, 256, 0, 33);
  for (std::uint32_t y = 33; y < 256; ++y)
    std::copy_n(period.rgba.begin() + std::ptrdiff_t{y % 33} * 384 * 4, 384 * 4,
                period.rgba.begin() + std::ptrdiff_t{y} * 384 * 4);
  struct Case {
    const char* name;
    DecodedImage img;
    std::optional<std::uint32_t> band_first;  // none where every band but the top holds the same
    std::uint32_t band_rows;
  } cases[] = {
      {"lone busy band", picture(384, 256, 100, 8), 96, 32},
      {"in the last band, cut short", picture(384, 250, 230, 16), 224, 26},
      {"a band copied further down", picture(384, 256, 0, 32, 160), 160, 32},
      {"rows repeating every 33", std::move(period), std::nullopt, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(sampled_colors_at_most(c.img, 4096));
    const auto [first, rows, unlike] = webp_lossless_band(c.img);
    if (c.band_first) EXPECT_EQ(first, *c.band_first);
    EXPECT_NE(first, 0u);
    EXPECT_EQ(rows, c.band_rows);
    EXPECT_GE(unlike * WEBP_LOSSLESS_FLOOR_UNLIKE, c.img.pixel_count());
    const std::uint64_t whole = webp_encoder::encode(c.img, false, 0, std::nullopt)->size();
    const std::uint64_t band = *webp_encoder::lossless_rows_size(c.img, first, rows);
    EXPECT_LE(band, whole);
    EXPECT_GE(static_cast<double>(band), 0.8 * static_cast<double>(whole));
    EXPECT_LE(webp_lossless_floor(c.img), static_cast<double>(whole));
    EXPECT_GT(webp_lossless_floor(c.img), 0.0);
  }

  // Where the busiest band holds too few unlike pixels for its floor to decide, the floor is 0 (and
  // the band uncoded); 120 dots of a 384x256 picture make about 360, under a 256th of its pixels.
  DecodedImage dots = picture(384, 256, 0, 0);
  for (std::uint32_t i = 0; i < 120; ++i) test::set_pixel(dots, 3 * i, 100 + i % 20, 0xFF000000u);
  EXPECT_LT(webp_lossless_band(dots).unlike * WEBP_LOSSLESS_FLOOR_UNLIKE, dots.pixel_count());
  EXPECT_GT(webp_lossless_band(dots).unlike, 0u);
  EXPECT_EQ(webp_lossless_floor(dots), 0.0);

  const char* rel = "webp/symbolic-l.webp";
  KELVANE_REQUIRE_CORPUS(rel);
  Bytes input;
  DecodedImage img;
  ASSERT_NO_FATAL_FAILURE(read_corpus_picture(rel, input, img));
  EXPECT_GE(webp_lossless_floor(img), 153'482.0);
}

TEST(WebpPath, SmallImagesTakeTheLosslessAlternatives) {
  const Bytes input(10, 0);
  // Noisy pictures: lossless costs several times the lossy file, which Smart accepts for small
  // images (up to the lossy size + 8 KiB) and Extreme does not.
  for (int amplitude : {2, 12}) {
    SCOPED_TRACE(amplitude);
    const DecodedImage img = noisy(64, 48, amplitude);
    const std::size_t lossless = webp_encoder::encode(img, false, 0, std::nullopt)->size();
    auto smart = compress_webp(pipeline::path_context(input, img, options_with(QualityMode::smart()), 2), img);
    auto extreme = compress_webp(pipeline::path_context(input, img, options_with(QualityMode::extreme()), 2), img);
    ASSERT_TRUE(smart.has_value() && extreme.has_value());
    EXPECT_FALSE(smart->quality);
    EXPECT_LE(smart->data.size(), lossless);
    EXPECT_NE(check_outside(*smart).find("Format: Lossless"), std::string::npos);
    ASSERT_TRUE(extreme->quality);
    EXPECT_LT(extreme->data.size() * 3, lossless);
  }
  // A flat four-colour picture: lossless is smaller than any lossy file and wins in every mode.
  DecodedImage flat;
  static_cast<RgbaImage&>(flat) = test::image_of(64, 64, 0xFF2040C0u);
  for (std::uint32_t y = 0; y < 64; ++y)
    for (std::uint32_t x = 0; x < 64; ++x)
      if ((x / 16 + y / 16) % 3 == 1)
        test::set_pixel(flat, x, y, 0xFFFFFFFFu);
      else if ((x / 16 + y / 16) % 3 == 2)
        test::set_pixel(flat, x, y, 0x80000000u);
  for (auto mode : {QualityMode::extreme(), QualityMode::custom(30)}) {
    auto out = compress_webp(pipeline::path_context(input, flat, options_with(mode), 2), flat);
    ASSERT_TRUE(out.has_value());
    EXPECT_FALSE(out->quality);
    EXPECT_FALSE(out->perceptual_score);
    EXPECT_EQ(out->data, *webp_encoder::encode(flat, false, 0, std::nullopt));
  }
}

// A translucent picture of `w` x `h` flat-coloured pixels whose alpha is `level(x, y)`.
template <class Level>
DecodedImage alpha_picture(std::uint32_t w, std::uint32_t h, Level level) {
  DecodedImage img = noisy(w, h, 0);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &img.rgba[4 * (std::size_t{y} * w + x)];
      p[0] = 10;
      p[1] = 200;
      p[2] = 10;
      p[3] = static_cast<std::uint8_t>(std::clamp(level(x, y), 0.0, 255.0));
    }
  return img;
}

// A final lossy file's alpha plane takes at least ALPHA_PLANE_LEAST_SHARE of its stand-in: on sine
// stripes, the least plane of the sweep (0.707), and on a soft shadow whose guessed filter is none,
// where the stand-in's other filters count (with none alone it went to 0.62). A stand-in asked to
// stop below any size codes one filter, no smaller than the least of the four. Smart's run of
// Spring.png settles on its palette file with the plane counted, for the same file.
TEST(WebpPath, AlphaPlaneStandInBoundsTheLossyFilesPlane) {
  struct Fixture {
    const char* name;
    DecodedImage img;
    double most;  // the plane's share of its stand-in stays below this: the fixture is a tight one
  } fixtures[] = {
      {"sine stripes",
       alpha_picture(640, 480,
                     [](std::uint32_t x, std::uint32_t y) {
                       return 128.0 + 120.0 * std::sin((x + 2.0 * y) * 2.0 * std::numbers::pi / 37.0);
                     }),
       0.75},
      {"soft shadow",
       alpha_picture(640, 480,
                     [](std::uint32_t x, std::uint32_t y) {
                       const double dx = x - 320.0, dy = y - 240.0;
                       return 180.0 * std::exp(-(dx * dx + dy * dy) / (2.0 * 90.0 * 90.0));
                     }),
       1.3},
  };
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.name);
    auto stand_in = webp_encoder::alpha_plane_stand_in_size(f.img);
    ASSERT_TRUE(stand_in.has_value());
    ASSERT_GE(*stand_in, ALPHA_PLANE_FLOOR_FROM);
    auto source = webp_encoder::LossySource::convert(f.img);
    ASSERT_TRUE(source.has_value());
    auto file = webp_encoder::encode_lossy(*source, 40, std::nullopt);
    ASSERT_TRUE(file.has_value());
    const auto plane = static_cast<double>(file->size() - webp_encoder::size_outside_alpha(*file));
    EXPECT_GE(plane, ALPHA_PLANE_LEAST_SHARE * static_cast<double>(*stand_in));
    EXPECT_LT(plane, f.most * static_cast<double>(*stand_in));
    auto cut = webp_encoder::alpha_plane_stand_in_size(f.img, UINT64_MAX);
    ASSERT_TRUE(cut.has_value());
    EXPECT_GE(*cut, *stand_in);
  }

  constexpr const char* rel = "png/Spring.png";
  KELVANE_REQUIRE_CORPUS(rel);
  test::TraceCapture capture;
  auto out = compress(test::read_file(test::corpus_dir() / rel), options_with(QualityMode::smart()));
  ASSERT_TRUE(out.has_value()) << out.error().describe();
  EXPECT_EQ(out->data.size(), 25'440u);
  EXPECT_TRUE(capture.lines("webp: search of").empty()) << capture.lines();
  EXPECT_TRUE(
      capture.lines("webp: search left unrun: palette file of 25440 B below the 3492 B of q40 and 0.65 of the ").size())
      << capture.lines();
}

}  // namespace
}  // namespace kelvane::pipeline
