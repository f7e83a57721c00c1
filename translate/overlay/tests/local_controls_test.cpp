// The target chip, the result hint and the language-pack bar, offscreen, against fake packs and
// recorded actions: each form of the chip and what its clicks call (a click beside the retry button
// of an interrupted chip calls nothing), the ring's fraction at its edges, each chip anchoring its
// own overlay; the hint under or over the result bar and its link; every stage of the pack bar with
// its buttons and its hint line, and the fade of a stage change. A gallery renders every chip form,
// bar stage and hint in both schemes to build/screenshots/translate/local/.
#include <QApplication>
#include <QLabel>

#include <gtest/gtest.h>

#include "desktop_testing.h"
#include "l10n.h"
#include "langpack_bar.h"
#include "local_controls_testing.h"
#include "local_hint.h"
#include "local_target_chip.h"
#include "overlay_view.h"
#include "shrink_label.h"
#include "spinner_ring.h"
#include "translate_controller.h"

namespace kelvane {
namespace {

// Drives the target chip, the result hint, the pack bar, the overlay view and the controller
// through two sources of state: a TranslateLocalSession and a FakeLangPacks. Most steps follow one
// order: change the session or the packs, let the queued refresh run with settle(), then read the
// widgets' named parts. Clicks end in RecordedActions, whose list of strings is compared whole, so
// it is cleared before a step that must not see earlier calls. Parts are looked up again after a
// change, because a refresh may rebuild the content and leave an old pointer dangling. The
// controller tests use the real local actions where they check what an action does to the overlay.
const bool kApplication =
    test::addApplicationEnvironment<QApplication>("translate_local_controls_test", [] { test::programHome(); });

using test::click;
using test::FakeLangPacks;
using test::RecordedActions;
using Kind = TranslateLocalDownloadPhase::Kind;
using Stage = TranslateLocalMissingStage;
using ui::ColorScheme;

// Expected texts come from the same string table the widgets read, so rewording a string breaks no
// test. The language names are written out in Chinese in the tests, though, so they hold only
// while the interface language gives Chinese names.
QString text(const char* key, const QStringList& arguments = {}) {
  return arguments.isEmpty() ? l10n::localizedString(QString::fromLatin1(key))
                             : l10n::localizedString(QString::fromLatin1(key), arguments);
}

// A missing part or one that is no QLabel gives an empty string, because qobject_cast returns null
// for both. The comparison then fails with a readable text difference instead of a crash.
QString labelText(QWidget* widget) {
  auto* label = qobject_cast<QLabel*>(widget);
  return label ? label->text() : QString();
}

// The widgets under test are given the addresses of these members, so each test declares its Rig
// before them; locals are destroyed in reverse order, and the Rig goes last.
struct Rig {
  FakeLangPacks packs;
  TranslateLocalSession session;
  RecordedActions recorded;
  TranslateAnchor anchor;

