// The account tab over a session whose client answers from a script on a virtual clock: the
// device rows' platform table, the devices section's states, the profile and identifier cards, the
// nickname editor, the phone button and the device-focus request.
#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>

#include "../../session/tests/session_testing.h"
#include "account_devices_section.h"
#include "account_settings_pane.h"
#include "message_renderer.h"
#include "symbols.h"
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

// "Now" for the relative times: 30 s after the fixture's last activity.
constexpr qint64 kNow = 1765000030;
// Fixes both the present moment and the time zone, so the wording does not depend on when or where
// the test runs. The section and the pane receive this function as their source of relative times.
QString relativeToNow(qint64 seconds) {
  return message_renderer::relativeTime(seconds, QDateTime::fromSecsSinceEpoch(kNow, QTimeZone::utc()),
                                        QTimeZone::utc());
}

// Builds a device from the fields a test cares about. The parameters put the platform before the
// name, while the struct takes the name first. An omitted name or activity stays absent, which is
// different from blank or 0.
KVDeviceInfo device(qint64 id, std::optional<QString> platform, std::optional<QString> name = {},
                    std::optional<qint64> lastActive = {}, bool current = false) {
  return KVDeviceInfo{id, std::move(name), std::move(platform), lastActive, current};
}

TEST(DeviceRows, PlatformWordsGiveTheirSymbolNameAndDetail) {
  const QString apple = text("desktop.device.chipApple");
  const QString intel = text("desktop.device.chipIntel");
  struct Case {
    std::optional<QString> platform;
    const char* symbol;
    QString name;
    QString detail;
  };
  // The separator is a middle dot with a space on either side; the rows below that spell it out in
  // their literal must match it character for character.
  const QString dot = QStringLiteral(" \u00B7 ");
  // The match is on exact, case-sensitive words: "MacOS" is not recognised, so it keeps its own
  // spelling and gets the general desktop symbol. "win-" and "windows-" both give Windows. The
  // phone platforms show their raw word without a detail. An empty platform and an absent one both
  // read "Web".
  const Case cases[] = {
      {QStringLiteral("macos-arm64"), "laptopcomputer", QStringLiteral("macOS"), QStringLiteral("macOS") + dot + apple},
      {QStringLiteral("macos-x64"), "laptopcomputer", QStringLiteral("macOS"), QStringLiteral("macOS") + dot + intel},
      {QStringLiteral("windows-x64"), "pc", QStringLiteral("Windows"), QStringLiteral("Windows · x64")},
      {QStringLiteral("win-arm64"), "pc", QStringLiteral("Windows"), QStringLiteral("Windows · ARM")},
      {QStringLiteral("linux-x64"), "desktopcomputer", QStringLiteral("Linux"), QStringLiteral("Linux · x64")},
      {QStringLiteral("linux-arm64"), "desktopcomputer", QStringLiteral("Linux"), QStringLiteral("Linux · ARM")},
      {QStringLiteral("ios"), "iphone", QStringLiteral("ios"), QStringLiteral("ios")},
      {QStringLiteral("android"), "iphone", QStringLiteral("android"), QStringLiteral("android")},
      {QStringLiteral("MacOS"), "desktopcomputer", QStringLiteral("MacOS"), QStringLiteral("MacOS")},
      {QString(), "desktopcomputer", QStringLiteral("Web"), QStringLiteral("Web")},
      {std::nullopt, "desktopcomputer", QStringLiteral("Web"), QStringLiteral("Web")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.platform.value_or(QStringLiteral("(absent)")).toStdString());
    EXPECT_EQ(devices::platformSymbol(c.platform), QString::fromLatin1(c.symbol));
    // Checks that the expected symbol can really be drawn, since a matching name alone would not
    // reveal one that is missing from the symbol set.
    EXPECT_TRUE(ui::hasSymbol(QString::fromLatin1(c.symbol)));
    EXPECT_EQ(devices::platformName(c.platform), c.name);
    EXPECT_EQ(devices::platformDetail(c.platform), c.detail);
  }
}

