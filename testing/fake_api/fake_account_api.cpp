// GCC 12 at -O1 takes the std::function inside <regex>'s compiled states for
// possibly uninitialised; it is not.
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "fake_account_api.h"

#include <strings.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <openssl/evp.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "fake_avatars_folder.h"

namespace kelvane::test {

namespace {

constexpr const char* kHex = "0123456789abcdef";
constexpr const char* kDigits = "0123456789";
// Leaves out 0, 1, i, l and o, which are easily mistaken for one another. The alphabet is lower
// case, but sendCode compares answers without regard to case.
constexpr const char* kCaptchaLetters = "23456789abcdefghjkmnpqrstuvwxyz";
// Names the session cookie for both directions: signIn sets it, logout blanks it, and answer and
// sessionOf look the session up by it.
const std::string kCookie = "kv_session";

// An 8×8 picture, for the captcha and the WeChat QR code alike.
constexpr const char* kPicture =
    "iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAIAAABLbSncAAAA00lEQVR42gHIADf/AAAAACUlJUpKSm9vb5SUlLm5ud7e3gMDAwALCwsw"
    "MDBVVVV6enqfn5/ExMTp6ekODg4AFhYWOzs7YGBghYWFqqqqz8/P9PT0GRkZACEhIUZGRmtra5CQkLW1tdra2v///yQkJAAsLCxRUVF2"
    "dnabm5vAwMDl5eUKCgovLy8ANzc3XFxcgYGBpqamy8vL8PDwFRUVOjo6AEJCQmdnZ4yMjLGxsdbW1vv7+yAgIEVFRQBNTU1ycnKXl5e8"
    "vLzh4eEGBgYrKytQUFDQyFcBtmEMiAAAAABJRU5ErkJggg==";

QString q(const std::string& text) { return QString::fromStdString(text); }

FakeResponse reply(const QJsonObject& object, int status = 200) {
  return FakeResponse::json(QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString(), status);
}

// The text is read as UTF-8, so the Chinese messages of this file reach the JSON body unharmed.
// Clients find it under "message", next to an error status.
FakeResponse message(int status, const char* text) {
  return reply(QJsonObject{{QStringLiteral("message"), QString::fromUtf8(text)}}, status);
}

// None for a body that does not parse and also for valid JSON of another kind, such as an array,
// so handlers can answer both with one 400.
std::optional<QJsonObject> bodyOf(const FakeRequest& request) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(request.body), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  return document.object();
}

// A missing member, a null and a value of another type all give none; an empty string is returned
// as it is. Callers that cannot use an empty value have to check for it themselves.
std::optional<std::string> stringOf(const QJsonObject& object, const char* key) {
  const QJsonValue value = object.value(QLatin1String(key));
  if (!value.isString()) return std::nullopt;
  return value.toString().toStdString();
}

// JSON numbers arrive as doubles, so the value is compared with its own truncation: 3 and 3.0 give
// 3, while 3.5 becomes 3, differs from 3.5 and gives none. Strings of digits are refused too.
std::optional<long long> integerOf(const QJsonObject& object, const char* key) {
  const QJsonValue value = object.value(QLatin1String(key));
  if (!value.isDouble() || value.toDouble() != static_cast<double>(static_cast<long long>(value.toDouble())))
    return std::nullopt;
  return static_cast<long long>(value.toDouble());
}

// The first item of that name wins. Names and values are compared and returned percent-decoded,
// and an item without "=" gives an empty string rather than none.
std::optional<std::string> queryValue(const FakeRequest& request, const std::string& name) {
  for (const auto& [key, value] : decodeQuery(request.target))
    if (key == name) return value;
  return std::nullopt;
}

std::optional<std::string> cookie(const FakeRequest& request, const std::string& name) {
  for (const auto& [key, value] : requestCookies(request))
    if (key == name) return value;
  return std::nullopt;
}

// The name is matched without regard to case, as HTTP header names are, but the value has to match
// exactly.
bool headerIs(const FakeRequest& request, const char* name, const char* value) {
  for (const auto& [key, got] : request.headers)
    if (strcasecmp(key.c_str(), name) == 0 && got == value) return true;
  return false;
}

// regex_match has to cover the whole text, so this takes exactly eleven digits beginning with 1,
// with no spaces, dashes or country prefix.
bool validPhone(const std::string& phone) { return std::regex_match(phone, std::regex("1[0-9]{10}")); }
bool validEmail(const std::string& email) {
  return std::regex_match(email, std::regex("[^@\\s]+@[^@\\s]+\\.[^@\\s]+"));
}

// Keeps the first three and last four digits: 13800000000 becomes 138****0000. Anything shorter
// than seven characters has no such two parts and comes back unmasked, an empty phone as an empty
// string.
std::string phoneMask(const std::string& phone) {
  return phone.size() < 7 ? phone : phone.substr(0, 3) + "****" + phone.substr(phone.size() - 4);
}

std::string emailMask(const std::string& email) {
  const std::size_t at = email.find('@');
  return at == std::string::npos || at == 0 ? email : email.substr(0, 1) + "***" + email.substr(at);
}

long long now() { return static_cast<long long>(std::time(nullptr)); }

// The members of a sign-in that name the installation.
struct Installation {
  std::string installId, deviceName, platform;
};

// All three members have to be strings, and the id and platform must not be empty; an empty device
// name is accepted. The id is only demanded here: signIn records the device name and platform.
std::optional<Installation> installationOf(const QJsonObject& body) {
  auto id = stringOf(body, "install_id");
  auto name = stringOf(body, "device_name");
  auto platform = stringOf(body, "platform");
  if (!id || !name || !platform || id->empty() || platform->empty()) return std::nullopt;
  return Installation{*id, *name, *platform};
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns %XX into its byte, so %41 gives A. An escape that is cut short or not hexadecimal, such as
// %4 at the end or %zz, is copied as it stands, and "+" stays a plus rather than becoming a space.
std::string percentDecoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

// Splits each Cookie header at ";" and drops the spaces before a name: "a=1; b" gives a with 1 and
// b with an empty value. Only the first "=" separates, so a value may contain more of them. Order
// and duplicates are kept.
std::vector<std::pair<std::string, std::string>> requestCookies(const FakeRequest& request) {
  std::vector<std::pair<std::string, std::string>> cookies;
  for (const auto& [key, value] : request.headers) {
    if (strcasecmp(key.c_str(), "Cookie") != 0) continue;
    std::size_t start = 0;
    while (start < value.size()) {
      std::size_t end = value.find(';', start);
      if (end == std::string::npos) end = value.size();
      std::string pair = value.substr(start, end - start);
      // For a piece of nothing but spaces the search gives npos and the erase empties it, so the
      // check below skips it.
      pair.erase(0, pair.find_first_not_of(' '));
      const std::size_t eq = pair.find('=');
      if (!pair.empty()) cookies.emplace_back(pair.substr(0, eq), eq == std::string::npos ? "" : pair.substr(eq + 1));
      start = end + 1;
    }
  }
  return cookies;
}

// Cuts the query at "&" and the first "=" before decoding, so that an encoded %26 or %3D inside a
// value does not split it. Empty items are dropped: "?a=1&&b" gives a with 1 and b with an empty
// string.
std::vector<std::pair<std::string, std::string>> decodeQuery(const std::string& target) {
  std::vector<std::pair<std::string, std::string>> items;
  const std::size_t mark = target.find('?');
  if (mark == std::string::npos) return items;
  const std::string query = target.substr(mark + 1);
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string item = query.substr(start, end - start);
    if (!item.empty()) {
      const std::size_t eq = item.find('=');
      items.emplace_back(percentDecoded(item.substr(0, eq)),
                         eq == std::string::npos ? std::string() : percentDecoded(item.substr(eq + 1)));
    }
    start = end + 1;
  }
  return items;
}

// Sets up the accounts and hangs the endpoints on the server. Endpoints under /api/ go through add
// and answer, which apply forced answers, modes and revoked sessions before the handler; the
// /_fake/ routes go straight to control. The routes capture this object, so none of them may run
// after it is gone.
FakeAccountApi::FakeAccountApi(FakeApiServer& server, Options options, const std::string& fixture)
    : options_(options), base_(server.baseUrl()), random_(std::random_device{}()) {
  // Loaded before a route is registered: a bad fixture throws here, and the server is then left
  // without routes pointing to an object that was never finished.
  loadFixture(fixture);
  add(server, "GET", "/api/auth/captcha", &FakeAccountApi::captcha);
  add(server, "POST", "/api/auth/sms/send", &FakeAccountApi::smsSend);
  add(server, "POST", "/api/auth/email/code", &FakeAccountApi::emailCode);
  add(server, "POST", "/api/auth/login", &FakeAccountApi::login);
  add(server, "POST", "/api/auth/email/login", &FakeAccountApi::emailLogin);
  add(server, "POST", "/api/auth/desktop/token", &FakeAccountApi::desktopToken);
  add(server, "GET", "/api/auth/oauth/(google|github)/start", &FakeAccountApi::oauthStart);
  add(server, "GET", "/api/auth/me", &FakeAccountApi::me);
  add(server, "POST", "/api/auth/logout", &FakeAccountApi::logout);
  add(server, "GET", "/api/auth/wechat/qrcode", &FakeAccountApi::wechatQrcode);
  add(server, "GET", "/api/auth/wechat/check", &FakeAccountApi::wechatCheck);
  add(server, "PATCH", "/api/account/profile", &FakeAccountApi::profile);
  add(server, "POST", "/api/account/avatar", &FakeAccountApi::avatar);
  add(server, "POST", "/api/auth/phone/change", &FakeAccountApi::phoneChange);
  add(server, "POST", "/api/auth/email/change", &FakeAccountApi::emailChange);
  add(server, "POST", "/api/account/delete", &FakeAccountApi::deleteAccount);
  add(server, "GET", "/api/console/devices", &FakeAccountApi::devices);
  add(server, "POST", "/api/console/devices/-?[0-9]+/revoke", &FakeAccountApi::revokeDevice);
  add(server, "GET", "/api/avatars/avatar-[0-9]+\\.webp", &FakeAccountApi::avatarPicture);
  // The control routes: state is read and moved only here, outside the server's "api/".
  server.route("GET", "/_fake/wechat/[^/]+/qr\\.png", [this](const FakeRequest& r) { return wechatPicture(r); });
  for (const char* method : {"GET", "POST"})
    server.route(method, "/_fake/.*", [this](const FakeRequest& r) {
      // The lock is taken here because control takes none itself; the in-process helpers below
      // call it with the lock already held. Forced answers and modes are not consulted on this
      // way, so a mode cannot shut a test out of the controls.
      std::lock_guard guard(lock_);
      return control(r);
    });
}

// Fills users_, flagged_, deviceLimit_ and nextId_ from the JSON text, throwing
// std::invalid_argument with the place of the mistake, such as users[0].devices[1].id. Without a
// "users" array the server starts with no accounts.
void FakeAccountApi::loadFixture(const std::string& fixture) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(fixture), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject())
    throw std::invalid_argument("the accounts fixture is not a JSON object");
  const QJsonObject root = document.object();
  auto fail = [](const std::string& what) { throw std::invalid_argument("accounts fixture: " + what); };
  // Missing and null both mean not set, while a value of the wrong type is an error, so a mistyped
  // fixture fails at once instead of passing as an absent member.
  auto optionalString = [&](const QJsonObject& object, const char* key, const std::string& where) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull()) return std::optional<std::string>();
    if (!value.isString()) fail(where + "." + key + " is not a string");
    return std::optional<std::string>(value.toString().toStdString());
  };
  auto optionalBool = [&](const QJsonObject& object, const char* key, const std::string& where) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull()) return std::optional<bool>();
    if (!value.isBool()) fail(where + "." + key + " is not true or false");
    return std::optional<bool>(value.toBool());
  };
  // The fallback stands in only for a missing or null member. A value that is present but not an
  // integer fails even with a fallback, and without one the member is required.
  auto integer = [&](const QJsonObject& object, const char* key, const std::string& where,
                     std::optional<long long> fallback) {
    const QJsonValue value = object.value(QLatin1String(key));
    if ((value.isUndefined() || value.isNull()) && fallback) return *fallback;
    const std::optional<long long> read = integerOf(object, key);
    if (!read) fail(where + "." + key + " is not an integer");
    return *read;
  };
  const QJsonArray users = root.value(QStringLiteral("users")).toArray();
  for (int i = 0; i < users.size(); ++i) {
    const std::string where = "users[" + std::to_string(i) + "]";
    if (!users[i].isObject()) fail(where + " is not an object");
    const QJsonObject object = users[i].toObject();
    User user;
    user.id = integer(object, "id", where, std::nullopt);
    // An account takes the user's own id unless the fixture gives it another.
    user.accountId = integer(object, "account_id", where, user.id);
    user.phone = optionalString(object, "phone", where).value_or("");
    user.email = optionalString(object, "email", where).value_or("");
    user.nickname = optionalString(object, "nickname", where);
    user.avatar = optionalString(object, "avatar", where);
    user.wechatBound = optionalBool(object, "wechat_bound", where);
    user.googleBound = optionalBool(object, "google_bound", where);
    user.githubBound = optionalBool(object, "github_bound", where);
    const QJsonArray devices = object.value(QStringLiteral("devices")).toArray();
    for (int d = 0; d < devices.size(); ++d) {
      const std::string at = where + ".devices[" + std::to_string(d) + "]";
      // An entry that is not an object reads as an empty one, and then fails on its missing id.
      const QJsonObject device = devices[d].toObject();
      user.devices.push_back({integer(device, "id", at, std::nullopt),
                              optionalString(device, "device_name", at).value_or(""),
                              optionalString(device, "platform", at).value_or(""),
                              integer(device, "created_at", at, now()), integer(device, "last_active", at, now())});
      // Users, accounts and devices draw new ids from one counter, so it has to end up above every
      // id in the fixture. With a user 7, account 9 and device 12 it comes to at least 13.
      nextId_ = std::max(nextId_, user.devices.back().id + 1);
    }
    // A second user with the same id would overwrite the first in the map, so the fixture is
    // refused instead.
    if (users_.count(user.id)) fail(where + ".id is taken twice");
    nextId_ = std::max({nextId_, user.id + 1, user.accountId + 1});
    users_[user.id] = std::move(user);
  }
  for (const QJsonValue& phone : root.value(QStringLiteral("flagged_phones")).toArray())
    flagged_.insert(phone.toString().toStdString());
  deviceLimit_ = integer(root, "device_limit", "fixture", 3);
}

