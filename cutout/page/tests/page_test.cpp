// The background removal page offscreen: the model's requests, toasts, drops and export driven
// through fake decoding and matting, and the views as a user meets them (sizes, texts, keys,
// clicks that pass through or are swallowed).
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLayout>
#include <QMimeData>
#include <QPromise>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>

#include <deque>
#include <map>

#include "../../editor/tests/editor_fixture.h"
#include "buttons.h"
#include "cutout_model.h"
#include "cutout_view.h"
#include "desktop_testing.h"
#include "editor_background.h"
#include "editor_layout.h"
#include "editor_model.h"
#include "l10n.h"
#include "page_fakes.h"
#include "page_views.h"
#include "save_outcome.h"
#include "toggle_switch.h"

namespace kelvane::cutout {
namespace {

// Two kinds of test share this program. Those on PageModel build a CutoutModel or a whole
// CutoutView over the fixture's Fakes and move it on by hand: start() asks for a decode that
// arrives through the event loop, the matting then waits in fakes.mattes until finishMatte(), and
// the model's own delays wait in fakes.timers until fire() or a direct call runs them. The others
// build one view directly, with counting callbacks and a theme, and check its geometry, texts and
// input. Expected texts are looked up through the same localization as the page's, so the tests
// don't depend on the language.
const bool kApplication =
    kelvane::test::addApplicationEnvironment<QApplication>("cutout_page_test", [] { kelvane::test::programHome(); });

QString L(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

// Gives each test its own fakes, preferences file and two pictures. Models made in a test body
// hold services that point into `fakes`, which as a member outlives them.
class PageModel : public ::testing::Test {
 protected:
  void SetUp() override {
    // Lies in the temporary folder, so remembered choices neither leak between tests nor touch the
    // user's preferences.
    fakes.preferencesPath = dir.filePath(QStringLiteral("prefs.json"));
    // The two pictures differ in size so that source()->size() tells which request the model is
    // on: 40x20 for a.png, 30x30 for b.png.
    fakes.files[QStringLiteral("/a.png")] = test::solidPicture(40, 20, QColor(200, 100, 50));
    fakes.files[QStringLiteral("/b.png")] = test::solidPicture(30, 30, QColor(20, 100, 50));
  }
  // Starts `path` and runs the event loop until one more matting is queued than `pendingMattes`
  // counts, or a toast is up. A toast left from before ends the wait at once. A failed ASSERT here
  // leaves only this helper, not the test that called it.
  void startAndDecode(CutoutModel& model, const QString& path) {
    model.start(path);
    ASSERT_TRUE(kelvane::test::waitUntil([&] { return fakes.mattes.size() > pendingMattes || model.toast(); }, 2000));
    pendingMattes = fakes.mattes.size();
  }
  // Brings `model` to a result through a quick matting and the one-second wait.
  void reachResult(CutoutModel& model) {
    startAndDecode(model, QStringLiteral("/a.png"));
    fakes.finishMatte(subjectOf(40, 20));
    // finishMatte() took one promise off the queue, so the count follows it down; otherwise the
    // next startAndDecode() would wait for a matting too many.
    --pendingMattes;
    // Expects no timer to be queued beforehand: a toast's 2600 ms timer would satisfy this wait
    // early, and the fire() below would leave it queued without bringing the result.
    ASSERT_TRUE(kelvane::test::waitUntil([&] { return !fakes.timers.empty(); }, 2000));
    fakes.fire(std::chrono::milliseconds(1000));
    ASSERT_EQ(model.stage(), CutoutModel::Stage::result);
  }
  QTemporaryDir dir;
  Fakes fakes;
  // Length of fakes.mattes as startAndDecode() last saw it. A test that finishes a matting itself
  // and then starts another must correct it.
  size_t pendingMattes = 0;
};

TEST_F(PageModel, AQuickMattingHoldsTheProcessingStageForASecondThenGivesAnEditor) {
  CutoutModel model(fakes.services());
  startAndDecode(model, QStringLiteral("/a.png"));
  EXPECT_EQ(model.stage(), CutoutModel::Stage::processing);
  EXPECT_EQ(model.source()->size(), QSize(40, 20));
  fakes.finishMatte(subjectOf(40, 20));
  // The finished future reaches the model through the event loop, so the timer is waited for and
  // not expected at once.
  ASSERT_TRUE(kelvane::test::waitUntil([&] { return !fakes.timers.empty(); }, 2000));
  // The wait is what remains of the second after decoding.
  EXPECT_GT(fakes.timers.back().delay, std::chrono::milliseconds(900));
  EXPECT_EQ(model.stage(), CutoutModel::Stage::processing);
  fakes.fire(std::chrono::milliseconds(1000));
  ASSERT_EQ(model.stage(), CutoutModel::Stage::result);
  EXPECT_EQ(model.editor()->canvasWidth(), 40);
  // With the result in place the model no longer holds the cancellation of the matting that made
  // it.
  EXPECT_FALSE(model.hasCancellation());
}

// Both outcomes go through the same one-second wait as a success and then return to the entry, one
// toast with a hint and one without.
TEST_F(PageModel, OutcomesThatEndOnTheEntryRaiseTheirToasts) {
  struct Case {
    KVMatteResult result;
    const char* title;
    const char* hint;
  };
  const std::vector<Case> cases{
      {KVMatteNoSubject{}, "desktop.cutout.empty.nosubject", "desktop.cutout.empty.nosubjectHint"},
      {KVMatteFailed{}, "desktop.cutout.error.failed", nullptr}};
  for (const Case& c : cases) {
    CutoutModel model(fakes.services());
    // The previous case left the count at 1 although its matting was popped. Without the reset the
    // second case would wait for more than one queued matting and time out.
    pendingMattes = 0;
    fakes.mattes.clear();
    startAndDecode(model, QStringLiteral("/a.png"));
    fakes.finishMatte(c.result);
    ASSERT_TRUE(kelvane::test::waitUntil([&] { return !fakes.timers.empty(); }, 2000));
    fakes.fire(std::chrono::milliseconds(1000));
    EXPECT_EQ(model.stage(), CutoutModel::Stage::empty);
    ASSERT_TRUE(model.toast());
    EXPECT_EQ(model.toast()->title, L(c.title));
    EXPECT_EQ(model.toast()->hint, c.hint ? std::optional(L(c.hint)) : std::nullopt);
    EXPECT_EQ(model.toast()->kind, CutoutModel::Toast::Kind::info);
    // The toast queued its own timer while fire() ran. Left there, it would satisfy the next
    // case's wait before that case's matting had been handled.
    fakes.timers.clear();
  }
}

// The path is absent from fakes.files, so decoding yields a null picture. No matting is queued for
// it, which is why the test waits for the toast.
TEST_F(PageModel, AnUnreadableFileKeepsTheResultAndSaysSo) {
  CutoutModel model(fakes.services());
  reachResult(model);
  CutoutEditorModel* editor = model.editor();
  model.start(QStringLiteral("/not-an-image.txt"));
  ASSERT_TRUE(kelvane::test::waitUntil([&] { return model.toast().has_value(); }, 2000));
  EXPECT_EQ(model.toast()->title, L("desktop.cutout.error.unsupported"));
  EXPECT_EQ(model.stage(), CutoutModel::Stage::result);
  // The same pointer shows that the editor was kept and not rebuilt, so the user's edits would
  // survive the failed request.
  EXPECT_EQ(model.editor(), editor);
}

TEST_F(PageModel, CancelAndNewerRequestsDropLateResults) {
  CutoutModel model(fakes.services());
  startAndDecode(model, QStringLiteral("/a.png"));
  // A second request while the first runs: the first's result is dropped.
  startAndDecode(model, QStringLiteral("/b.png"));
  EXPECT_EQ(model.source()->size(), QSize(30, 30));
  // The queue holds a.png's matting, then b.png's. finishMatte() takes the front one, so this ends
  // the request that has been replaced.
  fakes.finishMatte(subjectOf(40, 20));
  // Nothing is expected to happen, so there is no condition to wait for; a short fixed wait gives
  // a late result time to arrive.
  QTest::qWait(20);
  // Runs any timer the stale result might have queued. It also leaves the list empty, so the wait
  // further down can only be met by b.png's matting.
  fakes.fire(std::chrono::milliseconds(1000));
  EXPECT_EQ(model.stage(), CutoutModel::Stage::processing);
  EXPECT_EQ(model.source()->size(), QSize(30, 30));
  // Cancel during the one-second wait: the wait runs out, then nothing changes.
  fakes.finishMatte(subjectOf(30, 30));
  ASSERT_TRUE(kelvane::test::waitUntil([&] { return !fakes.timers.empty(); }, 2000));
  model.cancel();
  EXPECT_EQ(model.stage(), CutoutModel::Stage::empty);
  // The model is still alive, so the job really runs; it has to notice by itself that its request
  // was cancelled.
  fakes.fire(std::chrono::milliseconds(1000));
  EXPECT_EQ(model.stage(), CutoutModel::Stage::empty);
  EXPECT_FALSE(model.toast());
}

// Each toast queues its own timer and the older one is not withdrawn, so a timer may clear only
// the toast it was made for.
TEST_F(PageModel, ANewerToastOutlivesTheOlderTimerAndResetClearsAtOnce) {
  CutoutModel model(fakes.services());
  model.showToast(CutoutModel::makeToast("desktop.cutout.error.failed"));
  model.showToast(CutoutModel::makeToast("desktop.cutout.action.copied", nullptr, CutoutModel::Toast::Kind::success));
  ASSERT_EQ(fakes.timers.size(), 2u);
  EXPECT_EQ(fakes.timers[0].delay, std::chrono::milliseconds(2600));
  // Moving the entry out leaves its slot in the vector, so index 1 is still the second toast's
  // timer. Both jobs are called directly because fire() would run them together.
  auto first = std::move(fakes.timers[0]);
  first.job();
  ASSERT_TRUE(model.toast());
  EXPECT_EQ(model.toast()->title, L("desktop.cutout.action.copied"));
  fakes.timers[1].job();
  EXPECT_FALSE(model.toast());
  model.showToast(CutoutModel::makeToast("desktop.cutout.error.failed"));
  // No timer has run since the toast was shown, so it is reset() itself that clears it.
  model.reset();
  EXPECT_FALSE(model.toast());
}

TEST_F(PageModel, DropsBecomeLayersOfAResultOrStartFromTheFirstFile) {
  CutoutModel model(fakes.services());
  // An empty list of links is refused.
  EXPECT_FALSE(model.handleDrop({}));
  // On the entry only the first local file counts; links elsewhere are skipped.
  EXPECT_TRUE(
      model.handleDrop({QUrl::fromLocalFile(QStringLiteral("/b.png")), QUrl::fromLocalFile(QStringLiteral("/a.png"))}));
  ASSERT_TRUE(kelvane::test::waitUntil([&] { return model.stage() == CutoutModel::Stage::processing; }, 2000));
  // 30x30 is b.png, the first link of the drop; the single queued matting shows that a.png was not
  // started as well.
  EXPECT_EQ(model.source()->size(), QSize(30, 30));
  EXPECT_EQ(fakes.mattes.size(), 1u);
  // The drop is reported as handled even though a web link is no local file; the unchanged count
  // of mattings shows that it started nothing.
  EXPECT_TRUE(model.handleDrop({QUrl(QStringLiteral("https://example.com/x.png"))}));
  QTest::qWait(20);
  EXPECT_EQ(fakes.mattes.size(), 1u);
}

// The first pair of calls runs on the entry, where there is no editor to suspend, and must get
// through without one.
TEST_F(PageModel, TheSaveSheetSuspendsTheEditorOnlyOnAResult) {
  CutoutModel model(fakes.services());
  model.setShowSave(true);
  model.setShowSave(false);
  reachResult(model);
  model.presentSave();
  EXPECT_TRUE(model.showSave());
  EXPECT_TRUE(model.editor()->interactionSuspended);
  EXPECT_TRUE(model.saveTransparent());
  // The preview has the full canvas size, 40x20, and not the 20x10 of the subject: trimming is
  // left to the save.
  EXPECT_EQ(model.savePreview().size(), QSize(40, 20));
  model.setShowSave(false);
  EXPECT_FALSE(model.editor()->interactionSuspended);
}

TEST(CutoutTrim, AlphaBoundsAndTrimming) {
  QImage one(100, 100, QImage::Format_ARGB32);
  one.fill(Qt::transparent);
  // Alpha 1 of 255 is the faintest pixel there is, and it must still count as content.
  one.setPixel(12, 70, qRgba(0, 0, 0, 1));
  EXPECT_EQ(alphaBounds(one), QRect(12, 70, 1, 1));
  const QImage trimmed = trimTransparentEdges(one);
  EXPECT_EQ(trimmed.size(), QSize(1, 1));
  EXPECT_EQ(qAlpha(trimmed.pixel(0, 0)), 1);
  QImage clear(10, 10, QImage::Format_ARGB32);
  clear.fill(Qt::transparent);
  // A fully transparent image has no bounds, and trimming then returns it at full size instead of
  // an empty image.
  EXPECT_FALSE(alphaBounds(clear));
  EXPECT_EQ(trimTransparentEdges(clear).size(), QSize(10, 10));
  // Single-digit months, days, hours, minutes and seconds are padded to two digits.
  EXPECT_EQ(cutoutFileName(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5))),
            QStringLiteral("Kelvane_") + L("desktop.cutout.fileStem") + QStringLiteral("_20260102_030405.png"));
}

// The fake clock stands still at 13:05:09 on 15 December 2026, so the three saves ask for the same
// name and have to be told apart by the suffixes -1 and -2.
TEST_F(PageModel, SavesNeverReplaceAFileAndRememberTheChoices) {
  CutoutModel model(fakes.services());
  reachResult(model);
  const QString folder = dir.filePath(QStringLiteral("out"));
  QDir().mkpath(folder);
  std::vector<QString> written;
  QObject::connect(&model, &CutoutModel::saveFinished, [&](const QString& path) { written.push_back(path); });
  for (int i = 0; i < 3; ++i) {
    model.presentSave();
    model.save(false, true, folder);
  }
  // Saves finish through a signal, so the loop above may have asked for all three before the first
  // is written. The names checked below also rely on them finishing in the order asked.
  ASSERT_TRUE(kelvane::test::waitUntil([&] { return written.size() == 3; }, 10000));
  const QString base = QStringLiteral("Kelvane_") + L("desktop.cutout.fileStem") + QStringLiteral("_20261215_130509");
  EXPECT_EQ(QFileInfo(written[0]).fileName(), base + QStringLiteral(".png"));
  EXPECT_EQ(QFileInfo(written[1]).fileName(), base + QStringLiteral("-1.png"));
  EXPECT_EQ(QFileInfo(written[2]).fileName(), base + QStringLiteral("-2.png"));
  // Trimmed to the subject, checked by reading the file back.
  EXPECT_EQ(QImage(written[0]).size(), QSize(20, 10));
  EXPECT_EQ(fakes.results.size(), 3u);
  Preferences prefs(fakes.preferencesPath);
  EXPECT_EQ(prefs.string(CutoutModel::kSaveFolderKey), folder);
  EXPECT_EQ(prefs.boolean(CutoutModel::kTrimKey), true);
  // An unwritable folder: failure toast, and still the folder offered next time.
  model.presentSave();
  model.save(false, false, dir.filePath(QStringLiteral("missing/deeper")));
  ASSERT_TRUE(kelvane::test::waitUntil([&] { return written.size() == 4; }, 10000));
  // A failed save still emits saveFinished, with an empty path, so a listener has to test the path
  // before using it.
  EXPECT_TRUE(written[3].isEmpty());
  EXPECT_EQ(model.toast()->title, L("desktop.cutout.error.failed"));
  // Preferences are opened again from the file, so this checks what the failed save stored there.
  EXPECT_EQ(Preferences(fakes.preferencesPath).string(CutoutModel::kSaveFolderKey),
            dir.filePath(QStringLiteral("missing/deeper")));
  EXPECT_EQ(Preferences(fakes.preferencesPath).boolean(CutoutModel::kTrimKey), false);
}

TEST_F(PageModel, CopyPutsOnlyPngOnTheClipboard) {
  CutoutModel model(fakes.services());
  reachResult(model);
  model.copyResult();
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  ASSERT_TRUE(data);
  // The list must match exactly: a second image format beside the PNG would fail here.
  EXPECT_EQ(data->formats(), QStringList{QStringLiteral("image/png")});
  // Copying trims as well: the 40x20 canvas arrives as the 20x10 subject.
  EXPECT_EQ(QImage::fromData(data->data(QStringLiteral("image/png"))).size(), QSize(20, 10));
  EXPECT_EQ(model.toast()->title, L("desktop.cutout.action.copied"));
  EXPECT_EQ(model.toast()->kind, CutoutModel::Toast::Kind::success);
}

// --- Views

ui::ThemeWatcher& theme() { return lightTheme(); }

TEST(ProcessingView, CardSizesEscapeAndTheDots) {
  // The picture is scaled to fit 680x460 and the room available. 4000x500 is bound by width: 680 /
  // 4000 = 0.17, and 500 * 0.17 = 85. 500x4000 is bound by height: 460 / 4000 = 0.115, giving
  // 57.5x460. In the third case the 300 available is the tighter limit.
  EXPECT_EQ(CutoutProcessingView::cardSize({4000, 500}, {2000, 2000}), QSizeF(680, 85));
  EXPECT_EQ(CutoutProcessingView::cardSize({500, 4000}, {2000, 2000}), QSizeF(57.5, 460));
  EXPECT_EQ(CutoutProcessingView::cardSize({1000, 1000}, {300, 2000}), QSizeF(300, 300));
  EXPECT_EQ(CutoutProcessingView::litDot(0.0), 0);
  // The times tried lie 0.01 past 0.35, 0.70 and 1.05. After the third dot the first lights again,
  // and a negative time gives -1, which is no dot's index.
  EXPECT_EQ(CutoutProcessingView::litDot(0.36), 1);
  EXPECT_EQ(CutoutProcessingView::litDot(0.71), 2);
  EXPECT_EQ(CutoutProcessingView::litDot(1.06), 0);
  EXPECT_EQ(CutoutProcessingView::litDot(-1.0), -1);

  QWidget window;
  window.resize(900, 700);
  int cancels = 0;
  auto* view = new CutoutProcessingView(
      test::solidPicture(4000, 500, Qt::red), [&] { ++cancels; }, 16, &theme(), &window);
  view->resize(900, 700);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
  EXPECT_EQ(view->cardRect().size(), QSizeF(680, 85));
  EXPECT_EQ(view->glow()->geometry().size(), QSize(680, 85));
  // The key is sent to the window, not to the view, so cancelling must not depend on the view
  // being the key's direct target.
  QTest::keyClick(&window, Qt::Key_Escape);
  EXPECT_EQ(cancels, 1);
  QTest::mouseClick(view->cancelButton(), Qt::LeftButton);
  EXPECT_EQ(cancels, 2);
  // The glow lets clicks through to the card.
  EXPECT_TRUE(view->glow()->testAttribute(Qt::WA_TransparentForMouseEvents));
  // The glow begins at 0.45 and rises; the tolerance covers what the animation has moved since the
  // window appeared.
  EXPECT_NEAR(view->glow()->glowOpacity(), 0.45, 0.02);
  QTest::qWait(300);
  EXPECT_GT(view->glow()->glowOpacity(), 0.45);
  // Hidden, Escape no longer cancels.
  view->hide();
  QTest::keyClick(&window, Qt::Key_Escape);
  EXPECT_EQ(cancels, 2);
}

TEST(ProcessingView, ReducedMotionHoldsTheGlowStill) {
  // The variable is set only while the watcher is constructed, which is when it is read, and
  // removed at once so that watchers made later are unaffected.
  qputenv("KELVANE_REDUCE_MOTION", "1");
  ui::ThemeWatcher still{QDBusConnection(QString())};
  qunsetenv("KELVANE_REDUCE_MOTION");
  ASSERT_TRUE(still.reduceMotion());
  CutoutProcessingView view(
      test::solidPicture(300, 200, Qt::blue), [] {}, 16, &still, nullptr);
  view.resize(800, 600);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 60000));
  QTest::qWait(300);
  // Compared exactly, after time for an animation to show: with reduced motion the opacity rests
  // at 0.72 and the hue does not turn.
  EXPECT_EQ(view.glow()->glowOpacity(), 0.72);
  EXPECT_EQ(view.glow()->hueAngle(), 0.0);
}

