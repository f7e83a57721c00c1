/*
 * Shows the view model's published lightbox, modal and toasts on a layer that covers its parent. A
 * change in the model runs follow(), which compares the published values with those last shown,
 * builds or drops views, and starts animations from the current value, so that a change midway
 * goes on without a jump. The sheet and the backdrop share one progress value, while the lightbox
 * and the toasts fade through AIFadeHost. updateInputRegion() then cuts the layer's mask to the
 * parts in use, so that clicks elsewhere reach the page below.
 */
#include "ai_image_window_layer.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <limits>
#include <type_traits>
#include <variant>

#include "ai_conversation_list.h"
#include "ai_delete_session_dialog.h"
#include "ai_portrait_sheet.h"
#include "ai_reference_picker.h"
#include "ai_report_sheet.h"
#include "ai_screen_helpers.h"
#include "ai_send_flow.h"
#include "ai_service_info.h"
#include "ai_toast_view.h"
#include "ai_vector_flow.h"
#include "color_value.h"
#include "modal_card.h"
#include "spring.h"

namespace kelvane {

namespace {

AIToastKind toastKind(AIToast::Kind kind) {
  switch (kind) {
    case AIToast::Kind::success: return AIToastKind::success;
    case AIToast::Kind::info: return AIToastKind::info;
    case AIToast::Kind::warning: return AIToastKind::warning;
    case AIToast::Kind::error: return AIToastKind::error;
  }
  // Reached only by a value outside the enumerators. With no default case, the compiler can warn
  // when a new kind has no mapping.
  return AIToastKind::info;
}

void easeOn(QVariantAnimation& animation) {
  animation.setDuration(kAIEaseMilliseconds);
  animation.setEasingCurve(aiEaseCurve());
}

}  // namespace

// ---- the sheet's motion ----

void paintSheetMotion(QPainter& painter, const QPixmap& picture, const QRectF& target, double progress, bool scale) {
  if (picture.isNull()) return;
  if (scale) {
    ui::paintMovingCard(painter, picture, target, progress);
    return;
  }
  painter.save();
  // The progress can pass 1 on a spring; opacity is held to the range, so 1.02 draws as 1.
  painter.setOpacity(std::clamp(progress, 0.0, 1.0));
  painter.drawPixmap(target, picture, QRectF(picture.rect()));
  painter.restore();
}

AISheetMotionEffect::AISheetMotionEffect(bool scale, QObject* parent) : QGraphicsEffect(parent), scale_(scale) {}

void AISheetMotionEffect::setProgress(double progress) {
  if (progress == progress_) return;
  progress_ = progress;
  update();
}

QRectF AISheetMotionEffect::boundingRectFor(const QRectF& rect) const {
  // The spring overshoots its end a little: room for the sheet a few per mille larger.
  return scale_ ? rect.adjusted(-4, -4, 4, 4) : rect;
}

void AISheetMotionEffect::draw(QPainter* painter) {
  // The sheet at rest is drawn directly, without a pixmap in between. A spring value such as 1.003
  // still takes the picture path.
  if (progress_ == 1.0) {
    drawSource(painter);
    return;
  }
  QPoint offset;
  const QPixmap picture = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
  // The pixmap's size is in device pixels and the target is logical: 840 pixels at a ratio of 2
  // give 420.
  const QSizeF size = QSizeF(picture.size()) / picture.devicePixelRatio();
  paintSheetMotion(*painter, picture, QRectF(QPointF(offset), size), progress_, scale_);
}

// ---- the backdrop ----

// The backdrop and the stage of the sheet: it fills the window with the scheme's backdrop colour
// at the transition's progress, draws the picture of a sheet that is leaving, and swallows every
// press, release, double click and wheel turn that is not the sheet's.
class AIImageWindowLayer::Backdrop : public QWidget {
 public:
  Backdrop(ui::ThemeWatcher* theme, QWidget* parent) : QWidget(parent), theme_(theme) {
    setObjectName(QStringLiteral("aiLayerBackdrop"));
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
  }
  // Driven by the layer's sheet animation: 0 is closed, 1 is open, and a spring may pass either
  // end.
  double progress = 0.0;
  // Null while no sheet is leaving. The layer fills it on closing and clears it when the animation
  // ends.
  QPixmap leaving;
  QRectF leavingRect;
  bool leavingScales = true;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QColor fill = backdropColor(theme_->scheme());
    // Scales the colour's own alpha: 0.34 at progress 0.5 gives 0.17. The clamp keeps an overshoot
    // from darkening the window further or making the alpha negative.
    fill.setAlphaF(static_cast<float>(fill.alphaF() * std::clamp(progress, 0.0, 1.0)));
    p.fillRect(rect(), fill);
    if (!leaving.isNull()) paintSheetMotion(p, leaving, leavingRect, progress, leavingScales);
  }
  // An ignored mouse event goes on to the parent widget; accepting it, here and in the handlers
  // below, ends it at the backdrop.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
  void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }
  void mouseMoveEvent(QMouseEvent* event) override { event->accept(); }
  void wheelEvent(QWheelEvent* event) override { event->accept(); }

 private:
  ui::ThemeWatcher* theme_;
};

