// The composer's references on a real desktop (scripts/x11-session) in the debug window over the
// view model, against the fake cloud image service: a PNG put on the clipboard with xclip and
// pasted with Ctrl+V becomes a thumbnail that goes from preparing to ready while the fake service
// holds the upload; a large photo pasted as a file gives the too-large toast with the limit in MiB;
// six photos dragged from another window onto the composer keep four with the trimmed toast; the
// add button opens the window-modal picker, where two photos chosen become references. Screenshots
// in build/screenshots/ai/composer-state/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "ai_composer_debug_window.h"
#include "ai_page_fixture.h"
#include "desktop_testing.h"
#include "fake_ai_api.h"
#include "file_dialog_testing.h"
#include "file_drag_source.h"
#include "l10n.h"
#include "preferences.h"
#include "qt_translations.h"
#include "test_requirements.h"
#include "user_folders.h"

namespace kelvane {
namespace {

using test::waitUntil;

// Registered at namespace scope, so the environment exists before any test runs. It has to be a
// full QApplication, since the tests build widgets and a QCoreApplication cannot carry them.
const bool kApplication =
    test::addApplicationEnvironment<QApplication>("kelvane-ai-composer-state-x11-test", [] { test::programHome(); });

constexpr int kLongWait = 300000;  // only a hang ends here

// Pending events are handled first and repaint() then draws at once, where update() would only
// queue the painting, so the picture shows the state the test has just checked. A failed save
// marks the test as failed but lets it run on.
void shot(QWidget* window, const QString& name) {
  QCoreApplication::processEvents();
  window->repaint();
  EXPECT_TRUE(test::saveWindowScreenshot(window, QStringLiteral("ai/composer-state"), name));
}

// Blocks until the tool exits. A tool that cannot be started or that crashes gives a negative
// code, so it counts as false just like a non-zero exit.
bool convert(const QStringList& arguments) { return QProcess::execute(QStringLiteral("convert"), arguments) == 0; }

// With --sync xdotool returns only after the pointer has moved, so a button press sent next lands
// at the new place. Qt's global coordinates go to X unchanged, which presumes a scale factor of 1.
bool moveTo(QPoint global) {
  return test::xdotool({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())});
}

// Photos of `count` colours, `name`1.png and on, in `folder`.
QStringList photos(const QString& folder, int count) {
  QStringList made;
  for (int i = 1; i <= count; ++i) {
    const QString path = QDir(folder).filePath(QStringLiteral("photo%1.png").arg(i));
    // The index wraps after six colours: photo 1 takes colour 0, photo 6 colour 5 and a photo 7
    // would take colour 0 again, so any count is in range.
    static const char* const colours[] = {"#E0453A", "#F5A23D", "#3DBA6A", "#3D86F5", "#8E5BE8", "#30B7C2"};
    // One failed conversion gives an empty list even if earlier files were written, so callers
    // need to check only the size.
    if (!convert({QStringLiteral("-size"), QStringLiteral("320x240"),
                  QStringLiteral("gradient:%1-white").arg(QLatin1String(colours[(i - 1) % 6])), path}))
      return {};
    made << path;
  }
  return made;
}

// The base is built before the members, so the model is there when the window is made from it. On
// the way out the window goes first and the model after it.
struct Desktop : test::LivePage {
  std::unique_ptr<AIComposerDebugWindow> window;
  // A fatal gtest assertion cannot be used in a constructor, so the outcome is kept here and each
  // test asserts it before doing anything else.
  bool shown = false;

