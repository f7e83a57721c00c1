// When a control's hover tip shows: 0.5 s after the pointer last entered the control, hidden at
// once when it leaves. Every enter and leave raises a generation token, so a wait started before
// a later enter or leave does nothing when it ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "clock.h"

namespace kelvane {

class HoverTipTimer {
 public:
  static constexpr std::chrono::milliseconds kRestDelay{500};

  // `changed` is called with the new visibility whenever it changes.
  explicit HoverTipTimer(Scheduler& scheduler, std::function<void(bool)> changed = {});
  ~HoverTipTimer();
  HoverTipTimer(const HoverTipTimer&) = delete;
  HoverTipTimer& operator=(const HoverTipTimer&) = delete;

  void entered();
  void left();

  bool shown() const { return shown_; }
  std::uint64_t token() const { return token_; }

 private:
  void showIfCurrent(std::uint64_t token);
  void setShown(bool shown);
  void cancelPending();

  Scheduler& scheduler_;
  std::function<void(bool)> changed_;
  std::uint64_t token_ = 0;
  bool shown_ = false;
  Scheduler::TaskId pending_ = 0;
};

}  // namespace kelvane