void FakeAccountApi::add(FakeApiServer& server, const std::string& method, const std::string& pattern,
                         Handler handler) {
  server.route(method, pattern, [this, handler](const FakeRequest& request) { return answer(request, handler); });
}

// A forced answer or a mode comes first, then a revoked session, then the endpoint itself.
FakeResponse FakeAccountApi::answer(const FakeRequest& request, Handler handler) {
  // Held for the whole answer, including the handler, which is why handlers read and change the
  // shared maps without locking.
  std::lock_guard guard(lock_);
  // A forced answer beats a mode and is returned without running the handler or looking at the
  // session, so it changes no state. It matches the path alone, whatever the method or query.
  if (auto forced = forced_.find(request.path); forced != forced_.end()) return forced->second;
  std::string mode;
  if (auto found = modes_.find(request.path); found != modes_.end()) mode = found->second;
  if (mode == "garbage") return FakeResponse::json("\x01garbage{{\"", 200);
  if (mode == "html")
    return FakeResponse::bytes("<!DOCTYPE html><html><body>502 Bad Gateway</body></html>", "text/html");
  if (mode == "empty") return FakeResponse::json("", 200);
  // "status=503" is cut after its seven-character prefix and answered as 503 with an empty object.
  // control admits only three digits from 100 to 599 after the prefix, so the number always
  // parses.
  if (mode.rfind("status=", 0) == 0) return FakeResponse::json("{}", std::stoi(mode.substr(7)));
  // Runs for each endpoint registered through add, even those that need no sign-in: a request
  // carrying a revoked session's cookie gets the 401 before its handler can do anything.
  if (const std::optional<std::string> id = cookie(request, kCookie)) {
    auto session = sessions_.find(*id);
    if (session != sessions_.end() && session->second.revoked) {
      // The revoked session is reported once. With the entry gone, the next request with the same
      // cookie counts as not signed in and gets the handler's own answer, for example the plain
      // 401 of me.
      sessions_.erase(session);
      FakeResponse revoked = reply({{QStringLiteral("code"), QStringLiteral("session_revoked")},
                                    {QStringLiteral("message"), QStringLiteral("会话已在其他设备上被终止")}},
                                   401);
      return revoked;
    }
  }
  FakeResponse response = (this->*handler)(request);
  // The handler has already done its work, so a slow request still takes effect. The wait is
  // carried in the response rather than slept here, where it would hold the lock for two seconds.
  if (mode == "slow") response.delay = std::chrono::seconds(2);
  return response;
}

