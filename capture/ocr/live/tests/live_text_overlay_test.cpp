// The live text controller with a recogniser that finishes when the test says: a stale result is
// dropped, an empty one closes the panel with a toast, and every way of closing removes the
// monitors of outside presses.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QPromise>
#include <QTest>
#include <QWindow>

#include "desktop_testing.h"
#include "live_fixtures.h"
#include "live_text_overlay.h"
#include "live_text_selection.h"
#include "live_text_view.h"

namespace kelvane {
namespace {

namespace fx = live_fixtures;

// Stands for the desktop's press monitor: the test presses where it likes.
struct FakeDesktop {
  std::function<void(QPoint)> press;
  // Goes up in FakeMonitor's constructor and down in its destructor, so 0 means the controller has
  // let go of its desktop monitor.
  int live = 0;
};
class FakeMonitor final : public OCRClickMonitor {
 public:
  explicit FakeMonitor(FakeDesktop& desktop) : desktop_(desktop) { ++desktop_.live; }
  // Clears the shared callback as well as the count. There is one slot for it, so an old monitor
  // has to be gone before the next watch stores its own callback.
  ~FakeMonitor() override {
    --desktop_.live;
    desktop_.press = nullptr;
  }

 private:
  FakeDesktop& desktop_;
};

class OverlayTest : public ::testing::Test {
 protected:
  OverlayTest() {
    OCRLiveOverlayServices s;
    // Each call adds one promise, so an index into `promises_` is the order of the recognitions.
    // The future stays pending until the test calls finish() with that index.
    s.recognize = [this](const QImage&) {
      promises_.push_back(std::make_unique<QPromise<KVOCRResult>>());
      promises_.back()->start();
      return promises_.back()->future();
    };
    s.watchDesktopPresses = [this](std::function<void(QPoint)> press) -> std::unique_ptr<OCRClickMonitor> {
      desktop_.press = std::move(press);
      return std::make_unique<FakeMonitor>(desktop_);
    };
    s.toast = [this](const QString& text, QScreen* screen, double seconds) {
      toasts_.push_back({text, screen, seconds});
    };
    s.model.setClipboardText = [this](const QString& text) { clipboard_ << text; };
    s.compositing = true;
    s.placesItself = true;
    s.reduceMotion = false;
    controller_ = std::make_unique<OCRLiveOverlayController>(std::move(s));
  }
  // The controller goes first, so finishing the leftover promises cannot open, close or toast
  // anything. Finishing a promise a second time does nothing, so those the test already finished
  // need no check.
  ~OverlayTest() override {
    controller_.reset();
    for (auto& p : promises_) p->finish();
    // Deletes now whatever is waiting in deleteLater, so no object of this test lingers into the
    // next one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  static QImage capture(QSize size = {400, 200}) {
    QImage i(size, QImage::Format_RGB32);
    i.fill(Qt::white);
    return i;
  }
  // The result has to be added before the finish, because a finished promise takes no more
  // results.
  void finish(std::size_t index, const KVOCRResult& result) {
    promises_[index]->addResult(result);
    promises_[index]->finish();
  }
  // Waits for the continuation of a finished recognition.
  static void settle() { QTest::qWait(50); }
  // Waits up to 5 s for the panel and the desktop monitor to go, then reads the controller's own
  // count once, so that count must already be 0 by then.
  bool closed() {
    return test::waitUntil([&] { return controller_->panel() == nullptr && desktop_.live == 0; }, 5000) &&
           controller_->outsideClickMonitorCount() == 0;
  }
  // The rectangle has the size of capture(), 400 by 200, so image pixels and screen points match
  // one to one.
  OCRLivePanel* presentOne() {
    controller_->present(capture(), QGuiApplication::primaryScreen(), QRectF(100, 120, 400, 200));
    return controller_->panel();
  }