TEST(DeviceRows, NamesFallBackAndActivityLinesFollowTheLastActivity) {
  const QString fallbackMac = l10n::localizedString(QStringLiteral("desktop.device.nameFallback"), {"macOS"});
  EXPECT_EQ(devices::rowName(device(1, QStringLiteral("macos-arm64"))), fallbackMac);
  // A name of nothing but white space counts as missing and gives way to the platform's fallback.
  // One with visible text is kept exactly, outer spaces included, as the next check shows.
  EXPECT_EQ(devices::rowName(device(1, QStringLiteral("macos-arm64"), QStringLiteral(" \t "))), fallbackMac);
  EXPECT_EQ(devices::rowName(device(1, QStringLiteral("macos-arm64"), QStringLiteral("  Ann's Mac "))),
            QStringLiteral("  Ann's Mac "));

  const QString detail = QStringLiteral("Windows · x64");
  // An absent time, 0 and a negative time all mean that no activity is known, so the line ends
  // after the platform detail and no age is worked out from the epoch.
  for (const std::optional<qint64> last :
       {std::optional<qint64>(), std::optional<qint64>(0), std::optional<qint64>(-5)})
    EXPECT_EQ(devices::activityLine(device(2, QStringLiteral("windows-x64"), {}, last), relativeToNow), detail);
  // kNow - 30 is 30 seconds old, which the formatter words as "just now"; that phrase is then
  // placed inside the localised "active" sentence.
  EXPECT_EQ(devices::activityLine(device(2, QStringLiteral("windows-x64"), {}, kNow - 30), relativeToNow),
            detail + QStringLiteral(" · ") +
                l10n::localizedString(QStringLiteral("desktop.device.activeAgo"), {text("desktop.msg.timeJustNow")}));
  // Being the current device outranks the time: its last activity lies 7200 seconds, two hours,
  // back, yet the line says that it is active now.
  EXPECT_EQ(devices::activityLine(device(3, QStringLiteral("linux-x64"), {}, kNow - 7200, true), relativeToNow),
            QStringLiteral("Linux · x64 · ") + text("desktop.device.activeNow"));
}

// Puts a devices section on a stage over the caller's session. Members are initialised in the
// order they are declared, and each step uses the one before: the theme goes into the section and
// the section into the stage. Destruction runs backwards, so the stage goes while the theme still
// exists. The section holds a reference to the session, so the rig must outlive this object.
struct Section {
  explicit Section(SessionRig& rig, ui::ColorScheme scheme = ui::ColorScheme::light)
      : theme(pinnedTheme(scheme)),
        section(new AccountDevicesSection(*rig.session, relativeToNow, theme.get())),
        stage(section) {
    section->setFixedWidth(560);
  }
  std::unique_ptr<ui::ThemeWatcher> theme;
  AccountDevicesSection* section;
  Stage stage;
};

// Three rows for three situations: the current device, with markup in its name; another device
// with a plain name and activity 30 seconds ago; and one whose blank name and zero time call for
// the fallback name and no activity text. Tests refer to them by position, so the order matters.
std::vector<KVDeviceInfo> threeDevices() {
  return {device(11, QStringLiteral("linux-x64"), QStringLiteral("<b>kelvane-box</b>"), kNow - 10, true),
          device(12, QStringLiteral("macos-arm64"), QStringLiteral("Ann's MacBook"), kNow - 30),
          device(13, QStringLiteral("windows-x64"), QStringLiteral("  "), 0)};
}

