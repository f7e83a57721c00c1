/*
 * Paints one display's capture overlay over its frozen image and passes mouse and key input on to
 * the model's rules. Binding a window to a model connects the repaint signals and runs the
 * installed factories; unbinding undoes this, so one window can serve several captures in turn.
 * Painting and hit testing both compute the mode bar afresh from the current size and model state.
 * A surface object owns a window for one capture and, when given a pool, hands it back at the end;
 * the pool keeps it hidden for a while and deletes it if nobody takes it.
 */
#include "overlay_window.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QWindow>

#include <algorithm>

#include "color_value.h"
#include "keyboard_grab.h"
#include "l10n.h"
#include "log.h"
#include "selection_geometry.h"
#include "symbols.h"
#include "translate_capability.h"
#include "window_chrome.h"

namespace kelvane {

namespace {

using SubState = KVOverlayModel::SubState;

// Shared by measuring and drawing: a segment's width and a label's size include these values, so
// changing one moves both together.
constexpr double kSegmentSymbol = 13;
constexpr double kSegmentSpacing = 7;
constexpr double kLabelSymbol = 12;
constexpr double kLabelSpacing = 8;

QColor white(double alpha) { return QColor::fromRgbF(1, 1, 1, alpha); }
QColor black(double alpha) { return QColor::fromRgbF(0, 0, 0, alpha); }
QColor rgb(int r, int g, int b, double alpha) { return QColor::fromRgbF(r / 255.0, g / 255.0, b / 255.0, alpha); }

// The number is used as a pixel size, not as typographic points, so text keeps its proportion to
// the fixed paddings whatever the font DPI is.
QFont systemFont(int pointSize, QFont::Weight weight) {
  QFont f;
  f.setPixelSize(pointSize);
  f.setWeight(weight);
  return f;
}

// The corner radius is half the height, so a 32-high segment gets round ends of radius 16. Without
// a stroke the pen is switched off, as a pen left by an earlier call would otherwise draw an
// outline. Brush and pen stay changed for the caller.
void capsule(QPainter& painter, const QRectF& rect, const QColor& fill, std::optional<QColor> stroke = std::nullopt) {
  const double radius = rect.height() / 2;
  painter.setBrush(fill);
  painter.setPen(stroke ? QPen(*stroke, 1) : Qt::NoPen);
  painter.drawRoundedRect(rect, radius, radius);
}

// A pill of text centred on `center`.
QRectF pill(QPainter& painter, const QString& text, const QFont& f, QPointF center, QSizeF padding,
            const QColor& textColor, const QColor& fill, std::optional<QColor> stroke = std::nullopt) {
  const QFontMetricsF metrics(f);
  const QSizeF size(metrics.horizontalAdvance(text) + 2 * padding.width(), metrics.height() + 2 * padding.height());
  const QRectF rect(center - QPointF(size.width() / 2, size.height() / 2), size);
  capsule(painter, rect, fill, stroke);
  painter.setFont(f);
  painter.setPen(textColor);
  painter.drawText(rect, Qt::AlignCenter, text);
  return rect;
}

// Repeats the size calculation of pill so that callers can place a pill before drawing it. Font
// and padding must be the same in both calls, or the pill misses its intended edge.
QSizeF pillSize(const QString& text, const QFont& f, QSizeF padding) {
  const QFontMetricsF metrics(f);
  return {metrics.horizontalAdvance(text) + 2 * padding.width(), metrics.height() + 2 * padding.height()};
}

QString hintKey(KVCaptureMode mode, bool windowsKnown) {
  switch (mode) {
    case KVCaptureMode::region:
      // Without a window list a click picks nothing: the hint only speaks of dragging.
      return windowsKnown ? QStringLiteral("desktop.screenshot.hint.region")
                          : QStringLiteral("desktop.screenshot.hint.regionDragOnly");
    case KVCaptureMode::window: return QStringLiteral("desktop.screenshot.hint.window");
    case KVCaptureMode::full: return QStringLiteral("desktop.screenshot.hint.full");
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new mode is added.
  return {};
}

}  // namespace

// Bypassing the window manager lets the overlay cover panels and docks, but it then gets no
// keyboard focus by itself, which is why takeKeys exists. The interaction starts without a model;
// attach supplies it.
KVOverlayWindow::KVOverlayWindow(KVOverlayModel* model, QRect frame, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint |
                          Qt::NoDropShadowWindowHint),
      interaction_(nullptr),
      brand_(ui::cachedHexColor("#3D86F5")) {
  setAttribute(Qt::WA_DeleteOnClose);
  // Qt no longer clears the window before painting, so paintEvent has to cover every pixel itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Without tracking, moves arrive only while a button is held, and hovering could not outline a
  // window.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  attach(model, frame);
}

// Binds the window to a capture, for a new window as well as one from the pool. detach has to run
// first: it deletes all children, and would take those added by the factories below if it came
// later. A null model leaves an empty window.
void KVOverlayWindow::attach(KVOverlayModel* model, QRect frame) {
  detach();
  model_ = model;
  interaction_ = SelectionInteraction(model);
  // The geometry is set before the factories run, so they already find the window at its final
  // size.
  setGeometry(frame);
  if (model_) {
    // model_ must be assigned by now, since setBackground reads the display's scale from it.
    setBackground(model_->captured.image);
    // Redraw on every published change.
    for (const auto signal :
         {&KVOverlayModel::modeChanged, &KVOverlayModel::subStateChanged, &KVOverlayModel::selectionChanged,
          &KVOverlayModel::hoveredWindowIDChanged, &KVOverlayModel::beautifyChanged,
          &KVOverlayModel::transientNoticeChanged, &KVOverlayModel::purposeChanged, &KVOverlayModel::toolChanged})
      connect(model_, signal, this, qOverload<>(&QWidget::update));
    // A window that has been through a scrolling capture is not pooled again: giveBack deletes it.
    // Neither attach nor detach turns the flag back on.
    connect(model_, &KVOverlayModel::subStateChanged, this, [this] {
      if (model_ && model_->subState() == SubState::scrolling) reusable_ = false;
    });
  }
  updateCursor();
  if (model_ && colorPickHostFactory) colorPickHostFactory(*model_, *this);
  if (model_ && annotationCanvasFactory) annotationCanvasFactory(*model_, *this);
  if (model_ && annotationToolbarFactory) annotationToolbarFactory(*model_, *this);
  // The L key translates under the same condition that shows the toolbar's translate button.
  keyHost_.translationReady = [] { return screenshotTranslationAvailable(currentTranslateCapability()); };
  // The whole window is painted again before it shows: nothing of an earlier capture remains.
  update();
}

// Returns the window to an unbound state. It can run twice in a row, as it does when giveBack
// detaches a window and a later take attaches it.
void KVOverlayWindow::detach() {
  // Removes the lambda connection too, since it was made with this window as its context.
  // Otherwise the old model would keep triggering repaints in a window that serves another
  // capture.
  if (model_) disconnect(model_, nullptr, this, nullptr);
  model_ = nullptr;
  interaction_ = SelectionInteraction(nullptr);
  keyHost_ = {};
  pressOnBar_ = false;
  painted_ = false;
  // Dropping both images frees the screenshot's memory while the window waits in the pool, unless
  // someone else still shares it.
  backgroundPixels_ = QImage();
  background_ = QImage();
  for (QObject* child : children()) {
    // Children waiting to be deleted hear nothing of this window any more.
    removeEventFilter(child);
    if (auto* widget = qobject_cast<QWidget*>(child)) widget->hide();
    // Deletion is deferred because this may run inside an event of that child, and because
    // deleting at once would change the list being iterated. Hiding keeps the child from showing
    // until then.
    child->deleteLater();
  }
}

void KVOverlayWindow::setBackground(const QImage& image) {
  // Drawn with the display's ratio, so that it lands 1:1 on device pixels: a view of the same
  // pixels carries it, as setting it on a shared copy would copy the whole picture.
  const double ratio = model_ ? model_->captured.scale : devicePixelRatioF();
  // Keeps the pixel data alive: an image built on a foreign buffer does not own it, so background_
  // must not outlive this member's current value.
  backgroundPixels_ = image;
  if (image.isNull() || image.devicePixelRatio() == ratio) {
    background_ = image;
  } else {
    background_ = QImage(image.constBits(), image.width(), image.height(), image.bytesPerLine(), image.format());
    background_.setDevicePixelRatio(ratio);
  }
  update();
}

// Activation and focus alone are not enough for a window the window manager does not handle, so
// the keyboard is grabbed as well. If that fails, a warning is logged and the overlay stays open.
void KVOverlayWindow::takeKeys() {
  activateWindow();
  setFocus(Qt::OtherFocusReason);
  grabKeyboardWithRetries(
      this, [] { appLog(KVLogLevel::warn, QStringLiteral("截图遮罩未能取得键盘"), QStringLiteral("screenshot")); });
}

// Every way of hiding passes here, so the keyboard is given back to other programs on dismissal as
// well as on return to the pool. There is no native handle before the window is first created.
void KVOverlayWindow::hideEvent(QHideEvent* event) {
  if (windowHandle()) windowHandle()->setKeyboardGrabEnabled(false);
  QWidget::hideEvent(event);
}

// Builds the bar in a fixed order: two purposes, then three modes. The disabled flags below and
// the group backgrounds in paintFraming rely on these indexes. Each segment carries either a mode
// or a purpose, which is how mousePressEvent knows what to set.
std::vector<KVOverlayWindow::Segment> KVOverlayWindow::modeBarSegments() const {
  std::vector<Segment> segments;
  if (!model_) return segments;
  const QColor blue = ui::cachedHexColor("#2767D6"), red = ui::cachedHexColor("#D92D20");
  using Purpose = KVOverlayModel::Purpose;
  auto purposeSegment = [&](Purpose p, const char* symbol, const char* key, QColor accent) {
    segments.push_back({std::nullopt,
                        p,
                        QString::fromLatin1(symbol),
                        l10n::localizedString(QString::fromLatin1(key)),
                        accent,
                        model_->purpose() == p,
                        false,
                        {}});
  };
  auto modeSegment = [&](KVCaptureMode m, const char* symbol, const char* key) {
    segments.push_back({m,
                        std::nullopt,
                        QString::fromLatin1(symbol),
                        l10n::localizedString(QString::fromLatin1(key)),
                        blue,
                        model_->mode() == m,
                        false,
                        {}});
  };
  purposeSegment(Purpose::screenshot, "camera.viewfinder", "desktop.record.modeShot", blue);
  purposeSegment(Purpose::record, "record.circle", "desktop.record.modeRecord", red);
  modeSegment(KVCaptureMode::region, "viewfinder", "desktop.screenshot.mode.region");
  modeSegment(KVCaptureMode::window, "macwindow", "desktop.screenshot.mode.window");
  modeSegment(KVCaptureMode::full, "rectangle.inset.filled", "desktop.screenshot.mode.full");
  segments[1].disabled = !model_->recordingAvailable;
  segments[3].disabled = !model_->windowModeAvailable;
  // Two groups: padding 4, segments 3 apart, groups 12 apart, segments 32 high.
  double total = 0;
  // Widths are measured in bold even for unselected segments, which are drawn lighter, so the bar
  // does not shift when the selection changes.
  std::vector<double> widths;
  // Symbol, 7 apart from the title, padded 16 on either side.
  for (const Segment& s : segments)
    widths.push_back(kSegmentSymbol + kSegmentSpacing +
                     QFontMetricsF(systemFont(13, QFont::Bold)).horizontalAdvance(s.title) + 32);
  // Each group is its segments plus the gaps between them and 8 for the padding on both sides: one
  // gap of 3 here, two in the second group.
  const double group1 = widths[0] + widths[1] + 3 + 8;
  const double group2 = widths[2] + widths[3] + widths[4] + 6 + 8;
  total = group1 + 12 + group2;
  // With five segments of 100 in a window 1000 wide, the groups are 211 and 314, the total is 537,
  // and the first segment starts at 231.5 + 4 = 235.5.
  double x = (width() - total) / 2 + 4;
  const double y = 0.05 * height() + 4;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    // Adds the first group's right padding, the gap and the second group's left padding, less the
    // 3 already added after the previous segment. Segments 1 and 2 thus end up 20 apart.
    if (i == 2) x += 4 + 12 + 4 - 3;
    segments[i].rect = QRectF(x, y, widths[i], 32);
    x += widths[i] + 3;
  }
  return segments;
}

// The right edge lies 5% of the width from the window's edge: a label 200 wide in a window of 1000
// spans 750 to 950. Text, font and padding must match what paintFraming draws inside it.
QRectF KVOverlayWindow::displayLabelRect() const {
  if (!model_) return {};
  const QString text = l10n::localizedString(QStringLiteral("desktop.screenshot.displayN"),
                                             {QString::number(model_->index() + 1), QString::number(model_->total())});
  QSizeF size = pillSize(text, systemFont(12, QFont::DemiBold), QSizeF(12, 8));
  size.rwidth() += kLabelSymbol + kLabelSpacing;
  return QRectF(QPointF(width() - 0.05 * width() - size.width(), 0.05 * height()), size);
}

QString KVOverlayWindow::hintText() const {
  return model_ ? l10n::localizedString(hintKey(model_->mode(), model_->windowModeAvailable)) : QString();
}

void KVOverlayWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The frozen image at device pixels; black only where it does not reach.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  const QRectF covered(QPointF(0, 0), background_.deviceIndependentSize());
  if (background_.isNull() || !covered.contains(QRectF(rect()))) painter.fillRect(rect(), Qt::black);
  if (!background_.isNull()) painter.drawImage(QPointF(0, 0), background_);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  // Set even without a model; detach clears it, so it tells whether the window has painted since
  // it was last bound.
  painted_ = true;
  if (!model_) return;
  painter.setRenderHint(QPainter::Antialiasing);
  const bool framing = model_->subState() == SubState::framing;
  // While framing in full mode the whole display is the target, so nothing is dimmed. In the other
  // cases the dimming goes down first and borders, labels and the notice are drawn over it.
  if (!(framing && model_->mode() == KVCaptureMode::full)) {
    const auto& selection = model_->selection();
    if (model_->subState() == SubState::annotating && selection && beautifyActive(model_->beautify()))
      paintBeautifyPreview(painter, *selection);
    else
      paintScrim(painter, spotlightHole(*model_));
  }
  paintChrome(painter);
  if (framing) paintFraming(painter);
  paintNotice(painter);
}

