/*
 * Builds and paints one row for a watched task: a coloured stripe, a folder symbol, name and path,
 * then either counters or a progress bar, then the controls. The row keeps the task, the optional
 * progress and the callbacks, and rebuild() makes its child widgets from them again whenever
 * setInputs() or a theme change comes in. The badge, bar and icon buttons take their state in
 * their constructors and paint themselves from it. Clicks go out through the callbacks, so new
 * state reaches the row only through setInputs().
 */
#include "watch_task_row.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "color_value.h"
#include "formatters.h"
#include "hover.h"
#include "l10n.h"
#include "painted_widget.h"
#include "shadow.h"
#include "symbols.h"
#include "tokens.h"
#include "watch_pulse_dot.h"
#include "watch_view_style.h"

namespace kelvane {

namespace {

using l10n::localizedString;
using ui::ColorScheme;
using namespace watchstyle;

// A null theme falls back to the shared watcher, so the widgets below use theme_ without checking
// it.
ui::ThemeWatcher* themeOr(ui::ThemeWatcher* theme) { return theme ? theme : &ui::ThemeWatcher::shared(); }

using Painted = ui::PaintedWidget;

// A label cut to one line: at the tail or in the middle, as wide as the layout lets it be.
class ElidedLabel : public QLabel {
 public:
  // The text is only stored here; the label shows nothing until its first resize event, when the
  // width to cut to is known.
  ElidedLabel(QString text, Qt::TextElideMode mode, QWidget* parent)
      : QLabel(parent), full_(std::move(text)), mode_(mode) {
    // Names, paths and error messages are shown as they are, so a "<" in them is not read as
    // markup.
    setTextFormat(Qt::PlainText);
    setMinimumWidth(40);
    // Ignored lets the layout squeeze the label below its hint, down to the 40 pixels set above,
    // or stretch it beyond. Without it a long path would claim its full width.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }
  const QString& fullText() const { return full_; }
  // Measured from the full text, so the hint does not shrink once the shown text has been cut.
  QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(full_), fontMetrics().height()}; }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QLabel::resizeEvent(e);
    // Always cuts from full_, never from the shown text, so a label that grows again gets its
    // letters back.
    setText(fontMetrics().elidedText(full_, mode_, width()));
  }

 private:
  QString full_;
  Qt::TextElideMode mode_;
};

// Height of the card alone; the row adds the shadow margins to it.
constexpr int kRowHeight = 72;

}  // namespace

WatchIconButton::WatchIconButton(QString symbol, ui::ThemeWatcher* theme, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), theme_(themeOr(theme)) {
  // The symbol is painted 16 wide at an inset of 7, and 7 + 16 + 7 fills these 30 pixels.
  setFixedSize(30, 30);
  ui::hoverable(this, ui::KVHoverKind::clickable, 6, true);
}

void WatchIconButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor colour = isEnabled() ? secondaryText(theme_) : alpha(muted(theme_), 0.4);
  ui::paintSymbol(p, symbol_, QRectF(7, 7, 16, 16), colour);
}

// The content is chosen once, from the status passed in. A changed status needs a new badge, which
// the row's rebuild() makes.
WatchStatusBadge::WatchStatusBadge(KVWatchStatus status, ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent), status_(std::move(status)), theme_(themeOr(theme)) {
  setFixedHeight(24);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 0, 8, 0);
  row->setSpacing(5);
  const auto kind = status_.kind;
  if (kind == KVWatchStatus::Kind::listening) {
    dot_ = new ui::WatchPulseDot(this, theme_);
    dot_->setScale(0.75);
    row->addWidget(dot_);
  } else {
    const bool paused = kind == KVWatchStatus::Kind::paused;
    const QString symbol = paused ? QStringLiteral("pause.fill") : QStringLiteral("exclamationmark.triangle.fill");
    const int size = paused ? 9 : 10;
    // The painter captures the theme pointer, not the badge, and looks the colour up each time it
    // paints.
    ui::ThemeWatcher* t = theme_;
    row->addWidget(new Painted(
        {12, 12},
        [symbol, size, paused, t](QPainter& p, const QRectF& r) {
          // Centres the symbol in the box: with r from 0 to 12 and size 9, the left edge is 6 -
          // 4.5 = 1.5.
          ui::paintSymbol(p, symbol, QRectF(r.center().x() - size / 2.0, r.center().y() - size / 2.0, size, size),
                          paused ? muted(t) : danger(t));
        },
        this));
  }
  QColor text = kind == KVWatchStatus::Kind::listening ? brand(theme_)
                : kind == KVWatchStatus::Kind::paused  ? secondaryText(theme_)
                                                       : danger(theme_);
  label_ = label(labelText(), textFont(12, QFont::DemiBold), text, this);
  row->addWidget(label_);
  // The label has only the general error wording; the task's own message is found in the tooltip.
  if (kind == KVWatchStatus::Kind::error) setToolTip(status_.message);
}

