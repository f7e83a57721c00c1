// Viewer windows on the X display of scripts/x11-session, driven as a user would with xdotool: a
// folder of photos browsed with the keys and the chevrons, a double click to actual pixels with the
// zoom pill, dragging to the picture's edges, Ctrl+= and the rotate button, an upright portrait
// window for a turned JPEG, pinning (stay on top) and Escape, a file deleted after opening with its
// reveal button reaching a file manager on the session bus, and what the clipboard offers.
// Screenshots go to build/screenshots/viewer/.
#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cstdlib>

#include <unistd.h>
#include <xcb/xcb.h>

#include "buttons.h"
#include "compare_stage.h"
#include "compress_queue.h"
#include "corpus_location.h"
#include "desktop_testing.h"
#include "document_cache.h"
#include "fake_file_manager.h"
#include "image_canvas_view.h"
#include "image_viewer_window_controller.h"
#include "l10n.h"
#include "more_panel.h"
#include "safe_writer.h"
#include "save_result_card.h"
#include "test_requirements.h"
#include "theme.h"
#include "unreadable_file.h"
#include "viewer_compression.h"
#include "viewer_dock.h"
#include "viewer_surfaces.h"
#include "window_controls.h"

namespace kelvane {
namespace {

const bool kApplication =
    test::addApplicationEnvironment<QApplication>("viewer-window-x11-test", [] { test::programHome(); });

using test::waitUntil;
using test::xdotool;

const QString kTopic = QStringLiteral("viewer");

bool moveTo(QWidget* widget, QPoint local) {
  const QPoint global = widget->mapToGlobal(local);
  return xdotool({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())});
}

bool clickAt(QWidget* widget, QPoint local = {-1, -1}) {
  return moveTo(widget, local == QPoint(-1, -1) ? widget->rect().center() : local) && xdotool({"click", "1"});
}

// Whether no client holds the pointer: asked by grabbing it from a connection of our own, and
// letting go at once. Only for when no one is about to grab it, since our brief hold would make
// that grab fail.
bool pointerFree() {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  bool nobody = false;
  if (!xcb_connection_has_error(connection)) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_grab_pointer_reply_t* reply =
        xcb_grab_pointer_reply(connection,
                               xcb_grab_pointer(connection, 0, root, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                                                XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
                               nullptr);
    nobody = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(reply);
    if (nobody) xcb_ungrab_pointer(connection, XCB_CURRENT_TIME);
  }
  xcb_disconnect(connection);
  return nobody;
}

// A move or resize the window manager runs holds the pointer until it has handled the button's
// release: a click sent before then reaches the window manager, not the window under it.
bool waitForTheWindowManagerToLetGo() { return waitUntil(pointerFree, 60000); }

// Whether the X server has the top-level window where Qt places it: after a move or a resize the
// window manager's answer arrives later, and a click aimed through a stale position misses.
bool placedAsQtThinks(QWidget* window) {
  QProcess process;
  process.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window->winId())});
  if (!process.waitForFinished(30000) || process.exitCode() != 0) return false;
  const QString info = QString::fromLocal8Bit(process.readAllStandardOutput());
  const auto field = [&](const char* name) {
    const QRegularExpressionMatch match =
        QRegularExpression(QString::fromLatin1(name) + QStringLiteral(":\\s*(-?\\d+)")).match(info);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
  };
  const QRect server(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"));
  return server == QRect(window->mapToGlobal(QPoint(0, 0)), window->size());
}

QByteArray run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(30000) || process.exitCode() != 0) {
    ADD_FAILURE() << program.toStdString() << " failed: " << process.readAllStandardError().toStdString();
    return {};
  }
  return process.readAllStandardOutput();
}

// The same while this program's event loop runs: needed when the tool asks this program (the owner
// of the clipboard) for something. A poll that waits for the clipboard to change passes `poll`: until
// the copy lands, the tool may fail (no owner yet), and that is not yet a failure.
QByteArray runAnswering(const QString& program, const QStringList& arguments, bool poll = false) {
  QProcess process;
  process.start(program, arguments);
  if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, 20000) || process.exitCode() != 0) {
    if (!poll) ADD_FAILURE() << program.toStdString() << " failed: " << process.readAllStandardError().toStdString();
    process.kill();
    process.waitForFinished();
    return {};
  }
  return process.readAllStandardOutput();
}

