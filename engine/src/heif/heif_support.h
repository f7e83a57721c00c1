// Shared libheif plumbing for the HEIC and AVIF modules: the process's single library reference,
// owning handles for libheif objects, error texts, and decoding the primary image to RGBA.
#pragma once

#include <libheif/heif.h>

#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/types.h"

namespace kelvane::heif_support {

// Initialises libheif once for the whole process; the reference is kept until exit, so concurrent
// calls never race a de-initialisation that unloads the codecs under them.
void ensure_initialised();

// libheif's error as "CodeName(SubCodeName) message".
std::string error_text(const heif_error& error);

struct ContextFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleRelease {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageRelease {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
struct NclxFree {
  void operator()(heif_color_profile_nclx* p) const { heif_nclx_color_profile_free(p); }
};
using ContextPtr = std::unique_ptr<heif_context, ContextFree>;
using HandlePtr = std::unique_ptr<heif_image_handle, HandleRelease>;
using ImagePtr = std::unique_ptr<heif_image, ImageRelease>;
using NclxPtr = std::unique_ptr<heif_color_profile_nclx, NclxFree>;

// A context reading `data` in place (which must outlive it) and its primary image handle.
struct Primary {
  ContextPtr context;
  HandlePtr handle;
};
// Errors are Decode errors naming `format`.
Result<Primary> read_primary(ByteView data, InputFormat format);

// The handle's raw colour profile when libheif reports one of non-zero size and it can be an ICC
// profile (icc::accept_profile; a warning line names `format` when it is dropped).
std::optional<Bytes> raw_color_profile(const heif_image_handle* handle, InputFormat format);

// Decodes the primary image: pixel and memory limits on the handle's size, the raw profile, then
// 8-bit interleaved RGBA with stride padding dropped. `narrow_deep` passes decoding options that ask
// libheif to convert sources of 9 to 16 bits to 8 bits; without it libheif's defaults apply.
Result<DecodedImage> decode_primary(ByteView data, const Limits& limits, InputFormat format, bool narrow_deep);

}  // namespace kelvane::heif_support
