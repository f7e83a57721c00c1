/*
 * Turns mouse input over the recognised words into selection requests and paints the selected
 * words. The handlers resolve a point to a word index with tokenIndex, combine it with the anchor
 * and pass the range to onSelectionChange. selection_ itself changes only in syncTokens and
 * syncSelection, which read it back from the model, so the highlight follows the model and not the
 * mouse. tokenRects_ and tokenLines_ are parallel: one word index addresses both, and they are
 * refilled together.
 */
#include "live_text_selection.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleHints>

#include <algorithm>
#include <cmath>
#include <limits>

#include "l10n.h"

namespace kelvane {

namespace {

// Each axis counts only how far the point lies beyond the nearer edge, and 0 between the edges.
// For a box spanning x 10 to 50 and y 20 to 40, the point (53, 44) gives dx 3 and dy 4, so 5.
double distanceTo(const QRectF& r, QPointF p) {
  const double dx = std::max({r.left() - p.x(), p.x() - r.right(), 0.0});
  const double dy = std::max({r.top() - p.y(), p.y() - r.bottom(), 0.0});
  return std::sqrt(dx * dx + dy * dy);
}

QString localized(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

}  // namespace

OCRSelectionLayer::OCRSelectionLayer(OCRLiveModel* model, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("ocrSelectionLayer"));
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  // The callbacks hold a guarded pointer, so calling one after the model is destroyed does
  // nothing.
  const QPointer<OCRLiveModel> weak(model);
  onSelectionChange = [weak](std::optional<OCRTokenSelection> selection) {
    if (weak) weak->setSelection(selection);
  };
  onCopySelection = [weak] {
    if (weak) weak->copySelectionOrAll();
  };
  onCopyAll = [weak] {
    if (weak) weak->copyAll();
  };
  onCloseRequest = std::move(onClose);
  if (model) {
    connect(model, &OCRLiveModel::tokensChanged, this, &OCRSelectionLayer::syncTokens);
    connect(model, &OCRLiveModel::selectionChanged, this, &OCRSelectionLayer::syncSelection);
  }
  // The signals tell only of later changes; tokens the model already has must be taken here.
  syncTokens();
}

void OCRSelectionLayer::syncTokens() {
  tokenRects_.clear();
  tokenLines_.clear();
  // The old indices refer to the old words, so the selection is dropped with them and read again
  // from the model.
  selection_.reset();
  if (model_) {
    for (const OCRLiveModel::DisplayToken& token : model_->tokens()) {
      tokenRects_.push_back(token.viewRect);
      tokenLines_.push_back(token.lineOrdinal);
    }
    selection_ = model_->selection();
  }
  update();
}

void OCRSelectionLayer::syncSelection() {
  // A destroyed model counts as no selection, which removes the bars.
  const std::optional<OCRTokenSelection> next = model_ ? model_->selection() : std::nullopt;
  if (next == selection_) return;
  // Must run before selection_ is assigned, because highlightBars reads it.
  const std::vector<QRectF> before = highlightBars();
  selection_ = next;
  const std::vector<QRectF> after = highlightBars();
  // A bar kept as it was keeps its pixels; both bars are sorted by line, so one pass finds them.
  QRegion changed;
  std::size_t i = 0, j = 0;
  // Merges the two lists. With bars A, B before and A, B', C after, A is skipped, then B, B' and C
  // are added to the region.
  while (i < before.size() || j < after.size()) {
    if (i < before.size() && j < after.size() && before[i] == after[j]) {
      ++i, ++j;
    } else if (j >= after.size() || (i < before.size() && before[i].top() <= after[j].top())) {
      changed += barArea(before[i++]);
    } else {
      changed += barArea(after[j++]);
    }
  }
  if (!changed.isEmpty()) update(changed);
}

QRect OCRSelectionLayer::barArea(const QRectF& bar) {
  // Antialiased edges reach into the next pixel.
  return bar.toAlignedRect().adjusted(-1, -1, 1, 1);
}

std::optional<int> OCRSelectionLayer::tokenIndex(const std::vector<QRectF>& rects, QPointF point, double maxDistance) {
  for (std::size_t i = 0; i < rects.size(); ++i)
    if (rects[i].adjusted(-2, -2, 2, 2).contains(point)) return static_cast<int>(i);
  // Reached only when no grown box holds the point. The strict comparison below lets the earlier
  // word win a tie.
  std::optional<int> nearest;
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < rects.size(); ++i) {
    const double d = distanceTo(rects[i], point);
    if (d < best) {
      best = d;
      nearest = static_cast<int>(i);
    }
  }
  if (!nearest) return std::nullopt;
  if (maxDistance < 0 || best <= maxDistance) return nearest;
  return std::nullopt;
}

