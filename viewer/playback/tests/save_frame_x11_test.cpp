// Saving a frame of an animated GIF from the corpus, end to end on the X display of
// scripts/x11-session with xdotool: the animation plays, Space pauses it, a step moves one frame,
// the save button opens the save dialog proposing the file's name with "-N", a typed path and
// Return write the PNG, and ImageMagick reads back exactly the frame shown. Screenshots of the bar
// and the dialog go to build/screenshots/viewer/.
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "animation_bar.h"
#include "corpus_location.h"
#include "desktop_testing.h"
#include "image_canvas_view.h"
#include "image_viewer_view.h"
#include "image_viewer_window_controller.h"
#include "playback_testing.h"
#include "test_requirements.h"
#include "theme.h"
#include "viewer_animation.h"
#include "viewer_compression.h"
#include "viewer_surfaces.h"

namespace kelvane {
namespace {

const bool kApplication =
    test::addApplicationEnvironment<QApplication>("save-frame-x11-test", [] { test::programHome(); });

using test::waitUntil;

// What an independent decoder reads from a file: width, height and RGBA bytes.
struct Decoded {
  int width = 0;
  int height = 0;
  QByteArray rgba;
};

Decoded decodeWithImageMagick(const QString& path) {
  Decoded decoded;
  QProcess identify;
  identify.start("identify", {"-format", "%m %w %h", path});
  if (!identify.waitForFinished(30000) || identify.exitCode() != 0) return decoded;
  const QStringList fields = QString::fromUtf8(identify.readAllStandardOutput()).split(' ');
  if (fields.size() != 3 || fields[0] != "PNG") return decoded;
  decoded.width = fields[1].toInt();
  decoded.height = fields[2].toInt();
  QProcess convert;
  convert.start("convert", {path, "-depth", "8", "rgba:-"});
  if (!convert.waitForFinished(30000) || convert.exitCode() != 0) return {};
  decoded.rgba = convert.readAllStandardOutput();
  return decoded;
}

TEST(SaveFrameX11Test, ACorpusGifFrameIsSavedThroughTheDialogAndDecodesAsShown) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool", "identify", "convert");
  KELVANE_REQUIRE_CORPUS();
  ui::ThemeWatcher::shared().pinScheme(ui::ColorScheme::dark);
  QTemporaryDir dir;
  const QString path = QString::fromStdString((test::corpus_dir() / "gif" / "dp.gif").string());
  std::unique_ptr<ImageViewerWindowController> viewer(ImageViewerWindowController::open({QUrl::fromLocalFile(path)}));
  ASSERT_NE(viewer, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer->window(), 60000));
  ViewerState* state = viewer->state();
  ASSERT_TRUE(waitUntil([&] { return state->document() && state->document()->animation; }, 30000));
  ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == viewer->window(); }));
  // The window is laid out on its screen once shown: the clicks wait until it stands there.
  ASSERT_TRUE(test::waitForWindowPlaced(viewer->window(), viewer->layout().contentSize));
  ImageCanvasView* canvas = viewer->rootView()->canvas();
  ASSERT_TRUE(test::pointerTo(canvas, canvas->rect().center()));
  auto* bar = viewer->rootView()->findChild<ViewerAnimationBar*>();
  ASSERT_TRUE(waitUntil([&] { return bar && bar->isVisible(); }));

  // It plays; Space pauses; one step forward.
  ASSERT_TRUE(waitUntil([&] { return state->animFrameIndex() > 0; }));
  ASSERT_TRUE(test::xdotool({"key", "space"}));
  ASSERT_TRUE(waitUntil([&] { return !state->animPlaying(); }));
  const int paused = state->animFrameIndex();
  const int count = state->frameCount();
  ASSERT_TRUE(test::clickOn(bar->forwardButton()));
  ASSERT_TRUE(waitUntil([&] { return state->animFrameIndex() == (paused + 1) % count; }));
  const int frame = state->animFrameIndex();
  EXPECT_EQ(bar->counterText(), QString("%1 / %2").arg(frame + 1).arg(count));
  QTest::qWait(200);
  EXPECT_TRUE(test::saveWindowScreenshot(viewer->window(), "viewer", "animation-bar-paused"));

  // The dialog proposes the file's name with the frame number.
  ASSERT_TRUE(test::clickOn(bar->saveFrameButton()));
  ASSERT_TRUE(waitUntil([&] { return !viewerSaveDialogs().isEmpty() && viewerSaveDialogs().first()->isVisible(); }));
  auto* dialog = qobject_cast<QFileDialog*>(viewerSaveDialogs().first());
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == dialog; }));
  auto* nameField = dialog->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(nameField, nullptr);
  EXPECT_EQ(nameField->text(), QString("dp-%1.png").arg(frame + 1));
  const QString target = dir.filePath("frame.png");
  ASSERT_TRUE(test::xdotool({"key", "ctrl+a"}));
  ASSERT_TRUE(test::xdotool({"type", "--delay", "15", target}));
  ASSERT_TRUE(waitUntil([&] { return nameField->text() == target; }));
  QTest::qWait(200);
  EXPECT_TRUE(test::saveWindowScreenshot(dialog, "viewer", "save-frame-dialog"));
  ASSERT_TRUE(test::xdotool({"key", "Return"}));
  ASSERT_TRUE(waitUntil([&] { return QFileInfo(target).size() > 0; }));

  // ImageMagick reads back the very frame that was shown.
  const QImage shown = state->document()->animation->waitForFrame(frame).convertToFormat(QImage::Format_RGBA8888);
  const Decoded decoded = decodeWithImageMagick(target);
  ASSERT_EQ(decoded.width, shown.width());
  ASSERT_EQ(decoded.height, shown.height());
  QByteArray expected;
  for (int y = 0; y < shown.height(); ++y)
    expected.append(reinterpret_cast<const char*>(shown.constScanLine(y)), shown.width() * 4);
  EXPECT_EQ(decoded.rgba, expected);

  viewer.reset();
  waitForViewerLoads();
  QTest::qWait(50);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ui::ThemeWatcher::shared().pinScheme(std::nullopt);
}

}  // namespace
}  // namespace kelvane
