// The screenshot controller with fake displays, overlays and recording: every start guard, missing
// permission and an empty capture, which overlay gets the keys, mode switches reaching framing
// overlays only, closing, window re-capture and its fallback, and recording a picked window.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThreadPool>

#include "desktop_testing.h"
#include "screenshot_controller.h"

namespace kelvane {
namespace {

using Model = KVOverlayModel;

// The counters sit in a Log that the fixture owns, since a surface goes away when its overlay
// closes while tests still read the counts afterwards. Each count therefore adds up over all
// starts within one test.
struct FakeSurface : KVOverlaySurface {
  struct Log {
    int presented = 0;
    int keyed = 0;
    int dismissed = 0;
    QImage background;
  };
  FakeSurface(QRect frame, Log* log) : frame_(frame), log_(log) {}
  QRect frame() const override { return frame_; }
  void present() override { ++log_->presented; }
  void takeKeys() override { ++log_->keyed; }
  void setBackground(const QImage& image) override { log_->background = image; }
  void dismiss() override { ++log_->dismissed; }
  QRect frame_;
  Log* log_;
};

// Idleness is a plain switch set by the test. A begun recording doesn't turn it off, so one test
// can start several recordings in a row without a reset in between.
struct FakeRecording : KVRecordingService {
  bool idle() const override { return isIdle; }
  void begin(const KVRecordTarget& target) override { begun.push_back(target); }
  bool isIdle = true;
  std::vector<KVRecordTarget> begun;
};

struct FakeScroll : ScrollCaptureController {
  void start() override {}
  void teardown() override { ++teardowns; }
  void handleKeyDown(const OverlayKey&) override {}
  int teardowns = 0;
};

// A display of 100x50 points at scale 2, hence 200x100 pixels. The solid fill tells which display
// a pixel came from. Window 40 lies at point (10, 10) with size 30x20, which is pixels 20 to 79
// across and 20 to 59 down.
KVCapturedScreen display(std::uint32_t id, QColor fill) {
  KVCapturedScreen s;
  s.displayID = id;
  s.image = QImage(200, 100, QImage::Format_ARGB32_Premultiplied);
  s.image.fill(fill);
  s.pointSize = QSizeF(100, 50);
  s.scale = 2;
  s.windows = {{40, QStringLiteral("xterm"), QRectF(10, 10, 30, 20)}};
  return s;
}

// The service callbacks capture the fixture and read its members when called, so a test can change
// the permission, cursor, captures or owner after make() and the next start sees it.
class ScreenshotControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { test::programHome(); }
  // The order matters. The controller goes first, while the fixture members its callbacks use are
  // alive. No event loop runs here, so objects queued with deleteLater need their DeferredDelete
  // events sent by hand. Last comes the wait for pool work, so that none runs on into the next
  // test.
  void TearDown() override {
    controller_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QThreadPool::globalInstance()->waitForDone();
  }

  void make() {
    ScreenshotControllerServices s;
    s.preflight = [this] { return permitted_; };
    s.openPrivacySettings = [this] { ++privacyOpened_; };
    s.captureAll = [this] { return first_; };
    s.captureAllFallback = [this] { return fallback_; };
    // Display i gets the frame starting at x = i * 100, so the three default displays stand side
    // by side. The raw pointer into surfaces_ stays valid as more displays are added, because
    // std::map doesn't move its elements on insertion.
    s.makeSurface = [this](Model& model) {
      const QRect frame(int(model.index()) * 100, 0, 100, 50);
      return std::make_unique<FakeSurface>(frame, &surfaces_[model.index()]);
    };
    s.cursorPosition = [this] { return cursor_; };
    s.toast = [this](const QString& text, double seconds) { toasts_.emplace_back(text, seconds); };
    s.colorPickerBusy = [this] { return pickerBusy_; };
    s.saveDialogOpen = [this] { return saveDialog_; };
    s.recording = &recording_;
    s.captureWindow = [this](std::uint32_t) { return windowPicture_; };
    // An empty optional means that no owner was found for the window. A value is compared with
    // ownPid below, which decides whether the window may be raised.
    s.ownerPID = [this](std::uint32_t) { return ownerPid_; };
    s.raiseWindow = [this](std::uint32_t window, std::int32_t) { raised_.push_back(window); };
    s.ownPid = 1000;
    // With a virtual clock the wait before a window recording passes only when a test calls
    // advance(), so its exact length can be checked without sleeping.
    s.scheduler = &clock_;
    // Overlays otherwise run with their live services; only the clock and the QR detection are
    // replaced, the latter by one that finds no codes.
    s.overlayServices = [this] {
      KVOverlayServices o = KVOverlayServices::live();
      o.scheduler = &clock_;
      o.detectQRCodes = [](const QImage&, QSizeF) { return std::vector<KVQRCode>{}; };
      return o;
    };
    s.handleAction = [this](Model&, ScreenshotAction a) { actions_.push_back(a); };
    controller_ = std::make_unique<ScreenshotController>(s);
  }

