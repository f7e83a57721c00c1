/*
 * Draws a capture as a rounded card, lays the loading card and close button over it, and keeps at
 * most one current bar widget that suits the model's phase. The model's changed signal leads to
 * modelChanged, which swaps the bar through rebuildBar when the phase differs from barPhase_, then
 * calls placeChildren. cardRect and barAreaRect work out positions afresh from the widget's size
 * and the model, so placement, the shadow and windowShape share one source. rebuildBar leaves the
 * new bar unplaced, so placeChildren has to follow it. User input travels the other way, through
 * the closures in actions_ and local_.
 */
#include "overlay_view.h"

#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>

#include "color_value.h"
#include "hover.h"
#include "indeterminate_bar.h"
#include "l10n.h"
#include "langpack_bar.h"
#include "local_hint.h"
#include "local_target_chip.h"
#include "shadow.h"
#include "symbols.h"
#include "text.h"

namespace kelvane {
namespace {

using ui::ColorScheme;
using ui::KVColorValue;

// Space between the card and a bar above or below it; a bar inside the card keeps
// kInsideBarPadding from the card's bottom edge instead.
constexpr double kBarGap = 8;
constexpr double kInsideBarPadding = 12;

bool showsLoading(TranslateModel::Phase phase) {
  return phase == TranslateModel::Phase::ocr || phase == TranslateModel::Phase::translating;
}

// The capture as shown: the displayed image stretched to the card, clipped to its rounded corners
// and outlined.
class ImageCard : public QWidget {
 public:
  ImageCard(TranslateModel* model, double corner, QWidget* parent) : QWidget(parent), model_(model), corner_(corner) {
    setObjectName(QStringLiteral("translateImageCard"));
    setAttribute(Qt::WA_TranslucentBackground);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // The QPointer turns null when the model is destroyed, and a late repaint then draws nothing.
    if (!model_) return;
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), corner_, corner_);
    painter.setClipPath(shape);
    painter.drawImage(QRectF(rect()), model_->displayedImage());
    // The outline is stroked half inside and half outside the path, so the clip must go first or
    // the outer half would be cut off at the rounded corners.
    painter.setClipping(false);
    painter.setPen(QPen(KVColorValue::namedOpacity(ui::KVNamedColorValue::black, 0.06).color(), 1));
    painter.drawPath(shape);
  }

 private:
  QPointer<TranslateModel> model_;
  double corner_;
};

// The round close button: an "xmark" on a white disc with a small shadow.
class CloseButton : public QAbstractButton {
 public:
  explicit CloseButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("translateClose"));
    setFocusPolicy(Qt::NoFocus);
    // 22 for the disc, and room around it for its shadow (3 of blur, 1 down).
    setFixedSize(22 + 2 * kShadowRoom, 22 + 2 * kShadowRoom);
    setToolTip(l10n::localizedString(QStringLiteral("desktop.common.close")));
    ui::cursorTracking(this, Qt::PointingHandCursor);
  }
  static constexpr int kShadowRoom = 4;
  // The widget is 30 by 30 with the disc at 4 to 26. The widest shadow ring reaches 3 further and
  // sits 1 lower, so it ends at 26 + 3 + 1 = 30, exactly the widget's edge; a larger blur or
  // offset needs more kShadowRoom.
  QRectF disc() const { return QRectF(kShadowRoom, kShadowRoom, 22, 22); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle = disc();
    // A soft shadow: black at 0.2, 3 of blur, 1 down, drawn as fading rings.
    for (int ring = 3; ring >= 1; --ring) {
      // Each ring has alpha int(17.0) = 17. The rings overlap, so the shade builds up towards the
      // disc: one layer at the outer rim, three near the middle, about 0.19 in total.
      QColor shade(0, 0, 0, int(255 * 0.2 / 3));
      painter.setPen(Qt::NoPen);
      painter.setBrush(shade);
      painter.drawEllipse(circle.translated(0, 1).adjusted(-ring, -ring, ring, ring));
    }
    painter.setBrush(KVColorValue::white(1, 0.95).color());
    painter.drawEllipse(circle);
    ui::paintSymbol(painter, QStringLiteral("xmark"), QRectF(circle.center() - QPointF(5, 5), QSizeF(10, 10)),
                    KVColorValue::hex("#5B6B82").color());
  }
  // Clicks count in the 22 by 22 square around the disc but not in the shadow room: a press at (2,
  // 15) misses, one at (5, 5) hits.
  bool hitButton(const QPoint& pos) const override { return disc().contains(pos); }
};

}  // namespace

