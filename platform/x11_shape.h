// X Shape regions of our own windows: the part of a window that is drawn (its outline) and the part
// that takes clicks (its input), set on Qt's own X connection. Regions are in device pixels of the
// window's own coordinates. Outside X11, or for a window not yet created, every call does nothing.
#pragma once

#include <QRegion>

#include <cstdint>

namespace kelvane::x11_shape {

enum class Kind { outline, input };

// Sets the window's shape of `kind` to `region`; an empty region draws nothing or takes no click.
void set(std::uint32_t window, Kind kind, const QRegion& region);
// Removes the shape of `kind`: the window's whole rectangle again.
void clear(std::uint32_t window, Kind kind);
// The shape of `kind` as the X server holds it (the whole window when none is set); empty outside
// X11.
QRegion get(std::uint32_t window, Kind kind);

// A region in a window's own points, grown outward to whole device pixels at `ratio`.
QRegion toDevicePixels(const QRegion& points, double ratio);
// A region in device pixels, as the points that cover it at `ratio`.
QRegion toPoints(const QRegion& devicePixels, double ratio);

}  // namespace kelvane::x11_shape
