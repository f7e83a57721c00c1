// The account sheets over the program's own session against the fake account service: the avatar
// picker's pictures from the service's stock avatars and the refusals that leave the placeholder
// (a 404, bytes that are no picture, a body over 1 MiB, an address of another scheme), one sign-out
// in the service's log however often it is clicked, and deletions the service answers with a 500
// or a 503 before it deletes the account.
#include <gtest/gtest.h>

#include "../../client/tests/account_client_testing.h"
#include "account_session.h"
#include "account_sheet_shell.h"
#include "account_sheets.h"
#include "api_cookie_jar.h"
#include "danger_controls.h"
#include "fake_account_api.h"
#include "fake_api_qt.h"
#include "l10n.h"
#include "preferences.h"
#include "session_token_store.h"
#include "views_testing.h"

namespace kelvane {
namespace {

using test::waitUntil;

// The preference outlives a single test, so whoever sets it has to remove it again. Otherwise
// later tests would talk to a server that has stopped.
const QString kBaseKey = QStringLiteral("ai.kelvane.apiBaseURL.v1");

// A real session model over HTTP against the fake server, with the token store as the one service
// replaced. Build it before any sheet, since the sheets hold a reference to the session.
struct Service {
  Service() : api(server, test::FakeAccountApi::Options{true, true, 0}, test::kAccountFixture) {
    // The server's address is stored before the session is built. Removing the saved profile keeps
    // an earlier test's account out of this one.
    Preferences::standard().setString(kBaseKey, QString::fromStdString(server.baseUrl()));
    Preferences::standard().remove(QStringLiteral("ai.kelvane.account.profile.v1"));
    KVAccountSessionServices services = KVAccountSessionServices::live();
    // The services take a bare pointer, so the store has to outlive the session. It also keeps
    // test tokens in memory.
    services.tokenStore = &tokens;
    session = std::make_unique<KVAccountSessionModel>(std::move(services));
  }
  ~Service() {
    // The session goes first, while the server, the token store and the base address still exist.
    // Cookies and the address are cleared after it, so the next test starts without them.
    session.reset();
    clearApiCookies();
    Preferences::standard().remove(kBaseKey);
  }
  // Signs in by email in two steps: the service echoes the code it would have sent, and that code
  // is used to log in. Returns false when no code is echoed. Each step runs to its end before the
  // next.
  bool signIn() {
    test::finish(session->sendEmailCode(QStringLiteral("ann@example.com")));
    if (!session->devCode()) return false;
    test::finish(session->emailLogin(QStringLiteral("ann@example.com"), *session->devCode()));
    return session->isSignedIn();
  }
  // Counts the exact method and path in the server's own log, so a request sent twice shows up
  // even if the client's state looks right.
  int requests(const std::string& method, const std::string& path) const {
    int count = 0;
    for (const test::FakeRequest& request : server.requests())
      if (request.method == method && request.path == path) ++count;
    return count;
  }
  // The order of these members matters: they are destroyed from the bottom up, so the session goes
  // before the store and the server it uses.
  test::FakeApiServer server;
  test::FakeAccountApi api;
  InMemoryTokenStore tokens;
  std::unique_ptr<KVAccountSessionModel> session;
};

template <class Sheet>
struct InFrame {
  // The sheet arrives with its own close callback, so the count here covers the frame's close
  // button alone. The tests count the sheet's own close requests in a local variable.
  InFrame(int width, Sheet* made, ui::ThemeWatcher* theme)
      : sheet(made),
        shell(new AccountSheetShell(
            width, [this] { ++closes; }, true, made, theme)),
        stage(shell) {}
  Sheet* sheet;
  AccountSheetShell* shell;
  test::Stage stage;
  int closes = 0;
};

TEST(AccountSheetsAgainstTheFakeService, TheStockAvatarsLoadAndRefusedPicturesKeepThePlaceholder) {
  Service s;
  ASSERT_TRUE(s.signIn());
  auto theme = test::pinnedTheme(ui::ColorScheme::light);
  int closes = 0;
  InFrame<AccountAvatarPicker> p(420,
                                 new AccountAvatarPicker(
                                     *s.session, [&] { ++closes; }, theme.get()),
                                 theme.get());
  ASSERT_TRUE(p.stage.shown);
  // The pictures arrive one by one, so the wait goes on until no cell from 1 to kCount shows its
  // placeholder.
  ASSERT_TRUE(waitUntil(
      [&] {
        for (int n = 1; n <= avatars::kCount; ++n)
          if (p.sheet->cellAvatar(n)->showsPlaceholder()) return false;
        return true;
      },
      60000));
  // The last picture was asked for once, so neither a repaint nor a second load fetched it again.
  EXPECT_EQ(s.requests("GET", "/api/avatars/avatar-25.webp"), 1);

  // A second server answers the same paths badly.
  test::FakeApiServer bad;
  // 2 * 1024 * 1024 is 2,097,152 bytes, twice the limit.
  std::string webp(2 * 1024 * 1024, '\0');
  bad.set("/api/avatars/avatar-1.webp", test::FakeResponse::bytes(webp, "image/webp"));  // over 1 MiB
  bad.set("/api/avatars/avatar-2.webp", test::FakeResponse::bytes("not a picture", "image/webp"));
  // avatar-3 is not served at all: 404.
  const QUrl base(QString::fromStdString(bad.baseUrl()));
  for (const int n : {1, 2, 3}) {
    SCOPED_TRACE(n);
    // A refused fetch reports itself as a null image, so the three different failures can be
    // checked alike. The address is dereferenced directly because a base that is not empty yields
    // one.
    const QImage picture = test::finish(fetchCappedPicture(*avatars::imageURL(n, base), avatars::kMaxBytes));
    EXPECT_TRUE(picture.isNull());
  }
  EXPECT_TRUE(
      test::finish(fetchCappedPicture(QUrl(QStringLiteral("file:///etc/hostname")), avatars::kMaxBytes)).isNull());
  EXPECT_TRUE(
      test::finish(fetchCappedPicture(QUrl(QStringLiteral("ftp://127.0.0.1/avatar-1.webp")), avatars::kMaxBytes))
          .isNull());
  // The good server's picture decodes as WebP.
  const QImage good = test::finish(
      fetchCappedPicture(*avatars::imageURL(7, QUrl(QString::fromStdString(s.server.baseUrl()))), avatars::kMaxBytes));
  // A size can be read only from a picture that was fetched and decoded, so this shows that the
  // refusals above are not the fetch failing on everything.
  EXPECT_EQ(good.size(), QSize(96, 96));
}

TEST(AccountSheetsAgainstTheFakeService, ADoubleClickedSignOutSendsOneRequest) {
  Service s;
  ASSERT_TRUE(s.signIn());
  auto theme = test::pinnedTheme(ui::ColorScheme::light);
  int closes = 0;
  InFrame<AccountSignOutSheet> o(400,
                                 new AccountSignOutSheet(
                                     *s.session, [&] { ++closes; }, theme.get()),
                                 theme.get());
  ASSERT_TRUE(o.stage.shown);
  // No wait for the answer stands between the two clicks, so the sheet has to turn the second one
  // away by itself.
  test::clickShown(o.sheet->confirmButton());
  test::clickShown(o.sheet->confirmButton());
  // The sheet asks to close once the sign-out is over, so the log is read after that.
  ASSERT_TRUE(waitUntil([&] { return closes == 1; }, 60000));
  EXPECT_EQ(s.requests("POST", "/api/auth/logout"), 1);
  EXPECT_FALSE(s.session->isSignedIn());
}

TEST(AccountSheetsAgainstTheFakeService, FailedDeletionsShowTheFailedStepThenRetryDeletes) {
  Service s;
  ASSERT_TRUE(s.signIn());
  auto theme = test::pinnedTheme(ui::ColorScheme::light);
  int closes = 0;
  AccountDeleteSheet::Inputs inputs;
  // No value stands for a wallet whose count is unknown. The lambda captures nothing, so the task
  // cannot outlive anything it reads.
  inputs.aiPoints = []() -> QCoro::Task<std::optional<qint64>> { co_return std::nullopt; };
  InFrame<AccountDeleteSheet> d(480,
                                new AccountDeleteSheet(
                                    *s.session, [&] { ++closes; }, inputs, theme.get()),
                                theme.get());
  ASSERT_TRUE(d.stage.shown);
  // The word and the tick are set once for all three attempts, because going back from a failure
  // keeps both.
  d.sheet->typedField()->setText(l10n::localizedString(QStringLiteral("desktop.account.deleteConfirmWord")));
  d.sheet->acknowledgement()->setChecked(true);
  // A 200 completes a deletion whatever its body (the client reads none), so only failing statuses.
  for (const char* mode : {"status=500", "status=503"}) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(s.api.setMode("/api/account/delete", mode));
    // The first button leads to the final step and the second one sends the request.
    test::clickShown(d.sheet->deleteButton());
    test::clickShown(d.sheet->finalButton());
    ASSERT_TRUE(waitUntil([&] { return d.sheet->step() == AccountDeleteSheet::Step::failed; }, 60000));
    EXPECT_FALSE(d.sheet->failText()->text().isEmpty());
    // The account must survive on the service and the user must stay signed in, or the retry would
    // have nothing to delete.
    EXPECT_TRUE(s.api.hasUser(1));
    EXPECT_TRUE(s.session->isSignedIn());
    // Retry goes back to the confirm step and sends nothing, so the next pass can start from the
    // delete button again.
    test::clickShown(d.sheet->retryButton());
    EXPECT_TRUE(d.sheet->canDelete());
  }
  ASSERT_TRUE(s.api.setMode("/api/account/delete", ""));
  test::clickShown(d.sheet->deleteButton());
  test::clickShown(d.sheet->finalButton());
  ASSERT_TRUE(waitUntil([&] { return d.sheet->step() == AccountDeleteSheet::Step::done; }, 60000));
  EXPECT_FALSE(s.api.hasUser(1));
  EXPECT_FALSE(s.session->isSignedIn());
  // The stored token has to go as well, or a later start could try to use a deleted account's
  // session.
  EXPECT_EQ(s.tokens.token(), std::nullopt);
  // The done step is reached before the sheet asks to close, so this needs a wait of its own.
  ASSERT_TRUE(waitUntil([&] { return closes == 1; }, 60000));
  // One request for the 500, one for the 503 and one for the deletion that succeeds.
  EXPECT_EQ(s.requests("POST", "/api/account/delete"), 3);
}

}  // namespace
}  // namespace kelvane
