/*
 * Paints the settings card and wires it to a RecordSettingsModel. The constructor stacks a header,
 * the rows and the start button, and hooks the controls' callbacks to the model's setters. A click
 * on a chip or check box does not change the control itself: it calls a setter, the model emits
 * changed(), and refresh() writes the model's values back into the controls. The format decides
 * whether the compression or the sound row is hidden, and the layout fits the card to what is
 * left. Chips, boxes and the button are drawn by hand, so their size hints and paint code must
 * agree.
 */
#include "record_settings_view.h"

#include <QAbstractItemView>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

#include "color_value.h"
#include "l10n.h"
#include "shadow.h"
#include "symbols.h"
#include "text.h"

namespace kelvane {

namespace {

constexpr double kChipHeight = 26;
constexpr double kChipPad = 12;
constexpr double kTrackPad = 3;

QFont labelFont() { return ui::uiFont(12.5, QFont::DemiBold); }

QString text(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

// Plain text is forced, so a title with markup characters appears as written; left to itself,
// QLabel guesses the format and may render rich text.
QLabel* plainLabel(const QString& title, const QFont& font, const QColor& colour, QWidget* parent) {
  auto* label = new QLabel(title, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  return label;
}

// One settings row: a label 40 wide, its controls 16 apart, a hairline over every row but the first.
class SettingsRow : public QWidget {
 public:
  // The hairline colour is copied, so the row does not need the palette reference later. Callers
  // add their widgets to controls(), and the trailing stretch keeps them packed to the left.
  SettingsRow(const QString& name, const QString& title, bool divider, const RecordSettingsPalette& palette,
              QWidget* parent)
      : QWidget(parent), divider_(divider), hairline_(palette.hairline) {
    setObjectName(name);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 9, 0, 9);
    row->setSpacing(12);
    auto* label = plainLabel(title, labelFont(), palette.secondary, this);
    label->setFixedWidth(40);
    row->addWidget(label);
    controls_ = new QHBoxLayout;
    controls_->setSpacing(16);
    row->addLayout(controls_);
    row->addStretch(1);
  }
  QHBoxLayout* controls() const { return controls_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!divider_) return;
    QPainter p(this);
    // One pixel along the top edge, inside the top margin of 9, so it does not touch the controls.
    p.fillRect(QRectF(0, 0, width(), 1), hairline_);
  }

 private:
  bool divider_;
  QColor hairline_;
  QHBoxLayout* controls_ = nullptr;
};

// A label and a pop-up, 6 apart.
QWidget* labelledPopUp(const QString& title, KVPopUp* popUp, const RecordSettingsPalette& palette, QWidget* parent) {
  auto* group = new QWidget(parent);
  auto* row = new QHBoxLayout(group);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  row->addWidget(plainLabel(title, labelFont(), palette.secondary, group));
  // RecordSettingsView creates its pop-ups without a parent; this hands their ownership to the
  // group.
  popUp->setParent(group);
  popUp->usePalette(palette);
  row->addWidget(popUp);
  return group;
}

// The red capsule at the bottom of the card.
class StartButton : public QAbstractButton {
 public:
  StartButton(const RecordSettingsPalette& palette, QWidget* parent) : QAbstractButton(parent), palette_(palette) {
    setObjectName(QStringLiteral("startButton"));
    setCursor(Qt::PointingHandCursor);
    // Clicking the button leaves the keyboard focus where it is, on the card, whose keyPressEvent
    // handles Return.
    setFocusPolicy(Qt::NoFocus);
    setText(l10n::localizedString(QStringLiteral("desktop.record.start")));
    setFixedHeight(42 + 2 * kGlow);
  }
  static constexpr int kGlow = 0;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF capsule = QRectF(rect());
    QColor glow = palette_.start;
    glow.setAlphaF(0.45);
    ui::paintTokenShadow(p, capsule, capsule.height() / 2, {{glow, 12, 0, 6}}, ui::ColorScheme::light);
    QPainterPath shape;
    shape.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    p.fillPath(shape, palette_.start);
    const QFont font = ui::uiFont(15, QFont::Bold);
    // Dot, gap and text are centred as one block. In a button 352 wide with text 60 wide, total is
    // 80 and x is 176 - 40 = 136: the dot spans 136 to 147 and the text starts at 156. The text
    // rectangle is 2 wider than measured, which leaves room for rounding.
    const double textW = ui::textWidth(text(), font);
    const double total = 11 + 9 + textW;
    const double x = capsule.center().x() - total / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, capsule.center().y() - 5.5, 11, 11));
    p.setPen(Qt::white);
    p.setFont(font);
    p.drawText(QRectF(x + 20, capsule.top(), textW + 2, capsule.height()), Qt::AlignVCenter | Qt::AlignLeft, text());
  }

 private:
  RecordSettingsPalette palette_;
};

}  // namespace

