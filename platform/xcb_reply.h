// An xcb reply, owned: xcb hands its replies over as malloc'd memory for the caller to free.
#pragma once

#include <cstdlib>
#include <memory>

namespace kelvane {

template <class T>
struct FreeXcbReply {
  void operator()(T* reply) const { std::free(reply); }
};

template <class T>
using XcbReply = std::unique_ptr<T, FreeXcbReply<T>>;

}  // namespace kelvane
