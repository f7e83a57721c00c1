// The canvas view offscreen: geometry, the checkerboard, smaller copies, interpolation by zoom,
// the reveal, the key filter's life, cursors, and overlay pixels read back from grab().
#include <QApplication>
#include <QDBusConnection>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include <set>

#include "../../editor/tests/editor_fixture.h"
#include "canvas_testing.h"
#include "checkerboard.h"
#include "clock.h"
#include "desktop_testing.h"
#include "editor_canvas.h"
#include "picture_levels.h"

namespace kelvane::cutout {
namespace {

const bool kApplication = kelvane::test::addApplicationEnvironment<QApplication>("cutout_canvas_view_test");

using test::near;

TEST(CanvasGeometryTest, FitsZoomsAndPans) {
  struct Case {
    double zoom;
    QSizeF pan;
    QRectF expected;
  };
  for (const Case c : {Case{1, {0, 0}, {0, 75, 800, 450}}, Case{2, {0, 0}, {-400, -150, 1600, 900}},
                       Case{1, {30, -20}, {30, 55, 800, 450}}, Case{2, {30, -20}, {-370, -170, 1600, 900}}}) {
    const auto g = CanvasGeometry::of(QSizeF(1600, 900), c.zoom, c.pan, QSizeF(800, 600));
    EXPECT_EQ(g.displayRect, c.expected) << c.zoom;
    EXPECT_EQ(g.canvasPoint(g.viewPoint(QPointF(123, 456))), QPointF(123, 456));
  }
  EXPECT_EQ(CanvasGeometry::of(QSizeF(1600, 900), 2, {}, QSizeF(800, 600)).viewScale(), 1);
  for (const QSizeF view : {QSizeF(1, 600), QSizeF(800, 0.5)}) {
    const auto g = CanvasGeometry::of(QSizeF(1600, 900), 1, {}, view);
    EXPECT_EQ(g.displayRect, QRectF());
    EXPECT_EQ(g.canvasWidth, 1);
    EXPECT_EQ(g.viewScale(), 0);
    EXPECT_EQ(g.canvasPoint(QPointF(50, 50)), QPointF(0, 0));
  }
  EXPECT_EQ(CanvasGeometry::of(QSizeF(0, 900), 1, {}, QSizeF(800, 600)).displayRect, QRectF());
}

TEST(CanvasGeometryTest, CheckerboardSquaresOfNinePointsInBothSchemes) {
  for (const auto scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    QImage image(20, 10, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::magenta);
    QPainter painter(&image);
    paintCheckerboard(painter, QRectF(0, 0, 20, 10), QPointF(0, 0), scheme);
    painter.end();
    const QColor base = scheme == ui::ColorScheme::dark ? QColor("#2A313C") : QColor("#FFFFFF");
    const QColor alternate = scheme == ui::ColorScheme::dark ? QColor("#20262F") : QColor("#DFE6EF");
    for (const QPoint p : {QPoint(0, 0), QPoint(8, 8), QPoint(9, 9), QPoint(19, 0)}) {
      EXPECT_EQ(image.pixelColor(p), base) << p.x() << "," << p.y();
    }
    for (const QPoint p : {QPoint(9, 0), QPoint(17, 8), QPoint(0, 9), QPoint(18, 9)}) {
      EXPECT_EQ(image.pixelColor(p), alternate) << p.x() << "," << p.y();
    }
  }
}

TEST(CanvasGeometryTest, SmallerCopiesAverageBlocksAndAreKeptUntilSwept) {
  QImage picture(5, 3, QImage::Format_RGBA8888_Premultiplied);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) picture.setPixelColor(x, y, QColor(x * 40, y * 100, 0, 255));
  }
  const QImage half = reducePicture(picture, 2);
  ASSERT_EQ(half.size(), QSize(3, 2));
  EXPECT_EQ(half.pixelColor(0, 0), QColor(20, 50, 0));    // (0+40)/2, (0+100)/2
  EXPECT_EQ(half.pixelColor(2, 1), QColor(160, 200, 0));  // the corner block of one pixel
  auto shared = std::make_shared<const QImage>(picture);
  PictureLevels levels;
  // The picture itself from 1/sqrt(2) device pixels a pixel up; the half-size copy, nearer in
  // scale, from 0.5 to there (8 MP visible at 0.5 would be smoothed whole on every repaint).
  EXPECT_EQ(&levels.choose(shared, 0.75), shared.get());
  EXPECT_EQ(&levels.choose(shared, 0.7072), shared.get());
  EXPECT_EQ(levels.choose(shared, 0.7), half);
  EXPECT_EQ(levels.choose(shared, 0.5), half);
  EXPECT_EQ(levels.choose(shared, 0.3).size(), QSize(3, 2));
  EXPECT_EQ(levels.count(), 1u);
  // A picture changed in rows 8 to 9 of 16: its copies follow it, equal to copies made afresh.
  QImage large(40, 16, QImage::Format_RGBA8888_Premultiplied);
  large.fill(QColor(10, 20, 30));
  auto before = std::make_shared<const QImage>(large);
  (void)levels.choose(before, 0.2);
  for (int x = 0; x < 40; ++x) large.setPixelColor(x, 9, QColor(200, 100, 0));
  auto after = std::make_shared<const QImage>(large);
  levels.update(before, after, 8, 9);
  EXPECT_EQ(levels.choose(after, 0.2), reducePicture(large, 4));
  EXPECT_EQ(levels.choose(after, 0.3), reducePicture(large, 2));
  EXPECT_EQ(levels.count(), 2u);
  // The same picture changed in place, in row 3: its copies follow it too; forgotten, it has none.
  auto owned = std::make_shared<QImage>(large);
  const Picture inPlace = owned;
  (void)levels.choose(inPlace, 0.2);
  for (int x = 0; x < 40; ++x) owned->setPixelColor(x, 3, QColor(0, 0, 250));
  levels.update(inPlace, inPlace, 3, 3);
  EXPECT_EQ(levels.choose(inPlace, 0.2), reducePicture(*owned, 4));
  EXPECT_EQ(levels.count(), 3u);
  levels.forget(inPlace);
  EXPECT_EQ(levels.count(), 2u);
  levels.sweep();
  levels.sweep();
  EXPECT_EQ(levels.count(), 0u);
}