// In the dark scheme the hairline and the box outline are translucent, so they tint whatever lies
// under them; in the light scheme both are solid colours.
RecordSettingsPalette RecordSettingsPalette::of(ui::ColorScheme scheme) {
  const bool dark = scheme == ui::ColorScheme::dark;
  const auto hex = [](const char* value) { return ui::cachedHexColor(value); };
  return {.brand = hex(dark ? "#44B4DC" : "#2767D6"),
          .title = hex(dark ? "#EAF0F7" : "#1B2532"),
          .secondary = hex(dark ? "#A6B2C4" : "#5B6B82"),
          .background = hex(dark ? "#131A24" : "#FFFFFF"),
          .hairline = dark ? QColor::fromRgbF(0.94, 0.94, 0.94, 0.1) : hex("#E9EEF5"),
          .track = hex(dark ? "#212C3A" : "#EFF3F9"),
          .boxOutline = dark ? QColor::fromRgbF(0.94, 0.94, 0.94, 0.18) : hex("#D2DAE6"),
          .start = hex(dark ? "#F97066" : "#D92D20"),
          .shadow = dark ? QColor::fromRgbF(0, 0, 0, 0.28) : ui::KVColorValue::hexOpacity("#1B2532", 0.14).color()};
}

RecordChipGroup::RecordChipGroup(QStringList titles, const RecordSettingsPalette& palette, QWidget* parent)
    : QWidget(parent), titles_(std::move(titles)), palette_(palette) {
  // Without tracking, move events come only while a button is held, and the cursor would not
  // change on hover.
  setMouseTracking(true);
  // Computed once from titles_, which has no setter. Code that changed the titles later would have
  // to set the size again.
  setFixedSize(sizeHint());
}

// An index that matches no chip, such as -1, leaves all of them unfilled. onPick is not called, so
// refresh() can use this without writing back to the model.
void RecordChipGroup::setSelected(int index) {
  selected_ = index;
  update();
}

// Walks the chips from the left, adding each width and a gap of 3. If the first title measures
// 20.3, its chip is 21 + 24 = 45 wide and the second starts at 3 + 45 + 3 = 51. An index off the
// list gives an empty rectangle.
QRectF RecordChipGroup::chipRect(int index) const {
  double x = kTrackPad;
  for (int i = 0; i < titles_.size(); ++i) {
    const bool bold = true;  // widths from the bold face, so selecting does not move the chips
    const double w =
        std::ceil(ui::textWidth(titles_[i], ui::uiFont(11.5, bold ? QFont::Bold : QFont::DemiBold))) + 2 * kChipPad;
    if (i == index) return QRectF(x, kTrackPad, w, kChipHeight);
    x += w + 3;
  }
  return {};
}

QSize RecordChipGroup::sizeHint() const {
  // The last chip's right edge gives the width, and the height is 26 + 2 * 3 = 32. With no titles
  // the index is -1, chipRect returns an empty rectangle and the width comes to 3.
  const QRectF last = chipRect(int(titles_.size()) - 1);
  return {int(std::ceil(last.right() + kTrackPad)), int(kChipHeight + 2 * kTrackPad)};
}

