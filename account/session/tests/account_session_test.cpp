// The session's state and its phone and WeChat sign-in, start-up refresh, sign-out and revoked
// handling, over a scripted client in virtual time.

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "fake_api_qt.h"
#include "file_environment.h"
#include "l10n.h"
#include "notification_hub.h"
#include "session_testing.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using test::profileOf;
using test::SessionRig;
using Kind = KVAccountError::Kind;
using WechatState = KVAccountSessionModel::WechatState;

// Drives an account session through a SessionRig: a test sets an answer, and sometimes a delay, on
// `rig.fake`, calls the session and then moves `rig.fake.clock` by hand. Results are read from the
// session's getters, the fake's call counts and log, and the rig's kept profile, tokens and cookie
// count. A scripted answer stays in force until it is replaced, so it has to be set before the
// call or clock step that consumes it. Tests that record change signals connect before the step
// they watch. `pendingCount()` is the check for leftover timers: a finished countdown or polling
// flow must bring it back to 0.
const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

using test::failure;
using test::text;

TEST(AccountSession, AFreshSessionStartsAtItsInitialValuesAndAKeptProfileIsLoaded) {
  SessionRig rig;
  const KVAccountSessionModel& s = *rig.session;
  EXPECT_FALSE(s.account());
  EXPECT_FALSE(s.captcha());
  EXPECT_EQ(s.smsCountdown(), 0);
  EXPECT_FALSE(s.devCode());
  EXPECT_FALSE(s.busy());
  EXPECT_FALSE(s.loginMessage());
  EXPECT_EQ(s.wechatState(), WechatState::loading);
  EXPECT_FALSE(s.wechatQrURL());
  EXPECT_FALSE(s.sessionRevoked());
  EXPECT_TRUE(s.devices().empty());
  EXPECT_EQ(s.deviceLimit(), 5);
  EXPECT_FALSE(s.devicesLoading() || s.devicesFailed() || s.emailCodeSent() || s.globalSuccess() ||
               s.oauthInProgress() || s.accountBusy() || s.rebindSucceeded());
  EXPECT_FALSE(s.revokingDeviceID() || s.accountMessage() || s.rebindDevCode());
  EXPECT_EQ(s.rebindCountdown(), 0);
  EXPECT_FALSE(s.isSignedIn());

  // Loading needs no call: the kept profile is already there when the session has been
  // constructed.
  SessionRig kept(profileOf("138****0000", "Ann"));
  ASSERT_TRUE(kept.session->account());
  EXPECT_EQ(kept.session->account()->nickname, QStringLiteral("Ann"));
  EXPECT_TRUE(kept.session->isSignedIn());
  // Having an account and being signed in are separate questions. A profile whose first field is
  // empty is loaded, yet `isSignedIn()` stays false.
  SessionRig anonymous(profileOf(""));
  EXPECT_TRUE(anonymous.session->account());
  EXPECT_FALSE(anonymous.session->isSignedIn());
}

// How a code send's answer starts the countdown: at least 60 after a success, the server's wait
// (at least 1) when too frequent.
TEST(AccountSession, CodeSendAnswersStartTheCountdown) {
  struct Case {
    KVAccountResult<KVSmsSendResult> answer;
    int countdown;
    std::optional<KVSessionMessage> message;
  };
  // The floor of 60 applies to a success only: a granted wait of 30 becomes 60 and 90 stays 90. A
  // refusal keeps its own number, so 45 stays 45, and only 0 is raised, to 1.
  const std::vector<Case> cases = {
      {KVSmsSendResult{30, QStringLiteral("123456")}, 60, std::nullopt},
      {KVSmsSendResult{90, std::nullopt}, 90, std::nullopt},
      {std::unexpected(KVAccountError::smsTooFrequent(0)), 1, failure("desktop.session.errTooFrequent")},
      {std::unexpected(KVAccountError::smsTooFrequent(45)), 45, failure("desktop.session.errTooFrequent")},
  };
  // Each case needs its own rig, because a countdown left running by one case would make the next
  // send a no-op.
  for (const Case& c : cases) {
    SessionRig rig;
    rig.fake.sendSms.answer = c.answer;
    test::finish(rig.session->sendLoginCode(QStringLiteral("13800000000"), QString()));
    EXPECT_EQ(rig.session->smsCountdown(), c.countdown);
    EXPECT_EQ(rig.session->loginMessage(), c.message);
    EXPECT_FALSE(rig.session->busy());
    // A refusal has no `devCode` to compare with, so the check runs for the two successes; the
    // second of them expects none.
    if (c.answer) {
      EXPECT_EQ(rig.session->devCode(), c.answer->devCode);
    }
    // The two dashes stand for the absent captcha id and typed answer. Comparing the whole log
    // also proves that no captcha was fetched along the way.
    EXPECT_EQ(rig.fake.log, std::vector<std::string>{"sendSms 13800000000 - -"});
  }
}

