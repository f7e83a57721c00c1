// The update check: decoding the manifest with its fallbacks, the request as the server sees it
// (a real HTTPS server on 127.0.0.1), the check's errors, and the updater's preferences.

#include <QJsonDocument>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QUrlQuery>

#include "api_transport.h"
#include "l10n.h"
#include "preferences.h"
#include "update_manifest.h"
#include "update_testing.h"

namespace kelvane {
namespace {

using test::FakeResponse;

// Each body goes through decodeCheckReply with status 200. A key that is missing or has the wrong
// type takes its own default and leaves its neighbours alone, so one bad value never costs the
// whole reply.
TEST(UpdateManifest, DecodesEachKeyOnItsOwnWithItsFallback) {
  struct Case {
    const char* body;
    std::function<void(const KVUpdateManifest&)> check;
  } cases[] = {
      {"{}",
       [](const KVUpdateManifest& m) {
         // An empty object is a valid reply and equals a default-constructed manifest; the lines
         // below pin down what those defaults are.
         EXPECT_EQ(m, KVUpdateManifest{});
         EXPECT_FALSE(m.hasUpdate);
         EXPECT_EQ(m.channel, QStringLiteral("stable"));
         EXPECT_EQ(m.platform, QStringLiteral("linux-x64"));
         EXPECT_EQ(m.updatePolicy, KVUpdatePolicy::silent);
         EXPECT_EQ(m.size, 0u);
         EXPECT_FALSE(m.deltaUrl);
         EXPECT_FALSE(m.signature);
       }},
      {R"({"size":"12","version":"2.0.0","has_update":true})",
       [](const KVUpdateManifest& m) {
         // The string "12" is not converted to a number, so size falls back to 0, while version
         // and has_update from the same body are still read.
         EXPECT_EQ(m.size, 0u);
         EXPECT_EQ(m.version, QStringLiteral("2.0.0"));
         EXPECT_TRUE(m.hasUpdate);
       }},
      {R"({"size":1000,"update_policy":"SOFT","delta_url":null,"signature":5,"mirror_urls":["a",2]})",
       [](const KVUpdateManifest& m) {
         EXPECT_EQ(m.size, 1000u);
         // Policy names match by exact case: "SOFT" falls back to silent, while "soft" in the next
         // case is accepted.
         EXPECT_EQ(m.updatePolicy, KVUpdatePolicy::silent);
         EXPECT_FALSE(m.deltaUrl);
         EXPECT_FALSE(m.signature);
         // One element that is no string voids the whole list: ["a",2] gives no mirrors at all,
         // not just "a".
         EXPECT_TRUE(m.mirrorUrls.isEmpty());
       }},
      {R"({"update_policy":"soft","is_forced":"yes","next_check_after":-5,"signature":"c2ln"})",
       [](const KVUpdateManifest& m) {
         EXPECT_EQ(m.updatePolicy, KVUpdatePolicy::soft);
         EXPECT_FALSE(m.isForced);
         // A negative number is kept here, unlike size, so users of nextCheckAfter must be ready
         // for values below zero.
         EXPECT_EQ(m.nextCheckAfter, -5);
         EXPECT_EQ(m.signature, QStringLiteral("c2ln"));
       }},
      {R"({"update_policy":"force","size":-3,"mirror_urls":["https://m1/p","","https://m1/p"],"url":"::"})",
       [](const KVUpdateManifest& m) {
         EXPECT_EQ(m.updatePolicy, KVUpdatePolicy::force);
         // The size is unsigned, so -3 becomes 0 instead of wrapping round to a huge number.
         EXPECT_EQ(m.size, 0u);
         // url "::" does not parse; the empty mirror is dropped; duplicates stay.
         EXPECT_EQ(m.downloadSources(), (QList<QUrl>{QUrl("https://m1/p"), QUrl("https://m1/p")}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const KVUpdateCheckResult result = decodeCheckReply(200, QByteArray(c.body));
    // The fatal form is needed because the lines below dereference the result.
    ASSERT_TRUE(result);
    c.check(*result);
    // What is encoded decodes to the same manifest.
    EXPECT_EQ(KVUpdateManifest::fromJson(result->toJson()), *result);
  }
}

// The status is judged before the body. An empty body is a Decode error under 200 but BadResponse
// under 204, and a well-formed "{}" under 503 is still BadResponse with 503 inside.
TEST(UpdateManifest, RefusesBodiesThatAreNoObjectAndStatusesOtherThan200) {
  using Error = KVUpdateCheckError;
  struct Case {
    int status;
    const char* body;
    Error expected;
  } cases[] = {
      {200, "[]", Error{Error::Decode{}}},       {200, "null", Error{Error::Decode{}}},
      {200, "{\"a\":", Error{Error::Decode{}}},  {200, "", Error{Error::Decode{}}},
      {204, "", Error{Error::BadResponse{204}}}, {503, "{}", Error{Error::BadResponse{503}}},
  };
  for (const Case& c : cases) {
    const KVUpdateCheckResult result = decodeCheckReply(c.status, QByteArray(c.body));
    ASSERT_FALSE(result) << c.status << " " << c.body;
    EXPECT_EQ(result.error(), c.expected) << c.status << " " << c.body;
  }
  // The status code fills the placeholder of the localized text, so 503 has to appear in what the
  // user reads.
  EXPECT_EQ(Error{Error::BadResponse{503}}.userText(),
            l10n::localizedString(QStringLiteral("desktop.updater.errBadResponse"), {QStringLiteral("503")}));
  EXPECT_TRUE(l10n::hasKey(QStringLiteral("desktop.updater.errDecode")));
}

// Points the API base address preference at the shared HTTPS server for the length of one test.
// The preference outlives the fixture object, so TearDown removes it; otherwise later tests would
// inherit the address.
class CheckRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = test::sharedHttpsServer();
    // A fatal failure in SetUp makes the framework skip the test body, so the tests can use
    // server_ without checking it.
    ASSERT_NE(server_, nullptr);
    Preferences::standard().setString(QStringLiteral("ai.kelvane.apiBaseURL.v1"),
                                      QString::fromStdString(server_->baseUrl()));
  }
  void TearDown() override { Preferences::standard().remove(QStringLiteral("ai.kelvane.apiBaseURL.v1")); }
  test::FakeApiServer* server_ = nullptr;
};

TEST_F(CheckRequest, SendsFourItemsInOrderAndNoCookie) {
  server_->set("/api/dist/check",
               FakeResponse::json(R"({"has_update":true,"version":"1.0.1","update_policy":"soft","size":42})"));
  const QUrl base(QString::fromStdString(server_->baseUrl()));
  // A cookie that matches the server's own address goes into the shared jar first. The missing
  // Cookie header below then shows that the check withholds it, not that there was none to send.
  sharedNetworkAccess().cookieJar()->setCookiesFromUrl({QNetworkCookie("session", "s3cret")}, base);
  const KVUpdateCheckResult result =
      test::finish(fetchUpdateManifest(QStringLiteral("1.0.0"), QStringLiteral("stable"), QStringLiteral("id&x=1")));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->version, QStringLiteral("1.0.1"));
  EXPECT_EQ(result->size, 42u);
  // The server is shared between tests and may hold earlier requests, so only the newest one is
  // looked at.
  const test::FakeRequest request = server_->requests().back();
  // The install id holds both separators of a query. "id&x=1" must arrive as id%26x%3D1; left
  // unescaped it would split into an extra item x=1.
  EXPECT_EQ(request.target,
            "/api/dist/check?platform=linux-x64&current_version=1.0.0&channel=stable&install_id=id%26x%3D1");
  EXPECT_FALSE(request.hasHeader("Cookie"));
}

// Runs the error cases through the whole fetch: a status and a body are refused by the decoder,
// while a refused connection never yields a reply to decode.
TEST_F(CheckRequest, TurnsStatusesAndTransportFailuresIntoTypedErrors) {
  server_->set("/api/dist/check", FakeResponse::json("", 204));
  auto noContent =
      test::finish(fetchUpdateManifest(QStringLiteral("1.0.0"), QStringLiteral("stable"), QStringLiteral("i")));
  ASSERT_FALSE(noContent);
  EXPECT_EQ(noContent.error(), KVUpdateCheckError{KVUpdateCheckError::BadResponse{204}});

  server_->set("/api/dist/check", FakeResponse::json("[1]"));
  auto array =
      test::finish(fetchUpdateManifest(QStringLiteral("1.0.0"), QStringLiteral("stable"), QStringLiteral("i")));
  ASSERT_FALSE(array);
  EXPECT_EQ(array.error(), KVUpdateCheckError{KVUpdateCheckError::Decode{}});

  // Nothing listens on the port of a server that was stopped.
  int closedPort = 0;
  {
    test::FakeApiServer gone;
    closedPort = gone.port();
  }
  // Overrides the address that SetUp stored; TearDown removes the same key, so nothing more has to
  // be restored.
  Preferences::standard().setString(QStringLiteral("ai.kelvane.apiBaseURL.v1"),
                                    QStringLiteral("http://127.0.0.1:%1").arg(closedPort));
  auto refused =
      test::finish(fetchUpdateManifest(QStringLiteral("1.0.0"), QStringLiteral("stable"), QStringLiteral("i")));
  ASSERT_FALSE(refused);
  // Only the alternative is checked, not the details it carries.
  EXPECT_TRUE(std::holds_alternative<KVUpdateCheckError::Network>(refused.error().kind));
}

// Values written through the helper functions are read back through the raw keys where possible,
// so a renamed key fails here even if load and store still agree with each other.
TEST(UpdatePreferences, StoreTheirValuesUnderTheirKeys) {
  Preferences prefs = Preferences::standard();
  prefs.remove(QStringLiteral("ai.kelvane.autoCheckUpdates.v1"));
  // With nothing stored, automatic checks count as switched on.
  EXPECT_TRUE(loadAutoCheckPreference());
  storeAutoCheckPreference(false);
  EXPECT_EQ(prefs.boolean(QStringLiteral("ai.kelvane.autoCheckUpdates.v1")), false);

  prefs.remove(QStringLiteral("ai.kelvane.skippedUpdateVersions.v1"));
  addSkippedUpdateVersion(QStringLiteral("1.2"));
  // Adding a version twice leaves one entry. Versions are kept as given: "v1.3" does not lose its
  // prefix.
  addSkippedUpdateVersion(QStringLiteral("1.2"));
  addSkippedUpdateVersion(QStringLiteral("v1.3"));
  EXPECT_EQ(loadSkippedUpdateVersions(), (std::set<QString>{QStringLiteral("1.2"), QStringLiteral("v1.3")}));

  storeLastUpdateCheck(QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
  EXPECT_EQ(loadLastUpdateCheck(), QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
  // Without a date the key reads as 0, and loading then gives no date instead of the start of
  // 1970.
  storeLastUpdateCheck(std::nullopt);
  EXPECT_EQ(prefs.integer(QStringLiteral("ai.kelvane.lastUpdateCheck.v1")), 0);
  EXPECT_FALSE(loadLastUpdateCheck());
}

}  // namespace
}  // namespace kelvane