// The padding and the gaps between chips belong to no chip and give -1. The test uses the full
// rectangle, so a chip's rounded-off corners still count as a hit.
int RecordChipGroup::chipAt(QPointF point) const {
  for (int i = 0; i < titles_.size(); ++i)
    if (chipRect(i).contains(point)) return i;
  return -1;
}

void RecordChipGroup::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF track = QRectF(rect());
  p.setPen(Qt::NoPen);
  p.setBrush(palette_.track);
  p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
  for (int i = 0; i < titles_.size(); ++i) {
    const QRectF chip = chipRect(i);
    const bool on = i == selected_;
    if (on) {
      p.setPen(Qt::NoPen);
      p.setBrush(palette_.brand);
      p.drawRoundedRect(chip, chip.height() / 2, chip.height() / 2);
    }
    p.setPen(on ? QColor(Qt::white) : palette_.secondary);
    // Only the drawn face follows the selection; chipRect measures the bold one in both cases, so
    // the text must fit that width.
    p.setFont(ui::uiFont(11.5, on ? QFont::Bold : QFont::DemiBold));
    p.drawText(chip, Qt::AlignCenter, titles_[i]);
  }
}

// selected_ is left alone here: the owner decides and answers with setSelected. A click on the
// chip that is already selected is reported too.
void RecordChipGroup::mousePressEvent(QMouseEvent* event) {
  const int index = chipAt(event->position());
  if (event->button() == Qt::LeftButton && index >= 0 && onPick) onPick(index);
}

void RecordChipGroup::mouseMoveEvent(QMouseEvent* event) {
  setCursor(chipAt(event->position()) >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

RecordCheckBox::RecordCheckBox(QString title, const RecordSettingsPalette& palette, QWidget* parent)
    : QWidget(parent), title_(std::move(title)), palette_(palette) {
  setCursor(Qt::PointingHandCursor);
  setFixedSize(sizeHint());
}

// Stores and repaints without calling onToggle, so an update from the model does not come back as
// a click.
void RecordCheckBox::setChecked(bool on) {
  checked_ = on;
  update();
}

// 17 for the box, 7 for the gap, then the text, which is why paintEvent starts the title at 24.
// Both must use the same font, or the title is cut off or leaves a gap.
QSize RecordCheckBox::sizeHint() const {
  const QFont font = ui::uiFont(12.5);
  return {int(std::ceil(17 + 7 + ui::textWidth(title_, font))),
          std::max(17, int(std::ceil(QFontMetricsF(font).height())))};
}

void RecordCheckBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The pen is 1.5 wide and centred on the outline, so the rectangle is inset by half of that,
  // 0.75, and is 15.5 across: the outer edge of the stroke then fills exactly 17.
  const QRectF box(0.75, (height() - 17) / 2.0 + 0.75, 15.5, 15.5);
  p.setPen(QPen(checked_ ? palette_.brand : palette_.boxOutline, 1.5));
  p.setBrush(checked_ ? QBrush(palette_.brand) : Qt::NoBrush);
  p.drawRoundedRect(box, 5, 5);
  if (checked_)
    ui::paintSymbol(p, QStringLiteral("checkmark"), QRectF(box.center() - QPointF(5, 5), QSizeF(10, 10)), Qt::white);
  p.setPen(palette_.title);
  p.setFont(ui::uiFont(12.5));
  p.drawText(QRectF(24, 0, width() - 24, height()), Qt::AlignVCenter | Qt::AlignLeft, title_);
}

void RecordCheckBox::mousePressEvent(QMouseEvent* event) {
  // Passes on the wanted state, the opposite of the one shown. The box itself changes when the
  // owner calls setChecked.
  if (event->button() == Qt::LeftButton && onToggle) onToggle(!checked_);
}

KVPopUp::KVPopUp(QWidget* parent) : QComboBox(parent) {
  setFont(ui::uiFont(12));
  setSizeAdjustPolicy(QComboBox::AdjustToContents);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  // activated reports a choice made by the user and not a call to setCurrentIndex, so refilling
  // the list in setChoices does not write back to the model. It also comes when the current item
  // is picked again.
  connect(this, &QComboBox::activated, this, [this](int index) {
    if (onSelect_) onSelect_(index);
  });
}

void KVPopUp::usePalette(const RecordSettingsPalette& colours) {
  QColor ground = colours.background;
  // The list opens in a window of its own, where a see-through ground would let whatever lies
  // behind it show.
  ground.setAlpha(255);
  QPalette p = palette();
  for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button, QPalette::AlternateBase})
    p.setColor(role, ground);
  for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(role, colours.title);
  p.setColor(QPalette::Highlight, colours.brand);
  p.setColor(QPalette::HighlightedText, Qt::white);
  setPalette(p);
  view()->setPalette(p);
  view()->window()->setPalette(p);
}

