/*
 * Shows one vectorise turn either as a working card with a caption or as a finished result with
 * its actions. AIVectorTurnBlock::apply chooses between the two for each new state, deletes the
 * one that no longer applies and hands the slot to the other. The working card stacks a grey
 * source, a blurred partial, a glow and a fidelity capsule, and loads its pictures in coroutines.
 * The result block builds its details from the formats already cached, prefetches the files once
 * it is shown, then builds the details again. After waiting, both kinds of coroutine check that
 * their widget still exists and still wants that picture.
 */
#include "ai_vector_turn_block.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

#include "ai_controls.h"
#include "ai_delivered_image.h"
#include "ai_image_loader.h"
#include "ai_image_view_model.h"
#include "ai_kit_paint.h"
#include "ai_turn_display.h"
#include "ai_vector_controller.h"
#include "ai_vector_copy.h"
#include "ai_vector_flow.h"
#include "ai_vector_pasteboard.h"
#include "ai_vector_progress_rules.h"
#include "ai_vector_result_card.h"
#include "ai_vector_result_details.h"
#include "ai_vector_view_paint.h"
#include "ai_wrapped_text.h"
#include "blur.h"
#include "edge_aura_glow.h"
#include "l10n.h"
#include "symbols.h"
#include "text.h"
#include "theme.h"

