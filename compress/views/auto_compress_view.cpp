/*
 * Builds the page of watched folders and keeps its rows in step with the manager's task list. Both
 * manager signals lead to refresh, which matches tasks to existing row widgets by id. Clicks go
 * the other way: a button or row callback calls the manager, and the rows change when it signals
 * back. Picked folders run from the button through the picker to handlePickedFolders, which may
 * raise a notice that fades in and is cleared by a timer. The manager may be null or go away while
 * the page lives.
 */
#include "auto_compress_view.h"

#include <QAbstractItemView>
#include <QFileDialog>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

#include "auto_compress_manager.h"
#include "color_value.h"
#include "file_dialogs.h"
#include "l10n.h"
#include "shadow.h"
#include "symbols.h"
#include "tokens.h"
#include "watch_task_row.h"
#include "watch_view_style.h"

namespace kelvane {

namespace {

using l10n::localizedString;

using namespace watchstyle;

QLabel* textLabel(const QString& key, int pixels, QFont::Weight weight, QColor colour, QWidget* parent) {
  return label(localizedString(key), textFont(pixels, weight), colour, parent);
}

// Draws one symbol in a fixed square. The brush comes from a function called at each paint, so a
// colour that depends on the theme is looked up afresh.
class SymbolView : public QWidget {
 public:
  SymbolView(QString name, int size, std::function<QBrush()> brush, QWidget* parent)
      : QWidget(parent), name_(std::move(name)), brush_(std::move(brush)) {
    setFixedSize(size, size);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    ui::paintSymbol(p, name_, QRectF(rect()), brush_());
  }

 private:
  QString name_;
  std::function<QBrush()> brush_;
};

}  // namespace

// Returns nullopt on cancel, apart from an accepted choice. The searches for child widgets find
// something only when Qt draws the dialog itself.
std::optional<QList<QUrl>> pickFolders(QWidget* parent) {
  // The desktop's own dialog picks one folder only.
  QFileDialog dialog(parent);
  ui::setUpFileDialog(dialog, {.title = localizedString(QStringLiteral("desktop.addFolder.panelTitle")),
                               .acceptText = localizedString(QStringLiteral("desktop.addFolder.panelPrompt")),
                               .mode = QFileDialog::Directory});
  // No way to make a folder here.
  for (QWidget* w : dialog.findChildren<QWidget*>(QStringLiteral("newFolderButton"))) w->hide();
  // Setting a file mode puts Qt's file views back to single selection, so this has to come after
  // the setup above.
  for (auto* view : dialog.findChildren<QAbstractItemView*>())
    if (qobject_cast<QListView*>(view) || qobject_cast<QTreeView*>(view))
      view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.selectedUrls();
}

AddFolderButton::AddFolderButton(std::function<void(const QList<QUrl>&)> onPick, FolderPicker picker, QWidget* parent)
    : ui::KVPrimaryButton(Inputs{.title = localizedString(QStringLiteral("desktop.addFolder.title")),
                                 .systemImage = QStringLiteral("folder.badge.plus"),
                                 .action = {}},
                          parent) {
  Inputs in = inputs();
  in.action = [this, onPick = std::move(onPick), picker = std::move(picker)] {
    // The window is looked up at the click, as the button may be placed in one after it is built.
    // On nullopt onPick isn't called; an accepted but empty list is passed on, and
    // handlePickedFolders ignores it.
    if (auto urls = picker(window())) onPick(*urls);
  };
  setInputs(std::move(in));
}

AutoCompressView::AutoCompressView(AutoCompressManager* manager, ui::ThemeWatcher* theme, FolderPicker picker,
                                   QWidget* parent)
    : QWidget(parent), manager_(manager), theme_(theme ? theme : &ui::ThemeWatcher::shared()) {
  // The page stands on the window's background; its scrolling body shows the same.
  QPalette background = palette();
  background.setColor(QPalette::Window, pair(theme_, "#F6F8FB", "#0E141C"));
  setPalette(background);
  setAutoFillBackground(true);
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);

