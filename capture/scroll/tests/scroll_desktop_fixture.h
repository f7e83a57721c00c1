// What the scrolling capture's desktop tests share: the program's own screenshot controller and
// actions, a page window to scroll, the overlay's models, and the drag that frames a rectangle and
// arms the capture with S, as a user does it with xdotool.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <memory>

#include "desktop_testing.h"
#include "overlay_window.h"
#include "screen_capture.h"
#include "screenshot_actions.h"
#include "screenshot_controller.h"
#include "scroll_capture_controller.h"
#include "scroll_page_window.h"

namespace kelvane::test {

class ScrollCaptureDesktop {
 protected:
  // The live controller and its actions.
  void startController() {
    KVScreenCapture::useBackend(nullptr);
    controller_ = std::make_unique<ScreenshotController>(ScreenshotControllerServices::live());
    actions_ = std::make_unique<ScreenshotActions>(*controller_, ScreenshotActionServices::live());
    actions_->attach();
  }
  // The live controller and its actions, and `page` (which must outlive the window) shown at `at`.
  void startDesktop(const ScrollPage& page, QPoint at, int singleStep = 20) {
    startController();
    window_ = std::make_unique<PageWindow>(page, singleStep);
    window_->move(at);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get(), 60000));
  }
  // Closes the overlays, then the controller, its actions and the page window.
  void stopDesktop() {
    if (controller_) controller_->closeAll();
    actions_.reset();
    controller_.reset();
    window_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  KVOverlayWindow* overlayWindow() {
    auto* surface = dynamic_cast<KVOverlayWindowSurface*>(controller_->overlays().at(0).surface.get());
    return surface ? surface->window() : nullptr;
  }
  KVOverlayModel& model() { return *controller_->overlays().at(0).model; }
  ScrollCaptureModel* scroll() { return model().scrollSession().get(); }
  KVScrollCaptureController* capture() {
    return dynamic_cast<KVScrollCaptureController*>(model().scrollController.get());
  }
  QRect pageRect() const { return QRect(window_->mapToGlobal(QPoint(0, 0)), window_->size()); }

  // Opens the region overlay, drags over `rect` (global), lets go and presses S.
  void dragAndArm(QRect rect) {
    const auto n = [](int v) { return QString::number(v); };
    controller_->start(KVCaptureMode::region);
    ASSERT_FALSE(controller_->overlays().empty());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(overlayWindow(), 60000));
    ASSERT_TRUE(xdotool({"mousemove", "--sync", n(rect.left()), n(rect.top())}));
    ASSERT_TRUE(xdotool({"mousedown", "1"}));
    ASSERT_TRUE(xdotool({"mousemove", "--sync", n(rect.left() + 100), n(rect.top() + 100)}));
    ASSERT_TRUE(xdotool({"mousemove", "--sync", n(rect.right() + 1), n(rect.bottom() + 1)}));
    ASSERT_TRUE(waitUntil([&] { return model().selection() == QRectF(rect); }, 5000));
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
    ASSERT_TRUE(waitUntil([&] { return model().subState() == KVOverlayModel::SubState::annotating; }, 5000));
    ASSERT_TRUE(xdotool({"key", "s"}));
    ASSERT_TRUE(waitUntil([&] { return model().subState() == KVOverlayModel::SubState::scrolling; }, 5000));
  }

  std::unique_ptr<ScreenshotController> controller_;
  std::unique_ptr<ScreenshotActions> actions_;
  std::unique_ptr<PageWindow> window_;
};

}  // namespace kelvane::test
