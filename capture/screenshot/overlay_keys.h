// The keyboard of a capture overlay: Escape closes one open panel at a time and then the capture,
// Return or Enter confirms, and while annotating digits and letters pick tools and run actions.
// The overlay widget turns each key press into an OverlayKey and asks handleOverlayKey; a key
// it does not use goes on to the widget's ordinary handling.
#pragma once

#include <QString>

#include <functional>
#include <optional>

#include "anno_model.h"

class QKeyEvent;

namespace kelvane {

class KVOverlayModel;

// One key press as the overlay reads it.
struct OverlayKey {
  enum class Code { escape, returnKey, enter, other };
  Code code = Code::other;
  bool ctrl = false;
  bool shift = false;
  bool altOrMeta = false;
  // What the layout types for the key with Shift applied, lower-cased; for a key held with Ctrl,
  // the key's own letter or digit. Empty for keys that type nothing.
  QString characters;
  // The Qt::Key of the press (the colour picker's arrows); 0 when not from a key event.
  int qtKey = 0;
  // Caps Lock is on (X11's lock modifier on the event).
  bool capsLock = false;

  static OverlayKey fromEvent(const QKeyEvent& event);
};

// What the overlay around the model supplies; unset parts count as "no".
struct OverlayKeyHost {
  // An inline text or note editor has the focus.
  std::function<bool()> textFocused;
  // Screenshot translation can run now.
  std::function<bool()> translationReady;
  // The colour picker's own keys while it runs; true when it took the key.
  std::function<bool(const OverlayKey&)> colorPickKey;
};

// The drawing tool of a digit key: "1" rect, "2" ellipse, "3" arrow, "4" pen, "5" text, "6" number,
// "7" mosaic.
std::optional<KVAnnoTool> toolForDigitKey(const QString& characters);

// Runs the overlay's shortcut for `key`; false leaves the key to ordinary handling. A null model
// uses no key; while scrolling every key goes to the running scrolling capture.
bool handleOverlayKey(KVOverlayModel* model, const OverlayKey& key, const OverlayKeyHost& host = {});

}  // namespace kelvane
