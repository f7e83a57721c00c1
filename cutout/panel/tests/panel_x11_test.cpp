// The editor layout on a real desktop (scripts/x11-session): the canvas with the side panel
// beside it, on an editor made from a corpus photo, driven with xdotool as a user would. Tools
// by the grid and by letters, brush size and hardness, a feather drag undone with Ctrl+Z (window
// grabs compared by Pillow), two added layers reordered, hidden and faded, and the backgrounds: a
// palette colour, a preset gradient, a custom gradient at 45°, a picture through the file dialog
// and a history tile, in light and dark. Screenshots in build/screenshots/cutout/.
#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFileDialog>
#include <QProcess>
#include <QScreen>
#include <QScrollArea>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QtTest/QTest>

#include <cmath>
#include <iostream>

#include "background_history.h"
#include "capped_image.h"
#include "desktop_testing.h"
#include "editor_canvas.h"
#include "editor_layout.h"
#include "editor_model.h"
#include "editor_panel.h"
#include "locations.h"
#include "panel_controls.h"

namespace kelvane::cutout {
namespace {

const bool kApplication = kelvane::test::addApplicationEnvironment<QApplication>("cutout_panel_x11_test",
                                                                                 [] { kelvane::test::programHome(); });

using kelvane::test::waitUntil;
using kelvane::test::xdotool;

const QString kTopic = QStringLiteral("cutout");
const char* kPhoto = "photo/FreshFlower.jpg";
const char* kLayerPhoto = "photo/FreshFlower.jpg";

// Gives null when the file cannot be decoded, and otherwise an image decoded with `side` as its
// size cap, in the premultiplied format handed to the model.
Picture decoded(const char* relative, int side) {
  auto image = kelvane::decodeImageUpright(QString::fromStdString((kelvane::test::corpus_dir() / relative).string()),
                                           {.maxSide = side});
  if (!image || image->isNull()) return nullptr;
  return std::make_shared<const QImage>(image->convertToFormat(QImage::Format_RGBA8888_Premultiplied));
}

// Drives a real window: the helpers send input through xdotool, run the event loop so that Qt sees
// it, and give false when a step fails, so a test can stop with ASSERT_TRUE.
class PanelDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    KELVANE_REQUIRE(kelvane::test::missingDesktopSession());
    KELVANE_REQUIRE_TOOLS("xdotool", "/usr/bin/python3");
    KELVANE_REQUIRE_CORPUS(kPhoto);
    ui::ThemeWatcher::shared().pinScheme(ui::ColorScheme::light);
    // The backgrounds folder is cleared before and after a test, so pictures stored by one run do
    // not reach the next.
    QDir(cutoutBackgroundsFolder()).removeRecursively();
    const Picture original = decoded(kPhoto, 1200);
    ASSERT_TRUE(original);
    const int w = original->width(), h = original->height();
    QImage subject(w, h, QImage::Format_Alpha8);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // d is the distance from the centre measured in the radii of an ellipse, 0.3 of the width
        // and 0.36 of the height, so the outline lies at d = 1.
        const double d = std::hypot((x - w / 2.0) / (w * 0.3), (y - h / 2.0) / (h * 0.36));
        // The mask falls from 255 to 0 between d = 0.96 and 1: at 0.98 it is 0.02 * 25 * 255 =
        // 127.5, stored as 127. The clamp keeps the value within a byte, since converting a double
        // outside that range is undefined.
        subject.scanLine(y)[x] = uchar(std::clamp((1 - d) * 25 * 255, 0.0, 255.0));
      }
    }
    model = CutoutEditorModel::create(original, subject, monotonicSeconds(),
                                      std::make_shared<const CutoutBackgroundHistory>());
    ASSERT_TRUE(model);
    host = std::make_unique<CutoutEditorLayout>(*model);
    host->setWindowTitle(QStringLiteral("cut-out editor"));
    host->resize(1240, 1040);
    host->move(10, 10);
    host->show();
    host->activateWindow();
    // xdotool's keys go to the window that has the focus, so a test must not begin before this one
    // is active. The canvas also has to finish its reveal, which could otherwise show up in the
    // screenshots.
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    ASSERT_TRUE(waitUntil([&] { return !host->canvas()->revealing(); }, 5000));
    panel = host->panel();
  }
  void TearDown() override {
    // TearDown also runs when SetUp stopped early, so both pointers may be null here. The layout
    // goes before the model it was built on.
    host.reset();
    model.reset();
    // A job still running in the pool could write to the folder after its removal, so the pool is
    // waited for first.
    QThreadPool::globalInstance()->waitForDone();
    QDir(cutoutBackgroundsFolder()).removeRecursively();
    ui::ThemeWatcher::shared().pinScheme(std::nullopt);
  }

  void settle() {
    // Input sent by xdotool comes back through the X server, not by a direct call, so the event
    // loop has to run for a while before results are checked or grabbed.
    QTest::qWait(120);
    QApplication::processEvents();
  }
  void shot(const QString& name) {
    settle();
    EXPECT_TRUE(kelvane::test::saveWindowScreenshot(host.get(), kTopic, name));
  }
  // A grab of one widget from the screen.
  void shotOf(QWidget* widget, const QString& name) {
    settle();
    const QRect r(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    const QPixmap pixels = host->screen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
    EXPECT_TRUE(pixels.save(kelvane::test::screenshotPath(kTopic, name), "PNG"));
  }
  static QStringList at(QPoint p) { return {QString::number(p.x()), QString::number(p.y())}; }
  bool moveTo(QPoint p) {
    QStringList move{"mousemove"};
    // --sync waits for the pointer to move, which it does not when already there.
    if (QCursor::pos() != p) move << "--sync";
    const bool ok = xdotool(move << at(p));
    QTest::qWait(30);
    return ok;
  }
  // Brings the widget into the panel's scroll view, as a wheel turn would.
  void reveal(QWidget* widget) {
    host->panelScrollArea()->ensureWidgetVisible(widget, 0, 20);
    settle();
  }
  bool click(QWidget* widget, QPoint offset = {-1, -1}) {
    if (!widget) return false;
    reveal(widget);
    // A negative x in the offset stands for the widget's centre. The global position is computed
    // after reveal(), because scrolling moves the widget on the screen.
    const QPoint inside = offset.x() < 0 ? widget->rect().center() : offset;
    if (!moveTo(widget->mapToGlobal(inside)) || !xdotool({"click", "1"})) return false;
    settle();
    return true;
  }
  bool clickControl(const char* name) { return click(panel->control(QString::fromLatin1(name))); }
  bool key(const QString& keys) {
    const bool ok = xdotool({"key", "--clearmodifiers", keys});
    settle();
    return ok;
  }
  QPoint handle(panel::EditingSlider* slider) {
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = Qt::Horizontal;
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.subControls = QStyle::SC_All;
    const QRect r = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
    return slider->mapToGlobal(r.center());
  }
  // Drags the slider's handle to each fraction of its width in turn.
  bool dragSlider(const char* name, std::initializer_list<double> fractions) {
    panel::EditingSlider* slider = panel->slider(QString::fromLatin1(name));
    if (!slider) return false;
    reveal(slider);
    if (!moveTo(handle(slider)) || !xdotool({"mousedown", "1"})) return false;
    QPoint from = handle(slider);
    for (double f : fractions) {
      // The fraction is of the slider's width, not of its range. If the groove fills a 200 px
      // slider with a 20 px handle, 0.3 puts the handle's centre at 60, which is (60 - 10) / 180,
      // about 0.28 of the range; the tests allow for that.
      const QPoint to = slider->mapToGlobal(QPoint(int(slider->width() * f), slider->height() / 2));
      // Six moves per leg take the slider through intermediate values, as a hand would, and the
      // whole drag must still count as one undo step.
      for (int k = 1; k <= 6; ++k) {
        if (!moveTo(from + (to - from) * (k / 6.0))) return false;
      }
      from = to;
    }
    const bool ok = xdotool({"mouseup", "1"});
    settle();
    return ok;
  }
  // Despite the name, the result is relative to the top left of the window's frame, to match the
  // window screenshots: a widget at 110, 150 on the screen in a window framed at 10, 10 gets 100,
  // 140.
  QRect globalBox(QWidget* widget) const {
    const QPoint origin = widget->mapToGlobal(QPoint(0, 0)) - host->frameGeometry().topLeft();
    return {origin, widget->size()};
  }
  static QString boxText(const QRect& r) {
    // QRect's right() and bottom() name the last pixel inside, so 1 is added to give exclusive
    // edges: left 10 with width 20 has right() 29 and is written as 30.
    return QStringLiteral("%1,%2,%3,%4").arg(r.left()).arg(r.top()).arg(r.right() + 1).arg(r.bottom() + 1);
  }
  // Picks `path` in the file dialog the next click opens, typing it as a user would.
  void answerFileDialog(const QString& path) {
    // Call this before the click that opens the dialog. The dialog is modal, so the click's own
    // wait may not return until it is answered; the timer goes on firing in the dialog's event
    // loop and looks for it there.
    auto* timer = new QTimer(host.get());
    timer->setInterval(50);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, path] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog || !dialog->isVisible()) return;
      // qWait below runs the event loop, where a timer still active would enter this code again
      // and type the path twice.
      timer->stop();
      timer->deleteLater();
      QTest::qWait(300);
      kelvane::test::xdotool({"type", "--delay", "15", path});
      QTest::qWait(200);
      kelvane::test::xdotool({"key", "Return"});
    });
    timer->start();
  }

  std::unique_ptr<CutoutEditorModel> model;
  std::unique_ptr<CutoutEditorLayout> host;
  // Borrowed from host and not owned, so it is no longer valid after host.reset().
  CutoutEditorPanel* panel = nullptr;
};