TEST(DropView, FollowsTheDragAndOnlyThePickButtonActs) {
  int picks = 0;
  CutoutDropView view([&] { ++picks; }, &theme(), nullptr);
  view.resize(900, 600);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 60000));
  EXPECT_EQ(view.title(), L("desktop.cutout.entry.drop"));
  EXPECT_EQ(view.tileScale(), 1.0);
  // The privacy line made before the view had its size still holds its text; a narrow view
  // narrows it and a wider one gives its width back.
  const int privacyWidth = view.privacyLine()->width();
  EXPECT_GT(privacyWidth, 100);
  view.resize(200, 600);
  // At a width of 200 this leaves at most 56 pixels for the line.
  EXPECT_LE(view.privacyLine()->width(), 200 - 64 - 80);
  view.resize(900, 600);
  EXPECT_EQ(view.privacyLine()->width(), privacyWidth);
  view.setDragTargeted(true);
  EXPECT_EQ(view.title(), L("desktop.cutout.entry.dragActive"));
  // The scale is animated, and the exact comparison needs the animation to land on 1.06 itself.
  // The border colours below are those of the light scheme, which theme() pins.
  ASSERT_TRUE(kelvane::test::waitUntil([&] { return view.tileScale() == 1.06; }, 2000));
  EXPECT_EQ(view.borderColor(), QColor(0x4E, 0x9B, 0xF8));
  view.setDragTargeted(false);
  ASSERT_TRUE(kelvane::test::waitUntil([&] { return view.tileScale() == 1.0; }, 2000));
  EXPECT_EQ(view.title(), L("desktop.cutout.entry.drop"));
  EXPECT_EQ(view.borderColor(), QColor(0xD2, 0xDA, 0xE6));
  // A point on the view away from the button: clicking the drop zone itself must not open the
  // picker.
  QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(60, 60));
  EXPECT_EQ(picks, 0);
  QTest::mouseClick(view.pickButton(), Qt::LeftButton, {}, view.pickButton()->rect().center());
  EXPECT_EQ(picks, 1);
}

