/*
 * Keeps an editing session's pixels and state: the original's RGBA buffer, a mask of one byte per
 * pixel, and the subject picture composed from the two. create() extracts both buffers at the
 * original's size; brush strokes then change only the mask and mark rows, and composeSubject()
 * brings the picture up to date. Points arrive in canvas coordinates and reach the mask through
 * the subject's transform. State changes end in announce(), which compares against the last
 * published snapshot to choose the signals. A subject picture held elsewhere is replaced rather
 * than written.
 */
#include "editor_model.h"

#include <QPainter>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>

#include "image_buffer.h"
#include "l10n.h"
#include "log.h"
#include "parallel_ranges.h"

namespace kelvane::cutout {

namespace {

const QString kCategory = QStringLiteral("cutout");

// A double clamped to [low, high]; NaN becomes `fallback`. Nothing unchecked reaches a cast.
double clampFinite(double value, double low, double high, double fallback) {
  if (std::isnan(value)) {
    return fallback;
  }
  return std::clamp(value, low, high);
}

}  // namespace

// Based on the steady clock, so changes to the system time do not disturb it. Only differences
// between two readings mean anything.
SecondsClock monotonicSeconds() {
  return [] {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
  };
}

const char* toolLabelKey(CutoutEditorTool tool) {
  switch (tool) {
    case CutoutEditorTool::move: return "desktop.cutout.editor.tool.move";
    case CutoutEditorTool::restore: return "desktop.cutout.editor.tool.restore";
    case CutoutEditorTool::erase: return "desktop.cutout.editor.tool.erase";
    case CutoutEditorTool::rectSelect: return "desktop.cutout.editor.tool.rect";
    case CutoutEditorTool::lasso: return "desktop.cutout.editor.tool.lasso";
    case CutoutEditorTool::wand: return "desktop.cutout.editor.tool.wand";
    case CutoutEditorTool::pen: return "desktop.cutout.editor.tool.pen";
    case CutoutEditorTool::crop: return "desktop.cutout.editor.tool.crop";
  }
  return "desktop.cutout.editor.tool.move";
}

QString toolLabel(CutoutEditorTool tool) { return l10n::localizedString(QString::fromLatin1(toolLabelKey(tool))); }

// --- Construction and pixels

std::optional<std::vector<uint8_t>> CutoutEditorModel::extractRGBA(const QImage& picture, int width, int height) {
  // Scales the picture to the requested size without keeping its proportions; none for an empty
  // size, a null picture or a failed allocation.
  if (width <= 0 || height <= 0 || picture.isNull()) {
    return std::nullopt;
  }
  QImage canvas(width, height, QImage::Format_RGBA8888_Premultiplied);
  if (canvas.isNull()) {
    return std::nullopt;
  }
  canvas.fill(Qt::transparent);
  {
    QPainter painter(&canvas);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(0, 0, width, height), picture);
  }
  // The result is packed at width * 4 bytes per row whatever the image's stride, as the index
  // arithmetic elsewhere in the class expects.
  const size_t row = size_t(width) * 4;
  std::vector<uint8_t> out(row * size_t(height));
  for (int y = 0; y < height; ++y) {
    std::memcpy(out.data() + row * size_t(y), canvas.constScanLine(y), row);
  }
  return out;
}

// Takes the fourth byte of each RGBA pixel. A picture without an alpha channel gives 255
// throughout, that is a mask that keeps everything.
std::optional<std::vector<uint8_t>> CutoutEditorModel::extractAlpha(const QImage& picture, int width, int height) {
  auto rgba = extractRGBA(picture, width, height);
  if (!rgba) {
    return std::nullopt;
  }
  std::vector<uint8_t> alpha(rgba->size() / 4);
  for (size_t i = 0; i < alpha.size(); ++i) {
    alpha[i] = (*rgba)[i * 4 + 3];
  }
  return alpha;
}

