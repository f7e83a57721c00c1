// The engine's own JPEG writer.
#pragma once

#include "types.h"

namespace kelvane::jpeg_encoder {

// True when the data is a JPEG whose first frame marker is SOF2 (progressive DCT).
bool is_progressive(ByteView data);

}  // namespace kelvane::jpeg_encoder
