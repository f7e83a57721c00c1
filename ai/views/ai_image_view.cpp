#include "ai_image_view.h"

#include "ai_image_loader.h"

#include <QHBoxLayout>

#include "ai_gate_consent.h"
#include "ai_page_activation.h"
#include "ai_screen_helpers.h"

namespace kelvane {

namespace {

QCoro::Task<> refreshOnScreen(QPointer<AIImageViewModel> model, KVCancelToken token, QPointer<AIImageView> page,
                              std::function<void()> done) {
  QCoro::Task<> refreshing = refresh(model, token);
  co_await std::move(refreshing);
  if (page && !token.cancelled()) done();
}

}  // namespace

AIImageView::AIImageView(AIImageViewModel& model, AIImageViewInputs inputs, QWidget* parent)
    : QWidget(parent), model_(model), inputs_(std::move(inputs)) {
  setObjectName(QStringLiteral("aiImageView"));
  // The page's pictures (image cards, lightbox) come through the disk cache of its conversations,
  // unless the program already gave the image views a source.
  if (!AIAsyncImage::defaultSource().load) {
    AIAsyncImage::setDefaultSource(AIImageSource::over(model_.store().cache()));
    ownsImageSource_ = true;
  }
  if (!inputs_.theme) inputs_.theme = &ui::ThemeWatcher::shared();
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  list_ = new AIConversationList(model_, this);
  column_ = new AIChatColumn(model_, inputs_.theme->scheme(), inputs_.theme->reduceMotion(), this);
  row->addWidget(list_);
  row->addWidget(column_, 1);

  // The overlay's host covers both columns while a gate shows or fades.
  overlayHost_ = new AIFadeHost(this);
  overlayHost_->setObjectName(QStringLiteral("aiGateHost"));
  overlayHost_->setOpacity(0.0);
  overlayHost_->hide();
  gateFade_.setDuration(kAIEaseMilliseconds);
  gateFade_.setEasingCurve(aiEaseCurve());
  connect(&gateFade_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& v) { overlayHost_->setOpacity(v.toDouble()); });
  connect(&gateFade_, &QVariantAnimation::finished, this, [this] {
    // The curve's last step may stop a hair short of its end.
    overlayHost_->setOpacity(shownGate_ ? 1.0 : 0.0);
    if (shownGate_) return;
    overlayHost_->setContent(nullptr);
    overlayHost_->hide();
    overlay_ = nullptr;
  });
  connect(&model_, &AIImageViewModel::changed, this, &AIImageView::followGate);
  followGate();
}

AIImageView::~AIImageView() {
  if (refreshing_) refreshing_->cancel();
  // The source reads the model's cache, which may end with the page.
  if (ownsImageSource_) AIAsyncImage::setDefaultSource({});
}

void AIImageView::followGate() {
  const std::optional<AIGateKind> gate = gateKind(model_);
  if (gate == shownGate_) return;
  const bool wasShown = shownGate_.has_value();
  shownGate_ = gate;
  if (gate) {
    // Another gate replaces the overlay; the fade goes on from where it is.
    overlay_ = new AIGateOverlay(*gate, model_);
    overlayHost_->setGeometry(rect());
    overlayHost_->setContent(overlay_);
    overlayHost_->show();
    overlayHost_->raise();
    if (wasShown && gateFade_.state() != QAbstractAnimation::Running) return;
  } else if (overlay_) {
    overlay_->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  gateFade_.stop();
  if (!isVisible()) {
    // Off screen: the end at once.
    overlayHost_->setOpacity(gate ? 1.0 : 0.0);
    if (!gate) {
      overlayHost_->setContent(nullptr);
      overlayHost_->hide();
      overlay_ = nullptr;
    }
    return;
  }
  gateFade_.setStartValue(overlayHost_->opacity());
  gateFade_.setEndValue(gate ? 1.0 : 0.0);
  gateFade_.start();
}

void AIImageView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;  // the window shown again, not the page
  if (inputs_.account) model_.activate(*inputs_.account);
  model_.onLogin = inputs_.showLogin ? inputs_.showLogin : [] {};
  model_.onBindPhone = inputs_.showBindPhone ? inputs_.showBindPhone : [] {};
  followGate();
  startRefresh();
}

void AIImageView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (event->spontaneous()) return;
  if (refreshing_) refreshing_->cancel();
  refreshing_.reset();
}

void AIImageView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  overlayHost_->setGeometry(rect());
}

void AIImageView::startRefresh() {
  if (refreshing_) refreshing_->cancel();
  refreshing_ = KVCancelToken();
  const int generation = ++refreshGeneration_;
  QCoro::Task<> task = refreshOnScreen(QPointer(&model_), *refreshing_, QPointer(this), [this, generation] {
    if (generation == refreshGeneration_) refreshing_.reset();
  });
  Q_UNUSED(task);
}

}  // namespace kelvane
