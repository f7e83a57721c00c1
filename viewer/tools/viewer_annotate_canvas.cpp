/*
 * Draws a picture with its annotations and turns mouse input into new ones. A press starts a draft
 * in picture pixels, moves reshape it, and the release hands it to the model; numbers go to the
 * model on the press, texts when their inline field closes. The model's change signal comes back
 * through refresh(), which marks the cached layer stale so that the next paint rebuilds it.
 * Painting, hit mapping and field placement share imageLayout(), so what is drawn and what is
 * pressed stay aligned.
 */
#include "viewer_annotate_canvas.h"

#include <QApplication>
#include <QCursor>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLineF>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "annotation_canvas.h"
#include "l10n.h"
#include "mosaic_grid.h"
#include "text.h"
#include "viewer_annotate_model.h"

namespace kelvane {

void ViewerAnnotateTextField::keyPressEvent(QKeyEvent* event) {
  // Escape is accepted and kept from QLineEdit, so it ends only the text and does not travel on to
  // the parent widgets.
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    emit discarded();
    return;
  }
  // QLineEdit may emit editingFinished in here, which runs commitText() on this very field; the
  // code after the call works only because the field is deleted later, not at once.
  QLineEdit::keyPressEvent(event);
  // Return ends the text here; it must not reach the sheet as well.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) event->accept();
}

ViewerAnnotateCanvas::ViewerAnnotateCanvas(ViewerAnnotateModel* model, QWidget* parent)
    : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("viewerAnnotateCanvas"));
  // Moves must arrive with no button held too, or the cursor would not follow a hovering pointer.
  setMouseTracking(true);
  setFocusPolicy(Qt::NoFocus);
  if (model) connect(model, &ViewerAnnotateModel::changed, this, &ViewerAnnotateCanvas::refresh);
  // The canvas takes no keyboard focus, so Shift is watched on the application; the filter must be
  // removed again in the destructor.
  qApp->installEventFilter(this);
  refresh();
}

ViewerAnnotateCanvas::~ViewerAnnotateCanvas() {
  qApp->removeEventFilter(this);
  // The field loses its focus on the way out; that must not commit into a canvas being destroyed.
  if (activeField_) activeField_->disconnect(this);
}

ViewerAnnotateCanvas::Layout ViewerAnnotateCanvas::imageLayout() const {
  const double W = width(), H = height();
  if (!model_ || model_->base().width() <= 0 || model_->base().height() <= 0) return {QRectF(0, 0, W, H), 1};
  const double w = model_->base().width(), h = model_->base().height();
  // The smaller ratio lets the whole picture fit, and the spare space is split evenly. A 400 x 200
  // picture in an 800 x 600 widget gets scale min(2, 3) = 2 and the rectangle (0, 100, 800, 400).
  const double s = std::min(W / w, H / h);
  return {QRectF((W - w * s) / 2, (H - h * s) / 2, w * s, h * s), s};
}

QPointF ViewerAnnotateCanvas::imagePoint(QPointF viewPoint) const {
  if (!model_) return {};
  const Layout layout = imageLayout();
  const double x = (viewPoint.x() - layout.rect.left()) / layout.scale;
  const double y = (viewPoint.y() - layout.rect.top()) / layout.scale;
  // The upper bounds are inclusive: a point on the right edge gives x equal to the width, one past
  // the last pixel's index. With the rectangle (0, 100, 800, 400) at scale 2, the widget point
  // (500, 50) gives (250, -25), clamped to (250, 0).
  return {std::clamp(x, 0.0, double(model_->base().width())), std::clamp(y, 0.0, double(model_->base().height()))};
}

void ViewerAnnotateCanvas::refresh() {
  // Without a tool every press goes on to what lies beneath.
  setAttribute(Qt::WA_TransparentForMouseEvents, !model_ || !model_->tool());
  settledValid_ = false;
  update();
  // The tool may change while the pointer rests, with no move event to follow, so the cursor is
  // worked out from the current global position.
  updateCursor(mapFromGlobal(QCursor::pos()), QGuiApplication::queryKeyboardModifiers());
}

void ViewerAnnotateCanvas::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  settledValid_ = false;
}

