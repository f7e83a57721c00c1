// The canvas under the pointer: which presses it takes, drafts of every drawing tool, moving texts
// and callouts past the 3-point threshold, and the number tool's callouts, delete button, double
// click and hover.
#include "canvas_fixture.h"
#include "number_callouts.h"

namespace kelvane {
namespace {

const bool kApplication = test::addApplicationEnvironment<QApplication>("kelvane-canvas-test");

using test::CanvasTest;

TEST_F(CanvasTest, PressesItDoesNotTakeReachTheOverlayBeneath) {
  struct Case {
    const char* name;
    std::optional<KVAnnoTool> tool;
    QPointF at;
    bool taken;
  };
  const Case cases[] = {
      {"no tool", std::nullopt, {300, 200}, false},
      {"inside with a tool", KVAnnoTool::rect, {300, 200}, true},
      {"corner handle within reach", KVAnnoTool::rect, {108, 88}, false},
      {"edge handle within reach", KVAnnoTool::rect, {350, 90}, false},
      {"outside the selection", KVAnnoTool::rect, {50, 50}, false},
      {"inside, just past a handle's reach", KVAnnoTool::rect, {115, 95}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    useTool(c.tool);
    EXPECT_EQ(annotationCanvasTakesPress(model_.get(), c.at), c.taken);
    const int before = host_->presses;
    click(c.at);
    EXPECT_EQ(host_->presses - before, c.taken ? 0 : 1);
    model_->setItems({});
  }
  // While framing nothing is taken, even with a tool.
  useTool(KVAnnoTool::rect);
  model_->setSubState(KVOverlayModel::SubState::framing);
  EXPECT_FALSE(annotationCanvasTakesPress(model_.get(), {300, 200}));
}

TEST_F(CanvasTest, DraftsFollowTheDragAndLandInTheModelOnRelease) {
  useTool(KVAnnoTool::rect);
  // Dragged up and to the left: the origin is the top-left corner, the size positive.
  press({400, 300});
  moveTo({350, 260});
  moveTo({300, 200});
  ASSERT_TRUE(canvas_->draft());
  EXPECT_EQ(canvas_->draft()->rect, QRectF(300, 200, 100, 100));
  release({300, 200});
  EXPECT_FALSE(canvas_->draft());
  ASSERT_EQ(model_->items().size(), 1u);
  EXPECT_EQ(model_->items()[0].rect, QRectF(300, 200, 100, 100));
  EXPECT_EQ(model_->items()[0].colorHex, model_->colorHex());
  EXPECT_EQ(model_->items()[0].lineWidth, model_->shapeLineWidth());

  // The pen keeps every point, however close.
  useTool(KVAnnoTool::pen);
  press({200, 200});
  for (const QPointF at : {QPointF(200.2, 200), QPointF(200.4, 200.1), QPointF(200.4, 200.1), QPointF(202, 201)})
    dragStep(at);
  ASSERT_TRUE(canvas_->draft());
  EXPECT_EQ(canvas_->draft()->points.size(), 5u);
  release({202, 201});

  // The mosaic brush skips points under 1 point from the last one (the same point again here).
  useTool(KVAnnoTool::mosaic);
  press({200, 250});
  for (const QPointF at : {QPointF(200.5, 250), QPointF(201, 250), QPointF(201.9, 250), QPointF(210, 260)})
    dragStep(at);
  ASSERT_TRUE(canvas_->draft());
  EXPECT_EQ(canvas_->draft()->points, (std::vector<QPointF>{{200, 250}, {201, 250}, {210, 260}}));
  EXPECT_EQ(canvas_->draft()->lineWidth, model_->mosaicBrush());
  release({210, 260});

  // Shift at the press: a rectangle for the whole drag, Shift let go or not.
  press({300, 150}, Qt::ShiftModifier);
  moveTo({340, 190});
  ASSERT_TRUE(canvas_->draft());
  EXPECT_TRUE(canvas_->draft()->points.empty());
  EXPECT_EQ(canvas_->draft()->rect, QRectF(300, 150, 40, 40));
  release({340, 190});
  EXPECT_EQ(model_->items().back().tool, KVAnnoTool::mosaic);
  EXPECT_TRUE(model_->items().back().points.empty());

  // An arrow follows its end; a highlight takes the model's corner radius.
  useTool(KVAnnoTool::arrow);
  drag({150, 150}, {250, 180});
  EXPECT_EQ(model_->items().back().start, QPointF(150, 150));
  EXPECT_EQ(model_->items().back().end, QPointF(250, 180));
  useTool(KVAnnoTool::highlight);
  drag({150, 300}, {250, 350});
  EXPECT_EQ(model_->items().back().cornerRadius, model_->spotlightCorner());
  // Too small to keep: dropped by the model without a snapshot.
  const std::size_t snapshots = model_->undoStack().size();
  drag({150, 300}, {152, 301});
  EXPECT_EQ(model_->undoStack().size(), snapshots);
}

TEST_F(CanvasTest, AGrabBecomesAMoveOnlyPastThreePoints) {
  model_->setItems({textItem({200, 150}, QStringLiteral("Move me"))});
  const QUuid id = model_->items()[0].id;
  useTool(KVAnnoTool::text);

  // Within the threshold: no move, no snapshot; the click opens the text.
  press({210, 160});
  moveTo({212, 162});
  release({212, 162});
  EXPECT_EQ(model_->items()[0].position, QPointF(200, 150));
  EXPECT_TRUE(model_->undoStack().empty());
  ASSERT_TRUE(canvas_->textEditor());
  EXPECT_EQ(canvas_->editingTextID(), id);
  // A click on empty space only commits it, unchanged: no snapshot, no new text.
  click({400, 300});
  EXPECT_FALSE(canvas_->textEditor());
  EXPECT_TRUE(model_->undoStack().empty());
  EXPECT_EQ(model_->items().size(), 1u);
  // A longer drag moves it with one snapshot.
  press({210, 160});
  moveTo({230, 170});
  moveTo({250, 190});
  release({250, 190});
  EXPECT_EQ(model_->items()[0].position, QPointF(240, 180));
  EXPECT_EQ(model_->undoStack().size(), 1u);
  settle();
  EXPECT_FALSE(canvas_->textEditor());
}

TEST_F(CanvasTest, TheNumberToolAddsDeletesOpensAndDragsCallouts) {
  useTool(KVAnnoTool::number);
  // A click near the selection's corner: the badge stays whole inside it.
  click({112, 95});
  ASSERT_EQ(model_->items().size(), 1u);
  const KVAnnoItem first = model_->items()[0];
  EXPECT_EQ(first.number, 1);
  EXPECT_EQ(first.position, QPointF(100, 82));
  ASSERT_TRUE(canvas_->noteEditor());
  EXPECT_TRUE(canvas_->noteEditor()->textView->hasFocus());
  // A click on empty space only commits the open note; the next one adds number 2 centred on it.
  click({400, 300});
  EXPECT_FALSE(canvas_->noteEditor());
  EXPECT_EQ(model_->items().size(), 1u);
  click({400, 300});
  ASSERT_EQ(model_->items().size(), 2u);
  EXPECT_EQ(model_->items()[1].number, 2);
  EXPECT_EQ(model_->items()[1].position, QPointF(387, 287));
  click({300, 300});  // commits
  settle();

  // Hovering a badge shows its delete button; a click there removes it and adds nothing.
  moveTo({400, 300});
  EXPECT_EQ(canvas_->hoverNumberID(), model_->items()[1].id);
  const QRectF del = calloutDeleteButtonRect(model_->items()[1]);
  moveTo(del.center());
  click(del.center());
  ASSERT_EQ(model_->items().size(), 1u);
  EXPECT_FALSE(canvas_->noteEditor());

  // A double click on the badge opens the number editor.
  doubleClick({113, 95});
  settle();
  ASSERT_TRUE(canvas_->badgeEditor());
  EXPECT_EQ(canvas_->editingBadgeID(), first.id);
  click({300, 300});
  settle();

  // A badge carries its card along; a card drag moves only the card, kept inside the selection.
  std::vector<KVAnnoItem> items = model_->items();
  items[0].note = QStringLiteral("Card");
  items[0].noteOffset = QPointF(30, -10);
  model_->setItems(items);
  drag({113, 95}, {213, 193});
  KVAnnoItem moved = model_->items()[0];
  EXPECT_EQ(moved.position, QPointF(200, 180));
  EXPECT_EQ(moved.noteOffset, QPointF(30, -10));
  const QRectF card = *noteCardRect(moved);
  drag(card.center(), card.center() + QPointF(400, 0));
  moved = model_->items()[0];
  EXPECT_EQ(moved.position, QPointF(200, 180));
  EXPECT_DOUBLE_EQ(noteCardRect(moved)->right(), kSelection.right());
  EXPECT_EQ(model_->undoStack().size(), 5u);  // two adds, one delete, two moves
  settle();
  EXPECT_FALSE(canvas_->noteEditor());
}

TEST_F(CanvasTest, HoverAndCursorsFollowTheToolAndTheRegion) {
  model_->setItems({callout({300, 200}, 1), textItem({150, 300}, QStringLiteral("Text"))});
  useTool(KVAnnoTool::rect);
  moveTo({310, 210});
  EXPECT_FALSE(canvas_->hoverNumberID());
  EXPECT_EQ(canvas_->cursor().shape(), Qt::CrossCursor);
  useTool(KVAnnoTool::number);
  moveTo({311, 211});
  EXPECT_EQ(canvas_->hoverNumberID(), model_->items()[0].id);
  EXPECT_EQ(canvas_->cursor().shape(), Qt::OpenHandCursor);
  moveTo({50, 50});
  EXPECT_FALSE(canvas_->hoverNumberID());
  // Outside the selection and over a handle the overlay's own cursor shows.
  EXPECT_FALSE(canvas_->testAttribute(Qt::WA_SetCursor));
  moveTo({100, 80});
  EXPECT_FALSE(canvas_->testAttribute(Qt::WA_SetCursor));

  useTool(KVAnnoTool::text);
  moveTo({155, 305});
  EXPECT_EQ(canvas_->cursor().shape(), Qt::OpenHandCursor);
  moveTo({400, 250});
  EXPECT_EQ(canvas_->cursor().shape(), Qt::IBeamCursor);
  useTool(KVAnnoTool::mosaic);
  EXPECT_EQ(canvas_->cursorAt({400, 250}, Qt::NoModifier)->shape(), Qt::BitmapCursor);
  EXPECT_EQ(canvas_->cursorAt({400, 250}, Qt::ShiftModifier)->shape(), Qt::CrossCursor);
  useTool(std::nullopt);
  EXPECT_FALSE(canvas_->cursorAt({400, 250}, Qt::NoModifier));
}

}  // namespace
}  // namespace kelvane