std::unique_ptr<CutoutEditorModel> CutoutEditorModel::create(
    const Picture& original, const QImage& subject, SecondsClock clock,
    std::shared_ptr<const CutoutBackgroundHistoryStore> history) {
  if (!original || original->width() <= 0 || original->height() <= 0) {
    return nullptr;
  }
  const int w = original->width();
  const int h = original->height();
  // Both buffers are made at the original's size, the subject being scaled to it, so one pixel
  // index fits the two of them.
  auto rgba = extractRGBA(*original, w, h);
  auto alpha = rgba ? extractAlpha(subject, w, h) : std::nullopt;
  if (!rgba || !alpha) {
    appLog(KVLogLevel::error, QStringLiteral("抠图编辑器像素抽取失败"), kCategory);
    return nullptr;
  }
  std::unique_ptr<CutoutEditorModel> model(
      new CutoutEditorModel(original, std::move(*rgba), std::move(*alpha), std::move(clock)));
  model->composeSubject();
  // With an empty store in place of a missing one, the other methods can call history_ without a
  // null check.
  model->history_ = history ? std::move(history) : std::make_shared<const EmptyBackgroundHistory>();
  model->backgroundHistory_ = model->history_->load();
  // Makes the finished state the baseline, so the first announce() afterwards reports only what
  // changed since creation.
  model->published_ = model->published();
  model->loadBackgroundThumbs();
  return model;
}

CutoutEditorModel::CutoutEditorModel(Picture original, std::vector<uint8_t> origBuf, std::vector<uint8_t> mask,
                                     SecondsClock clock)
    : original_(std::move(original)),
      canvasWidth_(original_->width()),
      canvasHeight_(original_->height()),
      width_(original_->width()),
      height_(original_->height()),
      mask_(std::move(mask)),
      origBuf_(std::move(origBuf)),
      clock_(std::move(clock)) {}

// For a 100 by 50 picture this demands 20000 buffer bytes and 5000 mask bytes. Code that indexes
// the buffers by width_ and height_ relies on this test.
bool CutoutEditorModel::buffersValid() const {
  const size_t n = size_t(width_) * size_t(height_);
  return width_ > 0 && height_ > 0 && origBuf_.size() == n * 4 && mask_.size() == n;
}

// --- Change signals

namespace {

// Equal, NaN included: a NaN set again is no change.
bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// The order counts as well: two swapped layers make the lists differ.
bool sameLayers(const std::vector<CutoutImageLayer>& a, const std::vector<CutoutImageLayer>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const CutoutImageLayer& x, const CutoutImageLayer& y) {
    return x.id == y.id && x.image == y.image && x.ordinal == y.ordinal && x.transform == y.transform &&
           x.visible == y.visible && same(x.opacity, y.opacity);
  });
}

}  // namespace

// The subject picture, background and selection are represented by revision counters, so comparing
// two snapshots does not go through pixels. A change to one of them must therefore raise its
// counter, or announce() will not emit its signal.
CutoutEditorModel::Published CutoutEditorModel::published() const {
  return {.original = original_,
          .subjectRevision = subjectRevision_,
          .subjectVisible = subjectVisible_,
          .backgroundRevision = backgroundRevision_,
          .tool = tool_,
          .brushSize = brushSize_,
          .brushHardness = brushHardness_,
          .wandTolerance = wandTolerance_,
          .wandContiguous = wandContiguous_,
          .feather = feather_,
          .selectionRevision = selectionRevision_,
          .penAnchors = penAnchors_,
          .cropDraft = cropDraft_,
          .canUndo = canUndo_,
          .canRedo = canRedo_,
          .zoomFactor = zoomFactor_,
          .panOffset = panOffset_,
          .fitScale = fitScale_,
          .subjectTransform = subjectTransform_,
          .imageLayers = imageLayers_,
          .activeLayer = activeLayer_,
          .canvasWidth = canvasWidth_,
          .canvasHeight = canvasHeight_};
}

