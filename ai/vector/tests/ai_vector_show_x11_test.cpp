// The vectorisation mode on a real desktop (scripts/x11-session) in its debug window over the view
// model, against the fake cloud image service with the live client, driven with xdotool: the vector
// template chosen and a picture dragged in from another window (preparing, uploading, then the
// verdict badge); a picture the service marks as a photo, whose send asks for the confirmation with
// its points, which Escape leaves and whose "choose another" replaces it through the picker; two
// pictures brought in before choosing the template (the one-picture notice) and the background
// option "remove" chosen; a redo of a finished vectorisation, which fills the composer and sends
// nothing until the user presses send.
// Screenshots in build/screenshots/ai/vector-mode/.
#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <future>

#include "../../session/tests/ai_page_fixture.h"
#include "ai_composer_debug_window.h"
#include "ai_controls.h"
#include "ai_vector_debug_window.h"
#include "ai_vector_flow.h"
#include "ai_wrapped_text.h"
#include "desktop_testing.h"
#include "file_dialog_testing.h"
#include "file_drag_source.h"
#include "l10n.h"
#include "test_requirements.h"
#include "user_folders.h"

namespace kelvane {
namespace {

// The registration runs while this constant is initialised, before a test body can start, because
// the widgets created below need a QApplication.
const bool kApplication =
    test::addApplicationEnvironment<QApplication>("kelvane-ai-vector-mode-test", [] { test::programHome(); });

constexpr int kWait = 60000;       // only a hang ends here: every wait ends on its event
constexpr int kLongWait = 300000;  // preparing a large picture under the sanitizers

// The expected wording is looked up by key, so the assertions follow the string tables and not a
// literal text. Arguments fill the placeholders, as the points "12" do in the photo dialog.
QString text(const char* key, const QStringList& arguments = {}) {
  return l10n::localizedString(QString::fromLatin1(key), arguments);
}

// With --sync xdotool returns once the pointer has moved, so a press sent next lands at the new
// place. Qt's global coordinates are passed on unscaled, which matches X pixels at a device pixel
// ratio of 1.
bool moveTo(QPoint global) {
  return test::xdotool({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())});
}
// A widget made by the window's last change gets its place when the layout runs: that is waited
// for before the pointer goes there.
bool click(QWidget* widget) {
  // The walk starts at the parent because a widget is placed by the layouts above it, not by its
  // own.
  for (QWidget* up = widget->parentWidget(); up; up = up->parentWidget())
    if (up->layout()) up->layout()->activate();
  // isVisible() stays true for a widget that is clipped away completely; the non-empty visible
  // region rules that case out before the pointer is sent there.
  if (!test::waitUntil([&] { return widget->isVisible() && !widget->visibleRegion().isEmpty(); }, kWait)) return false;
  return moveTo(widget->mapToGlobal(widget->rect().center())) && test::xdotool({"click", "1"});
}
// The key goes to whatever holds the keyboard focus, so a caller has to wait for the focus first.
// Modifiers still held are lifted for the stroke.
bool key(const QString& keys) { return test::xdotool({"key", "--clearmodifiers", keys}); }

// ImageMagick takes the output path last and picks the format from its extension. The result is
// empty when convert cannot start, crashes or exits with an error.
QString picture(const QString& folder, const QString& name, const QStringList& arguments) {
  const QString path = QDir(folder).filePath(name);
  if (QProcess::execute(QStringLiteral("convert"), arguments + QStringList{path}) != 0) return {};
  return path;
}

// The tests rely on these values: id 5 is what chooseVector() waits for, and the option order
// makes "keep" row 0 and "remove" row 1 of the background list.
AITemplate vectorTemplate() {
  AITemplate made = test::templateOf(5, QStringLiteral("vector"));
  made.name = QStringLiteral("转矢量");
  made.maxRefs = 1;
  AITemplateVariable background;
  background.key = QStringLiteral("background");
  background.type = QStringLiteral("enum");
  background.label = QStringLiteral("背景");
  background.options = std::vector<AIVariableOption>{{QStringLiteral("keep"), QStringLiteral("保留背景")},
                                                    {QStringLiteral("remove"), QStringLiteral("去除背景")}};
  // This is why row 0 is expected to be checked before the test touches the list.
  background.defaultValue = QStringLiteral("keep");
  made.variables = {background};
  return made;
}

test::FakeResponse reply(int status, std::string body) {
  test::FakeResponse made;
  made.status = status;
  made.body = std::move(body);
  return made;
}

// The window is given a reference to the model and is a member here, so it is destroyed before the
// LivePage base. The temporary folder is declared before the window and therefore goes after it.
struct Desktop : test::LivePage {
  QTemporaryDir folder;
  std::unique_ptr<AIVectorDebugWindow> window;
  bool shown = false;

