// The cloud image client against the fake API server's cloud image service on 127.0.0.1: what
// every operation puts on the wire (method, target with its escaping, headers, body read back by
// jq), the multipart form byte for byte, and what each kind of reply becomes (records, 304, api
// errors with their code, reference and retry-after, decode errors, no connection).

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "ai_image_client.h"
#include "fake_ai_api.h"
#include "fake_api_qt.h"
#include "file_environment.h"
#include "locations.h"

namespace kelvane {
namespace {

const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

// Fixed so that the multipart body can be predicted to the byte. It has the shape the client makes
// for itself, KelvaneAI- and 32 upper-case hex digits, which the fresh-boundary test checks.
const QString kBoundary = QStringLiteral("KelvaneAI-0123456789ABCDEF0123456789ABCDEF");

// Builds the transport the client is given. The lambda keeps its own copy of base, because Service
// passes a temporary QUrl that is gone long before the first request.
AISendWithHeaders transportAt(const QUrl& base) {
  return [base](QString method, QString path, std::optional<QByteArray> body, KVHeaderList headers) {
    KVSendOptions options;
    options.maxBodyBytes = kMaxAIReplyBytes;
    // The base address goes in as a callable, not as a value. The inner lambda copies it again, so
    // it depends neither on the outer lambda nor on transportAt's argument.
    return sendWithHeaders(
        std::move(method), std::move(path), std::move(body), std::move(headers), [base] { return base; }, options);
  };
}

// The ids hold a space, a question mark and slashes on purpose: they reach the right record only
// if the client escapes them. The wire table leans on the order too: asking before "a b?c/d" gives
// s2, and a ledger page of one ends with the cursor l1, before which comes l2.
constexpr const char* kFixture = R"({
  "sessions": [{"session_id": "a b?c/d", "title": "cats & dogs", "turn_count": 1},
               {"session_id": "s2", "title": "boats"}],
  "turns": [{"turn_id": "t 1", "session_id": "a b?c/d", "state": "completed"}],
  "images": {"im/1": {"image": {"image_id": "im/1", "width": 1024, "height": 1024}, "prompt": "a cat"}},
  "ledger": {"entries": [{"id": "l1", "kind": "grant", "points": 100, "available_after": 100, "at": 86400},
                         {"id": "l2", "kind": "freeze", "points": -4, "available_after": 96, "at": 86500}]}
})";

// The members are built in the order server, api, client, and the constructor needs that order:
// api attaches to the server, and client takes its base URL. Destruction runs the other way, so
// the client goes before the server it talks to. The default boundary is the fixed one; passing an
// empty function leaves the choice of boundary to the client.
struct Service {
  explicit Service(std::function<QString()> boundary = [] { return kBoundary; })
      : api(server, kFixture),
        client(AIImageClient::live(transportAt(QUrl(QString::fromStdString(server.baseUrl()))), std::move(boundary))) {}
  // Needs at least one request received, since back() of an empty list is undefined. It returns a
  // copy, which later requests do not change.
  test::FakeRequest last() const { return server.requests().back(); }
  test::FakeApiServer server;
  test::FakeAIApi api;
  AIImageClient client;
};

// An empty body stays empty instead of going through jq, so that a request without a body compares
// equal to the "" of the wire table.
std::string jqCanonical(const std::string& body) { return body.empty() ? body : test::jqCanonical(body); }

std::optional<std::string> header(const test::FakeRequest& request, const char* name) {
  return test::requestHeader(request, name);
}

// A result in words, so that one table holds operations of every type.
template <class T>
std::string describe(const AIResult<T>& result) {
  // None of the fragments in the wire table occurs in "error", so a failed operation cannot match
  // its row by chance.
  if (!result) return "error";
  // The branches must be if constexpr: a void result has no value to encode, and the last branch
  // would not compile for it. The catalog has its own branch because a success may hold no
  // catalog, which is what a 304 becomes; it must not be dereferenced then.
  if constexpr (std::is_void_v<T>)
    return "done";
  else if constexpr (std::is_same_v<T, std::optional<AICatalog>>)
    return *result ? aijson::encode(**result).toStdString() : "unchanged";
  else
    return aijson::encode(*result).toStdString();
}

