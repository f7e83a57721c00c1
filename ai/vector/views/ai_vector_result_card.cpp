/*
 * Draws one picture tile as a stack: the tile's own background or expired notice, the masked
 * preview, the badge-and-outline overlay, and on top a row of buttons that fades in under the
 * pointer. Whether the image is ready decides what is visible; applyReadiness() settles this at
 * construction and after each accepted setImage(). Two animations feed hoverProgress_ and
 * badgeProgress_, from which place() and the overlay derive position, scale and opacity. Mouse,
 * menu, button and accessibility input all end in the same few action methods, which hand the work
 * to the shared model or to helper functions.
 */
#include "ai_vector_result_card.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "ai_delivered_image.h"
#include "ai_image_loader.h"
#include "ai_image_view_model.h"
#include "ai_kit_paint.h"
#include "ai_on_image_controls.h"
#include "ai_screen_helpers.h"
#include "ai_vector_copy.h"
#include "ai_vector_flow.h"
#include "ai_vector_progress_rules.h"
#include "ai_vector_view_paint.h"
#include "l10n.h"
#include "symbols.h"
#include "text.h"
#include "theme.h"
#include "viewer_checkerboard.h"

namespace kelvane {

namespace {

QString cardText(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

// The card as assistive technologies see it: one button (when ready) with the spoken canvas size,
// its default action the lightbox, and the named actions download and copy SVG.
class CardAccessible : public QAccessibleWidget {
 public:
  explicit CardAccessible(AIVectorResultCardView* card) : QAccessibleWidget(card, QAccessible::Button), card_(card) {}
  QAccessible::Role role() const override { return card_->ready() ? QAccessible::Button : QAccessible::StaticText; }
  // Only the name is replaced; other kinds of text come from QAccessibleWidget. The canvas is read
  // after the readiness test because the vector data is optional.
  QString text(QAccessible::Text t) const override {
    if (t != QAccessible::Name) return QAccessibleWidget::text(t);
    if (!card_->ready()) return cardText("desktop.aiimage.error.image_expired.title");
    const AISize canvas = card_->image().vector->canvas;
    return AIVectorText{QStringLiteral("desktop.aiimage.vector.a11y.preview"), {canvas.w, canvas.h}}.resolved();
  }
  // Reports no children, so the buttons of the hover row are not listed as separate elements
  // beside the named actions.
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  QStringList actionNames() const override {
    QStringList names;
    if (card_->ready()) names << pressAction();
    names << cardText("desktop.aiimage.vector.action.download") << cardText("desktop.aiimage.vector.action.copySvg");
    return names;
  }
  // Compares against the same localised strings that actionNames() hands out, so both methods must
  // build their names from the same keys.
  void doAction(const QString& name) override {
    if (name == pressAction()) {
      // openLightbox() does not test readiness itself, so the press is tested here.
      if (card_->ready()) card_->openLightbox();
    } else if (name == cardText("desktop.aiimage.vector.action.download")) {
      card_->download();
    } else if (name == cardText("desktop.aiimage.vector.action.copySvg")) {
      card_->copySvg();
    }
  }

 private:
  AIVectorResultCardView* card_;
};

// Qt asks installed factories by class name; returning null for other classes leaves them to the
// other factories. The literal must match the namespace and class name exactly, or the card falls
// back to the default interface.
QAccessibleInterface* cardFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("kelvane::AIVectorResultCardView"))
    if (auto* card = qobject_cast<AIVectorResultCardView*>(object)) return new CardAccessible(card);
  return nullptr;
}

}  // namespace

