// The bitmap save dialogue on a real desktop (scripts/x11-session), driven with the pointer and the
// keyboard through xdotool over the page's view model with the program's live client against the
// fake cloud image service. A stand-in page shows the save sheet in its middle while the modal is
// a save. The engine and the writer's last step can be held, so that the computing size and a save
// that outlives its dialogue can be seen. Screenshots in light and dark under
// build/screenshots/ai/save/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QPushButton>
#include <QSemaphore>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>

#include "ai_bitmap_save_dialog.h"
#include "ai_controls.h"
#include "ai_dialog_shell.h"
#include "ai_image_loader.h"
#include "ai_save_dialog.h"
#include "ai_save_testing.h"
#include "ai_save_views.h"
#include "ai_vector_files.h"
#include "ai_vector_save_dialog.h"
#include "ai_wrapped_text.h"
#include "desktop_testing.h"
#include "formatters.h"
#include "l10n.h"
#include "locations.h"
#include "preferences.h"
#include "test_requirements.h"
#include "theme.h"

namespace kelvane {
namespace {

// Opens the save dialogue in a real window and checks what a user would see and get. Desk sets the
// shared services and preferences and opens a StandInPage; presentSave puts a save modal into the
// page model, and the page answers the change by building the sheet. Clicks and keys come from
// outside through xdotool, so a test sends one and then waits for its effect. A finished save
// arrives through the services' showResult in Desk's cards. Services, preferences and the engine's
// hold are process-wide, so each Desk sets the services anew before a dialogue opens.
const bool kApplication =
    test::addApplicationEnvironment<QApplication>("kelvane-ai-save-x11-test", [] { test::programHome(); });

// One minute in milliseconds is a ceiling: the waits end as soon as their condition holds.
constexpr int kWait = 60000;
const std::array<ui::ColorScheme, 2> kSchemes = {ui::ColorScheme::light, ui::ColorScheme::dark};
QString suffix(ui::ColorScheme scheme) { return scheme == ui::ColorScheme::dark ? "dark" : "light"; }

// The pointer goes to the corner first, so the second move is a real one even when it already
// rests on the widget, and --sync holds the click back until it has arrived. True says that the
// commands ran, not that the program has handled the click.
bool clickOn(QWidget* widget) {
  const QPoint at = widget->mapToGlobal(widget->rect().center());
  return test::xdotool({"mousemove", "0", "0"}) &&
         test::xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click", "1"});
}
bool press(const QString& key) { return test::xdotool({"key", key}); }

// The engine's compression waits while `holdEngine` is set, until released.
std::atomic<bool> holdEngine{false};
// Starts with no permits, so a held compression blocks until the test releases some.
QSemaphore engineGate;
// The flag is read once, on entry. Clearing it lets later calls pass but does not free one that
// already waits; that one needs a permit.
KVEngineResult<KVCompressResult> heldCompress(const QByteArray& data, const KVCompressOptions& options) {
  if (holdEngine.load()) engineGate.acquire();
  return engineCompress(data, options);
}

// What the save reported. `folder` is the last part of the folder's path, while `path` leads to
// the file itself.
struct Card {
  QString folder;
  QString file;
  QString path;
  ScreenshotSaveOutcome outcome;
};

// The page: the save sheet centred while the modal is a save.
class StandInPage : public QWidget {
 public:
  // The sheet is also synced once here, because a modal set before the page existed sends no
  // further signal.
  explicit StandInPage(AIImageViewModel& model) : model_(&model) {
    resize(760, 620);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    // The scheme is read once, so Desk has to pin it before open() makes the page.
    palette.setColor(QPalette::Window, ui::currentScheme() == ui::ColorScheme::dark ? QColor(0x0E, 0x13, 0x1B)
                                                                                    : QColor(0xF4, 0xF6, 0xFA));
    setPalette(palette);
    connect(&model, &AIImageViewModel::changed, this, [this] { sync(); });
    sync();
  }
  // Brings the sheet in line with the published modal: the old sheet goes first, then a new one is
  // made if the modal is a save. Another kind of modal, or none, leaves the page without a sheet.
  void sync() {
    if (!model_) return;
    const QString id = model_->published().modal ? model_->published().modal->id() : QString();
    // The model also reports changes that leave the modal alone, such as toasts. Rebuilding the
    // sheet for those would throw away the dialogue and its choices while a test works with it.
    if (id == sheetId) return;
    sheetId = id;
    if (sheet) {
      sheet->hide();
      // This can run inside the sheet's own event handling, for instance when its Cancel button
      // clears the modal, so the widget may not be deleted on the spot. Hiding it first takes it
      // off the page at once.
      sheet->deleteLater();
      sheet = nullptr;
    }
    if (!model_->published().modal) return;
    if (const auto* save = std::get_if<AIModal::Save>(&model_->published().modal->sheet)) {
      sheet = new AISaveDialog(*model_, save->image, save->sessionId, this);
      // The size has to be settled before the move, which centres by the sheet's width and height.
      sheet->adjustSize();
      sheet->move((width() - sheet->width()) / 2, (height() - sheet->height()) / 2);
      sheet->show();
      sheet->raise();
      // The keys sent by xdotool go to the focused widget, and Return and Escape are meant for the
      // sheet.
      sheet->setFocus();
    }
  }
  // Null while there is no visible sheet or its content is the bitmap dialogue. The tests poll
  // this to learn that the dialogue is up; bitmap() is its counterpart.
  AIVectorSaveDialog* vector() const {
    return sheet && sheet->isVisible() ? qobject_cast<AIVectorSaveDialog*>(sheet->content()) : nullptr;
  }
  AIBitmapSaveDialog* bitmap() const {
    return sheet && sheet->isVisible() ? qobject_cast<AIBitmapSaveDialog*>(sheet->content()) : nullptr;
  }
  // A guarded pointer, so sync() can tell when the model is gone.
  QPointer<AIImageViewModel> model_;
  QPointer<AISaveDialog> sheet;
  // The id of the modal handled last, empty for none. It is also set for a modal that shows no
  // sheet, so that modal is not looked at again on each change.
  QString sheetId;
};

// The page model and the fake service come from SavePage. A desk is made per colour scheme, so the
// target folder and the cards start empty each time.
struct Desk : test::SavePage {
  QTemporaryDir target;
  std::vector<Card> cards;
  // Declared last and so destroyed first, while the cards, the folder and the inherited model
  // still exist.
  std::unique_ptr<StandInPage> page;

