// A backend for tests: it binds whatever is not marked as taken by another program and reports a
// press of a bound combination as a real backend would, through the event loop.
#pragma once

#include <vector>

#include "global_hotkeys.h"

namespace kelvane {

class FakeGlobalHotKeyBackend final : public GlobalHotKeyBackend {
  Q_OBJECT
 public:
  QString kind() const override { return QStringLiteral("fake"); }
  void bind(std::vector<HotKeyRequest> requests, Done done) override;

  // Another program holds `chord`: binding it is refused with status 10, as X does.
  void occupy(const KeyChord& chord) { occupied_.push_back(chord); }
  // Presses `chord`: the binding that holds it is reported once the event loop runs. False when
  // nothing holds it.
  bool press(const KeyChord& chord);

  const std::vector<HotKeyRequest>& bound() const { return bound_; }
  int bindCalls() const { return bindCalls_; }

 private:
  std::vector<HotKeyRequest> bound_;
  std::vector<KeyChord> occupied_;
  int bindCalls_ = 0;
};

}  // namespace kelvane
