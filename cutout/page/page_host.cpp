/*
 * Turns the signals of a page model into widgets, and events of the host widget into calls on the
 * model. A stage change deletes the old stage view and builds a new one inside the content widget,
 * while the toast and the save card are children laid over the host and fade in and out. User
 * actions go back through callbacks to the model, whose signals then lead here again. A card or
 * toast that is leaving is no longer tracked by its member pointer, so its successor can appear
 * while it still fades.
 */
#include "page_host.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGraphicsOpacityEffect>
#include <QMimeData>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "editor_layout.h"
#include "editor_model.h"
#include "editor_panel.h"
#include "page_views.h"
#include "save_dialog.h"

namespace kelvane::cutout {

namespace {

// One local file is enough: a drag with a web link and a file passes, and the model skips the link
// when it is dropped.
bool carriesLocalFiles(const QMimeData* data) {
  if (!data || !data->hasUrls()) return false;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) return true;
  return false;
}

// Fades `widget` in or out over 0.22 s while `step` (0 to 1, eased) moves it; an outgoing widget
// takes no clicks and is deleted at the end. Reduced motion: at once.
void transition(QWidget* widget, bool in, QEasingCurve::Type curve, ui::ThemeWatcher* theme,
                std::function<void(double)> step = {}) {
  // isVisible is also false while a parent is hidden, so on a hidden page an incoming widget
  // simply stays where it was placed and an outgoing one is deleted before this call returns.
  if (theme->reduceMotion() || !widget->isVisible()) {
    if (!in) delete widget;
    return;
  }
  // A transition replaces the one still running on the widget.
  for (auto* running :
       widget->findChildren<QVariantAnimation*>(QStringLiteral("transition"), Qt::FindDirectChildrenOnly))
    delete running;
  // The widget owns the effect and deletes it when another is set or the effect is cleared, hence
  // the guarded pointer in the handler below.
  QPointer<QGraphicsOpacityEffect> effect = new QGraphicsOpacityEffect(widget);
  widget->setGraphicsEffect(effect);
  if (!in) widget->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* animation = new QVariantAnimation(widget);
  animation->setObjectName(QStringLiteral("transition"));
  animation->setDuration(220);
  animation->setEasingCurve(curve);
  animation->setStartValue(in ? 0.0 : 1.0);
  animation->setEndValue(in ? 1.0 : 0.0);
  QObject::connect(animation, &QVariantAnimation::valueChanged, widget, [effect, step](const QVariant& v) {
    if (effect) effect->setOpacity(v.toDouble());
    if (step) step(v.toDouble());
  });
  // The effect is dropped after a fade in, so the widget paints directly again. With the widget as
  // context, the delayed delete never runs if its parent has already destroyed it.
  QObject::connect(animation, &QVariantAnimation::finished, widget, [widget, in] {
    if (in)
      widget->setGraphicsEffect(nullptr);
    else  // after the animation (the widget's child) has finished sending
      QTimer::singleShot(0, widget, [widget] { delete widget; });
  });
  // Set before the start, so that an arriving widget is not painted opaque first.
  effect->setOpacity(in ? 0.0 : 1.0);
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace

CutoutPageHost::CutoutPageHost(ui::ThemeWatcher* theme, CutoutModel::Services services, QWidget* host, QWidget* content,
                               Metrics metrics)
    : QObject(nullptr),
      theme_(theme),
      model_(std::make_unique<CutoutModel>(std::move(services))),
      host_(host),
      content_(content),
      metrics_(metrics) {
  host_->setAcceptDrops(true);
  host_->installEventFilter(this);
  model_->setDialogParent(host_);
  toastLayer_ = new QWidget(host_);
  toastLayer_->setAttribute(Qt::WA_TransparentForMouseEvents);

  connect(model_.get(), &CutoutModel::stageChanged, this, &CutoutPageHost::showStage);
  connect(model_.get(), &CutoutModel::toastChanged, this, &CutoutPageHost::showToast);
  connect(model_.get(), &CutoutModel::showSaveChanged, this, &CutoutPageHost::showSaveLayer);
  connect(model_.get(), &CutoutModel::dragTargetedChanged, this, [this] {
    if (drop_) drop_->setDragTargeted(model_->dragTargeted());
  });
  // The model has sent no signal yet, so the first view is built by hand.
  showStage();
}

CutoutPageHost::~CutoutPageHost() {
  // A resize of the host would otherwise still reach placeLayers, which uses toastLayer_
  // unchecked. The host must therefore be alive here.
  host_->removeEventFilter(this);
  // The views that show the editor go before the model that owns it.
  delete drop_;
  delete processing_;
  delete result_;
  delete saveDialog_;
  delete toastLayer_;
}

void CutoutPageHost::keepAboveStage(QWidget* widget) {
  aboveStage_ = widget;
  raiseLayers();
}

// Each raise puts its widget on top, so the order of calls is the stacking order: the kept widget,
// the toast layer, the save card.
void CutoutPageHost::raiseLayers() {
  if (aboveStage_) aboveStage_->raise();
  toastLayer_->raise();
  if (saveDialog_) saveDialog_->raise();
}

// Rebuilds the content from nothing for the current stage. editorLayout_ and dock_ are children of
// result_ and go with it, so they are only set to null.
void CutoutPageHost::showStage() {
  auto* layout = static_cast<QVBoxLayout*>(content_->layout());
  delete drop_;
  delete processing_;
  delete result_;
  drop_ = nullptr;
  processing_ = nullptr;
  result_ = nullptr;
  editorLayout_ = nullptr;
  dock_ = nullptr;
  switch (model_->stage()) {
    case CutoutModel::Stage::empty:
      drop_ = new CutoutDropView([this] { model_->pickFile(); }, theme_, content_);
      // A fresh entry takes over the current drag state, since the signal reports changes only and
      // finds no drop_ in the other stages.
      drop_->setDragTargeted(model_->dragTargeted());
      layout->addWidget(drop_);
      break;
    case CutoutModel::Stage::processing:
      processing_ = new CutoutProcessingView(
          model_->source(), [this] { model_->cancel(); }, 16, theme_, content_);
      layout->addWidget(processing_);
      break;
    case CutoutModel::Stage::result: {
      result_ = new QWidget(content_);
      auto* stack = new QVBoxLayout(result_);
      stack->setContentsMargins(0, 0, 0, 0);
      stack->setSpacing(0);
      // The editor is dereferenced unchecked, which relies on the model having one whenever it
      // reports the result stage.
      editorLayout_ = new CutoutEditorLayout(*model_->editor(), result_);
      editorLayout_->layout()->setSpacing(metrics_.editorSpacing);
      // The scroll area fills the panel it holds; the host's own background shows through.
      editorLayout_->panel()->setAutoFillBackground(false);
      // The margins sit on this inner layout, so they surround the editor but not the dock, which
      // spans the full width. The stretch of 1 gives spare height to the editor.
      auto* row = new QVBoxLayout;
      row->setContentsMargins(metrics_.resultMargins);
      row->addWidget(editorLayout_);
      stack->addLayout(row, 1);
      dock_ = new CutoutActionDock(
          *model_->editor(), [this] { model_->reset(); }, [this] { model_->copyResult(); },
          [this] { model_->presentSave(); }, theme_, result_);
      stack->addWidget(dock_);
      layout->addWidget(result_);
      break;
    }
  }
  raiseLayers();
}

// Replaces the shown toast with the model's current one, or just removes it when there is none.
// Positions follow the opacity: in a host 800 high, a toast resting at y 700 has distance 100, so
// at opacity 0.5 it is at 750 and at 0 it is at 800, just below the edge.
void CutoutPageHost::showToast() {
  // The old notice slides down to the bottom edge while it fades; a new one rises from there.
  const int height = host_->height();
  if (QWidget* leaving = toast_) {
    const int from = leaving->y();
    const int distance = height - from;
    transition(leaving, false, QEasingCurve::OutCubic, theme_, [leaving, from, distance](double opacity) {
      leaving->move(leaving->x(), from + int((1 - opacity) * distance));
    });
  }
  toast_ = nullptr;
  if (const auto& toast = model_->toast()) {
    toast_ = new CutoutEmptyToast(*toast, theme_, toastLayer_);
    // Must come before y() is read below, as that is the resting place the toast rises to.
    placeLayers();
    toast_->show();
    QPointer<CutoutEmptyToast> arriving = toast_;
    const int rest = toast_->y();
    const int distance = height - rest;
    transition(toast_, true, QEasingCurve::OutCubic, theme_, [arriving, rest, distance](double opacity) {
      if (arriving) arriving->move(arriving->x(), rest + int((1 - opacity) * distance));
    });
  }
  placeLayers();
  raiseLayers();
}

void CutoutPageHost::showSaveLayer() {
  // Without a preview no card is built, even if the model asks for one.
  const bool wanted = model_->showSave() && !model_->savePreview().isNull();
  if (!wanted) {
    if (saveDialog_) {
      // The leaving card answers nothing while it fades.
      saveDialog_->onCancel = nullptr;
      saveDialog_->onSave = nullptr;
      saveDialog_->clearFocus();
      transition(saveDialog_, false, QEasingCurve::InOutCubic, theme_);
    }
    // The transition now owns the old card; clearing the pointer lets a new card open during the
    // fade and keeps placeLayers off the old one.
    saveDialog_ = nullptr;
    return;
  }
  // A repeated signal keeps the open card and whatever was chosen in it.
  if (saveDialog_) return;
  // The stored preference counts only for a picture with transparency; otherwise trimming starts
  // off.
  const bool trim = model_->saveTransparent() && model_->trimTransparentPreference();
  saveDialog_ = new CutoutSaveDialog(model_->savePreview(), model_->saveTransparent(),
                                     ScreenshotSaveDialog::defaultDirectory(), trim, theme_, host_);
  saveDialog_->onCancel = [this] { model_->setShowSave(false); };
  saveDialog_->onSave = [this](bool compress, bool trimmed, const QString& directory) {
    model_->save(compress, trimmed, directory);
  };
  placeLayers();
  saveDialog_->show();
  saveDialog_->raise();
  saveDialog_->setFocus();
  transition(saveDialog_, true, QEasingCurve::InOutCubic, theme_);
}

// Runs on every resize of the host and whenever a layer appears. The toast layer and the save card
// cover the whole host.
void CutoutPageHost::placeLayers() {
  const QRect area = host_->rect();
  toastLayer_->setGeometry(area);
  if (toast_) {
    // In a host of 1000 by 800 with toastBottom 40, a hint of 300 by 80 gives x 350 and y 800 - 40
    // - 80 + 17 = 697. A hint wider than the host is cut to its width.
    const QSize hint = toast_->sizeHint();
    const int w = std::min(hint.width(), area.width());
    // The capsule's shadow margins are part of the widget.
    toast_->setGeometry((area.width() - w) / 2, area.height() - metrics_.toastBottom - hint.height() + 17, w,
                        hint.height());
  }
  if (saveDialog_) saveDialog_->setGeometry(area);
}

// Returning true keeps an event from the host's own handlers; a resize returns false so that the
// host still handles it.
bool CutoutPageHost::eventFilter(QObject* watched, QEvent* event) {
  if (watched != host_) return false;
  switch (event->type()) {
    case QEvent::Resize: placeLayers(); return false;
    case QEvent::DragEnter: {
      auto* enter = static_cast<QDragEnterEvent*>(event);
      if (!carriesLocalFiles(enter->mimeData())) {
        enter->ignore();
        return true;
      }
      model_->setDragTargeted(true);
      enter->acceptProposedAction();
      return true;
    }
    case QEvent::DragLeave:
      model_->setDragTargeted(false);
      event->accept();
      return true;
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      // A drop is not followed by a leave event, so the highlight has to be cleared here as well.
      model_->setDragTargeted(false);
      // hasUrls is tested first, so the model is asked only about drops with links; a refusal
      // there is passed on to the drag source as an ignored drop.
      if (!drop->mimeData()->hasUrls() || !model_->handleDrop(drop->mimeData()->urls()))
        drop->ignore();
      else
        drop->acceptProposedAction();
      return true;
    }
    default: return false;
  }
}

}  // namespace kelvane::cutout
