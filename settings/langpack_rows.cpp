/*
 * Turns a language pack's state into a plain row model, and a row model into widgets. The two make
 * functions hold the choice of text, colour, bar and button, and touch no widget, so the same
 * input gives the same model. A row's setModel then compares the new model with the one it holds,
 * updates its labels and bar in place, and builds a new button only if the action or the read-only
 * flag differs. A click travels the other way: the button calls the context's act with its
 * operation, and the row changes when its owner sets the next model.
 */
#include "langpack_rows.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "buttons.h"
#include "hover.h"
#include "l10n.h"
#include "langpack_texts.h"
#include "text.h"
#include "tokens.h"

namespace kelvane::langpack_rows {

namespace {

using panes::ColorPair;
using Kind = LangPackState::Kind;
using Reason = LangPackState::WaitReason;
using Style = PackButton::Style;
using Op = PackOperation;

constexpr ColorPair kProgressTrack{"#EFF3F9", "#212C3A"};

struct KindColours {
  ColorPair dot;
  ColorPair text;
};

// The idle kind leaves the switch and takes the colours after it, so the function has a result on
// each path. Waiting and failed rows tint the text like the dot; running and idle ones keep the
// secondary ink and colour just the dot.
KindColours coloursOf(StatusKind kind) {
  switch (kind) {
    case StatusKind::ok: return {{"#1FAE76", "#34D6A0"}, {"#13784F", "#6FE6C0"}};
    case StatusKind::run: return {{"#2767D6", "#44B4DC"}, panes::kSecondaryInk};
    case StatusKind::wait: return {{"#B54708", "#FDB022"}, {"#B54708", "#FDB022"}};
    case StatusKind::err: return {panes::kDanger, panes::kDanger};
    case StatusKind::idle: break;
  }
  // Dark: white at level 0.94, opacity 0.18.
  return {{"#D2DAE6", "#F0F0F0", 1.0, 0.18}, panes::kSecondaryInk};
}

QString sizeText(int64_t bytes) { return formatPackSize(bytes); }

// The arguments fill placeholders in the title, as for a download button that names its size. The
// title is part of the model, so a changed size also counts as a changed button.
PackButton button(Style style, const QString& suffix, Op operation, const QStringList& arguments = {},
                  bool destructive = false) {
  return {style, paneText(suffix, arguments), destructive, operation};
}

// The word comes from the common texts, outside the prefix that paneText adds, so button() cannot
// build this one.
PackButton cancelButton() {
  return {Style::text, l10n::localizedString(QStringLiteral("desktop.common.cancel")), false, Op::cancel};
}

}  // namespace

QString paneText(const QString& suffix, const QStringList& arguments) {
  return l10n::localizedString(QStringLiteral("desktop.settings.translate.local.") + suffix, arguments);
}

double packFraction(int64_t received, int64_t total) {
  // A total of zero would divide by zero, and a negative one would turn the sign.
  if (total < 1) return 0;
  // The casts come before the division because whole-number division would give 0 until the last
  // byte. 30 of 120 gives 0.25, and 130 of 120 is held at 1.
  return std::clamp(static_cast<double>(received) / static_cast<double>(total), 0.0, 1.0);
}

// The figure is computed by progressPercent and not from packFraction, so a change to the rounding
// of one leaves the other as it was.
QString percentText(int64_t received, int64_t total) {
  return QString::number(progressPercent(received, total)) + QLatin1Char('%');
}

// Works in two steps: the first switch answers each kind but waiting, which breaks out to the
// second switch on the wait reason. The reason is therefore read for waiting states alone. The
// braces fill status, kind, progress, action and hint in that order; a nullopt in third place
// hides the bar, and one in fourth place leaves the row without a button.
BaseRowModel makeBaseRowModel(const LangPackState& state, const std::optional<LangPackInfo>& info, WallTime now) {
  const QString download = sizeText(info ? info->downloadBytes : 0);
  // Percent first, then the byte counts: the order in which the downloading and paused texts
  // receive their arguments.
  const auto progress = [&] {
    return QStringList{percentText(state.received, state.total), formatPackProgress(state.received, state.total)};
  };
  switch (state.kind) {
    case Kind::downloading:
      return {paneText(QStringLiteral("stDownloading"), progress()), StatusKind::run,
              packFraction(state.received, state.total),
              button(Style::secondary, QStringLiteral("actPause"), Op::pause),
              paneText(QStringLiteral("hintDownloading"))};
    case Kind::interrupted:
      // The text depends on the time passed in and is fixed once the model is made, so a retry
      // time that draws nearer shows only when another model is built.
      return {interruptedStatusText(state.interruptReason, state.retryAt, now), StatusKind::err, std::nullopt,
              button(Style::primary, QStringLiteral("actRetryNow"), Op::retry), paneText(QStringLiteral("hintFailed"))};
    case Kind::ready:
      return {paneText(QStringLiteral("stReady"), {sizeText(state.diskBytes)}), StatusKind::ok, std::nullopt,
              button(Style::text, QStringLiteral("actDelete"), Op::remove, {}, true),
              paneText(QStringLiteral("hintReady"))};
    case Kind::notInstalled:
      return {paneText(QStringLiteral("stRemoved"), {download, sizeText(info ? info->unpackedBytes : 0)}),
              StatusKind::idle, std::nullopt, button(Style::primary, QStringLiteral("actDownload"), Op::download),
              paneText(QStringLiteral("hintRemoved"))};
    case Kind::verifying:
      // The bar stays full while the pack is checked, and there is no button to stop the check.
      return {paneText(QStringLiteral("stVerifying")), StatusKind::run, 1.0, std::nullopt,
              paneText(QStringLiteral("hintDownloading"))};
    case Kind::waiting: break;
  }
  switch (state.waitReason) {
    case Reason::diskFull:
      // This text names the space needed, taken from the state and not from the pack's info.
      return {paneText(QStringLiteral("stDiskFull"), {sizeText(state.needed)}), StatusKind::wait, std::nullopt,
              std::nullopt, paneText(QStringLiteral("hintDiskFull"))};
    case Reason::pendingStart:
      return {paneText(QStringLiteral("stPending"), {download}), StatusKind::idle, std::nullopt,
              button(Style::primary, QStringLiteral("actDownloadNow"), Op::startDownload),
              paneText(QStringLiteral("hintPending"))};
    case Reason::metered:
      return {paneText(QStringLiteral("stMetered")), StatusKind::wait, std::nullopt,
              button(Style::primary, QStringLiteral("actDownloadNowSize"), Op::startDownload, {download}),
              paneText(QStringLiteral("hintMetered"))};
    case Reason::offline:
      return {paneText(QStringLiteral("stOffline")), StatusKind::wait, std::nullopt,
              button(Style::secondary, QStringLiteral("actGoOffline"), Op::openGeneral),
              paneText(QStringLiteral("hintOffline"))};
    case Reason::queued:
      return {paneText(QStringLiteral("stQueued")), StatusKind::wait, std::nullopt, std::nullopt,
              paneText(QStringLiteral("hintDownloading"))};
    case Reason::userPaused:
      // A paused download keeps its bar at the fraction reached, unlike the other waiting rows,
      // which show none.
      return {paneText(QStringLiteral("stPaused"), progress()), StatusKind::wait,
              packFraction(state.received, state.total),
              button(Style::primary, QStringLiteral("actResume"), Op::resume), paneText(QStringLiteral("hintPaused"))};
  }
  // Each named reason has returned by now, so this serves only a value outside the enumeration: an
  // empty, idle row without a button.
  return {};
}

// Follows the same two steps as the base row but is more compact: a bar for a running download, a
// coloured status for an interrupted one, and a muted note for the rest. There is no hint, and
// verifying shows a note in place of a full bar.
LanguageRowModel makeLanguageRowModel(const LangPackState& state, int64_t downloadBytes) {
  using Lead = LanguageRowModel::Lead;
  // The idle kind and the zero fraction are fillers, as the row reads just the text of a note. The
  // arguments come last so that notes without a size can leave them out.
  const auto note = [](const QString& suffix, std::optional<PackButton> action, const QStringList& arguments = {}) {
    return LanguageRowModel{Lead::note, paneText(suffix, arguments), StatusKind::idle, 0, std::move(action)};
  };
  switch (state.kind) {
    case Kind::downloading:
      // With 50 of 200 bytes the bar gets 0.25, and the text with percent and byte counts goes on
      // the line below it.
      return {Lead::progress,
              percentText(state.received, state.total) + QStringLiteral(" · ") +
                  formatPackProgress(state.received, state.total),
              StatusKind::run, packFraction(state.received, state.total), cancelButton()};
    case Kind::interrupted:
      return {Lead::status, paneText(QStringLiteral("rowInterrupted")), StatusKind::err, 0,
              button(Style::secondary, QStringLiteral("actRetry"), Op::retry)};
    case Kind::ready:
      return note(QStringLiteral("rowReady"), button(Style::text, QStringLiteral("actDelete"), Op::remove, {}, true),
                  {sizeText(state.diskBytes)});
    case Kind::notInstalled:
      return note(QStringLiteral("rowSize"), button(Style::secondary, QStringLiteral("actDownload"), Op::download),
                  {sizeText(downloadBytes)});
    case Kind::verifying: return note(QStringLiteral("rowVerifying"), std::nullopt);
    case Kind::waiting: break;
  }
  switch (state.waitReason) {
    case Reason::diskFull: return note(QStringLiteral("rowDiskFull"), std::nullopt);
    case Reason::pendingStart:
    // A pack about to start and one in the queue look alike here; both can still be cancelled.
    case Reason::queued: return note(QStringLiteral("rowQueued"), cancelButton());
    case Reason::metered:
      return note(QStringLiteral("rowMetered"),
                  button(Style::primary, QStringLiteral("actDownloadNow"), Op::startDownload));
    case Reason::offline: return note(QStringLiteral("rowOffline"), std::nullopt);
    case Reason::userPaused:
      return note(QStringLiteral("rowQueued"), button(Style::secondary, QStringLiteral("actResume"), Op::resume));
  }
  return {};
}

// ---- StatusLabel

StatusLabel::StatusLabel(ui::ThemeWatcher* theme, QWidget* parent) : QWidget(parent), theme_(theme) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void StatusLabel::setStatus(const QString& text, StatusKind kind) {
  // Owners set the status at every refresh, so an unchanged one must cost neither a new layout nor
  // a repaint.
  if (text == text_ && kind == kind_) return;
  text_ = text;
  kind_ = kind;
  // The text is painted by hand, so a screen reader learns it only from the accessible name.
  setAccessibleName(text_);
  // The size hint depends on the text; without this call the layout would keep the width of the
  // old one.
  updateGeometry();
  update();
}

// Both colours are looked up at each call and not stored, so a repaint after a theme change picks
// up the new scheme.
QColor StatusLabel::dotColor() const { return panes::colour(theme_, coloursOf(kind_).dot); }
QColor StatusLabel::textColor() const { return panes::colour(theme_, coloursOf(kind_).text); }

QSize StatusLabel::sizeHint() const {
  const QFontMetrics metrics(ui::uiFont(12));
  // Dot 7, gap 6, the text and one spare pixel: a text 40 wide asks for 54. The height is at least
  // that of the dot.
  return {7 + 6 + metrics.horizontalAdvance(text_) + 1, std::max(metrics.height(), 7)};
}

// Lets a narrow row squeeze the label to 37, which leaves 24 for the text; paintEvent cuts what
// does not fit.
QSize StatusLabel::minimumSizeHint() const { return {7 + 6 + 24, sizeHint().height()}; }

void StatusLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(dotColor());
  // Centres the dot: in a height of 15 its top is at 4.
  p.drawEllipse(QRectF(0, (height() - 7) / 2.0, 7, 7));
  p.setFont(ui::uiFont(12));
  p.setPen(textColor());
  // The 13 is the dot's 7 and the gap's 6, and must change together with the sums in the size
  // hints.
  const QRect area = rect().adjusted(13, 0, 0, 0);
  p.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, p.fontMetrics().elidedText(text_, Qt::ElideRight, area.width()));
}