class CanvasView : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("KELVANE_COLOR_SCHEME", "light");
    theme = std::make_unique<ui::ThemeWatcher>(QDBusConnection(QStringLiteral("no-bus")));
  }
  void TearDown() override {
    canvas.reset();
    qunsetenv("KELVANE_COLOR_SCHEME");
    qunsetenv("KELVANE_REDUCE_MOTION");
  }
  // A canvas whose content is `content` points, showing `model`, its reveal played unless asked.
  void show(QSize content, bool played = true) {
    model->revealPlayed = played;
    canvas = std::make_unique<CutoutEditorCanvas>(*model, nullptr, theme.get(), &clock);
    canvas->resize(content);
    const QSize margins = canvas->size() - canvas->contentRect().size();
    canvas->resize(content + margins);
    canvas->show();
  }
  QImage content() { return canvas->grab(canvas->contentRect()).toImage().convertToFormat(QImage::Format_ARGB32); }

  // Times the end of the reveal; the sweep keeps its own clock.
  VirtualClock clock{WallTime{}};
  std::unique_ptr<ui::ThemeWatcher> theme;
  std::unique_ptr<CutoutEditorModel> model;
  std::unique_ptr<CutoutEditorCanvas> canvas;
};

// Columns of alternating red and blue pixels: sharp at 3 view points a pixel, blended just below.
TEST_F(CanvasView, PixelsAreSharpFromThreeViewPointsAPixelUp) {
  auto original = test::solid(10, 10, Qt::red);
  auto* pixels = const_cast<QImage*>(original.get());
  for (int y = 0; y < 10; ++y) {
    for (int x = 1; x < 10; x += 2) pixels->setPixelColor(x, y, Qt::blue);
  }
  model = CutoutEditorModel::create(original, test::alphaPicture(10, 10, [](int, int) { return 255; }));
  show(QSize(100, 100));
  const auto mixed = [&](double zoom) {
    model->setZoom(zoom);
    const QImage image = content();
    const QRectF shown = canvas->geometry().displayRect;
    int blends = 0;
    for (int x = int(shown.left()) + 1; x < int(shown.right()) - 1; ++x) {
      const QColor c = image.pixelColor(x, 50);
      // Red and blue mixed (the edges, mixed with the checkerboard's white, do not count).
      if (c.red() > 20 && c.blue() > 20 && c.green() < 10) ++blends;
    }
    return blends;
  };
  EXPECT_EQ(mixed(0.3), 0);    // view scale 3.0
  EXPECT_GT(mixed(0.299), 5);  // 2.99
}

