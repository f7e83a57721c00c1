/*
 * Shows the tasks as a virtual list: the widget is as tall as all its rows, but inside a scroll
 * area only rows in or near the visible part have a card. shown_ is the list the rows are computed
 * from, and cards_ holds the existing cards by task id. Model changes go through tasksChanged(),
 * which refreshes shown_ and then calls layoutRows(); scrolling, moves and resizes call
 * layoutRows() directly. That method alone creates and places cards, so it may run often and
 * leaves fitting cards in place.
 */
#include "workspace_task_list.h"

#include <QEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

#include "file_card_view.h"
#include "l10n.h"
#include "text.h"
#include "workspace_style.h"

namespace kelvane {

namespace {

using l10n::localizedString;
using namespace workspacestyle;

// The card widget reaches 2 above its row (the hover lift) and 8 below it (its shadow).
constexpr int kCardTop = 2;

}  // namespace

WorkspaceTaskList::WorkspaceTaskList(WorkspaceViewModel& vm, QScrollArea* scrollArea,
                                     std::function<void(KVFileTask*)> onCompare, ui::ThemeWatcher* theme,
                                     KVThumbnailCache* thumbnails, QWidget* parent)
    : QWidget(parent),
      vm_(vm),
      scrollArea_(scrollArea),
      onCompare_(std::move(onCompare)),
      theme_(theme ? theme : &ui::ThemeWatcher::shared()),
      thumbnails_(thumbnails) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  if (scrollArea_) {
    connect(scrollArea_->verticalScrollBar(), &QScrollBar::valueChanged, this, &WorkspaceTaskList::layoutRows);
    // A change in the viewport's height exposes or hides rows without necessarily resizing this
    // widget, so its resize events are watched too.
    scrollArea_->viewport()->installEventFilter(this);
  }
  connect(&vm_, &WorkspaceViewModel::changed, this, &WorkspaceTaskList::tasksChanged);
  connect(theme_, &ui::ThemeWatcher::changed, this, [this] { update(); });
  tasksChanged();
}

// An empty list has height 0, without even the header.
QSize WorkspaceTaskList::sizeHint() const {
  const int n = static_cast<int>(shown_.size());
  return {400, n == 0 ? 0 : kHeaderHeight + n * kRowPitch};
}

void WorkspaceTaskList::tasksChanged() {
  // Compares the lists of tasks, not what the tasks contain, so a mere change of state skips the
  // pruning and resizing.
  if (shown_ != vm_.tasks()) {
    shown_ = vm_.tasks();
    // Cards of tasks that left the list go; the others stay and move to their new rows.
    for (auto it = cards_.begin(); it != cards_.end();) {
      const bool kept = std::any_of(shown_.begin(), shown_.end(), [&](KVFileTask* t) { return t->id == it->first; });
      if (kept) {
        ++it;
        continue;
      }
      it->second->hide();
      it->second->deleteLater();
      it = cards_.erase(it);
    }
    // This can trigger resizeEvent() and so layoutRows(), which reads shown_; the new list
    // therefore has to be in place already.
    setFixedHeight(sizeHint().height());
    updateGeometry();
  }
  layoutRows();
}

// Computed from the row's index, so it also works for a row that has no card at the moment. The
// result is in this widget's coordinates.
std::optional<int> WorkspaceTaskList::rowCentre(const QUuid& id) const {
  for (std::size_t i = 0; i < shown_.size(); ++i)
    if (shown_[i]->id == id) return kHeaderHeight + kSpacing + static_cast<int>(i) * kRowPitch + 32;
  return std::nullopt;
}

