// One item of the Secret Service (the desktop's keyring), addressed by the attributes "service" and
// "account", in the default collection. The calls block until the service answers, and a locked
// keyring may ask the user to unlock it first, so they run on a worker queue, never on the GUI
// thread. There is no fallback: without a Secret Service nothing is kept.
#pragma once

#include <QByteArray>
#include <QString>

#include <expected>
#include <optional>

namespace kelvane::secret_item {

// Replaces the item's secret (or adds the item); the error text of the service otherwise.
std::expected<void, QString> store(const QString& service, const QString& account, const QString& label,
                                   const QByteArray& secret);
// The item's secret, none when there is no such item.
std::expected<std::optional<QByteArray>, QString> lookup(const QString& service, const QString& account);
// Deletes every item with these attributes; finding none is no error.
std::expected<void, QString> remove(const QString& service, const QString& account);

}  // namespace kelvane::secret_item