class ViewerWindowX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    theme_.pinScheme(ui::ColorScheme::light);
    xdotool({"mousemove", "--sync", "2", "2"});
  }
  void TearDown() override {
    for (ImageViewerWindowController* controller : ImageViewerWindowController::openWindows()) delete controller;
    QTest::qWait(50);  // closed windows' deferred deletes
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    waitForViewerLoads();
    theme_.pinScheme(std::nullopt);
  }

  // A folder of corpus photos, plus Storm.jpg stored sideways (orientation 6) as "rotated.jpg".
  QString photoFolder() {
    const QString corpus = QString::fromStdString((test::corpus_dir() / "photo").string());
    for (const char* name : {"Aqua.jpg", "FreshFlower.jpg", "LadyBird.jpg", "the-mouse.jpg"})
      EXPECT_TRUE(QFile::copy(corpus + "/" + name, dir_.filePath(name)));
    EXPECT_TRUE(QFile::copy(corpus + "/Storm.jpg", dir_.filePath("rotated.jpg")));
    run("exiftool", {"-q", "-overwrite_original", "-Orientation#=6", dir_.filePath("rotated.jpg")});
    return dir_.path();
  }

  ImageViewerWindowController* openShown(const QString& path) {
    ImageViewerWindowController* controller = ImageViewerWindowController::open({QUrl::fromLocalFile(path)});
    if (!controller) return nullptr;
    EXPECT_TRUE(QTest::qWaitForWindowExposed(controller->window(), 60000));
    EXPECT_TRUE(waitUntil([&] { return controller->state()->document() || controller->state()->loadFailed(); }));
    EXPECT_TRUE(waitUntil([&] { return QApplication::activeWindow() == controller->window(); }));
    QTest::qWait(200);
    return controller;
  }

  bool shoot(ImageViewerWindowController* controller, const QString& name) {
    QTest::qWait(300);  // fades settle
    return test::saveWindowScreenshot(controller->window(), kTopic, name);
  }

  static bool showing(ViewerState* state, const QString& name) {
    return waitUntil([&] { return state->document() && state->document()->url.fileName() == name; });
  }

  ui::ThemeWatcher& theme_ = ui::ThemeWatcher::shared();
  QTemporaryDir dir_;
};

TEST_F(ViewerWindowX11Test, BrowsingZoomingPanningAndRotatingAsAUserDoes) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool", "exiftool");
  KELVANE_REQUIRE_CORPUS();
  const QString folder = photoFolder();
  ImageViewerWindowController* viewer = openShown(folder + "/Aqua.jpg");
  ASSERT_NE(viewer, nullptr);
  ViewerState* state = viewer->state();
  QWidget* window = viewer->window();
  ImageViewerView* root = viewer->rootView();
  EXPECT_EQ(state->sequence().entries.size(), 5);

  // 2560 × 1600 on a 1920 × 1080 screen: within 120 px of the screen, never enlarged.
  EXPECT_EQ(window->size(), QSize(1536, 960));
  EXPECT_EQ(run("xdotool", {"getactivewindow"}).trimmed().toULongLong(), window->winId());
  EXPECT_FALSE(root->chromeVisible());
  EXPECT_TRUE(shoot(viewer, "light-chrome-hidden"));

  ASSERT_TRUE(moveTo(root, root->rect().center()));
  ASSERT_TRUE(waitUntil([&] { return root->chromeVisible() && root->topBar()->isVisible(); }));
  EXPECT_EQ(root->titleText(), QStringLiteral("Aqua.jpg"));
  EXPECT_FALSE(root->canvas()->previousButton()->isVisible());  // the first entry
  EXPECT_TRUE(root->canvas()->nextButton()->isVisible());
  EXPECT_TRUE(shoot(viewer, "light-chrome-shown"));

  // Arrows and chevrons.
  ASSERT_TRUE(xdotool({"key", "Right"}));
  ASSERT_TRUE(showing(state, "FreshFlower.jpg"));
  EXPECT_EQ(window->windowTitle(), QStringLiteral("FreshFlower.jpg"));
  ASSERT_TRUE(clickAt(root->canvas()->nextButton()));
  ASSERT_TRUE(showing(state, "LadyBird.jpg"));
  ASSERT_TRUE(clickAt(root->canvas()->previousButton()));
  ASSERT_TRUE(showing(state, "FreshFlower.jpg"));
  ASSERT_TRUE(xdotool({"key", "Left"}));
  ASSERT_TRUE(showing(state, "Aqua.jpg"));
  ASSERT_TRUE(waitUntil([&] { return window->size() == QSize(1536, 960); }));

  // A double click shows actual pixels with the pill; dragging stops at the picture's edges.
  ImageCanvasView* canvas = root->canvas();
  ASSERT_TRUE(moveTo(canvas, canvas->rect().center()));
  ASSERT_TRUE(xdotool({"click", "--repeat", "2", "--delay", "80", "1"}));
  ASSERT_TRUE(waitUntil([&] { return !state->fitMode(); }));
  EXPECT_EQ(state->zoomPct(), 100);
  EXPECT_TRUE(canvas->zoomPill()->isVisible());
  EXPECT_EQ(canvas->pictureRect().size(), QSizeF(2560, 1600));
  EXPECT_TRUE(shoot(viewer, "actual-pixels-with-pill"));

  const KVCanvasGeometry g = canvas->geometry();
  ASSERT_TRUE(g.canPan);
  ASSERT_TRUE(xdotool({"mousedown", "1"}));
  for (int step = 1; step <= 6; ++step) {
    const QPoint to = canvas->rect().center() + QPoint(100 * step, 70 * step);
    ASSERT_TRUE(moveTo(canvas, to));
    QTest::qWait(30);
  }
  ASSERT_TRUE(xdotool({"mouseup", "1"}));
  ASSERT_TRUE(waitUntil([&] { return canvas->panOffset() == QPointF(g.maxPan.width(), g.maxPan.height()); }))
      << canvas->panOffset().x() << "," << canvas->panOffset().y();
  // The picture's top-left corner now sits on the canvas's.
  EXPECT_EQ(canvas->pictureRect().topLeft(), QPointF(0, 0));
  EXPECT_TRUE(shoot(viewer, "panned-to-the-edge"));

  ASSERT_TRUE(xdotool({"key", "ctrl+equal"}));
  ASSERT_TRUE(waitUntil([&] { return state->zoomPct() == 125; }));
  ASSERT_TRUE(clickAt(root->toolCluster()->rotateButton()));
  ASSERT_TRUE(waitUntil([&] { return state->rotationQuarters() == 1; }));
  ASSERT_TRUE(xdotool({"key", "ctrl+0"}));
  ASSERT_TRUE(waitUntil([&] { return state->fitMode(); }));
  EXPECT_TRUE(shoot(viewer, "rotated-fitted"));

  theme_.pinScheme(ui::ColorScheme::dark);
  state->setBackground(KVViewerBackground::checker);
  EXPECT_TRUE(shoot(viewer, "dark-checker-chrome-shown"));
  ASSERT_TRUE(xdotool({"mousemove", "--sync", "2", "2"}));
  ASSERT_TRUE(waitUntil([&] { return !root->chromeVisible(); }));
  EXPECT_TRUE(shoot(viewer, "dark-checker-chrome-hidden"));
}