  // Catalogue, configuration and wallet are filled before the window is built, so it opens on a
  // complete state. A constructor cannot hold a fatal gtest assertion, so the outcome is kept in
  // shown and each test asserts it first.
  Desktop() {
    AITemplate poster = test::templateOf(1, QStringLiteral("image"));
    poster.name = QStringLiteral("海报");
    model->publish([&](AIImageViewModel::Published& state) {
      // The order matters: the vector template is at index 1, where chooseVector() takes its chip.
      state.catalog = AICatalog{QStringLiteral("v1"), {poster, vectorTemplate()}, {}};
    });
    AIConfig config;
    config.enabled = true;
    config.gate = AIGate{};
    config.gate->state = QStringLiteral("ready");
    // These 12 points are the number the photo confirmation is expected to name.
    config.featurePoints = AIFeaturePoints{12};
    configure(config);
    AIBalance balance;
    balance.available = 100;
    fillWallet(balance, AIPrices{2, 4, 8, 1, std::nullopt});
    window = std::make_unique<AIVectorDebugWindow>(*model);
    window->show();
    window->activateWindow();
    // Being exposed is not enough: key strokes from xdotool reach the active window, so activation
    // is waited for as well.
    shown = QTest::qWaitForWindowExposed(window.get(), kWait) &&
            test::waitUntil([&] { return window->isActiveWindow(); }, kWait);
  }
  // Read afresh on each call, so the waits below see changes. Whatever has to outlast a change
  // must be copied out, as photoId is.
  const std::vector<AIComposerRef>& refs() const { return model->published().composer.refs; }
  void shot(const QString& name) {
    // Pending events are delivered and the window painted at once, so the image shows the state
    // just asserted. A failed save marks the test as failed but lets it run on.
    QCoreApplication::processEvents();
    window->repaint();
    EXPECT_TRUE(test::saveWindowScreenshot(window.get(), QStringLiteral("ai/vector-mode"), name));
  }
  bool chooseVector() {
    QPushButton* chip = window->templateChips().at(1);
    return click(chip) && test::waitUntil([&] { return model->published().composer.templateId == 5; }, kWait);
  }
  // Drags the files from a window below onto the composer and lets go there.
  bool drag(const QStringList& files) {
    test::FileDragSource source(files);
    source.setWindowTitle(QStringLiteral("drag source"));
    const QRect frame = window->frameGeometry();
    // The source stands 40 pixels under the window, with its top capped at 900: a frame bottom of
    // 700 gives 740, while 880 would give 920 and becomes 900.
    source.setGeometry(frame.left(), std::min(frame.bottom() + 40, 900), 200, 100);
    source.show();
    if (!QTest::qWaitForWindowExposed(&source, kWait)) return false;
    AIComposerDebugWindow* composer = window->composer();
    bool entered = false, released = false;
    // The rest of the gesture is driven from this callback, while the drag is running. It captures
    // locals by reference, which holds because source is a local of the same function.
    source.whileDragging = [&] {
      // The drop point is the horizontal middle of the composer, 12 pixels below its top edge.
      const QPoint target = composer->mapToGlobal(QPoint(composer->width() / 2, 12));
      const QPoint from = source.mapToGlobal(source.rect().center());
      // The pointer goes in tenths of the way and stops once the composer has seen the drag enter.
      // With a distance of 300 pixels, step 3 is 90 pixels along. Steps 1 to 9 wait up to 100 ms
      // for the entry, the last one up to kWait.
      for (int i = 1; i <= 10 && !entered; ++i) {
        moveTo(from + (target - from) * i / 10);
        entered = test::waitUntil([&] { return composer->dragEntered(); }, i == 10 ? kWait : 100);
      }
      // The button is released even when the composer was never entered; otherwise the drag would
      // go on and the wait below would run to its limit.
      released = test::xdotool({"mouseup", "1"});
    };
    if (!moveTo(source.mapToGlobal(source.rect().center())) || !test::xdotool({"mousedown", "1"})) return false;
    // A release alone does not count: without the entry the files were let go somewhere else, and
    // the result is false.
    const bool done = test::waitUntil([&] { return released; }, kLongWait) && entered;
    source.hide();
    return done;
  }
  // A hidden badge reads as empty text, so comparing this with a verdict also proves that the
  // badge is showing.
  QString badgeText() const {
    return window->badge()->isVisible() && window->badge()->labelView() ? window->badge()->labelView()->text()
                                                                          : QString();
  }
  std::size_t requests(const std::string& path) const {
    std::size_t count = 0;
    // A comparison adds 1 or 0. The match is exact, so a path with something appended is not
    // counted.
    for (const auto& seen : server.paths()) count += seen == path;
    return count;
  }
};

TEST(AIVectorModeX11, ADraggedPictureIsPreparedUploadedAndJudged) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool", "convert");
  Desktop d;
  ASSERT_TRUE(d.shown);
  // Random pixels take a while to prepare and do not compress.
  const QString large = picture(d.folder.path(), QStringLiteral("large.png"),
                                {QStringLiteral("-size"), QStringLiteral("3000x2000"), QStringLiteral("xc:"),
                                 QStringLiteral("+noise"), QStringLiteral("Random")});
  ASSERT_FALSE(large.isEmpty());
  // The service holds the upload until the test has seen it waiting.
  std::promise<void> answer;
  // A shared_future can be copied into the handler, which a plain future cannot. The promise is
  // declared after the desktop and so destroyed before it: if an assertion ends the test early,
  // the abandoned promise still wakes the handler, and the server is not torn down with a request
  // waiting.
  std::shared_future<void> answered = answer.get_future().share();
  // The wait blocks the thread that answers the request while the test goes on here. The reply's
  // size keeps the picture's proportions: 2000 * 2048 / 3000 is 1365.
  d.api.forceNext("POST", "/api/ai/uploads", [answered](const test::FakeRequest&) {
    answered.wait();
    return reply(200, R"({"upload_id":"up_held","width":2048,"height":1365,"bytes":100,"mime":"image/png",
      "vector_check":{"class":"flat","action":"allow"}})");
  });
  // The template comes before the drag, so the badge is already in use while the picture is being
  // prepared.
  ASSERT_TRUE(d.chooseVector());
  ASSERT_TRUE(d.window->backgroundList());
  ASSERT_TRUE(d.drag({large}));
  ASSERT_EQ(d.refs().size(), 1u);
  const std::vector<QLabel*> labels = d.window->composer()->referenceLabels();
  ASSERT_EQ(labels.size(), 1u);
  // Seen while the picture is still being prepared on the pool.
  EXPECT_EQ(labels[0]->objectName(), QStringLiteral("preparing"));
  EXPECT_EQ(d.badgeText(), text("desktop.aiimage.vector.precheck.checking"));
  d.shot(QStringLiteral("x11-preparing"));
  // The labels are fetched again on each check, since the composer may have replaced them since
  // the first look. The object name carries the stage.
  ASSERT_TRUE(test::waitUntil([&] { return d.window->composer()->referenceLabels()[0]->objectName() == "uploading"; },
                              kLongWait));
  // This cannot race with the verdict: the reply is held until answer is set below.
  EXPECT_TRUE(d.window->badge()->spinning());
  d.shot(QStringLiteral("x11-uploading"));
  answer.set_value();
  ASSERT_TRUE(test::waitUntil([&] { return d.badgeText() == text("desktop.aiimage.vector.precheck.good"); }, kLongWait));
  EXPECT_EQ(d.window->composer()->referenceLabels()[0]->objectName(), QStringLiteral("ready"));
  // The reference now carries the id from the held reply, which shows that this answer was the one
  // used.
  EXPECT_EQ(d.refs()[0].input, (AIRefInput{AIRefKind::upload, QStringLiteral("up_held")}));
  // The badge fades in, so the screenshot waits for full opacity.
  ASSERT_TRUE(test::waitUntil([&] { return d.window->badge()->opacity() == 1.0; }, kWait));
  d.shot(QStringLiteral("x11-verdict"));
}

