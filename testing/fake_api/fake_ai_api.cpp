// GCC 12 at -O1 takes the std::function inside <regex>'s compiled states for
// possibly uninitialised; it is not.
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "fake_ai_api.h"

#include <QBuffer>
#include <QByteArray>
#include <QDateTime>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <deque>
#include <regex>
#include <stdexcept>

#include "fake_feedback_api.h"

namespace kelvane::test {

namespace {

// Malformed JSON, or JSON whose root is not an object, comes out as an empty object rather than as
// an error. Handlers therefore test the member they need and answer 400 when it is absent.
QJsonObject parseObject(const std::string& text) {
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text));
  return document.object();
}

// Takes arrays and objects only: any other value goes through toObject() and is written as "{}".
std::string text(const QJsonValue& value) {
  if (value.isArray()) return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact).toStdString();
  return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact).toStdString();
}

// The body shape of the refusals here: error(404, "not_found") gives
// {"error":"not_found","error_ref":"fake-404"}. "message" appears only when one is passed.
FakeResponse error(int status, const std::string& code, const std::string& message = {}) {
  QJsonObject body{{QStringLiteral("error"), QString::fromStdString(code)},
                   {QStringLiteral("error_ref"), QStringLiteral("fake-%1").arg(status)}};
  if (!message.empty()) body.insert(QStringLiteral("message"), QString::fromStdString(message));
  return FakeResponse::json(text(body), status);
}

// Names are compared without regard to case, as HTTP requires, and the first match wins.
std::optional<std::string> header(const FakeRequest& request, const std::string& name) {
  for (const auto& [key, value] : request.headers)
    if (QString::fromStdString(key).compare(QString::fromStdString(name), Qt::CaseInsensitive) == 0) return value;
  return std::nullopt;
}

QUrlQuery queryOf(const FakeRequest& request) {
  const std::size_t mark = request.target.find('?');
  return QUrlQuery(mark == std::string::npos ? QString() : QString::fromStdString(request.target.substr(mark + 1)));
}

// A query value as the client escaped it, decoded once.
std::optional<QString> queryValue(const QUrlQuery& query, const char* name) {
  // Keeps an absent item apart from an empty one: "?q=" yields an empty string, no "q" yields
  // none. The paging cursor below depends on that difference.
  if (!query.hasQueryItem(QLatin1String(name))) return std::nullopt;
  return query.queryItemValue(QLatin1String(name), QUrl::FullyDecoded);
}

const char* kDefaultConfig = R"({"enabled": true, "gate": {"state": "ready"},
  "tiers": [{"id": "fast", "points": 2}, {"id": "standard", "points": 4}, {"id": "hd", "points": 8}],
  "limits": {"max_count": 4, "max_refs": 4, "max_text_len": 1000, "max_upload_bytes": 20971520, "ref_max_edge": 2048},
  "catalog_version": "c1"})";
const char* kDefaultCatalog = R"({"version": "c1", "templates": [{"id": 1, "name": "Sticker"}],
  "examples": [{"text": "a cat"}]})";
const char* kDefaultWallet = R"({"balance": {"available": 120}, "prices":
  {"fast": 2, "standard": 4, "hd": 8, "extra_ref_points": 1}})";
const char* kDefaultLedger = R"({"entries": []})";

}  // namespace

// Everything the service remembers. After construction the methods here reach it with lock_ held,
// and normal() relies on its caller for that.
struct FakeAIApi::State {
  QJsonObject config;
  QJsonObject catalog;
  QJsonObject wallet;
  QJsonObject ledger;
  // Array order is the order of the replies: a new session goes to the front, while a new turn
  // goes to the end of `turns`.
  QJsonArray sessions;
  QJsonArray turns;
  QJsonObject images;
  // The limit that uploads are really checked against. The "max_upload_bytes" inside the config is
  // only what the client is told, so a test that changes one must change the other to keep them in
  // step.
  long long maxUploadBytes = 20971520;
  // A word that answer() does not recognise behaves like "off".
  std::string mode = "off";
  std::vector<Upload> uploads;
  // Overrides by upload or reference id. An id with no entry gets the flat/allow check built in
  // normal().
  std::map<QString, QJsonObject> vectorChecks;
  std::vector<std::string> consents;
  std::vector<std::string> createdTurns;
  int configRequests = 0;
  // One counter shared by uploads, sessions, turns and reports, so a number is not used twice: an
  // upload, then a turn in a new session, give up_1, s_2 and t_3.
  long long next = 1;
  // Keyed by exact method and full path, "/api/ai" included; no patterns are applied.
  std::map<std::pair<std::string, std::string>, FakeApiServer::Handler> forced;
  std::map<std::pair<std::string, std::string>, std::deque<FakeApiServer::Handler>> forcedOnce;
};