TEST(ActionDock, FollowsTheBackgroundAndTheCanvasSize) {
  auto editor = test::makeModel(1200, 800, 255);
  int resets = 0, copies = 0, saves = 0;
  CutoutActionDock dock(
      *editor, [&] { ++resets; }, [&] { ++copies; }, [&] { ++saves; }, &theme(), nullptr);
  EXPECT_EQ(dock.label(), L("desktop.cutout.result.meta"));
  EXPECT_EQ(dock.saveTitle(), L("desktop.cutout.action.save"));
  // The sizes go in as plain digits, so 1200 is shown without a thousands separator.
  EXPECT_EQ(dock.sizeText(), l10n::localizedString(QStringLiteral("desktop.cutout.result.pixels"),
                                                   {QStringLiteral("1200"), QStringLiteral("800")}));
  // The dock already exists here, so its label and save title have to follow the editor's change
  // and not just its state at construction.
  editor->setBackground(CutoutEditorBackground::ofColor(CutoutRGBColor{1, 0, 0}));
  EXPECT_EQ(dock.label(), L("desktop.cutout.editor.result.metaComposed"));
  EXPECT_EQ(dock.saveTitle(), L("desktop.cutout.editor.action.savePng"));
  dock.resize(900, 80);
  dock.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dock, 60000));
  QTest::mouseClick(dock.copyButton(), Qt::LeftButton, {}, dock.copyButton()->rect().center());
  // One comparison shows both that copy ran once and that neither neighbour was triggered.
  EXPECT_EQ(std::tuple(resets, copies, saves), std::tuple(0, 1, 0));
}

