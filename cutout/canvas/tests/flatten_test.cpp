// The flattened picture: size, format, the backgrounds, the subject's placement, layer order and
// opacity; and an independent recomputation of a whole scene with Pillow.
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <cmath>
#include <limits>

#include "../../editor/tests/editor_fixture.h"
#include "canvas_testing.h"
#include "editor_composition.h"
#include "test_requirements.h"

namespace kelvane::cutout {
namespace {

using test::near;
using test::solid;

// With premultiplied pixels a fully transparent one is four zero bytes, so the test compares raw
// bytes rather than alpha alone: colour left behind under zero alpha would fail too. The second
// half needs a null image as soon as one side of the canvas is zero, whichever side it is.
TEST(Flatten, NothingVisibleIsTransparentAndAnEmptyCanvasGivesNoPicture) {
  auto model = test::makeModel(200, 100, 255);
  model->setSubjectVisible(false);
  const QImage out = renderFlattened(*model);
  ASSERT_EQ(out.size(), QSize(200, 100));
  EXPECT_EQ(out.format(), QImage::Format_RGBA8888_Premultiplied);
  for (int y = 0; y < out.height(); ++y) {
    const uchar* row = out.constScanLine(y);
    // The bound is width times four bytes, not bytesPerLine, so only pixel data is compared.
    // ASSERT stops at the first wrong byte instead of reporting up to 80,000 of them.
    for (int x = 0; x < out.width() * 4; ++x) ASSERT_EQ(row[x], 0) << "at row " << y;
  }
  CompositionScene empty;
  empty.canvas = QSize(0, 50);
  EXPECT_TRUE(renderFlattened(empty).isNull());
  empty.canvas = QSize(50, 0);
  EXPECT_TRUE(renderFlattened(empty).isNull());
}

TEST(Flatten, GradientRunsFromStartToEndAlongItsAngle) {
  const QColor red(255, 0, 0), blue(0, 0, 255);
  struct Case {
    double angle;
    QPoint startPixel, endPixel;
  };
  // 0 degrees: bottom row start, top row end; 90: left column start, right column end; 180 the reverse of 0.
  for (const Case c : {Case{0, {100, 99}, {100, 0}}, Case{90, {0, 50}, {199, 50}}, Case{180, {100, 0}, {100, 99}}}) {
    // Only canvas and background are set, so nothing is drawn over the gradient and each probe
    // reads the background itself.
    CompositionScene scene;
    scene.canvas = QSize(200, 100);
    scene.background =
        CutoutEditorBackground::ofGradient({CutoutRGBColor::fromColor(red), CutoutRGBColor::fromColor(blue), c.angle});
    const QImage out = renderFlattened(scene);
    // The pixel centres lie half a pixel inside the ends: one step of 100 or 200.
    EXPECT_TRUE(near(out, c.startPixel.x(), c.startPixel.y(), red, 4)) << c.angle;
    EXPECT_TRUE(near(out, c.endPixel.x(), c.endPixel.y(), blue, 4)) << c.angle;
    // Pixel (100, 50) has its centre at (100.5, 50.5). At 90 degrees that is 0.5025 of the way, so
    // red is about 127; at 0 degrees it is 0.495 of the way, about 129. The tolerance of 4 covers
    // both, and the reversed 180 degree case.
    const QColor middle = out.pixelColor(100, 50);
    EXPECT_NEAR(middle.red(), 128, 4) << c.angle;
  }
  // The line is checked apart from the rendering, on geometry alone, so the colours stay default.
  // With y pointing down, 0 degrees runs upwards from the bottom edge at y = 100 to the top edge
  // at y = 0.
  const auto [from, to] = gradientLine({{}, {}, 0}, QSizeF(200, 100));
  EXPECT_EQ(from, QPointF(100, 100));
  EXPECT_EQ(to, QPointF(100, 0));
  const auto [from135, to135] = gradientLine({{}, {}, 135}, QSizeF(200, 100));
  // 135 degrees: from the top left towards the bottom right, each end on the perpendicular through a corner.
  const QPointF along = to135 - from135;
  // A zero dot product means the corner lies on the perpendicular through that end. On 200 x 100,
  // a 135 degree line through the centre runs from (25, -25) to (175, 125): (-25, 25) times (150,
  // 150) gives 0. The ends may therefore lie outside the canvas. The small tolerance absorbs
  // floating-point rounding.
  EXPECT_NEAR(QPointF::dotProduct(QPointF(0, 0) - from135, along), 0, 1e-9);
  EXPECT_NEAR(QPointF::dotProduct(QPointF(200, 100) - to135, along), 0, 1e-9);
}

TEST(Flatten, AnImageBackgroundCoversTheCanvasCentred) {
  // 100 x 50 on 200 x 200: scale 4, drawn 400 x 200 at (-100, 0): only the middle half shows.
  auto picture = std::make_shared<QImage>(100, 50, QImage::Format_RGBA8888_Premultiplied);
  picture->fill(Qt::green);
  for (int y = 0; y < 50; ++y) {
    for (int x = 0; x < 100; ++x) {
      // The outer quarters get other colours so that wrong scaling shows. Stretching the picture
      // to the canvas instead of cropping it would put red at x = 3, because 3.5 / 2 falls in
      // source column 1.
      if (x < 25) picture->setPixelColor(x, y, Qt::red);
      if (x >= 75) picture->setPixelColor(x, y, Qt::blue);
    }
  }
  CompositionScene scene;
  scene.canvas = QSize(200, 200);
  scene.background = CutoutEditorBackground::ofImage(picture);
  const QImage out = renderFlattened(scene);
  // The outer probes stay 3 pixels from the edge because smooth scaling may blend neighbouring
  // columns. Canvas x = 3 maps to (3.5 + 100) / 4 = 25.9 and x = 196 to 74.1, both far enough
  // inside the green columns 25 to 74 to pick up no red or blue.
  for (const QPoint p : {QPoint(3, 3), QPoint(100, 100), QPoint(196, 196)}) {
    EXPECT_TRUE(near(out, p.x(), p.y(), Qt::green, 3)) << p.x() << "," << p.y();
  }
}

TEST(Flatten, LayersAreClampedInOpacityAndDrawnInOrderOverTheSubject) {
  auto model = test::makeModel(40, 40, 255, {}, QColor(200, 100, 50));
  CompositionScene scene = CompositionScene::of(*model);
  // Each layer is a 10 x 10 square at the top edge, at scale 1, so x alone decides which squares
  // overlap.
  const auto layer = [](QColor colour, double x, double opacity) {
    return CompositionScene::Layer{solid(10, 10, colour), {QPointF(x, 0), 1}, opacity};
  };
  // These opacities go straight into the scene, bypassing the model's setters, so the renderer
  // itself has to cope with them. Red covers x 0 to 10 and blue 5 to 15, which makes x = 2 red
  // alone and x = 7 the overlap; green and yellow stand clear of both.
  scene.layers = {layer(Qt::red, 0, 1.5), layer(Qt::blue, 5, 1), layer(Qt::green, 20, -0.2),
                  layer(Qt::yellow, 30, std::numeric_limits<double>::quiet_NaN())};
  const QImage out = renderFlattened(scene);
  EXPECT_TRUE(near(out, 2, 2, Qt::red));                // opacity 1.5 counts as 1
  EXPECT_TRUE(near(out, 7, 2, Qt::blue));               // the later layer covers the earlier one
  EXPECT_TRUE(near(out, 22, 2, QColor(200, 100, 50)));  // -0.2 and NaN draw nothing
  EXPECT_TRUE(near(out, 32, 2, QColor(200, 100, 50)));

  // Through the model: a NaN opacity reads as invisible, a hidden layer is skipped.
  model->addImageLayer(solid(10, 10, Qt::blue));
  // This acts on the layer just added, since adding a layer also makes it the active one.
  model->setActiveLayerOpacity(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(CompositionScene::of(*model).layers.at(0).opacity, 0);
  model->setLayerVisible(model->imageLayers().at(0).id, false);
  EXPECT_TRUE(CompositionScene::of(*model).layers.empty());
  // Hiding drops the layer from the scene only; the model still holds it and can show it again.
  EXPECT_EQ(model->imageLayers().size(), 1u);
}

TEST(Flatten, TheSubjectLiesAtItsOffsetAndScale) {
  auto model = test::makeModel(100, 80, 255, {}, QColor(10, 200, 30));
  model->setActiveLayer(CutoutActiveLayer::subject());
  // Offset and scale apply to the active layer, so the subject has to be selected first. The
  // offset places the top left corner and scaling does not shift it: 100 x 80 at 0.5 is 50 x 40,
  // ending at (60, 60).
  model->setActiveTransform(QPointF(10, 20), 0.5);
  const QImage out = renderFlattened(*model);
  ASSERT_EQ(out.size(), QSize(100, 80));
  // (10, 20) to (60, 60): inside opaque, outside transparent.
  EXPECT_TRUE(near(out, 11, 21, QColor(10, 200, 30)));
  EXPECT_TRUE(near(out, 58, 58, QColor(10, 200, 30)));
  // One probe beyond each side, in the order left, top, right, bottom, each about two pixels out
  // so that a softened edge cannot reach it.
  EXPECT_EQ(out.pixelColor(8, 30).alpha(), 0);
  EXPECT_EQ(out.pixelColor(30, 18).alpha(), 0);
  EXPECT_EQ(out.pixelColor(62, 40).alpha(), 0);
  EXPECT_EQ(out.pixelColor(30, 62).alpha(), 0);
}

TEST(Flatten, PillowRecomputesAWholeScene) {
  KELVANE_REQUIRE_TOOLS("/usr/bin/python3");
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // A soft round subject on a gradient, one half-transparent layer and one scaled up, over bands.
  auto model =
      CutoutEditorModel::create(solid(160, 120, QColor(220, 120, 40)), test::alphaPicture(160, 120, [](int x, int y) {
                                  const double d = std::hypot(x - 80.0, y - 60.0);
                                  // Alpha is full up to about 43.6 pixels from the centre and
                                  // falls to 0 at 50; at 45 it is (50 - 45) * 40 = 200. This gives
                                  // the blend many partial alpha values to get right.
                                  return int(std::clamp((50 - d) * 40, 0.0, 255.0));
                                }));
  ASSERT_TRUE(model);
  model->setActiveLayer(CutoutActiveLayer::subject());
  // The shift moves the disc's centre to (110, 100), so the bottom of the canvas cuts it off. The
  // same offset is written out again for the subject's piece below, and the two must stay equal.
  model->setActiveTransform(QPointF(30, 40), 1);
  model->setBackground(CutoutEditorBackground::ofGradient(gradientPresetValue(CutoutGradientPreset::brand)));
  model->addImageLayer(solid(20, 30, QColor(255, 0, 128)));
  model->setActiveTransform(QPointF(5, 7), 1);
  model->setActiveLayerOpacity(0.5);
  model->addImageLayer(solid(10, 10, QColor(0, 90, 255)));
  // Scaled by 3 the square spans (150, 100) to (180, 130) on a 160 x 120 canvas, so clipping at
  // the right and bottom edges is covered as well.
  model->setActiveTransform(QPointF(150, 100), 3);
  const QImage out = renderFlattened(*model);
  ASSERT_FALSE(out.isNull());
  ASSERT_TRUE(out.save(dir.filePath("flattened.png")));
  ASSERT_TRUE(model->subjectImage()->save(dir.filePath("subject.png")));
  QJsonArray pieces{QJsonObject{{"png", dir.filePath("subject.png")}, {"x", 30}, {"y", 40}}};
  // Pieces are listed bottom to top, subject first and then the layers in the model's order.
  // Position, scale and opacity are read back from the model, so the recomputation uses what the
  // model stored.
  for (size_t i = 0; i < model->imageLayers().size(); ++i) {
    const auto& l = model->imageLayers()[i];
    const QString path = dir.filePath(QStringLiteral("layer%1.png").arg(i));
    ASSERT_TRUE(l.image->save(path));
    pieces.append(QJsonObject{{"png", path},
                              {"x", l.transform.offset.x()},
                              {"y", l.transform.offset.y()},
                              {"scale", l.transform.scale},
                              {"opacity", l.opacity}});
  }
  const auto rgb = [](const CutoutRGBColor& c) {
    // Channels are fractions from 0 to 1 in the model and whole numbers from 0 to 255 in the scene
    // description.
    return QJsonArray{std::round(c.r * 255), std::round(c.g * 255), std::round(c.b * 255)};
  };
  const auto gradient = gradientPresetValue(CutoutGradientPreset::brand);
  const QJsonObject scene{{"canvas", QJsonArray{160, 120}},
                          {"background", QJsonObject{{"kind", "gradient"},
                                                     {"start", rgb(gradient.start)},
                                                     {"end", rgb(gradient.end)},
                                                     {"angle", gradient.angle}}},
                          {"pieces", pieces}};
  EXPECT_TRUE(test::pillowAgrees(scene, dir.filePath("scene.json"), dir.filePath("flattened.png")));
}

}  // namespace
}  // namespace kelvane::cutout