TEST_F(CanvasView, SubjectAndLayersShownWholeAtZoomKeepTheirOwnPixels) {
  model = test::makeModel(40, 30, 255, {}, QColor(200, 100, 50));
  model->addImageLayer(test::solid(10, 10, Qt::green));
  model->setActiveTransform(QPointF(25, 18), 1);
  show(QSize(200, 150));
  model->setZoom(1.2);  // 6 view points a pixel, both cut to what is visible
  const QImage image = content();
  const CanvasGeometry g = canvas->geometry();
  EXPECT_TRUE(near(image, int(g.viewPoint({30, 23}).x()), int(g.viewPoint({30, 23}).y()), Qt::green));
  for (const QPointF p : {QPointF(5, 5), QPointF(20, 15)}) {
    EXPECT_TRUE(near(image, int(g.viewPoint(p).x()), int(g.viewPoint(p).y()), QColor(200, 100, 50)));
  }
}

// The canvas does not hold the subject: a stroke patches it in place (no copy of the whole picture
// on the first step), and the canvas, zoomed out on smaller copies, shows each step.
TEST_F(CanvasView, StrokesPatchTheShownSubjectInPlace) {
  // A quarter of a view point a pixel (drawn from a smaller copy), and one (the picture itself).
  for (const QSize view : {QSize(100, 75), QSize(400, 300)}) {
    SCOPED_TRACE(view.width());
    canvas.reset();
    model = test::makeModel(400, 300, 255, {}, QColor(200, 100, 50));
    show(view);
    ASSERT_TRUE(near(content(), view.width() / 4, view.height() / 2, QColor(200, 100, 50)));
    const QImage* const shown = model->subjectImage().get();
    model->selectTool(CutoutEditorTool::erase);
    model->setBrushHardness(1);
    model->setBrushSize(120);
    const CanvasGeometry g = canvas->geometry();
    for (const QPointF at : {QPointF(100, 150), QPointF(300, 150)}) {
      model->beginStroke(at);
      model->endStroke();
      EXPECT_EQ(model->subjectImage().get(), shown);
      const QImage image = content();
      const QPointF p = g.viewPoint(at);
      // Both colours of the checkerboard's squares show through the erased spot; the middle
      // between the spots keeps the colour.
      std::set<QRgb> colours;
      for (int y = int(p.y()) - 8; y <= int(p.y()) + 8; ++y)
        for (int x = int(p.x()) - 8; x <= int(p.x()) + 8; ++x) colours.insert(image.pixel(x, y));
      EXPECT_TRUE(colours.count(checkerBaseColor(ui::ColorScheme::light).rgb()));
      EXPECT_TRUE(colours.count(checkerAlternateColor(ui::ColorScheme::light).rgb()));
      const QPointF middle = g.viewPoint({200, 150});
      EXPECT_TRUE(near(image, int(middle.x()), int(middle.y()), QColor(200, 100, 50)));
    }
  }
}