TEST(AccountSession, ACountdownTicksDownOnceASecondWithOneTaskAfterARestart) {
  SessionRig rig;
  rig.fake.sendSms.answer = std::unexpected(KVAccountError::smsTooFrequent(3));
  std::vector<int> seen;
  // Recording on the signal catches each value as it is announced, so a skipped, repeated or
  // negative value would show in the list.
  QObject::connect(rig.session.get(), &KVAccountSessionModel::smsCountdownChanged,
                   [&] { seen.push_back(rig.session->smsCountdown()); });
  test::finish(rig.session->sendLoginCode(QStringLiteral("13800000000"), QString()));
  // Five seconds for a countdown of three: the two spare steps would expose a task that ticks on
  // past 0.
  for (int i = 0; i < 5; ++i) rig.fake.clock.advance(1s);
  EXPECT_EQ(seen, (std::vector<int>{3, 2, 1, 0}));
  // The ticking task must end by itself at 0 and leave no timer behind.
  EXPECT_EQ(rig.fake.clock.pendingCount(), 0u);

  // A restart while one runs: the old task stops, the new value ticks once a second.
  seen.clear();
  rig.fake.sendSms.answer = std::unexpected(KVAccountError::smsTooFrequent(5));
  test::finish(rig.session->sendLoginCode(QStringLiteral("13800000000"), QString()));
  // One and a half seconds contain one whole tick, so 5 becomes 4; the half second must not count.
  rig.fake.clock.advance(1500ms);
  EXPECT_EQ(rig.session->smsCountdown(), 4);
  rig.fake.clock.advance(3500ms);  // past the countdown's end, so sends are allowed again
  rig.fake.sendSms.answer = std::unexpected(KVAccountError::smsTooFrequent(3));
  // The send is not waited for: the lines below rely on its answer having been handled by the time
  // the call returns.
  rig.session->sendLoginCode(QStringLiteral("13800000000"), QString());
  EXPECT_EQ(rig.session->smsCountdown(), 3);
  // One pending timer means one ticking task. With two, the next second would take 3 down to 1
  // instead of 2.
  EXPECT_EQ(rig.fake.clock.pendingCount(), 1u);
  rig.fake.clock.advance(1s);
  EXPECT_EQ(rig.session->smsCountdown(), 2);
  EXPECT_EQ(rig.fake.clock.pendingCount(), 1u);
}

