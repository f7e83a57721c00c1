// The capture flow end to end on the X display of scripts/x11-session (Xvfb, openbox), driven with
// xdotool as a user would: Alt+Shift+A, a drag and Return put exactly that region of the screen on
// the clipboard; Ctrl+S and Return save it into Downloads with a result card; F pins it over the
// region; the tray's 3-second item counts down and comes back to the same selection, and a second
// run is cancelled with Esc. Screens are saved under build/screenshots/capture-flow/.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QMenu>
#include <QProcess>
#include <QTest>

#include "countdown_controller.h"
#include "countdown_hud.h"
#include "desktop_testing.h"
#include "global_hotkey.h"
#include "pinned_shot.h"
#include "preferences.h"
#include "save_dialog.h"
#include "save_result_card.h"
#include "screenshot_actions.h"
#include "status_menu.h"
#include "user_folders.h"
#include "x11_input.h"

namespace kelvane {
namespace {

// Drives the running program through real X key and pointer events while the fixture holds the
// capture controller, its actions and the hot key registry in this same process. SetUp paints a
// plain background with one xlogo window on it and routes the hot key into the controller's
// start(); captureRegion() and dragRegion() then turn a shortcut and a drag into the overlay model
// the tests examine. Pins, the countdown and the result cards are reached through shared()
// controllers outside the fixture, so their state is not reset with it.
const QString kTopic = QStringLiteral("capture-flow");

QImage dumpRoot(const QString& name) { return test::dumpRoot(kTopic, name); }
using test::key;
using test::pointerTo;
using test::xdo;

// The PNG another client reads from the clipboard; this program serves it meanwhile.
QImage clipboardImage() {
  QProcess xclip;
  xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                                        QStringLiteral("image/png"), QStringLiteral("-o")});
  // The state is polled because a blocking waitForFinished() would keep this process from
  // answering xclip's request for the selection. A timeout, a failed start or output that is not
  // PNG gives a null image.
  if (!test::waitUntil([&] { return xclip.state() == QProcess::NotRunning; }, 15000)) return {};
  return QImage::fromData(xclip.readAllStandardOutput(), "PNG");
}

// Converting both sides to RGB32 leaves alpha out of the comparison. The scan goes row by row and
// reports the first mismatch as column, row and two hex colours, such as "3,0: ff5b6470 vs
// ff000000". Only the area both images share is looked at, so a difference in size goes unnoticed
// here.
std::string firstDifference(const QImage& a, const QImage& b) {
  const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
  for (int row = 0; row < std::min(x.height(), y.height()); ++row)
    for (int col = 0; col < std::min(x.width(), y.width()); ++col)
      if (x.pixel(col, row) != y.pixel(col, row))
        return std::to_string(col) + "," + std::to_string(row) + ": " +
               QString::number(x.pixel(col, row), 16).toStdString() + " vs " +
               QString::number(y.pixel(col, row), 16).toStdString();
  return "same pixels";
}

// The sizes are compared as well because firstDifference() would call a 400x250 image and its own
// 400x249 crop the same.
bool samePixels(const QImage& a, const QImage& b) {
  return a.size() == b.size() && firstDifference(a, b) == "same pixels";
}

