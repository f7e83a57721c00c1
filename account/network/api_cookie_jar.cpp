/*
 * Keeps the API host's cookies between runs through a vault, while Qt's in-memory jar goes on
 * serving the requests. The constructor queues one load on a worker queue, and its result is
 * posted to the application's thread, where finishLoading merges it and emits loaded. After that,
 * changes to the jar pass through changed(), which snapshots the cookies worth keeping and queues
 * a save. If the vault fails it is dropped and the jar works from memory. The free functions at
 * the end act on the jar of the current thread's shared access manager.
 */
#include "api_cookie_jar.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QPointer>

#include <qcoro/qcorosignal.h>

#include "api_transport.h"
#include "log.h"
#include "secret_item.h"
#include "serial_queue.h"

namespace kelvane {

namespace {

const QString kService = QStringLiteral("ai.kelvane.desktop");
const QString kAccount = QStringLiteral("ai.kelvane.cookies");

// One leading dot is dropped, then the host must equal the domain or end in "." plus the domain.
// ".example.com" covers "api.example.com" but not "badexample.com", because the dot is part of the
// compared suffix.
bool belongsTo(const QNetworkCookie& cookie, const QString& host) {
  if (host.isEmpty()) return false;
  QString domain = cookie.domain();
  if (domain.startsWith(QLatin1Char('.'))) domain = domain.mid(1);
  return domain.compare(host, Qt::CaseInsensitive) == 0 ||
         host.endsWith(QLatin1Char('.') + domain, Qt::CaseInsensitive);
}

bool worthKeeping(const QNetworkCookie& cookie, const QString& host, const QDateTime& now) {
  return !cookie.isSessionCookie() && cookie.expirationDate() > now && belongsTo(cookie, host);
}

}  // namespace

KVCookieVault secretServiceCookieVault() {
  return {[] { return secret_item::lookup(kService, kAccount); },
          [](const QByteArray& data) -> std::expected<void, QString> {
            if (data.isEmpty()) return secret_item::remove(kService, kAccount);
            return secret_item::store(kService, kAccount, QStringLiteral("Kelvane API cookies"), data);
          }};
}

QByteArray serializedCookies(const QList<QNetworkCookie>& cookies) {
  QByteArray data;
  for (const QNetworkCookie& cookie : cookies) {
    // The separator goes only between cookies, so an empty list gives empty data, which the
    // vault's save takes as removal.
    if (!data.isEmpty()) data += '\n';
    data += cookie.toRawForm(QNetworkCookie::Full);
  }
  return data;
}

QList<QNetworkCookie> parsedCookies(const QByteArray& data) {
  QList<QNetworkCookie> cookies;
  for (const QByteArray& line : data.split('\n'))
    if (!line.trimmed().isEmpty()) cookies += QNetworkCookie::parseCookies(line);
  return cookies;
}

KVApiCookieJar::KVApiCookieJar(std::optional<KVCookieVault> vault, std::function<QString()> apiHost, QObject* parent)
    : QNetworkCookieJar(parent), vault_(std::move(vault)), apiHost_(std::move(apiHost)) {
  if (!vault_) {
    loaded_ = true;
    return;
  }
  queue_ = std::make_unique<SerialQueue>("ai.kelvane.keychain");
  loading_ = true;
  QPointer<KVApiCookieJar> self(this);
  // The worker gets its own copy of the function and never reads vault_, which vaultFailed may
  // reset on the jar's thread meanwhile.
  auto load = vault_->load;
  queue_->async([self, load] {
    auto outcome = load();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, outcome = std::move(outcome)]() mutable {
          if (self) self->finishLoading(std::move(outcome));
        },
        Qt::QueuedConnection);
  });
}

// Defined here because unique_ptr needs the complete SerialQueue type, which the header only
// declares.
KVApiCookieJar::~KVApiCookieJar() = default;