namespace kelvane {

using aikit::hexIn;

namespace {

QString blockText(const QString& key, const QStringList& arguments = {}) {
  return l10n::localizedString(key, arguments);
}
QString blockText(const char* key, const QStringList& arguments = {}) {
  return l10n::localizedString(QString::fromLatin1(key), arguments);
}
QColor captionInk() { return hexIn(ui::currentScheme(), "#7C8AA0", "#7E8BA0"); }

bool stillMotion() { return ui::ThemeWatcher::shared().reduceMotion(); }

// An image fitted into `box`, centred.
QRectF fitted(QSizeF image, const QRectF& box) {
  // An empty image gives an empty rect. Otherwise the image is scaled up or down until one side
  // meets the box: 200 x 100 in a box of 100 x 100 becomes 100 x 50, with 25 free above and below.
  if (image.isEmpty()) return {};
  QSizeF size = image.scaled(box.size(), Qt::KeepAspectRatio);
  return QRectF(box.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

}  // namespace

// ---- spring capsules ----------------------------------------------------------------------------

AIVectorFidelityCapsule::AIVectorFidelityCapsule(qint64 value, QWidget* parent)
    : AISpringCapsule(0.9, 220, QPointF(0.16, 1), QPointF(0.3, 1), parent), value_(value), shownValue_(value) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setToolTip(blockText("desktop.aiimage.vector.card.fidelityHelp"));
  counting_.setDuration(600);
  counting_.setEasingCurve(vectorViewCurve(QPointF(0.33, 1), QPointF(0.68, 1)));
  connect(&counting_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    shownValue_ = std::llround(v.toDouble());
    update();
  });
  // value_ already equals this value, so the call does not count; it sets the accessible name and
  // the size.
  setValue(value);
}

void AIVectorFidelityCapsule::setValue(qint64 value) {
  // Decided before value_ is overwritten. A hidden capsule, or one under reduced motion, takes the
  // new number at once.
  const bool count = value != value_ && isVisible() && !stillMotion();
  value_ = value;
  counting_.stop();
  if (count) {
    // Starts from the number on show, not from the previous target. If a count from 80 to 90 is
    // interrupted at 84 by 95, it goes on from 84 to 95 without a jump.
    counting_.setStartValue(static_cast<double>(shownValue_));
    counting_.setEndValue(static_cast<double>(value));
    counting_.start();
  } else {
    shownValue_ = value;
  }
  setAccessibleName(textOf(value_));
  // Sized for the value it counts to.
  resize(sizeHint());
  update();
}

QString AIVectorFidelityCapsule::textOf(qint64 value) {
  return AIVectorText{QStringLiteral("desktop.aiimage.vector.card.fidelity"), {value}}.resolved();
}

QString AIVectorFidelityCapsule::text() const { return textOf(shownValue_); }

// Measures value_ and not the running number, so the capsule keeps one width during a count: from
// 99 to 100 it has room for three digits from the start. The 22 is the padding of both sides
// together.
QSize AIVectorFidelityCapsule::sizeHint() const {
  return QSize(static_cast<int>(std::ceil(ui::textWidth(textOf(value_), ui::uiFont(12, QFont::DemiBold, true)) + 22)),
               26);
}

void AIVectorFidelityCapsule::paintContent(QPainter& p, const QRectF& r) {
  p.setPen(Qt::NoPen);
  p.setBrush(aikit::hexAt("#0C121E", 0.55));
  p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  p.setPen(Qt::white);
  p.setFont(ui::uiFont(12, QFont::DemiBold, true));
  p.drawText(r, Qt::AlignCenter, text());
}

// ---- working card ------------------------------------------------------------------------------

struct AIVectorWorkingCardLoads {
  // Loads `url` for the source (grey) or the partial (blurred on white) layer of the card; a newer
  // address or a card gone drops the result.
  static QCoro::Task<> load(QPointer<AIVectorWorkingCard> card, QString url, bool partial) {
    // The flag is copied before the wait because the coroutine can outlive the card. The address
    // is a by-value parameter for the same reason: it lives in the coroutine's own frame.
    const std::shared_ptr<bool> alive = card->alive_;
    std::optional<QImage> image =
        co_await AIImageLoader::shared().load(url, AIAsyncImage::defaultSource(), AILocalFiles::refused);
    if (!*alive || !card) co_return;
    // A reset address differs from any string, so a picture that arrives after the drawing has
    // ended, or after a local thumbnail took over, is dropped here too.
    if (partial ? card->partialUrl_ != url : card->sourceUrl_ != url) co_return;
    // A failed load leaves the layer as it is; an earlier partial stays on show.
    if (!image) co_return;
    if (partial) {
      // A newer partial comes in over the one shown, which goes out in the same 0.6 s; under
      // reduced motion it takes its place at once.
      card->partialAnimation_.stop();
      card->leaving_ = QImage();
      if (!stillMotion() && !card->partial_.isNull()) {
        card->leaving_ = card->partial_;
        // Has to be read before partialFade_ goes back to 0. A partial that had faded in to just
        // 0.4 starts leaving from 0.4 instead of flashing up to full strength first.
        card->leavingFrom_ = card->partialFade_;
      }
      card->partial_ = blurredPartial(*image);
      if (stillMotion()) {
        card->partialFade_ = 1;
      } else {
        card->partialFade_ = 0;
        card->partialAnimation_.start();
      }
    } else {
      card->source_ = image->convertToFormat(QImage::Format_Grayscale8);
    }
    card->update();
    emit card->layersChanged();
  }

