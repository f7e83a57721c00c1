/*
 * Draws the bar for a finished compression and turns clicks on it into calls on the viewer state.
 * Data flows one way: the state's changed signal runs refresh(), which reads the result, fills in
 * the sizes and the saving badge, marks the selected segment and lays the bar out again. Clicks
 * call the state and leave the bar's look alone. One condition, barShown(), decides whether there
 * is anything to fill, measure or paint. The row of controls sits in a scroll area, so a window
 * narrower than the row can still reach all of it.
 */
#include "viewer_dock.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include "badges.h"
#include "byte_count.h"
#include "hover.h"
#include "l10n.h"
#include "shadow.h"
#include "symbols.h"
#include "text.h"
#include "tokens.h"
#include "viewer_surfaces.h"

namespace kelvane {

namespace {

QString localText(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

// The three parts of "input → output" in their own whites.
class SizesText : public QWidget {
 public:
  explicit SizesText(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }
  // The preferred width depends on both texts, so the layout has to be told as well as the
  // painter.
  void setSizes(std::uint64_t input, std::uint64_t output) {
    input_ = formatByteCount(input);
    output_ = formatByteCount(output);
    updateGeometry();
    update();
  }
  QString text() const { return input_ + QStringLiteral(" → ") + output_; }
  // Adds up the same texts and 6-pixel gaps that paintEvent() steps through; change both together,
  // or the output size gets cut off.
  QSize sizeHint() const override {
    const QFontMetricsF m(font());
    return QSize(std::ceil(m.horizontalAdvance(input_) + 6 + m.horizontalAdvance(QStringLiteral("→")) + 6 +
                           m.horizontalAdvance(output_)),
                 std::ceil(m.height()));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setFont(font());
    const QFontMetricsF m(font());
    double x = 0;
    const auto part = [&](const QString& text, double opacity) {
      p.setPen(QColor::fromRgbF(1, 1, 1, opacity));
      // The extra pixel keeps rounding from clipping the last glyph; the step to the next part
      // leaves it out.
      p.drawText(QRectF(x, 0, m.horizontalAdvance(text) + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text);
      x += m.horizontalAdvance(text) + 6;
    };
    part(input_, 0.72);
    part(QStringLiteral("→"), 0.42);
    part(output_, 1.0);
  }

 private:
  // Hides QWidget::font(), so measuring and painting use the same font whatever the widget
  // inherits.
  QFont font() const { return ui::uiFont(13, QFont::Medium, true); }
  QString input_;
  QString output_;
};

QWidget* divider(QWidget* parent) {
  auto* line = new QWidget(parent);
  line->setFixedSize(1, 18);
  line->setAttribute(Qt::WA_StyledBackground);
  line->setStyleSheet(QStringLiteral("background: rgba(255, 255, 255, 46);"));
  return line;
}

ui::KVShadowList primaryShadow() {
  QColor colour = ui::brandGradientEndColor();
  colour.setAlphaF(0.3);
  return {{colour, 12, 0, 4}};
}

}  // namespace

// --- segment ------------------------------------------------------------------------------------

ViewerDockSegment::ViewerDockSegment(KVViewerCompareView view, const QString& title, std::function<void()> action,
                                     QWidget* parent)
    : QAbstractButton(parent), view_(view) {
  setText(title);
  setFocusPolicy(Qt::NoFocus);
  setAccessibleName(title);
  ui::cursorTracking(this, Qt::PointingHandCursor, {})->setCornerRadius(10000);
  connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

// refresh() calls this for each segment on every state change; the early return spares a repaint
// when nothing changed.
void ViewerDockSegment::setSelectedSegment(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  update();
}

// The 20 leaves 10 pixels on each side of the centred title. With the switch's margins of 2 above
// and below, 26 becomes 30, twice its corner radius of 15.
QSize ViewerDockSegment::sizeHint() const {
  return QSize(std::ceil(QFontMetricsF(ui::uiFont(12, QFont::DemiBold)).horizontalAdvance(text())) + 20, 26);
}

void ViewerDockSegment::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (selected_) {
    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    p.fillPath(capsule, QColor::fromRgbF(1, 1, 1, 0.92));
  }
  p.setFont(ui::uiFont(12, QFont::DemiBold));
  p.setPen(selected_ ? QColor(14, 20, 34) : QColor::fromRgbF(1, 1, 1, 0.78));
  p.drawText(rect(), Qt::AlignCenter, text());
}

// --- buttons ------------------------------------------------------------------------------------

ViewerDockButton::ViewerDockButton(const QString& symbol, const QString& title, bool primary,
                                   std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol), primary_(primary) {
  setText(title);
  setToolTip(title);
  setAccessibleName(title);
  setFocusPolicy(Qt::NoFocus);
  ui::cursorTracking(this, Qt::PointingHandCursor, {})->setCornerRadius(9999);
  // Calling an empty std::function throws, so a button without an action is left unconnected.
  if (action) connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

QFont ViewerDockButton::font() const {
  return primary_ ? ui::uiFont(13, QFont::Bold) : ui::uiFont(12, QFont::DemiBold);
}

// Must match the numbers in paintEvent(). For a title 40 pixels wide, the primary button gets 16 +
// 13 + 6 + 40 + 16 = 91 and a plain one 8 + 12 + 5 + 40 + 8 = 73.
QSize ViewerDockButton::sizeHint() const {
  const double symbolSize = primary_ ? 13 : 12;
  const double spacing = primary_ ? 6 : 5;
  const double padding = primary_ ? 16 : 8;
  const double textWidth = QFontMetricsF(font()).horizontalAdvance(text());
  return QSize(std::ceil(padding + symbolSize + spacing + textWidth + padding), primary_ ? 34 : 30);
}

void ViewerDockButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(rect());
  QPainterPath capsule;
  capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
  if (primary_) {
    ui::paintTokenShadow(p, r, r.height() / 2, primaryShadow(), ui::ColorScheme::light);
    QLinearGradient gradient = ui::brandGradient();
    // The brand gradient is stretched over this button from corner to corner; logical mode makes
    // the two points count as widget coordinates, not as fractions of the shape.
    gradient.setStart(r.topLeft());
    gradient.setFinalStop(r.bottomRight());
    gradient.setCoordinateMode(QGradient::LogicalMode);
    p.fillPath(capsule, gradient);
  } else {
    p.fillPath(capsule, QColor::fromRgbF(1, 1, 1, 0.08));
  }
  const double symbolSize = primary_ ? 13 : 12;
  const double padding = primary_ ? 16 : 8;
  const QColor ink = primary_ ? QColor(Qt::white) : QColor::fromRgbF(1, 1, 1, 0.88);
  const QRectF mark(padding, (r.height() - symbolSize) / 2, symbolSize, symbolSize);
  ui::paintSymbol(p, symbol_, mark, ink);
  p.setFont(font());
  p.setPen(ink);
  // The rectangle is wider than the room left, so rounding never clips the title before the
  // widget's edge does.
  p.drawText(QRectF(mark.right() + (primary_ ? 6 : 5), 0, r.width(), r.height()), Qt::AlignVCenter | Qt::AlignLeft,
             text());
}

// --- dock ---------------------------------------------------------------------------------------

ViewerDock::ViewerDock(ViewerState* state, QWidget* parent) : QWidget(parent), state_(state) {
  setAttribute(Qt::WA_TranslucentBackground);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  // Hidden, the horizontal bar still keeps its range and value, which eventFilter() moves.
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The row keeps its natural width, set in resizeEvent(), so it can be wider than the viewport
  // and scroll.
  scroll_->setWidgetResizable(false);
  // Without this the scroll area and the row would cover the glass that paintEvent() draws beneath
  // them.
  scroll_->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  row_ = new QWidget();
  row_->setAttribute(Qt::WA_TranslucentBackground);
  auto* box = new QHBoxLayout(row_);
  box->setContentsMargins(6, 6, 6, 6);
  box->setSpacing(8);

  auto* summary = new QWidget(row_);
  auto* summaryBox = new QHBoxLayout(summary);
  summaryBox->setContentsMargins(0, 0, 0, 0);
  summaryBox->setSpacing(8);
  sizes_ = new SizesText(summary);
  summaryBox->addWidget(sizes_);
  badge_ = new ui::KVSavingBadge(0, 0, summary);
  summaryBox->addWidget(badge_);
  box->addWidget(summary);
  box->addWidget(divider(row_));

  auto* switcher = new QWidget(row_);
  switcher->setAttribute(Qt::WA_StyledBackground);
  // The name limits the style rule to the switch itself, so the segments inside do not inherit its
  // background.
  switcher->setObjectName(QStringLiteral("compareSwitch"));
  switcher->setStyleSheet(
      QStringLiteral("#compareSwitch { background: rgba(255, 255, 255, 36); border-radius: 15px; }"));
  auto* switchBox = new QHBoxLayout(switcher);
  switchBox->setContentsMargins(2, 2, 2, 2);
  switchBox->setSpacing(0);
  const std::pair<KVViewerCompareView, const char*> views[] = {
      {KVViewerCompareView::original, "desktop.viewer.compare.original"},
      {KVViewerCompareView::compare, "desktop.viewer.compare.compare"},
      {KVViewerCompareView::compressed, "desktop.viewer.compare.compressed"},
  };
  for (const auto& [view, key] : views) {
    // The view is copied into the callback because the array is gone by the time of a click. Here
    // and in the buttons below, state_ is checked on each click, since it turns null when the
    // state is destroyed.
    auto* segment = new ViewerDockSegment(
        view, localText(key),
        [this, v = view] {
          if (state_) state_->setCompareView(v);
        },
        switcher);
    switchBox->addWidget(segment);
    segments_.append(segment);
  }
  box->addWidget(switcher);
  box->addWidget(divider(row_));

  discard_ = new ViewerDockButton(
      QStringLiteral("xmark"), localText("desktop.viewer.dock.discard"), false,
      [this] {
        if (state_) state_->discardCompression();
      },
      row_);
  copy_ = new ViewerDockButton(
      QStringLiteral("doc.on.doc"), localText("desktop.viewer.tool.copy"), false,
      [this] {
        if (state_) state_->copyImage();
      },
      row_);
  download_ = new ViewerDockButton(
      QStringLiteral("arrow.down.circle"), localText("desktop.viewer.dock.download"), false,
      [this] {
        if (state_) state_->downloadCompressed();
      },
      row_);
  saveAs_ = new ViewerDockButton(
      QStringLiteral("square.and.arrow.down"), localText("desktop.viewer.dock.saveAs"), false,
      [this] { openSaveAsMenu(); }, row_);
  save_ = new ViewerDockButton(
      QStringLiteral("square.and.arrow.down"), localText("desktop.viewer.dock.save"), true,
      [this] {
        if (state_) state_->saveCompressed();
      },
      row_);
  // The order here is the order on the bar, from left to right.
  for (QWidget* button :
       {static_cast<QWidget*>(discard_), static_cast<QWidget*>(copy_), static_cast<QWidget*>(download_),
        static_cast<QWidget*>(saveAs_), static_cast<QWidget*>(save_)})
    box->addWidget(button);
  // Hands the row to the scroll area, which owns it from now on; done after the layout is filled,
  // as QScrollArea expects.
  scroll_->setWidget(row_);
  // The row scrolls sideways only: the wheel moves it too.
  scroll_->viewport()->installEventFilter(this);

  menu_ = new QMenu(this);
  if (state) connect(state, &ViewerState::changed, this, &ViewerDock::refresh);
  // Picks up a result that the state may already hold. It has to come last, because refresh() uses
  // the widgets created above.
  refresh();
}

// Rebuilt on each opening, because the first entry names the format of the current result.
void ViewerDock::openSaveAsMenu() {
  if (!state_ || !state_->compareResult()) return;
  menu_->clear();
  // popup() returns at once, so the state may be gone when an entry is chosen; the entries hold a
  // guarded pointer and check it.
  QPointer<ViewerState> state = state_;
  menu_->addAction(
      l10n::localizedString(QStringLiteral("desktop.viewer.format.keep"), {state_->compareResult()->outputFormatLabel}),
      this, [state] {
        if (state) state->saveKeepingFormat();
      });
  menu_->addSeparator();
  const std::pair<const char*, KVOutputFormat> formats[] = {
      {"PNG", KVOutputFormat::png}, {"JPEG", KVOutputFormat::jpeg}, {"WebP", KVOutputFormat::webp}};
  for (const auto& [name, format] : formats)
    menu_->addAction(QString::fromLatin1(name), this, [state, f = format] {
      if (state) state->saveAs(f);
    });
  // Opens upwards from the button: a menu 120 pixels high starts 124 above the button's top,
  // leaving a gap of 4. The menu must be filled before its height is asked for.
  menu_->popup(saveAs_->mapToGlobal(QPoint(0, -menu_->sizeHint().height() - 4)));
}

bool ViewerDock::barShown() const {
  return state_ && state_->mode() == KVViewerMode::comparing && state_->compareResult();
}

QString ViewerDock::sizesText() const { return static_cast<SizesText*>(sizes_)->text(); }

QSize ViewerDock::sizeHint() const { return barShown() ? QSize(kMaxWidth, kHeight) : QSize(0, 0); }

// Centred at the bottom edge and as wide as the row, unless the dock or kMaxWidth is narrower.
// With a row of 700, a dock of 1000 gives a bar of 700 at x = 150; a dock of 500 gives a bar of
// 500, and the other 200 pixels scroll.
QRect ViewerDock::barRect() const {
  const int rowWidth = row_->sizeHint().width();
  const int w = std::min({width(), kMaxWidth, rowWidth});
  return QRect((width() - w) / 2, height() - kHeight, w, kHeight);
}

void ViewerDock::refresh() {
  const bool shown = barShown();
  scroll_->setVisible(shown);
  if (shown) {
    // Dereferenced without a check because barShown() has just confirmed that a result exists.
    const KVViewerCompressResult& result = *state_->compareResult();
    static_cast<SizesText*>(sizes_)->setSizes(result.inputSize, result.outputSize);
    badge_->setSizes(result.inputSize, result.outputSize);
    for (ViewerDockSegment* segment : segments_) segment->setSelectedSegment(segment->view() == state_->compareView());
    row_->adjustSize();
  }
  updateGeometry();
  // New texts can change the row's width while the dock keeps its size, and then Qt sends no
  // resize event.
  resizeEvent(nullptr);
  update();
}

// refresh() also calls this with a null event, so the argument must stay unused.
void ViewerDock::resizeEvent(QResizeEvent*) {
  row_->resize(row_->sizeHint());
  scroll_->setGeometry(barRect());
}

bool ViewerDock::eventFilter(QObject* watched, QEvent* event) {
  if (watched == scroll_->viewport() && event->type() == QEvent::Wheel) {
    const auto* wheel = static_cast<QWheelEvent*>(event);
    const QPoint delta = wheel->angleDelta();
    // A sideways movement wins; otherwise the vertical wheel is used. One notch down, -120, moves
    // the row 60 pixels on, and setValue() keeps the position in range.
    const int step = delta.x() != 0 ? delta.x() : delta.y();
    QScrollBar* bar = scroll_->horizontalScrollBar();
    bar->setValue(bar->value() - step / 2);
    // Consumed here, so the scroll area's own wheel handling does not run as well.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void ViewerDock::paintEvent(QPaintEvent*) {
  if (!barShown()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The same rectangle as the scroll area's, so the glass lies exactly under the row.
  paintViewerGlass(p, QRectF(barRect()), 9999);
}

}  // namespace kelvane
