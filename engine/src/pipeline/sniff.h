// Format recognition from the leading bytes; names and extensions play no part.
#pragma once

#include "base/error.h"
#include "base/types.h"

namespace kelvane::decode {

// The input format, or a Decode error carrying a SniffFailure (Unrecognised, GzipRefused,
// Utf16SvgRefused).
Result<InputFormat> sniff_format(ByteView data);

// True when the first 16 KiB of text (after declarations, comments and a DOCTYPE) open an element
// whose local name is exactly "svg".
bool looks_like_svg(ByteView text);

}  // namespace kelvane::decode
