/*
 * Implements a number field that paints its own frame and leaves the meaning of its keys to
 * callbacks, and on top of it the field for the custom quality. Arrow keys step the value, Return
 * or leaving the field commits it, and Escape brings the stored value back. The quality field
 * turns these into calls on the workspace model and follows the model's changes only while it has
 * no focus, so typing is not overwritten.
 */
#include "quality_value_field.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>

#include "color_value.h"
#include "custom_value_entry.h"
#include "key_bridges.h"
#include "l10n.h"
#include "text.h"
#include "theme.h"
#include "workspace_model.h"

namespace kelvane {

namespace {
QColor schemeColor(const ui::KVColorValue& light, const ui::KVColorValue& dark) {
  return ui::pick(ui::currentScheme(), light, dark).color();
}
ui::KVColorValue hex(const char* text) { return ui::KVColorValue::hex(text); }
}  // namespace

KVNumberField::KVNumberField(int frameWidth, int textWidth, Qt::Alignment alignment, Actions actions, QWidget* parent)
    : QLineEdit(parent), actions_(std::move(actions)) {
  setFrame(false);
  setAttribute(Qt::WA_TranslucentBackground);
  // The widget is larger than its visible frame by the ring margin on each side, because painting
  // outside the widget would be cut off.
  setFixedSize(frameWidth + 2 * kRingMargin, 32 + 2 * kRingMargin);
  // For the quality field, 76 wide with 60 for text, this gives the ring margin plus (76 - 60) / 2
  // = 8.
  const int side = kRingMargin + (frameWidth - textWidth) / 2;
  setTextMargins(side, 0, side, 0);
  setAlignment(alignment | Qt::AlignVCenter);
  setFont(ui::uiFont(14, QFont::DemiBold, true));
  applyScheme();
  connect(&ui::ThemeWatcher::shared(), &ui::ThemeWatcher::changed, this, &KVNumberField::applyScheme);

  // Both arrow keys count as handled even without a step action; other keys are passed on. This
  // helper and the Return one are switched with the focus, so a field without focus reacts to
  // neither.
  arrows_ = new ui::KVFunctionKeyCatcher(this, false, [this](int key, Qt::KeyboardModifiers) {
    if (key != Qt::Key_Up && key != Qt::Key_Down) return false;
    if (actions_.step) actions_.step(key == Qt::Key_Up ? +1 : -1);
    return true;
  });
  returnKey_ = new ui::KVReturnKeySender(this, false, true, [this] {
    if (actions_.commit) actions_.commit();
  });
}

void KVNumberField::applyScheme() {
  QPalette pal = palette();
  // The line edit paints after the custom frame, so an opaque base would cover it.
  pal.setColor(QPalette::Base, Qt::transparent);
  pal.setColor(QPalette::Text, schemeColor(hex("#1B2532"), hex("#EAF0F7")));
  pal.setColor(QPalette::PlaceholderText, schemeColor(hex("#7C8AA0"), hex("#7E8BA0")));
  setPalette(pal);
  update();
}

QRectF KVNumberField::frameRect() const {
  return QRectF(rect()).adjusted(kRingMargin, kRingMargin, -kRingMargin, -kRingMargin);
}

// Paints the frame first and lets QLineEdit draw text and cursor over it. The inner block ends the
// painter before the base class opens its own, as a widget can have only one active painter.
void KVNumberField::paintEvent(QPaintEvent* event) {
  {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = frameRect();
    const bool active = isActive();
    const bool focused = hasFocus();
    const QColor brand = schemeColor(hex("#2767D6"), hex("#44B4DC"));
    const QColor ring = schemeColor(hex("#EAF3FF"), ui::KVColorValue::hexOpacity("#44B4DC", 0.12));
    if (focused) {
      p.setPen(QPen(ring, 3));
      p.setBrush(Qt::NoBrush);
      // The 3 wide stroke runs 2 outside the frame, so it reaches from 0.5 to 3.5 beyond it; a
      // ring margin below 3.5 would clip it.
      p.drawRoundedRect(frame.adjusted(-2, -2, 2, 2), 10, 10);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(active ? schemeColor(hex("#EAF3FF"), ui::KVColorValue::hexOpacity("#44B4DC", 0.12))
                      : schemeColor(hex("#FFFFFF"), hex("#131A24")));
    p.drawRoundedRect(frame, 8, 8);
    const double width = active ? 1.5 : 1.0;
    const QColor border =
        (active || focused) ? brand : schemeColor(hex("#D2DAE6"), ui::KVColorValue::white(0.94, 0.18));
    p.setPen(QPen(border, width));
    p.setBrush(Qt::NoBrush);
    // Moved in by half the stroke, 0.75 for the active width of 1.5, so the border stays inside
    // the frame.
    p.drawRoundedRect(frame.adjusted(width / 2, width / 2, -width / 2, -width / 2), 8, 8);
  }
  QLineEdit::paintEvent(event);
}

void KVNumberField::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    if (actions_.showStored) actions_.showStored();
    // Accepted even without an action, so Escape doesn't travel on to a parent widget.
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void KVNumberField::focusInEvent(QFocusEvent* event) {
  arrows_->setEnabled(true);
  returnKey_->setEnabled(true);
  QLineEdit::focusInEvent(event);
  update();
}

void KVNumberField::focusOutEvent(QFocusEvent* event) {
  arrows_->setEnabled(false);
  returnKey_->setEnabled(false);
  QLineEdit::focusOutEvent(event);
  // A context menu borrows the focus only for a moment.
  if (event->reason() != Qt::PopupFocusReason && actions_.commit) actions_.commit();
  update();
}

QualityValueField::QualityValueField(WorkspaceViewModel& vm, QWidget* parent)
    : KVNumberField(76, 60, Qt::AlignHCenter,
                    {[this] { showStored(); }, [this] { commit(); }, [this](int d) { step(d); }, {}}, parent),
      vm_(vm) {
  setAccessibleName(l10n::localizedString(QStringLiteral("desktop.quality.inputAria")));
  showStored();
  connect(&vm_, &WorkspaceViewModel::changed, this, [this] {
    if (!hasFocus()) showStored();
  });
}

void QualityValueField::showStored() { setText(QString::number(vm_.customQuality())); }

void QualityValueField::commit() {
  const std::optional<int> quality = committedQuality(text());
  // Text that yields no quality is dropped in favour of the stored one, and the model stays
  // untouched.
  if (!quality) return showStored();
  vm_.setCustomQuality(*quality);
  // Needed because the change handler skips a focused field, as when Return commits.
  setText(QString::number(*quality));
}

void QualityValueField::step(int delta) {
  // Takes the text as it stands along with the stored quality, and saves the result at once
  // without waiting for Return.
  const int quality = steppedQuality(text(), vm_.customQuality(), delta);
  vm_.setCustomQuality(quality);
  setText(QString::number(quality));
}

}  // namespace kelvane
