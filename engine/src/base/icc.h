// ICC profile checks: is a source's profile a well-formed profile that outputs may carry, and is it
// merely the standard sRGB profile, which output paths may drop because untagged output is read as
// sRGB anyway?
#pragma once

#include <optional>
#include <string>

#include "base/types.h"

namespace kelvane::icc {

// The largest profile an output carries: 1 MiB. Display and colour-space profiles are a few
// kilobytes, printer profiles with large lookup tables a few hundred; a larger one is dropped (the
// picture is then read as sRGB) rather than copied into every output. Sources are not read past it.
inline constexpr std::size_t MAX_PROFILE_BYTES = std::size_t{1} << 20;

// The fault text of a profile over MAX_PROFILE_BYTES.
inline constexpr const char* TOO_LARGE_FAULT = "超过 1 MiB 的上限";

// Why bytes that claim to be an ICC profile are not one: shorter than a header with its tag count,
// longer than MAX_PROFILE_BYTES, a size field other than the length, no "acsp" signature at
// offset 36, a device class, colour space or connection space that profiles do not have, an empty
// tag table or one past the end, a tag outside the profile or inside its header and table, or two
// tags that overlap (tags sharing one offset share their data, as profiles may). None when they
// can be a profile.
std::optional<std::string> profile_fault(ByteView profile);

// The source's profile as the output paths may embed it: unchanged when it can be a profile;
// otherwise none, and report_dropped_profile's warning line.
std::optional<Bytes> accept_profile(std::optional<Bytes> profile, InputFormat source);

// One warning line to the trace sink, when one is installed: the source format's profile was
// dropped, and why.
void report_dropped_profile(InputFormat source, const std::string& fault);

// True only for a well-formed RGB display or colour-space profile whose description names sRGB and
// nothing hinting at a wider gamut or a linear transfer curve.
bool is_standard_srgb(ByteView profile);

// The text (UTF-8) of the first localised record of an "mluc" tag, trimmed; none when malformed.
std::optional<std::string> read_mluc_text(ByteView tag);

// The ASCII text (as UTF-8 of its ISO 8859-1 bytes) of a "desc" text-description tag; none when
// malformed or empty.
std::optional<std::string> read_desc_text(ByteView tag);

}  // namespace kelvane::icc