  // Must run before a dialogue opens, and a test that wants other services sets them after it.
  explicit Desk(ui::ColorScheme scheme) {
    ui::ThemeWatcher::shared().pinScheme(scheme);
    // The format and the switch are removed to get the first-time choices, while the folder is set
    // to the temporary one so that no file lands in the user's downloads.
    for (const char* key : {kSaveFormatKey, kSaveCompressKey}) Preferences::standard().remove(QString::fromLatin1(key));
    Preferences::standard().setString(QString::fromLatin1(kSaveDirKey), target.path());
    AISaveServices& services = AISaveServices::shared();
    // The callback holds this desk, and the services outlive it until the next desk puts in its
    // own. A save must therefore have ended before its desk goes.
    services.showResult = [this](const QString& folderName, const QString& file, const QString& path,
                                 const ScreenshotSaveOutcome& outcome) {
      cards.push_back({folderName, file, path, outcome});
    };
    // A new engine drops what an earlier desk had set; only the compression is replaced, and the
    // other members keep their defaults.
    services.engine = AISaveEngine{};
    services.engine.compress = heldCompress;
    services.writeSteps = KVWriteSteps::live();
    // Qt's own chooser is a widget of this process, which a test can find and drive.
    services.chooseFolder = qtFolderChooser();
  }
  // Being exposed is not enough: typed keys go to the active window, so the page must have become
  // that too.
  bool open() {
    page = std::make_unique<StandInPage>(*model);
    page->show();
    page->activateWindow();
    return QTest::qWaitForWindowExposed(page.get(), kWait) &&
           test::waitUntil([&] { return page->isActiveWindow(); }, kWait);
  }
  // Waits first for the dialogue and then for the focus to be on or inside it, since a key sent
  // earlier would miss it. The outcome of the focus wait is not part of the result; null means
  // that no bitmap dialogue came up.
  AIBitmapSaveDialog* present(const AIImageInfo& image) {
    presentSave(*model, image);
    if (!test::waitUntil([&] { return page->bitmap() != nullptr; }, kWait)) return nullptr;
    test::waitUntil(
        [&] { return page->bitmap()->hasFocus() || page->bitmap()->isAncestorOf(QApplication::focusWidget()); }, kWait);
    return page->bitmap();
  }
  AIVectorSaveDialog* presentVector(const AIImageInfo& image) {
    presentSave(*model, image);
    if (!test::waitUntil([&] { return page->vector() != nullptr; }, kWait)) return nullptr;
    return page->vector();
  }
  bool shoot(const QString& name, ui::ColorScheme scheme) {
    // A short turn of the event loop lets pending painting happen before the picture is taken.
    QTest::qWait(50);
    return test::saveWindowScreenshot(page.get(), QStringLiteral("ai/save"), name + "-" + suffix(scheme));
  }
  // Equal texts stay separate entries, so repeated failures can be counted.
  std::vector<QString> toastTexts() const {
    std::vector<QString> texts;
    for (const AIToast& toast : model->published().toasts) texts.push_back(toast.text);
    return texts;
  }
};

TEST(AISaveDialogX11, ThePNGResultShowsItsSizesAndIsSavedAsWebPTwice) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool", "dwebp", "pngcheck", "exiftool");
  for (const ui::ColorScheme scheme : kSchemes) {
    SCOPED_TRACE(suffix(scheme).toStdString());
    Desk desk(scheme);
    ASSERT_TRUE(desk.open());
    // The XMP in the source lets the test see that the saved WebP still carries it.
    const QByteArray png = test::withXMP(test::encoded(test::picture(160, 120, true), "png"), QStringLiteral("png"));
    const AIImageInfo image = desk.delivered(png, "png");

    // Set before the dialogue opens, because the first compression starts as soon as the bytes are
    // loaded and would otherwise run through.
    holdEngine = true;
    AIBitmapSaveDialog* dialog = desk.present(image);
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(dialog->findChild<AIDialogShell*>());
    EXPECT_EQ(dialog->findChild<AIDialogShell*>()->cardRect().width(), AIBitmapSaveDialog::kWidth);
    // The bytes come; the engine is held: the delivered size, the arrow and the computing note.
    ASSERT_TRUE(
        test::waitUntil([&] { return dialog->sizeState() == AIBitmapSaveDialog::SizeState::computing; }, kWait));
    const QString originalSize = ui::formatByteCount(static_cast<std::uint64_t>(png.size()));
    EXPECT_EQ(dialog->sizeTexts(),
              (QStringList{originalSize, QStringLiteral("→"), test::text("desktop.aiimage.save.computing")}));
    EXPECT_FALSE(dialog->saveButton()->inputs().disabled) << "the bytes are there: Save computes its own payload";
    ASSERT_TRUE(dialog->footer()->fineView()) << "no configuration: the mark note shows";
    EXPECT_EQ(dialog->footer()->fineView()->text(), test::text("desktop.aiimage.save.mark"));
    EXPECT_TRUE(desk.shoot("bitmap-computing", scheme));
    // The flag goes first and the permits second. A compression that starts from now on passes
    // without a permit, and one that already waits takes one of the eight.
    holdEngine = false;
    engineGate.release(8);
    ASSERT_TRUE(test::waitUntil([&] { return dialog->sizeState() == AIBitmapSaveDialog::SizeState::computed; }, kWait));
    ASSERT_TRUE(dialog->badge());
    // Copied for the comparison after the trip to WebP and back.
    const auto pngPreview = *dialog->dialog()->preview();
    // The first three texts are compared: the delivered size, the arrow and the computed size.
    EXPECT_EQ(dialog->sizeTexts().mid(0, 3),
              (QStringList{originalSize, QStringLiteral("→"),
                           ui::formatByteCount(static_cast<std::uint64_t>(pngPreview.data.size()))}));
    EXPECT_EQ(dialog->badge()->text(), ui::formatSizeChangePercent(static_cast<std::uint64_t>(png.size()),
                                                                   static_cast<std::uint64_t>(pngPreview.data.size())));
    // The badge pops in with an animation; its final scale and the picture make sense only once
    // that has ended.
    ASSERT_TRUE(test::waitUntil([&] { return !dialog->badge()->animating(); }, kWait));
    EXPECT_DOUBLE_EQ(dialog->badge()->scale(), 1.0);
    EXPECT_TRUE(desk.shoot("bitmap-computed", scheme));

    // WebP: computed, then a new size and the same badge popping again.
    const int popsBefore = dialog->badge()->pops();
    // Guarded, because the dialogue may replace the badge while a new size is computed. The count
    // of pops is compared below only if the same widget is still in use.
    QPointer<AISavingBadge> badge = dialog->badge();
    // Segment 2 is WebP and segment 0 is PNG.
    ASSERT_TRUE(clickOn(dialog->formatControl()->segment(2)));
    ASSERT_TRUE(test::waitUntil([&] { return dialog->dialog()->target() == AISaveTarget::webp; }, kWait));
    ASSERT_TRUE(test::waitUntil([&] { return dialog->sizeState() == AIBitmapSaveDialog::SizeState::computed; }, kWait));
    EXPECT_EQ(dialog->nameLabel()->fullText(), dialog->dialog()->fileName());
    EXPECT_TRUE(dialog->nameLabel()->fullText().endsWith(QLatin1String(".webp")));
    EXPECT_TRUE(desk.shoot("bitmap-webp", scheme));
    // Back to PNG: shown at once from the kept payload, the badge pops again.
    const int computations = dialog->dialog()->computationsStarted();
    ASSERT_TRUE(clickOn(dialog->formatControl()->segment(0)));
    ASSERT_TRUE(test::waitUntil([&] { return dialog->dialog()->target() == AISaveTarget::png; }, kWait));
    // No wait here: once the target is PNG again, the kept payload must already be on show and the
    // count of computations unchanged.
    EXPECT_EQ(dialog->sizeState(), AIBitmapSaveDialog::SizeState::computed);
    EXPECT_EQ(dialog->dialog()->computationsStarted(), computations);
    EXPECT_EQ(*dialog->dialog()->preview(), pngPreview);
    if (badge && badge == dialog->badge()) {
      EXPECT_GT(badge->pops(), popsBefore);
    }
    EXPECT_TRUE(desk.shoot("bitmap-back-to-png", scheme));

    // WebP again and Return: saved, the dialogue closed, the card reports both sizes.
    ASSERT_TRUE(clickOn(dialog->formatControl()->segment(2)));
    ASSERT_TRUE(test::waitUntil([&] { return dialog->dialog()->target() == AISaveTarget::webp; }, kWait));
    // Read now, because a successful save closes the dialogue and its model goes with it.
    const QString wanted = dialog->dialog()->fileName();
    ASSERT_TRUE(press("Return"));
    ASSERT_TRUE(test::waitUntil([&] { return desk.cards.size() == 1; }, kWait));
    EXPECT_FALSE(desk.model->published().modal);
    // A copy, since the second save appends to the cards and can move their elements.
    const Card first = desk.cards[0];
    EXPECT_EQ(first.file, wanted);
    EXPECT_EQ(first.folder, QFileInfo(desk.target.path()).fileName());
    EXPECT_TRUE(test::independentlyDecodes(first.path));
    EXPECT_EQ(test::xmpDescription(first.path), QStringLiteral("test"));
    const auto written = static_cast<std::uint64_t>(QFileInfo(first.path).size());
    // The outcome carries the delivered size and the size of the file on disk, in that order.
    EXPECT_EQ(first.outcome, ScreenshotSaveOutcome::saved(static_cast<std::uint64_t>(png.size()), written));
    EXPECT_TRUE(desk.shoot("bitmap-saved", scheme));

    // Opened again (the format remembered) and saved again: a numbered name beside the first.
    dialog = desk.present(image);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->dialog()->target(), AISaveTarget::webp);
    ASSERT_TRUE(test::waitUntil([&] { return dialog->sizeState() == AIBitmapSaveDialog::SizeState::computed; }, kWait));
    ASSERT_TRUE(clickOn(dialog->saveButton()));
    ASSERT_TRUE(test::waitUntil([&] { return desk.cards.size() == 2; }, kWait));
    const QString stem = QFileInfo(wanted).completeBaseName();
    // The expected name reuses the first one's stem, so both dialogues must work with the same
    // stamp and differ only by the -1.
    EXPECT_EQ(desk.cards[1].file, stem + "-1.webp");
    EXPECT_TRUE(test::independentlyDecodes(desk.cards[1].path));
    EXPECT_TRUE(QFileInfo::exists(first.path)) << "the first file is kept";
  }
}

