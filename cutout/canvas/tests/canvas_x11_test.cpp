// The canvas on a real desktop (scripts/x11-session), on an editor made from a corpus photo and a
// synthetic soft elliptical subject: the reveal at its start, middle and end, once more under
// reduced motion; then, with xdotool as a user would, an erase stroke, Ctrl+Z, a wand click with
// Shift, a lasso, Delete, a crop finished with Return, wheel zoom and a Space drag; a screenshot
// after each. The flattened picture after these steps is checked by the Pillow script and kept in
// build/screenshots/cutout/ for review.
#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QJsonArray>
#include <QJsonObject>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include <cmath>

#include "canvas_testing.h"
#include "capped_image.h"
#include "clock.h"
#include "desktop_testing.h"
#include "editor_canvas.h"
#include "editor_composition.h"
#include "editor_model.h"

namespace kelvane::cutout {
namespace {

const bool kApplication = kelvane::test::addApplicationEnvironment<QApplication>("cutout_canvas_x11_test");

using kelvane::test::waitUntil;
using kelvane::test::xdotool;

const QString kTopic = QStringLiteral("cutout");
const char* kPhoto = "photo/FreshFlower.jpg";

std::unique_ptr<CutoutEditorModel> photoEditor() {
  auto decoded = kelvane::decodeImageUpright(QString::fromStdString((kelvane::test::corpus_dir() / kPhoto).string()),
                                             {.maxSide = 1400});
  if (!decoded || decoded->isNull()) return nullptr;
  auto original = std::make_shared<const QImage>(decoded->convertToFormat(QImage::Format_RGBA8888_Premultiplied));
  const int w = original->width(), h = original->height();
  QImage subject(w, h, QImage::Format_Alpha8);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double d = std::hypot((x - w / 2.0) / (w * 0.3), (y - h / 2.0) / (h * 0.36));
      subject.scanLine(y)[x] = uchar(std::clamp((1 - d) * 25 * 255, 0.0, 255.0));
    }
  }
  return CutoutEditorModel::create(original, subject);
}

class CanvasDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    KELVANE_REQUIRE(kelvane::test::missingDesktopSession());
    KELVANE_REQUIRE_TOOLS("xdotool", "/usr/bin/python3");
    KELVANE_REQUIRE_CORPUS(kPhoto);
    ui::ThemeWatcher::shared().pinScheme(ui::ColorScheme::light);
    model = photoEditor();
    ASSERT_TRUE(model);
  }
  void TearDown() override {
    host.reset();
    model.reset();
    ui::ThemeWatcher::shared().pinScheme(std::nullopt);
  }

  void showCanvas(ui::ThemeWatcher* theme = nullptr) {
    host = std::make_unique<QWidget>();
    host->setWindowTitle(QStringLiteral("cut-out canvas"));
    auto* column = new QVBoxLayout(host.get());
    column->setContentsMargins(12, 12, 12, 12);
    canvas = new CutoutEditorCanvas(*model, host.get(), theme, &clock);
    column->addWidget(canvas);
    host->resize(960, 680);
    host->move(20, 20);
    host->show();
    host->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
  }
  // The window painted now (a key's change is otherwise painted on the next pass of the event
  // loop, perhaps after the grab), then grabbed from the screen.
  void shot(const QString& name) {
    host->repaint();
    EXPECT_TRUE(kelvane::test::saveWindowScreenshot(host.get(), kTopic, name));
  }

  // The screen position of a canvas pixel.
  QPoint screenAt(QPointF canvasPixel) const {
    const QPointF view = canvas->geometry().viewPoint(canvasPixel);
    return canvas->mapToGlobal((view + QPointF(canvas->contentRect().topLeft())).toPoint());
  }
  static QStringList at(QPoint p) { return {QString::number(p.x()), QString::number(p.y())}; }
  bool moveTo(QPoint p) {
    QStringList move{"mousemove"};
    if (QCursor::pos() != p) move << "--sync";
    const bool ok = xdotool(move << at(p));
    QTest::qWait(30);
    return ok;
  }
  // Presses at the first point, moves through the others in small steps, releases at the last.
  bool dragThrough(const std::vector<QPointF>& canvasPixels) {
    if (!moveTo(screenAt(canvasPixels.front())) || !xdotool({"mousedown", "1"})) return false;
    QTest::qWait(30);
    for (size_t i = 1; i < canvasPixels.size(); ++i) {
      const QPointF from = canvasPixels[i - 1], to = canvasPixels[i];
      for (int k = 1; k <= 6; ++k) {
        if (!moveTo(screenAt(from + (to - from) * (k / 6.0)))) return false;
      }
    }
    const bool ok = xdotool({"mouseup", "1"});
    QTest::qWait(60);
    return ok;
  }
  // Counts the key releases that reach the application's windows, and notes every key event a
  // widget is handed (what a failed check after the key shows).
  struct KeyReleases : QObject {
    int count = 0;
    QString seen;
    bool eventFilter(QObject* receiver, QEvent* event) override {
      const bool press = event->type() == QEvent::KeyPress, release = event->type() == QEvent::KeyRelease;
      if (release && receiver->isWindowType()) ++count;
      if ((press || release) && receiver->isWidgetType()) {
        const auto* k = static_cast<QKeyEvent*>(event);
        seen += QStringLiteral("%1 key=0x%2 modifiers=0x%3 to %4; ")
                    .arg(press ? QStringLiteral("press") : QStringLiteral("release"), QString::number(k->key(), 16),
                         QString::number(k->modifiers().toInt(), 16),
                         QString::fromLatin1(receiver->metaObject()->className()));
      }
      return false;
    }
  };
  // Types `keys` and waits until they have arrived: xdotool presses every key of a combination
  // before it releases one, so once a release has reached a window, the presses before it have
  // been handled. A fixed wait was too short on a loaded machine, and the check after it then
  // read the state from before the key.
  bool key(const QString& keys) {
    KeyReleases releases;
    qApp->installEventFilter(&releases);
    const bool ok = xdotool({"key", "--clearmodifiers", keys}) && waitUntil([&] { return releases.count > 0; }, 5000);
    qApp->removeEventFilter(&releases);
    typed = keys + QStringLiteral(": ") + releases.seen;
    return ok;
  }
  // What the last key() saw arrive.
  QString typed;
  uint8_t maskAt(QPointF canvasPixel) const {
    const auto& t = model->subjectTransform();
    const QPointF q = (canvasPixel - t.offset) / t.scale;
    return model->maskValue(q.x(), q.y());
  }

  // Times the end of the reveal; the sweep keeps its own clock.
  kelvane::VirtualClock clock{kelvane::WallTime{}};
  std::unique_ptr<CutoutEditorModel> model;
  std::unique_ptr<QWidget> host;
  CutoutEditorCanvas* canvas = nullptr;
};

