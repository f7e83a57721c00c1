// The scrolling capture's controller over a real overlay model and stitcher, with a fake desktop:
// frames come from a seeded page, the stitch queue runs when the test says so, time is virtual.
#include <gtest/gtest.h>

#include <QApplication>
#include <QUuid>

#include <deque>

#include "desktop_testing.h"
#include "overlay_model.h"
#include "scroll_capture_controller.h"
#include "scroll_page_fixture.h"

namespace kelvane {
namespace {

using Phase = ScrollCaptureModel::Phase;
using SubState = KVOverlayModel::SubState;

class ScrollControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::programHome();
    KVCapturedScreen captured;
    captured.pointSize = QSizeF(1000, 800);
    captured.scale = 1;
    captured.image = QImage(1000, 800, QImage::Format_RGB32);
    captured.image.fill(Qt::white);
    KVOverlayServices o;
    o.scheduler = &clock_;
    o.detectQRCodes = [](const QImage&, QSizeF) { return std::vector<KVQRCode>{}; };
    o.preferences = [this] { return Preferences(prefs_); };
    model_ =
        std::make_unique<KVOverlayModel>(captured, 0, 1, KVCaptureMode::region, KVOverlayModel::Purpose::screenshot, o);
    model_->setSelection(QRectF(100, 100, 240, 300));
    model_->setSubState(SubState::annotating);
  }

  void TearDown() override {
    if (model_) model_->scrollController.reset();
    controller_ = nullptr;
  }

  void make(int maxHeightPx = 30000) {
    ScrollCaptureServices s;
    s.scheduler = &clock_;
    s.mediaTime = [this] { return std::chrono::duration<double>(clock_.now() - WallTime{}).count(); };
    s.pointer = [this] { return pointer_; };
    s.grab = [this](const QRectF&) {
      ++grabs_;
      const int top = tops_.empty() ? lastTop_ : tops_.front();
      if (!tops_.empty()) tops_.pop_front();
      lastTop_ = top;
      // A fraction catches the page between two rows, as a smooth scroll's animation would.
      const double fraction = fractions_.empty() ? 0.0 : fractions_.front();
      if (!fractions_.empty()) fractions_.pop_front();
      return top < 0 ? QImage() : page_.frame(top, fraction);
    };
    s.setBackdropHole = [this](std::optional<QRectF> hole) { hole_ = hole; };
    s.setPassThrough = [this](std::optional<QRectF> area, bool) { passThrough_ = area; };
    s.refocus = [this] { ++refocused_; };
    s.monitor = [this](PointerWatch::Handlers handlers) {
      handlers_ = std::move(handlers);
      return std::make_unique<PointerWatch>();
    };
    s.copy = [this](const QImage& image) {
      copied_.push_back(image);
      return true;
    };
    s.pin = [this](const QImage& image, const QRectF& rect) { pinned_.emplace_back(image, rect); };
    s.availableArea = [] { return QRectF(0, 0, 1440, 875); };
    s.scale = [] { return 2.0; };
    s.announce = [this](const QString& text) { announced_ << text; };
    s.stitchQueue = [this](std::function<void()> job) { queue_.push_back(std::move(job)); };
    s.toMain = [](std::function<void()> job) { job(); };
    s.maxHeightPx = maxHeightPx;
    auto made = std::make_shared<KVScrollCaptureController>(
        *model_, s, [this](const QImage& image) { saved_.push_back(image); }, [this] { ++closed_; });
    controller_ = made.get();
    model_->scrollController = made;
    made->start();
  }

  KVScrollCaptureController& c() { return *controller_; }
  ScrollCaptureModel& scroll() { return controller_->scroll(); }
  void runQueue() {
    while (!queue_.empty()) {
      auto job = std::move(queue_.front());
      queue_.pop_front();
      job();
    }
  }
  void wheelDown() { handlers_.wheel(0, -1); }
  void wheelUp() { handlers_.wheel(0, 1); }
  void advance(int ms) { clock_.advance(std::chrono::milliseconds(ms)); }
  // One downward wheel click showing the page at `top`, stitched at once, then a pause past the
  // throttle.
  void scrollTo(int top) {
    tops_.push_back(top);
    wheelDown();
    runQueue();
    advance(200);
    runQueue();
  }
  static OverlayKey key(OverlayKey::Code code, QString characters = {}) {
    OverlayKey k;
    k.code = code;
    k.characters = std::move(characters);
    return k;
  }

