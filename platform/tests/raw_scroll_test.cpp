// Wheel steps from XInput 2 raw events. Xvfb's pointers have no scroll valuators and XTEST cannot
// post them, so the raw events here are built byte for byte as xcb hands them over and read back
// through xcb's own accessors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "x11_raw_events.h"
#include "x11_raw_scroll.h"

namespace kelvane::x11 {
namespace {

using test::kRawTouchpad;
using test::rawEvent;
constexpr std::uint16_t kTouchpad = kRawTouchpad;

std::optional<WheelStep> decodeMotion(RawScrollDecoder& decoder, const std::map<int, double>& values,
                                      std::uint16_t source = kTouchpad) {
  const auto event = rawEvent(XCB_INPUT_RAW_MOTION, values, source);
  return decoder.motion(reinterpret_cast<const xcb_input_raw_motion_event_t*>(event.data()));
}

using Step = std::optional<WheelStep>;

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
      {"one click down", {{3, 15}}, kTouchpad, WheelStep{0, -1, false}},
      {"half a click up", {{3, -7.5}}, kTouchpad, WheelStep{0.0, 0.5, false}},
      {"a small step", {{3, 0.75}}, kTouchpad, WheelStep{0.0, -0.05, false}},
      {"two clicks right", {{2, 30}}, kTouchpad, WheelStep{-2.0, 0.0, false}},
      {"both ways with pointer motion",
       {{0, 4}, {1, -3}, {2, -3.75}, {3, 22.5}},
       kTouchpad,
       WheelStep{0.25, -1.5, false}},
      {"pointer motion only", {{0, 4}, {1, -3}}, kTouchpad, std::nullopt},
      {"natural scrolling, second mask word", {{0, 1}, {33, -60}}, 12, WheelStep{0.0, -0.5, false}},
      {"a device without scroll axes", {{3, 15}}, 99, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Step got = decodeMotion(decoder, c.values, c.source);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_NEAR(got->dx, c.want->dx, 1e-6);
    EXPECT_NEAR(got->dy, c.want->dy, 1e-6);
    // A scroll valuator's step is never a whole click, even one exactly a click long.
    EXPECT_FALSE(got->wholeClick);
  }
}

TEST(RawScrollDecoder, AnAbsoluteAxisCountsFromItsLastReport) {
  RawScrollDecoder decoder;
  decoder.setAxes(kTouchpad, {{3, true, 10, true}});
  // The first report only says where it stands.
  EXPECT_FALSE(decodeMotion(decoder, {{3, 500}}));
  EXPECT_EQ(decodeMotion(decoder, {{3, 520}}), (WheelStep{0, -2, false}));
  EXPECT_EQ(decodeMotion(decoder, {{3, 515}}), (WheelStep{0, 0.5, false}));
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
      {4, 0, WheelStep{0.0, 1.0, true}},
      {5, 0, WheelStep{0.0, -1.0, true}},
      {6, 0, WheelStep{1.0, 0.0, true}},
      {7, 0, WheelStep{-1.0, 0.0, true}},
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

// The pointer watch's raw events reach its handlers: the wheel's whole clicks (the only ones XTEST
// can post) apart from scroll valuators' steps, so that only the former can be taken for clicks of
// our own.
TEST(RawPointerDispatch, WholeClicksAndValuatorStepsGoToTheirOwnHandlers) {
  std::vector<std::string> seen;
  PointerWatch::Handlers handlers;
  const auto step = [&seen](const char* name) {
    return [&seen, name](double dx, double dy) {
      seen.push_back(std::string(name) + " " + std::to_string(dx) + " " + std::to_string(dy));
    };
  };
  handlers.wheel = step("click");
  handlers.fineWheel = step("fine");
  handlers.moved = [&seen] { seen.emplace_back("moved"); };
  handlers.pressed = [&seen](int button) { seen.push_back("pressed " + std::to_string(button)); };
  handlers.leftReleased = [&seen] { seen.emplace_back("released"); };
  // The touchpad is there from the start; a second one is plugged in after the first look.
  int looks = 0;
  RawPointerDispatch dispatch(handlers, [&looks] {
    std::map<std::uint16_t, std::vector<ScrollAxis>> devices{{kTouchpad, {{3, true, 15, false}}},
                                                             {test::kRawXTestPointer, {}}};
    if (++looks > 1) devices[21] = {{2, true, 120, false}};
    return devices;
  });
  const struct {
    const char* name;
    std::vector<std::uint64_t> event;
    std::vector<std::string> want;
  } cases[] = {
      {"a posted click", test::rawWheelClick(5), {"click 0.000000 -1.000000"}},
      {"a click up from a mouse", test::rawWheelClick(4, 9), {"click 0.000000 1.000000"}},
      {"a touchpad step a click long", rawEvent(XCB_INPUT_RAW_MOTION, {{3, 15}}), {"fine 0.000000 -1.000000", "moved"}},
      {"a touchpad's small step", rawEvent(XCB_INPUT_RAW_MOTION, {{3, 0.6}}), {"fine 0.000000 -0.040000", "moved"}},
      {"the click the server made from it",
       test::rawWheelClick(5, kTouchpad, XCB_INPUT_POINTER_EVENT_FLAGS_POINTER_EMULATED),
       {}},
      {"pointer motion", rawEvent(XCB_INPUT_RAW_MOTION, {{0, 3}}), {"moved"}},
      {"a device plugged in since",
       rawEvent(XCB_INPUT_RAW_MOTION, {{2, -60}}, 21),
       {"fine 0.000000 0.500000", "moved"}},
      {"the left button", rawEvent(XCB_INPUT_RAW_BUTTON_PRESS, {}, 9, 1), {"pressed 1"}},
      {"its release", rawEvent(XCB_INPUT_RAW_BUTTON_RELEASE, {}, 9, 1), {"released"}},
      {"the right button's release", rawEvent(XCB_INPUT_RAW_BUTTON_RELEASE, {}, 9, 3), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seen.clear();
    dispatch.dispatch(test::rawAs(c.event));
    EXPECT_EQ(seen, c.want);
  }
  // The devices were asked at the start and once for the new one.
  EXPECT_EQ(looks, 2);
}

}  // namespace
}  // namespace kelvane::x11
