// Background values (colours, gradients, JSON, equality) and image layers (placement, dropped
// files, ordering, opacity).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThreadPool>

#include <cmath>
#include <limits>

#include "decode_image_file.h"
#include "desktop_testing.h"
#include "editor_fixture.h"

namespace kelvane::cutout {
namespace {

// These tests cover two parts of the editor that share little: background values, compared and
// converted mostly without a model, and image layers, which need one. Layers enter either as ready
// pictures, placed at once and without an undo step, or as files decoded on the thread pool and
// added together as one step. The file tests therefore wait for a callback, or drain the pool and
// the event queue to show that no callback comes. The order of calls within a test matters, since
// undo counts and ordinals build up on the same model.
const bool kApplication = kelvane::test::addApplicationEnvironment<QCoreApplication>("cutout_layers");

using test::makeModel;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// --- Backgrounds

TEST(CutoutBackground, HexTextReadsTheLow24Bits) {
  struct Case {
    const char* text;
    int r, g, b;
  };
  // "FFF" is no shorthand: it is the number 0x000FFF, so red is 0, green 0x0F and blue 0xFF.
  // "#1234567" loses its top digit and leaves 234567. Number signs at either end are skipped, but
  // one in the middle ends the number, so "12#34" reads as 0x12. Text without digits gives black,
  // and a number too long to hold still gives FF in the low three bytes.
  for (const Case& c : {Case{"#26C0D2", 0x26, 0xC0, 0xD2}, Case{"26C0D2", 0x26, 0xC0, 0xD2},
                        Case{"##26C0D2#", 0x26, 0xC0, 0xD2}, Case{"FFF", 0, 0x0F, 0xFF}, Case{"", 0, 0, 0},
                        Case{"zz", 0, 0, 0}, Case{"#1234567", 0x23, 0x45, 0x67}, Case{" 0x4E9BF8", 0x4E, 0x9B, 0xF8},
                        Case{"12#34", 0, 0, 0x12}, Case{"FFFFFFFFFFFFFFFFFFFF", 0xFF, 0xFF, 0xFF}}) {
    const CutoutRGBColor colour = CutoutRGBColor::fromHex(QString::fromUtf8(c.text));
    EXPECT_DOUBLE_EQ(colour.r, c.r / 255.0) << c.text;
    EXPECT_DOUBLE_EQ(colour.g, c.g / 255.0) << c.text;
    EXPECT_DOUBLE_EQ(colour.b, c.b / 255.0) << c.text;
  }
  // An invalid QColor turns into white, one for each component, and not into black.
  const CutoutRGBColor invalid = CutoutRGBColor::fromColor(QColor());
  EXPECT_EQ(invalid.r + invalid.g + invalid.b, 3);
}

TEST(CutoutBackground, EqualityTolerancesAndIdentity) {
  const CutoutRGBColor grey{0.5, 0.5, 0.5};
  // The differences are 0.0015, 0.0010 and 0.0019, which still count as equal, while 0.0021 below
  // does not. NaN differs even from itself.
  EXPECT_EQ(grey, (CutoutRGBColor{0.5015, 0.4990, 0.5019}));
  EXPECT_NE(grey, (CutoutRGBColor{0.5021, 0.5, 0.5}));
  EXPECT_NE((CutoutRGBColor{kNaN, 0.5, 0.5}), (CutoutRGBColor{kNaN, 0.5, 0.5}));
  const CutoutGradientValue g{grey, grey, 135};
  // The tolerance is for the colours alone; the angle is compared exactly.
  EXPECT_NE(g, (CutoutGradientValue{grey, grey, 135.0000001}));
  EXPECT_EQ(g, (CutoutGradientValue{grey, {0.5001, 0.5, 0.5}, 135}));

  const Picture a = test::solidPicture(2, 2, Qt::red), b = test::solidPicture(2, 2, Qt::red);
  // Image backgrounds compare by the picture object, not by pixels: a and b look alike but are
  // separate pictures.
  EXPECT_NE(CutoutEditorBackground::ofImage(a), CutoutEditorBackground::ofImage(b));
  EXPECT_EQ(CutoutEditorBackground::ofImage(a), CutoutEditorBackground::ofImage(a));
  EXPECT_EQ(CutoutEditorBackground::transparent(), CutoutEditorBackground{});
  EXPECT_NE(CutoutEditorBackground::ofColor(grey), CutoutEditorBackground::ofGradient(g));
}

TEST(CutoutBackground, PresetsAndGradientPoints) {
  EXPECT_EQ(gradientPresetValue(CutoutGradientPreset::brand).start.r, 0x4E / 255.0);
  EXPECT_EQ(gradientPresetValue(CutoutGradientPreset::midnight).end.b, 0x30 / 255.0);
  for (CutoutGradientPreset p : kAllGradientPresets) {
    EXPECT_EQ(gradientPresetValue(p).angle, 135);
    EXPECT_EQ(gradientPresetFromRaw(int(p)), p);
  }
  EXPECT_FALSE(gradientPresetFromRaw(4));
  EXPECT_FALSE(gradientPresetFromRaw(-1));

  struct Case {
    double angle;
    QPointF start, end;
  };
  // Points lie in a unit square with y downwards, so 0 runs from bottom to top and 90 from left to
  // right. At 135 the line reaches the corners: its half length is 0.7071, and 0.7071 * 0.7071 =
  // 0.5 from the centre on both axes. The tolerance takes up rounding in the trigonometry.
  for (const Case& c : {Case{90, {0, 0.5}, {1, 0.5}}, Case{0, {0.5, 1}, {0.5, 0}}, Case{135, {0, 0}, {1, 1}}}) {
    const auto [start, end] = CutoutGradientValue{{}, {}, c.angle}.unitPoints();
    EXPECT_NEAR(start.x(), c.start.x(), 1e-12) << c.angle;
    EXPECT_NEAR(start.y(), c.start.y(), 1e-12) << c.angle;
    EXPECT_NEAR(end.x(), c.end.x(), 1e-12) << c.angle;
    EXPECT_NEAR(end.y(), c.end.y(), 1e-12) << c.angle;
  }
}

TEST(CutoutBackground, GradientJsonRoundTripsInAnyKeyOrderAndRejectsGaps) {
  const CutoutGradientValue value{{0.1, 0.2, 0.3}, {0.4, 0.5, 0.6}, 45};
  const QByteArray text = value.toJsonText();
  EXPECT_FALSE(text.contains(' '));
  const auto back = CutoutGradientValue::fromJsonText(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->angle, 45);
  EXPECT_EQ(back->start.g, 0.2);
  EXPECT_EQ(back->end.b, 0.6);

  EXPECT_TRUE(
      CutoutGradientValue::fromJsonText(R"({"angle":1,"end":{"b":0,"g":0,"r":1},"start":{"g":1,"b":0,"r":0}})"));
  // In turn: no angle, a start without blue, a number given as text, a number in place of a
  // colour, a list, and text that is not JSON. None of them may be filled in with defaults.
  for (const char* bad : {R"({"start":{"r":0,"g":0,"b":0},"end":{"r":0,"g":0,"b":0}})",
                          R"({"start":{"r":0,"g":0},"end":{"r":0,"g":0,"b":0},"angle":0})",
                          R"({"start":{"r":"0","g":0,"b":0},"end":{"r":0,"g":0,"b":0},"angle":0})",
                          R"({"start":1,"end":{"r":0,"g":0,"b":0},"angle":0})", "[]", "not json"}) {
    EXPECT_FALSE(CutoutGradientValue::fromJsonText(bad)) << bad;
  }
}

TEST(CutoutBackground, BackgroundIsNeverAnUndoStep) {
  auto model = makeModel(10, 10, 255);
  model->setBackground(CutoutEditorBackground::ofColor({1, 0, 0}));
  EXPECT_FALSE(model->canUndo());
  model->selectTool(CutoutEditorTool::erase);
  // The stroke provides the one step that undo can take back. The gradient is set after it, so it
  // would disappear if steps carried the background.
  model->beginStroke(QPointF(5, 5));
  model->endStroke();
  model->setBackground(CutoutEditorBackground::ofGradient(gradientPresetValue(CutoutGradientPreset::sunset)));
  model->undo();
  EXPECT_EQ(model->background().kind, CutoutEditorBackground::Kind::gradient);
  EXPECT_FALSE(model->currentBackgroundEntryID());
}

TEST(CutoutBackground, ModelOpensWithTheStoredHistory) {
  struct TwoEntries : CutoutBackgroundHistoryStore {
    // New ids are made on each call, so the test compares file names and not ids.
    std::vector<CutoutBackgroundEntry> load() const override {
      return {{QUuid::createUuid(), QStringLiteral("a.png")}, {QUuid::createUuid(), QStringLiteral("b.jpg")}};
    }
  };
  auto store = std::make_shared<const TwoEntries>();
  auto model =
      CutoutEditorModel::create(test::solidPicture(4, 4, Qt::red),
                                test::alphaPicture(4, 4, [](int, int) { return 255; }), monotonicSeconds(), store);
  ASSERT_EQ(model->backgroundHistory().size(), 2u);
  EXPECT_EQ(model->backgroundHistory()[1].filename, QStringLiteral("b.jpg"));
  EXPECT_TRUE(makeModel(4, 4, 255)->backgroundHistory().empty());
}

// --- Layers

TEST(CutoutLayers, PlacementFitsCascadesAndKeepsInside) {
  struct Case {
    int canvas;
    int w, h;
    int before;  // layers already there
    double x, y, scale;
  };
  // The layer is fitted to 60% of the canvas: 600 / 4000 = 0.15 gives 600 x 300, centred at (200,
  // 350). One earlier layer shifts it by 24 both ways, and after five the shift starts again at
  // none. A 100 x 100 picture is enlarged to 600. For 1 x 100000 the fit of 0.0006 is raised to
  // 0.01, making it 0.01 x 1000; x is (100 - 0.01) / 2, and y would be -450 but is kept at 0.
  for (const Case& c : {Case{1000, 4000, 2000, 0, 200, 350, 0.15}, Case{1000, 4000, 2000, 1, 224, 374, 0.15},
                        Case{1000, 4000, 2000, 5, 200, 350, 0.15}, Case{1000, 100, 100, 0, 200, 200, 6},
                        Case{100, 1, 100000, 0, 49.995, 0, 0.01}}) {
    auto model = makeModel(c.canvas, c.canvas, 255);
    for (int i = 0; i < c.before; ++i) {
      model->addImageLayer(test::solidPicture(c.w, c.h, Qt::blue));
    }
    model->addImageLayer(test::solidPicture(c.w, c.h, Qt::blue));
    const CutoutImageLayer& layer = model->imageLayers().back();
    EXPECT_NEAR(layer.transform.offset.x(), c.x, 1e-9) << c.w << "x" << c.h << " #" << c.before;
    EXPECT_NEAR(layer.transform.offset.y(), c.y, 1e-9) << c.w << "x" << c.h << " #" << c.before;
    EXPECT_NEAR(layer.transform.scale, c.scale, 1e-12);
    EXPECT_EQ(layer.ordinal, c.before + 1);
    EXPECT_EQ(model->activeLayer(), CutoutActiveLayer::image(layer.id));
    EXPECT_FALSE(model->canUndo());
  }
}

TEST(CutoutLayers, DroppedFilesAreOneStepAndOrdinalsAreNotReused) {
  QTemporaryDir dir;
  const QString good1 = dir.filePath(QStringLiteral("a.png")), good2 = dir.filePath(QStringLiteral("b.png"));
  const QString bad = dir.filePath(QStringLiteral("c.png"));
  QImage(40, 20, QImage::Format_RGB32).save(good1);
  QImage(10, 30, QImage::Format_RGB32).save(good2);
  QFile file(bad);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("not a picture");
  file.close();

  auto model = makeModel(100, 100, 255);
  bool done = false;
  // The unreadable file stands between the good ones. It is skipped without using up an ordinal,
  // so b.png gets 2, and the layers keep the order of the paths.
  model->addImageLayers({good1, bad, good2}, [&] { done = true; });
  ASSERT_TRUE(kelvane::test::waitUntil([&] { return done; }));
  ASSERT_EQ(model->imageLayers().size(), 2u);
  EXPECT_EQ(model->imageLayers()[0].ordinal, 1);
  EXPECT_EQ(model->imageLayers()[1].ordinal, 2);
  EXPECT_EQ(model->imageLayers()[1].image->size(), QSize(10, 30));
  EXPECT_EQ(model->imageLayers()[1].image->format(), QImage::Format_RGBA8888_Premultiplied);
  EXPECT_EQ(model->activeLayer(), CutoutActiveLayer::image(model->imageLayers()[1].id));
  EXPECT_EQ(model->undoStack().size(), 1u);
  model->undo();
  EXPECT_TRUE(model->imageLayers().empty());
  EXPECT_TRUE(model->activeLayer().isSubject());

  done = false;
  // With nothing readable the callback still runs, but no layer and no undo step appear.
  model->addImageLayers({bad}, [&] { done = true; });
  ASSERT_TRUE(kelvane::test::waitUntil([&] { return done; }));
  EXPECT_TRUE(model->imageLayers().empty());
  EXPECT_EQ(model->undoStack().size(), 0u);

  done = false;
  model->addImageLayers({good1}, [&] { done = true; });
  ASSERT_TRUE(kelvane::test::waitUntil([&] { return done; }));
  ASSERT_EQ(model->imageLayers().size(), 1u);
  // Undo removed layers 1 and 2 but does not give their numbers back.
  EXPECT_EQ(model->imageLayers()[0].ordinal, 3);
}

TEST(CutoutLayers, ResultsForAGoneModelAreDropped) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("a.png"));
  QImage(400, 400, QImage::Format_RGB32).save(path);
  bool called = false;
  {
    auto model = makeModel(10, 10, 255);
    model->addImageLayers({path}, [&] { called = true; });
  }
  // The model is gone while its decode may still be running. Draining the pool and then the event
  // queue gives a late result its chance to arrive, so an unset flag means that it was dropped.
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::processEvents();
  EXPECT_FALSE(called);
}

