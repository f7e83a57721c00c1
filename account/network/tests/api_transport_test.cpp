// The network module against a real HTTPS server on 127.0.0.1: the base-address rule, joining,
// query encoding, our own redirect handling, cookies off, and bodies that are too long or cut.

#include <functional>
#include <future>
#include <memory>

#include <QCoreApplication>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QTcpServer>
#include <QTimer>

#include <gtest/gtest.h>

#include "api_transport.h"
#include "desktop_testing.h"
#include "fake_api_qt.h"
#include "file_environment.h"
#include "preferences.h"

namespace kelvane {
namespace {

using test::FakeResponse;
using Kind = KVNetworkError::Kind;

const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

// Shared between tests, so the request log keeps growing and counts are taken relative to an
// earlier size.
test::FakeApiServer& server() {
  test::FakeApiServer* s = test::sharedHttpsServer();
  if (!s) ADD_FAILURE() << "no HTTPS test server (openssl missing?)";
  return *s;
}

// The path is used as given, with its leading slash; no "api/" is put in, because httpGet takes
// complete addresses.
QUrl at(const std::string& path) { return QUrl(QString::fromStdString(server().baseUrl() + path)); }

// Accepted values come back trimmed but otherwise unchanged, including the final slash of the
// first case. Each refused value must give the built-in address rather than an empty or half-valid
// one.
TEST(ApiBaseURL, TakesOnlyHttpsOrLoopbackHttpElseTheBuiltInAddress) {
  const QString key = QStringLiteral("ai.kelvane.apiBaseURL.v1");
  const QUrl builtIn = builtInApiBaseURL();
  ASSERT_EQ(builtIn.scheme(), QStringLiteral("https"));
  struct Case {
    const char* stored;
    const char* expected;  // nullptr: the built-in address
  } cases[] = {
      {"  https://api.example.org/base/ \n", "https://api.example.org/base/"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://localhost:9", "http://localhost:9"},
      {"http://[::1]:9", "http://[::1]:9"},
      {"http://api.example.org", nullptr},  // plain HTTP off the machine
      {"ftp://api.example.org", nullptr},
      {"file:///etc/passwd", nullptr},
      {"api.example.org", nullptr},  // no scheme
      {"   ", nullptr},
      {"https://", nullptr},  // no host
  };
  Preferences prefs = Preferences::standard();
  for (const Case& c : cases) {
    // Each case overwrites the same key, which works because apiBaseURL() reads the preference on
    // every call.
    prefs.setString(key, QString::fromLatin1(c.stored));
    EXPECT_EQ(apiBaseURL(), c.expected ? QUrl(QString::fromLatin1(c.expected)) : builtIn) << c.stored;
  }
  // Leaves no stored address behind and checks that an absent preference also gives the built-in
  // one.
  prefs.remove(key);
  EXPECT_EQ(apiBaseURL(), builtIn);
}

// The four combinations of slash and no slash must give the same address.
TEST(ApiURL, JoinsBaseAndPathWithOneSlashUnderApi) {
  for (const char* base : {"https://h.example", "https://h.example/"})
    for (const char* path : {"dist/check", "/dist/check"})
      EXPECT_EQ(apiURL(QUrl(QString::fromLatin1(base)), QString::fromLatin1(path)),
                QUrl(QStringLiteral("https://h.example/api/dist/check")));
  // A path in the base is kept in front of "api/".
  EXPECT_EQ(apiURL(QUrl(QStringLiteral("https://h.example/v2")), QStringLiteral("/x")),
            QUrl(QStringLiteral("https://h.example/v2/api/x")));
}

// In the value of "a", "&" becomes %26, "=" becomes %3D and "#" becomes %23, so it stays one item.
// In "b" the space becomes %20 and "+" becomes %2B, which keeps a reader from taking the plus for
// a space. The old query "old=1" is gone.
TEST(QueryItems, ValuesCannotAddItemsOrChangeTheirOrder) {
  const QUrl url = withQueryItems(QUrl(QStringLiteral("https://h.example/api?old=1")),
                                  {{QStringLiteral("a"), QStringLiteral("x&install_id=evil#frag")},
                                   {QStringLiteral("b"), QStringLiteral("空 格+/")}});
  EXPECT_EQ(url.query(QUrl::FullyEncoded),
            QStringLiteral("a=x%26install_id%3Devil%23frag&b=%E7%A9%BA%20%E6%A0%BC%2B%2F"));
  // The "#frag" inside the value must not have become the fragment of the address.
  EXPECT_TRUE(url.fragment().isEmpty());
}

// A 404 is a reply with a body, not an error.
TEST(HttpGet, ReturnsEveryStatusWithItsBody) {
  server().set("/plain", FakeResponse::json("{\"ok\":true}"));
  server().set("/missing", FakeResponse::json("{\"error\":1}", 404));
  auto ok = test::finish(httpGet(at("/plain"), {}));
  ASSERT_TRUE(ok) << ok.error().message.toStdString();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, QByteArray("{\"ok\":true}"));
  auto missing = test::finish(httpGet(at("/missing"), {}));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, QByteArray("{\"error\":1}"));
}

// Checks the limit on both sides, then the rule for addresses, on a redirect's target as well as
// on the first address.
TEST(HttpGet, FollowsFiveRedirectsAndRefusesTheSixthOrAnUnsafeOne) {
  server().set("/end", FakeResponse::json("{}"));
  // Each hop leads to the one below it and /hop1 leads to /end, so /hop5 takes exactly five
  // redirects and /hop6 six. Odd hops answer 302 and even ones 307, so both statuses count towards
  // the limit.
  for (int i = 1; i <= 6; ++i)
    server().set("/hop" + std::to_string(i),
                 FakeResponse::redirect(i == 1 ? "/end" : "/hop" + std::to_string(i - 1), i % 2 ? 302 : 307));
  auto five = test::finish(httpGet(at("/hop5"), {}));
  ASSERT_TRUE(five) << five.error().message.toStdString();
  EXPECT_EQ(five->status, 200);
  EXPECT_EQ(five->finalUrl.path(), QStringLiteral("/end"));
  auto six = test::finish(httpGet(at("/hop6"), {}));
  ASSERT_FALSE(six);
  EXPECT_EQ(six.error().kind, Kind::tooManyRedirects);

  server().set("/away", FakeResponse::redirect("http://updates.example.org/pkg"));
  const std::size_t before = server().requests().size();
  auto away = test::finish(httpGet(at("/away"), {}));
  ASSERT_FALSE(away);
  EXPECT_EQ(away.error().kind, Kind::refusedUrl);
  // Only /away itself was asked for, once.
  EXPECT_EQ(server().requests().size(), before + 1);

  auto plain = test::finish(httpGet(QUrl(QStringLiteral("http://example.org/x")), {}));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().kind, Kind::refusedUrl);
}