std::optional<int> OCRSelectionLayer::tokenIndex(QPointF point, double maxDistance) const {
  return tokenIndex(tokenRects_, point, maxDistance);
}

// Only asks; selection_ stays as it is until the model reports the change.
void OCRSelectionLayer::requestSelection(std::optional<OCRTokenSelection> selection) {
  if (onSelectionChange) onSelectionChange(selection);
}

void OCRSelectionLayer::press(QPointF at, int clickCount) {
  // Kept so that drag can still find an anchor when this press finds none.
  downPoint_ = at;
  if (clickCount == 2) {
    const std::optional<int> i = tokenIndex(at, kWordDistance);
    if (!i) return;
    anchor_ = *i;
    requestSelection(OCRTokenSelection{*i, *i});
  } else if (clickCount >= 3) {
    const std::optional<int> i = tokenIndex(at, kWordDistance);
    if (!i) return;
    // The line's range runs from its lowest to its highest word index. With line ordinals 0, 0, 1,
    // 1, 1, 2, a triple click on word 3 selects 2 to 4.
    const int line = tokenLines_[static_cast<std::size_t>(*i)];
    int lower = *i, upper = *i;
    for (std::size_t k = 0; k < tokenLines_.size(); ++k)
      if (tokenLines_[k] == line) {
        lower = std::min(lower, static_cast<int>(k));
        upper = std::max(upper, static_cast<int>(k));
      }
    // A drag that follows extends from the start of the line.
    anchor_ = lower;
    requestSelection(OCRTokenSelection{lower, upper});
  } else {
    // A single press clears the selection and only remembers where a drag would start. The anchor
    // stays empty when the nearest word is more than kAnchorDistance away.
    anchor_ = tokenIndex(at, kAnchorDistance);
    requestSelection(std::nullopt);
  }
}

void OCRSelectionLayer::drag(QPointF at) {
  // The press was too far from the words to set an anchor, so the word nearest to it at any
  // distance becomes the anchor once the pointer moves.
  if (!anchor_) anchor_ = tokenIndex(downPoint_, -1);
  if (!anchor_) return;
  const std::optional<int> current = tokenIndex(at, -1);
  if (!current) return;
  // Ordered, so dragging backwards works too: from anchor 5 to word 2 the request is 2 to 5.
  requestSelection(OCRTokenSelection{std::min(*current, *anchor_), std::max(*current, *anchor_)});
}

void OCRSelectionLayer::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  const QPointF at = event->position();
  // A press soon after a double click, near it, is the third click.
  const bool again = clickCount_ >= 2 &&
                     event->timestamp() - lastPressTime_ <=
                         static_cast<qulonglong>(QGuiApplication::styleHints()->mouseDoubleClickInterval()) &&
                     (at - lastPressPoint_).manhattanLength() <= QGuiApplication::styleHints()->startDragDistance();
  // Qt reports the second press of a double click through mouseDoubleClickEvent, so a press
  // arriving here is either a first click or one following a double click.
  clickCount_ = again ? clickCount_ + 1 : 1;
  lastPressTime_ = event->timestamp();
  lastPressPoint_ = at;
  press(at, clickCount_);
}

// The base handler is not called: it forwards to mousePressEvent, which would count the same click
// again.
void OCRSelectionLayer::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  clickCount_ = 2;
  lastPressTime_ = event->timestamp();
  lastPressPoint_ = event->position();
  press(event->position(), 2);
}