QString WatchStatusBadge::labelText() const {
  switch (status_.kind) {
    case KVWatchStatus::Kind::listening: return localizedString(QStringLiteral("desktop.watch.badgeWatching"));
    case KVWatchStatus::Kind::paused: return localizedString(QStringLiteral("desktop.watch.badgePaused"));
    case KVWatchStatus::Kind::error: return localizedString(QStringLiteral("desktop.watch.badgeError"));
  }
  // Reached only if kind holds a value outside the three cases, and then gives an empty text.
  return {};
}

QColor WatchStatusBadge::backgroundColor() const {
  const bool dark = theme_->scheme() == ColorScheme::dark;
  switch (status_.kind) {
    case KVWatchStatus::Kind::listening:
      return dark ? alpha(ui::cachedHexColor("#44B4DC"), 0.12) : ui::cachedHexColor("#EAF3FF");
    case KVWatchStatus::Kind::paused: return pair(theme_, "#EFF3F9", "#212C3A");
    case KVWatchStatus::Kind::error:
      return dark ? alpha(ui::cachedHexColor("#F97066"), 0.14) : ui::cachedHexColor("#FEE4E2");
  }
  return {};
}

void WatchStatusBadge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(backgroundColor());
  // Half the height as radius makes the ends round: 12 for the fixed height of 24.
  p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
}

// The value is clamped to 0 to 1, so a count that runs past its total gives a full bar, not one
// painted beyond its edge.
WatchProgressBar::WatchProgressBar(double value, ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent), value_(std::clamp(value, 0.0, 1.0)), theme_(themeOr(theme)) {
  setFixedSize(sizeHint());
}

void WatchProgressBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  const QRectF r(rect());
  p.setBrush(pair(theme_, "#E3E9F2", "#263242"));
  p.drawRoundedRect(r, 3, 3);
  // At zero only the track is drawn. Otherwise the fill is a share of the width: 0.25 of a bar 200
  // wide is 50.
  if (value_ > 0) {
    p.setBrush(brand(theme_));
    p.drawRoundedRect(QRectF(r.left(), r.top(), r.width() * value_, r.height()), 3, 3);
  }
}

WatchTaskRow::WatchTaskRow(KVWatchTask task, std::optional<Progress> progress, Callbacks callbacks,
                           ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent),
      task_(std::move(task)),
      progress_(progress),
      callbacks_(std::move(callbacks)),
      theme_(themeOr(theme)) {
  // The shadow is painted inside the widget, so its margins become contents margins and are added
  // to the height. With margins of 8 above and 12 below, the row would be 72 + 20 = 92 high.
  const QMargins shadow = ui::shadowMargins(ui::cardShadow());
  setContentsMargins(shadow);
  setFixedHeight(kRowHeight + shadow.top() + shadow.bottom());
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Label colours are fixed in palettes when the labels are made, so a theme change needs new
  // children, not just a repaint.
  connect(theme_, &ui::ThemeWatcher::changed, this, &WatchTaskRow::rebuild);
  rebuild();
}

// Replaces task and progress together and rebuilds even if nothing changed. Child pointers taken
// from the row before this call must not be kept.
void WatchTaskRow::setInputs(KVWatchTask task, std::optional<Progress> progress) {
  task_ = std::move(task);
  progress_ = progress;
  rebuild();
}

QSize WatchTaskRow::sizeHint() const { return {760, height()}; }

QColor WatchTaskRow::stripeColor() const {
  switch (task_.status.kind) {
    case KVWatchStatus::Kind::paused: return alpha(muted(theme_), 0.5);
    case KVWatchStatus::Kind::error: return danger(theme_);
    case KVWatchStatus::Kind::listening: return brand(theme_);
  }
  return {};
}

// The cast holds because rebuild() stores only an ElidedLabel in secondLine_. Returns the whole
// text, not the cut one on screen.
QString WatchTaskRow::secondLineText() const {
  return secondLine_ ? static_cast<ElidedLabel*>(secondLine_)->fullText() : QString();
}
QString WatchTaskRow::secondLineToolTip() const { return secondLine_ ? secondLine_->toolTip() : QString(); }

// Processed count, saved bytes and last activity, in that order; empty while progress is shown, as
// no counters are built then.
QStringList WatchTaskRow::counterValues() const {
  QStringList out;
  for (QLabel* l : counterValues_) out << l->text();
  return out;
}

