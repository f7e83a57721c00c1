// GLib's headers use "signals" as a name, which Qt's headers define as a keyword (they may come
// first when sources are compiled together).
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include "secret_item.h"

namespace kelvane::secret_item {

namespace {

// Items are found by their two attributes alone, so that items written by other tools (or an
// earlier build) with the same attributes are found too.
const SecretSchema* schema() {
  // Static storage keeps the schema valid for each call that is handed this pointer. The entry
  // with a null name ends the attribute list.
  static const SecretSchema s = {"ai.kelvane.desktop.Item",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// Takes over a GError that must not be null: the message is copied into a QString first, since
// freeing the error frees its text too.
QString taken(GError* error) {
  const QString text = QString::fromUtf8(error->message);
  g_error_free(error);
  return text;
}

}  // namespace

// Wraps the secret in a SecretValue, connects to the service and stores into the default
// collection. Both calls report through the same error, which the second can use because it runs
// only after the first succeeded.
std::expected<void, QString> store(const QString& service, const QString& account, const QString& label,
                                   const QByteArray& secret) {
  GError* error = nullptr;
  SecretValue* value = secret_value_new(secret.constData(), secret.size(), "text/plain");
  // These arrays must outlive the store call: the table below holds bare pointers into them and
  // has no destroy functions, so releasing it frees neither keys nor values.
  const QByteArray s = service.toUtf8(), a = account.toUtf8(), l = label.toUtf8();
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(s.constData()));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(a.constData()));
  SecretService* secretService = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  bool stored = false;
  if (secretService) {
    stored = secret_service_store_sync(secretService, schema(), attributes, SECRET_COLLECTION_DEFAULT, l.constData(),
                                       value, nullptr, &error);
    g_object_unref(secretService);
  }
  g_hash_table_unref(attributes);
  secret_value_unref(value);
  // The fixed text covers a refusal that came without a GError.
  if (!stored) return std::unexpected(error ? taken(error) : QStringLiteral("the secret was not stored"));
  return {};
}

// A null result means either no such item or a failed call, so the error is looked at before the
// result.
std::expected<std::optional<QByteArray>, QString> lookup(const QString& service, const QString& account) {
  GError* error = nullptr;
  const QByteArray s = service.toUtf8(), a = account.toUtf8();
  gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "service", s.constData(), "account",
                                             a.constData(), nullptr);
  if (error) return std::unexpected(taken(error));
  if (!found) return std::optional<QByteArray>();
  // The copy must come before the free, which ends the life of libsecret's buffer.
  QByteArray secret(found);
  secret_password_free(found);
  return std::optional<QByteArray>(std::move(secret));
}

std::expected<void, QString> remove(const QString& service, const QString& account) {
  GError* error = nullptr;
  const QByteArray s = service.toUtf8(), a = account.toUtf8();
  // The boolean result is left aside: false without an error only says that nothing matched.
  secret_password_clear_sync(schema(), nullptr, &error, "service", s.constData(), "account", a.constData(), nullptr);
  if (error) return std::unexpected(taken(error));
  return {};
}

}  // namespace kelvane::secret_item