TEST_F(CanvasDesktop, RevealAtStartMiddleAndEndAndNotUnderReducedMotion) {
  showCanvas();
  // The reveal ends on the test's clock, and the sweep is held at its start, half-way along its
  // eased curve (the sweep near the middle of the picture) and at its end, however long the
  // window took to show.
  ASSERT_TRUE(canvas->revealing());
  QVariantAnimation& sweep = canvas->revealAnimation();
  sweep.stop();
  sweep.setCurrentTime(0);
  EXPECT_EQ(canvas->revealProgress(), 1);
  shot(QStringLiteral("reveal-start"));
  sweep.setCurrentTime(CutoutEditorCanvas::kRevealMilliseconds / 2);
  EXPECT_NEAR(canvas->revealProgress(), 0.5, 1e-3);
  EXPECT_TRUE(canvas->revealing());
  shot(QStringLiteral("reveal-middle"));
  sweep.setCurrentTime(CutoutEditorCanvas::kRevealMilliseconds);
  EXPECT_EQ(canvas->revealProgress(), 0);
  EXPECT_TRUE(canvas->revealing());
  EXPECT_FALSE(model->revealPlayed);
  clock.advance(std::chrono::milliseconds(CutoutEditorCanvas::kRevealEndMilliseconds));
  EXPECT_FALSE(canvas->revealing());
  shot(QStringLiteral("reveal-end"));
  EXPECT_TRUE(model->revealPlayed);

  host.reset();
  model = photoEditor();
  qputenv("KELVANE_REDUCE_MOTION", "1");
  ui::ThemeWatcher still(QDBusConnection(QStringLiteral("no-bus")));
  qunsetenv("KELVANE_REDUCE_MOTION");
  showCanvas(&still);
  EXPECT_FALSE(canvas->revealing());
  EXPECT_TRUE(model->revealPlayed);
  QTest::qWait(80);
  shot(QStringLiteral("reveal-reduced-motion"));
  host.reset();
}

