// The desktop's frame source on X11: a thread of its own with its own X connection grabs the
// target's rectangle of the root window over MIT-SHM (a plain GetImage without it) at most `fps`
// times a second, draws the pointer from XFixes when asked, and hands on only pictures that differ
// from the last one handed on, so a still screen gives no frames. The server's damage reports (and
// the pointer's moves and shape changes, when it is drawn) tell when a grab is needed at all; once
// a second a grab is taken anyway, and a change found that nothing reported turns the reports off.
//   region, full: the display's rectangle (found again by its RandR output at every grab; a display
//                 that goes away ends the stream);
//   window:       the window's own picture with its frame, from its Composite pixmap, so what
//                 covers it stays out and its moves need no following (without Composite: its
//                 current rectangle of the root, covering windows included); a window that goes
//                 away ends the stream.
// Our own panels (the excluded windows) are cut out: where what they draw (their outline shape)
// meets the rectangle, the pixels come from the windows below them, read from their Composite
// pixmaps; the bare desktop a panel's transparent parts show is kept as the screen shows it. Without a compositing
// manager the source redirects the windows itself (automatically: the server still draws the screen).
#pragma once

#include <memory>

#include "record_sources.h"

namespace kelvane {

// An error of kind `unsupported` outside an X11 session (Wayland has no window for us to grab).
std::expected<std::unique_ptr<KVFrameSource>, KVRecordError> makeX11FrameSource(const KVRecordTarget& target,
                                                                                const KVRecordSizes& sizes,
                                                                                const KVFrameSource::Config& config,
                                                                                const Clock& clock);

}  // namespace kelvane