  struct Toast {
    QString text;
    QScreen* screen;
    double seconds;
  };
  std::vector<std::unique_ptr<QPromise<KVOCRResult>>> promises_;
  FakeDesktop desktop_;
  std::vector<Toast> toasts_;
  QStringList clipboard_;
  std::unique_ptr<OCRLiveOverlayController> controller_;
};

TEST_F(OverlayTest, PanelLiesOverTheRectangleWithItsMarginAndScansWhileRecognising) {
  OCRLivePanel* panel = presentOne();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->isVisible());
  // The margin is 18 on each side: 100 - 18 = 82, 120 - 18 = 102, 400 + 36 = 436 and 200 + 36 =
  // 236.
  EXPECT_EQ(panel->geometry(), QRect(82, 102, 436, 236));
  EXPECT_EQ(panel->view()->imageRect(), QRectF(18, 18, 400, 200));
  EXPECT_TRUE(panel->model()->loading());
  EXPECT_NE(panel->view()->scanLine(), nullptr);
  EXPECT_EQ(panel->view()->selectionLayer(), nullptr);
  // The fake desktop accounts for only one of the two; the other does not come from
  // watchDesktopPresses.
  EXPECT_EQ(controller_->outsideClickMonitorCount(), 2u);
  finish(0, fx::result({{"hello world"}}));
  ASSERT_TRUE(test::waitUntil([&] { return !panel->model()->loading(); }, 5000));
  EXPECT_EQ(panel->model()->tokens().size(), 2u);
  EXPECT_NE(panel->view()->selectionLayer(), nullptr);
  // Waited for separately, since the line may outlast the loading state.
  ASSERT_TRUE(test::waitUntil([&] { return panel->view()->scanLine() == nullptr; }, 5000));
}

TEST_F(OverlayTest, TwoQuickPresentsKeepOnlyTheSecondResult) {
  // QPointer, because the second present may delete the first panel, and a raw pointer would then
  // dangle.
  QPointer<OCRLivePanel> first = presentOne();
  QPointer<OCRLivePanel> second = presentOne();
  ASSERT_NE(first, second);
  ASSERT_EQ(promises_.size(), 2u);
  EXPECT_TRUE(first.isNull() || !first->isVisible());
  finish(0, fx::result({{"stale words"}}));
  // Nothing is expected to change, so there is no condition to wait for, only time for a wrong
  // change to show.
  settle();
  ASSERT_EQ(controller_->panel(), second.data());
  EXPECT_TRUE(second->model()->loading());
  EXPECT_TRUE(second->model()->tokens().empty());
  finish(1, fx::result({{"fresh"}}));
  ASSERT_TRUE(test::waitUntil([&] { return !second->model()->loading(); }, 5000));
  // One word, where the stale result had two, so the count also tells which result was applied.
  EXPECT_EQ(second->model()->tokens().size(), 1u);
  EXPECT_TRUE(toasts_.empty());
}

TEST_F(OverlayTest, AnEmptyResultClosesThePanelAndToastsOnItsScreen) {
  ASSERT_NE(presentOne(), nullptr);
  // Has an image size but no words, which is what counts as empty here.
  KVOCRResult empty;
  empty.imagePixelSize = QSizeF(400, 200);
  finish(0, empty);
  EXPECT_TRUE(closed());
  ASSERT_EQ(toasts_.size(), 1u);
  EXPECT_EQ(toasts_[0].text, QStringLiteral("未识别到文字"));
  EXPECT_EQ(toasts_[0].screen, QGuiApplication::primaryScreen());
  EXPECT_EQ(toasts_[0].seconds, 3);
}

TEST_F(OverlayTest, ARectangleUnderOnePointShowsNothingAndClosesTheOpenPanel) {
  ASSERT_NE(presentOne(), nullptr);
  // The width of 0.5 alone makes it too small, although the height is 80.
  controller_->present(capture(), nullptr, QRectF(10, 10, 0.5, 80));
  EXPECT_TRUE(closed());
  // Still one promise: the tiny rectangle never reached the recogniser.
  EXPECT_EQ(promises_.size(), 1u);
  // The first recognition ends after its panel has closed, and must bring back neither a panel nor
  // a toast.
  finish(0, fx::result({{"late"}}));
  settle();
  EXPECT_EQ(controller_->panel(), nullptr);
  EXPECT_TRUE(toasts_.empty());
}

TEST_F(OverlayTest, EveryWayOfClosingRemovesTheMonitors) {
  // Opens a new panel for each way of closing and finishes the newest promise, as those of earlier
  // rounds stay in the list. It uses EXPECT because ASSERT cannot be used in a lambda that returns
  // a value.
  const auto ready = [&] {
    OCRLivePanel* panel = presentOne();
    finish(promises_.size() - 1, fx::result({{"one two three"}}));
    EXPECT_TRUE(test::waitUntil([&] { return !panel->model()->loading(); }, 5000));
    EXPECT_EQ(controller_->outsideClickMonitorCount(), 2u);
    EXPECT_EQ(desktop_.live, 1);
    return panel;
  };

  // Esc.
  OCRLivePanel* panel = ready();
  QTest::keyClick(panel->view(), Qt::Key_Escape);
  EXPECT_TRUE(closed()) << "Esc";

  // The close button.
  panel = ready();
  QTest::mouseClick(panel->view()->closeButton(), Qt::LeftButton, {},
                    panel->view()->closeButton()->shapeRect().center().toPoint());
  EXPECT_TRUE(closed()) << "close button";

  // The menu's close item.
  panel = ready();
  QMenu* menu = panel->view()->selectionLayer()->makeContextMenu();
  // Found by object name, so the test does not depend on the wording of the menu.
  for (QAction* action : menu->actions())
    if (action->objectName() == QLatin1String("close")) action->trigger();
  EXPECT_TRUE(closed()) << "menu";

  // A press on the desktop outside the panel; one inside it changes nothing.
  panel = ready();
  ASSERT_TRUE(desktop_.press);
  desktop_.press(panel->geometry().center());
  settle();
  EXPECT_EQ(controller_->panel(), panel);
  // The panel's bottom right is (517, 337), so this press lands at (522, 342), just outside.
  desktop_.press(panel->geometry().bottomRight() + QPoint(5, 5));
  EXPECT_TRUE(closed()) << "desktop press";

  // A press in another window of this program closes the panel and still reaches that window.
  panel = ready();
  QWidget other;
  other.setGeometry(700, 500, 200, 100);
  other.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&other, 60000));
  struct Presses : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::MouseButtonPress) ++count;
      // Returning false lets the event go on to the window; the filter only counts.
      return false;
    }
  } presses;
  other.installEventFilter(&presses);
  // A press in the panel itself keeps it.
  QTest::mouseClick(panel->windowHandle(), Qt::LeftButton, {}, QPoint(200, 100));
  settle();
  EXPECT_EQ(controller_->panel(), panel);
  // Sent to the QWindow and not the widget, so the press takes Qt's route for window events, as a
  // real one does.
  QTest::mouseClick(other.windowHandle(), Qt::LeftButton, {}, QPoint(50, 50));
  EXPECT_TRUE(closed()) << "press in another window";
  // Exactly one: the press was neither swallowed nor repeated, and the earlier one in the panel
  // was not counted here.
  EXPECT_EQ(presses.count, 1);
}

