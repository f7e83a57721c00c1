/*
 * Shows the picture results of one assistant turn as rounded cards, or hands the whole turn to a
 * vector block. Each new state enters through the grid's setState, which matches cards to slots by
 * index, passes every slot to its card and then lays the cards out with the same static geometry
 * that answers the size queries. A card adds, swaps or hides only the layers its slot calls for,
 * stacked as content, glow, overlay and frame. Clicks, toolbar buttons, menu entries and
 * accessibility actions all end in the card's own action methods, which publish to the view model
 * or start a flow on it.
 */
#include "ai_image_grid.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "ai_animation_driver.h"
#include "ai_delivered_image.h"
#include "ai_image_loader.h"
#include "ai_image_view_model.h"
#include "ai_json.h"
#include "ai_kit_paint.h"
#include "ai_on_image_controls.h"
#include "ai_reference_intake.h"
#include "ai_send_flow.h"
#include "ai_vector_flow.h"
#include "ai_vector_turn_block.h"
#include "ai_wrapped_text.h"
#include "edge_aura_glow.h"
#include "hover.h"
#include "l10n.h"
#include "symbols.h"
#include "text.h"
#include "theme.h"

namespace kelvane {

using aikit::hexIn;

namespace {

QString gridText(const char* key, const QStringList& arguments = {}) {
  return l10n::localizedString(QString::fromLatin1(key), arguments);
}

// Asked again on each paint and each slot change rather than cached, so a changed setting counts
// from the next one.
bool cardStillMotion() { return AIAnimationDriver::shared().reduceMotion(); }

// A spline easing curve starts at (0, 0) by itself; the segment has to end at (1, 1) so that the
// animation arrives exactly at its end value.
QEasingCurve cubic(QPointF c1, QPointF c2) {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(c1, c2, QPointF(1, 1));
  return curve;
}

QColor cardFill() { return hexIn(ui::currentScheme(), "#EFF3F9", "#212C3A"); }

QPainterPath cardShape(const QRectF& rect, double radius) {
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  return path;
}

// Starts a flow without waiting for it; the view model reports its outcome.
void startCardFlow(QCoro::Task<> task) { Q_UNUSED(task); }

// The rounded hairline over the whole card; takes no clicks.
class CardFrame : public QWidget {
 public:
  CardFrame(double radius, QWidget* parent) : QWidget(parent), radius_(radius) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(aikit::hairline(ui::currentScheme()), 1));
    p.setBrush(Qt::NoBrush);
    // The half-unit inset keeps the 1-wide pen inside the widget: a stroke is centred on its path,
    // so along the bare rectangle its outer half would be cut off.
    p.drawPath(cardShape(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_));
  }

 private:
  double radius_;
};

// A failed slot: the error symbol over the points given back, one accessibility element.
class FailedSlotView : public QWidget {
 public:
  explicit FailedSlotView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }
  // Painted text and accessible name come from the same string. The card reads it back through
  // text() for its own accessible name, so this has to run before that in AIImageCard::apply.
  void setPoints(qint64 points) {
    text_ = gridText("desktop.aiimage.turn.slotFailed", {QString::number(points)});
    setAccessibleName(text_);
    update();
  }
  const QString& text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ui::ColorScheme scheme = ui::currentScheme();
    const QFont font = ui::uiFont(12);
    const double width = std::max(1.0, this->width() - 24.0);
    const QSizeF textSize = wrappedTextSize(text_, font, width, 0);
    // Centres symbol (20), gap (8) and wrapped text as one block: with a height of 200 and text 16
    // high, top is (200 - 44) / 2 = 78 and the text starts at 106.
    const double top = (height() - (20 + 8 + textSize.height())) / 2.0;
    ui::paintSymbol(p, QStringLiteral("exclamationmark.circle"), QRectF((this->width() - 20) / 2.0, top, 20, 20),
                    aikit::tertiaryText(scheme));
    p.setPen(aikit::secondaryText(scheme));
    p.setFont(font);
    p.drawText(QRectF(12, top + 28, width, textSize.height() + 2), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
               text_);
  }

 private:
  QString text_;
};

