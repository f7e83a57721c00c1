// The editor model: construction, composition, zoom, hit testing and placement; the brush; crop;
// and the undo history.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>

#include "desktop_testing.h"
#include "editor_fixture.h"
#include "l10n.h"

namespace kelvane::cutout {
namespace {

using test::makeModel;
using test::ManualClock;

// These tests run the editor model as a whole: edits change a byte mask on the original's grid, a
// composed subject picture follows from it, and snapshots carry the state back on undo. Models are
// small, so expected pixels can be worked out by hand. Where timing matters a manual clock decides
// when a stroke may compose, and the test moves it before the call concerned. Many tests go
// through several states of one model, so their calls cannot be reordered freely.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Pixels are four bytes, with alpha at index 3. constScanLine gives the stored row without making
// QImage copy its data. The pointer is good only while the picture lives and is not replaced.
const uint8_t* pixelAt(const Picture& image, int x, int y) { return image->constScanLine(y) + x * 4; }

// --- Model

TEST(CutoutModel, PictureWithoutPixelsGivesNoModelAndNoLogLine) {
  auto& home = kelvane::test::programHome();
  const QString before = kelvane::test::loggedText(home);
  // A width of zero is refused quietly, unlike pixels that cannot be read, so the log has to stay
  // exactly as it was.
  auto empty = std::make_shared<QImage>(0, 10, QImage::Format_RGBA8888_Premultiplied);
  EXPECT_EQ(CutoutEditorModel::create(empty, QImage()), nullptr);
  EXPECT_EQ(kelvane::test::loggedText(home), before);

  // Pixels that cannot be read (a null subject) are logged.
  EXPECT_EQ(CutoutEditorModel::create(test::solidPicture(4, 4, Qt::red), QImage()), nullptr);
  EXPECT_TRUE(kelvane::test::loggedText(home).contains(QStringLiteral("抠图编辑器像素抽取失败")));
}

TEST(CutoutModel, ComposesOriginalUnderMask) {
  struct Case {
    int mask;
    std::array<int, 4> expected;
  };
  // The result is premultiplied: with mask 128, 200 * 128 / 255 = 100.4 gives 100, and 100 and 50
  // give 50 and 25. With mask 0 the colour bytes are zero too.
  for (const Case& c : {Case{128, {100, 50, 25, 128}}, Case{255, {200, 100, 50, 255}}, Case{0, {0, 0, 0, 0}}}) {
    auto model = makeModel(3, 2, c.mask);
    ASSERT_TRUE(model);
    ASSERT_TRUE(model->subjectImage());
    EXPECT_EQ(model->subjectImage()->format(), QImage::Format_RGBA8888_Premultiplied);
    const uint8_t* p = pixelAt(model->subjectImage(), 2, 1);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(p[i], c.expected[size_t(i)]) << "mask " << c.mask << " byte " << i;
    }
  }
}

TEST(CutoutModel, SubjectOfAnotherSizeIsScaledToTheOriginalsGrid) {
  auto model = CutoutEditorModel::create(test::solidPicture(40, 20, Qt::red),
                                         test::alphaPicture(10, 5, [](int x, int) { return x < 5 ? 0 : 255; }));
  ASSERT_TRUE(model);
  ASSERT_EQ(model->mask().size(), 40u * 20u);
  // The scaled edge lies at column 20, where values may blend. Columns 2 and 37 are far enough
  // from it to be exactly 0 and 255.
  EXPECT_EQ(model->maskValue(2, 10), 0);
  EXPECT_EQ(model->maskValue(37, 10), 255);
}

TEST(CutoutModel, ZoomIsClampedAndSmallZoomResetsThePan) {
  struct Case {
    double zoom;
    double expected;
    bool panKept;
  };
  auto model = makeModel(10, 10, 255);
  for (const Case& c : {Case{0.1, 0.25, false}, Case{40, 32, true}, Case{1, 1, false}, Case{kNaN, 1, false}}) {
    // The pan is set before the zoom in each round, so that its loss can be put down to setZoom.
    // It is lost at zoom 1 and below and kept at 32.
    model->setPanOffset(QSizeF(5, 7));
    model->setZoom(c.zoom);
    EXPECT_EQ(model->zoomFactor(), c.expected) << c.zoom;
    EXPECT_EQ(model->panOffset(), c.panKept ? QSizeF(5, 7) : QSizeF(0, 0)) << c.zoom;
  }
}

TEST(CutoutModel, ZoomPercentAndFitScale) {
  auto model = makeModel(1000, 500, 255);
  model->setViewportSize(QSizeF(4, 400));  // fit 0.004
  EXPECT_DOUBLE_EQ(model->fitScale(), 0.004);
  // The fit is the smaller of 4 / 1000 and 400 / 500. That is 0.4 percent, which would round to 0,
  // but the label does not go below 1.
  EXPECT_EQ(model->zoomPercent(), 1);
  model->setViewportSize(QSizeF(500, 900));  // fit 0.5
  model->setZoom(1.25);
  // 0.5 * 1.25 is 62.5 percent, rounded up.
  EXPECT_EQ(model->zoomPercent(), 63);
  // A view one pixel wide counts as having no size yet, so the scale is 1 and not 0.001.
  model->setViewportSize(QSizeF(1, 400));
  EXPECT_EQ(model->fitScale(), 1);
}

TEST(CutoutModel, ToolSwitchClearsOnlyThePreviousToolsDraft) {
  auto model = makeModel(10, 10, 255);
  model->selectTool(CutoutEditorTool::pen);
  model->setPenAnchors({{QPointF(1, 1), std::nullopt}});
  model->setSelection(CutoutEditorSelection{QPainterPath(), std::vector<uint8_t>(100, 255)});
  // Choosing the tool that is already active must not discard its draft.
  model->selectTool(CutoutEditorTool::pen);
  EXPECT_EQ(model->penAnchors().size(), 1u);
  model->selectTool(CutoutEditorTool::erase);
  EXPECT_TRUE(model->penAnchors().empty());
  // The selection is not a draft of the pen, so it outlives the change of tool.
  EXPECT_TRUE(model->selection());

  model->selectTool(CutoutEditorTool::crop);
  model->setCropDraft(QRectF(0, 0, 5, 5));
  model->selectTool(CutoutEditorTool::crop);
  EXPECT_TRUE(model->cropDraft());
  model->selectTool(CutoutEditorTool::move);
  EXPECT_FALSE(model->cropDraft());
}

TEST(CutoutModel, ToolLabelsComeFromTheStringTable) {
  for (CutoutEditorTool tool : kAllEditorTools) {
    const QString key = QString::fromLatin1(toolLabelKey(tool));
    EXPECT_TRUE(l10n::hasKey(key)) << key.toStdString();
    // A lookup that fails returns the key itself, as the last check shows, so a label that differs
    // from its key was really found.
    EXPECT_NE(toolLabel(tool), key);
  }
  EXPECT_EQ(l10n::localizedString(QStringLiteral("desktop.cutout.editor.tool.missing")),
            QStringLiteral("desktop.cutout.editor.tool.missing"));
}

TEST(CutoutModel, MaskValueTruncatesTowardsZero) {
  auto model = CutoutEditorModel::create(test::solidPicture(4, 4, Qt::red),
                                         test::alphaPicture(4, 4, [](int x, int y) { return x * 10 + y; }));
  struct Case {
    double x, y;
    int expected;
  };
  // The mask holds x * 10 + y, so a value tells which pixel was read. -0.5 truncates to 0 and
  // reads (0, 3), while -1 is outside. (3.9, 2.9) reads (3, 2), which is 32. NaN and 1e300 have no
  // defined conversion to int, so they have to be caught before it; they count as outside.
  for (const Case& c :
       {Case{-0.5, 3, 3}, Case{4, 0, 0}, Case{3.9, 2.9, 32}, Case{-1, 0, 0}, Case{kNaN, 0, 0}, Case{1e300, 0, 0}}) {
    EXPECT_EQ(model->maskValue(c.x, c.y), c.expected) << c.x << "," << c.y;
  }
}

TEST(CutoutModel, HitTestFindsTopVisibleLayerThenSubjectFromMaskValue8) {
  auto model = CutoutEditorModel::create(test::solidPicture(10, 10, Qt::red),
                                         test::alphaPicture(10, 10, [](int x, int) { return x < 5 ? 7 : 8; }));
  ASSERT_TRUE(model);
  // Mask value 7 on the left half is not a hit, while 8 on the right half is.
  EXPECT_FALSE(model->hitTestLayer(QPointF(2, 2)));
  EXPECT_EQ(model->hitTestLayer(QPointF(7, 2)), CutoutActiveLayer::subject());
  model->setSubjectVisible(false);
  EXPECT_FALSE(model->hitTestLayer(QPointF(7, 2)));
}

TEST(CutoutModel, ActiveTransformScaleIsClamped) {
  auto model = makeModel(10, 10, 255);
  struct Case {
    double scale, expected;
  };
  // Scales are kept within 0.01 and 64, and NaN becomes 1.
  for (const Case& c : {Case{100, 64}, Case{0, 0.01}, Case{-3, 0.01}, Case{kNaN, 1}, Case{2, 2}}) {
    model->setActiveTransform(QPointF(3, 4), c.scale);
    EXPECT_EQ(model->activeTransform().scale, c.expected) << c.scale;
    EXPECT_EQ(model->activeTransform().offset, QPointF(3, 4));
  }
  // The last case left the scale at 2, so 10 x 10 pixels cover 20 x 20. The pixel size below
  // ignores the scale.
  EXPECT_EQ(model->layerFrame(CutoutActiveLayer::subject()), QRectF(3, 4, 20, 20));
  EXPECT_EQ(model->activeLayerPixelSize(), QSizeF(10, 10));
}

TEST(CutoutModel, EachPropertySignalsItsOwnChanges) {
  ManualClock clock;
  auto model = makeModel(40, 40, 255, clock);
  using Signal = void (CutoutEditorModel::*)();
  const std::vector<std::pair<std::string, Signal>> signalNames = {
      {"original", &CutoutEditorModel::originalChanged},
      {"subjectImage", &CutoutEditorModel::subjectImageChanged},
      {"subjectVisible", &CutoutEditorModel::subjectVisibleChanged},
      {"background", &CutoutEditorModel::backgroundChanged},
      {"tool", &CutoutEditorModel::toolChanged},
      {"brushSize", &CutoutEditorModel::brushSizeChanged},
      {"brushHardness", &CutoutEditorModel::brushHardnessChanged},
      {"wandTolerance", &CutoutEditorModel::wandToleranceChanged},
      {"wandContiguous", &CutoutEditorModel::wandContiguousChanged},
      {"feather", &CutoutEditorModel::featherChanged},
      {"selection", &CutoutEditorModel::selectionChanged},
      {"penAnchors", &CutoutEditorModel::penAnchorsChanged},
      {"cropDraft", &CutoutEditorModel::cropDraftChanged},
      {"canUndo", &CutoutEditorModel::canUndoChanged},
      {"canRedo", &CutoutEditorModel::canRedoChanged},
      {"zoomFactor", &CutoutEditorModel::zoomFactorChanged},
      {"panOffset", &CutoutEditorModel::panOffsetChanged},
      {"fitScale", &CutoutEditorModel::fitScaleChanged},
      {"subjectTransform", &CutoutEditorModel::subjectTransformChanged},
      {"imageLayers", &CutoutEditorModel::imageLayersChanged},
      {"activeLayer", &CutoutEditorModel::activeLayerChanged},
      {"canvasWidth", &CutoutEditorModel::canvasWidthChanged},
      {"canvasHeight", &CutoutEditorModel::canvasHeightChanged},
  };
  std::vector<std::string> fired;
  for (const auto& [name, signal] : signalNames) {
    // The name is copied into the capture by hand because a structured binding cannot be captured
    // directly before C++20.
    QObject::connect(model.get(), signal, [&fired, name = name] { fired.push_back(name); });
  }
  QObject::connect(model.get(), &CutoutEditorModel::changed, [&fired] { fired.push_back("changed"); });

  struct Step {
    const char* what;
    std::function<void()> act;
    std::set<std::string> expected;
  };
  // The steps run in order on one model and build on each other. A NaN brush size signals once and
  // then no more, so it must be stored as a real number, since NaN would differ from itself. The
  // crop signals zoom and pan because earlier steps moved them to 2 and (5, 5). Undoing it signals
  // neither, as the crop had already reset both, but it does clear the wand's selection.
  const std::vector<Step> steps = {
      {"viewport", [&] { model->setViewportSize(QSizeF(100, 100)); }, {"fitScale"}},
      {"brush size", [&] { model->setBrushSize(80); }, {"brushSize"}},
      {"same brush size", [&] { model->setBrushSize(80); }, {}},
      {"NaN brush size", [&] { model->setBrushSize(kNaN); }, {"brushSize"}},
      {"NaN again", [&] { model->setBrushSize(kNaN); }, {}},
      {"hardness", [&] { model->setBrushHardness(0.5); }, {"brushHardness"}},
      {"pen tool", [&] { model->selectTool(CutoutEditorTool::pen); }, {"tool"}},
      {"pen anchor",
       [&] {
         model->setPenAnchors({{QPointF(1, 1), std::nullopt}});
       },
       {"penAnchors"}},
      {"leaving the pen", [&] { model->selectTool(CutoutEditorTool::erase); }, {"tool", "penAnchors"}},
      {"zoom", [&] { model->setZoom(2); }, {"zoomFactor"}},
      {"pan", [&] { model->setPanOffset(QSizeF(5, 5)); }, {"panOffset"}},
      {"stroke begins",
       [&] {
         *clock.now += 1;
         // The clock has moved a whole second, so the stroke's first composition is due and the
         // picture signals at once. Ending the stroke then has nothing left to compose.
         model->beginStroke(QPointF(10, 10));
       },
       {"canUndo", "subjectImage"}},
      {"stroke ends with nothing left to compose", [&] { model->endStroke(); }, {}},
      {"wand settings",
       [&] {
         model->setWandTolerance(50);
         model->setWandContiguous(false);
       },
       {"wandTolerance", "wandContiguous"}},
      {"wand", [&] { model->wandSelect(QPointF(20, 20), CutoutWandMode::replace); }, {"selection"}},
      {"feather",
       [&] {
         *clock.now += 1;
         model->setFeather(4);
       },
       {"feather", "subjectImage"}},
      {"background",
       [&] {
         model->setBackground(CutoutEditorBackground::ofColor({0.1, 0.2, 0.3}));
       },
       {"background"}},
      {"layer", [&] { model->addImageLayer(test::solidPicture(10, 10, Qt::blue)); }, {"imageLayers", "activeLayer"}},
      {"crop draft", [&] { model->setCropDraft(QRectF(5, 5, 20, 20)); }, {"cropDraft"}},
      {"crop",
       [&] { model->applyCrop(); },
       {"canvasWidth", "canvasHeight", "subjectTransform", "imageLayers", "cropDraft", "fitScale", "zoomFactor",
        "panOffset"}},
      {"undo of the crop",
       [&] { model->undo(); },
       {"canvasWidth", "canvasHeight", "fitScale", "subjectTransform", "imageLayers", "selection", "canRedo",
        "subjectImage"}},
      {"subject hidden", [&] { model->setSubjectVisible(false); }, {"subjectVisible"}},
  };
  for (const Step& step : steps) {
    fired.clear();
    step.act();
    // Even a step that changes no property, such as setting the same brush size, must send the
    // general signal. It also comes last, after those of the properties.
    ASSERT_FALSE(fired.empty()) << step.what;
    EXPECT_EQ(fired.back(), "changed") << step.what;
    // The set ignores repeats and the order among properties, so a step may signal one of them
    // twice.
    std::set<std::string> properties(fired.begin(), fired.end());
    properties.erase("changed");
    EXPECT_EQ(properties, step.expected) << step.what;
  }
}

// --- Brush

TEST(CutoutBrush, StrokeRadiusFollowsSizeAndSubjectScale) {
  struct Case {
    double size, scale, radius;
  };
  // The radius is half the size divided by the subject's scale: 60 at 0.5 gives 60. Size 2 is
  // below the smallest brush and gives radius 2, while 1000 is cut to 300 and gives 150. At scale
  // 0.01 the radius would be 15000 but stops at 2000. A NaN size counts as the largest brush.
  for (const Case& c : {Case{60, 1, 30}, Case{60, 0.5, 60}, Case{2, 1, 2}, Case{1000, 1, 150}, Case{300, 0.0001, 2000},
                        Case{kNaN, 1, 150}}) {
    auto model = makeModel(20, 20, 255);
    model->selectTool(CutoutEditorTool::erase);
    model->setBrushSize(c.size);
    // Placement scales stop at 0.01, where the radius already meets its 2000 cap.
    model->setActiveTransform(QPointF(0, 0), c.scale);
    model->beginStroke(QPointF(5, 5));
    EXPECT_DOUBLE_EQ(model->strokeRadius(), c.radius) << c.size << " at " << c.scale;
  }
}

// One dab of radius 30, hardness 0.8, centred so that pixel (x, 0)'s centre is `dist` away.
struct DabCase {
  double dist;
  double hardness;
  bool restore;
  int before;
  int after;
};

TEST(CutoutBrush, DabStrengthAtTheRim) {
  // With hardness 0.8 the dab is solid up to 24 and fades from there to 30. At 27 the strength is
  // one half, and 127.5 rounds to 128 both erasing and restoring. At 29.9 it is about 0.0008, too
  // little to change a byte. A NaN hardness acts as 0, so the fade starts at the centre: at 27, u
  // is 0.1, the strength 0.028, and 255 * 0.972 gives 248.
  for (const DabCase& c :
       {DabCase{27, 0.8, false, 255, 128}, DabCase{27, 0.8, true, 0, 128}, DabCase{29.9, 0.8, false, 255, 255},
        DabCase{29.9, 0.8, true, 0, 0}, DabCase{29, 1, false, 255, 0}, DabCase{10, 0.8, true, 40, 255},
        DabCase{30, 0.8, false, 255, 255}, DabCase{27, kNaN, false, 255, 248}}) {
    auto model = makeModel(80, 1, c.before);
    model->selectTool(c.restore ? CutoutEditorTool::restore : CutoutEditorTool::erase);
    model->setBrushHardness(c.hardness);
    model->setBrushSize(60);
    model->beginStroke(QPointF(0, 0));  // sets the radius; paints around (0, 0)
    model->undo();                      // back to the untouched mask
    // The y of 0.5 puts the dab on the centre line of the single row, so the distance to pixel 40,
    // whose centre is at 40.5, is exactly c.dist.
    model->stampDab(QPointF(40.5 + c.dist, 0.5), c.restore);
    EXPECT_EQ(model->maskValue(40, 0), c.after) << c.dist << " hardness " << c.hardness;
  }
}

// A hardness-0 dab's strength at `dist` from its centre, radius 30.
double softStrength(double dist) {
  // A smooth step that is 1 at the centre, one half at 15 and 0 from 30 outwards. It is worked out
  // here apart from the model, so the segment test does not check the brush against itself.
  const double u = (30 - dist) / 30;
  return dist >= 30 ? 0 : u * u * (3 - 2 * u);
}

TEST(CutoutBrush, SegmentSpacingGivesFourDabsOver20Pixels) {
  auto model = makeModel(120, 1, 255);
  model->selectTool(CutoutEditorTool::erase);
  // No brush size is set, so the radius comes from the default size, and the assertion below stops
  // the test if that changes. The point is far enough away to leave the mask whole.
  model->beginStroke(QPointF(-1000, 0));  // radius 30, painting nothing
  model->endStroke();
  ASSERT_EQ(model->strokeRadius(), 30);
  model->setBrushHardness(0);
  // Spacing 9: dabs at x = 50, 56.67, 63.33 and 70.
  model->paintSegment(QPointF(50, 0.5), QPointF(70, 0.5));
  // At 23.5 from the centre u is 0.2167 and the strength 0.1205, so 255 goes down to 224.
  const int oneDab = int(std::round(255 * (1 - softStrength(23.5))));
  // Dabs apply in order along the segment, each rounding to a byte.
  const auto twoDabs = [](double first, double second) {
    // Rounding after the first dab can change the last digit, so the order of the arguments has to
    // follow the order of the dabs.
    return int(std::round((1 - softStrength(second)) * std::round(255 * (1 - softStrength(first)))));
  };
  EXPECT_EQ(model->maskValue(93, 0), oneDab);                         // centre 93.5: only the last dab reaches it
  EXPECT_EQ(model->maskValue(26, 0), oneDab);                         // centre 26.5: only the first
  EXPECT_EQ(model->maskValue(87, 0), twoDabs(24.5 - 1.0 / 3, 17.5));  // centre 87.5: the last two
  EXPECT_EQ(model->maskValue(32, 0), twoDabs(17.5, 24.5 - 1.0 / 3));  // centre 32.5: the first two
  // The centre at 19.5 is 30.5 from the first dab, just outside the radius.
  EXPECT_EQ(model->maskValue(19, 0), 255);
}

TEST(CutoutBrush, SelectionLimitsAndWeightsTheBrush) {
  auto model = makeModel(20, 1, 255);
  std::vector<uint8_t> sel(20, 0);
  for (int x = 5; x < 10; ++x) {
    sel[size_t(x)] = 255;
  }
  sel[10] = 128;
  model->setSelection(CutoutEditorSelection{QPainterPath(), sel});
  model->selectTool(CutoutEditorTool::erase);
  model->setBrushHardness(1);
  // Radius 100 at full hardness covers the whole row evenly, so any difference between pixels
  // comes from the selection alone.
  model->setBrushSize(200);
  model->beginStroke(QPointF(10, 0.5));
  model->endStroke();
  // For the half-selected pixel the two dabs take 255 to 127 and then to 63, rounding each time.
  for (int x = 0; x < 20; ++x) {
    // The click stamps the same dab twice: full strength clears, 128/255 leaves (1 - a)^2.
    const int expected = sel[size_t(x)] == 255 ? 0 : sel[size_t(x)] == 0 ? 255 : 63;
    EXPECT_EQ(model->maskValue(x, 0), expected) << x;
  }
}

TEST(CutoutBrush, StrokeNeedsABrushToolAndABeginning) {
  auto model = makeModel(20, 20, 255);
  model->beginStroke(QPointF(10, 10));  // move tool
  EXPECT_FALSE(model->canUndo());
  EXPECT_FALSE(model->strokeActive());
  model->selectTool(CutoutEditorTool::erase);
  // Without a beginning there is no stroke to continue, so nothing may be painted even though the
  // tool is a brush.
  model->continueStroke(QPointF(10, 10));
  EXPECT_EQ(model->maskValue(10, 10), 255);

  // A stroke far outside the mask changes nothing but is still a step.
  model->beginStroke(QPointF(1e12, -1e12));
  // Neither a NaN point nor one far beyond the range of an int may reach a pixel index; both leave
  // the mask as it was.
  model->continueStroke(QPointF(kNaN, 3));
  model->endStroke();
  EXPECT_TRUE(model->canUndo());
  EXPECT_EQ(model->mask(), std::vector<uint8_t>(400, 255));
}

TEST(CutoutBrush, CompositionIsThrottledDuringAStrokeAndRunsAtItsEnd) {
  ManualClock clock;
  auto model = makeModel(40, 40, 255, clock);
  model->selectTool(CutoutEditorTool::erase);
  model->setBrushHardness(1);
  model->setBrushSize(10);
  model->beginStroke(QPointF(5, 5));  // composes: 1/30 s since the start
  // Holding this picture also keeps the model from patching it in place, so a new composition
  // shows up as another pointer.
  const Picture first = model->subjectImage();
  *clock.now += 0.01;
  model->continueStroke(QPointF(30, 5));
  // Only 0.01 s has passed. The segment is in the mask already but not yet in the picture.
  EXPECT_EQ(model->subjectImage(), first);
  *clock.now += 0.03;
  model->continueStroke(QPointF(30, 30));
  const Picture second = model->subjectImage();
  EXPECT_NE(second, first);
  // This point was painted by the call that did not compose, so the later composition must cover
  // what had been put off and not just its own segment.
  EXPECT_EQ(pixelAt(second, 30, 5)[3], 0);
  *clock.now += 0.001;
  model->continueStroke(QPointF(5, 30));
  EXPECT_EQ(model->subjectImage(), second);
  model->endStroke();
  // The end of the stroke composes without regard to the clock; otherwise the last segment would
  // stay unseen.
  EXPECT_NE(model->subjectImage(), second);
  EXPECT_EQ(pixelAt(model->subjectImage(), 5, 30)[3], 0);
}

// Pointer events 1/60 s apart, each a little early or late: the picture follows 30 times a
// second, never more, and a pause starts the count again.
TEST(CutoutBrush, StrokeCompositionKeepsToThirtyASecondUnderJitter) {
  ManualClock clock;
  auto model = makeModel(40, 40, 255, clock);
  model->selectTool(CutoutEditorTool::erase);
  int composed = 0;
  QObject::connect(model.get(), &CutoutEditorModel::subjectImageChanged, [&] { ++composed; });
  const double start = *clock.now;
  model->beginStroke(QPointF(5, 5));
  std::vector<double> times;
  // Event i comes at i / 60 s, half a millisecond late when i is a multiple of three and early
  // otherwise. Event 2 thus comes at 0.0328 s, just short of 1/30 s. A strict wait would slip to
  // event 3 at 0.0505 s, and such slips would pull the rate below thirty.
  for (int i = 1; i <= 120; ++i) {
    *clock.now = start + i / 60.0 + (i % 3 == 0 ? 0.0005 : -0.0005);
    const int before = composed;
    model->continueStroke(QPointF(5 + i % 30, 5));
    if (composed != before) times.push_back(*clock.now);
  }
  // Two seconds of input: 60 compositions, give or take the one at each end.
  EXPECT_GE(times.size(), 59u);
  EXPECT_LE(times.size(), 61u);
  // Any thirty intervals in a row must take about a second, so a slip may not be made up for by a
  // burst. The 0.02 s leaves room for the jitter.
  for (size_t i = 30; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 30], 1.0 - 0.02);
  // After a pause the next event composes at once and the grid starts from it.
  *clock.now += 1;
  const int before = composed;
  model->continueStroke(QPointF(20, 20));
  EXPECT_EQ(composed, before + 1);
  *clock.now += 0.02;
  model->continueStroke(QPointF(21, 20));
  // The next event is only 0.02 s after the one that composed. Turns missed during the pause must
  // not be caught up.
  EXPECT_EQ(composed, before + 1);
  model->endStroke();
}