void CutoutEditorModel::announce() {
  // The new state is recorded first, so a slot that edits the model again compares against it.
  Published was = std::exchange(published_, published());
  const Published& now = published_;
  // All comparisons are made before the first signal goes out. A slot that edits the model runs
  // its own announce() and does not alter which signals this call still sends.
  const std::array<std::pair<bool, void (CutoutEditorModel::*)()>, 23> signalsOf = {{
      {was.original != now.original, &CutoutEditorModel::originalChanged},
      {was.subjectRevision != now.subjectRevision, &CutoutEditorModel::subjectImageChanged},
      {was.subjectVisible != now.subjectVisible, &CutoutEditorModel::subjectVisibleChanged},
      {was.backgroundRevision != now.backgroundRevision, &CutoutEditorModel::backgroundChanged},
      {was.tool != now.tool, &CutoutEditorModel::toolChanged},
      {!same(was.brushSize, now.brushSize), &CutoutEditorModel::brushSizeChanged},
      {!same(was.brushHardness, now.brushHardness), &CutoutEditorModel::brushHardnessChanged},
      {!same(was.wandTolerance, now.wandTolerance), &CutoutEditorModel::wandToleranceChanged},
      {was.wandContiguous != now.wandContiguous, &CutoutEditorModel::wandContiguousChanged},
      {!same(was.feather, now.feather), &CutoutEditorModel::featherChanged},
      {was.selectionRevision != now.selectionRevision, &CutoutEditorModel::selectionChanged},
      {was.penAnchors != now.penAnchors, &CutoutEditorModel::penAnchorsChanged},
      {was.cropDraft != now.cropDraft, &CutoutEditorModel::cropDraftChanged},
      {was.canUndo != now.canUndo, &CutoutEditorModel::canUndoChanged},
      {was.canRedo != now.canRedo, &CutoutEditorModel::canRedoChanged},
      {!same(was.zoomFactor, now.zoomFactor), &CutoutEditorModel::zoomFactorChanged},
      {was.panOffset != now.panOffset, &CutoutEditorModel::panOffsetChanged},
      {!same(was.fitScale, now.fitScale), &CutoutEditorModel::fitScaleChanged},
      {!(was.subjectTransform == now.subjectTransform), &CutoutEditorModel::subjectTransformChanged},
      {!sameLayers(was.imageLayers, now.imageLayers), &CutoutEditorModel::imageLayersChanged},
      {!(was.activeLayer == now.activeLayer), &CutoutEditorModel::activeLayerChanged},
      {was.canvasWidth != now.canvasWidth, &CutoutEditorModel::canvasWidthChanged},
      {was.canvasHeight != now.canvasHeight, &CutoutEditorModel::canvasHeightChanged},
  }};
  for (const auto& [differs, signal] : signalsOf) {
    if (differs) {
      (this->*signal)();
    }
  }
  // Sent on each call, even when no single property differs.
  emit changed();
}

// --- Simple setters

void CutoutEditorModel::setSubjectVisible(bool visible) {
  if (subjectVisible_ != visible) {
    subjectVisible_ = visible;
    announce();
  }
}

void CutoutEditorModel::setActiveLayer(const CutoutActiveLayer& layer) {
  if (!(activeLayer_ == layer)) {
    activeLayer_ = layer;
    announce();
  }
}

// Stored as given, NaN included; beginStroke() limits the size when a stroke uses it.
void CutoutEditorModel::setBrushSize(double size) {
  brushSize_ = size;
  announce();
}

// Also stored unchecked; stampDab() brings it into 0 to 1, with NaN taken as 0.
void CutoutEditorModel::setBrushHardness(double hardness) {
  brushHardness_ = hardness;
  announce();
}

void CutoutEditorModel::setPenAnchors(std::vector<CutoutPenAnchor> anchors) {
  penAnchors_ = std::move(anchors);
  announce();
}

void CutoutEditorModel::setCropDraft(std::optional<QRectF> draft) {
  cropDraft_ = draft;
  announce();
}

void CutoutEditorModel::setSelection(std::optional<CutoutEditorSelection> selection) {
  // The outgoing mask is handed to recycle() before it is overwritten, so its memory can serve
  // again.
  if (selection_) {
    recycle(std::move(selection_->mask));
  }
  selection_ = std::move(selection);
  ++selectionRevision_;
  announce();
}

// Leaving the pen or crop tool discards its draft. Choosing the tool already in use returns early
// and keeps the draft.
void CutoutEditorModel::selectTool(CutoutEditorTool tool) {
  if (tool == tool_) {
    return;
  }
  if (tool_ == CutoutEditorTool::pen) {
    penAnchors_.clear();
  }
  if (tool_ == CutoutEditorTool::crop) {
    cropDraft_.reset();
  }
  tool_ = tool;
  announce();
}

// --- Composition

