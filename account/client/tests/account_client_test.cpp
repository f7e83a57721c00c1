// The account client against the fake API server's account service on 127.0.0.1: the exact wire of
// every operation (method, target with its query in order, the body read back by jq, headers), the
// result or error each reply gives, the unread-count hand-off, the query encoding, and whole
// sign-in, profile and device flows through the service's own logic.

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include "account_client.h"
#include "account_client_testing.h"
#include "desktop_testing.h"
#include "fake_account_api.h"
#include "fake_api_qt.h"
#include "file_environment.h"
#include "l10n.h"
#include "notification_hub.h"
#include "test_requirements.h"

namespace kelvane {
namespace {

using test::FakeAccountApi;
using test::FakeResponse;
using Kind = KVAccountError::Kind;

// The unread count is queued to QCoreApplication::instance() and dropped when there is none, so
// the tests need an application object.
const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

// The fake server with its account service, and a live client over it.
struct Service {
  // Identity functions that a test leaves empty get fixed answers, so that the expected bodies and
  // targets can be written out as literals.
  explicit Service(FakeAccountApi::Options options = {}, KVAccountIdentity identity = {})
      : api(server, options, test::kAccountFixture) {
    if (!identity.installId) identity.installId = [] { return QStringLiteral("install-1"); };
    if (!identity.deviceName) identity.deviceName = [] { return QStringLiteral("Build box"); };
    // Built last, because it needs the address of the running server and an identity with both
    // functions set.
    client = test::clientAt(QUrl(QString::fromStdString(server.baseUrl())), std::move(identity));
  }
  std::size_t requestCount() const { return server.requests().size(); }