TranslateLoadingCard::TranslateLoadingCard(double imageWidth, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("translateLoadingCard"));
  setAttribute(Qt::WA_TranslucentBackground);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 16, 20, 16);
  column->setSpacing(12);
  // The card takes its size from its contents, so longer translated labels widen it; placeChildren
  // reads that size to centre it.
  column->setSizeConstraint(QLayout::SetFixedSize);
  progress_ = new ui::KVIndeterminateBar(this);
  // A capture 200 wide gets a bar of 120; from 300 upwards the width stays at 180.
  progress_->setFixedWidth(int(std::min(0.6 * imageWidth, 180.0)));
  column->addWidget(progress_, 0, Qt::AlignHCenter);
  auto* row = new QHBoxLayout();
  row->setSpacing(8);
  auto* loading = new QLabel(l10n::localizedString(QStringLiteral("desktop.screenshot.translate.loading")), this);
  loading->setTextFormat(Qt::PlainText);
  loading->setFont(ui::uiFont(13, QFont::DemiBold));
  loading->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
  auto* esc = new QLabel(l10n::localizedString(QStringLiteral("desktop.screenshot.translate.esc")), this);
  esc->setTextFormat(Qt::PlainText);
  esc->setFont(ui::uiFont(12));
  esc->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 0.7); background: transparent;"));
  row->addWidget(loading);
  row->addWidget(esc);
  column->addLayout(row);
  column->setAlignment(row, Qt::AlignHCenter);
}

void TranslateLoadingCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // The half-pixel inset puts the 1-wide outline on whole pixels and keeps it inside the widget.
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  painter.fillPath(shape, QColor(14, 20, 34, int(std::lround(0.86 * 255))));
  painter.setPen(QPen(QColor(255, 255, 255, int(std::lround(0.12 * 255))), 1));
  painter.drawPath(shape);
}

// The model must not be null here: its phase and display size are read without a check. Later uses
// go through the QPointer and tolerate its destruction.
TranslateOverlayView::TranslateOverlayView(TranslateModel* model, double margin, TranslateOverlayActions actions,
                                           double corner, std::optional<ColorScheme> scheme, QWidget* parent)
    : QWidget(parent),
      model_(model),
      margin_(margin),
      actions_(std::move(actions)),
      corner_(corner),
      scheme_(scheme.value_or(ui::currentScheme())),
      barPhase_(model->phase()) {
  setObjectName(QStringLiteral("translateOverlayView"));
  setAttribute(Qt::WA_TranslucentBackground);
  setMouseTracking(true);

  card_ = new ImageCard(model, corner, this);

  // The loading card and the close button are children of the card, so their positions are
  // relative to it and they move along with it.
  loading_ = new TranslateLoadingCard(model->displaySize().width(), card_);
  close_ = new CloseButton(card_);
  closeOpacity_ = new QGraphicsOpacityEffect(close_);
  closeOpacity_->setOpacity(0);
  close_->setGraphicsEffect(closeOpacity_);
  closeFade_.setDuration(140);
  closeFade_.setEasingCurve(QEasingCurve::InOutQuad);
  connect(&closeFade_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { closeOpacity_->setOpacity(value.toDouble()); });
  connect(close_, &QAbstractButton::clicked, this, [this] {
    // Calling an empty std::function throws, so an action that was not supplied is skipped.
    if (actions_.close) actions_.close();
  });

  // Escape closes in every phase, wherever the focus is in the panel.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escape->setContext(Qt::WindowShortcut);
  connect(escape, &QShortcut::activated, this, [this] {
    if (actions_.close) actions_.close();
  });

  connect(model, &TranslateModel::changed, this, &TranslateOverlayView::modelChanged);
  rebuildBar();
  placeChildren();
}

