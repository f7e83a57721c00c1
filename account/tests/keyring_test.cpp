// The session token and the API cookies in a real Secret Service: gnome-keyring on a private bus
// in the program's temporary home, checked with secret-tool and by reading every file of the home.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDirIterator>
#include <QNetworkCookie>
#include <QProcess>

#include <gtest/gtest.h>

#include "api_cookie_jar.h"
#include "api_send.h"
#include "desktop_testing.h"
#include "fake_api_qt.h"
#include "file_environment.h"
#include "keyring_testing.h"
#include "preferences.h"
#include "session_token_store.h"

namespace kelvane {
namespace {

using test::FakeResponse;
using test::Keyring;

const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

// These repeat the account names the items are stored under. If a name here stopped matching, the
// checks that expect no item would pass without testing anything.
const QString kSession = QStringLiteral("ai.kelvane.session");
const QString kCookies = QStringLiteral("ai.kelvane.cookies");

TEST(SessionTokenStore, SavingTwiceLeavesOneItemWithTheSecondTokenAndNoFileHoldsIt) {
  // The macro declares the local variable keyring used below. Coming first, it is destroyed after
  // the store, so the service is still there while the store shuts down.
  REQUIRE_KEYRING();
  SecretServiceTokenStore store;
  store.save(QStringLiteral("tok-first-8c1e"));
  store.save(QStringLiteral("tok-second-77ad"));
  // save() only queues its work; without this wait secret-tool could look before either token has
  // been written.
  store.flush();
  EXPECT_EQ(keyring.secrets(kSession), QStringList{QStringLiteral("tok-second-77ad")});
  // The search covers the keyring's own files too, so this also shows that the token is not on
  // disk in plain text.
  EXPECT_EQ(keyring.filesHolding("tok-second-77ad"), QStringList());
  EXPECT_EQ(keyring.filesHolding("tok-first-8c1e"), QStringList());
  store.clear();
  store.flush();
  EXPECT_EQ(keyring.secrets(kSession), QStringList());
}

TEST(SessionTokenStore, ALockedKeyringRefusesTheAddLeavingNoItemAndOneWarningWithoutTheToken) {
  REQUIRE_KEYRING();
  // Locked before the save, so that storing the new item is what fails.
  ASSERT_TRUE(keyring.lock());
  SecretServiceTokenStore store;
  store.save(QStringLiteral("tok-refused-51f0"));
  store.flush();
  EXPECT_EQ(keyring.secrets(kSession), QStringList());
  const QString log = test::loggedText(test::programHome());
  // The store ignores the result of its delete and logs only the failed add, hence one warning and
  // not two.
  EXPECT_EQ(log.count(QStringLiteral("会话令牌未保存到 Secret Service")), 1) << log.toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral("tok-refused-51f0")));
  EXPECT_EQ(keyring.filesHolding("tok-refused-51f0"), QStringList());
}

