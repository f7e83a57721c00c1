// The WebP output path: one decoded still image to the WebP file of a compress call. Lossless and
// target-size modes encode directly; the quality modes search a band of lossy qualities for the
// lowest one reaching the mode's score target, correct it on the final file, and then let a
// lossless, palette or near-lossless file replace the lossy one when it is the better deal.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/types.h"
#include "pipeline/finish.h"
#include "pipeline/image_analysis.h"
#include "pipeline/palette_webp_candidate.h"
#include "quality/quality.h"
#include "quality/quality_search.h"
#include "webp/webp_encoder.h"

namespace kelvane::pipeline {

using quality::QualityScore;

// Every probe of one call's band search, whatever thread ran it.
class WebpSearchLog {
 public:
  void append(QualityScore entry);
  std::vector<QualityScore> entries() const;

 private:
  mutable std::mutex mutex_;
  std::vector<QualityScore> entries_;
};

// Decodes a candidate under the limits, scores it against the image and logs (quality_cell, score).
Result<double> score_webp_candidate(const Limits& limits, const RgbaImage& image, const quality::GrainMap& grain,
                                    WebpSearchLog& log, const std::uint8_t& quality_cell, ByteView candidate);

// One probe of the search at a quality: encode with the search configuration, decode, score, log.
Result<QualityScore> webp_search_worker(const RgbaImage& image, const Limits& limits, const quality::GrainMap& grain,
                                        WebpSearchLog& log, std::uint8_t quality);

// The near-lossless file with its score when it scores at least 0.98 and bands at most 0.58;
// none on any failure.
std::optional<ScoredFile> accept_near_lossless(const RgbaImage& image, const quality::GrainMap& grain,
                                               const Limits& limits, Bytes file);
// The same against a prepared measure of the picture.
std::optional<ScoredFile> accept_near_lossless(const quality::PreparedReference& reference,
                                               const quality::GrainMap& grain, const Limits& limits, Bytes file);

// From this many pixels the lossy search runs on crops (webp_search_crops): a full-size search of a
// 4096x4096 photo took 7 method-4 probes of 1.9 s of CPU each, its crops a third of that in all.
// Below it (the corpus photos reach 9.2 Mpx) pictures are searched whole as before.
inline constexpr std::uint64_t WEBP_CROP_SEARCH_FROM = 12'582'912;

// The target-size mode's search on a size model (modelled_target_size) may encode three full-size
// files of a picture up to this many pixels, two of a larger one (a 100-Mpx file takes 6-8 s on two
// cores).
inline constexpr std::uint64_t THIRD_FILE_UP_TO = 50'331'648;

// An opaque picture above the palette file's size limit whose lossless file settles its run before
// the search (see settle_without_search) shows it against the least of two lossy files at the band's
// lowest quality, the method-6 preview and its method-0 stand-in, both from the sharp RGB->YUV
// conversion. Where that quality is PLAIN_FORM_QUALITY (Smart's) and at most PLAIN_FORM_MOST_CHANGES
// of the pixels differ from their left or upper neighbour, the lossless file is first held against
// PLAIN_FORM_LEAST_SHARE of the quicker lossy form of webp_encoder::plain_quick_size (the plain
// conversion, method 2), the least share of it those two files were seen to take on such pictures:
// below that the run settles without the sharp conversion and the two encodes.
// Over 298 opaque pictures of at most PLAIN_FORM_MOST_CHANGES (blocks, rectangles, stripes, thin
// lines, text, few-step gradients, sparse dots, disks, repeated motifs, scenes of these with patches
// of one-pixel dither, each in four contrasts; corpus screenshots and wallpapers scaled up nearest,
// desert.png with its crops and scaled copies) the least share at q40 was 0.843 from 9 Mpx (sparse
// dots) and 0.811 on smaller copies down to 0.55 Mpx; 239 of the 264 that settle settled on the plain
// form. Files of a few hundred bytes go lower (a 400x300 picture of sparse dots: 0.67), and past the
// limit fine patterns go far lower whatever the method: 0.66 for stripes 8 pixels wide, 0.17 for a
// one-pixel checker of two near colours. desert.png is 0.0017 of changes and 1.006 of the form
// (24,732 against 24,580 B); its lossless file settles below 0.755 of it. At Extreme's lowest
// quality (20) dark one-pixel dots went to 0.85 at 1024x768 and 0.91 at 9 Mpx, too near the 0.84
// desert.png needs there: the form is not made at other qualities. Where it does not settle the
// run, its encode is added to the work (0.22 s of a core at 8.7 Mpx).
inline constexpr std::uint8_t PLAIN_FORM_QUALITY = 40;
inline constexpr double PLAIN_FORM_LEAST_SHARE = 0.78;
inline constexpr double PLAIN_FORM_MOST_CHANGES = 0.02;

// The share of an image's pixels (all of them, from the second row and column on) whose colour
// differs from the left or the upper neighbour's, counted until it exceeds `stop_above` (the share
// then returned is above it but may be below the whole picture's); 1 for an image narrower or lower
// than 2 pixels, and for one with a pixel that is not opaque.
double opaque_change_share(const RgbaImage& image, double stop_above = 1.0);

// The crops the lossy search runs on: representative_crops of CROP_SIDE from WEBP_CROP_SEARCH_FROM
// pixels on, none below.
std::vector<PixelRect> webp_search_crops(const RgbaImage& image, std::size_t threads = 1);

// Where a translucent picture's palette or lossless file is held against the lossy file at the band's
// lowest quality, the alpha plane's chunk, which every lossy file of the run codes the same way (each
// level exact), counts at this share of its stand-in (webp_encoder::alpha_plane_stand_in_size) from
// ALPHA_PLANE_FLOOR_FROM bytes of it: a lossy file takes at least that beside its colour data. Over
// 81 planes of 65,536 pixels or more whose stand-in took 1,024 bytes or more (the corpus's translucent
// pictures, their halves and crops, icons drawn from the corpus's SVG files at 512 and 1,024 pixels,
// and synthetic shadows, masks, gradients, stripes and noise), the plane's chunk in a method-6 file
// (the fast filter choice or none) and in a method-5 one was at least 0.707 of it (sine stripes;
// 0.723 a blurred rounded rectangle, 0.732 a plasma crop, 0.80 or more on the rest; Spring.png 0.975).
// The stand-in codes the plane under all four filters: with the guessed filter and none alone a soft
// shadow went to 0.62, a crop of a tile repeating every 300 rows to 0.44. Spring.png, whose palette
// file of 25,440 B settles its run this way, needs 0.625 of its 35,380 B: the search and the q40
// file's strongest alpha coding (2.0 s of its 2.8 s) are left out for 0.5 s of the stand-in.
inline constexpr double ALPHA_PLANE_LEAST_SHARE = 0.65;
// Below this size of the stand-in its file's container and headers are a large part of it (planes of
// a few dozen bytes went to 0.65), and the plane counts for nothing.
inline constexpr std::uint64_t ALPHA_PLANE_FLOOR_FROM = 1024;

// Below the least share of libwebp's fastest lossless file (fast_lossless_size) the strongest
// near-lossless file at level 40 was seen to take on a picture of more than a few colours (more than
// 4,096 sampled) of 4,096 pixels or more. Over the 11 such corpus pictures the least was 0.488
// (yellow_rose); grain takes it lower, since near-lossless coding drops much of it: 0.30 on gradients
// under uniform noise (amplitudes 1 to 35, 128x128 to 360x340 pixels; the least at amplitudes 13-18).
// Pictures of few colours go lower still (a text screenshot 0.391, a 32x32 palette picture 0.231).
inline constexpr double NEAR_LOSSLESS_LEAST_SHARE_OF_FAST = 0.25;

// Whether the near-lossless file of a picture of more than a few colours cannot come out below
// `limit` bytes, its fastest lossless file being `fast_lossless` bytes: where even
// NEAR_LOSSLESS_LEAST_SHARE_OF_FAST of it is not below the limit. That file costs a small part of
// the quickest near-lossless form (edge-taj-edge-prewitt: 0.01 s of a core against 0.07 s), and the
// path has it at hand for most small pictures.
bool near_lossless_out_of_reach(double fast_lossless, std::uint64_t limit);

// Below the least share of the near-lossless stand-in (webp_encoder::near_lossless_stand_in_size)
// the strongest near-lossless file at level 40 was seen to take on a picture of more than a few
// colours of 4,096 pixels or more, opaque: 0.772 over 624 gradients under noise (the least on the
// test gradients `noisy_picture` of amplitude 3 to 7 at 300x300 and 360x340; gradients under luma
// noise 0.819 and more), 0.838 over 171 photo crops (72 to 340 pixels a side, every pixel to every
// fifth) and 0.876 over 80 crops of the corpus screenshots; the six corpus screenshots of more than a
// few colours that reach the near-lossless stage come to 0.913-1.001 (ColorToAlpha-ex4 0.978).
// Translucent pictures go lower: 0.710 over 108 gradients under an alpha ramp (the least where the
// ramp carries noise of amplitude 3). Few-colour pictures go lower for every form, and the bound is
// not used on them.
inline constexpr double NEAR_LOSSLESS_LEAST_SHARE_OF_STAND_IN = 0.72;
inline constexpr double NEAR_LOSSLESS_LEAST_SHARE_OF_STAND_IN_TRANSLUCENT = 0.66;

// The stand-in is made only where it would rule the file out at this share of the fastest lossless
// file, about the ninety-third centile of what it comes to on pictures of more than a few colours
// (0.37 to 0.70 of it over the sweeps, tenth and ninetieth centiles; median 0.54): where it would
// have to come out larger it mostly decides nothing, and the quick forms would be made after it.
// ColorToAlpha-ex4's would need 0.67 of that file and comes out at 0.69, in 0.03 s of a core against
// the quick form's 0.07 s.
inline constexpr double NEAR_LOSSLESS_STAND_IN_OF_FAST = 0.75;

// Whether the near-lossless file at `level` of a picture of more than a few colours cannot come out
// below `limit` bytes, by its stand-in: where the least share of the stand-in
// (NEAR_LOSSLESS_LEAST_SHARE_OF_STAND_IN, or NEAR_LOSSLESS_LEAST_SHARE_OF_STAND_IN_TRANSLUCENT where
// a pixel is not opaque) is not below the limit. The stand-in is made only where the fastest lossless
// file (`fast_lossless` bytes) leaves it a chance (NEAR_LOSSLESS_STAND_IN_OF_FAST); false where it is
// not made or fails.
bool near_lossless_ruled_out_by_stand_in(const RgbaImage& image, std::uint8_t level, double fast_lossless,
                                         std::uint64_t limit);

// Whether the near-lossless file at `level` may be smaller than `limit` bytes: false when one of its
// quick forms (fast_near_lossless_size at method 1, quality 40 from 4,096 pixels and quality 10
// below, then at method 3, quality 40) is so large that even the least share of it the strongest
// settings were seen to reach is not; true when a quick form fails.
bool near_lossless_may_be_below(const RgbaImage& image, std::uint8_t level, std::uint64_t limit);

// Whether the near-lossless file at `level` may be taken below `limit` bytes: not where
// near_lossless_may_be_below says it cannot be below it, nor where the closer quick form is itself
// at or above the limit and its decoded pixels fail accept_near_lossless against `reference` (the
// strongest file would have to come out well under its quick form, with other near-lossless changes
// than the quick form's). Over the 53 corpus pictures that reach the strongest encode, the closer
// quick form failed the acceptance on 4 and the strongest file on 3 of them; the fourth (basn6a16)
// had its quick form at 0.6 of the limit. Of the quick forms at or above the limit only
// distort-taj-newsprint's failed: its strongest file took 6.7 s of a core for the quick form's score
// (0.978), at 135,606 bytes against a limit of 129,043.
bool near_lossless_may_win(const RgbaImage& image, const quality::PreparedReference& reference,
                           const quality::GrainMap& grain, const Limits& limits, std::uint8_t level,
                           std::uint64_t limit);

// Search worker threads for a call: the threads the call may use, fewer when the memory budget
// cannot hold 20 bytes per pixel per worker on top of 28 per pixel.
Result<std::size_t> webp_search_threads(std::size_t threads, std::uint64_t pixels, std::uint64_t max_memory_bytes);

// A quality band with its score target and the guard that settles below an unreachable target.
struct WebpBand {
  std::uint8_t lowest = 1;
  std::uint8_t highest = 100;
  double target = 0.0;
  double drop = 0.08;   // the guard's allowance below the top quality's score
  double floor = 0.85;  // the guard's lowest threshold
  // The first quality the search probes; none: the search starts from both ends of the band.
  std::optional<std::uint8_t> start = std::nullopt;
  // From a start: when three probes in a row land on one side of the threshold, the next halves the
  // gap instead of following the line, except the first time three passes do, when it is the quality
  // just above the miss (Smart's band; Extreme's reaches down to where scores dip and recover, and
  // halving there lands past a dip, at another crossing).
  bool halve_when_stuck = false;
  // From a start that reaches the target: the lowest quality is probed before the one just below the
  // start (Smart's band on a small or few-colour picture, which mostly reaches the target at the
  // lowest quality and there ends the search one probe sooner; a photo's lowest quality mostly
  // misses, and where the quality below the start misses too the order costs it a probe).
  bool lowest_first = false;
  // With the lowest quality first: where it scores more than WEBP_DIP_DEPTH below the threshold, the
  // quality just above it comes next, and a pass there ends the search (a dip at that one quality:
  // high-pass-origin scores 0.17 at 40 and 0.88 at 41 against 0.85, 3 probes in place of 7). After a
  // miss there the search goes on as it would have, taking that score where it comes to the quality
  // (brushes-dialog-simple and map-lic-text-lg miss at both: one probe more each, same answers).
  bool above_deep_lowest = false;
  // With the lowest quality first: it is probed before the start, and a score there reaching the
  // target ends the search in one probe (most small pictures' answer: 16 of the corpus's 35 lossy
  // Smart WebP outputs). Where it misses, the search goes on as the lowest-first one does, taking its
  // score where that one probes it; where the start then misses too, the lowest quality was a probe
  // that order does not make.
  bool lowest_before_start = false;
  // From a start that reaches the target, where the quality just below it does too and the lowest
  // quality is not probed first: the next probes step down from there by the coarse step, doubling
  // it each time, to the lowest quality (at once where a step lands less than a coarse step above
  // it), in place of the lowest quality itself (Smart's band on a
  // large photo, whose lowest quality mostly scores far below the rest and leaves the line through
  // it pointing a few qualities a probe towards the start: LadyBird 7 probes, 5 this way for the
  // same answer). Its line counts a gap of one coarse step as wide (see search_band), which takes
  // LadyBird to 4.
  bool step_down = false;
  // From a start that misses the target, on a band whose target is its floor (no guard relaxes it, so
  // the top quality tells only whether the target is within reach): the next probe is
  // WEBP_ABOVE_START_STEP qualities above the start, and the top quality only where that misses too
  // (Smart's band on a large grainy photo: the-mouse misses at 77 and passes from 82, and the line
  // from the nearer pass settles there a probe sooner than the one from the top).
  bool above_start_first = false;
  // In the line's narrowing, where the next probe is the quality just above the miss (a pass there
  // ends the search), and where the first is the quality just below a pass WEBP_ABOVE_START_STEP
  // above a missing start (not under the rules of a search held on one side), the final file at
  // that quality is made and scored first. A score there reaching the threshold ends the search on
  // it, or stands for the pass the search goes on from, and the probe is left unmade: LadyBird's
  // final file at 69 scores 0.936 against 0.85 (its probe 0.890), the-mouse's at 82 0.853 (its probe
  // 0.852), and each search makes 3 probes and its final file where it made 4. Where it misses, the
  // probe is made and the search goes on as before, the file kept for the quality's final file. The
  // answer differs from the probes' only where the final file passes and the probe would have
  // missed: never over the score curves of the 30 step-down searches (the corpus photos, their
  // halves and quarters: 144 probes become 133, 3 of them final files made to no end). Searches
  // without a final file at hand (crops) probe as before.
  bool final_closes = false;
  // With the lowest quality probed before the start: the final file there is made and scored first
  // (Smart's band on a small picture of more than a few colours, whose search mostly ends there: 8 of
  // the corpus's 9 such pictures, the final file reaching the target in 7 of them). A score there
  // reaching the target ends the search on it, and its probe is left unmade (ColorToAlpha-ex4: 0.892
  // against 0.85, 0.92 of the call's instructions; alien-map-taj 0.85). One more than WEBP_DIP_DEPTH
  // below it stands for the probe, which at that depth misses too (high-pass-origin: its probe 0.17,
  // one probe more where the final file is made for nothing: 1.13 of the call). Between the two the
  // probe is made and decides as before (edge-taj-edge-prewitt: its final file 0.847, its probe 0.861,
  // the same work, the file kept for that quality's final file). The answer differs from the probes'
  // only where the final file passes and the probe would have missed, for a file of the lowest
  // quality whose own score reaches the target.
  bool final_first_at_lowest = false;
};

// How far above a missing start the search probes first (see WebpBand::above_start_first). Over the
// score curves of 30 large photos' searches (the corpus photos, their halves and quarters: 153
// probes), steps of 5 to 9 save 6 to 9 probes; 6 moves no answer (5 and 8 move two and one) and
// takes the-mouse from 5 probes to 4.
inline constexpr int WEBP_ABOVE_START_STEP = 6;

// How far below the threshold the lowest quality's score must lie for the search to probe just above
// it next (see WebpBand::above_deep_lowest). In a Smart run of the corpus three searches reach it
// (0.05, 0.17 and 0.33 at 40); the next deepest lowest-first miss is 0.04 below its threshold.
inline constexpr double WEBP_DIP_DEPTH = 0.4;

// The band, target and guard of a quality mode for an image: smooth images aim higher, grainy ones
// lower in Smart, and colourful translucent ones start the band at 80. Extreme's aim, allowance and
// floor are Smart's for the same image, 0.05 lower (the allowance 0.05 wider). Smart's and
// Extreme's searched bands start at webp_search_start; High fidelity's have no start.
WebpBand webp_quality_band(const QualityMode& mode, bool smooth, bool grainy, bool few_colours, double transparency);

struct WebpSearchOutcome {
  std::uint8_t quality = 0;
  std::uint8_t attempts = 0;
  // The score the answer was held to: the target, or the guard's threshold below an unreachable
  // one; none when the band is one quality or the top quality scored below the guard's floor.
  std::optional<double> threshold;
};

// The next quality of the correction when the final file at `quality` scored `score`, below the
// goal: half-way to the lowest logged quality that would pass with the same gain over its probe (the
// top quality when none would, or when `quality` has no logged score), at least one step up.
std::uint8_t webp_correction_quality(const std::vector<QualityScore>& log, std::uint8_t quality, double score,
                                     double goal, std::uint8_t highest);

// The picture whose fastest lossless file stands for a large picture's: every fourth 64x64 tile of
// each row of tiles, the rows staggered, laid side by side in a square (a quarter of the picture,
// spread evenly over it); none below 1,048,576 pixels.
std::optional<RgbaImage> webp_lossless_sample(const RgbaImage& image);

// The rows whose lossless file taken alone bounds the whole picture's from below: the busiest of the
// picture's WEBP_LOSSLESS_BAND_PARTS bands of ceil(height / WEBP_LOSSLESS_BAND_PARTS) full-width rows
// (the last may be shorter), by the count of pixels unlike their left or upper neighbour; the first
// of the busiest on a tie. The picture's lossless file codes every row of the band, each but the
// first with the rows above it as context, so it takes at least about the band's own file whatever
// repeats elsewhere: over 87 synthetic few-colour pictures of 8.4 to 36 million pixels (one motif
// repeating from 1 pixel to past the band height either way, stripes, text, noise of 2 to 4,000
// colours, gradients, a band copied from rows above or within itself, a lone busy band at the top,
// middle or bottom or in a last band cut short) and the corpus's large few-colour pictures with
// their crops and enlargements (symbolic-l.webp 6.4, desert.png 3.7), the whole was at least 1.002
// times the band's file at the default settings and 1.000 at the quick ones (a lone busy band: all
// the picture holds).
inline constexpr std::uint32_t WEBP_LOSSLESS_BAND_PARTS = 8;
struct WebpLosslessBand {
  std::uint32_t first_row = 0;
  std::uint32_t rows = 0;
  std::uint64_t unlike = 0;  // its pixels unlike their left or upper neighbour
};
WebpLosslessBand webp_lossless_band(const RgbaImage& image);

// The least the picture's default lossless file (webp_encoder::encode, lossless) is taken to be:
// WEBP_LOSSLESS_BAND_SHARE of its band's lossless file at the settings the whole takes (about half
// the least measured ratio). 0, and the band left uncoded, where the band's unlike pixels are fewer
// than 1 in WEBP_LOSSLESS_FLOOR_UNLIKE of the picture's: a floor of half a byte or less per unlike
// pixel (0.31 B on symbolic-l.webp, whose band holds 1 in 23; 0.49 B on desert.png, 1 in 1,800)
// then comes to under 0.002 B a pixel, below the 0.003 B a pixel of desert's file at Smart's
// lowest quality, the least of the corpus's large few-colour pictures. Also 0 where the band's file
// fails.
inline constexpr double WEBP_LOSSLESS_BAND_SHARE = 0.5;
inline constexpr std::uint64_t WEBP_LOSSLESS_FLOOR_UNLIKE = 256;
double webp_lossless_floor(const RgbaImage& image);

// The qualities the band search probes first: the lowest, every ceil(sqrt(width))-th above it and
// the highest.
std::vector<std::uint8_t> webp_coarse_qualities(std::uint8_t lowest, std::uint8_t highest);

// Where on the band the search starts, as a share of the way from the lowest to the highest
// quality: the corpus photos settle at 69-82 of Smart's 40..90, three of five at 77, where their
// scores leap.
inline constexpr double WEBP_SEARCH_START_SHARE = 0.74;

// The start of a searched band: WEBP_SEARCH_START_SHARE of the way up it, down to a whole quality,
// below its top.
std::uint8_t webp_search_start(const WebpBand& band);

// The band search. A band with a start probes it first. From a pass it probes the quality just
// below, then the lowest quality (or, by the band's flags, those two the other way round, or steps
// down towards it), which ends the search when it reaches the threshold. From a miss
// it probes the top quality, whose score sets the guard's threshold when it misses the target (the
// top quality is the answer when it misses the guard too); the start is judged again by that
// threshold. A band without a start (High fidelity's, and the crops of a large picture) probes the
// top quality, then the lowest (which ends the search when it reaches the threshold), then the
// coarse grid between them to a missing and a passing neighbour. Then the qualities between the highest
// miss and the lowest pass are narrowed, each probe where the line through their scores meets the
// threshold, until a pass has a miss just below it. On a score that rises with the quality the
// answer is the lowest quality reaching the threshold; on a photo that settles at the start, two
// probes find it. It probes the same qualities and finds the same answer on one thread as on
// several; attempts count the probes, and the final files made to close on (see
// WebpBand::final_closes; `final_file_at` makes and scores one, and without it the search probes).
using FinalFileAt = std::function<Result<double>(std::uint8_t)>;
Result<WebpSearchOutcome> search_webp_band(const RgbaImage& image, const Limits& limits, const quality::GrainMap& grain,
                                           WebpSearchLog& log, const WebpBand& band, std::size_t threads,
                                           const FinalFileAt* final_file_at = nullptr);

// What the quality modes work out of one picture whatever the quality, kept by a caller that runs
// the path on the same picture, profile and limits at several qualities (Smart's raise) so that later
// runs take it instead of measuring, converting and encoding again: the picture's measures and the
// lossless and palette alternatives, and, from a run that has no alternative left to make after its
// lossy file (they would allocate the most beside them), the converted source, the scoring reference
// and the decoded pixels of its final lossy file. Every run's bytes are those of a run without it.
// The picture must outlive it; a run on another picture ignores it.
struct WebpReuse {
  explicit WebpReuse(const RgbaImage& picture) : image(&picture) {}

