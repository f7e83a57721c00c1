// Whole account flows of the client through the fake account service's own logic: codes with their
// wait and the flagged phone's captcha, phone, WeChat, e-mail and browser-token sign-in with the
// session cookie, profile and binding changes, devices, a kicked-out session and deletion. The log
// keeps no phone number, address, code, token or ticket.

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "account_client.h"
#include "account_client_testing.h"
#include "desktop_testing.h"
#include "fake_account_api.h"
#include "fake_api_qt.h"
#include "file_environment.h"
#include "notification_hub.h"

namespace kelvane {
namespace {

using test::FakeAccountApi;
using test::FakeResponse;
using Kind = KVAccountError::Kind;

// A namespace-scope initialiser runs before the tests do, so this registers the QCoreApplication
// environment that the Qt calls below rely on. The bool only gives the expression a place to run.
const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

// A fake server with the account service and a client over it. Each flow has its own server, and
// so its own cookies: the jar keys cookies by host, and every server here has a port of its own on
// 127.0.0.1, whose unknown session cookies the service ignores.
struct Flow {
  // The service is built over the server and reads the fixture here, so both users, the two
  // foreign devices and the flagged phone exist before any request.
  explicit Flow(FakeAccountApi::Options options = {}) : api(server, options, test::kAccountFixture) {
    // The client can only be made once the server knows its address. The two identity values come
    // back in the tests: the install id in the profile request's query, the device name in the
    // device list.
    client =
        test::clientAt(QUrl(QString::fromStdString(server.baseUrl())),
                       {[] { return QStringLiteral("install-flow"); }, [] { return QStringLiteral("Build box"); }});
  }

  // Phone sign-in through the service's code.
  KVAccountResult<KVLoggedInUser> signIn(const QString& phone) {
    // No captcha is passed, so this works for unflagged phones only; a refused request is handed
    // on as the sign-in's own error.
    auto sent = test::finish(client.sendSms(phone, {}, {}));
    if (!sent) return std::unexpected(sent.error());
    // The code is read from the service itself, so the helper does not depend on the reply
    // carrying devCode.
    const auto code = api.lastCode(phone.toStdString());
    // An accepted request without a stored code becomes an error result, so the empty optional is
    // never dereferenced.
    if (!code) return std::unexpected(KVAccountError::network(QStringLiteral("no code")));
    return test::finish(client.login(phone, QString::fromStdString(*code)));
  }

  // Members are built in declaration order and destroyed in reverse: the service needs the server,
  // so the server stays first.
  test::FakeApiServer server;
  FakeAccountApi api;
  KVAccountClient client;
};

TEST(AccountFlows, CodesWaitBetweenRequestsAndAFlaggedPhoneNeedsTheCaptcha) {
  Flow flow({true, true, 60});
  const auto first = test::finish(flow.client.sendSms(QStringLiteral("13800000000"), {}, {}));
  ASSERT_TRUE(first) << first.error().message().toStdString();
  EXPECT_EQ(first->retryAfter, 60);
  ASSERT_TRUE(first->devCode);
  // The right side is an optional, so the comparison also fails when the service holds no code for
  // this phone.
  EXPECT_EQ(first->devCode->toStdString(), flow.api.lastCode("13800000000"));
  EXPECT_EQ(first->devCode->size(), 6);
  const auto again = test::finish(flow.client.sendSms(QStringLiteral("13800000000"), {}, {}));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, Kind::smsTooFrequent);
  // Only a range can be checked, as the remaining wait shrinks with the time between the two
  // requests. A refusal with 0 left would contradict itself.
  EXPECT_GT(again.error().retryAfter, 0);
  EXPECT_LE(again.error().retryAfter, 60);

  const auto invalid = test::finish(flow.client.sendSms(QStringLiteral("138"), {}, {}));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().kind, Kind::invalidPhone);

