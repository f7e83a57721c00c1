// Debug lines of the engine's decisions. The library never writes them anywhere itself: they go to
// the sink a caller installs (the benchmark prints them), and cost nothing while none is installed.
#pragma once

#include <string_view>

namespace kelvane::trace {

// Receives one line, without a line break.
using Sink = void (*)(const char* line, void* context);

// Installs the sink for the whole process; null removes it. Lines of concurrent calls reach the
// sink one at a time.
void set_sink(Sink sink, void* context);

// True while a sink is installed: callers build their lines only then.
bool enabled();

// Hands each line of `text` (split at line breaks, an empty last line dropped) to the sink, if any.
void emit(std::string_view text);

}  // namespace kelvane::trace
