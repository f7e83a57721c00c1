// The session against the fake account service in this process, through the real transport, the
// shared cookie jar and gnome-keyring's Secret Service on a private bus: the browser round trip
// with a test browser that follows the server's redirect to the loopback, sign-out when the
// server's sign-out fails, and a session revoked by the server.

#include <QCoreApplication>
#include <QTemporaryDir>

#include <httplib.h>

#include <gtest/gtest.h>

#include <future>

#include "../../client/tests/account_client_testing.h"
#include "../../tests/keyring_testing.h"
#include "account_session.h"
#include "api_cookie_jar.h"
#include "fake_account_api.h"
#include "fake_api_qt.h"
#include "file_environment.h"
#include "session_token_store.h"

namespace kelvane {
namespace {

using test::FakeAccountApi;

// The real transport and the loopback listener both work through Qt's event loop on this thread,
// so the application object has to exist before the first case runs.
const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);
// The name under which the tests look up the stored token in the keyring; it has to match the one
// the token store writes.
const QString kSessionItem = QStringLiteral("ai.kelvane.session");

// A browser on its own thread: GET the address, following redirects, as xdg-open's browser would.
std::string browse(const QUrl& address) {
  // The client is built from scheme, host and port only; path and query go into the request below.
  // The address needs an explicit port, since QUrl gives -1 when there is none.
  httplib::Client client(
      QStringLiteral("%1://%2:%3").arg(address.scheme(), address.host()).arg(address.port()).toStdString());
  client.set_follow_location(true);
  client.set_read_timeout(60, 0);
  // The fully encoded forms keep the nested redirect address escaped, so its own separators cannot
  // split the outer query.
  const auto result = client.Get(address.path(QUrl::FullyEncoded).toStdString() + "?" +
                                 address.query(QUrl::FullyEncoded).toStdString());
  // A transport failure gives a text without a status, which fails the callers' check for "200 ".
  return result ? std::to_string(result->status) + " " + result->body : std::string("no answer");
}

// Wires one session to a fake server in this process, with the real token store and cookie jar.
// The services keep pointers and references to members of this object, so it must stay in place
// and the session must go first.
struct LiveSession {
  LiveSession() : api(server, FakeAccountApi::Options{true, true, 60}, test::kAccountFixture) {
    const QUrl base(QString::fromStdString(server.baseUrl()));
    KVAccountSessionServices services;
    services.client = test::clientAt(
        base, {[] { return QStringLiteral("install-live"); }, [] { return QStringLiteral("Build box"); }});
    // This is the real clock, so pauses and time-outs take real time here, unlike in the tests
    // with a scripted client.
    services.scheduler = &Scheduler::system();
    // The path is fixed once, and each call opens the same file in the temporary folder, so the
    // user's own settings are not touched.
    services.preferences = [path = folder.filePath(QStringLiteral("Kelvane.conf"))] { return Preferences(path); };
    services.tokenStore = &tokens;
    services.clearCookies = &clearApiCookies;
    services.baseURL = [base] { return base; };
    // The browser blocks until the listener on this thread has answered, so it runs on its own
    // thread and the opener returns at once.
    services.openBrowser = [this](const QUrl& address) {
      browser = std::async(std::launch::async, [address] { return browse(address); });
      return true;
    };
    session = std::make_unique<KVAccountSessionModel>(std::move(services));
  }
  // The order matters. The session goes first, while all it points to still exists; the cookies
  // are then cleared because the jar is shared by the process and would leak into the next case;
  // last, the browser thread is awaited before the server goes. A future whose result was already
  // taken is no longer valid and must not be waited on.
  ~LiveSession() {
    session.reset();
    clearApiCookies();
    if (browser.valid()) browser.wait();
  }

  // E-mail sign-in with the code the service sent.
  void signInByEmail() {
    test::finish(session->sendEmailCode(QStringLiteral("ann@example.com")));
    const auto code = api.lastCode("ann@example.com");
    ASSERT_TRUE(code);
    test::finish(session->emailLogin(QStringLiteral("ann@example.com"), QString::fromStdString(*code)));
    ASSERT_TRUE(session->isSignedIn());
  }