// ---- PackProgressBar

PackProgressBar::PackProgressBar(double fraction, int height, ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent),
      theme_(theme),
      fraction_(std::clamp(fraction, 0.0, 1.0)),
      shown_(fraction_),
      animation_(this, "shownFraction") {
  setFixedHeight(height);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The animation writes through the Qt property shownFraction, found by its name, so the string
  // given to it and the property declaration must stay the same.
  animation_.setDuration(250);
  animation_.setEasingCurve(QEasingCurve::Linear);
}

void PackProgressBar::setFraction(double fraction) {
  fraction = std::clamp(fraction, 0.0, 1.0);
  // Compares with the target and not with the value on screen, so a repeated fraction lets a
  // running animation finish undisturbed.
  if (fraction == fraction_) return;
  fraction_ = fraction;
  animation_.stop();
  // A bar that is not on screen jumps to its value, and a running animation has been stopped above
  // so that it cannot overwrite the jump.
  if (!isVisible()) {
    setShownFraction(fraction_);
    return;
  }
  // Starts from what is on screen. If the bar has come to 0.3 on its way to 0.5 and the target
  // becomes 0.8, it runs on from 0.3 without a jump.
  animation_.setStartValue(shown_);
  animation_.setEndValue(fraction_);
  animation_.start();
}