TEST_F(PanelDesktop, ToolsBrushAndFeatherUndoneOnce) {
  shot(QStringLiteral("panel-start"));
  ASSERT_TRUE(click(panel->toolTile(CutoutEditorTool::wand)));
  EXPECT_EQ(model->tool(), CutoutEditorTool::wand);
  shot(QStringLiteral("panel-tool-wand"));
  // Letters reach the canvas's window.
  ASSERT_TRUE(moveTo(host->canvas()->mapToGlobal(QPoint(40, 40))));
  ASSERT_TRUE(key(QStringLiteral("e")));
  EXPECT_EQ(model->tool(), CutoutEditorTool::erase);
  ASSERT_TRUE(dragSlider("size", {0.5}));
  ASSERT_TRUE(dragSlider("hardness", {0.3}));
  EXPECT_GT(model->brushSize(), 120);
  EXPECT_NEAR(model->brushHardness(), 0.3, 0.08);
  // The two brush drags left no step, so the stack size of 1 checked below belongs to the feather
  // drag alone.
  EXPECT_FALSE(model->canUndo());
  shot(QStringLiteral("panel-brush"));

  // A feather drag, then Ctrl+Z once.
  const QString before = kelvane::test::screenshotPath(kTopic, QStringLiteral("panel-feather-before"));
  const QString edited = kelvane::test::screenshotPath(kTopic, QStringLiteral("panel-feather-dragged"));
  const QString undone = kelvane::test::screenshotPath(kTopic, QStringLiteral("panel-feather-undone"));
  // The pointer is parked in the window's corner before each of the three grabs, so that hover
  // effects do not differ between them.
  ASSERT_TRUE(moveTo(host->mapToGlobal(QPoint(host->width() - 5, host->height() - 5))));
  shot(QStringLiteral("panel-feather-before"));
  ASSERT_TRUE(dragSlider("feather", {0.3, 0.6}));
  EXPECT_GT(model->feather(), 8);
  EXPECT_EQ(model->undoStack().size(), 1u);
  ASSERT_TRUE(moveTo(host->mapToGlobal(QPoint(host->width() - 5, host->height() - 5))));
  shot(QStringLiteral("panel-feather-dragged"));
  ASSERT_TRUE(key(QStringLiteral("ctrl+z")));
  EXPECT_EQ(model->feather(), 0);
  ASSERT_TRUE(moveTo(host->mapToGlobal(QPoint(host->width() - 5, host->height() - 5))));
  QTest::qWait(300);  // hover fades end
  shot(QStringLiteral("panel-feather-undone"));

  // After the undo the picture is back in its first state but the undo history is not, so the area
  // of the two history buttons, widened by 4 px, goes to the script as a box of its own.
  const QRect header = globalBox(panel->undoButton()).united(globalBox(panel->redoButton()));
  QProcess python;
  python.start(QStringLiteral("/usr/bin/python3"),
               {QString::fromUtf8(kelvane::test::location("KELVANE_SOURCE_DIR")) +
                    QStringLiteral("/cutout/panel/tests/panel_diff.py"),
                before, edited, undone, boxText(globalBox(host->canvas())), boxText(header.adjusted(-4, -4, 4, 4))});
  ASSERT_TRUE(python.waitForFinished(60000));
  const QString out = QString::fromUtf8(python.readAllStandardOutput() + python.readAllStandardError());
  EXPECT_EQ(python.exitCode(), 0) << out.toStdString();
  std::cout << out.toStdString();
}