  struct Measures {
    double steps = 0.0;  // oklab_step_fraction
    bool few_colours = false;
    double transparency = 0.0;
    quality::GrainMap grain;
    // The size libwebp's fastest lossless file of the picture is estimated at, once measured.
    std::optional<double> fast_lossless;
    // The least the lossless file of a picture of 8,388,609 to 33,554,432 pixels is taken to be, once
    // measured (webp_lossless_floor).
    std::optional<double> lossless_floor;
  };
  // The final lossy file of the last run that kept it, decoded under the run's limits.
  struct Decoded {
    Bytes file;
    RgbaImage pixels;
  };

  // The pixels of `file` when it is the kept final lossy file; none otherwise.
  const RgbaImage* decoded_of(ByteView file) const;
  // Converts the source and measures the reference (on `threads`) unless they are there.
  Status prepare(std::size_t threads);
  // A reuse sharing this one's source and reference, with copies of the rest but no decoded pixels:
  // runs may go side by side each with its own branch.
  WebpReuse branch() const;

  const RgbaImage* image;
  std::optional<Measures> measures;
  std::optional<std::optional<Bytes>> lossless;      // the lossless file, or none when it failed
  std::optional<std::optional<ScoredFile>> palette;  // the palette file, or none when not made
  std::shared_ptr<const webp_encoder::LossySource> source;
  std::shared_ptr<const quality::PreparedReference> reference;  // of `image`, measured on the run's threads
  std::optional<Decoded> decoded;
};

// The path, searching on the context's threads (the bytes do not depend on their number).
Result<PathOutput> compress_webp(const PathContext& context, const DecodedImage& image);
// The same, taking from and adding to `reuse` when it is of this picture.
Result<PathOutput> compress_webp(const PathContext& context, const DecodedImage& image, WebpReuse* reuse);

}  // namespace kelvane::pipeline