// The index is set last, because clear() and addItems() move the current entry. An index outside
// the list leaves the current entry as it is.
void KVPopUp::setChoices(const QStringList& items, int selectedIndex, std::function<void(int)> onSelect) {
  onSelect_ = std::move(onSelect);
  QStringList current;
  for (int i = 0; i < count(); ++i) current << itemText(i);
  if (current != items) {
    // Blocked so that listeners do not receive index changes for the half-filled states in
    // between.
    const QSignalBlocker quiet(this);
    clear();
    addItems(items);
  }
  if (selectedIndex >= 0 && selectedIndex < count()) {
    const QSignalBlocker quiet(this);
    setCurrentIndex(selectedIndex);
  }
}

RecordSettingsView::RecordSettingsView(RecordSettingsModel& model, ui::ColorScheme scheme, QWidget* parent)
    : QWidget(parent), model_(&model), palette_(RecordSettingsPalette::of(scheme)) {
  setAttribute(Qt::WA_TranslucentBackground);
  setObjectName(QStringLiteral("recordSettings"));
  setFocusPolicy(Qt::StrongFocus);
  auto* card = new QVBoxLayout(this);
  // The layout holds the widget at its size hint, so hiding or showing a row changes the card's
  // height without further code. The width stays at 384 + 2 * 18 = 420.
  card->setSizeConstraint(QLayout::SetFixedSize);
  card->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  card->setSpacing(0);

  auto* header = new QWidget(this);
  header->setFixedWidth(kCardWidth);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(16, 16, 16, 8);
  headerRow->setSpacing(8);
  // A placeholder: the card draws the gear symbol at its place (see paintEvent).
  auto* gear = new QWidget(header);
  gear->setFixedSize(14, 14);
  gear->setObjectName(QStringLiteral("gear"));
  headerRow->addWidget(gear);
  headerRow->addWidget(
      plainLabel(text("desktop.record.settingsTitle"), ui::uiFont(13, QFont::Bold), palette_.title, header));
  headerRow->addStretch(1);
  card->addWidget(header);

  auto* rowsBox = new QWidget(this);
  rowsBox->setFixedWidth(kCardWidth);
  auto* rows = new QVBoxLayout(rowsBox);
  rows->setContentsMargins(16, 0, 16, 0);
  rows->setSpacing(0);
  // Appends to rows_ in the order of the calls below, which is the order visibleRows() reports.
  const auto addRow = [&](const char* name, const char* key, bool divider) {
    auto* row = new SettingsRow(QString::fromLatin1(name), text(key), divider, palette_, rowsBox);
    rows->addWidget(row);
    rows_.push_back(row);
    return row;
  };

  SettingsRow* format = addRow("format", "desktop.record.rowFormat", false);
  formatChips_ = new RecordChipGroup({QStringLiteral("MP4"), QStringLiteral("GIF")}, palette_, format);
  formatChips_->setObjectName(QStringLiteral("formatChips"));
  // Position 1 is GIF, as in the titles above; refresh() uses the same mapping the other way
  // round.
  formatChips_->onPick = [this](int i) {
    if (model_) model_->setFormat(i == 1 ? KVRecordFormat::gif : KVRecordFormat::mp4);
  };
  format->controls()->addWidget(formatChips_);

  SettingsRow* compress = addRow("compress", "desktop.record.rowCompress", true);
  compressRow_ = compress;
  gifCompress_ = new RecordCheckBox(text("desktop.record.gifCompress"), palette_, compress);
  gifCompress_->setObjectName(QStringLiteral("gifCompressCheck"));
  gifCompress_->onToggle = [this](bool on) {
    if (model_) model_->setGifCompress(on);
  };
  compress->controls()->addWidget(gifCompress_);

  SettingsRow* sound = addRow("sound", "desktop.record.rowSound", true);
  soundRow_ = sound;
  systemAudio_ = new RecordCheckBox(text("desktop.record.systemAudio"), palette_, sound);
  systemAudio_->setObjectName(QStringLiteral("systemAudioCheck"));
  systemAudio_->onToggle = [this](bool on) {
    if (model_) model_->setSystemAudio(on);
  };
  sound->controls()->addWidget(systemAudio_);
  mic_ = new KVPopUp;
  mic_->setObjectName(QStringLiteral("micPopUp"));
  sound->controls()->addWidget(labelledPopUp(text("desktop.record.mic"), mic_, palette_, sound));

  SettingsRow* quality = addRow("quality", "desktop.record.rowQuality", true);
  resolution_ = new KVPopUp;
  resolution_->setObjectName(QStringLiteral("resolutionPopUp"));
  quality->controls()->addWidget(labelledPopUp(text("desktop.record.resolution"), resolution_, palette_, quality));
  fps_ = new KVPopUp;
  fps_->setObjectName(QStringLiteral("fpsPopUp"));
  quality->controls()->addWidget(labelledPopUp(text("desktop.record.framerate"), fps_, palette_, quality));

  SettingsRow* other = addRow("other", "desktop.record.rowOther", true);
  showCursor_ = new RecordCheckBox(text("desktop.record.showCursor"), palette_, other);
  showCursor_->setObjectName(QStringLiteral("showCursorCheck"));
  showCursor_->onToggle = [this](bool on) {
    if (model_) model_->setShowsCursor(on);
  };
  other->controls()->addWidget(showCursor_);
  auto* timer = new QWidget(other);
  auto* timerRow = new QHBoxLayout(timer);
  timerRow->setContentsMargins(0, 0, 0, 0);
  timerRow->setSpacing(8);
  timerRow->addWidget(plainLabel(text("desktop.record.timer"), labelFont(), palette_.secondary, timer));
  timerChips_ = new RecordChipGroup({text("desktop.record.timerOff"), QStringLiteral("3s"), QStringLiteral("5s")},
                                    palette_, timer);
  timerChips_->setObjectName(QStringLiteral("timerChips"));
  // The chips stand in the order of kTimerOptions, so chip 1 stores 3 seconds. The index comes
  // from chipAt and lies within 0 to 2; another chip would need another option here and a longer
  // loop in refresh().
  timerChips_->onPick = [this](int i) {
    if (model_) model_->setTimerSeconds(RecordSettingsModel::kTimerOptions[i]);
  };
  timerRow->addWidget(timerChips_);
  other->controls()->addWidget(timer);
  card->addWidget(rowsBox);

  auto* startBox = new QWidget(this);
  startBox->setFixedWidth(kCardWidth);
  auto* startRow = new QHBoxLayout(startBox);
  startRow->setContentsMargins(16, 12, 16, 16);
  auto* start = new StartButton(palette_, startBox);
  connect(start, &QAbstractButton::clicked, this, [this] {
    if (onStart) onStart();
  });
  startRow->addWidget(start);
  card->addWidget(startBox);

  // Comes after all the controls exist, because refresh() uses their pointers without checking
  // them.
  connect(&model, &RecordSettingsModel::changed, this, &RecordSettingsView::refresh);
  refresh();
}