namespace {

// Rows [first, last] of the subject: origBuf's pixels scaled by the mask byte.
// `bits` and `stride` are the picture's first byte and bytes per row, taken once on the calling
// thread (QImage's own row accessors are not for concurrent use).
void composeRows(uint8_t* bits, qsizetype stride, const std::vector<uint8_t>& origBuf, const std::vector<uint8_t>& m,
                 int width, int first, int last) {
  for (int y = first; y <= last; ++y) {
    uint8_t* dst = bits + stride * y;
    const size_t base = size_t(y) * size_t(width);
    const uint8_t* src = origBuf.data() + base * 4;
    const uint8_t* alpha = m.data() + base;
    // One formula for every pixel (it keeps 255 and clears 0 exactly), so the loop has no
    // branches and the compiler can vectorise it.
    for (int x = 0; x < width; ++x) {
      const unsigned a = alpha[x];
      // Alpha is scaled along with the colours, so the result stays premultiplied. A byte of 200
      // under mask 128 gives (25600 + 127) / 255 = 100.
      for (int c = 0; c < 4; ++c) {
        dst[x * 4 + c] = uint8_t((unsigned(src[x * 4 + c]) * a + 127) / 255);
      }
    }
  }
}

}  // namespace

// Sends the next composeSubject() down its full route, where stale rows no longer matter.
void CutoutEditorModel::invalidateSubject() {
  subjectInSync_ = false;
  staleRows_.reset();
}

// Keeps one span, not a list: rows 10 to 20 and 100 to 110 become 10 to 110. The rows between are
// composed again with the same result.
void CutoutEditorModel::markRowsStale(int first, int last) {
  staleRows_ = staleRows_ ? std::pair(std::min(staleRows_->first, first), std::max(staleRows_->second, last))
                          : std::pair(first, last);
}

// Hands out the spare only when nobody else holds it and its size still fits. The member is
// emptied either way, so an unsuitable spare is left to its other holders or freed.
std::shared_ptr<QImage> CutoutEditorModel::takeSparePicture() {
  std::shared_ptr<QImage> spare;
  if (spareSubject_ && spareSubject_.use_count() == 1 && spareSubject_->size() == QSize(width_, height_)) {
    // Only the model ever made or wrote it, so it may be written again.
    spare = std::const_pointer_cast<QImage>(spareSubject_);
  }
  spareSubject_.reset();
  return spare;
}

// `first` and `last` are inclusive, while the parallel ranges are half open and count from 0. For
// rows 40 to 99, a range of 0 to 30 composes rows 40 to 69.
void CutoutEditorModel::composeRowsInto(QImage& picture, const std::vector<uint8_t>& m, int first, int last) const {
  uint8_t* bits = picture.bits();
  const qsizetype stride = picture.bytesPerLine();
  inParallel(last - first + 1,
             [&](int from, int end) { composeRows(bits, stride, origBuf_, m, width_, first + from, first + end - 1); });
}

