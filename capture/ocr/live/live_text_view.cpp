/*
 * Draws the capture, runs the scan line during recognition and afterwards lays the selection layer
 * and the toolbar over the image. onLoadingChanged makes that switch and then calls layOutToolbar,
 * which places the buttons in the row chosen by toolbarRow. toolbarRow may emit toolbarRoomWanted;
 * the panel can answer by resizing and calling setImageRect, so layOutToolbar can run again inside
 * itself. Hover events from the view and its children feed one hovering state that fades the
 * buttons. The painted capture is kept in backdrop_ and reused until its size, scale, image or
 * colour scheme changes.
 */
#include "live_text_view.h"

#include <QCursor>
#include <QEasingCurve>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

#include "color_value.h"
#include "hover.h"
#include "l10n.h"
#include "live_text_selection.h"
#include "shadow.h"
#include "symbols.h"
#include "text.h"
#include "theme.h"
#include "tokens.h"

namespace kelvane {

namespace {

QString localized(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

QColor withAlpha(QColor c, double alpha) {
  c.setAlphaF(static_cast<float>(alpha));
  return c;
}

QColor brandCyan() { return ui::cachedHexColor("#26C0D2"); }

// The buttons' own shadow: black at 0.2, blur 3, one point down.
const ui::KVShadowList& buttonShadow() {
  static const ui::KVShadowList list{{withAlpha(Qt::black, 0.2), 3, 0, 1}};
  return list;
}

constexpr double kCopyAllHeight = 24;
constexpr double kCopyAllPadX = 12;
constexpr double kCopyAllSymbol = 11;
constexpr double kCopyAllSpacing = 6;
constexpr double kCloseSize = 22;
constexpr double kToolbarSpacing = 8;
constexpr double kToolbarPadding = 6;

// Used both for measuring in sizeHint and for drawing in paintEvent; the two must agree or the
// label will not fit its button.
QFont copyAllFont() { return ui::uiFont(12, QFont::Bold); }

}  // namespace

// ---- scan line

OCRScanLine::OCRScanLine(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("ocrScanLine"));
  // Presses pass through to the view beneath.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // One trip down and one back up, each eased in and out.
  animation_.setStartValue(0.0);
  animation_.setEndValue(2.0);
  animation_.setDuration(2 * kTripMs);
  animation_.setLoopCount(-1);
  connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    // The value runs from 0 to 2 and is folded at 1, so 1.5 becomes 0.5, halfway back up. Easing
    // the folded value slows the line at both ends.
    const double v = value.toDouble();
    setTrip(QEasingCurve(QEasingCurve::InOutSine).valueForProgress(v <= 1 ? v : 2 - v));
  });
  animation_.start();
}

void OCRScanLine::setTrip(double t) {
  trip_ = t;
  update();
}

// Centred, then moved by ±(height / 2 − 17): from the top edge (trip 0) to the bottom edge (trip 1).
double OCRScanLine::bandTop() const {
  // The terms reduce to trip_ * (height - kBand), which keeps the band inside a widget taller than
  // the band. With a band of 34 and a height of 234, trip 0.25 puts the top at 50.
  const double half = height() / 2.0 - kBand / 2;
  const double y = -half + 2 * half * trip_;
  return height() / 2.0 - kBand / 2 + y;
}

void OCRScanLine::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const double top = bandTop();
  QLinearGradient glow(QPointF(0, top), QPointF(0, top + kBand));
  glow.setColorAt(0, withAlpha(brandCyan(), 0));
  glow.setColorAt(0.5, withAlpha(brandCyan(), 0.5));
  glow.setColorAt(1, withAlpha(brandCyan(), 0));
  // The glow fades out towards both edges of the band; the bright line is 2 high and lies along
  // the band's top.
  p.fillRect(QRectF(0, top, width(), kBand), glow);
  p.fillRect(QRectF(0, top, width(), 2), withAlpha(brandCyan(), 0.8));
}

// ---- toolbar buttons