  // The one number in the fixture's flagged_phones. Without a captcha it is refused with a kind of
  // its own, which tells the caller to fetch a challenge.
  const QString flagged = QStringLiteral("13700000000");
  auto missing = test::finish(flow.client.sendSms(flagged, {}, {}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Kind::captchaRequired);
  auto challenge = test::finish(flow.client.captcha());
  ASSERT_TRUE(challenge);
  EXPECT_TRUE(challenge->imageDataURL.startsWith(QStringLiteral("data:image/png;base64,")));
  // Everything after the first comma is the base64 payload. Decoded, it must open with the
  // eight-byte PNG signature, so the data URL's declared type is checked against the real bytes.
  const QByteArray png = QByteArray::fromBase64(challenge->imageDataURL.section(QLatin1Char(','), 1).toLatin1());
  EXPECT_TRUE(png.startsWith("\x89PNG\r\n\x1a\n"));
  auto wrong = test::finish(flow.client.sendSms(flagged, challenge->captchaId, QStringLiteral("????")));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, Kind::captchaWrong);
  // A captcha answers once: the next request needs a new one.
  challenge = test::finish(flow.client.captcha());
  ASSERT_TRUE(challenge);
  // The answer is asked of the service, since the client only receives it as a picture.
  const auto answer = flow.api.captchaAnswer(challenge->captchaId.toStdString());
  ASSERT_TRUE(answer);
  // Neither refusal above started the wait for this number; otherwise this request would end in
  // smsTooFrequent even with the right answer.
  auto right = test::finish(flow.client.sendSms(flagged, challenge->captchaId, QString::fromStdString(*answer)));
  EXPECT_TRUE(right) << right.error().message().toStdString();
}

TEST(AccountFlows, PhoneSignInSetsTheSessionCookieAndTheProfileFollowsIt) {
  Flow flow;
  // Before any sign-in there is no session, and the profile request must say so with the same kind
  // that is checked again after logout.
  EXPECT_EQ(test::finish(flow.client.me()).error().kind, Kind::unauthorized);
  // Seven characters, while issued codes have six, so this can never match by chance.
  auto wrongCode = test::finish(flow.client.login(QStringLiteral("13800000000"), QStringLiteral("000000x")));
  ASSERT_FALSE(wrongCode);
  EXPECT_EQ(wrongCode.error().kind, Kind::codeWrongOrExpired);
  const auto user = flow.signIn(QStringLiteral("13800000000"));
  ASSERT_TRUE(user) << user.error().message().toStdString();
  // The mask keeps the first three and last four digits: 13800000000 becomes 138****0000. The
  // nickname comes from the fixture, which gives this user no avatar.
  EXPECT_EQ(*user, (KVLoggedInUser{1, QStringLiteral("138****0000"), QStringLiteral("Ann"), std::nullopt}));
  const auto me = test::finish(flow.client.me());
  ASSERT_TRUE(me) << me.error().message().toStdString();
  EXPECT_EQ(*me, *user);
  // The session travels as a cookie kept by the client: me() takes no token, yet its request
  // carries the header.
  EXPECT_TRUE(flow.server.requests().back().hasHeader("Cookie"));
  // The profile with the install id carries the service's unread count, which is handed on.
  flow.api.setUnread(5);
  QList<QVariant> counts;
  QObject context;
  // Observed before the profile is fetched, so the announcement of the count cannot be missed.
  NotificationHub::shared().observe(QString::fromLatin1(kUnreadCountFetched), &context,
                                    [&counts](const QVariant& payload) { counts << payload; });
  const auto profile = test::finish(flow.client.entitlement());
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->phoneMask, QStringLiteral("a***@example.com"));  // the e-mail mask wins
  // The count reaches observers apart from the profile result and may arrive after it, hence the
  // wait.
  ASSERT_TRUE(test::waitUntil([&counts] { return !counts.isEmpty(); }, 60000));
  EXPECT_EQ(counts.front().toMap().value(QStringLiteral("count")).toLongLong(), 5);
  EXPECT_EQ(flow.server.requests().back().target, "/api/auth/me?install_id=install-flow");
  // The code is used up.
  EXPECT_FALSE(test::finish(flow.client.login(QStringLiteral("13800000000"),
                                              QString::fromStdString(flow.api.lastCode("13800000000").value_or("")))));

  ASSERT_TRUE(test::finish(flow.client.logout()));
  // The service's own count shows that logout ended the session there and did not merely drop the
  // client's cookie.
  EXPECT_EQ(flow.api.sessionCount(), 0u);
  EXPECT_EQ(test::finish(flow.client.me()).error().kind, Kind::unauthorized);
}

