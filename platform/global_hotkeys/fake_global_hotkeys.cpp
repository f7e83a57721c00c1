/*
 * Decides each request from two in-memory lists and calls done before bind returns, whereas
 * presses arrive later through the event queue. The occupied chords outlast a bind; the bound ones
 * are rebuilt by it.
 */
#include "fake_global_hotkeys.h"

#include <algorithm>

namespace kelvane {

void FakeGlobalHotKeyBackend::bind(std::vector<HotKeyRequest> requests, Done done) {
  ++bindCalls_;
  bound_.clear();
  std::vector<HotKeyOutcome> outcomes;
  for (const HotKeyRequest& request : requests) {
    HotKeyOutcome outcome{.token = request.token};
    const auto same = [&](const auto& other) { return other == request.chord; };
    // Tested before duplicates, so an occupied chord requested twice is refused as occupied both
    // times.
    if (std::ranges::any_of(occupied_, same)) {
      outcome.refusal = HotKeyRefusal::occupied;
      outcome.status = 10;
    } else if (std::ranges::any_of(bound_, [&](const HotKeyRequest& b) { return b.chord == request.chord; })) {
      outcome.refusal = HotKeyRefusal::duplicate;
      outcome.status = kStatusDuplicate;
    } else {
      bound_.push_back(request);
      outcome.granted = true;
    }
    outcomes.push_back(outcome);
  }
  done(std::move(outcomes));
}

bool FakeGlobalHotKeyBackend::press(const KeyChord& chord) {
  for (const HotKeyRequest& request : bound_)
    if (request.chord == chord) {
      const std::uint64_t token = request.token;
      // Only the token is queued and it is looked up again on delivery, so a bind made in between
      // silences the old press.
      QMetaObject::invokeMethod(
          this,
          [this, token] {
            if (std::ranges::any_of(bound_, [&](const HotKeyRequest& b) { return b.token == token; }))
              emit activated(token);
          },
          Qt::QueuedConnection);
      return true;
    }
  return false;
}

}  // namespace kelvane
