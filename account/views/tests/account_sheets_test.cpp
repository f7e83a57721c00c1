// The account sheets over a session whose client answers from a script on a virtual clock, each
// in the frame the main window draws it in: the avatar number rule and the picker, the phone
// sheet's modes, code button, development code and success, the sign-out sheet and the deletion
// sheet's word, consequences and steps.
#include <gtest/gtest.h>

#include <QLabel>

#include "../../session/tests/session_testing.h"
#include "account_sheet_shell.h"
#include "account_sheets.h"
#include "api_transport.h"
#include "danger_controls.h"
#include "views_testing.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using test::pinnedTheme;
using test::profileOf;
using test::SessionRig;
using test::Stage;
using test::text;
using test::waitUntil;

// Two clicks as fast as a double click's: press, release, press, release, with no event in between.
void doubleClick(QAbstractButton* button) {
  // The centre used below means nothing before the button has its size. A failure here leaves this
  // helper but not the calling test.
  ASSERT_TRUE(test::laidOut(button));
  for (int i = 0; i < 2; ++i) QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
}

// A sheet in its frame on a stage; `closes` counts the sheet's close requests.
template <class Sheet>
struct Framed {
  // `make` builds the sheet from a close callback and the theme. The frame's close button feeds
  // the same count, so `closes == 1` means one request from either of them. Both callbacks capture
  // this, so a Framed must not move.
  template <class Make>
  Framed(int width, bool showClose, Make make, ui::ColorScheme scheme = ui::ColorScheme::light)
      : theme(pinnedTheme(scheme)) {
    sheet = make([this] { ++closes; }, theme.get());
    shell = new AccountSheetShell(
        width, [this] { ++closes; }, showClose, sheet, theme.get());
    // Built last, when the shell already holds its sheet. The pointer makes it possible to wait
    // for that in the body.
    stage = std::make_unique<Stage>(shell);
  }
  // isVisibleTo() asks whether the button would show if the shell did, so the answer does not
  // depend on the window being on screen. A frame built without the button gives false.
  bool closeShown() const { return shell->closeButton() && shell->closeButton()->isVisibleTo(shell); }
  std::unique_ptr<ui::ThemeWatcher> theme;
  Sheet* sheet = nullptr;
  AccountSheetShell* shell = nullptr;
  int closes = 0;
  // The last member, so it is destroyed first, while the theme and the counter the callbacks write
  // to still exist.
  std::unique_ptr<Stage> stage;
};

// ---- avatar picker

TEST(AvatarPicker, TheProfileAvatarNamesItsNumber) {
  struct Case {
    std::optional<QString> avatar;
    int number;
  };
  // The number is the run of ASCII digits after a lower-case "avatar-", held between 1 and 25: 007
  // gives 7, 0 gives 1 and 99 gives 25. With no such number the result is 1. The twenty nines do
  // not fit in 64 bits, so they count as no number and give 1, not 25.
  const Case cases[] = {
      {std::nullopt, 1},
      {QStringLiteral("https://cdn.example.com/u/upload-42.png"), 1},
      {QStringLiteral("/avatars/avatar-.webp"), 1},
      {QStringLiteral("/avatars/avatar-0.webp"), 1},
      {QStringLiteral("/avatars/avatar-1.webp"), 1},
      {QStringLiteral("/avatars/avatar-007.webp"), 7},
      {QStringLiteral("/avatars/avatar-25.webp"), 25},
      {QStringLiteral("/avatars/avatar-99.webp"), 25},
      {QStringLiteral("/avatars/avatar-99999999999999999999.webp"), 1},
      {QStringLiteral("/avatars/avatar-\u0663.webp"), 1},  // an Arabic-Indic three is no ASCII digit
      {QStringLiteral("https://api.example.com/api/avatars/avatar-13.webp"), 13},
      {QStringLiteral("/avatars/Avatar-5.webp"), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.avatar.value_or(QStringLiteral("(none)")).toStdString());
    EXPECT_EQ(avatars::currentNumber(c.avatar), c.number);
  }
  // The picture's path starts at the root of the host, so the base's own path "/v2/base/" drops
  // out. The scheme, host and port stay, as the port 4567 below shows.
  EXPECT_EQ(avatars::imageURL(7, QUrl(QStringLiteral("https://api.example.com/v2/base/"))),
            QUrl(QStringLiteral("https://api.example.com/api/avatars/avatar-7.webp")));
  EXPECT_EQ(avatars::imageURL(25, QUrl(QStringLiteral("http://127.0.0.1:4567"))),
            QUrl(QStringLiteral("http://127.0.0.1:4567/api/avatars/avatar-25.webp")));
  // An empty base gives no address, where joining it would leave a relative one that nothing can
  // fetch.
  EXPECT_EQ(avatars::imageURL(3, QUrl()), std::nullopt);
}

