/*
 * Appends one argument's text; numbers go through std::to_chars, which ignores the locale and
 * gives a double its shortest form that reads back exactly.
 */
#include "base/message.h"

#include <charconv>

namespace kelvane {

namespace detail {
void append_arg(std::string& out, std::string_view v) { out.append(v); }
void append_arg(std::string& out, const char* v) { out.append(v); }
void append_arg(std::string& out, const std::string& v) { out.append(v); }
void append_arg(std::string& out, std::uint64_t v) {
  // The longest 64-bit value takes 20 characters, so the conversion cannot run out of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}
void append_arg(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}
void append_arg(std::string& out, double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}
}  // namespace detail

}  // namespace kelvane
