// Pictures of the displays and the facts about the windows on them, as the desktop gives them.
//   X11:     each RandR monitor's rectangle of the root window, read over shared memory (MIT-SHM) on
//            Qt's own connection, or with a plain GetImage; the window list from the window
//            manager's stacking list (the window tree where no window manager runs).
//   Wayland: the Screenshot desktop portal, one picture of the whole desktop split per screen; no
//            window list and no raising.
// A backend only reports; which windows count for a capture is decided by its caller.
#pragma once

#include <QDBusConnection>
#include <QImage>
#include <QRect>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QScreen;

namespace kelvane {

// One display: a Qt screen and the desktop's id for it (the RandR output on X11).
struct CaptureDisplay {
  QScreen* screen = nullptr;
  std::uint32_t id = 0;
  // The display's rectangle in the desktop's device pixels (root-window coordinates on X11).
  QRect pixelRect;
};

enum class CaptureWindowType { normal, dialog, utility, other };

// What the desktop says about one top-level window.
struct CaptureWindowRecord {
  std::optional<std::uint32_t> id;
  std::optional<std::int32_t> pid;
  std::optional<double> opacity;  // 0..1 when the window sets one
  CaptureWindowType type = CaptureWindowType::normal;
  bool overrideRedirect = false;
  bool hidden = false;        // unmapped or minimised
  bool otherDesktop = false;  // on a virtual desktop other than the current one
  QRect frame;                // device pixels, with the window manager's decorations
  std::optional<QString> ownerName;
  bool operator==(const CaptureWindowRecord&) const = default;
};

// Which way a picture was read.
enum class CapturePath { sharedMemory, plain };

class ScreenCaptureBackend {
 public:
  virtual ~ScreenCaptureBackend() = default;

  // "x11", "portal", "fake".
  virtual QString kind() const = 0;
  // The displays, in the order of Qt's screens; screens without a desktop id are passed over.
  virtual std::vector<CaptureDisplay> displays() = 0;
  // True when pictures may be taken without asking (always on X11; the portal asks on capture).
  virtual bool preflight() = 0;
  // True when the first way of taking pictures is there: MIT-SHM on X11; the portal's request.
  virtual bool sharedMemoryAvailable() const = 0;
  // The whole display in device pixels, cursor left out; null on failure. `path` picks the way on
  // X11. The portal has one way, the shared-memory one, and takes a fresh picture of the whole
  // desktop for each call; its plain way yields nothing, so that a refusal is not asked twice.
  virtual QImage capture(const CaptureDisplay& display, CapturePath path) = 0;
  // Pictures of every display at once (the portal's single picture split per display); one entry a
  // display of `displays`, null where that display failed.
  virtual std::vector<QImage> captureAll(const std::vector<CaptureDisplay>& displays, CapturePath path);
  // Top-level windows, front to back.
  virtual std::vector<CaptureWindowRecord> windows() = 0;
  // The window's own pixels over the rectangle windows() gives it (its frame), also where other
  // windows cover it; null when they cannot be read (none on Wayland).
  virtual QImage captureWindow(std::uint32_t window) {
    (void)window;
    return {};
  }
  // The process that owns the window, when the desktop can tell.
  virtual std::optional<std::int32_t> ownerPid(std::uint32_t window) = 0;
  // Asks the window manager to bring the window to the front and activate it.
  virtual void raise(std::uint32_t window) = 0;
  // True when the last picture failed because the user refused it or the request was cancelled:
  // the permission is missing. Never on X11.
  virtual bool lastCaptureDenied() const { return false; }
};

// True when a compositing manager draws the windows (translucency works): on X11 when the
// _NET_WM_CM_S<n> selection has an owner; always in a Wayland session.
bool desktopCompositing();

// The backend of this session: the portal in a Wayland session (also under Xwayland), the X11
// backend on an X display, else the portal on the session bus.
std::unique_ptr<ScreenCaptureBackend> makeScreenCaptureBackend();
// On Qt's X11 connection; null when the application does not run on X11.
std::unique_ptr<ScreenCaptureBackend> makeX11ScreenCaptureBackend();
// The Screenshot portal on `bus`.
std::unique_ptr<ScreenCaptureBackend> makePortalScreenCaptureBackend(const QDBusConnection& bus);

// True in a Wayland session, whatever Qt's platform is.
bool isWaylandSession();

// Test double: pictures and records are whatever the test puts in.
class FakeScreenCaptureBackend final : public ScreenCaptureBackend {
 public:
  QString kind() const override { return QStringLiteral("fake"); }
  std::vector<CaptureDisplay> displays() override { return displayList; }
  bool preflight() override { return allowed; }
  bool sharedMemoryAvailable() const override { return sharedMemory; }
  QImage capture(const CaptureDisplay& display, CapturePath path) override;
  std::vector<CaptureWindowRecord> windows() override { return windowList; }
  QImage captureWindow(std::uint32_t window) override;
  std::optional<std::int32_t> ownerPid(std::uint32_t window) override;
  void raise(std::uint32_t window) override { raised.push_back(window); }

  std::vector<CaptureDisplay> displayList;
  std::vector<CaptureWindowRecord> windowList;
  bool allowed = true;
  bool sharedMemory = true;
  // Display ids that fail on each path.
  std::vector<std::uint32_t> failShared;
  std::vector<std::uint32_t> failPlain;
  // Every capture asked for, as (display id, path).
  std::vector<std::pair<std::uint32_t, CapturePath>> asked;
  std::vector<std::uint32_t> raised;
  // The pictures captureWindow answers with; null for any other window.
  std::map<std::uint32_t, QImage> windowPictures;
};

}  // namespace kelvane
