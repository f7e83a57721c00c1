// The small shared words of a capture: how the area is chosen, what a confirmed capture turns
// into, and the target of a screen recording.
#pragma once

#include <QRectF>

#include <cstdint>
#include <variant>

#include "capture_service.h"

namespace kelvane {

// Drag a rectangle; pick an on-screen window; the whole display.
enum class KVCaptureMode { region, window, full };

// What to do with a confirmed capture.
enum class ScreenshotAction { complete, save, pin, ocr, translate, scroll };

// What a recording takes: a region of the display (overlay points), a window with its rectangle, or
// the whole display.
struct KVRecordTarget {
  struct Region {
    QRectF rect;
  };
  struct Window {
    std::uint32_t id = 0;
    QRectF rect;
  };
  struct Full {};
  using Kind = std::variant<Region, Window, Full>;

  KVCapturedScreen captured;
  Kind kind;
};

}  // namespace kelvane
