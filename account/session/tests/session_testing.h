// What the session's tests share: a client whose every operation answers from a script after an
// optional pause on the virtual clock, counting its calls, and a session over it with a
// preferences file and a token store of its own.
#pragma once

#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <map>
#include <memory>
#include <string>

#include "account_session.h"
#include "l10n.h"
#include "session_token_store.h"

namespace kelvane::test {

// One scripted operation: its answer, how long (virtual time) it takes, how often it was called.
template <class T>
struct Scripted {
  // An operation the test did not script fails with a network error, so the flow under test meets
  // a failure it can handle instead of an invented success.
  KVAccountResult<T> answer = std::unexpected(KVAccountError::network(QString::fromLatin1("unscripted")));
  std::chrono::milliseconds delay{0};
  int calls = 0;
};

// The parameters are taken by value so they live in the coroutine's own frame. A task still
// pausing keeps the answer in force when it was called, even if the test scripts another one
// meanwhile.
template <class T>
QCoro::Task<KVAccountResult<T>> scriptedAnswer(Scheduler* clock, std::chrono::milliseconds delay,
                                               KVAccountResult<T> answer) {
  // With a zero delay nothing is awaited and the answer needs no clock advance. The cancel token
  // is made here and handed to nobody else, so a caller's cancel does not shorten the pause; the
  // test has to move the clock.
  if (delay.count() > 0) co_await pause(*clock, delay, KVCancelToken());
  co_return answer;
}

struct FakeClient {
  // 24 * 365 * 50 hours is 18250 days, so the clock starts at the same moment on every run, well
  // clear of the zero time.
  VirtualClock clock{WallTime{} + std::chrono::hours(24 * 365 * 50)};
  Scripted<KVCaptchaChallenge> captcha;
  Scripted<KVSmsSendResult> sendSms;
  Scripted<KVLoggedInUser> login;
  Scripted<KVAccountEntitlement> entitlement;
  Scripted<void> logout;
  Scripted<KVWechatQrCode> wechatQrcode;
  Scripted<KVWechatCheckResult> wechatCheck;
  Scripted<KVSmsSendResult> sendEmailCode;
  Scripted<KVDesktopAuthResult> emailLogin;
  Scripted<KVDesktopAuthResult> desktopToken;
  Scripted<KVAccountEntitlement> updateNickname;
  Scripted<KVAccountEntitlement> setAvatar;
  Scripted<KVSmsSendResult> sendChangePhoneSms;
  Scripted<KVAccountEntitlement> changePhone;
  Scripted<void> deleteAccount;
  Scripted<KVDeviceListResult> consoleDevices;
  Scripted<void> revokeDevice;
  std::vector<std::string> log;  // operation names with their arguments, in call order

  // Builds the callable for one operation. It holds this object and the script by reference and
  // reads delay and answer at each call, so a test may change them between calls, even after the
  // client was handed out. The count and the log entry are made at the call itself, before the
  // returned task is awaited.
  template <class T>
  std::function<QCoro::Task<KVAccountResult<T>>()> op(Scripted<T>& scripted, std::string name) {
    return [this, &scripted, name] {
      ++scripted.calls;
      log.push_back(name);
      return scriptedAnswer<T>(&clock, scripted.delay, scripted.answer);
    };
  }