class CaptureFlowX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    KELVANE_REQUIRE(test::missingDesktopSession());
    KELVANE_REQUIRE_TOOLS("xdotool", "xclip", "import", "xsetroot", "xlogo");
    // A shortcut stored earlier could take the place of the Alt+Shift+A that the tests press.
    for (KVHotKeyAction action : hotkeys::allCases()) Preferences::standard().remove(KVHotKeyPref::storageKey(action));
    ASSERT_EQ(QProcess::execute(QStringLiteral("xsetroot"), {QStringLiteral("-solid"), QStringLiteral("#5B6470")}), 0);
    // The logo covers 320x320 from (380, 300), and the regions dragged below overlap it. On a
    // plain background alone, a region taken at the wrong offset would still match.
    logo_.start(QStringLiteral("xlogo"), {QStringLiteral("-geometry"), QStringLiteral("320x320+380+300")});
    ASSERT_TRUE(logo_.waitForStarted());
    // waitForStarted() only tells that the process runs; the pause gives its window time to be
    // mapped and painted.
    QTest::qWait(800);

    controller_ = std::make_unique<ScreenshotController>(ScreenshotControllerServices::live());
    actions_ = std::make_unique<ScreenshotActions>(*controller_, ScreenshotActionServices::live());
    actions_->attach();
    registry_ = std::make_unique<KVGlobalHotKey>(makeGlobalHotKeyBackend(),
                                                 KVHotKeyServices{.startScreenshot =
                                                                      [this](KVCaptureMode mode, bool record, int delay,
                                                                             std::optional<ScreenshotAction> direct) {
                                                                        // controller_ is read when the key is pressed, and
                                                                        // the four arguments pass through unchanged, just as
                                                                        // from the tray menu in the last test.
                                                                        controller_->start(mode, record, delay, direct);
                                                                      },
                                                                  .startColorPick = {},
                                                                  .translateCapability = {}});
    registry_->hostTemporaryEscKeys();
    registry_->registerAll();
    // A key sent before the shortcut is registered would start nothing, so each test begins only
    // once the region capture is reported as registered.
    ASSERT_TRUE(test::waitUntil([&] { return registry_->registrationOK().contains(KVHotKeyAction::regionCapture); }));
  }
  void TearDown() override {
    controller_.reset();
    actions_.reset();
    registry_.reset();
    KVTempEscHotKey::installHost({});
    logo_.terminate();
    logo_.waitForFinished(3000);
    // No event loop runs between tests, so objects waiting in deleteLater() are deleted here
    // instead of lingering into the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // The model belongs to the front overlay and the pointer is only borrowed: ask again after an
  // overlay has closed rather than keeping an old result.
  KVOverlayModel* overlay() {
    return controller_->overlays().empty() ? nullptr : controller_->overlays().front().model.get();
  }
  // A capture by the hot key with the region from `from` to `to` dragged out.
  KVOverlayModel* captureRegion(QPoint from, QPoint to) {
    // The pointer is parked outside all the regions dragged below before the shortcut is pressed.
    // A failure here only returns null, which the callers' assertions report.
    if (!pointerTo(QPoint(1500, 900)) || !key(QStringLiteral("alt+shift+a"))) return nullptr;
    return dragRegion(from, to);
  }
  // Serves an overlay opened by the hot key or by the tray. Failures are recorded with
  // ADD_FAILURE, since the ASSERT macros cannot be used in a function that returns a value. With a
  // delay, releasing the button confirms the area and closes the overlay, so the result may be
  // null and the tray test ignores it.
  KVOverlayModel* dragRegion(QPoint from, QPoint to) {
    if (!test::waitUntil([&] { return overlay() != nullptr; }, 5000)) {
      ADD_FAILURE() << "no overlay";
      return nullptr;
    }
    QTest::qWait(300);
    if (!pointerTo(from) || !xdo({QStringLiteral("mousedown"), QStringLiteral("1")})) {
      ADD_FAILURE() << "no pointer";
      return nullptr;
    }
    // The stop halfway gives the drag two separate moves: from (340, 260) to (740, 510) it passes
    // (540, 385).
    pointerTo((from + to) / 2);
    pointerTo(to);
    xdo({QStringLiteral("mouseup"), QStringLiteral("1")});
    QTest::qWait(300);
    return overlay();
  }

  QProcess logo_;
  std::unique_ptr<ScreenshotController> controller_;
  std::unique_ptr<ScreenshotActions> actions_;
  std::unique_ptr<KVGlobalHotKey> registry_;
};

TEST_F(CaptureFlowX11Test, ReturnCopiesTheRegionAsItWasOnTheScreen) {
  // Taken before the overlay appears, so it shows the bare screen that the copied region must
  // equal.
  const QImage root = dumpRoot(QStringLiteral("copy-0-screen"));
  ASSERT_FALSE(root.isNull());
  KVOverlayModel* model = captureRegion(QPoint(340, 260), QPoint(740, 510));
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(model->subState(), KVOverlayModel::SubState::annotating);
  const QRect selection = model->selection()->toRect();
  // The size is the plain distance between the two points: 740 - 340 = 400 and 510 - 260 = 250.
  EXPECT_EQ(selection, QRect(340, 260, 400, 250));
  dumpRoot(QStringLiteral("copy-1-selected"));
  ASSERT_TRUE(key(QStringLiteral("Return")));
  ASSERT_TRUE(test::waitUntil([&] { return controller_->overlays().empty(); }, 5000));
  const QImage copied = clipboardImage();
  ASSERT_FALSE(copied.isNull());
  copied.save(test::screenshotPath(kTopic, QStringLiteral("copy-2-clipboard")));
  EXPECT_TRUE(samePixels(copied, root.copy(selection))) << firstDifference(copied, root.copy(selection));
}