  // Painted on white first, so that transparent parts of the partial cover the grey source below
  // it. The inner scope ends the painter before the blur works on the same image.
  static QImage blurredPartial(const QImage& image) {
    QImage layer(image.size(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::white);
    {
      QPainter p(&layer);
      p.drawImage(0, 0, image);
    }
    // Radius 2 points on the card, in the picture's own pixels.
    ui::gaussianBlur(layer, 2.0);
    return layer;
  }
};

AIVectorWorkingCard::AIVectorWorkingCard(AIImageViewModel& model, QString turnKey, AISlotUI slot, bool running,
                                         double radius, QWidget* parent)
    : QWidget(parent),
      model_(model),
      turnKey_(std::move(turnKey)),
      slot_(std::move(slot)),
      running_(running),
      radius_(radius) {
  // The glow starts at opacity 0 and is driven through its effect. apply() at the end of the
  // constructor sets the first target, so the glow, its effect and the capsule have to exist by
  // then.
  glow_ = new ui::EdgeAuraGlow(radius_, &ui::ThemeWatcher::shared(), this);
  glowFade_ = new QGraphicsOpacityEffect(glow_);
  glowFade_->setOpacity(0);
  glow_->setGraphicsEffect(glowFade_);
  glowAnimation_.setDuration(500);
  glowAnimation_.setEasingCurve(vectorViewCurve(QPointF(0.16, 1), QPointF(0.3, 1)));
  connect(&glowAnimation_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& v) { glowFade_->setOpacity(v.toDouble()); });
  // Leaving: the glow is taken away once it has faded out.
  connect(&glowAnimation_, &QAbstractAnimation::finished, this, [this] {
    // The exact comparison holds because an animation that leaves ends on the value 0.0 itself.
    // One that ends at 0.85 or 1 keeps the glow shown.
    if (glowFade_->opacity() == 0.0) glow_->hide();
  });
  capsule_ = new AIVectorFidelityCapsule(0, this);
  partialAnimation_.setDuration(600);
  partialAnimation_.setEasingCurve(vectorViewCurve(QPointF(0.16, 1), QPointF(0.3, 1)));
  partialAnimation_.setStartValue(0.0);
  partialAnimation_.setEndValue(1.0);
  connect(&partialAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    partialFade_ = v.toDouble();
    update();
  });
  // The partial that was going out is released once the new one has fully come in. stop() does not
  // lead here, so code that stops the animation clears leaving_ itself.
  connect(&partialAnimation_, &QAbstractAnimation::finished, this, [this] {
    leaving_ = QImage();
    update();
  });
  setAccessibleName(blockText("desktop.aiimage.a11y.drawing"));
  apply();
}

void AIVectorWorkingCard::setSlot(AISlotUI slot, bool running) {
  slot_ = std::move(slot);
  running_ = running;
  apply();
}

void AIVectorWorkingCard::apply() {
  // The source: the first reference of the user's side of the turn.
  std::optional<QString> sourceUrl;
  QImage local;
  if (const std::optional<AIUserEcho> echo = userEcho(model_, turnKey_); echo && !echo->refs.empty()) {
    const AIEchoRef& first = echo->refs.front();
    // An expired reference gives no address to load, but its local thumbnail is still used if
    // there is one.
    if (!first.expired) sourceUrl = first.thumbURL;
    local = first.thumbnail;
  }
  if (!local.isNull()) {
    source_ = local.convertToFormat(QImage::Format_Grayscale8);
    // Without an address, a load still under way fails its check on return and cannot replace the
    // local thumbnail.
    sourceUrl_.reset();
  } else if (sourceUrl != sourceUrl_) {
    sourceUrl_ = sourceUrl;
    // The old source goes at once, since it belongs to another address. A partial is treated
    // differently: it stays until its successor has loaded, so the preview does not blink between
    // rounds.
    source_ = QImage();
    if (sourceUrl) {
      QCoro::Task<> task = AIVectorWorkingCardLoads::load(QPointer(this), *sourceUrl, false);
      Q_UNUSED(task);
    }
  }
  const bool drawing = slot_.card == AISlotUI::Card::drawing;
  const std::optional<QString> partialUrl = drawing ? slot_.partialURL : std::nullopt;
  if (partialUrl != partialUrl_) {
    partialUrl_ = partialUrl;
    if (!partialUrl) {
      // No longer drawing: the preview goes at once.
      partialAnimation_.stop();
      partial_ = QImage();
      leaving_ = QImage();
      partialFade_ = 1;
    }
    if (partialUrl) {
      QCoro::Task<> task = AIVectorWorkingCardLoads::load(QPointer(this), *partialUrl, true);
      Q_UNUSED(task);
    }
  }
  // The glow enters and leaves through its opacity, also under reduced motion.
  const double glowTarget = drawing ? (running_ ? 1.0 : 0.85) : 0.0;
  // An end value that was never set converts to 0, which would look like an unchanged target on a
  // card that starts without drawing. The isNull test makes the animation run from 0 to 0 there,
  // and its finish hides the glow.
  if (glowAnimation_.endValue().toDouble() != glowTarget || glowAnimation_.endValue().isNull()) {
    if (drawing) glow_->show();
    glowAnimation_.stop();
    // Starts from the opacity reached so far: a glow that has faded to 0.6 when drawing resumes
    // rises from 0.6, without a jump.
    glowAnimation_.setStartValue(glowFade_->opacity());
    glowAnimation_.setEndValue(glowTarget);
    glowAnimation_.start();
  }
  // Made visible before the value is set, because setValue counts only on a visible capsule. On a
  // card already on screen, a first value of 85 therefore counts up from the initial 0, unless
  // motion is reduced.
  capsule_->setVisible(drawing && slot_.vectorBestFidelity.has_value());
  if (slot_.vectorBestFidelity) capsule_->setValue(*slot_.vectorBestFidelity);
  // Comes after setValue, which may have changed the capsule's width, so that the capsule is
  // centred again.
  place();
  update();
}