void OCRSelectionLayer::mouseMoveEvent(QMouseEvent* event) {
  // Mouse tracking also delivers moves with no button held; those only update the cursor.
  if (event->buttons() & Qt::LeftButton) drag(event->position());
  updateCursor(event->position());
}

void OCRSelectionLayer::leaveEvent(QEvent* event) {
  setCursor(Qt::ArrowCursor);
  QWidget::leaveEvent(event);
}

void OCRSelectionLayer::updateCursor(QPointF at) {
  // Tests whether a word was found, not its index, so word 0 counts as well.
  setCursor(tokenIndex(at, kCursorDistance) ? Qt::IBeamCursor : Qt::ArrowCursor);
}

std::vector<QRectF> OCRSelectionLayer::highlightBars() const {
  std::vector<QRectF> bars;
  if (!selection_ || tokenRects_.empty()) return bars;
  // Clamped at both ends, so a range reaching past the current words cannot index outside the
  // vectors.
  const int last = std::min(selection_->upper, static_cast<int>(tokenRects_.size()) - 1);
  for (int i = std::max(selection_->lower, 0); i <= last;) {
    QRectF bar = tokenRects_[static_cast<std::size_t>(i)];
    int j = i + 1;
    // Joins consecutive selected words of one line. With line ordinals 0, 0, 1, 1 and words 1 to 2
    // selected, the result is two bars of one word each.
    for (; j <= last && tokenLines_[static_cast<std::size_t>(j)] == tokenLines_[static_cast<std::size_t>(i)]; ++j)
      bar = bar.united(tokenRects_[static_cast<std::size_t>(j)]);
    bars.push_back(bar.adjusted(-2, -1.5, 2, 1.5));
    i = j;
  }
  return bars;
}

void OCRSelectionLayer::paintEvent(QPaintEvent* event) {
  const std::vector<QRectF> bars = highlightBars();
  if (bars.empty()) return;
  // Bars wholly outside the repainted area change none of its pixels.
  const QRect area = event->rect();
  bool any = false;
  for (const QRectF& bar : bars) any = any || barArea(bar).intersects(area);
  if (!any) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = palette().color(QPalette::Highlight);
  fill.setAlphaF(static_cast<float>(kHighlightOpacity));
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  // One path: bars of neighbouring lines that touch do not darken where they overlap.
  QPainterPath path;
  path.setFillRule(Qt::WindingFill);
  for (const QRectF& bar : bars)
    if (barArea(bar).intersects(area)) path.addRoundedRect(bar, 3, 3);
  painter.drawPath(path.simplified());
}

QMenu* OCRSelectionLayer::makeContextMenu() {
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("ocrContextMenu"));
  // The menu deletes itself on closing, which also clears the guarded pointer menu_.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const QPointer<OCRSelectionLayer> self(this);
  // Takes a pointer to the member, not a copy of the callback, so the callback set at the time of
  // the click is the one that runs.
  const auto item = [&](const char* name, const char* key, std::function<void()> OCRSelectionLayer::*action) {
    QAction* a = menu->addAction(localized(key));
    a->setObjectName(QString::fromLatin1(name));
    connect(a, &QAction::triggered, menu, [self, action] {
      if (self && (self.data()->*action)) (self.data()->*action)();
    });
    return a;
  };
  item("copy", "desktop.screenshot.ocr.copy", &OCRSelectionLayer::onCopySelection)->setEnabled(hasSelection());
  item("copyAll", "desktop.screenshot.ocr.copyAll", &OCRSelectionLayer::onCopyAll);
  menu->addSeparator();
  item("close", "desktop.common.close", &OCRSelectionLayer::onCloseRequest);
  return menu;
}

void OCRSelectionLayer::contextMenuEvent(QContextMenuEvent* event) {
  // Closes a menu still open from an earlier right click before menu_ is overwritten.
  if (menu_) menu_->close();
  menu_ = makeContextMenu();
  // popup returns at once, so the event handler does not wait for the user's choice.
  menu_->popup(event->globalPos());
  event->accept();
}

}  // namespace kelvane
