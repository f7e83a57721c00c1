// The local engine's session, its download phase and its thirteen actions, against a fake
// language-pack source and a fake controller that records what the actions ask of the overlay;
// then the pure rules the controls show: the result hint, the language-pack bar's figures and the
// language menu's two lists with the height of the second.
#include <QApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "desktop_testing.h"
#include "fake_langpacks.h"
#include "l10n.h"
#include "langpack_texts.h"
#include "local_actions.h"
#include "local_rules.h"

namespace kelvane {
namespace {

// Exercises the session, the actions and the display rules without opening an overlay. A rig owns
// a pack source, a session and, for the actions, a controller that records its calls. A test puts
// pack states and a precheck answer in place, runs one action, then reads the outcome from three
// places: the calls made to the packs, the calls made to the controller and the session's own
// fields. The rules in the second half take a session and the packs and return texts, codes or
// figures, so their tests change a state and ask again. Expectations within one rig build on the
// steps before them, so their order matters.
const bool kApplication =
    test::addApplicationEnvironment<QApplication>("translate_local_session_test", [] { test::programHome(); });

using test::FakeLangPacks;
using Call = FakeLangPacks::Call;
using Phase = TranslateLocalDownloadPhase;
using Stage = TranslateLocalMissingStage;
using Notice = TranslateLocalMenuNotice;
using Precheck = TranslateLangPacks::Precheck;
using Wait = LangPackState::WaitReason;
using Interrupt = LangPackState::InterruptReason;

// Expected texts come from the string table by key, so a test checks which key and which arguments
// were chosen and not the wording. The arguments must be listed in the order the string expects
// them.
QString text(const char* key, const QStringList& arguments = {}) {
  return l10n::localizedString(QString::fromLatin1(key), arguments);
}

// A setter that gets the value already held must stay silent. The test counts signals over
// distinct, repeated and plain writes to tell these apart.
TEST(TranslateLocalSession, StartsEmptyAndAnnouncesOnlyChanges) {
  TranslateLocalSession session;
  EXPECT_FALSE(session.target());
  EXPECT_FALSE(session.menuNotice());
  EXPECT_FALSE(session.menuOpen());
  EXPECT_FALSE(session.downloading());
  EXPECT_EQ(session.missingStage(), Stage::prompt());
  // Later tests lean on this default: the first block on picking sets a download but no purpose,
  // and expects the behaviour of switchTarget.
  EXPECT_EQ(session.downloadPurpose(), TranslateLocalDownloadPurpose::switchTarget);

  QSignalSpy changed(&session, &TranslateLocalSession::changed);
  QSignalSpy notices(&session, &TranslateLocalSession::menuNoticeChanged);
  QSignalSpy menu(&session, &TranslateLocalSession::menuOpenChanged);
  // The new value is in place when the signal arrives.
  std::optional<Notice> seen;
  // The slot reads the session and not a signal argument, so it would catch a setter that emits
  // before it stores. It runs inside setMenuNotice, which is why the next check needs no event
  // loop.
  QObject::connect(&session, &TranslateLocalSession::menuNoticeChanged, [&] { seen = session.menuNotice(); });
  session.setMenuNotice(Notice{Notice::Metered{QStringLiteral("ja"), 200}});
  EXPECT_EQ(seen, session.menuNotice());
  // The same case and code with another size is another notice.
  session.setMenuNotice(Notice{Notice::Metered{QStringLiteral("ja"), 300}});
  // The notice equals the one held, so the count stays at 2: one for 200, one for 300, none for
  // the second 300.
  session.setMenuNotice(Notice{Notice::Metered{QStringLiteral("ja"), 300}});
  EXPECT_EQ(notices.count(), 2);
  // The menu was closed from the start, so this write changes nothing and must not be announced.
  session.setMenuOpen(false);
  EXPECT_EQ(menu.count(), 0);
  // Plain fields announce nothing.
  session.generation = 4;
  session.userPickedDuringDownload = true;
  // The general signal accompanied the two distinct notices and nothing else: the repeated notice,
  // the closed menu and both plain fields added no count.
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(Notice{Notice::Offline{QStringLiteral("ja")}}.code(), QStringLiteral("ja"));
}

TEST(TranslateLocalSession, DownloadPhaseOfEveryPackState) {
  FakeLangPacks packs;
  const QString de = QStringLiteral("de");
  struct Case {
    LangPackState state;
    Phase phase;
  };
  // Of the wait reasons listed, pendingStart alone counts as no download; the other five become
  // queued and keep the received and total bytes. The extra 500 of diskFull is dropped. An
  // interruption keeps its bytes too, and its last field is true only for corrupt, which separates
  // a damaged pack from a network or server failure.
  const std::vector<Case> cases = {
      {LangPackState::notInstalled(), Phase::none()},
      {LangPackState::ready(5), Phase::none()},
      {LangPackState::waiting(Wait::pendingStart, 1, 9), Phase::none()},
      {LangPackState::waiting(Wait::queued, 1, 9), Phase::queued(1, 9)},
      {LangPackState::waiting(Wait::metered, 0, 9), Phase::queued(0, 9)},
      {LangPackState::waiting(Wait::offline, 2, 9), Phase::queued(2, 9)},
      {LangPackState::waiting(Wait::userPaused, 3, 9), Phase::queued(3, 9)},
      {LangPackState::waiting(Wait::diskFull, 0, 9, 500), Phase::queued(0, 9)},
      {LangPackState::downloading(4, 10), Phase::progress(4, 10)},
      {LangPackState::interrupted(Interrupt::network, std::nullopt, 3, 10), Phase::interrupted(3, 10, false)},
      {LangPackState::interrupted(Interrupt::server, std::nullopt, 3, 10), Phase::interrupted(3, 10, false)},
      {LangPackState::interrupted(Interrupt::corrupt, std::nullopt, 0, 10), Phase::interrupted(0, 10, true)},
      {LangPackState::verifying(), Phase::verifying()},
  };
  for (const Case& c : cases) {
    packs.states[de] = c.state;
    // Several rows share a kind and differ in the wait reason, so both numbers are printed to
    // identify a failing row.
    EXPECT_EQ(downloadPhase(de, packs), c.phase) << "kind " << int(c.state.kind) << " wait " << int(c.state.waitReason);
  }
  // The last row left "de" in the verifying state, so none here follows from there being no
  // followed language and not from an idle source.
  EXPECT_EQ(downloadPhase(std::nullopt, packs), Phase::none());
}

// What the overlay's controller is asked through the hooks.
struct FakeController {
  // Cleared by a test to stand for an overlay that is gone while the actions record still exists.
  bool alive = true;
  // Selects between two behaviours of the same action: cancelDownload and dismissNotice act on the
  // whole pack bar while this is true and more narrowly otherwise.
  bool waiting = false;
  bool menuShown = false;
  QStringList calls;
  std::vector<std::pair<KVLogLevel, QString>> lines;

