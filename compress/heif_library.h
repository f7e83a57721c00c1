// libheif for the compression side: the one place that initialises it, and owning handles for the
// objects it hands out.
#pragma once

#include <libheif/heif.h>

#include <memory>

namespace kelvane::heif_library {

// Initialises libheif on first use; the reference is kept until exit, so concurrent callers never
// race a de-initialisation that unloads the codecs under them. Call before any other libheif call.
void ensureInitialised();

struct ContextFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleRelease {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageRelease {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
using Context = std::unique_ptr<heif_context, ContextFree>;
using Handle = std::unique_ptr<heif_image_handle, HandleRelease>;
using Image = std::unique_ptr<heif_image, ImageRelease>;

inline bool ok(const heif_error& e) { return e.code == heif_error_Ok; }

}  // namespace kelvane::heif_library
