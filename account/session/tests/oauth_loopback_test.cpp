// The browser sign-in's loopback: PKCE values, the start address, the query reader, and the
// listener answering real connections on 127.0.0.1 (a raw client on its own thread), with the
// time-out and the idle limit in virtual time.

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <future>
#include <set>

#include "desktop_testing.h"
#include "fake_api_qt.h"
#include "file_environment.h"
#include "oauth_loopback.h"
#include "session_testing.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using Kind = KVOAuthError::Kind;

// Runs the loopback half of a browser sign-in: `start` opens a listener, hands the start address
// to a callback standing in for the browser, and waits for a request that carries the attempt's
// state. Two kinds of time are mixed. Sockets are real, so their effects are awaited with
// `test::waitUntil`, while the time-out and idle limit move only through `VirtualClock::advance`.
// `Attempt` bundles a running flow with its clock and outcome, and the raw client sits on another
// thread so that the test's thread stays free to serve the listener.
const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

TEST(OAuthLoopback, VerifierChallengeAndStateAreRandomBase64urlOfTheirSizes) {
  // RFC 7636, appendix B.
  EXPECT_EQ(oauth::s256Challenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
            QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
  VirtualClock clock(WallTime{});
  KVOAuthLoopback first(clock, {}), second(clock, {});
  // The alphabet has no `+`, `/` or `=`, so the values can go into a query without escaping.
  const QRegularExpression alphabet(QStringLiteral("^[A-Za-z0-9_-]+$"));
  for (const KVOAuthLoopback* flow : {&first, &second}) {
    // Unpadded base64url needs 8n/6 characters, rounded up: 64 bytes give 86 and 32 bytes give 43.
    // The challenge is the encoding of a SHA-256 digest, so 43 is its only possible length.
    EXPECT_EQ(flow->codeVerifier().size(), 86);
    EXPECT_EQ(flow->state().size(), 43);
    EXPECT_EQ(flow->codeChallenge().size(), 43);
    for (const QString& value : {flow->codeVerifier(), flow->state(), flow->codeChallenge()})
      EXPECT_TRUE(alphabet.match(value).hasMatch()) << value.toStdString();
    EXPECT_EQ(flow->codeChallenge(), oauth::s256Challenge(flow->codeVerifier()));
  }
  // Two flows must never share these values, as the state is what ties a callback to its own
  // attempt.
  EXPECT_NE(first.codeVerifier(), second.codeVerifier());
  EXPECT_NE(first.state(), second.state());
}

TEST(OAuthLoopback, TheStartAddressCarriesItsFourItemsInOrder) {
  const auto address = [](const char* base, const char* prefix, KVOAuthProvider provider) {
    return oauth::startAddress(provider, QUrl(QString::fromLatin1(base)), QString::fromLatin1(prefix), 53123,
                               QStringLiteral("st_1-x"), QStringLiteral("ch-2_y"));
  };
  const auto plain = address("https://api.example.com", "api", KVOAuthProvider::github);
  ASSERT_TRUE(plain);
  // A trailing slash on the base must not produce a double slash in the path.
  EXPECT_EQ(plain, address("https://api.example.com/", "api", KVOAuthProvider::github));
  EXPECT_EQ(plain->path(), QStringLiteral("/api/auth/oauth/github/start"));
  // An empty prefix drops its segment completely instead of leaving an empty one.
  EXPECT_EQ(address("https://api.example.com/", "", KVOAuthProvider::github)->path(),
            QStringLiteral("/auth/oauth/github/start"));
  EXPECT_EQ(address("http://127.0.0.1:8080", "api", KVOAuthProvider::google)->path(),
            QStringLiteral("/api/auth/oauth/google/start"));
  // Compared as one string, so the order counts. The colons and slashes of the redirect address
  // stay unescaped, which a query allows.
  EXPECT_EQ(plain->query(QUrl::FullyEncoded),
            QStringLiteral("mode=desktop&redirect_uri=http://127.0.0.1:53123/cb&state=st_1-x&code_challenge=ch-2_y"));
  EXPECT_FALSE(address("not a base", "api", KVOAuthProvider::google));
}

TEST(OAuthLoopback, TheQueryReaderDecodesKeepsPlusAndLetsTheLaterNameWin) {
  using Items = std::map<QString, QString>;
  // The last case packs the odd forms together. `==` has no name and is dropped, as is the empty
  // item; `code=a=b` splits at its first equals sign; `flag` gets an empty value; a leading `=` is
  // skipped, so `lead` keeps `v`; and the malformed `%ZZ` stays as written.
  const std::vector<std::pair<const char*, Items>> cases = {
      {"/cb", {}},
      {"/cb?", {}},
      {"/cb?state=a%2Fb%3D&code=x+y", {{"state", "a/b="}, {"code", "x+y"}}},
      {"/cb?state=one&state=two", {{"state", "two"}}},
      {"/cb?==&code=a=b&flag&=lead=v&&bad=%ZZ", {{"code", "a=b"}, {"flag", ""}, {"lead", "v"}, {"bad", "%ZZ"}}},
  };
  for (const auto& [path, items] : cases) EXPECT_EQ(oauth::parseQuery(QString::fromLatin1(path)), items) << path;
}

// The raw client on its own thread.
std::future<std::string> exchange(quint16 port, std::vector<std::string> pieces) {
  // The lambda copies the port and pieces, so the thread depends on nothing of the caller's. A
  // future from `std::async` waits for its thread when destroyed, so a test cannot leave its scope
  // while an exchange is still running.
  return std::async(std::launch::async, [port, pieces] { return test::rawExchange(port, pieces); });
}

// Calling `get()` directly would block the thread that the listener needs in order to answer. If
// the wait runs out, the result is an empty string and the expectation has already been recorded
// as failed.
std::string waitFor(std::future<std::string>& reply) {
  EXPECT_TRUE(test::waitUntil([&] { return reply.wait_for(0s) == std::future_status::ready; }, 60000));
  return reply.wait_for(0s) == std::future_status::ready ? reply.get() : std::string();
}

// The coroutine goes on after this call returns and writes through both pointers, so the flow and
// the result slot must outlive it. The base address is only built into the start address; nothing
// connects to it here.
QCoro::Task<> collect(KVOAuthLoopback* flow, std::chrono::milliseconds timeout, std::optional<KVOAuthResult>* out) {
  KVOAuthResult result = co_await flow->start(KVOAuthProvider::github, QUrl(QString::fromLatin1("http://127.0.0.1:9")),
                                              QString::fromLatin1("api"), timeout);
  *out = std::move(result);
}

// One attempt that has opened its "browser" and waits.
struct Attempt {
  explicit Attempt(std::chrono::milliseconds timeout = 120s)
      : flow(clock, [this](const QUrl& url) {
          opened.push_back(url);
          return opens;
        }) {
    // The task runs at once up to its first suspension, so after construction the listener has its
    // port and `opened` holds the address.
    running = collect(&flow, timeout, &outcome);
  }
  // The coroutine still refers to `flow` and `outcome`, so it is cancelled and waited for before
  // the members go away.
  ~Attempt() {
    flow.cancel();
    test::waitUntil([&] { return outcome.has_value(); }, 60000);
  }
  // 0 stands for no listener, which is why tests assert a port greater than 0.
  quint16 port() const { return flow.port().value_or(0); }
  bool settled() {
    return test::waitUntil([&] { return outcome.has_value(); }, 60000);
  }

  // The order of the members matters: `flow` is built from `clock`, and its callback uses `opened`
  // and `opens`, so these three must exist before it and be destroyed after it.
  VirtualClock clock{WallTime{}};
  std::vector<QUrl> opened;
  bool opens = true;
  KVOAuthLoopback flow;
  std::optional<KVOAuthResult> outcome;
  QCoro::Task<> running;
};

std::string bodyOf(const std::string& reply) {
  // The first blank line ends the headers, and the 4 skips its two CRLF pairs. A reply without one
  // counts as having no body.
  const auto split = reply.find("\r\n\r\n");
  return split == std::string::npos ? std::string() : reply.substr(split + 4);
}

TEST(OAuthLoopback, CallbackRequestsAreAnsweredAndOnlyTheRightStateEndsTheAttempt) {
  enum class Page { success, error, empty };
  struct Case {
    std::string name;
    std::vector<std::string> pieces;  // "{S}" stands for the attempt's state
    Page page;
    std::optional<KVOAuthResult> result;  // none: the attempt keeps waiting
  };
  // What decides is the state: without the right one, even a reported error leaves the attempt
  // waiting. With it, an error or an empty code ends the attempt as `providerError`. `/cbx` is
  // accepted like `/cb`, and its `c%2B1` arrives as `c+1`. The split case arrives in two pieces,
  // so the listener must gather the line before reading it.
  const std::vector<Case> cases = {
      {"icon", {"GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n"}, Page::empty, std::nullopt},
      {"no query", {"GET /cb HTTP/1.1\r\n\r\n"}, Page::error, std::nullopt},
      {"wrong state", {"GET /cb?state=nope&code=c1 HTTP/1.1\r\n\r\n"}, Page::error, std::nullopt},
      {"error without state", {"GET /cb?oauth_error=access_denied HTTP/1.1\r\n\r\n"}, Page::error, std::nullopt},
      {"single word", {"GET\r\n\r\n"}, Page::error, std::nullopt},
      {"error with state",
       {"GET /cb?state={S}&oauth_error=access_denied HTTP/1.1\r\n\r\n"},
       Page::error,
       std::unexpected(KVOAuthError{Kind::providerError, QStringLiteral("access_denied")})},
      {"empty code",
       {"GET /cb?state={S}&code= HTTP/1.1\r\n\r\n"},
       Page::error,
       std::unexpected(KVOAuthError{Kind::providerError, QStringLiteral("missing_code")})},
      {"cbx", {"GET /cbx?code=c%2B1&state={S} HTTP/1.1\r\n\r\n"}, Page::success, KVOAuthCallback{"c+1", {}}},
      {"split line", {"GET /cb?state={S}&co", "de=c2 HTTP/1.1\r\n\r\n"}, Page::success, KVOAuthCallback{"c2", {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Attempt attempt;
    ASSERT_GT(attempt.port(), 0);
    ASSERT_EQ(attempt.opened.size(), 1u);
    std::vector<std::string> pieces;
    for (std::string piece : c.pieces) {
      // The state is random for each attempt, so the placeholder can only be filled in once the
      // attempt exists.
      if (const auto at = piece.find("{S}"); at != std::string::npos)
        piece.replace(at, 3, attempt.flow.state().toStdString());
      pieces.push_back(piece);
    }
    auto reply = exchange(attempt.port(), pieces);
    const std::string answer = waitFor(reply);
    // The status is 200 for the error and empty pages as well; only the body tells them apart.
    ASSERT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "))
        << answer;
    const std::string body = bodyOf(answer);
    // The length counts bytes, not characters, which matters because the page marks take three
    // bytes each in UTF-8.
    EXPECT_NE(answer.find("Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n"),
              std::string::npos);
    // Each line compares in both directions, so a success page that also carried the error mark
    // would fail.
    EXPECT_EQ(c.page == Page::empty, body.empty());
    EXPECT_EQ(c.page == Page::success, body.find("\u2713") != std::string::npos);
    EXPECT_EQ(c.page == Page::error, body.find("\u2715") != std::string::npos);
    if (!c.result) {
      // Lets a wrongly triggered finish come through before the attempt is declared still waiting.
      QCoreApplication::processEvents();
      EXPECT_FALSE(attempt.outcome);
      EXPECT_TRUE(attempt.flow.port());
      continue;
    }
    ASSERT_TRUE(attempt.settled());
    KVOAuthResult expected = *c.result;
    // A success also hands back the attempt's own verifier, which the table cannot know in
    // advance.
    if (expected) expected->codeVerifier = attempt.flow.codeVerifier();
    EXPECT_EQ(*attempt.outcome, expected);
    // Finished: the listener is gone, and a cancel changes nothing.
    EXPECT_FALSE(attempt.flow.port());
    attempt.flow.cancel();
    EXPECT_EQ(*attempt.outcome, expected);
  }
}

TEST(OAuthLoopback, ListensOnLoopbackOnlyAndDropsASilentConnectionAfterTenSeconds) {
  KELVANE_REQUIRE(test::missing_tools({"ss"}));
  Attempt attempt;
  ASSERT_GT(attempt.port(), 0);
  QProcess ss;
  // The options drop the header and list listening TCP sockets with numeric ports, which the
  // comparison by `:port` relies on.
  ss.start(QStringLiteral("ss"), {QStringLiteral("-Hltn")});
  ASSERT_TRUE(ss.waitForFinished(60000));
  const QString listening = QString::fromUtf8(ss.readAllStandardOutput());
  const QString port = QStringLiteral(":%1").arg(attempt.port());
  QStringList ours;
  for (const QString& line : listening.split(QLatin1Char('\n')))
    for (const QString& word : line.split(QLatin1Char(' '), Qt::SkipEmptyParts))
      if (word.endsWith(port)) ours += word;
  // Exactly one entry is allowed: a listener on all interfaces, or a second one on IPv6, would
  // change the list.
  EXPECT_EQ(ours, QStringList{QStringLiteral("127.0.0.1") + port});

  // A connection that says nothing: gone after ten silent seconds, the attempt waits on.
  auto silent = exchange(attempt.port(), {});
  // The connection is accepted in real time, but its limit counts virtual time. Advancing before
  // that timer exists would start the ten seconds late and spoil the exact boundary below.
  ASSERT_TRUE(test::waitUntil(
      [&] {
        attempt.clock.advance(0ms);
        return attempt.clock.pendingCount() >= 2;  // the time-out and the connection's idle limit
      },
      60000));
  attempt.clock.advance(9999ms);
  EXPECT_NE(silent.wait_for(0s), std::future_status::ready);
  attempt.clock.advance(1ms);
  // The connection is closed without a single byte being sent.
  EXPECT_EQ(waitFor(silent), "");
  EXPECT_FALSE(attempt.outcome);
  // One request line and no blank line after it: the listener answers as soon as the line is
  // complete and does not wait for headers.
  auto good =
      exchange(attempt.port(), {"GET /cb?code=ok&state=" + attempt.flow.state().toStdString() + " HTTP/1.1\r\n"});
  EXPECT_NE(waitFor(good).find("\u2713"), std::string::npos);
  ASSERT_TRUE(attempt.settled());
  EXPECT_TRUE(*attempt.outcome);
  // After the finish no connection is accepted.
  const quint16 closed = QString(port).mid(1).toUShort();
  auto late = exchange(closed, {"GET /cb HTTP/1.1\r\n\r\n"});
  EXPECT_EQ(waitFor(late), "connect failed");
}

TEST(OAuthLoopback, CancelTimeOutAndARefusedBrowserEndTheAttempt) {
  {
    // Cancelled before it starts: no listener, no browser.
    VirtualClock clock(WallTime{});
    int opened = 0;
    KVOAuthLoopback flow(clock, [&](const QUrl&) { return ++opened > 0; });
    // The cancel is remembered, so the later `start` ends at once with `canceled`.
    flow.cancel();
    std::optional<KVOAuthResult> outcome;
    test::finish(collect(&flow, 120s, &outcome));
    EXPECT_EQ(outcome, KVOAuthResult(std::unexpected(KVOAuthError::of(Kind::canceled))));
    EXPECT_EQ(opened, 0);
  }
  {
    // Cancelled while the browser is open; no time-out fires afterwards.
    Attempt attempt;
    attempt.flow.cancel();
    ASSERT_TRUE(attempt.settled());
    EXPECT_EQ(*attempt.outcome, KVOAuthResult(std::unexpected(KVOAuthError::of(Kind::canceled))));
    // The 120-second timer must go with the attempt and not stay on the clock.
    EXPECT_EQ(attempt.clock.pendingCount(), 0u);
  }
  {
    Attempt attempt(5s);
    // One millisecond short of the limit, so the next step pins the boundary at exactly five
    // seconds.
    attempt.clock.advance(4999ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(attempt.outcome);
    attempt.clock.advance(1ms);
    ASSERT_TRUE(attempt.settled());
    EXPECT_EQ(*attempt.outcome, KVOAuthResult(std::unexpected(KVOAuthError::of(Kind::timeout))));
    EXPECT_FALSE(attempt.flow.port());
  }
  {
    VirtualClock clock(WallTime{});
    // A callback that returns false means that no browser opened, so waiting for a callback
    // request would be pointless.
    KVOAuthLoopback flow(clock, [](const QUrl&) { return false; });
    std::optional<KVOAuthResult> outcome;
    test::finish(collect(&flow, 120s, &outcome));
    EXPECT_EQ(outcome, KVOAuthResult(std::unexpected(KVOAuthError::of(Kind::browserOpenFailed))));
    // The failure comes after the listener was needed for the address, so both it and the time-out
    // must be gone again.
    EXPECT_FALSE(flow.port());
    EXPECT_EQ(clock.pendingCount(), 0u);
  }
}

}  // namespace
}  // namespace kelvane