// The layer above the preview: the vector badge and the outline, which take no clicks.
class AIVectorResultCardView::Overlay : public QWidget {
 public:
  explicit Overlay(AIVectorResultCardView* card) : QWidget(card), card_(card) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ui::ColorScheme scheme = ui::currentScheme();
    if (card_->ready()) {
      const QRectF badge = card_->badgeRect();
      const double progress = card_->badgeProgress();
      p.save();
      // Moves the origin to the badge's centre and back, so that scaling grows the badge from its
      // middle and not from the widget's corner.
      p.translate(badge.center());
      // Progress 0 gives scale 0.6, 0.5 gives 0.8 and 1 gives full size.
      const double scale = 0.6 + 0.4 * progress;
      p.scale(scale, scale);
      p.translate(-badge.center());
      // The entrance curve can overshoot, so progress may pass 1 for a moment: the scale follows
      // it, while the opacity is held within 0 to 1.
      p.setOpacity(std::clamp(progress, 0.0, 1.0));
      p.setPen(Qt::NoPen);
      p.setBrush(aiScrim());
      p.drawRoundedRect(badge, badge.height() / 2, badge.height() / 2);
      const QRectF symbol(badge.left() + 7, badge.center().y() - 5.5, 11, 11);
      ui::paintSymbol(p, aiTemplateSymbolName(QStringLiteral("vector")), symbol, Qt::white);
      p.setPen(Qt::white);
      p.setFont(ui::uiFont(10.5, QFont::DemiBold));
      // The 11 taken off is the 4 before the text plus the 7 of padding at the end, the same
      // numbers badgeRect() adds up. A change to one needs the other.
      p.drawText(QRectF(symbol.right() + 4, badge.top(), badge.right() - symbol.right() - 11, badge.height()),
                 Qt::AlignVCenter | Qt::AlignLeft, cardText("desktop.aiimage.vector.card.badge"));
      // Restoring drops the scale and opacity, so the outline below is drawn at full size and
      // strength even while the badge is still entering.
      p.restore();
    }
    const QColor stroke =
        scheme == ui::ColorScheme::dark ? aikit::whiteAt(0.94, 0.1) : aikit::hexIn(scheme, "#E9EEF5", "#E9EEF5");
    p.setPen(QPen(stroke, 1));
    p.setBrush(Qt::NoBrush);
    // Insetting by half the pen width keeps the whole 1-wide line inside the widget; the radius
    // shrinks by the same half to stay parallel to the tile's edge.
    p.drawPath(vectorViewPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), card_->radius_ - 0.5));
  }

 private:
  AIVectorResultCardView* card_;
};

AIVectorResultCardView::AIVectorResultCardView(AIImageViewModel& model, QString turnKey, AIImageInfo image,
                                               double radius, QWidget* parent)
    : QWidget(parent), model_(model), turnKey_(std::move(turnKey)), image_(std::move(image)), radius_(radius) {
  // The static initialiser runs once per process, so further cards do not install the factory
  // again.
  static const bool factory = (QAccessible::installFactory(cardFactory), true);
  (void)factory;
  setMouseTracking(true);
  preview_ = new AIAsyncImage(
      {.url = image_.url, .contentMode = AIContentMode::fit, .fadeIn = true, .showsPlaceholder = false}, this);
  // Clicks and hovering pass through the picture to the card, which handles them itself.
  preview_->setAttribute(Qt::WA_TransparentForMouseEvents);

  hoverRow_ = new QWidget(this);
  auto* row = new QHBoxLayout(hoverRow_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  download_ = new AIOnImageButton({QStringLiteral("arrow.down.to.line"),
                                   cardText("desktop.aiimage.vector.action.download"), [this] { download(); }});
  copy_ = new AIOnImageButton(
      {QStringLiteral("doc.on.doc"), cardText("desktop.aiimage.vector.action.copySvg"), [this] { copySvg(); }});
  zoom_ = new AIOnImageButton({QStringLiteral("arrow.up.left.and.arrow.down.right"),
                               cardText("desktop.aiimage.action.zoom"), [this] { openLightbox(); }});
  // The menu is filled without the file actions, since the three buttons beside it already offer
  // them.
  more_ = new AIOnImageMenu([this](QMenu& menu) { fillMenu(menu, false); });
  // The buttons are created without a parent; adding them to the row's layout makes hoverRow_
  // their owner.
  for (QWidget* w : std::initializer_list<QWidget*>{download_, copy_, zoom_, more_}) row->addWidget(w);
  hoverFade_ = new QGraphicsOpacityEffect(hoverRow_);
  hoverFade_->setOpacity(0);
  hoverRow_->setGraphicsEffect(hoverFade_);

  overlay_ = new Overlay(this);

  hoverAnimation_.setDuration(140);
  hoverAnimation_.setEasingCurve(QEasingCurve::OutCubic);
  // One value drives both the fade and the slide: place() reads it back through hoverRowLift().
  connect(&hoverAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    hoverProgress_ = v.toDouble();
    hoverFade_->setOpacity(hoverProgress_);
    place();
  });
  badgeAnimation_.setDuration(600);
  // The first control point lies at 1.56, above the end value, which makes the badge spring
  // slightly past its size before it settles.
  badgeAnimation_.setEasingCurve(vectorViewCurve(QPointF(0.34, 1.56), QPointF(0.64, 1)));
  badgeAnimation_.setStartValue(0.0);
  badgeAnimation_.setEndValue(1.0);
  connect(&badgeAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    badgeProgress_ = v.toDouble();
    overlay_->update();
  });
  // Has to come last: it reaches place() and the overlay, which use the children created above.
  applyReadiness();
}

