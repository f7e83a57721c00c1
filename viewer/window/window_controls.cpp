/*
 * Paints the viewer's top-bar controls and turns their clicks into calls on the window or changes
 * to the shared ViewerState. The tool cluster works as a loop: a click writes to the state, the
 * state's changed signal runs refresh, and refresh sets the buttons' selection, symbol and
 * visibility from the state. The click handlers therefore leave the look of the buttons alone. The
 * coloured dots bypass the state and act straight on the window given through setWindow.
 */
#include "window_controls.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "l10n.h"
#include "symbols.h"

namespace kelvane {

namespace {

QString localText(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

// One coloured dot with a faint dark rim; no glyph, no hover look (the cursor is the feedback).
class TrafficDot : public ViewerControl {
 public:
  TrafficDot(QColor colour, const QString& label, std::function<void()> action, QWidget* parent)
      : ViewerControl(QSize(12, 12), 9999, label, std::move(action), parent), colour_(colour) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour_);
    p.drawEllipse(QRectF(rect()));
    p.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.16), 0.5));
    p.setBrush(Qt::NoBrush);
    // The outline is inset by half of its 0.5 px pen, so the outer edge of the stroke lands on the
    // widget's edge (0.25 - 0.25 = 0) and is not cut off there.
    p.drawEllipse(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25));
  }

 private:
  QColor colour_;
};

}  // namespace

ViewerToolButton::ViewerToolButton(const QString& symbol, double symbolSize, const QString& label, bool tintSelected,
                                   std::function<void()> action, QWidget* parent)
    : ViewerControl(QSize(32, 32), 6, label, std::move(action), parent),
      symbol_(symbol),
      symbolSize_(symbolSize),
      tintSelected_(tintSelected) {}

void ViewerToolButton::setSymbol(const QString& symbol) {
  // refresh passes a symbol on each state change, so an unchanged one returns here before it costs
  // a repaint.
  if (symbol_ == symbol) return;
  symbol_ = symbol;
  update();
}

void ViewerToolButton::setSelected(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  update();
}

void ViewerToolButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (selected_) {
    QPainterPath path;
    // The same radius as the one given to ViewerControl in the constructor; change both together,
    // or the background no longer matches the button's rounded shape.
    path.addRoundedRect(QRectF(rect()), 6, 6);
    p.fillPath(path, QColor::fromRgbF(1, 1, 1, 0.18));
  }
  const QColor colour = selected_ && tintSelected_ ? QColor(0x4E, 0x9B, 0xF8) : QColor(Qt::white);
  const QRectF square(QPointF(), QSizeF(symbolSize_, symbolSize_));
  // Centres the symbol: a 14 px square has its centre at 7 and the 32 px button at 16, so the
  // square moves by 9 and covers 9 to 23 on both axes.
  ui::paintSymbol(p, symbol_, square.translated(QRectF(rect()).center() - square.center()), colour);
}

ViewerTrafficLights::ViewerTrafficLights(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 4, 0, 4);
  row->setSpacing(8);
  // The handlers read window_ at the time of the click, and as a QPointer it turns null once the
  // window is destroyed, so a late click cannot reach a deleted window.
  close_ = new TrafficDot(
      QColor(0xFF, 0x5F, 0x57), localText("desktop.viewer.window.close"),
      [this] {
        if (window_) window_->close();
      },
      this);
  minimize_ = new TrafficDot(
      QColor(0xFE, 0xBC, 0x2E), localText("desktop.viewer.window.minimize"),
      [this] {
        if (window_) window_->showMinimized();
      },
      this);
  fullScreen_ = new TrafficDot(
      QColor(0x28, 0xC8, 0x40), localText("desktop.viewer.window.fullscreen"),
      [this] {
        if (!window_) return;
        if (window_->isFullScreen())
          window_->showNormal();
        else
          window_->showFullScreen();
      },
      this);
  row->addWidget(close_);
  row->addWidget(minimize_);
  row->addWidget(fullScreen_);
  // Margin, dot and margin: 4 + 12 + 4 = 20.
  setFixedHeight(20);
}

ViewerToolCluster::ViewerToolCluster(ViewerState* state, QWidget* more, QWidget* parent)
    : QWidget(parent), state_(state) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(2);
  info_ = new ViewerToolButton(
      QStringLiteral("info.circle"), 14, localText("desktop.viewer.tool.info"), true,
      [this] {
        if (state_) state_->setShowInfo(!state_->showInfo());
      },
      this);
  zoomIn_ = new ViewerToolButton(
      QStringLiteral("plus.magnifyingglass"), 14, localText("desktop.viewer.zoom.zoomIn"), true,
      [this] {
        // The step is added to the percentage, not multiplied: from 100 one click asks for 125,
        // the next for 150.
        if (state_) state_->setZoom(state_->zoomPct() + 25);
      },
      this);
  zoomOut_ = new ViewerToolButton(
      QStringLiteral("minus.magnifyingglass"), 14, localText("desktop.viewer.zoom.zoomOut"), true,
      [this] {
        if (state_) state_->setZoom(state_->zoomPct() - 25);
      },
      this);
  rotate_ = new ViewerToolButton(
      QStringLiteral("arrow.clockwise"), 14, localText("desktop.viewer.tool.rotate"), true,
      [this] {
        // The remainder keeps the count within 0 to 3: after three quarter turns, (3 + 1) % 4 is
        // 0, upright again.
        if (state_ && state_->canZoom()) state_->setRotationQuarters((state_->rotationQuarters() + 1) % 4);
      },
      this);
  pin_ = new ViewerToolButton(
      QStringLiteral("pin"), 14, localText("desktop.viewer.tool.pinOnTop"), true,
      [this] {
        if (!state_) return;
        // Worked out once, so the state and the callback receive the same value.
        const bool pinned = !state_->pinnedOnTop();
        state_->setPinnedOnTop(pinned);
        if (state_->onSetPinned) state_->onSetPinned(pinned);
      },
      this);
  for (QWidget* w : {static_cast<QWidget*>(info_), static_cast<QWidget*>(zoomIn_), static_cast<QWidget*>(zoomOut_),
                     static_cast<QWidget*>(rotate_), static_cast<QWidget*>(pin_)})
    row->addWidget(w);
  if (more) row->addWidget(more);
  connect(state, &ViewerState::changed, this, &ViewerToolCluster::refresh);
  // The signal reports later changes only; this call gives the buttons their first look.
  refresh();
}

void ViewerToolCluster::refresh() {
  if (!state_) return;
  info_->setSelected(state_->showInfo());
  const bool zoomable = state_->canZoom();
  // The row layout gives hidden buttons no space, so without zoom the pin button moves up next to
  // the information button.
  zoomIn_->setVisible(zoomable);
  zoomOut_->setVisible(zoomable);
  rotate_->setVisible(zoomable);
  pin_->setSelected(state_->pinnedOnTop());
  pin_->setSymbol(state_->pinnedOnTop() ? QStringLiteral("pin.fill") : QStringLiteral("pin"));
}

}  // namespace kelvane