// ---- the vectorisation confirmation's inputs ----

AIVectorConfirmDialog::Inputs vectorConfirmInputs(AIImageViewModel& model, const AIVectorConfirmRequest& request) {
  AIVectorConfirmDialog::Inputs inputs;
  inputs.keyPrefix = request.keyPrefix;
  // The dialog's body always names a price; an unknown one reads as 0.
  inputs.points = vectorPoints(model).value_or(0);
  const auto& refs = model.published().composer.refs;
  // Points into the model's held state, so it is used within this call and not captured by the
  // callbacks.
  const AIEchoRef* resent = nullptr;
  if (const auto& held = model.held().pendingVectorResend; held && held->echo && !held->echo->refs.empty())
    resent = &held->echo->refs.front();
  // The composer's first reference comes before the one held for a resend.
  if (!refs.empty() && refs.front().thumbURL)
    inputs.thumbURL = refs.front().thumbURL;
  else if (resent)
    inputs.thumbURL = resent->thumbURL;
  if (!refs.empty() && !refs.front().thumbnail.isNull())
    inputs.thumbnail = refs.front().thumbnail;
  else if (resent && !resent->thumbnail.isNull())
    inputs.thumbnail = resent->thumbnail;
  const QPointer<AIImageViewModel> held(&model);
  // The callbacks outlive this call, so they copy the request and hold the model weakly; with the
  // model gone they do nothing.
  inputs.onConfirm = [held, request] {
    if (held) confirmVector(*held, request);
  };
  inputs.onCancel = [held] {
    if (!held) return;
    // Without this, a later confirmation with no composer reference could still take its picture
    // from the cancelled resend.
    held->held().pendingVectorResend.reset();
    held->publish([](AIImageViewModel::Published& state) { state.modal.reset(); });
  };
  return inputs;
}

// ---- the layer ----

AIImageWindowLayer::AIImageWindowLayer(AIImageViewModel& model, ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent), model_(model), theme_(theme ? theme : &ui::ThemeWatcher::shared()) {
  setObjectName(QStringLiteral("aiImageWindowLayer"));
  setAttribute(Qt::WA_NoSystemBackground);

  // Siblings stack in the order they are made: the lightbox lies under the backdrop and its sheet.
  // Toasts are raised above both when added.
  lightboxHost_ = new AIFadeHost(this);
  lightboxHost_->setObjectName(QStringLiteral("aiLightboxHost"));
  lightboxHost_->setOpacity(0.0);
  lightboxHost_->hide();
  easeOn(lightboxFade_);
  connect(&lightboxFade_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& v) { lightboxHost_->setOpacity(v.toDouble()); });
  connect(&lightboxFade_, &QVariantAnimation::finished, this, [this] {
    // The curve's last step may stop a hair short of its end.
    lightboxHost_->setOpacity(shownLightbox_ ? 1.0 : 0.0);
    // Read when the fade ends: content is dropped only if the lightbox is still closed.
    if (shownLightbox_) return;
    lightboxHost_->setContent(nullptr);
    lightbox_ = nullptr;
    lightboxHost_->hide();
    updateInputRegion();
  });

  backdrop_ = new Backdrop(theme_, this);
  backdrop_->hide();
  ui::appSpringAnimation().applyTo(sheetAnimation_);
  connect(&sheetAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    backdrop_->progress = v.toDouble();
    // On closing, the sheet is already gone and sheetEffect() gives null; the leaving picture
    // follows backdrop_->progress instead.
    if (AISheetMotionEffect* effect = sheetEffect()) effect->setProgress(v.toDouble());
    backdrop_->update();
  });
  connect(&sheetAnimation_, &QVariantAnimation::finished, this, [this] {
    // The exact end value matters: at 1.0 the effect goes back to drawing the sheet directly.
    backdrop_->progress = shownModal_ ? 1.0 : 0.0;
    if (AISheetMotionEffect* effect = sheetEffect()) effect->setProgress(backdrop_->progress);
    backdrop_->leaving = {};
    if (!shownModal_) backdrop_->hide();
    backdrop_->update();
    updateInputRegion();
  });

  connect(&model_, &AIImageViewModel::changed, this, &AIImageWindowLayer::follow);
  connect(theme_, &ui::ThemeWatcher::changed, backdrop_, qOverload<>(&QWidget::update));
  if (parent) {
    parent->installEventFilter(this);
    setGeometry(parent->rect());
  }
  // Picks up state published before the layer existed, and hides the layer if there is none to
  // show.
  follow();
}