TEST(CutoutLayers, DecodeImageFileLimitsTheLongestSideAndDeliversOnlyToALiveContext) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("wide.png"));
  QImage(300, 120, QImage::Format_RGB32).save(path);
  struct Case {
    std::optional<int> maxPixel;
    QSize size;  // invalid: no picture
  };
  // A limit of 150 halves 300 x 120 to 150 x 60, a limit above the longest side changes nothing,
  // and zero or less gives no picture.
  for (const Case& c : {Case{std::nullopt, QSize(300, 120)}, Case{150, QSize(150, 60)}, Case{1000, QSize(300, 120)},
                        Case{0, QSize()}, Case{-5, QSize()}}) {
    QObject context;
    // The outer optional tells "not delivered yet" from "delivered without a picture", which is a
    // null Picture.
    std::optional<Picture> result;
    decodeImageFile(path, c.maxPixel, &context, [&](Picture p) { result = std::move(p); });
    ASSERT_TRUE(kelvane::test::waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result ? (*result)->size() : QSize(), c.size) << c.maxPixel.value_or(-1);
    if (*result) {
      EXPECT_EQ((*result)->format(), QImage::Format_RGBA8888_Premultiplied);
    }
  }
  EXPECT_FALSE(decodeImageFileNow(dir.filePath(QStringLiteral("missing.png"))));

  bool called = false;
  {
    QObject context;
    decodeImageFile(path, std::nullopt, &context, [&](Picture) { called = true; });
  }
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::processEvents();
  EXPECT_FALSE(called);
}