TEST_F(ViewerWindowX11Test, ATurnedJpegOpensUprightInAPortraitWindow) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool", "exiftool");
  KELVANE_REQUIRE_CORPUS();
  ImageViewerWindowController* viewer = openShown(photoFolder() + "/rotated.jpg");
  ASSERT_NE(viewer, nullptr);
  // Storm.jpg is 1920 × 1280 stored; turned it is 1280 × 1920, fitted into 960 high.
  EXPECT_EQ(viewer->window()->size(), QSize(640, 960));
  ASSERT_NE(viewer->state()->document(), nullptr);
  EXPECT_EQ(viewer->state()->document()->image.size(), QSize(1280, 1920));
  EXPECT_EQ(viewer->state()->currentImage().size(), QSize(1280, 1920));  // tools get the upright picture
  EXPECT_TRUE(shoot(viewer, "orientation-6-portrait"));
}

TEST_F(ViewerWindowX11Test, PinningKeepsTheWindowAboveAndEscapeClosesIt) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool", "xprop");
  KELVANE_REQUIRE_CORPUS();
  ImageViewerWindowController* viewer = openShown(photoFolder() + "/LadyBird.jpg");
  ASSERT_NE(viewer, nullptr);
  ImageViewerView* root = viewer->rootView();
  QWidget* window = viewer->window();

  // Dragging the fitted picture moves the frameless window; dragging its edge resizes it.
  const QPoint before = window->pos();
  ASSERT_TRUE(moveTo(root, root->rect().center()));
  ASSERT_TRUE(xdotool({"mousedown", "1"}));
  for (int step = 1; step <= 4; ++step) {
    ASSERT_TRUE(xdotool({"mousemove_relative", "--sync", "--", "15", "10"}));
    QTest::qWait(30);
  }
  ASSERT_TRUE(xdotool({"mouseup", "1"}));
  EXPECT_TRUE(waitUntil([&] { return window->pos() != before; }));
  ASSERT_TRUE(waitForTheWindowManagerToLetGo()) << "the window manager still holds the pointer after the move";
  const int width = window->width();
  ASSERT_TRUE(moveTo(root, QPoint(root->width() - 2, root->height() / 2)));
  ASSERT_TRUE(xdotool({"mousedown", "1"}));
  for (int step = 1; step <= 4; ++step) {
    ASSERT_TRUE(xdotool({"mousemove_relative", "--sync", "--", "-20", "0"}));
    QTest::qWait(30);
  }
  ASSERT_TRUE(xdotool({"mouseup", "1"}));
  EXPECT_TRUE(waitUntil([&] { return window->width() < width; })) << window->width();
  ASSERT_TRUE(waitForTheWindowManagerToLetGo()) << "the window manager still holds the pointer after the resize";
  ASSERT_TRUE(waitUntil([&] { return placedAsQtThinks(window); })) << "the window is not where Qt places it";

  ASSERT_TRUE(moveTo(root, root->rect().center()));
  ASSERT_TRUE(waitUntil([&] { return root->toolCluster()->pinButton()->isVisible(); }));
  ASSERT_TRUE(clickAt(root->toolCluster()->pinButton()));
  ASSERT_TRUE(waitUntil([&] { return viewer->state()->pinnedOnTop(); }));
  const QString id = QString::number(viewer->window()->winId());
  EXPECT_TRUE(waitUntil([&] { return run("xprop", {"-id", id, "_NET_WM_STATE"}).contains("_NET_WM_STATE_ABOVE"); }));
  EXPECT_EQ(root->toolCluster()->pinButton()->symbol(), QStringLiteral("pin.fill"));
  EXPECT_TRUE(shoot(viewer, "pinned"));

  // Escape: first the information panel, then the window.
  ASSERT_TRUE(xdotool({"key", "i"}));
  ASSERT_TRUE(waitUntil([&] { return viewer->state()->showInfo(); }));
  ASSERT_TRUE(xdotool({"key", "Escape"}));
  ASSERT_TRUE(waitUntil([&] { return !viewer->state()->showInfo(); }));
  EXPECT_TRUE(viewer->window()->isVisible());
  QPointer<ImageViewerWindowController> guard(viewer);
  ASSERT_TRUE(xdotool({"key", "Escape"}));
  EXPECT_TRUE(waitUntil([&] { return guard.isNull(); }));
  EXPECT_TRUE(ImageViewerWindowController::openWindows().isEmpty());
}