struct Picker : Framed<AccountAvatarPicker> {
  explicit Picker(SessionRig& rig, ui::ColorScheme scheme = ui::ColorScheme::light)
      : Framed(
            420, true,
            [&rig](std::function<void()> close, ui::ThemeWatcher* watcher) {
              // The injected loader returns a null image at once, so the picker makes no picture
              // requests here. It takes the address by value because a coroutine may outlive its
              // caller's argument.
              return new AccountAvatarPicker(*rig.session, std::move(close), watcher,
                                             [](QUrl) -> QCoro::Task<QImage> { co_return QImage(); });
            },
            scheme) {}
};

TEST(AvatarPicker, ChoosesTheCurrentAvatarAndSendsOnlyOnSave) {
  KVAccountEntitlement profile = profileOf("138****0000", "Ann");
  profile.avatar = QStringLiteral("/avatars/avatar-12.webp");
  SessionRig rig(profile);
  KVAccountEntitlement changed = profile;
  changed.avatar = QStringLiteral("/avatars/avatar-7.webp");
  // The answer is scripted before the click that asks for it. It is a failure first and is
  // replaced by a success further down.
  rig.fake.setAvatar.answer = std::unexpected(KVAccountError::server(500, QStringLiteral("坏了")));
  Picker p(rig);
  ASSERT_TRUE(p.stage->shown);
  // Taken from the "avatar-12" in the profile.
  EXPECT_EQ(p.sheet->selected(), 12);
  EXPECT_EQ(p.sheet->cell(12)->accessibleName(),
            l10n::localizedString(QStringLiteral("desktop.account.avatarN"), {"12"}));
  test::clickShown(p.sheet->cell(7));
  EXPECT_EQ(p.sheet->selected(), 7);
  // Choosing a cell changes the sheet's selection and nothing else until Save is pressed.
  EXPECT_EQ(rig.fake.setAvatar.calls, 0);

  // A failing save leaves the sheet open with its choice.
  test::clickShown(p.sheet->saveButton());
  // The call count rises when the request starts and the session stops being busy when the answer
  // has been handled. Waiting for the count alone could check the sheet before the failure
  // arrived.
  ASSERT_TRUE(waitUntil([&] { return rig.fake.setAvatar.calls == 1 && !rig.session->accountBusy(); }));
  EXPECT_EQ(p.closes, 0);
  EXPECT_EQ(p.sheet->selected(), 7);

  rig.fake.setAvatar.answer = changed;
  test::clickShown(p.sheet->saveButton());
  ASSERT_TRUE(waitUntil([&] { return p.closes == 1; }));
  // The session takes over the profile from the answer, which is where the next picker finds its
  // number.
  EXPECT_EQ(rig.session->account()->avatar, changed.avatar);
  EXPECT_TRUE(test::saveSettingsGrab(p.shell, QStringLiteral("avatar-picker-light")));

  // Cancel closes without a request.
  Picker again(rig, ui::ColorScheme::dark);
  // The new picker reads 7 from the session's account, since it shares no state with the first
  // sheet.
  EXPECT_EQ(again.sheet->selected(), 7);
  test::clickShown(again.sheet->cancelButton());
  EXPECT_EQ(again.closes, 1);
  // The failed save and the successful one. Cancel added none.
  EXPECT_EQ(rig.fake.setAvatar.calls, 2);
  EXPECT_TRUE(test::saveSettingsGrab(again.shell, QStringLiteral("avatar-picker-dark")));
}