TEST(CutoutLayers, DeleteReorderHideAndHitTest) {
  auto model = makeModel(100, 100, 255);
  model->addImageLayer(test::solidPicture(100, 100, Qt::blue));
  model->addImageLayer(test::solidPicture(100, 100, Qt::green));
  const QUuid lower = model->imageLayers()[0].id, upper = model->imageLayers()[1].id;
  const QPointF centre(50, 50);
  EXPECT_EQ(model->hitTestLayer(centre), CutoutActiveLayer::image(upper));
  model->setLayerVisible(upper, false);
  EXPECT_EQ(model->hitTestLayer(centre), CutoutActiveLayer::image(lower));
  EXPECT_FALSE(model->canUndo());
  model->setLayerVisible(lower, false);
  EXPECT_EQ(model->hitTestLayer(centre), CutoutActiveLayer::subject());

  // The upper layer cannot go higher nor the lower one lower, so neither call counts as an edit.
  model->moveLayer(upper, true);
  model->moveLayer(lower, false);
  EXPECT_FALSE(model->canUndo());
  model->moveLayer(lower, true);
  EXPECT_EQ(model->imageLayers()[1].id, lower);
  EXPECT_EQ(model->undoStack().size(), 1u);

  model->setActiveLayer(CutoutActiveLayer::image(upper));
  model->deleteLayer(lower);
  EXPECT_EQ(model->activeLayer(), CutoutActiveLayer::image(upper));
  model->deleteLayer(upper);
  EXPECT_TRUE(model->activeLayer().isSubject());
  // An unknown id adds no step: the move and the two deletions make three.
  model->deleteLayer(QUuid::createUuid());
  EXPECT_EQ(model->undoStack().size(), 3u);
  model->undo();
  // Undo brings back which layer was active along with the layer itself.
  EXPECT_EQ(model->activeLayer(), CutoutActiveLayer::image(upper));
}

