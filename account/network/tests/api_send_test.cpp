// The API requests of the account and cloud image clients against real servers on 127.0.0.1: how
// a request is built (time-out, cache policy, content type), every status as a reply, transfer
// failures (TLS, stalls) as errors, our redirect rules, the revoked-session notice and the shared
// cookie jar.

#include <QCoreApplication>
#include <QNetworkCookie>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "api_cookie_jar.h"
#include "api_send.h"
#include "desktop_testing.h"
#include "fake_api_qt.h"
#include "file_environment.h"
#include "notification_hub.h"

namespace kelvane {
namespace {

using test::FakeResponse;
using Kind = KVNetworkError::Kind;
using namespace std::chrono_literals;

// Evaluated for its effect, since nothing in this file reads the name. The environment is built
// around a QCoreApplication, so the tests have an event loop but no GUI.
const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

// One server is shared by the tests, so its routes and its request log carry over from one test to
// the next. Tests therefore compare against a count taken beforehand or look at the newest entry.
test::FakeApiServer& server() {
  test::FakeApiServer* s = test::sharedHttpsServer();
  if (!s) ADD_FAILURE() << "no HTTPS test server (openssl missing?)";
  return *s;
}

// The address is worked out here once and captured by value, so the returned function holds no
// reference to the server.
std::function<QUrl()> baseOf(const test::FakeApiServer& s, const std::string& path = "") {
  const QUrl base(QString::fromStdString(s.baseUrl() + path));
  return [base] { return base; };
}

// Runs one request against the shared server to its end. The path is given without "/api", which
// sending adds: "/r302" arrives as "/api/r302". A failed transfer stays in the result for the test
// to check.
KVSendResult sendTo(const QString& method, const QString& path, std::optional<QByteArray> body = std::nullopt,
                    KVHeaderList headers = {}, KVSendOptions options = {}) {
  return test::finish(sendWithHeaders(method, path, std::move(body), std::move(headers), baseOf(server()), options));
}

// Read afresh on each call, so a test can poll it until a line turns up.
QString logged() { return test::loggedText(test::programHome()); }

// Only builds requests and inspects them; nothing is sent. The two large bodies sit on either side
// of the size limit: 1,000,000 bytes still get 20 s, one byte more gets 120 s. JSON is the content
// type of a body only when the caller names none.
TEST(ApiRequest, TimeOutCachePolicyAndContentTypeFollowTheBodyMethodAndHeaders) {
  const QUrl url(QStringLiteral("https://h.example/api/x"));
  struct Case {
    const char* name;
    QString method;
    std::optional<QByteArray> body;
    KVHeaderList headers;
    int timeoutMs;
    // Whether the cache attribute is set at all; its value is not compared.
    bool alwaysNetwork;
    QByteArray contentType;  // empty: none
  } cases[] = {
      {"no body", "GET", std::nullopt, {}, 20000, false, {}},
      {"1,000,000 bytes", "POST", QByteArray(1000000, 'a'), {}, 20000, true, "application/json"},
      {"1,000,001 bytes", "POST", QByteArray(1000001, 'a'), {}, 120000, true, "application/json"},
      {"lower-case content-type",
       "PATCH",
       QByteArray("x=1"),
       {{"content-type", "text/plain"}},
       20000,
       true,
       "text/plain"},
      {"lower-case method", "get", std::nullopt, {{"X-Kelvane-Client", "desktop"}}, 20000, false, {}},
      {"lower-case post", "post", QByteArray("{}"), {}, 20000, true, "application/json"},
  };
  for (const Case& c : cases) {
    const QNetworkRequest request = apiRequest(c.method, url, c.body, c.headers);
    EXPECT_EQ(request.transferTimeout(), c.timeoutMs) << c.name;
    EXPECT_EQ(request.attribute(QNetworkRequest::CacheLoadControlAttribute).isValid(), c.alwaysNetwork) << c.name;
    EXPECT_EQ(request.rawHeader("Content-Type"), c.contentType) << c.name;
    // Raw header names are matched without regard to case, so the caller's "content-type" is found
    // under "Content-Type" above as well.
    for (const auto& [name, value] : c.headers) EXPECT_EQ(request.rawHeader(name), value) << c.name;
  }
}

// Two spellings of the base times two of the path make four requests, which must all arrive at the
// same address with exactly one slash at each joint.
TEST(Send, JoinsTheBaseWithItsPathAndSendsTheBodyAsJson) {
  server().route("POST", "/v2/api/auth/email/code", [](const test::FakeRequest&) { return FakeResponse::json("{}"); });
  // Earlier tests may have left entries in the log; the checks below start from this index.
  const std::size_t before = server().requests().size();
  for (const char* base : {"/v2", "/v2/"})
    for (const char* path : {"auth/email/code", "/auth/email/code"}) {
      auto reply = test::finish(send(QStringLiteral("POST"), QString::fromLatin1(path),
                                     QByteArray("{\"email\":\"a@b\"}"), baseOf(server(), base)));
      ASSERT_TRUE(reply) << reply.error().message.toStdString();
      EXPECT_EQ(reply->status, 200);
    }
  const auto requests = server().requests();
  // Exactly four also shows that no request was repeated.
  ASSERT_EQ(requests.size(), before + 4);
  for (std::size_t i = before; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].path, "/v2/api/auth/email/code");
    EXPECT_EQ(requests[i].body, "{\"email\":\"a@b\"}");
    EXPECT_EQ(requests[i].headers.find("Content-Type")->second, "application/json");
  }
}