QRectF RecordSettingsView::cardRect() const { return QRectF(rect()).adjusted(kMargin, kMargin, -kMargin, -kMargin); }

QStringList RecordSettingsView::visibleRows() const {
  QStringList names;
  // isHidden() reads the row's own flag, so the answer is right even before the card is on screen,
  // when isVisible() would be false for all rows.
  for (QWidget* row : rows_)
    if (!row->isHidden()) names << row->objectName();
  return names;
}

// Rewrites the controls whichever field changed; a format switch runs it three times, once per
// assigned field. Values of a hidden row stay in the model and show again when the row returns.
// model_ turns null when the model is destroyed, which can happen while this widget still waits
// for its deletion.
void RecordSettingsView::refresh() {
  if (!model_) return;
  const RecordSettingsModel& m = *model_;
  const bool gif = m.format() == KVRecordFormat::gif;
  formatChips_->setSelected(gif ? 1 : 0);
  compressRow_->setHidden(!gif);
  soundRow_->setHidden(gif);
  gifCompress_->setChecked(m.gifCompress());
  systemAudio_->setChecked(m.systemAudio());
  showCursor_->setChecked(m.showsCursor());
  // Stays -1, with no chip filled, when the seconds are not among the options.
  int timer = -1;
  for (int i = 0; i < 3; ++i)
    if (RecordSettingsModel::kTimerOptions[i] == m.timerSeconds()) timer = i;
  timerChips_->setSelected(timer);

  // The entry for no microphone comes first, which matches the model's numbering: with two devices
  // the items run from 0 to 2, and item 2 is m.mics()[1].
  QStringList mics{text("desktop.record.micNone")};
  for (const KVMicDevice& device : m.mics()) mics << device.name;
  mic_->setChoices(mics, m.selectedMicIndex(), [this](int i) {
    if (model_) model_->selectMic(i);
  });
  // Built from the same list that selectResolution reads, so an item's position is the index it
  // expects. A format switch changes the list, and setChoices then refills the pop-up.
  QStringList resolutions;
  for (KVRecordResolution r : RecordSettingsModel::resolutionOptions(m.format()))
    resolutions << l10n::localizedString(QStringLiteral("desktop.record.res.") + rawValue(r));
  resolution_->setChoices(resolutions, m.selectedResolutionIndex(), [this](int i) {
    if (model_) model_->selectResolution(i);
  });
  QStringList rates;
  for (int fps : RecordSettingsModel::fpsOptions(m.format())) rates << QString::number(fps);
  fps_->setChoices(rates, m.selectedFpsIndex(), [this](int i) {
    if (model_) model_->selectFps(i);
  });
}

void RecordSettingsView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF card = cardRect();
  ui::paintTokenShadow(p, card, 16, {{palette_.shadow, 12, 0, 5}}, ui::ColorScheme::light);
  QPainterPath shape;
  shape.addRoundedRect(card, 16, 16);
  p.fillPath(shape, palette_.background);
  p.setPen(QPen(palette_.hairline, 1));
  p.drawPath(shape);
  // The placeholder's position is mapped up to this widget, so the symbol follows the header's
  // layout. It is found by object name: renaming the placeholder alone would make the gear vanish.
  if (auto* gear = findChild<QWidget*>(QStringLiteral("gear"))) {
    const QRectF at(gear->mapTo(this, QPoint(0, 0)), QSizeF(14, 14));
    ui::paintSymbol(p, QStringLiteral("gearshape"), at, palette_.brand);
  }
}

void RecordSettingsView::keyPressEvent(QKeyEvent* event) {
  // Key_Return is the main key and Key_Enter the keypad's. Without onStart both go on to the base
  // class like other keys.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && onStart) {
    onStart();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace kelvane
