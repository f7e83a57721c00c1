// The scrolling capture's views on a real X server (scripts/x11-session), driven with xdotool as a
// user drives them: the frame, its handles and hint, the live preview card beside the selection,
// its thumbnails, hints and toasts while the page is scrolled, the card inside a full-screen
// selection, and the review card with its bubble, Pin and Save. Screenshots of the whole screen go
// to build/screenshots/scroll/, in both schemes, with and without a compositor.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include "desktop_testing.h"
#include "long_shot_review_panel.h"
#include "overlay_window.h"
#include "pinned_shot.h"
#include "save_dialog.h"
#include "screen_capture.h"
#include "screenshot_actions.h"
#include "screenshot_controller.h"
#include "scroll_capture_controller.h"
#include "scroll_capture_overlay.h"
#include "scroll_desktop_fixture.h"
#include "scroll_page_window.h"
#include "scroll_preview_panel.h"
#include "theme.h"

namespace kelvane {
namespace {

using Phase = ScrollCaptureModel::Phase;
using SubState = KVOverlayModel::SubState;

const bool kApplication = test::addApplicationEnvironment<QApplication>("scroll-views-x11");

QString n(double v) { return QString::number(qRound(v)); }
bool xdo(const QStringList& arguments) { return test::xdotool(arguments); }

// The whole screen as the user sees it.
void saveScreen(const QString& name) {
  QApplication::processEvents();
  QGuiApplication::primaryScreen()->grabWindow(0).save(test::screenshotPath(QStringLiteral("scroll"), name));
}

struct ShowCase {
  ui::ColorScheme scheme;
  bool compositor;
  QString suffix() const {
    return QString(scheme == ui::ColorScheme::dark ? "dark" : "light") + (compositor ? "-composited" : "");
  }
};

class ScrollViewsX11Test : public ::testing::TestWithParam<ShowCase>, protected test::ScrollCaptureDesktop {
 protected:
  void SetUp() override {
    KELVANE_REQUIRE(test::missingDesktopSession());
    KELVANE_REQUIRE_TOOLS("xdotool");
    if (GetParam().compositor) {
      KELVANE_REQUIRE_TOOLS("xcompmgr");
      compositor_ = std::make_unique<test::Compositor>();
      ASSERT_TRUE(compositor_->running());
    }
    test::programHome();
    ui::ThemeWatcher::shared().pinScheme(GetParam().scheme);
    QApplication::setWheelScrollLines(3);
    ASSERT_NO_FATAL_FAILURE(startDesktop(page_, QPoint(120, 120)));
    QTest::qWait(200);
  }
  void TearDown() override {
    if (controller_) controller_->closeAll();
    for (QWidget* w : QApplication::topLevelWidgets())
      if (dynamic_cast<ScreenshotSaveDialog*>(w)) w->close();
    auto& pins = PinnedShotWindowController::shared();
    while (!pins.panels().empty()) pins.close(pins.panels().back());
    stopDesktop();
    ui::ThemeWatcher::shared().pinScheme(std::nullopt);
    compositor_.reset();
  }

  ScrollPreviewPanelController* panel() { return capture() ? capture()->previewPanel() : nullptr; }
  ScrollCaptureOverlay* frame() { return overlayWindow() ? ScrollCaptureOverlay::on(*overlayWindow()) : nullptr; }