  Desktop() {
    window = std::make_unique<AIComposerDebugWindow>(*model);
    window->show();
    window->activateWindow();
    // The order matters: the window must be on screen before it can become active, and active
    // before the click into the input counts. Keys from xdotool go to whatever holds the X focus,
    // so a test that went on without this could type into another window.
    shown = QTest::qWaitForWindowExposed(window.get(), 60000) &&
            waitUntil([&] { return window->isActiveWindow(); }, 60000) && focusInput();
  }
  // Uses a real click in the middle of the input instead of setFocus(), and reports true only once
  // Qt says the input has the focus.
  bool focusInput() {
    AIInputTextView* input = window->input();
    const QPoint at = input->mapToGlobal(input->rect().center());
    return test::xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click", "1"}) &&
           waitUntil([&] { return input->hasFocus(); }, 60000);
  }
  // The state of a thumbnail is read from its label's object name. The size is compared first
  // because all_of is true for an empty list, which would otherwise pass before any thumbnail had
  // appeared.
  bool labelsIn(const char* state, std::size_t count) const {
    const auto labels = window->referenceLabels();
    return labels.size() == count &&
           std::ranges::all_of(labels, [&](QLabel* label) { return label->objectName() == QLatin1String(state); });
  }
};

TEST(AIComposerStateX11, APastedPhotoIsPreparedUploadedAndShownReady) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool", "xclip", "convert");
  Desktop d;
  ASSERT_TRUE(d.shown);
  QTemporaryDir dir;
  const QString photo = dir.filePath(QStringLiteral("photo.png"));
  ASSERT_TRUE(
      convert({QStringLiteral("-size"), QStringLiteral("800x600"), QStringLiteral("gradient:#3D86F5-#F5A23D"), photo}));
  // Offers the picture's own data as image/png, with no file behind it, unlike the large photo
  // below, which is pasted as a file address. xclip leaves a background process that keeps serving
  // the clipboard, so the call can return before the paste.
  ASSERT_EQ(QProcess::execute(QStringLiteral("xclip"),
                              {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                               QStringLiteral("image/png"), QStringLiteral("-i"), photo}),
            0);
  // The upload waits until the test has seen the reference preparing or uploading.
  std::atomic<bool> release = false;
  // The handler spins until the flag is set, and the test sets it only after looking at the
  // thumbnail. It therefore relies on running on another thread than the test's; on the same one,
  // neither would ever go on.
  d.api.force("POST", "/api/ai/uploads", [&](const test::FakeRequest&) {
    while (!release) std::this_thread::yield();
    test::FakeResponse reply;
    reply.body = R"({"upload_id":"up_pasted","width":800,"height":600,"bytes":1,"mime":"image/jpeg"})";
    return reply;
  });
  ASSERT_TRUE(test::xdotool({"key", "--clearmodifiers", "ctrl+v"}));
  ASSERT_TRUE(waitUntil([&] { return d.window->referenceLabels().size() == 1; }, kLongWait));
  // Only "not ready" is certain here: the reference may be preparing or already uploading, but the
  // held reply keeps it from being finished.
  EXPECT_NE(d.window->referenceLabels()[0]->objectName(), QStringLiteral("ready"));
  shot(d.window.get(), QStringLiteral("x11-paste-preparing"));
  release = true;
  ASSERT_TRUE(waitUntil([&] { return d.labelsIn("ready", 1); }, kLongWait));
  EXPECT_FALSE(d.window->referenceLabels()[0]->pixmap().isNull());
  // The id comes from the forced reply above, so this shows that the service's answer has reached
  // the draft, not merely that the label changed.
  EXPECT_EQ(d.model->published().composer.refs[0].input, (AIRefInput{AIRefKind::upload, QStringLiteral("up_pasted")}));
  EXPECT_TRUE(d.window->input()->toPlainText().isEmpty()) << "the picture is not pasted as text";
  shot(d.window.get(), QStringLiteral("x11-paste-ready"));
}

TEST(AIComposerStateX11, TheSlashMenuPicksATemplateAndTheButtonShowsItsCost) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  Desktop d;
  ASSERT_TRUE(d.shown);
  d.configure(test::configWithPrices({{"standard", 10}}, 3));
  // 50 points cover the fixed price of 10, so the button offers to generate; with too few points
  // its title would be the one for missing funds.
  d.fillWallet(AIBalance{50, 0, {}, std::nullopt}, std::nullopt);
  // Two templates are the least that lets Down move the selection: from row 0 to row 1, which is
  // the template with id 2.
  d.model->publish([](AIImageViewModel::Published& state) {
    AITemplate poster = test::templateOf(1, QStringLiteral("image"));
    poster.name = QStringLiteral("海报设计");
    AITemplate photo = test::templateOf(2, QStringLiteral("image"));
    photo.name = QStringLiteral("证件照");
    state.catalog = AICatalog{QStringLiteral("v1"), {poster, photo}, {}};
  });
  ASSERT_TRUE(test::xdotool({"type", "--delay", "30", "/"}));
  ASSERT_TRUE(waitUntil([&] { return d.window->slashMenu()->isVisible(); }, kLongWait));
  ASSERT_TRUE(test::xdotool({"key", "--clearmodifiers", "Down"}));
  ASSERT_TRUE(waitUntil([&] { return d.model->published().slashIndex == 1; }, kLongWait));
  shot(d.window.get(), QStringLiteral("x11-slash-menu"));
  ASSERT_TRUE(test::xdotool({"key", "--clearmodifiers", "Return"}));
  ASSERT_TRUE(waitUntil([&] { return d.model->published().composer.templateId == 2; }, kLongWait));
  // Choosing removes the typed slash from the input, and without a query the menu has nothing to
  // stay open for.
  EXPECT_FALSE(d.window->slashMenu()->isVisible());
  EXPECT_TRUE(d.window->input()->toPlainText().isEmpty());
  const AISendButtonModel button = d.window->sendButton()->inputs().model;
  EXPECT_EQ(button.title, l10n::localizedString(QStringLiteral("desktop.aiimage.composer.generate")));
  EXPECT_EQ(button.estimateNote, l10n::localizedString(QStringLiteral("desktop.aiimage.composer.estFixed"), {"10"}));
  // The label under test and the button's note must show the same estimate, so they are compared
  // with each other as well as with the text.
  EXPECT_EQ(d.window->estimate()->text(), button.estimateNote);
  shot(d.window.get(), QStringLiteral("x11-template-cost"));
}