TEST_F(ViewerWindowX11Test, ADeletedFileShowsTheFailedStateAndItsRevealReachesTheFileManager) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  KELVANE_REQUIRE_CORPUS();
  QDBusConnection service = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-fm"));
  ASSERT_TRUE(service.isConnected());
  test::FakeFileManager fake;
  ASSERT_TRUE(
      service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fake, QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));

  const QString folder = photoFolder();
  ImageViewerWindowController* viewer = openShown(folder + "/Aqua.jpg");
  ASSERT_NE(viewer, nullptr);
  waitForViewerLoads();
  // Deleted after opening, beyond the neighbours the cache has warmed.
  ASSERT_TRUE(QFile::remove(folder + "/the-mouse.jpg"));
  viewer->state()->go(4);
  ASSERT_TRUE(waitUntil([&] { return viewer->state()->loadFailed(); }));
  ImageCanvasView* canvas = viewer->rootView()->canvas();
  ASSERT_TRUE(canvas->revealButton()->isVisible());
  EXPECT_EQ(viewer->rootView()->titleText(), QStringLiteral("the-mouse.jpg"));
  EXPECT_TRUE(shoot(viewer, "failed-state"));

  ASSERT_TRUE(clickAt(canvas->revealButton()));
  ASSERT_TRUE(waitUntil([&] { return !fake.shown.empty(); }));
  EXPECT_EQ(fake.shown.front(), QStringList{QUrl::fromLocalFile(folder + "/the-mouse.jpg").toString()});
  service.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
  QDBusConnection::disconnectFromBus(QStringLiteral("fake-fm"));
}