// Takes the task as a temporary and returns after finish has its result, so the request has
// already reached the server when the caller looks at it.
template <class T>
std::string run(QCoro::Task<AIResult<T>>&& task) {
  return describe(test::finish(std::move(task)));
}

TEST(AIImageClientWire, EveryOperationSendsItsMethodTargetHeadersAndBody) {
  Service service;
  // Fields left unset here still show in the expected body: mode is "chat", refs is an empty list
  // and session_id is written as null rather than left out.
  AICreateTurnRequest create;
  create.clientTurnId = QStringLiteral("0123456789abcdef0123456789abcdef");
  create.text = QStringLiteral("a cat");
  create.locale = QStringLiteral("zh");
  // The acknowledgement is sent trimmed, as "ok". A new session title is not: "  sails  " goes out
  // with its spaces.
  create.vectorAck = QStringLiteral("  ok \n");
  // The rows run in order against one Service, and the fake keeps state between them. Deleting s2
  // therefore stands after the rows that list and rename it. Rows are callables, not finished
  // results, because the request count has to be taken before each call.
  const struct {
    std::function<std::string()> call;
    const char* method;
    // The target is compared as received, with its escapes still in place. An empty cursor counts
    // as none: the row with limit 50 passes "" and expects no before parameter.
    const char* target;
    const char* body;    // jq's canonical form; "" for none
    const char* result;  // a fragment of the described result
  } cases[] = {
      {[&] { return run(service.client.config()); }, "GET", "/api/ai/config", "", "\"enabled\":true"},
      {[&] { return run(service.client.catalog(QStringLiteral("zh-Hans"), std::nullopt)); }, "GET",
       "/api/ai/catalog?locale=zh-Hans", "", "\"version\":\"c1\""},
      {[&] { return run(service.client.consent(AIConsentRequest::portrait(false))); }, "POST", "/api/ai/consents",
       R"({"kind":"portrait","remember":false})", "\"ok\":true"},
      {[&] { return run(service.client.revokeConsent(QStringLiteral("cross_border"))); }, "DELETE",
       "/api/ai/consents/cross_border", "", "\"granted\":false"},
      {[&] { return run(service.client.sessions(30, std::nullopt, std::nullopt)); }, "GET", "/api/ai/sessions?limit=30",
       "", "\"session_id\":\"s2\""},
      {[&] { return run(service.client.sessions(50, QStringLiteral(""), QStringLiteral("cats & dogs"))); }, "GET",
       "/api/ai/sessions?limit=50&q=cats%20%26%20dogs", "", "\"title\":\"cats & dogs\""},
      {[&] { return run(service.client.sessions(1, QStringLiteral("a b?c/d"), std::nullopt)); }, "GET",
       "/api/ai/sessions?limit=1&before=a%20b%3Fc/d", "", "\"session_id\":\"s2\""},
      {[&] { return run(service.client.sessionTurns(QStringLiteral("a b?c/d"), 20, QStringLiteral("x+y="))); }, "GET",
       "/api/ai/sessions/a%20b%3Fc%2Fd/turns?limit=20&before=x%2By%3D", "", "\"turns\":[]"},
      {[&] { return run(service.client.sessionTurns(QStringLiteral("a b?c/d"), 20, std::nullopt)); }, "GET",
       "/api/ai/sessions/a%20b%3Fc%2Fd/turns?limit=20", "", "\"turn_id\":\"t 1\""},
      {[&] { return run(service.client.renameSession(QStringLiteral("s2"), QStringLiteral("  sails  "))); }, "PATCH",
       "/api/ai/sessions/s2", R"({"title":"  sails  "})", "\"title_custom\":true"},
      {[&] { return run(service.client.deleteSession(QStringLiteral("s2"))); }, "DELETE", "/api/ai/sessions/s2", "",
       "done"},
      {[&] {
         return run(service.client.vectorPrecheck(AIRefInput{AIRefKind::upload, QStringLiteral("up_9")}));
       },
       "POST", "/api/ai/vector/precheck", R"({"ref":{"id":"up_9","kind":"upload"}})", "\"action\":\"allow\""},
      {[&] { return run(service.client.createTurn(create)); }, "POST", "/api/ai/turns",
       R"({"client_turn_id":"0123456789abcdef0123456789abcdef","locale":"zh","mode":"chat","refs":[],"session_id":null,"text":"a cat","vector_ack":"ok"})",
       "\"state\":\"accepted\""},
      {[&] { return run(service.client.turn(QStringLiteral("t 1"))); }, "GET", "/api/ai/turns/t%201", "",
       "\"state\":\"completed\""},
      {[&] { return run(service.client.cancelTurn(QStringLiteral("t 1"))); }, "POST", "/api/ai/turns/t%201/cancel", "",
       "canceled"},
      {[&] { return run(service.client.image(QStringLiteral("im/1"))); }, "GET", "/api/ai/images/im%2F1", "",
       "\"prompt\":\"a cat\""},
      {[&] {
         // A missing second field is left out of the body altogether, unlike the null session_id
         // of a new turn.
         return run(
             service.client.report(QStringLiteral("im/1"), AIReportRequest{QStringLiteral("other"), std::nullopt}));
       },
       "POST", "/api/ai/images/im%2F1/report", R"({"reason":"other"})", "report_id"},
      {[&] { return run(service.client.wallet()); }, "GET", "/api/ai/wallet", "", "\"available\":120"},
      {[&] { return run(service.client.ledger(1, std::nullopt)); }, "GET", "/api/ai/wallet/ledger?limit=1", "",
       "\"next_cursor\":\"l1\""},
      {[&] { return run(service.client.ledger(5, QStringLiteral("l1"))); }, "GET",
       "/api/ai/wallet/ledger?limit=5&before=l1", "", "\"id\":\"l2\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // The server's list grows over the whole table, so the check is on the difference. Exactly one
    // more request also rules out a silent retry or a second call.
    const std::size_t before = service.server.requests().size();
    const std::string result = c.call();
    // Stops here if nothing was sent; otherwise last() would return the previous row's request and
    // the checks below would compare the wrong one.
    ASSERT_EQ(service.server.requests().size(), before + 1);
    const test::FakeRequest request = service.last();
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.target, c.target);
    EXPECT_EQ(header(request, "X-Kelvane-AI-Features"), "vector");
    // Key order does not matter to the comparison: the expected bodies list their keys
    // alphabetically, whatever order the client writes them in.
    EXPECT_EQ(jqCanonical(request.body), c.body);
    // JSON bodies are labelled by the transport; bodiless requests carry no type.
    EXPECT_EQ(header(request, "Content-Type").has_value(), *c.body != 0);
    // The first character of "" is the terminating zero, so this holds only for rows that expect a
    // body.
    if (*c.body) {
      EXPECT_EQ(header(request, "Content-Type"), "application/json");
    }
    EXPECT_NE(result.find(c.result), std::string::npos) << result;
  }
}

