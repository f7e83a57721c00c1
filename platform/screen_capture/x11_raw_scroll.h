// The wheel in XInput 2 raw events: a wheel that turns in clicks sends buttons 4 to 7; a touchpad
// or a high-resolution wheel moves scroll valuators in raw motion events instead, and the server
// then also makes button clicks of its own from them, marked as emulated, each time a valuator has
// gone one increment. Internal to platform/screen_capture.
#pragma once

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "scroll_capture_desktop.h"

namespace kelvane::x11 {

// One scroll valuator of a device: which valuator, which way, and how far it goes for one click
// (negative when it runs the other way).
struct ScrollAxis {
  std::uint16_t valuator = 0;
  bool vertical = true;
  double increment = 1;
  // The valuator reports where it stands rather than how far it moved.
  bool absolute = false;
};

// One wheel step in clicks: dx +1 left, -1 right; dy +1 up, -1 down. `wholeClick` for a button
// press of 4 to 7 (what XTEST posts), false for a scroll valuator's move.
struct WheelStep {
  double dx = 0;
  double dy = 0;
  bool wholeClick = false;
  bool operator==(const WheelStep&) const = default;
};

// Wheel steps from raw events.
class RawScrollDecoder {
 public:
  // The scroll axes of a device (its id in raw events' `sourceid`).
  void setAxes(std::uint16_t device, std::vector<ScrollAxis> axes);
  bool knows(std::uint16_t device) const { return devices_.contains(device); }

  // A raw button press of the wheel: buttons 4 to 7 not made from a valuator.
  static std::optional<WheelStep> button(const xcb_input_raw_button_press_event_t* event);
  // The scroll valuators a raw motion event moves, in clicks; none when it moves none, and on an
  // absolute axis's first report (which only says where it stands).
  std::optional<WheelStep> motion(const xcb_input_raw_motion_event_t* event);

 private:
  std::map<std::uint16_t, std::vector<ScrollAxis>> devices_;
  std::map<std::pair<std::uint16_t, std::uint16_t>, double> lastAbsolute_;
};

// The scroll axes of every input device the server has; empty without XInput 2.1.
std::map<std::uint16_t, std::vector<ScrollAxis>> queryScrollAxes(xcb_connection_t* c);

// The pointer watch's raw events (XInput 2 events of the watch's connection) handed to its
// handlers: the wheel's whole clicks to `wheel`, scroll valuators to `fineWheel`, other presses to
// `pressed`, the left button's release to `leftReleased`, every motion to `moved`. `devices` gives
// the scroll axes of every device; it is asked again when a device not seen before sends motion.
class RawPointerDispatch {
 public:
  using Devices = std::function<std::map<std::uint16_t, std::vector<ScrollAxis>>()>;
  RawPointerDispatch(PointerWatch::Handlers handlers, Devices devices);
  void dispatch(const xcb_ge_generic_event_t* event);

 private:
  void loadDevices();
  void wheel(const std::optional<WheelStep>& step);

  PointerWatch::Handlers handlers_;
  Devices devices_;
  RawScrollDecoder scroll_;
};

}  // namespace kelvane::x11