TEST(CutoutLayers, OpacityIsClampedAndOneDragIsOneStep) {
  auto model = makeModel(50, 50, 255);
  model->addImageLayer(test::solidPicture(10, 10, Qt::blue));
  struct Case {
    double value, stored;
  };
  for (const Case& c : {Case{1.5, 1}, Case{-0.2, 0}, Case{kNaN, 0}, Case{3, 1}, Case{0.25, 0.25}}) {
    model->setActiveLayerOpacity(c.value);
    EXPECT_EQ(model->activeImageLayer()->opacity, c.stored) << c.value;
  }
  model->setActiveLayerOpacity(1);
  model->opacityEditingChanged(true);
  model->setActiveLayerOpacity(0.7);
  model->setActiveLayerOpacity(0.4);
  model->opacityEditingChanged(false);
  EXPECT_EQ(model->undoStack().size(), 1u);
  // This drag passes through 0.9 but ends at 0.4, where it began, so it adds no step. The undo
  // below therefore goes back to 1, the value before the first drag.
  model->opacityEditingChanged(true);
  model->setActiveLayerOpacity(0.9);
  model->setActiveLayerOpacity(0.4);
  model->opacityEditingChanged(false);
  EXPECT_EQ(model->undoStack().size(), 1u);
  model->undo();
  EXPECT_EQ(model->activeImageLayer()->opacity, 1);

  // The subject has no opacity here.
  model->setActiveLayer(CutoutActiveLayer::subject());
  model->opacityEditingChanged(true);
  model->setActiveLayerOpacity(0.1);
  model->opacityEditingChanged(false);
  // With the subject active there is no image layer to change, and the existing layer must keep
  // its opacity.
  EXPECT_FALSE(model->activeImageLayer());
  EXPECT_EQ(model->imageLayers()[0].opacity, 1);
}

}  // namespace
}  // namespace kelvane::cutout