TEST(AIComposerStateX11, ALargePhotoShowsTheTooLargeToastWithTheLimit) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool", "xclip", "convert");
  Desktop d;
  ASSERT_TRUE(d.shown);
  AIConfig config;
  // The fourth value is the byte limit: 2 * 1048576 is 2097152 bytes, which the toast below has to
  // show as "2".
  config.limits = AILimits{4, 4, 1000, 2 * 1048576, 2048};
  d.configure(config);
  QTemporaryDir dir;
  const QString photo = dir.filePath(QStringLiteral("large.jpg"));
  // Random noise hardly compresses, so 3500x3500 pixels at quality 97 make a file of many
  // megabytes. A plain white picture of that size would shrink far below the limit and the toast
  // would not come.
  ASSERT_TRUE(convert({QStringLiteral("-size"), QStringLiteral("3500x3500"), QStringLiteral("xc:white"),
                       QStringLiteral("+noise"), QStringLiteral("Random"), QStringLiteral("-quality"),
                       QStringLiteral("97"), photo}));
  EXPECT_GT(QFileInfo(photo).size(), 25'000'000);
  // The text/uri-list format wants percent-encoded addresses, each line ended by CR and LF.
  const QByteArray uriList = QUrl::fromLocalFile(photo).toEncoded() + "\r\n";
  QProcess clip;
  clip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                                       QStringLiteral("text/uri-list"), QStringLiteral("-i")});
  clip.write(uriList);
  // xclip reads its standard input to the end. Without closing the channel it would go on waiting
  // for data, and the wait below, which has no time limit, would not return.
  clip.closeWriteChannel();
  ASSERT_TRUE(clip.waitForFinished(-1));
  ASSERT_TRUE(test::xdotool({"key", "--clearmodifiers", "ctrl+v"}));
  const QString expected = l10n::localizedString(QStringLiteral("desktop.aiimage.toast.tooLarge"),
                                                 {QStringLiteral("large.jpg"), QStringLiteral("2")});
  ASSERT_TRUE(waitUntil([&] { return d.window->toast()->text() == expected; }, kLongWait))
      << d.window->toast()->text().toStdString();
  EXPECT_TRUE(d.window->referenceLabels().empty());
  // The file is turned down before anything is sent, so the fake service must have seen no upload.
  EXPECT_TRUE(d.api.uploads().empty());
  shot(d.window.get(), QStringLiteral("x11-too-large"));
}

