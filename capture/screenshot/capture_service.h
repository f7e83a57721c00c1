// The displays as still pictures for the screenshot flow: every display at once with the windows
// on it, one display again after a countdown, the window list for window mode, and bringing a
// picked window to the front. Pictures come from the session's ScreenCaptureBackend.
//
// Two ways are tried, and the log names them by short words that stay the same everywhere:
//   "SCK" - the first way: MIT-SHM on X11, the Screenshot portal under Wayland;
//   "CG"  - the fallback: a plain GetImage on X11 (nothing further under Wayland).
// The first way is all or nothing: when any display fails, the caller takes every display again
// the fallback way, which leaves out only the displays that fail there too.
#pragma once

#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "screen_capture.h"

class QScreen;

namespace kelvane {

// An on-screen window of a captured display.
struct KVCapturedWindow {
  std::uint32_t id = 0;  // the X window; 0 when the desktop gave none
  std::optional<QString> ownerName;
  // Points, relative to the top-left corner of the display it was assigned to, y downwards; the
  // window's full size, not clipped to the display.
  QRectF localRect;
  bool operator==(const KVCapturedWindow&) const = default;
};

// One captured display.
struct KVCapturedScreen {
  QScreen* screen = nullptr;
  std::uint32_t displayID = 0;
  QImage image;                           // the whole display in device pixels
  QSizeF pointSize;                       // the screen's logical size
  double scale = 1;                       // the screen's device pixel ratio
  std::vector<KVCapturedWindow> windows;  // front to back
};

// A display as the window assignment sees it.
struct KVDisplayArea {
  std::uint32_t id = 0;
  QRect pixelRect;  // device pixels of the desktop
  double scale = 1;
};

// Windows shorter or narrower than this many points are left out.
inline constexpr double kMinimumWindowPoints = 40;

// The windows on each display: normal, dialog and utility windows only, none of process `ownPid`,
// none of opacity 0.05 or less, none hidden or on another virtual desktop. A window goes to the
// display it overlaps most in device pixels (the first on a tie; none when it overlaps nothing),
// and its rectangle is given in that display's own points.
std::map<std::uint32_t, std::vector<KVCapturedWindow>> assignWindows(const std::vector<KVDisplayArea>& displays,
                                                                     const std::vector<CaptureWindowRecord>& windows,
                                                                     std::int64_t ownPid);

class KVScreenCapture {
 public:
  KVScreenCapture() = delete;

  // The backend every operation uses: the session's, made on first use, unless one was given.
  static ScreenCaptureBackend& backend();
  // Replaces the backend (tests); null goes back to the session's on next use.
  static void useBackend(std::unique_ptr<ScreenCaptureBackend> backend);

  // True when pictures can be taken without asking first.
  static bool preflight();
  // There is no settings page for this on Linux: logs that it was asked for and opens nothing.
  static void openScreenCapturePrivacySettings();

  // Every display the first way, in screen order; empty when any display failed (the caller then
  // runs captureAllCG).
  static std::vector<KVCapturedScreen> captureAllSCK();
  // Every display the fallback way; a display that fails is left out.
  static std::vector<KVCapturedScreen> captureAllCG();
  // One display again, the first way, else the fallback; null when both fail or it is gone.
  static QImage captureDisplay(std::uint32_t displayID);
  // The windows on each display.
  static std::map<std::uint32_t, std::vector<KVCapturedWindow>> windowsByDisplay();
  // The window's own pixels over its frame, covered parts too; null when they cannot be read.
  static QImage captureWindow(std::uint32_t window);
  static std::optional<std::int32_t> ownerPID(std::uint32_t window);
  static void raiseWindow(std::uint32_t window, std::int32_t pid);
};

}  // namespace kelvane