// Stepping onto files that cannot be shown: each says why, in the sentence every window uses for
// its cause (a 60000 x 60000 picture is too large, not damaged).
TEST_F(ViewerWindowX11Test, AFileThatCannotBeShownSaysWhy) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  KELVANE_REQUIRE_CORPUS();
  const QString corpus = QString::fromStdString((test::corpus_dir() / "photo").string());
  ASSERT_TRUE(QFile::copy(corpus + "/Aqua.jpg", dir_.filePath("a.jpg")));
  struct Case {
    const char* name;
    QByteArray bytes;
    KVUnreadableCause cause;
  };
  std::vector<Case> cases{
      {"b-empty.png", {}, KVUnreadableCause::empty},
      {"c-huge.png", test::pngClaimingSize(60000, 60000), KVUnreadableCause::tooLarge},
      {"d-torn.png", test::pngClaimingSize(1, 1).left(30) + QByteArray(30, '\x7F'), KVUnreadableCause::damaged},
  };
  // Permissions do not stop root, who reads any file.
  if (::geteuid() != 0) cases.push_back({"e-locked.png", test::pngClaimingSize(1, 1), KVUnreadableCause::noPermission});
  for (const Case& c : cases) {
    QFile file(dir_.filePath(c.name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(c.bytes);
    if (c.cause == KVUnreadableCause::noPermission) {
      ASSERT_TRUE(file.setPermissions({}));
    }
  }
  ImageViewerWindowController* viewer = openShown(dir_.filePath("a.jpg"));
  ASSERT_NE(viewer, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(xdotool({"key", "Right"}));
    ASSERT_TRUE(waitUntil([&] {
      return viewer->state()->loadFailed() && viewer->rootView()->titleText() == QString::fromLatin1(c.name);
    }));
    EXPECT_EQ(viewer->state()->loadFailureText(), unreadableMessage(c.cause));
    EXPECT_TRUE(shoot(viewer, QStringLiteral("cannot-show-") + QString::fromLatin1(c.name).section('.', 0, 0)));
  }
}

TEST_F(ViewerWindowX11Test, CopiesOfferAPictureOrAFileList) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool", "xclip");
  KELVANE_REQUIRE_CORPUS();
  const QString folder = photoFolder();
  ImageViewerWindowController* viewer = openShown(folder + "/FreshFlower.jpg");
  ASSERT_NE(viewer, nullptr);
  ASSERT_TRUE(xdotool({"key", "ctrl+c"}));
  QByteArray targets;
  EXPECT_TRUE(waitUntil([&] {
    targets = runAnswering("xclip", {"-selection", "clipboard", "-t", "TARGETS", "-o"}, true);
    return targets.contains("image/png");
  })) << targets.toStdString();

  viewer->state()->copyFile();
  EXPECT_TRUE(waitUntil([&] {
    targets = runAnswering("xclip", {"-selection", "clipboard", "-t", "TARGETS", "-o"}, true);
    return targets.contains("text/uri-list") && targets.contains("x-special/gnome-copied-files");
  })) << targets.toStdString();
  const QByteArray copied =
      runAnswering("xclip", {"-selection", "clipboard", "-t", "x-special/gnome-copied-files", "-o"});
  EXPECT_EQ(copied, "copy\n" + QUrl::fromLocalFile(folder + "/FreshFlower.jpg").toEncoded());
}

TEST_F(ViewerWindowX11Test, WithACompositorTheCornersAreRoundAndTranslucent) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool", "xcompmgr");
  KELVANE_REQUIRE_CORPUS();
  QProcess compositor;
  compositor.start(QStringLiteral("xcompmgr"), {});
  ASSERT_TRUE(compositor.waitForStarted());
  ASSERT_TRUE(waitUntil([] { return run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).size() > 0; }));
  QTest::qWait(500);
  ImageViewerWindowController* viewer = openShown(photoFolder() + "/the-mouse.jpg");
  ASSERT_NE(viewer, nullptr);
  EXPECT_TRUE(viewer->window()->testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_TRUE(shoot(viewer, "light-with-compositor"));
  delete viewer;
  compositor.terminate();
  compositor.waitForFinished();
}

}  // namespace
}  // namespace kelvane

namespace kelvane {
namespace {

// Compression, comparison, the dock, the more panel and saving, driven as a user does.
class ViewerCompareX11Test : public ViewerWindowX11Test {
 protected:
  void SetUp() override {
    home_ = &test::programHome();  // Downloads and the settings live in the test's home
    ViewerWindowX11Test::SetUp();
  }
  void TearDown() override {
    for (QWidget* dialog : viewerSaveDialogs()) dialog->close();
    ScreenshotSaveResultController& cards = ScreenshotSaveResultController::shared();
    for (ScreenshotSaveResultView* card : cards.panels()) cards.dismiss(card);
    waitUntil([&] { return cards.panels().empty(); });
    compressQueue().waitForDone();
    ViewerWindowX11Test::TearDown();
  }
  QString corpusPhoto(const char* name) {
    const QString path = dir_.filePath(QString::fromLatin1(name));
    EXPECT_TRUE(QFile::copy(QString::fromStdString((test::corpus_dir() / "photo").string()) + "/" + name, path));
    return path;
  }
  ViewerMorePanel* openMorePanel(ImageViewerView* root) {
    // A point the pointer is not on yet: xdotool's --sync waits for a movement.
    const QPoint inside = root->rect().center() + QPoint(7 * ++moves_, 0);
    if (!moveTo(root, inside) || !waitUntil([&] { return root->chromeVisible(); })) return nullptr;
    QTest::qWait(200);
    if (!clickAt(root->moreButton())) return nullptr;
    ViewerMorePanel* panel = nullptr;
    waitUntil([&] { return (panel = root->findChild<ViewerMorePanel*>()) && panel->isVisible(); });
    return panel;
  }
  std::optional<QString> newestDownload() {
    const QDir downloads(KVOutputPlanner::defaultSaveDirectory().toLocalFile());
    const QStringList names = downloads.entryList(QDir::Files, QDir::Time);
    return names.isEmpty() ? std::nullopt : std::optional(downloads.filePath(names.first()));
  }

