// Global hot keys on X11: a passive grab of the key on the root window of every screen, on Qt's
// own connection, once for each state of Caps Lock and Num Lock so that neither disables a key.
// Presses reach Qt's event queue; a native event filter takes those of our grabs and hands them
// to the event loop. XKB detectable auto-repeat keeps a held key from repeating its press; where
// the server lacks it, a press stamped with the time of the release before it is a repeat.
// A held key's core release goes wherever the keyboard is then: to the root while our passive grab
// lasts, but to a window of ours once that window grabs the keyboard (the capture overlay opens
// while the key is still down), or to another program after an ungrab. So while a key is held the
// backend also listens for XInput 2 raw key releases, which the server sends to the root window
// whoever holds the keyboard: a key is never taken as held after it went up.
#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QPointer>

#include <xcb/xcb.h>
// The XKB protocol header names a field `explicit`.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xcb/xinput.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "global_hotkeys.h"
#include "key_table.h"
#include "x11_keymap.h"

namespace kelvane {

namespace {

constexpr std::uint16_t kCoreModifiers = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_2 |
                                         XCB_MOD_MASK_3 | XCB_MOD_MASK_4 | XCB_MOD_MASK_5;

// The XInput 2 events selected on a root window for every master device: raw key releases or none.
struct RawKeySelection {
  explicit RawKeySelection(bool releases)
      : head{XCB_INPUT_DEVICE_ALL_MASTER, 1}, mask(releases ? XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE : 0) {}
  xcb_input_event_mask_t head;
  std::uint32_t mask;
};

class X11HotKeyBackend final : public GlobalHotKeyBackend, public QAbstractNativeEventFilter {
 public:
  explicit X11HotKeyBackend(xcb_connection_t* c) : c_(c) {
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem > 0; xcb_screen_next(&it))
      roots_.push_back(it.data->root);
    detectableAutoRepeat_ = useDetectableAutoRepeat();
    xiOpcode_ = rawKeyReleasesOpcode();
    QGuiApplication::instance()->installNativeEventFilter(this);
  }

  ~X11HotKeyBackend() override {
    if (QGuiApplication::instance() != nullptr) QGuiApplication::instance()->removeNativeEventFilter(this);
    releaseAll();
    letGoOfAll();
    xcb_flush(c_);
  }

  QString kind() const override { return QStringLiteral("x11"); }

  void bind(std::vector<HotKeyRequest> requests, Done done) override {
    releaseAll();
    letGoOfAll();
    const X11Keymap keymap(c_);
    lockVariants_ = {0, XCB_MOD_MASK_LOCK};
    if (keymap.numLock() != 0) {
      lockVariants_.push_back(keymap.numLock());
      lockVariants_.push_back(static_cast<std::uint16_t>(keymap.numLock() | XCB_MOD_MASK_LOCK));
    }
    ignored_ = static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | keymap.numLock());

    std::vector<HotKeyOutcome> outcomes;
    for (const HotKeyRequest& request : requests) {
      HotKeyOutcome outcome{.token = request.token};
      const xcb_keycode_t keycode = keymap.keycodeOf(keysymForKeyCode(request.chord.keyCode));
      const std::uint16_t mods = keymap.modifiersOf(request.chord.modifiers);
      if (keycode == 0) {
        outcome.refusal = HotKeyRefusal::noSuchKey;
        outcome.status = kStatusNoSuchKey;
      } else if (findGrab(keycode, mods) != nullptr) {
        outcome.refusal = HotKeyRefusal::duplicate;
        outcome.status = kStatusDuplicate;
      } else if (const int error = grab(keycode, mods); error != 0) {
        outcome.refusal = HotKeyRefusal::occupied;
        outcome.status = error;
      } else {
        grabs_.push_back({request.token, keycode, mods});
        outcome.granted = true;
      }
      outcomes.push_back(outcome);
    }
    done(std::move(outcomes));
  }

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const std::uint8_t type = event->response_type & 0x7f;
    if (type == XCB_GE_GENERIC) return rawKeyRelease(reinterpret_cast<const xcb_ge_generic_event_t*>(event));
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return false;
    const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
    if (std::find(roots_.begin(), roots_.end(), key->event) == roots_.end()) {
      // A release that a window of ours received under its own grab: the key is up, and the
      // window has its release as well.
      if (type == XCB_KEY_RELEASE) letGo(key->detail);
      return false;
    }