void WorkspaceTaskList::layoutRows() {
  const int n = static_cast<int>(shown_.size());
  int first = 0, last = n - 1;
  if (scrollArea_) {
    const QWidget* viewport = scrollArea_->viewport();
    // The viewport's top edge in this widget's coordinates, which grows as the user scrolls down.
    // mapFrom() requires this widget to lie inside the viewport.
    const int top = mapFrom(viewport, QPoint(0, 0)).y();
    const int bottom = top + viewport->height();
    // Overscan rows on both sides are ready before they scroll into view, and the bounds are cut
    // to existing rows. With no tasks the range is 0 to -1, so the cards go and none are made.
    first = std::max(0, (top - kHeaderHeight - kSpacing) / kRowPitch - kOverscanRows);
    last = std::min(n - 1, (bottom - kHeaderHeight) / kRowPitch + kOverscanRows);
  }
  // Cards outside the range go.
  for (auto it = cards_.begin(); it != cards_.end();) {
    // A task missing from shown_ gets the row number n, which is past `last`, so its card goes as
    // well.
    const auto pos = std::find_if(shown_.begin(), shown_.end(), [&](KVFileTask* t) { return t->id == it->first; });
    const int row = static_cast<int>(pos - shown_.begin());
    if (row >= first && row <= last) {
      ++it;
      continue;
    }
    it->second->hide();
    it->second->deleteLater();
    it = cards_.erase(it);
  }
  for (int row = first; row <= last; ++row) {
    KVFileTask* task = shown_[static_cast<std::size_t>(row)];
    // Looking up an unknown id inserts a null pointer; through the reference, the new card lands
    // directly in the map.
    FileCardView*& card = cards_[task->id];
    if (!card) {
      const QUuid id = task->id;
      // An action may run after its task is gone, so the guarded pointer turns null and the action
      // does nothing. Removal needs just the id.
      QPointer<KVFileTask> guarded(task);
      FileCardView::Actions actions{
          [this, id] { vm_.removeTask(id); },
          [this, guarded] {
            if (guarded) vm_.retry(guarded);
          },
          [this, guarded] {
            if (guarded && onCompare_) onCompare_(guarded);
          },
      };
      // A card made late still learns whether its task is the flashing one, so a row that scrolls
      // into view after setFlashTaskID() flashes too.
      card = new FileCardView(task, std::move(actions), flashTaskID_ == id, theme_, thumbnails_, this);
    }
    // The extra 10 is the 2 above the row plus the 8 below it.
    card->setGeometry(0, kHeaderHeight + kSpacing + row * kRowPitch - kCardTop, width(), FileCardView::kHeight + 10);
    // Qt does not show a child by itself when it is added to a parent already visible.
    if (!card->isVisible()) card->show();
  }
}

// Goes through shown_ to give row order; rows without a card are left out.
QList<FileCardView*> WorkspaceTaskList::cards() const {
  QList<FileCardView*> list;
  for (KVFileTask* t : shown_)
    if (auto it = cards_.find(t->id); it != cards_.end()) list << it->second;
  return list;
}

FileCardView* WorkspaceTaskList::cardFor(const QUuid& id) const {
  auto it = cards_.find(id);
  return it == cards_.end() ? nullptr : it->second;
}

// Tells the existing cards both ways, so the one that flashed before stops; no id stops them all.
void WorkspaceTaskList::setFlashTaskID(std::optional<QUuid> id) {
  flashTaskID_ = id;
  for (const auto& [cardId, card] : cards_) card->setFlashing(id == cardId);
}

void WorkspaceTaskList::paintEvent(QPaintEvent*) {
  if (shown_.empty()) return;
  QPainter p(this);
  const QFont font = ui::uiFont(12, QFont::DemiBold);
  p.setFont(font);
  p.setPen(pair(theme_, "#7C8AA0", "#7E8BA0"));
  const QRectF header(12, 0, width() - 24, kHeaderHeight);
  const QString right = localizedString(QStringLiteral("desktop.workspace.colSizeStatus"));
  const double rightWidth = ui::textWidth(right, font);
  // The left heading ends 12 before the right one, so the two cannot overlap.
  p.drawText(header.adjusted(0, 0, -(rightWidth + 12), 0), Qt::AlignVCenter | Qt::AlignLeft,
             localizedString(QStringLiteral("desktop.workspace.colFile")));
  p.drawText(header, Qt::AlignVCenter | Qt::AlignRight, right);
}

void WorkspaceTaskList::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutRows();
}

// The visible range depends on this widget's position in the viewport, so a move can call for
// other cards.
void WorkspaceTaskList::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  layoutRows();
}

bool WorkspaceTaskList::eventFilter(QObject* watched, QEvent* event) {
  if (scrollArea_ && watched == scrollArea_->viewport() && event->type() == QEvent::Resize) layoutRows();
  return QWidget::eventFilter(watched, event);
}

}  // namespace kelvane