  // The hooks capture this object's address and read its flags at each call. A test may therefore
  // flip a flag after the actions are built, but the object must stay in place and outlive them.
  TranslateLocalActionHooks hooks() {
    TranslateLocalActionHooks h;
    h.alive = [this] { return alive; };
    h.waitingForPacks = [this] { return waiting; };
    h.menuShown = [this] { return menuShown; };
    // Flipping the flag as well as recording the call lets a later action see the menu as open;
    // the second downloadMissing in the partial-download test depends on it.
    h.toggleMenu = [this] {
      calls << QStringLiteral("toggleMenu");
      menuShown = !menuShown;
    };
    // Recorded even if the menu is already closed, so a test can see the request without opening
    // the menu first.
    h.closeMenu = [this] {
      calls << QStringLiteral("closeMenu");
      menuShown = false;
    };
    // Only the request is recorded. The session's target does not move, so a test that needs a new
    // target must set it itself.
    h.applyTarget = [this](const QString& code) { calls << QStringLiteral("applyTarget ") + code; };
    h.runTranslation = [this] { calls << QStringLiteral("run"); };
    h.closeOverlay = [this] { calls << QStringLiteral("closeOverlay"); };
    h.openSettings = [this](TranslateSettingsTab tab) {
      calls << (tab == TranslateSettingsTab::general ? QStringLiteral("settings general")
                                                     : QStringLiteral("settings translate"));
    };
    h.log = [this](KVLogLevel level, const QString& line) { lines.emplace_back(level, line); };
    return h;
  }
};

// The actions work on the addresses of the other three members, so a rig must not be copied or
// moved once built. Declaring the actions last has them destroyed first, while what they point to
// still exists.
struct ActionsRig {
  FakeLangPacks packs;
  TranslateLocalSession session;
  FakeController controller;
  TranslateLocalActions actions;