  // Members are destroyed in reverse order, so the session, declared last, goes before the token
  // store and the server it uses.
  test::FakeApiServer server;
  FakeAccountApi api;
  QTemporaryDir folder;
  SecretServiceTokenStore tokens;
  std::future<std::string> browser;
  std::unique_ptr<KVAccountSessionModel> session;
};

TEST(AccountSessionFlows, ABrowserRoundTripKeepsTheTokenAndTheProfile) {
  REQUIRE_KEYRING();
  LiveSession live;
  test::finish(live.session->startOAuth(KVOAuthProvider::github));
  // Taking the result of a future that was never started is undefined, so this has to stop the
  // case if no browser was opened.
  ASSERT_TRUE(live.browser.valid());
  const std::string page = live.browser.get();
  EXPECT_TRUE(page.starts_with("200 ")) << page;
  EXPECT_NE(page.find("\u2713"), std::string::npos);
  EXPECT_FALSE(live.session->loginMessage()) << live.session->loginMessage()->text.toStdString();
  ASSERT_TRUE(live.session->account());
  EXPECT_EQ(live.session->account()->nickname, QStringLiteral("Ann"));
  EXPECT_TRUE(live.session->globalSuccess());
  EXPECT_FALSE(live.session->oauthInProgress());
  // Flushing makes the pending write reach the keyring before the test reads it.
  live.tokens.flush();
  const QStringList kept = keyring.secrets(kSessionItem);
  ASSERT_EQ(kept.size(), 1);
  EXPECT_TRUE(kept[0].startsWith(QStringLiteral("st-")));
  // The provider's redirect carried the challenge, the exchange the matching verifier.
  bool exchanged = false;
  for (const auto& request : live.server.requests())
    exchanged = exchanged || (request.path == "/api/auth/desktop/token" &&
                              request.body.find("\"code_verifier\"") != std::string::npos);
  EXPECT_TRUE(exchanged);
}

TEST(AccountSessionFlows, SignOutWhoseRequestFailsLeavesNoCookieAndNoToken) {
  REQUIRE_KEYRING();
  LiveSession live;
  live.signInByEmail();
  live.tokens.flush();
  // Shows that there is a stored token to lose, so the empty keyring at the end means something.
  ASSERT_EQ(keyring.secrets(kSessionItem).size(), 1);
  ASSERT_TRUE(live.api.setMode("/api/auth/logout", "status=500"));
  test::finish(live.session->logout());
  EXPECT_FALSE(live.session->account());
  EXPECT_EQ(live.api.sessionCount(), 1u);  // the server never heard of the sign-out
  // The server still holds the session, so a cookie left in the jar would sign the user in again
  // here. The request goes out without it and the account stays empty.
  test::finish(live.session->refreshAccount());
  const auto requests = live.server.requests();
  ASSERT_EQ(requests.back().path, "/api/auth/me");
  for (const auto& [name, value] : test::requestCookies(requests.back())) EXPECT_NE(name, "kv_session");
  EXPECT_FALSE(live.session->account());
  live.tokens.flush();
  EXPECT_EQ(keyring.secrets(kSessionItem), QStringList());
}

TEST(AccountSessionFlows, ASessionRevokedByTheServerEmptiesTheProfile) {
  REQUIRE_KEYRING();
  LiveSession live;
  live.signInByEmail();
  // The session ends on the server only; the client still shows the account until its next refresh
  // is refused.
  live.api.revokeSessions(1);
  test::finish(live.session->refreshAccount());
  ASSERT_TRUE(test::waitUntil([&] { return live.session->sessionRevoked(); }, 60000));
  EXPECT_FALSE(live.session->account());
  EXPECT_FALSE(live.session->isSignedIn());
}

}  // namespace
}  // namespace kelvane