TEST_F(OverlayTest, WithoutPlacingItselfThePanelFillsTheScreenAndAPressBesideTheImageCloses) {
  OCRLiveOverlayServices s;
  // The future is already finished when the controller gets it, unlike the fixture's promises.
  s.recognize = [](const QImage&) { return QtFuture::makeReadyFuture(fx::result({{"words"}})); };
  s.compositing = true;
  s.placesItself = false;
  s.reduceMotion = true;
  OCRLiveOverlayController controller(std::move(s));
  QScreen* screen = QGuiApplication::primaryScreen();
  controller.present(capture(), screen, QRectF(100, 120, 400, 200));
  OCRLivePanel* panel = controller.panel();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->geometry(), screen->geometry());
  // The view starts at the screen's corner, so the image's place is the rectangle less that
  // corner: (100, 120) on a screen at the origin.
  EXPECT_EQ(panel->view()->imageRect(), QRectF(QPointF(100, 120) - screen->geometry().topLeft(), QSizeF(400, 200)));
  // Reduce motion: no scan line.
  EXPECT_EQ(panel->view()->scanLine(), nullptr);
  ASSERT_TRUE(test::waitUntil([&] { return !panel->model()->loading(); }, 5000));
  // Inside the panel, which fills the screen, but left of and above an image at (100, 120).
  QTest::mouseClick(panel->view(), Qt::LeftButton, {}, QPoint(50, 50));
  EXPECT_TRUE(test::waitUntil([&] { return controller.panel() == nullptr; }, 5000));
}

// Initialised before main, so the application environment is registered before gtest runs the
// tests.
const bool kApplication = test::addApplicationEnvironment<QApplication>("ocr-live-overlay-test");

}  // namespace
}  // namespace kelvane