TEST(DevicesSection, ShowsTheRowsWithTheChipAndOnlyOtherDevicesCanBeSignedOut) {
  SessionRig rig(profileOf("138****0000", "Ann"));
  // Must be scripted before the section is built, because the section asks for the list as it
  // appears. The 5 is the limit given with the list, so the chip reads 3 of 5.
  rig.fake.consoleDevices.answer = KVDeviceListResult{threeDevices(), 5};
  Section s(rig);
  ASSERT_TRUE(s.stage.shown);
  ASSERT_TRUE(waitUntil([&] { return s.section->rows().size() == 3; }));
  EXPECT_EQ(rig.fake.consoleDevices.calls, 1);  // asked for once, as it appeared
  EXPECT_EQ(s.section->chipText(), l10n::localizedString(QStringLiteral("desktop.device.count"), {"3", "5"}));
  const auto rows = s.section->rows();
  // This computer: the badge and its note, no button; the name as typed, markup included.
  EXPECT_EQ(rows[0]->nameText(), QStringLiteral("<b>kelvane-box</b>"));
  EXPECT_EQ(rows[0]->signOutButton(), nullptr);
  ASSERT_NE(rows[0]->currentNote(), nullptr);
  EXPECT_EQ(rows[0]->currentNote()->text(), text("desktop.device.currentThis"));
  // The accessible name joins its parts with a full-width comma, and the button's name further
  // down uses a full-width colon; the ASCII marks would not match.
  EXPECT_TRUE(rows[0]->accessibleName().endsWith(QStringLiteral("\uFF0C") + text("desktop.device.current")));
  EXPECT_EQ(rows[0]->symbol(), QStringLiteral("desktopcomputer"));
  ASSERT_NE(rows[1]->signOutButton(), nullptr);
  EXPECT_EQ(rows[1]->signOutButton()->accessibleName(),
            text("desktop.device.signOut") + QStringLiteral("\uFF1AAnn's MacBook"));
  EXPECT_EQ(rows[2]->nameText(), l10n::localizedString(QStringLiteral("desktop.device.nameFallback"), {"Windows"}));
  EXPECT_EQ(rows[2]->activityText(), QStringLiteral("Windows · x64"));
  EXPECT_TRUE(test::saveSettingsGrab(s.section, QStringLiteral("devices-light")));
}

TEST(DevicesSection, OnlyTheRowBeingSignedOutSpinsAndItGoesOnSuccess) {
  SessionRig rig(profileOf("138****0000", "Ann"));
  rig.fake.consoleDevices.answer = KVDeviceListResult{threeDevices(), 5};
  rig.fake.revokeDevice.answer = {};
  // The delay runs on the rig's virtual clock, so the request stays in flight until the test
  // advances it. That leaves as much real time as needed to look at the spinner and to try a
  // second click.
  rig.fake.revokeDevice.delay = 1s;
  Section s(rig);
  ASSERT_TRUE(waitUntil([&] { return s.section->rows().size() == 3; }));
  test::clickShown(s.section->rows()[1]->signOutButton());
  // The rows are asked for again at each check and not kept, since the list may change under the
  // test. The size is tested first so that index 1 is never read from a shorter list.
  ASSERT_TRUE(waitUntil([&] { return s.section->rows().size() == 3 && s.section->rows()[1]->showsSpinner(); }));
  EXPECT_FALSE(s.section->rows()[2]->showsSpinner());
  ASSERT_NE(s.section->rows()[2]->signOutButton(), nullptr);
  // A second sign-out meanwhile sends nothing.
  test::clickShown(s.section->rows()[2]->signOutButton());
  rig.fake.clock.advance(1s);
  ASSERT_TRUE(waitUntil([&] { return s.section->rows().size() == 2; }));
  // One call, and the log's last entry names device 12: the click on device 13 was dropped while
  // the first request was pending, not queued to be sent after it.
  EXPECT_EQ(rig.fake.revokeDevice.calls, 1);
  EXPECT_EQ(rig.fake.log.back(), "revokeDevice 12");
  EXPECT_EQ(s.section->rows()[1]->device().id, 13);
  // The scripted list still holds three devices, so a fresh fetch would give three rows again. Two
  // rows and a chip of 2 of 5 therefore mean that the revoked entry was taken out of the list
  // already held.
  EXPECT_EQ(s.section->chipText(), l10n::localizedString(QStringLiteral("desktop.device.count"), {"2", "5"}));
}