TEST(CutoutBrush, RowByRowCompositionMatchesAFullOne) {
  // Makes a deep copy, so bytes kept from earlier do not change when the model patches the same
  // picture.
  const auto bytes = [](const Picture& p) {
    return QByteArray(reinterpret_cast<const char*>(p->constBits()), qsizetype(p->sizeInBytes()));
  };
  // Without a view the picture is patched in place; with one that holds every picture it is
  // given, the model alternates with its spare picture and must never change the one shown.
  for (const bool viewHolds : {false, true}) {
    ManualClock clock;
    // The original is partly transparent and the mask differs from pixel to pixel, so a row that
    // was missed or composed twice is likely to show in the bytes.
    auto model = CutoutEditorModel::create(
        test::solidPicture(90, 70, QColor(30, 140, 220, 200)),
        test::alphaPicture(90, 70, [](int x, int y) { return (x * 31 + y * 17) % 256; }), clock.clock());
    Picture shown;
    QByteArray shownBytes;
    int changedUnderTheView = 0;
    if (viewHolds) {
      shown = model->subjectImage();
      shownBytes = bytes(shown);
      QObject::connect(model.get(), &CutoutEditorModel::subjectImageChanged, [&] {
        // Runs when a new picture arrives and compares the one held until now with the bytes saved
        // when it was received. A difference means that the model wrote into a picture still on
        // show.
        changedUnderTheView += shown && shown != model->subjectImage() && bytes(shown) != shownBytes;
        shown = model->subjectImage();
        shownBytes = shown ? bytes(shown) : QByteArray();
      });
    }
    for (const CutoutEditorTool tool :
         {CutoutEditorTool::erase, CutoutEditorTool::restore, CutoutEditorTool::erase, CutoutEditorTool::restore}) {
      model->selectTool(tool);
      model->setBrushHardness(0.3);
      model->setBrushSize(24);
      const double start = tool == CutoutEditorTool::erase ? 10 : 25;
      model->beginStroke(QPointF(start, 10));
      // The steps are 0.05 s apart, longer than 1/30 s, so segments are composed one at a time
      // during the stroke and not all together at its end.
      for (int i = 1; i < 8; ++i) {
        *clock.now += 0.05;
        model->continueStroke(QPointF(start + i * 7, 10 + i * 7));
      }
      model->endStroke();
      const QByteArray partial = bytes(model->subjectImage());
      model->restore(model->makeSnapshot());  // composes from scratch
      EXPECT_EQ(bytes(model->subjectImage()), partial) << viewHolds;
    }
    // A feathered edge is never patched row by row.
    model->setFeather(6);
    model->selectTool(CutoutEditorTool::erase);
    model->beginStroke(QPointF(40, 40));
    model->endStroke();
    const QByteArray feathered = bytes(model->subjectImage());
    model->restore(model->makeSnapshot());
    EXPECT_EQ(bytes(model->subjectImage()), feathered);
    // In the round without a view nothing is connected, so the count stays 0 and this check has
    // meaning for the other round.
    EXPECT_EQ(changedUnderTheView, 0);
  }
}