// The request with cookies goes first as a control: without it, a missing header in the second
// could simply mean an empty jar.
TEST(HttpGet, SendsNoCookieWhenCookiesAreOffEvenWithAFullJar) {
  server().set("/jar", FakeResponse::json("{}"));
  const QUrl url = at("/jar");
  // Filled directly through this thread's manager, the one whose jar the requests use.
  sharedNetworkAccess().cookieJar()->setCookiesFromUrl(
      {QNetworkCookie("session", "secret"), QNetworkCookie("other", "x")}, url);
  KVGetOptions withCookies;
  ASSERT_TRUE(test::finish(httpGet(url, withCookies)));
  KVGetOptions without;
  without.useCookies = false;
  ASSERT_TRUE(test::finish(httpGet(url, without)));
  const auto requests = server().requests();
  // Guards the index below, which would wrap around with fewer than two entries.
  ASSERT_GE(requests.size(), 2u);
  EXPECT_TRUE(requests[requests.size() - 2].hasHeader("Cookie"));  // the jar is really full
  EXPECT_FALSE(requests.back().hasHeader("Cookie"));
}

// Three ways a body can go: refused for its length, cut off by the server, and passed on in
// pieces.
TEST(HttpGet, StopsOverLongAndReportsCutBodies) {
  FakeResponse big = FakeResponse::bytes(std::string(100000, 'x'));
  server().set("/big", big);
  KVGetOptions limited;
  // Half of the 100,000 bytes on offer, so the limit is passed while the body is arriving.
  limited.maxBodyBytes = 50000;
  auto over = test::finish(httpGet(at("/big"), limited));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, Kind::tooLarge);

  FakeResponse cut = FakeResponse::bytes(std::string(100000, 'y'));
  // The server stops after 30,000 of 100,000 bytes, which must be an error rather than a short
  // body.
  cut.cutAfter = 30000;
  server().set("/cut", cut);
  auto shortBody = test::finish(httpGet(at("/cut"), {}));
  ASSERT_FALSE(shortBody);
  EXPECT_EQ(shortBody.error().kind, Kind::transport);

  // A value onLength does not report, since an unknown length is -1; a callback that was never
  // called would therefore show.
  qint64 declared = -2;
  qint64 passed = 0;
  KVGetOptions streamed;
  streamed.onLength = [&](qint64 length) { declared = length; };
  streamed.onData = [&](const QByteArray& piece) {
    passed += piece.size();
    return true;
  };
  auto whole = test::finish(httpGet(at("/big"), streamed));
  ASSERT_TRUE(whole);
  EXPECT_EQ(declared, 100000);
  EXPECT_EQ(passed, 100000);
  EXPECT_TRUE(whole->body.isEmpty());
}

