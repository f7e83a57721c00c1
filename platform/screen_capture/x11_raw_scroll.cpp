/*
 * Turns raw pointer events into wheel steps counted in clicks and hands them, with presses, left
 * releases and motion, to the watch's handlers. The dispatcher loads the devices' scroll axes when
 * it is built, then sorts each event by type; wheel buttons are decoded without any state, while
 * motion is measured against the loaded axes. The decoder keeps the last position of each absolute
 * axis between events, so a device's axes must be set before its motion can yield a step.
 */
#include "x11_raw_scroll.h"

#include "xcb_reply.h"

namespace kelvane::x11 {

namespace {

// The whole part is signed and the fraction is added to it, in units of 1/2^32: -2 with a fraction
// of 0x80000000 is -1.5.
double fromFixed(xcb_input_fp3232_t value) { return double(value.integral) + double(value.frac) / 4294967296.0; }

}  // namespace

void RawScrollDecoder::setAxes(std::uint16_t device, std::vector<ScrollAxis> axes) {
  devices_[device] = std::move(axes);
  // Positions remembered under the old axes would turn the next absolute report into a false jump,
  // so that report has to start afresh.
  std::erase_if(lastAbsolute_, [device](const auto& entry) { return entry.first.first == device; });
}

std::optional<WheelStep> RawScrollDecoder::button(const xcb_input_raw_button_press_event_t* event) {
  // Clicks the server made from a scroll valuator: the valuator's own motion has counted already.
  if ((event->flags & XCB_INPUT_POINTER_EVENT_FLAGS_POINTER_EMULATED) != 0) return std::nullopt;
  switch (event->detail) {
    case 4: return WheelStep{0, 1, true};
    case 5: return WheelStep{0, -1, true};
    case 6: return WheelStep{1, 0, true};
    case 7: return WheelStep{-1, 0, true};
    default: return std::nullopt;
  }
}

std::optional<WheelStep> RawScrollDecoder::motion(const xcb_input_raw_motion_event_t* event) {
  auto device = devices_.find(event->sourceid);
  // Axes are looked up by the source device first, then by the device the event is reported for.
  // Whichever matches also keys the remembered positions.
  if (device == devices_.end()) device = devices_.find(event->deviceid);
  if (device == devices_.end() || device->second.empty()) return std::nullopt;
  const std::uint32_t* mask = xcb_input_raw_button_press_valuator_mask(event);
  const int maskWords = xcb_input_raw_button_press_valuator_mask_length(event);
  const xcb_input_fp3232_t* values = xcb_input_raw_button_press_axisvalues(event);
  const int valueCount = xcb_input_raw_button_press_axisvalues_length(event);
  double dx = 0;
  double dy = 0;
  bool moved = false;
  // The values come in the order of the mask's set bits, one for each.
  int index = 0;
  for (int word = 0; word < maskWords; ++word) {
    for (int bit = 0; bit < 32; ++bit) {
      if ((mask[word] & (1u << bit)) == 0) continue;
      const int valuator = word * 32 + bit;
      // Counts every set bit, also those of plain pointer axes, or later values would be misread:
      // with bits 0, 2 and 3 set, valuator 3 takes values[2].
      const int at = index++;
      if (at >= valueCount) return std::nullopt;
      for (const ScrollAxis& axis : device->second) {
        // A zero increment is skipped because the distance is divided by it below.
        if (axis.valuator != valuator || axis.increment == 0) continue;
        double delta = fromFixed(values[at]);
        if (axis.absolute) {
          const auto key = std::pair(device->first, axis.valuator);
          const auto last = lastAbsolute_.find(key);
          const double now = delta;
          // The old position must be read before the next line overwrites the same entry.
          // Inserting into a std::map leaves iterators valid, so `last` still tells a first report
          // afterwards.
          delta = last == lastAbsolute_.end() ? 0 : now - last->second;
          lastAbsolute_[key] = now;
          if (last == lastAbsolute_.end()) continue;
        }
        // A positive increment goes down (or right), as buttons 5 and 7 do.
        const double clicks = -delta / axis.increment;
        (axis.vertical ? dy : dx) += clicks;
        moved = true;
      }
    }
  }
  if (!moved) return std::nullopt;
  return WheelStep{dx, dy, false};
}

std::map<std::uint16_t, std::vector<ScrollAxis>> queryScrollAxes(xcb_connection_t* c) {
  std::map<std::uint16_t, std::vector<ScrollAxis>> devices;
  XcbReply<xcb_input_xi_query_device_reply_t> reply(
      xcb_input_xi_query_device_reply(c, xcb_input_xi_query_device(c, XCB_INPUT_DEVICE_ALL), nullptr));
  if (!reply) return devices;
  for (auto info = xcb_input_xi_query_device_infos_iterator(reply.get()); info.rem > 0;
       xcb_input_xi_device_info_next(&info)) {
    std::vector<ScrollAxis> axes;
    std::map<std::uint16_t, bool> absolute;
    for (auto it = xcb_input_xi_device_info_classes_iterator(info.data); it.rem > 0; xcb_input_device_class_next(&it)) {
      if (it.data->type == XCB_INPUT_DEVICE_CLASS_TYPE_SCROLL) {
        const auto* scroll = reinterpret_cast<const xcb_input_scroll_class_t*>(it.data);
        axes.push_back({scroll->number, scroll->scroll_type == XCB_INPUT_SCROLL_TYPE_VERTICAL,
                        fromFixed(scroll->increment), false});
      } else if (it.data->type == XCB_INPUT_DEVICE_CLASS_TYPE_VALUATOR) {
        const auto* valuator = reinterpret_cast<const xcb_input_valuator_class_t*>(it.data);
        absolute[valuator->number] = valuator->mode == XCB_INPUT_VALUATOR_MODE_ABSOLUTE;
      }
    }
    // Joined only after the loop, so the order of scroll and valuator classes does not matter. An
    // axis with no valuator class is taken as relative.
    for (ScrollAxis& axis : axes) axis.absolute = absolute[axis.valuator];
    // Devices without scroll axes are entered too, with an empty list, so that the dispatcher
    // knows them and does not ask again at their motion.
    devices[info.data->deviceid] = std::move(axes);
  }
  return devices;
}

RawPointerDispatch::RawPointerDispatch(PointerWatch::Handlers handlers, Devices devices)
    : handlers_(std::move(handlers)), devices_(std::move(devices)) {
  loadDevices();
}

void RawPointerDispatch::loadDevices() {
  if (!devices_) return;
  // A reload also replaces the axes of devices already known and clears their remembered
  // positions, so the next report of each of their absolute axes only sets a starting point.
  for (auto& [device, axes] : devices_()) scroll_.setAxes(device, std::move(axes));
}

void RawPointerDispatch::wheel(const std::optional<WheelStep>& step) {
  if (!step) return;
  const auto& handler = step->wholeClick ? handlers_.wheel : handlers_.fineWheel;
  if (handler) handler(step->dx, step->dy);
}

void RawPointerDispatch::dispatch(const xcb_ge_generic_event_t* event) {
  const auto* raw = reinterpret_cast<const xcb_input_raw_button_press_event_t*>(event);
  switch (event->event_type) {
    case XCB_INPUT_RAW_BUTTON_PRESS:
      // Buttons 4 to 7 are the wheel's clicks and go to `wheel` alone.
      if (raw->detail >= 4 && raw->detail <= 7) return wheel(RawScrollDecoder::button(raw));
      if (handlers_.pressed) handlers_.pressed(static_cast<int>(raw->detail));
      return;
    case XCB_INPUT_RAW_BUTTON_RELEASE:
      if (raw->detail == 1 && handlers_.leftReleased) handlers_.leftReleased();
      return;
    case XCB_INPUT_RAW_MOTION:
      // A device plugged in since: its axes are asked once.
      if (!scroll_.knows(raw->sourceid)) {
        loadDevices();
        // Still unknown after the reload, the device is entered with no axes; otherwise each of
        // its motions would query all devices again.
        if (!scroll_.knows(raw->sourceid)) scroll_.setAxes(raw->sourceid, {});
      }
      wheel(scroll_.motion(reinterpret_cast<const xcb_input_raw_motion_event_t*>(event)));
      if (handlers_.moved) handlers_.moved();
      return;
    default: return;
  }
}

}  // namespace kelvane::x11