const QImage& ViewerAnnotateCanvas::settledLayer() {
  const double ratio = devicePixelRatioF();
  const QSize pixels = (QSizeF(size()) * ratio).toSize();
  // Comparing device pixels also catches a changed pixel ratio, which can come without a resize
  // event.
  if (settledValid_ && settled_.size() == pixels) return settled_;
  settled_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
  settled_.setDevicePixelRatio(ratio);
  settled_.fill(Qt::transparent);
  // Set before the early return, so that the transparent layer for a missing picture is cached as
  // well.
  settledValid_ = true;
  if (!model_ || model_->base().isNull()) return settled_;
  const Layout layout = imageLayout();
  const QSize basePixels = (layout.rect.size() * ratio).toSize();
  if (scaledBase_.size() != basePixels && !basePixels.isEmpty()) {
    // The photo is scaled once per size, never on a repaint.
    scaledBase_ = model_->base().scaled(basePixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    scaledBase_.setDevicePixelRatio(ratio);
  }
  QPainter painter(&settled_);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
  painter.drawImage(layout.rect, scaledBase_);
  // From here the painter works in picture pixels, as the items do; the photo above was placed in
  // widget coordinates and must be drawn before this.
  painter.translate(layout.rect.topLeft());
  painter.scale(layout.scale, layout.scale);
  model_->drawItems(painter);
  return settled_;
}

void ViewerAnnotateCanvas::paintEvent(QPaintEvent*) {
  if (!model_) return;
  QPainter painter(this);
  painter.drawImage(QPointF(0, 0), settledLayer());
  if (!draft_) return;
  const Layout layout = imageLayout();
  painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
  painter.translate(layout.rect.topLeft());
  painter.scale(layout.scale, layout.scale);
  model_->drawItem(painter, *draft_);
}

void ViewerAnnotateCanvas::mousePressEvent(QMouseEvent* event) {
  if (!model_ || !model_->tool() || event->button() != Qt::LeftButton) return;
  // A press while a text is open only ends that text; it starts no new item, whatever the tool.
  if (activeField_) {
    commitText(true);
    return;
  }
  const KVAnnoTool tool = *model_->tool();
  const QPointF p = imagePoint(event->position());
  const double s = imageLayout().scale;
  KVAnnoItem item = newCanvasItem(tool);
  item.colorHex = model_->colorHex();
  item.lineWidth = model_->lineWidth();
  switch (tool) {
    case KVAnnoTool::rect:
    case KVAnnoTool::ellipse:
    case KVAnnoTool::highlight: item.rect = QRectF(p, QSizeF(0, 0)); break;
    case KVAnnoTool::arrow: item.start = item.end = p; break;
    case KVAnnoTool::pen: item.points = {p}; break;
    case KVAnnoTool::mosaic:
      // Brush and cells cover the preset's size on screen at this zoom.
      item.lineWidth = model_->mosaicBrush() / s;
      item.mosaicBlock = model_->mosaicCell() / s;
      if (event->modifiers() & Qt::ShiftModifier)
        item.rect = QRectF(p, QSizeF(0, 0));
      else
        item.points = {p};
      break;
    case KVAnnoTool::number:
      // The offset is in picture pixels: a press at (100, 60) puts the item at (87, 47). Returning
      // without a draft leaves later moves and the release nothing to act on.
      item.position = p - QPointF(13, 13);
      item.number = model_->nextNumber();
      model_->addItem(item);
      return;
    case KVAnnoTool::text: beginText(p); return;
  }
  dragOrigin_ = p;
  draft_ = item;
  update();
}

void ViewerAnnotateCanvas::mouseMoveEvent(QMouseEvent* event) {
  updateCursor(event->position(), event->modifiers());
  if (!draft_) return;
  const QPointF p = imagePoint(event->position());
  KVAnnoItem& item = *draft_;
  // Shift counts only at the press: a mosaic begun with it has no points and falls through to the
  // rectangle branch below, even if the key is let go during the drag.
  if (item.tool == KVAnnoTool::mosaic && !item.points.empty()) {
    // Distance is taken from the last kept point, so slow movement still adds up. At scale 4 a
    // step of 3 widget pixels is 0.75 picture pixels and is skipped.
    if (QLineF(item.points.back(), p).length() < 1) return;
    item.points.push_back(p);
  } else if (item.tool == KVAnnoTool::pen) {
    item.points.push_back(p);
  } else if (item.tool == KVAnnoTool::arrow) {
    item.end = p;
  } else {
    // The corners are sorted so that a drag in any direction gives a non-negative size: from (50,
    // 40) to (20, 70) yields origin (20, 40) and size 30 x 30.
    item.rect = QRectF(QPointF(std::min(p.x(), dragOrigin_.x()), std::min(p.y(), dragOrigin_.y())),
                       QSizeF(std::abs(p.x() - dragOrigin_.x()), std::abs(p.y() - dragOrigin_.y())));
  }
  update();
}

void ViewerAnnotateCanvas::mouseReleaseEvent(QMouseEvent* event) {
  if (!draft_ || event->button() != Qt::LeftButton) return;
  const KVAnnoItem item = *draft_;
  // Cleared before the model is told, so that nothing its change signal sets off finds a draft
  // that is already an item.
  draft_.reset();
  if (model_) model_->addItem(item);
  update();
}

bool ViewerAnnotateCanvas::eventFilter(QObject* watched, QEvent* event) {
  // The event's own modifiers already reflect this press or release of Shift. The event is only
  // observed here and goes on to its receiver.
  if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) && model_ &&
      model_->tool() == KVAnnoTool::mosaic && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Shift)
    updateCursor(mapFromGlobal(QCursor::pos()), static_cast<QKeyEvent*>(event)->modifiers());
  return QWidget::eventFilter(watched, event);
}