// An error status is not a failed transfer: 401 or 500 must reach the caller as a reply with its
// body intact. One of the 401 cases carries a WWW-Authenticate challenge, which must not turn the
// reply into an error either.
TEST(Send, EveryStatusIsAReplyWithItsBodyAndLowerCasedHeaders) {
  struct Case {
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
  } cases[] = {{200, {}},
               {201, {}},
               {400, {}},
               {401, {}},
               {401, {{"WWW-Authenticate", "Basic realm=\"api\""}}},
               {409, {}},
               {429, {{"Retry-After", "30"}}},
               {500, {}}};
  for (const Case& c : cases) {
    // The suffix gives the two 401 cases paths of their own: /api/status/401 and /api/status/401h.
    const std::string path = "/api/status/" + std::to_string(c.status) + (c.headers.empty() ? "" : "h");
    FakeResponse response = FakeResponse::json("{\"message\":\"m" + std::to_string(c.status) + "\"}", c.status);
    // This assignment replaces the whole header list, so X-Request-ID has to be added after it.
    response.headers = c.headers;
    response.headers.emplace_back("X-Request-ID", "r1");
    server().set(path, response);
    // Cuts the leading "/api", which sending puts back: "/api/status/200" is asked for as
    // "/status/200".
    auto reply = sendTo(QStringLiteral("POST"), QString::fromStdString(path.substr(4)), QByteArray("{}"));
    ASSERT_TRUE(reply) << c.status << ": " << reply.error().message.toStdString();
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->body, QByteArray::fromStdString("{\"message\":\"m" + std::to_string(c.status) + "\"}"))
        << c.status;
    // The server sent "X-Request-ID"; the reply's map is keyed by the lower-case name.
    EXPECT_EQ(reply->headers[QStringLiteral("x-request-id")], QStringLiteral("r1")) << c.status;
  }
}

// Tells two kinds of failure apart: a server that goes quiet ends in a time-out, one that ends the
// body early in a transport error. Even when the headers had already arrived, no reply is handed
// out.
TEST(Send, AStallBeforeOrAfterTheHeadersAndACutBodyAreNetworkFailures) {
  // A server of its own, started without certificate files and so speaking plain HTTP, which the
  // request rules allow on the loopback interface.
  test::FakeApiServer slow;
  ASSERT_TRUE(slow.running());
  FakeResponse afterHeaders = FakeResponse::json(std::string(4000, ' ') + "{}");
  afterHeaders.pause = 5s;
  slow.set("/api/stall", afterHeaders);
  FakeResponse beforeHeaders = FakeResponse::json("{}");
  beforeHeaders.delay = 5s;
  slow.set("/api/late", beforeHeaders);
  FakeResponse cut = FakeResponse::json(std::string(20000, ' ') + "{}");
  // The body is 20,002 bytes long and the server gives up after 100, so a shortened body must not
  // pass for a complete reply.
  cut.cutAfter = 100;
  slow.set("/api/cut", cut);
  // A short time-out for the stalls (the server holds them for 5 s); the cut body with the usual one.
  KVSendOptions quick;
  quick.timeout = 500ms;
  const std::tuple<const char*, KVSendOptions, Kind> cases[] = {
      {"/stall", quick, Kind::timeout}, {"/late", quick, Kind::timeout}, {"/cut", {}, Kind::transport}};
  for (const auto& [path, options, kind] : cases) {
    auto reply = test::finish(
        sendWithHeaders(QStringLiteral("GET"), QString::fromLatin1(path), std::nullopt, {}, baseOf(slow), options));
    ASSERT_FALSE(reply) << path;
    EXPECT_EQ(reply.error().kind, kind) << path;
  }
}