TEST(DevicesSection, LoadingFailureAndRetry) {
  SessionRig rig(profileOf("138****0000", "Ann"));
  // No answer is scripted, so the fake's default failure is used. The delay keeps the first load
  // pending long enough to see the loading state before the failure.
  rig.fake.consoleDevices.delay = 1s;  // answers the scripted network failure a second later
  Section s(rig);
  ASSERT_TRUE(waitUntil([&] { return s.section->showsLoading(); }));
  EXPECT_FALSE(s.section->showsFailure());
  EXPECT_TRUE(s.section->chipText().isEmpty());
  rig.fake.clock.advance(1s);
  ASSERT_TRUE(waitUntil([&] { return s.section->showsFailure(); }));
  EXPECT_FALSE(s.section->showsLoading());
  EXPECT_TRUE(s.section->rows().empty());

  // Only the answer changes; the one-second delay stays in force, so the retry also passes through
  // the loading state and needs the clock advanced again.
  rig.fake.consoleDevices.answer = KVDeviceListResult{threeDevices(), 5};
  test::clickShown(s.section->retryButton());
  ASSERT_TRUE(waitUntil([&] { return s.section->showsLoading(); }));
  rig.fake.clock.advance(1s);
  ASSERT_TRUE(waitUntil([&] { return s.section->rows().size() == 3; }));
  EXPECT_EQ(rig.fake.consoleDevices.calls, 2);

  // A reload that fails keeps the list, without spinner or failure text.
  rig.fake.consoleDevices.answer = std::unexpected(KVAccountError::network(QStringLiteral("down")));
  rig.session->loadDevices();
  // The request is still in flight here. With rows already present the section goes on showing
  // them, so the spinner belongs to a load that has nothing to show yet.
  EXPECT_FALSE(s.section->showsLoading());
  rig.fake.clock.advance(1s);
  // The count alone is not enough, as it can reach 3 while the answer is still pending. Waiting
  // for loading to end as well makes sure the failure has arrived before the list is checked.
  ASSERT_TRUE(waitUntil([&] { return rig.fake.consoleDevices.calls == 3 && !rig.session->devicesLoading(); }));
  EXPECT_EQ(s.section->rows().size(), 3u);
  EXPECT_FALSE(s.section->showsFailure());
}

TEST(DevicesSection, AnEmptyListShowsNothing) {
  SessionRig rig(profileOf("138****0000", "Ann"));
  rig.fake.consoleDevices.answer = KVDeviceListResult{{}, 5};
  Section s(rig);
  // An empty result looks the same as a section that has not loaded yet, so the test waits for the
  // finished request itself; otherwise the checks below could pass before any answer came.
  ASSERT_TRUE(waitUntil([&] { return rig.fake.consoleDevices.calls == 1 && !rig.session->devicesLoading(); }));
  EXPECT_TRUE(s.section->rows().empty());
  EXPECT_TRUE(s.section->chipText().isEmpty());
  EXPECT_FALSE(s.section->showsLoading());
  EXPECT_FALSE(s.section->showsFailure());
}

// ---- the pane

struct Pane {
  // Builds the pane with callbacks that record what it asks for. The fields that the callbacks use
  // are initialised before this body runs, so the pane may call them from its constructor or when
  // it is shown. They capture this object and the rig by address, so neither may move or go away
  // while the pane lives.
  explicit Pane(SessionRig& rig, ui::ColorScheme scheme = ui::ColorScheme::light, bool pending = false)
      : theme(pinnedTheme(scheme)), pendingFocus(pending) {
    AccountSettingsPane::Inputs inputs;
    inputs.openSheet = [this, &rig](AccountPaneSheet sheet) {
      sheets.push_back(sheet);
      // What the phone sheet would find when it opens.
      countdownAtOpen = rig.session->rebindCountdown();
    };
    inputs.pendingDevicesFocus = [this] { return pendingFocus; };
    // Clears the request as the pane's host is expected to do, and counts the calls. If the flag
    // stayed set, a later look at it would scroll again.
    inputs.consumeDevicesFocus = [this] {
      pendingFocus = false;
      ++consumed;
    };
    inputs.relativeTime = relativeToNow;
    // Completes at once with a null picture, so no test of the pane depends on the network and the
    // avatar has only its initial to show.
    inputs.pictureLoader = [](QUrl) -> QCoro::Task<QImage> { co_return QImage(); };
    pane = new AccountSettingsPane(*rig.session, std::move(inputs), theme.get());
    pane->resize(640, 520);
    stage = std::make_unique<Stage>(pane);
  }
  std::unique_ptr<ui::ThemeWatcher> theme;
  bool pendingFocus;
  int consumed = 0;
  std::vector<AccountPaneSheet> sheets;
  // Starts at -1, a value the countdown check never expects, so reading 0 later proves that the
  // sheet callback ran and found the countdown cleared.
  int countdownAtOpen = -1;
  AccountSettingsPane* pane;
  // Declared last and so destroyed first, while the theme and the fields used by the callbacks
  // still exist.
  std::unique_ptr<Stage> stage;
};