void AIVectorResultCardView::setImage(AIImageInfo image) {
  if (image == image_) return;
  // Compared before the move below overwrites the old image. An image that differs only in other
  // fields keeps the loaded picture and just refreshes the readiness.
  const bool newUrl = image.url != image_.url;
  image_ = std::move(image);
  if (newUrl) preview_->setUrl(image_.url);
  applyReadiness();
}

bool AIVectorResultCardView::ready() const { return isReadyVector(image_); }

void AIVectorResultCardView::applyReadiness() {
  const bool isReady = ready();
  preview_->setVisible(isReady);
  hoverRow_->setVisible(isReady);
  setCursor(isReady ? Qt::PointingHandCursor : Qt::ArrowCursor);
  if (!isReady) setHovering(false);
  // An enter event comes only when the pointer crosses the edge. If the image becomes ready while
  // the pointer already rests on the card, the hover row is started from here.
  if (isReady && underMouse()) setHovering(true);
  place();
  update();
  overlay_->update();
}

QRectF AIVectorResultCardView::badgeRect() const {
  const QFont font = ui::uiFont(10.5, QFont::DemiBold);
  // Padding 7, symbol 11, gap 4, text, padding 7, rounded up so the text is not cut. A text 30.2
  // wide gives 59.2, so the badge is 60 wide. It sits 8 from the left and bottom edges.
  const double width = 7 + 11 + 4 + ui::textWidth(cardText("desktop.aiimage.vector.card.badge"), font) + 7;
  return QRectF(8, height() - 8 - 20, std::ceil(width), 20);
}

double AIVectorResultCardView::hoverRowOpacity() const { return hoverFade_->opacity(); }

void AIVectorResultCardView::place() {
  preview_->setGeometry(rect());
  QPainterPath clip = vectorViewPath(QRectF(rect()), radius_);
  // The mask trims the picture to the tile's rounded shape; its polygon is rounded to whole
  // pixels.
  preview_->setMask(QRegion(clip.toFillPolygon().toPolygon()));
  overlay_->setGeometry(rect());
  const QSize row = hoverRow_->sizeHint();
  // The row rests 8 below the top edge. At hover progress 0 the lift is 4, so it starts at 4; at
  // 0.5 it is at 6, and at 1 at 8.
  hoverRow_->setGeometry(width() - 8 - row.width(), 8 - static_cast<int>(std::lround(hoverRowLift())), row.width(),
                         row.height());
  preview_->lower();
  hoverRow_->raise();
  // The overlay goes above the preview, and the row is then raised again so that it ends up on top
  // of both.
  overlay_->raise();
  hoverRow_->raise();
}

void AIVectorResultCardView::resizeEvent(QResizeEvent*) { place(); }

// The entrance plays once per card: a card that is hidden and shown again keeps its finished
// badge. With reduced motion the progress jumps straight to 1.
void AIVectorResultCardView::showEvent(QShowEvent*) {
  if (badgeStarted_) return;
  badgeStarted_ = true;
  if (ui::ThemeWatcher::shared().reduceMotion()) {
    badgeProgress_ = 1;
  } else {
    badgeAnimation_.start();
  }
}

void AIVectorResultCardView::setHovering(bool hovering) {
  if (hovering_ == hovering) return;
  hovering_ = hovering;
  hoverAnimation_.stop();
  // Starting from the current progress lets a reversal halfway run on from where the row is,
  // without a jump.
  hoverAnimation_.setStartValue(hoverProgress_);
  hoverAnimation_.setEndValue(hovering ? 1.0 : 0.0);
  hoverAnimation_.start();
}

void AIVectorResultCardView::enterEvent(QEnterEvent*) {
  if (ready()) setHovering(true);
}

void AIVectorResultCardView::leaveEvent(QEvent*) { setHovering(false); }

void AIVectorResultCardView::mousePressEvent(QMouseEvent* event) {
  // Remembers that a left press began on a ready card; the release counts as a click only together
  // with this. The event is accepted in any case, so it does not travel on to the parent.
  pressed_ = event->button() == Qt::LeftButton && ready();
  event->accept();
}

