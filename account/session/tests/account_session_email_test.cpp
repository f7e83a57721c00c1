// The session's e-mail code and browser sign-ins over a scripted client in virtual time; the
// browser's part runs through the real loopback with a raw client standing in for the browser.

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <future>

#include "fake_api_qt.h"
#include "file_environment.h"
#include "l10n.h"
#include "session_testing.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using test::profileOf;
using test::SessionRig;
using Kind = KVAccountError::Kind;

// The initialiser runs while the program's globals are set up and gives the test run a
// QCoreApplication. The sign-in listener further down needs it, because its sockets are served by
// this thread's Qt event loop.
const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

using test::failure;
using test::text;

TEST(AccountSessionEmail, CodeSendAnswersSetTheCountdownTheStepAndTheMessage) {
  // `countdown` and `codeStep` are the values the session must show right after the send, before
  // the virtual clock has moved.
  struct Case {
    KVAccountResult<KVSmsSendResult> answer;
    int countdown;
    bool codeStep;
    KVSessionMessage message;
  };
  // A send that works starts at least 60 s: 61 stays 61, while 0 becomes 60. A "too frequent"
  // refusal also ends at 60 although it names 30, but it does not open the code step. The other
  // failures leave the countdown at 0, so the user can try again at once. The phone error kinds
  // serve e-mail too, so invalidPhone must give the e-mail wording.
  const std::vector<Case> cases = {
      {KVSmsSendResult{60, QStringLiteral("111111")}, 60, true, {text("desktop.login.emailSent"), true}},
      {KVSmsSendResult{61, std::nullopt}, 61, true, {text("desktop.login.emailSent"), true}},
      {KVSmsSendResult{0, std::nullopt}, 60, true, {text("desktop.login.emailSent"), true}},
      {std::unexpected(KVAccountError::smsTooFrequent(30)), 60, false, failure("desktop.login.errTooFrequent")},
      {std::unexpected(KVAccountError::of(Kind::invalidPhone)), 0, false, failure("desktop.login.errEmailInvalid")},
      {std::unexpected(KVAccountError::network(QStringLiteral("x"))), 0, false, failure("desktop.login.errNetwork")},
      {std::unexpected(KVAccountError::server(500, QStringLiteral("x"))), 0, false,
       failure("desktop.login.errDefault")},
  };
  for (const Case& c : cases) {
    // Each case gets its own rig, as a countdown left over from the case before would block the
    // send.
    SessionRig rig;
    rig.fake.sendEmailCode.answer = c.answer;
    test::finish(rig.session->sendEmailCode(QStringLiteral("a@example.com")));
    EXPECT_EQ(rig.session->smsCountdown(), c.countdown);
    EXPECT_EQ(rig.session->emailCodeSent(), c.codeStep);
    EXPECT_EQ(rig.session->loginMessage(), c.message);
    EXPECT_FALSE(rig.session->busy());
    if (c.answer) {
      EXPECT_EQ(rig.session->devCode(), c.answer->devCode);
    }
    // While the countdown runs, another send does nothing.
    test::finish(rig.session->sendEmailCode(QStringLiteral("a@example.com")));
    // The client's call counter tells a blocked send from a repeated one. With 60 s left the
    // second send never reaches the client and the count stays 1; with 0 it goes out again and the
    // count is 2.
    EXPECT_EQ(rig.fake.sendEmailCode.calls, c.countdown > 0 ? 1 : 2);
  }
}

