// Automatic scrolling in virtual time over a simulated page: each wheel click moves the page a
// set number of pixels, reached after an animation lag and clamped at the bottom; the pointer watch
// sees every posted click a moment later as the X server's raw event, built byte for byte and read
// by the watch's own dispatch. Grabs read the page as it stands at the moment of the grab; stitch
// results come back through the clock.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QUuid>

#include <deque>

#include "desktop_testing.h"
#include "key_panel.h"
#include "overlay_model.h"
#include "scroll_capture_controller.h"
#include "scroll_page_fixture.h"
#include "scroll_preview_panel.h"
#include "x11_raw_events.h"
#include "x11_raw_scroll.h"

namespace kelvane {
namespace {

using Phase = ScrollCaptureModel::Phase;
using SubState = KVOverlayModel::SubState;
using Kind = KVScrollStitchOutcome::Kind;
using std::chrono::milliseconds;

// The page below the selection and the clicks it was sent.
struct SimulatedPage {
  test::ScrollPage page;
  double pixelsPerClick = 37;
  double lagMs = 120;
  struct Click {
    double at;
    double target;
  };
  std::vector<Click> clicks;

  int maxTop() const { return page.page.height() - page.contentRows(); }
  double target() const { return clicks.empty() ? 0 : clicks.back().target; }
  void click(bool down, double now) {
    const double next = std::clamp(target() + (down ? pixelsPerClick : -pixelsPerClick), 0.0, double(maxTop()));
    clicks.push_back({now, next});
  }
  // Where the page stands at `now`: each click glides from where the page was towards its target.
  int top(double now) const {
    double position = 0;
    for (const Click& c : clicks) {
      if (now >= c.at + lagMs) {
        position = c.target;
      } else if (now > c.at) {
        position += (c.target - position) * (now - c.at) / lagMs;
        break;
      } else {
        break;
      }
    }
    return int(std::lround(position));
  }
};

class ScrollAutoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::programHome();
    KVCapturedScreen captured;
    captured.pointSize = QSizeF(1600, 1200);
    captured.scale = 1;
    captured.image = QImage(1600, 1200, QImage::Format_RGB32);
    captured.image.fill(Qt::white);
    KVOverlayServices o;
    o.scheduler = &clock_;
    o.detectQRCodes = [](const QImage&, QSizeF) { return std::vector<KVQRCode>{}; };
    o.preferences = [this] { return Preferences(prefs_); };
    model_ =
        std::make_unique<KVOverlayModel>(captured, 0, 1, KVCaptureMode::region, KVOverlayModel::Purpose::screenshot, o);
    model_->setSubState(SubState::annotating);
  }

  void TearDown() override {
    if (model_) model_->scrollController.reset();
    controller_ = nullptr;
  }

  double now() const { return std::chrono::duration<double>(clock_.now() - WallTime{}).count(); }

