// The state of one cut-out editing session: the original's pixels, the subject's 8-bit mask, the
// tool settings, the view's zoom, the layers and the undo history. The canvas and the panel
// observe it through its signals (one per property they show, then changed()) and edit it only
// through its operations. Main thread only.
//
// Coordinates: mask pixels are the original's grid; canvas pixels are the output picture, where a
// layer's pixel (x, y) lies at offset + scale * (x, y). Every point the canvas passes in is in
// canvas pixels. Buffers are packed: origBuf 4 bytes a pixel (premultiplied RGBA), mask 1 byte.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QSizeF>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "background_history.h"
#include "editor_background.h"
#include "editor_types.h"

namespace kelvane::cutout {

// Monotonic time in seconds, for the composition throttle.
using SecondsClock = std::function<double()>;
SecondsClock monotonicSeconds();

class CutoutEditorModel : public QObject {
  Q_OBJECT

 public:
  // One undoable state. Pictures are shared; the mask is kept LZ4-compressed when that works.
  // An image layer as it was; its picture is shared.
  using LayerSnap = CutoutImageLayer;
  // Compressed masks are cut into blocks of kSnapshotBlock bytes (the last one shorter), each
  // compressed on its own so that blocks pack and unpack in parallel.
  static constexpr size_t kSnapshotBlock = 64 * 1024;
  struct Snapshot {
    // The blocks one after another when compressed (blockSizes: the length of each), else the raw mask.
    std::vector<char> maskData;
    std::vector<uint32_t> blockSizes;
    bool compressed = false;
    int width = 0;
    int height = 0;
    int canvasWidth = 0;
    int canvasHeight = 0;
    double feather = 0;
    Picture original;
    CutoutLayerTransform subjectTransform;
    bool subjectVisible = true;
    std::vector<LayerSnap> layers;
    CutoutActiveLayer active;
  };

  static constexpr size_t kUndoLimit = 20;
  static constexpr double kComposeInterval = 1.0 / 30.0;

  // None when the original has no pixels (silently) or its pixels cannot be read (logged).
  // The background history is kept in `history` (none: an empty one that keeps nothing).
  static std::unique_ptr<CutoutEditorModel> create(const Picture& original, const QImage& subject,
                                                   SecondsClock clock = monotonicSeconds(),
                                                   std::shared_ptr<const CutoutBackgroundHistoryStore> history = {});

  // The picture drawn at width x height as packed premultiplied RGBA; none when it cannot be.
  static std::optional<std::vector<uint8_t>> extractRGBA(const QImage& picture, int width, int height);
  // Only its alpha bytes.
  static std::optional<std::vector<uint8_t>> extractAlpha(const QImage& picture, int width, int height);

  // --- State
  const Picture& original() const { return original_; }
  const Picture& subjectImage() const { return subjectImage_; }
  int width() const { return width_; }
  int height() const { return height_; }
  int canvasWidth() const { return canvasWidth_; }
  int canvasHeight() const { return canvasHeight_; }
  const std::vector<uint8_t>& mask() const { return mask_; }
  const std::vector<uint8_t>& origBuf() const { return origBuf_; }
  bool subjectVisible() const { return subjectVisible_; }
  void setSubjectVisible(bool visible);
  const CutoutLayerTransform& subjectTransform() const { return subjectTransform_; }
  const std::vector<CutoutImageLayer>& imageLayers() const { return imageLayers_; }
  const CutoutActiveLayer& activeLayer() const { return activeLayer_; }
  void setActiveLayer(const CutoutActiveLayer& layer);

  CutoutEditorTool tool() const { return tool_; }
  void selectTool(CutoutEditorTool tool);
  double brushSize() const { return brushSize_; }
  void setBrushSize(double size);
  double brushHardness() const { return brushHardness_; }
  void setBrushHardness(double hardness);
  double feather() const { return feather_; }

  const std::optional<CutoutEditorSelection>& selection() const { return selection_; }
  // Replaces the selection as it stands (path and coverage).
  void setSelection(std::optional<CutoutEditorSelection> selection);
  const std::vector<CutoutPenAnchor>& penAnchors() const { return penAnchors_; }
  void setPenAnchors(std::vector<CutoutPenAnchor> anchors);
  const std::optional<QRectF>& cropDraft() const { return cropDraft_; }
  void setCropDraft(std::optional<QRectF> draft);