TEST(AccountFlows, WechatTicketMovesFromPendingThroughScannedToSuccess) {
  Flow flow;
  const auto code = test::finish(flow.client.wechatQrcode());
  ASSERT_TRUE(code) << code.error().message().toStdString();
  EXPECT_EQ(code->expiresIn, 300);
  const std::string prefix = flow.server.baseUrl() + "/_fake/wechat/";
  // rfind with position 0 can only match at the start, so 0 means that the URL begins with the
  // prefix.
  EXPECT_EQ(code->qrCodeURL.toStdString().rfind(prefix, 0), 0u) << code->qrCodeURL.toStdString();
  // Each call polls the service anew with the same ticket, so the expectations below follow its
  // state step by step.
  auto state = [&] { return test::finish(flow.client.wechatCheck(code->ticket)); };
  EXPECT_EQ(state(), (KVWechatCheckResult{KVWechatCheckResult::Pending{}}));
  ASSERT_TRUE(flow.api.moveWechat(code->ticket.toStdString(), "scan"));
  EXPECT_EQ(state(), (KVWechatCheckResult{KVWechatCheckResult::Scanned{}}));
  // Confirming names the user who signs in. User 2 has neither nickname nor avatar in the fixture,
  // hence the two empty fields in the result.
  ASSERT_TRUE(flow.api.moveWechat(code->ticket.toStdString(), "confirm", 2));
  EXPECT_EQ(state(), (KVWechatCheckResult{KVWechatCheckResult::Success{
                         {2, QStringLiteral("139****0000"), std::nullopt, std::nullopt}, 2}}));
  // Signed in: the profile answers, and the ticket is used up.
  const auto profile = test::finish(flow.client.entitlement());
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->wechatBound, true);
  // Success is reported once; polling the same ticket again gives Expired as a state, not as an
  // error.
  EXPECT_EQ(state(), (KVWechatCheckResult{KVWechatCheckResult::Expired{}}));
  EXPECT_FALSE(flow.api.moveWechat("no-such-ticket", "scan"));

  // Options are fixed when a Flow is built, so the service without WeChat needs a second one.
  Flow off({false, false, 60});
  EXPECT_EQ(test::finish(off.client.wechatQrcode()).error().kind, Kind::wechatUnavailable);
}

TEST(AccountFlows, EmailAndBrowserSignInReturnTheSessionToken) {
  Flow flow;
  ASSERT_TRUE(test::finish(flow.client.sendEmailCode(QStringLiteral("ann@example.com"))));
  const auto code = flow.api.lastCode("ann@example.com");
  ASSERT_TRUE(code);
  const auto signedIn =
      test::finish(flow.client.emailLogin(QStringLiteral("ann@example.com"), QString::fromStdString(*code)));
  ASSERT_TRUE(signedIn) << signedIn.error().message().toStdString();
  EXPECT_TRUE(signedIn->sessionToken.startsWith(QStringLiteral("st-")));
  // An e-mail mask keeps the first letter and the domain and puts three stars for the rest,
  // whatever its length: ann gives a***, bo gives b***.
  EXPECT_EQ(signedIn->user.phoneMask, QStringLiteral("a***@example.com"));

  const auto [authCode, verifier] = flow.api.issueDesktopCode(2);
  // The code is genuine and only the verifier is wrong, which is reported with the same kind as a
  // wrong code.
  const auto wrong = test::finish(flow.client.desktopToken(QString::fromStdString(authCode), QStringLiteral("other")));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, Kind::codeWrongOrExpired);
  // A fresh pair, so the successful exchange does not depend on whether the failed one used up the
  // first code.
  const auto [again, verifierAgain] = flow.api.issueDesktopCode(2);
  const auto exchanged =
      test::finish(flow.client.desktopToken(QString::fromStdString(again), QString::fromStdString(verifierAgain)));
  ASSERT_TRUE(exchanged) << exchanged.error().message().toStdString();
  EXPECT_EQ(exchanged->user.id, 2);
  EXPECT_EQ(exchanged->user.phoneMask, QStringLiteral("b***@example.com"));
  EXPECT_FALSE(exchanged->sessionToken.isEmpty());
}