AIImageWindowLayer::~AIImageWindowLayer() {
  // Stopped while toasts_ and the child widgets still exist, since the animations' handlers use
  // them.
  sheetAnimation_.stop();
  lightboxFade_.stop();
  for (ToastSlot& slot : toasts_) {
    if (slot.fade) slot.fade->stop();
    if (slot.move) slot.move->stop();
  }
}

QColor AIImageWindowLayer::backdropColor(ui::ColorScheme scheme) {
  if (scheme == ui::ColorScheme::dark) return QColor::fromRgbF(0, 0, 0, 0.55f);
  QColor light = ui::cachedHexColor("#141E2D");
  light.setAlphaF(0.34f);
  return light;
}

AIImageWindowLayer::SheetMotion AIImageWindowLayer::sheetMotion() const {
  SheetMotion motion;
  // Left empty under reduced motion, which makes the sheet fade without scaling.
  if (!reduceMotion()) motion.scaleFrom = kSheetScaleFrom;
  return motion;
}

QWidget* AIImageWindowLayer::backdrop() const { return backdrop_; }

AISheetMotionEffect* AIImageWindowLayer::sheetEffect() const {
  return sheet_ ? qobject_cast<AISheetMotionEffect*>(sheet_->graphicsEffect()) : nullptr;
}

std::vector<AIToastView*> AIImageWindowLayer::toastViews() const {
  std::vector<AIToastView*> views;
  for (const ToastSlot& slot : toasts_) views.push_back(slot.view);
  return views;
}

bool AIImageWindowLayer::eventFilter(QObject* watched, QEvent* event) {
  // The layer sets its own geometry from the parent's resize. The event is not consumed, so the
  // parent still handles it.
  if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return QWidget::eventFilter(watched, event);
}

void AIImageWindowLayer::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  lightboxHost_->setGeometry(rect());
  // Must come before placeSheet(), which bounds and centres the sheet by the backdrop's size.
  backdrop_->setGeometry(rect());
  placeSheet();
  // Toasts jump to their places here, so that they keep up with a window being dragged larger or
  // smaller.
  placeToasts(false);
  updateInputRegion();
}

void AIImageWindowLayer::follow() {
  // The lightbox goes first because followModal() may hand the keyboard to lightbox_, which must
  // already match the published state. The mask comes last, once the views are settled.
  followLightbox();
  followModal();
  followToasts();
  updateInputRegion();
}

