// The cookie jar of the GUI thread's access manager, shared by every client that talks to the API
// server (the account and cloud image clients, feedback and messages). The server's session cookie
// lives here. Persistent, unexpired cookies of the API host are kept between runs in one Secret
// Service item (service "ai.kelvane.desktop", account "ai.kelvane.cookies"), written on a worker
// queue after each change; session cookies and other hosts' cookies are never kept. Without a
// Secret Service the cookies stay in memory only; they are never written to a file.
#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace kelvane {

class SerialQueue;

// Where the jar keeps its cookies between runs. Called on the jar's worker queue.
struct KVCookieVault {
  std::function<std::expected<std::optional<QByteArray>, QString>()> load;
  // Empty data removes what is kept.
  std::function<std::expected<void, QString>(const QByteArray& data)> save;
};

// The Secret Service item named above.
KVCookieVault secretServiceCookieVault();

// The cookies worth keeping, one raw Set-Cookie form a line, and back.
QByteArray serializedCookies(const QList<QNetworkCookie>& cookies);
QList<QNetworkCookie> parsedCookies(const QByteArray& data);

class KVApiCookieJar : public QNetworkCookieJar {
  Q_OBJECT
 public:
  // No vault: memory only. `apiHost` gives the host whose cookies are kept (the API base's).
  KVApiCookieJar(std::optional<KVCookieVault> vault, std::function<QString()> apiHost, QObject* parent = nullptr);
  ~KVApiCookieJar() override;

  bool isLoaded() const { return loaded_; }
  QList<QNetworkCookie> present() const;
  // Forgets every cookie, and the kept ones too (sign-out, account deletion).
  void clearAll();
  // Waits for the writes queued so far (tests, and the program's exit).
  void flush();

  bool insertCookie(const QNetworkCookie& cookie) override;
  bool updateCookie(const QNetworkCookie& cookie) override;
  bool deleteCookie(const QNetworkCookie& cookie) override;

 signals:
  void loaded();

 private:
  void finishLoading(std::expected<std::optional<QByteArray>, QString> outcome);
  void changed();
  void vaultFailed(const QString& why);

  std::optional<KVCookieVault> vault_;
  std::function<QString()> apiHost_;
  std::unique_ptr<SerialQueue> queue_;
  bool loaded_ = false;
  bool loading_ = false;
};

// The jar of the GUI thread's shared access manager (made with it); none on other threads.
KVApiCookieJar* apiCookieJar();
// From now on the GUI thread's jar keeps its cookies in the Secret Service, loading what it kept
// first. The program calls this once at launch; tests that run a keyring call it themselves.
void keepApiCookiesInSecretService();
// Waits until the jar has loaded what it kept (at once when it keeps nothing).
QCoro::Task<> apiCookiesLoaded();
// Sign-out and account deletion: no API cookie remains, in memory or kept.
void clearApiCookies();

}  // namespace kelvane
