/*
 * Takes input bytes through option and size checks, format rules and decoding to a single output
 * path. compress counts itself as running, sniffs the format and sends animated WebP, SVG, and GIF
 * that stays GIF or becomes WebP to their own paths. Other input reaches generic_decode, either
 * directly or through the TIFF and AVIF rules, which may instead hand the file back or refuse it.
 * generic_decode rejects damaged pictures, applies the orientation and passes the image to
 * dispatch_decoded, which picks the encoder. Calls share one atomic count, from which each works
 * out its number of search threads.
 */
#include "pipeline/pipeline.h"

#include <webp/decode.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>

#include "base/gamma.h"
#include "base/orientation.h"
#include "base/parallel.h"
#include "heif/avif_decode.h"
#include "pipeline/animated_path.h"
#include "pipeline/avif_path.h"
#include "pipeline/decode.h"
#include "pipeline/finish.h"
#include "pipeline/gif_path.h"
#include "pipeline/gif_to_webp.h"
#include "pipeline/jpeg_path.h"
#include "pipeline/png_path.h"
#include "pipeline/smart_path.h"
#include "pipeline/sniff.h"
#include "pipeline/tiff_path.h"
#include "pipeline/webp_path.h"
#include "svg/svg.h"
#include "tiff/tiff_decode.h"

