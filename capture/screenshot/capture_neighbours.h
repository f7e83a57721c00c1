// What a capture asks of its neighbours, the screen recording and the scrolling capture, whose own
// code lives elsewhere: whether a recording is being set up, beginning one for a picked target, and
// the running scrolling capture of an overlay.
#pragma once

#include <QPointer>

#include "capture_types.h"
#include "overlay_keys.h"

namespace kelvane {

class KVOverlayModel;

// The screen recording as the screenshot flow sees it.
class KVRecordingService {
 public:
  virtual ~KVRecordingService() = default;
  // No recording is being set up or running.
  virtual bool idle() const = 0;
  // Ignored unless idle.
  virtual void begin(const KVRecordTarget& target) = 0;
};

// The running scrolling capture of one overlay; the overlay model owns it while it runs.
class ScrollCaptureController {
 public:
  virtual ~ScrollCaptureController() = default;
  // Arms the capture over the model's selection; from then on it ends through its own callbacks.
  virtual void start() = 0;
  // Stops everything the capture started; safe on a capture that already stopped.
  virtual void teardown() = 0;
  // Every key while the overlay is scrolling.
  virtual void handleKeyDown(const OverlayKey& key) = 0;

  // The overlay it runs on, held weakly.
  QPointer<KVOverlayModel> model;
};

}  // namespace kelvane
