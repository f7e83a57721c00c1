/*
 * Passes text line by line to one process-wide callback and keeps process-wide work counters. A
 * mutex guards the callback and its context, while an atomic flag mirrors whether one is set, so
 * that emitting without a sink takes no lock. The counters stay outside that mutex.
 */
#include "base/trace.h"

#include <atomic>
#include <mutex>
#include <string>

namespace kelvane::trace {
namespace {

std::atomic<bool> installed{false};
std::mutex sink_mutex;
Sink current_sink = nullptr;
void* current_context = nullptr;

struct AtomicCount {
  std::atomic<std::uint64_t> steps{0};
  std::atomic<std::uint64_t> pixels{0};
};
// Indexed by the value of Work, so WORK_KINDS must grow with that enum.
AtomicCount counts[WORK_KINDS];

}  // namespace

void set_sink(Sink sink, void* context) {
  std::lock_guard lock(sink_mutex);
  current_sink = sink;
  current_context = context;
  installed.store(sink != nullptr, std::memory_order_release);
}

bool enabled() { return installed.load(std::memory_order_acquire); }

void emit(std::string_view text) {
  if (!enabled()) return;
  // Held while the sink runs, so that a sink being removed is never called afterwards.
  std::lock_guard lock(sink_mutex);
  // The flag was read before the lock was taken, so the sink may have been removed in between.
  if (!current_sink) return;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string line(text.substr(0, end));
    // The sink must not call emit or set_sink: the mutex is held here and is not recursive.
    current_sink(line.c_str(), current_context);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

void count(Work kind, std::uint64_t pixels) {
  AtomicCount& c = counts[static_cast<std::size_t>(kind)];
  c.steps.fetch_add(1, std::memory_order_relaxed);
  c.pixels.fetch_add(pixels, std::memory_order_relaxed);
}

WorkCount counted(Work kind) {
  const AtomicCount& c = counts[static_cast<std::size_t>(kind)];
  return {c.steps.load(std::memory_order_relaxed), c.pixels.load(std::memory_order_relaxed)};
}

void reset_counts() {
  for (AtomicCount& c : counts) {
    c.steps.store(0, std::memory_order_relaxed);
    c.pixels.store(0, std::memory_order_relaxed);
  }
}

}  // namespace kelvane::trace
