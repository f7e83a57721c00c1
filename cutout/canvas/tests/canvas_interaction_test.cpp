// The canvas's pointer gestures, keys and wheel, without a widget: drags fed in view points on a
// 200 x 100 canvas shown at one view point per pixel (or as stated), checked in the model.
#include "canvas_interaction.h"
#include "../../editor/tests/editor_fixture.h"
#include "canvas_testing.h"

namespace kelvane::cutout {
namespace {

using Kind = CanvasInteraction::MoveDragSession::Kind;

// A geometry showing the whole canvas at `scale` view points per pixel from the view's origin.
CanvasGeometry shownAt(const CutoutEditorModel& model, double scale = 1) {
  return {QRectF(0, 0, model.canvasWidth() * scale, model.canvasHeight() * scale), double(model.canvasWidth()),
          double(model.canvasHeight())};
}

class Gestures : public ::testing::Test {
 protected:
  void make(int mask = 255) {
    // Left half red, right half blue, so the wand has two regions.
    auto original = test::solid(200, 100, Qt::red);
    auto* pixels = const_cast<QImage*>(original.get());
    for (int y = 0; y < 100; ++y) {
      for (int x = 100; x < 200; ++x) pixels->setPixelColor(x, y, Qt::blue);
    }
    model = CutoutEditorModel::create(original, test::alphaPicture(200, 100, [mask](int, int) { return mask; }),
                                      clock.clock());
    ASSERT_TRUE(model);
    interaction = std::make_unique<CanvasInteraction>(*model);
    geometry = shownAt(*model);
  }

  // Press at `from`, move through `via`, release at the last point.
  void drag(QPointF from, std::vector<QPointF> via, Qt::KeyboardModifiers modifiers = {}) {
    interaction->dragChanged({from, from}, geometry);
    QPointF at = from;
    for (QPointF p : via) {
      at = p;
      interaction->dragChanged({p, from}, geometry);
    }
    interaction->dragEnded({at, from}, geometry, modifiers);
  }
  void click(QPointF p, Qt::KeyboardModifiers modifiers = {}) { drag(p, {}, modifiers); }
  bool selected(int x, int y) const {
    return model->selection() && model->selection()->mask.at(size_t(y) * 200 + size_t(x)) >= 128;
  }