// Has two routes. With a sharp mask and a picture in step with it, only the stale rows are
// composed; otherwise the whole picture is, after feathering the mask if asked for. Callers that
// change the mask other than by markRowsStale() must invalidate the picture first, or the short
// route keeps old rows.
void CutoutEditorModel::composeSubject() {
  const size_t n = size_t(width_) * size_t(height_);
  // Written as a negation so that a NaN feather counts as sharp.
  const bool sharp = !(feather_ >= 0.5);
  // While only brush dabs changed the sharp mask, the rows they touched are all that differ.
  if (sharp && subjectInSync_ && subjectImage_ && buffersValid() && subjectImage_->width() == width_ &&
      subjectImage_->height() == height_) {
    if (staleRows_) {
      const auto [first, last] = *staleRows_;
      if (subjectImage_.use_count() == 1) {
        // Nobody else holds the picture: patch it in place.
        composeRowsInto(const_cast<QImage&>(*subjectImage_), mask_, first, last);
        // The spare did not receive this patch, so the span in which it lags behind grows to
        // include these rows.
        spareDiffers_ = spareDiffers_
                            ? std::pair(std::min(spareDiffers_->first, first), std::max(spareDiffers_->second, last))
                            : std::pair(first, last);
      } else {
        // A picture a view still holds is never changed under it. The next one is the spare
        // brought up to date in the rows where it differs, or a copy of this one.
        std::shared_ptr<QImage> next = takeSparePicture();
        if (next && !spareUnrelated_) {
          // The spare needs the rows it already lacked as well as the new ones: lacking 10 to 20
          // with 30 to 40 now stale, it is composed from 10 to 40.
          const auto [from, to] =
              spareDiffers_ ? std::pair(std::min(spareDiffers_->first, first), std::max(spareDiffers_->second, last))
                            : std::pair(first, last);
          composeRowsInto(*next, mask_, from, to);
        } else {
          if (!next) {
            next =
                std::make_shared<QImage>(allocateImage(QSize(width_, height_), QImage::Format_RGBA8888_Premultiplied));
          }
          // Without memory for a picture the subject is dropped, and clearing the sync flag makes
          // the next call try a full composition.
          if (next->isNull()) {
            invalidateSubject();
            subjectImage_.reset();
            lastComposedRows_.reset();
            ++subjectRevision_;
            announce();
            return;
          }
          // Row pointers are taken once here: QImage's own row accessors are not for concurrent use.
          uint8_t* to = next->bits();
          const qsizetype toStride = next->bytesPerLine();
          const uint8_t* from = subjectImage_->constBits();
          const qsizetype fromStride = subjectImage_->bytesPerLine();
          const size_t rowBytes = size_t(width_) * 4;
          inParallel(height_, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
              std::memcpy(to + toStride * y, from + fromStride * y, rowBytes);
            }
          });
          // The copy holds the previous state, so only the stale rows still have to be composed.
          composeRowsInto(*next, mask_, first, last);
        }
        // The outgoing picture becomes the spare. It was current until now and differs from the
        // new one in just these rows, so the span is set afresh, not widened.
        spareSubject_ = std::move(subjectImage_);
        spareUnrelated_ = false;
        spareDiffers_ = std::pair(first, last);
        subjectImage_ = std::move(next);
      }
      lastComposedRows_ = std::pair(first, last);
      ++subjectRevision_;
    }
    staleRows_.reset();
    announce();
    return;
  }
  invalidateSubject();
  // A full composition may change any row, so the spare can no longer be caught up by a span. The
  // short route must copy the whole current picture over it first.
  spareUnrelated_ = true;
  spareDiffers_.reset();
  // The feathered mask is made in spare buffers, handed back afterwards.
  std::vector<uint8_t> feathered;
  if (!sharp && buffersValid()) {
    feathered = takeBuffer();
    std::vector<uint8_t> scratch = takeBuffer();
    featherInto(feathered, scratch);
    recycle(std::move(scratch));
  }
  const std::vector<uint8_t>& m = sharp ? mask_ : feathered;
  // With unusable buffers the feathered mask stays empty, so this also stops the composition
  // before it could read past either buffer.
  if (!buffersValid() || m.size() != n) {
    subjectImage_.reset();
    lastComposedRows_.reset();
    ++subjectRevision_;
    announce();
    return;
  }
  // A picture nobody else holds is rewritten in place; otherwise the spare one, or a new one.
  if (!(subjectImage_ && subjectImage_.use_count() == 1 && subjectImage_->size() == QSize(width_, height_))) {
    std::shared_ptr<QImage> next = takeSparePicture();
    if (!next) {
      next = std::make_shared<QImage>(allocateImage(QSize(width_, height_), QImage::Format_RGBA8888_Premultiplied));
    }
    if (next->isNull()) {
      subjectImage_.reset();
      recycle(std::move(feathered));
      lastComposedRows_.reset();
      ++subjectRevision_;
      announce();
      return;
    }
    // The replaced picture is kept as the spare, to be written again once its other holders have
    // let go.
    spareSubject_ = std::move(subjectImage_);
    subjectImage_ = std::move(next);
  }
  // At this point nobody else holds the picture: it was tested above, taken as an unshared spare
  // or newly made.
  composeRowsInto(const_cast<QImage&>(*subjectImage_), m, 0, height_ - 1);
  recycle(std::move(feathered));
  // A feathered picture is not marked in step, because the short route composes from mask_ alone
  // and would leave unfeathered rows in it.
  subjectInSync_ = sharp;
  // No span is given, as the whole picture was composed.
  lastComposedRows_.reset();
  ++subjectRevision_;
  announce();
}

void CutoutEditorModel::throttledCompose() {
  // With an interval of 33.3 ms and the last mark at 0, an event at 34 composes and moves the mark
  // to 33.3, so one at 67 composes again. After a gap of two intervals or more the grid restarts
  // at the current time. Skipped calls lose nothing, since their rows stay marked stale.
  const double now = clock_();
  const double since = now - lastStrokeComposeAt_;
  if (since >= kComposeInterval) {
    // Compositions keep to a grid of 1/30 s while input keeps coming: pointer events 1/60 s
    // apart, each a hair early or late, would otherwise compose on every third one (20 a second).
    lastStrokeComposeAt_ = since < 2 * kComposeInterval ? lastStrokeComposeAt_ + kComposeInterval : now;
    composeSubject();
  }
}

