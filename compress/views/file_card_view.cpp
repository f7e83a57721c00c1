/*
 * Shows one compression task as a card with a status stripe, a thumbnail, the path over a row of
 * facts, and a status area with its buttons. Each change of the task or the theme runs rebuild(),
 * which condenses the task into FileCardFacts and hands them to rebuildFacts() and
 * rebuildStatus(); these put new widgets in place of the old ones. The stripe, thumbnail and path
 * stay and are only repainted, because they look up their colours while painting. Flashing,
 * hovering and thumbnail loading run beside this and change only their own state before asking for
 * a repaint.
 */
#include "file_card_view.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

#include "badges.h"
#include "file_manager.h"
#include "formatters.h"
#include "hover.h"
#include "indeterminate_bar.h"
#include "l10n.h"
#include "painted_widget.h"
#include "score_badges.h"
#include "shadow.h"
#include "symbols.h"
#include "text.h"
#include "thumbnail_cache.h"
#include "watch_view_style.h"

namespace kelvane {

namespace {

using l10n::localizedString;
using watchstyle::alpha;
using watchstyle::pair;
using Kind = KVQualityMode::Kind;

QString zh(const char* key) { return localizedString(QString::fromLatin1(key)); }

// The colours of this card are written dark first in its design; `dl` keeps that order readable.
QColor dl(const ui::ThemeWatcher* t, const char* dark, const char* light) { return pair(t, light, dark); }

QColor queuedGrey(const ui::ThemeWatcher* t) {
  return t->scheme() == ui::ColorScheme::dark ? QColor::fromRgbF(0.94f, 0.94f, 0.94f, 0.18f)
                                              : ui::cachedHexColor("#D2DAE6");
}
QColor warningColour(const ui::ThemeWatcher* t) { return dl(t, "#FDB022", "#B54708"); }
QColor dangerColour(const ui::ThemeWatcher* t) { return dl(t, "#F97066", "#D92D20"); }
QColor brandColour(const ui::ThemeWatcher* t) { return dl(t, "#44B4DC", "#2767D6"); }
QColor secondary(const ui::ThemeWatcher* t) { return dl(t, "#A6B2C4", "#5B6B82"); }
QColor faint(const ui::ThemeWatcher* t) { return dl(t, "#7E8BA0", "#7C8AA0"); }
QColor strong(const ui::ThemeWatcher* t) { return dl(t, "#EAF0F7", "#1B2532"); }

// The switch has no default, so a compiler can warn when a format is added without a colour; the
// return after it covers a value outside the enumerators.
QColor formatColour(KVInputFormat format, const ui::ThemeWatcher* t) {
  switch (format) {
    case KVInputFormat::png: return dl(t, "#53B1FD", "#2767D6");
    case KVInputFormat::jpeg: return dl(t, "#FDB022", "#B54708");
    case KVInputFormat::heic: return dl(t, "#34D6A0", "#1FAE76");
    case KVInputFormat::gif: return ui::cachedHexColor("#4E9BF8");
    case KVInputFormat::webp:
    case KVInputFormat::avif: return ui::cachedHexColor("#26C0D2");
    case KVInputFormat::svg: return dl(t, "#F58A4B", "#C4570D");
    case KVInputFormat::bmp:
    case KVInputFormat::tiff: return secondary(t);
  }
  return secondary(t);
}

// Reads the mode the task was run with, from its applied options. It is empty while the task has
// none, so callers must allow for that.
std::optional<Kind> appliedMode(const KVFileTask& task) {
  if (!task.appliedOptions) return std::nullopt;
  return task.appliedOptions->qualityMode.kind;
}

// Both conditions are needed: the result is optional, and callers dereference it once this holds.
bool doneWithResult(const KVFileTask& task) { return task.status() == KVTaskStatus::done && task.result(); }

using Painted = ui::PaintedWidget;

// One line of text cut to the width it gets, in the middle or at the end.
class CutText : public QWidget {
 public:
  // The colour is passed as a function and asked for at each paint, so a theme change needs no new
  // widget. The Ignored width policy lets the layout squeeze the text below its natural width,
  // down to 24 points, instead of widening the card for a long path.
  CutText(QString text, QFont font, std::function<QColor()> colour, Qt::TextElideMode mode, QWidget* parent)
      : QWidget(parent), text_(std::move(text)), font_(std::move(font)), colour_(std::move(colour)), mode_(mode) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setMinimumWidth(24);
    setFixedHeight(QFontMetrics(font_).height());
    setAttribute(Qt::WA_TransparentForMouseEvents, toolTip().isEmpty());
  }
  QSize sizeHint() const override {
    return {QFontMetrics(font_).horizontalAdvance(text_) + 1, QFontMetrics(font_).height()};
  }
  // The text as painted at the present width.
  QString shownText() const { return QFontMetrics(font_).elidedText(text_, mode_, width()); }