TEST(AISaveDialogX11, CompressOffEscapeTheFolderChooserAndTheMarkNote) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool", "pngcheck");
  for (const ui::ColorScheme scheme : kSchemes) {
    SCOPED_TRACE(suffix(scheme).toStdString());
    Desk desk(scheme);
    // The configuration is set before the page opens, so the dialogue already finds the mark
    // turned off when it is built.
    AIConfig config;
    config.explicitMark = false;
    desk.configure(config);
    ASSERT_TRUE(desk.open());
    const QByteArray png = test::encoded(test::picture(96, 64, true), "png");
    AIImageInfo image = desk.delivered(png, "png");
    // Without a thumbnail address the dialogue has to fall back on the image's own.
    image.thumbUrl.reset();
    AIBitmapSaveDialog* dialog = desk.present(image);
    ASSERT_TRUE(dialog);
    // The fine print may be missing altogether or just hidden; both count as not shown.
    EXPECT_FALSE(dialog->footer()->fineView() && dialog->footer()->fineView()->isVisible())
        << "explicitMark false: no fine print";
    EXPECT_EQ(dialog->thumbnail()->image()->inputs().url, image.url) << "no thumbnail address: the full image";
    ASSERT_TRUE(test::waitUntil([&] { return dialog->sizeState() == AIBitmapSaveDialog::SizeState::computed; }, kWait));

    // The switch off: one size and the raw note, no badge; stored.
    ASSERT_TRUE(clickOn(dialog->compressSwitch()));
    ASSERT_TRUE(test::waitUntil([&] { return dialog->sizeState() == AIBitmapSaveDialog::SizeState::raw; }, kWait));
    EXPECT_FALSE(dialog->badge());
    EXPECT_EQ(Preferences::standard().boolean(QString::fromLatin1(kSaveCompressKey)), false);
    // The raw state follows from the switch at once, while the size text needs the plain payload,
    // which is computed after the click. The two are therefore waited for one after the other.
    ASSERT_TRUE(test::waitUntil([&] { return dialog->dialog()->preview().has_value(); }, kWait));
    EXPECT_EQ(dialog->sizeTexts(),
              (QStringList{ui::formatByteCount(static_cast<std::uint64_t>(dialog->dialog()->preview()->data.size())),
                           test::text("desktop.aiimage.save.raw")}));
    EXPECT_TRUE(desk.shoot("bitmap-raw", scheme));

    // Change: Qt's own folder dialogue with the program's accept text; a folder chosen there is the
    // dialogue's and the next default.
    ASSERT_TRUE(clickOn(dialog->folderRow()->changeLink()));
    QFileDialog* chooser = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
          // The chooser is a window of its own that the dialogue does not hand out, so the visible
          // top-level widgets are searched until it appears.
          for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<QFileDialog*>(top); found && found->isVisible()) chooser = found;
          return chooser != nullptr;
        },
        kWait));
    EXPECT_TRUE(chooser->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(chooser->fileMode(), QFileDialog::Directory);
    EXPECT_EQ(chooser->labelText(QFileDialog::Accept), test::text("desktop.aiimage.save.choose"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(chooser, kWait));
    test::saveWindowScreenshot(chooser, QStringLiteral("ai/save"), "folder-chooser-" + suffix(scheme));
    // Long and in two scripts, so that the row may have to cut it in the middle and both ends can
    // be checked. It lies inside the temporary folder and goes away with it.
    const QString other =
        desk.target.filePath(QStringLiteral("一个很长很长的文件夹名字_for_the_middle_of_the_row_test"));
    ASSERT_TRUE(QDir().mkpath(other));
    // Nothing selected inside it: the dialogue answers the folder it shows.
    chooser->setDirectory(other);
    ASSERT_TRUE(test::waitUntil([&] { return chooser->selectedFiles() == QStringList{other}; }, kWait))
        << chooser->selectedFiles().join(QLatin1Char(',')).toStdString();
    // QFileDialog declares accept() protected while QDialog has it public. The cast makes it
    // reachable, and being virtual it still runs QFileDialog's version.
    static_cast<QDialog*>(chooser)->accept();
    ASSERT_TRUE(test::waitUntil([&] { return dialog->dialog()->directory() == other; }, kWait))
        << dialog->dialog()->directory().toStdString() << " visible " << chooser->isVisible() << " pref "
        << Preferences::standard().string(QString::fromLatin1(kSaveDirKey)).value_or("-").toStdString();
    EXPECT_EQ(Preferences::standard().string(QString::fromLatin1(kSaveDirKey)), other);
    const QString shown = dialog->folderRow()->nameLabel()->shownText();
    EXPECT_EQ(dialog->folderRow()->nameLabel()->fullText(), QFileInfo(other).fileName());
    // Whether the name fits depends on the font. When it is cut, the ellipsis must sit in the
    // middle with the start and the end of the name kept.
    if (shown != dialog->folderRow()->nameLabel()->fullText()) {
      EXPECT_TRUE(shown.contains(QStringLiteral("…")));
      EXPECT_TRUE(shown.startsWith(QStringLiteral("一个")));
      EXPECT_TRUE(shown.endsWith(QStringLiteral("test")));
    }
    // The row shows the folder's name alone; the tooltip has the full path.
    EXPECT_EQ(dialog->folderRow()->nameLabel()->toolTip(), other);
    EXPECT_TRUE(desk.shoot("bitmap-folder", scheme));

    // Escape closes; the sheet is gone.
    ASSERT_TRUE(press("Escape"));
    ASSERT_TRUE(test::waitUntil([&] { return !desk.model->published().modal; }, kWait));
    EXPECT_TRUE(desk.cards.empty());
  }
}