// With the odd-even rule, an area inside both rectangles counts twice and stays unpainted, which
// makes the hole. Without a hole the whole window is dimmed.
void KVOverlayWindow::paintScrim(QPainter& painter, const std::optional<QRectF>& hole) const {
  QPainterPath path;
  path.setFillRule(Qt::OddEvenFill);
  path.addRect(rect());
  if (hole) path.addRect(*hole);
  painter.fillPath(path, kScrim);
}

void KVOverlayWindow::paintBeautifyPreview(QPainter& painter, const QRectF& s) const {
  const BeautifyPreviewGeometry g = beautifyPreviewGeometry(s, model_->beautify());
  paintScrim(painter, g.expanded);
  // Darkens only the margin between the expanded frame and the rounded selection; the selection's
  // own pixels keep their brightness.
  QPainterPath band;
  band.setFillRule(Qt::OddEvenFill);
  band.addRect(g.expanded);
  band.addRoundedRect(s, g.cornerRadius, g.cornerRadius);
  painter.fillPath(band, black(0.25));
  if (model_->beautify().shadow > 0) {
    // The shadow outside the shape only: a blurred-looking falloff of stacked strokes.
    const double shadow = model_->beautify().shadow;
    const QRectF shape = s.translated(0, shadow / 4);
    // A shadow of 20 gives 10 rings that grow by 10, 9 and so on down to 1, each with opacity
    // 0.035; where all ten overlap they add up to about 0.3. The minimum of one step avoids
    // dividing by zero for a shadow below 2.
    const int steps = std::max(1, int(shadow / 2));
    for (int i = steps; i >= 1; --i) {
      const double grow = i * (shadow / 2) / steps;
      QPainterPath ring;
      ring.setFillRule(Qt::OddEvenFill);
      ring.addRoundedRect(shape.adjusted(-grow, -grow, grow, grow), g.cornerRadius + grow, g.cornerRadius + grow);
      ring.addRoundedRect(s, g.cornerRadius, g.cornerRadius);
      painter.fillPath(ring, black(0.35 / steps));
    }
  }
  if (g.dashedOutline) {
    QPen pen(white(0.5), 1);
    // Dash lengths count in pen widths, so with a pen of 1 these are 4 on and 3 off.
    pen.setDashPattern({4, 3});
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(g.expanded);
  }
}