void KVApiCookieJar::finishLoading(std::expected<std::optional<QByteArray>, QString> outcome) {
  // Must be cleared before changed() is called below, which returns early while it is set.
  loading_ = false;
  if (!outcome) {
    vaultFailed(outcome.error());
  } else if (*outcome) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QList<QNetworkCookie> current = allCookies();
    for (const QNetworkCookie& cookie : parsedCookies(**outcome)) {
      // A cookie the server set while the kept ones were loading is newer.
      const bool replaced =
          std::ranges::any_of(current, [&](const QNetworkCookie& p) { return p.hasSameIdentifier(cookie); });
      // The base class call bypasses the override, so merging ten cookies queues one save below,
      // not ten.
      if (!replaced && worthKeeping(cookie, apiHost_(), now)) QNetworkCookieJar::insertCookie(cookie);
    }
  }
  loaded_ = true;
  if (vault_ && !present().isEmpty()) changed();
  emit loaded();
}

// Saves already queued hold their own copy of the function and may fail too; the first failure
// resets vault_, so the later ones return here and only one warning is logged.
void KVApiCookieJar::vaultFailed(const QString& why) {
  if (!vault_) return;
  vault_.reset();
  appLog(KVLogLevel::warn, QStringLiteral("无法使用 Secret Service，Cookie 只保存在内存中：") + why,
         QStringLiteral("network"));
}

void KVApiCookieJar::changed() {
  // A snapshot taken during the load would lack the kept cookies and overwrite them.
  if (!vault_ || loading_) return;
  const QString host = apiHost_();
  const QDateTime now = QDateTime::currentDateTimeUtc();
  QList<QNetworkCookie> kept;
  for (const QNetworkCookie& cookie : allCookies())
    if (worthKeeping(cookie, host, now)) kept += cookie;
  const QByteArray data = serializedCookies(kept);
  QPointer<KVApiCookieJar> self(this);
  auto save = vault_->save;
  queue_->async([self, save, data] {
    auto outcome = save(data);
    if (outcome) return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, why = outcome.error()] {
          if (self) self->vaultFailed(why);
        },
        Qt::QueuedConnection);
  });
}

QList<QNetworkCookie> KVApiCookieJar::present() const { return allCookies(); }

bool KVApiCookieJar::insertCookie(const QNetworkCookie& cookie) {
  const bool done = QNetworkCookieJar::insertCookie(cookie);
  if (done) changed();
  return done;
}

bool KVApiCookieJar::updateCookie(const QNetworkCookie& cookie) {
  const bool done = QNetworkCookieJar::updateCookie(cookie);
  if (done) changed();
  return done;
}

bool KVApiCookieJar::deleteCookie(const QNetworkCookie& cookie) {
  const bool done = QNetworkCookieJar::deleteCookie(cookie);
  if (done) changed();
  return done;
}

void KVApiCookieJar::clearAll() {
  // setAllCookies replaces the list without passing through the overrides, hence the explicit
  // changed().
  setAllCookies({});
  changed();
}

void KVApiCookieJar::flush() {
  if (queue_) queue_->sync([] {});
}

KVApiCookieJar* apiCookieJar() { return qobject_cast<KVApiCookieJar*>(sharedNetworkAccess().cookieJar()); }

void keepApiCookiesInSecretService() {
  KVApiCookieJar* old = apiCookieJar();
  if (!old) return;
  auto* jar = new KVApiCookieJar(secretServiceCookieVault(), [] { return apiBaseURL().host(); });
  // Inserted before control returns to the event loop, so before the load's result can arrive;
  // finishLoading then finds these cookies present and prefers them to kept ones with the same
  // identifier.
  for (const QNetworkCookie& cookie : old->present()) jar->QNetworkCookieJar::insertCookie(cookie);
  // The manager deletes the jar it owned.
  sharedNetworkAccess().setCookieJar(jar);
}

QCoro::Task<> apiCookiesLoaded() {
  KVApiCookieJar* jar = apiCookieJar();
  // The signal comes once per jar, so awaiting it after the load would never resume.
  if (jar && !jar->isLoaded()) co_await qCoro(jar, &KVApiCookieJar::loaded);
}

void clearApiCookies() {
  if (KVApiCookieJar* jar = apiCookieJar()) jar->clearAll();
}

}  // namespace kelvane
