// The screen colour picker on the virtual clock with pictures the test makes: where the loupe goes
// near the corners, wheel zoom, a pick (copy, freeze, the close 0.6 s later with or without the
// fade), a second click, Esc, the refusals beside a screenshot or a running session, a missing
// permission through the fake capture back end, an empty capture and a picture without pixels.
// The pointer comes back on every way out.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>

#include "clock.h"
#include "color_pick_controller.h"
#include "desktop_testing.h"
#include "screen_capture.h"

namespace kelvane {
namespace {

// Drives a ColorPickController whose outside calls are all replaced: captureAll hands over one
// picture of the primary screen, toasts and clipboard texts are recorded, and time is a virtual
// clock. The replacements read the fixture's public fields at the moment they are called, so a
// test changes conditions by setting a field, even between two sessions. A session runs from
// start() to teardown; in between, tests reach the loupe view through content() and act on it as
// keys, wheel or pointer would. Panels are hidden first and destroyed later, so tests hold them by
// QPointer and flush deferred deletions themselves.
class ColorPickControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::programHome();
    logStart_ = test::loggedText(test::programHome()).size();
    // The text is recorded even when the copy is made to fail, so copied counts attempts, not
    // successes.
    useClipboardWriter([this](const QString& text) {
      copied.push_back(text);
      return clipboardWorks;
    });
    screen_ = QGuiApplication::primaryScreen();
    frame_ = screen_->geometry();
    // One pixel per point over the whole screen, filled with (10, 11, 171), which reads "#0A0BAB"
    // and so needs a leading zero in two channels.
    picture_ = QImage(frame_.size(), QImage::Format_RGB32);
    picture_.fill(qRgb(10, 11, 171));
    ColorPickServices s;
    s.preflight = [] { return true; };
    s.captureAll = [this] {
      ++captures;
      KVCapturedScreen c;
      c.screen = screen_;
      c.image = picture_;
      c.pointSize = frame_.size();
      return std::vector<KVCapturedScreen>{c};
    };
    s.toast = [this](const QString& text, double seconds) { toasts.emplace_back(text, seconds); };
    s.screenshotBusy = [this] { return screenshotBusy; };
    s.cursorPosition = [this] { return pointer; };
    s.reduceMotion = [this] { return reduceMotion; };
    s.scheduler = &clock_;
    controller_ = std::make_unique<ColorPickController>(s);
  }
  // The controller goes first because it works with the fixture's clock and callbacks; then the
  // writer that captures the fixture is removed, and the panels still waiting to be deleted are
  // destroyed.
  void TearDown() override {
    controller_.reset();
    useClipboardWriter({});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // For use only while a session is open: at(0) throws when there are no overlays, and the
  // reference dies with the panel.
  ColorLoupeContentView& content() { return *controller_->overlays().at(0).content; }
  QString newLog() const { return test::loggedText(test::programHome()).mid(logStart_); }

  VirtualClock clock_{WallTime{}};
  std::unique_ptr<ColorPickController> controller_;
  QScreen* screen_ = nullptr;
  QRect frame_;
  QImage picture_;
  QPoint pointer{40, 40};
  bool screenshotBusy = false;
  bool reduceMotion = false;
  bool clipboardWorks = true;
  int captures = 0;
  std::vector<QString> copied;
  std::vector<std::pair<QString, double>> toasts;
  qsizetype logStart_ = 0;
};

// The fixture's pointer at (40, 40) is nearer to the corner than the 92 the circle needs, so the
// loupe opens at (92, 92) without any pointer movement.
TEST_F(ColorPickControllerTest, TheLoupeShowsAtOnceAndStaysInsideNearTheCorners) {
  controller_->start();
  ASSERT_EQ(controller_->overlays().size(), 1u);
  EXPECT_TRUE(controller_->busy());
  ColorLoupeContentView& view = content();
  EXPECT_TRUE(view.loupe()->isVisible());
  EXPECT_TRUE(view.cursorHidden());
  // Converted to QRectF because QRect's own centre is rounded: a 220-wide loupe starting at x -18
  // has its centre at 92, but QRect::center() would give 91.
  EXPECT_EQ(QRectF(view.loupe()->geometry()).center(), QPointF(92, 92));
  EXPECT_FALSE(view.loupe()->badgeAbove);
  // bottomRight() is the last pixel inside the screen; adding half a pixel puts the pointer in its
  // middle, still on the display.
  view.trackCursor(QPointF(frame_.bottomRight()) + QPointF(0.5, 0.5));
  EXPECT_EQ(QRectF(view.loupe()->geometry()).center(), QPointF(frame_.width() - 92, frame_.height() - 92));
  EXPECT_TRUE(view.loupe()->badgeAbove);
  EXPECT_EQ(view.loupe()->sample->hex, QStringLiteral("#0A0BAB"));
}

// A delta of 120, one wheel notch, changes the span by 2 cells, fewer when zooming in. Smaller
// deltas are saved up: 119 does nothing and 1 more completes the step from 21 to 19.
TEST_F(ColorPickControllerTest, TheWheelZoomsInStepsOfTwelve) {
  controller_->start();
  ColorLoupeContentView& view = content();
  auto span = [&] { return view.loupe()->sample->gridSpan; };
  EXPECT_EQ(span(), 21);
  view.zoom(119);  // 11.9 of 12
  EXPECT_EQ(span(), 21);
  view.zoom(1);
  EXPECT_EQ(span(), 19);
  // The fifth notch meets the lower limit of 11 and must not be remembered, as the next 120 the
  // other way has to give 13 straight away.
  for (int expected : {17, 15, 13, 11, 11}) {
    view.zoom(120);
    EXPECT_EQ(span(), expected);
  }
  // Touchpad-sized deltas add up the same way.
  for (int i = 0; i < 12; ++i) view.zoom(-10);
  EXPECT_EQ(span(), 13);
  // Twelve notches from 13 would reach 37; the span stops at 33.
  for (int i = 0; i < 12; ++i) view.zoom(-120);
  EXPECT_EQ(span(), 33);
}

// Both rounds use the same controller, so the second also proves that a finished session leaves it
// ready for another. The session ends at 600 ms, when busy drops and the overlay list empties;
// without reduced motion the panel itself stays visible until 740 ms.
TEST_F(ColorPickControllerTest, APickCopiesFreezesAndClosesAfterTheFade) {
  for (const bool reduced : {false, true}) {
    SCOPED_TRACE(reduced);
    reduceMotion = reduced;
    copied.clear();
    controller_->start();
    // Held separately because the overlay list is emptied before the fade is over.
    QPointer<ColorLoupePanel> panel = controller_->overlays().at(0).panel;
    ColorLoupeContentView& view = content();
    EXPECT_TRUE(view.handleKey(Qt::Key_Return));
    EXPECT_EQ(copied, std::vector<QString>{QStringLiteral("#0A0BAB")});
    EXPECT_TRUE(view.frozen());
    EXPECT_FALSE(view.cursorHidden());
    EXPECT_EQ(view.loupe()->flash, ColorLoupeView::Flash::copied);
    EXPECT_EQ(view.announcement(), QStringLiteral("已复制颜色 0A0BAB"));
    EXPECT_TRUE(controller_->picking());
    // A second pick, by key or click, copies nothing.
    EXPECT_TRUE(view.handleKey(Qt::Key_Return));
    // Goes straight to the controller, past the frozen view, so the controller has to refuse a
    // repeat by itself even though picking() is still true.
    controller_->handlePick(*view.loupe()->sample, &view);
    EXPECT_EQ(copied.size(), 1u);

    clock_.advance(std::chrono::milliseconds(599));
    EXPECT_TRUE(controller_->busy());
    clock_.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(controller_->busy());
    EXPECT_TRUE(controller_->overlays().empty());
    if (!reduced) {
      EXPECT_TRUE(panel && panel->isVisible());  // fading
      clock_.advance(std::chrono::milliseconds(140));
    }
    // Either state will do here, hidden or already destroyed; the flush below must then leave it
    // destroyed in both rounds.
    EXPECT_TRUE(!panel || !panel->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(panel);
  }
}

// A failed copy is shown and logged but not announced, and the session closes on the same 600 ms
// timer as a good one. The fade is still running when the test ends, so TearDown also destroys a
// controller in the middle of it.
TEST_F(ColorPickControllerTest, AFailedCopyShowsTheFailureAndStillCloses) {
  clipboardWorks = false;
  controller_->start();
  ColorLoupeContentView& view = content();
  view.handleKey(Qt::Key_Enter);
  EXPECT_EQ(view.loupe()->flash, ColorLoupeView::Flash::failed);
  EXPECT_TRUE(view.announcement().isEmpty());
  EXPECT_TRUE(newLog().contains(QStringLiteral("[WARN] [colorpicker] 取色复制到剪贴板失败\n")));
  clock_.advance(std::chrono::milliseconds(600));
  EXPECT_FALSE(controller_->busy());
}

TEST_F(ColorPickControllerTest, EscClosesAtOnceAndCopiesNothing) {
  controller_->start();
  QPointer<ColorLoupeContentView> view = &content();
  QPointer<ColorLoupePanel> panel = controller_->overlays().at(0).panel;
  EXPECT_TRUE(view->cursorHidden());
  EXPECT_TRUE(view->handleKey(Qt::Key_Escape));
  EXPECT_TRUE(controller_->overlays().empty());
  EXPECT_FALSE(controller_->busy());
  EXPECT_TRUE(copied.empty());
  // The panel must be hidden at once but not yet destroyed: it and the view are still used here,
  // before deferred deletions run.
  EXPECT_FALSE(panel->isVisible());
  EXPECT_FALSE(view->cursorHidden());
  // Esc skips the fade even with motion allowed, so no timer of any kind may be left on the clock.
  EXPECT_EQ(clock_.pendingCount(), 0u);
}

// A refusal comes before anything is captured and is silent, with no toast. After the screenshot
// ends, the first start() captures and the second changes nothing.
TEST_F(ColorPickControllerTest, StartsAreRefusedBesideAScreenshotOrARunningSession) {
  screenshotBusy = true;
  controller_->start();
  EXPECT_EQ(captures, 0);
  EXPECT_FALSE(controller_->busy());
  screenshotBusy = false;
  controller_->start();
  controller_->start();
  EXPECT_EQ(captures, 1);
  EXPECT_EQ(controller_->overlays().size(), 1u);
  EXPECT_TRUE(toasts.empty());
}

TEST_F(ColorPickControllerTest, WithoutPermissionTheUserIsToldAndNothingIsCaptured) {
  auto backend = std::make_unique<FakeScreenCaptureBackend>();
  backend->allowed = false;
  KVScreenCapture::useBackend(std::move(backend));
  // Put back to the real function, so that the refusal travels from the fake back end through
  // KVScreenCapture to the controller.
  controller_->services().preflight = &KVScreenCapture::preflight;
  controller_->start();
  // Taken out before the checks, because a failed ASSERT leaves the test at once and the fake
  // would stay in place for the tests that follow.
  KVScreenCapture::useBackend(nullptr);
  EXPECT_EQ(captures, 0);
  EXPECT_TRUE(controller_->overlays().empty());
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].first, QStringLiteral("无法截取屏幕，取色需要桌面允许本程序截图"));
  EXPECT_EQ(toasts[0].second, 6);
  EXPECT_TRUE(newLog().contains(QStringLiteral("[INFO] [colorpicker] 取色缺屏幕录制权限，已引导用户前往系统设置\n")));
}