TEST(AIVectorModeX11, APhotoAsksForConfirmationWithItsPointsAndEscapeKeepsTheComposer) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool", "convert");
  Desktop d;
  ASSERT_TRUE(d.shown);
  // The verdict has to be in place before the drag, because the drop starts the upload that asks
  // for it.
  d.api.setVectorCheck("up_1", R"({"class":"photo","action":"confirm","reason":"photo"})");
  const QString photo = picture(d.folder.path(), QStringLiteral("photo.png"),
                                {QStringLiteral("-size"), QStringLiteral("320x240"), QStringLiteral("plasma:")});
  ASSERT_FALSE(photo.isEmpty());
  ASSERT_TRUE(d.chooseVector());
  ASSERT_TRUE(d.drag({photo}));
  ASSERT_TRUE(test::waitUntil(
      [&] { return d.badgeText() == text("desktop.aiimage.vector.precheck.photoConfirm"); }, kLongWait));
  // A copy, not a reference, so that the draft from before the send can be compared after Escape.
  const AIComposerDraft before = d.model->published().composer;
  ASSERT_TRUE(click(d.window->composer()->sendButton()));
  ASSERT_TRUE(test::waitUntil([&] { return d.window->confirmDialog() != nullptr; }, kWait));
  AIVectorConfirmDialog* dialog = d.window->confirmDialog();
  EXPECT_EQ(dialog->titleView()->text(), text("desktop.aiimage.vector.confirm.photo.title"));
  EXPECT_EQ(dialog->bodyView()->text(), text("desktop.aiimage.vector.confirm.photo.body", {"12"}));
  // Without the focus on the dialog, the Escape below could go to another widget and leave it
  // open.
  ASSERT_TRUE(test::waitUntil([&] { return dialog->isVisible() && dialog->hasFocus(); }, kWait));
  d.shot(QStringLiteral("x11-photo-confirm"));
  ASSERT_TRUE(key(QStringLiteral("Escape")));
  // The dialog pointer is not used beyond this point; the second round asks the window for its
  // dialog again.
  ASSERT_TRUE(test::waitUntil([&] { return d.window->confirmDialog() == nullptr; }, kWait));
  EXPECT_FALSE(d.model->published().modal);
  EXPECT_EQ(d.model->published().composer, before) << "Escape leaves the composer as it was";
  EXPECT_TRUE(d.api.turnBodies().empty());
  d.shot(QStringLiteral("x11-photo-cancelled"));

  // Asked again, "choose another" opens the picker, and the picture chosen there takes the
  // photo's place: a new upload with its own verdict, still nothing sent.
  const QString pictures = user_folders::pictures();
  // The name typed into the picker has no folder, so the file must lie in the folder the picker
  // opens on.
  ASSERT_TRUE(QDir().mkpath(pictures));
  ASSERT_FALSE(picture(pictures, QStringLiteral("flat.png"),
                       {QStringLiteral("-size"), QStringLiteral("320x240"), QStringLiteral("xc:#3D86F5")})
                   .isEmpty());
  ASSERT_TRUE(click(d.window->composer()->sendButton()));
  ASSERT_TRUE(test::waitUntil([&] { return d.window->confirmDialog() != nullptr; }, kWait));
  test::FileDialogSeen seen;
  bool single = false;
  // Armed before the click that opens the picker. The file mode is read inside the callback, while
  // the picker still exists.
  test::whenFileDialogShows(&seen, QStringLiteral("ai/vector-mode"), QStringLiteral("x11-choose-another-picker"),
                            [&](QFileDialog* picker) {
                              single = picker->fileMode() == QFileDialog::ExistingFile;
                              test::xdotool({"type", "--delay", "15", "flat.png"});
                              test::xdotool({"key", "Return"});
                            });
  // One reference stands in the composer before and after the exchange, so its id is what tells
  // the new picture from the photo.
  const QUuid photoId = d.refs()[0].id;
  ASSERT_TRUE(click(d.window->confirmDialog()->chooseAnotherButton()));
  ASSERT_TRUE(test::waitUntil(
      [&] {
        return d.refs().size() == 1 && d.refs()[0].id != photoId &&
               d.badgeText() == text("desktop.aiimage.vector.precheck.good");
      },
      kLongWait));
  EXPECT_TRUE(seen.shown);
  EXPECT_TRUE(single) << "a vectorisation takes one file";
  EXPECT_EQ(d.refs()[0].name, QStringLiteral("flat.png"));
  // One upload for the photo and one for its replacement.
  EXPECT_EQ(d.api.uploads().size(), 2u);
  EXPECT_FALSE(d.window->confirmDialog());
  EXPECT_TRUE(d.api.turnBodies().empty());
  d.shot(QStringLiteral("x11-chose-another"));
}

