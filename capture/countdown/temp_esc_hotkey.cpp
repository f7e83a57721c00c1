/*
 * Binds Esc through a host given to the object or, without one, through a single host shared by
 * the whole program. A press only queues work, which looks up the stored closure when it runs.
 */
#include "temp_esc_hotkey.h"

#include <QPointer>
#include <QTimer>

namespace kelvane {

namespace {

KVTemporaryKeyHost& hostSlot() {
  static KVTemporaryKeyHost host;
  return host;
}

}  // namespace

void KVTempEscHotKey::installHost(KVTemporaryKeyHost host) { hostSlot() = std::move(host); }

const KVTemporaryKeyHost& KVTempEscHotKey::installedHost() { return hostSlot(); }

KVTempEscHotKey::KVTempEscHotKey(const KVTemporaryKeyHost* host, QObject* parent) : QObject(parent), host_(host) {}

KVTempEscHotKey::~KVTempEscHotKey() { unregisterKey(); }

const KVTemporaryKeyHost& KVTempEscHotKey::host() const { return host_ ? *host_ : installedHost(); }

void KVTempEscHotKey::registerKey(std::function<void()> onEsc) {
  unregisterKey();
  onEsc_ = std::move(onEsc);
  if (!host().push) return;
  const QPointer<KVTempEscHotKey> self(this);
  handle_ = host().push(kEscape, [self] {
    // The press is answered at once; the work runs on the next turn of the event loop.
    QTimer::singleShot(0, self, [self] {
      if (self && self->onEsc_) {
        // The copy stays alive if the closure registers or unregisters this key, which replaces
        // onEsc_.
        const auto run = self->onEsc_;
        run();
      }
    });
  });
}

void KVTempEscHotKey::unregisterKey() {
  // The handle is cleared before the host is called, so a repeated call removes nothing twice.
  if (const auto handle = std::exchange(handle_, std::nullopt); handle && host().remove) host().remove(*handle);
  onEsc_ = nullptr;
}

}  // namespace kelvane
