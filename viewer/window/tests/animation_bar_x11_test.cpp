// The animation bar of a viewer window on the X display of scripts/x11-session, driven with
// xdotool: the frame counter and stepping around both ends, pausing, the speed cycle, saving the
// frame shown, its height above the bottom for one picture and for a folder, and the bar hidden
// with the chrome while the animation keeps playing. Screenshots go to build/screenshots/viewer/.
#include <QApplication>
#include <QTest>

#include "animation_bar.h"
#include "animation_sequence.h"
#include "corpus_location.h"
#include "desktop_testing.h"
#include "image_canvas_view.h"
#include "image_viewer_view.h"
#include "image_viewer_window_controller.h"
#include "made_documents_window.h"
#include "test_requirements.h"
#include "theme.h"
#include "viewer_animation.h"
#include "viewer_surfaces.h"

namespace kelvane {
namespace {

const bool kApplication =
    test::addApplicationEnvironment<QApplication>("animation-bar-x11-test", [] { test::programHome(); });

using test::waitUntil;
using test::xdotool;

using test::clickCentre;
using test::movePointerTo;

// Twelve frames of 0.1 s, each a different shade, for every ".gif" entry; stills for the others.
std::shared_ptr<const ViewerDocument> document(const QUrl& url) {
  auto doc = std::make_shared<ViewerDocument>();
  doc->url = url;
  doc->image = QImage(480, 320, QImage::Format_RGB32);
  doc->image.fill(QColor(40, 90, 140));
  doc->pixelWidth = doc->uprightWidth = 480;
  doc->pixelHeight = doc->uprightHeight = 320;
  if (url.fileName().endsWith(".gif")) {
    std::vector<KVAnimationFrame> frames;
    for (int i = 0; i < 12; ++i) {
      QImage frame = doc->image.copy();
      frame.fill(QColor(20 * i, 120, 200 - 10 * i));
      frames.push_back({frame, 0.1});
    }
    doc->animation = KVViewerAnimation::fromSequence(*KVAnimationSequence::fromFrames(frames));
  }
  return doc;
}

class AnimationBarX11Test : public test::MadeDocumentsWindowTest {
 protected:
  AnimationBarX11Test() : MadeDocumentsWindowTest(ui::ColorScheme::dark) {}

  void open(QStringList names) {
    ViewerServices services = ViewerServices::live();
    services.exportFrame = [this](const QImage& image, const QString& name) { exported_.append({image, name}); };
    openWindow(names, document, QSize(720, 520), services);
  }

  ViewerAnimationBar* bar() const { return controller_->rootView()->findChild<ViewerAnimationBar*>(); }

  // The pointer over the picture: the chrome and with it the bar show.
  bool revealChrome() {
    ImageCanvasView* canvas = controller_->rootView()->canvas();
    return movePointerTo(canvas, canvas->rect().center()) && waitUntil([&] { return bar() && bar()->isVisible(); });
  }

  QList<std::pair<QImage, QString>> exported_;
};

TEST(AnimationBarTexts, CounterAndSpeed) {
  EXPECT_EQ(viewerFrameCounterText(2, 12), "3 / 12");
  EXPECT_EQ(viewerFrameCounterText(0, 0), "1 / 1");
  const std::pair<double, QString> speeds[] = {{1.0, "1×"}, {2.0, "2×"}, {0.5, "0.5×"}, {0.25, "0.25×"}};
  for (const auto& [speed, text] : speeds) EXPECT_EQ(viewerSpeedText(speed), text) << speed;
}

TEST_F(AnimationBarX11Test, StepsPausesCyclesSpeedAndSavesTheFrame) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  open({"dance.gif"});
  ViewerState* state = this->state();
  ASSERT_TRUE(revealChrome());
  ViewerAnimationBar* animationBar = bar();
  ImageCanvasView* canvas = controller_->rootView()->canvas();
  EXPECT_EQ(canvas->height() - animationBar->geometry().bottom() - 1, ViewerAnimationBar::kBottomMarginSingle);
  EXPECT_LE(std::abs(animationBar->geometry().center().x() - canvas->width() / 2), 1);
  EXPECT_TRUE(state->animPlaying());

  // Back from the first frame wraps to the last; forward from there wraps to the first.
  ASSERT_TRUE(waitUntil([&] { return state->animFrameIndex() != 0; }));
  ASSERT_TRUE(clickCentre(animationBar->playButton()));
  ASSERT_TRUE(waitUntil([&] { return !state->animPlaying(); }));
  while (state->animFrameIndex() != 0) state->stepFrameForward();
  ASSERT_TRUE(clickCentre(animationBar->backwardButton()));
  ASSERT_TRUE(waitUntil([&] { return animationBar->counterText() == "12 / 12"; }));
  ASSERT_TRUE(clickCentre(animationBar->forwardButton()));
  ASSERT_TRUE(waitUntil([&] { return animationBar->counterText() == "1 / 12"; }));
  EXPECT_FALSE(state->animPlaying());

