#include "cutout_view.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMimeData>
#include <QTimer>
#include <QVBoxLayout>

#include "color_value.h"
#include "editor_layout.h"
#include "editor_model.h"
#include "l10n.h"
#include "page_views.h"
#include "save_dialog.h"
#include "text.h"

namespace kelvane::cutout {

namespace {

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
  if (theme->reduceMotion() || !widget->isVisible()) {
    if (!in) delete widget;
    return;
  }
  // A transition replaces the one still running on the widget.
  for (auto* running :
       widget->findChildren<QVariantAnimation*>(QStringLiteral("transition"), Qt::FindDirectChildrenOnly))
    delete running;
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
  QObject::connect(animation, &QVariantAnimation::finished, widget, [widget, in] {
    if (in)
      widget->setGraphicsEffect(nullptr);
    else  // after the animation (the widget's child) has finished sending
      QTimer::singleShot(0, widget, [widget] { delete widget; });
  });
  effect->setOpacity(in ? 0.0 : 1.0);
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void paintLabel(QLabel* label, const QColor& color) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
}

}  // namespace

CutoutView::CutoutView(ui::ThemeWatcher* theme, CutoutModel::Services services, QWidget* parent)
    : QWidget(parent), theme_(theme), model_(std::make_unique<CutoutModel>(std::move(services))) {
  setAcceptDrops(true);
  model_->setDialogParent(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new QVBoxLayout;
  header->setContentsMargins(32, 0, 32, 12);
  header->setSpacing(8);
  title_ = new QLabel(l10n::localizedString(QStringLiteral("desktop.cutout.navTitle")), this);
  title_->setFont(ui::uiFont(32, QFont::Black));
  description_ = new QLabel(l10n::localizedString(QStringLiteral("desktop.cutout.header.desc")), this);
  description_->setFont(ui::uiFont(16));
  description_->setWordWrap(true);
  header->addWidget(title_);
  header->addWidget(description_);
  column->addLayout(header);
  content_ = new QWidget(this);
  auto* contentLayout = new QVBoxLayout(content_);
  contentLayout->setContentsMargins(0, 0, 0, 0);
  contentLayout->setSpacing(0);
  column->addWidget(content_, 1);

  toastLayer_ = new QWidget(this);
  toastLayer_->setAttribute(Qt::WA_TransparentForMouseEvents);

  connect(model_.get(), &CutoutModel::stageChanged, this, &CutoutView::showStage);
  connect(model_.get(), &CutoutModel::toastChanged, this, &CutoutView::showToast);
  connect(model_.get(), &CutoutModel::showSaveChanged, this, &CutoutView::showSaveLayer);
  connect(model_.get(), &CutoutModel::dragTargetedChanged, this, [this] {
    if (drop_) drop_->setDragTargeted(model_->dragTargeted());
  });
  connect(theme_, &ui::ThemeWatcher::changed, this, [this] {
    paintLabel(title_, theme_->scheme() == ui::ColorScheme::dark ? ui::cachedHexColor("#EAF0F7")
                                                                 : ui::cachedHexColor("#1B2532"));
    paintLabel(description_, theme_->scheme() == ui::ColorScheme::dark ? ui::cachedHexColor("#A6B2C4")
                                                                       : ui::cachedHexColor("#5B6B82"));
  });
  emit theme_->changed();
  showStage();
}

CutoutView::~CutoutView() {
  // The views that show the editor go before the model that owns it.
  delete content_;
  delete saveDialog_;
}

void CutoutView::showStage() {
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
      editorLayout_ = new CutoutEditorLayout(*model_->editor(), result_);
      auto* row = new QVBoxLayout;
      row->setContentsMargins(32, 4, 32, 16);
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
  toastLayer_->raise();
  if (saveDialog_) saveDialog_->raise();
}

void CutoutView::showToast() {
  // The old notice slides down to the bottom edge while it fades; a new one rises from there.
  if (QWidget* leaving = toast_) {
    const int from = leaving->y();
    const int distance = height() - from;
    transition(leaving, false, QEasingCurve::OutCubic, theme_, [leaving, from, distance](double opacity) {
      leaving->move(leaving->x(), from + int((1 - opacity) * distance));
    });
  }
  toast_ = nullptr;
  if (const auto& toast = model_->toast()) {
    toast_ = new CutoutEmptyToast(*toast, theme_, toastLayer_);
    placeLayers();
    toast_->show();
    QPointer<CutoutEmptyToast> arriving = toast_;
    const int rest = toast_->y();
    const int distance = height() - rest;
    transition(toast_, true, QEasingCurve::OutCubic, theme_, [arriving, rest, distance](double opacity) {
      if (arriving) arriving->move(arriving->x(), rest + int((1 - opacity) * distance));
    });
  }
  placeLayers();
  toastLayer_->raise();
  if (saveDialog_) saveDialog_->raise();
}

void CutoutView::showSaveLayer() {
  const bool wanted = model_->showSave() && !model_->savePreview().isNull();
  if (!wanted) {
    if (saveDialog_) {
      // The leaving card answers nothing while it fades.
      saveDialog_->onCancel = nullptr;
      saveDialog_->onSave = nullptr;
      saveDialog_->clearFocus();
      transition(saveDialog_, false, QEasingCurve::InOutCubic, theme_);
    }
    saveDialog_ = nullptr;
    return;
  }
  if (saveDialog_) return;
  const bool trim = model_->saveTransparent() && model_->trimTransparentPreference();
  saveDialog_ = new CutoutSaveDialog(model_->savePreview(), model_->saveTransparent(),
                                     ScreenshotSaveDialog::defaultDirectory(), trim, theme_, this);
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

void CutoutView::placeLayers() {
  toastLayer_->setGeometry(rect());
  if (toast_) {
    const QSize hint = toast_->sizeHint();
    const int w = std::min(hint.width(), width());
    // The capsule sits 40 pt above the bottom; its shadow margins are part of the widget.
    toast_->setGeometry((width() - w) / 2, height() - 40 - hint.height() + 17, w, hint.height());
  }
  if (saveDialog_) saveDialog_->setGeometry(rect());
}

void CutoutView::resizeEvent(QResizeEvent*) { placeLayers(); }

void CutoutView::dragEnterEvent(QDragEnterEvent* event) {
  if (!carriesLocalFiles(event->mimeData())) return event->ignore();
  model_->setDragTargeted(true);
  event->acceptProposedAction();
}

void CutoutView::dragLeaveEvent(QDragLeaveEvent* event) {
  model_->setDragTargeted(false);
  event->accept();
}

void CutoutView::dropEvent(QDropEvent* event) {
  model_->setDragTargeted(false);
  if (!event->mimeData()->hasUrls() || !model_->handleDrop(event->mimeData()->urls())) return event->ignore();
  event->acceptProposedAction();
}

}  // namespace kelvane::cutout