TEST(AccountPane, TheProfileAndIdentifierCardsFollowTheProfile) {
  struct Case {
    const char* name;
    KVAccountEntitlement profile;
    QString shownName, initial, mask, phoneValue;
    const char* phoneButton;
    const char* wechat;
  };
  KVAccountEntitlement blankName = profileOf("138****0000", "  ");
  KVAccountEntitlement noPhone = profileOf("", "Ann");
  noPhone.wechatBound = true;
  KVAccountEntitlement spaced = profileOf("138****0000", "  Ann  ");
  spaced.wechatBound = false;
  KVAccountEntitlement markup = profileOf("138****0000", "<img src=file:///etc/hostname>");
  // A blank nickname gives way to the mask, while "  Ann  " has visible text and keeps its spaces.
  // Without a phone the mask line is hidden, the value is a dash and the button offers to bind
  // instead of change. The WeChat status reads "bound" just where the flag is true; false and
  // unset read the same.
  const Case cases[] = {
      {"blank nickname", blankName, "138****0000", "1", "138****0000", "138****0000", "desktop.account.changePhone",
       "desktop.account.notBound"},
      {"no phone", noPhone, "Ann", "A", "", QStringLiteral("\u2014"), "desktop.account.bindPhone",
       "desktop.account.bound"},
      {"spaces kept", spaced, "  Ann  ", " ", "138****0000", "138****0000", "desktop.account.changePhone",
       "desktop.account.notBound"},
      {"markup as typed", markup, "<img src=file:///etc/hostname>", "<", "138****0000", "138****0000",
       "desktop.account.changePhone", "desktop.account.notBound"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRig rig(c.profile);
    Pane p(rig);
    ASSERT_TRUE(p.stage->shown);
    EXPECT_EQ(p.pane->nameText(), c.shownName);
    EXPECT_EQ(p.pane->avatar()->initial(), Avatar::initialOf(c.shownName));
    // Asks whether the label would be visible within the pane, which keeps the answer independent
    // of whether the window itself is on screen.
    EXPECT_EQ(p.pane->maskLabel()->isVisibleTo(p.pane), !c.mask.isEmpty());
    EXPECT_EQ(p.pane->maskLabel()->text(), c.mask);
    EXPECT_EQ(p.pane->phoneValue(), c.phoneValue);
    EXPECT_EQ(p.pane->phoneButton()->text(), text(c.phoneButton));
    EXPECT_EQ(p.pane->wechatStatus()->text(), text(c.wechat));
    EXPECT_EQ(p.pane->wechatNote()->text(), text("desktop.account.bindingSoon"));
    for (QLabel* label : p.pane->findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);
  }
  // Fixes the initial of a masked phone number in its own right: the digit is used as it is, since
  // it has no upper case.
  EXPECT_EQ(Avatar::initialOf(QStringLiteral("138****0000")), QStringLiteral("1"));
}

TEST(AccountPane, TheNicknameEditorSavesAsTypedAndStaysOpenOnARefusal) {
  SessionRig rig(profileOf("138****0000", "  Ann  "));
  KVAccountEntitlement renamed = profileOf("138****0000", "新名字");
  // The server's own message is what the toast must show further down, so this text is compared
  // word for word.
  rig.fake.updateNickname.answer = std::unexpected(KVAccountError::server(400, QStringLiteral("昵称太长")));
  rig.fake.updateNickname.delay = 1s;
  Pane p(rig);
  ASSERT_TRUE(p.stage->shown);
  rig.session->resetRebind();  // no message
  // A toast showing before the editor opens goes when it opens.
  rig.fake.consoleDevices.answer = KVDeviceListResult{{}, 5};
  test::clickShown(p.pane->editButton());
  ASSERT_TRUE(p.pane->editing());
  // The field opens with the name exactly as kept, outer spaces included, so saving without an
  // edit would not alter it.
  EXPECT_EQ(p.pane->nicknameField()->text(), QStringLiteral("  Ann  "));

  // An empty nickname is sent like any other; the single call counted below shows that the pane
  // leaves the refusal to the server.
  p.pane->nicknameField()->clear();
  QTest::keyClick(p.pane->nicknameField(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return rig.session->accountBusy(); }));
  // While the save is in flight the field and both buttons are disabled, so the draft cannot
  // change, be sent twice or be dropped before the answer arrives.
  EXPECT_FALSE(p.pane->nicknameField()->isEnabled());
  EXPECT_FALSE(p.pane->saveButton()->isEnabled());
  EXPECT_FALSE(p.pane->cancelButton()->isEnabled());
  EXPECT_TRUE(p.pane->showsBusySpinner());
  rig.fake.clock.advance(1s);
  ASSERT_TRUE(waitUntil([&] { return !rig.session->accountBusy(); }));
  EXPECT_EQ(rig.fake.updateNickname.calls, 1);
  // A refusal leaves the editor open, so the user can correct the draft instead of typing it
  // again.
  EXPECT_TRUE(p.pane->editing());
  EXPECT_TRUE(p.pane->toast()->isVisible());
  EXPECT_EQ(p.pane->toast()->text(), QStringLiteral("昵称太长"));
  // The cast is not checked at run time: it relies on the toast really being a ToneLabel, and must
  // change along with the pane if the toast gets another type.
  EXPECT_EQ(static_cast<account_views::ToneLabel*>(p.pane->toast())->drawnColour(),
            account_views::kDanger.in(ui::ColorScheme::light));

  // Cancel clears the toast and keeps the draft out of the name.
  p.pane->nicknameField()->setText(QStringLiteral("draft"));
  test::clickShown(p.pane->cancelButton());
  EXPECT_FALSE(p.pane->editing());
  EXPECT_FALSE(p.pane->toast()->isVisible());
  EXPECT_EQ(p.pane->nameText(), QStringLiteral("  Ann  "));

  // The save button does what Return does; success closes the editor and shows the new name.
  rig.fake.updateNickname.answer = renamed;
  test::clickShown(p.pane->editButton());
  p.pane->nicknameField()->setText(QStringLiteral("新名字"));
  test::clickShown(p.pane->saveButton());
  // The one-second delay set at the top still applies, so this save too ends only when the clock
  // moves.
  rig.fake.clock.advance(1s);
  // The editor's closing is the sign of success here. A refusal would leave it open and the wait
  // would fail.
  ASSERT_TRUE(waitUntil([&] { return !p.pane->editing(); }));
  EXPECT_EQ(rig.fake.updateNickname.calls, 2);
  EXPECT_EQ(p.pane->nameText(), QStringLiteral("新名字"));
  EXPECT_EQ(p.pane->toast()->text(), text("desktop.account.nicknameUpdated"));
}

