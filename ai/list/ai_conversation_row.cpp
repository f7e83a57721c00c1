/*
 * Draws one conversation row and turns pointer, menu and assistive input into the two actions its
 * inputs carry. The constructor and setInputs both lead to applyInputs, which names the row, makes
 * or removes the live dot and repaints. Hover comes from the row and from its delete button;
 * followHover joins the two into one level that drives the row's background and the button's
 * opacity. Clicks, the menu and the accessible actions end in open or askToDelete, which run the
 * callbacks of the latest inputs.
 */
#include "ai_conversation_row.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include "ai_kit_paint.h"
#include "ai_list_style.h"
#include "l10n.h"
#include "symbols.h"
#include "text.h"
#include "theme.h"

namespace kelvane {

namespace {

using aikit::hexAt;
using aikit::hexIn;
using ailist::dark;

constexpr int kHoverMs = 140;
constexpr int kPulseMs = 1400;
constexpr double kCorner = 8;
// Places the button and ends the clickable body, while the button fixes its own size from its
// sizeHint of 26, so the two have to stay equal.
constexpr int kDeleteSize = 26;
constexpr int kDeleteTrailing = 6;
constexpr double kBodyLeading = 10;
constexpr double kBodyTrailing = 8;
constexpr double kDotSpacing = 8;

QColor liveBlue() { return ui::cachedHexColor("#3D86F5"); }

class RowAccessible : public QAccessibleWidget {
 public:
  explicit RowAccessible(AIConversationRow* row) : QAccessibleWidget(row, QAccessible::Button) {}
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.selectable = true;
    state.selected = row()->inputs().selected;
    return state;
  }
  QStringList actionNames() const override { return {pressAction(), deleteAction()}; }
  void doAction(const QString& name) override {
    if (name == pressAction())
      row()->open();
    else if (name == deleteAction())
      row()->askToDelete();
  }
  static QString deleteAction() { return ailist::text("desktop.common.delete"); }

 private:
  AIConversationRow* row() const { return static_cast<AIConversationRow*>(widget()); }
};

QAccessibleInterface* rowFactory(const QString&, QObject* object) {
  if (auto* row = qobject_cast<AIConversationRow*>(object)) return new RowAccessible(row);
  return nullptr;
}

}  // namespace

// ---- live dot ----

AILivePulseDot::AILivePulseDot(QWidget* parent) : QWidget(parent) {
  // The 13 wide widget leaves 3 around the 7 wide dot; the ring, at most 5 wide and centred on the
  // dot's edge, reaches 2.5 outwards and so is not cut.
  setFixedSize(sizeHint());
  setAccessibleName(ailist::text("desktop.aiimage.conv.live"));
  pulse_.setStartValue(0.0);
  pulse_.setEndValue(1.0);
  pulse_.setDuration(kPulseMs);
  pulse_.setEasingCurve(QEasingCurve::InOutQuad);
  pulse_.setLoopCount(-1);
  connect(&pulse_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    progress_ = value.toDouble();
    update();
  });
}

void AILivePulseDot::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Each appearance starts the beat again from its beginning.
  progress_ = 0.0;
  // With motion reduced the animation is not started, so pulsing() stays false and paintEvent
  // draws the dot alone.
  if (!ui::ThemeWatcher::shared().reduceMotion()) pulse_.start();
}

void AILivePulseDot::hideEvent(QHideEvent* event) {
  pulse_.stop();
  progress_ = 0.0;
  QWidget::hideEvent(event);
}

void AILivePulseDot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF dot(QPointF(width() - kDot, height() - kDot) / 2, QSizeF(kDot, kDot));
  if (pulsing()) {
    // The ring: from width 0 at opacity 0.45 to width 5 at opacity 0, centred on the dot's edge.
    const double width = 5 * progress_;
    // A pen of width 0 is cosmetic in Qt and would draw a one pixel line, so the start of a beat
    // draws no ring. At progress 0.5 the ring is 2.5 wide at opacity 0.225.
    if (width > 0) {
      QPen ring(liveBlue(), width);
      QColor c = liveBlue();
      c.setAlphaF(static_cast<float>(0.45 * (1 - progress_)));
      ring.setColor(c);
      ring.setMiterLimit(10);
      p.setPen(ring);
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(dot);
    }
  }
  p.setPen(Qt::NoPen);
  p.setBrush(liveBlue());
  p.drawEllipse(dot);
}

// ---- delete button ----