// The same request to the same server fails and then succeeds; what changes in between is that its
// certificate is trusted. This shows that the refusal came from the certificate check.
TEST(Send, ASelfSignedServerIsANetworkFailureUntilTrusted) {
  QTemporaryDir folder;
  auto files = test::makeLoopbackCertificate(folder.path().toStdString());
  ASSERT_TRUE(files);
  test::FakeApiServer stranger(files);
  ASSERT_TRUE(stranger.running());
  stranger.set("/api/ping", FakeResponse::json("{}"));
  auto refused = test::finish(send(QStringLiteral("GET"), QStringLiteral("/ping"), std::nullopt, baseOf(stranger)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::transport);
  // The handshake failed before any HTTP was sent, so the server saw no request.
  EXPECT_TRUE(stranger.requests().empty());
  ASSERT_TRUE(test::trustCertificate(*files));
  // The refused handshake's connection is not used again.
  sharedNetworkAccess().clearConnectionCache();
  auto trusted = test::finish(send(QStringLiteral("GET"), QStringLiteral("/ping"), std::nullopt, baseOf(stranger)));
  ASSERT_TRUE(trusted) << trusted.error().message.toStdString();
  EXPECT_EQ(trusted->status, 200);
}

// A redirect is followed only when the next request would keep its method and stay on HTTPS.
// Otherwise the caller gets the redirect reply itself, not an error, and the refusal is logged.
TEST(Send, RedirectsAreFollowedOnlyWhenTheMethodAndHttpsAreKept) {
  // The plain HTTP target of the "/down" case. It must never be contacted, which the check after
  // the loop confirms.
  test::FakeApiServer plain;
  ASSERT_TRUE(plain.running());
  plain.set("/api/plain", FakeResponse::json("{\"plain\":true}"));
  server().set("/api/end", FakeResponse::json("{\"end\":true}"));
  FakeResponse found = FakeResponse::redirect("/api/end", 302);
  // Gives the redirect a body, so the test can see that a refused one is handed over whole.
  found.body = "{\"moved\":1}";
  server().set("/api/r302", found);
  // A relative Location, resolved against /api/r303 and so leading to /api/end.
  server().set("/api/r303", FakeResponse::redirect("end", 303));
  server().set("/api/r307", FakeResponse::redirect("/api/end", 307));
  server().set("/api/down", FakeResponse::redirect(plain.baseUrl() + "/api/plain", 307));
  // A 302 would turn POST into GET, so it is refused, while GET passes. A 303 would turn PATCH
  // into GET but leaves HEAD alone. A 307 keeps POST, so it is followed unless the target leaves
  // HTTPS.
  struct Case {
    const char* method;
    const char* path;
    int status;           // of the reply the caller gets
    int requestsToEnd;    // how many reached /api/end
    const char* logLine;  // nullptr: no refusal logged
  } cases[] = {
      {"POST", "/r302?ticket=t1", 302, 0, "拒绝改变方法的重定向：POST /api/r302 → 302 GET /api/end"},
      {"GET", "/r302", 200, 1, nullptr},
      {"POST", "/r307", 200, 1, nullptr},
      {"PATCH", "/r303", 303, 0, "拒绝改变方法的重定向：PATCH /api/r303 → 303 GET /api/end"},
      {"HEAD", "/r303", 200, 1, nullptr},
      {"POST", "/down", 307, 0, "拒绝离开 HTTPS 的重定向：POST /api/down → 307 POST /api/plain"},
  };
  for (const Case& c : cases) {
    // A copy of the log before the request; only entries beyond its size belong to this case.
    const auto before = server().requests();
    const bool withBody = std::string_view(c.method) == "POST" || std::string_view(c.method) == "PATCH";
    auto reply = sendTo(QString::fromLatin1(c.method), QString::fromLatin1(c.path),
                        withBody ? std::optional<QByteArray>("{\"n\":1}") : std::nullopt);
    ASSERT_TRUE(reply) << c.method << c.path << ": " << reply.error().message.toStdString();
    EXPECT_EQ(reply->status, c.status) << c.method << c.path;
    const auto after = server().requests();
    int toEnd = 0;
    for (std::size_t i = before.size(); i < after.size(); ++i)
      if (after[i].path == "/api/end") {
        ++toEnd;
        EXPECT_EQ(after[i].method, c.method) << c.path;
        if (std::string_view(c.method) == "POST") {
          // A followed 307 must send the body again, not just the method.
          EXPECT_EQ(after[i].body, "{\"n\":1}");
        }
      }
    EXPECT_EQ(toEnd, c.requestsToEnd) << c.method << c.path;
    if (c.logLine) {
      EXPECT_TRUE(test::waitUntil([&] { return logged().contains(QString::fromUtf8(c.logLine)); }))
          << "no log line " << c.logLine;
    }
    if (c.status == 302) {
      EXPECT_EQ(reply->body, QByteArray("{\"moved\":1}"));
    }
  }
  EXPECT_TRUE(plain.requests().empty());
  // The first case had "ticket=t1" in its query. The log lines name paths only, so the value must
  // not appear.
  EXPECT_FALSE(logged().contains(QStringLiteral("t1")));
}

// Only status 401 together with a JSON "code" that is exactly the string "session_revoked" counts.
// Another case of letters, a 403, an empty body, HTML containing the word and a numeric code must
// all stay silent. The caller gets status and body unchanged each time.
TEST(Send, ARevokedSessionIsLoggedAndAnnouncedOncePerReply) {
  int announced = 0;
  QObject context;
  NotificationHub::shared().observe(QString::fromLatin1(kSessionRevoked), &context,
                                    [&](const QVariant&) { ++announced; });
  struct Case {
    int status;
    const char* body;
    int posts;
  } cases[] = {{401, "{\"code\":\"session_revoked\"}", 1}, {401, "{\"code\":\"SESSION_REVOKED\"}", 0},
               {403, "{\"code\":\"session_revoked\"}", 0}, {401, "", 0},
               {401, "<html>session_revoked</html>", 0},   {401, "{\"code\":7}", 0}};
  int expected = 0;
  for (const Case& c : cases) {
    server().set("/api/auth/me", FakeResponse::json(c.body, c.status));
    auto reply = sendTo(QStringLiteral("GET"), QStringLiteral("/auth/me?install_id=i-123"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->body, QByteArray(c.body));
    expected += c.posts;
    // The notice comes through the event loop; a following reply's would come after it.
    EXPECT_TRUE(test::waitUntil([&] { return announced >= expected; }, 60000));
  }
  // One more reply that must stay silent: the server still answers with the last case's numeric
  // code. Its round trip and the processEvents call let a late notice arrive before the count is
  // compared.
  auto last = sendTo(QStringLiteral("GET"), QStringLiteral("/auth/me"));
  QCoreApplication::processEvents();
  EXPECT_EQ(announced, 1);
  ASSERT_TRUE(test::waitUntil(
      [&] { return logged().contains(QStringLiteral("会话已被吊销（session_revoked）：GET /auth/me")); }));
  // The query of the requests, here the install_id value, must not reach the log.
  EXPECT_FALSE(logged().contains(QStringLiteral("i-123")));
  EXPECT_EQ(logged().count(QStringLiteral("session_revoked）")), 1);
}

// The cookie is marked Secure, so it comes back only because the shared server speaks HTTPS.
TEST(Send, CookiesTheServerSetsGoBackWithLaterRequests) {
  FakeResponse signedIn = FakeResponse::json("{}");
  signedIn.headers.emplace_back("Set-Cookie", "sid=abc123; Path=/; HttpOnly; Secure");
  server().set("/api/auth/login", signedIn);
  server().set("/api/auth/me", FakeResponse::json("{}"));
  ASSERT_TRUE(sendTo(QStringLiteral("POST"), QStringLiteral("/auth/login"), QByteArray("{}")));
  ASSERT_TRUE(sendTo(QStringLiteral("GET"), QStringLiteral("/auth/me")));
  const auto requests = server().requests();
  const auto cookie = requests.back().headers.find("Cookie");
  ASSERT_NE(cookie, requests.back().headers.end());
  // Only name and value go back, without Path and the other attributes. The exact comparison also
  // shows that no other cookie was sent along.
  EXPECT_EQ(cookie->second, "sid=abc123");

  // Clearing must take effect for the very next request; it also leaves no session cookie to the
  // tests that follow.
  clearApiCookies();
  ASSERT_TRUE(sendTo(QStringLiteral("GET"), QStringLiteral("/auth/me")));
  EXPECT_FALSE(server().requests().back().hasHeader("Cookie"));
}

// 301 and 302 turn POST into GET but leave PATCH as it is; 303 turns PATCH into GET but keeps
// HEAD; 307 and 308 keep the method. The redirect test above relies on this: a proposal that
// differs from the original method is refused.
TEST(RedirectMethod, FollowsWhatClientsProposeForEachStatus) {
  struct Case {
    int status;
    const char* method;
    const char* proposed;
  } cases[] = {{301, "POST", "GET"},  {302, "POST", "GET"},  {302, "PATCH", "PATCH"},   {303, "PATCH", "GET"},
               {303, "HEAD", "HEAD"}, {307, "POST", "POST"}, {308, "DELETE", "DELETE"}, {302, "GET", "GET"}};
  for (const Case& c : cases)
    EXPECT_EQ(proposedRedirectMethod(c.status, QString::fromLatin1(c.method)), QString::fromLatin1(c.proposed))
        << c.status << " " << c.method;
}

}  // namespace
}  // namespace kelvane