  bool interactionSuspended = false;
  bool revealPlayed = false;

  // --- Composition: subjectImage from origBuf and the (feathered) mask.
  void composeSubject();
  // The mask the subject is composed from; the stored mask itself while feather is off.
  std::vector<uint8_t> featheredMask() const;
  // The rows (first, last) in which the subject picture last announced differs from the one
  // before it; none when it may differ anywhere. Views that keep copies of the picture update
  // only these rows.
  const std::optional<std::pair<int, int>>& lastComposedRows() const { return lastComposedRows_; }

  // --- Viewport
  double zoomFactor() const { return zoomFactor_; }
  QSizeF panOffset() const { return panOffset_; }
  void setPanOffset(QSizeF pan);
  double fitScale() const { return fitScale_; }
  void setZoom(double zoom);
  void setViewportSize(QSizeF size);
  void refitScale();
  int zoomPercent() const;

  // --- Layers under the move tool
  uint8_t maskValue(double x, double y) const;
  std::optional<QRectF> layerFrame(const CutoutActiveLayer& layer) const;
  CutoutLayerTransform activeTransform() const;
  QSizeF activeLayerPixelSize() const;
  std::optional<CutoutActiveLayer> hitTestLayer(QPointF canvasPoint) const;
  void setActiveTransform(QPointF offset, double scale);

  // --- Brush (canvas points; paintSegment and stampDab take mask pixels)
  void beginStroke(QPointF canvasPoint);
  void continueStroke(QPointF canvasPoint);
  void endStroke();
  void paintSegment(QPointF from, QPointF to);
  void stampDab(QPointF centre, bool restore);
  bool strokeActive() const { return strokeActive_; }
  double strokeRadius() const { return strokeRadius_; }

  // --- Selections (canvas points and rectangles; rasterizeSelection takes a mask-pixel path)
  double wandTolerance() const { return wandTolerance_; }
  void setWandTolerance(double tolerance);
  bool wandContiguous() const { return wandContiguous_; }
  void setWandContiguous(bool contiguous);
  void selectRect(const QRectF& rect);
  void selectLasso(const std::vector<QPointF>& points);
  void wandSelect(QPointF canvasPoint, CutoutWandMode mode);
  void commitPenPath();
  void setLastPenAnchorHandle(QPointF handle);
  static QPainterPath penPath(const std::vector<CutoutPenAnchor>& anchors, bool closed);
  void rasterizeSelection(const QPainterPath& path);
  void setSelectionMask(std::vector<uint8_t> mask);
  // The boundaries of the pixels at 128 or more, holes included, along pixel edges.
  static QPainterPath outlinePath(const std::vector<uint8_t>& mask, int width, int height);
  void deleteSelection();
  void restoreSelection();
  void invertSelection();
  void clearSelection();

  // --- Feather
  void setFeather(double feather);
  // A feather slider drag begins (true) or ends (false): the drag is one undo step.
  void featherEditingChanged(bool editing);

  // --- Backgrounds (never undo steps)
  const CutoutEditorBackground& background() const { return background_; }
  void setBackground(CutoutEditorBackground background);
  const std::optional<QUuid>& currentBackgroundEntryID() const { return currentBackgroundEntryID_; }
  const std::vector<CutoutBackgroundEntry>& backgroundHistory() const { return backgroundHistory_; }
  // Thumbnails of history entries, longest side 128 pixels; entries without one are missing.
  const QHash<QUuid, Picture>& backgroundThumbs() const { return backgroundThumbs_; }
  // Copies the picture at `path` into the history and applies it; false (logged) when the copy
  // fails, the background unchanged.
  bool addBackgroundPicture(const QString& path);
  // Moves the entry to the front and, once its picture is decoded, makes it the background. Only
  // the latest call takes effect; a picture that does not decode is logged and changes nothing.
  void applyBackgroundEntry(const CutoutBackgroundEntry& entry);
  // Removes the entry and its picture; the background stays as it is.
  void removeBackgroundEntry(const QUuid& id);
  // Starts decoding every missing thumbnail off the GUI thread.
  void loadBackgroundThumbs();
  void pruneBackgroundThumbs();
  void storeBackgroundThumb(const Picture& thumb, const QUuid& id);