// The overlay as assistive technologies see it: a button whose default action zooms, with the
// four named actions save, copy, edit as reference and again.
class OverlayAccessible : public QAccessibleWidget {
 public:
  explicit OverlayAccessible(AIImageCardOverlay* overlay) : QAccessibleWidget(overlay, QAccessible::Button) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return card() ? card()->imageLabel() : QString();
    return QAccessibleWidget::text(t);
  }
  QStringList actionNames() const override {
    return {pressAction(), gridText("desktop.aiimage.action.save"), gridText("desktop.aiimage.action.copy"),
            gridText("desktop.aiimage.turn.edit"), gridText("desktop.aiimage.turn.again")};
  }
  // Actions are matched by their localized names, so the keys here must stay the same as those in
  // actionNames. A name that matches none of them does nothing.
  void doAction(const QString& name) override {
    AIImageCard* c = card();
    if (!c) return;
    if (name == pressAction())
      c->zoom();
    else if (name == gridText("desktop.aiimage.action.save"))
      c->save();
    else if (name == gridText("desktop.aiimage.action.copy"))
      c->copy();
    else if (name == gridText("desktop.aiimage.turn.edit"))
      c->editAsReference();
    else if (name == gridText("desktop.aiimage.turn.again"))
      c->again();
  }
  // The toolbar's buttons are not separate elements.
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }

 private:
  // The card creates the overlay as its direct child, so the parent widget is the card. With any
  // other parent the cast gives null, which the callers check.
  AIImageCard* card() const { return qobject_cast<AIImageCard*>(widget()->parentWidget()); }
};

// Qt asks an installed factory about objects of many classes; null for the others leaves them to
// the remaining factories. The name is compared with its namespace, as the meta-object reports it,
// so renaming the class or namespace must be followed here.
QAccessibleInterface* overlayAccessibleFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("kelvane::AIImageCardOverlay") && object && object->isWidgetType())
    if (auto* overlay = qobject_cast<AIImageCardOverlay*>(object)) return new OverlayAccessible(overlay);
  return nullptr;
}

}  // namespace

// ---- shimmer -----------------------------------------------------------------------------------

AIShimmer::AIShimmer(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  AIAnimationDriver::shared().attach(this);
}

// Depends only on the shared clock and this widget's width; no phase of its own is stored, so a
// newly made shimmer joins the sweep wherever the clock stands.
double AIShimmer::bandOffset() const { return aiShimmerOffset(AIAnimationDriver::shared().now(), width()); }

void AIShimmer::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), cardFill());
  if (cardStillMotion()) return;
  p.setRenderHint(QPainter::Antialiasing);
  const double w = width();
  const double h = height();
  // The band is narrower than the card: 240 on a card 300 wide. The gradient runs over the same
  // length, clear at both ends and brightest in the middle, so the band has no hard sides.
  const double band = 0.8 * w;
  const bool dark = ui::currentScheme() == ui::ColorScheme::dark;
  QLinearGradient gradient(0, 0, band, 0);
  QColor light(Qt::white);
  light.setAlphaF(dark ? 0.06F : 0.35F);
  gradient.setColorAt(0, Qt::transparent);
  gradient.setColorAt(0.5, light);
  gradient.setColorAt(1, Qt::transparent);
  // The band sits at the leading edge, moved by the offset and turned 20 degrees about its centre.
  const QRectF frame(bandOffset(), 0, band, h);
  p.translate(frame.center());
  p.rotate(20);
  p.translate(-frame.center());
  // The gradient is defined from 0 to band, so the painter is moved to the frame's left edge
  // instead of offsetting the rectangle; otherwise the light would slide out of the band.
  p.translate(frame.left(), 0);
  // Tall enough that the turned band still covers the card from top to bottom.
  p.fillRect(QRectF(0, -h, band, 3 * h), gradient);
}

// ---- overlay -----------------------------------------------------------------------------------

AIImageCardOverlay::AIImageCardOverlay(QWidget* parent) : QAbstractButton(parent) {
  // The static initializer runs once, on the first overlay, so the factory is in place before an
  // overlay can be asked for its interface and is not installed again by later ones.
  static const bool installed = [] {
    QAccessible::installFactory(overlayAccessibleFactory);
    return true;
  }();
  Q_UNUSED(installed);
  setFocusPolicy(Qt::NoFocus);
}

// The tracker is assigned by the card after construction; until then the overlay counts as not
// hovered.
bool AIImageCardOverlay::hovering() const { return tracker_ && tracker_->hovering(); }

// ---- card --------------------------------------------------------------------------------------