// A pan at one zoom moves the stage picture and draws only the strips it uncovers: what shows is
// what a canvas drawing everything afresh shows, at every kind of scaling (a smaller copy, the
// picture smoothed, the picture sharp), and a stroke or a new background between pans shows at once.
TEST_F(CanvasView, PansMoveTheStageAndShowWhatAWholeDrawingShows) {
  // A busy picture with see-through blocks, so that a pixel out of place or left over shows.
  auto original = std::make_shared<QImage>(400, 300, QImage::Format_RGBA8888_Premultiplied);
  for (int y = 0; y < 300; ++y) {
    uchar* row = original->scanLine(y);
    for (int x = 0; x < 400; ++x) {
      row[x * 4 + 0] = uchar((x * 7) ^ (y * 5));
      row[x * 4 + 1] = uchar(y * 255 / 300);
      row[x * 4 + 2] = uchar(x * 255 / 400);
      row[x * 4 + 3] = 255;
    }
  }
  model = CutoutEditorModel::create(
      original, test::alphaPicture(400, 300, [](int x, int y) { return (x / 9 + y / 9) % 5 ? 255 : 90; }));
  show(QSize(200, 150));
  const auto matchesWholeDrawing = [&]() -> ::testing::AssertionResult {
    const QImage shown = content();
    CutoutEditorCanvas fresh(*model, nullptr, theme.get());
    fresh.resize(canvas->size());
    const QImage whole = fresh.grab(fresh.contentRect()).toImage().convertToFormat(QImage::Format_ARGB32);
    if (shown.size() != whole.size()) return ::testing::AssertionFailure() << "sizes differ";
    for (int y = 0; y < shown.height(); ++y) {
      for (int x = 0; x < shown.width(); ++x) {
        const QRgb a = shown.pixel(x, y), b = whole.pixel(x, y);
        const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
        if (d > 2) {
          return ::testing::AssertionFailure()
                 << "pixel (" << x << ", " << y << ") is " << QString::number(a, 16).toStdString() << ", drawn whole "
                 << QString::number(b, 16).toStdString();
        }
      }
    }
    return ::testing::AssertionSuccess();
  };
  const std::vector<QSizeF> pans{{7, -5}, {-13, 4}, {0, 9}, {25, 0}, {-3, -3}};
  // View scale 0.4 (a smaller copy), 0.6 (the half-size copy drawn larger), 1.5 and 2.5 (the
  // picture, smoothed), 4 (sharp).
  for (const double zoom : {0.8, 1.2, 3.0, 5.0, 8.0}) {
    SCOPED_TRACE(zoom);
    model->setZoom(zoom);
    model->setPanOffset(QSizeF(0, 0));
    ASSERT_TRUE(matchesWholeDrawing());
    for (const QSizeF step : pans) {
      const int scrolls = canvas->stageScrolls();
      model->setPanOffset(model->panOffset() + step);
      EXPECT_TRUE(matchesWholeDrawing());
      EXPECT_EQ(canvas->stageScrolls(), scrolls + 1);
    }
  }
  // A stroke between pans, then more pans over it: no pixel from before the stroke stays.
  model->selectTool(CutoutEditorTool::erase);
  model->setBrushHardness(1);
  model->setBrushSize(40);
  const QPointF middle = canvas->geometry().canvasPoint(QPointF(100, 75));
  model->beginStroke(middle);
  model->endStroke();
  EXPECT_TRUE(matchesWholeDrawing());
  model->setPanOffset(model->panOffset() + QSizeF(-11, 6));
  EXPECT_TRUE(matchesWholeDrawing());
  model->setBackground(CutoutEditorBackground::ofColor({0.1, 0.8, 0.3}));
  model->setPanOffset(model->panOffset() + QSizeF(5, 5));
  EXPECT_TRUE(matchesWholeDrawing());
  // Half a point is not a whole device pixel: the stage is drawn again, alike.
  const int scrolls = canvas->stageScrolls();
  model->setPanOffset(model->panOffset() + QSizeF(0.5, 0));
  EXPECT_TRUE(matchesWholeDrawing());
  EXPECT_EQ(canvas->stageScrolls(), scrolls);
}

