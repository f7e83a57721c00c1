// The program, started as a user starts it, takes up the account session kept by an earlier run:
// a sign-in in this process against the fake account service leaves the session cookie and the
// session token in gnome-keyring's Secret Service and the profile in the preferences; the program
// then asks the server for the profile with that cookie at launch and keeps what it answers, or
// forgets the profile when the server has revoked the session meanwhile.
#include <gtest/gtest.h>

#include <QApplication>
#include <QProcess>

#include <optional>

#include "../../account/client/tests/account_client_testing.h"
#include "../../account/tests/keyring_testing.h"
#include "account_records.h"
#include "account_session.h"
#include "api_cookie_jar.h"
#include "fake_account_api.h"
#include "fake_api_qt.h"
#include "locations.h"
#include "preferences.h"
#include "session_token_store.h"

namespace kelvane {
namespace {

using test::FakeAccountApi;
using test::waitUntil;

// Whether a profile request from the `from`th request on carried the kept session cookie.
bool profileAskedWithCookie(const test::FakeApiServer& server, std::size_t from) {
  const auto requests = server.requests();
  for (std::size_t i = from; i < requests.size(); ++i) {
    const auto& request = requests[i];
    if (request.path != "/api/auth/me") continue;
    for (const auto& [name, value] : test::requestCookies(request))
      if (name == "kv_session" && !value.empty()) return true;
  }
  return false;
}

std::optional<KVAccountEntitlement> keptProfile() { return loadStoredProfile(Preferences::standard()); }

// Signs in here, keeps `earlier` as the profile of an earlier launch, lets the server revoke the
// session when asked, then starts the program and waits until it asked for the profile with the
// kept cookie and kept what the server answered (none: the profile is forgotten).
void launchOverAKeptSession(bool revokedMeanwhile, const std::optional<QString>& nicknameAfter) {
  int argc = 0;
  QApplication app(argc, nullptr);
  REQUIRE_KEYRING();
  test::FakeApiServer server;
  FakeAccountApi api(server, FakeAccountApi::Options{true, true, 60}, test::kAccountFixture);
  Preferences::standard().setString(QStringLiteral("ai.kelvane.apiBaseURL.v1"),
                                    QString::fromStdString(server.baseUrl()));
  Preferences::standard().setBoolean(QStringLiteral("ai.kelvane.onboardingDone.v1"), true);
  {
    // An earlier run's e-mail sign-in, through the program's own session and stores.
    keepApiCookiesInSecretService();
    SecretServiceTokenStore tokens;
    KVAccountSessionServices services = KVAccountSessionServices::live();
    services.tokenStore = &tokens;
    KVAccountSessionModel session(std::move(services));
    test::finish(session.sendEmailCode(QStringLiteral("ann@example.com")));
    const auto code = api.lastCode("ann@example.com");
    ASSERT_TRUE(code);
    test::finish(session.emailLogin(QStringLiteral("ann@example.com"), QString::fromStdString(*code)));
    ASSERT_TRUE(session.isSignedIn());
    tokens.flush();
    ASSERT_TRUE(apiCookieJar());
    apiCookieJar()->flush();
  }
  ASSERT_EQ(keyring.secrets(QStringLiteral("ai.kelvane.session")).size(), 1);
  // The profile as an earlier launch kept it, older than the server's.
  KVAccountEntitlement earlier;
  earlier.phoneMask = QStringLiteral("138****0000");
  earlier.nickname = QStringLiteral("Before");
  Preferences preferences = Preferences::standard();
  storeProfile(preferences, earlier);
  if (revokedMeanwhile) api.revokeSessions(1);
  const std::size_t launchedAt = server.requests().size();

  QProcess program;
  program.setProcessEnvironment(test::programHome().environment());
  program.setProcessChannelMode(QProcess::ForwardedChannels);
  program.start(QString::fromUtf8(test::location("KELVANE_PROGRAM")), {});
  ASSERT_TRUE(program.waitForStarted(60000));
  EXPECT_TRUE(waitUntil([&] { return profileAskedWithCookie(server, launchedAt); }, 60000));
  if (nicknameAfter)
    EXPECT_TRUE(waitUntil([&] { return keptProfile() && keptProfile()->nickname == nicknameAfter; }, 60000));
  else
    EXPECT_TRUE(waitUntil([&] { return !keptProfile(); }, 60000));
  program.terminate();
  EXPECT_TRUE(program.waitForFinished(60000));
  if (::testing::Test::HasFailure()) {
    // What the program kept, and what it logged, name the step that went another way.
    const auto kept = keptProfile();
    std::string asked;
    const auto requests = server.requests();
    for (std::size_t i = launchedAt; i < requests.size(); ++i) asked += " " + requests[i].path;
    ADD_FAILURE() << "kept profile: "
                  << (kept ? kept->nickname.value_or(QStringLiteral("(no nickname)")).toStdString() : "none")
                  << "\nasked since the launch:" << asked << "\nthe program's log:\n"
                  << test::loggedText(test::programHome()).toStdString();
  }
}

TEST(AccountLaunch, AKeptSessionIsRestoredWithTheServersProfile) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  launchOverAKeptSession(false, QStringLiteral("Ann"));
}

TEST(AccountLaunch, ASessionRevokedMeanwhileForgetsTheProfileAtLaunch) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  launchOverAKeptSession(true, std::nullopt);
}

}  // namespace
}  // namespace kelvane