// ---- phone sheet

// Points the API base address at a test server (development codes allowed) or at the built-in one.
struct BaseOverride {
  // Create it before the sheet is used: the address is read when the sheet asks, not stored in it.
  // The rig's client answers from its script, so the test address need not answer, only differ
  // from the built-in one.
  explicit BaseOverride(bool on) {
    if (on)
      Preferences::standard().setString(kKey, QStringLiteral("http://127.0.0.1:9"));
    else
      Preferences::standard().remove(kKey);
  }
  // The key is removed in both cases, so no later test inherits the address.
  ~BaseOverride() { Preferences::standard().remove(kKey); }
  static inline const QString kKey = QStringLiteral("ai.kelvane.apiBaseURL.v1");
};

struct Rebind : Framed<AccountRebindSheet> {
  explicit Rebind(SessionRig& rig, ui::ColorScheme scheme = ui::ColorScheme::light)
      : Framed(
            480, true,
            [&rig](std::function<void()> close, ui::ThemeWatcher* watcher) {
              // The last argument tells the sheet whether it may use an echoed code. It compares
              // the addresses each time it is called, so it follows the preference in force at
              // that moment.
              return new AccountRebindSheet(*rig.session, std::move(close), watcher,
                                            [] { return apiBaseURL() != builtInApiBaseURL(); });
            },
            scheme) {}
};

TEST(RebindSheet, TheModeIsFixedWhenTheSheetAppears) {
  // A profile without a phone number puts the sheet in binding mode.
  SessionRig rig(profileOf("", "Ann"));
  rig.fake.changePhone.answer = profileOf("139****1111", "Ann");
  Rebind r(rig);
  ASSERT_TRUE(r.stage->shown);
  EXPECT_TRUE(r.sheet->isBindMode());
  EXPECT_EQ(r.sheet->title()->text(), text("desktop.account.bindPhoneTitle"));
  EXPECT_FALSE(r.sheet->currentLine()->isVisibleTo(r.sheet));
  EXPECT_EQ(r.sheet->phoneLabel()->text(), text("auth.form.phoneLabel"));
  EXPECT_EQ(r.sheet->confirmButton()->text(), text("desktop.account.confirmBind"));
  // Confirm stays disabled while either field is empty.
  EXPECT_FALSE(r.sheet->confirmButton()->isEnabled());

  QTest::keyClicks(r.sheet->phoneField(), QStringLiteral("13911111111"));
  QTest::keyClicks(r.sheet->codeField(), QStringLiteral(" "));  // a blank counts: the server judges
  EXPECT_TRUE(r.sheet->confirmButton()->isEnabled());
  // Return in either field must neither confirm the number nor ask for a code, although Confirm is
  // enabled by now. Both counts below stay at zero.
  QTest::keyClick(r.sheet->codeField(), Qt::Key_Return);
  QTest::keyClick(r.sheet->phoneField(), Qt::Key_Return);
  EXPECT_EQ(rig.fake.changePhone.calls, 0);
  EXPECT_EQ(rig.fake.sendChangePhoneSms.calls, 0);

  test::clickShown(r.sheet->confirmButton());
  ASSERT_TRUE(waitUntil([&] { return r.sheet->showsSuccess(); }));
  EXPECT_EQ(rig.fake.changePhone.calls, 1);
  // Still the binding's text although the profile now has a number; no close button.
  EXPECT_EQ(r.sheet->successText()->text(), text("desktop.account.phoneBound"));
  // The masked number comes from the profile in the answer. The field holds the full 13911111111.
  EXPECT_EQ(r.sheet->successMask()->text(), QStringLiteral("139****1111"));
  EXPECT_FALSE(r.closeShown());
  // The success is shown first and the sheet closes by itself a little later, so the count is
  // still zero here and reaches one in the wait below.
  EXPECT_EQ(r.closes, 0);
  ASSERT_TRUE(waitUntil([&] { return r.closes == 1; }));

  // Opened again, the sheet changes the number.
  Rebind again(rig, ui::ColorScheme::dark);
  // The same session now has a number, so a new sheet picks the other mode.
  EXPECT_FALSE(again.sheet->isBindMode());
  EXPECT_TRUE(again.sheet->currentLine()->isVisibleTo(again.sheet));
  EXPECT_EQ(again.sheet->currentText(), text("desktop.account.currentLabel") + QStringLiteral(" 139****1111"));
  EXPECT_EQ(again.sheet->title()->text(), text("desktop.account.changePhoneTitle"));
  EXPECT_EQ(again.sheet->phoneLabel()->text(), text("desktop.account.newPhone"));
  EXPECT_EQ(again.sheet->confirmButton()->text(), text("desktop.account.confirmChange"));
  EXPECT_FALSE(again.sheet->showsSuccess());
  EXPECT_TRUE(again.closeShown());
  EXPECT_TRUE(test::saveSettingsGrab(again.shell, QStringLiteral("rebind-change-dark")));
}