TEST_F(CaptureFlowX11Test, CtrlSAndReturnSaveIntoDownloadsWithAResultCard) {
  const QString downloads = user_folders::downloads();
  ASSERT_TRUE(QDir().mkpath(downloads));
  // Downloads is emptied so that the one file found later can only be the one saved by this test.
  for (const QString& name : QDir(downloads).entryList(QDir::Files)) QFile::remove(downloads + QLatin1Char('/') + name);
  // Without a remembered folder the dialog has to propose Downloads, which is checked below.
  Preferences::standard().remove(QStringLiteral("ai.kelvane.screenshot.saveDir.v1"));
  ASSERT_NE(captureRegion(QPoint(360, 280), QPoint(720, 600)), nullptr);
  ASSERT_TRUE(key(QStringLiteral("ctrl+s")));
  ASSERT_TRUE(test::waitUntil([&] { return actions_->saveDialogOpen(); }, 5000));
  auto* dialog = qobject_cast<QWidget*>(actions_->saveDialog());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog, 60000));
  EXPECT_EQ(static_cast<ScreenshotSaveDialog*>(dialog)->directory(), downloads);
  QTest::qWait(300);
  dumpRoot(QStringLiteral("save-1-dialog"));
  ASSERT_TRUE(key(QStringLiteral("Return")));
  // The folder is polled because the dialog accepting Return does not mean that the file is
  // written yet.
  ASSERT_TRUE(test::waitUntil([&] { return !QDir(downloads).entryList(QDir::Files).isEmpty(); }, 15000));
  EXPECT_FALSE(actions_->saveDialogOpen());
  const QStringList files = QDir(downloads).entryList(QDir::Files);
  ASSERT_EQ(files.size(), 1);
  EXPECT_TRUE(files[0].startsWith(QStringLiteral("Kelvane_"))) << files[0].toStdString();
  const QImage saved(downloads + QLatin1Char('/') + files[0]);
  // The region measures 720 - 360 by 600 - 280. An unreadable file would give an empty size and
  // fail here too.
  EXPECT_EQ(saved.size(), QSize(360, 320));
  ASSERT_TRUE(test::waitUntil([] { return !ScreenshotSaveResultController::shared().panels().empty(); }, 5000));
  QTest::qWait(300);
  dumpRoot(QStringLiteral("save-2-result-card"));
}

TEST_F(CaptureFlowX11Test, FPinsTheRegionExactlyWhereItWas) {
  KVOverlayModel* model = captureRegion(QPoint(400, 320), QPoint(640, 500));
  ASSERT_NE(model, nullptr);
  // Copied out before F is pressed, because the model is borrowed from an overlay that may go
  // away.
  const QRect region = model->selection()->toRect();
  ASSERT_TRUE(key(QStringLiteral("f")));
  auto& pins = PinnedShotWindowController::shared();
  ASSERT_TRUE(test::waitUntil([&] { return pins.panels().size() == 1; }, 5000));
  PinnedShotView* panel = pins.panels()[0];
  ASSERT_TRUE(QTest::qWaitForWindowExposed(panel, 60000));
  // The window is larger than the picture by kPinMargin on each side, which puts the picture
  // itself exactly over the region.
  EXPECT_EQ(panel->geometry(), region.adjusted(-kPinMargin, -kPinMargin, kPinMargin, kPinMargin));
  QTest::qWait(300);
  dumpRoot(QStringLiteral("pin-1-pinned"));
  // Dragged by the image, then closed by its button.
  const QPoint grab = panel->geometry().center();
  ASSERT_TRUE(pointerTo(grab));
  ASSERT_TRUE(xdo({QStringLiteral("mousedown"), QStringLiteral("1")}));
  pointerTo(grab + QPoint(80, 60));
  pointerTo(grab + QPoint(160, 120));
  ASSERT_TRUE(xdo({QStringLiteral("mouseup"), QStringLiteral("1")}));
  // The window's corner lies one margin outside the picture, so a drag by (160, 120) with a margin
  // of 18 leaves it at (142, 102) from the region's corner.
  ASSERT_TRUE(test::waitUntil([&] { return panel->geometry().topLeft() == region.topLeft() + QPoint(142, 102); }));
  // The close button is used only after it has become fully opaque under the pointer.
  ASSERT_TRUE(test::waitUntil([&] { return panel->closeOpacity() == 1.0; }));
  dumpRoot(QStringLiteral("pin-2-moved"));
  const QPoint close = panel->mapToGlobal(panel->closeButtonRect().center());
  ASSERT_TRUE(pointerTo(close));
  ASSERT_TRUE(xdo({QStringLiteral("click"), QStringLiteral("1")}));
  EXPECT_TRUE(test::waitUntil([&] { return pins.panels().empty(); }));
}

