#include "pipeline/animated_path.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "base/icc.h"
#include "pipeline/avif_path.h"
#include "pipeline/finish.h"
#include "pipeline/jpeg_path.h"
#include "pipeline/png_path.h"
#include "pipeline/tiff_path.h"
#include "webp/webp_anim.h"
#include "webp/webp_decode.h"
#include "webp/webp_encoder.h"

namespace kelvane::pipeline {
namespace {

using webp_encoder::WebpFrameMode;

constexpr std::uint64_t NEAR_LOSSLESS_TRIAL_PIXELS = 4'194'304;
constexpr std::uint8_t NEAR_LOSSLESS_TRIAL_LEVEL = 40;

// The first frame as a still WebP image for the still output paths.
Result<PathOutput> first_frame_to_still(ByteView input, const CompressOptions& options) {
  auto animation = webp_encoder::decode_animation(input, options.limits);
  if (!animation) return fail(animation.error());
  if (animation->frames.empty()) return fail(EngineError::unsupported("动图不含可用首帧"));
  DecodedImage image;
  image.rgba = std::move(animation->frames.front().rgba);
  image.width = animation->frames.front().width;
  image.height = animation->frames.front().height;
  animation->frames.clear();
  animation->frames.shrink_to_fit();
  const std::optional<Bytes> stored_icc = webp_decode::get_chunk(input, "ICCP");
  image.icc_profile = icc::accept_profile(stored_icc, InputFormat::WebP);
  image.profile_dropped = stored_icc && !image.icc_profile;
  image.source_format = InputFormat::WebP;
  const PathContext context = path_context(input, image, options);
  switch (options.output_format) {
    case OutputFormat::Png: return compress_png(context, image);
    case OutputFormat::Jpeg: return compress_jpeg(context, image);
    case OutputFormat::Avif: return compress_avif(context, image);
    default: return compress_tiff(context, image);
  }
}

Result<PathOutput> reencode_animation(ByteView input, const CompressOptions& options) {
  auto decoded = webp_encoder::decode_animation(input, options.limits);
  if (!decoded) return fail(decoded.error());
  const webp_encoder::WebpAnimation& animation = *decoded;
  const std::optional<std::uint8_t> quality = webp_encoder::animation_quality(options.mode);
  const WebpFrameMode mode = quality ? WebpFrameMode::Lossy : WebpFrameMode::Lossless;

  // libwebp reports each frame with its end time; a frame starts where the one before it ended.
  std::vector<webp_encoder::TimedFrame> timed;
  timed.reserve(animation.frames.size());
  std::int32_t start = 0;
  for (const auto& frame : animation.frames) {
    timed.push_back(webp_encoder::TimedFrame::of(frame, start));
    start = frame.timestamp_ms;
  }
  const std::int32_t end = animation.frames.empty() ? 0 : animation.frames.back().timestamp_ms;
  const auto width = static_cast<std::int32_t>(animation.canvas_width);
  const auto height = static_cast<std::int32_t>(animation.canvas_height);
  const auto loop = static_cast<std::int32_t>(std::min<std::uint32_t>(animation.loop_count, INT32_MAX));

  auto encoded = webp_encoder::encode_animation_with(timed, width, height, end, loop, mode, quality.value_or(100));
  if (!encoded) return fail(encoded.error().to_error());
  Bytes file = std::move(*encoded);
  bool lossy_result = quality.has_value();

  const std::uint64_t frame_pixels =
      sat_mul(sat_mul(animation.frames.size(), animation.canvas_width), animation.canvas_height);
  if (quality && options.mode.tag != QualityTag::Custom && frame_pixels <= NEAR_LOSSLESS_TRIAL_PIXELS) {
    auto trial = webp_encoder::encode_animation_with(timed, width, height, end, loop, WebpFrameMode::NearLossless,
                                                     NEAR_LOSSLESS_TRIAL_LEVEL);
    if (trial && trial->size() < file.size()) {
      file = std::move(*trial);
      lossy_result = false;
    }
  }

  const std::optional<Bytes> stored_icc = webp_decode::get_chunk(input, "ICCP");
  const std::optional<Bytes> icc = icc::accept_profile(stored_icc, InputFormat::WebP);
  if (icc && !options.strip_icc && !icc::is_standard_srgb(*icc)) {
    auto with_icc = webp_encoder::embed_icc(file, *icc);
    if (!with_icc) return fail(with_icc.error().to_error());
    file = std::move(*with_icc);
  }

  const MetadataPlan plan = options.mode.tag == QualityTag::TargetSize
                                ? MetadataPlan::reencode_only()
                                : metadata_plan(options, input, InputFormat::WebP, icc.has_value(), stored_icc && !icc);
  // The input (or the input without its metadata) stands when the re-encode saves under 2 %.
  if (static_cast<double>(file.size()) >= 0.98 * static_cast<double>(input.size())) {
    if (auto kept = strip_source_metadata(plan, plan.strip_icc, input, InputFormat::WebP)) {
      file = std::move(*kept);
      lossy_result = false;
    }
  }

  PathOutput out;
  out.frame_count = static_cast<std::uint32_t>(animation.frames.size());
  out.input_size = input.size();
  out.output_size = file.size();
  out.ratio = input.empty() ? 0.0 : static_cast<double>(out.output_size) / static_cast<double>(out.input_size);
  if (lossy_result) out.quality = quality;
  out.progressive = false;
  out.attempts = 1;
  out.data = std::move(file);
  out.width = animation.canvas_width;
  out.height = animation.canvas_height;
  out.format = ConcreteFormat::Webp;
  out.input_format = InputFormat::WebP;
  return out;
}

}  // namespace

Result<PathOutput> compress_animated(ByteView input, const CompressOptions& options) {
  switch (options.output_format) {
    case OutputFormat::Gif:
      // A container that is cut short or broken is reported as that damage rather than by the
      // format rule, as it would be on every other output; the walk decodes nothing.
      if (auto walked = webp_encoder::walk_animation_container(input); !walked) return fail(walked.error());
      return fail(EngineError::unsupported("仅 GIF 输入支持 GIF 输出（非 GIF → GIF 转换未实现）"));
    case OutputFormat::Png:
    case OutputFormat::Jpeg:
    case OutputFormat::Avif:
    case OutputFormat::Tiff: return first_frame_to_still(input, options);
    case OutputFormat::Keep:
    case OutputFormat::Webp: break;
  }
  return reencode_animation(input, options);
}

}  // namespace kelvane::pipeline
