/*
 * Keeps the session token as one Secret Service item, doing all the work on a serial queue. Saving
 * deletes the old item before storing the new one, and flushing runs an empty block that waits its
 * turn behind earlier work.
 */
#include "session_token_store.h"

#include "log.h"
#include "secret_item.h"
#include "serial_queue.h"

namespace kelvane {

namespace {

const QString kService = QStringLiteral("ai.kelvane.desktop");
const QString kAccount = QStringLiteral("ai.kelvane.session");

}  // namespace

SecretServiceTokenStore::SecretServiceTokenStore() : queue_(std::make_unique<SerialQueue>("ai.kelvane.keychain")) {}

SecretServiceTokenStore::~SecretServiceTokenStore() = default;

void SecretServiceTokenStore::save(const QString& token) {
  // The block owns a UTF-8 copy, since the caller's string may be gone when it runs.
  queue_->async([secret = token.toUtf8()] {
    // A failed delete (nothing there, or no service) shows again in the add below.
    (void)secret_item::remove(kService, kAccount);
    const auto stored = secret_item::store(kService, kAccount, QStringLiteral("Kelvane session"), secret);
    if (!stored)
      appLog(KVLogLevel::warn, QStringLiteral("会话令牌未保存到 Secret Service：") + stored.error(),
             QStringLiteral("account"));
  });
}

void SecretServiceTokenStore::clear() {
  queue_->async([] { (void)secret_item::remove(kService, kAccount); });
}

void SecretServiceTokenStore::flush() {
  queue_->sync([] {});
}

}  // namespace kelvane