void ViewerAnnotateCanvas::updateCursor(std::optional<QPointF> pointer, Qt::KeyboardModifiers modifiers) {
  if (!model_ || !model_->tool() || !pointer || !imageLayout().rect.contains(*pointer)) {
    unsetCursor();
    return;
  }
  switch (*model_->tool()) {
    case KVAnnoTool::mosaic:
      // The brush size is passed unscaled because it is a size on screen; the press divides it by
      // the scale instead. A brush of 24 at scale 0.5 is stored as 48 picture pixels and still
      // covers 24.
      setCursor(modifiers & Qt::ShiftModifier ? QCursor(Qt::CrossCursor) : mosaicBrushCursor(model_->mosaicBrush()));
      break;
    case KVAnnoTool::text: setCursor(Qt::IBeamCursor); break;
    default: setCursor(Qt::CrossCursor);
  }
}

void ViewerAnnotateCanvas::beginText(QPointF p) {
  // There is one active field at a time, so an open text is kept before its pointer and position
  // are overwritten.
  commitText(true);
  if (!model_) return;
  const Layout layout = imageLayout();
  const double f = model_->fontSize() * layout.scale;
  auto* field = new ViewerAnnotateTextField(this);
  field->setObjectName(QStringLiteral("viewerAnnotateTextField"));
  field->setGeometry(QRectF(layout.rect.left() + p.x() * layout.scale, layout.rect.top() + p.y() * layout.scale,
                            kFieldMinimumWidth, 12 + f)
                         .toRect());
  // The floor of 10 keeps typing legible in a shrunken picture and affects the field alone: size
  // 20 at scale 0.25 gives f = 5 and a field font of 10, while the item keeps 20.
  field->setFont(ui::uiFont(std::max(f, 10.0), QFont::Bold));
  QColor colour(model_->colorHex());
  if (!colour.isValid()) colour = Qt::white;
  field->setFrame(false);
  field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: 2px solid %1; "
                                      "border-radius: 4px; color: %2; }")
                           .arg(QString::fromLatin1(kFieldBorderHex), colour.name()));
  field->setPlaceholderText(l10n::localizedString(QStringLiteral("desktop.screenshot.textPlaceholder")));
  // Presses on the field reach the canvas, which commits the text.
  field->setAttribute(Qt::WA_TransparentForMouseEvents);
  connect(field, &QLineEdit::textChanged, this, &ViewerAnnotateCanvas::fitActiveField);
  connect(field, &QLineEdit::editingFinished, this, [this] { commitText(true); });
  connect(field, &ViewerAnnotateTextField::discarded, this, [this] { commitText(false); });
  activeField_ = field;
  activeTextTL_ = p;
  field->show();
  field->setFocus(Qt::OtherFocusReason);
}

void ViewerAnnotateCanvas::fitActiveField() {
  if (!activeField_) return;
  const QString measured = activeField_->text().isEmpty() ? activeField_->placeholderText() : activeField_->text();
  const double textWidth = std::ceil(QFontMetricsF(activeField_->font()).horizontalAdvance(measured));
  activeField_->resize(int(std::max(textWidth + kFieldTextMargin, kFieldMinimumWidth)), activeField_->height());
}

void ViewerAnnotateCanvas::commitText(bool keep) {
  if (!activeField_ || !model_) return;
  ViewerAnnotateTextField* field = activeField_;
  const QString text = field->text().trimmed();
  // Hiding a focused field makes it emit editingFinished, which would enter this method again and
  // add the text twice; clearing the pointer and disconnecting first prevent that.
  activeField_ = nullptr;
  field->disconnect(this);
  field->hide();
  // Deletion is deferred because this often runs inside one of the field's own signals.
  field->deleteLater();
  if (!keep || text.isEmpty()) return;
  KVAnnoItem item = newCanvasItem(KVAnnoTool::text);
  item.colorHex = model_->colorHex();
  item.lineWidth = model_->lineWidth();
  item.text = text;
  item.fontSize = model_->fontSize();
  item.position = activeTextTL_ + QPointF(4, 4);
  model_->addItem(item);
  update();
}

}  // namespace kelvane