TEST(AIImageClientWire, CatalogAsksWithItsEntityTagAndAnUnchangedOneIsNoCatalog) {
  Service service;
  // An empty tag is treated as no tag: the request goes out without If-None-Match.
  EXPECT_NE(run(service.client.catalog(QStringLiteral("zh"), QStringLiteral(""))), "unchanged");
  EXPECT_FALSE(header(service.last(), "If-None-Match"));
  EXPECT_EQ(run(service.client.catalog(QStringLiteral("zh"), QStringLiteral("c1"))), "unchanged");
  // The caller passes the bare version c1, and the client adds the double quotes that HTTP
  // requires around an entity tag.
  EXPECT_EQ(header(service.last(), "If-None-Match"), "\"c1\"");
  // The conditional header is sent along with the feature header and does not replace it.
  EXPECT_EQ(header(service.last(), "X-Kelvane-AI-Features"), "vector");
  EXPECT_NE(run(service.client.catalog(QStringLiteral("zh"), QStringLiteral("c0"))), "unchanged");
  // A 304 to an operation with a record has no body to decode.
  service.api.force("GET", "/api/ai/wallet",
                    [](const test::FakeRequest&) { return test::FakeResponse::json("", 304); });
  const auto wallet = test::finish(service.client.wallet());
  // Reading error() of a result that holds a value is undefined, so the test must stop here if the
  // wallet call succeeded.
  ASSERT_FALSE(wallet);
  EXPECT_EQ(wallet.error().kind, AIClientError::Kind::decode);
}

