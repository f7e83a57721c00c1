// The recorder's environment on this desktop: X11 frames, sound through libpulse, results handed
// to the main thread through Qt's event loop.
#include <QCoreApplication>
#include <QDir>

#include "pulse_audio.h"
#include "screen_recorder.h"
#include "x11_frame_source.h"

namespace kelvane {

KVRecorderEnvironment KVRecorderEnvironment::system() {
  KVRecorderEnvironment env;
  // A recording's times are durations: a wall clock set or stepped while it runs would leave a gap
  // of that size in the file and in the time shown.
  env.clock = &Clock::steady();
  env.frames = [](const KVRecordTarget& target, const KVRecordSizes& sizes, const KVFrameSource::Config& config) {
    return makeX11FrameSource(target, sizes, config, Clock::steady());
  };
  env.audio = [](const KVAudioRequest& request) { return makePulseAudioSource(request, Clock::steady()); };
  env.microphones = [] { return discoverPulseMicrophones(); };
  // There is no microphone permission on Linux: the sound server lets every program record.
  env.microphoneAccess = [] { return true; };
  env.post = [](std::function<void()> work) {
    if (QCoreApplication* app = QCoreApplication::instance())
      QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
  };
  env.temporaryFolder = QDir::tempPath();
  return env;
}

}  // namespace kelvane