AIImageCard::AIImageCard(AIImageViewModel& model, QString turnKey, AISlotUI slot, std::optional<int> doneIndex,
                         bool running, double radius, QWidget* parent)
    : QWidget(parent),
      model_(model),
      turnKey_(std::move(turnKey)),
      slot_(std::move(slot)),
      doneIndex_(doneIndex),
      running_(running),
      radius_(radius) {
  // Shimmer, preview, thumbnail and failed view are all children of this one widget, so a single
  // opacity effect fades whichever of them is showing.
  content_ = new QWidget(this);
  content_->setAttribute(Qt::WA_TransparentForMouseEvents);
  contentFade_ = new QGraphicsOpacityEffect(content_);
  contentFade_->setOpacity(1);
  // The effect is enabled only during a fade; when disabled, the content is drawn directly instead
  // of through an offscreen pixmap.
  contentFade_->setEnabled(false);
  content_->setGraphicsEffect(contentFade_);
  contentAnimation_.setDuration(900);
  contentAnimation_.setEasingCurve(cubic(QPointF(0.16, 1), QPointF(0.3, 1)));
  contentAnimation_.setStartValue(0.0);
  contentAnimation_.setEndValue(1.0);
  connect(&contentAnimation_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& v) { contentFade_->setOpacity(v.toDouble()); });
  connect(&contentAnimation_, &QAbstractAnimation::finished, this, [this] { contentFade_->setEnabled(false); });

  glow_ = new ui::EdgeAuraGlow(radius_, &ui::ThemeWatcher::shared(), this);
  glowFade_ = new QGraphicsOpacityEffect(glow_);
  glowFade_->setOpacity(0);
  glow_->setGraphicsEffect(glowFade_);
  glow_->hide();
  glowAnimation_.setDuration(500);
  glowAnimation_.setEasingCurve(cubic(QPointF(0.16, 1), QPointF(0.3, 1)));
  connect(&glowAnimation_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& v) { glowFade_->setOpacity(v.toDouble()); });
  // The same animation serves fades in and out, so the target decides whether to hide. A fade
  // stopped halfway does not emit finished, so a glow that is coming back is not hidden by the
  // fade it replaced.
  connect(&glowAnimation_, &QAbstractAnimation::finished, this, [this] {
    if (glowTarget_ == 0.0) glow_->hide();
  });

  overlay_ = new AIImageCardOverlay(this);
  overlay_->tracker_ = new ui::HoverTracker(overlay_, ui::KVHoverKind::clickable, radius_, false,
                                            [this](bool hovering) { setHovering(hovering); });
  connect(overlay_, &QAbstractButton::clicked, this, [this] { zoom(); });
  // As a child of the overlay the toolbar disappears with it whenever the card has no delivered
  // image.
  toolbar_ = new QWidget(overlay_);
  auto* row = new QHBoxLayout(toolbar_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  saveButton_ = new AIOnImageButton(
      {QStringLiteral("arrow.down.to.line"), gridText("desktop.aiimage.action.save"), [this] { save(); }}, toolbar_);
  copyButton_ = new AIOnImageButton(
      {QStringLiteral("doc.on.doc"), gridText("desktop.aiimage.action.copy"), [this] { copy(); }}, toolbar_);
  editButton_ = new AIOnImageButton(
      {QStringLiteral("pencil"), gridText("desktop.aiimage.action.editHelp"), [this] { editAsReference(); }}, toolbar_);
  menuButton_ = new AIOnImageMenu([this](QMenu& menu) { fillMenu(menu); }, toolbar_);
  for (QWidget* w : std::initializer_list<QWidget*>{saveButton_, copyButton_, editButton_, menuButton_})
    row->addWidget(w);
  toolbar_->resize(toolbar_->sizeHint());
  toolbarFade_ = new QGraphicsOpacityEffect(toolbar_);
  toolbarFade_->setOpacity(0);
  toolbar_->setGraphicsEffect(toolbarFade_);
  toolbarAnimation_.setDuration(140);
  toolbarAnimation_.setEasingCurve(QEasingCurve::OutCubic);
  // One value drives both opacity and position: place() reads toolbarShown_ for the vertical
  // offset, so it must be stored before that call.
  connect(&toolbarAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    toolbarShown_ = v.toDouble();
    toolbarFade_->setOpacity(toolbarShown_);
    place();
  });

  frame_ = new CardFrame(radius_, this);
  setAttribute(Qt::WA_Hover);
  // Comes last because apply() and place() use the glow, overlay, toolbar and frame without null
  // checks. The card is not visible yet, so the content fade is skipped and a new card shows its
  // content at once.
  apply(true);
}

