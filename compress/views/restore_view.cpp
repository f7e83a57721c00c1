/*
 * Shows the recorded runs as pages of cards and carries out their restoring and deletion. reload()
 * reads the archive into the store, the store's changed signal runs rebuild(), and rebuild()
 * replaces the cards with new ones for the current page. A card's buttons call back into the view.
 * A restore works on another thread and reports back through a future watcher, while a deletion
 * waits for a dialog and then runs on the GUI thread; both end with reload() and a toast. The view
 * tracks the runs being restored by id, because cards do not survive a rebuild.
 */
#include "restore_view.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

#include "badges.h"
#include "buttons.h"
#include "color_value.h"
#include "compress_queue.h"
#include "formatters.h"
#include "l10n.h"
#include "shadow.h"
#include "symbols.h"
#include "task_archive.h"
#include "text.h"
#include "theme.h"
#include "tokens.h"
#include "window_chrome.h"

namespace kelvane {

namespace {

using ui::KVColorValue;

enum class Role { text, secondary, muted, surface, border, chip };

// Reads the scheme at each call, so paint code follows a theme change on its next repaint. A
// colour stored in a palette does not, which is why label() tints again.
QColor roleColor(Role role) {
  const ui::ColorScheme s = ui::currentScheme();
  switch (role) {
    case Role::text: return ui::cachedHexColor(ui::pick(s, "#1B2532", "#EAF0F7"));
    case Role::secondary: return ui::cachedHexColor(ui::pick(s, "#5B6B82", "#A6B2C4"));
    case Role::muted: return ui::cachedHexColor(ui::pick(s, "#7C8AA0", "#7E8BA0"));
    case Role::surface: return ui::cachedHexColor(ui::pick(s, "#FFFFFF", "#131A24"));
    case Role::border:
      return s == ui::ColorScheme::dark ? KVColorValue::white(0.94, 0.1).color() : ui::cachedHexColor("#E9EEF5");
    case Role::chip: return ui::cachedHexColor(ui::pick(s, "#EFF3F9", "#212C3A"));
  }
  return Qt::black;
}

QString zh(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }
QString zh(const char* key, QStringList arguments) {
  return l10n::localizedString(QString::fromLatin1(key), arguments);
}

// A plain-text label in a colour role, re-tinted when the scheme changes.
QLabel* label(const QString& text, double size, QFont::Weight weight, Role role, bool monospaced = false) {
  auto* l = new QLabel(text);
  l->setTextFormat(Qt::PlainText);
  l->setFont(ui::uiFont(size, weight, monospaced));
  const auto tint = [l, role] {
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, roleColor(role));
    l->setPalette(pal);
  };
  tint();
  // The label is the connection's context object, so deleting it also drops the connection. Cards
  // are rebuilt often, and without this the lambda would be called with a pointer to a dead label.
  QObject::connect(&ui::ThemeWatcher::shared(), &ui::ThemeWatcher::changed, l, tint);
  return l;
}

// A symbol centred in a fixed box: size 18 in a box of 24 leaves 3 on each side. The brush is a
// function called at every paint, so a colour taken from the scheme is never stale.
class SymbolImage : public QWidget {
 public:
  SymbolImage(QString name, QSize box, double size, std::function<QBrush()> brush)
      : name_(std::move(name)), size_(size), brush_(std::move(brush)) {
    setFixedSize(box);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(QPointF((width() - size_) / 2, (height() - size_) / 2), QSizeF(size_, size_));
    ui::paintSymbol(p, name_, r, brush_());
  }

 private:
  QString name_;
  double size_;
  std::function<QBrush()> brush_;
};

// One line, cut in the middle when it does not fit.
class MiddleElidedText : public QWidget {
 public:
  explicit MiddleElidedText(QString text) : text_(std::move(text)) {
    setFont(ui::uiFont(14, QFont::DemiBold));
    // Ignored lets the layout make the widget narrower than its text. With a policy that respects
    // the size hint, a long name would push the card wider instead of being elided.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setFixedHeight(QFontMetrics(font()).height());
  }
  QString shown() const { return QFontMetrics(font()).elidedText(text_, Qt::ElideMiddle, width()); }
  QSize sizeHint() const override { return QSize(QFontMetrics(font()).horizontalAdvance(text_), height()); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(roleColor(Role::text));
    p.setFont(font());
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shown());
  }

