#include "pipeline/tiff_path.h"

#include <algorithm>

#include "base/icc.h"
#include "pipeline/finish.h"
#include "tiff/tiff_encode.h"

namespace kelvane::pipeline {

Result<PathOutput> compress_tiff(const PathContext& context, const DecodedImage& image) {
  const CompressOptions& options = context.options;
  const ByteView input = context.input;
  if (options.mode.tag == QualityTag::TargetSize) {
    return fail(EngineError::unsupported(
        "TIFF 为无损输出，无法保证任意 TargetSize；请改用 PNG/WebP/JPEG/AVIF，或选择 TIFF 无损档"));
  }
  // Untagged output is read as sRGB anyway, so a standard sRGB profile is not worth its bytes.
  ByteView icc;
  if (image.icc_profile && !options.strip_icc && !icc::is_standard_srgb(*image.icc_profile)) icc = *image.icc_profile;
  // The call's share of the processors: its searches take half of it.
  auto file = tiff_encode::encode_with_icc(image, icc, std::max<std::size_t>(2 * context.threads, 1));
  if (!file) return fail(EngineError::encode(std::move(file.error())));

  PathOutput out;
  const bool keep_input = image.source_format == InputFormat::TIFF &&
                          context.plan.kind == MetadataPlan::Kind::KeepAll &&
                          static_cast<double>(file->size()) >= 0.98 * static_cast<double>(input.size());
  if (keep_input) {
    out.data.assign(input.begin(), input.end());
  } else {
    out.data = std::move(*file);
  }
  out.attempts = 1;
  out.format = ConcreteFormat::Tiff;
  out.input_format = image.source_format;
  out.width = image.width;
  out.height = image.height;
  out.input_size = input.size();
  out.output_size = out.data.size();
  out.ratio = static_cast<double>(out.output_size) / static_cast<double>(out.input_size);
  return out;
}

}  // namespace kelvane::pipeline