// Example for a 500 by 300 view, margin 20 and a display size of 400 by 200: the content spans 20
// to 480 and 20 to 280, so x is 250 - 200 = 50. The top is 280 - 200 = 80 with the bar above,
// otherwise 20. Without a model the rectangle is empty.
QRectF TranslateOverlayView::cardRect() const {
  const QSizeF size = model_ ? model_->displaySize() : QSizeF();
  const QRectF content = QRectF(rect()).adjusted(margin_, margin_, -margin_, -margin_);
  const double x = content.center().x() - size.width() / 2;
  // With the bar above, the content sits at the bottom of the panel; else at its top.
  if (model_ && model_->barPlacement() == TranslateBarPlacement::above)
    return QRectF(QPointF(x, content.bottom() - size.height()), size);
  return QRectF(QPointF(x, content.top()), size);
}

// Continuing that example with a bar area 40 high: below starts at 220 + 8 = 228, above at 80 - 8
// - 40 = 32, and inside at 220 - 12 - 40 = 168. The width is that of the content, not of the card,
// so a bar may be wider than a small capture.
QRectF TranslateOverlayView::barAreaRect() const {
  const QRectF card = cardRect();
  const double height = model_ ? model_->barAreaHeight() : 0;
  const QRectF content = QRectF(rect()).adjusted(margin_, margin_, -margin_, -margin_);
  switch (model_ ? model_->barPlacement() : TranslateBarPlacement::below) {
    case TranslateBarPlacement::below: return QRectF(content.left(), card.bottom() + kBarGap, content.width(), height);
    case TranslateBarPlacement::above:
      return QRectF(content.left(), card.top() - kBarGap - height, content.width(), height);
    case TranslateBarPlacement::inside: break;
  }
  return QRectF(content.left(), card.bottom() - kInsideBarPadding - height, content.width(), height);
}

TranslateResultBar* TranslateOverlayView::resultBar() const {
  // bar_ is the result bar itself without local controls. With them it is an area around the bar,
  // so the search goes down through its children.
  if (auto* bar = qobject_cast<TranslateResultBar*>(bar_.data())) return bar;
  return bar_ ? bar_->findChild<TranslateResultBar*>() : nullptr;
}

// Replaces the controls as a whole; nullopt removes them. packs and anchor are raw pointers kept
// for later phases, so they must stay valid as long as the controls are set.
void TranslateOverlayView::setLocalControls(std::optional<TranslateOverlayLocalControls> local) {
  // Drop the connections to the previous session and packs first, or repeated calls would pile up
  // and each change would place the children several times.
  for (const QMetaObject::Connection& connection : localWatch_) disconnect(connection);
  localWatch_.clear();
  local_ = std::move(local);
  // The hint and the pack bar change size with the session and the packs: the bar area follows.
  const auto replace = [this] { placeChildren(); };
  // Queued, so that placement runs from the event loop, after directly connected widgets have
  // handled the same signal and their size hints are up to date.
  if (local_ && local_->session)
    localWatch_ << connect(local_->session, &TranslateLocalSession::changed, this, replace, Qt::QueuedConnection);
  if (local_ && local_->packs)
    localWatch_ << connect(local_->packs, &TranslateLangPacks::changed, this, replace, Qt::QueuedConnection);
  // The phase has not changed, but the kind of bar it calls for may have, so the rebuild is
  // unconditional.
  rebuildBar();
  placeChildren();
}

double TranslateOverlayView::closeOpacity() const { return closeOpacity_->opacity(); }