  // Looks the overlay up on every call, so after a close and a new start it gives the model of the
  // current capture. A reference kept from before the close must not be used.
  Model& model(int i) { return *controller_->overlays().at(i).model; }

  VirtualClock clock_{WallTime{}};
  bool permitted_ = true;
  bool pickerBusy_ = false;
  bool saveDialog_ = false;
  int privacyOpened_ = 0;
  std::vector<KVCapturedScreen> first_ = {display(1, Qt::red), display(2, Qt::green), display(3, Qt::blue)};
  // Empty by default: the second capture way is asked for when first_ yields no screens, so a test
  // that wants it must clear first_ as well.
  std::vector<KVCapturedScreen> fallback_;
  std::map<int, FakeSurface::Log> surfaces_;
  // Inside the second display, whose frame spans x from 100 to 199, so overlay 1 is the one
  // expected to take the keys.
  QPoint cursor_{150, 20};
  std::vector<std::pair<QString, double>> toasts_;
  FakeRecording recording_;
  QImage windowPicture_;
  std::optional<std::int32_t> ownerPid_;
  std::vector<std::uint32_t> raised_;
  std::vector<ScreenshotAction> actions_;
  // Declared last and so destroyed first, before the clock, the recording fake and the logs it
  // holds pointers to.
  std::unique_ptr<ScreenshotController> controller_;
};

TEST_F(ScreenshotControllerTest, OneOverlayPerDisplayAndTheOneUnderThePointerHasTheKeys) {
  make();
  controller_->start(KVCaptureMode::region, false, 3, ScreenshotAction::translate);
  ASSERT_EQ(controller_->overlays().size(), 3u);
  EXPECT_TRUE(controller_->busy());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(surfaces_[i].presented, 1);
    // Every overlay is presented, but just one may take the keys; two would compete for the
    // keyboard.
    EXPECT_EQ(surfaces_[i].keyed, i == 1 ? 1 : 0);
    EXPECT_EQ(model(i).delaySeconds, 3);
    EXPECT_EQ(model(i).directAction, ScreenshotAction::translate);
    EXPECT_EQ(model(i).total(), 3);
  }
  // Indices count from 0 while the display ids made above count from 1, so overlay 2 shows display
  // 3.
  EXPECT_EQ(model(2).captured.displayID, 3u);
  // A second start while overlays are up is ignored.
  controller_->start(KVCaptureMode::full);
  EXPECT_EQ(surfaces_[0].presented, 1);

  // Off every display: the first overlay takes the keys.
  controller_->closeAll();
  // The close before this is needed because a start is ignored while overlays are up. Overlay 0
  // got no keys in the first round, so its count of 1 comes from this start alone.
  cursor_ = QPoint(-500, -500);
  controller_->start(KVCaptureMode::full);
  EXPECT_EQ(surfaces_[0].keyed, 1);
}