TEST(AIImageClientWire, UploadsAreMultipartFormsByteForByte) {
  Service service;
  // Built in a lambda called on the spot so that png can be const. A file that cannot be opened
  // leaves it empty, and the assertion below ends the test before anything is uploaded.
  const QByteArray png = [] {
    QByteArray bytes;
    QFile file(QString::fromUtf8(test::location("KELVANE_SOURCE_DIR")) +
               QStringLiteral("/ai/client/tests/fixtures/tiny.png"));
    if (file.open(QIODevice::ReadOnly)) bytes = file.readAll();
    return bytes;
  }();
  ASSERT_FALSE(png.isEmpty());
  const auto uploaded = test::finish(
      service.client.upload(png, QStringLiteral("image/png"), QStringLiteral("a.png"), QStringLiteral("s2")));
  ASSERT_TRUE(uploaded) << uploaded.error().message.toStdString();
  EXPECT_EQ(uploaded->width, 3);
  EXPECT_EQ(uploaded->height, 2);
  EXPECT_EQ(uploaded->bytes, png.size());
  const test::FakeRequest request = service.last();
  EXPECT_EQ(header(request, "Content-Type"), "multipart/form-data; boundary=" + kBoundary.toStdString());
  // In the body a boundary line starts with two more dashes than the value named in Content-Type;
  // the last one also ends with two.
  const std::string b = "--" + kBoundary.toStdString();
  EXPECT_EQ(service.api.uploads().back().data, png.toStdString());

  // The same form, built and compared as bytes; the vectorisation upload adds its purpose and labels
  // the file PNG whatever it holds; a name with a quote, CR or LF cannot leave its quotes.
  AIMultipartForm form(kBoundary);
  form.addField(QStringLiteral("session_id"), QStringLiteral("s2"));
  form.addField(QStringLiteral("purpose"), QStringLiteral("vectorize"));
  // The length 6 covers 0x89, P, N, G, CR and LF. In the name, the quote becomes %22 and CR LF
  // becomes %0D%0A, so "X: y" stays inside the quoted file name instead of starting a header line
  // of its own.
  form.addFile(QStringLiteral("file"), QStringLiteral("x\".png\r\nX: y"), QStringLiteral("image/png"),
               QByteArray("\x89PNG\r\n", 6));
  // Parts come out in the order they were added. The file's data ends in CR LF and the form adds
  // another CR LF before the next boundary, which is why two stand in a row there: file bytes are
  // not trimmed or merged with the separator.
  EXPECT_EQ(form.finished().toStdString(),
            b + "\r\nContent-Disposition: form-data; name=\"session_id\"\r\n\r\ns2\r\n" + b +
                "\r\nContent-Disposition: form-data; name=\"purpose\"\r\n\r\nvectorize\r\n" + b +
                "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"x%22.png%0D%0AX: y\"\r\n"
                "Content-Type: image/png\r\n\r\n\x89PNG\r\n\r\n" +
                b + "--\r\n");
  // The name b.jpg is passed on unchanged although the part is labelled image/png. With no session
  // given, the form has no session_id field at all.
  const auto vector = test::finish(service.client.vectorUpload(png, QStringLiteral("b.jpg"), std::nullopt));
  ASSERT_TRUE(vector);
  EXPECT_TRUE(vector->vectorCheck.has_value());
  const auto stored = service.api.uploads().back();
  EXPECT_EQ(stored.purpose, "vectorize");
  EXPECT_EQ(stored.contentType, "image/png");
  EXPECT_EQ(stored.fileName, "b.jpg");
  EXPECT_FALSE(stored.sessionId);
}