  void make(QRectF selection = QRectF(100, 100, 240, 300)) {
    model_->setSelection(selection);
    pointer_ = selection.center() + QPointF(30, 30);
    ScrollCaptureServices s;
    s.scheduler = &clock_;
    s.mediaTime = [this] { return now(); };
    s.pointer = [this] { return pointer_; };
    s.grab = [this](const QRectF&) {
      ++grabs_;
      if (windowClosed_) return QImage();
      // A fraction catches the page between two rows, as a smooth scroll's animation would.
      double fraction = alwaysBetweenRows_ ? 0.5 : 0.0;
      if (!fractions_.empty()) {
        fraction = fractions_.front();
        fractions_.pop_front();
      }
      return sim_.page.frame(sim_.top(now() * 1000), fraction);
    };
    s.setPassThrough = [this](std::optional<QRectF>, bool everywhere) { everywhere_ = everywhere; };
    s.monitor = [this](PointerWatch::Handlers handlers) {
      handlers_ = handlers;
      // The raw events go through the watch's own dispatch: a touchpad scrolling 15 units a
      // click, and the XTEST device, which has no scroll valuators.
      raw_ = std::make_unique<x11::RawPointerDispatch>(std::move(handlers), [] {
        return std::map<std::uint16_t, std::vector<x11::ScrollAxis>>{{test::kRawTouchpad, {{3, true, 15, false}}},
                                                                     {test::kRawXTestPointer, {}}};
      });
      return std::make_unique<PointerWatch>();
    };
    s.copy = [](const QImage&) { return true; };
    s.announce = [this](const QString& text) { announced_ << text; };
    s.scale = [] { return 1.0; };
    // The grab is read at once (or when the test lets it), its result comes back through the
    // event loop.
    s.stitchQueue = [this](std::function<void()> job) {
      if (holdStitch_)
        held_.push_back(std::move(job));
      else
        job();
    };
    s.toMain = [this](std::function<void()> job) { clock_.schedule(milliseconds(0), std::move(job)); };
    s.access.postingAllowed = [this] { return posting_; };
    s.access.trusted = [this] { return trusted_; };
    s.access.request = [] { return false; };
    s.warpPointer = [this](QPointF at) {
      pointer_ = at;
      return true;
    };
    s.postWheelClick = [this](bool down) {
      clickPointers_.push_back(pointer_);
      posted_.push_back(down);
      sim_.click(down, now() * 1000);
      // The raw event of the click reaches the pointer watch a moment later.
      clock_.schedule(milliseconds(echoMs_), [this, down] { sendRaw(test::rawWheelClick(down ? 5 : 4)); });
      if (besideEcho_) {
        clock_.schedule(milliseconds(besideEcho_->first),
                        [this, event = std::move(besideEcho_->second)] { sendRaw(event); });
        besideEcho_.reset();
      }
      return true;
    };
    s.setOverlayShown = [this](bool shown) { overlayShown_ = shown; };
    s.guide.openHelp = [] {};
    s.guide.startProcess = [](const QString&, const QStringList&) { return true; };
    s.guide.quit = [] {};
    if (withPanel_)
      s.makePreviewPanel = [](std::shared_ptr<ScrollCaptureModel> scroll, ScrollPreviewActions actions) {
        return std::make_unique<ScrollPreviewPanelController>(std::move(scroll), std::move(actions),
                                                              QRect(0, 0, 1600, 1200), 0);
      };
    auto made = std::make_shared<KVScrollCaptureController>(*model_, s, nullptr, nullptr);
    controller_ = made.get();
    model_->scrollController = made;
    made->start();
    // The armed picture of the page.
    advance(200);
  }

  KVScrollCaptureController& c() { return *controller_; }
  ScrollCaptureModel& scroll() { return controller_->scroll(); }
  void advance(int ms) { clock_.advance(milliseconds(ms)); }
  // Runs the clock in small steps until `done` or `limitMs` of virtual time.
  bool runUntil(const std::function<bool()>& done, int limitMs, int stepMs = 10) {
    for (int t = 0; t < limitMs; t += stepMs) {
      if (done()) return true;
      advance(stepMs);
    }
    return done();
  }
  void sendRaw(const std::vector<std::uint64_t>& event) {
    if (raw_) raw_->dispatch(test::rawAs(event));
  }
  // Runs the clock a millisecond at a time until the next click is posted.
  bool untilNextClick(int limitMs = 5000) {
    const std::size_t before = posted_.size();
    return runUntil([&] { return posted_.size() > before; }, limitMs, 1);
  }
  int downClicks() const { return int(std::count(posted_.begin(), posted_.end(), true)); }
  int upClicks() const { return int(std::count(posted_.begin(), posted_.end(), false)); }

  int argc_ = 1;
  char arg0_[8] = "test";
  char* argv_[1] = {arg0_};
  QApplication app_{argc_, argv_};
  VirtualClock clock_{WallTime{} + std::chrono::hours(1)};
  QString prefs_ =
      test::programHome().path() + QStringLiteral("/auto-%1.ini").arg(QUuid::createUuid().toString(QUuid::Id128));
  std::unique_ptr<KVOverlayModel> model_;
  KVScrollCaptureController* controller_ = nullptr;
  SimulatedPage sim_{test::ScrollPage::make(240, 2400, 300, 0, 0, 11), 37, 120, {}};
  PointerWatch::Handlers handlers_;
  std::unique_ptr<x11::RawPointerDispatch> raw_;
  // Our posted clicks come back this long after they were sent; another raw event may be sent
  // this long after the next click is posted.
  static constexpr int kEcho = 4;
  int echoMs_ = kEcho;
  std::optional<std::pair<int, std::vector<std::uint64_t>>> besideEcho_;
  std::deque<double> fractions_;
  bool alwaysBetweenRows_ = false;
  bool holdStitch_ = false;
  std::deque<std::function<void()>> held_;
  QPointF pointer_;
  std::vector<QPointF> clickPointers_;
  std::vector<bool> posted_;
  int grabs_ = 0;
  bool windowClosed_ = false;
  bool posting_ = true;
  bool trusted_ = true;
  bool everywhere_ = false;
  // A real preview panel (offscreen) beside the selection.
  bool withPanel_ = false;
  std::optional<bool> overlayShown_;
  QStringList announced_;
};