TEST_F(ScreenshotControllerTest, StartGuards) {
  make();
  // Each entry switches on one reason to refuse a start, so a guard that stops working can't hide
  // behind another.
  const std::function<void()> guards[] = {
      [this] { saveDialog_ = true; },
      [this] { recording_.isIdle = false; },
      [this] { pickerBusy_ = true; },
      [this] { controller_->setBusy(true); },
  };
  for (const auto& guard : guards) {
    // Everything is reset before the next guard is applied; a flag left over from the previous
    // round would refuse the start by itself and the round would prove nothing.
    saveDialog_ = pickerBusy_ = false;
    recording_.isIdle = true;
    controller_->setBusy(false);
    guard();
    controller_->start(KVCaptureMode::region);
    EXPECT_TRUE(controller_->overlays().empty());
  }
  // These refusals are silent, unlike a missing permission or an unavailable feature, which show a
  // toast.
  EXPECT_TRUE(toasts_.empty());
}

TEST_F(ScreenshotControllerTest, MissingPermissionAndEmptyCapture) {
  make();
  permitted_ = false;
  controller_->start(KVCaptureMode::region);
  // A refused start must give the busy state back, or each later start would be refused too.
  EXPECT_FALSE(controller_->busy());
  EXPECT_TRUE(controller_->overlays().empty());
  EXPECT_EQ(privacyOpened_, 1);
  ASSERT_EQ(toasts_.size(), 1u);
  EXPECT_EQ(toasts_[0].second, 6);
  // A lookup without a translation would give the key itself, so a text that differs from the key
  // shows that the entry exists.
  EXPECT_NE(toasts_[0].first, QStringLiteral("desktop.screenshot.permissionHint"));  // a real text

  permitted_ = true;
  // An empty first capture leads to the fallback. Display 9 exists only there, so a single overlay
  // shows which of the two was used.
  first_.clear();
  fallback_ = {display(9, Qt::gray)};
  controller_->start(KVCaptureMode::region);
  ASSERT_EQ(controller_->overlays().size(), 1u);  // the fallback way
  controller_->closeAll();

  fallback_.clear();
  controller_->start(KVCaptureMode::region);
  const QString logged = test::loggedText(test::programHome());
  EXPECT_FALSE(controller_->busy());
  // The permission toast plus one for the empty capture. The start that succeeded through the
  // fallback added none.
  EXPECT_EQ(toasts_.size(), 2u);
  EXPECT_TRUE(logged.contains(QStringLiteral("截图捕获得到空结果"))) << logged.toStdString();
}

TEST_F(ScreenshotControllerTest, WithoutWindowCaptureTheWindowModeIsRefusedWithAToast) {
  make();
  // Counts the captures asked for. It has to stay 0, as the refusal comes before any screen is
  // grabbed.
  int asked = 0;
  // Replaced after the controller was built: start() consults the current services, so the change
  // takes effect at the next call.
  controller_->services().windowCaptureAvailable = [&] { return false; };
  controller_->services().captureAll = [&] {
    ++asked;
    return first_;
  };
  controller_->start(KVCaptureMode::window);
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(controller_->overlays().empty());
  EXPECT_FALSE(controller_->busy());
  ASSERT_EQ(toasts_.size(), 1u);
  EXPECT_EQ(toasts_[0].first, QStringLiteral("窗口截图需要 X11 会话，当前桌面无法单独截取窗口，请改用区域截图"));
  EXPECT_EQ(toasts_[0].second, 6);

  // Region and full mode open, and no overlay can be switched to window mode.
  controller_->start(KVCaptureMode::region);
  ASSERT_EQ(controller_->overlays().size(), 3u);
  EXPECT_FALSE(model(0).windowModeAvailable);
  // The refusal is in the model's own setter, so it holds for a switch made inside an open overlay
  // too. The allowed switch to full mode then still spreads from overlay 0 to overlay 1.
  model(0).setMode(KVCaptureMode::window);
  EXPECT_EQ(model(0).mode(), KVCaptureMode::region);
  model(0).setMode(KVCaptureMode::full);
  EXPECT_EQ(model(1).mode(), KVCaptureMode::full);
}