TEST_F(CanvasDesktop, EditedWithPointerKeysAndWheelThenFlattened) {
  model->revealPlayed = true;
  showCanvas();
  const double w = model->width(), h = model->height();

  // The session's first typed key switches the X server's keyboard to xdotool's, which every client
  // is told of as a new keymap; the canvas's keys come after that switch.
  ASSERT_TRUE(kelvane::test::windowManagerKeysReady());
  // An erase stroke across the subject's middle.
  ASSERT_TRUE(key("e"));
  ASSERT_EQ(model->tool(), CutoutEditorTool::erase) << typed.toStdString();
  model->setBrushSize(80);
  const QPointF a(w * 0.35, h * 0.5), b(w * 0.65, h * 0.5);
  ASSERT_EQ(maskAt((a + b) / 2), 255);
  ASSERT_TRUE(dragThrough({a, b}));
  EXPECT_EQ(maskAt((a + b) / 2), 0);
  EXPECT_TRUE(waitUntil([&] { return !model->strokeActive(); }, 3000));  // the release may come late under load
  shot(QStringLiteral("steps-1-erase"));

  ASSERT_TRUE(key("ctrl+z"));
  EXPECT_EQ(maskAt((a + b) / 2), 255);
  shot(QStringLiteral("steps-2-undo"));

  // A wand click with Shift adds to no selection: the region around the click.
  ASSERT_TRUE(key("w"));
  const QPointF centre(w * 0.5, h * 0.5);
  ASSERT_TRUE(moveTo(screenAt(centre)));
  ASSERT_TRUE(xdotool({"keydown", "shift"}));
  ASSERT_TRUE(xdotool({"click", "1"}));
  ASSERT_TRUE(xdotool({"keyup", "shift"}));
  ASSERT_TRUE(waitUntil([&] { return model->selection().has_value(); }, 3000));
  QTest::qWait(120);
  shot(QStringLiteral("steps-3-wand-shift"));

  // A lasso replaces it with a triangle in the upper left of the subject; Delete erases it.
  ASSERT_TRUE(key("l"));
  const QPointF t1(w * 0.3, h * 0.3), t2(w * 0.48, h * 0.3), t3(w * 0.3, h * 0.48);
  ASSERT_TRUE(dragThrough({t1, t2, t3}));
  ASSERT_TRUE(model->selection());
  const QPointF inside(w * 0.34, h * 0.34);
  EXPECT_GT(maskAt(inside), 0);
  shot(QStringLiteral("steps-4-lasso"));
  ASSERT_TRUE(key("Delete"));
  EXPECT_EQ(maskAt(inside), 0);
  EXPECT_EQ(maskAt(centre), 255);
  shot(QStringLiteral("steps-5-delete"));
  ASSERT_TRUE(key("Escape"));
  EXPECT_FALSE(model->selection());

  // A crop around the subject, finished with Return.
  ASSERT_TRUE(key("c"));
  ASSERT_TRUE(dragThrough({QPointF(w * 0.15, h * 0.1), QPointF(w * 0.85, h * 0.9)}));
  ASSERT_TRUE(model->cropDraft());
  shot(QStringLiteral("steps-6-crop-draft"));
  ASSERT_TRUE(key("Return"));
  EXPECT_FALSE(model->cropDraft());
  EXPECT_NEAR(model->canvasWidth(), w * 0.7, 4);
  EXPECT_NEAR(model->canvasHeight(), h * 0.8, 4);
  shot(QStringLiteral("steps-6-crop-applied"));

  // Wheel zoom over the canvas, then a Space drag pans.
  ASSERT_TRUE(moveTo(screenAt(QPointF(model->canvasWidth() * 0.5, model->canvasHeight() * 0.5))));
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(xdotool({"click", "4"}));
  ASSERT_TRUE(waitUntil([&] { return model->zoomFactor() > 1.3; }, 3000));
  shot(QStringLiteral("steps-7-wheel-zoom"));
  ASSERT_TRUE(key("v"));
  ASSERT_TRUE(xdotool({"keydown", "space"}));
  ASSERT_TRUE(waitUntil([&] { return canvas->interaction().spaceHeld(); }, 5000));
  const QPoint from = QCursor::pos();
  ASSERT_TRUE(xdotool({"mousedown", "1"}));
  for (int k = 1; k <= 6; ++k) ASSERT_TRUE(moveTo(from + QPoint(-20 * k, -10 * k)));
  ASSERT_TRUE(xdotool({"mouseup", "1"}));
  ASSERT_TRUE(xdotool({"keyup", "space"}));
  EXPECT_TRUE(waitUntil([&] { return !canvas->interaction().spaceHeld(); }, 5000));
  EXPECT_NEAR(model->panOffset().width(), -120, 2);
  EXPECT_NEAR(model->panOffset().height(), -60, 2);
  shot(QStringLiteral("steps-8-space-pan"));

  // The flattened picture, checked independently and kept for review.
  const QImage flattened = renderFlattened(*model);
  ASSERT_EQ(flattened.size(), QSize(model->canvasWidth(), model->canvasHeight()));
  const QString kept = kelvane::test::screenshotPath(kTopic, QStringLiteral("flattened"));
  ASSERT_TRUE(flattened.save(kept));
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(model->subjectImage()->save(dir.filePath("subject.png")));
  const auto& t = model->subjectTransform();
  const QJsonObject scene{
      {"canvas", QJsonArray{model->canvasWidth(), model->canvasHeight()}},
      {"background", QJsonObject{{"kind", "transparent"}}},
      {"pieces",
       QJsonArray{QJsonObject{{"png", dir.filePath("subject.png")}, {"x", t.offset.x()}, {"y", t.offset.y()}}}}};
  EXPECT_TRUE(test::pillowAgrees(scene, dir.filePath("scene.json"), kept));
}

}  // namespace
}  // namespace kelvane::cutout