 private:
  QString text_;
};

class PageButton : public QAbstractButton {
 public:
  explicit PageButton(QString symbol) : symbol_(std::move(symbol)) {
    setFixedSize(36, 36);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(symbol_ == QStringLiteral("chevron.left") ? zh("desktop.restore.previousPage")
                                                                : zh("desktop.restore.nextPage"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isEnabled() ? 1.0 : 0.5);
    p.setBrush(roleColor(Role::surface));
    p.setPen(QPen(roleColor(Role::border), 1));
    // A pen of width 1 is centred on the path. Moving the path in by 0.5 keeps the whole border
    // inside the widget and on full pixels.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    ui::paintSymbol(p, symbol_, QRectF(11.5, 11.5, 13, 13), roleColor(isEnabled() ? Role::text : Role::muted));
  }

 private:
  QString symbol_;
};

// The rounded surface every card and the empty state sit on.
void paintCard(QWidget* w, double radius) {
  QPainter p(w);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(roleColor(Role::surface));
  p.setPen(QPen(roleColor(Role::border), 1));
  p.drawRoundedRect(QRectF(w->rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

// Black at 0.15, radius 10, 4 below, in both schemes.
const ui::KVShadowList& toastShadow() {
  static const ui::KVShadowList list{{QColor(0, 0, 0, 38), 10, 0, 4}};
  return list;
}

// The toast: a capsule with a soft shadow, drawn at `opacity` and lowered as it fades out.
class Toast : public QLabel {
 public:
  Toast() {
    // It only tells; clicks reach the page beneath (the pager sits under it at the bottom).
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setTextFormat(Qt::PlainText);
    setFont(ui::uiFont(13, QFont::Medium));
    // The margins are the shadow's room plus a padding of 16 by 8 inside the capsule. paintEvent()
    // removes the same shadow margins to find the capsule and placeToast() allows for them, so all
    // three must use toastShadow().
    const QMargins room = ui::shadowMargins(toastShadow());
    setContentsMargins(room.left() + 16, room.top() + 8, room.right() + 16, room.bottom() + 8);
    setAlignment(Qt::AlignCenter);
    fade_.setDuration(350);
    fade_.setStartValue(1.0);
    fade_.setEndValue(0.0);
    fade_.setEasingCurve(QEasingCurve::InOutQuad);
    QObject::connect(&fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      opacity_ = v.toDouble();
      update();
    });
    QObject::connect(&fade_, &QVariantAnimation::finished, this, [this] { hide(); });
  }
  void appear() {
    // A fade stopped midway does not emit finished, so a text that arrives during the fade is not
    // hidden by it.
    fade_.stop();
    opacity_ = 1.0;
    show();
    raise();
    update();
  }
  void leave() { fade_.start(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(opacity_);
    // Only the drawing moves, not the widget: at opacity 0.5 the capsule is painted 6 lower.
    p.translate(0, 12 * (1.0 - opacity_));
    const QRectF capsule =
        QRectF(rect()).marginsRemoved(ui::shadowMargins(toastShadow())).adjusted(0.5, 0.5, -0.5, -0.5);
    ui::paintTokenShadow(p, capsule, capsule.height() / 2, toastShadow(), ui::ColorScheme::light);
    p.setBrush(roleColor(Role::surface));
    p.setPen(QPen(roleColor(Role::border), 1));
    p.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    p.setPen(roleColor(Role::text));
    p.setFont(font());
    p.drawText(contentsRect(), Qt::AlignCenter, text());
  }

 private:
  double opacity_ = 1.0;
  QVariantAnimation fade_;
};

QWidget* metricBox(const QString& name, const QString& value) {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(1);
  column->addWidget(label(name, 12, QFont::Normal, Role::muted));
  column->addWidget(label(value, 13, QFont::Medium, Role::text, true));
  return box;
}

QString restoreToast(const KVRestoreOutcome& outcome) {
  switch (outcome.kind) {
    case KVRestoreOutcome::Kind::restored:
      if (outcome.failedCount == 0)
        return zh("desktop.restore.restoredToast", {QString::number(outcome.restoredCount)});
      return zh("desktop.restore.restoredPartialToast",
                {QString::number(outcome.restoredCount), QString::number(outcome.failedCount)});
    case KVRestoreOutcome::Kind::expired: return zh("desktop.restore.expiredToast");
    case KVRestoreOutcome::Kind::noBackup: return zh("desktop.restore.noBackupToast");
  }
  return zh("desktop.restore.noBackupToast");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Card

RestoreTaskCard::RestoreTaskCard(const KVArchivedTask& task, RestoreView& view, QWidget* parent)
    : QWidget(parent), taskID_(task.id) {
  // A card is a snapshot of its run. It is built once from the task and takes no later changes to
  // it; rebuild() makes a new card instead.
  setAttribute(Qt::WA_TranslucentBackground);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(12);

  auto* top = new QHBoxLayout;
  top->setSpacing(12);
  const QString icon =
      task.kind == KVArchivedTaskKind::folder ? QStringLiteral("folder.fill") : QStringLiteral("photo.fill");
  top->addWidget(new SymbolImage(icon, QSize(24, 24), 18, [] { return QBrush(ui::brandGradient()); }), 0, Qt::AlignTop);
  auto* names = new QVBoxLayout;
  names->setSpacing(3);
  name_ = new MiddleElidedText(task.displayName);
  names->addWidget(name_);
  const QDateTime created = QDateTime::fromMSecsSinceEpoch(millisecondsSinceEpoch(task.createdAt));
  names->addWidget(label(ui::formatDateTime(created), 12, QFont::Normal, Role::muted, true));
  top->addLayout(names, 1);
  auto* badges = new QHBoxLayout;
  badges->setSpacing(4);
  const std::tuple<int, const char*, ui::KVStatusBadge::Kind> counts[] = {
      {task.doneCount(), "desktop.restore.badgeSuccess", ui::KVStatusBadge::Kind::success},
      {task.skippedCount(), "desktop.restore.badgeSkipped", ui::KVStatusBadge::Kind::warning},
      {task.failedCount(), "desktop.restore.badgeFailed", ui::KVStatusBadge::Kind::danger},
  };
  // Zero counts get no badge: 5 done, 0 skipped and 1 failed give two badges, in the order of the
  // table above.
  for (const auto& [count, key, kind] : counts) {
    if (count <= 0) continue;
    auto* badge = new ui::KVStatusBadge(zh(key, {QString::number(count)}), kind);
    badges_.push_back(badge);
    badges->addWidget(badge, 0, Qt::AlignVCenter);
  }
  top->addLayout(badges);
  column->addLayout(top);

  auto* second = new QHBoxLayout;
  second->setSpacing(16);
  metrics_.emplace_back(zh("desktop.restore.metricFiles"),
                        zh("desktop.restore.metricFilesValue", {QString::number(task.files.size())}));
  // A run that grew saved nothing; the difference never wraps.
  const std::uint64_t saved = task.totalOutput > task.totalInput ? 0 : task.totalInput - task.totalOutput;
  metrics_.emplace_back(zh("desktop.restore.metricSaved"), ui::formatByteCount(saved));
  // Without input bytes a percentage has no base, so the metric is left out. The rate receives the
  // raw totals and, unlike the saved bytes above, is not held at zero here when a run grew.
  if (task.totalInput != 0)
    metrics_.emplace_back(zh("desktop.restore.metricSaveRate"),
                          ui::formatSizeChangePercent(task.totalInput, task.totalOutput));
  for (const auto& [name, value] : metrics_) second->addWidget(metricBox(name, value), 0, Qt::AlignVCenter);
  second->addStretch(1);

  auto* actions = new QHBoxLayout;
  actions->setSpacing(8);
  // A card gets either the restore button or the status label, and the other pointer stays null.
  // setBusy(), statusText() and paintEvent() rely on that null to tell the two cases apart.
  if (task.restorable) {
    restoreButton_ =
        new ui::KVSecondaryButton({zh("desktop.restore.restore"), QStringLiteral("arrow.uturn.backward"),
                                   ui::KVButtonRole::none, false, [&view, id = task.id] { view.restore(id); }});
    actions->addWidget(restoreButton_);
  } else {
    // Only a run that replaced originals can have let their copies expire; one whose files all
    // failed or were skipped never touched them (earlier versions kept copies even for those).
    const bool anyReplaced = std::any_of(task.files.begin(), task.files.end(), [](const KVArchivedFile& f) {
      return f.status == KVArchivedFileStatus::done && f.backupRelPath.has_value();
    });
    // Three failed files give the non-destructive text; one finished file with a backup path is
    // enough for the expired text. A run without any files also counts as expired, because
    // any_of() over an empty list is false and would otherwise pass as untouched.
    const bool nonDestructive = !task.files.empty() && !anyReplaced;
    status_ = label(nonDestructive ? zh("desktop.restore.nonDestructive") : zh("desktop.restore.expiredNonRestorable"),
                    13, QFont::Medium, Role::muted);
    status_->setContentsMargins(12, 0, 12, 0);
    status_->setFixedHeight(36);
    actions->addWidget(status_);
  }
  // The handler keeps its own copy of the run. The reference passed to the constructor points into
  // the store's list, which reload() replaces.
  deleteButton_ =
      new ui::KVSecondaryButton({zh("desktop.restore.deleteRecord"), std::nullopt, ui::KVButtonRole::destructive, false,
                                 [&view, task] { view.requestDelete(task); }});
  actions->addWidget(deleteButton_);
  second->addLayout(actions);
  column->addLayout(second);
  connect(&ui::ThemeWatcher::shared(), &ui::ThemeWatcher::changed, this, qOverload<>(&QWidget::update));
}

QStringList RestoreTaskCard::badgeTexts() const {
  QStringList out;
  for (const auto* b : badges_) out << b->text();
  return out;
}

// The cast holds because the constructor stores a MiddleElidedText in name_; that class is local
// to this file, so the header can only declare a QWidget.
QString RestoreTaskCard::displayedName() const { return static_cast<MiddleElidedText*>(name_)->shown(); }

std::optional<QString> RestoreTaskCard::statusText() const {
  if (!status_) return std::nullopt;
  return status_->text();
}

void RestoreTaskCard::setBusy(bool busy) {
  if (restoreButton_) restoreButton_->setEnabled(!busy);
  deleteButton_->setEnabled(!busy);
}

void RestoreTaskCard::paintEvent(QPaintEvent*) {
  // The surface goes first, or it would cover the chip. paintCard() has ended its painter when it
  // returns, which matters because a widget takes only one active painter at a time.
  paintCard(this, 12);
  if (status_) {
    // The status chip behind its text (the label sits directly on the card).
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(roleColor(Role::chip));
    p.drawRoundedRect(QRectF(status_->geometry()), 8, 8);
  }
}

// ---------------------------------------------------------------------------------------------
// View

RestoreView::RestoreView(KVRecordStore& store, Inputs inputs, QWidget* parent)
    : QWidget(parent), store_(store), inputs_(std::move(inputs)) {
  // totalPages() divides by the page size, so zero must not get through.
  inputs_.pageSize = std::max(inputs_.pageSize, 1);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea;
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  outer->addWidget(scroll_);

  auto* content = new QWidget;
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(32, 32, 32, 32);
  auto* columnBox = new QWidget;
  columnBox->setMaximumWidth(880);
  row->addWidget(columnBox, 1);
  row->addStretch(0);
  auto* column = new QVBoxLayout(columnBox);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(20);

  auto* header = new QVBoxLayout;
  header->setSpacing(8);
  title_ = label(QString(), 24, QFont::Bold, Role::text);
  subtitle_ = label(QString(), 14, QFont::Normal, Role::secondary);
  subtitle_->setWordWrap(true);
  header->addWidget(title_);
  header->addWidget(subtitle_);
  column->addLayout(header);

  empty_ = new QWidget;
  {
    auto* e = new QVBoxLayout(empty_);
    e->setContentsMargins(0, 48, 0, 48);
    e->setSpacing(12);
    e->addWidget(new SymbolImage(QStringLiteral("clock.arrow.circlepath"), QSize(40, 40), 40,
                                 [] { return QBrush(roleColor(Role::muted)); }),
                 0, Qt::AlignHCenter);
    auto* t = label(zh("desktop.restore.emptyTitle"), 14, QFont::Medium, Role::secondary);
    auto* h = label(zh("desktop.restore.emptyHint"), 13, QFont::Normal, Role::muted);
    h->setAlignment(Qt::AlignCenter);
    h->setWordWrap(true);
    e->addWidget(t, 0, Qt::AlignHCenter);
    e->addWidget(h);
  }
  column->addWidget(empty_);

  list_ = new QVBoxLayout;
  list_->setSpacing(20);
  column->addLayout(list_);

  pager_ = new QWidget;
  {
    auto* p = new QHBoxLayout(pager_);
    p->setContentsMargins(0, 8, 0, 0);
    p->setSpacing(12);
    p->addStretch(1);
    previous_ = new PageButton(QStringLiteral("chevron.left"));
    next_ = new PageButton(QStringLiteral("chevron.right"));
    indicator_ = label(QString(), 13, QFont::Medium, Role::secondary, true);
    indicator_->setMinimumWidth(72);
    indicator_->setAlignment(Qt::AlignCenter);
    p->addWidget(previous_);
    p->addWidget(indicator_);
    p->addWidget(next_);
    p->addStretch(1);
    connect(previous_, &QAbstractButton::clicked, this, &RestoreView::showPreviousPage);
    connect(next_, &QAbstractButton::clicked, this, &RestoreView::showNextPage);
  }
  column->addWidget(pager_);
  column->addStretch(1);
  scroll_->setWidget(content);
  ui::makeScrollAreaTransparent(scroll_);

  // The toast is a child of the view but in no layout, so it floats above the scroll area and
  // placeToast() has to position it.
  toastWidget_ = new Toast;
  toastWidget_->setParent(this);
  toastWidget_->hide();

  connect(&store_, &KVRecordStore::changed, this, &RestoreView::rebuild);
  connect(&ui::ThemeWatcher::shared(), &ui::ThemeWatcher::changed, this, qOverload<>(&QWidget::update));
  rebuild();
}

// The scheduled task captures this and must not fire after the view is gone. Restores under way
// need no such step: their watchers are children of the view and go with it, and the work holds
// its own copy of the archive.
RestoreView::~RestoreView() {
  if (toastTimer_) inputs_.scheduler->cancel(*toastTimer_);
}

// Rounds up: 41 runs at 20 a page give (41 + 19) / 20 = 3. No runs give 0, raised to 1 so that
// currentPage() has a valid upper bound.
int RestoreView::totalPages() const {
  const int n = static_cast<int>(store_.tasks().size());
  return std::max(1, (n + inputs_.pageSize - 1) / inputs_.pageSize);
}

// page_ can point past the end after deletions, so readers use this clamped value. With page_ at 2
// and 40 runs left at 20 a page, the result is 1, the last page.
int RestoreView::currentPage() const { return std::min(std::max(page_, 0), totalPages() - 1); }

// The pointers lead into the store's own list and are valid only until that list changes, so use
// them at once. With 45 runs at 20 a page, the third page covers indexes 40 to 44; an empty store
// gives an empty result.
std::vector<const KVArchivedTask*> RestoreView::pageItems() const {
  const auto& tasks = store_.tasks();
  const std::size_t start = static_cast<std::size_t>(currentPage()) * static_cast<std::size_t>(inputs_.pageSize);
  const std::size_t end = std::min(start + static_cast<std::size_t>(inputs_.pageSize), tasks.size());
  std::vector<const KVArchivedTask*> out;
  for (std::size_t i = start; i < end; ++i) out.push_back(&tasks[i]);
  return out;
}

void RestoreView::showPreviousPage() {
  // Steps from the clamped page. Starting from a page_ left too high by deletions could make the
  // first click seem to do nothing.
  page_ = std::max(currentPage() - 1, 0);
  rebuild();
}

void RestoreView::showNextPage() {
  page_ = std::min(currentPage() + 1, totalPages() - 1);
  rebuild();
  scroll_->verticalScrollBar()->setValue(0);
}

QString RestoreView::titleText() const { return title_->text(); }
QString RestoreView::subtitleText() const { return subtitle_->text(); }
// isVisibleTo() ignores whether the view itself is on screen, so the answer is also right before
// the view is shown.
bool RestoreView::showsEmptyState() const { return empty_->isVisibleTo(this); }
bool RestoreView::showsPager() const { return pager_->isVisibleTo(this); }
QString RestoreView::pageIndicatorText() const { return indicator_->text(); }

void RestoreView::rebuild() {
  title_->setText(inputs_.titleOverride.value_or(zh("desktop.restore.title")));
  // The retention is read each time the header is drawn: the settings may have changed it.
  subtitle_->setText(inputs_.subtitleOverride.value_or(
      zh("desktop.restore.subtitle", {QString::number(KVRetentionSettings::live().load())})));

  // The cards are deleted at once, not later, so this must not run inside a card's own click
  // handler. restore() and requestDelete() respect that: both return to the button before the list
  // is read again.
  for (RestoreTaskCard* card : cards_) {
    list_->removeWidget(card);
    delete card;
  }
  cards_.clear();
  const bool empty = store_.tasks().empty();
  empty_->setVisible(empty);
  for (const KVArchivedTask* task : pageItems()) {
    auto* card = new RestoreTaskCard(*task, *this);
    // A run may still be restoring when its card is made anew, for example after paging away and
    // back, so the disabled state is taken from restoring_.
    card->setBusy(isRestoring(task->id));
    cards_.push_back(card);
    list_->addWidget(card);
  }
  pager_->setVisible(!empty && totalPages() >= 2);
  indicator_->setText(
      zh("desktop.restore.pageIndicator", {QString::number(currentPage() + 1), QString::number(totalPages())}));
  previous_->setEnabled(currentPage() > 0);
  next_->setEnabled(currentPage() < totalPages() - 1);
}

void RestoreView::reload() {
  const auto& db = store_.archive.db();
  store_.setTasks(db ? db->allTasks() : std::vector<KVArchivedTask>());
}

void RestoreView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show events come from the window system, such as when a minimised window returns;
  // only a show made by the application reads the history again.
  if (!event->spontaneous()) reload();
}

void RestoreView::restore(const QString& taskID) {
  // A second request for the same run is dropped until the first has finished. Different runs may
  // overlap, since each has its own watcher.
  if (restoring_.contains(taskID)) return;
  restoring_.insert(taskID);
  for (RestoreTaskCard* card : cards_)
    if (card->taskID() == taskID) card->setBusy(true);
  auto* watcher = new QFutureWatcher<KVRestoreOutcome>(this);
  connect(watcher, &QFutureWatcher<KVRestoreOutcome>::finished, this, [this, watcher, taskID] {
    watcher->deleteLater();
    // This must come before reload(): rebuild() asks isRestoring() for each new card, and an id
    // still in the set would leave the buttons disabled.
    restoring_.erase(taskID);
    const KVRestoreOutcome outcome = watcher->result();
    reload();
    setToast(restoreToast(outcome));
    emit restoreFinished(taskID);
  });
  // The archive is copied: the work owns what it reads.
  watcher->setFuture(
      QtConcurrent::run(&compressQueue(), [archive = store_.archive, taskID] { return archive.restore(taskID); }));
}

void RestoreView::requestDelete(const KVArchivedTask& task) {
  // Stored before the check for an open dialog, so a further request keeps that dialog and
  // replaces the run it will delete.
  pendingDelete_ = task;
  if (dialog_) return;
  auto* box = new QMessageBox(QMessageBox::Warning, zh("desktop.restore.deleteConfirmTitle"),
                              zh("desktop.restore.deleteConfirmBody"), QMessageBox::NoButton, this);
  box->setTextFormat(Qt::PlainText);
  box->setAttribute(Qt::WA_DeleteOnClose);
  QPushButton* cancel = box->addButton(zh("desktop.common.cancel"), QMessageBox::RejectRole);
  QPushButton* remove = box->addButton(zh("desktop.common.delete"), QMessageBox::DestructiveRole);
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  // The box reports the button before it closes; closing it any other way answers no.
  connect(box, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton* button) {
    if (button == remove) deletePending();
  });
  connect(box, &QDialog::finished, this, [this] {
    pendingDelete_.reset();
    dialog_ = nullptr;
  });
  dialog_ = box;
  // open() returns at once, so the answer arrives through the two connections above.
  box->open();
}

void RestoreView::closeDialog() {
  if (QMessageBox* box = dialog_) {
    dialog_ = nullptr;
    box->close();
  }
}

void RestoreView::cancelDelete() {
  pendingDelete_.reset();
  closeDialog();
}

void RestoreView::confirmDelete() {
  // The deletion has to come before closing. Closing emits finished, whose handler clears
  // pendingDelete_, and nothing would be left to delete.
  deletePending();
  closeDialog();
}

void RestoreView::deletePending() {
  if (!pendingDelete_) return;
  // The id is copied before the pending run is cleared. Clearing it ahead of the deletion makes a
  // repeated call return at the check above.
  const QString id = pendingDelete_->id;
  pendingDelete_.reset();
  store_.archive.deleteTask(id);
  reload();
  // The archive swallows its failures; a run still listed was not deleted.
  const auto& tasks = store_.tasks();
  const bool stillThere =
      std::any_of(tasks.begin(), tasks.end(), [&id](const KVArchivedTask& t) { return t.id == id; });
  setToast(stillThere ? zh("desktop.restore.deleteFailedToast") : zh("desktop.restore.deletedToast"));
}

void RestoreView::setToast(const QString& text) {
  // A second text 2 s after the first is visible for only 0.5 s. One that arrives during the fade
  // counts as a new arrival, because clearToast() has already reset toast_, and gets the full 2.5
  // s.
  const bool appearing = !toast_;
  toast_ = text;
  toastWidget_->setText(text);
  toastWidget_->adjustSize();
  placeToast();
  static_cast<Toast*>(toastWidget_)->appear();
  // Only the toast's arrival starts the timer; a later text is cleared with it.
  if (appearing) toastTimer_ = inputs_.scheduler->schedule(kToastDuration, [this] { clearToast(); });
}

void RestoreView::clearToast() {
  // The timer has fired, so its id is dropped and the destructor has nothing to cancel. toast() is
  // empty from here on, although the widget stays visible until the fade ends.
  toastTimer_.reset();
  toast_.reset();
  static_cast<Toast*>(toastWidget_)->leave();
}

void RestoreView::placeToast() {
  // The capsule sits 24 above the bottom edge; the widget's margins hold its shadow.
  const QSize size = toastWidget_->sizeHint();
  // The widget reaches below the capsule by the shadow's bottom margin, so it is lowered by that
  // much. In a view 600 high with a margin of 14, the widget ends at 590 and the capsule at 576,
  // which is 24 above the edge.
  const int below = ui::shadowMargins(toastShadow()).bottom();
  toastWidget_->setGeometry((width() - size.width()) / 2, height() - 24 + below - size.height(), size.width(),
                            size.height());
}

void RestoreView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // No layout moves the toast, so it is centred again here for the new size.
  placeToast();
}

}  // namespace kelvane
