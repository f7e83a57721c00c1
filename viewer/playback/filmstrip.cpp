/*
 * Keeps a map of preview cells around a horizontal scroll offset and paints them on the viewer's
 * glass. A change in the state reaches follow(), which turns a new index into an offset;
 * setScrollOffset() clamps it and has syncCells() drop the cells out of range and start loads for
 * new ones. A load fetches and scales its picture on a small pool, then posts it to the GUI
 * thread, which takes it only if the cell that asked still exists.
 */
#include "filmstrip.h"

#include <QCoreApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QThreadPool>
#include <QToolTip>
#include <QWheelEvent>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "document_cache.h"
#include "theme.h"
#include "viewer_surfaces.h"

namespace kelvane {

namespace {

// Loads for the strip's cells: few threads, so that the window's own loads are not crowded out.
QThreadPool& filmstripPool() {
  // Never deleted, so no destructor waits for running loads at exit; waitForFilmstripLoads() does
  // that on request.
  static auto* pool = [] {
    auto* made = new QThreadPool();
    made->setObjectName(QStringLiteral("ai.kelvane.viewer.filmstrip"));
    made->setMaxThreadCount(2);
    return made;
  }();
  return *pool;
}

// Previews decode at a lower priority than the GUI thread, so that scrolling stays smooth while
// every core decodes.
void lowerThisThreadsPriority() {
  thread_local bool lowered = false;
  if (lowered) return;
  lowered = true;
  // On Linux the nice value belongs to a thread, so gettid() lowers this worker alone.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
}

QPainterPath roundedRect(const QRectF& rect, double radius) {
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  return path;
}

}  // namespace

QImage filmstripCellPicture(const QImage& picture, QSize size) {
  if (picture.isNull() || size.isEmpty()) return {};
  QImage source = picture;
  // A very thin picture would round to nothing: 10000 × 10 fitted to 65 × 48 gives 65 × 0, raised
  // here to 65 × 1.
  const QSize fitted = picture.size().scaled(size, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
  // 8000 × 6000 for a 65 × 48 cell fits as 64 × 48, so it is first sampled to 256 × 192, which
  // leaves the smooth pass enough pixels to average.
  if (source.width() > 4 * fitted.width() && source.height() > 4 * fitted.height())
    source = source.scaled(fitted * 4, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  return source.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Waits for the workers only; results they have posted still need the event loop. Loads use the
// cache by bare pointer, so it must outlive them.
void waitForFilmstripLoads() { filmstripPool().waitForDone(); }

ViewerFilmstrip::ViewerFilmstrip(ViewerState* state, double thumbHeight, KVViewerDocumentCache* cache, QWidget* parent)
    : QWidget(parent),
      state_(state),
      thumbHeight_(thumbHeight),
      cache_(cache ? cache : &KVViewerDocumentCache::shared()) {
  setMouseTracking(true);
  setAttribute(Qt::WA_TranslucentBackground);
  scroll_.setDuration(kScrollMs);
  scroll_.setEasingCurve(QEasingCurve::OutCubic);
  connect(&scroll_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { setScrollOffset(value.toDouble()); });
  if (state_) connect(state_, &ViewerState::changed, this, &ViewerFilmstrip::follow);
  follow();
}

ViewerFilmstrip::~ViewerFilmstrip() {
  // The pool is not waited for here; each flag is shared with its load, which can read it after
  // the cells are gone.
  for (auto& [index, cell] : cells_) *cell.cancelled = true;
}

double ViewerFilmstrip::contentWidth(int count, double thumbHeight) {
  const double n = std::max(count, 0);
  // Three entries at height 48 give 16 + 3 × 64.8 + 2 × 8 = 226.4; twenty would need 1464 and get
  // the cap. The inner max keeps an empty strip at 16.
  return std::min(kMaxWidth, 2 * kPadding + n * 1.35 * thumbHeight + kSpacing * std::max(n - 1, 0.0));
}

QSize ViewerFilmstrip::sizeHint() const {
  const int count = state_ ? static_cast<int>(state_->sequence().entries.size()) : 0;
  return {static_cast<int>(std::ceil(contentWidth(count, thumbHeight_))),
          static_cast<int>(std::ceil(thumbHeight_ + 2 * kPadding))};
}

QRectF ViewerFilmstrip::stripRect() const {
  const int count = state_ ? static_cast<int>(state_->sequence().entries.size()) : 0;
  const double w = std::min<double>(width(), contentWidth(count, thumbHeight_));
  const double h = thumbHeight_ + 2 * kPadding;
  return {(width() - w) / 2, (height() - h) / 2, w, h};
}

QRectF ViewerFilmstrip::cellRect(int index) const {
  const QRectF strip = stripRect();
  return {strip.left() + kPadding + index * (cellWidth() + kSpacing) - offset_, strip.top() + kPadding, cellWidth(),
          thumbHeight_};
}

int ViewerFilmstrip::cellAt(QPointF position) const {
  const QRectF strip = stripRect();
  if (!state_ || !strip.contains(position)) return -1;
  const double x = position.x() - strip.left() - kPadding + offset_;
  if (x < 0) return -1;
  const int index = static_cast<int>(x / (cellWidth() + kSpacing));
  if (index >= state_->sequence().entries.size()) return -1;
  // The division counts a gap to the cell before it: x = 70 gives index 0, yet that cell ends at
  // 64.8, so the answer is -1.
  return cellRect(index).contains(position) ? index : -1;
}

double ViewerFilmstrip::maxScrollOffset() const {
  const int count = state_ ? static_cast<int>(state_->sequence().entries.size()) : 0;
  const double full = 2 * kPadding + count * cellWidth() + kSpacing * std::max(count - 1, 0);
  return std::max(0.0, full - stripRect().width());
}

double ViewerFilmstrip::centredOffset(int index) const {
  // Cell 9 of twenty has its centre at 8 + 9 × 72.8 + 32.4 = 695.6, which gives offset 435.6 in a
  // 520 wide strip; cells near the ends are clamped and stay off centre.
  const double centre = kPadding + index * (cellWidth() + kSpacing) + cellWidth() / 2;
  return std::clamp(centre - stripRect().width() / 2, 0.0, maxScrollOffset());
}

void ViewerFilmstrip::setScrollOffset(double offset) {
  // Clamped first, since syncCells() derives its range from offset_.
  offset_ = std::clamp(offset, 0.0, maxScrollOffset());
  syncCells();
  update();
}

void ViewerFilmstrip::follow() {
  if (!state_) return;
  const int index = state_->sequence().index;
  if (index == followedIndex_ && state_->document() == followedDocument_ && state_->background() == followedBackground_)
    return;
  followedDocument_ = state_->document();
  followedBackground_ = state_->background();
  if (index != followedIndex_) {
    const bool first = followedIndex_ < 0 || !isVisible();
    followedIndex_ = index;
    const double target = centredOffset(index);
    // A scroll under way is stopped so that the new one starts from the offset reached.
    scroll_.stop();
    if (first || ui::ThemeWatcher::shared().reduceMotion()) {
      setScrollOffset(target);
    } else {
      scroll_.setStartValue(offset_);
      scroll_.setEndValue(target);
      scroll_.start();
    }
  }
  syncCells();
  update();
}

QSize ViewerFilmstrip::pictureSize() const {
  const double dpr = devicePixelRatioF();
  // Device pixels, rounded up: 64.8 × 48 at a ratio of 2 gives 130 × 96.
  return {static_cast<int>(std::ceil(cellWidth() * dpr)), static_cast<int>(std::ceil(thumbHeight_ * dpr))};
}

void ViewerFilmstrip::syncCells() {
  if (!state_) return;
  const QList<QUrl>& entries = state_->sequence().entries;
  const double step = cellWidth() + kSpacing;
  const double margin = 2 * step;
  // Two cells beyond each edge are made ahead of scrolling. At offset 435.6 in a 520 wide strip
  // the bounds are 282 / 72.8, floored to 3, and 1101.2 / 72.8, raised to 16. Without entries the
  // last index is -1 and every cell goes.
  const int first = std::max(0, static_cast<int>(std::floor((offset_ - margin - kPadding) / step)));
  const int last = std::min(static_cast<int>(entries.size()) - 1,
                            static_cast<int>(std::ceil((offset_ + stripRect().width() + margin) / step)));
  // The flag is set before the erase: a load still queued then returns at once, and a finished one
  // is refused.
  for (auto it = cells_.begin(); it != cells_.end();) {
    if (it->first < first || it->first > last) {
      *it->second.cancelled = true;
      it = cells_.erase(it);
    } else {
      ++it;
    }
  }
  for (int index = first; index <= last; ++index) {
    if (cells_.contains(index)) continue;
    Cell& cell = cells_[index];
    cell.url = entries.at(index);
    startLoad(index, cell);
  }
}

void ViewerFilmstrip::startLoad(int index, Cell& cell) {
  if (std::shared_ptr<const ViewerDocument> cached = cache_->cachedDocument(cell.url)) {
    cell.picture = filmstripCellPicture(cached->image, pictureSize());
    return;
  }
  // The worker must not read the widget, so it gets copies of the URL, flag and size; self is
  // tested only back on the GUI thread.
  QPointer<ViewerFilmstrip> self = this;
  filmstripPool().start(
      [self, index, url = cell.url, cancelled = cell.cancelled, cache = cache_, size = pictureSize()] {
        if (*cancelled) return;
        lowerThisThreadsPriority();
        const std::shared_ptr<const ViewerDocument> document = cache->document(url, KVDocumentUse::ahead);
        QImage picture = document ? filmstripCellPicture(document->image, size) : QImage();
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;
        // Posted to the application object because the widget may be deleted while the worker
        // runs.
        QMetaObject::invokeMethod(
            app,
            [self, index, cancelled, picture = std::move(picture)] {
              if (!self || *cancelled) return;
              auto it = self->cells_.find(index);
              // The flag's address ties the result to the very cell that asked, not a later one
              // under the same index.
              if (it == self->cells_.end() || it->second.cancelled != cancelled) return;
              it->second.picture = picture;
              self->update();
            },
            Qt::QueuedConnection);
      });
}

const QImage& ViewerFilmstrip::currentDocumentPicture() {
  const std::shared_ptr<const ViewerDocument> document = state_ ? state_->document() : nullptr;
  // Comparing pointers is enough: currentDocument_ keeps the old document alive, so a new one
  // cannot take its address.
  if (document != currentDocument_) {
    currentDocument_ = document;
    currentPicture_ = document ? filmstripCellPicture(document->image, pictureSize()) : QImage();
  }
  return currentPicture_;
}

QImage ViewerFilmstrip::cellPicture(int index) const {
  if (!state_) return {};
  const std::shared_ptr<const ViewerDocument>& document = state_->document();
  auto it = cells_.find(index);
  const bool selected = index == state_->sequence().index;
  // The index can move before its document is loaded; the URL check keeps the previous picture out
  // of the new cell.
  if (selected && document && index < state_->sequence().entries.size() &&
      document->url == state_->sequence().entries.at(index))
    return const_cast<ViewerFilmstrip*>(this)->currentDocumentPicture();
  return it == cells_.end() ? QImage() : it->second.picture;
}

std::uint64_t ViewerFilmstrip::pictureBytes() const {
  std::uint64_t bytes = static_cast<std::uint64_t>(std::max<qsizetype>(0, currentPicture_.sizeInBytes()));
  for (const auto& [index, cell] : cells_)
    bytes += static_cast<std::uint64_t>(std::max<qsizetype>(0, cell.picture.sizeInBytes()));
  return bytes;
}

const QImage& ViewerFilmstrip::cellFace(Cell& cell, const QImage& picture) {
  const KVViewerBackground background = state_ ? state_->background() : KVViewerBackground::system;
  const ui::ColorScheme scheme = ui::currentScheme();
  const qint64 of = picture.isNull() ? 0 : picture.cacheKey();
  // The key 0 stands for no picture, so a bare backdrop is reused as well. A new cell also starts
  // with faceOf at 0, hence the test for a null face.
  if (!cell.face.isNull() && cell.faceOf == of && cell.faceBackground == background && cell.faceScheme == scheme)
    return cell.face;
  const double dpr = devicePixelRatioF();
  cell.face = QImage(pictureSize(), QImage::Format_ARGB32_Premultiplied);
  cell.face.setDevicePixelRatio(dpr);
  // A new QImage holds undefined pixels, and the corners outside the clip are never painted.
  cell.face.fill(Qt::transparent);
  const QRectF r(0, 0, cellWidth(), thumbHeight_);
  QPainter p(&cell.face);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setClipPath(roundedRect(r, 6));
  paintViewerCanvasBackground(p, r, background, scheme);
  if (!picture.isNull()) {
    const QSizeF fitted = QSizeF(picture.size()).scaled(r.size(), Qt::KeepAspectRatio);
    p.drawImage(QRectF(r.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted), picture);
  }
  cell.faceOf = of;
  cell.faceBackground = background;
  cell.faceScheme = scheme;
  return cell.face;
}

void ViewerFilmstrip::paintEvent(QPaintEvent*) {
  if (!state_) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF strip = stripRect();
  paintViewerGlass(p, strip, 12);
  // A plain rectangle clip: cells scrolled half out are cut inside the glass's rounded ends.
  p.setClipRect(strip.adjusted(kPadding / 2, 0, -kPadding / 2, 0));
  const int current = state_->sequence().index;
  for (auto& [index, cell] : cells_) {
    const QRectF r = cellRect(index);
    if (!r.intersects(strip)) continue;
    const bool selected = index == current;
    p.setOpacity(selected ? 1.0 : 0.72);
    p.drawImage(r.topLeft(), cellFace(cell, cellPicture(index)));
    p.setBrush(Qt::NoBrush);
    p.setPen(selected ? QPen(Qt::white, 2) : QPen(QColor::fromRgbF(1, 1, 1, 0.2), 1));
    p.drawRoundedRect(r, 6, 6);
  }
}

void ViewerFilmstrip::resizeEvent(QResizeEvent*) {
  // Clicks beside the strip reach what lies beneath it.
  setMask(stripRect().toAlignedRect());
  // A running scroll would go on to a target worked out for the old width.
  scroll_.stop();
  if (state_) setScrollOffset(centredOffset(state_->sequence().index));
}

void ViewerFilmstrip::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  pressedCell_ = cellAt(event->position());
}

void ViewerFilmstrip::mouseReleaseEvent(QMouseEvent* event) {
  const int pressed = pressedCell_;
  // Cleared before any return, so a press never outlives its release; only a press and release on
  // one cell count.
  pressedCell_ = -1;
  if (event->button() != Qt::LeftButton || pressed < 0 || cellAt(event->position()) != pressed) return;
  if (state_) state_->go(pressed);
}

void ViewerFilmstrip::mouseMoveEvent(QMouseEvent* event) {
  if (cellAt(event->position()) >= 0)
    setCursor(Qt::PointingHandCursor);
  else
    unsetCursor();
}

void ViewerFilmstrip::wheelEvent(QWheelEvent* event) {
  const QPoint angle = event->angleDelta();
  const int delta = angle.x() != 0 ? angle.x() : angle.y();
  if (delta == 0) return;
  scroll_.stop();
  // One wheel notch is 120, so -120 moves the strip on by one cell and its gap; finer deltas move
  // it in proportion.
  setScrollOffset(offset_ - delta / 120.0 * (cellWidth() + kSpacing));
}

bool ViewerFilmstrip::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip && state_) {
    auto* help = static_cast<QHelpEvent*>(event);
    const int index = cellAt(help->pos());
    if (index >= 0) {
      // Given the cell's rectangle, Qt hides the tip once the pointer leaves that cell.
      QToolTip::showText(help->globalPos(), state_->sequence().entries.at(index).fileName(), this,
                         cellRect(index).toAlignedRect());
    } else {
      QToolTip::hideText();
      event->ignore();
    }
    return true;
  }
  return QWidget::event(event);
}

}  // namespace kelvane