  // Every callable put in the client points back into this object, so the FakeClient must stay
  // where it is and outlive the client and whoever holds it.
  KVAccountClient client() {
    KVAccountClient c;
    c.captcha = op(captcha, "captcha");
    c.sendSms = [this](QString phone, std::optional<QString> id, std::optional<QString> code) {
      ++sendSms.calls;
      // An absent captcha id or code is logged as "-", so a call with phone 1 and no captcha reads
      // "sendSms 1 - -".
      log.push_back("sendSms " + phone.toStdString() + " " + id.value_or("-").toStdString() + " " +
                    code.value_or("-").toStdString());
      return scriptedAnswer<KVSmsSendResult>(&clock, sendSms.delay, sendSms.answer);
    };
    c.login = [this](QString phone, QString code) {
      ++login.calls;
      log.push_back("login " + phone.toStdString() + " " + code.toStdString());
      return scriptedAnswer<KVLoggedInUser>(&clock, login.delay, login.answer);
    };
    c.entitlement = op(entitlement, "entitlement");
    c.logout = op(logout, "logout");
    c.wechatQrcode = op(wechatQrcode, "wechatQrcode");
    c.wechatCheck = [this](QString ticket) {
      ++wechatCheck.calls;
      log.push_back("wechatCheck " + ticket.toStdString());
      return scriptedAnswer<KVWechatCheckResult>(&clock, wechatCheck.delay, wechatCheck.answer);
    };
    c.sendEmailCode = [this](QString email) {
      ++sendEmailCode.calls;
      log.push_back("sendEmailCode " + email.toStdString());
      return scriptedAnswer<KVSmsSendResult>(&clock, sendEmailCode.delay, sendEmailCode.answer);
    };
    c.emailLogin = [this](QString email, QString code) {
      ++emailLogin.calls;
      log.push_back("emailLogin " + email.toStdString() + " " + code.toStdString());
      return scriptedAnswer<KVDesktopAuthResult>(&clock, emailLogin.delay, emailLogin.answer);
    };
    c.desktopToken = [this](QString code, QString verifier) {
      ++desktopToken.calls;
      log.push_back("desktopToken " + code.toStdString() + " " + verifier.toStdString());
      return scriptedAnswer<KVDesktopAuthResult>(&clock, desktopToken.delay, desktopToken.answer);
    };
    // op builds a callable that is invoked at once and then dropped. That is fine because the task
    // belongs to scriptedAnswer, whose frame has its own copies. Here and in the three operations
    // below the arguments are ignored, and the log holds the bare name.
    c.updateNickname = [this](QString) { return op(updateNickname, "updateNickname")(); };
    c.setAvatar = [this](qint64) { return op(setAvatar, "setAvatar")(); };
    c.sendChangePhoneSms = [this](QString) { return op(sendChangePhoneSms, "sendChangePhoneSms")(); };
    c.changePhone = [this](QString, QString) { return op(changePhone, "changePhone")(); };
    c.deleteAccount = op(deleteAccount, "deleteAccount");
    c.consoleDevices = op(consoleDevices, "consoleDevices");
    // The id becomes part of the log entry: revoking device 7 logs "revokeDevice 7".
    c.revokeDevice = [this](qint64 id) { return op(revokeDevice, "revokeDevice " + std::to_string(id))(); };
    return c;
  }
};

// A session over a fake client, with its own preferences file and an in-memory token store.
struct SessionRig {
  // The kept profile goes to the preferences file before the session is made, so the session can
  // find it there as if an earlier run had left it. With no argument the file holds no profile.
  explicit SessionRig(std::optional<KVAccountEntitlement> kept = std::nullopt) {
    Preferences prefs = preferences();
    storeProfile(prefs, kept);
    KVAccountSessionServices services;
    services.client = fake.client();
    services.scheduler = &fake.clock;
    // Each call opens the same file anew, so what the session writes there is what keptProfile()
    // reads.
    services.preferences = [path = preferencesPath()] { return Preferences(path); };
    services.tokenStore = &tokens;
    services.clearCookies = [this] { ++cookieClears; };
    // The scripted operations send nothing, so this address only has to be a well-formed loopback
    // one.
    services.baseURL = [] { return QUrl(QString::fromLatin1("http://127.0.0.1:9")); };
    // The address is recorded even when browserOpens is false, so a test of a failed opening can
    // still look at it. The flag is read at each call.
    services.openBrowser = [this](const QUrl& address) {
      opened.push_back(address);
      return browserOpens;
    };
    session = std::make_unique<KVAccountSessionModel>(std::move(services));
  }
  ~SessionRig() {
    // The session ends first, while the client, token store and clock it points to still exist. An
    // answer with more than an hour of virtual time left would outlast the advance below.
    session.reset();
    // Scripted answers still pausing run out, so no flow is left suspended.
    fake.clock.advance(std::chrono::hours(1));
  }
  QString preferencesPath() const { return folder.filePath(QString::fromLatin1("Kelvane.conf")); }
  Preferences preferences() const { return Preferences(preferencesPath()); }
  // Reads through a fresh Preferences rather than asking the session, so it shows what was really
  // stored.
  std::optional<KVAccountEntitlement> keptProfile() const { return loadStoredProfile(preferences()); }

  // Members go in reverse order of declaration: the folder, first here, is removed last, after
  // everything that may use the file in it.
  QTemporaryDir folder;
  FakeClient fake;
  InMemoryTokenStore tokens;
  int cookieClears = 0;
  std::vector<QUrl> opened;
  bool browserOpens = true;
  std::vector<std::future<std::string>> browsers;  // test browsers still at work
  std::unique_ptr<KVAccountSessionModel> session;
};

inline QString text(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }
// The message expected for a failure: the table's text with the second member false.
inline KVSessionMessage failure(const char* key) { return {text(key), false}; }

// A raw HTTP client standing in for the browser: connects to 127.0.0.1:port, writes the pieces,
// reads to the end; "connect failed" when nothing listens there.
inline std::string rawExchange(quint16 port, const std::vector<std::string>& pieces) {
  // The socket blocks in connect, send and recv. A test whose own thread serves the port must
  // therefore call this from another thread, or both sides wait for each other.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string received;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return "connect failed";
  }
  // Each piece is sent on its own, so a request can reach the server in parts. MSG_NOSIGNAL turns
  // a write to a closed connection into an error return; the default SIGPIPE would end the test
  // program.
  for (const std::string& piece : pieces) ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
  char buffer[4096];
  // The loop ends when recv gives 0, the server having closed its side, or -1 on an error. A reply
  // larger than the buffer is gathered over several rounds, and a close without a reply returns an
  // empty string.
  for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) received.append(buffer, got);
  ::close(fd);
  return received;
}

// A null nickname leaves the member at its default, while "" sets it to an empty string.
inline KVAccountEntitlement profileOf(const char* phoneMask, const char* nickname = nullptr) {
  KVAccountEntitlement profile;
  profile.phoneMask = QString::fromUtf8(phoneMask);
  if (nickname) profile.nickname = QString::fromUtf8(nickname);
  return profile;
}

}  // namespace kelvane::test