double AIVectorWorkingCard::glowOpacity() const { return glowFade_->opacity(); }

void AIVectorWorkingCard::place() {
  glow_->setGeometry(rect());
  capsule_->resize(capsule_->sizeHint());
  capsule_->move((width() - capsule_->width()) / 2, height() - 12 - capsule_->height());
  glow_->raise();
  // Raised last, to keep the capsule above the glow that covers the whole card.
  capsule_->raise();
}

void AIVectorWorkingCard::resizeEvent(QResizeEvent*) { place(); }

void AIVectorWorkingCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const ui::ColorScheme scheme = ui::currentScheme();
  const QPainterPath shape = vectorViewPath(QRectF(rect()), radius_);
  p.fillPath(shape, hexIn(scheme, "#EFF3F9", "#212C3A"));
  p.save();
  // Source and partial are clipped to the rounded shape. The restore() below ends the clip and the
  // layers' opacity together, so the failure symbol and the outline are drawn at full strength.
  p.setClipPath(shape);
  if (!source_.isNull()) {
    p.setOpacity(0.28);
    p.drawImage(fitted(source_.size(), QRectF(rect())), source_);
  }
  if (showsPartial()) {
    if (!leaving_.isNull()) {
      p.setOpacity(0.92 * leavingPartialOpacity());
      p.drawImage(fitted(leaving_.size(), QRectF(rect())), leaving_);
    }
    p.setOpacity(0.92 * partialFade_);
    p.drawImage(fitted(partial_.size(), QRectF(rect())), partial_);
  }
  p.restore();
  if (showsFailure()) {
    ui::paintSymbol(p, QStringLiteral("exclamationmark.circle"),
                    QRectF(width() / 2.0 - 10, height() / 2.0 - 10, 20, 20), captionInk());
  }
  const QColor stroke = scheme == ui::ColorScheme::dark ? aikit::whiteAt(0.94, 0.1) : ui::cachedHexColor("#E9EEF5");
  p.setPen(QPen(stroke, 1));
  // The path is inset by half the pen's width and its radius is reduced to match, so the 1-point
  // line falls inside the card and follows its corners.
  p.setBrush(Qt::NoBrush);
  p.drawPath(vectorViewPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_ - 0.5));
}

// ---- caption -----------------------------------------------------------------------------------

AIVectorCaption::AIVectorCaption(AIImageViewModel& model, AISlotUI slot, QWidget* parent)
    : QWidget(parent), model_(model), slot_(std::move(slot)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  text_ = new AIWrappedText(QString(), ui::uiFont(12), [] { return captionInk(); });
  layout->addWidget(text_);
  timer_.setInterval(1000);
  connect(&timer_, &QTimer::timeout, this, &AIVectorCaption::tick);
  tick();
}

void AIVectorCaption::setSlot(AISlotUI slot) {
  slot_ = std::move(slot);
  tick();
}

// The key depends on the time as well as on the slot, so the caption can change with no new state
// arriving; that is what the one-second timer is for. Without a key the text is hidden and takes
// no room.
void AIVectorCaption::tick() {
  key_ = vectorCaptionKey(slot_, model_.clock().now());
  text_->setText(key_ ? blockText(*key_) : QString());
  text_->setVisible(key_.has_value());
}