TEST(AccountFlows, ProfileChangesMakeTwoRequestsAndReturnTheFetchedProfile) {
  Flow flow;
  ASSERT_TRUE(flow.signIn(QStringLiteral("13800000000")));
  flow.api.setUnread(4);
  // The number of requests so far is also the index of the next one: requests[before] is the
  // change and requests[before + 1] the fetch after it.
  std::size_t before = flow.server.requests().size();
  const auto renamed = test::finish(flow.client.updateNickname(QStringLiteral("Annie")));
  ASSERT_TRUE(renamed) << renamed.error().message().toStdString();
  EXPECT_EQ(renamed->nickname, QStringLiteral("Annie"));
  EXPECT_EQ(flow.api.nicknameOf(1), "Annie");
  auto requests = flow.server.requests();
  // This must stop the test on a mismatch, since the lines below index both entries.
  ASSERT_EQ(requests.size(), before + 2);
  EXPECT_EQ(requests[before].path, "/api/account/profile");
  EXPECT_EQ(requests[before + 1].target, "/api/auth/me?install_id=install-flow");

  const auto avatar = test::finish(flow.client.setAvatar(3));
  ASSERT_TRUE(avatar);
  EXPECT_EQ(avatar->avatar, QStringLiteral("/avatars/avatar-3.webp"));
  // The service refuses number 26, and its status and message reach the caller unchanged.
  EXPECT_EQ(test::finish(flow.client.setAvatar(26)).error(),
            KVAccountError::server(400, QStringLiteral("头像编号无效")));

  // Binding a phone that another account holds, then a free one.
  ASSERT_TRUE(test::finish(flow.client.sendChangePhoneSms(QStringLiteral("13900000000"))));
  // The code is the right one, so the refusal can only come from the number, which user 2 holds.
  // Sending a code to it was still accepted.
  const auto taken = test::finish(flow.client.changePhone(
      QStringLiteral("13900000000"), QString::fromStdString(flow.api.lastCode("13900000000").value_or(""))));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().kind, Kind::identifierTaken);
  ASSERT_TRUE(test::finish(flow.client.sendChangePhoneSms(QStringLiteral("13600000000"))));
  const auto bad = test::finish(flow.client.changePhone(QStringLiteral("13600000000"), QStringLiteral("x")));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, Kind::codeWrongOrExpired);
  // No new code was requested after the wrong attempt: a refused code leaves the issued one
  // usable.
  const auto bound = test::finish(flow.client.changePhone(
      QStringLiteral("13600000000"), QString::fromStdString(flow.api.lastCode("13600000000").value_or(""))));
  ASSERT_TRUE(bound) << bound.error().message().toStdString();
  EXPECT_EQ(flow.api.phoneOf(1), "13600000000");

  ASSERT_TRUE(test::finish(flow.client.sendChangeEmailCode(QStringLiteral("new@example.com"))));
  const auto emailed = test::finish(flow.client.changeEmail(
      QStringLiteral("new@example.com"), QString::fromStdString(flow.api.lastCode("new@example.com").value_or(""))));
  ASSERT_TRUE(emailed);
  EXPECT_EQ(emailed->phoneMask, QStringLiteral("n***@example.com"));

  // The change is made, the fetch after it fails: the operation gives the fetch's error.
  flow.api.force("/api/auth/me", FakeResponse::json("", 401));
  before = flow.server.requests().size();
  const auto unfetched = test::finish(flow.client.updateNickname(QStringLiteral("Zed")));
  ASSERT_FALSE(unfetched);
  EXPECT_EQ(unfetched.error().kind, Kind::unauthorized);
  EXPECT_EQ(flow.server.requests().size(), before + 2);
  // The new name is stored although the caller got an error, so an error from a profile change
  // does not prove that nothing changed.
  EXPECT_EQ(flow.api.nicknameOf(1), "Zed");
  flow.api.restore("/api/auth/me");
  // A refused change fetches nothing.
  before = flow.server.requests().size();
  // Two spaces count as an empty nickname. The single request below shows that the refusal ends
  // the operation before the fetch.
  EXPECT_EQ(test::finish(flow.client.updateNickname(QStringLiteral("  "))).error(),
            KVAccountError::server(400, QStringLiteral("昵称不能为空")));
  EXPECT_EQ(flow.server.requests().size(), before + 1);
}