 protected:
  // Cuts the text anew for the present width, so a resize needs no stored state, and shownText()
  // reports just what is painted.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setFont(font_);
    p.setPen(colour_());
    p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, shownText());
  }

 private:
  QString text_;
  QFont font_;
  std::function<QColor()> colour_;
  Qt::TextElideMode mode_;
};

QLabel* textLabel(const QString& text, double size, QFont::Weight weight, bool mono, const QColor& colour,
                  QWidget* parent) {
  return watchstyle::label(text, ui::uiFont(size, weight, mono), colour, parent);
}

// A symbol before a text in one colour, on up to two lines of at most 300 points: a failure's
// sentence (an unreachable size target with the smallest size, a folder that cannot be written)
// reads whole on the card; only a text longer than two lines ends in "…".
QWidget* symbolLabel(const QString& symbol, const QString& text, const QColor& colour, QWidget* parent) {
  constexpr int kMaxWidth = 300;
  constexpr int kMaxLines = 2;
  auto* box = new QWidget(parent);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(5);
  row->addWidget(new Painted(
      {14, 14},
      [symbol, colour](QPainter& p, const QRectF& r) { ui::paintSymbol(p, symbol, r.adjusted(1, 1, -1, -1), colour); },
      box));
  const QFont font = ui::uiFont(13, QFont::Normal);
  const QFontMetrics metrics(font);
  // The label is no wider than its text needs: a text 180 wide gets 181, one 450 wide gets 300 and
  // wraps.
  const int width = std::min(kMaxWidth, metrics.horizontalAdvance(text) + 1);
  // Lays the candidate out at the label's width without painting it and counts the lines, breaking
  // between words as the label does.
  auto lineCount = [&font, width](const QString& candidate) {
    QTextLayout layout(candidate, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    int lines = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      ++lines;
    }
    layout.endLayout();
    return lines;
  };
  QString shown = text;
  if (lineCount(text) > kMaxLines) {
    // Grows the prefix one character at a time, measuring it together with the ellipsis, so that
    // the ellipsis cannot push the result onto a third line. The loop stops at the first prefix
    // that no longer fits. Each step lays the text out again, which suits short messages but would
    // be slow for long ones.
    qsizetype fits = 0;
    while (fits < text.size() && lineCount(text.left(fits + 1) + QChar(0x2026)) <= kMaxLines) ++fits;
    shown = text.left(fits) + QChar(0x2026);
  }
  QLabel* label = watchstyle::label(shown, font, colour, box);
  label->setWordWrap(true);
  label->setFixedWidth(width);
  // The height is measured on the shortened text at the fixed width; 10000 is merely more room
  // than two lines can need.
  label->setFixedHeight(metrics.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, shown).height());
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  row->addWidget(label);
  // The tooltip holds the uncut text, so what the ellipsis hides can still be read.
  box->setToolTip(text);
  return box;
}

}  // namespace

