// The capture overlay window driven as a user drives it: hover outlines a window with its name, a
// drag frames and confirms, the mode bar switches to full mode with its display label, Escape
// cancels; the frozen image shows 1:1 where no chrome lies. Screenshots go to
// build/screenshots/capture-overlay/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QThreadPool>

#include "clock.h"
#include "desktop_testing.h"
#include "overlay_window.h"

namespace kelvane {
namespace {

using Model = KVOverlayModel;

void send(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent event(type, at, w->mapToGlobal(at), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &event);
}

// Paints at once, so the saved picture shows the state just reached.
void shot(QWidget* w, const char* name) {
  w->repaint();
  test::saveWindowScreenshot(w, QStringLiteral("capture-overlay"), QString::fromLatin1(name));
}

void drag(QWidget* w, QPointF from, QPointF to) {
  send(w, QEvent::MouseButtonPress, from, Qt::LeftButton);
  send(w, QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
  send(w, QEvent::MouseMove, to, Qt::LeftButton);
  send(w, QEvent::MouseButtonRelease, to, Qt::NoButton);
}

class OverlayWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { test::programHome(); }
  void TearDown() override { QThreadPool::globalInstance()->waitForDone(); }

  std::unique_ptr<Model> make(KVCaptureMode mode) {
    KVCapturedScreen s;
    s.image = QImage(800, 500, QImage::Format_ARGB32_Premultiplied);
    s.image.fill(QColor(90, 140, 200));
    for (int y = 0; y < 500; y += 25)
      for (int x = (y / 25) % 2 * 25; x < 800; x += 50)
        for (int dy = 0; dy < 25; ++dy)
          for (int dx = 0; dx < 25 && x + dx < 800; ++dx) s.image.setPixelColor(x + dx, y + dy, QColor(230, 200, 90));
    s.pointSize = QSizeF(800, 500);
    s.windows = {{7, QStringLiteral("xterm"), QRectF(100, 120, 300, 200)}};
    KVOverlayServices services = KVOverlayServices::live();
    services.scheduler = &clock_;
    services.detectQRCodes = [](const QImage&, QSizeF) { return std::vector<KVQRCode>{}; };
    auto model = std::make_unique<Model>(s, 0, 2, mode, Model::Purpose::screenshot, services);
    model->onCancel = [this] { ++cancels_; };
    model->onWindowPick = [this](const KVCapturedWindow& w) { picked_.push_back(w.id); };
    return model;
  }

  VirtualClock clock_{WallTime{}};
  int cancels_ = 0;
  std::vector<std::uint32_t> picked_;
};

TEST_F(OverlayWindowTest, HoverDragModeBarAndEscape) {
  auto model = make(KVCaptureMode::region);
  KVOverlayWindow window(model.get(), QRect(0, 0, 800, 500));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));

  // The frozen image shows unchanged outside every piece of chrome: full mode while framing.
  model->setMode(KVCaptureMode::full);
  EXPECT_EQ(window.grab().toImage().pixelColor(5, 300), model->captured.image.pixelColor(5, 300));
  shot(&window, "full-mode");
  EXPECT_FALSE(window.displayLabelRect().isEmpty());
  model->setMode(KVCaptureMode::region);

  send(&window, QEvent::MouseMove, QPointF(200, 200), Qt::NoButton);
  EXPECT_EQ(model->hoveredWindowID(), 7u);
  // Dimmed outside the hovered window, clear inside it.
  const QImage hovered = window.grab().toImage();
  EXPECT_EQ(hovered.pixelColor(250, 250), model->captured.image.pixelColor(250, 250));
  EXPECT_LT(hovered.pixelColor(5, 300).lightness(), model->captured.image.pixelColor(5, 300).lightness());
  shot(&window, "window-hover");

  // A drag frames; the screenshot is taken mid-drag, before confirming.
  send(&window, QEvent::MouseButtonPress, QPointF(450, 150), Qt::LeftButton);
  send(&window, QEvent::MouseMove, QPointF(600, 300), Qt::LeftButton);
  EXPECT_EQ(model->selection(), QRectF(450, 150, 150, 150));
  shot(&window, "region-drag");
  send(&window, QEvent::MouseButtonRelease, QPointF(650, 350), Qt::NoButton);
  EXPECT_EQ(model->subState(), Model::SubState::annotating);
  EXPECT_EQ(model->selection(), QRectF(450, 150, 200, 200));

  QTest::keyClick(&window, Qt::Key_Escape);
  EXPECT_EQ(cancels_, 1);
}

TEST_F(OverlayWindowTest, ModeBarSwitchesWhileFraming) {
  auto model = make(KVCaptureMode::region);
  KVOverlayWindow window(model.get(), QRect(0, 0, 800, 500));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
  const auto segments = window.modeBarSegments();
  ASSERT_EQ(segments.size(), 5u);
  EXPECT_TRUE(segments[2].selected);
  EXPECT_EQ(window.hintText(), QStringLiteral("拖动框选区域，单击选取窗口，Esc 退出"));
  send(&window, QEvent::MouseButtonPress, segments[3].rect.center(), Qt::LeftButton);
  send(&window, QEvent::MouseButtonRelease, segments[3].rect.center(), Qt::NoButton);
  EXPECT_EQ(model->mode(), KVCaptureMode::window);
  EXPECT_EQ(model->selection(), std::nullopt);  // the press never reached the framing drag
  // Window mode: a click on the window picks it.
  send(&window, QEvent::MouseMove, QPointF(200, 200), Qt::NoButton);
  drag(&window, QPointF(200, 200), QPointF(201, 200));
  EXPECT_EQ(picked_, std::vector<std::uint32_t>{7});
  shot(&window, "window-mode");
}

TEST_F(OverlayWindowTest, WindowSegmentWithoutWindowCaptureOnlyTellsWhy) {
  auto model = make(KVCaptureMode::region);
  model->windowModeAvailable = false;
  KVOverlayWindow window(model.get(), QRect(0, 0, 800, 500));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
  const auto segments = window.modeBarSegments();
  ASSERT_EQ(segments.size(), 5u);
  EXPECT_TRUE(segments[3].disabled);
  EXPECT_FALSE(segments[2].disabled);
  send(&window, QEvent::MouseButtonPress, segments[3].rect.center(), Qt::LeftButton);
  send(&window, QEvent::MouseButtonRelease, segments[3].rect.center(), Qt::NoButton);
  EXPECT_EQ(model->mode(), KVCaptureMode::region);
  EXPECT_EQ(model->transientNotice(), QStringLiteral("Wayland 会话无法选取窗口，请拖动框选区域"));
  // The hint does not offer clicking a window either.
  EXPECT_EQ(window.hintText(), QStringLiteral("拖动框选区域，Esc 退出"));
  shot(&window, "window-segment-unavailable");
  // The full-screen segment still works.
  send(&window, QEvent::MouseButtonPress, segments[4].rect.center(), Qt::LeftButton);
  send(&window, QEvent::MouseButtonRelease, segments[4].rect.center(), Qt::NoButton);
  EXPECT_EQ(model->mode(), KVCaptureMode::full);
}

const bool kApplication = test::addApplicationEnvironment<QApplication>("kelvane-overlay-window-test");

}  // namespace
}  // namespace kelvane