void WatchTaskRow::rebuild() {
  // Children are replaced whole: the row is small and changes seldom. The old ones go later, since
  // this may run inside one of their own signals.
  delete layout_;
  // The layout has to go at once, since a widget takes a new one only when it has none. Deleting
  // it leaves the widgets as children of the row, so they are collected here. Those still waiting
  // from an earlier rebuild may turn up again, which does no harm.
  const QObjectList old = children();
  for (QObject* child : old)
    if (auto* w = qobject_cast<QWidget*>(child)) {
      // Hidden, not unparented: without a parent, a show the layout still has pending for it
      // would turn it into a window of its own.
      w->hide();
      w->deleteLater();
    }
  // Cleared because each rebuild makes only some of these: badge or bar, retry or run now. The
  // switch and delete button are made every time, so their pointers are simply overwritten below.
  secondLine_ = nullptr;
  runNow_ = retry_ = nullptr;
  badge_ = nullptr;
  bar_ = nullptr;
  progressLabel_ = nullptr;
  counterValues_.clear();

  layout_ = new QHBoxLayout(this);
  layout_->setContentsMargins(16, 0, 16, 0);
  layout_->setSpacing(12);
  const bool error = task_.status.kind == KVWatchStatus::Kind::error;

  const QColor stripe = stripeColor();
  layout_->addWidget(new Painted(
      {4, 44},
      [stripe](QPainter& p, const QRectF& r) {
        p.setPen(Qt::NoPen);
        p.setBrush(stripe);
        p.drawRoundedRect(r, 2, 2);
      },
      this));
  layout_->addWidget(new Painted(
      {28, 28},
      [](QPainter& p, const QRectF& r) {
        QLinearGradient g = ui::brandGradient();
        // In object mode the gradient's coordinates run from 0 to 1 across the painted shape, so
        // it fits the symbol wherever that lies.
        g.setCoordinateMode(QGradient::ObjectMode);
        ui::paintSymbol(p, QStringLiteral("folder.fill"), QRectF(r.center().x() - 11, r.center().y() - 11, 22, 22), g);
      },
      this));

  auto* names = new QWidget(this);
  names->setMinimumWidth(140);
  auto* nameColumn = new QVBoxLayout(names);
  nameColumn->setContentsMargins(0, 0, 0, 0);
  nameColumn->setSpacing(3);
  auto* name = new ElidedLabel(task_.displayName, Qt::ElideRight, names);
  name->setFont(textFont(14, QFont::DemiBold));
  QPalette np = name->palette();
  np.setColor(QPalette::WindowText, primaryText(theme_));
  name->setPalette(np);
  nameColumn->addWidget(name);
  ElidedLabel* second = nullptr;
  // On error the message takes the place of the path, and the tooltip holds both. A message is cut
  // at its end, a path in the middle so that its root and last folder stay readable.
  if (error) {
    second = new ElidedLabel(task_.status.message, Qt::ElideRight, names);
    second->setFont(textFont(12, QFont::Medium));
    second->setToolTip(task_.status.message + QLatin1Char('\n') + task_.directoryPath);
  } else {
    second = new ElidedLabel(task_.directoryPath, Qt::ElideMiddle, names);
    second->setFont(textFont(12, QFont::Normal, true));
    second->setToolTip(task_.directoryPath);
  }
  QPalette sp = second->palette();
  sp.setColor(QPalette::WindowText, error ? danger(theme_) : muted(theme_));
  second->setPalette(sp);
  nameColumn->addWidget(second);
  secondLine_ = second;
  // The only item with a stretch factor, so spare width goes to the names while the other parts
  // keep their size.
  layout_->addWidget(names, 1);
  layout_->addSpacing(0);

  if (!progress_) {
    auto* counters = new QHBoxLayout;
    counters->setSpacing(16);
    badge_ = new WatchStatusBadge(task_.status, theme_, this);
    counters->addWidget(badge_);
    // The time is cut to whole milliseconds, as QDateTime expects; a task with no activity yet
    // shows a dash.
    const QString lastActivity =
        task_.lastActivityAt
            ? ui::formatDateTime(QDateTime::fromMSecsSinceEpoch(
                  std::chrono::duration_cast<std::chrono::milliseconds>(task_.lastActivityAt->time_since_epoch())
                      .count()))
            : QStringLiteral("—");
    const std::pair<QString, const char*> stats[] = {
        {QString::number(task_.processedCount), "desktop.watch.statProcessed"},
        {formatByteCount(task_.savedBytes), "desktop.watch.statSaved"},
        {lastActivity, "desktop.watch.statLastActivity"},
    };
    for (const auto& [value, key] : stats) {
      auto* block = new QVBoxLayout;
      block->setSpacing(2);
      QLabel* v = label(value, textFont(13, QFont::DemiBold), primaryText(theme_), this);
      counterValues_ << v;
      block->addWidget(v);
      block->addWidget(
          label(localizedString(QString::fromLatin1(key)), textFont(12, QFont::Normal), muted(theme_), this));
      counters->addLayout(block);
    }
    layout_->addLayout(counters);
  } else {
    auto* block = new QVBoxLayout;
    block->setSpacing(4);
    const Progress pr = *progress_;
    // A total below 1 means there is nothing to count against yet, so the scanning text is shown.
    const QString text = pr.total < 1
                             ? localizedString(QStringLiteral("desktop.watch.scanning"))
                             : l10n::localizedString(QStringLiteral("desktop.watch.runningProgress"),
                                                     {QString::number(pr.processed), QString::number(pr.total)});
    progressLabel_ = label(text, textFont(13, QFont::Medium), secondaryText(theme_), this);
    block->addWidget(progressLabel_);
    // The same test guards the division: 30 of 120 gives 0.25, and a total of 0 gives an empty
    // bar. The cast to double keeps the division from dropping the fraction.
    bar_ = new WatchProgressBar(pr.total < 1 ? 0.0 : double(pr.processed) / pr.total, theme_, this);
    block->addWidget(bar_);
    layout_->addLayout(block);
  }
  layout_->addSpacing(12);

  auto* controls = new QHBoxLayout;
  controls->setSpacing(8);
  switch_ = new WatchEnableSwitch(theme_, this);
  switch_->setChecked(task_.enabled);
  switch_->setToolTip(localizedString(task_.enabled ? QStringLiteral("desktop.watch.pauseHelp")
                                                    : QStringLiteral("desktop.watch.enableHelp")));
  // Listens to clicked, which setChecked() does not emit, so setting the value back cannot call
  // this handler again. That is done before the callback, which may lead to a rebuild that puts
  // another switch in switch_.
  connect(switch_, &QAbstractButton::clicked, this, [this] {
    // The shown value follows the task as the manager republishes it.
    switch_->setChecked(task_.enabled);
    if (callbacks_.onToggle) callbacks_.onToggle();
  });
  controls->addWidget(switch_);
  if (error) {
    retry_ = new WatchIconButton(QStringLiteral("arrow.clockwise"), theme_, this);
    retry_->setToolTip(localizedString(QStringLiteral("desktop.watch.retryHelp")));
    connect(retry_, &QAbstractButton::clicked, this, [this] {
      if (callbacks_.onRetry) callbacks_.onRetry();
    });
    controls->addWidget(retry_);
  } else {
    runNow_ = new WatchIconButton(QStringLiteral("play.circle"), theme_, this);
    runNow_->setToolTip(localizedString(QStringLiteral("desktop.watch.runNowHelp")));
    // A run cannot be started by hand while progress is set; the disabled button paints its symbol
    // fainter.
    runNow_->setEnabled(!progress_);
    connect(runNow_, &QAbstractButton::clicked, this, [this] {
      if (callbacks_.onRunNow) callbacks_.onRunNow();
    });
    controls->addWidget(runNow_);
  }
  delete_ = new WatchIconButton(QStringLiteral("trash"), theme_, this);
  delete_->setToolTip(localizedString(QStringLiteral("desktop.watch.deleteHelp")));
  connect(delete_, &QAbstractButton::clicked, this, [this] {
    if (callbacks_.onDelete) callbacks_.onDelete();
  });
  controls->addWidget(delete_);
  layout_->addLayout(controls);
  // The card and border are painted by the row itself, not by a child, so they need their own
  // repaint after a theme change.
  update();
}

void WatchTaskRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF card = QRectF(contentsRect());
  // Painted first, so that the card fill covers the part of the shadow beneath it.
  ui::paintTokenShadow(p, card, 14, ui::cardShadow(), theme_->scheme());
  QPainterPath shape;
  shape.addRoundedRect(card, 14, 14);
  p.fillPath(shape, pair(theme_, "#FFFFFF", "#131A24"));
  const QColor border = theme_->scheme() == ColorScheme::dark ? QColor::fromRgbF(0.94f, 0.94f, 0.94f, 0.18f)
                                                              : ui::cachedHexColor("#D2DAE6");
  // Scales the border's own opacity: 0.18 * 0.6 = 0.108 in the dark scheme, 0.6 for the opaque
  // light colour.
  p.setPen(QPen(alpha(border, border.alphaF() * 0.6), 1));
  p.setBrush(Qt::NoBrush);
  // A pen 1 wide is centred on its path, so the half-pixel inset keeps the line within the card
  // and on whole pixels.
  p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
}

}  // namespace kelvane