AIRowDeleteButton::AIRowDeleteButton(QWidget* parent) : QAbstractButton(parent) {
  setFixedSize(sizeHint());
  setFocusPolicy(Qt::NoFocus);
  setToolTip(ailist::text("desktop.common.delete"));
  // hovering_ has to change before onHover_ runs, because the row's followHover reads it back
  // through hovering().
  tracker_ = ui::hoverable(this, ui::KVHoverKind::clickable, 6, false, [this](bool inside) {
    hovering_ = inside;
    update();
    if (onHover_) onHover_(inside);
  });
}

void AIRowDeleteButton::setShown(double level) {
  if (level == shown_) return;
  shown_ = level;
  update();
}

void AIRowDeleteButton::paintEvent(QPaintEvent*) {
  // At level 0 only the drawing is left out: the widget stays in place and still receives the
  // pointer, which is how it can report hover.
  if (shown_ <= 0) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(shown_);
  const ui::ColorScheme scheme = ui::currentScheme();
  const QRectF box(rect());
  if (hovering_) {
    QPainterPath shape;
    shape.addRoundedRect(box, 6, 6);
    p.fillPath(shape, dark() ? hexAt("#F97066", 0.14) : ui::cachedHexColor("#FEE4E2"));
  }
  const QColor icon = hovering_ ? hexIn(scheme, "#D92D20", "#F97066") : aikit::tertiaryText(scheme);
  const double glyph = 12;
  ui::paintSymbol(p, QStringLiteral("trash"), QRectF(box.center() - QPointF(glyph, glyph) / 2, QSizeF(glyph, glyph)),
                  icon);
}

// ---- row ----

AIConversationRow::AIConversationRow(Inputs inputs, QWidget* parent) : QWidget(parent), inputs_(std::move(inputs)) {
  static const bool accessible = (QAccessible::installFactory(rowFactory), true);
  Q_UNUSED(accessible);
  setFixedHeight(kHeight);
  setMinimumWidth(kDeleteSize + kDeleteTrailing + 40);
  delete_ = new AIRowDeleteButton(this);
  delete_->setOnHover([this](bool) { followHover(); });
  connect(delete_, &QAbstractButton::clicked, this, &AIConversationRow::askToDelete);
  ui::cursorTracking(this, Qt::PointingHandCursor, [this](bool inside) {
    rowHover_ = inside;
    followHover();
  });
  hoverFade_.setDuration(kHoverMs);
  hoverFade_.setEasingCurve(ui::easeOutCurve());
  connect(&hoverFade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    hoverLevel_ = value.toDouble();
    delete_->setShown(hoverLevel_);
    update();
  });
  applyInputs();
}

// Only what the row shows is compared, as two std::function objects cannot be tested for equality.
// The new inputs are stored even when they look the same, so fresh callbacks replace the old ones
// without a repaint.
void AIConversationRow::setInputs(Inputs inputs) {
  const bool same = inputs.match == inputs_.match && inputs.selected == inputs_.selected && inputs.live == inputs_.live;
  const bool selection = inputs.selected != inputs_.selected;
  inputs_ = std::move(inputs);
  if (same) return;
  applyInputs();
  // The event says only that the selected state changed; the value itself is read through
  // RowAccessible::state(), so inputs_ must already hold the new one.
  if (selection && QAccessible::isActive()) {
    QAccessible::State changed;
    changed.selected = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
  }
}

void AIConversationRow::applyInputs() {
  const QString& title = inputs_.match.session.title;
  setAccessibleName(title);
  delete_->setAccessibleName(ailist::text("desktop.aiimage.conv.deleteA11y", {title}));
  // dot_ is set exactly while the row is live, and titleRect and placeChildren rely on that. A
  // child made after its parent was shown stays hidden until show(), and no resize follows to
  // place it, so both are done here.
  if (inputs_.live && !dot_) {
    dot_ = new AILivePulseDot(this);
    dot_->setToolTip(ailist::text("desktop.aiimage.conv.live"));
    placeChildren();
    dot_->show();
  } else if (!inputs_.live && dot_) {
    delete dot_;
    dot_ = nullptr;
  }
  update();
}

void AIConversationRow::followHover() {
  // Either flag keeps the look on, so moving from the row onto its delete button does not fade it.
  const double target = rowHover_ || delete_->hovering() ? 1.0 : 0.0;
  hoverFade_.stop();
  if (ui::ThemeWatcher::shared().reduceMotion() || !isVisible()) {
    hoverLevel_ = target;
    delete_->setShown(target);
    update();
    return;
  }
  // Starting at the current level avoids a jump when the pointer turns back: leaving at 0.4 fades
  // from 0.4 to 0.
  hoverFade_.setStartValue(hoverLevel_);
  hoverFade_.setEndValue(target);
  hoverFade_.start();
}

void AIConversationRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeChildren();
}