TEST(AccountSession, PhoneCodeGuardsSendNothingAndACaptchaDemandFetchesOneBeforeBusyClears) {
  SessionRig rig;
  rig.fake.sendSms.answer = KVSmsSendResult{60, std::nullopt};
  test::finish(rig.session->sendLoginCode(QStringLiteral("13800000000"), QString()));
  // 60 minus 55 leaves 5, so the next send falls inside the running countdown.
  rig.fake.clock.advance(55s);
  ASSERT_EQ(rig.session->smsCountdown(), 5);
  test::finish(rig.session->sendLoginCode(QStringLiteral("13800000000"), QString()));
  // Still the single call from the first send: a running countdown makes `sendLoginCode` return
  // without asking the server.
  EXPECT_EQ(rig.fake.sendSms.calls, 1);
  // Uses up the last five seconds, since the sends below would otherwise be stopped by the
  // countdown and not by `busy`.
  rig.fake.clock.advance(5s);

  // Busy: a slow send, then a second call while it runs.
  rig.fake.sendSms.answer = std::unexpected(KVAccountError::of(Kind::captchaRequired));
  // The send and the captcha fetch run one after the other, so with these delays the send fails at
  // 100 ms and the captcha arrives at 300 ms. The gap between them is where the session must still
  // report busy.
  rig.fake.sendSms.delay = 100ms;
  rig.fake.captcha.answer = KVCaptchaChallenge{QStringLiteral("c-1"), QStringLiteral("data:image/png;base64,AA==")};
  rig.fake.captcha.delay = 200ms;
  auto first = rig.session->sendLoginCode(QStringLiteral("13700000000"), QString());
  EXPECT_TRUE(rig.session->busy());
  rig.session->sendLoginCode(QStringLiteral("13700000000"), QString());
  // The earlier send plus the slow one now running; the overlapping call added nothing.
  EXPECT_EQ(rig.fake.sendSms.calls, 2);
  rig.fake.clock.advance(100ms);
  // The send has failed; the captcha is on its way and the session is still busy.
  EXPECT_TRUE(rig.session->busy());
  EXPECT_FALSE(rig.session->captcha());
  // The message is held back until the captcha has arrived, so the user is not told to solve a
  // captcha that is not on screen yet.
  EXPECT_FALSE(rig.session->loginMessage());
  rig.fake.clock.advance(200ms);
  EXPECT_FALSE(rig.session->busy());
  ASSERT_TRUE(rig.session->captcha());
  EXPECT_EQ(rig.session->captcha()->captchaId, QStringLiteral("c-1"));
  // A demand for a captcha shows a fixed text of the session, unlike the wrong answer below, which
  // shows the error's own message.
  EXPECT_EQ(rig.session->loginMessage(), failure("desktop.session.errCaptchaFirst"));

  // The captcha's id and the typed answer go with the next send; a wrong one brings a new captcha
  // and the error's own text.
  rig.fake.sendSms.delay = 0ms;
  rig.fake.captcha.delay = 0ms;
  rig.fake.sendSms.answer = std::unexpected(KVAccountError::of(Kind::captchaWrong));
  rig.fake.captcha.answer = KVCaptchaChallenge{QStringLiteral("c-2"), QStringLiteral("data:image/png;base64,AA==")};
  test::finish(rig.session->sendLoginCode(QStringLiteral("13700000000"), QStringLiteral("ab12")));
  // Read from the end, the log gives the order: the send goes out with the id held at that moment,
  // `c-1`, and then the replacement is fetched.
  EXPECT_EQ(rig.fake.log.back(), "captcha");
  EXPECT_EQ(rig.fake.log[rig.fake.log.size() - 2], "sendSms 13700000000 c-1 ab12");
  EXPECT_EQ(rig.session->captcha()->captchaId, QStringLiteral("c-2"));
  EXPECT_EQ(rig.session->loginMessage(), (KVSessionMessage{KVAccountError::of(Kind::captchaWrong).message(), false}));
  // A captcha refusal starts no countdown, so the user can try again at once with the new picture.
  EXPECT_EQ(rig.session->smsCountdown(), 0);

  // A failed captcha fetch keeps the old captcha and shows the error.
  rig.fake.captcha.answer = std::unexpected(KVAccountError::network(QStringLiteral("offline")));
  test::finish(rig.session->refreshCaptcha());
  EXPECT_EQ(rig.session->captcha()->captchaId, QStringLiteral("c-2"));
  EXPECT_EQ(rig.session->loginMessage(),
            (KVSessionMessage{KVAccountError::network(QStringLiteral("offline")).message(), false}));
}