    if (type == XCB_KEY_RELEASE) {
      if (!letGo(key->detail) && !isGrabbedKeycode(key->detail)) return false;
      lastRelease_[key->detail] = key->time;
      return true;
    }
    const Grab* grabbed = findGrab(key->detail, key->state & kCoreModifiers & ~ignored_);
    if (grabbed == nullptr) return false;
    if (held_.contains(key->detail)) return true;  // a repeat of a held key
    hold(key->detail);
    // Without detectable auto-repeat a held key comes as releases and presses at one instant. (With
    // it, a quick second press may share its release's millisecond and must count.)
    if (const auto it = lastRelease_.find(key->detail);
        !detectableAutoRepeat_ && it != lastRelease_.end() && it->second == key->time)
      return true;
    const std::uint64_t token = grabbed->token;
    QMetaObject::invokeMethod(
        this,
        [this, token] {
          for (const Grab& g : grabs_)
            if (g.token == token) {
              emit activated(token);
              return;
            }
        },
        Qt::QueuedConnection);
    return true;
  }

 private:
  struct Grab {
    std::uint64_t token;
    xcb_keycode_t keycode;
    std::uint16_t mods;
  };

  // The XInput extension's opcode when raw key releases can be selected on this connection (Qt has
  // announced XInput 2 on it), else 0.
  std::uint8_t rawKeyReleasesOpcode() {
    const xcb_query_extension_reply_t* xi = xcb_get_extension_data(c_, &xcb_input_id);
    if (xi == nullptr || !xi->present) return 0;
    const RawKeySelection none(false);
    for (xcb_window_t root : roots_)
      if (ownReply(xcb_request_check(c_, xcb_input_xi_select_events_checked(c_, root, 1, &none.head)))) return 0;
    return xi->major_opcode;
  }

  // Raw releases are listened for only while a key of ours is down: no other key's release wakes
  // the program. The selection belongs to the connection, which every backend of the program
  // shares: it stays on while any of them listens.
  void listenForReleases(bool on) {
    if (xiOpcode_ == 0 || listening_ == on) return;
    static int listeners = 0;
    listening_ = on;
    listeners += on ? 1 : -1;
    if (listeners != (on ? 1 : 0)) return;
    const RawKeySelection selection(on);
    for (xcb_window_t root : roots_) xcb_input_xi_select_events(c_, root, 1, &selection.head);
  }

  void hold(xcb_keycode_t keycode) {
    held_.insert(keycode);
    listenForReleases(true);
  }

  // True when `keycode` was held.
  bool letGo(xcb_keycode_t keycode) {
    const bool was = held_.erase(keycode) != 0;
    if (held_.empty()) listenForReleases(false);
    return was;
  }

  void letGoOfAll() {
    held_.clear();
    listenForReleases(false);
  }

  bool rawKeyRelease(const xcb_ge_generic_event_t* event) {
    if (xiOpcode_ == 0 || event->extension != xiOpcode_ || event->event_type != XCB_INPUT_RAW_KEY_RELEASE) return false;
    letGo(static_cast<xcb_keycode_t>(reinterpret_cast<const xcb_input_raw_key_release_event_t*>(event)->detail));
    return true;
  }

  // True when the server now reports a held key as presses without releases between them.
  bool useDetectableAutoRepeat() {
    auto use = ownReply(xcb_xkb_use_extension_reply(c_, xcb_xkb_use_extension(c_, 1, 0), nullptr));
    if (!use || !use->supported) return false;
    const std::uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    auto flags = ownReply(xcb_xkb_per_client_flags_reply(
        c_, xcb_xkb_per_client_flags(c_, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0), nullptr));
    return flags && (flags->value & flag) != 0;
  }

  // Grabs every lock variant on every root; 0, or the X error code after undoing what was taken.
  int grab(xcb_keycode_t keycode, std::uint16_t mods) {
    std::vector<xcb_void_cookie_t> cookies;
    for (xcb_window_t root : roots_)
      for (std::uint16_t lock : lockVariants_)
        cookies.push_back(xcb_grab_key_checked(c_, 0, root, static_cast<std::uint16_t>(mods | lock), keycode,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    int status = 0;
    for (xcb_void_cookie_t cookie : cookies)
      if (auto error = ownReply(xcb_request_check(c_, cookie)); error && status == 0) status = error->error_code;
    if (status != 0) ungrab(keycode, mods);
    return status;
  }

  void ungrab(xcb_keycode_t keycode, std::uint16_t mods) {
    for (xcb_window_t root : roots_)
      for (std::uint16_t lock : lockVariants_)
        xcb_ungrab_key(c_, keycode, root, static_cast<std::uint16_t>(mods | lock));
  }

  void releaseAll() {
    for (const Grab& g : grabs_) ungrab(g.keycode, g.mods);
    grabs_.clear();
  }

  const Grab* findGrab(xcb_keycode_t keycode, std::uint16_t mods) const {
    for (const Grab& g : grabs_)
      if (g.keycode == keycode && g.mods == mods) return &g;
    return nullptr;
  }

  bool isGrabbedKeycode(xcb_keycode_t keycode) const {
    return std::any_of(grabs_.begin(), grabs_.end(), [&](const Grab& g) { return g.keycode == keycode; });
  }

  xcb_connection_t* c_;
  std::vector<xcb_window_t> roots_;
  std::vector<std::uint16_t> lockVariants_{0, XCB_MOD_MASK_LOCK};
  std::uint16_t ignored_ = XCB_MOD_MASK_LOCK;
  std::vector<Grab> grabs_;
  std::set<xcb_keycode_t> held_;
  std::map<xcb_keycode_t, xcb_timestamp_t> lastRelease_;
  bool detectableAutoRepeat_ = false;
  std::uint8_t xiOpcode_ = 0;
  bool listening_ = false;
};

}  // namespace

std::unique_ptr<GlobalHotKeyBackend> makeX11HotKeyBackend() {
  auto* app = qobject_cast<QGuiApplication*>(QGuiApplication::instance());
  if (app == nullptr) return nullptr;
  auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) return nullptr;
  return std::make_unique<X11HotKeyBackend>(x11->connection());
}

}  // namespace kelvane
