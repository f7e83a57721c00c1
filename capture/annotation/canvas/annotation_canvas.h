// The annotation canvas: a transparent child of a capture overlay, covering the whole display,
// that turns the pointer into annotation items of the overlay's model while it annotates. It keeps
// the item being dragged as a draft and hands it to the model on release, moves text items and
// number callouts, places new texts and callouts, deletes a callout through the small button on
// the hovered one, and hosts the three inline editors (text, callout note, callout number). It
// draws the model's items live over the frozen capture, clipped to the selection, in the
// renderer's own drawing, so the screen shows what a copy will hold.
//
// Presses it does not take (no tool, a selection handle within reach, outside the selection) go
// on to the overlay beneath. Coordinates are the overlay's points, top-left origin. It holds its
// model weakly; every callback it hands out holds it weakly. Main thread only.
#pragma once

#include <QCursor>
#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <optional>

#include "anno_model.h"
#include "inline_editors.h"

namespace kelvane {

class KVOverlayModel;
class KVOverlayWindow;

// Whether a press at `point` belongs to the canvas: only while the model annotates with a tool,
// inside the selection and out of reach of its handles.
bool annotationCanvasTakesPress(const KVOverlayModel* model, QPointF point);

// Where drawing `item` can leave paint: its outline widened for strokes, arrow heads, text
// shadows, callout tails and mosaic cells. None for a highlight, whose dimming reaches everywhere.
std::optional<QRectF> annotationItemReach(const KVAnnoItem& item);

// The item every canvas tool starts from: no geometry, text 22 points with a light halo and a
// bounded wrap width, mosaic cells of 12 points.
KVAnnoItem newCanvasItem(KVAnnoTool tool);
// The widest a text may wrap: new texts get it, and every width is kept within it.
inline constexpr double kMaxTextWrapWidth = 1e6;

// The text width limit for a text starting at x, at font size fs, with the area's right edge at
// `limit`: max(4 fs, min(24 fs, limit - x - 8)).
double textMaxWidth(double fontSize, double x, double limit);

class AnnotationCanvas : public QWidget {
  Q_OBJECT

 public:
  enum class NumberPart { marker, card };

  explicit AnnotationCanvas(QWidget* parent);
  ~AnnotationCanvas() override;

  // Binds the model (weakly): installs the model's flushing of pending edits and follows its
  // changes. Once.
  void bind(KVOverlayModel* model);
  // Copies the tool, style and selection from the model; a changed tool closes the editors one
  // event-loop turn later, an unchanged one restyles the open text and note.
  void syncFromModel();

  // --- What the drawing and the tests read.
  const std::optional<KVAnnoItem>& draft() const { return draft_; }
  TextAnnotationEditor* textEditor() const { return textEditBox_; }
  NumberNoteEditor* noteEditor() const { return noteEditor_; }
  NumberBadgeEditor* badgeEditor() const { return badgeEditor_; }
  const std::optional<QUuid>& editingTextID() const { return editingTextID_; }
  const std::optional<QUuid>& editingNoteID() const { return editingNoteID_; }
  const std::optional<QUuid>& editingBadgeID() const { return editingBadgeID_; }
  const std::optional<QUuid>& hoverNumberID() const { return hoverNumberID_; }
  const std::optional<QUuid>& movingItemID() const { return movingItemID_; }
  QRectF liveNoteCard() const { return liveNoteCard_; }
  const QString& liveNoteColor() const { return liveNoteColor_; }
  bool isNotBeingEdited(const KVAnnoItem& item) const;

  // The cursor for a point, by region; none leaves the overlay's own cursor showing.
  std::optional<QCursor> cursorAt(QPointF point, Qt::KeyboardModifiers modifiers) const;
  void updateHover(QPointF point);
  void setHoverNumberID(const std::optional<QUuid>& id);