TEST(AccountSession, PhoneSignInStoresAndKeepsTheProfileAndFailuresKeepTheCodeState) {
  SessionRig rig;
  rig.fake.sendSms.answer = KVSmsSendResult{60, QStringLiteral("246810")};
  rig.fake.captcha.answer = KVCaptchaChallenge{QStringLiteral("c-1"), QString()};
  // The captcha and the code send come first so that captcha, countdown and dev code all hold
  // values. Without them the checks on what a failed login keeps and a successful one clears would
  // pass on an untouched session.
  test::finish(rig.session->refreshCaptcha());
  test::finish(rig.session->sendLoginCode(QStringLiteral("13800000000"), QStringLiteral("x")));

  rig.fake.login.answer = std::unexpected(KVAccountError::of(Kind::codeWrongOrExpired));
  test::finish(rig.session->login(QStringLiteral("13800000000"), QStringLiteral("000000")));
  EXPECT_EQ(rig.session->loginMessage(),
            (KVSessionMessage{KVAccountError::of(Kind::codeWrongOrExpired).message(), false}));
  // Exactly 60, because virtual time has not moved. A mistyped code leaves the countdown, captcha
  // and dev code alone, so the same SMS can be used for another try.
  EXPECT_EQ(rig.session->smsCountdown(), 60);
  EXPECT_TRUE(rig.session->captcha());
  EXPECT_EQ(rig.session->devCode(), QStringLiteral("246810"));
  EXPECT_FALSE(rig.session->busy());

  rig.fake.login.answer = KVLoggedInUser{1, QStringLiteral("138****0000"), {}, {}};
  // The login answer carries no nickname; the stored profile comes from the entitlement request
  // that follows it. Its 50 ms delay keeps the session busy long enough for the second `login` to
  // run into it.
  rig.fake.entitlement.answer = profileOf("138****0000", "Ann");
  rig.fake.entitlement.delay = 50ms;
  auto signingIn = rig.session->login(QStringLiteral("13800000000"), QStringLiteral("246810"));
  rig.session->login(QStringLiteral("13800000000"), QStringLiteral("246810"));
  EXPECT_EQ(rig.fake.login.calls, 2);  // the second call met `busy`
  rig.fake.clock.advance(50ms);
  EXPECT_EQ(rig.session->account(), profileOf("138****0000", "Ann"));
  // The same profile must reach both the session and the store, or the next start would load
  // something different from what the user saw.
  EXPECT_EQ(rig.keptProfile(), profileOf("138****0000", "Ann"));
  // Cleared by the sign-in, as only 50 ms of the 60 seconds have passed. The pending count of 0
  // further down shows that the ticking task was stopped too, not just its number reset.
  EXPECT_EQ(rig.session->smsCountdown(), 0);
  EXPECT_FALSE(rig.session->captcha());
  EXPECT_FALSE(rig.session->devCode());
  EXPECT_EQ(rig.session->loginMessage(), (KVSessionMessage{text("desktop.session.loginSuccessPro"), true}));
  EXPECT_FALSE(rig.session->busy());
  EXPECT_EQ(rig.fake.clock.pendingCount(), 0u);
}