TEST_F(ScrollAutoTest, SpeedAndStepFollowTheSelectionHeight) {
  struct Case {
    double height, speed, step;
  };
  for (const Case& k : {Case{100, 120, 80}, Case{500, 400, 300}, Case{1000, 560, 600}}) {
    SCOPED_TRACE(k.height);
    model_->scrollController.reset();
    model_->setSubState(SubState::annotating);
    make(QRectF(100, 100, 240, k.height));
    c().startAutoScroll();
    EXPECT_TRUE(scroll().autoScrolling());
    EXPECT_DOUBLE_EQ(c().autoSpeed(), k.speed);
    EXPECT_DOUBLE_EQ(c().autoStepTarget(), k.step);
    c().stopAutoScroll();
  }
}

TEST_F(ScrollAutoTest, StartingWhileArmedGrabsAtOnceThenGlidesAtTheSpeed) {
  make();
  // The armed picture was taken; starting grabs once more at once.
  const int armed = grabs_;
  c().startAutoScroll();
  EXPECT_EQ(scroll().phase(), Phase::capturing);
  EXPECT_EQ(grabs_, armed + 1);
  EXPECT_TRUE(everywhere_);
  // The pointer went to the selection's middle; the clicks go there.
  EXPECT_EQ(pointer_, QPointF(220, 250));
  EXPECT_TRUE(announced_.contains(QStringLiteral("正在自动滚动，在选区内滚动或点击可随时停止")));
  // 240 pt/s for a 300-pt selection, steps of 180 pt: 31 ticks of 4 pt by 0.55 s, 124 pt, two
  // clicks of the first estimate (50 pt).
  advance(50 + 500);
  EXPECT_EQ(downClicks(), 2);
  EXPECT_EQ(grabs_, armed + 1);
  EXPECT_DOUBLE_EQ(c().autoPostedTotal(), 100);
  // The step ends at 180 pt: settling, no clicks, one grab 0.3 s later.
  advance(300);
  EXPECT_TRUE(c().autoSettling());
  const int clicks = downClicks();
  advance(290);
  EXPECT_EQ(downClicks(), clicks);
  EXPECT_EQ(grabs_, armed + 2);
}

TEST_F(ScrollAutoTest, A37PixelPageIsCapturedToItsBottomAndTheEstimateConverges) {
  sim_.page = test::ScrollPage::make(240, 1500, 300, 0, 0, 5);
  make();
  c().startAutoScroll();
  // The first matched step teaches the estimate what a click does.
  ASSERT_TRUE(runUntil([&] { return c().autoPostedTotal() > 400; }, 10000));
  EXPECT_DOUBLE_EQ(c().pointsPerClick(), 37);
  ASSERT_TRUE(runUntil([&] { return !scroll().autoScrolling(); }, 60000));
  // Our own clicks came back through the pointer watch and were never taken for the user's.
  EXPECT_EQ(scroll().phase(), Phase::bottom);
  EXPECT_EQ(scroll().bottomBounceTick(), 1);
  EXPECT_EQ(upClicks(), 0);
  for (const QPointF& at : clickPointers_) EXPECT_TRUE(model_->selection()->contains(at));
  // Return: the long image is the page from its top to its bottom.
  c().finish();
  advance(10);
  ASSERT_EQ(scroll().phase(), Phase::review);
  const QImage truth = sim_.page.truth(sim_.maxTop());
  EXPECT_EQ(c().fullImage().size(), truth.size());
  EXPECT_EQ(test::differingRows(c().fullImage(), truth), 0);
}