TEST(RebindSheet, TheCodeButtonCountsDownAndAWrongCodeKeepsWhatWasTyped) {
  BaseOverride base(false);
  SessionRig rig(profileOf("138****0000", "Ann"));
  // The answer carries the seconds until the next code may be asked for and the code a test server
  // would echo.
  rig.fake.sendChangePhoneSms.answer = KVSmsSendResult{90, QStringLiteral("654321")};
  // The delay runs on the virtual clock and keeps the request open until the test advances it.
  // Without it the "sending" title could be gone before the check.
  rig.fake.sendChangePhoneSms.delay = 1s;
  rig.fake.changePhone.answer = std::unexpected(KVAccountError::of(KVAccountError::Kind::codeWrongOrExpired));
  Rebind r(rig);
  ASSERT_TRUE(r.stage->shown);
  EXPECT_EQ(r.sheet->codeButtonTitle(), text("desktop.account.getCode"));
  EXPECT_TRUE(r.sheet->codeButtonDisabled());
  QTest::keyClicks(r.sheet->phoneField(), QStringLiteral("1"));
  // One digit is enough to enable the button: the sheet checks that there is something to send and
  // leaves the number's form to the server.
  EXPECT_FALSE(r.sheet->codeButtonDisabled());
  test::clickShown(r.sheet->codeButton());
  ASSERT_TRUE(waitUntil([&] { return rig.session->accountBusy(); }));
  EXPECT_EQ(r.sheet->codeButton()->text(), text("desktop.account.sending"));
  rig.fake.clock.advance(1s);
  // The countdown starts from the 90 in the answer, so it cannot begin before the answer is in.
  ASSERT_TRUE(waitUntil([&] { return rig.session->rebindCountdown() == 90; }));
  EXPECT_EQ(r.sheet->codeButton()->text(), l10n::localizedString(QStringLiteral("desktop.account.resendIn"), {"90"}));
  EXPECT_FALSE(r.sheet->codeButton()->isEnabled());
  // The echoed code stays out of the field: the base address is the real service's.
  EXPECT_TRUE(r.sheet->codeField()->text().isEmpty());
  // The code-sent line is not this sheet's to show.
  EXPECT_FALSE(r.sheet->errorLine()->isVisibleTo(r.sheet));
  // One second of virtual time takes one off the count, and the title follows without a wait.
  rig.fake.clock.advance(1s);
  EXPECT_EQ(r.sheet->codeButton()->text(), l10n::localizedString(QStringLiteral("desktop.account.resendIn"), {"89"}));

  QTest::keyClicks(r.sheet->codeField(), QStringLiteral("000000"));
  test::clickShown(r.sheet->confirmButton());
  ASSERT_TRUE(waitUntil([&] { return r.sheet->errorLine()->isVisibleTo(r.sheet); }));
  EXPECT_EQ(r.sheet->errorLine()->text(), text("desktop.account.errCodeWrong"));
  // The error must not cost the user anything typed: both fields keep their text.
  EXPECT_EQ(r.sheet->phoneField()->text(), QStringLiteral("1"));
  EXPECT_EQ(r.sheet->codeField()->text(), QStringLiteral("000000"));
  // The clock has not moved since 89, and a wrong code must not restart or cancel the countdown.
  EXPECT_EQ(rig.session->rebindCountdown(), 89);
  EXPECT_TRUE(test::saveSettingsGrab(r.shell, QStringLiteral("rebind-wrong-code-light")));

  // The remaining 89 seconds bring the count to zero, and the button offers a code again.
  rig.fake.clock.advance(89s);
  EXPECT_EQ(r.sheet->codeButton()->text(), text("desktop.account.getCode"));

  // Leaving the screen stops a countdown: the next sheet starts without one.
  test::clickShown(r.sheet->codeButton());
  // This second lets the delayed answer through, which starts a new countdown.
  rig.fake.clock.advance(1s);
  ASSERT_TRUE(waitUntil([&] { return rig.session->rebindCountdown() > 0; }));
  // Hiding the frame counts as leaving the screen. The checks follow with no wait, so the
  // countdown and the message have to be cleared within hide() itself.
  r.shell->hide();
  EXPECT_EQ(rig.session->rebindCountdown(), 0);
  EXPECT_EQ(rig.session->accountMessage(), std::nullopt);
}