OCRToolbarButton::OCRToolbarButton(Kind kind, QWidget* parent) : QAbstractButton(parent), kind_(kind) {
  setObjectName(kind == Kind::copyAll ? QStringLiteral("ocrCopyAll") : QStringLiteral("ocrClose"));
  // A click leaves the keyboard focus on the view, so Esc and the copy shortcut keep working.
  setFocusPolicy(Qt::NoFocus);
  const QString tip =
      kind == Kind::copyAll ? localized("desktop.screenshot.ocr.copyAll") : localized("desktop.common.close");
  setToolTip(tip);
  setAccessibleName(tip);
  // Must come before shapeRect below, which is derived from the widget's current size.
  setFixedSize(sizeHint());
  const QRectF shape = shapeRect();
  auto* tracker = ui::hoverable(this, ui::KVHoverKind::clickable, shape.height() / 2, false);
  (void)tracker;
  setContentsMargins(kShadowRoom, kShadowRoom, kShadowRoom, kShadowRoom);
}

QSize OCRToolbarButton::sizeHint() const {
  if (kind_ == Kind::close) return QSize(int(kCloseSize) + 2 * kShadowRoom, int(kCloseSize) + 2 * kShadowRoom);
  // The parts add up in the order they are drawn: padding, symbol, spacing, label, padding. The
  // sum is rounded up so that the text is not cut, and shadow room is added on both sides.
  const double width = kCopyAllPadX * 2 + kCopyAllSymbol + kCopyAllSpacing +
                       ui::textWidth(localized("desktop.screenshot.ocr.copyAll"), copyAllFont());
  return QSize(int(std::ceil(width)) + 2 * kShadowRoom, int(kCopyAllHeight) + 2 * kShadowRoom);
}

// The visible button without its shadow room. Painting, hit testing, toolbar layout and the window
// mask all use this rectangle, so they stay in step.
QRectF OCRToolbarButton::shapeRect() const {
  return QRectF(rect()).adjusted(kShadowRoom, kShadowRoom, -kShadowRoom, -kShadowRoom);
}

// Changes only the painting. The widget stays shown, so layOutToolbar keeps its place in the row.
void OCRToolbarButton::setOpacity(double opacity) {
  opacity_ = opacity;
  update();
}

// The shadow room does not count as the button; a press there is left to the parent widget.
bool OCRToolbarButton::hitButton(const QPoint& pos) const { return shapeRect().contains(pos); }

void OCRToolbarButton::paintEvent(QPaintEvent*) {
  if (opacity_ <= 0) return;
  QPainter p(this);
  p.setOpacity(opacity_);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF shape = shapeRect();
  // Half the height gives the wide button round ends and the square one a circle.
  const double radius = shape.height() / 2;
  ui::paintTokenShadow(p, shape, radius, buttonShadow(), ui::ColorScheme::light);
  p.setPen(Qt::NoPen);
  if (kind_ == Kind::close) {
    p.setBrush(withAlpha(Qt::white, 0.95));
    p.drawEllipse(shape);
    const QRectF glyph(shape.center() - QPointF(5, 5), QSizeF(10, 10));
    ui::paintSymbol(p, QStringLiteral("xmark"), glyph, ui::cachedHexColor("#5B6B82"));
    return;
  }
  QLinearGradient fill = ui::brandGradient();
  // The gradient's coordinates are relative to the shape being filled, so it spans the button at
  // any width.
  fill.setCoordinateMode(QGradient::ObjectMode);
  p.setBrush(fill);
  p.drawRoundedRect(shape, radius, radius);
  const QRectF symbol(shape.left() + kCopyAllPadX, shape.center().y() - kCopyAllSymbol / 2, kCopyAllSymbol,
                      kCopyAllSymbol);
  ui::paintSymbol(p, QStringLiteral("doc.on.doc"), symbol, ui::onBrandColor());
  p.setFont(copyAllFont());
  p.setPen(ui::onBrandColor());
  const QRectF label(symbol.right() + kCopyAllSpacing, shape.top(), shape.right() - kCopyAllPadX - symbol.right(),
                     shape.height());
  p.drawText(label, Qt::AlignVCenter | Qt::AlignLeft, localized("desktop.screenshot.ocr.copyAll"));
}