TEST(AccountFlows, DevicesListTheSignedInOnesAndARevokedDeviceIsKickedOut) {
  Flow flow;
  EXPECT_EQ(test::finish(flow.client.consoleDevices()).error().kind, Kind::unauthorized);
  ASSERT_TRUE(flow.signIn(QStringLiteral("13800000000")));
  const auto list = test::finish(flow.client.consoleDevices());
  ASSERT_TRUE(list) << list.error().message().toStdString();
  EXPECT_EQ(list->maxDevices, 3);
  // The fixture's two devices plus the one this sign-in added, which carries the client's device
  // name and is the only current one.
  ASSERT_EQ(list->devices.size(), 3u);
  EXPECT_EQ(list->devices[0].platform, QStringLiteral("macos-arm64"));
  EXPECT_EQ(list->devices[1].platform, QStringLiteral("windows-x64"));
  EXPECT_EQ(list->devices[2].platform, QStringLiteral("linux-x64"));
  EXPECT_EQ(list->devices[2].deviceName, QStringLiteral("Build box"));
  EXPECT_EQ((std::vector<bool>{list->devices[0].isCurrent, list->devices[1].isCurrent, list->devices[2].isCurrent}),
            (std::vector<bool>{false, false, true}));
  ASSERT_TRUE(test::finish(flow.client.revokeDevice(12)));
  // The third id is assigned by the service at sign-in, so it is taken from the list instead of
  // being written out.
  EXPECT_EQ(flow.api.deviceIds(1), (std::vector<long long>{11, list->devices[2].id}));
  EXPECT_EQ(test::finish(flow.client.revokeDevice(-3)).error().status, 404);

  // Another device ends this session: the next request is told so, once, and the transport
  // announces it; after that the session is simply gone.
  int revokedPosts = 0;
  QObject context;
  NotificationHub::shared().observe(QString::fromLatin1(kSessionRevoked), &context,
                                    [&revokedPosts](const QVariant&) { ++revokedPosts; });
  // The sessions end on the service only; the client still sends its cookie, which is how the next
  // request learns of it.
  flow.api.revokeSessions(1);
  const auto kicked = test::finish(flow.client.me());
  ASSERT_FALSE(kicked);
  // The error kind is the same as for a missing session. What sets a revoked one apart is the post
  // through the hub.
  EXPECT_EQ(kicked.error().kind, Kind::unauthorized);
  ASSERT_TRUE(test::waitUntil([&] { return revokedPosts == 1; }, 60000));
  EXPECT_EQ(test::finish(flow.client.me()).error().kind, Kind::unauthorized);
  // The second refusal must not announce anything again, or observers would handle one revocation
  // twice.
  EXPECT_EQ(revokedPosts, 1);
}

TEST(AccountFlows, DeletionRemovesTheAccountAndItsSessions) {
  Flow flow;
  ASSERT_TRUE(flow.signIn(QStringLiteral("13900000000")));
  ASSERT_TRUE(test::finish(flow.client.deleteAccount()));
  EXPECT_FALSE(flow.api.hasUser(2));
  // Deleting user 2 must leave the other account alone.
  EXPECT_TRUE(flow.api.hasUser(1));
  EXPECT_EQ(test::finish(flow.client.me()).error().kind, Kind::unauthorized);
  // The session went with the account, so a repeated deletion is refused as unauthorized.
  EXPECT_EQ(test::finish(flow.client.deleteAccount()).error().kind, Kind::unauthorized);
}