  test::TemporaryHome* home_ = nullptr;
  int moves_ = 0;
};

TEST_F(ViewerCompareX11Test, CompressCompareSaveAndEscapeAsAUserDoes) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool", "identify");
  KELVANE_REQUIRE_CORPUS();
  ASSERT_TRUE(KVOutputPlanner::defaultSaveDirectory().toLocalFile().startsWith(home_->path()));
  ImageViewerWindowController* viewer = openShown(corpusPhoto("LadyBird.jpg"));
  ASSERT_NE(viewer, nullptr);
  ViewerState* state = viewer->state();
  ImageViewerView* root = viewer->rootView();

  // Ctrl+K: the compressing card, then the comparison stage with its badge.
  ASSERT_TRUE(xdotool({"key", "ctrl+k"}));
  ASSERT_TRUE(waitUntil([&] { return root->compressingCard()->isVisible(); }));
  EXPECT_TRUE(test::saveWindowScreenshot(viewer->window(), kTopic, "compress-card"));
  ASSERT_TRUE(waitUntil([&] { return state->mode() == KVViewerMode::comparing; }, 60000));
  auto* stage = root->findChild<ViewerCompareStage*>();
  ASSERT_NE(stage, nullptr);
  EXPECT_TRUE(waitUntil([&] { return stage->hero()->reveal() == 1.0; }));
  EXPECT_EQ(stage->hero()->savingForm(),
            state->compareResult()->didCompress && state->compareResult()->savedPercent() > 0);
  auto* dock = root->findChild<ViewerDock*>();
  ASSERT_NE(dock, nullptr);
  EXPECT_TRUE(dock->barShown() && dock->isVisible());
  EXPECT_TRUE(root->chromeVisible());  // comparing pins the chrome
  EXPECT_TRUE(shoot(viewer, "compare-slider"));

  // Left and Right walk original, compare and compressed.
  ASSERT_TRUE(xdotool({"key", "Left"}));
  ASSERT_TRUE(waitUntil([&] { return state->compareView() == KVViewerCompareView::original; }));
  EXPECT_FALSE(stage->labelledImage()->isHidden());
  EXPECT_TRUE(shoot(viewer, "compare-original"));
  ASSERT_TRUE(xdotool({"key", "Right"}));
  ASSERT_TRUE(waitUntil([&] { return state->compareView() == KVViewerCompareView::compare; }));
  ASSERT_TRUE(xdotool({"key", "Right"}));
  ASSERT_TRUE(waitUntil([&] { return state->compareView() == KVViewerCompareView::compressed; }));
  EXPECT_TRUE(dock->segments()[2]->selectedSegment());
  EXPECT_TRUE(shoot(viewer, "compare-compressed"));

  // The dock's Save writes into Downloads (no folder chosen in the settings) and shows the card.
  ASSERT_TRUE(clickAt(dock->saveButton()));
  ASSERT_TRUE(waitUntil([&] { return !ScreenshotSaveResultController::shared().panels().empty(); }));
  const std::optional<QString> saved = newestDownload();
  ASSERT_TRUE(saved);
  EXPECT_TRUE(QFileInfo(*saved).fileName().startsWith("LadyBird."));
  EXPECT_FALSE(run("identify", {*saved}).isEmpty());
  ScreenshotSaveResultView* card = ScreenshotSaveResultController::shared().panels().back();
  EXPECT_EQ(card->folderLine().contains(QDir(KVOutputPlanner::defaultSaveDirectory().toLocalFile()).dirName()), true);
  QTest::qWait(400);
  EXPECT_TRUE(test::saveWindowScreenshot(card, kTopic, "dock-save-result-card"));