// ---- the view

OCRLiveView::OCRLiveView(OCRLiveModel* vm, QRectF imageRect, bool compositing, bool reduceMotion,
                         std::function<void()> onClose, bool closeOnMargin, QWidget* parent)
    : QWidget(parent),
      vm_(vm),
      imageRect_(imageRect),
      compositing_(compositing),
      reduceMotion_(reduceMotion),
      closeOnMargin_(closeOnMargin),
      onClose_(std::move(onClose)) {
  setObjectName(QStringLiteral("ocrLiveView"));
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  if (!reduceMotion_) {
    scanLine_ = new OCRScanLine(this);
    scanLine_->setGeometry(imageRect_.toAlignedRect());
  }
  // Created after the scan line, so the buttons are stacked above it.
  copyAll_ = new OCRToolbarButton(OCRToolbarButton::Kind::copyAll, this);
  close_ = new OCRToolbarButton(OCRToolbarButton::Kind::close, this);
  const QPointer<OCRLiveModel> weak(vm_);
  connect(copyAll_, &QAbstractButton::clicked, this, [weak] {
    if (weak) weak->copyAll();
  });
  // The panel passes a callback that closes from the event loop, so the button is not destroyed
  // while its click is still being delivered.
  connect(close_, &QAbstractButton::clicked, this, [this] {
    if (onClose_) onClose_();
  });
  // Enter and Leave go to the widget the pointer crosses, so watching the view alone would miss
  // moves between it and its buttons.
  for (QWidget* w : {static_cast<QWidget*>(this), static_cast<QWidget*>(copyAll_), static_cast<QWidget*>(close_)})
    watchHover(w);

  toolbarFade_.setDuration(kToolbarFadeMs);
  toolbarFade_.setEasingCurve(QEasingCurve::InOutQuad);
  connect(&toolbarFade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    toolbarOpacity_ = value.toDouble();
    copyAll_->setOpacity(toolbarOpacity_);
    close_->setOpacity(toolbarOpacity_);
  });
  if (vm_) connect(vm_, &OCRLiveModel::loadingChanged, this, &OCRLiveView::onLoadingChanged);
  // Sets the first state and the first toolbar layout. The panel connects to toolbarMoved only
  // after this constructor, and so sets its first mask itself.
  onLoadingChanged();
}

bool OCRLiveView::copyAllAvailable() const {
  return vm_ && !vm_->loading() && vm_->displaySize().width() >= kCopyAllMinWidth;
}

QRegion OCRLiveView::windowShape() const {
  const auto rounded = [](const QRectF& r, double radius) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return QRegion(path.toFillPolygon().toPolygon());
  };
  QRegion shape = rounded(imageRect_, kCorner);
  // Buttons inside the image are already covered by its region; only those outside must be added,
  // each with its round ends.
  if (toolbarOutside_)
    for (const OCRToolbarButton* button : {copyAll_, close_})
      if (button->isVisibleTo(this)) {
        const QRectF r = button->shapeRect().translated(button->pos());
        shape += rounded(r, r.height() / 2);
      }
  return shape;
}

void OCRLiveView::onLoadingChanged() {
  // A missing model counts as still loading, so no selection layer is made without one.
  const bool loading = !vm_ || vm_->loading();
  setAccessibleName(loading ? localized("desktop.screenshot.ocr.recognizing")
                            : localized("desktop.screenshot.ocr.copyAll"));
  if (!loading) {
    if (scanLine_) {
      // deleteLater acts only when the event loop runs, so the line is hidden now; clearing the
      // pointer keeps setImageRect from using it.
      scanLine_->hide();
      scanLine_->deleteLater();
      scanLine_ = nullptr;
    }
    // Made once and then kept; the layer follows later token changes through the model's signals.
    if (!layer_) {
      layer_ = new OCRSelectionLayer(vm_, onClose_, this);
      layer_->setGeometry(imageRect_.toAlignedRect());
      watchHover(layer_);
      // A child added to a window already on screen stays hidden until it is shown.
      layer_->show();
      // A new child starts on top and would take the presses meant for the buttons.
      layer_->stackUnder(copyAll_);
    }
  }
  // Runs after the layer exists, because a layout that moves the image must move the layer too.
  layOutToolbar();
  update();
}