  test::ManualClock clock;
  std::unique_ptr<CutoutEditorModel> model;
  std::unique_ptr<CanvasInteraction> interaction;
  CanvasGeometry geometry;
};

TEST_F(Gestures, SelectionToolsMakeAndClearSelections) {
  make();
  model->selectTool(CutoutEditorTool::rectSelect);
  drag({10, 10}, {{30, 20}, {60, 50}});
  EXPECT_TRUE(selected(40, 30));
  EXPECT_FALSE(selected(80, 30));
  EXPECT_FALSE(interaction->marqueeDraft());
  click({40, 40});  // a zero marquee clears
  EXPECT_FALSE(model->selection());

  model->selectTool(CutoutEditorTool::lasso);
  drag({10, 10}, {{90, 10}, {90, 90}, {10, 90}});
  EXPECT_TRUE(selected(50, 50));
  EXPECT_TRUE(interaction->lassoDraft().empty());
  click({50, 50});  // a click is a two-point lasso, which clears
  EXPECT_FALSE(model->selection());

  model->selectTool(CutoutEditorTool::wand);
  drag({20, 20}, {{30, 20}});  // more than 4 points: nothing
  EXPECT_FALSE(model->selection());
  click({20, 20});
  EXPECT_TRUE(selected(10, 10));
  EXPECT_FALSE(selected(150, 10));
  click({150, 50}, Qt::ShiftModifier);  // adds
  EXPECT_TRUE(selected(10, 10) && selected(150, 10));
  click({20, 20}, Qt::AltModifier);  // subtracts
  EXPECT_FALSE(selected(10, 10));
  EXPECT_TRUE(selected(150, 10));
  click({20, 20}, Qt::ShiftModifier | Qt::AltModifier);  // both: adds
  EXPECT_TRUE(selected(10, 10) && selected(150, 10));
  drag({20, 20}, {{22, 23}});  // 3.6 points: still a click, replacing
  EXPECT_TRUE(selected(10, 10));
  EXPECT_FALSE(selected(150, 10));
}

TEST_F(Gestures, PenClicksAddCornersDragsPullHandlesAndNearTheFirstAnchorClose) {
  make();
  geometry = shownAt(*model, 2);  // two view points per pixel: the close radius is 4 pixels
  model->selectTool(CutoutEditorTool::pen);
  click({20, 20});
  click({100, 20});
  click({21, 21});  // on the first anchor with only 2 there: appends
  ASSERT_EQ(model->penAnchors().size(), 3u);
  model->setPenAnchors({{{10, 10}, {}}, {{50, 10}, {}}, {{50, 40}, {}}});
  click({20 + 8, 20});  // exactly 8 view points away: appends
  EXPECT_EQ(model->penAnchors().size(), 4u);
  model->setPenAnchors({{{10, 10}, {}}, {{50, 10}, {}}, {{50, 40}, {}}});
  drag({100, 100}, {{102, 102}});  // 2.8 points: a click at the press
  ASSERT_EQ(model->penAnchors().size(), 4u);
  EXPECT_EQ(model->penAnchors().back().point, QPointF(50, 50));
  EXPECT_FALSE(model->penAnchors().back().handle);
  drag({120, 60}, {{126, 60}, {140, 70}});  // a drag appends once and pulls the handle
  ASSERT_EQ(model->penAnchors().size(), 5u);
  EXPECT_EQ(model->penAnchors().back().point, QPointF(60, 30));
  EXPECT_EQ(model->penAnchors().back().handle, QPointF(10, 5));
  click({27.9, 20});  // 7.9 view points from the first anchor: closes
  EXPECT_TRUE(model->penAnchors().empty());
  EXPECT_TRUE(model->selection());
}

TEST_F(Gestures, MoveToolScalesAtCornersMovesLayersAndPans) {
  make();
  // A layer lying over the subject's top-left corner; the subject active.
  model->addImageLayer(test::solid(20, 20, Qt::green));
  model->setActiveTransform(QPointF(0, 0), 1);
  model->setActiveLayer(CutoutActiveLayer::subject());
  model->selectTool(CutoutEditorTool::move);
  const size_t undoBefore = model->undoStack().size();
  interaction->dragChanged({{2, 2}, {2, 2}}, geometry);
  EXPECT_EQ(interaction->moveSession().kind, Kind::layerScale);  // the corner wins over the layer on top
  EXPECT_EQ(interaction->moveSession().anchor, QPointF(200, 100));
  EXPECT_TRUE(model->activeLayer().isSubject());
  // Onto the anchor: the smallest ratio.
  interaction->dragChanged({{200, 100}, {2, 2}}, geometry);
  interaction->dragEnded({{200, 100}, {2, 2}}, geometry, {});
  EXPECT_NEAR(model->subjectTransform().scale, 0.02, 1e-9);
  EXPECT_NEAR(model->subjectTransform().offset.x(), 200 - 200 * 0.02, 1e-9);
  EXPECT_EQ(model->undoStack().size(), undoBefore + 1);
  model->undo();

  drag({10, 10}, {{15, 12}, {30, 25}});  // on the layer: it becomes active and moves
  ASSERT_FALSE(model->activeLayer().isSubject());
  EXPECT_EQ(model->activeTransform().offset, QPointF(20, 15));
  EXPECT_EQ(model->undoStack().size(), undoBefore + 1);

  // Panning: nothing at zoom 1 over empty canvas, at 1.5 limited to half the shown size + 200.
  make(0);
  model->selectTool(CutoutEditorTool::move);
  drag({100, 50}, {{150, 50}});
  EXPECT_EQ(model->panOffset(), QSizeF(0, 0));
  model->setZoom(1.5);
  geometry = shownAt(*model, 1.5);
  drag({100, 50}, {{1000, -900}});
  EXPECT_EQ(model->panOffset(), QSizeF(150 + 200, -(75 + 200)));
  // With Space held it pans at zoom 1, even over a layer.
  model->setZoom(1);
  geometry = shownAt(*model);
  model->addImageLayer(test::solid(200, 100, Qt::green));
  interaction->setSpaceHeld(true);
  interaction->dragChanged({{100, 50}, {100, 50}}, geometry);
  EXPECT_EQ(interaction->moveSession().kind, Kind::pan);
  interaction->dragEnded({{100, 50}, {100, 50}}, geometry, {});
}

TEST_F(Gestures, CropSpansMovesWithinTheCanvasAndResizesFromCorners) {
  make();
  model->selectTool(CutoutEditorTool::crop);
  drag({20, 10}, {{80, 60}});
  EXPECT_EQ(model->cropDraft(), QRectF(20, 10, 60, 50));
  drag({50, 30}, {{250, 30}});  // inside: moves, clamped, same size
  EXPECT_EQ(model->cropDraft(), QRectF(140, 10, 60, 50));
  drag({140, 10}, {{100, 0}});  // the top-left corner: the bottom-right one stays
  EXPECT_EQ(model->cropDraft(), QRectF(100, 0, 100, 60));
  drag({10, 90}, {{-50, 95}});  // outside: a new one, cut to the canvas
  EXPECT_EQ(model->cropDraft(), QRectF(0, 90, 10, 5));
}

TEST_F(Gestures, PinchZoomsFromItsBaseAndInputIsIgnoredWhileSuspended) {
  make();
  model->setZoom(2);
  model->setPanOffset(QSizeF(10, 10));
  interaction->pinchChanged(1.5);
  EXPECT_EQ(model->zoomFactor(), 3);
  interaction->pinchChanged(0.1);
  EXPECT_EQ(model->zoomFactor(), 0.25);
  EXPECT_EQ(model->panOffset(), QSizeF(0, 0));
  interaction->pinchEnded();
  EXPECT_FALSE(interaction->pinchBase());

  // A stroke released while input is suspended still ends, so its last dabs are composed.
  model->selectTool(CutoutEditorTool::erase);
  interaction->dragChanged({{50, 50}, {50, 50}}, geometry);
  EXPECT_TRUE(model->strokeActive());
  model->interactionSuspended = true;
  interaction->dragChanged({{90, 50}, {50, 50}}, geometry);  // ignored
  interaction->dragEnded({{90, 50}, {50, 50}}, geometry, {});
  EXPECT_FALSE(model->strokeActive());
  EXPECT_EQ(model->mask()[50 * 200 + 50], 0);
  EXPECT_EQ(model->mask()[50 * 200 + 90], 255);
  EXPECT_EQ(model->subjectImage()->pixelColor(50, 50).alpha(), 0);
  model->selectTool(CutoutEditorTool::rectSelect);
  drag({10, 10}, {{60, 60}});
  EXPECT_FALSE(model->selection());
  interaction->pinchChanged(2);
  EXPECT_EQ(model->zoomFactor(), 0.25);
}

class Keys : public Gestures {
 protected:
  bool press(int key, Qt::KeyboardModifiers modifiers = {}, bool repeat = false) {
    return interaction->keyPressed({key, modifiers, repeat});
  }
};

TEST_F(Keys, EscapeClearsPenAnchorsThenTheCropDraftThenTheSelection) {
  make();
  model->selectRect(QRectF(10, 10, 50, 50));
  model->selectTool(CutoutEditorTool::crop);
  model->setCropDraft(QRectF(5, 5, 50, 50));
  model->setPenAnchors({{{1, 1}, {}}});
  EXPECT_TRUE(press(Qt::Key_Escape));
  EXPECT_TRUE(model->penAnchors().empty());
  EXPECT_TRUE(model->cropDraft());
  EXPECT_TRUE(press(Qt::Key_Escape, Qt::ControlModifier));  // Ctrl does not matter here
  EXPECT_FALSE(model->cropDraft());
  EXPECT_TRUE(model->selection());
  EXPECT_TRUE(press(Qt::Key_Escape));
  EXPECT_FALSE(model->selection());
  EXPECT_FALSE(press(Qt::Key_Escape));
}

TEST_F(Keys, ReturnFinishesPenPathsAndCropsDeleteRemovesTheSelection) {
  make();
  model->selectTool(CutoutEditorTool::pen);
  model->setPenAnchors({{{10, 10}, {}}, {{50, 10}, {}}});
  EXPECT_FALSE(press(Qt::Key_Return));
  model->setPenAnchors({{{10, 10}, {}}, {{50, 10}, {}}, {{50, 50}, {}}});
  EXPECT_TRUE(press(Qt::Key_Enter, Qt::KeypadModifier));
  EXPECT_TRUE(model->selection());

  EXPECT_FALSE(press(Qt::Key_Delete, Qt::ControlModifier));
  EXPECT_TRUE(press(Qt::Key_Backspace));
  EXPECT_EQ(model->mask()[20 * 200 + 40], 0);
  model->setSelection(std::nullopt);
  EXPECT_FALSE(press(Qt::Key_Delete));

  model->selectTool(CutoutEditorTool::crop);
  EXPECT_FALSE(press(Qt::Key_Return));
  model->setCropDraft(QRectF(10, 10, 50, 40));
  EXPECT_TRUE(press(Qt::Key_Return));
  EXPECT_EQ(model->canvasWidth(), 50);
  EXPECT_EQ(model->canvasHeight(), 40);
}

TEST_F(Keys, ToolLettersUndoRedoAndZoomKeys) {
  make();
  struct Letter {
    int key;
    CutoutEditorTool tool;
  };
  for (const Letter l : {Letter{Qt::Key_R, CutoutEditorTool::restore},
                         {Qt::Key_E, CutoutEditorTool::erase},
                         {Qt::Key_M, CutoutEditorTool::rectSelect},
                         {Qt::Key_L, CutoutEditorTool::lasso},
                         {Qt::Key_W, CutoutEditorTool::wand},
                         {Qt::Key_P, CutoutEditorTool::pen},
                         {Qt::Key_C, CutoutEditorTool::crop},
                         {Qt::Key_V, CutoutEditorTool::move}}) {
    model->selectTool(l.tool == CutoutEditorTool::move ? CutoutEditorTool::crop : CutoutEditorTool::move);
    EXPECT_TRUE(press(l.key, l.key == Qt::Key_V ? Qt::ShiftModifier : Qt::NoModifier));
    EXPECT_EQ(model->tool(), l.tool);
  }
  model->selectTool(CutoutEditorTool::crop);
  for (auto modifier : {Qt::ControlModifier, Qt::AltModifier, Qt::MetaModifier}) {
    EXPECT_FALSE(press(Qt::Key_V, modifier));  // Ctrl+V and the others go on to the window
  }
  EXPECT_EQ(model->tool(), CutoutEditorTool::crop);

  EXPECT_TRUE(press(Qt::Key_Z, Qt::ControlModifier));  // nothing to undo, still taken
  model->selectRect(QRectF(0, 0, 50, 50));
  model->deleteSelection();
  EXPECT_EQ(model->mask()[10 * 200 + 10], 0);
  EXPECT_TRUE(press(Qt::Key_Z, Qt::ControlModifier));
  EXPECT_EQ(model->mask()[10 * 200 + 10], 255);
  EXPECT_TRUE(press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier));
  EXPECT_EQ(model->mask()[10 * 200 + 10], 0);
  EXPECT_TRUE(interaction->claimsShortcut({Qt::Key_Z, Qt::ControlModifier}));
  EXPECT_FALSE(interaction->claimsShortcut({Qt::Key_V, Qt::ControlModifier}));