// Reads the fixture first and installs the routes last, so a fixture that throws leaves no route
// behind. The route handlers capture `this`, so the object must stay alive for as long as the
// server may call them.
FakeAIApi::FakeAIApi(FakeApiServer& server, const std::string& fixture) : state_(std::make_shared<State>()) {
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(fixture));
  if (!document.isObject()) throw std::invalid_argument("the cloud image fixture is not a JSON object");
  const QJsonObject root = document.object();
  State& s = *state_;
  // A missing member takes its default, but one of the wrong type throws with its name. An
  // explicit null counts as the wrong type, because it is not undefined.
  auto objectOr = [&](const char* key, const char* fallback) {
    const QJsonValue value = root.value(QLatin1String(key));
    if (value.isUndefined()) return parseObject(fallback);
    if (!value.isObject()) throw std::invalid_argument(std::string("cloud image fixture: ") + key + " is no object");
    return value.toObject();
  };
  s.config = objectOr("config", kDefaultConfig);
  s.catalog = objectOr("catalog", kDefaultCatalog);
  s.wallet = objectOr("wallet", kDefaultWallet);
  s.ledger = objectOr("ledger", kDefaultLedger);
  s.images = objectOr("images", "{}");
  // Unlike the members above, these two do not throw: a missing or mistyped value becomes an empty
  // array.
  s.sessions = root.value(QLatin1String("sessions")).toArray();
  s.turns = root.value(QLatin1String("turns")).toArray();
  if (root.contains(QLatin1String("max_upload_bytes")))
    s.maxUploadBytes = root.value(QLatin1String("max_upload_bytes")).toInteger();

  // One catch-all per method sends the whole prefix through answer(), so forced handlers and modes
  // cover each path in it. PUT has no case in normal() and gets its 404 unless a handler is
  // forced.
  for (const char* method : {"GET", "POST", "PATCH", "DELETE", "PUT"})
    server.route(method, "/api/ai/.*", [this](const FakeRequest& r) { return answer(r); });
  // The control routes bypass answer(), so they keep working whatever mode is set, and a mode can
  // be switched off again over HTTP.
  for (const char* method : {"GET", "POST"})
    server.route(method, "/_fake/ai/.*", [this](const FakeRequest& r) { return control(r); });
}

void FakeAIApi::mode(const std::string& mode) {
  std::lock_guard guard(lock_);
  state_->mode = mode;
}

// Replaces the whole config, without merging. Text that does not parse leaves an empty object,
// whereas the control route refuses it and keeps the old one.
void FakeAIApi::setConfig(const std::string& json) {
  std::lock_guard guard(lock_);
  state_->config = parseObject(json);
}

void FakeAIApi::setWallet(const std::string& json) {
  std::lock_guard guard(lock_);
  state_->wallet = parseObject(json);
}

// Stays in force for each later request of the pair, and a second call replaces the first. Storing
// an empty handler brings the usual answers back, since answer() tests the handler before calling
// it.
void FakeAIApi::force(const std::string& method, const std::string& path, FakeApiServer::Handler handler) {
  std::lock_guard guard(lock_);
  state_->forced[{method, path}] = std::move(handler);
}

// Each call queues a handler for one request, served in the order queued and ahead of force().
// After two calls, the third request falls back to the forced handler, or else to the mode.
void FakeAIApi::forceNext(const std::string& method, const std::string& path, FakeApiServer::Handler handler) {
  std::lock_guard guard(lock_);
  state_->forcedOnce[{method, path}].push_back(std::move(handler));
}

// Can be called before the upload exists, because ids are predictable: the first one handed out by
// a new object is up_1 if nothing else has taken a number.
void FakeAIApi::setVectorCheck(const std::string& id, const std::string& checkJson) {
  std::lock_guard guard(lock_);
  state_->vectorChecks[QString::fromStdString(id)] = parseObject(checkJson);
}

void FakeAIApi::setImage(const std::string& imageId, const std::string& detailJson) {
  std::lock_guard guard(lock_);
  state_->images.insert(QString::fromStdString(imageId), parseObject(detailJson));
}