TEST(AIImageClientWire, EveryUploadHasAFreshBoundary) {
  // An empty function, unlike the default argument, makes the client produce its own boundaries.
  Service service(std::function<QString()>{});
  const QByteArray bytes("not a picture");
  // The two calls have the same arguments, so a difference between the two headers can come only
  // from the boundary. Their results are not looked at: the requests are what counts.
  test::finish(service.client.upload(bytes, QStringLiteral("image/png"), QStringLiteral("a.png"), std::nullopt));
  test::finish(service.client.upload(bytes, QStringLiteral("image/png"), QStringLiteral("a.png"), std::nullopt));
  const auto requests = service.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Anchored at both ends, so nothing may follow the 32 digits. Group 1 holds the boundary alone
  // for the comparison below.
  const QRegularExpression form(QStringLiteral("^multipart/form-data; boundary=(KelvaneAI-[0-9A-F]{32})$"));
  // A missing header becomes an empty text that does not match, so it fails the assertion below
  // instead of reading an empty optional.
  const auto first = form.match(QString::fromStdString(header(requests[0], "Content-Type").value_or("")));
  const auto second = form.match(QString::fromStdString(header(requests[1], "Content-Type").value_or("")));
  ASSERT_TRUE(first.hasMatch() && second.hasMatch());
  EXPECT_NE(first.captured(1), second.captured(1));
}