  for (int key : {Qt::Key_Equal, Qt::Key_Plus}) {
    model->setZoom(2);
    EXPECT_TRUE(press(key, Qt::ControlModifier));
    EXPECT_DOUBLE_EQ(model->zoomFactor(), 2.5);
  }
  for (int key : {Qt::Key_Minus, Qt::Key_Underscore}) {
    model->setZoom(2.5);
    EXPECT_TRUE(press(key, Qt::ControlModifier));
    EXPECT_DOUBLE_EQ(model->zoomFactor(), 2);
  }
  model->setZoom(32);
  press(Qt::Key_Equal, Qt::ControlModifier);
  EXPECT_EQ(model->zoomFactor(), 32);
}

TEST_F(Keys, SpaceIsHeldOnceAndReleasedEvenWhileSuspended) {
  make();
  EXPECT_TRUE(press(Qt::Key_Space));
  EXPECT_TRUE(interaction->spaceHeld());
  // Repeats arrive as release and press pairs flagged as repeats: swallowed, still held.
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(interaction->keyReleased({Qt::Key_Space, {}, true}));
    EXPECT_TRUE(press(Qt::Key_Space, {}, true));
    EXPECT_TRUE(interaction->spaceHeld());
  }
  model->interactionSuspended = true;
  EXPECT_FALSE(interaction->keyReleased({Qt::Key_Space, {}, false}));  // passes, but clears
  EXPECT_FALSE(interaction->spaceHeld());
  EXPECT_FALSE(press(Qt::Key_Space));
  EXPECT_FALSE(press(Qt::Key_Z, Qt::ControlModifier));
  model->interactionSuspended = false;
  interaction->revealing = true;
  EXPECT_FALSE(press(Qt::Key_E));
  EXPECT_EQ(model->tool(), CutoutEditorTool::move);
}

TEST_F(Keys, WheelZoomsOnlyOverTheCanvas) {
  make();
  EXPECT_FALSE(interaction->wheel(0, 120));  // not hovering
  interaction->hoverMoved({10, 10});
  struct Case {
    double pixel, angle, factor;
  };
  for (const Case c : {Case{0, 120, 1.04}, {0, -120, 0.96}, {10, 0, 1.04}, {10, 120, 1.04}, {-10, 0, 0.96}}) {
    model->setZoom(2);
    EXPECT_TRUE(interaction->wheel(c.pixel, c.angle));
    EXPECT_NEAR(model->zoomFactor(), 2 * c.factor, 1e-12) << c.pixel << " " << c.angle;
  }
  EXPECT_FALSE(interaction->wheel(0, 0));  // a horizontal scroll
  EXPECT_TRUE(interaction->wheel(-250, 0));
  EXPECT_EQ(model->zoomFactor(), 0.25);
  interaction->hoverEnded();
  EXPECT_FALSE(interaction->wheel(0, 120));
}

}  // namespace
}  // namespace kelvane::cutout