// Null without the cookie or for an unknown id. The pointer leads into sessions_, so use it only
// under the lock and not after erasing that entry.
FakeAccountApi::Session* FakeAccountApi::sessionOf(const FakeRequest& request) {
  const std::optional<std::string> id = cookie(request, kCookie);
  if (!id) return nullptr;
  auto found = sessions_.find(*id);
  return found == sessions_.end() ? nullptr : &found->second;
}

// Handlers treat null as not signed in; that covers a missing session as well as a session whose
// user no longer exists. The pointer leads into users_ and is good only until that user is erased.
FakeAccountApi::User* FakeAccountApi::userOf(const FakeRequest& request) {
  Session* session = sessionOf(request);
  if (!session) return nullptr;
  auto found = users_.find(session->userId);
  return found == users_.end() ? nullptr : &found->second;
}

// An empty argument is never compared. Users who signed in by e-mail have an empty phone, and
// without this guard looking up an address alone would match the first of them.
FakeAccountApi::User* FakeAccountApi::findUser(const std::string& phone, const std::string& email) {
  for (auto& [id, user] : users_)
    if ((!phone.empty() && user.phone == phone) || (!email.empty() && user.email == email)) return &user;
  return nullptr;
}

// Each character is drawn independently and evenly from the alphabet. The alphabet must not be
// empty, as the upper bound is its size less one.
std::string FakeAccountApi::randomText(std::size_t length, const char* alphabet) {
  const std::string letters(alphabet);
  std::uniform_int_distribution<std::size_t> pick(0, letters.size() - 1);
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text += letters[pick(random_)];
  return text;
}

// The last step of every way to sign in: adds a device to the user, opens a session tied to it and
// appends the cookie to a response the caller has already built. Each sign-in adds a device, even
// from the same installation. The cookie lasts 2592000 seconds, which is 30 days.
void FakeAccountApi::signIn(User& user, const std::string& deviceName, const std::string& platform,
                            FakeResponse& response) {
  const long long deviceId = nextId_++;
  user.devices.push_back({deviceId, deviceName, platform, now(), now()});
  const std::string id = randomText(32, kHex);
  sessions_[id] = Session{user.id, deviceId, false};
  response.headers.emplace_back("Set-Cookie", kCookie + "=" + id + "; Path=/; HttpOnly; Max-Age=2592000");
}

namespace {

// Shared by the phone and WeChat sign-ins. Nickname and avatar are left out when not set, but
// phone_mask is always there, as an empty string for a user without a phone.
QJsonObject loginUserJson(const std::string& phone, const std::optional<std::string>& nickname,
                          const std::optional<std::string>& avatar, long long id) {
  QJsonObject user{{QStringLiteral("id"), id}, {QStringLiteral("phone_mask"), q(phoneMask(phone))}};
  if (nickname) user.insert(QStringLiteral("nickname"), q(*nickname));
  if (avatar) user.insert(QStringLiteral("avatar"), q(*avatar));
  return user;
}

}  // namespace

