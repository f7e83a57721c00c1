/*
 * Draws the red action buttons and the frame around a text input. Both buttons share the helpers
 * at the top, which measure the row of spinner and title, paint it with the same numbers, and turn
 * the busy and inactive flags into enabled state, hover kind, spinner and minimum width.
 * Animations write into a member and ask for a repaint. Applying the state needs the hover tracker
 * and the spinner, so the constructors set these up first.
 */
#include "danger_controls.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "buttons.h"
#include "hover.h"
#include "text.h"
#include "tokens.h"
#include "views_paint.h"

namespace kelvane {

namespace {

using account_views::pair;
using account_views::roundedPath;

QFont titleFont() { return ui::uiFont(14, QFont::DemiBold); }

// Width of the row: spinner and gap when busy, then the title, with 16 at each side.
int rowWidth(const QString& title, bool busy) {
  // A title 50.3 wide gives 82.3, rounded up to 83; busy adds 20 for 102.3, so 103. Rounding down
  // would leave the title short of room.
  return qCeil(16 + (busy ? 16 + 4 : 0) + ui::textWidth(title, titleFont()) + 16);
}

// Draws the row centred: a spinner (when busy) 4 before the title.
void paintRow(QPainter& p, const QRectF& rect, const QString& title, bool busy, const QColor& colour, double spin) {
  const double titleWidth = ui::textWidth(title, titleFont());
  const double total = (busy ? 16 + 4 : 0) + titleWidth;
  // In a busy button 103 wide with a title of 50.3, 51.5 - 70.3 / 2 puts the spinner at 16.35, and
  // the title starts 20 further on.
  double x = rect.center().x() - total / 2;
  if (busy) {
    ui::paintSpinner(p, QRectF(x, rect.center().y() - 8, 16, 16), colour, spin);
    x += 16 + 4;
  }
  p.setPen(colour);
  p.setFont(titleFont());
  p.drawText(QRectF(x, rect.top(), titleWidth + 1, rect.height()), Qt::AlignVCenter | Qt::AlignLeft, title);
}

// `spin` points at a member of the owner and must stay valid while the animation runs. A loop
// count of -1 repeats until stop(), and 360 looks the same as 0, so the turn has no visible seam.
void setUpSpinner(QVariantAnimation& spinner, QWidget* owner, double* spin) {
  spinner.setStartValue(0.0);
  spinner.setEndValue(360.0);
  spinner.setDuration(900);
  spinner.setLoopCount(-1);
  QObject::connect(&spinner, &QVariantAnimation::valueChanged, owner, [owner, spin](const QVariant& value) {
    *spin = value.toDouble();
    owner->update();
  });
}

// A button that takes no clicks shows no pointing hand; a busy one turns its spinner.
void applyButtonState(QAbstractButton* button, ui::HoverTracker* tracker, QVariantAnimation& spinner, bool busy,
                      bool inactive) {
  button->setEnabled(!inactive);
  tracker->setKind(inactive ? ui::KVHoverKind::locked : ui::KVHoverKind::clickable);
  // start() does nothing on a running animation, so setting busy twice does not make the spinner
  // jump.
  if (busy)
    spinner.start();
  else
    spinner.stop();
  // Keeps a layout from squeezing the title when the spinner takes its 20; the minimum shrinks
  // again once idle.
  button->setMinimumWidth(rowWidth(button->text(), busy));
  button->update();
}

}  // namespace

// ---- DangerSoftButton ----

DangerSoftButton::DangerSoftButton(QString title, bool busy, std::function<void()> action, ui::ThemeWatcher* theme,
                                   QWidget* parent)
    : QAbstractButton(parent), theme_(theme ? theme : &ui::ThemeWatcher::shared()) {
  setText(std::move(title));
  setAccessibleName(text());
  setFixedHeight(36);
  tracker_ = ui::hoverable(this, ui::KVHoverKind::clickable, 8, false, [this](bool inside) {
    hovering_ = inside;
    // The fade starts from the level reached so far: a pointer that leaves at 0.6 fades from 0.6
    // to 0 without a jump. Stopping first matters, since start() is ignored while the old fade
    // runs.
    fade_.stop();
    fade_.setStartValue(level_);
    fade_.setEndValue(inside ? 1.0 : 0.0);
    fade_.start();
  });
  fade_.setDuration(140);
  fade_.setEasingCurve(ui::easeOutCurve());
  connect(&fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    level_ = value.toDouble();
    update();
  });
  setUpSpinner(spinner_, this, &spin_);
  connect(this, &QAbstractButton::clicked, this, [this, action = std::move(action)] {
    if (!busy_ && action) action();
  });
  connect(theme_, &ui::ThemeWatcher::changed, this, qOverload<>(&QWidget::update));
  setBusy(busy);
}