  auto* header = new QVBoxLayout;
  header->setContentsMargins(32, 4, 32, 20);
  header->setSpacing(12);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(8);
  titles->addWidget(
      textLabel(QStringLiteral("desktop.auto.title"), 30, QFont::Black, pair(theme_, "#1B2532", "#EAF0F7"), this));
  QLabel* subtitle =
      textLabel(QStringLiteral("desktop.auto.subtitle"), 16, QFont::Normal, pair(theme_, "#5B6B82", "#A6B2C4"), this);
  subtitle->setWordWrap(true);
  titles->addWidget(subtitle);
  header->addLayout(titles);
  auto* actions = new QHBoxLayout;
  actions->setSpacing(12);
  addButton_ =
      new AddFolderButton([this](const QList<QUrl>& urls) { handlePickedFolders(urls); }, std::move(picker), this);
  actions->addWidget(addButton_);
  runAll_ = new ui::KVSecondaryButton({.title = localizedString(QStringLiteral("desktop.auto.runAllNow")),
                                       .systemImage = QStringLiteral("play.fill"),
                                       .action =
                                           [this] {
                                             // manager_ is a QPointer and turns null when the
                                             // manager is destroyed, so the check belongs at the
                                             // click.
                                             if (manager_) manager_->runAllNow();
                                           }},
                                      this);
  actions->addWidget(runAll_);
  notice_ = textLabel(QStringLiteral("desktop.auto.duplicateNotice"), 13, QFont::Normal,
                      pair(theme_, "#B54708", "#FDB022"), this);
  noticeOpacity_ = new QGraphicsOpacityEffect(notice_);
  noticeOpacity_->setOpacity(0.0);
  notice_->setGraphicsEffect(noticeOpacity_);
  // Hidden as well as transparent: at opacity 0 alone the label would still take its space in the
  // row.
  notice_->hide();
  noticeFade_ = new QVariantAnimation(this);
  noticeFade_->setDuration(250);
  noticeFade_->setEasingCurve(QEasingCurve::InOutQuad);
  connect(noticeFade_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& v) { noticeOpacity_->setOpacity(v.toDouble()); });
  connect(noticeFade_, &QVariantAnimation::finished, this, [this] {
    // This also runs at the end of a fade-in, when a text is set and the label has to stay.
    if (!duplicateNotice_) notice_->hide();
  });
  actions->addWidget(notice_);
  actions->addStretch();
  header->addLayout(actions);
  page->addLayout(header);

  body_ = new QStackedWidget(this);
  auto* scroll = new QScrollArea(body_);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  list_ = new QWidget(scroll);
  list_->setAutoFillBackground(false);
  listLayout_ = new QVBoxLayout(list_);
  // The rows keep room for their shadows inside their own margins.
  const QMargins shadow = ui::shadowMargins(ui::cardShadow());
  // The wanted gaps, 32 at the sides and 16 below, count to the visible cards, so the shadow room
  // inside the rows is taken off. A left shadow of 10 would leave a margin of 22; one above 32
  // gives 0, not a negative margin.
  listLayout_->setContentsMargins(std::max(0, 32 - shadow.left()), 0, std::max(0, 32 - shadow.right()),
                                  std::max(0, 16 - shadow.bottom()));
  listLayout_->setSpacing(std::max(0, 12 - shadow.top() - shadow.bottom()));
  listLayout_->addStretch();
  scroll->setWidget(list_);
  // Must be the first page added: refresh reaches it as widget(0).
  body_->addWidget(scroll);

  empty_ = new QWidget(body_);
  auto* emptyColumn = new QVBoxLayout(empty_);
  emptyColumn->setSpacing(12);
  emptyColumn->addStretch();
  emptyColumn->addWidget(new SymbolView(
                             QStringLiteral("folder.badge.gearshape"), 44,
                             [] {
                               QLinearGradient g = ui::brandGradient();
                               g.setCoordinateMode(QGradient::ObjectMode);
                               return QBrush(g);
                             },
                             empty_),
                         0, Qt::AlignHCenter);
  emptyColumn->addWidget(textLabel(QStringLiteral("desktop.auto.emptyTitle"), 18, QFont::DemiBold,
                                   pair(theme_, "#1B2532", "#EAF0F7"), empty_),
                         0, Qt::AlignHCenter);
  QLabel* hint = textLabel(QStringLiteral("desktop.auto.emptyHint"), 14, QFont::Normal,
                           pair(theme_, "#5B6B82", "#A6B2C4"), empty_);
  hint->setWordWrap(true);
  hint->setAlignment(Qt::AlignHCenter);
  // Placed by alignment, a wrapping label would get the height of one width and be drawn at
  // another, losing its last line: its size is fixed to its own lines.
  const int hintWidth = std::min(420, hint->fontMetrics().horizontalAdvance(hint->text()) + 1);
  // Wrapping must already be on, or the height would be that of unwrapped text. Text 300 wide
  // gives a label of 301, the spare pixel keeping it on one line; text 600 wide is held to 420 and
  // gets the height of its wrapped lines.
  hint->setFixedSize(hintWidth, hint->heightForWidth(hintWidth));
  emptyColumn->addWidget(hint, 0, Qt::AlignHCenter);
  emptyColumn->addStretch();
  body_->addWidget(empty_);
  page->addWidget(body_, 1);

  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(32, 16, 32, 16);
  footer->setSpacing(8);
  ui::ThemeWatcher* t = theme_;
  footer->addWidget(new SymbolView(
      QStringLiteral("lock.shield"), 12, [t] { return QBrush(pair(t, "#7C8AA0", "#7E8BA0")); }, this));
  QLabel* note =
      textLabel(QStringLiteral("desktop.auto.localNote"), 12, QFont::Normal, pair(theme_, "#7C8AA0", "#7E8BA0"), this);
  note->setWordWrap(true);
  footer->addWidget(note, 1);
  page->addLayout(footer);

  if (manager_) {
    connect(manager_, &AutoCompressManager::tasksChanged, this, &AutoCompressView::refresh);
    connect(manager_, &AutoCompressManager::runningProgressChanged, this, &AutoCompressView::refresh);
  }
  refresh();
}

