// The viewer's video player on the X display of scripts/x11-session, driven with xdotool: clips
// made with ffmpeg open with their poster, play from our control bar (frames painted with software
// rendering, sound or none), scrub with the position slider, keep their player and position while
// the window redraws, and give way to the next clip, which waits paused at its start. The FFmpeg
// back end is the one loaded. Screenshots go to build/screenshots/viewer/.
#include <QApplication>
#include <QAudioOutput>
#include <QFile>
#include <QMediaPlayer>
#include <QTemporaryDir>
#include <QTest>

#include "desktop_testing.h"
#include "file_environment.h"
#include "image_canvas_view.h"
#include "image_viewer_view.h"
#include "image_viewer_window_controller.h"
#include "media_backend.h"
#include "playback_testing.h"
#include "playback_views.h"
#include "test_requirements.h"
#include "theme.h"
#include "video_player.h"
#include "viewer_surfaces.h"

namespace kelvane {
namespace {

// No OpenGL integration: the player's decoding thread then makes no GL context, whose per-thread
// record Qt never frees at exit. Frames come through the software path either way.
const bool kNoGLIntegration = KELVANE_FILE_VARIABLE("QT_XCB_GL_INTEGRATION", "none");

const bool kApplication = test::addApplicationEnvironment<QApplication>("video-player-x11-test", [] {
  test::programHome();
  preferFFmpegMediaBackend();
});

using test::rectText;
using test::waitUntil;

// The shared libraries this process has mapped.
QByteArray mappedLibraries() {
  QFile maps("/proc/self/maps");
  return maps.open(QIODevice::ReadOnly) ? maps.readAll() : QByteArray();
}

class VideoPlayerX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    theme_.pinScheme(ui::ColorScheme::dark);
    test::xdotool({"mousemove", "--sync", "2", "2"});
  }
  void TearDown() override {
    controller_.reset();
    waitForViewerLoads();
    QTest::qWait(50);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    theme_.pinScheme(std::nullopt);
  }

  bool makeClips(bool withSound = false) {
    return test::makeClip(dir_.filePath("a-pattern.mp4"), "testsrc", 2, QSize(320, 240), withSound) &&
           test::makeClip(dir_.filePath("b-pattern.mp4"), "testsrc2", 2, QSize(320, 240), withSound);
  }

  void open(const QStringList& names) {
    QList<QUrl> entries;
    for (const QString& name : names) entries.append(QUrl::fromLocalFile(dir_.filePath(name)));
    controller_ = std::make_unique<ImageViewerWindowController>(entries, 0, KVViewerContext{}, nullptr, nullptr,
                                                                ViewerServices::live(),
                                                                withViewerPlaybackViews(ViewerHostedViews::standard()));
    controller_->window()->resize(720, 520);
    controller_->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller_->window(), 60000));
    ASSERT_TRUE(waitUntil([&] { return state()->document() || state()->loadFailed(); }, 30000));
    ASSERT_TRUE(state()->document());
    ASSERT_TRUE(player());
    ASSERT_TRUE(waitUntil([&] { return player()->isVisible() && player()->player(); }));
    // The window fits itself to the loaded clip: clicks wait until it stands at its new size.
    QWidget* window = controller_->window();
    ASSERT_TRUE(test::waitForWindowPlaced(window, controller_->layout().contentSize))
        << "Qt has " << rectText(window->geometry()) << ", the X server " << rectText(test::serverGeometry(window))
        << ", the layout asks for " << rectText(QRect(QPoint(), controller_->layout().contentSize));
  }

  ViewerState* state() const { return controller_->state(); }
  ViewerVideoPlayer* player() const { return controller_->rootView()->findChild<ViewerVideoPlayer*>(); }
  qint64 position() const { return player()->player() ? player()->player()->position() : -1; }

  bool play() {
    return test::clickOn(player()->playButton()) &&
           waitUntil([&] { return player()->player()->playbackState() == QMediaPlayer::PlayingState; });
  }

  QTemporaryDir dir_;
  ui::ThemeWatcher& theme_ = ui::ThemeWatcher::shared();
  std::unique_ptr<ImageViewerWindowController> controller_;
};