TEST_F(CaptureFlowX11Test, TheTraysThreeSecondsCountDownAndComeBackToTheSameSelection) {
  KVStatusMenuActions menu;
  menu.startCapture = [this](KVCaptureMode mode, bool record, int delay, std::optional<ScreenshotAction> direct) {
    controller_->start(mode, record, delay, direct);
  };
  KVStatusItem tray(menu);
  // Found by object name, so the test does not depend on the language of the menu.
  QAction* threeSeconds = tray.menu()->findChild<QAction*>(QStringLiteral("desktop.menu.delay3s"));
  ASSERT_NE(threeSeconds, nullptr);

  threeSeconds->trigger();
  // Releasing the drag confirms the area: the overlay goes and the countdown starts.
  ASSERT_TRUE(test::waitUntil([&] { return overlay() != nullptr; }, 5000));
  EXPECT_EQ(overlay()->delaySeconds, 3);
  dragRegion(QPoint(380, 290), QPoint(700, 560));
  const QRectF selection(380, 290, 320, 270);
  ASSERT_TRUE(test::waitUntil([] { return KVCountdownController::shared().running(); }, 5000));
  EXPECT_TRUE(controller_->overlays().empty());
  // Alt+Shift+A while it counts starts nothing.
  ASSERT_TRUE(key(QStringLiteral("alt+shift+a")));
  // Gives an overlay opened by mistake time to show up before its absence is checked.
  QTest::qWait(400);
  EXPECT_TRUE(controller_->overlays().empty());
  dumpRoot(QStringLiteral("delay-1-counting"));
  // Six seconds leave room for what remains of the three-second count.
  ASSERT_TRUE(test::waitUntil([&] { return overlay() != nullptr; }, 6000));
  ASSERT_TRUE(test::waitUntil([&] { return overlay()->subState() == KVOverlayModel::SubState::annotating; }));
  EXPECT_EQ(overlay()->selection(), selection);
  QTest::qWait(300);
  dumpRoot(QStringLiteral("delay-2-back-to-selection"));
  ASSERT_TRUE(key(QStringLiteral("Escape")));
  // The controller must be idle as well as without overlays before the second run is triggered.
  ASSERT_TRUE(test::waitUntil([&] { return controller_->overlays().empty() && !controller_->busy(); }, 5000));

  // Again, cancelled with Esc while it counts.
  threeSeconds->trigger();
  dragRegion(QPoint(380, 290), QPoint(700, 560));
  ASSERT_TRUE(test::waitUntil([] { return KVCountdownController::shared().running(); }, 5000));
  QTest::qWait(500);
  ASSERT_TRUE(key(QStringLiteral("Escape")));
  ASSERT_TRUE(test::waitUntil([] { return !KVCountdownController::shared().running(); }, 5000));
  EXPECT_FALSE(controller_->busy());
  // Longer than the whole count: a countdown that went on in spite of Esc would have opened its
  // overlay by now.
  QTest::qWait(3500);
  EXPECT_TRUE(controller_->overlays().empty());
}

// The constant exists for its initialiser, which registers the application environment before the
// tests run.
const bool kApplication =
    test::addApplicationEnvironment<QApplication>("kelvane-capture-flow-x11-test", [] { test::programHome(); });

}  // namespace
}  // namespace kelvane