  int argc_ = 1;
  char arg0_[8] = "test";
  char* argv_[1] = {arg0_};
  QApplication app_{argc_, argv_};
  VirtualClock clock_{WallTime{} + std::chrono::hours(1)};
  QString prefs_ =
      test::programHome().path() + QStringLiteral("/scroll-%1.ini").arg(QUuid::createUuid().toString(QUuid::Id128));
  std::unique_ptr<KVOverlayModel> model_;
  KVScrollCaptureController* controller_ = nullptr;
  test::ScrollPage page_ = test::ScrollPage::make(240, 6000, 300, 0, 0, 5);
  std::deque<int> tops_;
  std::deque<double> fractions_;
  int lastTop_ = 0;
  int grabs_ = 0;
  std::deque<std::function<void()>> queue_;
  PointerWatch::Handlers handlers_;
  QPointF pointer_{200, 200};
  std::optional<QRectF> hole_;
  std::optional<QRectF> passThrough_;
  int refocused_ = 0;
  int closed_ = 0;
  std::vector<QImage> copied_, saved_;
  std::vector<std::pair<QImage, QRectF>> pinned_;
  QStringList announced_;
};

TEST_F(ScrollControllerTest, StartArmsOverTheSelection) {
  model_->addItem(KVAnnoItem{});
  make();
  EXPECT_EQ(model_->subState(), SubState::scrolling);
  EXPECT_EQ(model_->scrollSession(), c().scrollModel());
  EXPECT_TRUE(model_->items().empty());
  EXPECT_EQ(scroll().phase(), Phase::armed);
  EXPECT_EQ(hole_, QRectF(100, 100, 240, 300));
  // While armed the band along the edges stays with the overlay (its handles).
  EXPECT_EQ(passThrough_, QRectF(114, 114, 212, 272));
  EXPECT_EQ(refocused_, 1);
  EXPECT_EQ(announced_, QStringList{QStringLiteral("在选区内向下滚动页面，开始长截图")});
  EXPECT_EQ(scroll().controller, controller_);
}