// --- Crop

TEST(CutoutCrop, IntegralRectangleShiftsOffsetsAndUndoRestores) {
  auto model = makeModel(1000, 800, 200);
  model->setViewportSize(QSizeF(500, 400));
  model->setZoom(3);
  model->setPanOffset(QSizeF(10, 10));
  const std::vector<uint8_t> mask = model->mask();
  model->setCropDraft(QRectF(100.4, 50.6, 300.2, 200));
  model->applyCrop();
  // The rectangle grows outwards to whole pixels: x from 100.4 to 400.6 becomes 100 to 401, which
  // is 301 wide, and y from 50.6 to 250.6 becomes 50 to 251, which is 201 high. The subject moves
  // by the whole-numbered corner.
  EXPECT_EQ(model->canvasWidth(), 301);
  EXPECT_EQ(model->canvasHeight(), 201);
  EXPECT_EQ(model->subjectTransform().offset, QPointF(-100, -50));
  EXPECT_FALSE(model->cropDraft());
  EXPECT_EQ(model->zoomFactor(), 1);
  EXPECT_EQ(model->panOffset(), QSizeF(0, 0));
  EXPECT_DOUBLE_EQ(model->fitScale(), std::min(500.0 / 301, 400.0 / 201));

  // The zoom is changed again so that the check after undo shows that undoing a crop resets it
  // too.
  model->setZoom(4);
  model->undo();
  EXPECT_EQ(model->canvasWidth(), 1000);
  EXPECT_EQ(model->canvasHeight(), 800);
  EXPECT_EQ(model->subjectTransform().offset, QPointF(0, 0));
  EXPECT_EQ(model->zoomFactor(), 1);
  EXPECT_DOUBLE_EQ(model->fitScale(), 0.5);
  // Cropping moves the subject and shrinks the canvas; the mask keeps its size and values.
  EXPECT_EQ(model->mask(), mask);
}