// What each kind of reply becomes.
TEST(AIImageClientReplies, StatusesBodiesAndHeadersGiveTheirErrors) {
  using K = AIClientError::Kind;
  const struct {
    const char* mode;
    K kind;
    int status;
    // Where the mode names no error, the expected code goes with the status: 413 gives
    // payload_too_large, 429 rate_limited, 503 service_busy, 500 internal and 418 generic.
    const char* code;
    std::optional<QString> ref;
    // Only a whole number is taken, sign included: +30 gives 30 and -5 gives -5. "30s" and the
    // date form of the header give no value, and the rest of the error is unaffected.
    std::optional<qint64> retryAfter;
  } cases[] = {
      {"status=401;error=unauthorized", K::api, 401, "unauthorized", QStringLiteral("fake-401"), std::nullopt},
      {"401", K::api, 401, "unauthorized", QStringLiteral("fake-401"), std::nullopt},
      {"status=413", K::api, 413, "payload_too_large", QStringLiteral("fake-request-1"), std::nullopt},
      {"status=429;retry-after=30;error=rate_limited", K::api, 429, "rate_limited", QStringLiteral("fake-429"), 30},
      {"status=429;retry-after=+30", K::api, 429, "rate_limited", QStringLiteral("fake-request-1"), 30},
      {"status=429;retry-after=-5", K::api, 429, "rate_limited", QStringLiteral("fake-request-1"), -5},
      {"status=429;retry-after=30s", K::api, 429, "rate_limited", QStringLiteral("fake-request-1"), std::nullopt},
      {"status=503;retry-after=Wed, 21 Oct 2026 07:28:00 GMT", K::api, 503, "service_busy",
       QStringLiteral("fake-request-1"), std::nullopt},
      {"status=500", K::api, 500, "internal", QStringLiteral("fake-request-1"), std::nullopt},
      {"status=403;error=phone_required", K::api, 403, "phone_required", QStringLiteral("fake-403"), std::nullopt},
      {"status=418", K::api, 418, "generic", QStringLiteral("fake-request-1"), std::nullopt},
      {"garbage", K::decode, 0, "", std::nullopt, std::nullopt},
      {"html", K::decode, 0, "", std::nullopt, std::nullopt},
      {"oversized", K::decode, 0, "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // A new service for each row, so that a mode set for one row cannot reach the next and the
    // request references start afresh.
    Service service;
    service.api.mode(c.mode);
    const auto result = test::finish(service.client.config());
    ASSERT_FALSE(result);
    const AIClientError& e = result.error();
    EXPECT_EQ(e.kind, c.kind);
    // For decode errors only the kind is compared; the other columns of those rows are fillers.
    if (c.kind != K::api) continue;
    EXPECT_EQ(e.status, c.status);
    EXPECT_EQ(e.body.error, QString::fromUtf8(c.code));
    EXPECT_EQ(e.body.errorRef, c.ref);
    // For an api error requestID() is the same reference as the one in the body record.
    EXPECT_EQ(e.requestID(), c.ref);
    EXPECT_EQ(e.retryAfter, c.retryAfter);
  }
}

TEST(AIImageClientReplies, BodyReferenceWinsOverTheHeaderUnlessBlank) {
  Service service;
  // The first row's reference is trimmed to "r-7" and wins. The second is blank after trimming, so
  // the header's " hdr-1 " is used, trimmed as well. The last two name no usable error, one being
  // empty and one not JSON, and status 502 then gives "internal".
  const struct {
    const char* body;
    std::optional<QString> ref;
    const char* code;
  } cases[] = {
      {R"({"error":"rate_limited","error_ref":"  r-7 \n","need":"5"})", QStringLiteral("r-7"), "rate_limited"},
      {R"({"error":"rate_limited","error_ref":"   "})", QStringLiteral("hdr-1"), "rate_limited"},
      {R"({"error":""})", QStringLiteral("hdr-1"), "internal"},
      {"<html>oops</html>", QStringLiteral("hdr-1"), "internal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The handler holds c by reference, which works because the request is finished within the
    // same turn of the loop, and the next turn sets a new handler before it asks again.
    service.api.force("GET", "/api/ai/wallet", [&c](const test::FakeRequest&) {
      test::FakeResponse response = test::FakeResponse::json(c.body, 502);
      response.headers.emplace_back("X-Request-Id", " hdr-1 ");
      return response;
    });
    const auto result = test::finish(service.client.wallet());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().body.error, QString::fromUtf8(c.code));
    EXPECT_EQ(result.error().body.errorRef, c.ref);
    EXPECT_FALSE(result.error().body.need);  // lenient: a text is no number
  }
  // Two errors that differ only in retry-after are not equal.
  EXPECT_FALSE(AIClientError::api(429, {}, 30) == AIClientError::api(429, {}, std::nullopt));
}

TEST(AIImageClientReplies, SuccessBodiesThatBreakTheRecordOrTheOperationAreDecodeErrors) {
  Service service;
  // Sets the forced reply for one POST path. The handler is called after this lambda has returned,
  // so it copies status and body rather than referring to the parameters.
  auto reply = [&](const char* path, int status, std::string body) {
    service.api.force("POST", path, [status, body](const test::FakeRequest&) {
      test::FakeResponse response = test::FakeResponse::json(body, status);
      response.headers.emplace_back("X-Request-Id", "  rq-5 ");
      return response;
    });
  };
  AICreateTurnRequest request;
  request.clientTurnId = newClientTurnId();
  request.locale = QStringLiteral("zh");
  // A complete record that breaks off just before the value of turn_id. Each use adds a value and
  // the closing brace, so turn_id is the one thing that differs.
  const std::string created =
      R"({"session_id":"s","error_ref":"e","state":"accepted","estimate_points":1,"frozen_points":1,"turn_id":)";
  reply("/api/ai/turns", 201, created + R"("   "})");
  auto blank = test::finish(service.client.createTurn(request));
  ASSERT_FALSE(blank);
  // A turn_id of spaces counts as empty although the record itself decodes. The whole error is
  // compared, including the reference, which comes from the X-Request-Id header with its spaces
  // removed.
  EXPECT_EQ(blank.error(), AIClientError::decode(QStringLiteral("empty turn_id"), QStringLiteral("rq-5")));
  reply("/api/ai/turns", 200, created + R"(" t-1 "})");
  auto spaced = test::finish(service.client.createTurn(request));
  ASSERT_TRUE(spaced);
  // Trimming serves only to test for blankness: an id with other characters is kept exactly as
  // received. The reply is 200 here and 201 above, and the status makes no difference.
  EXPECT_EQ(spaced->turnId, QStringLiteral(" t-1 "));
  reply("/api/ai/turns", 200, R"({"turn_id":"t"})");
  auto truncated = test::finish(service.client.createTurn(request));
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error().kind, AIClientError::Kind::decode);
  EXPECT_EQ(truncated.error().requestID(), QStringLiteral("rq-5"));
  // The message names a missing field, so a broken reply can be traced to the key that is absent.
  EXPECT_TRUE(truncated.error().message.contains(QStringLiteral("session_id")));

  // 204 ends a deletion, but is no cancel reply.
  reply("/api/ai/turns/t/cancel", 204, "");
  auto cancel = test::finish(service.client.cancelTurn(QStringLiteral("t")));
  ASSERT_FALSE(cancel);
  EXPECT_EQ(cancel.error().kind, AIClientError::Kind::decode);
  // Nothing is forced for DELETE, so this reaches the fake's own sessions: s2 is in the fixture
  // and "gone" is not.
  EXPECT_TRUE(test::finish(service.client.deleteSession(QStringLiteral("s2"))));
  EXPECT_FALSE(test::finish(service.client.deleteSession(QStringLiteral("gone"))));
}

