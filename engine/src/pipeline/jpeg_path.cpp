#include "pipeline/jpeg_path.h"

#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/heap_trim.h"
#include "base/icc.h"
#include "base/parallel.h"
#include "jpeg/jpeg_decode.h"
#include "pipeline/finish.h"
#include "pipeline/image_analysis.h"
#include "pipeline/target_size.h"

namespace kelvane::pipeline {

namespace {

constexpr double SMOOTH_STEP_FRACTION = 0.003;
// The SOF field holds 65535, but libjpeg and the decoders built on it stop at 65500.
constexpr std::uint32_t READABLE_SIDE = 65500;

// The JPEG score of a decoded candidate, through `scratch`'s buffers where the reference is prepared.
Result<double> score_decoded(const quality::PreparedReference& reference, const DecodedImage& picture,
                             const quality::GrainMap& grain, quality::ScoreScratch& scratch) {
  return quality::perceptual_score_with_grain(reference, picture, grain, scratch);
}
Result<double> score_decoded(const RgbaImage& reference, const DecodedImage& picture, const quality::GrainMap& grain,
                             quality::ScoreScratch&) {
  return quality::perceptual_score_with_grain(reference, picture, grain);
}

// Decodes a candidate into the encoder scratch's store, lent out for the time of the score, and
// scores it against `reference` (prepared measures or the image itself). The store keeps its size:
// it is never larger than the blocks of the encode before, which the call held a moment ago.
// With restart_rows on, the candidates restart at every MCU row and decode in bands on the score's
// threads.
template <class Reference>
Result<double> decode_and_score(const Limits& limits, const Reference& reference, const quality::GrainMap& grain,
                                ByteView jpeg, jpeg_encoder::EncodeScratch& scratch,
                                quality::ScoreScratch& score_scratch) {
  DecodedImage picture;
  picture.rgba = std::move(scratch.store);
  Status decoded = jpeg_decode::decode_into(jpeg, limits, picture, scratch.restart_rows ? score_scratch.threads() : 1);
  Result<double> score = decoded ? score_decoded(reference, picture, grain, score_scratch)
                                 : Result<double>(fail(std::move(decoded.error())));
  scratch.store = std::move(picture.rgba);
  return score;
}

// Decodes a search candidate, scores it against `reference` (the context's reference image or its
// prepared measures) and logs (quality cell, score).
template <class Reference>
Result<double> score_and_log(const JpegScoreContext& context, const Reference& reference, ByteView jpeg,
                             jpeg_encoder::EncodeScratch& scratch, quality::ScoreScratch& score_scratch) {
  Result<double> score =
      decode_and_score(context.limits, reference, context.reference_grain, jpeg, scratch, score_scratch);
  if (!score) return fail(std::move(score.error()));
  context.log.push_back({context.quality_cell, *score});
  return *score;
}

// The checks every JPEG output passes before anything is measured.
Status check_jpeg_input(const DecodedImage& image) {
  if (image.width > 65535 || image.height > 65535)
    return fail(EngineError::unsupported("JPEG 输出不支持超过 65535 像素的边长（SOF0 字段上限）"));
  if (image.width > READABLE_SIDE || image.height > READABLE_SIDE)
    return fail(EngineError::unsupported("JPEG 输出不支持超过 65500 像素的边长（常见 JPEG 解码器上限）"));
  // The measures below index pixels by width and height; a short buffer must stop here.
  const std::uint64_t needed = sat_mul(sat_mul(image.width, image.height), 4);
  if (image.rgba.size() < needed)
    return fail(
        EngineError::encode(format_message("RGBA 数据 {} 字节不足 {}x{} 像素所需",
                                           static_cast<std::uint64_t>(image.rgba.size()), image.width, image.height)));
  return {};
}

}  // namespace

JpegPicture::JpegPicture(const DecodedImage& image, bool strip_icc, std::size_t threads) : image_(&image) {
  // JPEG has no alpha: translucent pixels are shown over white, as viewers of the source would.
  if (has_translucency(image, threads)) {
    flattened_.emplace(image);
    flatten_onto_white(*flattened_, threads);
  }
  if (!strip_icc && image.icc_profile && !icc::is_standard_srgb(*image.icc_profile)) icc_profile = image.icc_profile;
  one_colour = single_colour(full()).has_value();
  facts.smooth = oklab_step_fraction(full(), threads) < SMOOTH_STEP_FRACTION;
  grain = quality::grain_map(full(), threads);
  facts.grainy = grain.has_grain();
  facts.colour_detail = chroma_detail_fraction(full(), COLOUR_DETAIL_STEP, threads) >= COLOUR_DETAIL_SHARE;
}

JpegFixedRuns::JpegFixedRuns(const PathContext& context, const DecodedImage& image)
    : context_(context),
      threads_(parallel::online_processors()),
      picture_(image, context.options.strip_icc, threads_) {}

Result<PathOutput> JpegFixedRuns::run(std::uint8_t quality) const {
  if (Status ok = check_jpeg_input(picture_.full()); !ok) return fail(std::move(ok.error()));
  Result<Bytes> file = jpeg_encoder::encode(picture_.full(), picture_.icc_profile,
                                            jpeg_path_settings(quality, picture_.facts, false), 0);
  if (!file) return fail(std::move(file.error()));
  return finish(context_, {std::move(*file), ConcreteFormat::Jpeg, std::nullopt, quality, 1});
}

Result<double> JpegFixedRuns::score(ByteView jpeg) const {
  if (!reference_) reference_.emplace(picture_.full(), threads_);
  DecodedImage picture;
  if (Status ok = jpeg_decode::decode_into(jpeg, context_.options.limits, picture, 1); !ok)
    return fail(std::move(ok.error()));
  quality::ScoreScratch scratch;
  scratch.set_threads(threads_);
  return quality::perceptual_score_with_grain(*reference_, picture, picture_.grain, scratch);
}

Result<double> score_jpeg_candidate(const JpegScoreContext& context, ByteView jpeg) {
  jpeg_encoder::EncodeScratch scratch;
  quality::ScoreScratch score_scratch;
  return score_and_log(context, context.reference, jpeg, scratch, score_scratch);
}

jpeg_encoder::JpegEncodeSettings jpeg_path_settings(std::uint8_t quality, const JpegImageFacts& facts, bool search) {
  const quality::JpegProbeOptions probe = quality::jpeg_probe_options(quality, facts.smooth);
  jpeg_encoder::JpegEncodeSettings settings;
  // The search settles the quality on its candidates' usual chroma; a picture with colour detail
  // finer than two pixels is then written with chroma at full resolution, which half-resolution
  // chroma would smear at any quality, and checked at full size (see compress_jpeg).
  settings.subsample_chroma = facts.colour_detail ? 0 : probe.subsample_chroma;
  // From HALF_WIDTH_CHROMA_QUALITY on, luma is fine enough that the colour 4:2:0 blurs across
  // horizontal edges (a horizon, layers of cloud) is much of the visible loss: the final file keeps
  // chroma's full height on coarser tables, which costs less than 4:2:0's finer ones would for the
  // same distance. It is scored at full size like any final file whose chroma differs.
  if (!search && settings.subsample_chroma == 1 && quality >= HALF_WIDTH_CHROMA_QUALITY) settings.subsample_chroma = 2;
  settings.progressive = search ? 0 : 1;
  settings.optimize_huffman = search ? 0 : 1;
  settings.smooth_tables = probe.smooth_tables;
  settings.trellis = probe.trellis;
  settings.preserve_texture = probe.preserve_texture;
  settings.trellis_second_pass = 0;
  settings.quality = quality;
  return settings;
}

bool final_chroma_differs(std::uint8_t quality, const JpegImageFacts& facts) {
  return jpeg_path_settings(quality, facts, false).subsample_chroma !=
         jpeg_path_settings(quality, facts, true).subsample_chroma;
}

quality::JpegEncodeFn jpeg_search_encoder(const DecodedImage& reference, jpeg_encoder::EncodeScratch* scratch) {
  return [&reference, scratch](const RgbaImage& image, const std::optional<Bytes>& icc_profile,
                               const quality::JpegProbeOptions& o) -> std::expected<Bytes, std::string> {
    const jpeg_encoder::JpegEncodeSettings settings{o.subsample_chroma,    o.progressive, o.optimize_huffman,
                                                    o.smooth_tables,       o.trellis,     o.preserve_texture,
                                                    o.trellis_second_pass, o.quality};
    Result<Bytes> file;
    if (&image == static_cast<const RgbaImage*>(&reference)) {
      file = jpeg_encoder::encode(reference, icc_profile, settings, 0, scratch);
    } else {
      DecodedImage copy;
      static_cast<RgbaImage&>(copy) = image;
      file = jpeg_encoder::encode(copy, icc_profile, settings, 0, scratch);
    }
    if (!file) return std::unexpected(file.error().message());
    return std::move(*file);
  };
}

Result<PathOutput> compress_jpeg(const PathContext& context, const DecodedImage& image) {
  const CompressOptions& options = context.options;
  const ByteView input = context.input;
  const QualityTag mode = options.mode.tag;
  // Gives the workers' freed buffers back to the system beside this thread's work; declared first,
  // so that it is joined last, after the call's own buffers are freed.
  std::jthread trim;
  if (Status ok = check_jpeg_input(image); !ok) return fail(std::move(ok.error()));
  // Refused before the image analysis below, which cannot fail and would only cost time.
  if (mode == QualityTag::Lossless)
    return fail(EngineError::unsupported("JPEG 输出不支持无损模式（无损请使用 PNG 或 WebP 输出）"));

  // The threads the encodes and the scores of this call use (the process's processors).
  const std::size_t threads = parallel::online_processors();
  JpegPicture picture(image, options.strip_icc, threads);
  const DecodedImage& full = picture.full();
  const std::optional<Bytes>& icc_profile = picture.icc_profile;
  const quality::GrainMap& full_grain = picture.grain;
  JpegImageFacts facts = picture.facts;
  facts.low_quality_jpeg = is_low_quality_jpeg(mode, image.source_format, input);

  // Working memory of the call: every encode (the target-size bisection's, the band search's and the
  // full-size ones after it) quantises into one block store, and every candidate is decoded into
  // that same store between two encodes and scored through one set of score buffers. The store only
  // grows, to the larger of the blocks and the decoded picture; a full-size encode lets the
  // preview's store go before it takes its own.
  jpeg_encoder::EncodeScratch scratch;
  quality::ScoreScratch score_scratch;
  score_scratch.set_threads(threads);
  // Files that are only decoded restart at every MCU row, so that they are coded and decoded in bands
  // side by side; on one processor they stay whole, as the bands would only add work.
  scratch.restart_rows = threads > 1;
  // The last full-size file, whose baseline form (when it is progressive) the scratch holds.
  ByteView last_full;
  // Whether the next full-size files may be scored: only those need their baseline form kept.
  bool full_scored = false;
  const JpegEncodeAt encode_full = [&](std::uint8_t q) {
    scratch.keep_baseline = full_scored;
    // Each file but a target-size one is decoded into the store to be scored.
    scratch.lent_bytes = mode == QualityTag::TargetSize ? 0 : full.rgba.size();
    Result<Bytes> file = jpeg_encoder::encode(full, icc_profile, jpeg_path_settings(q, facts, false), 0, &scratch);
    last_full = file ? ByteView(*file) : ByteView();
    return file;
  };
  // The full image is scored only after the search, and only a few times; it is measured on first use.
  std::optional<quality::PreparedReference> full_reference;
  const JpegScoreFile score_full = [&](ByteView jpeg) {
    if (!full_reference) full_reference.emplace(full, threads);
    // The file's own buffer, unmoved since its encode: its baseline form decodes to the same pixels.
    const bool twin = !scratch.baseline.empty() && jpeg.data() == last_full.data() && jpeg.size() == last_full.size();
    return decode_and_score(options.limits, *full_reference, full_grain, twin ? ByteView(scratch.baseline) : jpeg,
                            scratch, score_scratch);
  };
  auto finish_with = [&](JpegChoice choice) {
    return finish(context,
                  {std::move(choice.bytes), ConcreteFormat::Jpeg, choice.score, choice.quality, choice.attempts});
  };

  if (mode == QualityTag::TargetSize) {
    // The largest pictures bisect on a size model of their crops (see modelled_target_size).
    const std::vector<PixelRect> crops = search_crops(full, threads);
    if (crops.empty()) {
      Result<JpegChoice> choice = target_size_search(options.mode.max_bytes, encode_full);
      if (!choice) return fail(std::move(choice.error()));
      return finish_with(std::move(*choice));
    }
    const CropBytesAt crop_bytes = [&](std::size_t i, std::uint8_t q) -> Result<std::uint64_t> {
      scratch.keep_baseline = false;
      scratch.lent_bytes = 0;
      Result<Bytes> file =
          jpeg_encoder::encode(crop_of(full, crops[i]), icc_profile, jpeg_path_settings(q, facts, false), 0, &scratch);
      if (!file) return fail(std::move(file.error()));
      return file->size();
    };
    Result<TargetSizeChoice> choice = modelled_target_size(
        options.mode.max_bytes, size_model(full, crops, crop_bytes, threads), encode_full, FullEncodeBudget{3, true});
    if (!choice) return fail(std::move(choice.error()));
    return finish_with(JpegChoice{std::move(choice->bytes), choice->quality, std::nullopt, choice->attempts});
  }

  Result<quality::QualityBand> mode_band = quality::quality_band(options.mode);
  if (!mode_band) return fail(std::move(mode_band.error()));
  const JpegBandPlan band_plan = jpeg_band_plan(mode, *mode_band, facts);

  // The largest pictures are searched on a few crops of themselves, each at full scale (see
  // search_crops): the quality that reaches the aim on every crop is encoded once at full size and
  // checked there.
  const std::vector<PixelRect> crops = search_crops(full, threads);
  if (!crops.empty()) {
    std::optional<JpegChoice> chosen;
    CandidateLog binding_log;
    std::uint8_t attempts = 0;
    for (const PixelRect& rect : crops) {
      const DecodedImage crop = crop_of(full, rect);
      const quality::GrainMap crop_grain = quality::grain_map(crop, threads);
      std::uint8_t quality_cell = 0;
      CandidateLog log;
      const quality::JpegCandidateContext candidates{quality_cell, crop, icc_profile, facts.smooth,
                                                     jpeg_search_encoder(crop, &scratch)};
      const JpegScoreContext scorer{options.limits, crop, crop_grain, log, quality_cell};
      const quality::PreparedReference reference(crop, threads);
      scratch.lent_bytes = crop.rgba.size();
      Result<quality::BandResult> found = quality::search_jpeg_band(
          candidates, [&](ByteView jpeg) { return score_and_log(scorer, reference, jpeg, scratch, score_scratch); },
          band_plan.band, band_plan.tolerance);
      if (!found) return fail(std::move(found.error()));
      attempts = quality::add_attempts(attempts, found->attempts);
      // The crop that needs the highest quality sets it; among equals the first, the most detailed.
      if (!chosen || found->quality > chosen->quality) {
        chosen = JpegChoice{{}, found->quality, found->score, 0};
        binding_log = std::move(log);
      }
    }
    chosen->attempts = attempts;
    if (threads > 1) trim = std::jthread(heap::trim);
    full_scored = !picture.one_colour;
    Result<Bytes> file = encode_full(chosen->quality);
    if (!file) return fail(std::move(file.error()));
    chosen->bytes = std::move(*file);
    if (full_scored) {
      if (Status ok = verify_full_size(*chosen, *chosen->score, band_plan.band, binding_log, encode_full, score_full);
          !ok)
        return fail(std::move(ok.error()));
    }
    if (grain_step_down_applies(mode, facts, image.source_format, *chosen, input.size())) {
      full_scored = true;
      if (Status ok = grain_step_down(*chosen, input.size(), encode_full, score_full); !ok)
        return fail(std::move(ok.error()));
    }
    chosen->attempts = quality::add_attempts(chosen->attempts, 1);
    if (threads > 1 && full_scored) trim = std::jthread(heap::trim);
    return finish_with(std::move(*chosen));
  }

  // Other large images are searched on a point-sampled preview; an already-compressed JPEG is searched at
  // full size, where its existing block artefacts are what the score must see.
  std::optional<DecodedImage> preview;
  std::optional<quality::GrainMap> preview_grain;
  if (!facts.low_quality_jpeg) {
    if (std::optional<RgbaImage> sampled = sampled_preview(full, JPEG_PREVIEW_BUDGET, threads)) {
      preview.emplace();
      static_cast<RgbaImage&>(*preview) = std::move(*sampled);
      preview_grain = quality::grain_map(*preview, threads);
    }
  }
  const DecodedImage& search_image = preview ? *preview : full;
  scratch.lent_bytes = search_image.rgba.size();  // each candidate is decoded into the store
  const quality::GrainMap& search_grain = preview ? *preview_grain : full_grain;

  std::uint8_t quality_cell = 0;
  CandidateLog log;
  const quality::JpegCandidateContext candidates{quality_cell, search_image, icc_profile, facts.smooth,
                                                 jpeg_search_encoder(search_image, &scratch)};
  const JpegScoreContext scorer{options.limits, search_image, search_grain, log, quality_cell};
  // Every candidate of the search is scored against this one image; its side is measured once.
  std::optional<quality::PreparedReference> search_reference(std::in_place, search_image, threads);
  Result<quality::BandResult> found = quality::search_jpeg_band(
      candidates, [&](ByteView jpeg) { return score_and_log(scorer, *search_reference, jpeg, scratch, score_scratch); },
      band_plan.band, band_plan.tolerance);
  search_reference.reset();  // it refers to the preview, which goes next
  const bool searched_preview = preview.has_value();
  // The preview, its grain and the search's buffers are done with before the full image is encoded.
  preview.reset();
  preview_grain.reset();
  if (!found) return fail(std::move(found.error()));
  const double search_score = found->score;
  JpegChoice current{{}, found->quality, search_score, found->attempts};
  found->bytes = Bytes();  // the search's file is replaced by the final encode below

  // The search's workers (band decodes, scores) leave freed buffers with their allocator arenas,
  // which the full-size work on this thread cannot reuse; they go back to the system while the
  // full-size encode starts, long before its buffers reach their largest.
  if (threads > 1) trim = std::jthread(heap::trim);
  // A choice made on the preview is checked at full size, unless the picture is of one colour, whose
  // preview scores as the whole does; otherwise this file is scored only if the grain step-down
  // below replaces it, and then by its own encodes.
  // A picture with colour detail is written with whole chroma where its candidates had half, and one
  // from HALF_WIDTH_CHROMA_QUALITY with chroma at full height: its own file is scored too.
  full_scored =
      (searched_preview || facts.colour_detail || final_chroma_differs(current.quality, facts)) && !picture.one_colour;
  Result<Bytes> file = encode_full(current.quality);
  if (!file) return fail(std::move(file.error()));
  current.bytes = std::move(*file);

  if (full_scored) {
    if (Status ok = verify_full_size(current, search_score, band_plan.band, log, encode_full, score_full); !ok)
      return fail(std::move(ok.error()));
  }
  if (grain_step_down_applies(mode, facts, image.source_format, current, input.size())) {
    full_scored = true;
    if (Status ok = grain_step_down(current, input.size(), encode_full, score_full); !ok)
      return fail(std::move(ok.error()));
  }
  current.attempts = quality::add_attempts(current.attempts, 1);
  // Likewise for the full-size decodes and scores, while the output is finished and this call's
  // buffers are freed.
  if (threads > 1 && full_scored) trim = std::jthread(heap::trim);
  return finish_with(std::move(current));
}

}  // namespace kelvane::pipeline