TEST(AccountSessionEmail, SignInKeepsTheTokenFirstAndFetchesTheProfileAfterThePause) {
  SessionRig rig;
  rig.fake.sendEmailCode.answer = KVSmsSendResult{60, QStringLiteral("222222")};
  test::finish(rig.session->sendEmailCode(QStringLiteral("a@example.com")));

  // A failed sign-in must leave the code step open and release `busy`, so that the user can
  // correct the code or retry without asking for a new one.
  for (const auto& [error, key] : std::vector<std::pair<KVAccountError, const char*>>{
           {KVAccountError::of(Kind::codeWrongOrExpired), "desktop.login.errCodeWrong"},
           {KVAccountError::network(QStringLiteral("x")), "desktop.login.errNetwork"}}) {
    rig.fake.emailLogin.answer = std::unexpected(error);
    test::finish(rig.session->emailLogin(QStringLiteral("a@example.com"), QStringLiteral("000000")));
    EXPECT_EQ(rig.session->loginMessage(), failure(key));
    EXPECT_TRUE(rig.session->emailCodeSent());
    EXPECT_FALSE(rig.session->busy());
  }

  rig.fake.emailLogin.answer = KVDesktopAuthResult{QStringLiteral("st-email"), {}};
  rig.fake.entitlement.answer = profileOf("a***@example.com", "Amy");
  // The token is read inside the signal handler because the order matters: whoever reacts to the
  // success signal must already find the token stored. A check made after the call could not tell
  // which came first.
  std::optional<QString> tokenAtSuccess;
  QObject::connect(rig.session.get(), &KVAccountSessionModel::globalSuccessChanged,
                   [&] { tokenAtSuccess = rig.tokens.token(); });
  // The sign-in has run as far as its pause when this call returns, so the token and the success
  // flag can be checked before any virtual time passes.
  auto signingIn = rig.session->emailLogin(QStringLiteral("a@example.com"), QStringLiteral("222222"));
  EXPECT_EQ(tokenAtSuccess, QStringLiteral("st-email"));
  EXPECT_TRUE(rig.session->globalSuccess());
  EXPECT_FALSE(rig.session->loginMessage());
  EXPECT_TRUE(rig.session->busy());
  // 799 ms plus 1 ms brackets the 800 ms pause: no profile request just before it ends, and the
  // finished profile exactly when it does.
  rig.fake.clock.advance(799ms);
  EXPECT_EQ(rig.fake.entitlement.calls, 0);
  EXPECT_FALSE(rig.session->account());
  rig.fake.clock.advance(1ms);
  EXPECT_EQ(rig.session->account(), profileOf("a***@example.com", "Amy"));
  EXPECT_EQ(rig.keptProfile(), profileOf("a***@example.com", "Amy"));
  EXPECT_FALSE(rig.session->busy());
  // Only 0.8 s of the 60 s countdown have passed, so a zero here shows that the sign-in cleared it
  // rather than that it ran out. The code step, in contrast, stays open until resetEmailStep().
  EXPECT_EQ(rig.session->smsCountdown(), 0);
  EXPECT_FALSE(rig.session->devCode());
  EXPECT_TRUE(rig.session->emailCodeSent());

  rig.session->resetEmailStep();
  EXPECT_FALSE(rig.session->emailCodeSent());
  EXPECT_FALSE(rig.session->loginMessage());
}

// The token was accepted but the profile could not be read. The session then holds an account that
// is anonymous, so `account()` has a value while `isSignedIn()` is false, and the success flag
// stays without an error message.
TEST(AccountSessionEmail, AFailedProfileFetchAfterSignInStoresTheAnonymousPlaceholder) {
  SessionRig rig;
  rig.fake.emailLogin.answer = KVDesktopAuthResult{QStringLiteral("st-email"), {}};
  rig.fake.entitlement.answer = std::unexpected(KVAccountError::network(QStringLiteral("x")));
  auto signingIn = rig.session->emailLogin(QStringLiteral("a@example.com"), QStringLiteral("222222"));
  rig.fake.clock.advance(800ms);
  ASSERT_TRUE(rig.session->account());
  EXPECT_TRUE(rig.session->account()->isAnonymous());
  EXPECT_FALSE(rig.session->isSignedIn());
  EXPECT_TRUE(rig.session->globalSuccess());
  EXPECT_FALSE(rig.session->loginMessage());
}

// Blocks until the exchange is over. The listener answers from the test thread's event loop, so
// this has to run on another thread; called directly it would wait for an answer that nobody can
// send.
std::string fetch(quint16 port, const std::string& target) {
  return test::rawExchange(port, {"GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"});
}