// Starts a request without waiting for it: a QCoro task runs at once up to its first suspension
// and goes on when the caller drops it. The address is taken by value so that it lives in the
// coroutine; the outcome must outlive the request.
QCoro::Task<> fetchInto(QUrl url, std::optional<std::expected<KVGetReply, KVNetworkError>>* outcome) {
  *outcome = co_await httpGet(std::move(url), {});
}

// Goes through one redirect to a compressed partial reply and checks both directions: the caller's
// headers on each hop, and the final reply's own headers handed back.
TEST(HttpGet, SendsItsHeadersOnEveryHopAndHandsBackRangeAndTagBeforeTheBody) {
  // A body sent gzip-encoded: Qt inflates it unless the request names its own Accept-Encoding.
  const QByteArray packed = QByteArray::fromHex("1f8b0800000000000203cb48cdc9c957c84090008088f9e511000000");
  FakeResponse encoded = FakeResponse::bytes(packed.toStdString());
  encoded.status = 206;
  encoded.headers = {{"Content-Encoding", "gzip"}, {"Content-Range", "bytes 5-34/35"}, {"ETag", "\"v1\""}};
  server().set("/encoded", encoded);
  server().set("/to-encoded", FakeResponse::redirect("/encoded", 307));

  KVGetOptions options;
  options.headers = {{"Accept-Encoding", "identity"}, {"Range", "bytes=5-"}};
  std::vector<KVGetReply> heads;
  QByteArray streamed;
  // Copies each head it is told of, so the count below shows how often it was called.
  options.onHeaders = [&](const KVGetReply& head) {
    heads.push_back(head);
    EXPECT_TRUE(streamed.isEmpty());  // told before any of the body
    return true;
  };
  options.onData = [&](const QByteArray& piece) {
    streamed += piece;
    return true;
  };
  const std::size_t before = server().requests().size();
  auto reply = test::finish(httpGet(at("/to-encoded"), options));
  ASSERT_TRUE(reply) << reply.error().message.toStdString();
  EXPECT_EQ(streamed, packed);  // the bytes as sent
  EXPECT_EQ(reply->status, 206);
  EXPECT_EQ(reply->contentRange, QByteArray("bytes 5-34/35"));
  EXPECT_EQ(reply->etag, QByteArray("\"v1\""));
  ASSERT_EQ(heads.size(), 1u);  // the final reply only, not the redirect
  EXPECT_EQ(heads[0].status, 206);
  EXPECT_EQ(heads[0].etag, QByteArray("\"v1\""));
  const auto requests = server().requests();
  // Two requests, the redirect and its target; the loop then checks that both carried the caller's
  // headers.
  ASSERT_EQ(requests.size(), before + 2);
  for (std::size_t i = before; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].headers.find("Range")->second, "bytes=5-") << requests[i].path;
    EXPECT_EQ(requests[i].headers.find("Accept-Encoding")->second, "identity") << requests[i].path;
  }

  // The same reply without a caller's Accept-Encoding: now Qt inflates the body, which is why the
  // streamed bytes above needed "identity" to arrive as sent.
  auto inflated = test::finish(httpGet(at("/encoded"), {}));
  ASSERT_TRUE(inflated);
  EXPECT_EQ(inflated->body, QByteArray("hello hello hello"));
  EXPECT_FALSE(inflated->etag == std::nullopt);

  // Returning false from onHeaders ends the request as stopped, even though the server had
  // answered properly.
  KVGetOptions refusing;
  refusing.onHeaders = [](const KVGetReply&) { return false; };
  auto refused = test::finish(httpGet(at("/encoded"), refusing));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::stopped);
}