  ActionsRig() {
    // The sizes differ so that a sum shows which packs went into it: ja and de give 65'000'000,
    // which neither pack gives alone.
    packs.catalog = {FakeLangPacks::language(QStringLiteral("zh-Hans"), QStringLiteral("Chinese"), 300'000'000),
                     FakeLangPacks::language(QStringLiteral("ja"), QStringLiteral("Japanese"), 40'000'000),
                     FakeLangPacks::language(QStringLiteral("de"), QStringLiteral("German"), 25'000'000),
                     FakeLangPacks::language(QStringLiteral("fr"), QStringLiteral("French"), 30'000'000)};
    // With the base language installed "en" is ready as well, so lists that name "en" or "zh-Hans"
    // can check that ready languages are skipped.
    packs.install(QStringLiteral("zh-Hans"));
    actions = makeTranslateLocalActions(&session, &packs, controller.hooks());
  }
  // The third field is true for each download expected in these tests; what varies is the last
  // one, which is true after the user has confirmed a metered network.
  Call download(const QString& code, bool metered = false) { return {QStringLiteral("download"), code, true, metered}; }
  Call cancel(const QString& code) { return {QStringLiteral("cancel"), code}; }
};

TEST(TranslateLocalSession, MenuDownloadFollowsThePrecheck) {
  const QString ja = QStringLiteral("ja");
  struct Case {
    Precheck precheck;
    std::optional<Notice> notice;
  };
  // The first three answers put a notice under the language, with the byte count passed through
  // where there is one. An unlisted pack has no notice to show and leaves a log line instead.
  const std::vector<Case> cases = {
      {{Precheck::Kind::metered, 40'000'000}, Notice{Notice::Metered{ja, 40'000'000}}},
      {{Precheck::Kind::diskFull, 90'000'000}, Notice{Notice::DiskFull{ja, 90'000'000}}},
      {{Precheck::Kind::offline, 0}, Notice{Notice::Offline{ja}}},
      {{Precheck::Kind::unlisted, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    // A fresh rig for each row, since a notice or a log line left by one row would spoil the
    // checks of the next.
    ActionsRig rig;
    rig.controller.menuShown = true;
    rig.packs.precheck = c.precheck;
    rig.actions.download(ja);
    EXPECT_EQ(rig.session.menuNotice(), c.notice) << int(c.precheck.kind);
    // None of the four answers may start a download, and the menu has to stay open because the
    // notice is shown in it.
    EXPECT_TRUE(rig.packs.calls.empty());
    EXPECT_TRUE(rig.controller.menuShown);
    EXPECT_FALSE(rig.session.downloading());
    EXPECT_EQ(rig.controller.lines.size(), c.notice ? 0u : 1u);
  }

  // Confirmed on the metered network: the download starts from the overlay, the menu closes.
  ActionsRig rig;
  rig.controller.menuShown = true;
  rig.packs.precheck = {Precheck::Kind::metered, 40'000'000};
  rig.actions.download(ja);
  // This flag and the purpose below are set to the opposite of what a new menu download needs, so
  // the last two checks prove that confirming resets them.
  rig.session.userPickedDuringDownload = true;
  rig.session.setDownloadPurpose(TranslateLocalDownloadPurpose::fillMissing);
  // The precheck still answers metered at this point. Confirming must start the download
  // regardless, or the user would be asked the same question again.
  rig.actions.confirmMetered(ja);
  EXPECT_EQ(rig.packs.calls, std::vector<Call>{rig.download(ja, true)});
  EXPECT_FALSE(rig.session.menuNotice());
  EXPECT_FALSE(rig.controller.menuShown);
  EXPECT_EQ(rig.session.downloading(), ja);
  EXPECT_EQ(rig.session.downloadPurpose(), TranslateLocalDownloadPurpose::switchTarget);
  EXPECT_FALSE(rig.session.userPickedDuringDownload);
}

TEST(TranslateLocalSession, PickNoticeCancelRetryAndSettings) {
  const QString ja = QStringLiteral("ja"), de = QStringLiteral("de"), fr = QStringLiteral("fr");
  {
    // The current target only closes the menu; during a switchTarget download the pick is marked.
    ActionsRig rig;
    rig.session.setTarget(ja);
    rig.session.setDownloading(de);
    rig.controller.waiting = true;
    // The list is filled to show that picking the current target leaves it alone, even while the
    // overlay waits for packs.
    rig.session.setMissing({fr});
    rig.actions.pick(ja);
    EXPECT_EQ(rig.controller.calls, QStringList{QStringLiteral("closeMenu")});
    EXPECT_TRUE(rig.session.userPickedDuringDownload);
    EXPECT_EQ(rig.session.missing(), QStringList{fr});
    // Another language while the overlay waits for packs: the missing list goes, the target comes.
    rig.actions.pick(de);
    EXPECT_TRUE(rig.session.missing().isEmpty());
    EXPECT_EQ(rig.controller.calls.last(), QStringLiteral("applyTarget de"));
  }
  {
    ActionsRig rig;
    rig.session.setDownloading(de);
    rig.session.setDownloadPurpose(TranslateLocalDownloadPurpose::fillMissing);
    // The same kind of pick as above, but the followed download only fills gaps in the result and
    // will not change the target, so there is no later switch for the pick to override.
    rig.actions.pick(ja);
    EXPECT_FALSE(rig.session.userPickedDuringDownload);
  }
  {
    // Dismissing a notice; while waiting for packs the bar returns to its prompt.
    ActionsRig rig;
    rig.session.setMenuNotice(Notice{Notice::Offline{ja}});
    rig.session.setMissingStage(Stage::offline());
    rig.actions.dismissNotice();
    EXPECT_FALSE(rig.session.menuNotice());
    EXPECT_EQ(rig.session.missingStage(), Stage::offline());
    // The notice is already gone here, so the second dismissal shows that the return to the prompt
    // depends on the wait and not on a notice being present.
    rig.controller.waiting = true;
    rig.actions.dismissNotice();
    EXPECT_EQ(rig.session.missingStage(), Stage::prompt());
  }
  {
    // Cancelling one missing language cancels all of them, in order.
    ActionsRig rig;
    rig.controller.waiting = true;
    rig.session.setMissing({ja, de, fr});
    rig.session.setMissingStage(Stage::downloading());
    rig.session.setDownloading(de);
    rig.actions.cancelDownload(de);
    // The language asked for goes first, then the rest of the missing list in its own order: "de",
    // then "ja" and "fr", with "de" not cancelled twice. The outer parentheses keep the commas in
    // the braces from splitting the macro's arguments.
    EXPECT_EQ(rig.packs.calls, (std::vector<Call>{rig.cancel(de), rig.cancel(ja), rig.cancel(fr)}));
    EXPECT_FALSE(rig.session.downloading());
    EXPECT_EQ(rig.session.missingStage(), Stage::prompt());
    // Outside the wait only that language goes, and another followed download stays.
    rig.controller.waiting = false;
    rig.packs.calls.clear();
    rig.session.setDownloading(fr);
    // The cancelled language is not the one followed, so the session must keep following "fr";
    // clearing it would drop the progress of a download still wanted.
    rig.actions.cancelDownload(ja);
    EXPECT_EQ(rig.packs.calls, std::vector<Call>{rig.cancel(ja)});
    EXPECT_EQ(rig.session.downloading(), fr);
  }
  {
    ActionsRig rig;
    rig.actions.manage();
    rig.actions.openGeneral();
    rig.actions.missingCancel();
    EXPECT_EQ(rig.controller.calls, (QStringList{QStringLiteral("settings translate"),
                                                 QStringLiteral("settings general"), QStringLiteral("closeOverlay")}));
    // Once the controller is gone only retry still acts.
    rig.controller.alive = false;
    rig.controller.calls.clear();
    rig.actions.toggleMenu();
    rig.actions.pick(ja);
    rig.actions.download(ja);
    rig.actions.cancelDownload(ja);
    rig.actions.manage();
    rig.actions.downloadMissing();
    rig.actions.missingDownload();
    rig.actions.missingCancel();
    // Retry goes straight to the pack source and needs nothing from the overlay, so it still
    // works; the eight actions before it must leave both records empty.
    rig.actions.retry(ja);
    EXPECT_TRUE(rig.controller.calls.isEmpty());
    EXPECT_EQ(rig.packs.calls, (std::vector<Call>{Call{QStringLiteral("retry"), ja}}));
  }
  // A record made without an overlay does nothing, and says so by not failing.
  TranslateLocalActions empty;
  empty.toggleMenu();
  empty.pick(ja);
  empty.missingCancel();
}

TEST(TranslateLocalSession, PackBarDownloadAsksOnceForAllMissingPacks) {
  const QString ja = QStringLiteral("ja"), de = QStringLiteral("de"), en = QStringLiteral("en");
  ActionsRig rig;
  rig.controller.waiting = true;
  rig.session.setMissing({ja, de, en});  // "en" is ready: zh-Hans is installed
  struct Case {
    Precheck precheck;
    Stage stage;
  };
  // The precheck reports 40'000'000 for the first pack, while the question must show 40'000'000 +
  // 25'000'000 = 65'000'000; "en" is ready and adds nothing. The disk figure is passed on
  // unchanged.
  const std::vector<Case> cases = {
      // The metered question names both packs' size, not the first one's.
      {{Precheck::Kind::metered, 40'000'000}, Stage::meteredConfirm(65'000'000)},
      {{Precheck::Kind::diskFull, 123}, Stage::diskFull(123)},
      {{Precheck::Kind::offline, 0}, Stage::offline()},
  };
  for (const Case& c : cases) {
    // Back to the prompt before each row, so that the stage checked comes from this row's answer.
    rig.session.setMissingStage(Stage::prompt());
    rig.packs.precheck = c.precheck;
    rig.actions.missingDownload();
    EXPECT_EQ(rig.session.missingStage(), c.stage) << int(c.precheck.kind);
  }
  EXPECT_TRUE(rig.packs.calls.empty());
  rig.packs.precheck = {Precheck::Kind::metered, 40'000'000};
  // One confirmation covers the whole list: both packs are requested in list order with the
  // metered flag set, and "en" is left out.
  rig.actions.missingConfirmMetered();
  EXPECT_EQ(rig.packs.calls, (std::vector<Call>{rig.download(ja, true), rig.download(de, true)}));
  EXPECT_EQ(rig.session.missingStage(), Stage::downloading());

  // Everything arrived meanwhile: no download, the translation runs.
  rig.packs.calls.clear();
  rig.packs.install(ja);
  rig.packs.install(de);
  // The precheck still answers metered, yet no question may appear: with nothing left to fetch,
  // the action goes directly to the translation.
  rig.actions.missingDownload();
  EXPECT_TRUE(rig.packs.calls.empty());
  // The whole record holds this one call, so the questions and the confirmed download above asked
  // nothing of the controller.
  EXPECT_EQ(rig.controller.calls, QStringList{QStringLiteral("run")});
}

TEST(TranslateLocalSession, PartialMissingDownload) {
  const QString ja = QStringLiteral("ja"), de = QStringLiteral("de"), zh = QStringLiteral("zh-Hans");
  {
    ActionsRig rig;
    // The first entry is already installed, so the followed download has to be the first one
    // actually requested, "de", and not the first in the list.
    rig.session.setPartialMissing({zh, de, ja});
    rig.actions.downloadMissing();
    EXPECT_EQ(rig.packs.calls, (std::vector<Call>{rig.download(de), rig.download(ja)}));
    EXPECT_EQ(rig.session.downloading(), de);
    EXPECT_EQ(rig.session.downloadPurpose(), TranslateLocalDownloadPurpose::fillMissing);
  }
  {
    // Offline: the menu opens at the chip with the notice under the first language.
    ActionsRig rig;
    rig.session.setPartialMissing({de, ja});
    rig.packs.precheck = {Precheck::Kind::offline, 0};
    rig.actions.downloadMissing();
    EXPECT_EQ(rig.controller.calls, QStringList{QStringLiteral("toggleMenu")});
    EXPECT_TRUE(rig.controller.menuShown);
    EXPECT_EQ(rig.session.menuNotice(), Notice{Notice::Offline{de}});
    // The purpose is set although nothing has started, so it is already right if the user goes on
    // from the notice.
    EXPECT_EQ(rig.session.downloadPurpose(), TranslateLocalDownloadPurpose::fillMissing);
    EXPECT_TRUE(rig.packs.calls.empty());
    // With the menu already open it is not toggled shut.
    rig.actions.downloadMissing();
    EXPECT_EQ(rig.controller.calls.size(), 1);
  }
  {
    ActionsRig rig;
    // Every listed language is ready, so nothing happens at all. This differs from
    // missingDownload, which runs the translation in the same situation.
    rig.session.setPartialMissing({zh});
    rig.actions.downloadMissing();
    EXPECT_TRUE(rig.packs.calls.empty());
    EXPECT_TRUE(rig.controller.calls.isEmpty());
  }
}

// ---- the rules the controls show ----

struct RulesRig {
  FakeLangPacks packs;
  TranslateLocalSession session;
  RulesRig() {
    // Nothing is installed here, unlike in the actions' rig. The base language stands second so
    // that a list putting it first can be told from plain catalog order, and "fr" and "en" have
    // size 0 so they add nothing to a sum.
    packs.catalog = {FakeLangPacks::language(QStringLiteral("ja"), QStringLiteral("Japanese"), 40'000'000),
                     FakeLangPacks::language(QStringLiteral("zh-Hans"), QStringLiteral("Chinese"), 300'000'000),
                     FakeLangPacks::language(QStringLiteral("de"), QStringLiteral("German"), 25'000'000),
                     FakeLangPacks::language(QStringLiteral("fr"), QStringLiteral("French"), 0),
                     LangPackInfo{QStringLiteral("en"), QStringLiteral("English"), {}, 0, 0}};
  }
  QString name(const char* code) { return local_rules::displayName(QString::fromLatin1(code), packs); }
};

TEST(TranslateLocalSession, DisplayNamesFallBackToTheCatalogThenTheCode) {
  RulesRig rig;
  rig.packs.catalog.push_back(FakeLangPacks::language(QStringLiteral("qaa"), QStringLiteral("Test Tongue"), 1));
  // The catalog calls it "Japanese", so this result shows that the localized name wins over the
  // catalog's.
  EXPECT_EQ(rig.name("ja"), QStringLiteral("日语"));
  EXPECT_EQ(rig.name("qaa"), QStringLiteral("Test Tongue"));
  EXPECT_EQ(rig.name("qab"), QStringLiteral("qab"));
  EXPECT_EQ(local_rules::joinedNames({QStringLiteral("ja"), QStringLiteral("qab")}, rig.packs),
            QStringLiteral("日语") + text("desktop.screenshot.translate.local.listSeparator") + QStringLiteral("qab"));
}

TEST(TranslateLocalSession, ResultHintByFollowedDownloadThenPartialMissing) {
  RulesRig rig;
  const QString de = QStringLiteral("de");
  rig.session.setPartialMissing({QStringLiteral("ja"), QStringLiteral("qab"), QStringLiteral("en")});
  rig.session.setDownloading(de);
  using Hint = local_rules::Hint;
  // All three names appear, but the link's size is 40 MB: only "ja" has bytes, as "qab" is not in
  // the catalog and "en" has size 0.
  const Hint partial{
      text("desktop.screenshot.translate.local.hintPartial",
           {rig.name("ja") + text("desktop.screenshot.translate.local.listSeparator") + QStringLiteral("qab") +
            text("desktop.screenshot.translate.local.listSeparator") + rig.name("en")}),
      text("desktop.screenshot.translate.local.hintPartialLink", {QStringLiteral("40 MB")})};
  struct Case {
    LangPackState state;
    std::optional<Hint> hint;
  };
  // The followed download is asked first, and the partial hint appears only when its phase is
  // none, as for pendingStart and notInstalled. Verifying is a phase without a text, so it hides
  // the partial hint too. The total comes before the received amount, and a megabyte is 1'000'000
  // bytes: 25'000'000 shows as 25 MB and 2'400'000 as 2 MB.
  const std::vector<Case> cases = {
      {LangPackState::downloading(3'000'000, 25'000'000),
       Hint{text("desktop.screenshot.translate.local.hintDownloading",
                 {QStringLiteral("25 MB"), QStringLiteral("3 MB")}),
            std::nullopt}},
      {LangPackState::waiting(Wait::queued, 0, 25'000'000),
       Hint{text("desktop.screenshot.translate.local.hintDownloading",
                 {QStringLiteral("25 MB"), QStringLiteral("0 MB")}),
            std::nullopt}},
      {LangPackState::interrupted(Interrupt::corrupt, std::nullopt, 9, 10),
       Hint{text("desktop.screenshot.translate.local.hintCorrupt"), std::nullopt}},
      {LangPackState::interrupted(Interrupt::network, std::nullopt, 2'400'000, 25'000'000),
       Hint{text("desktop.screenshot.translate.local.hintInterrupted", {QStringLiteral("2 MB")}), std::nullopt}},
      {LangPackState::verifying(), std::nullopt},
      {LangPackState::waiting(Wait::pendingStart, 0, 1), partial},
      {LangPackState::notInstalled(), partial},
  };
  for (const Case& c : cases) {
    rig.packs.setState(de, c.state);
    EXPECT_EQ(local_rules::localResultHint(rig.session, rig.packs), c.hint) << int(c.state.kind);
  }
  // "en" counts as ready once any direction is installed; a ready language drops out.
  rig.packs.install(QStringLiteral("ja"));
  // Installing "ja" makes "en" ready too, so one step takes two names off the list and leaves
  // "qab", whose unknown size gives the 0 MB below.
  EXPECT_EQ(local_rules::localResultHint(rig.session, rig.packs)->text,
            text("desktop.screenshot.translate.local.hintPartial", {QStringLiteral("qab")}));
  EXPECT_EQ(local_rules::localResultHint(rig.session, rig.packs)->link,
            text("desktop.screenshot.translate.local.hintPartialLink", {QStringLiteral("0 MB")}));
  rig.session.setPartialMissing({QStringLiteral("ja"), QStringLiteral("en")});
  EXPECT_FALSE(local_rules::localResultHint(rig.session, rig.packs));
}

TEST(TranslateLocalSession, PackBarFigures) {
  RulesRig rig;
  const QString ja = QStringLiteral("ja"), de = QStringLiteral("de"), fr = QStringLiteral("fr");
  rig.session.setMissing({ja, QStringLiteral("qab"), de});
  // The code outside the catalog counts as zero and does not stop the sum: 40'000'000 + 0 +
  // 25'000'000.
  EXPECT_EQ(local_rules::missingDownloadBytes(rig.session, rig.packs), 65'000'000);

  // The first missing language in an active state answers; one waiting for its start is skipped.
  rig.packs.setState(ja, LangPackState::waiting(Wait::pendingStart, 0, 1));
  rig.packs.setState(de, LangPackState::waiting(Wait::diskFull, 1, 25'000'000, 9));
  using Active = std::pair<QString, Phase>;
  EXPECT_EQ(local_rules::activeMissingDownload(rig.session, rig.packs), Active(de, Phase::queued(1, 25'000'000)));
  // "ja" stands before "de" in the missing list, so once it is active it takes over the answer
  // although "de" is still queued.
  rig.packs.setState(ja, LangPackState::downloading(5'000'000, 40'000'000));
  EXPECT_EQ(local_rules::activeMissingDownload(rig.session, rig.packs),
            Active(ja, Phase::progress(5'000'000, 40'000'000)));

  // The hint follows the stage and the active download.
  const QString needHint = text("desktop.screenshot.translate.local.needHint");
  // "ja" is already downloading, but the stage is still the prompt, and the stage decides first.
  EXPECT_EQ(local_rules::packBarHintText(rig.session, rig.packs), needHint);
  rig.session.setMissingStage(Stage::downloading());
  // The total covers all missing packs, 65 MB, and not just the 40 MB of the active one. The 5 MB
  // are those of "ja"; the single byte of "de" is too small to show.
  EXPECT_EQ(local_rules::packBarHintText(rig.session, rig.packs),
            text("desktop.screenshot.translate.local.needHintDownloading",
                 {QStringLiteral("65 MB"), QStringLiteral("5 MB")}));
  rig.packs.setState(ja, LangPackState::interrupted(Interrupt::corrupt, std::nullopt, 0, 1));
  EXPECT_EQ(local_rules::packBarHintText(rig.session, rig.packs),
            text("desktop.screenshot.translate.local.hintCorrupt"));
  rig.packs.setState(ja, LangPackState::verifying());
  EXPECT_EQ(local_rules::packBarHintText(rig.session, rig.packs), needHint);
  rig.packs.setState(ja, LangPackState::notInstalled());
  rig.packs.setState(de, LangPackState::notInstalled());
  EXPECT_FALSE(local_rules::activeMissingDownload(rig.session, rig.packs));
  EXPECT_EQ(local_rules::packBarHintText(rig.session, rig.packs), needHint);

  // Another ready language: not the target, not the single source.
  EXPECT_FALSE(local_rules::hasOtherReadyLanguage(rig.session, rig.packs));
  rig.packs.install(fr);  // fr and en are ready now
  rig.session.setTarget(fr);
  // The target "fr" is excluded, which leaves "en". Naming "en" as the only source then leaves
  // nothing, and dropping the target brings "fr" back.
  EXPECT_TRUE(local_rules::hasOtherReadyLanguage(rig.session, rig.packs));
  rig.session.setSoleSource(QStringLiteral("en"));
  EXPECT_FALSE(local_rules::hasOtherReadyLanguage(rig.session, rig.packs));
  rig.session.setTarget(std::nullopt);
  EXPECT_TRUE(local_rules::hasOtherReadyLanguage(rig.session, rig.packs));
}

TEST(TranslateLocalSession, MenuListsAndHeights) {
  RulesRig rig;
  const QString ja = QStringLiteral("ja"), de = QStringLiteral("de"), zh = QStringLiteral("zh-Hans"),
                fr = QStringLiteral("fr"), en = QStringLiteral("en");
  const auto codes = [](const std::vector<LangPackInfo>& infos) {
    QStringList list;
    for (const LangPackInfo& info : infos) list << info.code;
    return list;
  };
  // Nothing ready: no downloaded row, and "en" downloadable as long as nothing is installed.
  EXPECT_TRUE(local_rules::downloadedCodes(rig.session, rig.packs).isEmpty());
  EXPECT_EQ(codes(local_rules::availablePacks(rig.packs)), (QStringList{ja, zh, de, fr, en}));

  // Base, en, then catalog order; a ready target outside the catalog last.
  rig.packs.install(de);
  rig.packs.install(zh);
  rig.packs.install(QStringLiteral("pt"));
  rig.session.setTarget(QStringLiteral("pt"));
  // The order comes neither from installation, where "de" was first, nor from the catalog alone,
  // where "en" is last. "pt" is listed only because it is the target and ready.
  EXPECT_EQ(local_rules::downloadedCodes(rig.session, rig.packs), (QStringList{zh, en, de, QStringLiteral("pt")}));
  EXPECT_EQ(codes(local_rules::availablePacks(rig.packs)), (QStringList{ja, fr}));

  // Some direction installed but nothing ready: "en" is in neither section.
  FakeLangPacks half;
  half.catalog = rig.packs.catalog;
  // Only one direction is added, so "ja" is not ready and stays available, while "en" loses its
  // place there because something is installed.
  half.installed.insert(QStringLiteral("ja-en"));
  TranslateLocalSession fresh;
  EXPECT_FALSE(local_rules::downloadedCodes(fresh, half).contains(en));
  EXPECT_EQ(codes(local_rules::availablePacks(half)), (QStringList{ja, zh, de, fr}));

  // The followed download counts while queued, running or being verified.
  rig.session.setDownloading(ja);
  // Following a language is not enough: with no download under way for "ja" there is no active
  // code.
  EXPECT_FALSE(local_rules::activeDownloadCode(rig.session, rig.packs));
  rig.packs.setState(ja, LangPackState::waiting(Wait::queued, 0, 1));
  EXPECT_EQ(local_rules::activeDownloadCode(rig.session, rig.packs), ja);
  rig.packs.setState(ja, LangPackState::verifying());
  EXPECT_EQ(local_rules::activeDownloadCode(rig.session, rig.packs), ja);
  rig.packs.setState(ja, LangPackState::interrupted(Interrupt::network, std::nullopt, 0, 1));
  EXPECT_FALSE(local_rules::activeDownloadCode(rig.session, rig.packs));

  // Each row takes 30, so 3 rows give 90 and 5 give 150. Six would need 180 and are held at the
  // limit of 178. The flag adds 70: 3 rows give 160, and 4 would give 190 and meet the same limit.
  EXPECT_EQ(local_rules::availableListHeight(3, false), 90);
  EXPECT_EQ(local_rules::availableListHeight(5, false), 150);
  EXPECT_EQ(local_rules::availableListHeight(6, false), 178);
  EXPECT_EQ(local_rules::availableListHeight(3, true), 160);
  EXPECT_EQ(local_rules::availableListHeight(4, true), 178);
}

}  // namespace
}  // namespace kelvane