void AIImageCard::setSlot(AISlotUI slot, std::optional<int> doneIndex, bool running) {
  // Compared before slot_ is overwritten. Only a different card state counts: a new preview
  // address or a change of running updates the layers without replaying the content fade.
  const bool cardChanged = slot.card != slot_.card;
  slot_ = std::move(slot);
  doneIndex_ = doneIndex;
  running_ = running;
  apply(cardChanged);
}

// Brings the layers in line with slot_. It can run again with an unchanged slot, because each part
// compares with what is already there before it deletes a view or restarts an animation.
void AIImageCard::apply(bool cardChanged) {
  const bool drawing = slot_.card == AISlotUI::Card::drawing;
  const bool done = slot_.card == AISlotUI::Card::done;
  const bool failed = slot_.card == AISlotUI::Card::failed;

  // Drawing: the shimmer until the first partial preview, then each preview in a view of its own.
  if (drawing && !shimmer_) shimmer_ = new AIShimmer(content_);
  if (shimmer_) shimmer_->setVisible(drawing && !slot_.partialURL);
  const std::optional<QString> partialUrl = drawing ? slot_.partialURL : std::nullopt;
  // Outside the drawing state the wanted address is none, so leaving it also removes the last
  // preview. While drawing, a changed address deletes the old view and makes a new one.
  if (partialUrl != partialUrl_) {
    partialUrl_ = partialUrl;
    delete partial_;
    partial_ = nullptr;
    if (partialUrl) {
      partial_ = new AIAsyncImage({*partialUrl, std::nullopt, AIContentMode::fill, true, false}, content_);
      partial_->setAttribute(Qt::WA_TransparentForMouseEvents);
      // A child added to a parent that is already visible stays hidden until it is shown
      // explicitly.
      partial_->show();
    }
  }

  // Done: the thumbnail, else the full image.
  std::optional<QString> deliveredUrl;
  if (done && slot_.image) deliveredUrl = slot_.image->thumbUrl ? slot_.image->thumbUrl : slot_.image->url;
  // A done slot without an image is not delivered: it gets no thumbnail, no overlay and an empty
  // accessible name, and only the card's fill and frame remain.
  const bool delivered = done && slot_.image.has_value();
  if (delivered && !delivered_) {
    delivered_ = new AIAsyncImage({deliveredUrl, std::nullopt, AIContentMode::fill, true, true}, content_);
    delivered_->setAttribute(Qt::WA_TransparentForMouseEvents);
    delivered_->show();
    deliveredUrl_ = deliveredUrl;
  } else if (delivered && deliveredUrl != deliveredUrl_) {
    deliveredUrl_ = deliveredUrl;
    // Unlike the previews, the delivered view is kept when its address changes, for instance when
    // a thumbnail address arrives after the full one.
    delivered_->setUrl(deliveredUrl);
  } else if (!delivered && delivered_) {
    delete delivered_;
    delivered_ = nullptr;
    deliveredUrl_.reset();
  }

  if (failed && !failed_) failed_ = new FailedSlotView(content_);
  if (failed_) {
    failed_->setVisible(failed);
    // The member is a plain QWidget pointer because FailedSlotView is local to this source file.
    // The cast holds as long as nothing else is ever stored in failed_.
    if (failed) static_cast<FailedSlotView*>(failed_)->setPoints(slot_.refundedPoints);
  }

  // The glow enters and leaves through its opacity, also under reduced motion.
  const double target = drawing ? (running_ ? 1.0 : 0.85) : 0.0;
  // glowTarget_ starts at -1, which no state asks for, so the first call always sets a target.
  // Later calls with the same target leave a running fade alone.
  if (target != glowTarget_) {
    glowTarget_ = target;
    if (drawing) glow_->show();
    glowAnimation_.stop();
    // Starting from the present opacity avoids a jump when the target changes mid-fade, such as
    // from 1 to 0.85 when the stream drops and on to 0 when the slot is done.
    glowAnimation_.setStartValue(glowFade_->opacity());
    glowAnimation_.setEndValue(target);
    glowAnimation_.start();
  }

  overlay_->setVisible(delivered);
  // Sends the toolbar back to its hidden position, so it does not stand open when the overlay is
  // next shown.
  if (!delivered) setHovering(false);
  overlay_->setAccessibleName(delivered ? imageLabel() : QString());
  if (drawing)
    setAccessibleName(gridText("desktop.aiimage.a11y.drawing"));
  else if (delivered)
    setAccessibleName(imageLabel());
  else if (failed)
    setAccessibleName(static_cast<FailedSlotView*>(failed_)->text());
  else
    setAccessibleName(QString());

  // A change of the slot's state brings the new content in.
  if (cardChanged && isVisible() && !cardStillMotion()) {
    contentAnimation_.stop();
    // The effect is switched on and set to 0 before the animation starts, so the new content does
    // not flash at full strength first.
    contentFade_->setEnabled(true);
    contentFade_->setOpacity(0);
    contentAnimation_.start();
  }
  // Layers created above have no geometry yet, and no resize event will come if the card keeps its
  // size.
  place();
  update();
}

