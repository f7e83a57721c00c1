/*
 * Paints the viewer's glass panels and canvas backdrops, and implements the buttons laid over the
 * picture. ViewerControl holds what the buttons share: a fixed size, the label as tooltip and
 * accessible name, the click action and the hover flag. The two button classes add their content
 * and paint it from stored members, so their setters store a value and then ask for a repaint.
 */
#include "viewer_surfaces.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "hover.h"
#include "symbols.h"
#include "text.h"

namespace kelvane {

namespace {

QPainterPath roundedPath(const QRectF& rect, double radius) {
  // The radius is capped at half the shorter side, so 9999 means fully round: a 26 by 26 button
  // gets 13 and becomes a circle.
  const double r = std::min(radius, std::min(rect.width(), rect.height()) / 2);
  QPainterPath path;
  path.addRoundedRect(rect, r, r);
  return path;
}

}  // namespace

QColor viewerGlassFill() { return QColor::fromRgbF(14 / 255.0, 20 / 255.0, 34 / 255.0, 0.78); }

void paintViewerGlass(QPainter& painter, const QRectF& rect, double radius, bool opaque) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = viewerGlassFill();
  if (opaque) fill.setAlphaF(1.0);
  painter.fillPath(roundedPath(rect, radius), fill);
  // The rim is stroked inside the shape.
  const QRectF inner = rect.adjusted(0.25, 0.25, -0.25, -0.25);
  // The pen reaches 0.25 to either side of the path, so the inset of 0.25 puts the rim's outer
  // edge on the edge of the fill.
  painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.14), 0.5));
  painter.setBrush(Qt::NoBrush);
  // The radius shrinks by the same inset to keep the rim parallel to the corner, and stops at zero
  // for square corners.
  painter.drawPath(roundedPath(inner, std::max(0.0, radius - 0.25)));
  painter.restore();
}

void paintViewerCanvasBackground(QPainter& painter, const QRectF& rect, KVViewerBackground background,
                                 ui::ColorScheme scheme) {
  switch (background) {
    case KVViewerBackground::system:
      painter.fillRect(rect, scheme == ui::ColorScheme::dark ? QColor(0x13, 0x1A, 0x24) : QColor(Qt::white));
      return;
    case KVViewerBackground::checker: paintViewerCheckerboard(painter, rect, scheme); return;
    case KVViewerBackground::white: painter.fillRect(rect, Qt::white); return;
    case KVViewerBackground::black: painter.fillRect(rect, Qt::black); return;
  }
}

ViewerControl::ViewerControl(QSize size, double cornerRadius, const QString& label, std::function<void()> action,
                             QWidget* parent)
    : QAbstractButton(parent) {
  setFixedSize(size);
  // Clicking a control leaves the keyboard focus where it was.
  setFocusPolicy(Qt::NoFocus);
  setToolTip(label);
  setAccessibleName(label);
  ui::cursorTracking(this, Qt::PointingHandCursor, [this](bool inside) {
    hovering_ = inside;
    update();
  })->setCornerRadius(cornerRadius);
  // An empty function is not connected, since calling one would throw.
  if (action) connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

ViewerGlassButton::ViewerGlassButton(QSize size, const QString& label, std::function<void()> action, QWidget* parent)
    : ViewerControl(size, 9999, label, std::move(action), parent) {}

void ViewerGlassButton::setSymbol(const QString& symbol, double pixelSize) {
  symbol_ = symbol;
  symbolSize_ = pixelSize;
  update();
}

void ViewerGlassButton::setLabelText(const QString& text) {
  setText(text);
  update();
}

void ViewerGlassButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  paintViewerGlass(p, QRectF(rect()), 9999);
  // A symbol takes precedence; the text is drawn only while no symbol is set.
  if (!symbol_.isEmpty()) {
    const QRectF square(0, 0, symbolSize_, symbolSize_);
    ui::paintSymbol(p, symbol_, QRectF(QPointF(), square.size()).translated(QRectF(rect()).center() - square.center()),
                    Qt::white);
  } else {
    p.setPen(Qt::white);
    p.setFont(ui::uiFont(12, QFont::Medium, true));
    p.drawText(rect(), Qt::AlignCenter, text());
  }
}

ViewerHUDButton::ViewerHUDButton(std::optional<QString> systemName, std::optional<QString> text,
                                 std::function<void()> action, QWidget* parent)
    : ViewerControl(QSize(26, 26), 6, text.value_or(QString()), std::move(action), parent),
      systemName_(std::move(systemName)),
      text_(std::move(text)) {
  // The base class is built before systemName_ and text_ exist, so it gets a provisional size and
  // the real one is set here.
  const QSize hint = sizeHint();
  setFixedSize(hint);
}

QSize ViewerHUDButton::sizeHint() const {
  if (systemName_ || !text_) return {26, 26};
  // The width is rounded up and given 8 on each side: text 40.3 wide makes 41 + 16 = 57, while
  // very short text stays at 26.
  const int width = static_cast<int>(std::ceil(ui::textWidth(*text_, ui::uiFont(12, QFont::Medium)))) + 16;
  return {std::max(26, width), 26};
}

void ViewerHUDButton::setSymbol(const QString& systemName) {
  if (systemName_ == systemName) return;
  systemName_ = systemName;
  update();
}

void ViewerHUDButton::setLabelText(const QString& text) {
  if (text_ == text) return;
  text_ = text;
  setToolTip(text);
  setAccessibleName(text);
  // The size is fixed, so it has to be set again for the new text's width.
  setFixedSize(sizeHint());
  update();
}

void ViewerHUDButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (hovering()) p.fillPath(roundedPath(QRectF(rect()), 6), QColor::fromRgbF(1, 1, 1, 0.14));
  const QColor foreground = QColor::fromRgbF(1, 1, 1, hovering() ? 1.0 : 0.86);
  if (systemName_) {
    // The margins of 7 leave a 12 by 12 square in a 26 by 26 button.
    ui::paintSymbol(p, *systemName_, QRectF(rect()).adjusted(7, 7, -7, -7), foreground);
  } else if (text_) {
    p.setPen(foreground);
    p.setFont(ui::uiFont(12, QFont::Medium));
    p.drawText(rect(), Qt::AlignCenter, *text_);
  }
}

}  // namespace kelvane