TEST(AccountSessionEmail, BrowserSignInEndsWithTheProfileOrTheMessageOfItsFailure) {
  {
    SessionRig rig;
    rig.fake.desktopToken.answer = KVDesktopAuthResult{QStringLiteral("st-browser"), {}};
    rig.fake.entitlement.answer = profileOf("g***@example.com", "Gil");
    bool done = false;
    // The session and the flag are passed as parameters because those are copied into the
    // coroutine's frame, whereas captures would stay in the lambda object. The flag turns true
    // only when the whole sign-in has ended, profile included.
    auto run = [](KVAccountSessionModel* s, bool* d) -> QCoro::Task<> {
      co_await s->startOAuth(KVOAuthProvider::google);
      *d = true;
    };
    auto running = run(rig.session.get(), &done);
    ASSERT_TRUE(rig.session->oauthInProgress());
    ASSERT_TRUE(rig.session->oauthFlow());
    ASSERT_EQ(rig.opened.size(), 1u);
    EXPECT_EQ(rig.opened[0].path(), QStringLiteral("/api/auth/oauth/google/start"));
    // A second start while one runs changes nothing.
    rig.session->startOAuth(KVOAuthProvider::github);
    EXPECT_EQ(rig.opened.size(), 1u);
    // State, verifier and port are copied now: the flow object is gone once the attempt ends, and
    // the browser thread must not reach into the session.
    const QString state = rig.session->oauthFlow()->state();
    const QString verifier = rig.session->oauthFlow()->codeVerifier();
    const quint16 port = *rig.session->oauthFlow()->port();
    auto browser = std::async(std::launch::async,
                              [port, state] { return fetch(port, "/cb?code=c-77&state=" + state.toStdString()); });
    // Sockets move in real time, so this waits on the event loop instead of the virtual clock.
    // Success has to be seen before the clock is advanced, since the 800 ms pause begins only
    // after the token exchange.
    ASSERT_TRUE(test::waitUntil([&] { return rig.session->globalSuccess(); }, 60000));
    EXPECT_NE(browser.get().find("\u2713"), std::string::npos);
    // The exchange must carry the code from the redirect together with this attempt's own
    // verifier.
    EXPECT_EQ(rig.fake.log.back(), "desktopToken c-77 " + verifier.toStdString());
    EXPECT_EQ(rig.tokens.token(), QStringLiteral("st-browser"));
    rig.fake.clock.advance(800ms);
    ASSERT_TRUE(test::waitUntil([&] { return done; }, 60000));
    EXPECT_EQ(rig.session->account(), profileOf("g***@example.com", "Gil"));
    EXPECT_FALSE(rig.session->oauthInProgress());
    EXPECT_FALSE(rig.session->oauthFlow());
  }
  // `act` brings a running attempt to its end; `key` names the message that must follow.
  struct Case {
    std::string name;
    std::function<void(SessionRig&)> act;
    const char* key;
  };
  // The first two cases end through a call or the virtual clock, the other two through a real
  // request. Both requests carry the right state, as the listener would otherwise not let them end
  // the attempt.
  const std::vector<Case> cases = {
      {"cancelled", [](SessionRig& rig) { rig.session->cancelOAuth(); }, "desktop.login.oauthErrorCanceled"},
      {"timed out", [](SessionRig& rig) { rig.fake.clock.advance(120s); }, "desktop.login.oauthErrorTimeout"},
      {"provider error",
       [](SessionRig& rig) {
         const quint16 port = *rig.session->oauthFlow()->port();
         const std::string state = rig.session->oauthFlow()->state().toStdString();
         rig.browsers.push_back(std::async(std::launch::async, [port, state] {
           return fetch(port, "/cb?oauth_error=access_denied&state=" + state);
         }));
       },
       "desktop.login.oauthErrorGeneric"},
      {"exchange failed",
       [](SessionRig& rig) {
         // Here the redirect itself succeeds, and the refusal comes from the later exchange of the
         // code for a token.
         rig.fake.desktopToken.answer = std::unexpected(KVAccountError::of(Kind::unauthorized));
         const quint16 port = *rig.session->oauthFlow()->port();
         const std::string state = rig.session->oauthFlow()->state().toStdString();
         rig.browsers.push_back(
             std::async(std::launch::async, [port, state] { return fetch(port, "/cb?code=c&state=" + state); }));
       },
       "desktop.login.oauthErrorGeneric"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRig rig;
    auto running = rig.session->startOAuth(KVOAuthProvider::github);
    ASSERT_TRUE(rig.session->oauthFlow());
    c.act(rig);
    ASSERT_TRUE(test::waitUntil([&] { return !rig.session->oauthInProgress(); }, 60000));
    EXPECT_EQ(rig.session->loginMessage(), failure(c.key));
    EXPECT_FALSE(rig.session->oauthFlow());
    EXPECT_FALSE(rig.tokens.token());
    EXPECT_FALSE(rig.session->globalSuccess());
    // Nothing may stay scheduled after any ending. A cancelled attempt, for example, must also
    // withdraw its 120 s time-out.
    EXPECT_EQ(rig.fake.clock.pendingCount(), 0u);
    // Even a failed attempt answers the browser. The list is empty for the cancelled and timed-out
    // cases, so nothing is checked there.
    for (auto& browser : rig.browsers) EXPECT_NE(browser.get(), "");
  }
}

}  // namespace
}  // namespace kelvane