QString AIImageCard::imageLabel() const {
  // Positions count from 0 and the label from 1, so the second delivered image reads 2. Without a
  // position the label falls back to 1.
  return gridText("desktop.aiimage.a11y.image", {QString::number(doneIndex_.value_or(0) + 1)});
}

double AIImageCard::glowOpacity() const { return glowFade_->opacity(); }
double AIImageCard::toolbarOpacity() const { return toolbarFade_->opacity(); }

void AIImageCard::setHovering(bool hovering) {
  const double target = hovering ? 1.0 : 0.0;
  // Returns when the toolbar is already moving to the target or has reached it; otherwise every
  // apply() on an undelivered card would restart the animation. Before the first run the end value
  // is invalid, so that call goes through.
  if (toolbarAnimation_.endValue().isValid() && toolbarAnimation_.endValue().toDouble() == target &&
      (toolbarAnimation_.state() == QAbstractAnimation::Running || toolbarShown_ == target))
    return;
  toolbarAnimation_.stop();
  // Leaving during the fade in turns back from the value reached, say from 0.4 to 0, rather than
  // from 1.
  toolbarAnimation_.setStartValue(toolbarShown_);
  toolbarAnimation_.setEndValue(target);
  toolbarAnimation_.start();
}

void AIImageCard::place() {
  const QRect all = rect();
  content_->setGeometry(all);
  for (QWidget* layer : std::initializer_list<QWidget*>{shimmer_, partial_, delivered_, failed_})
    if (layer) layer->setGeometry(all);
  glow_->setGeometry(all);
  overlay_->setGeometry(all);
  // Sized first, because the position is measured from the right edge: a toolbar 100 wide on a
  // card 400 wide lands at x 292. Its y runs from 4 when hidden to 8 when fully shown.
  toolbar_->resize(toolbar_->sizeHint());
  // Top-trailing, 8 points in; 4 points higher while hidden.
  toolbar_->move(width() - 8 - toolbar_->width(), static_cast<int>(std::lround(8 - 4 * (1 - toolbarShown_))));
  frame_->setGeometry(all);
  // The order of the three calls sets the stack. The overlay must end above the glow to receive
  // the pointer, and the frame goes on top because it lets mouse events through.
  glow_->raise();
  overlay_->raise();
  frame_->raise();
}

void AIImageCard::resizeEvent(QResizeEvent*) {
  // The card's children are clipped to its rounded shape; the hairline over it smooths the edge.
  setMask(QRegion(cardShape(QRectF(rect()), radius_).toFillPolygon().toPolygon()));
  place();
}

void AIImageCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillPath(cardShape(QRectF(rect()), radius_), cardFill());
}

void AIImageCard::zoom() {
  if (!doneIndex_) return;
  const AILightboxState lightbox{turnKey_, *doneIndex_, false};
  // Closing the wallet panel and opening the lightbox go into one publish, so the two changes are
  // made together. The lightbox finds the image by turn key and position among the done slots.
  model_.publish([&](AIImageViewModel::Published& state) {
    state.walletPanelOpen = false;
    state.lightbox = lightbox;
  });
}

void AIImageCard::save() {
  if (slot_.image) presentSave(model_, *slot_.image);
}

void AIImageCard::copy() {
  // The flow is not awaited and may still run later, so it gets a QPointer, which turns null if
  // the model is destroyed, rather than a plain reference.
  if (slot_.image) startCardFlow(copyImage(QPointer(&model_), *slot_.image));
}

void AIImageCard::editAsReference() {
  // The namespace must be spelled out: inside the class the bare name finds this member and hides
  // the free function. The same holds for again().
  if (slot_.image) kelvane::editAsReference(model_, *slot_.image);
}