TEST(AISaveDialogX11, AFailedLoadKeepsSaveOffAndFailedSavesToast) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  for (const ui::ColorScheme scheme : kSchemes) {
    SCOPED_TRACE(suffix(scheme).toStdString());
    Desk desk(scheme);
    ASSERT_TRUE(desk.open());
    // No address now or after a fresh fetch: the load fails.
    AIBitmapSaveDialog* dialog = desk.present(desk.record("img gone", std::nullopt, std::nullopt));
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->sizeState(), AIBitmapSaveDialog::SizeState::loading);
    ASSERT_TRUE(
        test::waitUntil([&] { return dialog->sizeState() == AIBitmapSaveDialog::SizeState::loadFailed; }, kWait));
    EXPECT_EQ(dialog->sizeTexts(), QStringList{test::text("desktop.aiimage.save.loadFailed")});
    EXPECT_TRUE(dialog->saveButton()->inputs().disabled);
    ASSERT_TRUE(press("Return"));
    // Nothing is supposed to happen, so there is no event to wait for. The pause gives a wrongly
    // accepted Return time to close the sheet.
    QTest::qWait(200);
    EXPECT_TRUE(desk.model->published().modal) << "Return does nothing while Save is off";
    EXPECT_TRUE(desk.toastTexts().empty());
    EXPECT_TRUE(desk.shoot("bitmap-load-failed", scheme));
    ASSERT_TRUE(clickOn(dialog->cancelButton()));
    ASSERT_TRUE(test::waitUntil([&] { return !desk.model->published().modal; }, kWait));

    // The folder is replaced by a file after the dialogue opened: each save fails with a toast and
    // the dialogue stays; four failures leave three toasts, each gone 6 s after it came.
    const QByteArray png = test::encoded(test::picture(64, 48, true), "png");
    dialog = desk.present(desk.delivered(png, "png"));
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(test::waitUntil([&] { return dialog->sizeState() == AIBitmapSaveDialog::SizeState::computed; }, kWait));
    // A missing folder alone would not do, since the save makes it again. A file at the same path
    // stops that, and the save has to fail.
    ASSERT_TRUE(QDir(desk.target.path()).removeRecursively());
    ASSERT_TRUE(test::writeFile(desk.target.path(), "not a folder"));
    const QString failed = test::text("desktop.aiimage.toast.saveFailed");
    for (int attempt = 1; attempt <= 4; ++attempt) {
      // This attempt's own toast is waited for: from the fourth attempt on, the count of toasts is
      // already met before the click is handled.
      const std::vector<AIToast> before = desk.model->published().toasts;
      ASSERT_TRUE(clickOn(dialog->saveButton()));
      ASSERT_TRUE(test::waitUntil(
          [&] {
            const std::vector<AIToast>& toasts = desk.model->published().toasts;
            const bool fresh = !toasts.empty() && std::none_of(before.begin(), before.end(), [&](const AIToast& toast) {
              return toast.id == toasts.back().id;
            });
            // The list holds three toasts at most, so the sizes expected after the four attempts
            // are 1, 2, 3 and 3. The save must also have ended before the next click.
            return fresh && toasts.size() == std::min<std::size_t>(attempt, 3) && !dialog->dialog()->saving();
          },
          kWait));
      // Leaves before the clock moves, so it stands at 3 s after the fourth attempt. The times
      // below count from there.
      if (attempt == 4) break;
      desk.clock.advance(std::chrono::seconds(1));
    }
    // The texts are equal, so this shows the number kept; the toast of the first attempt, from 0
    // s, was pushed out by the fourth.
    EXPECT_EQ(desk.toastTexts(), (std::vector<QString>{failed, failed, failed}));
    EXPECT_TRUE(desk.model->published().modal) << "the dialogue stays open";
    EXPECT_FALSE(dialog->saveButton()->inputs().disabled || dialog->saveButton()->inputs().loading);
    EXPECT_TRUE(desk.cards.empty());
    EXPECT_TRUE(desk.shoot("bitmap-save-failed", scheme));
    // The toasts kept came at 1, 2 and 3 s: they leave at 7, 8 and 9 s.
    desk.clock.advance(std::chrono::milliseconds(4000));
    EXPECT_EQ(desk.model->published().toasts.size(), 2u);
    desk.clock.advance(std::chrono::milliseconds(2000));
    EXPECT_TRUE(desk.model->published().toasts.empty());
    // The test put this file in the temporary folder's place, so it also takes it away.
    QFile::remove(desk.target.path());
  }
}

