// The account endpoints of the fake API server: an in-memory account service over a JSON fixture.
// Captcha, SMS and e-mail codes (a wait between two codes for one phone or address, a captcha for
// the flagged phones), phone, WeChat, e-mail and browser-token sign-in with a session cookie, the
// user and profile, sign-out, profile and binding changes, the signed-in devices and deletion.
// GET /api/auth/oauth/{google,github}/start stands for the provider's whole round trip: it
// redirects to the loopback redirect_uri with the state and a code that the token exchange accepts
// only with a verifier whose S256 form is the code_challenge.
// Test-only control routes under /_fake/ (never called by the program) read codes and captcha
// answers, move WeChat tickets, set the unread count, revoke a user's sessions and set a mode per
// route; each has a method here too.
//
// The fixture (testing/fake_api/accounts.json is one):
//   {"users": [{"id": 1, "account_id": 101, "phone": "13800000000", "email": "ann@example.com",
//               "nickname": "Ann", "avatar": "/avatars/avatar-3.webp", "wechat_bound": true,
//               "google_bound": false, "github_bound": false,
//               "devices": [{"id": 11, "device_name": "…", "platform": "macos-arm64",
//                            "created_at": 1760000000, "last_active": 1765000000}]}],
//    "flagged_phones": ["13700000000"], "device_limit": 3}
// Only "id" is required of a user, and "id" of a device; "account_id" defaults to the user's id.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fake_api_server.h"

namespace kelvane::test {

// The query of a request target ("/p?a=1&b=%20"), items in order, names and values percent-decoded
// ("+" stays "+").
std::vector<std::pair<std::string, std::string>> decodeQuery(const std::string& target);

// The cookies a request carried (its Cookie headers), name and value, in order.
std::vector<std::pair<std::string, std::string>> requestCookies(const FakeRequest& request);

class FakeAccountApi {
 public:
  struct Options {
    bool devCodes = false;  // every code reply carries its code as "dev_code"
    bool wechat = true;     // false: the WeChat QR code answers 501
    int codeWaitSeconds = 60;
  };

  // Installs the routes on `server`, which must outlive this object's use. Throws
  // std::invalid_argument, naming the member, when the fixture does not read.
  FakeAccountApi(FakeApiServer& server, Options options, const std::string& fixture);

  // The answer to a captcha, the last code sent to a phone or address, or none.
  std::optional<std::string> captchaAnswer(const std::string& captchaId) const;
  std::optional<std::string> lastCode(const std::string& phoneOrEmail) const;
  // "unread_count" of GET /api/auth/me?install_id=…; none leaves it out.
  void setUnread(std::optional<long long> count);
  // "scan", "confirm" (signing in `userId`, else the first user) or "expire"; false for an
  // unknown ticket or word.
  bool moveWechat(const std::string& ticket, const std::string& word, std::optional<long long> userId = {});
  // The next request of each of the user's sessions answers 401 {"code":"session_revoked"}.
  void revokeSessions(long long userId);
  // An authorisation code and its verifier for the token exchange of a browser sign-in.
  std::pair<std::string, std::string> issueDesktopCode(long long userId);
  // A mode for one path ("/api/auth/me"): "garbage", "html", "empty" (each a 200), "slow" (the
  // usual answer two seconds late), "status=<n>" (status n, body {}); "" clears. False for an
  // unknown mode.
  bool setMode(const std::string& path, const std::string& mode);
  // Every request of the path gets exactly this until restored (bodies the modes do not give).
  void force(const std::string& path, FakeResponse response);
  void restore(const std::string& path);

  // What the service holds now (tests look after the changes).
  std::optional<std::string> nicknameOf(long long userId) const;
  std::optional<std::string> avatarOf(long long userId) const;
  std::optional<std::string> phoneOf(long long userId) const;
  std::optional<std::string> emailOf(long long userId) const;
  bool hasUser(long long userId) const;
  std::size_t sessionCount() const;
  std::vector<long long> deviceIds(long long userId) const;

 private:
  struct Device {
    long long id = 0;
    std::string name, platform;
    long long createdAt = 0, lastActive = 0;
  };
  struct User {
    long long id = 0, accountId = 0;
    std::string phone, email;
    std::optional<std::string> nickname, avatar;
    std::optional<bool> wechatBound, googleBound, githubBound;
    std::vector<Device> devices;
  };
  struct Session {
    long long userId = 0, deviceId = 0;
    bool revoked = false;
  };
  struct Code {
    std::string code, purpose;
    std::chrono::steady_clock::time_point sentAt;
  };
  struct Ticket {
    std::string state = "pending";
    std::optional<long long> userId;
  };
  using Handler = FakeResponse (FakeAccountApi::*)(const FakeRequest&);

  void loadFixture(const std::string& fixture);
  void add(FakeApiServer& server, const std::string& method, const std::string& pattern, Handler handler);
  FakeResponse answer(const FakeRequest& request, Handler handler);
  Session* sessionOf(const FakeRequest& request);
  User* userOf(const FakeRequest& request);
  User* findUser(const std::string& phone, const std::string& email);
  std::string randomText(std::size_t length, const char* alphabet);
  // Opens a session on a new device of `user`; the cookie goes on `response`.
  void signIn(User& user, const std::string& deviceName, const std::string& platform, FakeResponse& response);
  FakeResponse sendCode(const FakeRequest& request, bool email);
  std::optional<FakeResponse> checkCode(const std::string& target, const std::string& purpose, const std::string& code);

  FakeResponse captcha(const FakeRequest&);
  FakeResponse smsSend(const FakeRequest&);
  FakeResponse emailCode(const FakeRequest&);
  FakeResponse login(const FakeRequest&);
  FakeResponse emailLogin(const FakeRequest&);
  FakeResponse desktopToken(const FakeRequest&);
  FakeResponse oauthStart(const FakeRequest&);
  FakeResponse me(const FakeRequest&);
  FakeResponse logout(const FakeRequest&);
  FakeResponse wechatQrcode(const FakeRequest&);
  FakeResponse wechatCheck(const FakeRequest&);
  FakeResponse wechatPicture(const FakeRequest&);
  FakeResponse profile(const FakeRequest&);
  FakeResponse avatar(const FakeRequest&);
  FakeResponse phoneChange(const FakeRequest&);
  FakeResponse emailChange(const FakeRequest&);
  FakeResponse deleteAccount(const FakeRequest&);
  FakeResponse devices(const FakeRequest&);
  // The stock avatars the build made, GET /api/avatars/avatar-<n>.webp.
  FakeResponse avatarPicture(const FakeRequest&);
  FakeResponse revokeDevice(const FakeRequest&);
  FakeResponse control(const FakeRequest&);

  const Options options_;
  const std::string base_;
  mutable std::mutex lock_;
  std::map<long long, User> users_;
  std::set<std::string> flagged_;
  long long deviceLimit_ = 3;
  long long nextId_ = 1000;
  std::map<std::string, Session> sessions_;  // by cookie value
  std::map<std::string, Code> codes_;        // by phone or address
  std::map<std::string, std::string> captchas_;
  std::map<std::string, Ticket> tickets_;
  std::map<std::string, std::pair<long long, std::string>> desktopCodes_;  // code: user, verifier
  std::map<std::string, std::pair<long long, std::string>> oauthCodes_;    // code: user, challenge
  std::optional<long long> unread_;
  std::map<std::string, std::string> modes_;
  std::map<std::string, FakeResponse> forced_;
  std::mt19937_64 random_;
};

}  // namespace kelvane::test