void AIVectorCaption::showEvent(QShowEvent*) {
  // The timer rests while the caption is hidden, so the text is brought up to date at once instead
  // of a second later.
  tick();
  timer_.start();
}

void AIVectorCaption::hideEvent(QHideEvent*) { timer_.stop(); }

// ---- settle badge ------------------------------------------------------------------------------

AIVectorSettleBadge::AIVectorSettleBadge(QString title, QWidget* parent)
    : AISpringCapsule(0.4, 600, QPointF(0.34, 1.56), QPointF(0.64, 1), parent), title_(std::move(title)) {
  setAccessibleName(title_);
  setFixedSize(sizeHint());
}

// 9 of padding, a symbol of 10 and a gap of 5 put the text at 24, and 9 more follow it.
// paintContent uses the same sums: 24 as the text's left, 33 as the width that is not text.
QSize AIVectorSettleBadge::sizeHint() const {
  return QSize(static_cast<int>(std::ceil(9 + 10 + 5 + ui::textWidth(title_, ui::uiFont(12, QFont::DemiBold)) + 9)),
               24);
}

void AIVectorSettleBadge::paintContent(QPainter& p, const QRectF& r) {
  const ui::ColorScheme scheme = ui::currentScheme();
  p.setPen(Qt::NoPen);
  p.setBrush(hexIn(scheme, "#EFF3F9", "#212C3A"));
  p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  const QColor ink = hexIn(scheme, "#5B6B82", "#A6B2C4");
  ui::paintSymbol(p, QStringLiteral("sparkle"), QRectF(9, (height() - 10) / 2.0, 10, 10), ink);
  p.setPen(ink);
  p.setFont(ui::uiFont(12, QFont::DemiBold));
  p.drawText(QRectF(24, 0, width() - 33, height()), Qt::AlignVCenter | Qt::AlignLeft, title_);
}

// ---- result block ------------------------------------------------------------------------------

struct AIVectorResultBlockTask {
  // Works in two passes: the formats already in the cache are shown at once, and after the
  // prefetch the cache is read again. The first pass runs before the first wait, while the
  // caller's block is sure to exist.
  static QCoro::Task<> run(QPointer<AIVectorResultBlock> block, QPointer<AIImageViewModel> model, AIImageInfo image) {
    const std::shared_ptr<bool> alive = block->alive_;
    block->cached_ = cachedVectorFormats(image, model->store().cache());
    block->rebuildDetails();
    emit block->cachedChanged();
    QCoro::Task<> prefetch = prefetchVectorFiles(model, image);
    co_await std::move(prefetch);
    // The block may have gone or moved on to another image during the prefetch. A result for an
    // older image must not fill cached_, which would then describe the wrong files.
    if (!*alive || !block || !model || block->taskId_ != image.imageId) co_return;
    block->cached_ = cachedVectorFormats(image, model->store().cache());
    block->prefetchedId_ = image.imageId;
    block->rebuildDetails();
    emit block->cachedChanged();
  }
};