// Returns a copy made under the lock, so a test can walk it while the server goes on adding
// uploads.
std::vector<FakeAIApi::Upload> FakeAIApi::uploads() const {
  std::lock_guard guard(lock_);
  return state_->uploads;
}

std::vector<std::string> FakeAIApi::consentBodies() const {
  std::lock_guard guard(lock_);
  return state_->consents;
}

std::vector<std::string> FakeAIApi::turnBodies() const {
  std::lock_guard guard(lock_);
  return state_->createdTurns;
}

// Counts only requests that reached normal(). One answered by a forced handler or by a failing
// mode is not included.
int FakeAIApi::configRequests() const {
  std::lock_guard guard(lock_);
  return state_->configRequests;
}

// The files of a finished vectorisation, as the service's file store would serve them: one of each
// format, and two that are not what their name says (an error page under an SVG's name, a PDF of
// another version). Only their first bytes matter to the client; the SVG carries a script and a
// handler, which a copy must lose.
namespace {
// Built once on first use and constant afterwards, which is why control() may read it without
// taking lock_.
const std::map<std::string, std::pair<std::string, std::string>>& vectorFiles() {
  static const std::map<std::string, std::pair<std::string, std::string>> files{
      {"logo.svg",
       {"image/svg+xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" "
        "height=\"64\" onload=\"alert(1)\"><script>alert(2)</script><rect x=\"8\" y=\"8\" width=\"48\" "
        "height=\"48\" fill=\"#2a7de1\"/><circle cx=\"32\" cy=\"32\" r=\"12\" fill=\"#ffffff\"/></svg>\n"}},
      {"logo.pdf", {"application/pdf", "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog >>\nendobj\n%%EOF\n"}},
      {"logo.eps",
       {"application/postscript", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 64 64\n8 8 48 48 rectfill\n"}},
      {"logo.ai", {"application/pdf", "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog >>\nendobj\n%%EOF\n"}},
      {"page.svg", {"image/svg+xml", "<!DOCTYPE html>\n<html><body><h1>502 Bad Gateway</h1></body></html>\n"}},
      {"newer.pdf", {"application/pdf", "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog >>\nendobj\n%%EOF\n"}},
  };
  return files;
}
}  // namespace

FakeResponse FakeAIApi::control(const FakeRequest& request) {
  static const std::regex upload("/_fake/ai/uploads/(.+)");
  static const std::regex vectorFile("/_fake/ai/files/vector/([^/]+)");
  std::smatch match;
  if (request.method == "GET" && std::regex_match(request.path, match, vectorFile)) {
    const auto found = vectorFiles().find(match[1].str());
    // This name has no entry in the table, so it must be tested before the lookup result, or it
    // would answer 404 instead of 410.
    if (match[1].str() == "expired.svg") return error(410, "image_expired");
    if (found == vectorFiles().end()) return error(404, "not_found");
    return FakeResponse::bytes(found->second.second, found->second.first);
  }
  std::lock_guard guard(lock_);
  if (request.method == "POST" && request.path == "/_fake/ai/mode") {
    // Trailing line ends and spaces are dropped, so a body of "slow\n" sent from a shell sets
    // "slow". An empty body means "off".
    std::string mode = request.body;
    while (!mode.empty() && (mode.back() == '\n' || mode.back() == '\r' || mode.back() == ' ')) mode.pop_back();
    state_->mode = mode.empty() ? "off" : mode;
    return FakeResponse::json(R"({"ok":true})");
  }
  if (request.method == "POST" && request.path == "/_fake/ai/config") {
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(request.body));
    if (!document.isObject()) return error(400, "bad_config");
    state_->config = document.object();
    return FakeResponse::json(R"({"ok":true})");
  }
  static const std::regex vectorCheck("/_fake/ai/vector-check/(.+)");
  if (request.method == "POST" && std::regex_match(request.path, match, vectorCheck)) {
    state_->vectorChecks[QString::fromStdString(match[1].str())] = parseObject(request.body);
    return FakeResponse::json(R"({"ok":true})");
  }
  // An id that matches no stored upload falls out of the loop to the 404 below.
  if (request.method == "GET" && std::regex_match(request.path, match, upload))
    for (const Upload& u : state_->uploads)
      if (u.id == match[1].str()) return FakeResponse::bytes(u.data, u.contentType);
  return error(404, "not_found");
}

// Decides in a fixed order: a handler queued for one request, a standing forced handler, the mode,
// then normal(). A forced handler thus wins even while a failing mode is set.
FakeResponse FakeAIApi::answer(const FakeRequest& request) {
  std::string mode;
  FakeApiServer::Handler forced;
  {
    // The lock covers only the copying of the mode and the handler. The handler runs after its
    // release, so it may call the methods of this object that take the lock themselves.
    std::lock_guard guard(lock_);
    mode = state_->mode;
    // A used-up queue stays in the map, hence the test for an empty one before front().
    if (auto once = state_->forcedOnce.find({request.method, request.path});
        once != state_->forcedOnce.end() && !once->second.empty()) {
      forced = std::move(once->second.front());
      once->second.pop_front();
    } else if (auto it = state_->forced.find({request.method, request.path}); it != state_->forced.end()) {
      forced = it->second;
    }
  }
  if (forced) return forced(request);
  // Status 200 with a body that is no JSON: a control byte in front and a string left open at the
  // end.
  if (mode == "garbage") return FakeResponse::json("\x01garbage{\"", 200);
  if (mode == "html") {
    FakeResponse page = FakeResponse::bytes("<!DOCTYPE html><html><body>502 Bad Gateway</body></html>", "text/html");
    return page;
  }
  // Well-formed JSON, an array of one string, 9437188 bytes long: 9 MiB of filler plus four bytes
  // of brackets and quotes. Only its size can make a client refuse it.
  if (mode == "oversized") {
    std::string body = "[\"";
    body.append(9 * 1024 * 1024, 'x');
    body += "\"]";
    return FakeResponse::json(std::move(body));
  }
  if (mode == "401") return error(401, "unauthorized");
  if (mode.rfind("status=", 0) == 0) {
    // status=<n>[;retry-after=<v>][;error=<code>]
    int status = 500;
    std::optional<std::string> retryAfter, code;
    std::size_t at = 0;
    // For "status=429;retry-after=3" (24 characters) the pieces start at 0 and 11; the last sets
    // `at` to 25 and ends the loop. After a trailing ';' there is one more pass with an empty
    // piece, which matches nothing.
    while (at <= mode.size()) {
      std::size_t end = mode.find(';', at);
      if (end == std::string::npos) end = mode.size();
      const std::string item = mode.substr(at, end - at);
      if (item.rfind("status=", 0) == 0) status = std::stoi(item.substr(7));
      if (item.rfind("retry-after=", 0) == 0) retryAfter = item.substr(12);
      if (item.rfind("error=", 0) == 0) code = item.substr(6);
      at = end + 1;
    }
    // With "error=" the body is the usual error object; without it the body is empty.
    FakeResponse response = code ? error(status, *code) : FakeResponse::json("", status);
    if (retryAfter) response.headers.emplace_back("Retry-After", *retryAfter);
    response.headers.emplace_back("X-Request-Id", "fake-request-1");
    return response;
  }
  // Held across the whole of normal(), so a request's checks and changes are not interleaved with
  // another's.
  std::lock_guard guard(lock_);
  FakeResponse response = normal(request);
  // The delay is only noted on the response, not slept here, so the lock is not held for it.
  if (mode == "slow") response.pause = std::chrono::milliseconds(50);
  return response;
}

// Must be called with lock_ held and must not call the public methods, which would take it again.
// Each case returns, so the first that fits decides.
FakeResponse FakeAIApi::normal(const FakeRequest& request) {
  State& s = *state_;
  const std::string& m = request.method;
  // "/api/ai/turns" becomes "/turns"; the route pattern guarantees the prefix. It needs to be a
  // named string, because `match` keeps iterators into it.
  const std::string path = request.path.substr(std::string("/api/ai").size());
  const QUrlQuery query = queryOf(request);
  std::smatch match;
  static const std::regex consentKind("/consents/(.+)");
  static const std::regex sessionTurns("/sessions/(.+)/turns");
  // "(.+)" also takes slashes, so this fits "/sessions/s_1/turns" too, as `turn` and `image` fit
  // their longer forms. The method keeps those pairs apart; a new case sharing a method must come
  // before the broader one.
  static const std::regex session("/sessions/(.+)");
  static const std::regex turnCancel("/turns/(.+)/cancel");
  static const std::regex turn("/turns/(.+)");
  static const std::regex imageReport("/images/(.+)/report");
  static const std::regex image("/images/(.+)");
  auto checkFor = [&](const QString& id) {
    if (const auto found = s.vectorChecks.find(id); found != s.vectorChecks.end()) return found->second;
    return QJsonObject{{QStringLiteral("class"), QStringLiteral("flat")},
                       {QStringLiteral("action"), QStringLiteral("allow")}};
  };
  auto sessionIndex = [&](const QString& id) -> int {
    for (int i = 0; i < s.sessions.size(); ++i)
      if (s.sessions.at(i).toObject().value(QLatin1String("session_id")).toString() == id) return i;
    return -1;
  };
  // A page of `list` after the element whose `key` is the cursor.
  auto page = [&](const QJsonArray& list, const char* key, const QString& listKey) {
    const qint64 limit = queryValue(query, "limit").value_or(QStringLiteral("20")).toLongLong();
    const std::optional<QString> before = queryValue(query, "before");
    QJsonArray out;
    // Without a cursor the page starts at once. With one, elements are skipped up to and including
    // the match, so a cursor that is not in the list gives an empty page.
    bool started = !before;
    QString last;
    bool more = false;
    for (const QJsonValue& value : list) {
      // The id must be a JSON string in the fixture; a number reads as empty and cannot serve as a
      // cursor.
      const QString id = value.toObject().value(QLatin1String(key)).toString();
      if (!started) {
        started = id == *before;
        continue;
      }
      // Set only when an element is left over, so a full last page carries no cursor. With a, b, c
      // and limit=2 the first page is a, b with next_cursor "b", and before=b then gives c alone.
      if (out.size() >= limit) {
        more = true;
        break;
      }
      out.append(value);
      last = id;
    }
    QJsonObject reply{{listKey, out}};
    if (more) reply.insert(QStringLiteral("next_cursor"), last);
    return FakeResponse::json(text(reply));
  };

  if (m == "GET" && path == "/config") {
    ++s.configRequests;
    return FakeResponse::json(text(s.config));
  }
  if (m == "GET" && path == "/catalog") {
    const std::string tag = "\"" + s.catalog.value(QLatin1String("version")).toString().toStdString() + "\"";
    // The header must equal the quoted version exactly, such as "c1" with its quotes. An absent
    // header compares unequal and gets the full catalog.
    if (header(request, "If-None-Match") == tag) return FakeResponse::json("", 304);
    FakeResponse response = FakeResponse::json(text(s.catalog));
    response.headers.emplace_back("ETag", tag);
    return response;
  }
  if (m == "POST" && path == "/consents") {
    // Recorded before the check, so consentBodies() also shows the bodies that were refused.
    s.consents.push_back(request.body);
    const QJsonObject body = parseObject(request.body);
    if (!body.value(QLatin1String("kind")).isString()) return error(400, "bad_request", "kind");
    QJsonObject reply{{QStringLiteral("ok"), true}};
    if (body.value(QLatin1String("kind")).toString() == QLatin1String("cross_border"))
      reply.insert(QStringLiteral("cross_border"),
                   QJsonObject{{QStringLiteral("version"), body.value(QLatin1String("version")).toInteger(1)},
                               {QStringLiteral("granted"), true}});
    else
      reply.insert(QStringLiteral("balance"), s.wallet.value(QLatin1String("balance")));
    return FakeResponse::json(text(reply));
  }
  // No consent state is kept, so each kind gets the same reply.
  if (m == "DELETE" && std::regex_match(path, match, consentKind))
    return FakeResponse::json(
        text(QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("cross_border"), QJsonObject{}}}));
  if (m == "GET" && path == "/sessions") {
    QJsonArray found;
    // A case-sensitive search in the title. Filtering comes before paging, so the cursor counts
    // within the matches and the client must repeat the same "q" for the next page.
    const std::optional<QString> q = queryValue(query, "q");
    for (const QJsonValue& value : s.sessions)
      if (!q || value.toObject().value(QLatin1String("title")).toString().contains(*q)) found.append(value);
    return page(found, "session_id", QStringLiteral("sessions"));
  }
  if (m == "GET" && std::regex_match(path, match, sessionTurns)) {
    const QString id = QString::fromStdString(match[1].str());
    // Tells an unknown session, a 404, from a known one without turns, which gets an empty list.
    if (sessionIndex(id) < 0) return error(404, "not_found");
    QJsonArray found;
    for (const QJsonValue& value : s.turns)
      if (value.toObject().value(QLatin1String("session_id")).toString() == id) found.append(value);
    return page(found, "turn_id", QStringLiteral("turns"));
  }
  if ((m == "PATCH" || m == "DELETE") && std::regex_match(path, match, session)) {
    const int index = sessionIndex(QString::fromStdString(match[1].str()));
    if (index < 0) return error(404, "not_found");
    if (m == "DELETE") {
      // Only the session record goes. Its turns stay readable by their own ids, though the
      // session's list now answers 404.
      s.sessions.removeAt(index);
      return FakeResponse::json("", 204);
    }
    const QJsonValue title = parseObject(request.body).value(QLatin1String("title"));
    if (!title.isString()) return error(400, "bad_request", "title");
    // toObject() gives a copy, so the change counts only once replace() puts it back.
    QJsonObject updated = s.sessions.at(index).toObject();
    updated.insert(QStringLiteral("title"), title);
    updated.insert(QStringLiteral("title_custom"), true);
    s.sessions.replace(index, updated);
    return FakeResponse::json(text(updated));
  }
  if (m == "POST" && path == "/uploads") {
    const auto type = header(request, "Content-Type");
    // The HTTP library splits the form into parts; a body it left whole is split here.
    std::vector<FakeFormPart> parts = request.parts;
    // If this parse fails too, `parts` stays empty and the request ends in the 400 for a missing
    // file.
    if (parts.empty() && type)
      if (auto parsed = parseMultipart(*type, request.body)) parts = *parsed;
    Upload upload;
    bool file = false;
    for (const FakeFormPart& part : parts) {
      if (part.name == "session_id") upload.sessionId = part.data;
      if (part.name == "purpose") upload.purpose = part.data;
      if (part.name == "file") {
        file = true;
        upload.fileName = part.fileName.value_or("");
        upload.contentType = part.contentType;
        upload.data = part.data;
      }
    }
    if (!file) return error(400, "bad_request", "file");
    // A file of exactly the limit passes. The check precedes the image reader, so an oversized
    // file gets 413 whatever it holds.
    if (static_cast<long long>(upload.data.size()) > s.maxUploadBytes) return error(413, "payload_too_large");
    // Judges the image by its bytes, not by the declared content type, and asks only for its size.
    // `bytes` must outlive the buffer, which points at it.
    QByteArray bytes = QByteArray::fromStdString(upload.data);
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid()) return error(415, "unsupported_media_type");
    // Reached only after the checks, so a refused upload uses up no number and does not show in
    // uploads().
    upload.id = "up_" + std::to_string(s.next++);
    s.uploads.push_back(upload);
    QJsonObject reply{
        {QStringLiteral("upload_id"), QString::fromStdString(upload.id)},
        {QStringLiteral("width"), size.width()},
        {QStringLiteral("height"), size.height()},
        {QStringLiteral("bytes"), static_cast<qint64>(upload.data.size())},
        {QStringLiteral("mime"), QString::fromStdString(upload.contentType)},
        {QStringLiteral("thumb_url"), QStringLiteral("/_fake/ai/uploads/") + QString::fromStdString(upload.id)},
        {QStringLiteral("expires_at"), 1767225600}};
    if (upload.purpose == "vectorize")
      reply.insert(QStringLiteral("vector_check"), checkFor(QString::fromStdString(upload.id)));
    return FakeResponse::json(text(reply));
  }
  if (m == "POST" && path == "/vector/precheck") {
    const QJsonValue ref = parseObject(request.body).value(QLatin1String("ref"));
    if (!ref.isObject()) return error(400, "bad_request", "ref");
    return FakeResponse::json(text(
        QJsonObject{{QStringLiteral("ref"), ref},
                    {QStringLiteral("vector_check"), checkFor(ref.toObject().value(QLatin1String("id")).toString())}}));
  }
  if (m == "POST" && path == "/turns") {
    // Recorded before the checks, like the consents, so refused bodies are included.
    s.createdTurns.push_back(request.body);
    const QJsonObject body = parseObject(request.body);
    if (!body.value(QLatin1String("client_turn_id")).isString()) return error(400, "bad_request", "client_turn_id");
    QString sessionId = body.value(QLatin1String("session_id")).toString();
    // A missing or empty session_id opens a conversation titled with the first 16 characters of
    // the text; any other id must exist. On a new object this makes s_1 and then t_2.
    if (sessionId.isEmpty()) {
      sessionId = QStringLiteral("s_%1").arg(s.next++);
      s.sessions.prepend(QJsonObject{{QStringLiteral("session_id"), sessionId},
                                     {QStringLiteral("title"), body.value(QLatin1String("text")).toString().left(16)}});
    } else if (sessionIndex(sessionId) < 0) {
      return error(404, "not_found");
    }
    // The conversation was active now.
    {
      // Looked up afresh because the prepend above shifts the positions. It cannot be -1 here: the
      // session was either just added or just found.
      const int at = sessionIndex(sessionId);
      QJsonObject record = s.sessions.at(at).toObject();
      record.insert(QStringLiteral("last_active_at"), QDateTime::currentSecsSinceEpoch());
      s.sessions.replace(at, record);
    }
    const QString turnId = QStringLiteral("t_%1").arg(s.next++);
    // The turn stays "accepted" until the cancel request changes it; no timer or later request
    // here moves it on. Tests that need another state put it in the fixture or force an answer.
    s.turns.append(QJsonObject{
        {QStringLiteral("turn_id"), turnId},
        {QStringLiteral("session_id"), sessionId},
        {QStringLiteral("state"), QStringLiteral("accepted")},
        {QStringLiteral("user"), QJsonObject{{QStringLiteral("text"), body.value(QLatin1String("text"))}}}});
    // The points are fixed and the wallet is not charged, so the balance is the same before and
    // after a turn.
    return FakeResponse::json(text(QJsonObject{{QStringLiteral("turn_id"), turnId},
                                               {QStringLiteral("session_id"), sessionId},
                                               {QStringLiteral("error_ref"), QStringLiteral("ref-") + turnId},
                                               {QStringLiteral("state"), QStringLiteral("accepted")},
                                               {QStringLiteral("estimate_points"), 4},
                                               {QStringLiteral("frozen_points"), 4},
                                               {QStringLiteral("balance"), s.wallet.value(QLatin1String("balance"))}}));
  }
  if (m == "POST" && std::regex_match(path, match, turnCancel)) {
    const QString id = QString::fromStdString(match[1].str());
    for (int i = 0; i < s.turns.size(); ++i) {
      // The state is overwritten whatever it was, so cancelling twice succeeds twice.
      QJsonObject t = s.turns.at(i).toObject();
      if (t.value(QLatin1String("turn_id")).toString() != id) continue;
      t.insert(QStringLiteral("state"), QStringLiteral("canceled"));
      s.turns.replace(i, t);
      return FakeResponse::json(R"({"state":"canceled"})");
    }
    return error(404, "not_found");
  }
  if (m == "GET" && std::regex_match(path, match, turn)) {
    const QString id = QString::fromStdString(match[1].str());
    for (const QJsonValue& value : s.turns)
      if (value.toObject().value(QLatin1String("turn_id")).toString() == id) return FakeResponse::json(text(value));
    return error(404, "not_found");
  }
  if (m == "POST" && std::regex_match(path, match, imageReport)) {
    // The image is checked before the body, so an unknown image answers 404 even when the reason
    // is missing too.
    if (!s.images.contains(QString::fromStdString(match[1].str()))) return error(404, "not_found");
    if (!parseObject(request.body).value(QLatin1String("reason")).isString())
      return error(400, "bad_request", "reason");
    return FakeResponse::json(text(QJsonObject{{QStringLiteral("report_id"), s.next++}}));
  }
  if (m == "GET" && std::regex_match(path, match, image)) {
    // An unknown id gives an undefined value, which fails the object test just as a stored
    // non-object would.
    const QJsonValue detail = s.images.value(QString::fromStdString(match[1].str()));
    if (!detail.isObject()) return error(404, "not_found");
    return FakeResponse::json(text(detail));
  }
  if (m == "GET" && path == "/wallet") return FakeResponse::json(text(s.wallet));
  if (m == "GET" && path == "/wallet/ledger") {
    QJsonObject ledger = s.ledger;
    // A ledger without "entries" reads as an empty array and gives an empty page.
    return page(ledger.value(QLatin1String("entries")).toArray(), "id", QStringLiteral("entries"));
  }
  // A known path with the wrong method ends here as well, with 404 and not 405.
  return error(404, "not_found");
}

}  // namespace kelvane::test