namespace kelvane::pipeline {

namespace {

// Compressions in progress in this process; their searches share the processors.
std::atomic<std::uint32_t> ACTIVE_COMPRESSIONS{0};

// Keeps ACTIVE_COMPRESSIONS balanced on every way out, exceptions included.
struct ActiveGuard {
  // Relaxed order is enough: the count guards no other data and only steers how many threads a
  // search gets.
  ActiveGuard() { ACTIVE_COMPRESSIONS.fetch_add(1, std::memory_order_relaxed); }
  ~ActiveGuard() { ACTIVE_COMPRESSIONS.fetch_sub(1, std::memory_order_relaxed); }
  // A copied guard would subtract twice for one addition, and the unsigned count could wrap to a
  // huge value that leaves each search a single thread.
  ActiveGuard(const ActiveGuard&) = delete;
  ActiveGuard& operator=(const ActiveGuard&) = delete;
};

// The input handed back unchanged: same bytes, ratio 1, no score, no quality.
PathOutput pass_through(ByteView input, ConcreteFormat format, InputFormat input_format, std::uint32_t width,
                        std::uint32_t height) {
  PathOutput out;
  // The result gets its own copy of the bytes, so it does not depend on the caller's buffer
  // staying alive.
  out.data.assign(input.begin(), input.end());
  out.input_size = input.size();
  out.output_size = input.size();
  out.ratio = input.empty() ? 0.0 : 1.0;
  out.width = width;
  out.height = height;
  out.format = format;
  out.input_format = input_format;
  return out;
}

// The feature fields are read only after the header parses. A header that fails counts as not
// animated, so the generic decode gets to report the error.
bool is_animated_webp(ByteView input) {
  WebPBitstreamFeatures features;
  return WebPGetFeatures(input.data(), input.size(), &features) == VP8_STATUS_OK && features.has_animation;
}

// The optimiser gets a fixed ten seconds from now, on the steady clock so that a change of the
// system time cannot shorten or stretch it. A failure is returned as it is; the input is not
// handed back in its place.
Result<PathOutput> compress_svg(ByteView input, const CompressOptions& options) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto optimized = svg::optimize(input, options.limits, deadline);
  if (!optimized) return fail(optimized.error());
  PathOutput out;
  out.data = std::move(optimized->bytes);
  out.input_size = input.size();
  out.output_size = out.data.size();
  // Output over input: 600 bytes from 1000 give 0.6. Empty input gives 0 rather than a division by
  // zero.
  out.ratio = input.empty() ? 0.0 : static_cast<double>(out.output_size) / static_cast<double>(out.input_size);
  // An SVG without dimensions reports 0 x 0.
  out.width = optimized->has_dimensions ? optimized->width : 0;
  out.height = optimized->has_dimensions ? optimized->height : 0;
  out.format = ConcreteFormat::Svg;
  out.input_format = InputFormat::SVG;
  return out;
}

constexpr const char* GIF_OUTPUT_REFUSED = "仅 GIF 输入支持 GIF 输出（非 GIF → GIF 转换未实现）";

// Decoded image to one output path, by the requested output format.
Result<PathOutput> dispatch_decoded(ByteView input, DecodedImage image, const CompressOptions& options) {
  // The context is made before any branch normalises gamma, from the already oriented image. The
  // active count includes this call, because compress sets its guard first.
  const PathContext context =
      path_context(input, image, options, search_threads(parallel::online_processors(), active_compressions()));
  const std::size_t threads = parallel::online_processors();
  switch (options.output_format) {
    case OutputFormat::Keep:
      switch (image.source_format) {
        // PNG sources skip normalize_png_gamma, since compress_png copies the picture's colour
        // chunks into the new file. The branches that call it do so before their encoder runs.
        case InputFormat::PNG:
          if (options.mode.tag == QualityTag::Smart) return compress_smart(context, image);
          return compress_png(context, image);
        case InputFormat::JPEG:
        case InputFormat::WebP:
          if (options.mode.tag == QualityTag::Smart) return compress_smart(context, image);
          normalize_png_gamma(image, threads);
          return image.source_format == InputFormat::JPEG ? compress_jpeg(context, image)
                                                          : compress_webp(context, image);
        // Keep does not mean the same format for all sources: HEIC comes out through the JPEG
        // path, BMP and a GIF that gets this far through the PNG path.
        case InputFormat::HEIC: normalize_png_gamma(image, threads); return compress_jpeg(context, image);
        case InputFormat::BMP:
        case InputFormat::GIF: return compress_png(context, image);
        case InputFormat::TIFF: normalize_png_gamma(image, threads); return compress_tiff(context, image);
        case InputFormat::AVIF: normalize_png_gamma(image, threads); return compress_avif(context, image);
        // compress sends sniffed SVG input elsewhere, so this arm completes the switch and falls
        // to the refusal below.
        case InputFormat::SVG: break;
      }
      return fail(EngineError::unsupported("SVG 输入仅支持保持原格式（format=keep），不支持转位图格式"));
    case OutputFormat::Png: return compress_png(context, image);
    case OutputFormat::Jpeg: normalize_png_gamma(image, threads); return compress_jpeg(context, image);
    case OutputFormat::Webp: normalize_png_gamma(image, threads); return compress_webp(context, image);
    // GIF input asking for GIF output is taken by compress_gif_keep before decoding, so a request
    // that arrives here is refused.
    case OutputFormat::Gif:
      normalize_png_gamma(image, threads);
      return fail(EngineError::unsupported(GIF_OUTPUT_REFUSED));
    case OutputFormat::Avif: normalize_png_gamma(image, threads); return compress_avif(context, image);
    case OutputFormat::Tiff: normalize_png_gamma(image, threads); return compress_tiff(context, image);
  }
  return fail(EngineError::unsupported(GIF_OUTPUT_REFUSED));
}

// A source whose decoder read a picture but found the file damaged (cut short, a failed check sum,
// corrupt entropy data) is refused before any output path runs, in every mode and format: a
// re-encode would hand back a smaller copy of a broken picture, and an in-place run would replace
// the original with it. The error names the damage as the decoder described it.
Result<PathOutput> generic_decode(ByteView input, const CompressOptions& options) {
  const std::size_t threads = parallel::online_processors();
  auto decoded = decode::decode(input, options.limits, threads);
  if (!decoded) return fail(decoded.error());
  // Checked before orientation and dispatch, so no time goes into a picture that will be refused.
  if (decoded->damage) return fail(EngineError::decode(decoded->source_format, *decoded->damage));
  DecodedImage image = std::move(*decoded);
  // Turned before dispatch, so that the context and the encoders work on the picture as it is to
  // be shown.
  if (image.exif_orientation) image = apply_orientation(std::move(image), *image.exif_orientation, threads);
  return dispatch_decoded(input, std::move(image), options);
}

// A multi-page or deep TIFF that is handed back as it stands, or refused by a rule, is first read
// through, so that one whose data is damaged is refused as it would be on the way to a re-encode.
// Only the damage counts: a file the decoder cannot convert (a colour or sample type it does not
// take) is still handed back.
std::optional<EngineError> tiff_damage(ByteView input, const Limits& limits) {
  auto image = tiff_decode::decode(input, limits);
  // Damage shows in two ways: a picture that was read but marked damaged, or a decode error with
  // no picture. Other errors, such as an exceeded limit, give none here.
  if (image && image->damage) return EngineError::decode(InputFormat::TIFF, *image->damage);
  if (!image && image.error().kind == EngineError::Kind::Decode) return std::move(image.error());
  return std::nullopt;
}

// Decides from the header facts whether a TIFF is re-encoded, handed back or refused. A single
// page of 8 bits or fewer goes straight to the generic decode; several pages or 9 bits and more
// depend on the mode.
Result<PathOutput> tiff_rules(ByteView input, const CompressOptions& options) {
  auto info = tiff_decode::source_info(input, options.limits);
  if (!info) return fail(info.error());
  const bool multi_page = info->more_images;
  const bool deep = info->bit_depth >= 9;
  if (!multi_page && !deep) return generic_decode(input, options);
  const QualityTag mode = options.mode.tag;
  // Worked out here but consulted only in the branches that return the original, so a dropped
  // profile does not stop a re-encode.
  const Status hand_back = hand_back_allowed(info->profile_dropped, InputFormat::TIFF);
  // These are the cases that may end without generic_decode, which makes its own damage check. A
  // deep single page in another mode is therefore not decoded twice.
  if (multi_page || mode == QualityTag::HighFidelity || mode == QualityTag::Lossless) {
    if (auto damage = tiff_damage(input, options.limits)) return fail(std::move(*damage));
  }
  switch (mode) {
    case QualityTag::HighFidelity:
    case QualityTag::Lossless:
      if (!hand_back) return fail(hand_back.error());
      return pass_through(input, ConcreteFormat::Tiff, InputFormat::TIFF, info->width, info->height);
    case QualityTag::TargetSize:
      if (multi_page)
        return fail(
            EngineError::unsupported("多页 TIFF 无法在 TargetSize "
                                     "档下处理（重编会丢弃后续页面，直通无法保证目标体积）；请先拆页或改用其他质量档"));
      return generic_decode(input, options);
    // The remaining modes, Smart among them: a 16-bit single page is re-encoded, while a two-page
    // file is handed back, since re-encoding would lose its later pages.
    default:
      if (multi_page && !hand_back) return fail(hand_back.error());
      if (multi_page) return pass_through(input, ConcreteFormat::Tiff, InputFormat::TIFF, info->width, info->height);
      return generic_decode(input, options);
  }
}

Result<PathOutput> avif_rules(ByteView input, const CompressOptions& options) {
  auto info = avif_decode::source_info(input, options.limits);
  if (!info) return fail(info.error());
  // The two transfer values the refusal below calls PQ and HLG. Without an nclx record the file is
  // not treated as HDR.
  const bool hdr =
      info->nclx && (info->nclx->transfer_characteristics == 16 || info->nclx->transfer_characteristics == 18);
  if (options.output_format == OutputFormat::Keep || options.output_format == OutputFormat::Avif) {
    if (!hdr && info->bit_depth <= 8) return generic_decode(input, options);
    const QualityTag mode = options.mode.tag;
    // HighFidelity and Lossless keep a deep or HDR original; Smart keeps it only when HDR. A
    // 10-bit SDR file under Smart is thus re-encoded, and an HDR one under Custom is refused.
    if (mode == QualityTag::HighFidelity || mode == QualityTag::Lossless || (mode == QualityTag::Smart && hdr)) {
      // A file handed back skips generic_decode and its damage check, so its container is checked
      // here.
      if (auto fault = avif_decode::container_fault(input)) return fail(EngineError::decode(InputFormat::AVIF, *fault));
      if (auto ok = hand_back_allowed(info->profile_dropped, InputFormat::AVIF); !ok) return fail(ok.error());
      return pass_through(input, ConcreteFormat::Avif, InputFormat::AVIF, info->width, info->height);
    }
    if (hdr)
      return fail(
          EngineError::unsupported("HDR（PQ/HLG）AVIF 当前不支持有损重编码（缺 tone mapping 会产生严重色偏）；请使用 "
                                   "Smart/高保真原件直通，或先转换为 SDR 图片"));
    return generic_decode(input, options);
  }
  // For output in another format, the nclx values matter only when no ICC profile describes the
  // colours. Both must be on the lists: primaries 1 with transfer 16 is refused, 1 with 13 goes
  // on.
  if (info->nclx && !info->icc_profile) {
    const auto p = info->nclx->colour_primaries;
    const auto t = info->nclx->transfer_characteristics;
    const bool primaries_ok = p == 1 || p == 2 || p == 4 || p == 5 || p == 6;
    const bool transfer_ok = t == 1 || t == 2 || t == 4 || t == 5 || t == 6 || t == 13;
    if (!primaries_ok || !transfer_ok)
      return fail(EngineError::unsupported(
          "该 AVIF 使用广色域/HDR NCLX，当前跨格式管线无法在丢弃色彩定义前完成可靠转换；请保持 AVIF，或先转换为带 ICC "
          "的 SDR 图片"));
  }
  return generic_decode(input, options);
}

}  // namespace