AIVectorResultBlock::AIVectorResultBlock(AIImageViewModel& model, QString turnKey, AITurnUIState state,
                                         AIImageInfo image, QSizeF box, QWidget* parent)
    : QWidget(parent),
      model_(model),
      turnKey_(std::move(turnKey)),
      state_(std::move(state)),
      image_(std::move(image)),
      box_(box) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(10);
  card_ = new AIVectorResultCardView(model_, turnKey_, image_, 14);
  card_->setFixedSize(box_.toSize());
  column_->addWidget(card_, 0, Qt::AlignLeft);
  details_ = new QWidget;
  auto* details = new QVBoxLayout(details_);
  details->setContentsMargins(0, 0, 0, 0);
  details->setSpacing(10);
  column_->addWidget(details_);

  auto* row = new QWidget;
  auto* rowLayout = new QHBoxLayout(row);
  rowLayout->setContentsMargins(0, 0, 0, 0);
  rowLayout->setSpacing(6);
  download_ = new AIActionButton({blockText("desktop.aiimage.vector.action.download"),
                                  QStringLiteral("arrow.down.to.line"), false, std::nullopt, [this] { download(); }});
  copy_ = new AIActionButton(
      {blockText("desktop.aiimage.vector.action.copySvg"), QStringLiteral("doc.on.doc"), false, std::nullopt, [this] {
         QCoro::Task<> task = copyVectorSVG(QPointer(&model_), image_);
         Q_UNUSED(task);
       }});
  redo_ = new AIActionButton({blockText("desktop.aiimage.vector.action.redo"), QStringLiteral("arrow.clockwise"), false,
                              std::nullopt, [this] { redoVector(model_, turnKey_); }});
  for (AIActionButton* button : {download_, copy_, redo_}) {
    // An effect belongs to one widget, so each button gets its own. buttonOpacity and
    // refreshActions cast to this type without a test and rely on it being set here.
    button->setGraphicsEffect(new QGraphicsOpacityEffect(button));
    rowLayout->addWidget(button);
  }
  rowLayout->addStretch(1);
  rowLayout->addSpacing(8);
  // An empty widget holds the badge's place, so that refreshActions can find the row's layout
  // through settle_ and swap one widget for another.
  settle_ = new QWidget;
  rowLayout->addWidget(settle_);
  column_->addWidget(row);
  rebuildDetails();
  refreshActions();
}

void AIVectorResultBlock::setState(AITurnUIState state, AIImageInfo image, QSizeF box) {
  // Both comparisons have to be made before image_ is overwritten. The first asks for another
  // picture, the second for any change in the facts of the same one.
  const bool newImage = image.imageId != image_.imageId;
  const bool detailsChanged = image != image_;
  state_ = std::move(state);
  image_ = std::move(image);
  box_ = box;
  card_->setImage(image_);
  card_->setFixedSize(box_.toSize());
  if (newImage) {
    // The formats cached for the previous image say nothing about the new one. They are cleared
    // before rebuildDetails, which would otherwise offer them on the new tags.
    cached_.clear();
    prefetchedId_.clear();
  }
  if (detailsChanged) rebuildDetails();
  refreshActions();
  // A hidden block does not start the prefetch; showEvent makes up for it, because taskId_ still
  // names the earlier image.
  if (newImage && isVisible()) startTask();
}

void AIVectorResultBlock::rebuildDetails() {
  auto* layout = static_cast<QVBoxLayout*>(details_->layout());
  const bool offline = model_.store().isOffline();
  if (!image_.vector) {
    // The widgets are kept while hidden and are filled again if vector facts return.
    details_->hide();
    return;
  }
  details_->show();
  // info_, tags_ and notes_ are made together, so the one test stands for all three. Later calls
  // go on below and change them in place.
  if (!info_) {
    info_ = new AIVectorInfoLine(*image_.vector);
    tags_ = new AIVectorFormatTags(image_, cached_, offline, [this](AIVectorFormat f) { pickFormat(f); });
    notes_ = new AIVectorHonestNotes(image_.vector->hasText, image_.vector->quality);
    layout->addWidget(info_);
    layout->addWidget(tags_);
    layout->addWidget(notes_);
    return;
  }
  info_->setVector(*image_.vector);
  tags_->update(image_, cached_, offline);
  // The notes have no setter, so they are replaced as a whole, but only when the keys they would
  // show differ.
  if (notes_->keys() != vectorNoteKeys(image_.vector->hasText, image_.vector->quality)) {
    auto* notes = new AIVectorHonestNotes(image_.vector->hasText, image_.vector->quality);
    // replaceWidget hands back the old layout item, which the caller owns, and leaves the old
    // widget alive. Hence one delete for the item and one for the widget.
    delete layout->replaceWidget(notes_, notes);
    delete notes_;
    notes_ = notes;
  }
}

