// Collects the engine's debug lines while it lives (the trace sink is process-wide: one at a time).
#pragma once

#include <string>
#include <string_view>

#include "base/trace.h"

namespace kelvane::test {

class TraceCapture {
 public:
  TraceCapture() { trace::set_sink(&TraceCapture::add, this); }
  ~TraceCapture() { trace::set_sink(nullptr, nullptr); }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  // The lines that start with `prefix`, each followed by a line break.
  std::string lines(std::string_view prefix = {}) const {
    std::string out;
    for (std::size_t at = 0; at < text_.size();) {
      const std::size_t end = text_.find('\n', at) + 1;
      if (std::string_view(text_).substr(at).starts_with(prefix)) out += text_.substr(at, end - at);
      at = end;
    }
    return out;
  }

 private:
  static void add(const char* line, void* self) {
    static_cast<TraceCapture*>(self)->text_.append(line).push_back('\n');
  }
  std::string text_;
};

}  // namespace kelvane::test