// The code requests: a valid phone or address, a captcha for a flagged phone, the wait, then a new
// six-digit code (a change needs a signed-in session).
FakeResponse FakeAccountApi::sendCode(const FakeRequest& request, bool email) {
  const std::optional<QJsonObject> body = bodyOf(request);
  if (!body) return message(400, "请求格式不正确");
  const std::optional<std::string> target = stringOf(*body, email ? "email" : "phone");
  const std::optional<std::string> purpose = stringOf(*body, "purpose");
  // "change_phone" also serves the change of an e-mail address: emailChange checks its code under
  // this purpose. The purpose is stored with the code, so one sent for signing in cannot confirm a
  // change.
  if (!purpose || (*purpose != "login" && *purpose != "change_phone")) return message(400, "用途不正确");
  if (email ? !target || !validEmail(*target) : !target || !validPhone(*target))
    return message(400, email ? "邮箱格式不正确" : "手机号格式不正确");
  if (*purpose == "change_phone" && !userOf(request)) return message(401, "请先登录");
  // Only SMS requests for a number on the fixture's flagged list need a captcha; e-mail never
  // does. A missing captcha and a wrong one get different messages, so a client can tell when to
  // ask for one.
  if (!email && flagged_.count(*target)) {
    const std::optional<std::string> id = stringOf(*body, "captcha_id");
    const std::optional<std::string> answer = stringOf(*body, "captcha_code");
    if (!id || !answer) return message(400, "缺少图形验证码");
    auto found = captchas_.find(*id);
    // Worked out before the erase below, which invalidates the iterator.
    const bool right = found != captchas_.end() && strcasecmp(found->second.c_str(), answer->c_str()) == 0;
    // One attempt uses the captcha up, right or wrong, so the client has to fetch a new one after
    // a mistake. It is also spent when the wait below then answers 429.
    if (found != captchas_.end()) captchas_.erase(found);
    if (!right) return message(400, "图形验证码错误");
  }
  // The steady clock keeps the wait right when the system time is changed.
  const auto at = std::chrono::steady_clock::now();
  if (auto sent = codes_.find(*target); sent != codes_.end()) {
    // Whole seconds, rounded down. With a wait of 60 and 59.9 seconds gone, this is 59 and the
    // reply says retry_after 1; the reply therefore never asks for a wait of 0.
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(at - sent->second.sentAt).count();
    if (waited < options_.codeWaitSeconds)
      return reply({{QStringLiteral("retry_after"), static_cast<qint64>(options_.codeWaitSeconds - waited)}}, 429);
  }
  const std::string code = randomText(6, kDigits);
  // Codes are kept by phone or address alone, so a new one replaces the last, whatever purpose
  // that one had.
  codes_[*target] = Code{code, *purpose, at};
  QJsonObject sent{{QStringLiteral("sent"), true}, {QStringLiteral("retry_after"), options_.codeWaitSeconds}};
  // With devCodes on, the client is handed the code in the reply; otherwise a test reads it
  // through lastCode or the /_fake/code/ route.
  if (options_.devCodes) sent.insert(QStringLiteral("dev_code"), q(code));
  return reply(sent);
}

// None when the code is the last one sent to `target` for `purpose` (it is used up then), else
// the 401 of a wrong or expired code.
std::optional<FakeResponse> FakeAccountApi::checkCode(const std::string& target, const std::string& purpose,
                                                      const std::string& code) {
  auto sent = codes_.find(target);
  if (sent == codes_.end() || sent->second.purpose != purpose || sent->second.code != code)
    return message(401, "验证码错误或已过期");
  // Emptied rather than erased: sentAt has to stay so that sendCode still enforces the wait after
  // the code is used. The empty purpose matches neither "login" nor "change_phone", so the code
  // works once. A wrong attempt returns above and leaves the code usable.
  sent->second.code.clear();
  sent->second.purpose.clear();
  return std::nullopt;
}

// Every captcha comes with the same fixed picture, while the answer is random. Tests get the
// answer from captchaAnswer or the /_fake/captcha/ route.
FakeResponse FakeAccountApi::captcha(const FakeRequest&) {
  const std::string id = "c-" + randomText(16, kHex);
  captchas_[id] = randomText(4, kCaptchaLetters);
  return reply({{QStringLiteral("captcha_id"), q(id)},
                {QStringLiteral("image"), QStringLiteral("data:image/png;base64,") + QString::fromLatin1(kPicture)}});
}

FakeResponse FakeAccountApi::smsSend(const FakeRequest& request) { return sendCode(request, false); }
FakeResponse FakeAccountApi::emailCode(const FakeRequest& request) { return sendCode(request, true); }

FakeResponse FakeAccountApi::login(const FakeRequest& request) {
  const std::optional<QJsonObject> body = bodyOf(request);
  if (!body) return message(400, "请求格式不正确");
  const auto phone = stringOf(*body, "phone");
  const auto code = stringOf(*body, "code");
  const auto installation = installationOf(*body);
  if (!phone || !code || !installation) return message(400, "请求缺少字段");
  // The form checks come before checkCode, so that a malformed request does not use up the code.
  if (!validPhone(*phone)) return message(400, "手机号格式不正确");
  if (auto wrong = checkCode(*phone, "login", *code)) return *wrong;
  User* user = findUser(*phone, "");
  // The first sign-in with an unknown phone creates the account. The new id serves as user id and
  // account id alike, and the remaining members start unset.
  if (!user) {
    const long long id = nextId_++;
    users_[id] = User{id, id, *phone, "", {}, {}, {}, {}, {}, {}};
    user = &users_[id];
  }
  FakeResponse response =
      reply({{QStringLiteral("user"), loginUserJson(user->phone, user->nickname, user->avatar, user->id)},
             {QStringLiteral("account"), QJsonObject{{QStringLiteral("id"), user->accountId}}}});
  // Comes after reply because it adds its cookie to the finished response. The session is
  // therefore carried in a header and not in the body.
  signIn(*user, installation->deviceName, installation->platform, response);
  return response;
}

namespace {

// DesktopAuth: the token only for the desktop client (the header), as a web sign-in gets none.
QJsonObject desktopAuthJson(bool desktop, const std::string& token, const QJsonObject& user, long long accountId) {
  QJsonObject out{{QStringLiteral("user"), user},
                  {QStringLiteral("account"), QJsonObject{{QStringLiteral("id"), accountId}}}};
  if (desktop) out.insert(QStringLiteral("session_token"), q(token));
  return out;
}

}  // namespace