// Decides which facts the card shows, so that rebuildFacts() and rebuildStatus() work from the
// same answers. Quality, score and the no-score mark need a finished task with a result and
// applied options; the verdict is taken from the task in any state.
FileCardFacts FileCardFacts::of(const KVFileTask& task) {
  FileCardFacts f;
  f.verdict = task.targetVerdict();
  const std::optional<Kind> mode = appliedMode(task);
  if (doneWithResult(task) && mode) {
    const KVTaskResult& r = *task.result();
    // The quality is listed for the custom and target-size modes only, and just when the result
    // recorded one.
    if ((*mode == Kind::custom || *mode == Kind::targetSize) && r.qualityUsed) f.quality = *r.qualityUsed;
    if (*mode == Kind::custom) {
      if (r.perceptualScore) f.score = static_cast<int>(std::lround(*r.perceptualScore));
      // A missing score is marked only in custom mode, and not when a HEIC file was passed
      // through.
      f.noScore = !r.outputIsHeicPassthrough && !r.perceptualScore;
    }
  }
  // The cue is decided on the rounded score: 87.4 becomes 87 and sets it, 87.5 becomes 88 and does
  // not. A missed size target sets it without regard to the score.
  f.compareCue = (f.verdict && f.verdict->kind == KVTargetVerdict::Kind::miss) || (f.score && *f.score <= 87);
  return f;
}

// Picks the failure sentence from the most specific to the most general: a TIFF refused in
// target-size mode, then the error's own message, then a generic text when the task holds no
// error.
QString fileCardFailureText(const KVFileTask& task) {
  const std::optional<Kind> mode = appliedMode(task);
  // The mode is an optional and an empty one compares unequal to targetSize, so a task without
  // applied options falls through to the general messages.
  if (task.format == KVInputFormat::tiff && task.error() && task.error()->kind() == KVEngineError::Case::unsupported &&
      mode == Kind::targetSize)
    return zh("desktop.quality.tiffTargetSize");
  if (task.error()) return task.error()->localizedMessage();
  return zh("desktop.card.compressFailed");
}

// --- icon button ---

FileCardIconButton::FileCardIconButton(QString symbol, const QString& text, ui::ThemeWatcher* theme, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), theme_(theme) {
  setFixedSize(28, 28);
  setToolTip(text);
  setAccessibleName(text);
  ui::hoverable(this, ui::KVHoverKind::clickable, 6, true);
}

void FileCardIconButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A pen of width 1 is centred on its path; the half-point inset keeps the whole border inside
  // the 28-point button.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  if (cue_) {
    const bool dark = theme_->scheme() == ui::ColorScheme::dark;
    p.setBrush(dark ? alpha(ui::cachedHexColor("#44B4DC"), 0.12) : ui::cachedHexColor("#EAF3FF"));
    p.setPen(QPen(brandColour(theme_), 1));
    p.drawRoundedRect(r, 6, 6);
  }
  // The 13-point symbol is centred: 7.5 + 13 + 7.5 makes the 28 of the button.
  ui::paintSymbol(p, symbol_, QRectF(7.5, 7.5, 13, 13), cue_ ? brandColour(theme_) : secondary(theme_));
}

// --- card ---