TEST_F(CanvasView, RevealPlaysOnceIsSkippedUnderReducedMotionAndEndsWithoutTheCanvas) {
  using namespace std::chrono_literals;
  model = test::makeModel(40, 30, 255);
  show(QSize(200, 150), true);
  EXPECT_EQ(canvas->revealProgress(), 0);
  EXPECT_FALSE(canvas->revealing());

  show(QSize(200, 150), false);
  EXPECT_TRUE(canvas->revealing());
  EXPECT_EQ(canvas->revealProgress(), 1);
  EXPECT_EQ(canvas->currentCursor(), std::nullopt);
  EXPECT_EQ(canvas->accessibleName(), QStringLiteral("正在展示抠图结果"));
  // The sweep eases in and out over 1.2 s: slower than even pace at both ends, half-way at half time.
  QVariantAnimation& sweep = canvas->revealAnimation();
  ASSERT_EQ(sweep.state(), QAbstractAnimation::Running);
  const auto progressAt = [&](int ms) {
    sweep.setCurrentTime(ms);
    return canvas->revealProgress();
  };
  const double quarter = progressAt(300), half = progressAt(600), threeQuarters = progressAt(900);
  EXPECT_GT(quarter, 0.8);
  EXPECT_NEAR(half, 0.5, 1e-3);
  EXPECT_LT(threeQuarters, 0.2);
  EXPECT_NEAR(quarter + threeQuarters, 1, 1e-3);
  // The sweep runs out on its own clock; the reveal ends 1.3 s after its start.
  ASSERT_TRUE(kelvane::test::waitUntil([&] { return sweep.state() == QAbstractAnimation::Stopped; }, 60000));
  EXPECT_EQ(canvas->revealProgress(), 0);
  clock.advance(1299ms);
  EXPECT_TRUE(canvas->revealing());
  EXPECT_FALSE(model->revealPlayed);
  clock.advance(1ms);
  EXPECT_FALSE(canvas->revealing());
  EXPECT_EQ(canvas->revealProgress(), 0);
  EXPECT_TRUE(model->revealPlayed);
  EXPECT_EQ(canvas->accessibleName(), QStringLiteral("智能抠图"));

  // A sweep a busy machine started late is still running at the end: the end stops it, and none of
  // its later frames covers any of the picture again.
  show(QSize(200, 150), false);
  QVariantAnimation& late = canvas->revealAnimation();
  late.setCurrentTime(600);
  ASSERT_EQ(canvas->revealProgress(), half);
  double coveredAfterEnd = 0;
  QObject probe;
  clock.advance(1300ms);
  QObject::connect(&late, &QVariantAnimation::valueChanged, &probe,
                   [&] { coveredAfterEnd = std::max(coveredAfterEnd, canvas->revealProgress()); });
  ASSERT_TRUE(kelvane::test::waitUntil([&] { return late.state() == QAbstractAnimation::Stopped; }, 60000));
  EXPECT_FALSE(canvas->revealing());
  EXPECT_EQ(canvas->revealProgress(), 0);
  EXPECT_EQ(coveredAfterEnd, 0);

  // Gone half-way: the model still counts the reveal as played.
  show(QSize(200, 150), false);
  clock.advance(600ms);
  canvas.reset();
  EXPECT_FALSE(model->revealPlayed);
  clock.advance(700ms);
  EXPECT_TRUE(model->revealPlayed);

  qputenv("KELVANE_REDUCE_MOTION", "1");
  theme = std::make_unique<ui::ThemeWatcher>(QDBusConnection(QStringLiteral("no-bus")));
  show(QSize(200, 150), false);
  EXPECT_FALSE(canvas->revealing());
  EXPECT_EQ(canvas->revealProgress(), 0);
  EXPECT_TRUE(model->revealPlayed);
  model->selectRect(QRectF(5, 5, 20, 20));
  EXPECT_FALSE(canvas->dashesMoving());  // reduced motion: the dashes stand still
}