// --- Viewport

void CutoutEditorModel::setZoom(double zoom) {
  // NaN keeps the current zoom; other values are held between 0.25 and 32.
  zoomFactor_ = clampFinite(zoom, 0.25, 32, zoomFactor_);
  // At 1 or below the pan is cleared, so zooming in again starts without the old shift.
  if (zoomFactor_ <= 1) {
    panOffset_ = QSizeF(0, 0);
  }
  announce();
}

void CutoutEditorModel::setPanOffset(QSizeF pan) {
  panOffset_ = pan;
  announce();
}

void CutoutEditorModel::setViewportSize(QSizeF size) {
  if (size == lastViewportSize_) {
    return;
  }
  lastViewportSize_ = size;
  refitScale();
}

// The larger reduction wins so that the whole canvas fits: a 1600 by 900 canvas in an 800 by 600
// viewport gives min(0.5, 0.667) = 0.5. Until the viewport has a usable size the scale is 1.
void CutoutEditorModel::refitScale() {
  const double vw = lastViewportSize_.width();
  const double vh = lastViewportSize_.height();
  if (vw > 1 && vh > 1 && canvasWidth_ > 0 && canvasHeight_ > 0) {
    fitScale_ = std::min(vw / canvasWidth_, vh / canvasHeight_);
  } else {
    fitScale_ = 1;
  }
  announce();
}

int CutoutEditorModel::zoomPercent() const {
  const double p = std::round(fitScale_ * zoomFactor_ * 100);
  // The negated test also catches NaN, so the result is at least 1. The upper limit below keeps
  // the conversion within an int.
  if (!(p >= 2)) {
    return 1;
  }
  return int(std::min(p, 1e9));
}

// --- Layers under the move tool

uint8_t CutoutEditorModel::maskValue(double x, double y) const {
  if (!std::isfinite(x) || !std::isfinite(y)) {
    return 0;
  }
  // Truncation goes toward zero, so x = -0.4 reads column 0 while x = -1 is outside. The range is
  // tested in doubles before the cast, where a huge value would not fit.
  const double xt = std::trunc(x);
  const double yt = std::trunc(y);
  if (xt < 0 || xt >= width_ || yt < 0 || yt >= height_ || !buffersValid()) {
    return 0;
  }
  return mask_[size_t(yt) * size_t(width_) + size_t(xt)];
}

// The pointer leads into the layer list and is valid only until layers are added, removed or
// reordered.
CutoutImageLayer* CutoutEditorModel::findLayer(const QUuid& id) {
  for (auto& layer : imageLayers_) {
    if (layer.id == id) {
      return &layer;
    }
  }
  return nullptr;
}

std::optional<QRectF> CutoutEditorModel::layerFrame(const CutoutActiveLayer& layer) const {
  if (layer.isSubject()) {
    const auto& t = subjectTransform_;
    // Uses the size of the mask, not of the canvas: a crop shrinks the canvas while the subject
    // keeps its full extent.
    return QRectF(t.offset.x(), t.offset.y(), width_ * t.scale, height_ * t.scale);
  }
  for (const auto& l : imageLayers_) {
    if (l.id == *layer.layer) {
      const auto& t = l.transform;
      return QRectF(t.offset.x(), t.offset.y(), l.image->width() * t.scale, l.image->height() * t.scale);
    }
  }
  return std::nullopt;
}

CutoutLayerTransform CutoutEditorModel::activeTransform() const {
  if (activeLayer_.isSubject()) {
    return subjectTransform_;
  }
  for (const auto& l : imageLayers_) {
    if (l.id == *activeLayer_.layer) {
      return l.transform;
    }
  }
  return {};
}

QSizeF CutoutEditorModel::activeLayerPixelSize() const {
  if (activeLayer_.isSubject()) {
    return QSizeF(width_, height_);
  }
  for (const auto& l : imageLayers_) {
    if (l.id == *activeLayer_.layer) {
      return QSizeF(l.image->size());
    }
  }
  // A stale id yields a size of one pixel rather than an empty one.
  return QSizeF(1, 1);
}