TEST(CutoutCrop, DraftIsClippedAndTooSmallOnesStay) {
  struct Case {
    QRectF draft;
    int width, height;  // 0: nothing happens
  };
  // The first draft sticks out and is clipped to 80 x 80. The second is only 3 wide and the third
  // lies wholly outside the canvas, so neither crops. The last has negative sides and means the
  // rectangle from (10, 20) to (60, 60).
  for (const Case& c : {Case{QRectF(-20, -20, 100, 100), 80, 80}, Case{QRectF(10, 10, 3, 300), 0, 0},
                        Case{QRectF(500, 500, 50, 50), 0, 0}, Case{QRectF(60, 60, -50, -40), 50, 40}}) {
    auto model = makeModel(200, 150, 255);
    model->setCropDraft(c.draft);
    model->applyCrop();
    if (c.width == 0) {
      // A refused crop keeps its draft and records no step.
      EXPECT_TRUE(model->cropDraft());
      EXPECT_FALSE(model->canUndo());
      EXPECT_EQ(model->canvasWidth(), 200);
    } else {
      EXPECT_EQ(model->canvasWidth(), c.width);
      EXPECT_EQ(model->canvasHeight(), c.height);
    }
  }
}

// --- Undo

TEST(CutoutUndo, TwentyOneStrokesKeepTwenty) {
  auto model = makeModel(30, 30, 255);
  model->selectTool(CutoutEditorTool::erase);
  model->setBrushSize(4);
  model->setBrushHardness(1);
  for (int i = 0; i < 21; ++i) {
    model->beginStroke(QPointF(i + 0.5, 0.5));
    model->endStroke();
  }
  EXPECT_EQ(model->undoStack().size(), 20u);
  // Five more calls than there are steps: undo with an empty stack must do nothing.
  for (int i = 0; i < 25; ++i) {
    model->undo();
  }
  EXPECT_FALSE(model->canUndo());
  EXPECT_TRUE(model->canRedo());
  EXPECT_EQ(model->redoStack().size(), 20u);
  // The first stroke's step is gone: pixel 0 stays erased.
  EXPECT_EQ(model->maskValue(0, 0), 0);
  // The first dab has radius 2 around 0.5, and this pixel's centre is 3 away. It was erased by
  // later strokes, which undo has taken back.
  EXPECT_EQ(model->maskValue(3, 0), 255);

  // A new edit after undo empties the redo stack.
  model->beginStroke(QPointF(20, 20));
  model->endStroke();
  EXPECT_FALSE(model->canRedo());
  // The new stroke is the one undo step, and the twenty redo steps are gone.
  EXPECT_EQ(model->undoStack().size() + model->redoStack().size(), 1u);
}

