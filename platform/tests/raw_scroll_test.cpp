// Wheel steps from XInput 2 raw events. Xvfb's pointers have no scroll valuators and XTEST cannot
// post them, so the raw events here are built byte for byte as xcb hands them over (the event, then
// the valuator mask, then one 32.32 fixed-point value a set bit, then the unaccelerated ones) and
// read back through xcb's own accessors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "x11_raw_scroll.h"

namespace kelvane::x11 {
namespace {

constexpr std::uint16_t kMaster = 2;
constexpr std::uint16_t kTouchpad = 11;

// A raw event of `type` from the touchpad through the master pointer: `values` by valuator.
std::vector<std::uint64_t> rawEvent(std::uint16_t type, const std::map<int, double>& values,
                                    std::uint16_t source = kTouchpad, std::uint32_t detail = 0,
                                    std::uint32_t flags = 0) {
  int maskWords = 1;
  for (const auto& [valuator, value] : values) maskWords = std::max(maskWords, valuator / 32 + 1);
  const std::size_t bytes = sizeof(xcb_input_raw_button_press_event_t) + std::size_t(maskWords) * 4 +
                            values.size() * 2 * sizeof(xcb_input_fp3232_t);
  std::vector<std::uint64_t> storage((bytes + 7) / 8 + 1, 0);
  auto* event = reinterpret_cast<xcb_input_raw_button_press_event_t*>(storage.data());
  event->response_type = XCB_GE_GENERIC;
  event->event_type = type;
  event->deviceid = kMaster;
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

std::optional<std::pair<double, double>> decodeMotion(RawScrollDecoder& decoder, const std::map<int, double>& values,
                                                      std::uint16_t source = kTouchpad) {
  const auto event = rawEvent(XCB_INPUT_RAW_MOTION, values, source);
  return decoder.motion(reinterpret_cast<const xcb_input_raw_motion_event_t*>(event.data()));
}

using Step = std::optional<std::pair<double, double>>;

TEST(RawScrollDecoder, ScrollValuatorsGiveClicksAsFarAsTheyMoved) {
  RawScrollDecoder decoder;
  // A touchpad: x and y, then horizontal and vertical scrolling 15 units a click; a second one
  // scrolls the natural way (negative increment) on a valuator of the mask's second word.
  decoder.setAxes(kTouchpad, {{2, false, 15, false}, {3, true, 15, false}});
  decoder.setAxes(12, {{33, true, -120, false}});
  const struct {
    const char* name;
    std::map<int, double> values;
    std::uint16_t source;
    Step want;
  } cases[] = {
      {"one click down", {{3, 15}}, kTouchpad, std::pair(0.0, -1.0)},
      {"half a click up", {{3, -7.5}}, kTouchpad, std::pair(0.0, 0.5)},
      {"a small step", {{3, 0.75}}, kTouchpad, std::pair(0.0, -0.05)},
      {"two clicks right", {{2, 30}}, kTouchpad, std::pair(-2.0, 0.0)},
      {"both ways with pointer motion", {{0, 4}, {1, -3}, {2, -3.75}, {3, 22.5}}, kTouchpad, std::pair(0.25, -1.5)},
      {"pointer motion only", {{0, 4}, {1, -3}}, kTouchpad, std::nullopt},
      {"natural scrolling, second mask word", {{0, 1}, {33, -60}}, 12, std::pair(0.0, -0.5)},
      {"a device without scroll axes", {{3, 15}}, 99, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Step got = decodeMotion(decoder, c.values, c.source);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_NEAR(got->first, c.want->first, 1e-6);
    EXPECT_NEAR(got->second, c.want->second, 1e-6);
  }
}

TEST(RawScrollDecoder, AnAbsoluteAxisCountsFromItsLastReport) {
  RawScrollDecoder decoder;
  decoder.setAxes(kTouchpad, {{3, true, 10, true}});
  // The first report only says where it stands.
  EXPECT_FALSE(decodeMotion(decoder, {{3, 500}}));
  EXPECT_EQ(decodeMotion(decoder, {{3, 520}}), std::pair(0.0, -2.0));
  EXPECT_EQ(decodeMotion(decoder, {{3, 515}}), std::pair(0.0, 0.5));
  // New axes for the device start over.
  decoder.setAxes(kTouchpad, {{3, true, 10, true}});
  EXPECT_FALSE(decodeMotion(decoder, {{3, 900}}));
}

TEST(RawScrollDecoder, WheelButtonsAreClicksUnlessTheServerMadeThemFromAValuator) {
  const struct {
    std::uint32_t button;
    std::uint32_t flags;
    Step want;
  } cases[] = {
      {4, 0, std::pair(0.0, 1.0)},
      {5, 0, std::pair(0.0, -1.0)},
      {6, 0, std::pair(1.0, 0.0)},
      {7, 0, std::pair(-1.0, 0.0)},
      {5, XCB_INPUT_POINTER_EVENT_FLAGS_POINTER_EMULATED, std::nullopt},
      {1, 0, std::nullopt},
      {8, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    const auto event = rawEvent(XCB_INPUT_RAW_BUTTON_PRESS, {}, kTouchpad, c.button, c.flags);
    EXPECT_EQ(RawScrollDecoder::button(reinterpret_cast<const xcb_input_raw_button_press_event_t*>(event.data())),
              c.want);
  }
}

}  // namespace
}  // namespace kelvane::x11
