// The information panel over real files, opened with the info button on the X display of
// scripts/x11-session, in the light and the dark scheme: a JPEG whose EXIF, GPS position and colour
// profile were written by exiftool, an SVG and a video made with ffmpeg, each read by the viewer's
// own loaders. Screenshots go to build/screenshots/viewer/.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include "desktop_testing.h"
#include "file_environment.h"
#include "image_viewer_view.h"
#include "image_viewer_window_controller.h"
#include "info_panel.h"
#include "l10n.h"
#include "playback_testing.h"
#include "playback_views.h"
#include "test_requirements.h"
#include "theme.h"
#include "window_controls.h"

namespace kelvane {
namespace {

// No OpenGL integration: the player's decoding thread then makes no GL context, whose per-thread
// record Qt never frees at exit. Frames come through the software path either way.
const bool kNoGLIntegration = KELVANE_FILE_VARIABLE("QT_XCB_GL_INTEGRATION", "none");

// The registration runs as this constant is initialised, before main, so the application setup is
// known before a test body starts.
const bool kApplication =
    test::addApplicationEnvironment<QApplication>("info-panel-files-x11-test", [] { test::programHome(); });

using test::waitUntil;

// Turns a message key into the wording of the current language, so checks compare with what the
// panel shows rather than with fixed English text.
QString text(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

const char* kProfile = "/usr/share/color/icc/ghostscript/a98.icc";

// One window walks through three files with the panel left open, so the steps depend on their
// order. The scheme is switched once per file and carried over to the next: light then dark for
// the JPEG, dark then light for the SVG, light then dark for the video.
TEST(InfoPanelFilesX11Test, JpegWithExifGpsAndProfileSvgAndVideoInBothSchemes) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool", "exiftool", "ffmpeg");
  KELVANE_REQUIRE(QFile::exists(kProfile) ? std::string() : std::string("no colour profile at ") + kProfile);
  ui::ThemeWatcher& theme = ui::ThemeWatcher::shared();
  theme.pinScheme(ui::ColorScheme::light);
  QTemporaryDir dir;
  const QString jpeg = dir.filePath("a-street.jpg");
  // Red grows with x and green with y while blue stays at 120. Multiplying before the integer
  // division keeps the steps: at x = 600, 600 * 255 / 1200 is 127, and the last column, 1199,
  // gives 254.
  QImage picture(1200, 800, QImage::Format_RGB32);
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgb(x * 255 / 1200, y * 255 / 800, 120));
  ASSERT_TRUE(picture.save(jpeg, "JPEG", 90));
  // The model carries markup on purpose, for the camera check below. The "<=" form makes exiftool
  // take the profile from the contents of the file named, and -overwrite_original keeps it from
  // leaving a backup copy beside the picture.
  ASSERT_TRUE(test::runTool(
      "exiftool", {"-q", "-overwrite_original", "-Make=Kelvane", "-Model=<b>K1</b>", "-LensModel=24mm F1.4",
                   "-DateTimeOriginal=2026:12:01 09:30:00", "-FocalLength=24", "-FNumber=2.8", "-ExposureTime=1/250",
                   "-ISO=200", "-GPSLatitude=48.8584", "-GPSLatitudeRef=N", "-GPSLongitude=2.2945",
                   "-GPSLongitudeRef=E", QString("-ICC_Profile<=%1").arg(kProfile), jpeg}));
  QFile svg(dir.filePath("b-shapes.svg"));
  ASSERT_TRUE(svg.open(QIODevice::WriteOnly));
  svg.write(
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="640" height="480">)"
      R"(<rect width="640" height="480" fill="#4E9BF8"/><circle cx="320" cy="240" r="160" fill="#26C0D2"/></svg>)");
  // The QFile lives until the test ends, so its buffered bytes must be flushed here, before the
  // viewer reads the file.
  svg.close();
  ASSERT_TRUE(test::makeClip(dir.filePath("c-clip.mp4"), "testsrc", 2, QSize(640, 360)));