bool AutoCompressView::showsEmptyState() const { return body_->currentWidget() == empty_; }

// Reads the layout, not rows_: the map is sorted by id, while the layout holds the order shown.
// The trailing stretch has no widget, so the cast gives null and skips it.
QList<WatchTaskRow*> AutoCompressView::rows() const {
  QList<WatchTaskRow*> out;
  for (int i = 0; i < listLayout_->count(); ++i)
    if (auto* row = qobject_cast<WatchTaskRow*>(listLayout_->itemAt(i)->widget())) out << row;
  return out;
}

// Moves rows from rows_ to kept: a known id takes its row along, a new id gets a new one, and what
// is left in rows_ belongs to tasks that are gone. With rows A, B, C and tasks C, A, the layout
// reads C, A, B after the loop, and B is then removed.
void AutoCompressView::refresh() {
  const std::vector<KVWatchTask> tasks = manager_ ? manager_->tasks() : std::vector<KVWatchTask>{};
  body_->setCurrentWidget(tasks.empty() ? empty_ : body_->widget(0));
  runAll_->setVisible(!tasks.empty());

  std::map<QString, WatchTaskRow*> kept;
  int index = 0;
  for (const KVWatchTask& task : tasks) {
    std::optional<WatchTaskRow::Progress> progress;
    if (auto it = manager_->runningProgress().find(task.id); it != manager_->runningProgress().end())
      progress = it->second;
    WatchTaskRow* row = nullptr;
    if (auto it = rows_.find(task.id); it != rows_.end()) {
      row = it->second;
      rows_.erase(it);
      // A progress change in one task brings the other rows here too; the comparison leaves
      // unchanged ones alone.
      if (row->task() != task || row->progress() != progress) row->setInputs(task, progress);
    } else {
      // The callbacks outlive this call, so they hold their own copy of the id and a guarded
      // pointer; task itself refers into a local vector.
      const QString id = task.id;
      QPointer<AutoCompressManager> m = manager_;
      row = new WatchTaskRow(task, progress,
                             {.onToggle =
                                  [m, id] {
                                    if (m) m->toggle(id);
                                  },
                              .onRunNow =
                                  [m, id] {
                                    if (m) m->runNow(id);
                                  },
                              .onRetry =
                                  [m, id] {
                                    if (m) m->retry(id);
                                  },
                              .onDelete =
                                  [m, id] {
                                    if (m) m->deleteTask(id);
                                  }},
                             theme_, list_);
    }
    // For a row already in the layout this is a move, as Qt takes the widget out of its old place
    // first. The stretch stays last and keeps the rows at the top.
    listLayout_->insertWidget(index++, row);
    kept[task.id] = row;
  }
  for (auto& [id, row] : rows_) {
    listLayout_->removeWidget(row);
    row->hide();
    // Deleted later, as this row's own delete callback may have led here and must be able to
    // return.
    row->deleteLater();
  }
  rows_ = std::move(kept);
}

// Goes on after a duplicate, so one folder already watched doesn't hold back the others. The new
// rows come through tasksChanged, not from here.
void AutoCompressView::handlePickedFolders(const QList<QUrl>& folders) {
  if (folders.isEmpty() || !manager_) return;
  bool duplicate = false;
  for (const QUrl& url : folders)
    if (!manager_->addFolder(url)) duplicate = true;
  if (!duplicate) return;
  // With notices at 0 s and 2 s, both are gone at 3 s; the clearing at 5 s finds no text and
  // starts no fade.
  setNotice(localizedString(QStringLiteral("desktop.auto.duplicateNotice")));
  // A clearing is never cancelled: a second notice within the time goes with the first clearing.
  QTimer::singleShot(kNoticeMilliseconds, this, [this] { setNotice(std::nullopt); });
}

// Fades only when the notice goes from absent to present or back. A new text on a shown notice
// just replaces the words.
void AutoCompressView::setNotice(std::optional<QString> text) {
  const bool was = duplicateNotice_.has_value();
  duplicateNotice_ = std::move(text);
  if (duplicateNotice_) {
    notice_->setText(*duplicateNotice_);
    notice_->show();
  }
  if (was == duplicateNotice_.has_value()) return;
  noticeFade_->stop();
  // Starting from the current opacity lets a fade turn round without a jump: cleared at 0.6, it
  // runs from 0.6 to 0.
  noticeFade_->setStartValue(noticeOpacity_->opacity());
  noticeFade_->setEndValue(duplicateNotice_ ? 1.0 : 0.0);
  // No animation runs in this branch, so finished won't come and the label is hidden here.
  if (theme_->reduceMotion()) {
    noticeOpacity_->setOpacity(duplicateNotice_ ? 1.0 : 0.0);
    if (!duplicateNotice_) notice_->hide();
    return;
  }
  noticeFade_->start();
}

}  // namespace kelvane