TEST_F(ScrollAutoTest, TwoUnchangedStepsEndAtTheBottomAndAMatchBetweenResets) {
  // A window that ignores the wheel.
  sim_.pixelsPerClick = 0;
  make();
  c().startAutoScroll();
  ASSERT_TRUE(runUntil([&] { return !scroll().autoScrolling(); }, 10000));
  EXPECT_EQ(scroll().phase(), Phase::bottom);
  // The armed picture, the first frame, then two steps that moved nothing.
  EXPECT_EQ(grabs_, 4);

  // Unchanged, matched, unchanged: still running; a second unchanged in a row ends it.
  for (const Kind between : {Kind::appended, Kind::rewound}) {
    SCOPED_TRACE(outcomeWord(between));
    scroll().setPhase(Phase::capturing);
    c().startAutoScroll();
    c().autoStep(Kind::unchanged);
    c().autoStep(between);
    c().autoStep(Kind::unchanged);
    EXPECT_TRUE(scroll().autoScrolling());
    c().autoStep(Kind::unchanged);
    EXPECT_FALSE(scroll().autoScrolling());
    EXPECT_EQ(scroll().phase(), Phase::bottom);
  }
}

TEST_F(ScrollAutoTest, OnTrialUnchangedNeverEndsAtTheBottomAndFiveFruitlessGrabsBringTheGuide) {
  posting_ = false;
  make();
  c().startAutoScroll();
  ASSERT_TRUE(scroll().autoScrolling());
  EXPECT_TRUE(c().axOnlyProbation());
  for (int i = 0; i < 4; ++i) c().autoStep(Kind::unchanged);
  EXPECT_TRUE(scroll().autoScrolling());
  EXPECT_EQ(scroll().phase(), Phase::capturing);
  c().autoStep(Kind::unchanged);
  EXPECT_FALSE(scroll().autoScrolling());
  ASSERT_TRUE(c().axGuide());
  EXPECT_TRUE(c().axGuide()->state().showRestart());
  EXPECT_EQ(overlayShown_, false);
  EXPECT_TRUE(test::loggedText(test::programHome()).contains(QStringLiteral("AX-only + 连续 5 次零效果")));

  // One matched frame proves posting for the rest of the capture.
  c().axGuide()->close();
  model_->scrollController.reset();
  model_->setSubState(SubState::annotating);
  make();
  c().startAutoScroll();
  c().autoStep(Kind::appended);
  EXPECT_FALSE(c().axOnlyProbation());
  c().stopAutoScroll();
  c().startAutoScroll();
  EXPECT_FALSE(c().axOnlyProbation());
}

TEST_F(ScrollAutoTest, FailedGrabsAreRetriedThenRolledBackAndTheRunGivesUpAfter21) {
  make();
  c().startAutoScroll();
  advance(10);
  // The window closed: every grab from now on fails.
  windowClosed_ = true;
  ASSERT_TRUE(runUntil([&] { return c().autoSettling(); }, 5000, 1));
  const int before = grabs_;
  const int down = downClicks();
  advance(300);
  EXPECT_EQ(grabs_, before + 1);
  EXPECT_TRUE(c().autoPausedForRetry());
  // First and second failures: a grab 0.25 s later each.
  advance(240);
  EXPECT_EQ(grabs_, before + 1);
  advance(10);
  EXPECT_EQ(grabs_, before + 2);
  advance(250);
  EXPECT_EQ(grabs_, before + 3);
  // The third rolls back min(0.45 x 300, 500) = 135 pt: three clicks of 50 pt up, and grabs 0.45 s later.
  EXPECT_EQ(upClicks(), 3);
  EXPECT_EQ(c().autoHealCycles(), 1);
  const double posted = c().autoPostedTotal();
  advance(440);
  EXPECT_EQ(grabs_, before + 3);
  advance(10);
  EXPECT_EQ(grabs_, before + 4);
  EXPECT_DOUBLE_EQ(c().autoPostedTotal(), posted);
  ASSERT_TRUE(runUntil([&] { return !scroll().autoScrolling(); }, 20000));
  // Nothing glided meanwhile.
  EXPECT_EQ(downClicks(), down);
  EXPECT_EQ(grabs_, before + 21);
  EXPECT_EQ(upClicks(), 18);
  const QString log = test::loggedText(test::programHome());
  EXPECT_EQ(log.count(QStringLiteral("自愈 6 轮仍无法拼接，静默停自动")), 1);
  EXPECT_TRUE(log.contains(QStringLiteral("回滚 135pt 找断点重接（第 6 轮）")));
  // Failures during the run neither toast nor pause.
  EXPECT_FALSE(scroll().toast().has_value());
  EXPECT_EQ(scroll().phase(), Phase::capturing);
}

