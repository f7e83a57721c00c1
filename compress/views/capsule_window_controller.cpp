/*
 * Shows each capsule model in a top-level panel of its own, keeps the panels as one centred
 * vertical stack and takes them away again. present() builds the panel, installs the model's
 * onClose and starts the dismissal watch; a click on an ended card and the dismissal timer both
 * end in remove(). The stack is laid out from entries_, while pending_ holds the timers that the
 * destructor has to cancel. The callbacks reach the controller through a QPointer and the model
 * through a weak_ptr, so one that comes late does nothing.
 */
#include "capsule_window_controller.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QStyleHints>
#include <QVariantAnimation>
#include <QWindow>

#include <algorithm>

#include "floating_panel.h"

namespace kelvane {

// ---- panel --------------------------------------------------------------------------------------

CapsulePanel::CapsulePanel(std::shared_ptr<KVCapsuleViewModel> model)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TranslucentBackground);
  setFocusPolicy(Qt::NoFocus);
  view_ = new CapsuleProgressView(std::move(model), this);
  resize(view_->sizeHint());
  connect(view_, &CapsuleProgressView::heightChanged, this, [this] { resize(view_->sizeHint()); });
}

void CapsulePanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The view is fitted first because the mask is cut from its card rectangle. The view fills the
  // panel from (0, 0), so that rectangle needs no mapping.
  view_->setGeometry(rect());
  updateMask();
}

// Without a compositor transparent pixels would show black: the window is cut to the card.
void CapsulePanel::updateMask() {
  if (floating_panel::compositorActive()) {
    // Drops a mask set while no compositor was running; it would go on cutting off the shadow
    // margin.
    clearMask();
    return;
  }
  QPainterPath shape;
  shape.addRoundedRect(view_->cardRect(), CapsuleProgressView::kCornerRadius, CapsuleProgressView::kCornerRadius);
  setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

// The card moves when dragged by its background; a click on an ended task's card closes it.
void CapsulePanel::mousePressEvent(QMouseEvent* event) {
  pressedAt_ = event->globalPosition().toPoint();
  // The offset keeps the grip point under the pointer: with the panel at (100, 200) and a press at
  // (150, 230) it is (50, 30), so a pointer at (170, 240) puts the panel at (120, 210).
  dragOffset_ = pressedAt_ - pos();
  dragged_ = false;
}

void CapsulePanel::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  const QPoint at = event->globalPosition().toPoint();
  // Once set, the flag stays until the next press, so dragging back to the starting point does not
  // count as a click.
  if ((at - pressedAt_).manhattanLength() >= QGuiApplication::styleHints()->startDragDistance()) dragged_ = true;
  move(at - dragOffset_);
}

void CapsulePanel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || dragged_) return;
  const KVCapsuleViewModel& model = view_->model();
  if (model.phase() == KVCapsuleViewModel::Phase::running) return;
  if (const auto close = model.onClose) close();
}

// ---- controller ---------------------------------------------------------------------------------

CapsuleWindowController& CapsuleWindowController::shared() {
  static auto* controller = new CapsuleWindowController();
  return *controller;
}

CapsuleWindowController::CapsuleWindowController(Scheduler& scheduler, QObject* parent)
    : QObject(parent), scheduler_(scheduler) {}

CapsuleWindowController::~CapsuleWindowController() {
  // A timer's callback removes its own id, so these are the timers that have not fired.
  for (Scheduler::TaskId id : pending_) scheduler_.cancel(id);
  for (Entry& entry : entries_) {
    // The model is shared and can outlive the controller, so the close action is taken back.
    entry.model->onClose = nullptr;
    delete entry.panel;
  }
}

std::vector<CapsulePanel*> CapsuleWindowController::panels() const {
  std::vector<CapsulePanel*> list;
  for (const Entry& entry : entries_) list.push_back(entry.panel);
  return list;
}