TEST_F(PanelDesktop, LayersReorderedHiddenAndFaded) {
  KELVANE_REQUIRE_CORPUS(kLayerPhoto);
  model->addImageLayer(decoded(kLayerPhoto, 300));
  auto plate = std::make_shared<QImage>(420, 260, QImage::Format_RGBA8888_Premultiplied);
  plate->fill(QColor(255, 196, 60));
  model->addImageLayer(plate);
  ASSERT_EQ(model->imageLayers().size(), 2u);
  const QUuid first = model->imageLayers()[0].id;
  // The first layer (lower) is chosen and moved up.
  ASSERT_TRUE(clickControl("layer.1"));
  EXPECT_EQ(model->activeLayer(), CutoutActiveLayer::image(first));
  ASSERT_TRUE(clickControl("moveUp"));
  EXPECT_EQ(model->imageLayers().back().id, first);
  ASSERT_TRUE(clickControl("eye.2"));
  EXPECT_FALSE(model->imageLayers()[0].visible);
  ASSERT_TRUE(dragSlider("opacity", {0.45}));
  EXPECT_NEAR(model->activeImageLayer()->opacity, 0.45, 0.08);
  EXPECT_EQ(model->undoStack().size(), 2u) << "the move and the fade";
  shotOf(panel->layersCard(), QStringLiteral("panel-layers"));
  shot(QStringLiteral("panel-layers-window"));
}

