// A global Esc that exists only while registered: the countdown of a delayed capture owns one, the
// screen recording another. It is bound through the program's hot-key dispatcher as a temporary
// key, and while any temporary key is bound the dispatcher hands it every hot-key press, so the
// program's own hot keys do not fire meanwhile. A press is matched by this key's own binding, never
// by a number that another hot key may carry too.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>

#include "global_hotkeys.h"

namespace kelvane {

// Where temporary keys are bound: the program's dispatcher, installed at launch.
struct KVTemporaryKeyHost {
  // Binds `chord` above every other key; a press runs `run`. None when it cannot be bound.
  std::function<std::optional<std::uint64_t>(const KeyChord& chord, std::function<void()> run)> push;
  std::function<void(std::uint64_t handle)> remove;
};

class KVTempEscHotKey : public QObject {
  Q_OBJECT
 public:
  // Esc without modifiers.
  static constexpr KeyChord kEscape{53, 0};

  // The program's host. Without one, registering binds nothing and Esc does nothing.
  static void installHost(KVTemporaryKeyHost host);
  static const KVTemporaryKeyHost& installedHost();

  // `host` is used instead of the installed one when given (tests).
  explicit KVTempEscHotKey(const KVTemporaryKeyHost* host = nullptr, QObject* parent = nullptr);
  ~KVTempEscHotKey() override;

  // Unregisters first, stores `onEsc`, then binds Esc; a press calls `onEsc` from the event loop,
  // as it stands by then. When the host refuses, `onEsc` stays stored and nothing is bound.
  void registerKey(std::function<void()> onEsc);
  // Unbinds Esc when bound and forgets `onEsc`. Safe to call when nothing is registered.
  void unregisterKey();
  bool registered() const { return handle_.has_value(); }

 private:
  const KVTemporaryKeyHost& host() const;

  const KVTemporaryKeyHost* host_;
  std::optional<std::uint64_t> handle_;
  std::function<void()> onEsc_;
};

}  // namespace kelvane