std::uint32_t active_compressions() { return ACTIVE_COMPRESSIONS.load(std::memory_order_relaxed); }

// Integer divisions: 16 processors and 3 active calls give 16 / 2 / 3 = 2 threads. The inner
// maximum avoids dividing by zero; the outer one leaves a thread when the share rounds down to 0.
std::size_t search_threads(std::size_t processors, std::uint32_t active) {
  return std::max<std::size_t>(1, processors / 2 / std::max<std::uint32_t>(1, active));
}

Result<PathOutput> compress(ByteView input, const CompressOptions& caller_options) {
  // Made first and held until return, so the count covers the whole call, refusals included.
  ActiveGuard active;
  if (auto ok = validate_options(caller_options); !ok) return fail(ok.error());

  const std::uint64_t length = input.size();
  if (length > caller_options.limits.max_input_bytes)
    return fail(EngineError::limit(LimitError::input_bytes(length, caller_options.limits.max_input_bytes)));
  // Twice the input's size is charged to the memory limit up front, and later steps get the rest:
  // a 10 MB input under a 100 MB limit leaves 80 MB. The check must precede the subtraction, which
  // would otherwise wrap.
  const std::uint64_t doubled = sat_mul(length, 2);
  if (doubled > caller_options.limits.max_memory_bytes)
    return fail(EngineError::limit(LimitError::memory(doubled, caller_options.limits.max_memory_bytes)));
  CompressOptions options = caller_options;
  options.limits.max_memory_bytes -= doubled;

  // A sniffing failure is reported by the generic decode's own sniffing.
  auto format = decode::sniff_format(input);
  if (!format) return generic_decode(input, options);

  switch (*format) {
    case InputFormat::WebP:
      // Tested for each output format, so an animation never reaches the still-picture decode by
      // this route.
      if (is_animated_webp(input)) return compress_animated(input, options);
      return generic_decode(input, options);
    case InputFormat::GIF:
      switch (options.output_format) {
        case OutputFormat::Keep:
        case OutputFormat::Gif: return compress_gif_keep(input, options);
        case OutputFormat::Webp: return compress_gif_to_webp(input, options);
        default: return generic_decode(input, options);
      }
    case InputFormat::TIFF:
      if (options.output_format == OutputFormat::Keep || options.output_format == OutputFormat::Tiff)
        return tiff_rules(input, options);
      return generic_decode(input, options);
    case InputFormat::AVIF: return avif_rules(input, options);
    case InputFormat::SVG:
      if (options.output_format != OutputFormat::Keep)
        return fail(EngineError::unsupported("SVG 输入仅支持保持原格式（format=keep），不支持转位图格式"));
      return compress_svg(input, options);
    default: return generic_decode(input, options);
  }
}

// Only the chosen mode's own parameter is looked at; a zero max_bytes does not matter outside
// TargetSize, nor an odd quality outside Custom.
Status validate_options(const CompressOptions& options) {
  if (options.mode.tag == QualityTag::TargetSize && options.mode.max_bytes == 0)
    return fail(EngineError::unsupported("目标体积不能为 0"));
  if (options.mode.tag == QualityTag::Custom && (options.mode.quality < 1 || options.mode.quality > 100))
    return fail(
        EngineError::unsupported(format_message("自定义质量值 {} 越界（合法范围 1–100）", options.mode.quality)));
  return {};
}

}  // namespace kelvane::pipeline
