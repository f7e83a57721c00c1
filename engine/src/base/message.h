// Message texts without the standard library's formatting machinery: "{}" placeholders filled in
// order with the plain decimal (or text) form of each argument.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvane {

namespace detail {
void append_arg(std::string& out, std::string_view v);
void append_arg(std::string& out, const char* v);
void append_arg(std::string& out, const std::string& v);
void append_arg(std::string& out, std::uint64_t v);
void append_arg(std::string& out, std::int64_t v);
void append_arg(std::string& out, double v);
// The narrower types need their own overloads, since converting one to several of the wide types
// ranks equally and the call would be ambiguous. A uint8_t of 65 prints as "65", not as a letter.
inline void append_arg(std::string& out, std::uint32_t v) { append_arg(out, static_cast<std::uint64_t>(v)); }
inline void append_arg(std::string& out, std::uint16_t v) { append_arg(out, static_cast<std::uint64_t>(v)); }
inline void append_arg(std::string& out, std::uint8_t v) { append_arg(out, static_cast<std::uint64_t>(v)); }
inline void append_arg(std::string& out, int v) { append_arg(out, static_cast<std::int64_t>(v)); }
inline void append_arg(std::string& out, long long v) { append_arg(out, static_cast<std::int64_t>(v)); }
inline void append_arg(std::string& out, unsigned long long v) { append_arg(out, static_cast<std::uint64_t>(v)); }
// Prints the widened value's digits: 0.1f gives 0.10000000149011612.
inline void append_arg(std::string& out, float v) { append_arg(out, static_cast<double>(v)); }
}  // namespace detail

// Arguments without a placeholder are dropped, and placeholders without an argument stay as they
// are: "{} of {}" with 3 gives "3 of {}". The search runs over the pattern alone, so braces inside
// an argument are never filled.
template <class... Args>
std::string format_message(std::string_view pattern, const Args&... args) {
  std::string out;
  // Sixteen bytes per argument is only an estimate; longer texts make the string grow.
  out.reserve(pattern.size() + 16 * sizeof...(Args));
  std::size_t pos = 0;
  auto one = [&](const auto& arg) {
    std::size_t at = pattern.find("{}", pos);
    if (at == std::string_view::npos) return;
    out.append(pattern.substr(pos, at - pos));
    detail::append_arg(out, arg);
    pos = at + 2;
  };
  (one(args), ...);
  out.append(pattern.substr(pos));
  return out;
}

}  // namespace kelvane