QRectF OCRLiveView::toolbarRow(QSizeF size) {
  // A reference and not a copy: toolbarRoomWanted can move the image during this call, and the
  // second attempt below must see its new position.
  const QRectF& im = imageRect_;
  const double pad = kToolbarPadding;
  const double w = size.width(), h = size.height();
  // The image's corners: top right (while loading, always), bottom right, top left, bottom left.
  const QRectF corners[] = {
      QRectF(im.right() - pad - w, im.top() + pad, w, h), QRectF(im.right() - pad - w, im.bottom() - pad - h, w, h),
      QRectF(im.left() + pad, im.top() + pad, w, h), QRectF(im.left() + pad, im.bottom() - pad - h, w, h)};
  if (!vm_ || vm_->loading()) return corners[0];
  std::vector<QRectF> words;
  // Token rectangles are relative to the image and the row to the view, so they are shifted first.
  // The growth by 2 matches the box in which the selection layer counts a direct hit.
  for (const OCRLiveModel::DisplayToken& token : vm_->tokens())
    words.push_back(token.viewRect.translated(im.topLeft()).adjusted(-2, -2, 2, 2));
  // How much of the words a row would hide.
  const auto hidden = [&](const QRectF& row) {
    // Adds up the overlap areas: a row covering a 15 by 10 piece of one word and nothing else
    // scores 150. Words that overlap each other are counted separately.
    double area = 0;
    for (const QRectF& word : words) {
      const QRectF common = word.intersected(row);
      if (!common.isEmpty()) area += common.width() * common.height();
    }
    return area;
  };
  // The first corner hiding nothing wins, so with no words the row stays at the top right.
  for (const QRectF& corner : corners)
    if (hidden(corner) == 0) return corner;
  // Every corner hides words: just outside the image, right-aligned, above it or else below it,
  // with the buttons' shadow room inside the view.
  const double room = OCRToolbarButton::kShadowRoom;
  // The first attempt tests the present space and asks for more; the second tests what the panel
  // granted. With a row 24 high, a shadow room of 4 and the image at y 18, the row needs 32 above
  // the image, so 14 is requested. If the image then moves to y 32, the row fits at y 4.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const QRectF above(im.right() - w, im.top() - room - h, w, h);
    const QRectF below(im.right() - w, im.bottom() + room, w, h);
    if (above.top() - room >= 0) return above;
    if (below.bottom() + room <= height()) return below;
    // The panel may grow (and move the image) at once.
    if (attempt == 0) emit toolbarRoomWanted(int(std::ceil(h + 2 * room - im.top())));
  }
  // When the view cannot grow: the corner that hides least.
  return *std::min_element(std::begin(corners), std::end(corners),
                           [&](const QRectF& a, const QRectF& b) { return hidden(a) < hidden(b); });
}

