/*
 * Builds and paints the toolbar's small hover controls. A tip watches its control through an event
 * filter and feeds enter and leave into a timer, whose callback alone creates or removes the
 * bubble. The two buttons keep their own hover flags, repaint on each change and run a stored
 * action from the clicked signal. Tips and cursor helpers are children of the control they serve,
 * so they go with it, while a tip's bubble is a child of the window and has to be removed
 * separately.
 */
#include "tool_buttons.h"

#include <QEnterEvent>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <utility>

#include "fade.h"
#include "l10n.h"
#include "painted_widget.h"
#include "symbols.h"
#include "text.h"
#include "tokens.h"
#include "toolbar_colors.h"

namespace kelvane::toolbar {

namespace {

// The tip's box: white text of size 12 on near-black, 8 of padding on each side.
class TipBubble : public QWidget {
 public:
  TipBubble(QString text, QWidget* parent)
      : QWidget(parent), text_(std::move(text)), font_(ui::uiFont(12, QFont::Medium)) {
    // The bubble may cover neighbouring controls, so pointer events have to pass through it to
    // whatever lies beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    // Rounding up keeps the last glyph from being cut: a text 61.3 wide gives 62 + 16 = 78.
    const double width = std::ceil(ui::textWidth(text_, font_)) + 16;
    setFixedSize(static_cast<int>(width), static_cast<int>(OverlayTip::kTipHeight));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the 1-wide border on pixel centres, which keeps it sharp and
    // inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(QColor(255, 255, 255, qRound(0.12 * 255)), 1));
    p.setBrush(QColor(14, 21, 32, qRound(0.96 * 255)));
    p.drawRoundedRect(box, 6, 6);
    p.setPen(Qt::white);
    p.setFont(font_);
    p.drawText(QRectF(rect()), Qt::AlignCenter, text_);
  }

 private:
  QString text_;
  QFont font_;
};

// Sets the cursor again on each move, so a different cursor put on the control in the meantime is
// replaced at the next movement.
class CursorOnMove : public QObject {
 public:
  CursorOnMove(QWidget* control, Qt::CursorShape shape) : QObject(control), shape_(shape) {
    // Without tracking, Qt sends plain move events only while a mouse button is held.
    control->setMouseTracking(true);
    control->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseMove || event->type() == QEvent::Enter || event->type() == QEvent::HoverMove)
      static_cast<QWidget*>(watched)->setCursor(shape_);
    return false;
  }

 private:
  Qt::CursorShape shape_;
};

}  // namespace

OverlayTip::OverlayTip(QWidget* control, QString text, Scheduler& scheduler)
    : QObject(control),
      control_(control),
      text_(std::move(text)),
      timer_(scheduler, [this](bool shown) { setShown(shown); }) {
  control->installEventFilter(this);
}

// The bubble belongs to the window and would outlive the tip. The guarded pointer is null if the
// window has already deleted it.
OverlayTip::~OverlayTip() {
  if (bubble_) bubble_->deleteLater();
}

bool OverlayTip::eventFilter(QObject* watched, QEvent* event) {
  if (watched == control_) {
    switch (event->type()) {
      case QEvent::Enter: timer_.entered(); break;
      case QEvent::Leave:
      // A control hidden under the pointer counts as left, so its tip does not stay behind without
      // it.
      case QEvent::Hide: timer_.left(); break;
      default: break;
    }
  }
  return false;
}

void OverlayTip::setShown(bool shown) {
  if (!control_) return;
  if (!shown) {
    if (bubble_) {
      bubble_->hide();
      bubble_->deleteLater();
    }
    // Deletion waits for the event loop, so the pointer is cleared here to make bubble() report
    // null at once.
    bubble_ = nullptr;
    return;
  }
  QWidget* window = control_->window();
  auto* bubble = new TipBubble(text_, window);
  const QPoint top = control_->mapTo(window, QPoint(0, 0));
  // Centres the bubble on the control; the offset is negative for a wider bubble. With a control
  // 30 wide and a bubble of 78, x is the control's left edge minus 24.
  const int x = top.x() + (control_->width() - bubble->width()) / 2;
  // For a control whose top is at 100, y is 100 - 24 - 14 = 62, so the bubble ends at 86, 14 above
  // it.
  const int y = top.y() - static_cast<int>(kTipHeight) - 14;
  bubble->move(x, y);
  bubble->raise();
  // Appearing eases out over 0.1 s; leaving hides it at once.
  fadeIn(bubble, 100);
  bubble_ = bubble;
}

void setCursorWhileHovering(QWidget* control, Qt::CursorShape shape) { new CursorOnMove(control, shape); }