  // --- Image layers
  // Decodes the files on the thread pool, one after another, and adds those that decode in one
  // undo step; files that do not decode (or exceed the decoder's pixel cap) are skipped. Nothing
  // arrives once the model is gone. `finished` (optional) runs on the main thread afterwards.
  void addImageLayers(const QStringList& paths, std::function<void()> finished = {});
  // Appends a layer fitted into 60 % of the canvas, cascaded, and makes it active. No undo step.
  void addImageLayer(const Picture& image);
  void deleteLayer(const QUuid& id);
  void moveLayer(const QUuid& id, bool up);
  void setLayerVisible(const QUuid& id, bool visible);
  const CutoutImageLayer* activeImageLayer() const;
  void setActiveLayerOpacity(double opacity);
  // An opacity slider drag begins (true) or ends (false): the drag is one undo step.
  void opacityEditingChanged(bool editing);

  // --- Crop
  void applyCrop();

  // --- Undo
  Snapshot makeSnapshot() const;
  void pushUndo();
  void undo();
  void redo();
  void restore(const Snapshot& snapshot);
  bool canUndo() const { return canUndo_; }
  bool canRedo() const { return canRedo_; }
  const std::vector<Snapshot>& undoStack() const { return undoStack_; }
  const std::vector<Snapshot>& redoStack() const { return redoStack_; }

 signals:
  // Sent whenever an operation may have changed what the views show, after the signals below.
  void changed();
  // One signal per property the views show, sent once an operation has actually changed it (a
  // value set again unchanged sends nothing). subjectImageChanged also follows a composition that
  // rewrote the picture in place.
  void originalChanged();
  void subjectImageChanged();
  void subjectVisibleChanged();
  void backgroundChanged();
  void toolChanged();
  void brushSizeChanged();
  void brushHardnessChanged();
  void wandToleranceChanged();
  void wandContiguousChanged();
  void featherChanged();
  void selectionChanged();
  void penAnchorsChanged();
  void cropDraftChanged();
  void canUndoChanged();
  void canRedoChanged();
  void zoomFactorChanged();
  void panOffsetChanged();
  void fitScaleChanged();
  void subjectTransformChanged();
  void imageLayersChanged();
  void activeLayerChanged();
  void canvasWidthChanged();
  void canvasHeightChanged();
  // The history list, its thumbnails or the current entry changed.
  void backgroundHistoryChanged();

 protected:
  CutoutEditorModel(Picture original, std::vector<uint8_t> origBuf, std::vector<uint8_t> mask, SecondsClock clock);

 private:
  // What the views were last told, to find which properties an operation changed. Pictures and
  // the selection are told apart by revision: a picture rewritten in place is still a change.
  struct Published {
    Picture original;
    uint64_t subjectRevision = 0;
    bool subjectVisible = true;
    uint64_t backgroundRevision = 0;
    CutoutEditorTool tool = CutoutEditorTool::move;
    double brushSize = 0;
    double brushHardness = 0;
    double wandTolerance = 0;
    bool wandContiguous = true;
    double feather = 0;
    uint64_t selectionRevision = 0;
    std::vector<CutoutPenAnchor> penAnchors;
    std::optional<QRectF> cropDraft;
    bool canUndo = false;
    bool canRedo = false;
    double zoomFactor = 1;
    QSizeF panOffset;
    double fitScale = 1;
    CutoutLayerTransform subjectTransform;
    std::vector<CutoutImageLayer> imageLayers;
    CutoutActiveLayer activeLayer;
    int canvasWidth = 0;
    int canvasHeight = 0;
  };
  Published published() const;
  // Sends the signals of the properties that changed since the last call, then changed().
  void announce();