TEST(RebindSheet, AnEchoedCodeFillsTheFieldOnlyFromATestServer) {
  // Comes before the sheet, so the address already differs from the built-in one when the code is
  // echoed.
  BaseOverride base(true);
  SessionRig rig(profileOf("138****0000", "Ann"));
  rig.fake.sendChangePhoneSms.answer = KVSmsSendResult{60, QStringLiteral("654321")};
  Rebind r(rig);
  ASSERT_TRUE(r.stage->shown);
  QTest::keyClicks(r.sheet->phoneField(), QStringLiteral("13911111111"));
  test::clickShown(r.sheet->codeButton());
  ASSERT_TRUE(waitUntil([&] { return r.sheet->codeField()->text() == QStringLiteral("654321"); }));
  // The filled-in code counts like a typed one: together with the phone number it enables Confirm.
  EXPECT_TRUE(r.sheet->confirmButton()->isEnabled());
}

// ---- sign-out

TEST(SignOutSheet, OneSignOutHoweverOftenItIsClickedThenTheSheetCloses) {
  SessionRig rig(profileOf("138****0000", "Ann"));
  rig.fake.logout.answer = {};
  // Keeps the first sign-out running while the second click lands.
  rig.fake.logout.delay = 1s;
  // This frame has no close button, so the count holds the sheet's own requests alone.
  Framed<AccountSignOutSheet> s(400, false, [&rig](std::function<void()> close, ui::ThemeWatcher* watcher) {
    return new AccountSignOutSheet(*rig.session, std::move(close), watcher);
  });
  ASSERT_TRUE(s.stage->shown);
  EXPECT_TRUE(test::saveSettingsGrab(s.shell, QStringLiteral("sign-out-light")));
  doubleClick(s.sheet->confirmButton());
  EXPECT_TRUE(s.sheet->busy());
  EXPECT_TRUE(s.sheet->confirmButton()->busy());
  // The sheet stays open and busy until the answer is in.
  EXPECT_EQ(s.closes, 0);
  rig.fake.clock.advance(1s);
  ASSERT_TRUE(waitUntil([&] { return s.closes == 1; }));
  // Read after the close, when a request from the second click would have been counted too.
  EXPECT_EQ(rig.fake.logout.calls, 1);
  EXPECT_EQ(rig.session->account(), std::nullopt);

  // A new rig, because the first session has no account left to sign out.
  SessionRig other(profileOf("138****0000", "Ann"));
  Framed<AccountSignOutSheet> c(400, false, [&other](std::function<void()> close, ui::ThemeWatcher* watcher) {
    return new AccountSignOutSheet(*other.session, std::move(close), watcher);
  });
  test::clickShown(c.sheet->cancelButton());
  EXPECT_EQ(c.closes, 1);
  EXPECT_EQ(other.fake.logout.calls, 0);
  EXPECT_TRUE(other.session->account().has_value());
}

