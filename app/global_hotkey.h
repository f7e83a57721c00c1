// The registry of global hot keys: one system-wide binding per hot-key action, rebuilt from the
// stored preferences at launch, when screenshot translation comes or goes, and after every change
// in the hot-key settings. A press runs its action on the GUI thread: a screenshot of some kind,
// the colour picker, or the compression of the selection.
//
// A press is matched by the binding that fired (its token, never reused), not by a number another
// binding could carry. Temporary keys (an Esc while a countdown runs) sit on a stack; while any is
// there it takes every press: the newest temporary key with the pressed combination runs, and the
// registry's own keys do not fire (Alt+Shift+A during a countdown starts nothing).
#pragma once

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "capture_types.h"
#include "global_hotkeys.h"
#include "hotkey_prefs.h"
#include "translate_capability.h"
namespace kelvane {

// What the actions call, replaceable in tests.
struct KVHotKeyServices {
  std::function<void(KVCaptureMode, bool record, int delaySeconds, std::optional<ScreenshotAction>)> startScreenshot;
  std::function<void()> startColorPick;
  std::function<KVTranslateCapability()> translateCapability;
  // The screenshot and colour-pick controllers; translation not decided yet.
  static KVHotKeyServices live();
};

class KVGlobalHotKey : public QObject {
  Q_OBJECT
 public:
  // The program's registry over the session's backend, made on first use (GUI thread).
  static KVGlobalHotKey& shared();
  KVGlobalHotKey(std::unique_ptr<GlobalHotKeyBackend> backend, KVHotKeyServices services, QObject* parent = nullptr);
  ~KVGlobalHotKey() override;

  // The compression of the selection, installed by the application at launch; a press does
  // nothing until then.
  static std::function<void()> onFinderCompress;

  // Drops every binding and binds each action's combination again, then logs the outcome. With a
  // backend that answers later (the portal), registrationOK() fills in when it has.
  void registerAll();
  // Registers everything again whenever the translation capability changes.
  void followTranslationCapability();

  // Releases every binding until resume(), so that a combination the program holds reaches its
  // windows as an ordinary key press (the hot-key recorder). The outcomes of the last registration
  // stay as they were; a registerAll() meanwhile takes effect at resume(). Calls do not nest.
  void suspend();
  void resume();
  bool suspended() const { return suspended_; }

  // Runs one action.
  void perform(KVHotKeyAction action) const;

  // The outcome of the last registration of each attempted action: true bound, false refused.
  const std::map<KVHotKeyAction, bool>& registrationOK() const { return registrationOK_; }
  // Why an action was refused; none when it was bound or not attempted.
  std::optional<HotKeyOutcome> refusal(KVHotKeyAction action) const;
  // The action's entry of the reload line: "regionCapture=⌥⇧A", with "✗被占用" when refused.
  std::optional<QString> displayCombo(KVHotKeyAction action) const;

  // Binds `chord` on top of everything else until removed; a press runs `run`. Meanwhile no action
  // of the registry runs. Removing an unknown or removed handle does nothing.
  std::uint64_t pushTemporaryKey(const KeyChord& chord, std::function<void()> run);
  void removeTemporaryKey(std::uint64_t handle);
  bool hasTemporaryKeys() const { return !temporaries_.empty(); }
  // Becomes the host of the temporary Esc keys (countdown, recording). Under the portal there is
  // no global Esc: the countdown's panel takes the keyboard instead, and nothing is bound.
  void hostTemporaryEscKeys();

  GlobalHotKeyBackend& backend() { return *backend_; }

 signals:
  // The outcomes of a registration have arrived.
  void registrationFinished();

 private:
  struct Temporary {
    std::uint64_t token;
    KeyChord chord;
    std::function<void()> run;
  };

  void sendBindings(bool logOutcome);
  // A temporary key refused (another program holds Esc) is logged once until it is granted again.
  void noteTemporaryOutcome(const HotKeyOutcome& outcome);
  void dispatch(std::uint64_t token);

  std::unique_ptr<GlobalHotKeyBackend> backend_;
  KVHotKeyServices services_;
  // The bindings asked for by the last registerAll, and the action of each.
  std::vector<HotKeyRequest> actionRequests_;
  std::map<std::uint64_t, KVHotKeyAction> requestedAction_;
  // The bound ones among them.
  std::map<std::uint64_t, KVHotKeyAction> idToAction_;
  std::map<KVHotKeyAction, bool> registrationOK_;
  std::map<KVHotKeyAction, HotKeyOutcome> refusals_;
  std::vector<Temporary> temporaries_;
  std::uint64_t nextToken_ = 1;
  std::uint64_t generation_ = 0;
  bool following_ = false;
  bool suspended_ = false;
  bool temporaryRefusalLogged_ = false;
};

}  // namespace kelvane