// The early returns pick what is outlined: nothing while scrolling or in full mode, the hovered
// window in window mode, and in region mode a window to snap to until a selection exists. Only the
// remaining cases reach the border and handles.
void KVOverlayWindow::paintChrome(QPainter& painter) const {
  const auto& selection = model_->selection();
  switch (model_->subState()) {
    case SubState::scrolling: return;
    case SubState::annotating: break;
    case SubState::framing:
      if (model_->mode() == KVCaptureMode::full) return;
      if (model_->mode() == KVCaptureMode::window) {
        if (const auto window = model_->hoveredWindow()) paintWindowHighlight(painter, *window);
        return;
      }
      if (!selection) {
        if (const auto window = model_->snapWindowCandidate()) paintWindowHighlight(painter, *window);
        return;
      }
      break;
  }
  if (!selection) return;
  const double radius = selectionBorderRadius(*model_);
  painter.setPen(QPen(brand_, 2));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(*selection, radius, radius);
  for (Handle handle : kAllHandles) {
    painter.setPen(QPen(brand_, 2));
    painter.setBrush(Qt::white);
    painter.drawEllipse(handlePosition(handle, *selection), 6, 6);
  }
  // The size label belongs to framing; during annotation the border and handles stay without it.
  if (model_->subState() == SubState::framing)
    pill(painter, sizeLabelText(selection->size(), model_->captured.scale), systemFont(12, QFont::DemiBold),
         sizeLabelCenter(*selection), QSizeF(12, 5), Qt::white, black(0.8));
}