TEST(AIComposerStateX11, SixPhotosDraggedOntoTheComposerKeepFourWithTheTrimmedToast) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool", "convert");
  Desktop d;
  ASSERT_TRUE(d.shown);
  QTemporaryDir dir;
  const QStringList files = photos(dir.path(), 6);
  ASSERT_EQ(files.size(), 6);
  test::FileDragSource source(files);
  source.setWindowTitle(QStringLiteral("drag source"));
  const QRect frame = d.window->frameGeometry();
  // Placed 40 pixels below the composer's frame, so that neither window covers the point where the
  // drag starts or the one where it ends.
  source.setGeometry(frame.left(), frame.bottom() + 40, 200, 120);
  source.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&source, 60000));
  // The drag runs its own event loop from the press: the pointer is moved onto the composer from
  // inside it, and released once the composer takes the drag.
  bool entered = false;
  bool released = false;
  source.whileDragging = [&] {
    // Above the input, where the thumbnails go: the window's own drop target.
    const QPoint target = d.window->mapToGlobal(QPoint(d.window->width() / 2, 12));
    const QPoint from = source.mapToGlobal(source.rect().center());
    // Moves in tenths of the way so that the drag sees a series of motions instead of one jump.
    // Step 10 is exactly the target; the earlier steps wait only briefly because the pointer may
    // still be outside the window, and the loop stops as soon as the drag is taken.
    for (int i = 1; i <= 10 && !entered; ++i) {
      moveTo(from + (target - from) * i / 10);
      entered = waitUntil([&] { return d.window->dragEntered(); }, i == 10 ? 60000 : 100);
    }
    // The button is let go even if the composer never took the drag. Otherwise the drag would stay
    // open and the test would hang instead of failing on the check of `entered`.
    released = test::xdotool({"mouseup", "1"});
  };
  ASSERT_TRUE(moveTo(source.mapToGlobal(source.rect().center())));
  ASSERT_TRUE(test::xdotool({"mousedown", "1"}));
  ASSERT_TRUE(waitUntil([&] { return released; }, kLongWait));
  ASSERT_TRUE(entered) << "the drag never reached the composer";
  ASSERT_TRUE(waitUntil([&] { return d.window->referenceLabels().size() == 4; }, kLongWait));
  const QString trimmed = l10n::localizedString(QStringLiteral("desktop.aiimage.toast.refsTrimmed"),
                                                {QStringLiteral("4"), QStringLiteral("4")});
  EXPECT_EQ(d.window->toast()->text(), trimmed);
  ASSERT_TRUE(waitUntil([&] { return d.labelsIn("ready", 4); }, kLongWait));
  std::vector<QString> names;
  for (const AIComposerRef& ref : d.model->published().composer.refs) names.push_back(ref.name);
  // The first four in the order of the drag are kept, not just any four, and the two left out must
  // not have been uploaded either.
  EXPECT_EQ(names, (std::vector<QString>{"photo1.png", "photo2.png", "photo3.png", "photo4.png"}));
  EXPECT_EQ(d.api.uploads().size(), 4U);
  source.hide();
  shot(d.window.get(), QStringLiteral("x11-drag-six-keeps-four"));
}

TEST(AIComposerStateX11, TheAddButtonOpensThePickerAndTheChosenPhotosBecomeReferences) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool", "convert");
  Desktop d;
  ASSERT_TRUE(d.shown);
  // Qt's own texts of the dialog in Chinese, as the program installs them at launch.
  ASSERT_TRUE(l10n::installQtTranslations());
  // The photos go into the user's pictures folder because the picker is expected to open there, so
  // bare file names are enough to choose them.
  const QString pictures = user_folders::pictures();
  ASSERT_TRUE(QDir().mkpath(pictures));
  ASSERT_EQ(photos(pictures, 2).size(), 2);
  test::FileDialogSeen seen;
  bool windowModal = false;
  // Has to be set up before the click that opens the dialog. The dialog's properties are recorded
  // while it is open and checked after it has closed.
  test::whenFileDialogShows(
      &seen, QStringLiteral("ai/composer-state"), QStringLiteral("x11-picker"), [&](QFileDialog* dialog) {
        windowModal = dialog->windowModality() == Qt::WindowModal && dialog->fileMode() == QFileDialog::ExistingFiles;
        // Qt's own dialog takes several files as quoted names separated by spaces in its name
        // field, and Return accepts them.
        test::xdotool({"type", "--delay", "15", R"("photo1.png" "photo2.png")"});
        test::xdotool({"key", "Return"});
      });
  QPushButton* add = d.window->addButton();
  ASSERT_TRUE(moveTo(add->mapToGlobal(add->rect().center())));
  ASSERT_TRUE(test::xdotool({"click", "1"}));
  ASSERT_TRUE(waitUntil([&] { return d.labelsIn("ready", 2); }, kLongWait));
  EXPECT_TRUE(seen.shown);
  EXPECT_TRUE(seen.qtsOwn);
  EXPECT_TRUE(windowModal) << "one window-modal dialog for several files";
  EXPECT_EQ(seen.folder, QDir(pictures).absolutePath());
  EXPECT_EQ(seen.accept, l10n::localizedString(QStringLiteral("desktop.aiimage.composer.pickPrompt")));
  EXPECT_TRUE(seen.english.isEmpty()) << seen.english.join(QStringLiteral(", ")).toStdString();
  EXPECT_EQ(d.api.uploads().size(), 2U);
  shot(d.window.get(), QStringLiteral("x11-picker-chosen"));
}

}  // namespace
}  // namespace kelvane
