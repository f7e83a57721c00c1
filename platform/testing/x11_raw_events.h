// XInput 2 raw events built byte for byte as xcb hands them over (the event, then the valuator
// mask, then one 32.32 fixed-point value a set bit, then the unaccelerated ones), for tests of the
// pointer watch on servers whose devices cannot send them (Xvfb's pointers have no scroll
// valuators, and XTEST cannot post any).
#pragma once

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

namespace kelvane::test {

constexpr std::uint16_t kRawMaster = 2;
constexpr std::uint16_t kRawTouchpad = 11;
// The server's device for XTEST: two plain axes, no scroll valuators.
constexpr std::uint16_t kRawXTestPointer = 4;

// A raw event of `type` (XCB_INPUT_RAW_...) from `source` through the master pointer: `values` by
// valuator, `detail` the button.
inline std::vector<std::uint64_t> rawEvent(std::uint16_t type, const std::map<int, double>& values,
                                           std::uint16_t source = kRawTouchpad, std::uint32_t detail = 0,
                                           std::uint32_t flags = 0) {
  int maskWords = 1;
  for (const auto& [valuator, value] : values) maskWords = std::max(maskWords, valuator / 32 + 1);
  const std::size_t bytes = sizeof(xcb_input_raw_button_press_event_t) + std::size_t(maskWords) * 4 +
                            values.size() * 2 * sizeof(xcb_input_fp3232_t);
  std::vector<std::uint64_t> storage((bytes + 7) / 8 + 1, 0);
  auto* event = reinterpret_cast<xcb_input_raw_button_press_event_t*>(storage.data());
  event->response_type = XCB_GE_GENERIC;
  event->event_type = type;
  event->deviceid = kRawMaster;
  event->sourceid = source;
  event->detail = detail;
  event->flags = flags;
  event->valuators_len = std::uint16_t(maskWords);
  event->length = std::uint32_t((bytes - 32) / 4);
  auto* mask = reinterpret_cast<std::uint32_t*>(event + 1);
  auto* fixed = reinterpret_cast<xcb_input_fp3232_t*>(mask + maskWords);
  std::size_t i = 0;
  for (const auto& [valuator, value] : values) {
    mask[valuator / 32] |= 1u << (valuator % 32);
    const double whole = std::floor(value);
    fixed[i] = {std::int32_t(whole), std::uint32_t((value - whole) * 4294967296.0)};
    // The unaccelerated values are left as they are; only the first set is read.
    fixed[values.size() + i] = {12345, 0};
    ++i;
  }
  return storage;
}

// A wheel click as a raw button press (4 up, 5 down, 6 left, 7 right).
inline std::vector<std::uint64_t> rawWheelClick(std::uint32_t button, std::uint16_t source = kRawXTestPointer,
                                                std::uint32_t flags = 0) {
  return rawEvent(XCB_INPUT_RAW_BUTTON_PRESS, {}, source, button, flags);
}

template <class Event = xcb_ge_generic_event_t>
const Event* rawAs(const std::vector<std::uint64_t>& storage) {
  return reinterpret_cast<const Event*>(storage.data());
}

}  // namespace kelvane::test