FileCardView::FileCardView(KVFileTask* task, Actions actions, bool flashing, ui::ThemeWatcher* theme,
                           KVThumbnailCache* thumbnails, QWidget* parent)
    : QWidget(parent),
      task_(task),
      actions_(std::move(actions)),
      theme_(theme ? theme : &ui::ThemeWatcher::shared()),
      thumbnails_(thumbnails ? thumbnails : &KVThumbnailCache::shared()) {
  setContentsMargins(0, 2, 0, 8);  // room for the shadow below and the hover lift above
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The extra 10 are the vertical margins, 2 above and 8 below, so the card itself is kHeight
  // tall.
  setFixedHeight(kHeight + 10);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 0, 12, 0);
  row->setSpacing(12);

  // The painter calls stripeColor() each time, so rebuild() only has to repaint the stripe when
  // the status changes.
  stripe_ = new Painted(
      {3, 36},
      [this](QPainter& p, const QRectF& r) {
        p.setPen(Qt::NoPen);
        p.setBrush(stripeColor());
        p.drawRoundedRect(r, 1.5, 1.5);
      },
      this);
  row->addWidget(stripe_);

  thumbView_ = new Painted(
      {40, 40},
      [this](QPainter& p, const QRectF& r) {
        QPainterPath shape;
        shape.addRoundedRect(r, 8, 8);
        p.fillPath(shape, dl(theme_, "#212C3A", "#EFF3F9"));
        // Until an image has arrived, a faint symbol of 18 by 18 points stands in the 40-point
        // square.
        if (thumb_.isNull()) {
          ui::paintSymbol(p, QStringLiteral("photo"), r.adjusted(11, 11, -11, -11), faint(theme_));
          return;
        }
        // Scaled to fill the square, centred, inside the rounded corners.
        p.setClipPath(shape);
        // An image of 400 by 200 becomes 80 by 40 here; it starts 40 left of the centre, and the
        // clip cuts 20 off each side.
        const QSizeF s = QSizeF(thumb_.size()).scaled(r.size(), Qt::KeepAspectRatioByExpanding);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(r.center().x() - s.width() / 2, r.center().y() - s.height() / 2, s.width(), s.height()),
                    thumb_);
      },
      this);
  row->addWidget(thumbView_);

  auto* column = new QVBoxLayout;
  column->setSpacing(3);
  column->setContentsMargins(0, 0, 0, 0);
  pathView_ = new CutText(
      task ? ui::singleLine(task->displayPath) : QString(), ui::uiFont(14, QFont::Medium),
      [this] { return strong(theme_); }, Qt::ElideMiddle, this);
  column->addWidget(pathView_);
  // An empty placeholder, like status_ below. rebuild() swaps both out through replaceWidget(),
  // which needs a widget that is already in the layout.
  factsRow_ = new QWidget(this);
  column->addWidget(factsRow_);
  column->addStretch(1);
  // With the stretch at the end, this one at the top keeps path and facts vertically centred in
  // the card.
  column->insertStretch(0, 1);
  row->addLayout(column, 1);

  status_ = new QWidget(this);
  row->addWidget(status_);

  // The animated value itself is not used. It runs from 0 to 1 so that valueChanged keeps firing,
  // and the handler works out the level from currentTime().
  flash_.setStartValue(0.0);
  flash_.setEndValue(1.0);
  // Three ease-in-out pulses of 0.3 s end on; the border stays until 1.5 s after they started,
  // then fades over 0.22 s.
  flash_.setDuration(1720);
  connect(&flash_, &QVariantAnimation::valueChanged, this, [this] {
    const double t = flash_.currentTime() / 1000.0;
    const QEasingCurve inOut(QEasingCurve::InOutQuad);
    if (t < 0.9) {
      // Even halves rise and odd ones fall, so the third half ends at full level and meets the
      // steady stretch without a jump. At t = 0.375 the phase is 0.25 in half 1, which is turned
      // round to 0.75 and eased to 0.875.
      const double phase = std::fmod(t, 0.3) / 0.3;
      const int half = static_cast<int>(t / 0.3);
      flashLevel_ = inOut.valueForProgress(half % 2 == 0 ? phase : 1 - phase);
    } else if (t < 1.5) {
      flashLevel_ = 1.0;
    } else {
      // The fade starts fast and ends slowly: halfway, at t = 1.61, the level is down to 0.125.
      // The min() keeps rounding at the last frame from passing 1, so the run ends at level 0.
      flashLevel_ = 1.0 - QEasingCurve(QEasingCurve::OutCubic).valueForProgress(std::min(1.0, (t - 1.5) / 0.22));
    }
    update();
  });

  // A card may be built without a task. It then has no path, rebuild() returns at once, and the
  // facts and status areas stay empty.
  if (task) connect(task, &KVFileTask::changed, this, &FileCardView::rebuild);
  connect(theme_, &ui::ThemeWatcher::changed, this, &FileCardView::rebuild);
  rebuild();
  flashing_ = flashing;
  if (flashing_) startFlash();
}