  // --- Editing (annotation_canvas_editing.cpp).
  void beginNewText(QPointF point);
  void beginEditingText(const QUuid& id);
  void finishTextEditing(bool commit);
  void syncTextEditorStyle();
  void beginNoteEditing(const QUuid& id, bool focus);
  void layoutNoteEditor();
  void handleNoteCardDrag(NumberNoteEditor::DragPhase phase, QPointF canvasPoint);
  void finishNoteEditing(bool commit);
  void syncNoteEditorColor();
  void beginBadgeEditing(const QUuid& id);
  void finishBadgeEditing(bool commit);
  void endBadgeEditing(std::optional<int> number);
  void commitAllEditors();
  void endAllEditing();

  // Gives every new capture overlay its canvas.
  static void install();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The selection, else the canvas's bounds.
  QRectF boundingArea() const;
  QPointF clampBadgeOrigin(QPointF origin) const;
  struct CalloutHit {
    std::size_t index;
    NumberPart part;
  };
  std::optional<CalloutHit> calloutHitTest(QPointF point) const;
  void pressWithTool(QPointF point, QMouseEvent* event, bool editorClosingClick);
  void dragGrabbed(QPointF point);
  void dragCallout(const KVAnnoItem& item, QPointF point);
  void updateCursor();
  void beginTextEditing(const QString& text, const QString& colorHex, int textShadow, QPointF anchor, double maxWidth,
                        double fontSize);
  // Hides an editor for good: no late commit, and gone after this event.
  void retireEditor(QWidget* editor, TextAnnotationTextView* view);
  void paintPlaceholder(QPainter& painter, const KVAnnoItem& item) const;
  // The stored items as drawn (all but those an editor holds), kept until they change, so that a
  // drag starts without drawing them again.
  const QImage& settledLayer(const std::vector<KVAnnoItem>& items);
  void invalidateSettled() { settledValid_ = false; }
  // Whether a repaint shows the stored items through the settled layer.
  bool paintsThroughSettled() const;
  // Whether a repaint may lay the draft over the settled layer: its place in the drawing order is
  // last either way, except for a highlight or a mosaic among highlights.
  bool draftOverSettled() const;
  // Marks the area a draft step changes; the whole canvas where the step changes more.
  void updateDraftArea(const KVAnnoItem& before);

  QPointer<KVOverlayModel> model_;
  bool bound_ = false;
  std::optional<KVAnnoTool> tool_;
  QString colorHex_ = QStringLiteral("#F1483C");
  double lineWidth_ = 5;
  double fontSize_ = 22;
  int textShadow_ = 1;
  double mosaicBrush_ = 30;
  double mosaicBlock_ = 12;
  std::optional<QRectF> selection_;
  std::optional<KVAnnoItem> draft_;
  QPointF dragOrigin_;
  QPointer<TextAnnotationEditor> textEditBox_;
  std::optional<QUuid> editingTextID_;
  const QSizeF textInset_{6, 4};
  std::optional<QUuid> movingItemID_;
  QPointF moveGrabOffset_;
  bool movePushedUndo_ = false;
  QPointF moveStartPoint_;
  static constexpr double kMoveThreshold = 3;
  NumberPart numberGrab_ = NumberPart::marker;
  std::optional<QRectF> dragBaseCard_;
  QPointF dragBaseCenter_;
  std::optional<QUuid> hoverNumberID_;
  QPointer<NumberNoteEditor> noteEditor_;
  std::optional<QUuid> editingNoteID_;
  QRectF noteBaseCard_;
  QRectF liveNoteCard_;
  QString liveNoteColor_ = QStringLiteral("#F1483C");
  QPointF noteDragGrab_;
  QPointer<NumberBadgeEditor> badgeEditor_;
  std::optional<QUuid> editingBadgeID_;
  // The press went on to the overlay beneath; so do its moves and release.
  bool passedThrough_ = false;
  // The press being handled is the second of a double click.
  bool doubleClick_ = false;
  std::optional<QPointF> pointer_;
  QImage settled_;
  bool settledValid_ = false;
  // The items the settled layer holds, in order.
  std::vector<QUuid> settledIDs_;
  // A drag step or a finished draft is changing the items: the canvas marks what to repaint itself.
  bool changingItems_ = false;
};

}  // namespace kelvane
