// Viewer windows on the X display of scripts/x11-session, driven as a user would with xdotool: a
// folder of photos browsed with the keys and the chevrons, a double click to actual pixels with the
// zoom pill, dragging to the picture's edges, Ctrl+= and the rotate button, an upright portrait
// window for a turned JPEG, pinning (stay on top) and Escape, a file deleted after opening with its
// reveal button reaching a file manager on the session bus, and what the clipboard offers.
// Screenshots go to build/screenshots/viewer/.
#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include "buttons.h"
#include "corpus_location.h"
#include "desktop_testing.h"
#include "document_cache.h"
#include "fake_file_manager.h"
#include "image_canvas_view.h"
#include "image_viewer_window_controller.h"
#include "test_requirements.h"
#include "theme.h"
#include "viewer_surfaces.h"
#include "window_controls.h"

namespace kelvane {
namespace {

inline const bool kApplication = test::addApplicationEnvironment<QApplication>("viewer-window-x11-test");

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
// of the clipboard) for something.
QByteArray runAnswering(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, 20000) || process.exitCode() != 0) {
    ADD_FAILURE() << program.toStdString() << " failed: " << process.readAllStandardError().toStdString();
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
    EXPECT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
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
  const int width = window->width();
  ASSERT_TRUE(moveTo(root, QPoint(root->width() - 2, root->height() / 2)));
  ASSERT_TRUE(xdotool({"mousedown", "1"}));
  for (int step = 1; step <= 4; ++step) {
    ASSERT_TRUE(xdotool({"mousemove_relative", "--sync", "--", "-20", "0"}));
    QTest::qWait(30);
  }
  ASSERT_TRUE(xdotool({"mouseup", "1"}));
  EXPECT_TRUE(waitUntil([&] { return window->width() < width; })) << window->width();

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
    targets = runAnswering("xclip", {"-selection", "clipboard", "-t", "TARGETS", "-o"});
    return targets.contains("image/png");
  })) << targets.toStdString();

  viewer->state()->copyFile();
  EXPECT_TRUE(waitUntil([&] {
    targets = runAnswering("xclip", {"-selection", "clipboard", "-t", "TARGETS", "-o"});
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