TEST(CutoutUndo, UndoAndRedoWalkTheSteps) {
  auto model = makeModel(30, 30, 255);
  model->undo();
  EXPECT_FALSE(model->canUndo());
  model->selectTool(CutoutEditorTool::erase);
  const std::vector<uint8_t> start = model->mask();
  model->beginStroke(QPointF(10, 10));
  model->endStroke();
  const std::vector<uint8_t> after = model->mask();
  ASSERT_NE(after, start);
  model->setSelection(CutoutEditorSelection{QPainterPath(), std::vector<uint8_t>(900, 255)});
  model->undo();
  EXPECT_EQ(model->mask(), start);
  // The selection was made after the stroke, and undo drops it together with the stroke.
  EXPECT_FALSE(model->selection());
  // The composed picture has to follow the mask both ways, so its alpha is checked after undo and
  // after redo.
  EXPECT_EQ(pixelAt(model->subjectImage(), 10, 10)[3], 255);
  model->redo();
  EXPECT_EQ(model->mask(), after);
  EXPECT_LT(pixelAt(model->subjectImage(), 10, 10)[3], 255);
  EXPECT_TRUE(model->canUndo());
  EXPECT_FALSE(model->canRedo());
}

TEST(CutoutUndo, SnapshotsKeepTheMaskCompressedAndRawOnesRestoreAlike) {
  // One block, and several blocks with a short last one.
  for (const int side : {64, 300}) {
    auto model = CutoutEditorModel::create(
        test::solidPicture(side, side, Qt::red),
        test::alphaPicture(side, side, [](int x, int y) { return (x * 7 + y * 13 + x * y / 50) % 256; }));
    const std::vector<uint8_t> mask = model->mask();
    CutoutEditorModel::Snapshot packed = model->makeSnapshot();
    EXPECT_TRUE(packed.compressed);
    // The division rounds up, so a short last block gets its own size entry.
    EXPECT_EQ(packed.blockSizes.size(),
              (mask.size() + CutoutEditorModel::kSnapshotBlock - 1) / CutoutEditorModel::kSnapshotBlock);
    EXPECT_EQ(packed.original, model->original());
    // The raw form holds the mask bytes as they are and must restore to the same mask. Its block
    // sizes are left over from the packed copy.
    CutoutEditorModel::Snapshot raw = packed;
    raw.compressed = false;
    raw.maskData.assign(mask.begin(), mask.end());

    for (const auto* s : {&packed, &raw}) {
      model->selectTool(CutoutEditorTool::erase);
      model->beginStroke(QPointF(30, 30));
      model->endStroke();
      // Without a real change the restore would pass even if it did nothing.
      ASSERT_NE(model->mask(), mask);
      model->restore(*s);
      EXPECT_EQ(model->mask(), mask) << side;
    }
  }
}