// In a row 200 wide the button sits at x 168, y 6. The dot's widget goes to 150, 13 after
// rounding, so the dot itself ends near 160, which is 8 before the button.
void AIConversationRow::placeChildren() {
  delete_->move(width() - kDeleteTrailing - kDeleteSize, (height() - kDeleteSize) / 2);
  if (dot_) {
    const double bodyRight = width() - kDeleteTrailing - kDeleteSize - kBodyTrailing;
    const QPointF centre(bodyRight - AILivePulseDot::kDot / 2, height() / 2.0);
    dot_->move((centre - QPointF(dot_->width(), dot_->height()) / 2).toPoint());
  }
}

// At width 200 the title runs from 10 to 160, or to 145 with a dot, which leaves 8 before the dot.
// The lower bound of 0 keeps a very narrow row from giving a negative width.
QRectF AIConversationRow::titleRect() const {
  double right = width() - kDeleteTrailing - kDeleteSize - kBodyTrailing;
  if (dot_) right -= AILivePulseDot::kDot + kDotSpacing;
  return QRectF(kBodyLeading, 0, std::max(0.0, right - kBodyLeading), height());
}

bool AIConversationRow::inBody(const QPointF& at) const {
  return rect().contains(at.toPoint()) && at.x() < width() - kDeleteTrailing - kDeleteSize;
}

void AIConversationRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ui::ColorScheme scheme = ui::currentScheme();
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), kCorner, kCorner);
  if (inputs_.selected) {
    p.fillPath(shape, dark() ? hexAt("#44B4DC", 0.12) : ui::cachedHexColor("#EAF3FF"));
  } else if (hoverLevel_ > 0) {
    QColor fill = hexIn(scheme, "#EFF3F9", "#212C3A");
    fill.setAlphaF(static_cast<float>(hoverLevel_));
    p.fillPath(shape, fill);
  }

  // The title as plain text: whatever markup it holds is drawn as its characters.
  const QFont font = ui::uiFont(13, inputs_.selected ? QFont::DemiBold : QFont::Normal);
  const QRectF area = titleRect();
  const std::vector<AITitlePiece> parts = pieces();
  const QString& title = inputs_.match.session.title;
  // A cut title ends in an ellipsis character. "Sunset ov…" has 10 characters, so kept is 9 and a
  // match at 7 of length 4 is marked for 2 characters only.
  const QString shown = QFontMetricsF(font).elidedText(title, Qt::ElideRight, area.width());
  // What of the title is drawn before the ellipsis, when it was cut.
  const qsizetype kept = shown == title ? title.size() : std::max<qsizetype>(0, shown.size() - 1);
  QTextLayout layout(shown, font);
  layout.setFormats(highlightFormats(parts, dark() ? hexAt("#44B4DC", 0.2) : ui::cachedHexColor("#D5E8FF"), kept));
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  if (line.isValid()) line.setLineWidth(area.width() + 1);
  layout.endLayout();
  if (!line.isValid()) return;
  p.setPen(inputs_.selected ? aikit::linkBlue(scheme) : aikit::secondaryText(scheme));
  p.save();
  p.setClipRect(area.adjusted(0, 0, 1, 0));
  layout.draw(&p, QPointF(area.left(), area.center().y() - line.height() / 2));
  p.restore();
}

void AIConversationRow::mousePressEvent(QMouseEvent* event) {
  // Both ends of a click have to lie in the body, so a press that is dragged off the row or onto
  // the button opens nothing.
  pressedInBody_ = event->button() == Qt::LeftButton && inBody(event->position());
  event->accept();
}

void AIConversationRow::mouseReleaseEvent(QMouseEvent* event) {
  const bool opens = pressedInBody_ && event->button() == Qt::LeftButton && inBody(event->position());
  pressedInBody_ = false;
  event->accept();
  if (opens) open();
}

void AIConversationRow::open() {
  // A copy: the list gives the row new inputs while the action runs.
  if (const std::function<void()> action = inputs_.onOpen) action();
}

void AIConversationRow::askToDelete() {
  if (const std::function<void()> action = inputs_.onDelete) action();
}

void AIConversationRow::contextMenuEvent(QContextMenuEvent* event) {
  event->accept();
  openContextMenu(event->globalPos());
}

void AIConversationRow::openContextMenu(const QPoint& globalPos) {
  // At most one menu is open. Closing deletes it, and the QPointer menu_ then goes null by itself.
  if (menu_) menu_->close();
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QAction* remove = menu->addAction(ailist::text("desktop.aiimage.conv.deleteMenu"));
  connect(remove, &QAction::triggered, this, &AIConversationRow::askToDelete);
  menu_ = menu;
  // popup returns at once, unlike exec, so the caller can reach the open menu through
  // contextMenu().
  menu->popup(globalPos);
}

}  // namespace kelvane