  bool buffersValid() const;
  QPointF toMaskPixels(QPointF canvasPoint) const;
  // A canvas path in mask pixels.
  QPainterPath toMaskPixels(const QPainterPath& canvasPath) const;
  void throttledCompose();
  // The subject picture no longer follows from the state by rows alone: compose it whole.
  void invalidateSubject();
  void markRowsStale(int first, int last);
  // The spare subject picture when no view holds it and it has the mask's size, else none.
  std::shared_ptr<QImage> takeSparePicture();
  // Rows [first, last] of `picture` composed from origBuf and `mask`, over the thread pool.
  void composeRowsInto(QImage& picture, const std::vector<uint8_t>& mask, int first, int last) const;
  CutoutImageLayer* findLayer(const QUuid& id);
  void appendUndo(Snapshot snapshot);
  // Moves the newest step of `from` to the state, the current state onto `to`.
  void stepHistory(std::vector<Snapshot>& from, std::vector<Snapshot>& to);
  void syncUndoFlags();
  // A buffer of width x height bytes, its contents undefined: a spare one when there is one, so
  // that edits of large pictures do not fault in fresh memory each time.
  std::vector<uint8_t> takeBuffer();
  // Keeps a buffer of width x height bytes for takeBuffer (a couple at most).
  void recycle(std::vector<uint8_t>&& buffer);
  // The feathered mask into `out` (width x height bytes), `scratch` of the same size for the blur.
  void featherInto(std::vector<uint8_t>& out, std::vector<uint8_t>& scratch) const;

  Published published_;
  uint64_t subjectRevision_ = 0;
  uint64_t backgroundRevision_ = 0;
  uint64_t selectionRevision_ = 0;
  Picture original_;
  Picture subjectImage_;
  // subjectImage_ is the sharp composition of the state except for the rows in staleRows_.
  bool subjectInSync_ = false;
  std::optional<std::pair<int, int>> staleRows_;
  std::optional<std::pair<int, int>> lastComposedRows_;
  // The subject picture before the current one, to be written again once no view holds it, so
  // that large pictures are not allocated afresh on every composition. Unless spareUnrelated_,
  // it equals the current picture except in the rows spareDiffers_.
  Picture spareSubject_;
  bool spareUnrelated_ = true;
  std::optional<std::pair<int, int>> spareDiffers_;
  bool subjectVisible_ = true;
  CutoutEditorTool tool_ = CutoutEditorTool::move;
  double brushSize_ = 60;
  double brushHardness_ = 0.8;
  double feather_ = 0;
  double wandTolerance_ = 30;
  bool wandContiguous_ = true;
  std::optional<Snapshot> pendingFeatherSnapshot_;
  std::optional<std::pair<Snapshot, double>> pendingOpacitySnapshot_;
  CutoutEditorBackground background_;
  std::optional<QUuid> currentBackgroundEntryID_;
  std::vector<CutoutBackgroundEntry> backgroundHistory_;
  std::shared_ptr<const CutoutBackgroundHistoryStore> history_;
  QHash<QUuid, Picture> backgroundThumbs_;
  QSet<QUuid> thumbsLoading_;
  uint64_t backgroundApplySerial_ = 0;
  int layerOrdinalSeq_ = 0;
  std::optional<CutoutEditorSelection> selection_;
  std::vector<CutoutPenAnchor> penAnchors_;
  std::optional<QRectF> cropDraft_;
  bool canUndo_ = false;
  bool canRedo_ = false;
  double zoomFactor_ = 1;
  QSizeF panOffset_{0, 0};
  double fitScale_ = 1;
  CutoutLayerTransform subjectTransform_;
  std::vector<CutoutImageLayer> imageLayers_;
  CutoutActiveLayer activeLayer_;
  int canvasWidth_ = 0;
  int canvasHeight_ = 0;
  int width_ = 0;
  int height_ = 0;
  std::vector<uint8_t> mask_;
  std::vector<uint8_t> origBuf_;
  std::vector<std::vector<uint8_t>> spareBuffers_;
  std::vector<Snapshot> undoStack_;
  std::vector<Snapshot> redoStack_;
  bool strokeActive_ = false;
  std::optional<QPointF> strokeLastPoint_;
  double strokeRadius_ = 30;
  double lastStrokeComposeAt_ = 0;
  QSizeF lastViewportSize_{0, 0};
  SecondsClock clock_;
};

}  // namespace kelvane::cutout