void AIVectorResultCardView::mouseReleaseEvent(QMouseEvent* event) {
  const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  pressed_ = false;
  // Readiness is tested again, as the image may have expired between press and release.
  if (click && ready()) openLightbox();
}

void AIVectorResultCardView::contextMenuEvent(QContextMenuEvent* event) {
  event->accept();
  if (!ready()) return;
  // At most one context menu stays open. The menu deletes itself on close, and the QPointer then
  // turns null on its own.
  if (contextMenu_) contextMenu_->close();
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  styleAIMenu(*menu);
  fillMenu(*menu, true);
  contextMenu_ = menu;
  menu->popup(event->globalPos());
}

void AIVectorResultCardView::fillMenu(QMenu& menu, bool fileActions) {
  if (fileActions) {
    menu.addAction(cardText("desktop.aiimage.vector.action.download"), this, [this] { download(); });
    menu.addAction(cardText("desktop.aiimage.vector.action.copySvg"), this, [this] { copySvg(); });
    menu.addAction(cardText("desktop.aiimage.action.zoom"), this, [this] { openLightbox(); });
  }
  QAction* redoItem = menu.addAction(cardText("desktop.aiimage.vector.action.redo"), this, [this] { redo(); });
  const std::optional<AIVectorRedoPlan> plan = vectorRedoPlan(model_, turnKey_);
  // Redo stays listed but greyed out when there is no plan for this turn or the plan is not
  // enabled.
  redoItem->setEnabled(plan && plan->enabled);
  const std::optional<AIConfig>& config = model_.gate().config();
  // A missing config and an unset flag both count as reporting switched off, which leaves out the
  // separator too.
  if (config && config->reportEnabled.value_or(false)) {
    menu.addSeparator();
    menu.addAction(cardText("desktop.aiimage.report.title"), this, [this] { report(); });
  }
}

void AIVectorResultCardView::download() {
  if (!ready()) return;
  // The preselection for this image is set to nullopt before the save is presented, so the order
  // of these two calls matters.
  model_.vectorController().setPreselect(image_.imageId, std::nullopt);
  presentSave(model_, image_);
}

void AIVectorResultCardView::copySvg() {
  // The task is not awaited, so this returns without a result. The model goes in as a QPointer,
  // which turns null if the model is destroyed meanwhile.
  QCoro::Task<> task = copyVectorSVG(QPointer(&model_), image_);
  Q_UNUSED(task);
}

void AIVectorResultCardView::openLightbox() {
  // Closing the wallet panel and setting the lightbox happen in one publish call, so they are
  // changed together.
  model_.publish([this](AIImageViewModel::Published& p) {
    p.walletPanelOpen = false;
    p.lightbox = AILightboxState{turnKey_, 0, false};
  });
}

void AIVectorResultCardView::redo() { redoVector(model_, turnKey_); }

void AIVectorResultCardView::report() {
  model_.publish([this](AIImageViewModel::Published& p) { p.modal = AIModal{AIModal::Report{image_.imageId}}; });
}

void AIVectorResultCardView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ui::ColorScheme scheme = ui::currentScheme();
  const QPainterPath shape = vectorViewPath(QRectF(rect()), radius_);
  p.fillPath(shape, aikit::hexIn(scheme, "#EFF3F9", "#212C3A"));
  if (ready()) {
    // Clipping keeps the checkerboard inside the rounded corners. The vector data is read only
    // behind the readiness test.
    if (image_.vector->transparent) {
      p.setClipPath(shape);
      ui::paintViewerCheckerboard(p, QRectF(rect()), scheme);
    }
    return;
  }
  const QColor ink = aikit::hexIn(scheme, "#7C8AA0", "#7E8BA0");
  const QFont font = ui::uiFont(12.5);
  const double textHeight = QFontMetricsF(font).height();
  // Centres symbol, gap and text as one block. With height 150 and text height 15 the block is 45,
  // so the symbol starts at 52.5 and the text 30 further down, at 82.5.
  const double top = (height() - (22 + 8 + textHeight)) / 2.0;
  ui::paintSymbol(p, QStringLiteral("clock"), QRectF(width() / 2.0 - 11, top, 22, 22), ink);
  p.setPen(ink);
  p.setFont(font);
  p.drawText(QRectF(0, top + 30, width(), textHeight), Qt::AlignCenter,
             cardText("desktop.aiimage.error.image_expired.title"));
}

}  // namespace kelvane