TEST_F(ScrollAutoTest, AUserScrollStopsTheRunAndIsHandledAsOne) {
  make();
  c().startAutoScroll();
  advance(400);
  ASSERT_GT(downClicks(), 0);
  const int grabs = grabs_;
  // A click of the user's own wheel: nothing of ours is waiting to come back.
  advance(100);
  handlers_.wheel(0, -1);
  EXPECT_FALSE(scroll().autoScrolling());
  EXPECT_GT(grabs_, grabs);
  EXPECT_FALSE(everywhere_);
  // As after any scroll by hand, the capture pauses when the user stops.
  advance(2100);
  EXPECT_EQ(scroll().phase(), Phase::paused);
}

TEST_F(ScrollAutoTest, TheRunStopsWhenThePointerLeavesAndNoClickLandsOutside) {
  make();
  c().startAutoScroll();
  advance(300);
  const int clicks = int(posted_.size());
  ASSERT_GT(clicks, 0);
  pointer_ = QPointF(500, 250);
  advance(300);
  EXPECT_FALSE(scroll().autoScrolling());
  EXPECT_EQ(int(posted_.size()), clicks);
  for (const QPointF& at : clickPointers_) EXPECT_TRUE(model_->selection()->contains(at));
}

TEST_F(ScrollAutoTest, EscStopsTheRunFirstAndAClickInsideStopsIt) {
  make();
  c().startAutoScroll();
  OverlayKey esc;
  esc.code = OverlayKey::Code::escape;
  c().handleKeyDown(esc);
  EXPECT_FALSE(scroll().autoScrolling());
  EXPECT_EQ(model_->subState(), SubState::scrolling);
  c().toggleAuto();
  EXPECT_TRUE(scroll().autoScrolling());
  handlers_.leftReleased();
  EXPECT_FALSE(scroll().autoScrolling());
  c().handleKeyDown(esc);
  EXPECT_EQ(model_->subState(), SubState::annotating);
}

TEST_F(ScrollAutoTest, WithoutPermissionTheGuideFreezesTheCaptureUntilItEnds) {
  posting_ = false;
  trusted_ = false;
  withPanel_ = true;
  make();
  ASSERT_TRUE(c().previewPanel());
  QWidget* card = c().previewPanel()->window();
  EXPECT_TRUE(card->isVisible());
  c().startAutoScroll();
  EXPECT_FALSE(scroll().autoScrolling());
  ASSERT_TRUE(c().axGuide());
  EXPECT_FALSE(c().axGuide()->state().showRestart());
  EXPECT_EQ(overlayShown_, false);
  // The preview card steps aside with the overlay, and a selection change does not bring it back.
  EXPECT_FALSE(card->isVisible());
  model_->setSelection(QRectF(160, 100, 240, 300));
  EXPECT_FALSE(card->isVisible());
  EXPECT_EQ(scroll().phase(), Phase::armed);
  // Frozen: the wheel and the automatic start are refused.
  handlers_.wheel(0, -1);
  EXPECT_EQ(scroll().phase(), Phase::armed);
  c().startAutoScroll();
  EXPECT_FALSE(scroll().autoScrolling());

  // Later (Esc on the card): the overlay comes back, automatic scrolling stays off.
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(c().axGuide()->panel(), &escape);
  QCoreApplication::processEvents();
  EXPECT_EQ(c().axGuide(), nullptr);
  EXPECT_EQ(overlayShown_, true);
  EXPECT_FALSE(scroll().autoScrolling());
  // The card comes back, placed beside the selection as it now stands.
  EXPECT_TRUE(card->isVisible());
  EXPECT_EQ(c().previewPanel()->cardTopLeft(), QPointF(400 + 16, 100));
  EXPECT_EQ(card->geometry(), c().previewPanel()->windowFrame());

  // Granted: the next check finds the permission and the run starts at once.
  c().startAutoScroll();
  ASSERT_TRUE(c().axGuide());
  posting_ = true;
  advance(1000);
  EXPECT_EQ(c().axGuide(), nullptr);
  EXPECT_TRUE(scroll().autoScrolling());
  EXPECT_EQ(scroll().phase(), Phase::capturing);
  EXPECT_TRUE(card->isVisible());
  const QString log = test::loggedText(test::programHome());
  EXPECT_TRUE(log.contains(QStringLiteral("滚动截图辅助功能引导结束（granted=false）")));
  EXPECT_TRUE(log.contains(QStringLiteral("滚动截图辅助功能引导结束（granted=true）")));
}