// Follows login with an address as the key. The address's form is not checked here: one that was
// never sent a code fails in checkCode with the 401. The token goes into the body only for a
// request with the desktop client header.
FakeResponse FakeAccountApi::emailLogin(const FakeRequest& request) {
  const std::optional<QJsonObject> body = bodyOf(request);
  if (!body) return message(400, "请求格式不正确");
  const auto email = stringOf(*body, "email");
  const auto code = stringOf(*body, "code");
  const auto installation = installationOf(*body);
  if (!email || !code || !installation) return message(400, "请求缺少字段");
  if (auto wrong = checkCode(*email, "login", *code)) return *wrong;
  User* user = findUser("", *email);
  if (!user) {
    const long long id = nextId_++;
    users_[id] = User{id, id, "", *email, {}, {}, {}, {}, {}, {}};
    user = &users_[id];
  }
  QJsonObject userJson{{QStringLiteral("id"), user->id}, {QStringLiteral("email_mask"), q(emailMask(user->email))}};
  if (!user->phone.empty()) userJson.insert(QStringLiteral("phone_mask"), q(phoneMask(user->phone)));
  if (user->nickname) userJson.insert(QStringLiteral("nickname"), q(*user->nickname));
  if (user->avatar) userJson.insert(QStringLiteral("avatar"), q(*user->avatar));
  // The token is made for the reply and not recorded. Later requests are recognised by the cookie
  // that signIn adds below.
  FakeResponse response = reply(desktopAuthJson(headerIs(request, "X-Kelvane-Client", "desktop"),
                                                "st-" + randomText(32, kHex), userJson, user->accountId));
  signIn(*user, installation->deviceName, installation->platform, response);
  return response;
}