void KVOverlayWindow::paintWindowHighlight(QPainter& painter, const KVCapturedWindow& window) const {
  painter.setPen(QPen(brand_, 2.5));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(window.localRect, 12, 12);
  // Another program's name, drawn as plain text and elided.
  QString name = window.ownerName.value_or(QString());
  if (name.isEmpty()) name = l10n::localizedString(QStringLiteral("desktop.screenshot.window"));
  const QFont f = systemFont(12, QFont::DemiBold);
  // The limit applies to the text alone; the padding adds another 24 to the label's width.
  name = QFontMetricsF(f).elidedText(name, Qt::ElideRight, 320);
  const QPointF center = windowLabelCenter(window.localRect);
  const QSizeF size = pillSize(name, f, QSizeF(12, 5));
  // The same shape as the label, 2 lower and faint, drawn first so that it shows below the label
  // as a shadow.
  capsule(painter, QRectF(center - QPointF(size.width() / 2, size.height() / 2 - 2), size), black(0.2));
  pill(painter, name, f, center, QSizeF(12, 5), ui::cachedHexColor("#1B2532"), Qt::white);
}

void KVOverlayWindow::paintFraming(QPainter& painter) const {
  const QString hint = hintText();
  const QFont hintFont = systemFont(12, QFont::Normal);
  const QSizeF hintSize = pillSize(hint, hintFont, QSizeF(16, 6));
  // The centre is derived from the pill's height so that its bottom edge sits at 94% of the
  // window: 940 in a window 1000 high.
  pill(painter, hint, hintFont, QPointF(width() / 2.0, height() - 0.06 * height() - hintSize.height() / 2),
       QSizeF(16, 6), white(0.72), black(0.42));
  if (model_->mode() == KVCaptureMode::full) {
    const QRectF label = displayLabelRect();
    capsule(painter, label, rgb(18, 24, 38, 0.55), white(0.16));
    // Takes off the same padding of 12 and 8 that displayLabelRect added, leaving room for just
    // the symbol, its gap and the text.
    const QRectF content = label.adjusted(12, 8, -12, -8);
    ui::paintSymbol(painter, QStringLiteral("display"),
                    QRectF(content.left(), content.center().y() - kLabelSymbol / 2, kLabelSymbol, kLabelSymbol),
                    Qt::white);
    painter.setFont(systemFont(12, QFont::DemiBold));
    painter.setPen(Qt::white);
    painter.drawText(content.adjusted(kLabelSymbol + kLabelSpacing, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                     l10n::localizedString(QStringLiteral("desktop.screenshot.displayN"),
                                           {QString::number(model_->index() + 1), QString::number(model_->total())}));
  }
  // Indexing up to 4 is valid because paintEvent returns earlier without a model, the one case
  // where the list is empty.
  const std::vector<Segment> segments = modeBarSegments();
  // The backgrounds extend 4 beyond the segments, the padding that modeBarSegments reserved in its
  // layout.
  for (const QRectF group : {segments[0].rect.united(segments[1].rect), segments[2].rect.united(segments[4].rect)})
    capsule(painter, group.adjusted(-4, -4, 4, 4), rgb(18, 24, 38, 0.55), white(0.16));
  for (const Segment& s : segments) {
    if (s.selected) capsule(painter, s.rect, Qt::white);
    const QColor ink = s.selected ? s.accent : white(s.disabled ? 0.3 : 0.75);
    const QRectF content = s.rect.adjusted(16, 0, -16, 0);
    ui::paintSymbol(painter, s.symbol,
                    QRectF(content.left(), content.center().y() - kSegmentSymbol / 2, kSegmentSymbol, kSegmentSymbol),
                    ink);
    painter.setFont(systemFont(13, s.selected ? QFont::Bold : QFont::DemiBold));
    painter.setPen(ink);
    painter.drawText(content.adjusted(kSegmentSymbol + kSegmentSpacing, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                     s.title);
  }
}

void KVOverlayWindow::paintNotice(QPainter& painter) const {
  const auto& notice = model_->transientNotice();
  if (!notice) return;
  const QFont f = systemFont(12, QFont::DemiBold);
  const QSizeF size = pillSize(*notice, f, QSizeF(16, 7));
  // The top edge is at 5% of the height, level with the mode bar. As paintEvent draws the notice
  // last, it lies over the bar while framing.
  pill(painter, *notice, f, QPointF(width() / 2.0, 0.05 * height() + size.height() / 2), QSizeF(16, 7),
       ui::cachedHexColor("#FFE1B8"), rgb(12, 18, 30, 0.72), white(0.14));
}

void KVOverlayWindow::updateCursor() {
  const bool windowMode = model_ && model_->subState() == SubState::framing && model_->mode() == KVCaptureMode::window;
  setCursor(windowMode ? Qt::PointingHandCursor : Qt::CrossCursor);
}

// A press on the bar, even on a disabled segment, is kept from the selection interaction, so
// choosing a mode cannot start a selection underneath. The flag holds until the release.
void KVOverlayWindow::mousePressEvent(QMouseEvent* event) {
  pressOnBar_ = false;
  if (model_ && model_->subState() == SubState::framing) {
    // The loop runs over its own copy of the segments, so changing mode or purpose inside it does
    // not invalidate the current one.
    for (const Segment& s : modeBarSegments()) {
      if (!s.rect.contains(event->position())) continue;
      pressOnBar_ = true;
      if (s.disabled) {
        model_->showNotice(l10n::localizedString(s.purpose
                                                     ? QStringLiteral("desktop.record.needsX11")
                                                     : QStringLiteral("desktop.screenshot.windowModeUnavailable")));
        return;
      }
      if (s.mode) model_->setMode(*s.mode);
      if (s.purpose) model_->setPurpose(*s.purpose);
      updateCursor();
      return;
    }
  }
  interaction_.press(event->position());
}

void KVOverlayWindow::mouseMoveEvent(QMouseEvent* event) {
  if (pressOnBar_) return;
  if (event->buttons() & Qt::LeftButton)
    interaction_.moveTo(event->position(), size());
  else
    interaction_.hover(event->position());
}

void KVOverlayWindow::mouseReleaseEvent(QMouseEvent* event) {
  // Clears the flag and swallows the release in one step, as the interaction never saw the
  // matching press.
  if (std::exchange(pressOnBar_, false)) return;
  interaction_.release(event->position(), size());
}

void KVOverlayWindow::enterEvent(QEnterEvent* event) {
  // An overlay that opens under a resting pointer outlines what is there at once: a move to the
  // same place would not be reported.
  if (!pressOnBar_ && !(event->buttons() & Qt::LeftButton)) interaction_.hover(event->position());
  QWidget::enterEvent(event);
}

void KVOverlayWindow::leaveEvent(QEvent* event) {
  // An empty position tells the interaction that the pointer is no longer over this display.
  interaction_.hover(std::nullopt);
  QWidget::leaveEvent(event);
}

void KVOverlayWindow::keyPressEvent(QKeyEvent* event) {
  // Keys the overlay does not handle go to the base class, which leaves the event ignored so that
  // it can travel on to a parent.
  if (!handleOverlayKey(model_, OverlayKey::fromEvent(*event), keyHost_)) QWidget::keyPressEvent(event);
}

// Takes a window that fits from the pool, or creates one when there is no pool. The later checks
// of window_ cover a window that was closed, and so deleted, before its surface.
KVOverlayWindowSurface::KVOverlayWindowSurface(KVOverlayModel& model, QRect frame, KVOverlayWindowPool* pool)
    : window_(pool != nullptr ? pool->take(model, frame) : new KVOverlayWindow(&model, frame)), pool_(pool) {}

KVOverlayWindowSurface::~KVOverlayWindowSurface() {
  if (!window_) return;
  // Without a pool the deletion is deferred, since the surface may be destroyed from within one of
  // the window's own events.
  if (pool_ != nullptr)
    pool_->giveBack(window_);
  else
    window_->deleteLater();
}

QRect KVOverlayWindowSurface::frame() const { return window_ ? window_->geometry() : QRect(); }

void KVOverlayWindowSurface::present() {
  if (!window_) return;
  // The first frame is painted before the window is mapped.
  window_->ensurePolished();
  ui::showCoveringDisplay(window_);
}

void KVOverlayWindowSurface::takeKeys() {
  if (window_) window_->takeKeys();
}

void KVOverlayWindowSurface::setBackground(const QImage& image) {
  if (window_) window_->setBackground(image);
}

// Only hides. The window stays bound to its model until this surface is destroyed.
void KVOverlayWindowSurface::dismiss() {
  if (window_) window_->hide();
}

KVOverlayWindowPool::~KVOverlayWindowPool() { releaseAll(); }

// Returns a bound window that the caller must give back or delete. Only screen and size have to
// match; attach moves the window to the new position.
KVOverlayWindow* KVOverlayWindowPool::take(KVOverlayModel& model, QRect frame) {
  // Only on its own display, whose ratio its store was made for, and at its size, so that the
  // store is not made again.
  const auto fits = [&](const Kept& kept) {
    return kept.window && kept.window->screen() == model.captured.screen && kept.window->size() == frame.size();
  };
  const auto it = std::find_if(kept_.begin(), kept_.end(), fits);
  if (it == kept_.end()) return new KVOverlayWindow(&model, frame);
  KVOverlayWindow* window = it->window;
  // A timer left running could find the window again after a second return to the pool and end
  // that stay too early.
  scheduler_.cancel(it->release);
  kept_.erase(it);
  window->attach(&model, frame);
  return window;
}

// Accepts null. Hiding comes first, so the keyboard grab ends before the window is unbound or
// deleted.
void KVOverlayWindowPool::giveBack(KVOverlayWindow* window) {
  if (window == nullptr) return;
  window->hide();
  if (!window->reusable()) {
    window->deleteLater();
    return;
  }
  window->detach();
  // The timer holds a weak pointer, so a window destroyed in the meantime leaves null behind
  // instead of a dangling address.
  const QPointer<KVOverlayWindow> weak(window);
  kept_.push_back({weak, scheduler_.schedule(kIdle, [this, weak] { release(weak); })});
}

// A null argument matches an entry whose window is already gone, so dead entries are dropped here
// too, and deleting null does nothing.
void KVOverlayWindowPool::release(const KVOverlayWindow* window) {
  const auto it = std::find_if(kept_.begin(), kept_.end(), [&](const Kept& kept) { return kept.window == window; });
  if (it == kept_.end()) return;
  // Copied out before the erase, which destroys the entry. The window is deleted only once the
  // list no longer mentions it.
  const QPointer<KVOverlayWindow> going = it->window;
  kept_.erase(it);
  delete going.data();
}

void KVOverlayWindowPool::releaseAll() {
  // The list is emptied before any window is deleted, so anything that reaches the pool during
  // destruction finds no half-deleted entry. Each timer is cancelled before its window goes.
  std::vector<Kept> going = std::move(kept_);
  kept_.clear();
  for (Kept& kept : going) {
    scheduler_.cancel(kept.release);
    delete kept.window.data();
  }
}

// The pool object itself is never deleted, which avoids a static destructor running after the
// application object is gone. Its windows are deleted on aboutToQuit, while widgets may still be
// destroyed. The application must exist before the first call, or that connection cannot be made.
KVOverlayWindowPool& KVOverlayWindowPool::shared() {
  static KVOverlayWindowPool* pool = [] {
    auto* made = new KVOverlayWindowPool(Scheduler::system());
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [made] { made->releaseAll(); });
    return made;
  }();
  return *pool;
}

}  // namespace kelvane