  // Escape with the more panel open: the panel, then comparing, then the window.
  ASSERT_NE(openMorePanel(root), nullptr);
  EXPECT_TRUE(shoot(viewer, "more-panel-while-comparing"));
  ASSERT_TRUE(xdotool({"key", "Escape"}));
  ASSERT_TRUE(waitUntil([&] { return !root->showMorePanel(); }));
  EXPECT_EQ(state->mode(), KVViewerMode::comparing);
  ASSERT_TRUE(xdotool({"key", "Escape"}));
  ASSERT_TRUE(waitUntil([&] { return state->mode() == KVViewerMode::viewing; }));
  EXPECT_TRUE(ImageViewerWindowController::openWindows().contains(viewer));
  ASSERT_TRUE(xdotool({"key", "Escape"}));
  EXPECT_TRUE(waitUntil([&] { return !ImageViewerWindowController::openWindows().contains(viewer); }));
}

TEST_F(ViewerCompareX11Test, MorePanelOnARasterAnSvgAndAVideoInBothSchemes) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool", "ffmpeg");
  KELVANE_REQUIRE_CORPUS();
  const QString photo = corpusPhoto("Aqua.jpg");
  const QString svg = dir_.filePath("shapes.svg");
  QFile file(svg);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(R"(<svg xmlns="http://www.w3.org/2000/svg" width="640" height="400"><rect width="640" height="400" )"
             R"(fill="#26C0D2"/><circle cx="320" cy="200" r="120" fill="#4E9BF8"/></svg>)");
  file.close();
  const QString video = dir_.filePath("clip.mp4");
  run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=10", "-t", "1", "-c:v", "mpeg4",
                 "-q:v", "2", video});
  const struct {
    QString path;
    const char* kind;
    bool saveAs;
  } files[] = {{photo, "raster", true}, {svg, "svg", false}, {video, "video", false}};
  for (const ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    theme_.pinScheme(scheme);
    for (const auto& f : files) {
      ImageViewerWindowController* viewer = openShown(f.path);
      ASSERT_NE(viewer, nullptr) << f.kind;
      ViewerMorePanel* panel = openMorePanel(viewer->rootView());
      ASSERT_NE(panel, nullptr) << f.kind;
      EXPECT_EQ(panel->rowTitles().contains(l10n::localizedString("desktop.viewer.dock.saveAs")), f.saveAs);
      EXPECT_TRUE(shoot(
          viewer, QStringLiteral("more-panel-%1-%2").arg(f.kind, scheme == ui::ColorScheme::dark ? "dark" : "light")));
      viewer->window()->close();
      ASSERT_TRUE(waitUntil([&] { return !ImageViewerWindowController::openWindows().contains(viewer); }));
    }
  }
}

// Without a compositing manager the ⋯ menu's glass is filled in full, so the picture's lines do not
// show through its rows; with one (xcompmgr) the glass keeps its translucency. Read from the screen
// as the X server holds it, in the band of glass above the first row.
TEST_F(ViewerCompareX11Test, MorePanelIsOpaqueWithoutACompositor) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool", "xcompmgr");
  QImage lines(900, 640, QImage::Format_RGB32);
  for (int y = 0; y < lines.height(); ++y)
    for (int x = 0; x < lines.width(); ++x) lines.setPixel(x, y, y % 4 < 2 ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
  const QString path = dir_.filePath("lines.png");
  ASSERT_TRUE(lines.save(path));
  const QColor glass = viewerGlassFill();
  std::optional<test::Compositor> compositor;
  for (const bool compositing : {false, true}) {
    SCOPED_TRACE(compositing ? "compositor" : "no compositor");
    if (compositing) {
      compositor.emplace();
      ASSERT_TRUE(compositor->running());
    }
    ImageViewerWindowController* viewer = openShown(path);
    ASSERT_NE(viewer, nullptr);
    ViewerMorePanel* panel = openMorePanel(viewer->rootView());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->opaque(), !compositing);
    const QRect band(panel->mapToGlobal(panel->glassRect().topLeft() + QPoint(16, 2)),
                     QSize(panel->glassRect().width() - 32, 5));
    // How far the band's pixels stray from the glass's own colour at most.
    const auto strays = [&] {
      const QImage shot = panel->screen()->grabWindow(0, band.x(), band.y(), band.width(), band.height()).toImage();
      int most = 0;
      for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
          const QColor c = shot.pixelColor(x, y);
          most = std::max({most, std::abs(c.red() - glass.red()), std::abs(c.green() - glass.green()),
                           std::abs(c.blue() - glass.blue())});
        }
      return most;
    };
    int stray = 0;
    if (compositing)
      EXPECT_TRUE(waitUntil([&] { return (stray = strays()) > 30; })) << stray;
    else
      EXPECT_TRUE(waitUntil([&] { return (stray = strays()) <= 1; })) << stray;
    EXPECT_TRUE(shoot(viewer, compositing ? "more-panel-compositor" : "more-panel-no-compositor"));
    viewer->window()->close();
    ASSERT_TRUE(waitUntil([&] { return !ImageViewerWindowController::openWindows().contains(viewer); }));
  }
}