QSize FileCardView::sizeHint() const { return {600, kHeight + 10}; }

QRectF FileCardView::cardRect() const {
  QRectF r = QRectF(contentsRect());
  if (hovering_) r.translate(0, -1);
  return r;
}

// Chooses the stripe's colour from the status and, while compressing or when done, from the
// size-target verdict: no verdict or a hit gives the brand colour, a miss the warning colour, and
// a verdict that a target does not apply the grey of a queued task.
QColor FileCardView::stripeColor() const {
  if (!task_) return queuedGrey(theme_);
  switch (task_->status()) {
    case KVTaskStatus::queued: return queuedGrey(theme_);
    case KVTaskStatus::failed:
    case KVTaskStatus::rejected: return dangerColour(theme_);
    case KVTaskStatus::guardBlocked: return warningColour(theme_);
    case KVTaskStatus::compressing:
    case KVTaskStatus::done: {
      const std::optional<KVTargetVerdict> v = task_->targetVerdict();
      if (!v || v->kind == KVTargetVerdict::Kind::hit) return brandColour(theme_);
      if (v->kind == KVTargetVerdict::Kind::miss) return warningColour(theme_);
      return queuedGrey(theme_);
    }
  }
  return queuedGrey(theme_);
}

QString FileCardView::formatText() const { return formatText_; }
QStringList FileCardView::factTexts() const { return factTexts_; }
QString FileCardView::statusText() const { return statusText_; }
// The cast holds because the constructor sets pathView_ to a CutText and nothing replaces it
// later. The answer depends on the present width.
QString FileCardView::shownPath() const { return static_cast<const CutText*>(pathView_)->shownText(); }

// Brings the whole card up to date with the task. The facts and status areas are built anew
// because their labels are given finished colours and texts; the lasting parts read theirs while
// painting and are just told to repaint.
void FileCardView::rebuild() {
  if (!task_) return;
  const FileCardFacts facts = FileCardFacts::of(*task_);
  rebuildFacts(facts);
  rebuildStatus(facts);
  setAccessibleName(task_->displayPath);
  update();
  stripe_->update();
  thumbView_->update();
  pathView_->update();
}

// A fresh, empty widget in the place of `old`, which goes: a rebuilt area never shows stale parts.
QWidget* FileCardView::replaceWidget(QWidget* old) {
  auto* fresh = new QWidget(this);
  // The search must be recursive, because the facts row sits in the column layout nested inside
  // the card's row. The call returns the old widget's layout item, which the caller owns; deleting
  // it leaves the widget itself alive.
  QLayoutItem* replaced = layout()->replaceWidget(old, fresh, Qt::FindChildrenRecursively);
  delete replaced;
  // Deletion waits for the event loop, so the old widget is hidden first or it would still be seen
  // over the new one. It must wait, because a rebuild can be started by a click on a button inside
  // that very widget.
  old->hide();
  old->deleteLater();
  return fresh;
}