void AIImageWindowLayer::followLightbox() {
  const std::optional<AILightboxState>& state = model_.published().lightbox;
  if (state == shownLightbox_) return;
  const bool wasOpen = shownLightbox_.has_value();
  shownLightbox_ = state;
  if (state) {
    // Paging inside the lightbox gives the open view its new state (it keeps its zoom, hold and
    // focus) and does not fade the layer again; opening makes a view for the state.
    auto* open = wasOpen ? qobject_cast<AILightbox*>(lightbox_.data()) : nullptr;
    // During a fade-out lightbox_ may still exist, but wasOpen is false. Opening then makes a new
    // view, since the fading one has its mouse input turned off.
    if (open) {
      open->setState(*state);
      return;
    }
    lightbox_ = new AILightbox(model_, *state);
    lightboxHost_->setContent(lightbox_);
    lightboxHost_->show();
  } else if (lightbox_) {
    // The view gives no more input while it fades out.
    lightbox_->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  const double from = lightboxHost_->opacity();
  // Stopping midway does not emit finished, so the closing clean-up does not run when a lightbox
  // opens during the fade-out. The new fade starts at the opacity reached, say 0.6.
  lightboxFade_.stop();
  ++lightboxFadeStarts_;
  lightboxFade_.setStartValue(from);
  lightboxFade_.setEndValue(state ? 1.0 : 0.0);
  lightboxFade_.start();
}

QWidget* AIImageWindowLayer::makeSheet(const AIModal& modal) {
  // Picks the sheet by the variant's type and returns it without a parent; followModal() gives it
  // one. The last branch takes whatever is not named before it, so a new kind of modal needs its
  // own branch above that.
  return std::visit(
      [this](const auto& sheet) -> QWidget* {
        using Sheet = std::decay_t<decltype(sheet)>;
        if constexpr (std::is_same_v<Sheet, AIModal::Save>)
          return new AISaveDialog(model_, sheet.image, sheet.sessionId);
        else if constexpr (std::is_same_v<Sheet, AIModal::Report>)
          return new AIReportSheet(model_, sheet.imageId);
        else if constexpr (std::is_same_v<Sheet, AIModal::Portrait>)
          return new AIPortraitConfirmSheet(model_, sheet.refIds);
        else if constexpr (std::is_same_v<Sheet, AIModal::DeleteSession>)
          return new AIDeleteSessionDialog(model_, sheet.session);
        else if constexpr (std::is_same_v<Sheet, AIModal::VectorConfirm>) {
          AIVectorConfirmDialog::Inputs inputs = vectorConfirmInputs(model_, sheet.request);
          // Set here and not in vectorConfirmInputs() because it needs the layer's window. Model
          // and window are both held weakly.
          inputs.onChooseAnother = [held = QPointer(&model_), window = QPointer<QWidget>(window())] {
            if (held) chooseAnotherVectorSource(*held, referencePanelOpener(*held, window));
          };
          return new AIVectorConfirmDialog(std::move(inputs));
        } else if constexpr (std::is_same_v<Sheet, AIModal::ServiceInfo>)
          return new AIServiceInfoPanel(model_);
        else
          return new AIWithdrawCrossBorderDialog(model_);
      },
      modal.sheet);
}

void AIImageWindowLayer::followModal() {
  const std::optional<AIModal>& modal = model_.published().modal;
  if (modal == shownModal_) return;
  const bool wasOpen = shownModal_.has_value();
  shownModal_ = modal;
  // Read once, so that taking the leaving picture and choosing to animate rest on the same answer.
  const bool shownNow = onScreen();
  if (sheet_) {
    // The sheet goes at once (it may be the one whose button closed it: deleted later); a closing
    // layer draws its picture while the backdrop fades.
    if (!modal && shownNow) {
      backdrop_->leaving = sheet_->grab();
      backdrop_->leavingRect = sheet_->geometry();
      // Fixed at closing, so a change of the motion setting meanwhile does not alter how the
      // picture leaves.
      backdrop_->leavingScales = sheetMotion().scaleFrom.has_value();
    }
    sheet_->hide();
    sheet_->deleteLater();
    sheet_ = nullptr;
    // The lightbox below has the keyboard again: Escape now closes it.
    if (!modal && shownLightbox_ && lightbox_) lightbox_->setFocus(Qt::OtherFocusReason);
  }
  if (modal) {
    sheet_ = makeSheet(*modal);
    // A widget given a new parent stays hidden until shown, so the effect and the place are set
    // before its first frame.
    sheet_->setParent(backdrop_);
    auto* effect = new AISheetMotionEffect(sheetMotion().scaleFrom.has_value(), sheet_);
    // A sheet that replaces another shows in place; a new one moves in with the backdrop.
    effect->setProgress(wasOpen ? 1.0 : backdrop_->progress);
    sheet_->setGraphicsEffect(effect);
    placeSheet();
    backdrop_->show();
    sheet_->show();
    // The layer itself may be hidden until now, and setFocus() takes effect at once only on a
    // visible widget.
    updateInputRegion();
    // The sheet takes the focus, so that Escape and Return are its own and not the page's.
    if (sheet_->focusPolicy() == Qt::NoFocus) sheet_->setFocusPolicy(Qt::StrongFocus);
    sheet_->setFocus(Qt::OtherFocusReason);
    // The backdrop is already at 1 or on its way there, so the animation is not restarted.
    if (wasOpen) return;
  }
  updateInputRegion();
  const double target = modal ? 1.0 : 0.0;
  sheetAnimation_.stop();
  // Sets directly what the animation's end would leave: the final progress, no leaving picture,
  // and a backdrop shown only with a modal. follow() refreshes the mask afterwards.
  if (!shownNow) {
    backdrop_->progress = target;
    if (AISheetMotionEffect* effect = sheetEffect()) effect->setProgress(target);
    backdrop_->leaving = {};
    backdrop_->setVisible(modal.has_value());
    return;
  }
  sheetAnimation_.setStartValue(backdrop_->progress);
  sheetAnimation_.setEndValue(target);
  sheetAnimation_.start();
}

void AIImageWindowLayer::placeSheet() {
  if (!sheet_) return;
  // A widget without a layout or its own hint reports an invalid size; its current size stands in.
  const QSize hint = sheet_->sizeHint().isValid() ? sheet_->sizeHint() : sheet_->size();
  QSize size = hint.boundedTo(backdrop_->size());
  // The height is taken again for the bounded width: a 420 wide hint on a 400 wide backdrop is
  // measured at 400, then capped at the backdrop's height.
  if (sheet_->hasHeightForWidth()) size.setHeight(std::min(sheet_->heightForWidth(size.width()), backdrop_->height()));
  sheet_->setGeometry(
      QRect(QPoint((backdrop_->width() - size.width()) / 2, (backdrop_->height() - size.height()) / 2), size));
}

void AIImageWindowLayer::followToasts() {
  const std::vector<AIToast>& toasts = model_.published().toasts;
  const auto listed = [&](const QUuid& id) {
    return std::ranges::any_of(toasts, [&](const AIToast& toast) { return toast.id == id; });
  };
  bool changed = false;
  // Gone toasts fade where they are and give no more input.
  for (ToastSlot& slot : toasts_) {
    // A leaving slot stays leaving. If its id is published again, the second loop makes a new slot
    // for it.
    if (slot.leaving || listed(slot.id)) continue;
    slot.leaving = true;
    changed = true;
    slot.host->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Replacing the pointer destroys a fade-in still running, so that two animations do not drive
    // the same opacity.
    slot.fade = std::make_unique<QVariantAnimation>();
    easeOn(*slot.fade);
    slot.fade->setStartValue(slot.host->opacity());
    slot.fade->setEndValue(0.0);
    // Captured by value: toasts_ is a vector, and adding or erasing slots can move them, which
    // would leave a reference dangling.
    const QUuid id = slot.id;
    AIFadeHost* host = slot.host;
    connect(slot.fade.get(), &QVariantAnimation::valueChanged, host,
            [host](const QVariant& v) { host->setOpacity(v.toDouble()); });
    connect(slot.fade.get(), &QVariantAnimation::finished, this, [this, id] {
      const auto it = std::ranges::find_if(toasts_, [&](const ToastSlot& s) { return s.id == id && s.leaving; });
      if (it == toasts_.end()) return;
      it->host->hide();
      it->host->deleteLater();
      // The animation is the one running this: it goes once control is back in the event loop.
      it->fade.release()->deleteLater();
      // The remaining toasts need no new places: they began to close the gap when this one started
      // leaving.
      toasts_.erase(it);
      updateInputRegion();
    });
    slot.fade->start();
  }
  // New toasts join the bottom of the column.
  for (const AIToast& toast : toasts) {
    if (std::ranges::any_of(toasts_, [&](const ToastSlot& slot) { return slot.id == toast.id && !slot.leaving; }))
      continue;
    changed = true;
    ToastSlot slot;
    slot.id = toast.id;
    slot.view = new AIToastView({toastKind(toast.kind), toast.text, toast.detail, toast.actionTitle},
                                [held = QPointer(&model_), id = toast.id] {
                                  if (!held) return;
                                  const auto& shown = held->published().toasts;
                                  // Looked up by id at the press, because the list may have
                                  // changed since the view was made; a toast no longer listed does
                                  // nothing.
                                  const auto it =
                                      std::ranges::find_if(shown, [&](const AIToast& t) { return t.id == id; });
                                  if (it == shown.end()) return;
                                  // A copy: the action removes the toast from the list first.
                                  const AIToast pressed = *it;
                                  performToastAction(*held, pressed);
                                });
    slot.host = new AIFadeHost(this);
    // Set before the content, so that the live view does not flash at full opacity before its
    // fade.
    slot.host->setOpacity(0.0);
    slot.host->setContent(slot.view);
    slot.y = std::numeric_limits<int>::min();  // not placed yet
    toasts_.push_back(std::move(slot));
    ToastSlot& added = toasts_.back();
    added.fade = std::make_unique<QVariantAnimation>();
    easeOn(*added.fade);
    added.fade->setStartValue(0.0);
    added.fade->setEndValue(1.0);
    AIFadeHost* host = added.host;
    connect(added.fade.get(), &QVariantAnimation::valueChanged, host,
            [host](const QVariant& v) { host->setOpacity(v.toDouble()); });
    // Exactly 1.0 brings back the live view; below that the host shows a picture, and the toast's
    // button cannot be pressed.
    connect(added.fade.get(), &QVariantAnimation::finished, host, [host] { host->setOpacity(1.0); });
    added.host->show();
    added.host->raise();
    added.fade->start();
  }
  // Placed once after both loops, so that toasts move straight to the final arrangement.
  if (changed) placeToasts(true);
}

QRect AIImageWindowLayer::toastPlace(const AIToastView* view) const {
  for (const ToastSlot& slot : toasts_)
    if (slot.view == view) return slot.host->geometry();
  return {};
}

// Gives the place where a toast will settle, not where it is now. The column starts at kToastTop
// and adds the height and gap of each staying toast above: the third starts below two heights and
// two gaps. Leaving toasts take no room and report their current geometry; an unknown view gives
// an empty rectangle.
QRect AIImageWindowLayer::toastTarget(const AIToastView* view) const {
  int y = kToastTop;
  for (const ToastSlot& slot : toasts_) {
    if (slot.leaving) {
      if (slot.view == view) return slot.host->geometry();
      continue;
    }
    // A layer 632 wide allows 600, which leaves 16 free on each side, unless kMinWidth is larger.
    const int w = std::min(slot.view->sizeHint().width(), std::max(AIToastView::kMinWidth, width() - 32));
    const int h = slot.view->heightForWidth(w);
    const QRect place((width() - w) / 2, y, w, h);
    if (slot.view == view) return place;
    y += h + kToastSpacing;
  }
  return {};
}

void AIImageWindowLayer::placeToasts(bool animate) {
  for (ToastSlot& slot : toasts_) {
    if (slot.leaving) continue;
    const QRect target = toastTarget(slot.view);
    const bool fresh = slot.y == std::numeric_limits<int>::min();
    // Without motion, or when the layer is not on screen, a toast takes its place at once; a new one
    // otherwise comes down from the top edge, a staying one moves to its new place.
    if (!animate || reduceMotion() || !onScreen()) {
      // A move still running would overwrite this place at its next step.
      if (slot.move) slot.move->stop();
      slot.y = target.y();
      slot.host->setGeometry(target);
      continue;
    }
    // A new toast starts just above the edge: with a height of 44 its top is at -44.
    const int from = fresh ? -target.height() : slot.y;
    // Being at the target is not enough while a move runs: it may be passing through on its way to
    // another end.
    if (from == target.y() && !(slot.move && slot.move->state() == QAbstractAnimation::Running)) {
      slot.host->setGeometry(target);
      continue;
    }
    slot.move = std::make_unique<QVariantAnimation>();
    easeOn(*slot.move);
    slot.move->setStartValue(from);
    slot.move->setEndValue(target.y());
    slot.y = from;
    // Takes the target's width and height at once and moves only the top: from -44 to a target of
    // 60, the shift is -104.
    slot.host->setGeometry(target.translated(0, from - target.y()));
    AIToastView* view = slot.view;
    AIFadeHost* host = slot.host;
    const QUuid id = slot.id;
    connect(slot.move.get(), &QVariantAnimation::valueChanged, this, [this, view, host, id](const QVariant& v) {
      // The view is matched too, since a leaving slot and a new one can share an id.
      const auto it = std::ranges::find_if(toasts_, [&](const ToastSlot& s) { return s.id == id && s.view == view; });
      if (it == toasts_.end()) return;
      it->y = v.toInt();
      QRect place = host->geometry();
      place.moveTop(it->y);
      host->setGeometry(place);
      // The mask has to follow each step, or the moving toast would be clipped to its earlier
      // place.
      updateInputRegion();
    });
    slot.move->start();
  }
  updateInputRegion();
}

void AIImageWindowLayer::updateInputRegion() {
  QRegion region;
  // isVisibleTo() ignores whether the layer itself is hidden. With isVisible() a hidden layer
  // would find its children invisible and stay hidden.
  if (lightboxHost_->isVisibleTo(this) || backdrop_->isVisibleTo(this))
    region = QRegion(rect());
  else
    for (const ToastSlot& slot : toasts_) region += slot.host->geometry();
  // With nothing to draw or catch, the layer is hidden and leaves the whole page to the mouse.
  if (region.isEmpty()) {
    clearMask();
    hide();
    return;
  }
  // A mask limits painting as well as input, so leaving toasts count until their fade ends.
  setMask(region);
  show();
}

}  // namespace kelvane