TEST(AIVectorModeX11, TwoPicturesShowTheOnePictureNoticeAndTheBackgroundCanBeRemoved) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool", "convert");
  Desktop d;
  ASSERT_TRUE(d.shown);
  QStringList two;
  // Skipping the first character drops the "#" from the file name: "#E0453A" is saved as
  // E0453A.png, while the gradient argument keeps the full colour.
  for (const char* colour : {"#E0453A", "#3D86F5"})
    two << picture(d.folder.path(), QStringLiteral("%1.png").arg(QString::fromLatin1(colour + 1)),
                   {QStringLiteral("-size"), QStringLiteral("320x240"),
                    QStringLiteral("gradient:%1-white").arg(QLatin1String(colour))});
  ASSERT_TRUE(d.drag(two));
  ASSERT_TRUE(test::waitUntil(
      [&] {
        // The size is checked first because all_of is true for an empty list, which would end the
        // wait before the drop had arrived.
        return d.refs().size() == 2 && std::ranges::all_of(d.refs(), [](const AIComposerRef& ref) {
                 return ref.status == AIComposerRef::Status::ready;
               });
      },
      kLongWait));
  // Two ready pictures alone bring no notice; it appears once the vector template is chosen.
  EXPECT_FALSE(d.window->banner()->isVisible());
  ASSERT_TRUE(d.chooseVector());
  ASSERT_TRUE(test::waitUntil([&] { return d.window->banner()->isVisible(); }, kWait));
  EXPECT_FALSE(d.window->badge()->isVisible()) << "the badge stands under one source only";
  ASSERT_TRUE(d.window->backgroundList());
  ASSERT_EQ(d.window->backgroundList()->rows().size(), 2u);
  EXPECT_TRUE(d.window->backgroundList()->rows()[0]->isChecked());
  ASSERT_TRUE(click(d.window->backgroundList()->rows()[1]));
  // The list is fetched anew and its size checked before indexing, because choosing a row may
  // rebuild it.
  ASSERT_TRUE(test::waitUntil(
      [&] {
        return d.window->backgroundList() && d.window->backgroundList()->rows().size() == 2 &&
               d.window->backgroundList()->rows()[1]->isChecked();
      },
      kWait));
  // The choice is checked in both places that report it: the controller's variables and the helper
  // that reads the model.
  EXPECT_EQ(d.model->vectorController().composerVars().at(QStringLiteral("background")), QStringLiteral("remove"));
  EXPECT_EQ(backgroundSelection(*d.model), QStringLiteral("remove"));
  d.shot(QStringLiteral("x11-two-pictures-remove-background"));
}