TEST_F(PanelDesktop, BackgroundsLightAndDark) {
  QTemporaryDir pictures;
  ASSERT_TRUE(pictures.isValid());
  const Picture photo = decoded(kPhoto, 900);
  ASSERT_TRUE(photo);
  const QString firstPicture = pictures.filePath("meadow.jpg");
  ASSERT_TRUE(photo->mirrored(true, false).save(firstPicture, "JPG"));
  // The extension is in capitals because the history is expected to name its entry with a
  // lower-case ".png", which is checked below.
  const QString secondPicture = pictures.filePath("Sky.PNG");
  QImage sky(600, 400, QImage::Format_RGB32);
  sky.fill(QColor("#8EC5FC"));
  ASSERT_TRUE(sky.save(secondPicture, "PNG"));

  ASSERT_TRUE(clickControl("segment1"));
  ASSERT_TRUE(clickControl("swatch2"));
  EXPECT_EQ(model->background(), CutoutEditorBackground::ofColor(backgroundPalette()[2]));
  shot(QStringLiteral("panel-bg-colour"));
  shotOf(panel->layersCard(), QStringLiteral("panel-bg-colour-card"));

  ASSERT_TRUE(clickControl("segment2"));
  ASSERT_TRUE(clickControl("preset2"));
  EXPECT_EQ(model->background(), CutoutEditorBackground::ofGradient(gradientPresetValue(CutoutGradientPreset::sunset)));
  shot(QStringLiteral("panel-bg-preset"));
  // The custom gradient at 45°: the angle slider from 0 in three page steps.
  ASSERT_TRUE(click(panel->slider("angle"), QPoint(2, 10)));
  ASSERT_TRUE(key(QStringLiteral("Home")));
  ASSERT_TRUE(key(QStringLiteral("Prior")));
  ASSERT_TRUE(key(QStringLiteral("Prior")));
  ASSERT_TRUE(key(QStringLiteral("Prior")));
  EXPECT_EQ(panel->customGradient().angle, 45);
  EXPECT_EQ(model->background(), CutoutEditorBackground::ofGradient(panel->customGradient()));
  EXPECT_EQ(loadCustomGradient(), panel->customGradient());
  shot(QStringLiteral("panel-bg-custom-gradient"));
  shotOf(panel->layersCard(), QStringLiteral("panel-bg-gradient-card"));

  ASSERT_TRUE(clickControl("segment3"));
  EXPECT_TRUE(panel->pendingImageMode());
  answerFileDialog(firstPicture);
  ASSERT_TRUE(clickControl("add"));
  ASSERT_TRUE(waitUntil([&] { return model->background().kind == CutoutEditorBackground::Kind::image; }, 15000));
  answerFileDialog(secondPicture);
  ASSERT_TRUE(clickControl("add"));
  // The picture may arrive some time after the dialog closes, hence the wait. The newest entry
  // goes to the front, which makes the first picture index 1 below.
  ASSERT_TRUE(waitUntil(
      [&] {
        return model->backgroundHistory().size() == 2 &&
               model->currentBackgroundEntryID() == model->backgroundHistory()[0].id;
      },
      15000));
  ASSERT_TRUE(waitUntil([&] { return model->backgroundThumbs().size() == 2; }));
  const QUuid meadow = model->backgroundHistory()[1].id;
  EXPECT_TRUE(model->backgroundHistory()[0].filename.endsWith(".png"));
  // The older picture again, from its history tile.
  ASSERT_TRUE(clickControl("history1"));
  ASSERT_TRUE(waitUntil([&] { return model->currentBackgroundEntryID() == meadow; }, 15000));
  EXPECT_EQ(model->backgroundHistory()[0].id, meadow);
  // Hovering a tile shows its remove button.
  QWidget* tile = panel->control("history0");
  ASSERT_TRUE(moveTo(tile->mapToGlobal(tile->rect().center())));
  ASSERT_TRUE(waitUntil([&] { return panel->hoveredHistoryID() == meadow; }));
  shot(QStringLiteral("panel-bg-picture"));
  shotOf(panel->layersCard(), QStringLiteral("panel-bg-picture-card-light"));
  ui::ThemeWatcher::shared().pinScheme(ui::ColorScheme::dark);
  shot(QStringLiteral("panel-bg-picture-dark"));
  shotOf(panel->layersCard(), QStringLiteral("panel-bg-picture-card-dark"));
  // Entering the gradient mode again brings the brand preset, not the custom gradient at 45° set
  // earlier.
  ASSERT_TRUE(clickControl("segment2"));
  EXPECT_EQ(model->background(), CutoutEditorBackground::ofGradient(gradientPresetValue(CutoutGradientPreset::brand)));
  shotOf(panel->layersCard(), QStringLiteral("panel-bg-gradient-card-dark"));
  // The swatch clicked at the start did not become the custom colour, so the mode comes back with
  // white.
  ASSERT_TRUE(clickControl("segment1"));
  EXPECT_EQ(model->background(), CutoutEditorBackground::ofColor({1, 1, 1})) << "the custom colour, white";
  shotOf(panel->layersCard(), QStringLiteral("panel-bg-colour-card-dark"));
  shot(QStringLiteral("panel-bg-colour-dark"));
}

}  // namespace
}  // namespace kelvane::cutout