TEST(AccountPane, ThePhoneButtonResetsTheRebindStateBeforeTheSheetOpens) {
  SessionRig rig(profileOf("138****0000", "Ann"));
  rig.fake.sendChangePhoneSms.answer = KVSmsSendResult{60, std::nullopt};
  Pane p(rig);
  // Starts a countdown of 60 seconds through the session, so that there is something for the phone
  // button to reset. The wait below makes sure it is running before the click; without that, a
  // countdown of 0 would prove nothing.
  rig.session->sendRebindCode(QStringLiteral("13900000000"));
  ASSERT_TRUE(waitUntil([&] { return rig.session->rebindCountdown() > 0; }));
  test::clickShown(p.pane->phoneButton());
  EXPECT_EQ(p.sheets, std::vector<AccountPaneSheet>{AccountPaneSheet::rebind});
  // The value was read inside the openSheet callback, so it shows the order: a reset made after
  // the sheet opened would have left the running countdown recorded here.
  EXPECT_EQ(p.countdownAtOpen, 0);
  test::clickShown(p.pane->avatarButton());
  test::clickShown(p.pane->deleteRow());
  EXPECT_EQ(p.sheets, (std::vector<AccountPaneSheet>{AccountPaneSheet::rebind, AccountPaneSheet::avatar,
                                                     AccountPaneSheet::deleteAccount}));
}