// Called by the animation at each step; it leaves the target in fraction_ alone.
void PackProgressBar::setShownFraction(double shown) {
  shown_ = shown;
  update();
}

void PackProgressBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  const QRectF track(rect());
  // Half the height as radius makes the ends round: 2.5 for a bar of 5.
  const double radius = track.height() / 2;
  p.setBrush(panes::colour(theme_, kProgressTrack));
  p.drawRoundedRect(track, radius, radius);
  // A track 128 wide at 0.25 is filled for 32. At zero the function returns next and leaves the
  // bare track.
  const double width = track.width() * std::clamp(shown_, 0.0, 1.0);
  if (width <= 0) return;
  p.setBrush(QBrush(ui::brandGradient()));
  p.drawRoundedRect(QRectF(track.left(), track.top(), width, track.height()), radius, radius);
}

// ---- TextActionButton

TextActionButton::TextActionButton(QString title, bool destructive, ui::ThemeWatcher* theme, QWidget* parent)
    : QAbstractButton(parent), destructive_(destructive), theme_(theme) {
  setText(title);
  setAccessibleName(title);
  setFixedHeight(28);
  // The text colour depends on the hover state, so each change of it has to repaint the button.
  ui::hoverable(this, ui::KVHoverKind::clickable, 6, false, [this](bool hovering) {
    hovering_ = hovering;
    update();
  });
}