namespace {

// RFC 7636's S256, computed here with OpenSSL (the program uses Qt's hash): base64url of the
// verifier's SHA-256 digest, without padding.
std::string s256(const std::string& verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &size, EVP_sha256(), nullptr);
  // Base64 makes four characters of every three bytes begun, and EVP_EncodeBlock adds a
  // terminating zero, hence the one extra byte. The length it returns does not count that zero.
  unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int length = EVP_EncodeBlock(encoded, digest, static_cast<int>(size));
  std::string text(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
  // The URL form of base64 uses "-" and "_" for "+" and "/". A 32-byte digest encodes to 44
  // characters, the last a "=", so 43 remain once the padding is stripped below.
  for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

}  // namespace

// The provider's round trip in one step: the first user (or the one given by "user") has signed
// in, and the browser goes back to the loopback address with the state and a code bound to the
// challenge.
FakeResponse FakeAccountApi::oauthStart(const FakeRequest& request) {
  const auto mode = queryValue(request, "mode");
  const auto redirect = queryValue(request, "redirect_uri");
  const auto state = queryValue(request, "state");
  const auto challenge = queryValue(request, "code_challenge");
  if (mode != "desktop" || !redirect || !state || !challenge || challenge->empty()) return message(400, "请求缺少字段");
  // The whole address has to match: plain http, the loopback number, a numeric port and the path
  // /cb. This leaves no room for a query, so the redirect below can start one with "?".
  static const std::regex loopback("http://127\\.0\\.0\\.1:[0-9]+/cb");
  if (!std::regex_match(*redirect, loopback)) return message(400, "回调地址必须是本机");
  std::optional<long long> userId;
  // Text that is not a number is read as 0, which ends in the 404 below unless the fixture has a
  // user 0.
  if (const auto user = queryValue(request, "user")) userId = std::atoll(user->c_str());
  if (!userId && !users_.empty()) userId = users_.begin()->first;
  if (!userId || !users_.count(*userId)) return message(404, "没有这个用户");
  const std::string code = "oc-" + randomText(24, kHex);
  // Remembers the challenge with the user; desktopToken compares it with the hash of the verifier
  // it is given.
  oauthCodes_[code] = {*userId, *challenge};
  return FakeResponse::redirect(*redirect + "?code=" + code + "&state=" + *state);
}

// Exchanges a one-time code and its verifier for a signed-in session. Codes from oauthStart are
// first checked against their challenge and then moved into desktopCodes_, where codes issued by
// the control route already are, so both kinds finish on the same path.
FakeResponse FakeAccountApi::desktopToken(const FakeRequest& request) {
  const std::optional<QJsonObject> body = bodyOf(request);
  if (!body) return message(400, "请求格式不正确");
  const auto code = stringOf(*body, "code");
  const auto verifier = stringOf(*body, "code_verifier");
  const auto installation = installationOf(*body);
  if (!code || !verifier || !installation) return message(400, "请求缺少字段");
  // A code of the browser round trip is bound to the challenge, a code issued by /_fake/ to its
  // verifier.
  if (auto started = oauthCodes_.find(*code); started != oauthCodes_.end()) {
    const bool matches = s256(*verifier) == started->second.second;
    std::fprintf(stderr, "fake account: token exchange, verifier %s the challenge\n",
                 matches ? "matches" : "does not match");
    // A mismatch leaves the code in oauthCodes_, so it can still be exchanged with the right
    // verifier.
    if (!matches) return message(401, "授权码无效或已过期");
    // The verifier has just been proven against the challenge, so the comparison below holds for
    // this code. Erasing the browser entry keeps the code from being moved over a second time.
    desktopCodes_[*code] = {started->second.first, *verifier};
    oauthCodes_.erase(started);
  }
  auto issued = desktopCodes_.find(*code);
  if (issued == desktopCodes_.end() || issued->second.second != *verifier || !users_.count(issued->second.first))
    return message(401, "授权码无效或已过期");
  User& user = users_[issued->second.first];
  // The code works once. It is erased only after the user id has been read from the entry.
  desktopCodes_.erase(issued);
  QJsonObject userJson{{QStringLiteral("id"), user.id}};
  if (!user.email.empty()) userJson.insert(QStringLiteral("email_mask"), q(emailMask(user.email)));
  if (!user.phone.empty()) userJson.insert(QStringLiteral("phone_mask"), q(phoneMask(user.phone)));
  if (user.nickname) userJson.insert(QStringLiteral("nickname"), q(*user.nickname));
  if (user.avatar) userJson.insert(QStringLiteral("avatar"), q(*user.avatar));
  // The token is always included here, without asking for the client header that emailLogin looks
  // at.
  FakeResponse response = reply(desktopAuthJson(true, "st-" + randomText(32, kHex), userJson, user.accountId));
  signIn(user, installation->deviceName, installation->platform, response);
  return response;
}

// Describes the signed-in user and marks their device as active. The *_bound members appear only
// when they are known, so a client can meet true, false and absent.
FakeResponse FakeAccountApi::me(const FakeRequest& request) {
  User* user = userOf(request);
  if (!user) return message(401, "请先登录");
  QJsonObject userJson{{QStringLiteral("id"), user->id}};
  if (!user->phone.empty()) userJson.insert(QStringLiteral("phone_mask"), q(phoneMask(user->phone)));
  if (!user->email.empty()) userJson.insert(QStringLiteral("email_mask"), q(emailMask(user->email)));
  if (user->nickname) userJson.insert(QStringLiteral("nickname"), q(*user->nickname));
  if (user->avatar) userJson.insert(QStringLiteral("avatar"), q(*user->avatar));
  if (user->wechatBound) userJson.insert(QStringLiteral("wechat_bound"), *user->wechatBound);
  if (user->googleBound) userJson.insert(QStringLiteral("google_bound"), *user->googleBound);
  if (user->githubBound) userJson.insert(QStringLiteral("github_bound"), *user->githubBound);
  QJsonObject out{{QStringLiteral("user"), userJson},
                  {QStringLiteral("account"), QJsonObject{{QStringLiteral("id"), user->accountId}}}};
  // The unread count is given only to a request that names its installation, and only while a test
  // or the control route has set one.
  if (queryValue(request, "install_id") && unread_) out.insert(QStringLiteral("unread_count"), *unread_);
  if (Session* session = sessionOf(request))
    for (Device& device : user->devices)
      if (device.id == session->deviceId) device.lastActive = now();
  return reply(out);
}

// Ends the session and takes its device off the user's list. A request without a session gets the
// same ok and the same cookie header, so logging out twice does no harm.
FakeResponse FakeAccountApi::logout(const FakeRequest& request) {
  if (Session* session = sessionOf(request)) {
    if (auto user = users_.find(session->userId); user != users_.end())
      std::erase_if(user->second.devices, [&](const Device& d) { return d.id == session->deviceId; });
    // Erased last because the device filter above still reads the session. The cookie is certain
    // to be present, as sessionOf found the session by it.
    sessions_.erase(*cookie(request, kCookie));
  }
  FakeResponse response = reply({{QStringLiteral("ok"), true}});
  // A lifetime of 0 makes the client drop the cookie.
  response.headers.emplace_back("Set-Cookie", kCookie + "=; Path=/; HttpOnly; Max-Age=0");
  return response;
}

// Issues a ticket that the client polls through wechatCheck, while a test moves it on through
// moveWechat or the /_fake/wechat/ routes. With the WeChat option off the answer is 501.
FakeResponse FakeAccountApi::wechatQrcode(const FakeRequest&) {
  if (!options_.wechat) return message(501, "微信登录暂未开放");
  const std::string ticket = "wx-" + randomText(24, kHex);
  tickets_[ticket] = Ticket{};
  return reply({{QStringLiteral("ticket"), q(ticket)},
                {QStringLiteral("qrCodeUrl"), q(base_ + "/_fake/wechat/" + ticket + "/qr.png")},
                {QStringLiteral("expiresIn"), 300}});
}

// Polled with the ticket until it is confirmed, and then signs the user in. The four query values
// have to be present, though they may be empty.
FakeResponse FakeAccountApi::wechatCheck(const FakeRequest& request) {
  const auto ticket = queryValue(request, "ticket");
  const auto installId = queryValue(request, "install_id");
  const auto deviceName = queryValue(request, "device_name");
  const auto platform = queryValue(request, "platform");
  if (!ticket || !installId || !deviceName || !platform) return message(400, "请求缺少字段");
  auto found = tickets_.find(*ticket);
  // An unknown ticket is reported as expired with status 200, not as an error, so a used ticket
  // looks the same to the client as one that ran out.
  if (found == tickets_.end()) return reply({{QStringLiteral("status"), QStringLiteral("expired")}});
  if (found->second.state != "confirmed") return reply({{QStringLiteral("status"), q(found->second.state)}});
  auto user = users_.find(found->second.userId.value_or(-1));
  // A confirmed ticket is good for one sign-in; the next poll finds nothing and says expired. The
  // user iterator belongs to another map and stays valid.
  tickets_.erase(found);
  if (user == users_.end()) return reply({{QStringLiteral("status"), QStringLiteral("expired")}});
  User& signedIn = user->second;
  signedIn.wechatBound = true;
  FakeResponse response =
      reply({{QStringLiteral("status"), QStringLiteral("success")},
             {QStringLiteral("user"), loginUserJson(signedIn.phone, signedIn.nickname, signedIn.avatar, signedIn.id)},
             {QStringLiteral("account"), QJsonObject{{QStringLiteral("id"), signedIn.accountId}}}});
  signIn(signedIn, *deviceName, *platform, response);
  return response;
}

// Serves the same picture for any ticket, without checking that the ticket exists. It reads only a
// constant and so needs no lock.
FakeResponse FakeAccountApi::wechatPicture(const FakeRequest&) {
  return FakeResponse::bytes(QByteArray::fromBase64(kPicture).toStdString(), "image/png");
}

FakeResponse FakeAccountApi::profile(const FakeRequest& request) {
  User* user = userOf(request);
  if (!user) return message(401, "请先登录");
  const std::optional<QJsonObject> body = bodyOf(request);
  const std::optional<std::string> nickname = body ? stringOf(*body, "nickname") : std::nullopt;
  if (!nickname) return message(400, "请求格式不正确");
  // Refuses an empty name as well as one made only of spaces and tabs. Spaces around other text
  // are kept and stored.
  if (nickname->find_first_not_of(" \t") == std::string::npos) return message(400, "昵称不能为空");
  // Counted in UTF-16 units after conversion, not in bytes: 32 common Chinese characters fit,
  // while an emoji outside the basic plane counts as two.
  if (QString::fromStdString(*nickname).size() > 32) return message(400, "昵称太长");
  user->nickname = *nickname;
  return reply({{QStringLiteral("ok"), true}});
}

FakeResponse FakeAccountApi::avatar(const FakeRequest& request) {
  User* user = userOf(request);
  if (!user) return message(401, "请先登录");
  const std::optional<QJsonObject> body = bodyOf(request);
  const std::optional<long long> index = body ? integerOf(*body, "index") : std::nullopt;
  if (!index || *index < 1 || *index > 25) return message(400, "头像编号无效");
  // Stored without the /api prefix: index 7 gives /avatars/avatar-7.webp, and avatarPicture serves
  // that picture under /api/avatars/avatar-7.webp.
  user->avatar = "/avatars/avatar-" + std::to_string(*index) + ".webp";
  return reply({{QStringLiteral("ok"), true}});
}

FakeResponse FakeAccountApi::phoneChange(const FakeRequest& request) {
  User* user = userOf(request);
  if (!user) return message(401, "请先登录");
  const std::optional<QJsonObject> body = bodyOf(request);
  const auto phone = body ? stringOf(*body, "phone") : std::nullopt;
  const auto code = body ? stringOf(*body, "code") : std::nullopt;
  if (!phone || !code) return message(400, "请求缺少字段");
  // Checked before the code, so that a 409 does not use it up. A user may confirm the number they
  // already have, since the holder is then the same user.
  if (User* holder = findUser(*phone, ""); holder && holder != user) return message(409, "该手机号已绑定其他账号");
  if (auto wrong = checkCode(*phone, "change_phone", *code)) return *wrong;
  user->phone = *phone;
  return reply({{QStringLiteral("ok"), true}});
}

FakeResponse FakeAccountApi::emailChange(const FakeRequest& request) {
  User* user = userOf(request);
  if (!user) return message(401, "请先登录");
  const std::optional<QJsonObject> body = bodyOf(request);
  const auto email = body ? stringOf(*body, "email") : std::nullopt;
  const auto code = body ? stringOf(*body, "code") : std::nullopt;
  if (!email || !code) return message(400, "请求缺少字段");
  if (User* holder = findUser("", *email); holder && holder != user) return message(409, "该邮箱已绑定其他账号");
  // The purpose really is "change_phone" here: sendCode knows no separate one for addresses, and
  // any other word would refuse every code.
  if (auto wrong = checkCode(*email, "change_phone", *code)) return *wrong;
  user->email = *email;
  return reply({{QStringLiteral("ok"), true}});
}

FakeResponse FakeAccountApi::deleteAccount(const FakeRequest& request) {
  User* user = userOf(request);
  if (!user) return message(401, "请先登录");
  // Copied first, because user points into the map entry that is erased below.
  const long long id = user->id;
  // The sessions are removed, not marked revoked, so other devices of the account get the plain
  // 401 of a request that is not signed in, without the session_revoked code.
  std::erase_if(sessions_, [id](const auto& entry) { return entry.second.userId == id; });
  users_.erase(id);
  return reply({{QStringLiteral("ok"), true}});
}

FakeResponse FakeAccountApi::avatarPicture(const FakeRequest& request) {
  // Only the 25 stock numbers exist, written without leading zeros.
  const std::string number = request.path.substr(std::string("/api/avatars/avatar-").size(),
                                                 request.path.size() - std::string("/api/avatars/avatar-").size() - 5);
  // The length is checked before stoi, which therefore sees at most two digits. 7 and 25 pass; 0,
  // 07, 26 and 100 do not and get the 404.
  const bool known = !number.empty() && number.front() != '0' && number.size() <= 2 && std::stoi(number) <= 25;
  std::ifstream in(std::string(fakeAvatarsFolder()) + "/avatar-" + number + ".webp", std::ios::binary);
  if (!known || !in) return message(404, "没有这个头像");
  std::stringstream read;
  read << in.rdbuf();
  return FakeResponse::bytes(read.str(), "image/webp");
}

FakeResponse FakeAccountApi::devices(const FakeRequest& request) {
  User* user = userOf(request);
  if (!user) return message(401, "请先登录");
  // sessionOf cannot be null here, since userOf found the user through that same session.
  const long long current = sessionOf(request)->deviceId;
  QJsonArray items;
  for (const Device& device : user->devices)
    items.append(QJsonObject{{QStringLiteral("id"), device.id},
                             {QStringLiteral("device_name"), q(device.name)},
                             {QStringLiteral("platform"), q(device.platform)},
                             {QStringLiteral("created_at"), device.createdAt},
                             {QStringLiteral("last_active"), device.lastActive},
                             {QStringLiteral("current"), device.id == current}});
  return reply({{QStringLiteral("items"), items}, {QStringLiteral("limit"), deviceLimit_}});
}

// Removes one of the user's own devices; an id belonging to someone else is answered with the same
// 404 as an unknown one. The route's pattern has already ensured that the path holds a number for
// the expression to find.
FakeResponse FakeAccountApi::revokeDevice(const FakeRequest& request) {
  User* user = userOf(request);
  if (!user) return message(401, "请先登录");
  std::smatch match;
  std::regex_search(request.path, match, std::regex("/devices/(-?[0-9]+)/revoke"));
  const long long id = std::stoll(match[1].str());
  const auto before = user->devices.size();
  std::erase_if(user->devices, [id](const Device& d) { return d.id == id; });
  if (user->devices.size() == before) return message(404, "设备不存在");
  // Marked rather than erased, so that the device's next request is told session_revoked by
  // answer. A user who revokes the device in use still gets this ok and meets the 401 on the next
  // request.
  for (auto& [key, session] : sessions_)
    if (session.deviceId == id) session.revoked = true;
  return reply({{QStringLiteral("ok"), true}});
}

// /_fake/captcha/<id>, /_fake/code/<phone or address>, /_fake/unread ({"count": n or null}),
// /_fake/wechat/<ticket>/{scan,confirm,expire}[?user=<id>], /_fake/revoke/<user>,
// /_fake/desktop-code/<user>, /_fake/mode ({"path": "/api/…", "mode": "…"}).
FakeResponse FakeAccountApi::control(const FakeRequest& request) {
  // Expects the caller to hold the lock. The two look-ups come first and accept any method;
  // everything after the POST check changes state.
  std::smatch match;
  const std::string& path = request.path;
  auto notFound = [] { return message(404, "unknown"); };
  // Looking the answer up does not spend the captcha; only an attempt in sendCode does.
  if (std::regex_match(path, match, std::regex("/_fake/captcha/([^/]+)"))) {
    auto found = captchas_.find(match[1].str());
    return found == captchas_.end() ? notFound() : reply({{QStringLiteral("answer"), q(found->second)}});
  }
  if (std::regex_match(path, match, std::regex("/_fake/code/([^/]+)"))) {
    auto found = codes_.find(match[1].str());
    // checkCode leaves a used code behind as an empty string, which counts as not found here.
    return found == codes_.end() || found->second.code.empty()
               ? notFound()
               : reply({{QStringLiteral("code"), q(found->second.code)}});
  }
  if (request.method != "POST") return notFound();
  if (path == "/_fake/unread") {
    const std::optional<QJsonObject> body = bodyOf(request);
    if (!body || !body->contains(QStringLiteral("count"))) return message(400, "expected {\"count\": n or null}");
    // Null gives none, and so does any other value that is not an integer; me then leaves
    // unread_count out altogether.
    unread_ = integerOf(*body, "count");
    return reply({{QStringLiteral("ok"), true}});
  }
  if (std::regex_match(path, match, std::regex("/_fake/wechat/([^/]+)/(scan|confirm|expire)"))) {
    const std::optional<std::string> user = queryValue(request, "user");
    std::optional<long long> userId;
    if (user) userId = std::atoll(user->c_str());
    const std::string ticket = match[1].str(), word = match[2].str();
    auto found = tickets_.find(ticket);
    if (found == tickets_.end()) return notFound();
    if (word == "scan") found->second.state = "scanned";
    if (word == "expire") found->second.state = "expired";
    if (word == "confirm") {
      found->second.state = "confirmed";
      // Without ?user= the first user in the map confirms. The id is not checked here: for an
      // unknown user wechatCheck later says expired.
      found->second.userId = userId ? userId : (users_.empty() ? std::nullopt : std::optional(users_.begin()->first));
    }
    return reply({{QStringLiteral("state"), q(found->second.state)}});
  }
  if (std::regex_match(path, match, std::regex("/_fake/revoke/(-?[0-9]+)"))) {
    const long long id = std::stoll(match[1].str());
    int revoked = 0;
    // The entries stay so that each session is told of its end by answer. The number returned also
    // counts sessions that were already marked and have not been reported yet.
    for (auto& [key, session] : sessions_)
      if (session.userId == id) {
        session.revoked = true;
        ++revoked;
      }
    return reply({{QStringLiteral("revoked"), revoked}});
  }
  if (std::regex_match(path, match, std::regex("/_fake/desktop-code/(-?[0-9]+)"))) {
    const long long id = std::stoll(match[1].str());
    if (!users_.count(id)) return notFound();
    // Made as a pair because no browser round trip supplies a challenge here: desktopToken
    // compares this verifier directly. 43 characters is the shortest verifier that PKCE allows.
    const std::string code = "dc-" + randomText(24, kHex), verifier = randomText(43, kHex);
    desktopCodes_[code] = {id, verifier};
    return reply({{QStringLiteral("code"), q(code)}, {QStringLiteral("code_verifier"), q(verifier)}});
  }
  if (path == "/_fake/mode") {
    const std::optional<QJsonObject> body = bodyOf(request);
    const auto target = body ? stringOf(*body, "path") : std::nullopt;
    const auto mode = body ? stringOf(*body, "mode") : std::nullopt;
    // The leading "|" admits the empty mode, which puts the endpoint back to normal below.
    // Checking the words here is what lets answer parse the status number without further tests.
    static const std::regex known("|garbage|html|empty|slow|status=[1-5][0-9][0-9]");
    if (!target || !mode || !std::regex_match(*mode, known)) return message(400, "expected {\"path\": …, \"mode\": …}");
    if (mode->empty())
      modes_.erase(*target);
    else
      modes_[*target] = *mode;
    return reply({{QStringLiteral("ok"), true}});
  }
  return notFound();
}

// The same controls for tests in this process: each is the control route's work under the lock.
namespace {

// Builds what the server would have passed on: the path is the target up to "?", and the full
// target is kept for queryValue. Without a query the two are the same.
FakeRequest controlRequest(const std::string& method, const std::string& target, std::string body = {}) {
  return FakeRequest{method, target.substr(0, target.find('?')), target, {}, std::move(body), {}};
}

// None unless the control route answered 200 with a string under that key, so an unknown id or
// ticket becomes an empty optional for the test.
std::optional<std::string> member(const FakeResponse& response, const char* key) {
  if (response.status != 200) return std::nullopt;
  return stringOf(QJsonDocument::fromJson(QByteArray::fromStdString(response.body)).object(), key);
}

}  // namespace

std::optional<std::string> FakeAccountApi::captchaAnswer(const std::string& captchaId) const {
  // control is not const because its other routes change state; the one asked here only looks a
  // captcha up.
  auto* self = const_cast<FakeAccountApi*>(this);
  std::lock_guard guard(lock_);
  return member(self->control(controlRequest("GET", "/_fake/captcha/" + captchaId)), "answer");
}

std::optional<std::string> FakeAccountApi::lastCode(const std::string& phoneOrEmail) const {
  auto* self = const_cast<FakeAccountApi*>(this);
  std::lock_guard guard(lock_);
  return member(self->control(controlRequest("GET", "/_fake/code/" + phoneOrEmail)), "code");
}

void FakeAccountApi::setUnread(std::optional<long long> count) {
  std::lock_guard guard(lock_);
  unread_ = count;
}

// The word is scan, confirm or expire. False for an unknown ticket or any other word, in which
// case nothing has changed.
bool FakeAccountApi::moveWechat(const std::string& ticket, const std::string& word, std::optional<long long> userId) {
  std::lock_guard guard(lock_);
  const std::string query = userId ? "?user=" + std::to_string(*userId) : std::string();
  return control(controlRequest("POST", "/_fake/wechat/" + ticket + "/" + word + query)).status == 200;
}

void FakeAccountApi::revokeSessions(long long userId) {
  std::lock_guard guard(lock_);
  control(controlRequest("POST", "/_fake/revoke/" + std::to_string(userId)));
}

// Returns the code and its verifier, ready for desktopToken, or two empty strings when there is no
// such user.
std::pair<std::string, std::string> FakeAccountApi::issueDesktopCode(long long userId) {
  std::lock_guard guard(lock_);
  const FakeResponse issued = control(controlRequest("POST", "/_fake/desktop-code/" + std::to_string(userId)));
  return {member(issued, "code").value_or(""), member(issued, "code_verifier").value_or("")};
}

// The mode holds for that exact path until it is set to an empty string. False when the mode is
// not one that control knows, and the earlier mode then stays.
bool FakeAccountApi::setMode(const std::string& path, const std::string& mode) {
  std::lock_guard guard(lock_);
  const QJsonObject body{{QStringLiteral("path"), q(path)}, {QStringLiteral("mode"), q(mode)}};
  return control(controlRequest("POST", "/_fake/mode", QJsonDocument(body).toJson().toStdString())).status == 200;
}

// Stays in force for every request to the path until restore, replacing any earlier forced answer.
void FakeAccountApi::force(const std::string& path, FakeResponse response) {
  std::lock_guard guard(lock_);
  forced_[path] = std::move(response);
}

// Lifts only the forced answer; a mode set for the same path takes effect again.
void FakeAccountApi::restore(const std::string& path) {
  std::lock_guard guard(lock_);
  forced_.erase(path);
}

// None both for an unknown user and for one without a nickname; hasUser tells the two apart.
std::optional<std::string> FakeAccountApi::nicknameOf(long long userId) const {
  std::lock_guard guard(lock_);
  auto found = users_.find(userId);
  return found == users_.end() ? std::nullopt : found->second.nickname;
}

std::optional<std::string> FakeAccountApi::avatarOf(long long userId) const {
  std::lock_guard guard(lock_);
  auto found = users_.find(userId);
  return found == users_.end() ? std::nullopt : found->second.avatar;
}

// Unlike the nickname, a phone that is not set comes back as an empty string, and none means that
// there is no such user.
std::optional<std::string> FakeAccountApi::phoneOf(long long userId) const {
  std::lock_guard guard(lock_);
  auto found = users_.find(userId);
  return found == users_.end() ? std::nullopt : std::optional(found->second.phone);
}

std::optional<std::string> FakeAccountApi::emailOf(long long userId) const {
  std::lock_guard guard(lock_);
  auto found = users_.find(userId);
  return found == users_.end() ? std::nullopt : std::optional(found->second.email);
}

bool FakeAccountApi::hasUser(long long userId) const {
  std::lock_guard guard(lock_);
  return users_.count(userId) > 0;
}

// Includes sessions marked revoked whose client has not come back yet; they leave the map when
// answer reports them.
std::size_t FakeAccountApi::sessionCount() const {
  std::lock_guard guard(lock_);
  return sessions_.size();
}

// In the order the devices were added, those of the fixture first and then one for each sign-in.
// Empty for an unknown user as well as for one without devices.
std::vector<long long> FakeAccountApi::deviceIds(long long userId) const {
  std::lock_guard guard(lock_);
  std::vector<long long> ids;
  if (auto found = users_.find(userId); found != users_.end())
    for (const Device& device : found->second.devices) ids.push_back(device.id);
  return ids;
}

}  // namespace kelvane::test