// Our posted clicks come back as raw button presses from the XTEST device. A touchpad's step in the
// moment around one of them, before or after it, is the user's and never takes its place; a step
// too small to count is ignored and leaves our click to be claimed.
TEST_F(ScrollAutoTest, OnlyAWholeClickCanBeOneOfOursComingBack) {
  const struct {
    const char* name;
    // Milliseconds after our click is posted (it comes back after kEcho).
    int at;
    std::vector<std::uint64_t> event;
    bool runningAfterIt;
    bool runningAfterBoth;
  } cases[] = {
      {"a touchpad step just before our click comes back", 2, test::rawEvent(XCB_INPUT_RAW_MOTION, {{3, 4.5}}), false,
       false},
      {"a touchpad step just after it", 6, test::rawEvent(XCB_INPUT_RAW_MOTION, {{3, 4.5}}), false, false},
      {"a step too small to count, just before", 2, test::rawEvent(XCB_INPUT_RAW_MOTION, {{3, 0.6}}), true, true},
      {"a step too small to count, just after", 6, test::rawEvent(XCB_INPUT_RAW_MOTION, {{3, 0.6}}), true, true},
      // X11 marks no event as ours: the user's own click in the same direction takes our record,
      // and ours coming back is then taken for the user's. The run still stops, one event late.
      {"the user's wheel click just before ours", 2, test::rawWheelClick(5, 9), true, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    if (model_->scrollController) {
      model_->scrollController.reset();
      model_->setSubState(SubState::annotating);
    }
    make();
    c().startAutoScroll();
    // A first click goes and comes back unnoticed.
    ASSERT_TRUE(untilNextClick());
    advance(10);
    ASSERT_TRUE(scroll().autoScrolling());
    besideEcho_ = {k.at, k.event};
    ASSERT_TRUE(untilNextClick());
    advance(k.at + 1);
    EXPECT_EQ(scroll().autoScrolling(), k.runningAfterIt);
    advance(10);
    EXPECT_EQ(scroll().autoScrolling(), k.runningAfterBoth);
    // A stopped run was taken over by the user's scroll: capturing by hand, pausing when idle.
    if (!k.runningAfterBoth) {
      advance(2100);
      EXPECT_EQ(scroll().phase(), Phase::paused);
    }
  }
}

// A loaded machine holds the program up for seconds: a click of ours read that late is still ours,
// and the run goes on to the bottom.
TEST_F(ScrollAutoTest, OurClickReadSecondsLateIsStillOurs) {
  make();
  c().startAutoScroll();
  ASSERT_TRUE(untilNextClick());
  advance(10);
  ASSERT_TRUE(scroll().autoScrolling());
  echoMs_ = 4000;
  ASSERT_TRUE(untilNextClick());
  echoMs_ = kEcho;
  advance(4100);
  EXPECT_TRUE(scroll().autoScrolling());
  ASSERT_TRUE(runUntil([&] { return !scroll().autoScrolling(); }, 120000));
  EXPECT_EQ(scroll().phase(), Phase::bottom);
  EXPECT_EQ(sim_.top(now() * 1000), sim_.maxTop());
}

// A smooth scroll's animation outlasting the settle delay: each frame caught between two rows is
// looked at again after the settle delay (no sooner), nothing is posted meanwhile, no retry is
// counted, and the settled frame is joined.
TEST_F(ScrollAutoTest, FramesCaughtMidScrollAreLookedAtAgainWithoutCountingRetries) {
  const QString refused = QStringLiteral("滚动截图单帧匹配失败（暂缓，观察下一帧）");
  const qsizetype refusedBefore = test::loggedText(test::programHome()).count(refused);
  make();
  c().startAutoScroll();
  ASSERT_TRUE(runUntil([&] { return c().autoSettling(); }, 5000, 1));
  const int grabs = grabs_;
  const int segments = scroll().statsSegments();
  const int height = scroll().statsHeightPx();
  const std::size_t clicks = posted_.size();
  fractions_ = {0.5, 0.5, 0.5, 0.5, 0.5};
  for (int look = 1; look <= 5; ++look) {
    SCOPED_TRACE(look);
    advance(299);
    EXPECT_EQ(grabs_, grabs + look - 1);
    advance(1);
    EXPECT_EQ(grabs_, grabs + look);
    EXPECT_EQ(c().autoDeferredLooks(), look);
    EXPECT_EQ(c().autoRetryCount(), 0);
    EXPECT_TRUE(c().autoPausedForRetry());
  }
  EXPECT_EQ(posted_.size(), clicks);
  EXPECT_EQ(scroll().statsSegments(), segments);
  advance(300);
  EXPECT_EQ(grabs_, grabs + 6);
  EXPECT_EQ(scroll().statsSegments(), segments + 1);
  EXPECT_GT(scroll().statsHeightPx(), height);
  EXPECT_EQ(c().autoDeferredLooks(), 0);
  EXPECT_EQ(c().autoHealCycles(), 0);
  EXPECT_EQ(upClicks(), 0);
  EXPECT_EQ(test::loggedText(test::programHome()).count(refused) - refusedBefore, 5);
  // The next step glides.
  EXPECT_TRUE(untilNextClick());
  EXPECT_TRUE(scroll().autoScrolling());
}

// Content that keeps moving on its own is refused frame after frame: a few looks, then the failed
// grabs' path (retries, six roll-backs, the stop with its warning), never an endless run.
TEST_F(ScrollAutoTest, ContentThatNeverSettlesEndsTheRunAsFailedGrabsDo) {
  const QString gaveUp = QStringLiteral("自愈 6 轮仍无法拼接，静默停自动");
  const qsizetype gaveUpBefore = test::loggedText(test::programHome()).count(gaveUp);
  sim_.page = test::ScrollPage::make(240, 4000, 300, 0, 0, 13);
  make();
  c().startAutoScroll();
  // A few clean steps first, so that the roll-backs stay within the page.
  ASSERT_TRUE(runUntil([&] { return c().autoPostedTotal() > 600; }, 20000));
  ASSERT_TRUE(runUntil([&] { return c().autoSettling(); }, 5000, 1));
  alwaysBetweenRows_ = true;
  const int grabs = grabs_;
  const int down = downClicks();
  const int up = upClicks();
  const int clicksBack = std::max(1, int(std::lround(std::min(0.45 * 300, 500.0) / c().pointsPerClick())));
  ASSERT_TRUE(runUntil([&] { return !scroll().autoScrolling(); }, 60000));
  EXPECT_EQ(grabs_ - grabs, KVScrollCaptureController::kAutoDeferredLooks + 21);
  EXPECT_EQ(upClicks() - up, 6 * clicksBack);
  EXPECT_EQ(downClicks(), down);
  EXPECT_EQ(test::loggedText(test::programHome()).count(gaveUp) - gaveUpBefore, 1);
  EXPECT_EQ(scroll().phase(), Phase::capturing);
}

// The wheel's trailing look and the run's own grabs never both follow one frame: a look planned by
// the wheel gives way when the run starts, and a grab the run asked for while another was being
// stitched is served once, without a trailing look.
TEST_F(ScrollAutoTest, TheWheelsLooksAndTheRunsGrabsNeverBothFollowOneFrame) {
  make();
  handlers_.wheel(0, -1);
  ASSERT_EQ(scroll().phase(), Phase::capturing);
  c().startAutoScroll();
  const int grabs = grabs_;
  // The wheel's look 0.09 s later is gone; the run grabs when its first step has settled.
  advance(200);
  EXPECT_EQ(grabs_, grabs);
  ASSERT_TRUE(runUntil([&] { return grabs_ > grabs; }, 3000, 1));

  // From armed: the first grab is still being stitched when the first step's grab is due.
  model_->scrollController.reset();
  model_->setSubState(SubState::annotating);
  make();
  holdStitch_ = true;
  c().startAutoScroll();
  ASSERT_EQ(held_.size(), 1u);
  ASSERT_TRUE(runUntil([&] { return c().autoSettling(); }, 5000, 1));
  advance(300);
  EXPECT_TRUE(c().pendingCapture());
  EXPECT_EQ(held_.size(), 1u);
  const auto release = [this] {
    auto job = std::move(held_.front());
    held_.pop_front();
    job();
    advance(1);
  };
  release();
  // The waiting grab starts at once, and it alone.
  EXPECT_FALSE(c().pendingCapture());
  EXPECT_EQ(held_.size(), 1u);
  release();
  advance(150);
  EXPECT_TRUE(held_.empty());
  EXPECT_TRUE(scroll().autoScrolling());
}

}  // namespace
}  // namespace kelvane