// The toolbar goes where it hides no recognised word (toolbarRow); its buttons sit right to left
// in the row, centred on it.
void OCRLiveView::layOutToolbar() {
  // Must be set before the visibility checks below, which decide the row's size.
  copyAll_->setVisible(copyAllAvailable());
  // The close button comes first and so takes the right end of the row.
  std::vector<OCRToolbarButton*> buttons{close_};
  // isVisibleTo tells whether the button would show along with the view, so it also holds before
  // the panel is on screen, when isVisible is false.
  if (copyAll_->isVisibleTo(this)) buttons.push_back(copyAll_);
  const double rowHeight = copyAll_->isVisibleTo(this) ? std::max(kCopyAllHeight, kCloseSize) : kCloseSize;
  // Starts one spacing short, because the loop adds one for each button. Shapes 22 and 100 wide
  // give -8 + 30 + 108 = 130, which is 22 + 8 + 100.
  double rowWidth = -kToolbarSpacing;
  for (OCRToolbarButton* button : buttons) rowWidth += button->shapeRect().width() + kToolbarSpacing;
  const QRectF row = toolbarRow(QSizeF(rowWidth, rowHeight));
  double right = row.right();
  for (OCRToolbarButton* button : buttons) {
    const QRectF shape = button->shapeRect();
    // The widget is larger than its shape, so it is moved back by the shadow room to put the shape
    // itself in the row. A shape 22 high in a row of 24 sits 1 lower.
    const double x = right - shape.width() - OCRToolbarButton::kShadowRoom;
    const double y = row.top() + (rowHeight - shape.height()) / 2 - OCRToolbarButton::kShadowRoom;
    button->move(QPointF(x, y).toPoint());
    button->raise();
    right -= shape.width() + kToolbarSpacing;
  }
  toolbarOutside_ = !imageRect_.contains(row);
  // Without a compositor the buttons outside the image cannot fade over the desktop: they stay.
  if (toolbarOutside_ && !compositing_) {
    // A fade still running would overwrite the full opacity set here.
    toolbarFade_.stop();
    toolbarOpacity_ = 1;
    copyAll_->setOpacity(1);
    close_->setOpacity(1);
  }
  // Sent last, because the panel's handler reads windowShape, which depends on the button
  // positions and toolbarOutside_.
  emit toolbarMoved();
}

// The caller must resize the view first, since the toolbar layout tests the free space against the
// view's height.
void OCRLiveView::setImageRect(QRectF imageRect) {
  imageRect_ = imageRect;
  if (scanLine_) scanLine_->setGeometry(imageRect_.toAlignedRect());
  if (layer_) layer_->setGeometry(imageRect_.toAlignedRect());
  layOutToolbar();
  update();
}

void OCRLiveView::setHovering(bool hovering) {
  // Each mouse move leads here; without this check the fade would restart every time.
  if (hovering == hovering_) return;
  hovering_ = hovering;
  // The state is still recorded, but buttons held at full opacity are not faded.
  if (toolbarOutside_ && !compositing_) return;
  toolbarFade_.stop();
  // Starts from the opacity reached so far, so turning back at 0.4 fades from 0.4 without a jump.
  toolbarFade_.setStartValue(toolbarOpacity_);
  toolbarFade_.setEndValue(hovering ? 1.0 : 0.0);
  toolbarFade_.start();
}

// Reads the global cursor position, because the events come from several widgets, each with its
// own coordinates.
void OCRLiveView::updateHoverFromCursor() {
  // Over the image, or on the way to the buttons outside it.
  QRectF area = imageRect_;
  // The united rectangle also spans the gap between image and buttons, so crossing it does not
  // fade them.
  if (toolbarOutside_) area = area.united(copyAll_->geometry()).united(close_->geometry());
  setHovering(isVisible() && area.contains(mapFromGlobal(QCursor::pos())));
}

void OCRLiveView::watchHover(QWidget* widget) {
  widget->setMouseTracking(true);
  widget->installEventFilter(this);
}

bool OCRLiveView::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Enter:
    case QEvent::MouseMove:
    case QEvent::Leave: updateHoverFromCursor(); break;
    default: break;
  }
  // The events are only observed; they still reach the watched widget.
  return QWidget::eventFilter(watched, event);
}

// With the buttons outside the image, the cursor position decides; otherwise leaving the view ends
// the hover at once.
void OCRLiveView::leaveEvent(QEvent* event) {
  if (toolbarOutside_)
    updateHoverFromCursor();
  else
    setHovering(false);
  QWidget::leaveEvent(event);
}

