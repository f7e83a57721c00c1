/*
 * Turns caller-held pixels into a compressed file by way of an in-memory PNG. The checks run
 * before any pixel is copied: options, buffer shape, then pixel limits. Only then are the rows
 * copied without their stride padding, encoded with the fast deflate settings and passed to
 * pipeline::compress, which makes the file the caller receives. A refused request or a failed
 * reservation comes back as an EngineError.
 */
#include "pipeline/raw_encode.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "base/limits.h"
#include "pipeline/pipeline.h"
#include "png/deflate.h"
#include "png/png_encoder.h"

namespace kelvane::raw_encode {

EngineError size_mismatch_error() { return EngineError::unsupported("原始像素缓冲与尺寸不一致"); }

Result<PathOutput> encode_raw_rgba(ByteView rgba, std::uint32_t width, std::uint32_t height, std::uint64_t stride,
                                   const CompressOptions& options) {
  if (options.output_format != OutputFormat::Png && options.output_format != OutputFormat::Jpeg)
    return fail(EngineError::unsupported(
        format_message("原始像素编码只支持 PNG / JPEG 输出（请求 {}）", debug_text(options.output_format))));
  if (auto ok = pipeline::validate_options(options); !ok) return fail(ok.error());
  if (width == 0 || height == 0) return fail(EngineError::unsupported("原始像素尺寸不能为 0"));

  const std::uint64_t row = static_cast<std::uint64_t>(width) * 4;
  if (stride < row)
    return fail(EngineError::unsupported(format_message("stride {} 小于一行像素字节数 {}", stride, row)));
  // Bytes up to the end of the last row's pixels, whose padding may be absent. Width 3, height 2
  // and stride 16 give row 12 and needed 16 * 1 + 12 = 28, not 32. The height check above keeps
  // height - 1 from wrapping.
  std::uint64_t needed;
  if (__builtin_mul_overflow(stride, static_cast<std::uint64_t>(height) - 1, &needed) ||
      __builtin_add_overflow(needed, row, &needed))
    return fail(EngineError::unsupported("原始像素缓冲长度溢出"));
  if (rgba.size() < needed)
    return fail(EngineError::unsupported(format_message("原始像素缓冲 {} 字节，不足 {} 字节", rgba.size(), needed)));

  if (auto within = check_limits(width, height, options.limits); !within) return fail(within.error());
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;

  RgbaImage packed;
  packed.width = width;
  packed.height = height;
  try {
    packed.rgba.reserve(pixels * 4);
  } catch (const std::bad_alloc&) {
    return fail(EngineError::unsupported("原始像素缓冲分配失败"));
  } catch (const std::length_error&) {
    return fail(EngineError::unsupported("原始像素缓冲分配失败"));
  }
  for (std::uint64_t y = 0; y < height; ++y) {
    const std::uint64_t start = y * stride;
    // The subtraction cannot wrap, since start is at most needed - row. In the example above, row
    // 1 starts at 16 and has min(16, 28 - 16) = 12 bytes.
    const std::uint64_t available = std::min<std::uint64_t>(stride, rgba.size() - start);
    if (available < row) return fail(EngineError::unsupported("原始像素缓冲行长度不足"));
    packed.rgba.insert(packed.rgba.end(), rgba.begin() + static_cast<std::ptrdiff_t>(start),
                       rgba.begin() + static_cast<std::ptrdiff_t>(start + row));
  }
  if (packed.rgba.size() != pixels * 4) return fail(size_mismatch_error());

  auto png = png_encoder::encode_rgba(packed, {}, std::nullopt, deflate::DEFLATE_FAST);
  if (!png) return fail(png.error());
  // Swapping with an empty buffer releases the pixels before the pipeline runs, so both are not
  // held at once.
  Bytes().swap(packed.rgba);
  return pipeline::compress(*png, options);
}

}  // namespace kelvane::raw_encode
