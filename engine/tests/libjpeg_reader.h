// libjpeg-turbo as an independent JPEG reader for the tests and benchmarks, with its longjmp error
// handling kept inside one function.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>  // jpeglib.h needs size_t and FILE declared first
#include <cstdlib>
#include <optional>

#include <jpeglib.h>

#include "base/types.h"

namespace kelvane::test {

enum class LibjpegColour { Rgb, Rgba };

struct LibjpegImage {
  std::uint32_t width = 0, height = 0;
  Bytes pixels;              // rows top to bottom, 3 (Rgb) or 4 (Rgba) bytes a pixel
  std::optional<Bytes> icc;  // the embedded profile, when asked for and present
};

// Decodes `data` at 1/scale_denom of its size; nullopt when libjpeg reports an error. Warnings
// are not printed: the callers judge the pixels, not libjpeg's remarks.
inline std::optional<LibjpegImage> libjpeg_read(ByteView data, LibjpegColour colour, unsigned scale_denom = 1,
                                                bool read_icc = false) {
  struct ErrorJump {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
  };
  const std::size_t channels = colour == LibjpegColour::Rgb ? 3 : 4;
  // Everything with a destructor lives before setjmp, so the jump back skips none.
  LibjpegImage out;
  jpeg_decompress_struct cinfo{};
  ErrorJump err{};
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<ErrorJump*>(c->err)->jump, 1); };
  err.mgr.output_message = [](j_common_ptr) {};
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return std::nullopt;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
  if (read_icc) jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  if (read_icc) {
    JOCTET* icc = nullptr;
    unsigned int icc_len = 0;
    if (jpeg_read_icc_profile(&cinfo, &icc, &icc_len)) {
      out.icc = Bytes(icc, icc + icc_len);
      std::free(icc);
    }
  }
  cinfo.scale_num = 1;
  cinfo.scale_denom = scale_denom;
  cinfo.out_color_space = colour == LibjpegColour::Rgb ? JCS_RGB : JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  out.width = cinfo.output_width;
  out.height = cinfo.output_height;
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * channels);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.pixels.data() + static_cast<std::size_t>(cinfo.output_scanline) * out.width * channels;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

}  // namespace kelvane::test