double AIVectorResultBlock::buttonOpacity(const AIActionButton* button) {
  return static_cast<QGraphicsOpacityEffect*>(button->graphicsEffect())->opacity();
}

void AIVectorResultBlock::refreshActions() {
  const bool ready = isReadyVector(image_);
  const std::optional<AIVectorRedoPlan> plan = vectorRedoPlan(model_, turnKey_);
  const bool canRedo = ready && plan && plan->enabled;
  const qint64 points = vectorPoints(model_).value_or(0);
  // The opacity has to be set along with the enabled state, since the dimming to 0.45 comes from
  // the effect.
  auto enable = [](AIActionButton* button, bool on) {
    button->setEnabled(on);
    static_cast<QGraphicsOpacityEffect*>(button->graphicsEffect())->setOpacity(on ? 1.0 : 0.45);
  };
  enable(download_, ready);
  enable(copy_, ready);
  enable(redo_, canRedo);
  QString help;
  if (canRedo)
    help = blockText("desktop.aiimage.vector.action.redoHelp", {QString::number(points)});
  else if (plan && plan->disabledKey)
    help = blockText(*plan->disabledKey);
  else
    help = blockText("desktop.aiimage.vector.card.sourceExpired");
  // Starts from a copy of the present inputs, so the title, the symbol and the action stay and
  // just the help text changes.
  AIActionButton::Inputs inputs = redo_->inputs();
  inputs.help = help;
  redo_->setInputs(std::move(inputs));
  redo_->setToolTip(help);

  // The settle badge.
  auto* layout = static_cast<QHBoxLayout*>(settle_->parentWidget()->layout());
  if (state_.chargedPoints >= 1) {
    const QString title = blockText("desktop.aiimage.turn.settled", {QString::number(state_.chargedPoints)});
    // The accessible name serves as the record of what stands here: empty for the placeholder, the
    // title for a badge. An unchanged sum keeps its badge; going from 12 to 13 points puts a new
    // one in its place.
    if (settle_->accessibleName() != title) {
      auto* badge = new AIVectorSettleBadge(title, this);
      delete layout->replaceWidget(settle_, badge);
      delete settle_;
      settle_ = badge;
    }
  } else if (!settle_->accessibleName().isEmpty()) {
    auto* empty = new QWidget;
    delete layout->replaceWidget(settle_, empty);
    delete settle_;
    settle_ = empty;
  }
}

void AIVectorResultBlock::download() {
  if (!isReadyVector(image_)) return;
  // An empty format replaces a choice made earlier through a tag. It is set before presentSave, as
  // in pickFormat, so that the choice is in place when saving begins.
  model_.vectorController().setPreselect(image_.imageId, std::nullopt);
  presentSave(model_, image_);
}

void AIVectorResultBlock::pickFormat(AIVectorFormat format) {
  if (!isReadyVector(image_)) return;
  model_.vectorController().setPreselect(image_.imageId, format);
  presentSave(model_, image_);
}

void AIVectorResultBlock::showEvent(QShowEvent*) {
  // Showing the block again for the same image does not start a second prefetch.
  if (taskId_ != image_.imageId) startTask();
}

void AIVectorResultBlock::startTask() {
  // Recorded before the coroutine starts, because run compares it after its wait. The change also
  // makes a run for an earlier image drop its result.
  taskId_ = image_.imageId;
  if (!isReadyVector(image_)) return;
  QCoro::Task<> task = AIVectorResultBlockTask::run(QPointer(this), QPointer(&model_), image_);
  Q_UNUSED(task);
}

// ---- turn block --------------------------------------------------------------------------------

AISlotUI AIVectorTurnBlock::shownSlot(const AITurnUIState& state) {
  // One slot stands for the whole turn. Before the service has reported any, a made-up slot in the
  // drawing state lets the working card appear from the start.
  if (!state.imageSlots.empty()) return state.imageSlots.front();
  AISlotUI slot;
  slot.index = 0;
  slot.card = AISlotUI::Card::drawing;
  slot.stage = 0;
  slot.step = 1;
  return slot;
}