TEST(AIVectorModeX11, RedoFillsTheComposerWithTheSameSourceAndSendsOnlyWhenTheUserDoes) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  Desktop d;
  ASSERT_TRUE(d.shown);
  // The echo stands for a finished turn. Its source, up_9, appears both among the references shown
  // and in the draft, and the draft also holds the template with "remove" instead of the default
  // "keep", so a refill from defaults would be noticed.
  AIUserEcho echo;
  echo.text = QStringLiteral("logo");
  echo.templateId = 5;
  AIEchoRef shown;
  shown.input = AIRefInput{AIRefKind::upload, QStringLiteral("up_9")};
  echo.refs = {shown};
  echo.draft.mode = AITurnMode::templateTurn;
  echo.draft.text = echo.text;
  echo.draft.refs = {*shown.input};
  echo.draft.templateInput = AITemplateInput{5, {{QStringLiteral("background"), QStringLiteral("remove")}}};
  // The key given here is the one under which the redo button is looked up.
  d.model->publish([&](AIImageViewModel::Published& state) { state.echoes[QStringLiteral("t_done")] = echo; });
  ASSERT_TRUE(test::waitUntil([&] { return d.window->redoButtons().contains(QStringLiteral("t_done")); }, kWait));
  QPushButton* redo = d.window->redoButtons().at(QStringLiteral("t_done"));
  EXPECT_EQ(redo->text(), text("desktop.aiimage.vector.action.redo"));
  d.shot(QStringLiteral("x11-redo-offered"));
  ASSERT_TRUE(click(redo));
  ASSERT_TRUE(test::waitUntil([&] { return d.refs().size() == 1; }, kWait))
      << "the redo filled nothing";
  // No file is uploaded in this test; the verdict comes from a check on the existing upload, which
  // the request count below expects exactly once.
  ASSERT_TRUE(test::waitUntil([&] { return d.badgeText() == text("desktop.aiimage.vector.precheck.good"); }, kWait))
      << d.badgeText().toStdString();
  ASSERT_EQ(d.refs().size(), 1u);
  EXPECT_EQ(d.refs()[0].input, shown.input);
  EXPECT_EQ(d.model->published().composer.templateId, 5);
  EXPECT_EQ(d.model->published().composer.text, QStringLiteral("logo"));
  EXPECT_EQ(backgroundSelection(*d.model), QStringLiteral("remove"));
  EXPECT_EQ(d.requests("/api/ai/vector/precheck"), 1u);
  // Checked before the send button is pressed, so the single turn counted afterwards can only come
  // from that click.
  EXPECT_TRUE(d.api.turnBodies().empty()) << "a redo sends nothing by itself";
  EXPECT_EQ(d.window->composer()->toast()->text(), text("desktop.aiimage.vector.toast.redo"));
  d.shot(QStringLiteral("x11-redo-refilled"));
  ASSERT_TRUE(click(d.window->composer()->sendButton()));
  ASSERT_TRUE(test::waitUntil([&] { return d.api.turnBodies().size() == 1; }, kWait));
  const std::string body = d.api.turnBodies()[0];
  // The sent turn must name the old upload and the background chosen then, not merely show them in
  // the composer.
  EXPECT_NE(body.find("up_9"), std::string::npos) << body;
  EXPECT_NE(body.find("remove"), std::string::npos) << body;
  d.shot(QStringLiteral("x11-redo-sent"));
}

}  // namespace
}  // namespace kelvane