void DangerSoftButton::setBusy(bool busy) {
  busy_ = busy;
  // Busy is passed for inactive as well, because this button has no separate disabled flag.
  applyButtonState(this, tracker_, spinner_, busy_, busy_);
}

QSize DangerSoftButton::sizeHint() const { return {rowWidth(text(), busy_), 36}; }

void DangerSoftButton::paintEvent(QPaintEvent*) {
  const ui::ColorScheme scheme = theme_->scheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPainterPath shape = roundedPath(QRectF(rect()), 8);
  const QColor solid = pair(scheme, "#D92D20", "#F97066");
  const QColor tint =
      scheme == ui::ColorScheme::dark ? account_views::withAlpha(solid, 0.14) : pair(scheme, "#FEE4E2", "#FEE4E2");
  // The tint first, the solid red faded in over it as the pointer arrives.
  p.fillPath(shape, tint);
  if (level_ > 0) p.fillPath(shape, account_views::withAlpha(solid, level_));
  // Blends from the red to white in step with the fill, so the title stands out against it: at
  // level 0.5 the green channel of #D92D20 goes from 0.176 to 0.588.
  const QColor label =
      QColor::fromRgbF(solid.redF() + (1 - solid.redF()) * level_, solid.greenF() + (1 - solid.greenF()) * level_,
                       solid.blueF() + (1 - solid.blueF()) * level_);
  paintRow(p, QRectF(rect()), text(), busy_, label, spin_);
}

// ---- DangerSolidButton ----

DangerSolidButton::DangerSolidButton(QString title, bool busy, bool disabled, std::function<void()> action,
                                     ui::ThemeWatcher* theme, QWidget* parent)
    : QAbstractButton(parent), theme_(theme ? theme : &ui::ThemeWatcher::shared()) {
  setText(std::move(title));
  setAccessibleName(text());
  setFixedHeight(36);
  tracker_ = ui::hoverable(this, ui::KVHoverKind::clickable, 8, false);
  setUpSpinner(spinner_, this, &spin_);
  connect(this, &QAbstractButton::clicked, this, [this, action = std::move(action)] {
    // An empty action is skipped, since calling an empty std::function throws.
    if (!busy_ && !disabled_ && action) action();
  });
  connect(theme_, &ui::ThemeWatcher::changed, this, qOverload<>(&QWidget::update));
  busy_ = busy;
  disabled_ = disabled;
  apply();
}

void DangerSolidButton::setState(bool busy, bool disabled) {
  busy_ = busy;
  disabled_ = disabled;
  apply();
}

// Disabled blocks clicks without a spinner; busy does both.
void DangerSolidButton::apply() { applyButtonState(this, tracker_, spinner_, busy_, busy_ || disabled_); }

QSize DangerSolidButton::sizeHint() const { return {rowWidth(text(), busy_), 36}; }

void DangerSolidButton::paintEvent(QPaintEvent*) {
  const ui::ColorScheme scheme = theme_->scheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(drawnOpacity());
  p.fillPath(roundedPath(QRectF(rect()), 8), pair(scheme, "#D92D20", "#F97066"));
  paintRow(p, QRectF(rect()), text(), busy_, QColor(Qt::white), spin_);
}

// ---- AcctField ----

AcctField::AcctField(QWidget* content, ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent), theme_(theme ? theme : &ui::ThemeWatcher::shared()), content_(content) {
  setFixedHeight(48);
  content_->setParent(this);
  connect(theme_, &ui::ThemeWatcher::changed, this, qOverload<>(&QWidget::update));
}

// The frame does not watch the input itself: its user reports focus here, and the flag changes
// just the drawing.
void AcctField::setFocused(bool focused) {
  focused_ = focused;
  update();
}

void AcctField::setError(bool error) {
  error_ = error;
  update();
}

// No layout manages the input, so a resize places it by hand. A frame narrower than 32, say 20,
// gives a width of 0 instead of -12.
void AcctField::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The input: 16 in from each side, the whole height.
  content_->setGeometry(16, 0, std::max(0, width() - 32), height());
}

void AcctField::paintEvent(QPaintEvent*) {
  const ui::ColorScheme scheme = theme_->scheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  account_views::paintInputBox(p, QRectF(rect()), scheme, focused_, error_);
}

QLabel* plainFieldLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  // Set before the text: by default QLabel guesses whether a string is rich text, and one holding
  // tags could be rendered as markup.
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  return label;
}

}  // namespace kelvane