TEST_F(ScreenshotControllerTest, WithoutRecordingARecordingIsRefusedAtOnceAndNoOverlaySwitchesToIt) {
  make();
  int asked = 0;
  controller_->services().recordingAvailable = [&] { return false; };
  controller_->services().captureAll = [&] {
    ++asked;
    return first_;
  };
  // The second argument asks for a recording. Region mode is used so that the refusal can come
  // only from the recording check and not from the window one.
  controller_->start(KVCaptureMode::region, true);
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(controller_->overlays().empty());
  EXPECT_FALSE(controller_->busy());
  ASSERT_EQ(toasts_.size(), 1u);
  EXPECT_EQ(toasts_[0].first, QStringLiteral("录屏需要 X11 会话，当前桌面无法录制屏幕"));

  // A screenshot opens, and none of its overlays can be turned into a recording.
  controller_->start(KVCaptureMode::region);
  ASSERT_EQ(controller_->overlays().size(), 3u);
  EXPECT_FALSE(model(0).recordingAvailable);
  model(0).setPurpose(KVOverlayModel::Purpose::record);
  // The setter leaves the purpose as it was, and nothing is passed on to the other overlays.
  EXPECT_EQ(model(0).purpose(), KVOverlayModel::Purpose::screenshot);
  EXPECT_EQ(model(1).purpose(), KVOverlayModel::Purpose::screenshot);
}

TEST_F(ScreenshotControllerTest, ModeAndPurposeReachFramingOverlaysOnly) {
  make();
  controller_->start(KVCaptureMode::region);
  // Confirming a selection takes overlay 2 out of framing and into annotating. From then on it
  // must keep its mode and purpose, or a switch on another display would disturb the picture being
  // edited.
  model(2).confirmSelection(QRectF(0, 0, 20, 20));
  ASSERT_EQ(model(2).subState(), Model::SubState::annotating);
  model(0).setMode(KVCaptureMode::window);
  EXPECT_EQ(model(1).mode(), KVCaptureMode::window);
  EXPECT_EQ(model(2).mode(), KVCaptureMode::region);
  // Sent from overlay 1 this time, which shows that a switch spreads from whichever overlay makes
  // it and not just from the first.
  model(1).setPurpose(Model::Purpose::record);
  EXPECT_EQ(model(0).purpose(), Model::Purpose::record);
  EXPECT_EQ(model(2).purpose(), Model::Purpose::screenshot);
}