QColor TextActionButton::textColor() const {
  // A disabled button stays muted even under the pointer, so it does not look ready to be pressed.
  if (!hovering_ || !isEnabled()) return panes::colour(theme_, panes::kMutedInk);
  return panes::colour(theme_, destructive_ ? panes::kDanger : panes::kInk);
}

QSize TextActionButton::sizeHint() const {
  const double width = ui::textWidth(text(), ui::uiFont(13, QFont::Medium));
  // Rounded up because a cut fraction could clip the last letter; the 12 is the margin of 6 that
  // paintEvent leaves on either side. A width of 40.3 gives 53.
  return {static_cast<int>(std::ceil(width)) + 12, 28};
}

void TextActionButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QColor colour = textColor();
  if (!isEnabled()) colour.setAlphaF(colour.alphaF() * 0.5f);
  p.setPen(colour);
  p.setFont(ui::uiFont(13, QFont::Medium));
  p.drawText(rect().adjusted(6, 0, -6, 0), Qt::AlignCenter, text());
}

// ---- buttons

QAbstractButton* makePackButton(const PackButton& button, const RowContext& context, QWidget* parent) {
  // The function and the operation are copied into the click handler, so the button does not
  // depend on the context or the model passed in, which the row may replace while the button
  // lives.
  const auto act = context.act;
  const PackOperation operation = button.operation;
  auto run = [act, operation] {
    // Calling an empty std::function throws, so a context without an act gives a button that does
    // nothing.
    if (act) act(operation);
  };
  QAbstractButton* made = nullptr;
  switch (button.style) {
    case Style::primary:
      made = new ui::KVPrimaryButton({.title = button.title, .compact = true, .action = run}, parent);
      break;
    case Style::secondary:
      made = new ui::KVSecondaryButton({.title = button.title, .compact = true, .action = run}, parent);
      break;
    case Style::text: {
      auto* text = new TextActionButton(button.title, button.destructive, context.theme, parent);
      // This class takes no action of its own, so the click is connected here; with the button as
      // context object the connection ends with it.
      QObject::connect(text, &QAbstractButton::clicked, text, run);
      made = text;
      break;
    }
  }
  made->setAccessibleName(button.title);
  // Another process manages the packs: this one can delete nothing.
  if (context.readOnly && operation == PackOperation::remove) {
    made->setEnabled(false);
    made->setToolTip(paneText(QStringLiteral("readOnlyHint")));
  }
  return made;
}