TEST(AIImageClientReplies, NoConnectionIsANetworkErrorWithoutReference) {
  quint16 port = 0;
  {
    // The server lives just long enough to be given a port. Leaving the block destroys it, so the
    // request below goes to a port where it no longer listens.
    test::FakeApiServer closed;
    port = static_cast<quint16>(closed.port());
  }
  AIImageClient client = AIImageClient::live(transportAt(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port))));
  const auto result = test::finish(client.config());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, AIClientError::Kind::network);
  EXPECT_FALSE(result.error().message.isEmpty());
  // No reply arrived, so there is neither a body nor a header to take a reference from.
  EXPECT_FALSE(result.error().requestID());
}

TEST(AIImageClientEscaping, PathAndQuerySets) {
  // A path segment escapes the slash, question mark and hash but keeps +, =, & and @. A query
  // value is nearly the reverse: the slash stays, while +, = and & are escaped because they would
  // separate or change parameters. In both, é becomes its two UTF-8 bytes, %C3%A9.
  EXPECT_EQ(escapePathSegment(QStringLiteral("a b?c/d#é+=&@")), QStringLiteral("a%20b%3Fc%2Fd%23%C3%A9+=&@"));
  EXPECT_EQ(escapeQueryValue(QStringLiteral("a b?c/d#é+=&@;")), QStringLiteral("a%20b%3Fc/d%23%C3%A9%2B%3D%26@;"));
  // An id stays one segment of the path.
  EXPECT_EQ(escapePathSegment(QStringLiteral("..")), QStringLiteral("%2E%2E"));
  // Dots are escaped only when they make up the whole segment, because URL handling would
  // otherwise resolve "." and ".." away. In "../wallet" escaping the slash is enough, and
  // "img.v2..png" needs nothing.
  EXPECT_EQ(escapePathSegment(QStringLiteral(".")), QStringLiteral("%2E"));
  EXPECT_EQ(escapePathSegment(QStringLiteral("../wallet")), QStringLiteral("..%2Fwallet"));
  EXPECT_EQ(escapePathSegment(QStringLiteral("img.v2..png")), QStringLiteral("img.v2..png"));
  // The text is not trimmed first, so a leading space already makes it invalid.
  EXPECT_EQ(parseRetryAfter(QStringLiteral(" 30")), std::nullopt);
  EXPECT_EQ(parseRetryAfter(QStringLiteral("")), std::nullopt);
  // Twenty nines exceed the largest 64-bit value, about 9.2e18. The result is no value, not a
  // clamped or wrapped one.
  EXPECT_EQ(parseRetryAfter(QStringLiteral("99999999999999999999")), std::nullopt);
  EXPECT_EQ(parseRetryAfter(QStringLiteral("+30")), 30);
}

}  // namespace
}  // namespace kelvane