TEST(AccountPane, ADevicesRequestScrollsOnceAndIsConsumed) {
  SessionRig rig(profileOf("138****0000", "Ann"));
  rig.fake.consoleDevices.answer = KVDeviceListResult{threeDevices(), 5};
  Pane p(rig, ui::ColorScheme::light, true);
  p.pane->resize(640, 300);  // the devices lie below the fold
  // The spy is connected after the pane has been put on its stage, so it can count the first
  // scroll only because that one comes later, from the event loop. The request, by contrast, is
  // already consumed by now, before any scrolling has happened.
  QSignalSpy scrolled(p.pane, &AccountSettingsPane::devicesScrolled);
  ASSERT_TRUE(p.stage->shown);
  EXPECT_FALSE(p.pendingFocus);
  EXPECT_EQ(p.consumed, 1);
  ASSERT_TRUE(scrolled.wait(60000));
  QScrollBar* bar = p.pane->scrollArea()->verticalScrollBar();
  // The section's top is measured in the coordinates of the scrolled content, the same scale as
  // the scroll bar's value.
  const int top = p.pane->devicesSection()->mapTo(p.pane->scrollArea()->widget(), QPoint(0, 0)).y();
  // A scroll bar cannot pass its maximum, so a section near the end stops short of the top edge.
  // With a top of 500 and a maximum of 420, for example, the value is 420.
  EXPECT_EQ(bar->value(), std::min(top, bar->maximum()));
  EXPECT_GT(bar->value(), 0);

  // False does nothing; true while shown scrolls again.
  bar->setValue(0);
  p.pane->followDevicesFocus();
  EXPECT_EQ(p.consumed, 1);
  p.pendingFocus = true;
  // A shown pane does not notice the flag by itself in this test: the call makes it look again,
  // consume the request and scroll.
  p.pane->followDevicesFocus();
  EXPECT_FALSE(p.pendingFocus);
  ASSERT_TRUE(scrolled.wait(60000));
  EXPECT_EQ(scrolled.count(), 2);
  EXPECT_GT(bar->value(), 0);
}

TEST(AccountPane, BothSchemes) {
  for (const ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    SessionRig rig(profileOf("138****0000", "Ann"));
    rig.fake.consoleDevices.answer = KVDeviceListResult{threeDevices(), 5};
    Pane p(rig, scheme);
    // Taller than the default 520, so that more of the pane, the devices included, fits in the
    // saved picture.
    p.pane->resize(640, 760);
    // The picture is taken only once the rows have arrived; before that it would show the section
    // still loading.
    ASSERT_TRUE(waitUntil([&] { return p.pane->devicesSection()->rows().size() == 3; }));
    const bool dark = scheme == ui::ColorScheme::dark;
    // The note's tone differs slightly between the schemes, so comparing exact colours tells
    // whether the label picked up the pinned theme. The cast relies on the note being a ToneLabel.
    EXPECT_EQ(static_cast<account_views::ToneLabel*>(p.pane->wechatNote())->drawnColour(),
              QColor(dark ? "#7E8BA0" : "#7C8AA0"));
    EXPECT_TRUE(test::saveSettingsGrab(p.pane, QStringLiteral("pane-") + (dark ? "dark" : "light")));
  }
}

}  // namespace
}  // namespace kelvane