  // The order here is the order the calls to next() follow, starting from index 0, the JPEG.
  QList<QUrl> entries;
  for (const char* name : {"a-street.jpg", "b-shapes.svg", "c-clip.mp4"})
    entries.append(QUrl::fromLocalFile(dir.filePath(name)));
  auto viewer = std::make_unique<ImageViewerWindowController>(entries, 0, KVViewerContext{}, nullptr, nullptr,
                                                              ViewerServices::live(),
                                                              withViewerPlaybackViews(ViewerHostedViews::standard()));
  viewer->window()->resize(1000, 700);
  viewer->window()->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer->window(), 60000));
  ViewerState* state = viewer->state();
  ASSERT_TRUE(waitUntil([&] { return state->document() != nullptr; }, 30000));
  // The window fits itself to the picture: the clicks wait until it stands at its new size.
  ASSERT_TRUE(test::waitForWindowPlaced(viewer->window(), viewer->layout().contentSize));
  ImageViewerView* root = viewer->rootView();
  ASSERT_TRUE(test::pointerTo(root, root->rect().center()));
  ASSERT_TRUE(waitUntil([&] { return root->chromeVisible(); }));
  ASSERT_TRUE(test::clickOn(root->toolCluster()->infoButton()));
  // Looked up afresh on each call: it gives null until the panel exists, and no pointer is kept
  // across a change of file.
  auto panel = [&] { return root->findChild<ViewerInfoPanel*>(); };
  ASSERT_TRUE(waitUntil([&] { return panel() && panel()->isVisible(); }));
  // Finds a row by its label's accessible name, which is the localized title. A missing row gives
  // an empty string, but the panel itself must exist, so call this only after the wait above.
  auto value = [&](const char* key) {
    for (QLabel* label : panel()->findChildren<QLabel*>("infoValue"))
      if (label->accessibleName() == text(key)) return label->text();
    return QString();
  };
  auto shoot = [&](const QString& name) {
    // Lets the window repaint after a change of file or scheme before it is captured.
    QTest::qWait(400);
    return test::saveWindowScreenshot(viewer->window(), "viewer", name);
  };

  EXPECT_EQ(value("desktop.viewer.info.dimensions"), QString::fromUtf8("1200 × 800"));
  // QLabel::text() returns the string as it was set, so the tags must come back unchanged and
  // unescaped.
  EXPECT_TRUE(value("desktop.viewer.info.camera").contains("<b>K1</b>"))
      << value("desktop.viewer.info.camera").toStdString();
  EXPECT_FALSE(value("desktop.viewer.info.gps").isEmpty());
  // A missing row would also differ from the "none" wording, so the next check means something
  // only once this one holds.
  EXPECT_FALSE(value("desktop.viewer.info.colorSpace").isEmpty());
  EXPECT_NE(value("desktop.viewer.info.colorSpace"), text("desktop.viewer.info.colorSpaceNone"));
  EXPECT_NE(panel()->findChild<ViewerHistogramView*>(), nullptr);
  EXPECT_TRUE(shoot("info-panel-jpeg-light"));
  theme.pinScheme(ui::ColorScheme::dark);
  EXPECT_TRUE(shoot("info-panel-jpeg-dark"));

  state->next();
  // The format tells when the panel has moved on: reading the dimensions sooner could still give
  // the JPEG's 1200 × 800.
  ASSERT_TRUE(waitUntil([&] { return value("desktop.viewer.info.format") == "SVG"; }, 30000));
  EXPECT_EQ(value("desktop.viewer.info.dimensions"), QString::fromUtf8("640 × 480"));
  EXPECT_TRUE(shoot("info-panel-svg-file-dark"));
  theme.pinScheme(ui::ColorScheme::light);
  EXPECT_TRUE(shoot("info-panel-svg-file-light"));

  state->next();
  ASSERT_TRUE(waitUntil([&] { return value("desktop.viewer.info.format") == "MP4"; }, 30000));
  EXPECT_EQ(value("desktop.viewer.info.duration"), "0:02");
  EXPECT_EQ(value("desktop.viewer.info.dimensions"), QString::fromUtf8("640 × 360"));
  EXPECT_TRUE(shoot("info-panel-video-file-light"));
  theme.pinScheme(ui::ColorScheme::dark);
  EXPECT_TRUE(shoot("info-panel-video-file-dark"));

  // The window goes first, then pending loads are waited for, then the event loop runs briefly for
  // whatever they posted.
  viewer.reset();
  waitForViewerLoads();
  QTest::qWait(50);
  // Objects released with deleteLater() would otherwise wait for an event loop to return to; this
  // deletes them now, for all receivers.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The theme watcher is shared and outlives the test, so the pin is lifted for whatever runs
  // next.
  theme.pinScheme(std::nullopt);
}

}  // namespace
}  // namespace kelvane