TEST(CutoutUndo, DamagedSnapshotLeavesTheModelAndLogs) {
  auto& home = kelvane::test::programHome();
  auto model = makeModel(300, 300, 255);
  // Data cut short, a block size that does not match the data, a block that unpacks short.
  const std::vector<std::function<void(CutoutEditorModel::Snapshot&)>> damages = {
      [](auto& s) { s.maskData.resize(s.maskData.size() / 2); },
      [](auto& s) { s.blockSizes.back() += 1; },
      [](auto& s) { s.blockSizes.pop_back(); },
      [](auto& s) {
        // Marked as raw but 100 bytes long, where a 300 x 300 mask needs 90000.
        s.compressed = false;
        s.maskData.resize(100);
      },
  };
  for (size_t i = 0; i < damages.size(); ++i) {
    CutoutEditorModel::Snapshot s = model->makeSnapshot();
    damages[i](s);
    model->selectTool(CutoutEditorTool::erase);
    // The stroke moves 20 pixels to the right in each round, so it erases a spot that was still
    // whole.
    model->beginStroke(QPointF(8 + 20 * double(i), 8));
    model->endStroke();
    const std::vector<uint8_t> edited = model->mask();
    model->restore(s);
    // The edited mask must survive untouched: a failed restore may not leave it half unpacked.
    EXPECT_EQ(model->mask(), edited) << i;
  }
  EXPECT_TRUE(kelvane::test::loggedText(home).contains(QStringLiteral("抠图撤销快照解压失败")));
}

TEST(CutoutUndo, RestoreWithAnotherOriginalReextractsItsPixels) {
  auto model = makeModel(8, 8, 255);
  CutoutEditorModel::Snapshot s = model->makeSnapshot();
  // The snapshot carries another original, so restoring it must replace the model's own copy of
  // the pixels as well as the picture.
  s.original = test::solidPicture(8, 8, QColor(10, 20, 30));
  model->restore(s);
  EXPECT_EQ(model->original(), s.original);
  EXPECT_EQ(model->origBuf()[0], 10);
  // The mask is 255, so blue comes through unchanged as 30. An old pixel buffer would show here.
  EXPECT_EQ(pixelAt(model->subjectImage(), 3, 3)[2], 30);
}

TEST(CutoutUndo, ActiveLayerMissingFromTheSnapshotFallsBackToTheSubject) {
  auto model = makeModel(8, 8, 255);
  CutoutEditorModel::Snapshot s = model->makeSnapshot();
  // No layer has this id. Kept as it is, the active layer would point at nothing.
  s.active = CutoutActiveLayer::image(QUuid::createUuid());
  model->restore(s);
  EXPECT_TRUE(model->activeLayer().isSubject());
}

}  // namespace
}  // namespace kelvane::cutout
