// Colour picking inside a capture, on the virtual clock over a plain container: turning picking on
// and off before the sampler is ready, Esc and Return before the loupe shows, the toolbar kept
// clickable under the loupe, where the hint goes, a late close timer meeting a newer picker, and a
// capture whose picture gives no sampler.
#include <gtest/gtest.h>

#include <QApplication>
#include <QThreadPool>

#include "capture_color_pick_host.h"
#include "clock.h"
#include "desktop_testing.h"
#include "overlay_keys.h"

namespace kelvane {
namespace {

// Runs ScreenshotColorPickHost against a real KVOverlayModel, with a bare QWidget standing where
// the capture overlay would be. Tests switch picking on through the model, call settle() so that
// the sampler built on a worker thread reaches the host, then drive the loupe view or the host's
// key handler. Outcomes are read from the model's picking flag, the recorded clipboard texts, the
// cancel count and the log written since SetUp. The host's timers run on clock_, so the 0.6 s
// close happens only when a test advances it.
class CaptureColorPickHostTest : public ::testing::Test {
 protected:
  // The picture is as many pixels as points, so loupe positions equal pixel positions. Its fill
  // (200, 30, 90) is C8, 1E, 5A in hex, which is why a pick is expected to copy "#C81E5A".
  void SetUp() override {
    test::programHome();
    logStart_ = test::loggedText(test::programHome()).size();
    useClipboardWriter([this](const QString& text) {
      copied.push_back(text);
      return true;
    });
    KVCapturedScreen captured;
    captured.image = QImage(1280, 800, QImage::Format_RGB32);
    captured.image.fill(qRgb(200, 30, 90));
    captured.pointSize = QSizeF(1280, 800);
    makeModel(captured);
  }
  // Also called by a test to swap in another capture. The old host goes first because it was given
  // plain pointers to the model and the container, which are replaced next.
  void makeModel(const KVCapturedScreen& captured) {
    host_.reset();
    model_ =
        std::make_unique<KVOverlayModel>(captured, 0, 1, KVCaptureMode::region, KVOverlayModel::Purpose::screenshot);
    model_->onCancel = [this] { ++cancels; };
    container_ = std::make_unique<QWidget>();
    container_->resize(1280, 800);
    host_ = std::make_unique<ScreenshotColorPickHost>(model_.get(), container_.get(), &clock_);
  }
  // Same order as in makeModel: the host before the two objects it points to. The clipboard writer
  // captures this fixture, so it is taken out before the fixture dies, and views waiting on
  // deleteLater are destroyed here rather than during a later test.
  void TearDown() override {
    host_.reset();
    container_.reset();
    model_.reset();
    useClipboardWriter({});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Lets the sampler's worker finish and its result come back.
  void settle() {
    // Waiting for the pool alone is not enough: the worker's result still has to come back to this
    // thread, so the wait goes on until the host stops reporting that it is building.
    QThreadPool::globalInstance()->waitForDone();
    test::waitUntil([&] { return !host_->building(); }, 5000);
    QCoreApplication::processEvents();
  }
  void showPicker() {
    model_->setColorPicking(true);
    settle();
    ASSERT_TRUE(host_->content());
  }
  // Skips what was logged before SetUp, so lines left by earlier tests cannot satisfy or break a
  // check.
  QString newLog() const { return test::loggedText(test::programHome()).mid(logStart_); }

  VirtualClock clock_{WallTime{}};
  std::unique_ptr<KVOverlayModel> model_;
  std::unique_ptr<QWidget> container_;
  std::unique_ptr<ScreenshotColorPickHost> host_;
  std::vector<QString> copied;
  int cancels = 0;
  qsizetype logStart_ = 0;
};

// Picking is already off when the sampler arrives, so the late result must be dropped: no loupe
// view in the container, and no log line either, since switching off early is not a failure.
TEST_F(CaptureColorPickHostTest, OnAndOffBeforeTheSamplerIsReadyShowsNothing) {
  model_->setColorPicking(true);
  model_->setColorPicking(false);
  settle();
  EXPECT_EQ(host_->content(), nullptr);
  EXPECT_FALSE(newLog().contains(QStringLiteral("colorpicker")));
  EXPECT_TRUE(container_->findChildren<ColorLoupeContentView*>().isEmpty());
}

// Return is taken while the loupe is still missing, so it cannot fall through to the capture's own
// handling, yet picking stays on. Q is not taken. Esc ends picking but leaves onCancel uncalled,
// so the capture itself stays open, and the sampler that arrives afterwards must not bring up a
// loupe.
TEST_F(CaptureColorPickHostTest, BeforeTheLoupeShowsEscEndsPickingOnlyAndReturnDoesNothing) {
  OverlayKeyHost keys;
  keys.colorPickKey = [this](const OverlayKey& key) { return host_->handleKey(key.qtKey); };
  model_->setColorPicking(true);
  OverlayKey enter;
  enter.code = OverlayKey::Code::returnKey;
  enter.qtKey = Qt::Key_Return;
  EXPECT_TRUE(handleOverlayKey(model_.get(), enter, keys));
  EXPECT_TRUE(model_->colorPicking());
  OverlayKey other;
  other.qtKey = Qt::Key_Q;
  EXPECT_FALSE(host_->handleKey(other.qtKey));
  OverlayKey escape;
  escape.code = OverlayKey::Code::escape;
  escape.qtKey = Qt::Key_Escape;
  EXPECT_TRUE(handleOverlayKey(model_.get(), escape, keys));
  EXPECT_FALSE(model_->colorPicking());
  EXPECT_EQ(cancels, 0);
  settle();
  EXPECT_EQ(host_->content(), nullptr);
}

// The toolbar covers x 300 to 700 and y 700 to 744. With the margin of 4, y 697 is 3 above it and
// passes to the toolbar, while y 694 is 6 above and stays with the loupe view; x 297 and 294
// repeat this on the left.
TEST_F(CaptureColorPickHostTest, ClicksWithinFourPointsOfTheToolbarReachIt) {
  model_->toolbarFrame = QRectF(300, 700, 400, 44);
  showPicker();
  ColorLoupeContentView* view = host_->content();
  // A child's isVisible() is true only when its parents are shown, so the loupe checks below need
  // the container on screen.
  container_->show();
  struct Case {
    QPoint point;
    bool toToolbar;
  };
  for (const Case& c : {Case{{500, 720}, true}, Case{{500, 697}, true}, Case{{297, 720}, true}, Case{{500, 694}, false},
                        Case{{294, 720}, false}, Case{{500, 400}, false}}) {
    // The test puts no toolbar widget in the container; a hit on something other than the view, or
    // on nothing, means the view lets that point through.
    EXPECT_EQ(container_->childAt(c.point) != view, c.toToolbar) << c.point.x() << "," << c.point.y();
  }
  // Over the toolbar the loupe hides and the pointer shows.
  view->trackCursor({500, 600});
  EXPECT_TRUE(view->loupe()->isVisible());
  EXPECT_TRUE(view->cursorHidden());
  view->trackCursor({500, 720});
  EXPECT_FALSE(view->loupe()->isVisible());
  EXPECT_FALSE(view->cursorHidden());
}

// The bar normally starts at 800 - 24 - 28 = 748 and ends 24 above the bottom edge. A toolbar at
// 700 to 744 sends it to y 40 although the two would not overlap, while one near the top, or an
// empty frame, leaves it at the bottom.
TEST_F(CaptureColorPickHostTest, TheHintStaysAwayFromTheToolbar) {
  struct Case {
    QRectF toolbar;
    int y;
  };
  for (const Case& c :
       {Case{{300, 700, 400, 44}, 40}, Case{{300, 60, 400, 44}, 800 - 24 - 28}, Case{{}, 800 - 24 - 28}}) {
    model_->toolbarFrame = c.toolbar;
    showPicker();
    const QRect hint = host_->content()->hintBar()->geometry();
    EXPECT_EQ(hint.y(), c.y) << c.toolbar.y();
    EXPECT_EQ(hint.x(), (1280 - hint.width()) / 2);
    // Switching off makes the next round build a new view, which then places its hint by the new
    // toolbar frame.
    model_->setColorPicking(false);
  }
}

// The first pick at 0 ms would close at 600. Picking is switched off and on at 300, and the clock
// then passes to 700, beyond the old deadline, with the new picker still open. Its own pick at 700
// closes it at 1300, not at 1299.
TEST_F(CaptureColorPickHostTest, APickCopiesAndAnOldTimerNeverClosesANewerPicker) {
  showPicker();
  ColorLoupeContentView* first = host_->content();
  first->updateLoupe({10, 10});
  EXPECT_TRUE(host_->handleKey(Qt::Key_Return));
  EXPECT_EQ(copied, std::vector<QString>{QStringLiteral("#C81E5A")});
  EXPECT_TRUE(first->frozen());
  EXPECT_TRUE(host_->handleKey(Qt::Key_Q));  // frozen: every key is taken
  clock_.advance(std::chrono::milliseconds(300));
  model_->setColorPicking(false);
  model_->setColorPicking(true);
  settle();
  ASSERT_TRUE(host_->content());
  EXPECT_NE(host_->content(), first);
  clock_.advance(std::chrono::milliseconds(400));
  EXPECT_TRUE(model_->colorPicking());
  EXPECT_TRUE(host_->content());

  // The new picker's own pick closes it 0.6 s later.
  host_->content()->updateLoupe({10, 10});
  // Qt reports the keypad's key as Key_Enter and the main one as Key_Return; both must pick.
  host_->handleKey(Qt::Key_Enter);
  clock_.advance(std::chrono::milliseconds(599));
  EXPECT_TRUE(model_->colorPicking());
  clock_.advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(model_->colorPicking());
  EXPECT_EQ(host_->content(), nullptr);
  EXPECT_EQ(copied.size(), 2u);
}

TEST_F(CaptureColorPickHostTest, EscOnTheLoupeReturnsToEditingWithThePointerBack) {
  showPicker();
  // A QPointer turns null when its object is destroyed. The view has to outlive Esc long enough to
  // be asked about the pointer, and must be gone once deferred deletions have run.
  QPointer<ColorLoupeContentView> view = host_->content();
  view->trackCursor({400, 400});
  EXPECT_TRUE(view->cursorHidden());
  EXPECT_TRUE(host_->handleKey(Qt::Key_Escape));
  EXPECT_FALSE(model_->colorPicking());
  EXPECT_EQ(cancels, 0);
  EXPECT_FALSE(view->cursorHidden());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(view);
  EXPECT_TRUE(copied.empty());
}

TEST_F(CaptureColorPickHostTest, APictureWithoutPixelsEndsPickingWithAWarning) {
  // A default capture holds a null image, for which KVColorSampler::make returns nothing. The host
  // must then switch picking off itself, or the model would stay in a mode with no loupe.
  makeModel(KVCapturedScreen{});
  model_->setColorPicking(true);
  settle();
  EXPECT_FALSE(model_->colorPicking());
  EXPECT_EQ(host_->content(), nullptr);
  EXPECT_TRUE(newLog().contains(QStringLiteral("[WARN] [colorpicker] 截图内取色：采样缓冲构建失败\n")));
}

}  // namespace

// Initialised before main, so the environment is registered by the time the tests run; widgets
// cannot be created without a QApplication. A namespace-scope const is local to its source file,
// so the same name in the other test files does not clash.
const bool kApplication = test::addApplicationEnvironment<QApplication>("kelvane-capture-color-pick-host-test");

}  // namespace kelvane