  // The order of these members matters: `api` is constructed over `server`, and destruction runs
  // in reverse, so the server outlives both the service and the client that use it.
  test::FakeApiServer server;
  FakeAccountApi api;
  KVAccountClient client;
};

using test::jqCanonical;

std::optional<std::string> header(const test::FakeRequest& request, const char* name) {
  return test::requestHeader(request, name);
}

// A result in words, so that one table holds the outcomes of operations of every type.
QString describe(const KVCaptchaChallenge& c) { return c.captchaId + QLatin1Char(' ') + c.imageDataURL.left(22); }
// An absent code reads "none", so a reply without "dev_code" cannot be confused with one whose
// code is empty.
QString describe(const KVSmsSendResult& r) {
  return QStringLiteral("retry %1, code %2").arg(r.retryAfter).arg(r.devCode.value_or(QStringLiteral("none")));
}
// The brackets make an empty mask visible and a dash stands for an absent optional: a user with
// only id 7 reads "user 7 [] - -".
QString describe(const KVLoggedInUser& u) {
  return QStringLiteral("user %1 [%2] %3 %4")
      .arg(u.id)
      .arg(u.phoneMask, u.nickname.value_or(QStringLiteral("-")), u.avatar.value_or(QStringLiteral("-")));
}
QString describe(const KVAccountEntitlement& e) {
  // Three outcomes in one character: 1, 0 or a dash for absent. WeChat bound, Google missing and
  // GitHub not bound read "1-0".
  auto flag = [](std::optional<bool> b) { return b ? QString::number(*b) : QStringLiteral("-"); };
  return QStringLiteral("profile [%1] %2 %3 %4%5%6")
      .arg(e.phoneMask, e.nickname.value_or(QStringLiteral("-")), e.avatar.value_or(QStringLiteral("-")),
           flag(e.wechatBound), flag(e.googleBound), flag(e.githubBound));
}
// The token is bracketed because an empty one is a valid result here and has to show up as "token
// []".
QString describe(const KVDesktopAuthResult& r) {
  return QStringLiteral("token [%1] ").arg(r.sessionToken) + describe(r.user);
}
QString describe(const KVWechatQrCode& c) {
  return QStringLiteral("qr %1 %2 %3").arg(c.ticket, c.qrCodeURL).arg(c.expiresIn);
}
QString describe(const KVWechatCheckResult& r) {
  // The account id is part of the words only for a success; the other states carry nothing that is
  // compared.
  if (auto* success = std::get_if<KVWechatCheckResult::Success>(&r.state))
    return QStringLiteral("success account %1 ").arg(success->accountId) + describe(success->user);
  if (std::holds_alternative<KVWechatCheckResult::Pending>(r.state)) return QStringLiteral("pending");
  if (std::holds_alternative<KVWechatCheckResult::Scanned>(r.state)) return QStringLiteral("scanned");
  // What is neither success, pending nor scanned ends here, so a new state would also read
  // "expired" until it gets its own line.
  return QStringLiteral("expired");
}
// Rows are joined with semicolons after the limit, in the order of the list. An empty list with
// limit 5 gives "limit 5: ", with the trailing space that the expected words also have.
QString describe(const KVDeviceListResult& list) {
  QStringList rows;
  for (const KVDeviceInfo& d : list.devices)
    rows << QStringLiteral("%1 %2 %3 %4 %5")
                .arg(d.id)
                .arg(d.deviceName.value_or(QStringLiteral("-")), d.platform.value_or(QStringLiteral("-")),
                     d.lastActive ? QString::number(*d.lastActive) : QStringLiteral("-"),
                     d.isCurrent ? QStringLiteral("current") : QStringLiteral("other"));
  return QStringLiteral("limit %1: ").arg(list.maxDevices) + rows.join(QStringLiteral("; "));
}

using Outcome = KVAccountResult<QString>;

// Runs the task to its end and reduces its result to words. Errors pass through unchanged, so the
// tables can still compare their kind, wait, status and text.
template <class T>
Outcome outcome(KVAccountTask<T>&& task) {
  KVAccountResult<T> result = test::finish(std::move(task));
  if (!result) return std::unexpected(result.error());
  // Has to be `if constexpr`: a void result has no value to dereference, and the other branch
  // would not compile for it.
  if constexpr (std::is_void_v<T>)
    return QStringLiteral("done");
  else
    return describe(*result);
}

// Spells out all four fields of an error, so that comparing two strings compares the whole error
// and a mismatch prints readably. The kind appears as its enum number.
std::string text(const Outcome& o) {
  if (o) return "ok: " + o->toStdString();
  return "error " + std::to_string(static_cast<int>(o.error().kind)) + " retry " +
         std::to_string(o.error().retryAfter) + " status " + std::to_string(o.error().status) + " " +
         o.error().text.toStdString();
}

// The first overload is for kinds that carry no data of their own, the second for errors that also
// fix a wait, a status or a text.
Outcome failure(Kind kind) { return std::unexpected(KVAccountError::of(kind)); }
Outcome failure(KVAccountError error) { return std::unexpected(std::move(error)); }
Outcome success(const char* words) { return QString::fromUtf8(words); }

using Operation = std::function<Outcome(KVAccountClient&)>;

// Checks only what goes out. The operations' results are ignored, since the replies have a table
// of their own below.
TEST(AccountClientWire, EveryOperationSendsItsMethodTargetBodyAndHeaders) {
  // Bodies are compared in the form jq prints them, so the test cannot run without the tool.
  KELVANE_REQUIRE_TOOLS("jq");
  Service service;
  struct Case {
    const char* name;
    Operation run;
    std::string method, target;
    std::optional<std::string> body;  // as jq prints it; none: no body and no content type
    // Set for the e-mail sign-in alone; the loop also checks that the other operations do not send
    // the header.
    bool desktopHeader = false;
  } cases[] = {
      {"captcha", [](auto& c) { return outcome(c.captcha()); }, "GET", "/api/auth/captcha", {}},
      {"sendSms without captcha", [](auto& c) { return outcome(c.sendSms(QStringLiteral("13800000000"), {}, {})); },
       "POST", "/api/auth/sms/send", R"({"phone":"13800000000","purpose":"login"})"},
      {"sendSms with captcha",
       [](auto& c) {
         return outcome(c.sendSms(QStringLiteral(" 138 "), QStringLiteral("c-1"), QStringLiteral("ab12")));
       },
       "POST", "/api/auth/sms/send", R"({"captcha_code":"ab12","captcha_id":"c-1","phone":" 138 ","purpose":"login"})"},
      {"login", [](auto& c) { return outcome(c.login(QStringLiteral("13800000000"), QStringLiteral("123456"))); },
       "POST", "/api/auth/login",
       R"({"code":"123456","device_name":"Build box","install_id":"install-1","phone":"13800000000","platform":"linux-x64"})"},
      {"me", [](auto& c) { return outcome(c.me()); }, "GET", "/api/auth/me", {}},
      {"entitlement", [](auto& c) { return outcome(c.entitlement()); }, "GET", "/api/auth/me?install_id=install-1", {}},
      {"logout", [](auto& c) { return outcome(c.logout()); }, "POST", "/api/auth/logout", {}},
      {"wechatQrcode", [](auto& c) { return outcome(c.wechatQrcode()); }, "GET", "/api/auth/wechat/qrcode", {}},
      {"wechatCheck",
       [](auto& c) { return outcome(c.wechatCheck(QStringLiteral("t 1"))); },
       "GET",
       "/api/auth/wechat/check?ticket=t%201&install_id=install-1&device_name=Build%20box&platform=linux-x64",
       {}},
      {"sendEmailCode", [](auto& c) { return outcome(c.sendEmailCode(QStringLiteral("a@b.c"))); }, "POST",
       "/api/auth/email/code", R"({"email":"a@b.c","purpose":"login"})"},
      {"emailLogin", [](auto& c) { return outcome(c.emailLogin(QStringLiteral("a@b.c"), QStringLiteral("654321"))); },
       "POST", "/api/auth/email/login",
       R"({"code":"654321","device_name":"Build box","email":"a@b.c","install_id":"install-1","platform":"linux-x64"})",
       true},
      {"desktopToken", [](auto& c) { return outcome(c.desktopToken(QStringLiteral("dc"), QStringLiteral("ver"))); },
       "POST", "/api/auth/desktop/token",
       R"({"code":"dc","code_verifier":"ver","device_name":"Build box","install_id":"install-1","platform":"linux-x64"})"},
      {"updateNickname", [](auto& c) { return outcome(c.updateNickname(QStringLiteral(" Ann "))); }, "PATCH",
       "/api/account/profile", R"({"nickname":" Ann "})"},
      {"setAvatar sends a number", [](auto& c) { return outcome(c.setAvatar(3)); }, "POST", "/api/account/avatar",
       R"({"index":3})"},
      {"sendChangePhoneSms", [](auto& c) { return outcome(c.sendChangePhoneSms(QStringLiteral("13900000000"))); },
       "POST", "/api/auth/sms/send", R"({"phone":"13900000000","purpose":"change_phone"})"},
      {"changePhone",
       [](auto& c) { return outcome(c.changePhone(QStringLiteral("13900000000"), QStringLiteral("1"))); }, "POST",
       "/api/auth/phone/change", R"({"code":"1","phone":"13900000000"})"},
      {"sendChangeEmailCode has the phone change's purpose",
       [](auto& c) { return outcome(c.sendChangeEmailCode(QStringLiteral("n@b.c"))); }, "POST", "/api/auth/email/code",
       R"({"email":"n@b.c","purpose":"change_phone"})"},
      {"changeEmail", [](auto& c) { return outcome(c.changeEmail(QStringLiteral("n@b.c"), QStringLiteral("2"))); },
       "POST", "/api/auth/email/change", R"({"code":"2","email":"n@b.c"})"},
      {"deleteAccount", [](auto& c) { return outcome(c.deleteAccount()); }, "POST", "/api/account/delete", {}},
      {"consoleDevices", [](auto& c) { return outcome(c.consoleDevices()); }, "GET", "/api/console/devices", {}},
      {"revokeDevice 42",
       [](auto& c) { return outcome(c.revokeDevice(42)); },
       "POST",
       "/api/console/devices/42/revoke",
       {}},
      {"revokeDevice -3",
       [](auto& c) { return outcome(c.revokeDevice(-3)); },
       "POST",
       "/api/console/devices/-3/revoke",
       {}},
  };
  // The cases share one service and run in the order of the table, so each has to find its own
  // request among those already recorded.
  for (const Case& c : cases) {
    // The index of the first request this case will send. An operation may send more than one, as
    // a profile change that ends with a profile fetch does, and the table describes the first.
    const std::size_t before = service.requestCount();
    c.run(service.client);
    const auto requests = service.server.requests();
    // An ASSERT, because the next line indexes the list at `before`, which would be out of range
    // if nothing had been sent.
    ASSERT_GT(requests.size(), before) << c.name;
    const test::FakeRequest& sent = requests[before];
    EXPECT_EQ(sent.method, c.method) << c.name;
    // The raw target is compared, so the order of the query items and their escapes count: the
    // ticket "t 1" must arrive as t%201.
    EXPECT_EQ(sent.target, c.target) << c.name;
    if (c.body) {
      // The expected literals have their keys in alphabetical order, as in "captcha_code",
      // "captcha_id", "phone", "purpose".
      EXPECT_EQ(jqCanonical(sent.body), *c.body) << c.name;
      // Looks at the raw bytes, because the canonical form above would hide line breaks in the
      // body that was sent.
      EXPECT_EQ(sent.body.find('\n'), std::string::npos) << c.name << ": compact JSON";
      EXPECT_EQ(header(sent, "Content-Type"), "application/json") << c.name;
    } else {
      EXPECT_EQ(sent.body, "") << c.name;
      // A request without a body must not announce a type for it either.
      EXPECT_FALSE(header(sent, "Content-Type")) << c.name;
    }
    // Compares optionals, so one line covers both directions: "desktop" where it is expected and
    // no header at all elsewhere.
    EXPECT_EQ(header(sent, "X-Kelvane-Client"), c.desktopHeader ? std::optional<std::string>("desktop") : std::nullopt)
        << c.name;
  }
}

// Every reply an operation may get, forced on its route, and what the operation makes of it.
TEST(AccountClientReplies, EachStatusAndBodyGivesItsResultOrError) {
  Service service;
  // Expected texts come from the same string lookup as the client's, so the rows hold in whatever
  // language the tests run.
  const QString badRequest = l10n::localizedString(QStringLiteral("desktop.acct.errBadRequest"));
  // The text for a status whose reply brings no message of its own, with the number filled in: 503
  // gives the server text naming 503.
  auto serverText = [](int status) {
    return l10n::localizedString(QStringLiteral("desktop.acct.errServer"), {QString::number(status)});
  };
  // The rows for this request cover the wait of a 429: 90 is taken from the body, while an empty
  // body or "90" as a string gives 60. A 201 fails although it is a success status in HTTP, and a
  // 400 whose message reports a missing captcha becomes captchaRequired.
  auto sendSms = [](auto& c) { return outcome(c.sendSms(QStringLiteral("13800000000"), {}, {})); };
  // "sent": false still succeeds, but leaving "sent" out is a decode error. So is a wait of 60.5,
  // which is not an integer.
  auto sendEmailCode = [](auto& c) { return outcome(c.sendEmailCode(QStringLiteral("a@b.c"))); };
  // Stricter than the profile request: a null phone mask is a decode error here. A 429 gives 60
  // even though the body says 5, because login does not read the wait from the reply.
  auto login = [](auto& c) { return outcome(c.login(QStringLiteral("13800000000"), QStringLiteral("1"))); };
  // A missing phone mask becomes an empty one, yet a bound flag sent as the string "true" rejects
  // the reply, even though `me` does not return that flag.
  auto me = [](auto& c) { return outcome(c.me()); };
  // The e-mail mask takes the place of the phone mask when present; null leaves the phone mask,
  // and with neither the field is empty. The 503 row shows that a message from the server replaces
  // the general text.
  auto entitlement = [](auto& c) { return outcome(c.entitlement()); };
  // Only 501 means that WeChat sign-in is unavailable; 503 stays a general server error. The keys
  // must match exactly, so the snake case spelling does not decode, while the address itself is
  // passed on unchecked.
  auto wechatQrcode = [](auto& c) { return outcome(c.wechatQrcode()); };
  // The status word is matched exactly, so "SUCCESS" and unknown words give expired. A success
  // without its account gives expired too, not a decode error; only a missing status is one.
  auto wechatCheck = [](auto& c) { return outcome(c.wechatCheck(QStringLiteral("t"))); };
  // This reply holds both masks, and the e-mail mask is the one that ends up in the user. A
  // missing or null token is a decode error.
  auto emailLogin = [](auto& c) { return outcome(c.emailLogin(QStringLiteral("a@b.c"), QStringLiteral("1"))); };
  // An empty token decodes, since the string is present; judging it is left to the caller. Without
  // an e-mail mask the user shows the phone mask.
  auto desktopToken = [](auto& c) { return outcome(c.desktopToken(QStringLiteral("c"), QStringLiteral("v"))); };
  // Sign-out succeeds on any reply these rows give, even a 500 or HTML. It still fails when there
  // is no connection, which a later test checks.
  auto logout = [](auto& c) { return outcome(c.logout()); };
  // A 409 means the number is taken and a 401 a wrong or expired code. Unlike login, a 429 here
  // takes its wait from the body, 45 in the row.
  auto changePhone = [](auto& c) { return outcome(c.changePhone(QStringLiteral("13900000000"), QStringLiteral("1"))); };
  auto changeEmail = [](auto& c) { return outcome(c.changeEmail(QStringLiteral("n@b.c"), QStringLiteral("1"))); };
  // Shares its route with `sendSms`, and its 429 is read in the same way: 30 in the body gives a
  // wait of 30.
  auto sendChangePhoneSms = [](auto& c) { return outcome(c.sendChangePhoneSms(QStringLiteral("13900000000"))); };
  // The body of a 200 is not read, so an empty one is enough. A 204 is an error, because 200 is
  // the one accepted status.
  auto deleteAccount = [](auto& c) { return outcome(c.deleteAccount()); };
  // A reply without a limit gives 3, and a null "current" counts as another device. One item
  // without an id, or one that is not an object, fails the entire list instead of being skipped.
  auto devices = [](auto& c) { return outcome(c.consoleDevices()); };
  // The kind for a 404 is the general server error, with the server's own message as its text.
  auto revoke = [](auto& c) { return outcome(c.revokeDevice(42)); };
  // A 409 has no special meaning here, unlike for the phone and e-mail changes, and stays a server
  // error. A 400 keeps the server's message if there is one and otherwise gets the bad request
  // text.
  auto nickname = [](auto& c) { return outcome(c.updateNickname(QStringLiteral("Ann"))); };
  // A complete and valid reply, so that in the row "login 201" nothing but the status can be the
  // reason for the error.
  const std::string meUser = R"({"user":{"id":7,"phone_mask":"138****0000","nickname":"Ann"},"account":{"id":70}})";
  const std::string sms = "/api/auth/sms/send", email = "/api/auth/email/code", meRoute = "/api/auth/me";
  const std::string loginRoute = "/api/auth/login", check = "/api/auth/wechat/check";
  struct Case {
    const char* name;
    // The path on which the reply is forced. It must be the one the operation requests, or the
    // service's usual answer would come back.
    std::string route;
    FakeResponse response;
    Operation run;
    Outcome expected;
  } cases[] = {
      {"code 200", sms, FakeResponse::json(R"({"sent":true,"retry_after":60,"dev_code":"123456"})"), sendSms,
       success("retry 60, code 123456")},
      {"code 429 names its wait", sms, FakeResponse::json(R"({"retry_after":90})", 429), sendSms,
       failure(KVAccountError::smsTooFrequent(90))},
      {"code 429 empty", sms, FakeResponse::json("", 429), sendSms, failure(KVAccountError::smsTooFrequent(60))},
      {"code 429 wait as a string", sms, FakeResponse::json(R"({"retry_after":"90"})", 429), sendSms,
       failure(KVAccountError::smsTooFrequent(60))},
      {"code 201", sms, FakeResponse::json("{}", 201), sendSms, failure(KVAccountError::server(201, serverText(201)))},
      {"code 400 flagged", sms, FakeResponse::json(R"({"message":"缺少图形验证码"})", 400), sendSms,
       failure(Kind::captchaRequired)},
      {"code sent false", email, FakeResponse::json(R"({"sent":false,"retry_after":60})"), sendEmailCode,
       success("retry 60, code none")},
      {"code without sent", email, FakeResponse::json(R"({"retry_after":60})"), sendEmailCode, failure(Kind::decode)},
      {"code without wait", email, FakeResponse::json(R"({"sent":true})"), sendEmailCode, failure(Kind::decode)},
      {"code wait 60.5", email, FakeResponse::json(R"({"sent":true,"retry_after":60.5})"), sendEmailCode,
       failure(Kind::decode)},
      {"rebinding code 429", sms, FakeResponse::json(R"({"retry_after":30})", 429), sendChangePhoneSms,
       failure(KVAccountError::smsTooFrequent(30))},
      {"login", loginRoute,
       FakeResponse::json(R"({"user":{"id":7,"phone_mask":"138****0000","avatar":null},"account":{"id":70}})"), login,
       success("user 7 [138****0000] - -")},
      {"login null phone mask", loginRoute,
       FakeResponse::json(R"({"user":{"id":7,"phone_mask":null},"account":{"id":70}})"), login, failure(Kind::decode)},
      {"login without account", loginRoute, FakeResponse::json(R"({"user":{"id":7,"phone_mask":"m"}})"), login,
       failure(Kind::decode)},
      {"login id a string", loginRoute,
       FakeResponse::json(R"({"user":{"id":"7","phone_mask":"m"},"account":{"id":70}})"), login, failure(Kind::decode)},
      {"login 201", loginRoute, FakeResponse::json(meUser, 201), login,
       failure(KVAccountError::server(201, serverText(201)))},
      {"login 401", loginRoute, FakeResponse::json(R"({"message":"x"})", 401), login,
       failure(Kind::codeWrongOrExpired)},
      {"login 429", loginRoute, FakeResponse::json(R"({"retry_after":5})", 429), login,
       failure(KVAccountError::smsTooFrequent(60))},
      {"me without phone mask", meRoute, FakeResponse::json(R"({"user":{"id":7},"account":{"id":70}})"), me,
       success("user 7 [] - -")},
      {"me 401", meRoute, FakeResponse::json(R"({"message":"x"})", 401), me, failure(Kind::unauthorized)},
      {"me flag a string", meRoute,
       FakeResponse::json(R"({"user":{"id":7,"wechat_bound":"true"},"account":{"id":70}})"), me, failure(Kind::decode)},
      {"entitlement: the e-mail mask wins", meRoute,
       FakeResponse::json(
           R"({"user":{"id":7,"phone_mask":"138","email_mask":"a***@b.c","wechat_bound":true,"github_bound":false},"account":{"id":70}})"),
       entitlement, success("profile [a***@b.c] - - 1-0")},
      {"entitlement: null e-mail mask", meRoute,
       FakeResponse::json(R"({"user":{"id":7,"phone_mask":"138","email_mask":null},"account":{"id":70}})"), entitlement,
       success("profile [138] - - ---")},
      {"entitlement: no mask", meRoute, FakeResponse::json(R"({"user":{"id":7},"account":{"id":70}})"), entitlement,
       success("profile [] - - ---")},
      {"entitlement 401", meRoute, FakeResponse::json("", 401), entitlement, failure(Kind::unauthorized)},
      {"entitlement 503", meRoute, FakeResponse::json(R"({"message":"维护中"})", 503), entitlement,
       failure(KVAccountError::server(503, QStringLiteral("维护中")))},
      {"qrcode 501", "/api/auth/wechat/qrcode", FakeResponse::json("{}", 501), wechatQrcode,
       failure(Kind::wechatUnavailable)},
      {"qrcode 503", "/api/auth/wechat/qrcode", FakeResponse::json("{}", 503), wechatQrcode,
       failure(KVAccountError::server(503, serverText(503)))},
      {"qrcode", "/api/auth/wechat/qrcode",
       FakeResponse::json(R"({"ticket":"t1","qrCodeUrl":"not checked","expiresIn":300})"), wechatQrcode,
       success("qr t1 not checked 300")},
      {"qrcode snake case", "/api/auth/wechat/qrcode",
       FakeResponse::json(R"({"ticket":"t1","qr_code_url":"u","expires_in":300})"), wechatQrcode,
       failure(Kind::decode)},
      {"check SUCCESS in capitals", check,
       FakeResponse::json(R"({"status":"SUCCESS","user":{"id":7},"account":{"id":70}})"), wechatCheck,
       success("expired")},
      {"check success without account", check, FakeResponse::json(R"({"status":"success","user":{"id":7}})"),
       wechatCheck, success("expired")},
      {"check pending with a user", check, FakeResponse::json(R"({"status":"pending","user":{"id":7}})"), wechatCheck,
       success("pending")},
      {"check scanned", check, FakeResponse::json(R"({"status":"scanned"})"), wechatCheck, success("scanned")},
      {"check unknown word", check, FakeResponse::json(R"({"status":"cancelled"})"), wechatCheck, success("expired")},
      {"check success", check,
       FakeResponse::json(R"({"status":"success","user":{"id":7,"nickname":"Ann"},"account":{"id":70}})"), wechatCheck,
       success("success account 70 user 7 [] Ann -")},
      {"check without status", check, FakeResponse::json(R"({"user":{"id":7}})"), wechatCheck, failure(Kind::decode)},
      {"check 500", check, FakeResponse::json("", 500), wechatCheck,
       failure(KVAccountError::server(500, serverText(500)))},
      {"email sign-in", "/api/auth/email/login",
       FakeResponse::json(
           R"({"session_token":"tok","user":{"id":7,"email_mask":"a***@b.c","phone_mask":"138"},"account":{"id":70}})"),
       emailLogin, success("token [tok] user 7 [a***@b.c] - -")},
      {"email sign-in without token", "/api/auth/email/login",
       FakeResponse::json(R"({"user":{"id":7},"account":{"id":70}})"), emailLogin, failure(Kind::decode)},
      {"email sign-in null token", "/api/auth/email/login",
       FakeResponse::json(R"({"session_token":null,"user":{"id":7},"account":{"id":70}})"), emailLogin,
       failure(Kind::decode)},
      {"email sign-in 401", "/api/auth/email/login", FakeResponse::json("", 401), emailLogin,
       failure(Kind::codeWrongOrExpired)},
      {"token exchange empty token", "/api/auth/desktop/token",
       FakeResponse::json(R"({"session_token":"","user":{"id":7,"phone_mask":"138"},"account":{"id":70}})"),
       desktopToken, success("token [] user 7 [138] - -")},
      {"token exchange 401", "/api/auth/desktop/token", FakeResponse::json(R"({"message":"x"})", 401), desktopToken,
       failure(Kind::codeWrongOrExpired)},
      {"logout 500", "/api/auth/logout", FakeResponse::json("", 500), logout, success("done")},
      {"logout garbage", "/api/auth/logout", FakeResponse::json("<html>"), logout, success("done")},
      {"change 409", "/api/auth/phone/change", FakeResponse::json("{}", 409), changePhone,
       failure(Kind::identifierTaken)},
      {"change 401", "/api/auth/phone/change", FakeResponse::json("{}", 401), changePhone,
       failure(Kind::codeWrongOrExpired)},
      {"change 429 names its wait", "/api/auth/phone/change", FakeResponse::json(R"({"retry_after":45})", 429),
       changePhone, failure(KVAccountError::smsTooFrequent(45))},
      {"change 429 empty", "/api/auth/email/change", FakeResponse::json("", 429), changeEmail,
       failure(KVAccountError::smsTooFrequent(60))},
      {"e-mail change 409", "/api/auth/email/change", FakeResponse::json("{}", 409), changeEmail,
       failure(Kind::identifierTaken)},
      {"nickname 400", "/api/account/profile", FakeResponse::json(R"({"message":"昵称太长"})", 400), nickname,
       failure(KVAccountError::server(400, QStringLiteral("昵称太长")))},
      {"nickname 400 without message", "/api/account/profile", FakeResponse::json("", 400), nickname,
       failure(KVAccountError::server(400, badRequest))},
      {"nickname 401", "/api/account/profile", FakeResponse::json("", 401), nickname, failure(Kind::unauthorized)},
      {"nickname 409", "/api/account/profile", FakeResponse::json("", 409), nickname,
       failure(KVAccountError::server(409, serverText(409)))},
      {"delete 200 empty", "/api/account/delete", FakeResponse::json(""), deleteAccount, success("done")},
      {"delete 204", "/api/account/delete", FakeResponse::json("", 204), deleteAccount,
       failure(KVAccountError::server(204, serverText(204)))},
      {"delete 401", "/api/account/delete", FakeResponse::json("", 401), deleteAccount, failure(Kind::unauthorized)},
      {"devices without limit", "/api/console/devices",
       FakeResponse::json(
           R"({"items":[{"id":1,"device_name":"A","platform":"linux-x64","last_active":5,"current":true,"created_at":1},{"id":2,"current":null}]})"),
       devices, success("limit 3: 1 A linux-x64 5 current; 2 - - - other")},
      {"devices limit 5, none", "/api/console/devices", FakeResponse::json(R"({"items":[],"limit":5})"), devices,
       success("limit 5: ")},
      {"devices without items", "/api/console/devices", FakeResponse::json(R"({"limit":5})"), devices,
       failure(Kind::decode)},
      {"devices item without id", "/api/console/devices", FakeResponse::json(R"({"items":[{"device_name":"A"}]})"),
       devices, failure(Kind::decode)},
      {"devices item not an object", "/api/console/devices", FakeResponse::json(R"({"items":[1]})"), devices,
       failure(Kind::decode)},
      {"devices 401", "/api/console/devices", FakeResponse::json("", 401), devices, failure(Kind::unauthorized)},
      {"revoke 200", "/api/console/devices/42/revoke", FakeResponse::json("{}"), revoke, success("done")},
      {"revoke 401", "/api/console/devices/42/revoke", FakeResponse::json("", 401), revoke,
       failure(Kind::unauthorized)},
      {"revoke 404", "/api/console/devices/42/revoke", FakeResponse::json(R"({"message":"设备不存在"})", 404), revoke,
       failure(KVAccountError::server(404, QStringLiteral("设备不存在")))},
  };
  for (const Case& c : cases) {
    // Replaces the service's own answer on this route until `restore`.
    service.api.force(c.route, c.response);
    // A failed EXPECT lets the loop go on, so the route is restored and the remaining rows still
    // run.
    EXPECT_EQ(text(c.run(service.client)), text(c.expected)) << c.name;
    // Several rows share a route and some operations also call a second one, so a forced reply
    // left in place could leak into a later row.
    service.api.restore(c.route);
  }
}

// One operation for each kind of reply decoder: captcha, profile, sign-in, device list and WeChat
// check. A 200 whose body is not the expected JSON must not pass as an empty result.
TEST(AccountClientReplies, GarbageHtmlAndEmptySuccessBodiesAreDecodeErrors) {
  Service service;
  struct Case {
    std::string route;
    Operation run;
  } cases[] = {
      {"/api/auth/captcha", [](auto& c) { return outcome(c.captcha()); }},
      {"/api/auth/me", [](auto& c) { return outcome(c.entitlement()); }},
      {"/api/auth/login", [](auto& c) { return outcome(c.login(QStringLiteral("13800000000"), QStringLiteral("1"))); }},
      {"/api/console/devices", [](auto& c) { return outcome(c.consoleDevices()); }},
      {"/api/auth/wechat/check", [](auto& c) { return outcome(c.wechatCheck(QStringLiteral("t"))); }},
  };
  for (const Case& c : cases)
    for (const char* mode : {"garbage", "html", "empty"}) {
      // Asserted, because with a mode that was not set the route would give its usual answer and
      // the next line would fail for a misleading reason.
      ASSERT_TRUE(service.api.setMode(c.route, mode));
      EXPECT_EQ(text(c.run(service.client)), text(failure(Kind::decode))) << c.route << " " << mode;
    }
  // An unknown mode is reported as false, which gives the ASSERT_TRUE checks around it their
  // meaning.
  EXPECT_FALSE(service.api.setMode("/api/auth/me", "teapot"));
  // A slow route still gives its usual answer; a status mode gives that status.
  ASSERT_TRUE(service.api.setMode("/api/auth/captcha", "slow"));
  // Only success is checked, not the time taken: a late answer must not turn into an error.
  EXPECT_TRUE(test::finish(service.client.captcha()));
  ASSERT_TRUE(service.api.setMode("/api/auth/captcha", "status=503"));
  // The route's mode sets only the status, so the expected text is the general one with 503 filled
  // in.
  EXPECT_EQ(text(outcome(service.client.captcha())),
            text(failure(KVAccountError::server(
                503, l10n::localizedString(QStringLiteral("desktop.acct.errServer"), {QStringLiteral("503")})))));
  ASSERT_TRUE(service.api.setMode("/api/auth/captcha", ""));
  // Shows that the 503 does not stick: the same client succeeds again as soon as the route's mode
  // has changed.
  EXPECT_TRUE(test::finish(service.client.captcha()));
}

// Waits until everything queued to the application's thread so far has run.
void drainQueuedCalls() {
  bool reached = false;
  // Queued calls to the same object run in the order in which they were posted, so once this one
  // has run, those queued before it have run too.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [&reached] { reached = true; }, Qt::QueuedConnection);
  ASSERT_TRUE(test::waitUntil([&reached] { return reached; }, 60000));
}

// The post is made later on the application's thread, so each step here runs the operation, drains
// the queue and only then looks at what arrived.
TEST(AccountClientUnreadCount, OnlyACountInTheProfileReplyIsPostedOnce) {
  Service service;
  QList<QVariant> posted;
  // Declared after `posted` and so destroyed before it: the observer bound to this object writes
  // to the list by reference.
  QObject context;
  // The hub is shared by the whole process, so the observer is tied to an object that lives only
  // as long as this test.
  NotificationHub::shared().observe(QString::fromLatin1(kUnreadCountFetched), &context,
                                    [&posted](const QVariant& payload) { posted << payload; });
  // Valid in itself, so that in the rows that use it the unread count alone decides whether a post
  // is made.
  const std::string user = R"("user":{"id":7,"phone_mask":"138"},"account":{"id":70})";
  struct Case {
    const char* name;
    FakeResponse response;
    // A null or missing count is absent and posts nothing. The string "3" makes the whole reply
    // undecodable, and a 401 is refused before its body is decoded, so the count of 3 in it is not
    // used.
    int posts;
  } cases[] = {
      {"count 3", FakeResponse::json("{" + user + R"(,"unread_count":3})"), 1},
      {"count null", FakeResponse::json("{" + user + R"(,"unread_count":null})"), 0},
      {"no count", FakeResponse::json("{" + user + "}"), 0},
      {"401", FakeResponse::json(R"({"unread_count":3})", 401), 0},
      {"count a string", FakeResponse::json("{" + user + R"(,"unread_count":"3"})"), 0},
  };
  for (const Case& c : cases) {
    // The observer appends to one list for all rows, so posts of the previous row have to go
    // first.
    posted.clear();
    service.api.force("/api/auth/me", c.response);
    // The result is ignored on purpose: the last two rows end in errors, and what counts is
    // whether they post.
    test::finish(service.client.entitlement());
    // Without this the list would still be empty for "count 3", because the operation finishes
    // before its queued post has run.
    drainQueuedCalls();
    // Stops the test on a wrong number, since the payload is read with `front()`, which needs at
    // least one entry.
    ASSERT_EQ(posted.size(), c.posts) << c.name;
    if (c.posts) {
      const QVariantMap payload = posted.front().toMap();
      // The payload is a map with this one key; observers look the count up by name.
      EXPECT_EQ(payload.keys(), QStringList{QStringLiteral("count")}) << c.name;
      EXPECT_EQ(payload.value(QStringLiteral("count")).toLongLong(), 3) << c.name;
    }
  }
  // `me` reads the same reply and posts nothing.
  posted.clear();
  // The first row's reply, which holds the count 3 and made `entitlement` post once above.
  service.api.force("/api/auth/me", cases[0].response);
  EXPECT_TRUE(test::finish(service.client.me()));
  // Needed although nothing is expected: a post still waiting in the queue would otherwise go
  // unnoticed.
  drainQueuedCalls();
  EXPECT_TRUE(posted.isEmpty());
}

TEST(AccountClientTransport, NoConnectionIsANetworkErrorEvenForSignOut) {
  QUrl gone;
  {
    // Started only to obtain a real address. It is destroyed at the end of the block, so the
    // client below connects to a place where no server listens any more.
    test::FakeApiServer closed;
    gone = QUrl(QString::fromStdString(closed.baseUrl()));
  }
  KVAccountClient client =
      test::clientAt(gone, {[] { return QStringLiteral("i"); }, [] { return QStringLiteral("d"); }});
  // The explicit list of Operation gives lambdas of different types one common type. Sign-out is
  // the telling case: it reports success even for a 500, but must not do so when no reply came at
  // all.
  for (const Operation& run : std::initializer_list<Operation>{[](auto& c) { return outcome(c.logout()); },
                                                               [](auto& c) { return outcome(c.entitlement()); },
                                                               [](auto& c) { return outcome(c.revokeDevice(1)); }}) {
    const Outcome result = run(client);
    // Asserted, because `error()` may be read only from a result that holds an error.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, Kind::network);
  }
}

TEST(AccountClientQuery, TheServerReadsBackExactlyTheValuesSent) {
  // The values contain characters with a meaning in a query. Left unescaped, the ticket
  // "abc&install_id=x" would end at the ampersand and add a second install id, and a plus could be
  // read back as a space.
  struct Case {
    QString ticket, deviceName, installId;
  } cases[] = {
      {QStringLiteral("t 1"), QStringLiteral("Tom & Jerry"), QStringLiteral("i-1")},
      {QStringLiteral("abc&install_id=x"), QStringLiteral("a+b=c"), QStringLiteral("a+b=c")},
      {QStringLiteral("t?#/%"), QStringLiteral("Büro"), QStringLiteral("0f0e-ü")},
  };
  for (const Case& c : cases) {
    // A new service for each row, because the identity is fixed when the client is made. The
    // lambdas hold their own copy of the row, so they do not depend on the loop variable.
    Service service({}, {[c] { return c.installId; }, [c] { return c.deviceName; }});
    // Only the recorded requests matter here; whether the service knows such a ticket does not.
    test::finish(service.client.wechatCheck(c.ticket));
    test::finish(service.client.entitlement());
    const auto requests = service.server.requests();
    // Both operations must have sent exactly one request, as the checks below address them by
    // position.
    ASSERT_EQ(requests.size(), 2u);
    using Items = std::vector<std::pair<std::string, std::string>>;
    // Compares lists, not maps, so an extra item, a repeated name or a different order fails as
    // well.
    EXPECT_EQ(test::decodeQuery(requests[0].target), (Items{{"ticket", c.ticket.toStdString()},
                                                            {"install_id", c.installId.toStdString()},
                                                            {"device_name", c.deviceName.toStdString()},
                                                            {"platform", "linux-x64"}}))
        << requests[0].target;
    // The profile request names the install id alone, without the device name or platform.
    EXPECT_EQ(test::decodeQuery(requests[1].target), (Items{{"install_id", c.installId.toStdString()}}))
        << requests[1].target;
  }
  // Decoding alone would not show which of several spellings was sent, so this case fixes the
  // bytes themselves.
  Service named({}, {[] { return QStringLiteral("i"); }, [] { return QStringLiteral("Büro"); }});
  test::finish(named.client.wechatCheck(QStringLiteral("a b")));
  // A space has to be %20, not a plus, and the ü goes out as its two UTF-8 bytes, %C3%BC.
  EXPECT_EQ(named.server.requests().at(0).target,
            "/api/auth/wechat/check?ticket=a%20b&install_id=i&device_name=B%C3%BCro&platform=linux-x64");
}

}  // namespace
}  // namespace kelvane