TEST_F(CanvasView, KeyFilterLivesWhileShownCursorsFollowTheTool) {
  model = test::makeModel(40, 30, 255);
  show(QSize(200, 150));
  EXPECT_TRUE(canvas->keyFilterInstalled());
  canvas->hide();
  canvas->show();  // a second appearance: still one filter
  EXPECT_TRUE(canvas->keyFilterInstalled());
  canvas->interaction().setSpaceHeld(true);
  canvas->hide();
  EXPECT_FALSE(canvas->keyFilterInstalled());
  EXPECT_FALSE(canvas->interaction().spaceHeld());
  canvas->show();

  struct Case {
    CutoutEditorTool tool;
    bool space;
    std::optional<Qt::CursorShape> cursor;
  };
  for (const Case c : {Case{CutoutEditorTool::rectSelect, false, Qt::CrossCursor},
                       {CutoutEditorTool::lasso, false, Qt::CrossCursor},
                       {CutoutEditorTool::wand, false, Qt::CrossCursor},
                       {CutoutEditorTool::pen, false, Qt::CrossCursor},
                       {CutoutEditorTool::crop, false, Qt::CrossCursor},
                       {CutoutEditorTool::restore, false, Qt::BlankCursor},
                       {CutoutEditorTool::erase, false, Qt::BlankCursor},
                       {CutoutEditorTool::move, true, Qt::OpenHandCursor},
                       {CutoutEditorTool::move, false, std::nullopt}}) {
    model->selectTool(c.tool);
    canvas->interaction().setSpaceHeld(c.space);
    EXPECT_EQ(canvas->currentCursor(), c.cursor) << int(c.tool);
  }
  model->selectTool(CutoutEditorTool::crop);
  model->interactionSuspended = true;
  EXPECT_EQ(canvas->currentCursor(), std::nullopt);
  model->interactionSuspended = false;
  model->selectRect(QRectF(5, 5, 20, 20));
  EXPECT_TRUE(canvas->dashesMoving());
  model->setSelection(std::nullopt);
  EXPECT_FALSE(canvas->dashesMoving());
}

TEST_F(CanvasView, KeysReachTheCanvasUnlessATextFieldHasFocus) {
  model = test::makeModel(40, 30, 255);
  model->revealPlayed = true;
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* field = new QLineEdit(&window);
  column->addWidget(field);
  auto* view = new CutoutEditorCanvas(*model, &window, theme.get());
  column->addWidget(view);
  window.resize(400, 300);
  window.show();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  field->setFocus();
  ASSERT_TRUE(kelvane::test::waitUntil([&] { return QApplication::focusWidget() == field; }, 2000));
  QTest::keyClick(field, Qt::Key_E);
  EXPECT_EQ(model->tool(), CutoutEditorTool::move);
  EXPECT_EQ(field->text(), QStringLiteral("e"));
  view->setFocus();
  ASSERT_TRUE(kelvane::test::waitUntil([&] { return QApplication::focusWidget() == view; }, 2000));
  QTest::keyClick(view, Qt::Key_E);
  EXPECT_EQ(model->tool(), CutoutEditorTool::erase);
  // A key of another window is left alone.
  QWidget other;
  QTest::keyClick(&other, Qt::Key_C);
  EXPECT_EQ(model->tool(), CutoutEditorTool::erase);
}

// The outer extent of the pixels that differ from `background` along row `y` around `x`.
int extentAlongRow(const QImage& image, int x, int y, QColor background, int reach) {
  int left = x, right = x;
  for (int i = x - reach; i <= x + reach; ++i) {
    if (!near(image, i, y, background, 6)) {
      left = std::min(left, i);
      right = std::max(right, i);
    }
  }
  return right - left + 1;
}