TEST(SaveDialog, BoxesSwitchesKeysAndTheBackdrop) {
  // Boxes fit within 320x160, are not enlarged, and are at least 40x30. 1000x500 scales by 0.32 to
  // 320x160, and 100x50 stays as it is. 4000x100 scales by 0.08 to 320x8, whose height is raised
  // to 30; 100x2000 becomes 8x160, whose width is raised to 40.
  const std::vector<std::pair<QSize, QSizeF>> boxes{{{1000, 500}, {320, 160}},
                                                    {{100, 50}, {100, 50}},
                                                    {{20, 10}, {40, 30}},
                                                    {{4000, 100}, {320, 30}},
                                                    {{100, 2000}, {40, 160}}};
  for (const auto& [pixels, box] : boxes) EXPECT_EQ(CutoutSaveDialog::thumbnailBox(pixels), box) << pixels.width();

  QImage thumb(100, 50, QImage::Format_ARGB32_Premultiplied);
  thumb.fill(Qt::red);
  // A composed picture has no transparent edges to trim, so the switch is off and disabled
  // although the remembered choice passed in is true.
  CutoutSaveDialog composed(thumb, false, QStringLiteral("/tmp"), true, &theme(), nullptr);
  EXPECT_FALSE(composed.trimSwitch()->isEnabled());
  EXPECT_FALSE(composed.trimSwitch()->isChecked());
  EXPECT_EQ(composed.subtitle(), L("desktop.cutout.editor.save.subtitleComposed"));

  CutoutSaveDialog dialog(thumb, true, QStringLiteral("/tmp"), true, &theme(), nullptr);
  std::optional<std::tuple<bool, bool, QString>> saved;
  int cancels = 0;
  dialog.onSave = [&](bool c, bool t, const QString& d) { saved = std::tuple(c, t, d); };
  dialog.onCancel = [&] { ++cancels; };
  // Stands in for the folder dialog and checks that it would open in the folder currently chosen.
  dialog.chooseFolder = [](QWidget*, const QString& start) {
    EXPECT_EQ(start, QStringLiteral("/tmp"));
    return std::optional(QStringLiteral("/srv/pictures"));
  };
  dialog.resize(900, 700);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, 60000));
  EXPECT_TRUE(dialog.trimSwitch()->isChecked());
  // A click on the backdrop, outside the card, is swallowed: it neither saves nor cancels.
  QTest::mouseClick(&dialog, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_FALSE(saved);
  EXPECT_EQ(cancels, 0);
  QTest::mouseClick(dialog.folderButton(), Qt::LeftButton);
  EXPECT_EQ(dialog.directory(), QStringLiteral("/srv/pictures"));
  QTest::mouseClick(dialog.compressSwitch(), Qt::LeftButton);
  // Escape only calls onCancel; closing is left to the owner. The dialog therefore stays usable,
  // and Return can be tried on it next.
  QTest::keyClick(&dialog, Qt::Key_Escape);
  EXPECT_EQ(cancels, 1);
  QTest::keyClick(&dialog, Qt::Key_Return);
  ASSERT_TRUE(saved);
  // Compression was turned on by the one click, trimming kept its initial true, and the folder is
  // the one chosen above.
  EXPECT_EQ(*saved, std::tuple(true, true, QStringLiteral("/srv/pictures")));
}

