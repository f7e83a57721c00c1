/*
 * Chooses the session's capture backend, supplies the default capture of several displays, and
 * implements the fake backend, which answers from what a test put in.
 */
#include "screen_capture.h"

#include <QGuiApplication>

#include <algorithm>

namespace kelvane {

// Calls capture() once per display in list order, so a failed one leaves a null image at its own
// index.
std::vector<QImage> ScreenCaptureBackend::captureAll(const std::vector<CaptureDisplay>& displays, CapturePath path) {
  std::vector<QImage> images;
  images.reserve(displays.size());
  for (const CaptureDisplay& display : displays) images.push_back(capture(display, path));
  return images;
}

bool isWaylandSession() {
  return qEnvironmentVariable("XDG_SESSION_TYPE").compare(QStringLiteral("wayland"), Qt::CaseInsensitive) == 0 ||
         !qEnvironmentVariable("WAYLAND_DISPLAY").isEmpty();
}

std::unique_ptr<ScreenCaptureBackend> makeScreenCaptureBackend() {
  // A null X11 backend falls through to the portal.
  if (!isWaylandSession())
    if (auto x11 = makeX11ScreenCaptureBackend()) return x11;
  return makePortalScreenCaptureBackend(QDBusConnection::sessionBus());
}

QImage FakeScreenCaptureBackend::capture(const CaptureDisplay& display, CapturePath path) {
  // Recorded before the failure check, so failed attempts are listed too.
  asked.emplace_back(display.id, path);
  const auto& failing = path == CapturePath::sharedMemory ? failShared : failPlain;
  if (std::find(failing.begin(), failing.end(), display.id) != failing.end()) return {};
  QImage image(display.pixelRect.size(), QImage::Format_RGB32);
  // The colour follows from the id: display 1 gives 0xFF010203, display 2 gives 0xFF020406.
  image.fill(QColor::fromRgb(static_cast<QRgb>(0xFF000000u | (display.id * 0x10203u))));
  return image;
}

QImage FakeScreenCaptureBackend::captureWindow(std::uint32_t window) {
  const auto it = windowPictures.find(window);
  return it == windowPictures.end() ? QImage() : it->second;
}

std::optional<std::int32_t> FakeScreenCaptureBackend::ownerPid(std::uint32_t window) {
  // A record without an id matches no window.
  for (const CaptureWindowRecord& record : windowList)
    if (record.id == window) return record.pid;
  return std::nullopt;
}

}  // namespace kelvane