void FileCardView::rebuildFacts(const FileCardFacts& facts) {
  factsRow_ = replaceWidget(factsRow_);
  factsLayout_ = new QHBoxLayout(factsRow_);
  factsLayout_->setContentsMargins(0, 0, 0, 0);
  factsLayout_->setSpacing(8);
  factTexts_.clear();
  // The old tag goes away with the old row, so the pointer is cleared and set again only if a new
  // tag is made.
  noScoreTag_ = nullptr;
  const KVFileTask& task = *task_;
  if (task.format) {
    formatText_ = rawValue(*task.format);
    const QColor colour = formatColour(*task.format, theme_);
    const QFont font = ui::uiFont(12, QFont::DemiBold);
    // The painter runs long after this call returns, so it keeps its own copies of text, colour
    // and font.
    const QString text = formatText_;
    factsLayout_->addWidget(new Painted(
        {QFontMetrics(font).horizontalAdvance(text) + 12, 16},
        [text, colour, font](QPainter& p, const QRectF& r) {
          p.setPen(Qt::NoPen);
          p.setBrush(alpha(colour, 0.12));
          p.drawRoundedRect(r, 8, 8);
          p.setPen(colour);
          p.setFont(font);
          p.drawText(r, Qt::AlignCenter, text);
        },
        factsRow_));
  } else {
    formatText_ = QStringLiteral("—");
    factsLayout_->addWidget(textLabel(formatText_, 12, QFont::Normal, true, faint(theme_), factsRow_));
  }
  // Adds a label and records its text, so factTexts_ follows the order on the card. The format
  // chip and the no-score tag bypass it and are not in that list.
  auto fact = [this](const QString& text) {
    factTexts_ << text;
    factsLayout_->addWidget(textLabel(text, 12, QFont::Normal, true, secondary(theme_), factsRow_));
  };
  fact(ui::formatByteCount(task.inputSize));
  if (facts.quality) fact(localizedString("desktop.quality.metaQ", {QString::number(*facts.quality)}));
  if (facts.noScore) {
    noScoreTag_ = new KVNoScoreTag(factsRow_);
    factsLayout_->addWidget(noScoreTag_);
  }
  // A hit adds no note here, since the verdict badge in the status area already shows it. A miss
  // is spelled out with the actual and the target size.
  if (facts.verdict && facts.verdict->kind != KVTargetVerdict::Kind::hit) {
    QString text;
    QColor colour = secondary(theme_);
    switch (facts.verdict->kind) {
      case KVTargetVerdict::Kind::miss:
        text = localizedString("desktop.quality.missDetail", {ui::formatByteCount(facts.verdict->actual),
                                                              ui::formatCompactByteCount(facts.verdict->target)});
        colour = warningColour(theme_);
        break;
      case KVTargetVerdict::Kind::naGif: text = zh("desktop.quality.naGif"); break;
      case KVTargetVerdict::Kind::naHeic: text = zh("desktop.quality.naHeic"); break;
      // Ruled out by the condition above; the case only keeps the switch complete.
      case KVTargetVerdict::Kind::hit: break;
    }
    factTexts_ << text;
    QLabel* note = textLabel(text, 12, QFont::Normal, false, colour, factsRow_);
    note->setToolTip(text);
    factsLayout_->addWidget(note);
  }
  factsLayout_->addStretch(1);
}

