// ICC profile checks: is an embedded profile merely the standard sRGB profile, which output paths
// may drop because untagged output is read as sRGB anyway?
#pragma once

#include <optional>
#include <string>

#include "base/types.h"

namespace kelvane::icc {

// True only for a well-formed RGB display or colour-space profile whose description names sRGB and
// nothing hinting at a wider gamut or a linear transfer curve.
bool is_standard_srgb(ByteView profile);

// The text (UTF-8) of the first localised record of an "mluc" tag, trimmed; none when malformed.
std::optional<std::string> read_mluc_text(ByteView tag);

// The ASCII text (as UTF-8 of its ISO 8859-1 bytes) of a "desc" text-description tag; none when
// malformed or empty.
std::optional<std::string> read_desc_text(ByteView tag);

}  // namespace kelvane::icc