TEST(AccountFlows, TheLogHoldsPathsAndStatusesButNoIdentifiersCodesOrTickets) {
  Flow flow({true, true, 60});
  ASSERT_TRUE(test::finish(flow.client.sendSms(QStringLiteral("13800000000"), {}, {})));
  const std::string code = flow.api.lastCode("13800000000").value_or("");
  ASSERT_EQ(code.size(), 6u);
  ASSERT_TRUE(test::finish(flow.client.login(QStringLiteral("13800000000"), QString::fromStdString(code))));
  // A ticket the service never issued still gives a state, not an error. Both tickets here share
  // the prefix searched for below.
  EXPECT_TRUE(test::finish(flow.client.wechatCheck(QStringLiteral("ticket-secret-1"))));
  // From here the check answers 500, so that a failed request is logged too.
  flow.api.setMode("/api/auth/wechat/check", "status=500");
  EXPECT_FALSE(test::finish(flow.client.wechatCheck(QStringLiteral("ticket-secret-2"))));
  EXPECT_FALSE(test::finish(flow.client.sendSms(QStringLiteral("13800000000"), {}, {})));  // the wait
  EXPECT_FALSE(test::finish(flow.client.login(QStringLiteral("13800000000"), QStringLiteral("999999x"))));
  ASSERT_TRUE(test::finish(flow.client.sendEmailCode(QStringLiteral("ann@example.com"))));
  const auto signedIn = test::finish(flow.client.emailLogin(
      QStringLiteral("ann@example.com"), QString::fromStdString(flow.api.lastCode("ann@example.com").value_or(""))));
  ASSERT_TRUE(signedIn);
  // An empty string is found in any text, so the search below needs a real token; the length check
  // on the code serves the same end.
  ASSERT_FALSE(signedIn->sessionToken.isEmpty());
  const QString log = test::loggedText(test::programHome());
  // The logged path has no /api prefix, and the arrow follows it directly, so the query with the
  // ticket is left out.
  EXPECT_TRUE(log.contains(QStringLiteral("GET /auth/wechat/check → 500"))) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("POST /auth/login → 401")));
  for (const QString& secret :
       {QStringLiteral("13800000000"), QStringLiteral("ann@example.com"), QString::fromStdString(code),
        QStringLiteral("999999x"), QStringLiteral("ticket-secret"), QStringLiteral("install-flow"),
        signedIn->sessionToken})
    EXPECT_FALSE(log.contains(secret)) << secret.toStdString();
}

TEST(FakeAccountService, AFixtureThatDoesNotReadIsRefusedNamingWhatIsWrong) {
  // Each fixture is paired with the part of the message that locates the fault. A missing id, as
  // in the device case, is reported like one of the wrong type.
  const std::pair<const char*, const char*> cases[] = {
      {"[1]", "not a JSON object"},
      {R"({"users":[{"id":"1"}]})", "users[0].id is not an integer"},
      {R"({"users":[{"id":1,"devices":[{"platform":"x"}]}]})", "users[0].devices[0].id is not an integer"},
      {R"({"users":[{"id":1,"wechat_bound":"yes"}]})", "users[0].wechat_bound is not true or false"},
      {R"({"users":[{"id":1},{"id":1}]})", "users[1].id is taken twice"},
  };
  for (const auto& [fixture, why] : cases) {
    test::FakeApiServer server;
    try {
      FakeAccountApi api(server, {}, fixture);
      // Reached only if the constructor accepted the fixture.
      ADD_FAILURE() << fixture << " was read";
    } catch (const std::invalid_argument& error) {
      // Only a part is searched for, so the message may say more around it.
      EXPECT_NE(std::string(error.what()).find(why), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace kelvane
