/*
 * Keeps no copy of the number: a chip click, a committed text and an arrow click all end in
 * write(), which sets the binding and then reads it back through refresh(). Typed and stepped
 * numbers are brought into the range first, while presets are written as given. The chips hold no
 * selection either; they ask the control while painting, so repainting them is enough to move the
 * highlight.
 */
#include "size_control.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <array>

#include "hover.h"
#include "text.h"
#include "toolbar_colors.h"

namespace kelvane::toolbar {

namespace {

// Both tables are indexed by chip and must have equal lengths. The constructor cuts the presets to
// this length, which keeps the index in bounds.
constexpr std::array<double, 3> kLetterSizes = {11, 14, 18};
constexpr std::array<double, 3> kDotDiameters = {6, 9, 13};

}  // namespace

// A 20 x 20 preset cell: a letter "A" or a dot growing with the index.
class SizeChip : public QWidget {
 public:
  SizeChip(SizeControl* control, int index, bool glyph, ui::ColorScheme scheme)
      : QWidget(control), control_(control), index_(index), glyph_(glyph), scheme_(scheme) {
    setFixedSize(20, 20);
    ui::hoverable(this, ui::KVHoverKind::clickable, 10, false);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Asked at paint time, so the chip has no selected flag that could fall out of step with the
    // value.
    const bool selected = control_->selectedChip() == index_;
    if (glyph_) {
      p.setPen(selected ? selectedAccent(scheme_) : secondaryText(scheme_));
      p.setFont(ui::uiFont(kLetterSizes[index_], QFont::Bold));
      p.drawText(QRectF(rect()), Qt::AlignCenter, QStringLiteral("A"));
      return;
    }
    const QColor unselected = scheme_ == ui::ColorScheme::dark ? whiteAt(0.94, 0.18) : hex("#D2DAE6");
    p.setPen(Qt::NoPen);
    p.setBrush(selected ? selectedAccent(scheme_) : unselected);
    const double d = kDotDiameters[index_];
    // Centred on (10, 10), the middle of the cell: a diameter of 9 spans 5.5 to 14.5.
    p.drawEllipse(QRectF(10 - d / 2, 10 - d / 2, d, d));
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // As with a button, dragging off the chip before releasing cancels the choice.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
      control_->selectPreset(index_);
  }
  // QWidget's own handler would ignore the press and let it pass on to the parent.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }

 private:
  SizeControl* control_;
  int index_;
  bool glyph_;
  ui::ColorScheme scheme_;
};

SizeControl::SizeControl(std::vector<double> presets, bool glyphs, SizeRange range, ui::KVBinding<double> value,
                         ui::ColorScheme scheme, QWidget* parent)
    : QWidget(parent), presets_(std::move(presets)), range_(range), value_(std::move(value)), scheme_(scheme) {
  // Reads the member, since the parameter has been moved from. Four presets lose the last one; an
  // empty list gives no chips.
  if (presets_.size() > kLetterSizes.size()) presets_.resize(kLetterSizes.size());
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  auto* chipRow = new QHBoxLayout;
  chipRow->setSpacing(5);
  for (int i = 0; i < static_cast<int>(presets_.size()); ++i) {
    chips_.push_back(new SizeChip(this, i, glyphs, scheme));
    chipRow->addWidget(chips_.back());
  }
  row->addLayout(chipRow);

  auto* fieldRow = new QHBoxLayout;
  fieldRow->setSpacing(2);
  field_ = new QLineEdit(this);
  field_->setFixedSize(34, 24);
  field_->setAlignment(Qt::AlignCenter);
  field_->setFont(ui::uiFont(13, QFont::Normal, true));
  field_->setStyleSheet(
      QStringLiteral("QLineEdit { color: %1; background: %2; border: 1px solid %3; border-radius: 6px;"
                     " padding: 0px; }")
          .arg(primaryText(scheme).name(QColor::HexArgb), fieldBackground(scheme).name(QColor::HexArgb),
               hairline(scheme).name(QColor::HexArgb)));
  ui::cursorTracking(field_, Qt::IBeamCursor);
  connect(field_, &QLineEdit::editingFinished, this, &SizeControl::commitText);
  fieldRow->addWidget(field_);

  auto* stepper = new QVBoxLayout;
  stepper->setSpacing(0);
  const auto makeArrow = [&](Qt::ArrowType arrow, int direction) {
    auto* button = new QToolButton(this);
    button->setArrowType(arrow);
    button->setAutoRaise(true);
    button->setFixedSize(13, 12);
    // The arrow takes no focus, so clicking it does not end an edit in the field.
    button->setFocusPolicy(Qt::NoFocus);
    QPalette arrows = button->palette();
    arrows.setColor(QPalette::ButtonText, secondaryText(scheme_));
    arrows.setColor(QPalette::WindowText, secondaryText(scheme_));
    button->setPalette(arrows);
    ui::cursorTracking(button, Qt::PointingHandCursor);
    connect(button, &QToolButton::clicked, this, [this, direction] { step(direction); });
    stepper->addWidget(button);
    return button;
  };
  up_ = makeArrow(Qt::UpArrow, 1);
  down_ = makeArrow(Qt::DownArrow, -1);
  fieldRow->addLayout(stepper);
  row->addLayout(fieldRow);
  // Comes last because it uses the field and the chips made above.
  refresh();
}

void SizeControl::refresh() {
  // setText does not emit editingFinished, so showing a value never commits it again.
  field_->setText(sizeFieldText(value_.get()));
  for (SizeChip* chip : chips_) chip->update();
}

int SizeControl::selectedChip() const {
  const double current = value_.get();
  for (int i = 0; i < static_cast<int>(presets_.size()); ++i) {
    // Compares the unrounded value: with presets 3, 5 and 8, a value of 5 gives 1, while 5.5 gives
    // -1 although the field shows "6". Of equal presets the first wins.
    if (presets_[i] == current) return i;
  }
  return -1;
}

QWidget* SizeControl::chip(int index) const {
  return index >= 0 && index < static_cast<int>(chips_.size()) ? chips_[index] : nullptr;
}

void SizeControl::selectPreset(int index) {
  if (index < 0 || index >= static_cast<int>(presets_.size())) return;
  write(presets_[index]);
}

void SizeControl::commitText() {
  // With a range of 1 to 40, "5.5" writes 6 and "99" writes 40. A text such as "abc" gives none,
  // and the refresh below puts the bound value back in the field.
  if (const std::optional<double> committed = committedSize(field_->text(), range_)) {
    write(*committed);
    return;
  }
  refresh();
}

// Counts from the bound value, not from the text in the field, and does not round: with an upper
// bound of 40, 40 + 1 stays 40, and 4.5 steps to 5.5.
void SizeControl::step(int direction) { write(steppedSize(value_.get() + direction, range_)); }

void SizeControl::showEvent(QShowEvent* event) {
  refresh();
  QWidget::showEvent(event);
}

void SizeControl::write(double value) {
  value_.set(value);
  // Needed even when the number has not changed: after typing "05" over 5, the field must go back
  // to "5".
  refresh();
}

}  // namespace kelvane::toolbar