  // Opens the overlay, drags `rect` (global) and presses S.
  void frameAndArm(QRect rect) {
    ASSERT_NO_FATAL_FAILURE(dragAndArm(rect));
    ASSERT_TRUE(test::waitUntil([&] { return panel() && panel()->window()->isVisible() && frame(); }, 5000));
  }
  // Wheel clicks at the selection's centre, while the event loop turns.
  void wheel(int button, int count) {
    const QPoint inside = model().selection()->center().toPoint() + overlayWindow()->geometry().topLeft();
    // A move to where the pointer already rests would never sync.
    if (QCursor::pos() != inside) {
      ASSERT_TRUE(xdo({"mousemove", "--sync", n(inside.x()), n(inside.y())}));
    }
    QProcess clicks;
    clicks.start(QStringLiteral("xdotool"),
                 {"click", "--repeat", QString::number(count), "--delay", "150", QString::number(button)});
    ASSERT_TRUE(test::waitUntil([&] { return clicks.state() == QProcess::NotRunning; }, 30000));
  }
  // The wheel turned down `count` clicks in bursts of two (120 of the page's 300 rows), each once
  // the card has caught up to within a click of the page: clicks that outrun the grabs by a whole
  // view leave a gap no capture can close, and a loaded machine grabs less often.
  void wheelDown(int count) {
    for (int done = 0; done < count; done += 2) {
      // The card counts nothing before the first burst.
      ASSERT_TRUE(test::waitUntil([&] { return done == 0 || caughtUp(); }, 60000)) << scroll()->statsHeightPx();
      ASSERT_NO_FATAL_FAILURE(wheel(5, std::min(2, count - done)));
    }
  }
  bool caughtUp() { return scroll()->statsHeightPx() >= page_.viewHeight - page_.footerRows + scrolled() - 60; }
  int scrolled() const { return window_->area->verticalScrollBar()->value(); }
  void clickAt(QPointF global) {
    const QPoint at = global.toPoint();
    if (QCursor::pos() != at) {
      ASSERT_TRUE(xdo({"mousemove", "--sync", n(at.x()), n(at.y())}));
    }
    ASSERT_TRUE(xdo({"click", "1"}));
  }
  QPointF reviewPart(LongShotReviewPanel::Part part) {
    LongShotReviewPanel* review = frame()->reviewPanel();
    return QPointF(review->mapToGlobal(review->partRect(part).center().toPoint()));
  }