// ---- deletion

TEST(DeleteSheet, TheTypedWordMatchesTrimmedOfSpacesAndTabsUnderCanonicalEquivalence) {
  // The same word in two spellings: one code point for the accented letter, or a plain e followed
  // by a combining accent. Their lengths are 4 and 5, so a plain comparison would call them
  // different.
  const QString composed = QStringLiteral("caf\u00E9");
  const QString decomposed = QStringLiteral("cafe\u0301");
  struct Case {
    const char* name;
    QString typed;
    QString word;
    bool matches;
  };
  // Spaces and tabs are cut from both ends and nothing else. QString::trimmed() would also remove
  // the newline and the no-break space, so it would turn two of these cases into matches. Letter
  // case counts, and an empty entry never matches a word that has letters.
  const Case cases[] = {
      {"exact", QStringLiteral("注销"), QStringLiteral("注销"), true},
      {"spaces and tabs", QStringLiteral(" \t注销\t "), QStringLiteral("注销"), true},
      {"newline", QStringLiteral("注销\n"), QStringLiteral("注销"), false},
      {"no-break space", QStringLiteral("注销\u00A0"), QStringLiteral("注销"), false},
      {"other word", QStringLiteral("注"), QStringLiteral("注销"), false},
      {"letter case", QStringLiteral("DELETE"), QStringLiteral("delete"), false},
      {"composed vs decomposed", composed, decomposed, true},
      {"decomposed vs composed", decomposed, composed, true},
      {"empty", QString(), QStringLiteral("注销"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AccountDeleteSheet::matchesConfirmWord(c.typed, c.word), c.matches);
  }
}

struct Delete : Framed<AccountDeleteSheet> {
  // The base is built before `opened`, so the sheet must not call openUrl while it is being
  // constructed. A click comes late enough.
  Delete(SessionRig& rig, std::function<QCoro::Task<std::optional<qint64>>()> points,
         ui::ColorScheme scheme = ui::ColorScheme::light)
      : Framed(
            480, true,
            [&rig, points, this](std::function<void()> close, ui::ThemeWatcher* watcher) {
              AccountDeleteSheet::Inputs inputs;
              inputs.aiPoints = points;
              inputs.supportPage = QUrl(QStringLiteral("https://kelvane.ai/support"));
              // Records the address and reports success, so no browser opens.
              inputs.openUrl = [this](const QUrl& url) {
                opened.push_back(url);
                return true;
              };
              return new AccountDeleteSheet(*rig.session, std::move(close), std::move(inputs), watcher);
            },
            scheme) {}
  void confirmWord() {
    // The space and the tab around the word send each use of this helper through the trimming as
    // well.
    sheet->typedField()->setText(QStringLiteral(" ") + text("desktop.account.deleteConfirmWord") +
                                 QStringLiteral("\t"));
    sheet->acknowledgement()->setChecked(true);
  }
  std::vector<QUrl> opened;
};

// The task reads `points` from the lambda object, not from its own frame, so the returned function
// has to stay alive until its task has finished.
std::function<QCoro::Task<std::optional<qint64>>()> pointsOf(std::optional<qint64> points) {
  return [points]() -> QCoro::Task<std::optional<qint64>> { co_return points; };
}

TEST(DeleteSheet, ThePointsRowFollowsTheWallet) {
  struct Case {
    const char* name;
    std::optional<qint64> points;
    QString row;
    bool finalAi;
  };
  // An unknown count still warns, but without a number. A count of 0 drops both the row and the
  // line in the final step, and 12345 is written with a separator as 12,345.
  const Case cases[] = {
      {"unknown", std::nullopt, text("desktop.account.deleteConseqAiPointsNoCount"), true},
      {"none", 0, QString(), false},
      {"grouped", 12345,
       l10n::localizedString(QStringLiteral("desktop.account.deleteConseqAiPoints"), {QStringLiteral("12,345")}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRig rig(profileOf("138****0000", "Ann"));
    rig.fake.entitlement.answer = profileOf("138****0000", "Ann");
    Delete d(rig, pointsOf(c.points));
    ASSERT_TRUE(d.stage->shown);
    // The consequences stay unset until the wallet has answered, so the rows are read after that.
    ASSERT_TRUE(waitUntil([&] { return d.sheet->consequences().has_value(); }));
    EXPECT_EQ(rig.fake.entitlement.calls, 1);  // the profile was refreshed alongside
    // Two rows are there in each case. The points row, when there is one, comes before them.
    QStringList expected{text("desktop.account.deleteConseq2"), text("desktop.account.deleteConseq3")};
    if (!c.row.isEmpty()) expected.prepend(c.row);
    EXPECT_EQ(d.sheet->consequenceTexts(), expected);
    EXPECT_FALSE(d.sheet->showsLoadingBar());
    EXPECT_EQ(d.sheet->finalShowsAiLine(), c.finalAi);
    if (c.points == 12345) {
      EXPECT_TRUE(test::saveSettingsGrab(d.shell, QStringLiteral("delete-confirm-light")));
    }
  }
}

TEST(DeleteSheet, TheDeleteButtonWantsTheWordAndTheTick) {
  SessionRig rig(profileOf("138****0000", "Ann"));
  Delete d(rig, pointsOf(5));
  ASSERT_TRUE(d.stage->shown);
  // The button has a disabled look of its own. The test goes by that look and canDelete(), not by
  // isEnabled().
  EXPECT_TRUE(d.sheet->deleteButton()->disabledLook());
  d.sheet->typedField()->setText(text("desktop.account.deleteConfirmWord"));
  // The right word alone is not enough without the tick.
  EXPECT_FALSE(d.sheet->canDelete());
  d.sheet->acknowledgement()->setChecked(true);
  EXPECT_TRUE(d.sheet->canDelete());
  EXPECT_FALSE(d.sheet->deleteButton()->disabledLook());
  // A trailing newline is not trimmed, so the sheet takes back its permission even though the tick
  // is still set.
  d.sheet->typedField()->setText(text("desktop.account.deleteConfirmWord") + QStringLiteral("\n"));
  EXPECT_FALSE(d.sheet->canDelete());
  // A click on the button while it looks disabled must leave the step as it is.
  test::clickShown(d.sheet->deleteButton());
  EXPECT_EQ(d.sheet->step(), AccountDeleteSheet::Step::confirm);
  d.confirmWord();
  test::clickShown(d.sheet->deleteButton());
  // The delete button leads to a second question and sends nothing, which the zero calls at the
  // end confirm.
  EXPECT_EQ(d.sheet->step(), AccountDeleteSheet::Step::final);
  test::clickShown(d.sheet->backButton());
  EXPECT_EQ(d.sheet->step(), AccountDeleteSheet::Step::confirm);
  test::clickShown(d.sheet->cancelButton());
  EXPECT_EQ(d.closes, 1);
  EXPECT_EQ(rig.fake.deleteAccount.calls, 0);
}

TEST(DeleteSheet, AFailureShowsTheServerTextAndRetryKeepsTheWordAndTheTick) {
  SessionRig rig(profileOf("138****0000", "Ann"));
  // The server's text carries tags on purpose, to show further down that they are displayed and
  // not interpreted.
  rig.fake.deleteAccount.answer = std::unexpected(KVAccountError::server(500, QStringLiteral("<b>服务器忙</b>")));
  // Holds the deletion open so that the busy state and the way back can be looked at.
  rig.fake.deleteAccount.delay = 1s;
  Delete d(rig, pointsOf(std::nullopt));
  ASSERT_TRUE(d.stage->shown);
  d.confirmWord();
  test::clickShown(d.sheet->deleteButton());
  // A double click on the final button sends one request.
  doubleClick(d.sheet->finalButton());
  EXPECT_TRUE(d.sheet->busy());
  EXPECT_TRUE(d.sheet->finalButton()->busy());
  EXPECT_EQ(d.sheet->finalButton()->text(), text("desktop.account.deleting"));
  // Back while it runs: the answer still sets the step.
  test::clickShown(d.sheet->backButton());
  EXPECT_EQ(d.sheet->step(), AccountDeleteSheet::Step::confirm);
  // The word, the tick and the delete button are locked while the request is out, so going back
  // cannot start a second deletion.
  EXPECT_FALSE(d.sheet->typedField()->isEnabled());
  EXPECT_FALSE(d.sheet->acknowledgement()->isEnabled());
  EXPECT_TRUE(d.sheet->deleteButton()->disabledLook());
  rig.fake.clock.advance(1s);
  // The sheet stood on the confirm step, so the move to the failed step comes from the answer
  // itself.
  ASSERT_TRUE(waitUntil([&] { return d.sheet->step() == AccountDeleteSheet::Step::failed; }));
  EXPECT_EQ(rig.fake.deleteAccount.calls, 1);
  EXPECT_EQ(d.sheet->failText()->text(), QStringLiteral("<b>服务器忙</b>"));
  // Plain text keeps the label from guessing at rich text, so the tags appear as they were sent.
  EXPECT_EQ(d.sheet->failText()->textFormat(), Qt::PlainText);
  // After a failure the frame can be closed again and the user is still signed in.
  EXPECT_TRUE(d.closeShown());
  EXPECT_TRUE(rig.session->account().has_value());
  EXPECT_TRUE(test::saveSettingsGrab(d.shell, QStringLiteral("delete-failed-light")));

  test::clickShown(d.sheet->supportButton());
  // Exactly one address was opened, the one given in the inputs.
  EXPECT_EQ(d.opened, std::vector<QUrl>{QUrl(QStringLiteral("https://kelvane.ai/support"))});
  test::clickShown(d.sheet->retryButton());
  EXPECT_EQ(d.sheet->step(), AccountDeleteSheet::Step::confirm);
  EXPECT_TRUE(d.sheet->acknowledgement()->isChecked());
  // Both inputs survived the failure, so the user can try again without typing the word once more.
  EXPECT_TRUE(d.sheet->canDelete());
}

TEST(DeleteSheet, ADeletionShowsTheDoneStepWithoutCloseAndClosesTheSheet) {
  SessionRig rig(profileOf("138****0000", "Ann"));
  rig.fake.deleteAccount.answer = {};
  Delete d(rig, pointsOf(12345), ui::ColorScheme::dark);
  ASSERT_TRUE(d.stage->shown);
  // Waiting for the wallet puts the points row into the saved picture and settles the final step's
  // line checked below.
  ASSERT_TRUE(waitUntil([&] { return d.sheet->consequences().has_value(); }));
  EXPECT_TRUE(test::saveSettingsGrab(d.shell, QStringLiteral("delete-confirm-dark")));
  d.confirmWord();
  test::clickShown(d.sheet->deleteButton());
  EXPECT_TRUE(d.sheet->finalShowsAiLine());
  test::clickShown(d.sheet->finalButton());
  ASSERT_TRUE(waitUntil([&] { return d.sheet->step() == AccountDeleteSheet::Step::done; }));
  // There is nothing left to go back to, so the done step takes the close button away and the
  // sheet closes by itself.
  EXPECT_FALSE(d.closeShown());
  EXPECT_EQ(rig.session->account(), std::nullopt);
  // At least one clearing is asked for, since the test does not care how many steps of the
  // deletion clear the cookies.
  EXPECT_GE(rig.cookieClears, 1);
  EXPECT_TRUE(test::saveSettingsGrab(d.shell, QStringLiteral("delete-done-dark")));
  ASSERT_TRUE(waitUntil([&] { return d.closes == 1; }));
}

}  // namespace
}  // namespace kelvane