// Cancelling closes the sheet but does not stop a save under way: the file is still written and
// reported. The late result must close the modal only if it is still the save's own, which the
// delete sheet put in its place proves.
TEST(AISaveDialogX11, ASaveThatOutlivesItsDialogueLeavesTheNextSheetOpen) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool", "pngcheck");
  Desk desk(ui::ColorScheme::light);
  // The writer's last step waits until the test lets it go.
  auto gate = std::make_shared<QSemaphore>();
  auto reached = std::make_shared<std::atomic<bool>>(false);
  KVWriteSteps steps = KVWriteSteps::live();
  // The semaphore and the flag are shared pointers captured by value, so the step can still use
  // them if an assertion ends the test early. The live step is moved along as a capture of its
  // own.
  steps.publish = [gate, reached, publish = steps.publish](const QString& from, const QString& to) {
    // Set before blocking, so the test knows that the save has come to its last step and not
    // merely begun.
    reached->store(true);
    gate->acquire();
    return publish(from, to);
  };
  // Has to follow Desk's constructor, which puts in the live steps, and come before the dialogue
  // opens.
  AISaveServices::shared().writeSteps = steps;
  ASSERT_TRUE(desk.open());
  const QByteArray png = test::encoded(test::picture(64, 48, true), "png");
  AIBitmapSaveDialog* dialog = desk.present(desk.delivered(png, "png"));
  ASSERT_TRUE(dialog);
  ASSERT_TRUE(test::waitUntil([&] { return dialog->sizeState() == AIBitmapSaveDialog::SizeState::computed; }, kWait));
  ASSERT_TRUE(press("Return"));
  ASSERT_TRUE(test::waitUntil([&] { return reached->load(); }, kWait));
  // While the save is held the button shows that it is loading; this can be checked because the
  // step cannot finish by itself.
  EXPECT_TRUE(dialog->saveButton()->inputs().loading);
  EXPECT_TRUE(desk.shoot("bitmap-saving", ui::ColorScheme::light));
  // Cancel works while the save runs; then the delete sheet opens.
  ASSERT_TRUE(press("Escape"));
  ASSERT_TRUE(test::waitUntil([&] { return !desk.model->published().modal; }, kWait));
  AISessionInfo session;
  session.sessionId = QStringLiteral("s1");
  const AIModal deleting{AIModal::DeleteSession{session}};
  // Published directly into the state, in place of whatever would open the sheet in the program.
  desk.model->publish([&](AIImageViewModel::Published& state) { state.modal = deleting; });
  // One permit lets one publish through; the spare ones cover a writer that tries again under
  // another name.
  gate->release(4);
  // The card comes although the dialogue is closed, so the report does not depend on the sheet.
  ASSERT_TRUE(test::waitUntil([&] { return desk.cards.size() == 1; }, kWait));
  EXPECT_EQ(desk.model->published().modal, deleting) << "the save closed only its own sheet";
  EXPECT_TRUE(test::independentlyDecodes(desk.cards[0].path));
  // The shared services outlive this desk, and a later save through the gated steps would block
  // once the permits were used up.
  AISaveServices::shared().writeSteps = KVWriteSteps::live();
}

