// Memory pressure for the local translator. Linux has no event for it that a program can wait on
// without privileges, so the source polls every 5 s while it is watching (the translator watches
// only while models are loaded): the kernel's pressure stall information ("some avg10" of
// /proc/pressure/memory) where the kernel has it, else MemAvailable against MemTotal of
// /proc/meminfo. It reports each change from normal to pressure once, on the queue it was given.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

#include "clock.h"
#include "serial_queue.h"

namespace kelvane {

// Pressure from the two files' texts: "some avg10" at or above 10 (per cent of the last ten seconds
// in which some task waited for memory), or, without a usable pressure text, less than a tenth of
// the memory available. Neither file usable: no pressure.
bool memoryUnderPressure(const std::optional<QByteArray>& pressureText, const std::optional<QByteArray>& meminfoText);

class MemoryPressureSource {
 public:
  inline static constexpr std::chrono::milliseconds kPollInterval{5000};

  // `onPressure` runs on `queue`; the polls are timed by `scheduler` and read under `procRoot`.
  MemoryPressureSource(SerialQueue& queue, Scheduler& scheduler, std::function<void()> onPressure,
                       QString procRoot = QStringLiteral("/proc"));
  // Stops polling; call it off `queue` or from a job of it.
  ~MemoryPressureSource();
  MemoryPressureSource(const MemoryPressureSource&) = delete;
  MemoryPressureSource& operator=(const MemoryPressureSource&) = delete;

  // Starts or stops polling. On `queue`.
  void setWatching(bool watching);
  bool watching() const { return watching_; }

  // Delivers a pressure event now, as a poll that finds pressure would (for tests and tools). On `queue`.
  void trigger();

 private:
  void arm();
  void poll();

  SerialQueue& queue_;
  Scheduler& scheduler_;
  std::function<void()> onPressure_;
  const QString procRoot_;
  bool watching_ = false;
  bool pressured_ = false;
  std::optional<Scheduler::TaskId> pending_;
  // Tells a poll that was already handed to the queue when watching stopped or restarted to do nothing.
  std::uint64_t generation_ = 0;
};

}  // namespace kelvane
