// Which of Qt Multimedia's back ends plays the viewer's videos. The FFmpeg one is chosen: it needs
// no sound server and no GPU, and the GStreamer one can hang over PulseAudio on this platform.
#pragma once

namespace kelvane {

// Asks for the FFmpeg back end unless the environment already names one. Call it before the
// application object is made (the back end is picked when the first player or device list is
// made, so a later call still counts as long as nothing has played yet).
void preferFFmpegMediaBackend();

}  // namespace kelvane