  // install() marks both directions of zh-Hans as present and its state as ready, so readyCodes()
  // answers zh-Hans and, added to any non-empty set, en. Tests that need a further choice of
  // target install another language.
  Rig() {
    test::fourLanguages(packs);
    packs.install(QStringLiteral("zh-Hans"));
  }
  // The chip works on this rig's session, packs and anchor, so it must be gone before the rig is.
  std::unique_ptr<LocalTargetChip> chip(ColorScheme scheme = ColorScheme::light) {
    auto made = std::make_unique<LocalTargetChip>(&session, &packs, scheme, recorded.actions(), &anchor);
    made->show();
    return made;
  }
  // Lets the queued refresh of a change run.
  void settle() { test::settle(); }
};

// One chip lives through the whole test, so each block also checks the change from the form before
// it. The session names the language being downloaded, and the packs' state for that language
// decides which form is shown.
TEST(TranslateLocalChip, FormsAndWhatTheyCall) {
  Rig rig;
  const QString de = QStringLiteral("de");
  auto chip = rig.chip();
  // Without a target the chip names English.
  EXPECT_EQ(chip->form(), Kind::none);
  EXPECT_EQ(labelText(chip->part(QStringLiteral("title"))),
            text("desktop.screenshot.translate.targetChip", {QStringLiteral("英语")}));
  EXPECT_EQ(chip->part(QStringLiteral("menuButton"))->toolTip(), text("desktop.screenshot.translate.targetMenuTitle"));
  // The click beside the retry button further down counts on this height: its y of 14 is the
  // middle of 28.
  EXPECT_EQ(chip->height(), 28);
  click(chip->part(QStringLiteral("menuButton")));
  EXPECT_EQ(rig.recorded.calls, QStringList{QStringLiteral("toggleMenu")});

  // A download of 0 of 0 bytes: the ring at its least arc and 0 %.
  rig.session.setDownloading(de);
  // A total of 0 must not reach a plain division, since 0.0 / 0.0 is NaN and would spoil both the
  // arc and the percentage. The expected fraction is exactly 0.
  rig.packs.setState(de, LangPackState::downloading(0, 0));
  rig.settle();
  ASSERT_EQ(chip->form(), Kind::progress);
  EXPECT_EQ(chip->ring()->fraction(), 0.0);
  // Only the drawn arc has a floor: 0.001 of a circle is 0.36 degrees, enough to leave a mark,
  // while fraction() and the label stay at 0.
  EXPECT_EQ(local_parts::TranslateProgressRing::arcFraction(chip->ring()->fraction()), 0.001);
  EXPECT_EQ(labelText(chip->part(QStringLiteral("percent"))), QStringLiteral("0%"));
  EXPECT_EQ(labelText(chip->part(QStringLiteral("title"))),
            text("desktop.screenshot.translate.local.chipDownloading", {QStringLiteral("德语")}));
  EXPECT_EQ(chip->trailingPadding(), 4);
  // More than the total: a full ring; the ring moves in place, eased.
  rig.packs.setState(de, LangPackState::downloading(30, 20));
  rig.settle();
  // 30 of 20 bytes would be 1.5; the fraction is capped at 1, and the label says 100% rather than
  // 150%.
  EXPECT_EQ(chip->ring()->fraction(), 1.0);
  EXPECT_EQ(labelText(chip->part(QStringLiteral("percent"))), QStringLiteral("100%"));
  // fraction() takes the new value at once, while shownFraction() follows it through the
  // animation, hence the wait.
  ASSERT_TRUE(test::waitUntil([&] { return chip->ring()->shownFraction() == 1.0; }));
  rig.recorded.calls.clear();
  // The menu stays reachable during a download, and the cancel call carries the code of the
  // downloading language, not of the target.
  click(chip->part(QStringLiteral("menuButton")));
  click(chip->part(QStringLiteral("cancelDownload")));
  EXPECT_EQ(rig.recorded.calls, (QStringList{QStringLiteral("toggleMenu"), QStringLiteral("cancelDownload de")}));

  // Queued: a spinner and a cancel; verifying: no cancel, 12 at the end.
  rig.packs.setState(de, LangPackState::waiting(LangPackState::WaitReason::metered, 0, 10));
  rig.settle();
  // A wait for a metered connection has no form of its own; it is shown as queued.
  EXPECT_EQ(chip->form(), Kind::queued);
  EXPECT_NE(chip->findChild<TranslateSpinnerRing*>(), nullptr);
  EXPECT_NE(chip->part(QStringLiteral("cancelDownload")), nullptr);
  rig.packs.setState(de, LangPackState::verifying());
  rig.settle();
  EXPECT_EQ(chip->form(), Kind::verifying);
  EXPECT_EQ(chip->part(QStringLiteral("cancelDownload")), nullptr);
  // Without the cancel button the text is the last thing in the chip and gets 12 pixels after it,
  // against the 4 that follow the button in the progress form.
  EXPECT_EQ(chip->trailingPadding(), 12);

  // Interrupted: retry only; the rest of the chip is inert.
  rig.packs.setState(de, LangPackState::interrupted(LangPackState::InterruptReason::corrupt, std::nullopt, 1, 10));
  rig.settle();
  EXPECT_EQ(chip->form(), Kind::interrupted);
  EXPECT_EQ(chip->part(QStringLiteral("menuButton")), nullptr);
  rig.recorded.calls.clear();
  // A point near the left edge, at mid height. Of the three clicks only the last may be recorded;
  // a handler on the whole chip would show up as an extra call in the list.
  click(chip.get(), QPoint(6, 14));
  click(chip->part(QStringLiteral("title")));
  click(chip->part(QStringLiteral("retry")));
  EXPECT_EQ(rig.recorded.calls, QStringList{QStringLiteral("retry de")});

  // The download ends: the idle chip names the target, its chevron turned while the menu is open.
  rig.session.setDownloading(std::nullopt);
  rig.session.setTarget(QStringLiteral("qab"));
  rig.session.setMenuOpen(true);
  rig.settle();
  // The packs still report de as interrupted here. The idle form returns because the session no
  // longer names a download, so a leftover pack state alone does not hold the chip in a download
  // form.
  EXPECT_EQ(chip->form(), Kind::none);
  // `qab` lies in the range ISO 639 keeps for local use and has no language name, so the code
  // itself stands in the sentence.
  EXPECT_EQ(labelText(chip->part(QStringLiteral("title"))),
            text("desktop.screenshot.translate.targetChip", {QStringLiteral("qab")}));
}

// Two overlays can be open at once, each with its own session and anchor. If the chips shared one
// anchor, the chip made last would take it and the first overlay's menu would open at the wrong
// place.
TEST(TranslateLocalChip, EachOverlayAnchorsItsOwnChip) {
  Rig first;
  Rig second;
  auto one = first.chip();
  // The two positions differ clearly, so a rectangle taken from the wrong chip cannot match by
  // chance.
  one->move(10, 10);
  auto two = second.chip();
  two->move(500, 600);
  EXPECT_EQ(first.anchor.view, one.get());
  EXPECT_EQ(second.anchor.view, two.get());
  ASSERT_TRUE(first.anchor.globalRect());
  EXPECT_EQ(first.anchor.globalRect()->topLeft(), one->mapToGlobal(QPoint(0, 0)));
  EXPECT_EQ(second.anchor.globalRect()->topLeft(), two->mapToGlobal(QPoint(0, 0)));
  two.reset();
  // Destroying a chip must empty its own anchor, so that no menu is placed by a deleted widget,
  // and must leave the other overlay's anchor alone.
  EXPECT_FALSE(second.anchor.globalRect());
  EXPECT_TRUE(first.anchor.globalRect());
}

// Both orders run on the same rig. The partial-missing set is therefore emptied at the end of each
// pass; otherwise the second area would start with a hint and fail its first check.
TEST(TranslateLocalHint, ResultAreaPlacesTheHintAndItsLink) {
  Rig rig;
  const QString ja = QStringLiteral("ja");
  for (const bool hintFirst : {false, true}) {
    auto* bar = new QWidget;
    bar->setFixedSize(200, 44);
    TranslateLocalResultArea area(nullptr, &rig.session, &rig.packs, ColorScheme::light, hintFirst, bar,
                                  rig.recorded.actions());
    area.show();
    EXPECT_EQ(area.hint(), nullptr);
    rig.session.setPartialMissing({ja});
    rig.settle();
    ASSERT_NE(area.hint(), nullptr);
    // The hint has only just been added, and Qt lays out lazily on a posted event. Activating the
    // layout applies the geometry now, so the position checks below do not read stale rectangles.
    area.layout()->activate();
    EXPECT_EQ(area.hint()->text(), text("desktop.screenshot.translate.local.hintPartial", {QStringLiteral("日语")}));
    EXPECT_LE(area.hint()->width(), 360);
    if (hintFirst)
      EXPECT_LT(area.hint()->geometry().bottom(), bar->geometry().top());
    else
      EXPECT_GT(area.hint()->geometry().top(), bar->geometry().bottom());
    rig.recorded.calls.clear();
    click(area.hint()->link());
    EXPECT_EQ(rig.recorded.calls, QStringList{QStringLiteral("downloadMissing")});
    EXPECT_TRUE(
        test::saveShot(&area, hintFirst ? QStringLiteral("result-hint-above") : QStringLiteral("result-hint-below")));
    rig.session.setPartialMissing({});
    rig.settle();
    EXPECT_EQ(area.hint(), nullptr);
  }
  // A text longer than the room stays on one line.
  TranslateLocalHint hint(QString(200, QChar(0x8bd1)), std::nullopt, ColorScheme::dark, [] {});
  // 200 characters are far wider than 360 pixels at any readable size, so the text has to shrink
  // or be cut rather than wrap.
  hint.setFixedWidth(360);
  hint.show();
  auto* label = hint.findChild<ui::KVShrinkLabel*>();
  ASSERT_NE(label, nullptr);
  EXPECT_LE(hint.sizeHint().height(), 5 + 5 + QFontMetrics(label->font()).height() + 2);
}

TEST(TranslateLocalPackBar, StagesAndWhatTheyCall) {
  Rig rig;
  const QString ja = QStringLiteral("ja"), de = QStringLiteral("de");
  rig.session.setMissing({ja, de});
  TranslateLangPackBarArea area(&rig.session, &rig.packs, ColorScheme::light, false, rig.recorded.actions(),
                                &rig.anchor);
  area.show();
  // The part is looked up at each press, as the bar may have been rebuilt since the last one. A
  // missing control is reported by name and skipped, so the remaining checks still run.
  const auto press = [&](const char* name) {
    QWidget* control = area.part(QString::fromLatin1(name));
    EXPECT_NE(control, nullptr) << name;
    if (control) click(control);
  };
  // The prompt: the names and the sum of sizes; only "en" and zh-Hans ready, zh-Hans is the source.
  rig.session.setSoleSource(QStringLiteral("zh-Hans"));
  rig.session.setTarget(QStringLiteral("en"));
  rig.settle();
  // The names are joined by the localized separator in the order they were given to setMissing(),
  // and the one size stands for both packs together.
  const QString needLine =
      text("desktop.screenshot.translate.local.needLine",
           {QStringLiteral("日语") + text("desktop.screenshot.translate.local.listSeparator") + QStringLiteral("德语"),
            QStringLiteral("65 MB")});
  EXPECT_EQ(labelText(area.part(QStringLiteral("barText"))), needLine);
  // Of the ready languages zh-Hans is the only source and en is already the target, so a chip
  // would have nothing else to offer.
  EXPECT_EQ(area.part(QStringLiteral("localTargetChip")), nullptr);
  EXPECT_EQ(area.hint()->text(), text("desktop.screenshot.translate.local.needHint"));
  press("cancel");
  press("download");
  EXPECT_EQ(rig.recorded.calls, (QStringList{QStringLiteral("missingCancel"), QStringLiteral("missingDownload")}));
  EXPECT_EQ(area.part(QStringLiteral("download"))->toolTip(), text("desktop.screenshot.translate.prep.downloadHelp"));
  // Another ready language: the chip is offered, anchored to this overlay.
  rig.packs.install(QStringLiteral("fr"));
  // install() announces a change and readyCodes() gains fr, which is a real alternative to the
  // current target; the refresh then adds the chip to the same bar.
  rig.settle();
  ASSERT_NE(area.part(QStringLiteral("localTargetChip")), nullptr);
  EXPECT_EQ(rig.anchor.view, area.part(QStringLiteral("localTargetChip")));

  // An empty size means the stage's sentence takes no argument. The metered and offline stages
  // come twice in the table below, once for each of their buttons.
  struct Case {
    Stage stage;
    const char* text;
    QString size;
    const char* button;
    const char* call;
  };
  // Sizes are shown in decimal units: 2'000'000'000 bytes read 2.0 GB and 65'000'000 read 65 MB.
  // With units of 1024 the first would be about 1.9.
  const std::vector<Case> cases = {
      {Stage::diskFull(2'000'000'000), "desktop.screenshot.translate.local.diskFullNotice", QStringLiteral("2.0 GB"),
       "cancel", "dismissNotice"},
      {Stage::meteredConfirm(65'000'000), "desktop.screenshot.translate.local.meteredConfirm", QStringLiteral("65 MB"),
       "confirm", "missingConfirmMetered"},
      {Stage::meteredConfirm(65'000'000), "desktop.screenshot.translate.local.meteredConfirm", QStringLiteral("65 MB"),
       "cancel", "dismissNotice"},
      {Stage::offline(), "desktop.screenshot.translate.local.offlineNotice", QString(), "settings", "openGeneral"},
      {Stage::offline(), "desktop.screenshot.translate.local.offlineNotice", QString(), "cancel", "dismissNotice"},
  };
  for (const Case& c : cases) {
    rig.session.setMissingStage(c.stage);
    rig.settle();
    EXPECT_EQ(labelText(area.part(QStringLiteral("barText"))),
              c.size.isEmpty() ? text(c.text) : text(c.text, {c.size}));
    rig.recorded.calls.clear();
    press(c.button);
    // The click is only recorded and leaves the stage as it is, so each case sets its own stage
    // and does not depend on the one before.
    EXPECT_EQ(rig.recorded.calls, QStringList{QString::fromLatin1(c.call)}) << c.text;
  }
  // The last case left the bar at the offline stage, where no download may be started.
  EXPECT_EQ(area.part(QStringLiteral("download")), nullptr);

  // Downloading: nothing active yet, then each phase of the first active missing language.
  rig.session.setMissingStage(Stage::downloading());
  rig.settle();
  // Neither ja nor de has a running state yet, so the bar falls back to the general loading text
  // with a spinner.
  EXPECT_EQ(labelText(area.part(QStringLiteral("barText"))), text("desktop.screenshot.translate.loading"));
  EXPECT_NE(area.findChild<TranslateSpinnerRing*>(), nullptr);
  // ja comes first in the missing list, but a wait for its start does not count as active. The bar
  // passes over it and follows de: 5'000'000 of 25'000'000 is 20%.
  rig.packs.setState(ja, LangPackState::waiting(LangPackState::WaitReason::pendingStart, 0, 1));
  rig.packs.setState(de, LangPackState::downloading(5'000'000, 25'000'000));
  rig.settle();
  EXPECT_EQ(labelText(area.part(QStringLiteral("percent"))), QStringLiteral("20%"));
  // The hint counts over all missing packs, unlike the percentage: 65 MB is the sum for ja and de,
  // and 5 MB is what has arrived so far, all of it from de.
  EXPECT_EQ(area.hint()->text(), text("desktop.screenshot.translate.local.needHintDownloading",
                                      {QStringLiteral("65 MB"), QStringLiteral("5 MB")}));
  rig.recorded.calls.clear();
  press("cancelDownload");
  EXPECT_EQ(rig.recorded.calls, QStringList{QStringLiteral("cancelDownload de")});
  rig.packs.setState(de, LangPackState::verifying());
  rig.settle();
  EXPECT_EQ(area.part(QStringLiteral("cancelDownload")), nullptr);
  // While verifying there is no amount left to report, so the hint goes back to the general
  // sentence.
  EXPECT_EQ(area.hint()->text(), text("desktop.screenshot.translate.local.needHint"));
  rig.packs.setState(
      de, LangPackState::interrupted(LangPackState::InterruptReason::network, std::nullopt, 3'000'000, 25'000'000));
  rig.settle();
  // The amount in the hint is what the interrupted download had already received, 3'000'000 bytes.
  EXPECT_EQ(area.hint()->text(), text("desktop.screenshot.translate.local.hintInterrupted", {QStringLiteral("3 MB")}));
  rig.recorded.calls.clear();
  press("retry");
  EXPECT_EQ(rig.recorded.calls, QStringList{QStringLiteral("retry de")});
  EXPECT_EQ(area.hint()->link(), nullptr);
}

// Once a stage has faded in, its buttons are drawn where the layout puts them: the download
// button's own pixels at its centre, also after a change of the packs rebuilt the content.
TEST(TranslateLocalPackBar, ButtonsAreDrawnWhereTheyStand) {
  // The detour through the offline stage makes the return to the prompt a real stage change, so
  // the fade runs before the pixels are compared.
  Rig rig;
  rig.session.setMissing({QStringLiteral("ja")});
  TranslateLangPackBarArea area(&rig.session, &rig.packs, ColorScheme::light, false, rig.recorded.actions(),
                                &rig.anchor);
  area.show();
  rig.session.setMissingStage(Stage::offline());
  rig.settle();
  rig.session.setMissingStage(Stage::prompt());
  rig.settle();
  ASSERT_TRUE(test::waitUntil([&] { return area.contentOpacity() == 1.0; }));
  // de is not among the missing languages. Its change still refreshes the bar without changing the
  // stage, which covers content rebuilt after the fade has ended.
  rig.packs.setState(QStringLiteral("de"), LangPackState::downloading(1, 4));
  rig.settle();
  // Fetched only after the refresh, since a button found earlier could belong to the replaced
  // content.
  QWidget* download = area.part(QStringLiteral("download"));
  ASSERT_NE(download, nullptr);
  const QImage whole = area.grab().toImage();
  const QImage alone = download->grab().toImage();
  const QPoint centre = download->rect().center();
  // The button's centre is mapped into the area and the two grabs are compared at that one point.
  // Logical points index the images directly, which holds at a device pixel ratio of 1.
  EXPECT_EQ(whole.pixelColor(download->mapTo(&area, centre)), alone.pixelColor(centre));
}

TEST(TranslateLocalPackBar, AStageChangeFadesIn) {
  Rig rig;
  rig.session.setMissing({QStringLiteral("ja")});
  TranslateLangPackBarArea area(&rig.session, &rig.packs, ColorScheme::dark, true, rig.recorded.actions(), &rig.anchor);
  area.show();
  // The first content appears at full opacity; only a later change of stage fades.
  EXPECT_EQ(area.contentOpacity(), 1.0);
  rig.session.setMissingStage(Stage::offline());
  rig.settle();
  EXPECT_EQ(area.shownStage(), Stage::offline());
  // Read straight after the refresh, while the fade is still running; a slow step put between the
  // two would let it finish and fail this check.
  EXPECT_LT(area.contentOpacity(), 1.0);
  ASSERT_TRUE(test::waitUntil([&] { return area.contentOpacity() == 1.0; }));
  // Progress alone, in the same stage, does not fade.
  rig.session.setMissingStage(Stage::downloading());
  rig.settle();
  ASSERT_EQ(area.shownStage(), Stage::downloading());
  ASSERT_TRUE(test::waitUntil([&] { return area.contentOpacity() == 1.0; }));
  // The first progress report replaces the loading text with a percentage, yet the stage stays
  // downloading, so the opacity must not drop.
  rig.packs.setState(QStringLiteral("ja"), LangPackState::downloading(1, 4));
  rig.settle();
  EXPECT_EQ(area.contentOpacity(), 1.0);
  // The hint sits above the bar here.
  area.layout()->activate();
  EXPECT_LT(area.hint()->geometry().bottom(), area.bar()->geometry().top());
}

// The model's phase alone chooses what fills the bar area: the pack bar in needsLangPack, the
// result bar with its hint area in done. The view swaps it within setPhase(), so no settle() is
// needed there, unlike after changes of the session.
TEST(TranslateLocalOverlayView, TheBarAreaShowsTheLocalControlsByPhase) {
  Rig rig;
  QImage capture(300, 200, QImage::Format_ARGB32);
  capture.fill(Qt::white);
  TranslateModel model(capture, QSizeF(300, 200), nullptr, KVTranslateEngineChoice::local);
  TranslateOverlayView view(&model, 18, TranslateOverlayActions{}, 6, ColorScheme::light);
  view.resize(396, 330);
  view.setLocalControls(TranslateOverlayLocalControls{&rig.session, &rig.packs, rig.recorded.actions(), &rig.anchor});
  view.show();
  rig.session.setMissing({QStringLiteral("ja")});
  model.setPhase(TranslateModel::Phase::needsLangPack);
  ASSERT_NE(dynamic_cast<TranslateLangPackBarArea*>(view.bar()), nullptr);
  click(dynamic_cast<TranslateLangPackBarArea*>(view.bar())->part(QStringLiteral("download")));
  EXPECT_EQ(rig.recorded.calls, QStringList{QStringLiteral("missingDownload")});

  model.setPhase(TranslateModel::Phase::done);
  ASSERT_NE(view.resultBar(), nullptr);
  auto* chip = dynamic_cast<LocalTargetChip*>(view.resultBar()->chip());
  ASSERT_NE(chip, nullptr);
  // The pack bar is gone and the anchor has moved on to the result bar's chip, so a menu opened
  // now is placed at the chip on screen.
  EXPECT_EQ(rig.anchor.view, chip);
  EXPECT_EQ(view.resultBar()->menuChip(), nullptr);
  auto* area = dynamic_cast<TranslateLocalResultArea*>(view.bar());
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->hint(), nullptr);
  rig.session.setPartialMissing({QStringLiteral("ja")});
  rig.settle();
  ASSERT_NE(area->hint(), nullptr);
  // Without a compositor the window keeps the hint's outline as well as the bar's.
  const QPoint hintCentre = area->hint()->mapTo(&view, area->hint()->rect().center());
  EXPECT_TRUE(view.windowShape().contains(hintCentre));
  EXPECT_TRUE(view.windowShape().contains(view.resultBar()->mapTo(&view, view.resultBar()->rect().center())));
  EXPECT_TRUE(test::saveShot(&view, QStringLiteral("overlay-local-done")));

  // Without local controls the system engine's bar is back.
  view.setLocalControls(std::nullopt);
  ASSERT_NE(view.resultBar(), nullptr);
  EXPECT_NE(view.resultBar()->menuChip(), nullptr);
}

// A controller of the local engine, without recognition, with an overlay open over a blank capture.
std::unique_ptr<TranslateController> localOverlay() {
  // Engine, compositing and scheme are pinned so the result does not depend on the desktop the
  // test runs on. The capture and the selection are both 200 by 60, one image pixel to one logical
  // pixel.
  TranslateControllerServices services;
  services.engine = [] { return KVTranslateEngineChoice::local; };
  services.compositing = false;
  services.scheme = ColorScheme::light;
  auto controller = std::make_unique<TranslateController>(std::move(services));
  QImage capture(200, 60, QImage::Format_ARGB32);
  capture.fill(Qt::white);
  controller->show(capture, QGuiApplication::primaryScreen(), QRectF(300, 200, 200, 60));
  return controller;
}

TEST(TranslateLocalOverlayView, ThePanelGrowsForThePackBarAndTheHint) {
  Rig rig;
  std::unique_ptr<TranslateController> opened = localOverlay();
  TranslateController& controller = *opened;
  ASSERT_NE(controller.model(), nullptr);
  const TranslateOverlayLocalControls local{&rig.session, &rig.packs, rig.recorded.actions(), &rig.anchor};
  controller.setLocalControls(local);
  rig.session.setMissing({QStringLiteral("ja"), QStringLiteral("de")});
  controller.model()->setPhase(TranslateModel::Phase::needsLangPack);
  // The needed size is measured apart from the view on screen and serves as the expected value
  // below, so the test holds no pixel height that would change with the fonts.
  const std::optional<QSizeF> needed = TranslateController::measureBarArea(controller.model(), local);
  ASSERT_TRUE(needed);
  // The pack bar with its hint is taller than the first bar area.
  EXPECT_GT(needed->height(), 46);
  // The panel takes its new size some time after the phase change, hence the wait. Sizes are
  // rounded up because a fraction cut off would clip the bar: a need of 80.2 asks for 81.
  ASSERT_TRUE(test::waitUntil([&] { return controller.barAreaHeight() >= std::ceil(needed->height()); }));
  EXPECT_GE(controller.contentWidth(), std::ceil(needed->width()));
  // Measuring made chips of its own, which left the overlay's anchor on the chip the overlay shows.
  auto* bar = dynamic_cast<TranslateLangPackBarArea*>(controller.panel()->view()->bar());
  ASSERT_NE(bar, nullptr);
  // Checked first because part() may return null as well, and two nulls would compare equal below.
  ASSERT_FALSE(rig.anchor.view.isNull());
  EXPECT_EQ(rig.anchor.view, bar->part(QStringLiteral("localTargetChip")));
  controller.close();
  // Closing also drops the local controls, so the next overlay has to be given its own.
  EXPECT_FALSE(controller.localControls());
}

TEST(TranslateLocalOverlayView, TheControllerTogglesTheMenuAtThisOverlaysChip) {
  Rig rig;
  std::unique_ptr<TranslateController> opened = localOverlay();
  TranslateController& controller = *opened;
  rig.session.setTarget(QStringLiteral("en"));
  controller.setLocalControls(
      TranslateOverlayLocalControls{&rig.session, &rig.packs, rig.recorded.actions(), &rig.anchor});
  // No chip on screen yet: nothing opens.
  controller.toggleLocalMenu();
  // The menu object is made even without a chip to stand at; only its panel is missing. The later
  // toggle can then open it once the anchor has a rectangle.
  ASSERT_NE(controller.localMenu(), nullptr);
  EXPECT_EQ(controller.localMenu()->panel(), nullptr);

  controller.model()->setPhase(TranslateModel::Phase::done);
  ASSERT_TRUE(test::waitUntil([&] { return rig.anchor.globalRect().has_value(); }));
  rig.session.setMenuNotice(TranslateLocalMenuNotice{TranslateLocalMenuNotice::Offline{QStringLiteral("ja")}});
  controller.toggleLocalMenu();
  ASSERT_NE(controller.localMenu()->panel(), nullptr);
  EXPECT_TRUE(rig.session.menuOpen());
  // Opening the menu clears the notice left from before, so an old offline message is not shown
  // again.
  EXPECT_FALSE(rig.session.menuNotice());
  EXPECT_EQ(controller.localMenu()->panel()->x(), rig.anchor.globalRect()->x());
  controller.toggleLocalMenu();
  EXPECT_EQ(controller.localMenu()->panel(), nullptr);
  EXPECT_FALSE(rig.session.menuOpen());

  // Escape or the close button with the menu open closes the menu only.
  controller.toggleLocalMenu();
  // closeRequested() works in steps and takes the menu first, while close() below ends the overlay
  // together with its open menu. In both cases the session's open flag must not stay set, or the
  // chip would keep its chevron turned.
  controller.closeRequested();
  EXPECT_EQ(controller.localMenu()->panel(), nullptr);
  EXPECT_NE(controller.panel(), nullptr);
  controller.toggleLocalMenu();
  controller.close();
  EXPECT_EQ(controller.panel(), nullptr);
  EXPECT_FALSE(rig.session.menuOpen());
}

TEST(TranslateLocalOverlayView, TheControllersActionsActOnItsOverlay) {
  Rig rig;
  // Declared before the controller, because the service closures write to it by reference for as
  // long as the controller lives.
  QStringList asked;
  TranslateControllerServices services;
  services.engine = [] { return KVTranslateEngineChoice::local; };
  services.compositing = false;
  services.scheme = ColorScheme::light;
  services.applyLocalTarget = [&](TranslateModel*, const QString& code) { asked << QStringLiteral("target ") + code; };
  services.runLocalTranslation = [&](TranslateModel*) { asked << QStringLiteral("run"); };
  services.openSettings = [&](TranslateSettingsTab tab) {
    asked << (tab == TranslateSettingsTab::translate ? QStringLiteral("settings translate")
                                                     : QStringLiteral("settings general"));
  };
  TranslateController controller(std::move(services));
  QImage capture(200, 60, QImage::Format_ARGB32);
  capture.fill(Qt::white);
  // The order matters: the actions are made after show() because they belong to the overlay open
  // at that moment, and the controls are set before the phase change so that the result bar is
  // built with the local chip.
  const auto open = [&] {
    controller.show(capture, QGuiApplication::primaryScreen(), QRectF(300, 200, 200, 60));
    const TranslateLocalActions actions = controller.makeLocalActions(&rig.session, &rig.packs);
    controller.setLocalControls(TranslateOverlayLocalControls{&rig.session, &rig.packs, actions, &rig.anchor});
    controller.model()->setPhase(TranslateModel::Phase::done);
    return actions;
  };
  TranslateLocalActions actions = open();
  ASSERT_TRUE(test::waitUntil([&] { return rig.anchor.globalRect().has_value(); }));
  // The chip's click goes through the controller to the menu; a pick closes it and sets the target.
  actions.toggleMenu();
  ASSERT_NE(controller.localMenu()->panel(), nullptr);
  actions.pick(QStringLiteral("de"));
  EXPECT_EQ(controller.localMenu()->panel(), nullptr);
  EXPECT_EQ(asked, QStringList{QStringLiteral("target de")});
  // The manage link closes the overlay and opens the translation settings.
  actions.manage();
  EXPECT_EQ(controller.panel(), nullptr);
  EXPECT_EQ(asked.last(), QStringLiteral("settings translate"));
  // Once its overlay is closed the actions do nothing but retry.
  actions.missingDownload();
  actions.retry(QStringLiteral("de"));
  // Still only the target and the settings entry: the late missingDownload() started no
  // translation. Retry gets through because it goes to the packs, which outlive the overlay.
  EXPECT_EQ(asked.size(), 2);
  EXPECT_EQ(rig.packs.calls, (std::vector<FakeLangPacks::Call>{{QStringLiteral("retry"), QStringLiteral("de")}}));
  // The pack bar's cancel closes the overlay; a download it still waited for is owed a toast.
  actions = open();
  rig.session.setDownloading(QStringLiteral("ja"));
  rig.packs.setState(QStringLiteral("ja"), LangPackState::downloading(1, 2));
  // The session still waits for ja while its pack is half loaded. Closing leaves nobody to show
  // the result, so the controller notes the code and can announce it when the pack is ready.
  actions.missingCancel();
  EXPECT_EQ(controller.panel(), nullptr);
  ASSERT_NE(controller.readyToasts(), nullptr);
  EXPECT_EQ(controller.readyToasts()->owed(), std::set<QString>{QStringLiteral("ja")});
}

// A fresh rig for each scheme keeps the pack states of the light pass out of the dark one, and the
// suffix keeps the second set of images from overwriting the first.
TEST(TranslateLocalGallery, EveryChipBarStageAndHint) {
  for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
    const QString suffix = scheme == ColorScheme::dark ? QStringLiteral("-dark") : QStringLiteral("-light");
    Rig rig;
    const QString de = QStringLiteral("de");
    rig.session.setTarget(de);
    struct ChipCase {
      const char* name;
      std::optional<LangPackState> state;
    };
    const std::vector<ChipCase> chips = {
        {"chip-idle", std::nullopt},
        {"chip-progress", LangPackState::downloading(16'000'000, 25'000'000)},
        {"chip-queued", LangPackState::waiting(LangPackState::WaitReason::queued, 0, 25'000'000)},
        {"chip-verifying", LangPackState::verifying()},
        {"chip-interrupted", LangPackState::interrupted(LangPackState::InterruptReason::server, std::nullopt, 1, 2)},
    };
    for (const ChipCase& c : chips) {
      // No download named gives the idle chip. The state is complete before the chip is made, so
      // it is built in its final form and needs no settle().
      rig.session.setDownloading(c.state ? std::optional(de) : std::nullopt);
      if (c.state) rig.packs.setState(de, *c.state);
      auto chip = rig.chip(scheme);
      EXPECT_TRUE(test::saveShot(chip.get(), QString::fromLatin1(c.name) + suffix));
    }
    rig.session.setDownloading(std::nullopt);
    rig.session.setMissing({QStringLiteral("ja"), de});
    const std::vector<std::pair<const char*, Stage>> stages = {
        {"bar-prompt", Stage::prompt()},
        {"bar-metered", Stage::meteredConfirm(65'000'000)},
        {"bar-diskfull", Stage::diskFull(2'000'000'000)},
        {"bar-offline", Stage::offline()},
        {"bar-downloading", Stage::downloading()},
    };
    for (const auto& [name, stage] : stages) {
      // Each stage gets a new area made after the stage is set. It therefore opens at full
      // opacity, and no picture is taken in the middle of a fade.
      rig.session.setMissingStage(stage);
      if (stage.kind == Stage::Kind::downloading)
        rig.packs.setState(de, LangPackState::downloading(12'000'000, 25'000'000));
      TranslateLangPackBarArea area(&rig.session, &rig.packs, scheme, false, rig.recorded.actions(), &rig.anchor);
      area.show();
      EXPECT_TRUE(test::saveShot(&area, QString::fromLatin1(name) + suffix));
    }
    // Without a link text the hint is plain; with one it ends in a link. The click closure is
    // empty because these hints are only drawn.
    const std::vector<std::pair<const char*, std::optional<QString>>> hints = {
        {"hint-plain", std::nullopt},
        {"hint-link", text("desktop.screenshot.translate.local.hintPartialLink", {QStringLiteral("40 MB")})}};
    for (const auto& [name, link] : hints) {
      TranslateLocalHint hint(text("desktop.screenshot.translate.local.hintPartial", {QStringLiteral("日语")}), link,
                              scheme, [] {});
      hint.show();
      EXPECT_TRUE(test::saveShot(&hint, QString::fromLatin1(name) + suffix));
    }
  }
}

}  // namespace
}  // namespace kelvane