// No screens at all is logged and shown to the user. A screen whose image is null gives no sampler
// and so no panel; that case ends without a second toast. In both, busy must drop again, and the
// second start() here already relies on it.
TEST_F(ColorPickControllerTest, AnEmptyCaptureOrAPictureWithoutPixelsEndsIdle) {
  controller_->services().captureAll = [] { return std::vector<KVCapturedScreen>{}; };
  controller_->start();
  EXPECT_FALSE(controller_->busy());
  EXPECT_EQ(toasts.size(), 1u);
  EXPECT_TRUE(newLog().contains(QStringLiteral("[WARN] [colorpicker] 取色捕获得到空结果（无可用显示器或权限异常）\n")));

  controller_->services().captureAll = [this] {
    KVCapturedScreen c;
    c.screen = screen_;
    return std::vector<KVCapturedScreen>{c};
  };
  controller_->start();
  EXPECT_FALSE(controller_->busy());
  EXPECT_TRUE(controller_->overlays().empty());
  EXPECT_EQ(toasts.size(), 1u);
}

}  // namespace

// The tests open real panels and ask for the primary screen, so the application has to exist
// before the first SetUp.
const bool kApplication = test::addApplicationEnvironment<QApplication>("kelvane-color-pick-controller-test");

}  // namespace kelvane