// Searches from the top layer down, with the subject below all image layers. An image layer is hit
// anywhere in its frame, even where its picture is transparent; the subject only where its mask
// reaches 8 of 255, so its faintest fringe does not count.
std::optional<CutoutActiveLayer> CutoutEditorModel::hitTestLayer(QPointF p) const {
  for (auto it = imageLayers_.rbegin(); it != imageLayers_.rend(); ++it) {
    if (!it->visible) {
      continue;
    }
    const auto frame = layerFrame(CutoutActiveLayer::image(it->id));
    // Closed on the near edges, open on the far ones.
    if (frame && p.x() >= frame->left() && p.x() < frame->right() && p.y() >= frame->top() && p.y() < frame->bottom()) {
      return CutoutActiveLayer::image(it->id);
    }
  }
  if (subjectVisible_) {
    const QPointF q = toMaskPixels(p);
    if (maskValue(q.x(), q.y()) >= 8) {
      return CutoutActiveLayer::subject();
    }
  }
  return std::nullopt;
}

void CutoutEditorModel::setActiveTransform(QPointF offset, double scale) {
  // A NaN scale becomes 1, and the lower limit keeps the layer from collapsing to nothing.
  const double s = clampFinite(scale, 0.01, 64, 1);
  if (activeLayer_.isSubject()) {
    subjectTransform_ = {offset, s};
  } else if (auto* layer = findLayer(*activeLayer_.layer)) {
    layer->transform = {offset, s};
  } else {
    return;
  }
  announce();
}

// Inverts the subject's transform: with offset (100, 50) and scale 0.5, canvas point (150, 100)
// becomes mask point (100, 100). The lower limit on the scale rules out a division by zero.
QPointF CutoutEditorModel::toMaskPixels(QPointF p) const {
  const double s = std::max(subjectTransform_.scale, 0.0001);
  return (p - subjectTransform_.offset) / s;
}

// --- Brush

void CutoutEditorModel::beginStroke(QPointF canvasPoint) {
  if (tool_ != CutoutEditorTool::restore && tool_ != CutoutEditorTool::erase) {
    return;
  }
  // Taken before the first dab, so the step holds the unpainted mask and one undo covers the whole
  // stroke.
  pushUndo();
  strokeActive_ = true;
  const double s = std::max(subjectTransform_.scale, 0.0001);
  const double d = clampFinite(brushSize_, 4, 300, 300);
  // The brush size is a diameter in canvas pixels, the radius is in mask pixels: size 40 at scale
  // 0.5 gives 40. It is fixed here for the stroke, and paintSegment() reads it, so it must be set
  // first.
  strokeRadius_ = std::clamp((d / 2) / s, 0.5, 2000.0);
  const QPointF q = toMaskPixels(canvasPoint);
  strokeLastPoint_ = q;
  paintSegment(q, q);
  throttledCompose();
}

void CutoutEditorModel::continueStroke(QPointF canvasPoint) {
  if (!strokeActive_ || !strokeLastPoint_) {
    return;
  }
  const QPointF q = toMaskPixels(canvasPoint);
  paintSegment(*strokeLastPoint_, q);
  strokeLastPoint_ = q;
  throttledCompose();
}

void CutoutEditorModel::endStroke() {
  if (!strokeActive_) {
    return;
  }
  strokeActive_ = false;
  strokeLastPoint_.reset();
  // Composes without the throttle, since the last dabs may have fallen within an interval that was
  // skipped.
  composeSubject();
}

void CutoutEditorModel::paintSegment(QPointF a, QPointF b) {
  const bool restore = tool_ == CutoutEditorTool::restore;
  const double dx = b.x() - a.x();
  const double dy = b.y() - a.y();
  // Dabs lie at most 0.3 of a radius apart, and at least one pixel is used as the spacing. With
  // radius 20 the spacing is 6, so a segment of 50 takes 9 steps and 10 dabs.
  const double spacing = std::max(0.3 * strokeRadius_, 1.0);
  const double steps = std::ceil(std::hypot(dx, dy) / spacing);
  // A segment no one could paint (not finite, or absurdly long) stamps nothing.
  if (!std::isfinite(steps) || steps > 1e7) {
    return;
  }
  // At least 1, because i / n would otherwise divide zero by zero. A click has zero length and
  // stamps its point for both i = 0 and i = 1.
  const int n = steps > 0 ? int(steps) : 1;
  for (int i = 0; i <= n; ++i) {
    const double t = double(i) / n;
    stampDab(QPointF(a.x() + dx * t, a.y() + dy * t), restore);
  }
}