TEST_F(PageModel, ThePageFollowsTheStagesWithToastAndSaveLayers) {
  auto* page = new CutoutView(&theme(), fakes.services());
  std::unique_ptr<CutoutView> owner(page);
  page->resize(1200, 800);
  page->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(page, 60000));
  ASSERT_TRUE(page->dropView());
  // showSave without a preview shows nothing.
  page->model().setShowSave(true);
  EXPECT_FALSE(page->saveDialog());
  page->model().setShowSave(false);
  reachResult(page->model());
  ASSERT_TRUE(page->dock());
  ASSERT_TRUE(page->editorLayout());
  EXPECT_EQ(page->editorLayout()->layout()->spacing(), 20);
  // The page swaps its views with the stage: the entry is gone once the dock and editor exist.
  EXPECT_FALSE(page->dropView());
  // A toast over the dock lets the click reach the copy button.
  page->model().showToast(CutoutModel::makeToast("desktop.cutout.error.failed"));
  ASSERT_TRUE(page->toastView());
  ASSERT_TRUE(kelvane::test::waitUntil([&] { return page->dock()->copyButton()->isVisible(); }, 2000));
  EXPECT_TRUE(page->toastLayer()->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_TRUE(page->toastView()->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_EQ(page->toastView()->iconName(), QStringLiteral("sparkles"));
  const QPoint copyAt = page->dock()->copyButton()->mapTo(page, page->dock()->copyButton()->rect().center());
  // childAt() passes over widgets that are transparent for the mouse, so this is what proves the
  // toast lets the click through. The mouseClick() after it addresses the button directly.
  EXPECT_EQ(page->childAt(copyAt), page->dock()->copyButton());
  QTest::mouseClick(page->dock()->copyButton(), Qt::LeftButton, {}, page->dock()->copyButton()->rect().center());
  // Copying replaced the failure toast with the success one, whose icon differs.
  EXPECT_EQ(page->toastView()->iconName(), QStringLiteral("checkmark.circle.fill"));
  // The save card lies above a toast raised while it is open.
  page->model().presentSave();
  ASSERT_TRUE(page->saveDialog());
  page->model().showToast(CutoutModel::makeToast("desktop.cutout.error.failed"));
  // The point lies near the bottom edge, outside the card, so it is the dialog's backdrop that
  // must cover whatever is below it.
  EXPECT_EQ(page->childAt(QPoint(600, 790)), page->saveDialog());
  QPointer<QWidget> card = page->saveDialog();
  QPointer<QWidget> oldToast = page->toastView();
  page->model().showToast(CutoutModel::makeToast("desktop.cutout.error.failed"));
  // Called through a copy because the call makes the page let go of the dialog that owns the
  // function.
  auto cancel = page->saveDialog()->onCancel;
  cancel();
  // The page forgets the dialog at once, while the widget itself lives on until its fade ends;
  // `card` watches for that.
  EXPECT_FALSE(page->saveDialog());
  EXPECT_FALSE(page->model().editor()->interactionSuspended);
  // The card fades out and is gone; so is the replaced toast.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !card && !oldToast; }, 2000));
  // The newer toast stays because its timer is still queued in the fakes and has not been run.
  EXPECT_TRUE(page->toastView());
  QTest::mouseClick(page->dock()->resetButton(), Qt::LeftButton, {}, page->dock()->resetButton()->rect().center());
  EXPECT_TRUE(page->dropView());
}

}  // namespace
}  // namespace kelvane::cutout