  // A step while playing pauses on the frame it reaches.
  ASSERT_TRUE(clickCentre(animationBar->playButton()));
  ASSERT_TRUE(waitUntil([&] { return state->animPlaying() && state->animFrameIndex() != 0; }));
  ASSERT_TRUE(clickCentre(animationBar->forwardButton()));
  ASSERT_TRUE(waitUntil([&] { return !state->animPlaying(); }));
  const int stopped = state->animFrameIndex();
  EXPECT_EQ(animationBar->counterText(), QString("%1 / 12").arg(stopped + 1));
  QTest::qWait(300);
  EXPECT_EQ(state->animFrameIndex(), stopped);

  for (const char* expected : {"2×", "0.5×", "1×"}) {
    ASSERT_TRUE(clickCentre(animationBar->speedButton()));
    EXPECT_TRUE(waitUntil([&] { return animationBar->speedButton()->labelText() == QString::fromUtf8(expected); }))
        << expected;
  }
  EXPECT_EQ(state->animSpeed(), 1.0);

  ASSERT_TRUE(clickCentre(animationBar->saveFrameButton()));
  ASSERT_TRUE(waitUntil([&] { return exported_.size() == 1; }));
  EXPECT_EQ(exported_[0].second, QString("dance-%1").arg(stopped + 1));
  EXPECT_EQ(exported_[0].first, state->document()->animation->waitForFrame(stopped));
  QTest::qWait(300);
  EXPECT_TRUE(test::saveWindowScreenshot(controller_->window(), "viewer", "animation-bar"));
}

TEST_F(AnimationBarX11Test, SitsAboveTheFilmstripAndHidesWithTheChromeWhilePlaying) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  open({"dance.gif", "still.png"});
  ViewerState* state = this->state();
  ASSERT_TRUE(revealChrome());
  ImageCanvasView* canvas = controller_->rootView()->canvas();
  EXPECT_EQ(canvas->height() - bar()->geometry().bottom() - 1, ViewerAnimationBar::kBottomMarginSequence);

  // The pointer leaves: the bar goes, a click where it was reaches the canvas, playback goes on.
  const QPoint barCentre = bar()->playButton()->mapTo(canvas, bar()->playButton()->rect().center());
  ASSERT_TRUE(xdotool({"mousemove", "--sync", "2", "2"}));
  ASSERT_TRUE(waitUntil([&] { return !bar()->isVisible(); }));
  const int frame = state->animFrameIndex();
  EXPECT_TRUE(waitUntil([&] { return state->animFrameIndex() != frame; }));
  EXPECT_EQ(canvas->childAt(barCentre), nullptr);
  EXPECT_TRUE(state->animPlaying());

  // Going to the still picture takes the bar away even with the chrome shown.
  state->next();
  ASSERT_TRUE(waitUntil([&] { return state->document() && !state->document()->animation; }));
  ASSERT_TRUE(movePointerTo(canvas, canvas->rect().center()));
  QTest::qWait(200);
  EXPECT_FALSE(bar()->isVisible());
}

TEST_F(AnimationBarX11Test, ACorpusGifPlaysAndSpacePausesIt) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  KELVANE_REQUIRE_CORPUS();
  const QString path = QString::fromStdString((test::corpus_dir() / "gif" / "ck.gif").string());
  ImageViewerWindowController* viewer = ImageViewerWindowController::open({QUrl::fromLocalFile(path)});
  ASSERT_NE(viewer, nullptr);
  controller_.reset(viewer);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer->window(), 60000));
  ASSERT_TRUE(waitUntil([&] { return state()->document() && state()->document()->animation; }));
  ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == viewer->window(); }));
  ASSERT_TRUE(revealChrome());
  const int frames = state()->frameCount();
  EXPECT_EQ(frames, 75);
  ASSERT_TRUE(waitUntil([&] { return state()->animFrameIndex() > 0; }));

  ASSERT_TRUE(xdotool({"key", "space"}));
  ASSERT_TRUE(waitUntil([&] { return !state()->animPlaying(); }));
  const int paused = state()->animFrameIndex();
  QTest::qWait(300);
  EXPECT_EQ(state()->animFrameIndex(), paused);
  EXPECT_EQ(bar()->counterText(), QString("%1 / %2").arg(paused + 1).arg(frames));
  EXPECT_TRUE(test::saveWindowScreenshot(viewer->window(), "viewer", "animation-bar-corpus-gif"));
  waitForViewerLoads();
}

}  // namespace
}  // namespace kelvane