TEST(ApiCookieJar, APersistentCookieSurvivesARestartASessionCookieDoesNot) {
  REQUIRE_KEYRING();
  test::FakeApiServer* server = test::sharedHttpsServer();
  ASSERT_TRUE(server);
  const QUrl base(QString::fromStdString(server->baseUrl()));
  const auto baseURL = [base] { return base; };
  // The jar keeps the cookies of the API host, which the preference names here.
  Preferences::standard().setString(QStringLiteral("ai.kelvane.apiBaseURL.v1"), base.toString());
  // The sid cookie has a Max-Age and is persistent. The tmp cookie has neither Max-Age nor
  // Expires, which makes it a session cookie that must not be kept.
  FakeResponse signedIn = FakeResponse::json("{}");
  signedIn.headers = {{"Set-Cookie", "sid=persist-3f9a; Max-Age=3600; Path=/; Secure; HttpOnly"},
                      {"Set-Cookie", "tmp=session-c0de; Path=/"}};
  server->set("/api/auth/login", signedIn);
  server->set("/api/auth/me", FakeResponse::json("{}"));

  const auto host = [base] { return base.host(); };
  {
    KVApiCookieJar jar(secretServiceCookieVault(), host);
    sharedNetworkAccess().setCookieJar(&jar);
    // setCookieJar makes the network access object the jar's parent, and a parent deletes its
    // children. This jar lives on the stack, so it is taken back at once.
    jar.setParent(nullptr);
    auto login = test::finish(send(QStringLiteral("POST"), QStringLiteral("/auth/login"), QByteArray("{}"), baseURL));
    ASSERT_TRUE(login);
    // The kept cookies must have reached the keyring before the jar goes away and secret-tool
    // looks.
    jar.flush();
    // The shared network access must not be left pointing at a jar that is about to leave its
    // scope. The replacement has no vault, and being on the heap it may be owned and deleted by
    // its parent.
    sharedNetworkAccess().setCookieJar(new KVApiCookieJar(std::nullopt, host));
  }
  const QStringList kept = keyring.secrets(kCookies);
  // ASSERT, because first() below needs an element.
  ASSERT_EQ(kept.size(), 1);
  EXPECT_TRUE(kept.first().contains(QStringLiteral("persist-3f9a")));
  EXPECT_FALSE(kept.first().contains(QStringLiteral("session-c0de")));

  // A new jar, as at the next launch: it loads the kept cookie before the first request goes out.
  keepApiCookiesInSecretService();
  ASSERT_TRUE(test::finish(send(QStringLiteral("GET"), QStringLiteral("/auth/me"), std::nullopt, baseURL)));
  const auto requests = server->requests();
  const auto cookie = requests.back().headers.find("Cookie");
  ASSERT_NE(cookie, requests.back().headers.end());
  // The whole header is compared, so the session cookie must be missing from it as well.
  EXPECT_EQ(cookie->second, "sid=persist-3f9a");

  for (const QByteArray& value : {QByteArray("persist-3f9a"), QByteArray("session-c0de")})
    EXPECT_EQ(keyring.filesHolding(value), QStringList()) << value.toStdString();

  // Clearing has to empty the keyring too, not just memory; the flush waits for that before the
  // last look.
  clearApiCookies();
  apiCookieJar()->flush();
  EXPECT_EQ(keyring.secrets(kCookies), QStringList());
}

}  // namespace
}  // namespace kelvane

namespace kelvane {
namespace {

TEST(ApiCookieJar, WithoutASecretServiceTheCookiesStayInMemoryAfterOneWarning) {
  KELVANE_REQUIRE(test::missing_tools({"dbus-daemon"}));
  test::PrivateSessionBus bus;  // nothing on it answers for the Secret Service
  ASSERT_TRUE(bus.started());
  // Points this process at the empty bus before the vault is made, so a keyring on the usual
  // session bus plays no part.
  qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
  KVApiCookieJar jar(secretServiceCookieVault(), [] { return QStringLiteral("127.0.0.1"); });
  // Loading has to finish even though no service answers; the cookies below are added only after
  // that.
  ASSERT_TRUE(test::waitUntil([&] { return jar.isLoaded(); }, 60000));
  // Two cookies, so that a warning repeated for each one would show in the count below.
  for (const char* name : {"sid", "other"}) {
    QNetworkCookie cookie(name, "mem-5e1d");
    cookie.setDomain(QStringLiteral("127.0.0.1"));
    cookie.setPath(QStringLiteral("/"));
    // An expiry an hour ahead makes the cookies persistent, the kind the jar would put in the
    // keyring; session cookies would prove nothing here.
    cookie.setExpirationDate(QDateTime::currentDateTimeUtc().addSecs(3600));
    ASSERT_TRUE(jar.insertCookie(cookie));
  }
  jar.flush();
  QCoreApplication::processEvents();
  EXPECT_EQ(jar.present().size(), 2);
  const QString log = test::loggedText(test::programHome());
  EXPECT_EQ(log.count(QStringLiteral("无法使用 Secret Service，Cookie 只保存在内存中")), 1) << log.toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral("mem-5e1d")));
  QStringList holding;
  // Walks the home directly, since this test has no Keyring object whose filesHolding() it could
  // call.
  QDirIterator files(test::programHome().path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    QFile file(files.next());
    if (file.open(QIODevice::ReadOnly) && file.readAll().contains("mem-5e1d")) holding += file.fileName();
  }
  EXPECT_EQ(holding, QStringList());
}

}  // namespace
}  // namespace kelvane