TEST_F(ScrollControllerTest, KeysByPhase) {
  const struct {
    const char* what;
    bool capture;  // one frame stitched first
    OverlayKey key;
    std::optional<Phase> phase;  // none: back to annotating
    int hintFlashes;
  } cases[] = {
      {"Return while armed flashes the hint", false, key(OverlayKey::Code::returnKey), Phase::armed, 1},
      {"Enter while armed flashes the hint", false, key(OverlayKey::Code::enter), Phase::armed, 1},
      {"Esc while armed goes back to annotating", false, key(OverlayKey::Code::escape), std::nullopt, 0},
      {"S while armed goes back to annotating", false, key(OverlayKey::Code::other, "s"), std::nullopt, 0},
      {"Esc while capturing goes back to annotating", true, key(OverlayKey::Code::escape), std::nullopt, 0},
      {"Return while capturing finishes", true, key(OverlayKey::Code::returnKey), Phase::review, 0},
      {"S while capturing finishes", true, key(OverlayKey::Code::other, "s"), Phase::review, 0},
      {"another letter does nothing", true, key(OverlayKey::Code::other, "d"), Phase::capturing, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    SetUp();
    make();
    if (k.capture) scrollTo(0);
    c().handleKeyDown(k.key);
    runQueue();
    if (k.phase) {
      ASSERT_EQ(model_->subState(), SubState::scrolling);
      EXPECT_EQ(scroll().phase(), *k.phase);
      EXPECT_EQ(scroll().hintFlashTick(), k.hintFlashes);
    } else {
      EXPECT_EQ(model_->subState(), SubState::annotating);
      EXPECT_EQ(model_->scrollController, nullptr);
      EXPECT_EQ(model_->scrollSession(), nullptr);
      // Same selection, whole overlay again.
      EXPECT_EQ(model_->selection(), QRectF(100, 100, 240, 300));
      EXPECT_EQ(hole_, std::nullopt);
      EXPECT_EQ(passThrough_, std::nullopt);
    }
    TearDown();
  }
}

TEST_F(ScrollControllerTest, SWithAModifierOrCapsLockDoesNothing) {
  make();
  scrollTo(0);
  for (const int which : {0, 1, 2, 3}) {
    OverlayKey k = key(OverlayKey::Code::other, "s");
    k.ctrl = which == 0;
    k.shift = which == 1;
    k.capsLock = which == 2;
    k.altOrMeta = which == 3;
    c().handleKeyDown(k);
    EXPECT_TRUE(queue_.empty()) << which;
    EXPECT_EQ(scroll().phase(), Phase::capturing) << which;
  }
}

TEST_F(ScrollControllerTest, ThrottleTrailingAndPendingGrabs) {
  make();
  tops_ = {0, 40, 80, 120};
  wheelDown();  // armed: begins capturing with a grab at once
  EXPECT_EQ(scroll().phase(), Phase::capturing);
  EXPECT_EQ(queue_.size(), 1u);
  EXPECT_TRUE(c().captureInFlight());
  // The same click's own request falls inside 0.14 s: a trailing grab 0.09 s later, which finds
  // the first still stitching and waits for it.
  advance(89);
  EXPECT_FALSE(c().pendingCapture());
  advance(1);
  EXPECT_TRUE(c().pendingCapture());
  EXPECT_EQ(queue_.size(), 1u);
  runQueue();  // the outcome asks again: still within 0.14 s of the first, so debounced
  EXPECT_FALSE(c().pendingCapture());
  advance(90);
  EXPECT_EQ(queue_.size(), 1u);
  runQueue();
  EXPECT_EQ(grabs_, 2);
  // Clicks every 30 ms for 0.3 s: immediate grabs 0.15 s apart, one more look 0.09 s after the
  // first of them moved the page, and one 0.09 s after the last click.
  advance(500);
  for (int i = 0; i < 10; ++i) {
    wheelDown();
    runQueue();
    advance(30);
  }
  EXPECT_EQ(grabs_, 5);
  advance(90);
  runQueue();
  EXPECT_EQ(grabs_, 6);
}

// The wheel event that begins the capture has moved the page before the first grab reads it: the
// picture taken while armed is stitched first, so the page's top rows are kept.
TEST_F(ScrollControllerTest, ThePictureTakenWhileArmedComesFirst) {
  make();
  tops_ = {0, 60};
  advance(150);
  runQueue();
  EXPECT_EQ(grabs_, 1);
  EXPECT_EQ(scroll().phase(), Phase::armed);
  wheelDown();
  runQueue();
  EXPECT_EQ(grabs_, 2);
  EXPECT_EQ(scroll().statsHeightPx(), 360);
  EXPECT_EQ(scroll().statsSegments(), 2);
}

TEST_F(ScrollControllerTest, AChangedSelectionTakesANewPicture) {
  make();
  tops_ = {0, 500, 560};
  advance(150);
  runQueue();
  model_->setSelection(QRectF(100, 100, 240, 300));
  advance(150);
  runQueue();
  EXPECT_EQ(grabs_, 2);
  wheelDown();
  runQueue();
  EXPECT_EQ(scroll().statsSegments(), 2);
}

TEST_F(ScrollControllerTest, WheelOutsideTheSelectionOrSidewaysIsIgnored) {
  make();
  pointer_ = QPointF(50, 50);
  wheelDown();
  EXPECT_EQ(scroll().phase(), Phase::armed);
  pointer_ = QPointF(200, 200);
  handlers_.wheel(1, 0);
  handlers_.wheel(-1, 0.5);
  EXPECT_EQ(scroll().phase(), Phase::armed);
  EXPECT_EQ(grabs_ + int(queue_.size()), 0);
  wheelUp();  // up while armed only flashes the hint
  EXPECT_EQ(scroll().phase(), Phase::armed);
  EXPECT_EQ(scroll().hintFlashTick(), 1);
  EXPECT_TRUE(queue_.empty());
}

TEST_F(ScrollControllerTest, SixUnchangedFramesReachTheBottomFiveDoNot) {
  make();
  scrollTo(0);
  scrollTo(100);
  for (int i = 0; i < 5; ++i) scrollTo(100);
  EXPECT_EQ(c().bottomTickCount(), 5);
  EXPECT_EQ(scroll().phase(), Phase::capturing);
  scrollTo(100);
  EXPECT_EQ(scroll().phase(), Phase::bottom);
  EXPECT_EQ(scroll().bottomBounceTick(), 1);
  // A downward scroll at the bottom leaves the phase until a frame is appended.
  scrollTo(100);
  EXPECT_EQ(scroll().phase(), Phase::bottom);
  scrollTo(200);
  EXPECT_EQ(scroll().phase(), Phase::capturing);
  EXPECT_EQ(c().bottomTickCount(), 0);
}

// A wheel click whose grab catches the page mid-animation, and the look after it too: both frames
// are refused, and one more look once the page has settled joins it; a page that keeps moving on
// its own gets a few such looks, not an endless run of grabs.
TEST_F(ScrollControllerTest, FramesCaughtMidScrollAreLookedAtAgainOnceSettled) {
  make();
  scrollTo(0);
  ASSERT_EQ(scroll().statsHeightPx(), 300);
  const int before = grabs_;
  tops_ = {99, 99, 100};
  fractions_ = {0.5, 0.5};
  wheelDown();
  for (int i = 0; i < 10; ++i) {
    runQueue();
    advance(90);
  }
  runQueue();
  // Two refused frames, the settled one, and the look that finds it unchanged.
  EXPECT_EQ(grabs_, before + 4);
  EXPECT_EQ(scroll().statsHeightPx(), 400);
  EXPECT_EQ(c().mismatchRunCount(), 0);

  // Always caught moving: three more looks, then it waits for the next wheel event.
  advance(500);
  runQueue();
  const int settled = grabs_;
  tops_ = {149, 149, 149, 149, 149, 149, 149};
  fractions_ = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
  wheelDown();
  for (int i = 0; i < 10; ++i) {
    runQueue();
    advance(90);
  }
  runQueue();
  const int looked = grabs_ - settled;
  EXPECT_GE(looked, 1 + KVScrollCaptureController::kDeferredLooks);
  EXPECT_LE(looked, 2 + KVScrollCaptureController::kDeferredLooks);
  advance(3000);
  runQueue();
  EXPECT_EQ(grabs_, settled + looked);
  EXPECT_EQ(scroll().statsHeightPx(), 400);
}

TEST_F(ScrollControllerTest, ThreeMismatchesPauseWithTheFixedHeaderHint) {
  make();
  scrollTo(0);
  scrollTo(-1);  // no picture: a mismatch each time
  EXPECT_EQ(c().mismatchRunCount(), 1);
  EXPECT_EQ(scroll().toast(), ScrollCaptureModel::ToastKind::mismatch);
  scrollTo(-1);
  EXPECT_EQ(scroll().phase(), Phase::capturing);
  scrollTo(-1);
  EXPECT_EQ(c().mismatchRunCount(), 3);
  EXPECT_EQ(scroll().phase(), Phase::paused);
  EXPECT_EQ(scroll().hintOverride(), ScrollCaptureModel::HintOverride::fixedHeader);
  // The toast clears 4 s after the last one; the next appended frame resumes the capture.
  advance(4000);
  EXPECT_EQ(scroll().toast(), std::nullopt);
  scrollTo(100);
  EXPECT_EQ(scroll().phase(), Phase::capturing);
  EXPECT_EQ(scroll().hintOverride(), std::nullopt);
}

TEST_F(ScrollControllerTest, HintsPauseAndFlashExpire) {
  make();
  scrollTo(0);
  scrollTo(100);
  EXPECT_EQ(scroll().statsHeightPx(), 400);
  EXPECT_EQ(scroll().statsSegments(), 2);
  ASSERT_EQ(scroll().segments().size(), 2u);
  // 100 new rows of a 240-pixel-wide frame: a 248 x 103 thumbnail, half that in points.
  EXPECT_EQ(scroll().segments().back().displayHeight, 51.5);
  EXPECT_EQ(scroll().flashSegmentID(), scroll().segments().back().id);
  advance(270);
  EXPECT_EQ(scroll().flashSegmentID(), std::nullopt);
  wheelUp();
  EXPECT_EQ(scroll().hintOverride(), ScrollCaptureModel::HintOverride::upReview);
  advance(1600);
  EXPECT_EQ(scroll().hintOverride(), std::nullopt);
  runQueue();
  advance(2000);
  EXPECT_EQ(scroll().phase(), Phase::paused);
}

TEST_F(ScrollControllerTest, FinishComposesOnceAndReviewEndsInCopyPinOrSave) {
  make();
  c().finish();  // nothing stitched yet
  EXPECT_TRUE(queue_.empty());
  scrollTo(0);
  scrollTo(150);
  c().finish();
  c().finish();
  EXPECT_EQ(queue_.size(), 1u);
  runQueue();
  EXPECT_EQ(scroll().phase(), Phase::review);
  EXPECT_EQ(c().fullImage().size(), QSize(240, 450));
  EXPECT_EQ(scroll().reviewPixelSize(), QSizeF(240, 450));
  // The overlay is whole again: its review card may lie over the selection.
  EXPECT_EQ(passThrough_, std::nullopt);
  EXPECT_EQ(hole_, std::nullopt);
  EXPECT_EQ(test::differingRows(c().fullImage(), page_.truth(150)), 0);
  // Esc in review only toggles the discard bubble.
  c().handleKeyDown(key(OverlayKey::Code::escape));
  EXPECT_TRUE(scroll().unsavedBubbleVisible());
  EXPECT_EQ(scroll().phase(), Phase::review);
  c().handleKeyDown(key(OverlayKey::Code::returnKey));
  ASSERT_EQ(copied_.size(), 1u);
  EXPECT_EQ(copied_[0].size(), QSize(240, 450));
  EXPECT_EQ(closed_, 1);
  EXPECT_EQ(model_->scrollController, nullptr);
}

TEST_F(ScrollControllerTest, TheLimitFinishesAndTheToastFollowsTheReview) {
  make(500);
  scrollTo(0);
  EXPECT_EQ(scroll().toast(), std::nullopt);
  scrollTo(250);
  EXPECT_EQ(scroll().segments().size(), 2u);
  EXPECT_EQ(scroll().phase(), Phase::review);
  EXPECT_EQ(scroll().toast(), ScrollCaptureModel::ToastKind::maxReached);
  c().pinResult();
  ASSERT_EQ(pinned_.size(), 1u);
  EXPECT_EQ(closed_, 1);
}

TEST_F(ScrollControllerTest, SaveHandsTheImageOn) {
  make();
  scrollTo(0);
  c().finish();
  runQueue();
  c().saveResult();
  ASSERT_EQ(saved_.size(), 1u);
  EXPECT_EQ(saved_[0].size(), QSize(240, 300));
  EXPECT_EQ(model_->scrollController, nullptr);
  EXPECT_EQ(closed_, 0);
}

TEST(ScrollGeometry, PinnedRectReviewCopyThumbnailAndCardHeight) {
  const QRectF pin = KVScrollCaptureController::pinRect(QSizeF(3000, 20000), 2, QRectF(0, 0, 1440, 875));
  EXPECT_DOUBLE_EQ(pin.width(), 91.875);
  EXPECT_DOUBLE_EQ(pin.height(), 612.5);
  EXPECT_EQ(pin.center(), QPointF(720, 437.5));
  EXPECT_EQ(KVScrollCaptureController::pinRect(QSizeF(200, 100), 1, QRectF(0, 0, 1440, 875)).size(), QSizeF(200, 100));

  QImage wide(2800, 1001, QImage::Format_ARGB32_Premultiplied);
  wide.fill(Qt::red);
  EXPECT_EQ(KVScrollCaptureController::makeReviewImage(wide).size(), QSize(1400, 501));
  QImage slice(496, 101, QImage::Format_ARGB32_Premultiplied);
  slice.fill(Qt::blue);
  EXPECT_EQ(KVScrollCaptureController::makeSegmentThumbnail(slice).size(), QSize(248, 51));

  ScrollCaptureModel model;
  EXPECT_EQ(model.previewCardHeight(), 276);
  const auto withSegments = [](double maxHeight, std::vector<double> heights) {
    ScrollCaptureModel m;
    m.setPanelMaxHeight(maxHeight);
    for (const double h : heights) m.appendSegment({QUuid::createUuid(), {}, h});
    return m.previewCardHeight();
  };
  EXPECT_EQ(withSegments(320, {20, 20}), 184);
  EXPECT_EQ(withSegments(320, {1000}), 320);
  EXPECT_EQ(withSegments(150, {60}), 150);
}

}  // namespace
}  // namespace kelvane