TEST_F(VideoPlayerX11Test, PosterFirstThenPlaysScrubsAndPausesFromOurBar) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool", "ffmpeg");
  ASSERT_TRUE(makeClips());
  open({"a-pattern.mp4"});
  ViewerVideoPlayer* video = player();
  ImageCanvasView* canvas = controller_->rootView()->canvas();
  EXPECT_EQ(video->geometry(), canvas->videoBox().toAlignedRect());
  EXPECT_EQ(video->size(), QSize(320, 240));  // a small clip is never blown up

  // Nothing starts by itself: the poster stands and the clock stays at 0.
  ASSERT_TRUE(waitUntil([&] { return video->totalText() == "0:02"; }));
  QTest::qWait(400);
  EXPECT_TRUE(video->showsPoster());
  EXPECT_EQ(position(), 0);
  EXPECT_EQ(video->player()->playbackState(), QMediaPlayer::StoppedState);
  EXPECT_EQ(video->elapsedText(), "0:00");
  EXPECT_TRUE(video->controls()->isVisible());
  EXPECT_TRUE(test::saveWindowScreenshot(controller_->window(), "viewer", "video-poster"));

  // Our play button: the clock runs and decoded frames replace the poster.
  ASSERT_TRUE(play());
  ASSERT_TRUE(waitUntil([&] { return position() > 400 && !video->showsPoster(); }));
  EXPECT_EQ(video->shownPicture().size(), QSize(320, 240));
  EXPECT_NE(video->shownPicture(), state()->document()->image);
  EXPECT_TRUE(test::saveWindowScreenshot(controller_->window(), "viewer", "video-playing"));

  // Pause, then drag the knob from a quarter to three quarters of the slider.
  ASSERT_TRUE(test::clickOn(video->playButton()));
  ASSERT_TRUE(waitUntil([&] { return video->player()->playbackState() == QMediaPlayer::PausedState; }));
  ViewerScrubSlider* slider = video->positionSlider();
  const int y = slider->height() / 2;
  ASSERT_TRUE(test::pointerTo(slider, {slider->width() / 4, y}));
  ASSERT_TRUE(test::xdotool({"mousedown", "1"}));
  ASSERT_TRUE(test::pointerTo(slider, {slider->width() / 2, y}));
  ASSERT_TRUE(test::pointerTo(slider, {slider->width() * 3 / 4, y}));
  ASSERT_TRUE(test::xdotool({"mouseup", "1"}));
  const int target = slider->valueAt({slider->width() * 3 / 4, y});
  EXPECT_NEAR(target, 1500, 120);
  ASSERT_TRUE(waitUntil([&] { return std::abs(position() - target) < 150; })) << position();
  EXPECT_EQ(video->elapsedText(), "0:01");
  QTest::qWait(300);
  EXPECT_EQ(video->player()->playbackState(), QMediaPlayer::PausedState);
  EXPECT_LT(std::abs(position() - target), 150);
  EXPECT_TRUE(test::saveWindowScreenshot(controller_->window(), "viewer", "video-scrubbed"));

  // Mute flips the button (and the sound, when there is a device).
  ASSERT_TRUE(test::clickOn(video->muteButton()));
  EXPECT_TRUE(waitUntil([&] { return video->muted(); }));
  if (video->audioOutput()) {
    EXPECT_TRUE(video->audioOutput()->isMuted());
  }

  // The back end is FFmpeg's.
  const QByteArray maps = mappedLibraries();
  EXPECT_TRUE(maps.contains("libffmpegmediaplugin")) << "the FFmpeg back end is not loaded";
  EXPECT_FALSE(maps.contains("libgstreamermediaplugin"));
}

TEST_F(VideoPlayerX11Test, SameURLKeepsThePlayerAnotherPausesItAndWaitsAtItsStart) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool", "ffmpeg");
  // With a sound track: it plays whether or not the session has a sound server.
  ASSERT_TRUE(makeClips(true));
  ASSERT_TRUE(test::runTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:size=64x48", "-frames:v",
                                       "1", dir_.filePath("c-still.png")}));
  open({"a-pattern.mp4", "b-pattern.mp4", "c-still.png"});
  ViewerVideoPlayer* video = player();
  ASSERT_TRUE(play());
  ASSERT_TRUE(waitUntil([&] { return position() > 300; }));

  // A redraw of the window with the same document, and a direct call for the same URL, keep the
  // player and let it run on.
  QPointer<QMediaPlayer> first = video->player();
  state()->setBackground(KVViewerBackground::checker);
  EXPECT_EQ(video->playerFor(video->currentURL()), first.data());
  const qint64 before = position();
  EXPECT_TRUE(waitUntil([&] { return position() > before; }));
  EXPECT_EQ(first->playbackState(), QMediaPlayer::PlayingState);

  // The next clip: the first player is paused (then let go), the second waits at its start.
  bool firstPaused = false;
  QObject::connect(
      first.data(), &QMediaPlayer::playbackStateChanged, first.data(),
      [&](QMediaPlayer::PlaybackState playbackState) { firstPaused |= playbackState == QMediaPlayer::PausedState; });
  state()->next();
  ASSERT_TRUE(waitUntil(
      [&] {
        return state()->document() && state()->document()->url.fileName() == "b-pattern.mp4" && video->player() &&
               video->player() != first.data();
      },
      30000));
  EXPECT_TRUE(firstPaused || !first);
  EXPECT_TRUE(waitUntil([&] { return !first; })) << "the first player was not let go";
  EXPECT_EQ(video->currentURL().fileName(), "b-pattern.mp4");
  ASSERT_TRUE(waitUntil([&] { return video->totalText() == "0:02"; }));
  QTest::qWait(300);
  EXPECT_EQ(position(), 0);
  EXPECT_NE(video->player()->playbackState(), QMediaPlayer::PlayingState);
  EXPECT_TRUE(video->showsPoster());
  EXPECT_EQ(video->shownPicture(), state()->document()->image);

  // A still picture lets the player go: nothing plays behind it.
  ASSERT_TRUE(play());
  QPointer<QMediaPlayer> second = video->player();
  state()->next();
  ASSERT_TRUE(
      waitUntil([&] { return state()->document() && state()->document()->url.fileName() == "c-still.png"; }, 30000));
  EXPECT_FALSE(video->isVisible());
  EXPECT_EQ(video->player(), nullptr);
  EXPECT_TRUE(waitUntil([&] { return !second; }));
}

}  // namespace
}  // namespace kelvane