TEST(AccountSession, WechatPollsEveryOneAndAHalfSecondsUntilExpiredOrSignedIn) {
  SessionRig rig;
  rig.fake.wechatQrcode.answer = std::unexpected(KVAccountError::of(Kind::wechatUnavailable));
  rig.session->startWechatLogin();
  EXPECT_EQ(rig.session->wechatState(), WechatState::unavailable);

  rig.fake.wechatQrcode.answer =
      KVWechatQrCode{QStringLiteral("t-1"), QStringLiteral("https://qr.example/t-1.png"), 300};
  rig.fake.wechatCheck.answer = KVWechatCheckResult{KVWechatCheckResult::Pending{}};
  // Recording starts after the unavailable attempt, so the list begins with the second start going
  // back to loading.
  std::vector<WechatState> states;
  QObject::connect(rig.session.get(), &KVAccountSessionModel::wechatStateChanged,
                   [&] { states.push_back(rig.session->wechatState()); });
  rig.session->startWechatLogin();
  EXPECT_EQ(rig.session->wechatQrURL(), QUrl(QStringLiteral("https://qr.example/t-1.png")));
  // The wait comes before the first check, not after it: nothing is asked at 1499 ms, and the
  // first poll goes out at 1500 ms.
  rig.fake.clock.advance(1499ms);
  EXPECT_EQ(rig.fake.wechatCheck.calls, 0);
  rig.fake.clock.advance(1ms);
  EXPECT_EQ(rig.fake.wechatCheck.calls, 1);
  rig.fake.wechatCheck.answer = KVWechatCheckResult{KVWechatCheckResult::Scanned{}};
  rig.fake.clock.advance(1500ms);
  rig.fake.wechatCheck.answer = std::unexpected(KVAccountError::network(QStringLiteral("offline")));
  rig.fake.clock.advance(1500ms);  // swallowed; polling goes on
  rig.fake.wechatCheck.answer = KVWechatCheckResult{KVWechatCheckResult::Pending{}};
  rig.fake.clock.advance(1500ms);
  // The polls ran at 1.5, 3, 4.5 and 6 seconds; the failed third one neither stopped nor shifted
  // the rhythm.
  EXPECT_EQ(rig.fake.wechatCheck.calls, 4);
  // Four polls give only two further changes. The first finds the state already pending and the
  // third fails, so neither signals; the second moves to scanned, and the fourth goes back to
  // pending.
  EXPECT_EQ(states, (std::vector<WechatState>{WechatState::loading, WechatState::pending, WechatState::scanned,
                                              WechatState::pending}));
  rig.fake.wechatCheck.answer = KVWechatCheckResult{KVWechatCheckResult::Expired{}};
  rig.fake.clock.advance(1500ms);
  EXPECT_EQ(rig.session->wechatState(), WechatState::expired);
  // Ten seconds would hold six more polls, so a count still at 5 shows that expiry ended the flow.
  rig.fake.clock.advance(10s);
  EXPECT_EQ(rig.fake.wechatCheck.calls, 5);
  EXPECT_EQ(rig.fake.clock.pendingCount(), 0u);

  // A restart cancels the polling flow: only the new flow's answers show.
  rig.fake.wechatCheck.answer = KVWechatCheckResult{KVWechatCheckResult::Scanned{}};
  rig.fake.wechatCheck.delay = 1s;
  rig.session->startWechatLogin();
  // The poll leaves at 1.5 seconds and takes one more, so its answer is due at 2.5 seconds, half a
  // second after the restart below.
  rig.fake.clock.advance(2s);  // the first flow's poll is under way
  // The ticket changes with the restart, which lets the log tell the two flows apart. The odd
  // picture address does not keep the new flow from becoming pending.
  rig.fake.wechatQrcode.answer = KVWechatQrCode{QStringLiteral("t-2"), QStringLiteral("not a url %%"), 300};
  rig.fake.wechatCheck.delay = 0ms;
  rig.session->startWechatLogin();
  EXPECT_EQ(rig.session->wechatState(), WechatState::pending);
  // One second covers the old poll's answer but not the new flow's first poll, due 1.5 seconds
  // after the restart. Any change here could only come from the cancelled flow.
  rig.fake.clock.advance(1s);  // the old poll answers "scanned" and is dropped
  EXPECT_EQ(rig.session->wechatState(), WechatState::pending);
  rig.fake.wechatCheck.answer = KVWechatCheckResult{KVWechatCheckResult::Success{}};
  rig.fake.entitlement.answer = profileOf("", "Wei");
  // Completes the 1.5 seconds since the restart, so the new flow's first poll goes out now.
  rig.fake.clock.advance(500ms);
  EXPECT_EQ(rig.fake.log.back(), "wechatCheck t-2");
  EXPECT_EQ(rig.session->wechatState(), WechatState::success);
  // The success state is shown before the account appears; the account follows within the next 800
  // ms. Code that watches `wechatState` must not assume that a profile is already there.
  EXPECT_FALSE(rig.session->account());
  rig.fake.clock.advance(800ms);
  EXPECT_EQ(rig.session->account(), profileOf("", "Wei"));
  // Unlike the phone sign-in, this path leaves no success message behind.
  EXPECT_FALSE(rig.session->loginMessage());
  EXPECT_EQ(rig.fake.clock.pendingCount(), 0u);
}

TEST(AccountSession, RestoreFetchesAKeptProfileClearingItOnlyWhenTheSessionExpired) {
  SessionRig none;
  test::finish(none.session->restoreSession());
  // With no kept profile there is nothing to refresh, so start-up makes no request.
  EXPECT_EQ(none.fake.entitlement.calls, 0);

  struct Case {
    KVAccountResult<KVAccountEntitlement> answer;
    std::optional<KVAccountEntitlement> after;
  };
  // Only `unauthorized` says that the session itself has ended. Being offline or a server
  // answering 500 says nothing about it, so Ann's profile survives both, while a good answer
  // replaces it with Ann B.
  const std::vector<Case> cases = {
      {profileOf("138****0000", "Ann B"), profileOf("138****0000", "Ann B")},
      {std::unexpected(KVAccountError::of(Kind::unauthorized)), std::nullopt},
      {std::unexpected(KVAccountError::network(QStringLiteral("offline"))), profileOf("138****0000", "Ann")},
      {std::unexpected(KVAccountError::server(500, QStringLiteral("down"))), profileOf("138****0000", "Ann")},
  };
  for (const Case& c : cases) {
    SessionRig rig(profileOf("138****0000", "Ann"));
    rig.fake.entitlement.answer = c.answer;
    test::finish(rig.session->restoreSession());
    EXPECT_EQ(rig.session->account(), c.after);
    // Memory and store must agree in every case, or a cleared profile would come back at the next
    // start.
    EXPECT_EQ(rig.keptProfile(), c.after);
    // The refresh was not asked for by the user, so even its failures stay silent.
    EXPECT_FALSE(rig.session->loginMessage());
  }
}