// The path starts from the source directory, so the tests do not depend on the folder they are run
// from.
QByteArray fixture(const char* name) {
  return test::readFile(QString::fromUtf8(test::location("KELVANE_SOURCE_DIR")) +
                        QStringLiteral("/ai/vector/tests/fixtures/") + QString::fromUtf8(name));
}

// A transparent vector result with its four files served; the EPS had to approximate two
// translucent areas.
AIImageInfo vectorResult(Desk& desk) {
  // The expiry lies after the tests' own present, so the addresses count as still valid.
  AIImageInfo image = desk.record("img 7", desk.address("v.png"), test::kNow + 600);
  desk.serve("v.png", test::encoded(test::picture(64, 64, false), "png"));
  image.kind = QStringLiteral("vector");
  image.format = QStringLiteral("png");
  image.status = QStringLiteral("ready");
  image.width = 64;
  image.height = 64;
  AIVectorInfo info;
  info.transparent = true;
  info.shapes = 12;
  // Serves a fixture under a short name and returns the record for it. The size is taken from the
  // same bytes, so the dialogue shows the true one, and the neutral content type says nothing
  // about the format.
  const auto file = [&](const char* served, const char* name) {
    const QByteArray bytes = fixture(name);
    desk.serve(served, bytes, "application/octet-stream");
    AIVectorFile made;
    made.url = desk.address(served);
    made.bytes = bytes.size();
    return made;
  };
  info.formats.svg = file("v.svg", "drawing.svg");
  info.formats.pdf = file("v.pdf", "drawing_14.pdf");
  info.formats.eps = file("v.eps", "drawing.eps");
  // Set after the record is made, which leaves the field empty. The other three files stay without
  // it, so no approximation is reported for them.
  info.formats.eps->approx = AIVectorApprox{.translucent = 2, .blur = 0};
  info.formats.ai = file("v.ai", "drawing.ai");
  image.vector = info;
  return image;
}