// The margin closes the panel only where the window covers the whole screen. There a press beside
// the capture still lands in this window, and the application's press monitor ignores the panel's
// own window.
void OCRLiveView::mousePressEvent(QMouseEvent* event) {
  // Over the image only the margin reaches here (the layer covers the rest once words are known).
  if (closeOnMargin_ && !imageRect_.contains(event->position()) && onClose_) return onClose_();
  QWidget::mousePressEvent(event);
}

void OCRLiveView::keyPressEvent(QKeyEvent* event) {
  // Esc with a modifier held is not taken here and goes on to the base handler.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    if (onClose_) onClose_();
    return;
  }
  if (event->matches(QKeySequence::Copy)) {
    if (vm_) vm_->copySelectionOrAll();
    return;
  }
  if (event->matches(QKeySequence::SelectAll)) {
    if (vm_) vm_->selectAll();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool OCRLiveView::backdropCurrent() const {
  // The copy is held in device pixels: a view of 300 by 200 at ratio 1.5 needs 450 by 300. A
  // change of the image's cache key also makes it stale.
  const qreal ratio = devicePixelRatioF();
  return !backdrop_.isNull() && backdrop_.size() == (QSizeF(size()) * ratio).toSize() &&
         backdrop_.devicePixelRatio() == ratio && backdropImageKey_ == (vm_ ? vm_->image().cacheKey() : 0) &&
         backdropScheme_ == ui::currentScheme();
}

void OCRLiveView::rebuildBackdrop() {
  if (backdropCurrent()) return;
  const qreal ratio = devicePixelRatioF();
  backdrop_ = QImage((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
  // Set before the painter is opened, so paintBackdrop can draw in the same logical coordinates as
  // on the widget.
  backdrop_.setDevicePixelRatio(ratio);
  backdrop_.fill(Qt::transparent);
  backdropImageKey_ = vm_ ? vm_->image().cacheKey() : 0;
  backdropScheme_ = ui::currentScheme();
  QPainter p(&backdrop_);
  paintBackdrop(p, backdropScheme_);
}

void OCRLiveView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (backdropCurrent()) {
    // One to one in device pixels, limited to the area being repainted.
    p.drawImage(QPointF(0, 0), backdrop_);
    return;
  }
  // The first frame (or the first after a change) is drawn directly, so the panel shows at once;
  // the copy is made when the event loop is next idle.
  paintBackdrop(p, ui::currentScheme());
  // However many paints come before the timer fires, one rebuild is queued.
  if (backdropQueued_) return;
  backdropQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    // Cleared even when the view is hidden and nothing is built, so that a later paint can queue
    // the rebuild again.
    backdropQueued_ = false;
    if (isVisible()) rebuildBackdrop();
  });
}

// Draws the same picture to the widget or into the cached copy, so switching between them does not
// show. It must not depend on state that backdropCurrent fails to notice.
void OCRLiveView::paintBackdrop(QPainter& p, ui::ColorScheme scheme) const {
  p.setRenderHint(QPainter::Antialiasing);
  if (compositing_) {
    // The panel's own shadow, in the transparent margin.
    const QColor shade =
        scheme == ui::ColorScheme::dark ? withAlpha(Qt::black, 0.28) : withAlpha(ui::cachedHexColor("#1B2532"), 0.14);
    ui::paintTokenShadow(p, imageRect_, kCorner, {{shade, 12, 0, 5}}, ui::ColorScheme::light);
  }
  QPainterPath shape;
  shape.addRoundedRect(imageRect_, kCorner, kCorner);
  // The clip rounds the image's corners; restore lifts it, so the outline drawn afterwards keeps
  // its full width.
  p.save();
  p.setClipPath(shape);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // The capture is in device pixels and is scaled here to the logical rectangle.
  if (vm_) p.drawImage(imageRect_, vm_->image(), QRectF(vm_->image().rect()));
  p.restore();
  p.setPen(QPen(withAlpha(Qt::black, 0.06), 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(shape);
}

}  // namespace kelvane