void AIImageCard::again() {
  if (slot_.image) startCardFlow(kelvane::again(QPointer(&model_), turnKey_, *slot_.image));
}

void AIImageCard::report() {
  if (!slot_.image) return;
  const QString imageId = slot_.image->imageId;
  model_.publish([&](AIImageViewModel::Published& state) { state.modal = AIModal{AIModal::Report{imageId}}; });
}

void AIImageCard::fillMenu(QMenu& menu) {
  // The grid deletes a card as soon as its slot leaves the state, which can happen while a menu is
  // open; each entry then finds a null pointer and does nothing.
  QPointer<AIImageCard> self(this);
  menu.addAction(gridText("desktop.aiimage.action.zoom"), [self] {
    if (self) self->zoom();
  });
  menu.addAction(gridText("desktop.aiimage.turn.again"), [self] {
    if (self) self->again();
  });
  const std::optional<AIConfig>& config = model_.gate().config();
  // A missing config and a missing flag both count as reports being disabled.
  if (config && config->reportEnabled.value_or(false)) {
    menu.addSeparator();
    menu.addAction(gridText("desktop.aiimage.report.title"), [self] {
      if (self) self->report();
    });
  }
}

// ---- grid --------------------------------------------------------------------------------------

double AIImageGrid::slotAspectRatio(const AITurnUIState& state) {
  if (state.plan) {
    const AIPlanUI& plan = *state.plan;
    // Both sides must be present and positive: 1024 by 1536 gives about 0.67, while a width of 0
    // falls through to the ratio word.
    if (plan.width && plan.height && *plan.width > 0 && *plan.height > 0)
      return static_cast<double>(*plan.width) / static_cast<double>(*plan.height);
    if (const std::optional<AIRatio> ratio = aijson::parseWord<AIRatio>(plan.ratio)) {
      switch (*ratio) {
        case AIRatio::square: return 1;
        case AIRatio::portrait: return 2.0 / 3.0;
        case AIRatio::landscape: return 1.5;
        // Leaves only the switch, so an automatic ratio goes on to the size of the first image, as
        // does a word that cannot be parsed.
        case AIRatio::autoRatio: break;
      }
    }
  }
  // Only the first slot is consulted. While it has no image the result is 1, even if a later slot
  // already has one.
  if (!state.imageSlots.empty() && state.imageSlots.front().image) {
    const AIImageInfo& image = *state.imageSlots.front().image;
    if (image.width > 0 && image.height > 0)
      return static_cast<double>(image.width) / static_cast<double>(image.height);
  }
  return 1;
}

// At least 1 even for an empty turn, since cardRects divides by it.
int AIImageGrid::columns(std::size_t count) { return count <= 1 ? 1 : 2; }

double AIImageGrid::maxWidth(std::size_t count, double ratio) {
  if (count <= 1) return ratio < 1 ? 300 : 400;
  return count == 2 ? 520 : 460;
}

// Counts done slots only, in state order: with slots 0 done, 1 failed and 2 done, slot 2 gets
// position 1 and slot 1 gets none. A slot's position can therefore shift when an earlier one
// finishes, which is why apply() passes it again each time.
std::optional<int> AIImageGrid::doneIndex(const AITurnUIState& state, qint64 slotIndex) {
  int position = 0;
  for (const AISlotUI& slot : state.imageSlots) {
    if (slot.card != AISlotUI::Card::done) continue;
    if (slot.index == slotIndex) return position;
    ++position;
  }
  return std::nullopt;
}

bool AIImageGrid::running(const AITurnUIState& state) {
  return state.phase == AITurnPhase::drawing && !state.reconnecting;
}

// Three square cards at width 400 make two columns: each is (400 - 8) / 2 = 196 wide and high,
// placed at (0, 0), (204, 0) and (0, 204). A width beyond maxWidth is cut to it, and a negative
// one gives empty cards.
std::vector<QRectF> AIImageGrid::cardRects(std::size_t count, double ratio, double width) {
  std::vector<QRectF> rects;
  // Written as a negation so that NaN, for which every comparison is false, is replaced too, along
  // with zero, negative and infinite ratios.
  if (!(ratio > 0) || !std::isfinite(ratio)) ratio = 1;
  const int cols = columns(count);
  const double total = std::max(0.0, std::min(width, maxWidth(count, ratio)));
  const double column = std::max(0.0, (total - kSpacing * (cols - 1)) / cols);
  const double height = column / ratio;
  for (std::size_t i = 0; i < count; ++i) {
    const double row = static_cast<double>(i / static_cast<std::size_t>(cols));
    const double col = static_cast<double>(i % static_cast<std::size_t>(cols));
    rects.emplace_back(col * (column + kSpacing), row * (height + kSpacing), column, height);
  }
  return rects;
}

