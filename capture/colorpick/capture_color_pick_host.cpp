/*
 * Shows a colour loupe over a captured image for as long as the overlay model says that picking is
 * on. A change of that flag goes through follow() to start(), which builds the sampler on a worker
 * thread and hands it to present(), or to stop(), which takes the view down. Escape, a pick and a
 * failed build only clear the flag in the model, so teardown comes back through the same signal.
 * generation_ ties a build to the start that asked for it.
 */
#include "capture_color_pick_host.h"

#include <QCursor>
#include <QScreen>
#include <QtConcurrent>

#include "clock.h"
#include "log.h"

namespace kelvane {

ScreenshotColorPickHost::ScreenshotColorPickHost(KVOverlayModel* model, QWidget* container, Scheduler* scheduler,
                                                 QObject* parent)
    : QObject(parent), model_(model), container_(container), scheduler_(scheduler) {
  if (model_) {
    connect(model_, &KVOverlayModel::colorPickingChanged, this, [this] {
      if (model_) follow(model_->colorPicking());
    });
    follow(model_->colorPicking());
  }
}

// Waits for the latest build, then retires the view, which deleteLater() lets live a little longer
// than the host.
ScreenshotColorPickHost::~ScreenshotColorPickHost() {
  if (watcher_) watcher_->waitForFinished();
  stop();
}

void ScreenshotColorPickHost::follow(bool picking) {
  // The same value again neither restarts nor stops the picker.
  if (picking == following_) return;
  following_ = picking;
  picking ? start() : stop();
}

void ScreenshotColorPickHost::start() {
  if (content_ || !model_) return;
  // stop() raises the number too. If this start takes 5, a stop and a restart make it 7, and the
  // first build's late result is dropped.
  const int generation = ++generation_;
  // Copied here so that the worker never touches the model; QImage shares its pixels, so the copy
  // is cheap.
  const QImage image = model_->captured.image;
  const double scale = model_->captured.scale;
  auto* watcher = new QFutureWatcher<std::shared_ptr<const KVColorSampler>>(this);
  watcher_ = watcher;
  connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
    const std::shared_ptr<const KVColorSampler> sampler = watcher->result();
    watcher->deleteLater();
    // A newer start may already have put its own watcher here.
    if (watcher_ == watcher) watcher_ = nullptr;
    if (generation != generation_) return;
    if (sampler) {
      present(sampler);
      return;
    }
    appLog(KVLogLevel::warn, QStringLiteral("截图内取色：采样缓冲构建失败"), QStringLiteral("colorpicker"));
    // Clearing the flag also resets following_ through the signal; left true, it would make
    // follow() ignore the next request to pick.
    if (model_) model_->setColorPicking(false);
  });
  watcher->setFuture(QtConcurrent::run([image, scale] { return KVColorSampler::make(image, scale); }));
}

QRectF ScreenshotColorPickHost::toolbarArea() const {
  if (!model_ || model_->toolbarFrame.isEmpty()) return {};
  return model_->toolbarFrame.adjusted(-kToolbarMargin, -kToolbarMargin, kToolbarMargin, kToolbarMargin);
}

void ScreenshotColorPickHost::present(std::shared_ptr<const KVColorSampler> sampler) {
  if (!model_ || !container_) return;
  const QRect screenFrame = model_->captured.screen ? model_->captured.screen->geometry() : container_->geometry();
  auto* view = new ColorLoupeContentView(std::move(sampler), captureHintText(), screenFrame, container_);
  QPointer<ColorLoupeContentView> weakView(view);
  QPointer<KVOverlayModel> model = model_;
  // The view can outlive the host, so its callbacks test the alive_ token before they touch any
  // member.
  view->passthroughArea = [this, alive = std::weak_ptr<int>(alive_), weakView] {
    return !alive.expired() && weakView ? toolbarArea() : QRectF();
  };
  view->onPick = [this, alive = std::weak_ptr<int>(alive_), weakView](const KVColorSample& sample) {
    if (alive.expired() || !weakView) return;
    copyPickedColor(sample, *weakView);
    // Picking ends whether the copy worked or not, unless a newer picker took over meanwhile.
    scheduler_->schedule(kCloseDelay, [this, alive, weakView] {
      if (alive.expired() || !weakView || content_ != weakView) return;
      if (model_) model_->setColorPicking(false);
    });
  };
  view->onCancel = [model] {
    if (model) model->setColorPicking(false);
  };
  view->show();
  if (PickHintBar* hint = view->hintBar()) {
    const double middle = model_->toolbarFrame.center().y();
    const int height = container_->height(), width = container_->width();
    // Away from the toolbar: near the top when the toolbar sits in the lower half.
    const int y = middle > height * 0.5 ? int(height * 0.05) : height - kHintBottomGap - hint->height();
    hint->move((width - hint->width()) / 2, y);
    hint->show();
  }
  view->refreshPassthrough();
  content_ = view;
  const QPoint pointer = QCursor::pos();
  if (!view->frozen() && screenFrame.contains(pointer)) view->trackPointer();
}

void ScreenshotColorPickHost::stop() {
  // Raised even when no view exists yet, so that a build still running cannot present one after
  // picking has ended.
  ++generation_;
  if (!content_) return;
  ColorLoupeContentView* view = content_;
  content_ = nullptr;
  view->showCursor();
  // The view may be the one whose key or click ended picking: it goes once that has returned.
  view->hide();
  if (view->loupe()) view->loupe()->hide();
  if (view->hintBar()) view->hintBar()->hide();
  view->deleteLater();
}

// Until the view exists, Return and Enter are swallowed without effect and Escape calls picking
// off; other keys are left to the caller.
bool ScreenshotColorPickHost::handleKey(int key) {
  if (content_) return content_->handleKey(key);
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return true;
    case Qt::Key_Escape:
      if (model_) model_->setColorPicking(false);
      return true;
    default: return false;
  }
}

}  // namespace kelvane
