// The wheel in XInput 2 raw events: a wheel that turns in clicks sends buttons 4 to 7; a touchpad
// or a high-resolution wheel moves scroll valuators in raw motion events instead, and the server
// then also makes button clicks of its own from them, marked as emulated, each time a valuator has
// gone one increment. Internal to platform/screen_capture.
#pragma once

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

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

// Wheel steps in clicks from raw events: dx +1 left, -1 right; dy +1 up, -1 down.
class RawScrollDecoder {
 public:
  // The scroll axes of a device (its id in raw events' `sourceid`).
  void setAxes(std::uint16_t device, std::vector<ScrollAxis> axes);
  bool knows(std::uint16_t device) const { return devices_.contains(device); }

  // A raw button press of the wheel: buttons 4 to 7 not made from a valuator.
  static std::optional<std::pair<double, double>> button(const xcb_input_raw_button_press_event_t* event);
  // The scroll valuators a raw motion event moves, in clicks; none when it moves none, and on an
  // absolute axis's first report (which only says where it stands).
  std::optional<std::pair<double, double>> motion(const xcb_input_raw_motion_event_t* event);

 private:
  std::map<std::uint16_t, std::vector<ScrollAxis>> devices_;
  std::map<std::pair<std::uint16_t, std::uint16_t>, double> lastAbsolute_;
};

// The scroll axes of every input device the server has; empty without XInput 2.1.
std::map<std::uint16_t, std::vector<ScrollAxis>> queryScrollAxes(xcb_connection_t* c);

}  // namespace kelvane::x11
