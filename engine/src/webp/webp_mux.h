// Owning handles for libwebp's mux and the buffers libwebp allocates, shared by the WebP reader and
// writers so that every libwebp object is released on every way out.
#pragma once

#include <webp/mux.h>

#include <memory>

#include "base/types.h"

namespace kelvane::webp_mux {

struct MuxDelete {
  void operator()(WebPMux* mux) const { WebPMuxDelete(mux); }
};
using MuxPtr = std::unique_ptr<WebPMux, MuxDelete>;

struct WebpFree {
  void operator()(void* p) const { WebPFree(p); }
};

// A mux over `data`: over a copy when `copy`, else over the caller's bytes, which must then outlive it.
inline MuxPtr open_mux(ByteView data, bool copy) {
  WebPData bytes{data.data(), data.size()};
  return MuxPtr(WebPMuxCreate(&bytes, copy ? 1 : 0));
}

}  // namespace kelvane::webp_mux