// Runs three dialogues over one result: SVG saved with Return, PDF saved with the button, and one
// left with Escape. Between them it follows the stored format, which changes with a finished save
// and not with a choice.
TEST(AIVectorSaveDialogX11, AResultIsSavedAsSVGAndAsPDFWithTheKeysAndThePointer) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool", "xmllint", "cmp");
  for (const ui::ColorScheme scheme : kSchemes) {
    SCOPED_TRACE(suffix(scheme).toStdString());
    Desk desk(scheme);
    std::vector<QString> announced;
    // Done before open(), because the page is tied to the model it is given. The live cache lets
    // the files be fetched, and the list catches the announcements.
    desk.remake([&](AIImageViewModel::Parts& parts) {
      parts.cache = &desk.liveCache;
      parts.announce = [&](const QString& text) { announced.push_back(text); };
    });
    // Desk does not clear this key. Without this line the second scheme would start on the pdf
    // stored at the end of the first instead of on svg.
    Preferences::standard().remove(QString::fromLatin1(kVectorFormatPreference));
    ASSERT_TRUE(desk.open());
    const AIImageInfo image = vectorResult(desk);
    AIVectorSaveDialog* dialog = desk.presentVector(image);
    ASSERT_TRUE(dialog);
    ASSERT_EQ(dialog->formatControl()->count(), 4);
    QStringList titles;
    for (int i = 0; i < 4; ++i) titles << dialog->formatControl()->segment(i)->content().label;
    EXPECT_EQ(titles, (QStringList{"SVG", "PDF", "EPS", "AI"}));
    EXPECT_TRUE(dialog->thumbnail()->checkerboard()) << "a transparent result";
    EXPECT_EQ(dialog->dialog()->format(), AIVectorFormat::svg);
    // The size comes from the result's record, so it is there at once, with nothing fetched or
    // computed.
    EXPECT_EQ(dialog->sizeTexts(), (QStringList{ui::formatKilobytes(image.vector->formats.svg->bytes),
                                                test::text("desktop.aiimage.vector.save.size")}));
    EXPECT_FALSE(dialog->noteText());
    EXPECT_TRUE(dialog->nameLabel()->fullText().startsWith(QLatin1String("Kelvane_AI_Vector_")));
    EXPECT_TRUE(dialog->nameLabel()->fullText().endsWith(QLatin1String(".svg")));
    EXPECT_TRUE(desk.shoot("vector-svg", scheme));

    // EPS had to approximate: the note shows; SVG hides it again.
    ASSERT_TRUE(clickOn(dialog->formatControl()->segment(2)));
    ASSERT_TRUE(test::waitUntil([&] { return dialog->dialog()->format() == AIVectorFormat::eps; }, kWait));
    ASSERT_TRUE(dialog->noteText());
    // The dialogue's note must be the text made from the format and the approximation of this very
    // file, two translucent areas and no blur.
    EXPECT_EQ(*dialog->noteText(), vectorSaveNotes(AIVectorFormat::eps, image.vector->formats.eps->approx)->resolved());
    EXPECT_TRUE(desk.shoot("vector-eps-note", scheme));
    ASSERT_TRUE(clickOn(dialog->formatControl()->segment(0)));
    ASSERT_TRUE(test::waitUntil([&] { return dialog->dialog()->format() == AIVectorFormat::svg; }, kWait));
    EXPECT_FALSE(dialog->noteText());
    EXPECT_FALSE(loadVectorFormatPreference(Preferences::standard())) << "choosing stores nothing";

    // Return downloads the SVG: the card, the sheet closed, the drawing well-formed.
    ASSERT_TRUE(press("Return"));
    ASSERT_TRUE(test::waitUntil([&] { return desk.cards.size() == 1; }, kWait));
    EXPECT_FALSE(desk.model->published().modal);
    const Card svg = desk.cards[0];
    EXPECT_TRUE(svg.file.endsWith(QLatin1String(".svg")));
    // The size is read from the disk and not from the record, because an SVG is written in its
    // sanitised form and can differ in length from the served one.
    EXPECT_EQ(svg.outcome, ScreenshotSaveOutcome::vector(static_cast<std::uint64_t>(QFileInfo(svg.path).size())));
    // With --noout xmllint only parses, and exit code 0 means that the sanitised drawing is still
    // well-formed.
    EXPECT_EQ(test::run(QStringLiteral("xmllint"), {QStringLiteral("--noout"), svg.path}).exitCode, 0);
    EXPECT_EQ(loadVectorFormatPreference(Preferences::standard()), AIVectorFormat::svg);
    // The whole list is compared, so a second announcement for the same save would fail here too.
    EXPECT_EQ(announced, std::vector<QString>{vectorSavedMessage(svg.file, QFileInfo(svg.path).size())});

    // Opened again on the stored svg; PDF chosen and Download clicked: the service's bytes.
    dialog = desk.presentVector(image);
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(clickOn(dialog->formatControl()->segment(1)));
    ASSERT_TRUE(test::waitUntil([&] { return dialog->dialog()->format() == AIVectorFormat::pdf; }, kWait));
    EXPECT_TRUE(desk.shoot("vector-pdf", scheme));
    ASSERT_TRUE(clickOn(dialog->downloadButton()));
    ASSERT_TRUE(test::waitUntil([&] { return desk.cards.size() == 2; }, kWait));
    QTemporaryDir scratch;
    const QString original = scratch.filePath(QStringLiteral("drawing.pdf"));
    ASSERT_TRUE(test::writeFile(original, fixture("drawing_14.pdf")));
    // Exit code 0 from cmp means that the files are identical: unlike the SVG, a PDF is written
    // just as it was served.
    EXPECT_EQ(test::run(QStringLiteral("cmp"), {desk.cards[1].path, original}).exitCode, 0);
    EXPECT_EQ(loadVectorFormatPreference(Preferences::standard()), AIVectorFormat::pdf);

    // Escape closes without saving.
    dialog = desk.presentVector(image);
    ASSERT_TRUE(dialog);
    // The new dialogue starts on pdf, the format of the last successful save.
    EXPECT_EQ(dialog->dialog()->format(), AIVectorFormat::pdf);
    ASSERT_TRUE(press("Escape"));
    ASSERT_TRUE(test::waitUntil([&] { return !desk.model->published().modal; }, kWait));
    EXPECT_EQ(desk.cards.size(), 2u);
  }
}