TEST(AccountSession, SignOutClearsTheProfileCookiesTokenAndDevicesWhateverTheServerSays) {
  SessionRig rig(profileOf("138****0000", "Ann"));
  // A token has to be saved first, or finding none after the sign-out would prove nothing.
  rig.tokens.save(QStringLiteral("st-1"));
  // The request fails, yet everything local must still go: signing out must not depend on being
  // online.
  rig.fake.logout.answer = std::unexpected(KVAccountError::network(QStringLiteral("offline")));
  test::finish(rig.session->logout());
  EXPECT_EQ(rig.fake.logout.calls, 1);
  EXPECT_FALSE(rig.session->account());
  EXPECT_FALSE(rig.keptProfile());
  EXPECT_EQ(rig.cookieClears, 1);
  EXPECT_FALSE(rig.tokens.token());
  EXPECT_FALSE(rig.session->emailCodeSent() || rig.session->globalSuccess());
}

TEST(AccountSession, ARevokedSessionClearsTheSignedInStateOnlyWhenSomeoneIsSignedIn) {
  // Two ways of not being signed in: no profile at all, and a profile whose first field is only
  // blanks, which has to count as empty.
  for (const auto& kept : {std::optional<KVAccountEntitlement>(), std::optional(profileOf("  "))}) {
    SessionRig rig(kept);
    int changes = 0;
    QObject::connect(rig.session.get(), &KVAccountSession::changed, [&] { ++changes; });
    NotificationHub::shared().post(QString::fromLatin1(kSessionRevoked));
    // Gives a queued notification the chance to arrive; without this turn of the event loop the
    // checks below could pass before the handler had run.
    QCoreApplication::processEvents();
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(rig.session->sessionRevoked());
    EXPECT_EQ(rig.session->account(), kept);
  }

  SessionRig rig(profileOf("138****0000", "Ann"));
  rig.tokens.save(QStringLiteral("st-1"));
  // A refused send sets both a message and a countdown, so one call prepares something the handler
  // must clear and something it must keep.
  rig.fake.sendSms.answer = std::unexpected(KVAccountError::smsTooFrequent(30));
  test::finish(rig.session->sendLoginCode(QStringLiteral("13800000000"), QString()));
  int changes = 0;
  // Connected after the send, so the count holds only changes made from the revocation on.
  QObject::connect(rig.session.get(), &KVAccountSession::changed, [&] { ++changes; });
  // Posted from another thread, as the transport may.
  std::thread([] { NotificationHub::shared().post(QString::fromLatin1(kSessionRevoked)); }).join();
  // `join` only guarantees that the post has returned. The session may handle it later on its own
  // thread, hence a wait instead of a direct check.
  ASSERT_TRUE(test::waitUntil([&] { return rig.session->sessionRevoked(); }, 60000));
  EXPECT_FALSE(rig.session->account());
  EXPECT_FALSE(rig.keptProfile());
  EXPECT_FALSE(rig.session->loginMessage());
  EXPECT_GT(changes, 0);
  // What the revoked handler leaves alone: the countdown, the token and the cookies.
  EXPECT_EQ(rig.session->smsCountdown(), 30);
  // This is where revocation differs from `logout`, which drops the token and clears the cookies.
  EXPECT_EQ(rig.tokens.token(), QStringLiteral("st-1"));
  EXPECT_EQ(rig.cookieClears, 0);
  // The flag stays set until it is cleared explicitly, so the notice can be shown for as long as
  // it is needed.
  rig.session->clearSessionRevoked();
  EXPECT_FALSE(rig.session->sessionRevoked());
}

}  // namespace
}  // namespace kelvane