ToolIconButton::ToolIconButton(QString system, std::optional<QString> glyph, QString tip, ui::ColorScheme scheme,
                               std::function<void()> action, QWidget* parent, Scheduler& scheduler)
    : QAbstractButton(parent),
      system_(std::move(system)),
      glyph_(std::move(glyph)),
      scheme_(scheme),
      action_(std::move(action)),
      tip_(new OverlayTip(this, std::move(tip), scheduler)) {
  setFixedSize(30, 30);
  setFocusPolicy(Qt::NoFocus);
  connect(this, &QAbstractButton::clicked, this, [this] {
    // The widget itself stays enabled for the tip's sake, so clicks still arrive here and the
    // button's own flag must stop them.
    if (enabled_ && action_) action_();
  });
  updateCursor();
}

void ToolIconButton::setActive(bool active) {
  active_ = active;
  update();
}

void ToolIconButton::setToolEnabled(bool enabled) {
  enabled_ = enabled;
  // Derived from the remembered pointer position, so enabling a button under a resting pointer
  // shows the hover without a new enter event.
  hovering_ = inside_ && enabled_;
  updateCursor();
  update();
}

void ToolIconButton::updateCursor() {
  if (enabled_)
    setCursor(Qt::PointingHandCursor);
  else
    unsetCursor();
}

void ToolIconButton::enterEvent(QEnterEvent* event) {
  // Recorded even while the button is disabled, because setToolEnabled() relies on it later.
  inside_ = true;
  hovering_ = enabled_;
  update();
  QAbstractButton::enterEvent(event);
}

void ToolIconButton::leaveEvent(QEvent* event) {
  inside_ = false;
  hovering_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

// Active wins over hover for the background, and over disabled for the content colour and opacity.
void ToolIconButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box(0, 0, 30, 30);
  if (active_) {
    // The brand cyan at half strength, 8 of blur, 3 down, in both schemes (drawn as given, so the
    // dark scheme's shadow substitution does not apply).
    ui::paintTokenShadow(p, box, 7, {{QColor::fromRgbF(0x26 / 255.0, 0xC0 / 255.0, 0xD2 / 255.0, 0.5), 8, 0, 3}},
                         ui::ColorScheme::light);
    QLinearGradient gradient = ui::brandGradient();
    // Object mode stretches the gradient over the box being filled, whatever its size.
    gradient.setCoordinateMode(QGradient::ObjectMode);
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawRoundedRect(box, 7, 7);
  } else if (hovering_) {
    p.setPen(Qt::NoPen);
    p.setBrush(hoverFill(scheme_));
    p.drawRoundedRect(box, 7, 7);
  }
  QColor content;
  if (active_)
    content = Qt::white;
  else if (!enabled_)
    content = scheme_ == ui::ColorScheme::dark ? hex("#7E8BA0") : hex("#7C8AA0");
  else
    content = hovering_ ? primaryText(scheme_) : secondaryText(scheme_);
  // Affects only the symbol or text drawn from here on; a disabled button has no background to
  // fade.
  if (!active_ && !enabled_) p.setOpacity(0.4);
  if (glyph_) {
    p.setPen(content);
    p.setFont(ui::uiFont(17, QFont::Bold));
    p.drawText(box, Qt::AlignCenter, *glyph_);
  } else {
    ui::paintSymbol(p, system_, QRectF(7, 7, 16, 16), content);
  }
}

RemoveWatermarkButton::RemoveWatermarkButton(ui::ColorScheme scheme, std::function<void()> action, QWidget* parent,
                                             Scheduler& scheduler)
    : QAbstractButton(parent), scheme_(scheme) {
  const QString label = l10n::localizedString(QStringLiteral("desktop.screenshot.watermark.remove"));
  // The same text serves as tip and accessible name, since the button shows only a symbol.
  tip_ = new OverlayTip(this, label, scheduler);
  setAccessibleName(label);
  setFixedSize(28, 28);
  setFocusPolicy(Qt::NoFocus);
  setCursorWhileHovering(this, Qt::PointingHandCursor);
  connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
    if (action) action();
  });
}

void RemoveWatermarkButton::enterEvent(QEnterEvent* event) {
  hovering_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void RemoveWatermarkButton::leaveEvent(QEvent* event) {
  hovering_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void RemoveWatermarkButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box(0, 0, 28, 28);
  if (hovering_) {
    p.setPen(Qt::NoPen);
    p.setBrush(hoverFill(scheme_));
    p.drawRoundedRect(box, 7, 7);
  }
  const QColor red = scheme_ == ui::ColorScheme::dark ? hex("#F97066") : hex("#D92D20");
  // Red needs the pointer over the button; at rest the symbol has the same colour as the other
  // unselected ones.
  ui::paintSymbol(p, QStringLiteral("trash"), QRectF(7.5, 7.5, 13, 13), hovering_ ? red : secondaryText(scheme_));
}

QWidget* secondaryBarDivider(ui::ColorScheme scheme, QWidget* parent) {
  // Captured by value below, because the paint callback runs long after this function has
  // returned.
  const QColor color = hairline(scheme);
  auto* divider = new ui::PaintedWidget(
      QSize(1, 18), [color](QPainter& p, const QRectF& r) { p.fillRect(r, color); }, parent);
  divider->setObjectName(QStringLiteral("secondaryBarDivider"));
  return divider;
}

}  // namespace kelvane::toolbar
