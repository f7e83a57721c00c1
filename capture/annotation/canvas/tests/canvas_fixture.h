// A capture overlay stand-in for the canvas tests: an 800 x 500 point display with an annotating
// model selecting (100, 80, 500, 300), a host widget that records the presses the canvas passes
// on, and the canvas over it, shown offscreen. Pointer input goes through the host's window, so
// Qt routes it to the canvas or its editors as it would on screen.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QThreadPool>

#include <memory>

#include "annotation_canvas.h"
#include "clock.h"
#include "desktop_testing.h"
#include "overlay_model.h"

namespace kelvane::test {

class PressRecorder : public QWidget {
 public:
  int presses = 0;
  int releases = 0;

 protected:
  void mousePressEvent(QMouseEvent*) override { ++presses; }
  void mouseReleaseEvent(QMouseEvent*) override { ++releases; }
};

class CanvasTest : public ::testing::Test {
 protected:
  static constexpr QRectF kSelection{100, 80, 500, 300};

  void SetUp() override {
    programHome();
    KVCapturedScreen screen;
    screen.image = QImage(800, 500, QImage::Format_ARGB32_Premultiplied);
    screen.image.fill(QColor(200, 210, 225));
    screen.pointSize = QSizeF(800, 500);
    KVOverlayServices services = KVOverlayServices::live();
    services.scheduler = &clock_;
    services.detectQRCodes = [](const QImage&, QSizeF) { return std::vector<KVQRCode>{}; };
    model_ = std::make_unique<KVOverlayModel>(screen, 0, 1, KVCaptureMode::region, KVOverlayModel::Purpose::screenshot,
                                              services);
    model_->confirmSelection(kSelection);
    host_ = std::make_unique<PressRecorder>();
    host_->resize(800, 500);
    canvas_ = new AnnotationCanvas(host_.get());
    canvas_->bind(model_.get());
    host_->show();
    QApplication::setActiveWindow(host_.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host_.get(), 60000));
  }

  void TearDown() override {
    host_.reset();
    model_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QThreadPool::globalInstance()->waitForDone();
  }

  void useTool(std::optional<KVAnnoTool> tool) {
    model_->setTool(tool);
    settle();
  }
  // Lets queued work (a tool change's closing of editors, a late commit) run.
  static void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }

  void press(QPointF at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::mousePress(host_->windowHandle(), Qt::LeftButton, modifiers, at.toPoint());
  }
  // A drag step at a point between pixels, straight to the canvas.
  void dragStep(QPointF at) {
    QMouseEvent event(QEvent::MouseMove, at, canvas_->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(canvas_, &event);
  }
  void moveTo(QPointF at) { QTest::mouseMove(host_->windowHandle(), at.toPoint()); }
  void release(QPointF at) { QTest::mouseRelease(host_->windowHandle(), Qt::LeftButton, {}, at.toPoint()); }
  void click(QPointF at) {
    press(at);
    release(at);
  }
  void drag(QPointF from, QPointF to, int steps = 4) {
    press(from);
    for (int i = 1; i <= steps; ++i) moveTo(from + (to - from) * (double(i) / steps));
    release(to);
  }
  void doubleClick(QPointF at) { QTest::mouseDClick(host_->windowHandle(), Qt::LeftButton, {}, at.toPoint()); }

  KVAnnoItem textItem(QPointF at, const QString& text) {
    KVAnnoItem item = newCanvasItem(KVAnnoTool::text);
    item.colorHex = QStringLiteral("#F1483C");
    item.text = text;
    item.position = at;
    item.maxWidth = 300;
    return item;
  }
  KVAnnoItem callout(QPointF at, int number, const QString& note = {}, std::optional<QPointF> offset = {}) {
    KVAnnoItem item = newCanvasItem(KVAnnoTool::number);
    item.colorHex = QStringLiteral("#2F80ED");
    item.number = number;
    item.position = at;
    item.note = note;
    item.noteOffset = offset;
    return item;
  }
  // The canvas alone (without its editors), over transparency, at ratio 1.
  QImage render() {
    QImage image(canvas_->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    canvas_->render(&image, {}, {}, {});
    return image;
  }

  VirtualClock clock_{WallTime{}};
  std::unique_ptr<KVOverlayModel> model_;
  std::unique_ptr<PressRecorder> host_;
  AnnotationCanvas* canvas_ = nullptr;
};

}  // namespace kelvane::test