QRegion TranslateOverlayView::windowShape() const {
  // The card's and the pill's rounded outlines, so that no corner shows black.
  const auto rounded = [](const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    // QRegion takes whole-pixel polygons, so the curve is flattened and its points are rounded.
    return QRegion(path.toFillPolygon().toPolygon());
  };
  QRegion shape = rounded(cardRect(), corner_);
  if (qobject_cast<TranslateResultBar*>(bar_.data())) {
    shape += rounded(QRectF(bar_->geometry()), bar_->height() / 2.0);
  } else if (bar_) {
    // The local engine's areas: a pill (the bar) and the hint's rounded rectangle.
    for (QWidget* child : bar_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      // A hidden child would add an area where nothing is drawn. isVisible is also false while a
      // parent is hidden, so these areas count once the overlay itself is shown.
      if (!child->isVisible()) continue;
      // Child geometry is relative to the bar area: a child at (0, 30) in an area at (50, 228)
      // lies at (50, 258) in the view.
      const QRectF place = QRectF(child->geometry()).translated(bar_->pos());
      shape += rounded(place, dynamic_cast<TranslateLocalHint*>(child) ? 8.0 : place.height() / 2.0);
    }
  }
  return shape;
}

void TranslateOverlayView::modelChanged() {
  if (!model_) return;
  // Within one phase the bar stays, keeping its widgets and an open menu; the remaining steps
  // still run, since the displayed image or the sizes may have changed.
  if (model_->phase() != barPhase_) rebuildBar();
  loading_->setVisible(showsLoading(model_->phase()));
  placeChildren();
  card_->update();
}

// Retires the old bar and builds the one for the current phase, or none. Recording the phase first
// is what lets modelChanged tell that the bar is up to date.
void TranslateOverlayView::rebuildBar() {
  if (!model_) return;
  barPhase_ = model_->phase();
  // The old area lives on until its deferred deletion, so its queued placement has to be cut here.
  // On the first call the handle is empty and this does nothing.
  disconnect(prepWatch_);
  if (bar_) {
    bar_->hide();
    // One of the old bar's own click handlers may have led here, so it is hidden now and deleted
    // from the event loop. Clearing bar_ at once keeps placeChildren and windowShape away from it.
    bar_->deleteLater();
    bar_ = nullptr;
  }
  loading_->setVisible(showsLoading(barPhase_));
  // A bar above the card is aligned to the card's side, so its hint goes on top and the bar stays
  // next to the capture.
  const bool hintFirst = model_->barPlacement() == TranslateBarPlacement::above;
  // The session can disappear on its own, as it is held by a QPointer. Without it or the packs,
  // needsLangPack shows no bar and done falls back to the plain result bar.
  const bool local = local_ && local_->session && local_->packs;
  if (barPhase_ == TranslateModel::Phase::preparingLanguage) {
    if (!actions_.prepBar) return;
    if (QWidget* area = actions_.prepBar(model_, scheme_, hintFirst, this)) {
      bar_ = area;
      // A child created after its parent became visible stays hidden until it is shown explicitly.
      area->show();
      // The bar rebuilds itself from the event loop when its stage changes: placed again after it,
      // so that it stays centred and inside the window's shape.
      prepWatch_ = connect(
          model_, &TranslateModel::changed, area, [this] { placeChildren(); }, Qt::QueuedConnection);
    }
    return;
  }
  if (barPhase_ == TranslateModel::Phase::needsLangPack && local) {
    auto* area = new TranslateLangPackBarArea(local_->session, local_->packs, scheme_, hintFirst, local_->actions,
                                              local_->anchor, this);
    bar_ = area;
    area->show();
    return;
  }
  if (barPhase_ != TranslateModel::Phase::done) return;
  // The closures hold a guarded pointer, so a click after the model is gone does nothing.
  const QPointer<TranslateModel> model(model_);
  // The image is taken at the click: whichever of the capture and the translation shows then.
  const auto withShown = [model](const std::function<void(const QImage&)>& action) {
    return [model, action] {
      if (model && action) action(model->displayedImage());
    };
  };
  // actions_ is copied from, not moved, because each return to the done phase builds a new bar
  // from it.
  TranslateResultActions actions{withShown(actions_.copy), withShown(actions_.save), withShown(actions_.pin),
                                 actions_.pickTarget, actions_.manageLanguages};
  if (local) {
    // The chip starts without a parent; the result bar's constructor takes it over.
    auto* chip = new LocalTargetChip(local_->session, local_->packs, scheme_, local_->actions, local_->anchor);
    auto* bar = new TranslateResultBar(model_, scheme_, std::move(actions), chip);
    auto* area = new TranslateLocalResultArea(model_, local_->session, local_->packs, scheme_, hintFirst, bar,
                                              local_->actions, this);
    bar_ = area;
    area->show();
    return;
  }
  auto* bar = new TranslateResultBar(model_, scheme_, std::move(actions), nullptr, this);
  bar_ = bar;
  bar->show();
}

