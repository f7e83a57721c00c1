// System-wide key combinations: a backend binds a set of combinations for the program and reports
// when one is pressed. Combinations keep the stored hot-key format (virtual key codes of an ANSI
// keyboard and the key-event modifier bits); each backend maps them to what the desktop knows.
//   X11:     passive key grabs on every root window through Qt's own connection.
//   Wayland: the GlobalShortcuts desktop portal over D-Bus.
// Where neither is there, every binding is refused with its own status.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kelvane {

// The key-event modifier bits of a stored combination.
inline constexpr std::uint64_t kModifierShift = 0x20000;
inline constexpr std::uint64_t kModifierControl = 0x40000;
inline constexpr std::uint64_t kModifierOption = 0x80000;
inline constexpr std::uint64_t kModifierCommand = 0x100000;
// The four bits a combination is made of; every other bit is ignored.
inline constexpr std::uint64_t kModifierMask = 0x1E0000;

struct KeyChord {
  std::uint16_t keyCode = 0;
  std::uint64_t modifiers = 0;  // only the bits under kModifierMask count
  bool operator==(const KeyChord& other) const {
    return keyCode == other.keyCode && (modifiers & kModifierMask) == (other.modifiers & kModifierMask);
  }
};

// One combination to bind. `token` names this binding alone and is what a press reports; `name`
// is a stable identifier the desktop may remember (the portal's shortcut id), `description` a text
// it may show.
struct HotKeyRequest {
  std::uint64_t token = 0;
  QString name;
  QString description;
  KeyChord chord;
};

enum class HotKeyRefusal {
  occupied,     // another program holds the combination
  noSuchKey,    // the key is not on the current keyboard layout
  notBound,     // the desktop portal did not bind it
  duplicate,    // an earlier request of the same set has the same combination
  unsupported,  // no X11 display and no portal: nothing can bind
};

// The status written in the log for a refusal: the X error code for X11 (10, BadAccess, for an
// occupied key), a negative number for the others.
struct HotKeyOutcome {
  std::uint64_t token = 0;
  bool granted = false;
  HotKeyRefusal refusal = HotKeyRefusal::occupied;
  int status = 0;
};

inline constexpr int kStatusNoSuchKey = -1;
inline constexpr int kStatusNotBound = -2;
inline constexpr int kStatusDuplicate = -3;
inline constexpr int kStatusUnsupported = -4;

class GlobalHotKeyBackend : public QObject {
  Q_OBJECT
 public:
  using Done = std::function<void(std::vector<HotKeyOutcome>)>;

  // "x11", "portal", "fake".
  virtual QString kind() const = 0;
  // Replaces every binding of this backend by `requests`; one outcome per request, in order, handed
  // to `done` on the GUI thread (at once for X11, when the portal has answered for the portal).
  // A press of a binding that `bind` has since replaced is never reported.
  virtual void bind(std::vector<HotKeyRequest> requests, Done done) = 0;

 signals:
  // A bound combination was pressed: once per press, key repeat never counts. Always emitted from
  // the event loop of the GUI thread, never from inside the native event handling.
  void activated(std::uint64_t token);
};

// The backend of this session: the portal under Wayland, key grabs on an X11 display, else a
// portal on the session bus if one answers (every binding refused when none does).
std::unique_ptr<GlobalHotKeyBackend> makeGlobalHotKeyBackend();
// Key grabs on Qt's X11 connection; null when the application does not run on X11.
std::unique_ptr<GlobalHotKeyBackend> makeX11HotKeyBackend();
// The GlobalShortcuts portal on `bus`.
std::unique_ptr<GlobalHotKeyBackend> makePortalHotKeyBackend(const QDBusConnection& bus);

}  // namespace kelvane
