// The account errors: which case a reply an endpoint does not accept becomes, each case's text for
// the user, and equality.

#include <gtest/gtest.h>

#include "account_error.h"
#include "desktop_testing.h"
#include "l10n.h"

namespace kelvane {
namespace {

using Kind = KVAccountError::Kind;

QString text(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

// A 400 is sorted by the words of its message, and the order of the checks matters. The second
// row's message names both the captcha and the phone number and must become captchaWrong, not
// invalidPhone. A message that fits no case is kept as the server's own text.
TEST(AccountErrorFromReply, MapsStatusAndMessageInTheirOrder) {
  // Expected for a 400 whose body yields no message string: not JSON, a message that is a number,
  // or an array at the top level.
  const QString badRequest = text("desktop.acct.errBadRequest");
  struct Case {
    const char* name;
    // The row with -1 has no HTTP status behind it; the number is put into the general server text
    // just as 502 is.
    int status;
    QByteArray body;
    // The 429 row expects 60 although its body says retry_after 5: neither that member nor the
    // message is used.
    KVAccountError expected;
  } cases[] = {
      {"missing captcha before wrong captcha", 400, R"({"message":"缺少图形验证码"})",
       KVAccountError::of(Kind::captchaRequired)},
      {"captcha before phone", 400, R"({"message":"图形验证码错误，请检查手机号"})",
       KVAccountError::of(Kind::captchaWrong)},
      {"phone", 400, R"({"message":"手机号格式不对"})", KVAccountError::of(Kind::invalidPhone)},
      {"other 400 message", 400, R"({"message":"昵称太长"})", KVAccountError::server(400, QStringLiteral("昵称太长"))},
      {"400 not JSON", 400, "<html>bad</html>", KVAccountError::server(400, badRequest)},
      {"400 message a number", 400, R"({"message":12})", KVAccountError::server(400, badRequest)},
      {"400 array", 400, R"(["message"])", KVAccountError::server(400, badRequest)},
      {"429 drops its message", 429, R"({"message":"slow down","retry_after":5})", KVAccountError::smsTooFrequent(60)},
      {"401 with a message", 401, R"({"message":"x"})", KVAccountError::of(Kind::codeWrongOrExpired)},
      {"500 keeps its message", 500, R"({"message":"维护中"})", KVAccountError::server(500, QStringLiteral("维护中"))},
      {"502 empty body", 502, "",
       KVAccountError::server(502, l10n::localizedString(QStringLiteral("desktop.acct.errServer"), {"502"}))},
      {"not an HTTP reply", -1, "",
       KVAccountError::server(-1, l10n::localizedString(QStringLiteral("desktop.acct.errServer"), {"-1"}))},
      {"403 with a message", 403, R"({"message":"禁止"})", KVAccountError::server(403, QStringLiteral("禁止"))},
  };
  // EXPECT rather than ASSERT, so one failing row is reported by name and the rest still run.
  for (const Case& c : cases) EXPECT_EQ(KVAccountError::fromReply(c.status, c.body), c.expected) << c.name;
}

TEST(AccountErrorMessage, ServerTextAsSentNetworkFormattedOthersFromTheTable) {
  EXPECT_EQ(KVAccountError::server(500, QStringLiteral("维护中")).message(), QStringLiteral("维护中"));
  const QString network = KVAccountError::network(QStringLiteral("Connection refused")).message();
  EXPECT_EQ(network, l10n::localizedString(QStringLiteral("desktop.acct.errNetwork"), {"Connection refused"}));
  // The detail must show up in the text, which proves that the placeholder was filled in.
  EXPECT_TRUE(network.contains(QStringLiteral("Connection refused")));
  // Both sides of the equality above use the same lookup, so it would also hold if a missing key
  // came back as itself; this line rules that out.
  EXPECT_NE(network, QStringLiteral("desktop.acct.errNetwork"));
  const std::pair<Kind, const char*> keyed[] = {{Kind::invalidPhone, "desktop.acct.errInvalidPhone"},
                                                {Kind::captchaRequired, "desktop.acct.errCaptchaRequired"},
                                                {Kind::captchaWrong, "desktop.acct.errCaptchaWrong"},
                                                {Kind::codeWrongOrExpired, "desktop.acct.errCodeWrong"},
                                                {Kind::unauthorized, "desktop.acct.errUnauthorized"},
                                                {Kind::wechatUnavailable, "desktop.acct.errWechatUnavailable"},
                                                {Kind::identifierTaken, "desktop.acct.errIdentifierTaken"},
                                                {Kind::decode, "desktop.acct.errDecode"}};
  for (const auto& [kind, key] : keyed) {
    // Checked apart from the text for the same reason: message() and text() could agree on a key
    // the table lacks.
    EXPECT_TRUE(l10n::hasKey(QString::fromLatin1(key))) << key;
    EXPECT_EQ(KVAccountError::of(kind).message(), text(key));
  }
  // The 60 seconds belong to the error's value but not to its text, which is the table's entry
  // unformatted.
  EXPECT_EQ(KVAccountError::smsTooFrequent(60).message(), text("desktop.acct.errSmsTooFrequent"));
}

// Two errors of one case still differ when their payload does: the seconds, the network detail, or
// the status alone, as with 500 and 502 carrying the same text.
TEST(AccountErrorEquality, SameCaseAndPayload) {
  EXPECT_EQ(KVAccountError::smsTooFrequent(60), KVAccountError::smsTooFrequent(60));
  EXPECT_NE(KVAccountError::smsTooFrequent(60), KVAccountError::smsTooFrequent(30));
  EXPECT_NE(KVAccountError::network(QStringLiteral("a")), KVAccountError::network(QStringLiteral("b")));
  EXPECT_NE(KVAccountError::server(500, QStringLiteral("a")), KVAccountError::server(502, QStringLiteral("a")));
  EXPECT_NE(KVAccountError::of(Kind::decode), KVAccountError::of(Kind::unauthorized));
}

}  // namespace
}  // namespace kelvane