// Takes the first source with usable sizes: the plan, then the canvas of the vector, then the size
// of the image. A size of zero or less falls through to the next source, and a square is the last
// resort, so the division never meets a zero.
double AIVectorTurnBlock::aspectRatio(const AITurnUIState& state, const AISlotUI& slot) {
  if (state.plan && state.plan->width && state.plan->height && *state.plan->width > 0 && *state.plan->height > 0)
    return static_cast<double>(*state.plan->width) / static_cast<double>(*state.plan->height);
  if (slot.image && slot.image->vector && slot.image->vector->canvas.w >= 1 && slot.image->vector->canvas.h >= 1)
    return static_cast<double>(slot.image->vector->canvas.w) / static_cast<double>(slot.image->vector->canvas.h);
  if (slot.image && slot.image->width >= 1 && slot.image->height >= 1)
    return static_cast<double>(slot.image->width) / static_cast<double>(slot.image->height);
  return 1;
}

// The longer side is 400 and the shorter at least 120: a ratio of 2 gives 400 x 200, 0.5 gives 200
// x 400, and 5 gives 400 x 120 instead of 400 x 80. In such a widened box the working card centres
// its pictures, with room left over.
QSizeF AIVectorTurnBlock::aspectBox(double ratio) {
  if (!std::isfinite(ratio) || ratio <= 0) return QSizeF(400, 400);
  if (ratio >= 1) return QSizeF(400, std::max(400 / ratio, 120.0));
  return QSizeF(std::max(400 * ratio, 120.0), 400);
}

// A slot that is done but carries no vector image does not count as a result and stays with the
// working card.
bool AIVectorTurnBlock::showsResult(const AISlotUI& slot) {
  return slot.card == AISlotUI::Card::done && slot.image && slot.image->kind == QLatin1String("vector");
}

AIVectorTurnBlock::AIVectorTurnBlock(AIImageViewModel& model, QString turnKey, AITurnUIState state, QWidget* parent)
    : QWidget(parent), model_(model), turnKey_(std::move(turnKey)), state_(std::move(state)) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(10);
  apply();
}

void AIVectorTurnBlock::setState(AITurnUIState state) {
  state_ = std::move(state);
  apply();
}

void AIVectorTurnBlock::apply() {
  const AISlotUI slot = shownSlot(state_);
  const QSizeF box = aspectBox(aspectRatio(state_, slot));
  if (showsResult(slot)) {
    // The card and its caption are made and deleted as a pair, so testing working_ covers both.
    if (working_) {
      delete working_;
      working_ = nullptr;
      delete caption_;
      caption_ = nullptr;
    }
    if (result_) {
      result_->setState(state_, *slot.image, box);
    } else {
      result_ = new AIVectorResultBlock(model_, turnKey_, state_, *slot.image, box);
      column_->addWidget(result_);
    }
    return;
  }
  // A turn can go back from a result to drawing. The result block is then deleted, and a later
  // result gets a new one.
  if (result_) {
    delete result_;
    result_ = nullptr;
  }
  // While reconnecting, the card still counts as drawing, but its glow sinks from 1 to 0.85.
  const bool running = state_.phase == AITurnPhase::drawing && !state_.reconnecting;
  if (!working_) {
    working_ = new AIVectorWorkingCard(model_, turnKey_, slot, running, 14);
    caption_ = new AIVectorCaption(model_, slot);
    column_->addWidget(working_, 0, Qt::AlignLeft);
    column_->addWidget(caption_);
  } else {
    working_->setSlot(slot, running);
    caption_->setSlot(slot);
  }
  // Set on each pass, because the ratio can change when a plan or a first image arrives. The
  // caption takes the card's width, so its text wraps at the card's edge.
  working_->setFixedSize(box.toSize());
  caption_->setFixedWidth(box.toSize().width());
  caption_->setVisible(slot.card == AISlotUI::Card::drawing);
}

}  // namespace kelvane
