/*
 * Holds the state of one display's capture overlay, from framing an area to annotating it, and
 * tells the interface through signals and the session through callbacks. Setters store a value,
 * emit its signal, then close whatever cannot be open beside it, so a tool, colour picking and the
 * watermark, QR and beautify panels exclude one another. Changes to items or watermark are
 * preceded by a snapshot for undo. Mosaic grids and QR codes are computed on worker threads from a
 * copy of the image, and the results are accepted on the main thread if the model and image are
 * still the same.
 */
#include "overlay_model.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

#include "number_callouts.h"
#include "text_units.h"

namespace kelvane {

namespace {

constexpr qsizetype kWatermarkTextLimit = 30;

// The first `limit` characters (grapheme clusters) of `text`.
QString firstCharacters(const QString& text, qsizetype limit) {
  // The boundaries include both ends, so n characters give n + 1 entries, and bounds[30] is where
  // the 31st character starts.
  const std::vector<qsizetype> bounds = text::graphemeBoundaries(text);
  if (static_cast<qsizetype>(bounds.size()) - 1 <= limit) return text;
  return text.left(bounds[static_cast<std::size_t>(limit)]);
}

// Runs `work` on the shared worker pool and hands its result to `deliver` on the main thread.
template <class Result>
void runInBackground(std::function<Result()> work, std::function<void(Result)> deliver) {
  QObject* mainContext = QCoreApplication::instance();
  (void)QtConcurrent::run(
      QThreadPool::globalInstance(), [work = std::move(work), deliver = std::move(deliver), mainContext]() mutable {
        // The result sits behind a shared pointer so that the queued function can be copied
        // without copying the result, and the value can still be moved out on delivery.
        auto result = std::make_shared<Result>(work());
        QMetaObject::invokeMethod(
            mainContext, [deliver = std::move(deliver), result] { deliver(std::move(*result)); }, Qt::QueuedConnection);
      });
}

}  // namespace

KVOverlayServices KVOverlayServices::live() {
  return {
      .detectQRCodes = [](const QImage& image, QSizeF size) { return KVQRCode::detect(image, size); },
      .buildMosaicGrid = [](const QImage& image, int blockPx) { return KVMosaicGrid::make(image, blockPx); },
      .scheduler = &Scheduler::system(),
      .preferences = [] { return Preferences::standard(); },
  };
}

KVOverlayModel::KVOverlayModel(KVCapturedScreen capturedScreen, int index, int total, KVCaptureMode mode,
                               Purpose purpose, KVOverlayServices services, QObject* parent)
    : QObject(parent),
      captured(std::move(capturedScreen)),
      services_(std::move(services)),
      index_(index),
      total_(total),
      mode_(mode),
      purpose_(purpose) {
  // An unset scheduler or preferences source is replaced here, before the beautify settings are
  // loaded through it. The QR detector and the mosaic builder get no such replacement in this
  // constructor.
  if (!services_.scheduler) services_.scheduler = &Scheduler::system();
  if (!services_.preferences) services_.preferences = [] { return Preferences::standard(); };
  beautify_ = KVBeautify::load(services_.preferences());
}

KVOverlayModel::~KVOverlayModel() = default;

// Wider brushes get coarser blocks: a brush of 20 uses 10 points, 30 uses 12 and 39 or more uses
// 16, which are then turned into pixels for the display's scale. NaN or infinity gives no size.
std::optional<int> KVOverlayModel::mosaicBlockPixelsForBrush(double brush, double scale) {
  if (!std::isfinite(brush)) return std::nullopt;
  const double points = brush < 24 ? 10 : brush < 39 ? 12 : 16;
  return mosaicBlockPixels(points, scale);
}

// Qt gives an image a new cache key when its pixels are modified, so background work compares this
// value to tell whether its result still belongs to the current picture.
qint64 KVOverlayModel::imageSerial() const { return captured.image.cacheKey(); }

// --- Assignments and their observer rules.

void KVOverlayModel::setSubState(SubState value) {
  // The new state is stored and announced before the panels close, so listeners to this signal may
  // still find them open.
  subState_ = value;
  emit subStateChanged();
  if (value == SubState::annotating) return;
  setColorPicking(false);
  closeWatermarkBar();
  closeQRPanel();
  closeBeautifyBar();
}

void KVOverlayModel::setSelection(std::optional<QRectF> value) {
  selection_ = value;
  emit selectionChanged();
  // Moving the selection off the last code leaves the panel with nothing to list, so it closes.
  if (qrPanelOpen_ && qrCodesInSelection().empty()) closeQRPanel();
}

void KVOverlayModel::setHoveredWindowID(std::optional<std::uint32_t> value) {
  hoveredWindowID_ = value;
  emit hoveredWindowIDChanged();
}

// Choosing a tool closes the other modes, while clearing it leaves them alone. That matters
// because those modes clear the tool as they open, and must not be closed by doing so.
void KVOverlayModel::setTool(std::optional<KVAnnoTool> value) {
  const std::optional<KVAnnoTool> old = tool_;
  tool_ = value;
  emit toolChanged();
  if (value == KVAnnoTool::mosaic) prepareMosaicGrid();
  if (value) {
    endColorPicking();
    closeWatermarkBar();
    closeQRPanel();
    closeBeautifyBar();
  }
  // Choosing the same tool again leaves the custom colour panel open.
  if (value != old) setCustomColorPickerOpen(false);
}

void KVOverlayModel::setColorHex(const QString& value) {
  colorHex_ = value;
  emit colorHexChanged();
}

void KVOverlayModel::setShapeLineWidth(double value) {
  shapeLineWidth_ = value;
  emit shapeLineWidthChanged();
}

void KVOverlayModel::setTextFontSize(double value) {
  textFontSize_ = value;
  emit textFontSizeChanged();
}

void KVOverlayModel::setTextShadow(int value) {
  textShadow_ = value;
  emit textShadowChanged();
}

void KVOverlayModel::setMosaicBrush(double value) {
  mosaicBrush_ = value;
  emit mosaicBrushChanged();
  // A new brush width can need another block size, so its grid is started before it is asked for.
  if (tool_ == KVAnnoTool::mosaic) prepareMosaicGrid();
}

void KVOverlayModel::setSpotlightDim(double value) {
  spotlightDim_ = value;
  emit spotlightDimChanged();
}

void KVOverlayModel::setSpotlightCorner(double value) {
  spotlightCorner_ = value;
  emit spotlightCornerChanged();
}

void KVOverlayModel::setTextEditing(bool value) {
  textEditing_ = value;
  emit textEditingChanged();
}

void KVOverlayModel::setCustomColorPickerOpen(bool value) {
  customColorPickerOpen_ = value;
  emit customColorPickerOpenChanged();
}

// Records no history; a caller that wants the change undoable pushes a snapshot first.
void KVOverlayModel::setItems(std::vector<KVAnnoItem> value) {
  items_ = std::move(value);
  emit itemsChanged();
}

void KVOverlayModel::setColorPicking(bool value) {
  colorPicking_ = value;
  emit colorPickingChanged();
  // Switching off stops here, so a tool being chosen, which ends colour picking, is not deselected
  // again below.
  if (!value) return;
  deselectTool();
  closeWatermarkBar();
  closeQRPanel();
  closeBeautifyBar();
}

void KVOverlayModel::setWatermark(std::optional<KVWatermark> value) {
  watermark_ = std::move(value);
  emit watermarkChanged();
}

void KVOverlayModel::setWatermarkPanelOpen(bool value) {
  const bool old = watermarkPanelOpen_;
  watermarkPanelOpen_ = value;
  emit watermarkPanelOpenChanged();
  if (value == old) return;
  // Cleared on opening and on closing, so the watermark edits of each open bar form their own undo
  // step.
  watermarkEditMerged_ = false;
  setCustomColorPickerOpen(false);
  if (!value) return;
  deselectTool();
  endColorPicking();
  closeQRPanel();
  closeBeautifyBar();
}

void KVOverlayModel::setQRCodes(std::vector<KVQRCode> value) {
  qrCodes_ = std::move(value);
  emit qrCodesChanged();
}

void KVOverlayModel::setQRPanelOpen(bool value) {
  const bool old = qrPanelOpen_;
  qrPanelOpen_ = value;
  emit qrPanelOpenChanged();
  // The rest runs just on the change from closed to open; closing, or opening twice, leaves the
  // other modes as they are.
  if (!value || old) return;
  deselectTool();
  endColorPicking();
  closeWatermarkBar();
  closeBeautifyBar();
  setCustomColorPickerOpen(false);
}

void KVOverlayModel::setBeautify(const KVBeautify& value) {
  const KVBeautify old = beautify_;
  beautify_ = value;
  emit beautifyChanged();
  // The signal goes out on every assignment, but preferences are written only when one of these
  // three values differs.
  if (value.radius != old.radius || value.shadow != old.shadow || value.padding != old.padding)
    value.save(services_.preferences());
}

void KVOverlayModel::setBeautifyPanelOpen(bool value) {
  const bool old = beautifyPanelOpen_;
  beautifyPanelOpen_ = value;
  emit beautifyPanelOpenChanged();
  if (!value || old) return;
  deselectTool();
  endColorPicking();
  closeWatermarkBar();
  closeQRPanel();
  setCustomColorPickerOpen(false);
}

void KVOverlayModel::setScrollSession(std::shared_ptr<ScrollCaptureModel> value) {
  scrollSession_ = std::move(value);
  emit scrollSessionChanged();
}

void KVOverlayModel::setScrollGuardVisible(bool value) {
  scrollGuardVisible_ = value;
  emit scrollGuardVisibleChanged();
}

void KVOverlayModel::setTransientNotice(std::optional<QString> value) {
  transientNotice_ = std::move(value);
  emit transientNoticeChanged();
}

// This and the four helpers below call the setter only when there is something to turn off. That
// spares needless signals and keeps the mutual closing from going round in circles.
void KVOverlayModel::deselectTool() {
  if (tool_) setTool(std::nullopt);
}

void KVOverlayModel::endColorPicking() {
  if (colorPicking_) setColorPicking(false);
}

void KVOverlayModel::closeWatermarkBar() {
  if (watermarkPanelOpen_) setWatermarkPanelOpen(false);
}

void KVOverlayModel::closeQRPanel() {
  if (qrPanelOpen_) setQRPanelOpen(false);
}

void KVOverlayModel::closeBeautifyBar() {
  if (beautifyPanelOpen_) setBeautifyPanelOpen(false);
}

// --- Framing.

void KVOverlayModel::setMode(KVCaptureMode value) {
  // A refused change returns before the signal and the callback, so neither reports a mode that
  // was not taken. The mode is fixed once framing is over.
  if (value == mode_ || subState_ != SubState::framing) return;
  if (value == KVCaptureMode::window && !windowModeAvailable) return;
  mode_ = value;
  emit modeChanged();
  if (onModeChange) onModeChange(value);
}

void KVOverlayModel::setPurpose(Purpose value) {
  if (value == purpose_ || subState_ != SubState::framing) return;
  if (value == Purpose::record && !recordingAvailable) return;
  purpose_ = value;
  emit purposeChanged();
  if (onPurposeChange) onPurposeChange(value);
}

// Without a rectangle the present selection is confirmed. A direct action runs at once and skips
// annotating, and with it the QR scan.
void KVOverlayModel::confirmSelection(std::optional<QRectF> rect) {
  if (rect) setSelection(rect);
  // Written as a negated test so that a NaN width or height is refused as well.
  if (!selection_ || !(selection_->width() >= 1) || !(selection_->height() >= 1)) return;
  if (directAction) {
    if (onAction) onAction(*directAction);
    return;
  }
  setSubState(SubState::annotating);
  if (onEnterAnnotate) onEnterAnnotate();
  scanQRCodesOnce();
}

void KVOverlayModel::confirmFraming() {
  if (delaySeconds <= 0) return confirmSelection();
  // A delayed capture needs at least 6 by 6 points, where an immediate one needs 1 by 1: a 4 by 4
  // selection does nothing with a countdown but is accepted without one.
  if (selection_ && selection_->width() >= 6 && selection_->height() >= 6 && onDelayedConfirm)
    onDelayedConfirm(*selection_);
}

// The mode decides which target is sent. A region under 1 by 1, or no window under the pointer,
// sends nothing and leaves the overlay as it was.
void KVOverlayModel::confirmRecordTarget() {
  if (!onRecordConfirm) return;
  switch (mode_) {
    case KVCaptureMode::region:
      if (selection_ && selection_->width() >= 1 && selection_->height() >= 1)
        onRecordConfirm(KVRecordTarget::Region{*selection_});
      return;
    case KVCaptureMode::window:
      if (const auto window = hoveredWindow()) onRecordConfirm(KVRecordTarget::Window{window->id, window->localRect});
      return;
    case KVCaptureMode::full: onRecordConfirm(KVRecordTarget::Full{}); return;
  }
}

std::optional<KVCapturedWindow> KVOverlayModel::hoveredWindow() const {
  if (!hoveredWindowID_) return std::nullopt;
  for (const KVCapturedWindow& window : captured.windows)
    if (window.id == *hoveredWindowID_) return window;
  // The hovered id may not belong to a window of this display; that counts as no window.
  return std::nullopt;
}

std::optional<KVCapturedWindow> KVOverlayModel::snapWindowCandidate() const {
  // A window is offered only while a region could still be started: once a selection exists, or
  // with a countdown or direct action set, there is none.
  if (mode_ != KVCaptureMode::region || subState_ != SubState::framing || selection_ || delaySeconds != 0 ||
      directAction)
    return std::nullopt;
  return hoveredWindow();
}

// --- Annotating.

void KVOverlayModel::toggleColorPicking() {
  if (subState_ != SubState::annotating) return;
  setScrollGuardVisible(false);
  // Flushed only when picking is about to start; stopping it has no edits to settle.
  if (!colorPicking_ && flushPendingEdits) flushPendingEdits();
  setColorPicking(!colorPicking_);
}

void KVOverlayModel::toggleWatermarkPanel() {
  if (subState_ != SubState::annotating) return;
  if (watermarkPanelOpen_) return setWatermarkPanelOpen(false);
  // Flushing comes before the snapshot taken below, so the flushed edits stay in place when the
  // added watermark is undone.
  if (flushPendingEdits) flushPendingEdits();
  setScrollGuardVisible(false);
  setWatermarkPanelOpen(true);
  if (!watermark_) {
    // One undo step removes the added watermark together with the edits of this open bar.
    pushUndo();
    setWatermark(KVWatermark::load(services_.preferences()));
    // Must follow the opening of the panel, which clears this flag; otherwise the first edit would
    // push a second undo step.
    watermarkEditMerged_ = true;
  }
}

void KVOverlayModel::toggleQRPanel() {
  if (subState_ != SubState::annotating) return;
  if (qrPanelOpen_) return setQRPanelOpen(false);
  // With no code inside the selection the panel stays closed and pending edits are not touched.
  if (qrCodesInSelection().empty()) return;
  if (flushPendingEdits) flushPendingEdits();
  setScrollGuardVisible(false);
  setQRPanelOpen(true);
}

void KVOverlayModel::toggleBeautifyPanel() {
  if (subState_ != SubState::annotating) return;
  if (beautifyPanelOpen_) return setBeautifyPanelOpen(false);
  if (flushPendingEdits) flushPendingEdits();
  setScrollGuardVisible(false);
  setBeautifyPanelOpen(true);
  // With all three values at zero the panel would open with no visible effect, so a starting style
  // is applied. It goes through setBeautify, which also saves it.
  if (beautify_.radius <= 0 && beautify_.shadow <= 0 && beautify_.padding <= 0) setBeautify(KVBeautify{10, 20, 0});
}

// With no items and no watermark, scrolling starts right away. Otherwise the first request shows
// the guard and a second one hides it again; only confirmScroll goes ahead from there.
void KVOverlayModel::requestScroll() {
  if (subState_ != SubState::annotating) return;
  if (scrollGuardVisible_) return setScrollGuardVisible(false);
  if (items_.empty() && !watermark_) {
    if (flushPendingEdits) flushPendingEdits();
    if (onAction) onAction(ScreenshotAction::scroll);
    return;
  }
  setScrollGuardVisible(true);
}

void KVOverlayModel::confirmScroll() {
  setScrollGuardVisible(false);
  if (flushPendingEdits) flushPendingEdits();
  if (onAction) onAction(ScreenshotAction::scroll);
}

std::optional<KVStyleKind> KVOverlayModel::activeStyleKind() const {
  if (subState_ != SubState::annotating || colorPicking_ || watermarkPanelOpen_ || qrPanelOpen_ || beautifyPanelOpen_)
    return std::nullopt;
  // Text being edited wins over the selected tool, so its style controls show even when no tool is
  // chosen.
  if (textEditing_) return KVStyleKind::text;
  if (!tool_) return std::nullopt;
  return styleKindForTool(*tool_);
}

std::vector<KVQRCode> KVOverlayModel::qrCodesInSelection() const {
  if (!selection_) return {};
  return KVQRCode::inSelection(qrCodes_, *selection_);
}

void KVOverlayModel::showNotice(const QString& text) {
  setTransientNotice(text);
  // Each notice takes a new token, and a timer clears the text only if its token is still the
  // latest. If a second notice appears before the first expires, the first timer holds 1, finds 2
  // and leaves the newer text alone.
  const int token = ++noticeToken_;
  QPointer<KVOverlayModel> weak(this);
  services_.scheduler->schedule(kNoticeDuration, [weak, token] {
    if (weak && weak->noticeToken_ == token) weak->setTransientNotice(std::nullopt);
  });
}

// --- Items and history.

std::vector<KVAnnoItem>::iterator KVOverlayModel::findItem(const QUuid& id) {
  return std::find_if(items_.begin(), items_.end(), [&](const KVAnnoItem& item) { return item.id == id; });
}

void KVOverlayModel::addItem(const KVAnnoItem& item) {
  // An item with nothing to show is dropped before the snapshot, so it costs no undo step.
  if (!item.isMeaningful()) return;
  pushUndo();
  items_.push_back(item);
  emit itemsChanged();
}

// Takes no snapshot, so a drag can call this repeatedly without filling the history. For the move
// to be undoable, pushUndo has to run before the first call.
void KVOverlayModel::moveItem(const QUuid& id, QPointF position) {
  const auto it = findItem(id);
  if (it == items_.end()) return;
  it->position = position;
  emit itemsChanged();
}

void KVOverlayModel::moveCallout(const QUuid& id, QPointF position, std::optional<QPointF> noteOffset) {
  const auto it = findItem(id);
  if (it == items_.end()) return;
  it->position = position;
  it->noteOffset = noteOffset;
  emit itemsChanged();
}

void KVOverlayModel::updateCalloutNote(const QUuid& id, const std::optional<QString>& note,
                                       std::optional<QPointF> noteOffset, const QString& colorHex) {
  const auto it = findItem(id);
  if (it == items_.end()) return;
  // The change is made on a copy and compared, so saving an unaltered note adds no undo step. A
  // missing note is stored as an empty one.
  KVAnnoItem updated = *it;
  updated.note = note.value_or(QString());
  updated.noteOffset = noteOffset;
  updated.colorHex = colorHex;
  if (updated == *it) return;
  const std::size_t index = static_cast<std::size_t>(it - items_.begin());
  pushUndo();
  items_[index] = std::move(updated);
  emit itemsChanged();
}

void KVOverlayModel::setCalloutNumber(const QUuid& id, int number) {
  // Edits a copy, so a refused change leaves both the items and the history untouched, and the
  // snapshot still records the old numbers.
  std::vector<KVAnnoItem> edited = items_;
  // The qualifier reaches the free function; the member of the same name would hide it.
  if (!kelvane::setCalloutNumber(edited, id, number)) return;
  pushUndo();
  setItems(std::move(edited));
}

void KVOverlayModel::removeCallout(const QUuid& id) {
  std::vector<KVAnnoItem> edited = items_;
  if (!removeNumberCallout(edited, id)) return;
  pushUndo();
  setItems(std::move(edited));
}

// Gaps are not filled: callouts 1, 2 and 5 give 6, and with none the first is 1.
int KVOverlayModel::nextCalloutNumber() const {
  int largest = 0;
  for (const KVAnnoItem& item : items_)
    if (item.tool == KVAnnoTool::number) largest = std::max(largest, item.number);
  return largest + 1;
}

// Call this before changing items or watermark, because it stores them as they are now. A new step
// also drops everything that could have been redone.
void KVOverlayModel::pushUndo() {
  undoStack_.push_back({items_, watermark_});
  // Past the limit the oldest snapshots go and the newest kUndoLimit stay.
  if (undoStack_.size() > kUndoLimit) undoStack_.erase(undoStack_.begin(), undoStack_.end() - kUndoLimit);
  redoStack_.clear();
}

void KVOverlayModel::undo() {
  if (undoStack_.empty()) return;
  Snapshot restored = std::move(undoStack_.back());
  undoStack_.pop_back();
  // The present state moves to the redo stack as one leaves the undo stack, so both together never
  // outgrow the limit and need no trimming here.
  redoStack_.push_back({items_, watermark_});
  restoreSnapshot(restored);
}

void KVOverlayModel::redo() {
  if (redoStack_.empty()) return;
  Snapshot restored = std::move(redoStack_.back());
  redoStack_.pop_back();
  undoStack_.push_back({items_, watermark_});
  restoreSnapshot(restored);
}

void KVOverlayModel::restoreSnapshot(const Snapshot& snapshot) {
  setItems(snapshot.items);
  setWatermark(snapshot.watermark);
  // With the watermark gone the bar has nothing to edit. Clearing the flag below makes the next
  // edit take a snapshot of its own instead of merging into a step that was just undone or redone.
  if (!watermark_) closeWatermarkBar();
  watermarkEditMerged_ = false;
}

// Clears the history too, so this cannot be undone.
void KVOverlayModel::resetAnnotations() {
  setItems({});
  setWatermark(std::nullopt);
  setWatermarkPanelOpen(false);
  undoStack_.clear();
  redoStack_.clear();
}

// Builds the grid on the spot when the background build has not delivered it yet. A failed build
// is not cached and is tried again next time. The cache owns the grid, so the returned pointer
// must not be deleted or kept beyond the model.
KVMosaicGrid* KVOverlayModel::mosaicGrid(int blockPx) {
  if (const auto it = mosaicCache_.find(blockPx); it != mosaicCache_.end()) return it->second.get();
  std::shared_ptr<KVMosaicGrid> grid = services_.buildMosaicGrid(captured.image, blockPx);
  if (!grid) return nullptr;
  return mosaicCache_.emplace(blockPx, std::move(grid)).first->second.get();
}

MosaicGridLookup KVOverlayModel::mosaicGridLookup() {
  // The lookup may outlive the model; it then answers null.
  QPointer<KVOverlayModel> weak(this);
  return [weak](int blockPx) -> KVMosaicGrid* { return weak ? weak->mosaicGrid(blockPx) : nullptr; };
}

void KVOverlayModel::prepareMosaicGrid() {
  const auto blockPx = mosaicBlockPixelsForBrush(mosaicBrush_, captured.scale);
  if (!blockPx || mosaicCache_.contains(*blockPx)) return;
  // The worker gets its own QImage handle, which shares the pixels until one side changes them, so
  // it never reads the model from another thread.
  const QImage image = captured.image;
  const qint64 serial = imageSerial();
  auto build = services_.buildMosaicGrid;
  QPointer<KVOverlayModel> weak(this);
  runInBackground<std::shared_ptr<KVMosaicGrid>>(
      [build, image, size = *blockPx] { return std::shared_ptr<KVMosaicGrid>(build(image, size)); },
      [weak, serial, size = *blockPx](std::shared_ptr<KVMosaicGrid> grid) {
        // Checked again on arrival: the model or image may have changed, or mosaicGrid may have
        // built the same size meanwhile. The cached grid is kept then, since pointers to it may be
        // in use.
        if (!grid || !weak || weak->imageSerial() != serial || weak->mosaicCache_.contains(size)) return;
        weak->mosaicCache_.emplace(size, std::move(grid));
      });
}

void KVOverlayModel::scanQRCodesOnce() {
  const qint64 serial = imageSerial();
  if (qrScannedImageID_ == serial) return;
  // Noted before the scan ends, so confirming again while it runs does not start another. The
  // whole image is scanned, and qrCodesInSelection narrows the result later, so moving the
  // selection needs no new scan.
  qrScannedImageID_ = serial;
  const QImage image = captured.image;
  const QSizeF size = captured.pointSize;
  auto detect = services_.detectQRCodes;
  QPointer<KVOverlayModel> weak(this);
  runInBackground<std::vector<KVQRCode>>([detect, image, size] { return detect(image, size); },
                                         [weak, serial](std::vector<KVQRCode> codes) {
                                           if (!weak || weak->imageSerial() != serial) return;
                                           weak->setQRCodes(std::move(codes));
                                         });
}

// --- Watermark.

void KVOverlayModel::editWatermark(const std::function<void(KVWatermark&)>& edit) {
  if (!watermark_) return;
  KVWatermark next = *watermark_;
  edit(next);
  if (next == *watermark_) return;
  if (!watermarkEditMerged_) {
    pushUndo();
    watermarkEditMerged_ = true;
  }
  setWatermark(next);
  next.save(services_.preferences());
}

void KVOverlayModel::setWatermarkText(const QString& text) {
  // Text is cut before the comparison, so typing a 31st character at the end yields the same text
  // and no change.
  editWatermark([&](KVWatermark& w) { w.text = firstCharacters(text, kWatermarkTextLimit); });
}

void KVOverlayModel::setWatermarkColor(const QString& colorHex) {
  editWatermark([&](KVWatermark& w) { w.colorHex = colorHex; });
}

void KVOverlayModel::setWatermarkOpacity(double opacity) {
  editWatermark([&](KVWatermark& w) { w.opacity = opacity; });
}

void KVOverlayModel::setWatermarkSizeIndex(int sizeIndex) {
  editWatermark([&](KVWatermark& w) { w.sizeIndex = sizeIndex; });
}

void KVOverlayModel::removeWatermark() {
  if (!watermark_) return;
  // The snapshot still holds the watermark, so undo brings it back, though it does not reopen the
  // bar.
  pushUndo();
  setWatermark(std::nullopt);
  closeWatermarkBar();
}

}  // namespace kelvane