TEST_F(ViewerCompareX11Test, SaveAsWebPFromTheMorePanelThroughTheDialog) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool", "dwebp");
  KELVANE_REQUIRE_CORPUS();
  ImageViewerWindowController* viewer = openShown(corpusPhoto("FreshFlower.jpg"));
  ASSERT_NE(viewer, nullptr);
  ViewerMorePanel* panel = openMorePanel(viewer->rootView());
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(clickAt(panel->row(l10n::localizedString("desktop.viewer.dock.saveAs"))));
  ASSERT_TRUE(waitUntil([&] { return panel->row("WebP") != nullptr; }));
  QTest::qWait(100);
  EXPECT_TRUE(shoot(viewer, "more-panel-save-as-formats"));
  ASSERT_TRUE(clickAt(panel->row("WebP")));
  EXPECT_TRUE(waitUntil([&] { return !viewer->rootView()->showMorePanel(); }));

  // The conversion runs, then the dialog proposes the name with the new extension.
  ASSERT_TRUE(
      waitUntil([&] { return !viewerSaveDialogs().isEmpty() && viewerSaveDialogs().first()->isVisible(); }, 60000));
  auto* dialog = qobject_cast<QFileDialog*>(viewerSaveDialogs().first());
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == dialog; }));
  auto* nameField = dialog->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(nameField, nullptr);
  EXPECT_EQ(nameField->text(), QStringLiteral("FreshFlower.webp"));
  const QString target = dir_.filePath("converted.webp");
  ASSERT_TRUE(xdotool({"key", "ctrl+a"}));
  ASSERT_TRUE(xdotool({"type", "--delay", "15", target}));
  ASSERT_TRUE(waitUntil([&] { return nameField->text() == target; }));
  QTest::qWait(300);  // the typed name painted
  EXPECT_TRUE(test::saveWindowScreenshot(dialog, kTopic, "save-as-webp-dialog"));
  ASSERT_TRUE(xdotool({"key", "Return"}));
  ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(target); }));
  EXPECT_TRUE(waitUntil([&] { return !ScreenshotSaveResultController::shared().panels().empty(); }));
  run("dwebp", {target, "-o", dir_.filePath("decoded.ppm")});  // fails the test when it cannot decode
  EXPECT_TRUE(QFileInfo::exists(dir_.filePath("decoded.ppm")));

  // Choosing that file again asks before replacing it; declining leaves it as it was.
  QFile written(target);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  const QByteArray before = written.readAll();
  written.close();
  viewer->state()->saveAs(KVOutputFormat::webp);
  ASSERT_TRUE(
      waitUntil([&] { return !viewerSaveDialogs().isEmpty() && viewerSaveDialogs().first()->isVisible(); }, 60000));
  auto* again = qobject_cast<QFileDialog*>(viewerSaveDialogs().first());
  ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == again; }));
  auto* field = again->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_TRUE(xdotool({"key", "ctrl+a"}));
  ASSERT_TRUE(xdotool({"type", "--delay", "15", target}));
  ASSERT_TRUE(waitUntil([&] { return field->text() == target; }));
  // The question runs its own event loop: it is answered from a timer that runs inside it, once the
  // question has the keyboard (a key sent before the window manager focuses it goes to the dialog
  // behind, which the question blocks, and nothing would answer it). One still open after a minute
  // is closed with a failure, so that the test cannot hang in its loop.
  QPointer<QWidget> question;
  bool asked = false;
  bool answered = false;
  QElapsedTimer shown;
  QTimer answer;
  answer.setInterval(50);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    if (!asked) {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal || modal == again || !modal->isVisible()) return;
      question = modal;
      asked = true;
      shown.start();
    }
    if (!question) return;
    if (shown.elapsed() > 60000) {
      ADD_FAILURE() << (answered ? "the replace question stayed open after Escape"
                                 : "the replace question never had the keyboard");
      question->close();
      return;
    }
    if (answered || QApplication::activeWindow() != question) return;
    answered = true;
    QTest::qWait(300);  // painted
    if (question) {
      EXPECT_TRUE(test::saveWindowScreenshot(question, kTopic, "save-as-replace-question"));
    }
    EXPECT_TRUE(xdotool({"key", "Escape"}));  // "No"
  });
  answer.start();
  ASSERT_TRUE(xdotool({"key", "Return"}));
  ASSERT_TRUE(waitUntil([&] { return asked && !question; }, 90000)) << "the replace question did not come and go";
  answer.stop();
  EXPECT_TRUE(answered);
  QTest::qWait(300);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(written.readAll(), before);
}

}  // namespace
}  // namespace kelvane