// Fills the status area for the task's present status and records in statusText_, badge_ and the
// button pointers what it holds. Retry is offered for failed and guard-blocked tasks only, and a
// task being compressed has no buttons at all.
void FileCardView::rebuildStatus(const FileCardFacts& facts) {
  status_ = replaceWidget(status_);
  statusLayout_ = new QHBoxLayout(status_);
  statusLayout_->setContentsMargins(0, 0, 0, 0);
  // The old buttons go away with the old area, so all four pointers are cleared; a status that
  // lacks a button leaves its pointer null.
  remove_ = retry_ = compare_ = reveal_ = nullptr;
  badge_ = Badge::none;
  statusText_.clear();
  const KVFileTask& task = *task_;
  auto button = [this](const char* symbol, const char* key, const std::function<void()>& action) {
    auto* b = new FileCardIconButton(QString::fromLatin1(symbol), zh(key), theme_, status_);
    // The action is copied into the connection, so it stays usable after this call returns. An
    // action that was not supplied makes the click do nothing.
    connect(b, &QAbstractButton::clicked, this, [action] {
      if (action) action();
    });
    statusLayout_->addWidget(b);
    return b;
  };
  auto removeButton = [&] { remove_ = button("xmark", "desktop.card.remove", actions_.onRemove); };
  auto retryButton = [&] { retry_ = button("arrow.clockwise", "desktop.card.retry", actions_.onRetry); };

  switch (task.status()) {
    case KVTaskStatus::queued:
      statusLayout_->setSpacing(8);
      statusText_ = zh("desktop.card.queued");
      statusLayout_->addWidget(textLabel(statusText_, 13, QFont::Normal, false, faint(theme_), status_));
      removeButton();
      break;
    case KVTaskStatus::compressing: {
      statusLayout_->setSpacing(8);
      auto* bar = new ui::KVIndeterminateBar(status_);
      bar->setFixedWidth(120);
      statusLayout_->addWidget(bar);
      statusText_ = zh("desktop.card.compressing");
      statusLayout_->addWidget(textLabel(statusText_, 13, QFont::Normal, false, secondary(theme_), status_));
      break;
    }
    case KVTaskStatus::done: {
      // The result is checked before it is dereferenced; a done task without one leaves the area
      // empty.
      if (!task.result()) break;
      const KVTaskResult& r = *task.result();
      statusLayout_->setSpacing(12);
      auto* resultColumn = new QVBoxLayout;
      resultColumn->setSpacing(2);
      auto* sizes = new QHBoxLayout;
      sizes->setSpacing(12);
      statusText_ = ui::formatByteCount(r.inputSize) + QStringLiteral(" → ") + ui::formatByteCount(r.outputSize);
      sizes->addWidget(textLabel(statusText_, 13, QFont::Normal, true, strong(theme_), status_));
      sizes->addWidget(new ui::KVSavingBadge(r.inputSize, r.outputSize, status_));
      resultColumn->addLayout(sizes);
      // The conversion note needs a known input format to compare with, and is left out for a HEIC
      // file that was passed through.
      if (!r.outputIsHeicPassthrough && task.format) {
        if (const std::optional<QString> note = conversionNote(r.outputFormat, *task.format)) {
          QLabel* l = textLabel(*note, 12, QFont::Normal, false, secondary(theme_), status_);
          l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
          // The tooltip names the written file when there is one, and otherwise repeats the note
          // in case it is cut.
          l->setToolTip(r.writtenURL ? localizedString("desktop.card.outputFile", {r.writtenURL->fileName()}) : *note);
          resultColumn->addWidget(l, 0, Qt::AlignRight);
        }
      }
      statusLayout_->addLayout(resultColumn);
      // There is room for one badge, and the size-target verdict takes precedence over the score's
      // grade.
      if (facts.verdict) {
        badge_ = Badge::verdict;
        statusLayout_->addWidget(new KVVerdictBadge(*facts.verdict, status_));
      } else if (facts.score) {
        badge_ = Badge::grade;
        statusLayout_->addWidget(new KVGradeBadge(*facts.score, status_));
      }
      compare_ = button("rectangle.split.2x1", "desktop.card.compare", actions_.onCompare);
      compare_->setCue(facts.compareCue);
      // Replaces the tooltip that the button was made with; its accessible name stays the plain
      // compare text.
      compare_->setToolTip(zh(facts.compareCue ? "desktop.quality.compareCueTip" : "desktop.card.compare"));
      if (r.writtenURL) {
        // The path is copied out of the result, so the click does not depend on the task still
        // holding that result.
        const QString path = r.writtenURL->toLocalFile();
        reveal_ = button("folder", "desktop.card.revealInFinder", [path] { revealInFileManager({path}); });
      }
      removeButton();
      break;
    }
    case KVTaskStatus::failed:
      statusLayout_->setSpacing(8);
      statusText_ = fileCardFailureText(task);
      statusLayout_->addWidget(
          symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), statusText_, dangerColour(theme_), status_));
      retryButton();
      removeButton();
      break;
    case KVTaskStatus::rejected: {
      statusLayout_->setSpacing(8);
      statusText_ = task.rejection() ? task.rejection()->localizedMessage() : zh("desktop.card.ignored");
      statusLayout_->addWidget(textLabel(statusText_, 13, QFont::Normal, false, secondary(theme_), status_));
      removeButton();
      break;
    }
    case KVTaskStatus::guardBlocked:
      statusLayout_->setSpacing(8);
      statusText_ = task.guardReason().value_or(zh("desktop.card.guardSkipped"));
      statusLayout_->addWidget(symbolLabel(QStringLiteral("shield.fill"), statusText_, warningColour(theme_), status_));
      retryButton();
      removeButton();
      break;
  }
}