AIImageGrid::AIImageGrid(AIImageViewModel& model, QString turnKey, AITurnUIState state, QWidget* parent)
    : QWidget(parent), model_(model), turnKey_(std::move(turnKey)), state_(std::move(state)) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  apply();
}

void AIImageGrid::setState(AITurnUIState state) {
  state_ = std::move(state);
  apply();
}

AIImageCard* AIImageGrid::card(qint64 slotIndex) const {
  const auto found = cards_.find(slotIndex);
  return found == cards_.end() ? nullptr : found->second;
}

void AIImageGrid::apply() {
  if (isVectorTurn(model_, turnKey_)) {
    for (auto& [index, card] : cards_) delete card;
    cards_.clear();
    if (!vector_) {
      vector_ = new AIVectorTurnBlock(model_, turnKey_, state_, this);
      vector_->show();
    } else {
      vector_->setState(state_);
    }
  } else {
    const bool runs = running(state_);
    // Cards still in use move from cards_ to kept, so what is left in cards_ afterwards has lost
    // its slot. Going from slots 0, 1, 2 to 0, 2, 3 updates 0 and 2, makes 3 and deletes 1.
    std::map<qint64, AIImageCard*> kept;
    for (const AISlotUI& slot : state_.imageSlots) {
      const std::optional<int> position = doneIndex(state_, slot.index);
      if (AIImageCard* existing = card(slot.index)) {
        existing->setSlot(slot, position, runs);
        kept[slot.index] = existing;
        cards_.erase(slot.index);
      } else {
        auto* made = new AIImageCard(model_, turnKey_, slot, position, runs, AIImageCard::kRadius, this);
        made->show();
        kept[slot.index] = made;
      }
    }
    for (auto& [index, card] : cards_) delete card;
    cards_ = std::move(kept);
  }
  // The number of slots or the ratio may have changed the height, so the surrounding layout is
  // told. place() is still called directly, because an unchanged size brings no resize event.
  updateGeometry();
  place();
}

int AIImageGrid::heightForWidth(int width) const {
  if (vector_) return vector_->hasHeightForWidth() ? vector_->heightForWidth(width) : vector_->sizeHint().height();
  const std::vector<QRectF> rects = cardRects(state_.imageSlots.size(), slotAspectRatio(state_), width);
  if (rects.empty()) return 0;
  // The last card lies in the lowest row and all cards are equally high, so its bottom edge is the
  // grid's. Rounding up keeps a fractional last row inside the widget.
  return static_cast<int>(std::ceil(rects.back().bottom()));
}

QSize AIImageGrid::sizeHint() const {
  if (vector_) return vector_->sizeHint();
  // Asks for the widest layout and the height that goes with it: two cards at ratio 1.5 give 520
  // wide, columns of 256 and a height of 170.67, rounded up to 171.
  const double width = maxWidth(state_.imageSlots.size(), slotAspectRatio(state_));
  return QSize(static_cast<int>(width), heightForWidth(static_cast<int>(width)));
}

// Lets a layout squeeze the grid below its hint; the cards then shrink with the width.
QSize AIImageGrid::minimumSizeHint() const { return QSize(0, 0); }

void AIImageGrid::resizeEvent(QResizeEvent*) { place(); }

void AIImageGrid::place() {
  if (vector_) {
    vector_->setGeometry(0, 0, width(), height());
    return;
  }
  const std::vector<QRectF> rects = cardRects(state_.imageSlots.size(), slotAspectRatio(state_), width());
  std::size_t i = 0;
  for (const AISlotUI& slot : state_.imageSlots) {
    // Rectangles follow the order of the slots while cards are looked up by slot index, so the
    // counter advances even when a card is not found. toAlignedRect grows a fractional rectangle
    // outwards to whole pixels.
    if (AIImageCard* c = card(slot.index); c && i < rects.size()) c->setGeometry(rects[i].toAlignedRect());
    ++i;
  }
}

}  // namespace kelvane