void CapsuleWindowController::present(const std::shared_ptr<KVCapsuleViewModel>& model) {
  auto* panel = new CapsulePanel(model);
  panel->winId();  // the native window, so that its hints are in place before it is mapped
  floating_panel::prepare(panel->windowHandle());

  QPointer<CapsuleWindowController> self(this);
  std::weak_ptr<KVCapsuleViewModel> weak = model;
  // A strong pointer here would make the model own itself through its own callback and never be
  // freed.
  model->onClose = [self, weak] {
    if (auto m = weak.lock(); m && self) self->remove(m.get());
  };
  connect(panel->view(), &CapsuleProgressView::heightChanged, this, &CapsuleWindowController::layoutPanels,
          Qt::QueuedConnection);
  entries_.push_back({model, panel});
  layoutPanels();
  panel->show();
  floating_panel::reassert(panel->windowHandle());
  watchAutoDismiss(model);
}

void CapsuleWindowController::remove(const KVCapsuleViewModel* model) {
  const auto it =
      std::find_if(entries_.begin(), entries_.end(), [model](const Entry& e) { return e.model.get() == model; });
  if (it == entries_.end()) return;
  CapsulePanel* panel = it->panel;
  entries_.erase(it);
  // The entry is already gone, so a second call for the same model returns early and starts no
  // second fade. The panel owns the animation and lives until it has finished.
  auto* fade = new QVariantAnimation(panel);
  fade->setDuration(kFadeMs);
  fade->setStartValue(panel->windowOpacity());
  fade->setEndValue(0.0);
  connect(fade, &QVariantAnimation::valueChanged, panel,
          [panel](const QVariant& v) { panel->setWindowOpacity(v.toDouble()); });
  connect(fade, &QVariantAnimation::finished, panel, [panel] {
    panel->hide();
    panel->deleteLater();
  });
  fade->start();
  layoutPanels();
}

void CapsuleWindowController::layoutPanels() {
  // Null when the pointer is on no screen.
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  int height = 0;
  // Two panels of 120 in an area 1000 high starting at 0 give 240 with a gap of 0, so they land at
  // 380 and 500. A panel the user has dragged returns to the stack here.
  for (const Entry& entry : entries_) height += entry.panel->height() + kGap;
  height -= entries_.empty() ? 0 : kGap;
  int top = area.y() + (area.height() - height) / 2;
  for (const Entry& entry : entries_) {
    CapsulePanel* panel = entry.panel;
    panel->move(area.x() + (area.width() - panel->width()) / 2, top);
    top += panel->height() + kGap;
  }
}

void CapsuleWindowController::watchAutoDismiss(const std::shared_ptr<KVCapsuleViewModel>& model) {
  QPointer<CapsuleWindowController> self(this);
  std::weak_ptr<KVCapsuleViewModel> weak = model;
  // How long it stays is read once, when the task has just finished: every ended capsule goes,
  // one that has something to report later than a clean one.
  const auto decide = [self, weak] {
    auto m = weak.lock();
    if (!m || !self) return;
    const auto delay = m->shouldAutoDismiss() ? kAutoDismissDelay : kNoticeDismissDelay;
    // The callback needs the id that schedule() returns only after the callback has been built,
    // hence the shared slot.
    auto id = std::make_shared<Scheduler::TaskId>();
    *id = self->scheduler_.schedule(delay, [self, weak, id] {
      if (!self) return;
      std::erase(self->pending_, *id);
      if (auto later = weak.lock()) self->remove(later.get());
    });
    self->pending_.push_back(*id);
  };
  if (model->phase() != KVCapsuleViewModel::Phase::running) {
    decide();
    return;
  }
  auto connection = std::make_shared<QMetaObject::Connection>();
  *connection = connect(model.get(), &KVCapsuleViewModel::changed, this, [weak, connection, decide] {
    auto m = weak.lock();
    if (!m || m->phase() == KVCapsuleViewModel::Phase::running) return;
    // Disconnecting first keeps later changes of the ended task from scheduling another dismissal.
    QObject::disconnect(*connection);
    decide();
  });
}

}  // namespace kelvane