// Offline, a format can be saved only if its file is in the cache, so the button must follow the
// chosen format and not just the connection.
TEST(AIVectorSaveDialogX11, OfflineOnlyTheCachedFormatCanBeDownloaded) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  for (const ui::ColorScheme scheme : kSchemes) {
    SCOPED_TRACE(suffix(scheme).toStdString());
    Desk desk(scheme);
    ASSERT_TRUE(desk.open());
    const AIImageInfo image = vectorResult(desk);
    // The SVG is in the cache; then the service cannot be reached.
    ASSERT_TRUE(test::finish(desk.liveCache.load(image.vector->formats.svg->url, image.expiresAt, std::nullopt)));
    // The order matters: the SVG had to be loaded into the cache while the service still answered.
    Preferences::standard().setString(QStringLiteral("ai.kelvane.apiBaseURL.v1"), QStringLiteral("http://127.0.0.1:9"));
    // Changing the setting does not make the store offline; it learns that from a request that
    // fails, and this one is sent for that purpose.
    test::finish(desk.model->store().loadSessions(std::nullopt));
    ASSERT_TRUE(desk.model->store().isOffline());

    AIVectorSaveDialog* dialog = desk.presentVector(image);
    ASSERT_TRUE(dialog);
    // The set of cached formats reaches the model after the dialogue is up, so it is waited for.
    // It must hold svg and nothing else.
    ASSERT_TRUE(test::waitUntil([&] { return dialog->dialog()->cached() == std::set{AIVectorFormat::svg}; }, kWait));
    EXPECT_FALSE(dialog->offlineShown());
    EXPECT_FALSE(dialog->downloadButton()->inputs().disabled);
    ASSERT_TRUE(clickOn(dialog->formatControl()->segment(1)));
    ASSERT_TRUE(test::waitUntil([&] { return dialog->dialog()->format() == AIVectorFormat::pdf; }, kWait));
    EXPECT_TRUE(dialog->offlineShown());
    // The reason takes the place of the size text, so the list has one entry.
    EXPECT_EQ(dialog->sizeTexts(), QStringList{test::text("desktop.aiimage.vector.save.offlineUncached")});
    EXPECT_TRUE(dialog->downloadButton()->inputs().disabled);
    ASSERT_TRUE(press("Return"));
    QTest::qWait(200);
    EXPECT_TRUE(desk.model->published().modal) << "Return does nothing while Download is off";
    EXPECT_TRUE(desk.shoot("vector-offline", scheme));
    // The cached SVG still saves offline.
    ASSERT_TRUE(clickOn(dialog->formatControl()->segment(0)));
    // The button is waited for before Return is sent, because the key does nothing while Download
    // is off.
    ASSERT_TRUE(test::waitUntil([&] { return !dialog->downloadButton()->inputs().disabled; }, kWait));
    ASSERT_TRUE(press("Return"));
    ASSERT_TRUE(test::waitUntil([&] { return desk.cards.size() == 1; }, kWait));
    EXPECT_TRUE(desk.cards[0].file.endsWith(QLatin1String(".svg")));
  }
}

}  // namespace
}  // namespace kelvane