  std::unique_ptr<test::Compositor> compositor_;
  test::ScrollPage page_ = test::ScrollPage::make(400, 3000, 370, 40, 30, 77);
};

TEST_P(ScrollViewsX11Test, ArmedCapturingHintsToastsAndReview) {
  const QString suffix = GetParam().suffix();
  ASSERT_NO_FATAL_FAILURE(frameAndArm(pageRect()));
  const QRectF selection = *model().selection();
  // Armed: the card right of the selection, level with its top, with its empty dashed box.
  EXPECT_EQ(scroll()->panelPlacement(), ScrollPanelPlacement::outsideRight);
  EXPECT_EQ(panel()->window()->geometry().topLeft(),
            QPoint(int(selection.right()) + 16 - 18, int(selection.top()) - 90));
  EXPECT_TRUE(scroll()->segments().empty());
  saveScreen("armed-" + suffix);

  // The bottom-right handle, taken 2 pt outside its corner, dragged 40 pt in: the edge follows the
  // pointer, and the card follows the edge.
  // Its outer half: the overlay's shape has a hole over the selection (the live page shows
  // through it, and the frames are read from the screen), so a press there reaches the page.
  const QPoint handle = selection.bottomRight().toPoint() + QPoint(2, 2);
  // The pointer rests where the framing drag ended; a move to the same place would never sync.
  ASSERT_TRUE(xdo({"mousemove", "--sync", n(handle.x() - 30), n(handle.y() - 30)}));
  ASSERT_TRUE(xdo({"mousemove", "--sync", n(handle.x()), n(handle.y())}));
  ASSERT_TRUE(xdo({"mousedown", "1"}));
  ASSERT_TRUE(xdo({"mousemove", "--sync", n(handle.x() - 20), n(handle.y())}));
  ASSERT_TRUE(xdo({"mousemove", "--sync", n(handle.x() - 40), n(handle.y())}));
  ASSERT_TRUE(xdo({"mouseup", "1"}));
  ASSERT_TRUE(test::waitUntil([&] { return model().selection()->width() == selection.width() - 38; }, 5000));
  ASSERT_TRUE(test::waitUntil(
      [&] { return panel()->window()->geometry().left() == int(selection.right()) - 38 + 16 - 18; }, 5000));
  saveScreen("armed-resized-" + suffix);

  // Capturing: slices grow, the newest flashes, the stats count them.
  ASSERT_TRUE(test::waitUntil([&] { return capture()->hasBaseline(); }, 5000));
  ASSERT_NO_FATAL_FAILURE(wheelDown(8));
  ASSERT_TRUE(test::waitUntil([&] { return scroll()->statsSegments() >= 2; }, 60000));
  EXPECT_EQ(scroll()->segments().size(), size_t(scroll()->statsSegments()));
  saveScreen("capturing-" + suffix);
  // Up: the up hint, for a moment (a loaded machine may take that long before the check looks).
  bool upShown = false;
  QObject watching;
  QObject::connect(scroll(), &ScrollCaptureModel::hintOverrideChanged, &watching, [&] {
    upShown = upShown || scroll()->hintOverride() == ScrollCaptureModel::HintOverride::upReview;
  });
  ASSERT_NO_FATAL_FAILURE(wheel(4, 1));
  ASSERT_TRUE(test::waitUntil([&] { return upShown; }, 60000));
  saveScreen("hint-up-" + suffix);
  // Two idle seconds: paused, in amber.
  ASSERT_TRUE(test::waitUntil([&] { return scroll()->phase() == Phase::paused; }, 6000));
  saveScreen("paused-" + suffix);
  // Down to the page's end and on, as a user keeps turning the wheel until the card says so: green
  // hint and the bounce. The bottom is told after several looks found the page standing still, and
  // a loaded machine takes fewer looks for the same clicks.
  ASSERT_TRUE(test::waitUntil(
      [&] {
        if (scroll()->phase() == Phase::bottom) return true;
        if (caughtUp()) wheel(5, 2);
        return false;
      },
      120000))
      << scrolled() << " scrolled, " << scroll()->statsHeightPx() << " stitched";
  EXPECT_GE(scroll()->bottomBounceTick(), 1);
  saveScreen("bottom-" + suffix);
  // A page that jumps: frames that cannot be matched bring the warning above the card.
  for (int attempt = 0; attempt < 6 && scroll()->toast() != ScrollCaptureModel::ToastKind::mismatch; ++attempt) {
    window_->area->verticalScrollBar()->setValue(attempt % 2 == 0 ? 300 : 1500);
    QTest::qWait(100);
    ASSERT_NO_FATAL_FAILURE(wheel(5, 1));
    test::waitUntil([&] { return scroll()->toast() == ScrollCaptureModel::ToastKind::mismatch; }, 800);
  }
  ASSERT_EQ(scroll()->toast(), ScrollCaptureModel::ToastKind::mismatch);
  ASSERT_TRUE(test::waitUntil([&] { return panel()->view()->toastShown(); }, 2000));
  QTest::qWait(300);
  saveScreen("mismatch-" + suffix);

  // Return: the review card with its size line.
  ASSERT_TRUE(xdo({"key", "Return"}));
  ASSERT_TRUE(test::waitUntil([&] { return scroll()->phase() == Phase::review && frame()->reviewPanel(); }, 10000));
  EXPECT_FALSE(capture()->previewPanel());
  QTest::qWait(200);
  saveScreen("review-" + suffix);
  // The header close shows the bubble; Back hides it.
  ASSERT_NO_FATAL_FAILURE(clickAt(reviewPart(LongShotReviewPanel::Part::close)));
  ASSERT_TRUE(test::waitUntil([&] { return scroll()->unsavedBubbleVisible(); }, 3000));
  QTest::qWait(250);
  saveScreen("review-bubble-" + suffix);
  ASSERT_NO_FATAL_FAILURE(clickAt(reviewPart(LongShotReviewPanel::Part::back)));
  ASSERT_TRUE(test::waitUntil([&] { return !scroll()->unsavedBubbleVisible(); }, 3000));
  // Pin: the long image floats, fitted to the screen.
  const QSize full = capture()->fullImage().size();
  ASSERT_NO_FATAL_FAILURE(clickAt(reviewPart(LongShotReviewPanel::Part::pin)));
  ASSERT_TRUE(test::waitUntil([&] { return controller_->overlays().empty(); }, 5000));
  ASSERT_TRUE(test::waitUntil([&] { return !PinnedShotWindowController::shared().panels().empty(); }, 5000));
  QWidget* pinned = PinnedShotWindowController::shared().panels().back();
  ASSERT_TRUE(test::waitUntil([&] { return pinned->isVisible(); }, 5000));
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LE(pinned->height(), screen.height());
  EXPECT_GT(full.height(), selection.height());
  QTest::qWait(300);
  saveScreen("pinned-" + suffix);
}

TEST_P(ScrollViewsX11Test, CardBesideOrInsideTheSelectionAndSave) {
  const QString suffix = GetParam().suffix();
  const QRect display = QGuiApplication::primaryScreen()->geometry();
  // Near the right edge: the card goes left.
  window_->move(display.width() - 420, 120);
  QTest::qWait(200);
  ASSERT_NO_FATAL_FAILURE(frameAndArm(pageRect()));
  ASSERT_EQ(scroll()->panelPlacement(), ScrollPanelPlacement::outsideLeft);
  // The card 16 pt left of the selection, level with its top; only the window's transparent
  // margin (18 pt around the card) reaches 2 pt over the selection's edge.
  const QRectF beside = *model().selection();
  EXPECT_EQ(panel()->cardTopLeft(), QPointF(beside.left() - 16 - scroll_views::kCardWidth, beside.top()));
  EXPECT_EQ(panel()->window()->geometry(), panel()->windowFrame());
  EXPECT_EQ(panel()->window()->geometry().right() + 1, int(beside.left()) + 2);
  saveScreen("left-of-selection-" + suffix);
  ASSERT_TRUE(xdo({"key", "Escape"}));
  ASSERT_TRUE(test::waitUntil([&] { return model().subState() == SubState::annotating; }, 5000));
  controller_->closeAll();
  ASSERT_TRUE(test::waitUntil([&] { return controller_->overlays().empty(); }, 5000));

  // The whole screen: the card inside, translucent until hovered; a click on it finishes.
  window_->move(200, 200);
  QTest::qWait(200);
  // As far as a drag reaches: the pointer stops on the screen's last column and row.
  ASSERT_NO_FATAL_FAILURE(frameAndArm(QRect(0, 0, display.width() - 1, display.height() - 1)));
  ASSERT_EQ(scroll()->panelPlacement(), ScrollPanelPlacement::insideTopRight);
  EXPECT_TRUE(panel()->isPassThrough());
  EXPECT_DOUBLE_EQ(panel()->view()->cardOpacity(), 0.92);
  ASSERT_TRUE(test::waitUntil([&] { return capture()->hasBaseline(); }, 5000));
  const QPoint inPage = pageRect().center();
  ASSERT_TRUE(xdo({"mousemove", "--sync", n(inPage.x()), n(inPage.y())}));
  QProcess clicks;
  clicks.start(QStringLiteral("xdotool"), {"click", "--repeat", "6", "--delay", "150", "5"});
  ASSERT_TRUE(test::waitUntil([&] { return clicks.state() == QProcess::NotRunning; }, 30000));
  ASSERT_TRUE(test::waitUntil([&] { return scroll()->statsSegments() >= 1; }, 5000));
  saveScreen("inside-" + suffix);
  const QPointF card = panel()->cardTopLeft() + QPointF(60, 60);
  ASSERT_TRUE(xdo({"mousemove", "--sync", n(card.x()), n(card.y())}));
  // The move above warps the pointer, which sends no raw motion (the watch hears devices only);
  // a relative step goes through XTEST like a real mouse.
  ASSERT_TRUE(xdo({"mousemove_relative", "--", "1", "0"}));
  ASSERT_TRUE(xdo({"mousemove_relative", "--", "-1", "0"}));
  ASSERT_TRUE(test::waitUntil([&] { return scroll()->panelHovered(); }, 3000));
  EXPECT_DOUBLE_EQ(panel()->view()->cardOpacity(), 1.0);
  saveScreen("inside-hovered-" + suffix);
  ASSERT_TRUE(xdo({"click", "1"}));
  ASSERT_TRUE(test::waitUntil([&] { return scroll()->phase() == Phase::review; }, 10000));

  // Save: the overlays close and the save dialog shows the long image.
  const QSize full = capture()->fullImage().size();
  ASSERT_TRUE(test::waitUntil([&] { return frame() && frame()->reviewPanel(); }, 3000));
  QTest::qWait(200);
  saveScreen("review-inside-" + suffix);
  ASSERT_NO_FATAL_FAILURE(clickAt(reviewPart(LongShotReviewPanel::Part::save)));
  ScreenshotSaveDialog* dialog = nullptr;
  ASSERT_TRUE(test::waitUntil(
      [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
          if (auto* d = dynamic_cast<ScreenshotSaveDialog*>(w); d && d->isVisible()) dialog = d;
        return dialog != nullptr;
      },
      5000));
  EXPECT_TRUE(controller_->overlays().empty());
  EXPECT_FALSE(full.isEmpty());
  QTest::qWait(300);
  saveScreen("save-dialog-" + suffix);
}

// Without a compositor the panel window is cut to its card, at every step of the strip's growth
// when slices arrive (a window part left uncut would show black).
TEST(ScrollPreviewWindowX11, TheCutFollowsTheGrowingCard) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  auto scroll = std::make_shared<ScrollCaptureModel>();
  ScrollPreviewPanelController panel(scroll, {}, QGuiApplication::primaryScreen()->geometry(), 0);
  panel.place(QRectF(100, 100, 400, 500), false);
  ASSERT_TRUE(test::waitUntil([&] { return panel.window()->isVisible(); }, 3000));
  ScrollPreviewPanelView* view = panel.view();
  view->setReduceMotion(false);
  const auto cutHeight = [&] { return panel.window()->mask().boundingRect().height(); };
  ASSERT_GT(cutHeight(), 0) << "a compositor is running";
  const auto slice = [] {
    QImage thumb(248, 200, QImage::Format_RGB32);
    thumb.fill(QColor(40, 60, 200));
    return ScrollCaptureModel::PreviewSegment{QUuid::createUuid(), thumb, 100};
  };
  scroll->appendSegment(slice());
  EXPECT_NEAR(cutHeight(), 244, 1);
  scroll->appendSegment(slice());
  ASSERT_TRUE(view->stripGrowing());
  view->stripAnimation()->pause();
  view->stripAnimation()->setCurrentTime(70);
  EXPECT_GT(view->cardRect().height(), 260);
  EXPECT_LT(view->cardRect().height(), 330);
  EXPECT_NEAR(cutHeight(), view->cardRect().height(), 1);
  view->stripAnimation()->setCurrentTime(140);
  EXPECT_NEAR(cutHeight(), 344, 1);
}

INSTANTIATE_TEST_SUITE_P(Schemes, ScrollViewsX11Test,
                         ::testing::Values(ShowCase{ui::ColorScheme::light, false},
                                           ShowCase{ui::ColorScheme::dark, false},
                                           ShowCase{ui::ColorScheme::light, true},
                                           ShowCase{ui::ColorScheme::dark, true}),
                         [](const ::testing::TestParamInfo<ShowCase>& param) {
                           return param.param.suffix().replace('-', '_').toStdString();
                         });

}  // namespace
}  // namespace kelvane