int extentAlongColumn(const QImage& image, int x, int y, QColor background, int reach) {
  QTransform flip;
  flip.rotate(90);
  const QImage turned = image.transformed(flip);
  return extentAlongRow(turned, image.height() - 1 - y, x, background, reach);
}

TEST_F(CanvasView, OverlayRingAnchorsAndCropDimming) {
  const QColor grey(128, 128, 128);
  model = test::makeModel(200, 200, 0);
  model->setBackground(CutoutEditorBackground::ofColor(CutoutRGBColor::fromColor(grey)));
  show(QSize(200, 200));
  ASSERT_EQ(canvas->geometry().viewScale(), 1);
  model->selectTool(CutoutEditorTool::erase);
  // The ring's ink (how far its pixels are from the background, summed) grows with its diameter,
  // which is never below 2: a brush of 1 draws the ring of a brush of 2.
  const auto ring = [&](double brush, double zoom) {
    model->setZoom(zoom);
    model->setBrushSize(brush);
    const QPointF centre = canvas->geometry().displayRect.center() + QPointF(0.5, 0.5);
    canvas->interaction().hoverMoved(centre);
    const QImage image = content();
    double ink = 0;
    for (int y = int(centre.y()) - 40; y <= int(centre.y()) + 40; ++y) {
      for (int x = int(centre.x()) - 40; x <= int(centre.x()) + 40; ++x) {
        const QColor c = image.pixelColor(x, y);
        ink += std::abs(c.red() - 128) + std::abs(c.green() - 128) + std::abs(c.blue() - 128);
      }
    }
    return std::pair(ink, extentAlongRow(image, int(centre.x()), int(centre.y()), grey, 40));
  };
  const double two = ring(2, 1).first;
  EXPECT_NEAR(ring(1, 1).first, two, two * 0.05);
  EXPECT_GT(ring(4, 1).first, two * 1.5);
  const int wide = ring(60, 0.5).second;  // diameter 30 plus the strokes' width
  EXPECT_GE(wide, 31);
  EXPECT_LE(wide, 33);
  canvas->interaction().hoverEnded();
  model->setZoom(1);

  model->selectTool(CutoutEditorTool::pen);
  model->setPenAnchors({{{40.5, 100.5}, {}}, {{120.5, 100.5}, {}}});
  const QImage anchors = content();
  const int first = extentAlongColumn(anchors, 40, 100, grey, 12);
  const int other = extentAlongColumn(anchors, 120, 100, grey, 12);
  EXPECT_NEAR(first - other, 2, 1);  // radii 4.4 and 3.4
  EXPECT_GE(first, 10);
  EXPECT_LE(first, 12);
  model->setPenAnchors({});

  // The crop dims the picture outside it and nothing else; the backdrop stays as it was.
  model->setZoom(0.5);
  const QImage before = content();
  model->selectTool(CutoutEditorTool::crop);
  model->setCropDraft(QRectF(50, 50, 100, 100));
  const QImage after = content();
  const QRectF shown = canvas->geometry().displayRect;                 // (50, 50, 100, 100) in the view
  EXPECT_TRUE(near(after, 10, 10, before.pixelColor(10, 10), 1));      // backdrop
  EXPECT_TRUE(near(after, 100, 100, before.pixelColor(100, 100), 1));  // inside the crop
  const QColor dimmed(qRound(128 * 0.55), qRound(128 * 0.55), qRound(128 * 0.55));
  EXPECT_TRUE(near(after, int(shown.left()) + 5, int(shown.top()) + 5, dimmed, 2));  // picture, outside
  EXPECT_TRUE(near(after, int(shown.right()) - 5, int(shown.bottom()) - 5, dimmed, 2));
}

}  // namespace
}  // namespace kelvane::cutout