// Like fetchInto, with options. They are moved into the coroutine, but whatever their callbacks
// capture by reference still belongs to the caller and must outlive the request.
QCoro::Task<> fetchWith(QUrl url, KVGetOptions options,
                        std::optional<std::expected<KVGetReply, KVNetworkError>>* outcome) {
  *outcome = co_await httpGet(std::move(url), std::move(options));
}

// A server that answers and then holds its body back (an event stream before its first event) has
// answered: the head reaches the caller before any byte of the body.
TEST(HttpGet, HandsOnTheHeadWhileTheBodyIsHeldBack) {
  std::promise<void> release;
  FakeResponse held = FakeResponse::bytes("late body");
  // Holds the body from its first byte until the promise is fulfilled; the headers are not held.
  held.heldFrom = {{0, release.get_future().share()}};
  server().set("/held", held);
  bool let = false;
  const auto letGo = [&] {
    // Fulfilling a promise twice throws, so the flag makes the second call, from the guard at the
    // end of the test, do nothing.
    if (!std::exchange(let, true)) release.set_value();
  };
  // The server's thread is never left waiting, whatever fails below.
  const std::unique_ptr<void, std::function<void(void*)>> guard(&let, [&](void*) { letGo(); });

  KVGetOptions options;
  std::optional<int> headStatus;
  QByteArray streamed;
  options.onHeaders = [&](const KVGetReply& head) {
    headStatus = head.status;
    return true;
  };
  options.onData = [&](const QByteArray& piece) {
    streamed += piece;
    return true;
  };
  std::optional<std::expected<KVGetReply, KVNetworkError>> outcome;
  // Returns while the request is still running; the waits below turn the event loop that carries
  // it forward.
  fetchWith(at("/held"), options, &outcome);
  ASSERT_TRUE(test::waitUntil([&] { return headStatus.has_value(); }));
  EXPECT_EQ(*headStatus, 200);
  EXPECT_TRUE(streamed.isEmpty());
  // No outcome yet: the head was handed on while the request itself is unfinished.
  EXPECT_FALSE(outcome);
  letGo();
  ASSERT_TRUE(test::waitUntil([&] { return outcome.has_value(); }));
  ASSERT_TRUE(*outcome);
  EXPECT_EQ(streamed, QByteArray("late body"));
}

// Covers the promise that quitting aborts running transfers, so that code awaiting a reply is
// resumed instead of being left suspended.
TEST(SharedNetworkAccess, QuittingTheApplicationEndsTheRequestsStillWaiting) {
  // A server that takes the connection and never answers.
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
  const QUrl url(QStringLiteral("http://127.0.0.1:%1/never").arg(silent.serverPort()));
  std::optional<std::expected<KVGetReply, KVNetworkError>> outcome;
  fetchInto(url, &outcome);
  // Quits only once the connection has been made, so there is a running transfer to abort.
  ASSERT_TRUE(test::waitUntil([&] { return silent.hasPendingConnections(); }, 5000));
  // Quitting has no effect before the event loop runs, so a timer does it from inside exec().
  QTimer::singleShot(50, QCoreApplication::instance(), &QCoreApplication::quit);
  QCoreApplication::exec();
  // Looked at directly after exec() returns, far sooner than the default time-out of 15 s, so the
  // time-out cannot be what ended the request.
  ASSERT_TRUE(outcome.has_value()) << "the request was still waiting after the application quit";
  EXPECT_FALSE(*outcome);
}

}  // namespace
}  // namespace kelvane
