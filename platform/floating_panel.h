// Small windows that float over everything without taking focus: the X11 window-manager hints that
// keep them above other windows, on every desktop and out of the taskbar and pager. Qt's own flags
// (Qt::Tool, Qt::WindowStaysOnTopHint, Qt::WindowDoesNotAcceptFocus) do the rest. On other
// platforms (Wayland) the calls do nothing: the compositor decides.
#pragma once

#include <QPoint>
#include <QRegion>

#include <optional>

class QWindow;

namespace kelvane::floating_panel {

// True when the program talks to an X server.
bool onX11();

// Writes the states _NET_WM_STATE_ABOVE, _STICKY, _SKIP_TASKBAR and _SKIP_PAGER, the utility
// window type and "every desktop" onto the window, which must be created and not yet shown: a
// window manager reads them when the window is mapped. Keeps any state already written.
void prepare(QWindow* window);

// For a shown window: asks the window manager to add the same states and to show it on every
// desktop (the messages EWMH prescribes for mapped windows).
void reassert(QWindow* window);

// Where the X server has the created window's top-left corner on the desktop, in points; nothing
// outside X11 or when the server cannot tell. Qt's own idea can be stale: it asks for the place when
// it reads a change, and a window manager that framed the window in between but had not yet moved
// the frame (openbox) answers with the frame's first place, then sends no notice when the frame
// lands where the window had asked to be.
std::optional<QPoint> serverPosition(QWindow* window);

// True when a compositing manager owns the screen (transparent pixels show what lies beneath);
// false without one, where a window's transparent parts must be cut away with a mask. Outside X11
// assumed true.
bool compositorActive();

// Limits where the created window takes clicks to `region` (its own coordinates); elsewhere clicks
// reach what lies beneath, the drawn shadow around a card for example. The window keeps its look.
// Nothing on other platforms.
void setInputRegion(QWindow* window, const QRegion& region);
// The region where the window takes clicks as the X server holds it (its input shape within its
// outline), in the window's coordinates; empty outside X11.
QRegion inputRegion(QWindow* window);

}  // namespace kelvane::floating_panel