namespace {

// Replaces the row's button when the model's differs; the old one goes from the event loop, as it
// may be the sender of the click that changed the state.
void replaceButton(QPointer<QAbstractButton>& current, const std::optional<PackButton>& wanted,
                   const RowContext& context, QHBoxLayout* layout, QWidget* owner) {
  // Hiding takes the old button out of the row at once, while its deletion waits. Clearing the
  // pointer matters when no new button follows, as button() would otherwise return the old one
  // until it is deleted.
  if (current) {
    current->hide();
    current->deleteLater();
    current = nullptr;
  }
  if (!wanted) return;
  current = makePackButton(*wanted, context, owner);
  layout->addWidget(current, 0, Qt::AlignVCenter);
  // A child created after its parent became visible stays hidden until it is shown.
  current->show();
}

// A language's display name at 13 in heading text and its own name at 11.5 in muted text, on one
// line cut at the tail.
class NamesLine : public QWidget {
 public:
  NamesLine(QString display, QString native, ui::ThemeWatcher* theme, QWidget* parent)
      : QWidget(parent), display_(std::move(display)), native_(std::move(native)), theme_(theme) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(display_ + QLatin1Char(' ') + native_);
  }
  QSize sizeHint() const override {
    const QFontMetrics big(ui::uiFont(13)), small(ui::uiFont(11.5));
    return {big.horizontalAdvance(display_) + 6 + small.horizontalAdvance(native_), big.height()};
  }
  QSize minimumSizeHint() const override { return {40, sizeHint().height()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QFont bigFont = ui::uiFont(13), smallFont = ui::uiFont(11.5);
    const QFontMetrics big(bigFont), small(smallFont);
    // The display name may take the whole width; the native name gets what is left.
    const QString display = big.elidedText(display_, Qt::ElideRight, width());
    p.setFont(bigFont);
    p.setPen(panes::colour(theme_, panes::kInk));
    // Both names share the baseline of the larger font, which centres that font: height 20, ascent
    // 12 and descent 4 give 14.
    const int baseline = (height() + big.ascent() - big.descent()) / 2;
    p.drawText(0, baseline, display);
    const int left = big.horizontalAdvance(display) + 6;
    // Once the display name has been cut, or fills the line, the native name is dropped.
    if (display != display_ || left >= width()) return;
    p.setFont(smallFont);
    p.setPen(panes::colour(theme_, panes::kMutedInk));
    p.drawText(left, baseline, small.elidedText(native_, Qt::ElideRight, width() - left));
  }

 private:
  QString display_, native_;
  ui::ThemeWatcher* theme_;
};

}  // namespace

// ---- BasePackRow

BasePackRow::BasePackRow(QString pair, RowContext context, QWidget* parent)
    : QWidget(parent), context_(std::move(context)) {
  setObjectName(QStringLiteral("basePackRow"));
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(12);
  auto* column = new QVBoxLayout;
  column->setSpacing(5);
  pair_ = new panes::PaneText(std::move(pair), 14, QFont::Bold, panes::kInk, false, context_.theme, this);
  status_ = new StatusLabel(context_.theme, this);
  // Hidden until a model brings a progress value, so the column closes up for states without one.
  bar_ = new PackProgressBar(0, 5, context_.theme, this);
  bar_->hide();
  column->addWidget(pair_);
  column->addWidget(status_);
  column->addWidget(bar_);
  row_->addLayout(column, 1);
}