// Lays out the card, then what sits on it, then the bar. It must run after anything that changes a
// size, the phase or the bar.
void TranslateOverlayView::placeChildren() {
  const QRectF card = cardRect();
  // Rounds outwards to whole pixels: a card from 50.5 to 250.5 covers 50 to 251, so no edge is
  // lost.
  card_->setGeometry(card.toAlignedRect());
  loading_->adjustSize();
  loading_->move(
      QPoint(int(card.width() / 2 - loading_->width() / 2), int(card.height() / 2 - loading_->height() / 2)));
  // 6 from the card's top and right edges to the disc.
  close_->move(int(card.width()) - 6 - 22 - CloseButton::kShadowRoom, 6 - CloseButton::kShadowRoom);
  close_->raise();
  if (bar_) {
    const QRectF area = barAreaRect();
    const QSize size = bar_->sizeHint();
    const bool bottom = model_ && model_->barPlacement() == TranslateBarPlacement::above;
    // The bar hugs the card's side of its area: with an area from 32 to 72 above the card, a bar
    // 36 high starts at 36.
    const double y = bottom ? area.bottom() - size.height() : area.top();
    bar_->setGeometry(
        QRect(QPoint(int(std::lround(area.center().x() - size.width() / 2.0)), int(std::lround(y))), size));
    bar_->raise();
  }
  // Emitted last, and even when nothing moved, so that a listener calling windowShape reads the
  // new geometry.
  emit shapeChanged();
}

// The view paints the shadow because the card's widget cannot draw outside its own rectangle; the
// margin around the content leaves room for it.
void TranslateOverlayView::paintEvent(QPaintEvent*) {
  // The card's shadow: 12 of blur, 5 down, drawn from a cached blurred mask of its shape (a large
  // capture would otherwise be blurred whole on every paint).
  QPainter painter(this);
  const QColor colour = scheme_ == ColorScheme::dark
                            ? KVColorValue::namedOpacity(ui::KVNamedColorValue::black, 0.28).color()
                            : KVColorValue::hexOpacity("#1B2532", 0.14).color();
  // The colour is already the scheme's: drawn as written.
  ui::paintTokenShadow(painter, cardRect(), corner_, {{colour, 12, 0, 5}}, ColorScheme::light);
}

void TranslateOverlayView::resizeEvent(QResizeEvent*) { placeChildren(); }

void TranslateOverlayView::enterEvent(QEnterEvent*) { setHovering(true); }

void TranslateOverlayView::leaveEvent(QEvent*) { setHovering(false); }

// Fades the close button in or out. Repeated calls with the same state are ignored, so they do not
// restart the animation.
void TranslateOverlayView::setHovering(bool hovering) {
  if (hovering == hovering_) return;
  hovering_ = hovering;
  closeFade_.stop();
  // Start from the opacity reached so far: leaving when it stands at 0.4 fades from 0.4 to 0
  // without a jump.
  closeFade_.setStartValue(closeOpacity_->opacity());
  closeFade_.setEndValue(hovering ? 1.0 : 0.0);
  closeFade_.start();
}

}  // namespace kelvane