void CutoutEditorModel::stampDab(QPointF c, bool restore) {
  if (!buffersValid() || !std::isfinite(c.x()) || !std::isfinite(c.y())) {
    return;
  }
  const double r = strokeRadius_;
  // Clamp in doubles before converting, so a far-away centre cannot overflow an int.
  const double fx0 = std::max(std::floor(c.x() - r), 0.0);
  const double fx1 = std::min(std::ceil(c.x() + r), double(width_ - 1));
  const double fy0 = std::max(std::floor(c.y() - r), 0.0);
  const double fy1 = std::min(std::ceil(c.y() + r), double(height_ - 1));
  // A dab wholly outside the mask ends here, before any row is marked stale.
  if (fx1 < fx0 || fy1 < fy0) {
    return;
  }
  const int x0 = int(fx0), x1 = int(fx1), y0 = int(fy0), y1 = int(fy1);
  // The span must cover every row the loop below may write, or composeSubject() would leave some
  // of them out of the picture.
  markRowsStale(y0, y1);
  const double inner = clampFinite(brushHardness_, 0, 1, 0) * r;
  // `inner` is the radius of full strength; the ramp from there to the rim is never taken as
  // shorter than 0.75, so the division by it stays finite even at full hardness.
  const double falloff = std::max(r - inner, 0.75);
  // A selection limits the brush only when its mask matches in size, so one index fits both.
  // Otherwise the dab paints as if nothing were selected.
  const std::vector<uint8_t>* sel = selection_ && selection_->mask.size() == mask_.size() ? &selection_->mask : nullptr;
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      const size_t i = size_t(y) * size_t(width_) + size_t(x);
      // Measured from the pixel's centre, hence the added 0.5.
      const double dist = std::hypot(x + 0.5 - c.x(), y + 0.5 - c.y());
      if (dist >= r) {
        continue;
      }
      double a = 1;
      if (dist > inner) {
        const double u = (r - dist) / falloff;
        // A smooth ramp from 1 at `inner` to 0 at the rim. With radius 20 and hardness 0.5,
        // distance 15 gives u = 0.5 and strength 0.5, and distance 18 gives u = 0.2 and about 0.1.
        a = u * u * (3 - 2 * u);
      }
      if (sel) {
        // Unselected pixels (0) are left alone, and partly selected ones are painted in
        // proportion.
        a = a * (*sel)[i] / 255.0;
      }
      if (a <= 0.003) {
        continue;
      }
      const double m = mask_[i];
      // Moves the byte by the fraction a toward 255 or toward 0. From 100 at a = 0.5, restoring
      // gives 177.5, rounded to 178, and erasing gives 50. Overlapping dabs therefore build up.
      const double v = restore ? m + a * (255 - m) : (1 - a) * m;
      mask_[i] = uint8_t(std::clamp(std::round(v), 0.0, 255.0));
    }
  }
}

// --- Crop

void CutoutEditorModel::applyCrop() {
  if (!cropDraft_) {
    return;
  }
  // Normalising accepts a rectangle dragged in any direction, and the intersection means a crop
  // can never enlarge the canvas.
  const QRectF clipped = cropDraft_->normalized().intersected(QRectF(0, 0, canvasWidth_, canvasHeight_));
  if (clipped.isEmpty()) {
    return;
  }
  // Rounds outward to whole pixels, so nothing inside the draft is cut off: edges at 10.4 and 50.2
  // become 10 and 51, a width of 41.
  const double left = std::floor(clipped.left());
  const double top = std::floor(clipped.top());
  const double w = std::ceil(clipped.right()) - left;
  const double h = std::ceil(clipped.bottom()) - top;
  if (w < 4 || h < 4) {
    return;
  }
  // Taken after the size checks, so a refused crop leaves no undo step, and before the canvas and
  // the offsets change.
  pushUndo();
  canvasWidth_ = int(w);
  canvasHeight_ = int(h);
  // Only the canvas shrinks; the pixel buffers stay whole. Subject and image layers shift
  // together, so what lay at (left, top) now lies at the origin and their relative places are
  // kept.
  const QPointF shift(-left, -top);
  subjectTransform_.offset += shift;
  for (auto& layer : imageLayers_) {
    layer.transform.offset += shift;
  }
  cropDraft_.reset();
  // Must follow the new canvas size, from which the scale is computed.
  refitScale();
  zoomFactor_ = 1;
  panOffset_ = QSizeF(0, 0);
  announce();
}

}  // namespace kelvane::cutout