void BasePackRow::setPair(const QString& pair) { pair_->setText(pair); }

void BasePackRow::setModel(const BaseRowModel& model, bool readOnly) {
  // Must be worked out before the stored model and flag are overwritten below. From 10% to 11% the
  // Pause action stays equal, so the button under the pointer is kept; a changed read-only flag
  // needs a new one, because makePackButton sets the disabled state and tooltip just once.
  const bool buttonChanged = !hasModel_ || model.action != model_.action || readOnly != context_.readOnly;
  model_ = model;
  hasModel_ = true;
  context_.readOnly = readOnly;
  status_->setStatus(model.status, model.kind);
  if (model.progress) {
    // The value is set before the bar is shown, so a bar that was hidden appears at its place and
    // does not sweep there.
    bar_->setFraction(*model.progress);
    bar_->show();
  } else {
    bar_->hide();
  }
  if (buttonChanged) replaceButton(button_, model.action, context_, row_, this);
}

// ---- LanguagePackRow

LanguagePackRow::LanguagePackRow(QString code, QString displayName, QString nativeName, RowContext context,
                                 QWidget* parent)
    : QWidget(parent), code_(std::move(code)), context_(std::move(context)) {
  setObjectName(QStringLiteral("languagePackRow-") + code_);
  setMinimumHeight(38);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  row->addWidget(new NamesLine(std::move(displayName), std::move(nativeName), context_.theme, this), 1);
  row->addSpacing(8);
  trailing_ = new QHBoxLayout;
  trailing_->setSpacing(8);
  status_ = new StatusLabel(context_.theme, this);
  note_ = new panes::PaneText(QString(), 11.5, QFont::Normal, panes::kMutedInk, false, context_.theme, this);
  progressBlock_ = new QWidget(this);
  // The fixed width keeps bars of different rows equally long, whatever the length of the text
  // below them.
  progressBlock_->setFixedWidth(128);
  auto* block = new QVBoxLayout(progressBlock_);
  block->setContentsMargins(0, 0, 0, 0);
  block->setSpacing(3);
  bar_ = new PackProgressBar(0, 5, context_.theme, progressBlock_);
  progressLine_ = new panes::PaneText(QString(), 11, QFont::Normal, panes::kSecondaryInk, false, context_.theme,
                                      progressBlock_, true);
  block->addWidget(bar_);
  block->addWidget(progressLine_);
  // All three leads stand in the layout from the start and take no room while hidden. The button
  // is added behind them later, so it stays at the end of the row.
  for (QWidget* lead : {static_cast<QWidget*>(status_), static_cast<QWidget*>(note_), progressBlock_}) {
    lead->hide();
    trailing_->addWidget(lead, 0, Qt::AlignVCenter);
  }
  row->addLayout(trailing_);
}

void LanguagePackRow::setModel(const LanguageRowModel& model, bool readOnly) {
  using Lead = LanguageRowModel::Lead;
  const bool buttonChanged = !hasModel_ || model.action != model_.action || readOnly != context_.readOnly;
  model_ = model;
  hasModel_ = true;
  context_.readOnly = readOnly;
  // Exactly one lead matches, so the other two are hidden in the same pass and no text of an
  // earlier state remains on screen.
  status_->setVisible(model.lead == Lead::status);
  note_->setVisible(model.lead == Lead::note);
  progressBlock_->setVisible(model.lead == Lead::progress);
  switch (model.lead) {
    case Lead::status: status_->setStatus(model.text, model.kind); break;
    case Lead::note: note_->setText(model.text); break;
    case Lead::progress:
      // The block is already showing here, so in a visible row the bar glides from its earlier
      // value to the new one.
      bar_->setFraction(model.fraction);
      progressLine_->setText(model.text);
      break;
  }
  if (buttonChanged) replaceButton(button_, model.action, context_, trailing_, this);
}

}  // namespace kelvane::langpack_rows