// Starts or ends the highlight on a change only. When the flash has run out, flashing_ is still
// true, so flashing the card again takes a call with false first.
void FileCardView::setFlashing(bool flashing) {
  if (flashing == flashing_) return;
  flashing_ = flashing;
  if (flashing_) {
    startFlash();
  } else {
    flash_.stop();
    flashLevel_ = 0.0;
    update();
  }
}

void FileCardView::startFlash() {
  // Starting an animation that is already running has no effect, so it is stopped first to begin
  // again from time 0.
  flash_.stop();
  // With reduced motion there are no pulses and no timed fade: the border stays at full level
  // until setFlashing(false) clears it.
  if (theme_->reduceMotion()) {
    flashLevel_ = 1.0;
    update();
    return;
  }
  flashLevel_ = 0.0;
  flash_.start();
}

// The thumbnail is asked for when the card is first shown, so cards that are never shown cost no
// loading.
void FileCardView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  loadThumbnail();
}

void FileCardView::loadThumbnail() {
  // Once an image is held, later shows ask for nothing. A null image is not stored, so a failed
  // load is tried again the next time the card is shown.
  if (!thumb_.isNull() || !task_) return;
  thumbnails_->thumbnail(task_->sourceURL, this, [this](const QImage& image) {
    if (image.isNull()) return;
    thumb_ = image;
    thumbView_->update();
  });
}

void FileCardView::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  setHovering(true);
}

void FileCardView::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  setHovering(false);
}

void FileCardView::setHovering(bool hovering) {
  if (hovering == hovering_) return;
  hovering_ = hovering;
  // Lifted by one point while hovered: the content moves with the card.
  setContentsMargins(0, hovering ? 1 : 2, 0, hovering ? 9 : 8);
  update();
}

void FileCardView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF card = cardRect();
  const QColor shadow = alpha(ui::cachedHexColor("#1B2532"), hovering_ ? 0.10 : 0.06);
  // The shadow falls outside the card's outline, so it has to be painted before the clip below is
  // set.
  ui::paintTokenShadow(p, card, 14, {{shadow, hovering_ ? 14.0 : 10.0, 0, hovering_ ? 5.0 : 3.0}}, theme_->scheme());
  QPainterPath shape;
  shape.addRoundedRect(card, 14, 14);
  p.fillPath(shape, dl(theme_, "#131A24", "#FFFFFF"));
  // The clip cuts away the outer half of each stroke that follows, so the borders lie wholly
  // inside the card and keep its rounded outline.
  p.setClipPath(shape);
  const bool dark = theme_->scheme() == ui::ColorScheme::dark;
  p.setPen(QPen(QColor::fromRgbF(1, 1, 1, dark ? 0.06f : 0.75f), 2));  // 1 point inside the clip
  p.setBrush(Qt::NoBrush);
  p.drawPath(shape);
  // Painted last, so the flash covers the thin light edge; its level serves as the opacity, and at
  // 0 nothing is drawn.
  if (flashLevel_ > 0) {
    p.setPen(QPen(alpha(warningColour(theme_), flashLevel_), 4));  // 2 points inside the clip
    p.drawPath(shape);
  }
}

}  // namespace kelvane
