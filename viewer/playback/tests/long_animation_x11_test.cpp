// A 10,000-frame GIF on a 4096-wide canvas in a viewer window on the X display of
// scripts/x11-session, driven with xdotool: it opens and plays with its frames decoded as they are
// shown (the decoded frames held stay within the budget), Space pauses it and a step forward shows
// the next frame. The screenshot goes to build/screenshots/viewer/.
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include "animation_bar.h"
#include "desktop_testing.h"
#include "image_canvas_view.h"
#include "image_viewer_view.h"
#include "image_viewer_window_controller.h"
#include "long_animation_files.h"
#include "playback_testing.h"
#include "test_requirements.h"
#include "theme.h"
#include "viewer_animation.h"
#include "viewer_surfaces.h"

namespace kelvane {
namespace {

const bool kApplication =
    test::addApplicationEnvironment<QApplication>("long-animation-x11-test", [] { test::programHome(); });

using test::waitUntil;

TEST(LongAnimationX11Test, ATenThousandFrameGifPlaysAndStepsWithinTheBudget) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  ui::ThemeWatcher::shared().pinScheme(ui::ColorScheme::dark);
  QTemporaryDir dir;
  const QString path = dir.filePath("long.gif");
  ASSERT_TRUE(test::writeLongGif(path, {4096, 2048}, 10000, 32));
  std::unique_ptr<ImageViewerWindowController> viewer(ImageViewerWindowController::open({QUrl::fromLocalFile(path)}));
  ASSERT_NE(viewer, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer->window(), 60000));
  ViewerState* state = viewer->state();
  ASSERT_TRUE(waitUntil([&] { return state->document() && state->document()->animation; }, 30000));
  const KVViewerAnimation& animation = *state->document()->animation;
  EXPECT_EQ(state->frameCount(), 240);
  ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == viewer->window(); }));
  ASSERT_TRUE(test::waitForWindowPlaced(viewer->window(), viewer->layout().contentSize));
  ImageCanvasView* canvas = viewer->rootView()->canvas();
  ASSERT_TRUE(test::pointerTo(canvas, canvas->rect().center()));
  auto* bar = viewer->rootView()->findChild<ViewerAnimationBar*>();
  ASSERT_TRUE(waitUntil([&] { return bar && bar->isVisible(); }));

  // It plays, decoding frames as it goes (under load the clock may run ahead of the first decode:
  // the player keeps its last picture meanwhile), never holding more than the budget.
  ASSERT_TRUE(waitUntil([&] { return state->animFrameIndex() >= 3; }, 30000));
  EXPECT_TRUE(waitUntil([&] { return animation.decodedFrames() > 0; }, 60000));
  EXPECT_LE(animation.heldBytes(), KVViewerAnimation::kFrameBudget);
  ASSERT_TRUE(test::xdotool({"key", "space"}));
  ASSERT_TRUE(waitUntil([&] { return !state->animPlaying(); }));
  const int paused = state->animFrameIndex();
  ASSERT_TRUE(test::clickOn(bar->forwardButton()));
  const int next = (paused + 1) % state->frameCount();
  ASSERT_TRUE(waitUntil([&] { return state->animFrameIndex() == next; }));
  EXPECT_EQ(bar->counterText(), QString("%1 / 240").arg(next + 1));
  // The frame stepped to is decoded and is what the canvas draws.
  ASSERT_TRUE(waitUntil([&] { return animation.frame(next).cacheKey() == animation.waitForFrame(next).cacheKey(); }));
  EXPECT_LE(animation.heldBytes(), KVViewerAnimation::kFrameBudget);
  QTest::qWait(200);
  EXPECT_TRUE(test::saveWindowScreenshot(viewer->window(), "viewer", "long-animation-stepped"));
}

}  // namespace
}  // namespace kelvane