TEST_F(ScreenshotControllerTest, CancelClosesEverythingAndTearsDownAScroll) {
  make();
  controller_->start(KVCaptureMode::region);
  // The test holds its own shared pointer, so the teardown count can still be read once the
  // overlays are gone.
  auto scroll = std::make_shared<FakeScroll>();
  scroll->model = &model(1);
  model(1).scrollController = scroll;
  // The cancel comes from overlay 0 while the scroll belongs to overlay 1, so closing has to reach
  // the scroll of every overlay and tear it down exactly once.
  model(0).onCancel();  // Esc
  EXPECT_TRUE(controller_->overlays().empty());
  EXPECT_FALSE(controller_->busy());
  EXPECT_EQ(scroll->teardowns, 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(surfaces_[i].dismissed, 1);
  // A new capture can start.
  controller_->start(KVCaptureMode::full);
  EXPECT_EQ(controller_->overlays().size(), 3u);
}

TEST_F(ScreenshotControllerTest, PickedWindowIsReCapturedWholeOrCutOut) {
  make();
  controller_->start(KVCaptureMode::window);
  // 60x40 pixels is the window's 30x20 points at scale 2, so the picture covers the window's place
  // exactly. Yellow stands out from the red of display 0.
  windowPicture_ = QImage(60, 40, QImage::Format_ARGB32_Premultiplied);
  windowPicture_.fill(Qt::yellow);
  model(0).onWindowPick(model(0).captured.windows[0]);
  EXPECT_EQ(model(0).subState(), Model::SubState::annotating);
  // The selection stays in points, while the pixel checks below are in image pixels, twice as
  // large.
  EXPECT_EQ(model(0).selection(), QRectF(10, 10, 30, 20));
  const QImage& image = model(0).captured.image;
  EXPECT_EQ(image.pixelColor(20, 20), QColor(Qt::yellow));  // the window's place, in pixels
  // (79, 59) is the last pixel inside the window: 20 + 60 - 1 and 20 + 40 - 1. One further out the
  // display's own red must be untouched, which catches an offset or size wrong by one.
  EXPECT_EQ(image.pixelColor(79, 59), QColor(Qt::yellow));
  EXPECT_EQ(image.pixelColor(80, 60), QColor(Qt::red));
  EXPECT_EQ(image.pixelColor(19, 19), QColor(Qt::red));
  // The surface must be given the changed picture as well; otherwise the screen would show
  // something else than what is saved.
  EXPECT_EQ(surfaces_[0].background, image);

  // A null picture stands for a failed window capture. The pick still goes through: the failure is
  // logged and the window's area keeps the pixels of the display capture, green here.
  windowPicture_ = QImage();
  model(1).onWindowPick(model(1).captured.windows[0]);
  const QString logged = test::loggedText(test::programHome());
  EXPECT_TRUE(logged.contains(QStringLiteral("窗口 40 按 ID 抓图失败"))) << logged.toStdString();
  EXPECT_EQ(model(1).subState(), Model::SubState::annotating);
  EXPECT_EQ(model(1).captured.image.pixelColor(20, 20), QColor(Qt::green));
}

TEST_F(ScreenshotControllerTest, RecordingTargets) {
  make();
  controller_->start(KVCaptureMode::region, true);
  // A region needs no window brought forward, so the overlays close and recording begins within
  // this call, without any advance of the clock.
  model(1).onRecordConfirm(KVRecordTarget::Region{QRectF(1, 2, 30, 40)});
  EXPECT_TRUE(controller_->overlays().empty());
  ASSERT_EQ(recording_.begun.size(), 1u);
  EXPECT_EQ(recording_.begun[0].captured.displayID, 2u);

  // A window whose owner is gone: nothing raised, recording begins 0.12 s later all the same.
  controller_->start(KVCaptureMode::window, true);
  model(0).onRecordConfirm(KVRecordTarget::Window{40, QRectF(10, 10, 30, 20)});
  // Busy stays set during the wait, so no other capture can start between the confirmation and the
  // recording.
  EXPECT_TRUE(controller_->busy());
  // 119 ms is one short of the delay and must start nothing; the next millisecond completes the
  // 120 ms.
  clock_.advance(std::chrono::milliseconds(119));
  EXPECT_EQ(recording_.begun.size(), 1u);
  clock_.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(recording_.begun.size(), 2u);
  EXPECT_FALSE(controller_->busy());
  EXPECT_TRUE(raised_.empty());

  ownerPid_ = 4242;
  controller_->start(KVCaptureMode::window, true);
  model(0).onRecordConfirm(KVRecordTarget::Window{40, QRectF(10, 10, 30, 20)});
  // The window is raised at once on confirmation, before the clock moves, so the delay gives it
  // time to come to the front.
  EXPECT_EQ(raised_, std::vector<std::uint32_t>{40});
  ownerPid_ = 1000;  // our own window is never raised
  // Finishes the recording still waiting from the previous confirmation. Without this the
  // controller would be busy and the next start ignored, and the raise count would stay at 1 for
  // the wrong reason.
  clock_.advance(std::chrono::milliseconds(120));
  controller_->start(KVCaptureMode::window, true);
  model(0).onRecordConfirm(KVRecordTarget::Window{40, QRectF(10, 10, 30, 20)});
  EXPECT_EQ(raised_.size(), 1u);
}

// Adds the frame's origin to the local rectangle and leaves the size alone: 1920 + 10 gives 1930.
// The second case is a display left of and below the origin, where x is negative.
TEST(OverlayCoordinates, LocalToGlobal) {
  EXPECT_EQ(overlayToGlobal(QRect(1920, 0, 1280, 800), QRectF(10, 20, 30, 40)), QRectF(1930, 20, 30, 40));
  EXPECT_EQ(overlayToGlobal(QRect(-1280, 300, 1280, 800), QRectF(0, 0, 5, 5)), QRectF(-1280, 300, 5, 5));
}

}  // namespace
}  // namespace kelvane
