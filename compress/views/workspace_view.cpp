/*
 * Builds the compression page and passes what happens on it to the shared model. Files from a drop
 * or from the add-files dialog go to vm_.add(); the model's changed signal then runs refresh(),
 * which shows or hides the list, dock and notice and carries out a pending locate request. The
 * save toast and the card flash end through scheduled callbacks, which first check that what they
 * were set for is still current. The compare sheet and its task are held in QPointers, so either
 * may be destroyed first. The constructor makes the widgets before its closing refresh(), which
 * uses them without null checks.
 */
#include "workspace_view.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

#include "compare_sheet.h"
#include "drop_zone_card.h"
#include "file_dialogs.h"
#include "file_manager.h"
#include "l10n.h"
#include "settings_toolbar.h"
#include "symbols.h"
#include "text.h"
#include "thumbnail_cache.h"
#include "tokens.h"
#include "workspace_style.h"
#include "workspace_task_list.h"

namespace kelvane {

namespace {

using l10n::localizedString;
using namespace workspacestyle;

QString zh(const char* key) { return localizedString(QString::fromLatin1(key)); }

// The save-done toast: a capsule with a check mark and the count and folder; a click opens the folder.
class SaveToastButton : public QAbstractButton {
 public:
  SaveToastButton(ui::ThemeWatcher* theme, QWidget* parent) : QAbstractButton(parent), theme_(theme) {
    // The margins leave room for the shadow around the capsule, so sizing, hit testing and
    // painting all work from contentsRect(), not rect().
    setContentsMargins(ui::shadowMargins(ui::cardShadow()));
    setCursor(Qt::PointingHandCursor);
    setToolTip(zh("desktop.workspace.saveDoneOpen"));
    setAccessibleDescription(zh("desktop.workspace.saveDoneOpen"));
  }
  void setLabel(const QString& text) {
    setText(text);
    setAccessibleName(text);
    const QMargins m = contentsMargins();
    // Across: 16 padding, 16 symbol, 8 gap, the text, 16 padding. A text 100 wide gives a capsule
    // of 156 by 40, and the shadow margins come on top. paintEvent() uses the same numbers, so
    // change them together.
    resize(static_cast<int>(16 + 16 + 8 + ui::textWidth(text, font13()) + 16) + m.left() + m.right(),
           40 + m.top() + m.bottom());
    update();
  }

 protected:
  static QFont font13() { return ui::uiFont(13, QFont::Medium); }
  // Only the capsule takes clicks: the shadow margins and the corners outside the rounded ends do
  // not count, though they belong to the widget.
  bool hitButton(const QPoint& pos) const override {
    const QRectF r(contentsRect());
    QPainterPath capsule;
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    return capsule.contains(pos);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QRectF r(contentsRect());
    const bool dark = theme_->scheme() == ui::ColorScheme::dark;
    const QColor border = dark ? QColor::fromRgbF(0.94f, 0.94f, 0.94f, 0.1f) : ui::cachedHexColor("#E9EEF5");
    paintSurface(p, r, r.height() / 2, pair(theme_, "#FFFFFF", "#131A24"), border, ui::cardShadow(), theme_->scheme());
    ui::paintSymbol(p, QStringLiteral("checkmark.circle.fill"), QRectF(r.left() + 16, r.center().y() - 8, 16, 16),
                    pair(theme_, "#1FAE76", "#34D6A0"));
    p.setFont(font13());
    p.setPen(primaryText(theme_));
    // The text starts 40 from the capsule's left edge, after padding, symbol and gap, and stops 16
    // before its right edge.
    p.drawText(r.adjusted(16 + 16 + 8, 0, -16, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
  }

 private:
  ui::ThemeWatcher* theme_;
};

// The notice row under the list: an info symbol and the text, on a soft amber fill.
class NoticeRow : public QWidget {
 public:
  NoticeRow(ui::ThemeWatcher* theme, QWidget* parent) : QWidget(parent), theme_(theme) {
    auto* row = new QHBoxLayout(this);
    // The left margin of 31 keeps the label clear of the symbol, which paintEvent() draws at x 12
    // with a width of 13, and leaves a gap of 6.
    row->setContentsMargins(12 + 13 + 6, 8, 12, 8);
    label = watchstyle::label(QString(), ui::uiFont(13, QFont::Normal), QColor(), this);
    label->setWordWrap(true);
    row->addWidget(label, 1);
  }
  // Owned by the row through its parent; the page keeps this pointer too and sets the notice text
  // through it.
  QLabel* label = nullptr;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = theme_->scheme() == ui::ColorScheme::dark;
    p.setPen(Qt::NoPen);
    p.setBrush(dark ? alpha(ui::cachedHexColor("#FDB022"), 0.14) : ui::cachedHexColor("#FEF3E5"));
    p.drawRoundedRect(QRectF(rect()), 8, 8);
    const QColor ink = pair(theme_, "#7A2E0E", "#FDB022");
    ui::paintSymbol(p, QStringLiteral("info.circle"), QRectF(12, height() / 2.0 - 6.5, 13, 13), ink);
    // The label is made without a colour of its own; it gets the symbol's ink here, so a repaint
    // after a theme change recolours both.
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, ink);
    label->setPalette(pal);
  }

 private:
  ui::ThemeWatcher* theme_;
};

// Local files only, in their order; anything else (web addresses, plain text) is left out.
QList<QUrl> localFiles(const QList<QUrl>& urls) {
  QList<QUrl> files;
  for (const QUrl& u : urls)
    if (u.isLocalFile() && !u.toLocalFile().isEmpty()) files << u;
  return files;
}

// One local file among other URLs is enough to accept a drag; handleDrop() filters out the rest.
// Null mime data counts as no files.
bool carriesFiles(const QMimeData* mime) { return mime && mime->hasUrls() && !localFiles(mime->urls()).isEmpty(); }

}  // namespace

QString addFilesNameFilter() {
  QStringList extensions(imageExtensions().begin(), imageExtensions().end());
  std::sort(extensions.begin(), extensions.end());
  QStringList patterns;
  for (const QString& e : extensions) patterns << QStringLiteral("*.") + e << QStringLiteral("*.") + e.toUpper();
  return zh("desktop.workspace.addFilesFilter") + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
         QLatin1Char(')');
}

QDialog* presentCompareSheet(KVFileTask& task, QWidget* parent) { return CompareSheet::present(task, parent); }

// Runs Qt's file dialog with its Open button rewired, so that selected folders are returned
// instead of entered. If the file model or the Open button cannot be found, the rewiring is
// skipped and the dialog works as a plain picker of several files.
std::optional<QList<QUrl>> chooseFilesToAdd(QWidget* parent) {
  QFileDialog dialog(parent);
  // The desktop's own dialogs cannot pick files and folders in one go; Qt's own can, with the
  // Open button taking whatever is selected in the view.
  ui::setUpFileDialog(dialog, {.title = zh("desktop.workspace.addFilesTitle"),
                               .acceptText = zh("desktop.workspace.addFilesPrompt"),
                               .mode = QFileDialog::ExistingFiles,
                               .nameFilter = addFilesNameFilter()});
  auto* model = dialog.findChild<QFileSystemModel*>();
  // The file views only: the sidebar of places is a list view too, over a model of its own.
  const auto showsFiles = [model](const QAbstractItemView* view) {
    const QAbstractItemModel* shown = view->model();
    // A view may show the files through a proxy model; one such layer is looked through before
    // comparing.
    if (auto* proxy = qobject_cast<const QAbstractProxyModel*>(shown)) shown = proxy->sourceModel();
    return model && shown == model;
  };
  QList<QAbstractItemView*> views;
  for (auto* view : dialog.findChildren<QAbstractItemView*>())
    if ((qobject_cast<QListView*>(view) || qobject_cast<QTreeView*>(view)) && showsFiles(view)) {
      view->setSelectionMode(QAbstractItemView::ExtendedSelection);
      views << view;
    }
  // Filled by the accepted handler while exec() runs and read after it, so it must live outside
  // the block below.
  QList<QUrl> picked;
  auto* buttons = dialog.findChild<QDialogButtonBox*>();
  QPushButton* open = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
  if (model && open) {
    // Captures by reference, but uses only `views` and `model`, which live until the function
    // returns. Copies of this lambda therefore stay valid during exec(), after the block that
    // declares it has ended.
    auto selection = [&]() {
      QList<QUrl> urls;
      for (QAbstractItemView* view : views) {
        // The dialog has a list view and a detail view over the same files; counting only the
        // visible one keeps a file from being returned twice.
        if (!view->isVisible() || !view->selectionModel()) continue;
        // selectedRows() gives one index per row, so a file in the detail view is not repeated for
        // each of its columns.
        for (const QModelIndex& index : view->selectionModel()->selectedRows()) {
          QModelIndex source = index;
          // filePath() understands only the file model's own indexes, so a proxy's index is mapped
          // back first.
          if (auto* proxy = qobject_cast<const QAbstractProxyModel*>(index.model())) source = proxy->mapToSource(index);
          urls << QUrl::fromLocalFile(model->filePath(source));
        }
      }
      return urls;
    };
    // The button stays usable while only folders are selected.
    for (QAbstractItemView* view : views)
      if (view->selectionModel())
        QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, open,
                         [open, selection] { open->setEnabled(!selection().isEmpty() || open->isEnabled()); });
    // Takes away the dialog's own accept connection. Left in place, it would run beside the
    // handler below and apply its usual treatment of folders.
    QObject::disconnect(buttons, &QDialogButtonBox::accepted, &dialog, nullptr);
    // The handler runs inside exec(), after this block: it keeps its own copy of `selection`.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&picked, &dialog, selection] {
      picked = selection();
      if (!picked.isEmpty()) {
        // done() and accept() are protected in QFileDialog but public in QDialog, hence the cast;
        // both are virtual, so the file dialog's versions still run. Calling done() directly skips
        // the checks accept() makes on the names and ends the dialog with folders in the
        // selection.
        static_cast<QDialog&>(dialog).done(QDialog::Accepted);
        return;
      }
      static_cast<QDialog&>(dialog).accept();  // a typed name: the dialog's own handling
    });
  }
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  // An empty `picked` after acceptance means the dialog's own handling closed it, so its own
  // result is the one to return.
  return picked.isEmpty() ? dialog.selectedUrls() : picked;
}

// The model is held by reference and must outlive the page. Widgets are made from top to bottom in
// the order they appear, then the signals are connected, and refresh() brings everything in line
// with the model's present state.
WorkspaceView::WorkspaceView(WorkspaceViewModel& vm, KVUpdaterService* updater, Services services,
                             ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent),
      vm_(vm),
      updater_(updater),
      services_(std::move(services)),
      theme_(theme ? theme : &ui::ThemeWatcher::shared()) {
  setAcceptDrops(true);
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);

  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->viewport()->setAutoFillBackground(false);
  auto* content = new QWidget;
  content->setAutoFillBackground(false);
  auto* centre = new QHBoxLayout(content);
  centre->setContentsMargins(0, 0, 0, 0);
  auto* columnWidget = new QWidget(content);
  // 880 for the content plus 32 on each side; in a wider window the column stops growing at 944.
  columnWidget->setMaximumWidth(880 + 64);
  centre->addWidget(columnWidget);
  column_ = new QVBoxLayout(columnWidget);
  // The cards with shadows (toolbar, drop zone) keep room for them beside their edges; the column
  // leaves that room out of its own margin and the other elements take it back, so all edges align.
  const QMargins cardRoom = ui::shadowMargins(ui::cardShadow());
  // With a shadow room of 10, the column's margin is 22: a card's visible edge lies at 22 + 10 =
  // 32, and an inset layout adds the same 10 and also starts at 32.
  column_->setContentsMargins(32 - cardRoom.left(), 4, 32 - cardRoom.right(), 32);
  auto inset = [&cardRoom](QLayout* layout) {
    layout->setContentsMargins(cardRoom.left(), 0, cardRoom.right(), 0);
    return layout;
  };
  column_->setSpacing(20);
  scroll_->setWidget(content);
  content->setAutoFillBackground(false);  // the scroll area turns it on; the page's ground shows through
  page->addWidget(scroll_, 1);

  // Header.
  auto* header = new QVBoxLayout;
  header->setSpacing(8);
  header->addWidget(
      themedLabel(zh("desktop.workspace.title"), ui::uiFont(32, QFont::Black), primaryText, theme_, columnWidget));
  header->addWidget(
      themedLabel(zh("desktop.workspace.subtitle"), ui::uiFont(16, QFont::Normal), mutedText, theme_, columnWidget));
  column_->addLayout(inset(header));

  bannerSlot_ = new QWidget(columnWidget);
  new QVBoxLayout(bannerSlot_);
  bannerSlot_->layout()->setContentsMargins(0, 0, 0, 0);
  // Hidden until a banner shows itself, so that an empty slot does not cost the column an extra
  // spacing of 20.
  bannerSlot_->hide();
  column_->addWidget(bannerSlot_);
  bannerSlot_->layout()->setContentsMargins(cardRoom.left(), 0, cardRoom.right(), 0);

  toolbar_ = new SettingsToolbar(vm_, theme_, columnWidget);
  column_->addWidget(toolbar_);

  dropZone_ = new DropZoneCard(theme_, columnWidget);
  connect(dropZone_, &QAbstractButton::clicked, this, &WorkspaceView::presentAddFilesPanel);
  column_->addWidget(dropZone_);

  // The list needs the scroll area as well as its parent, because it makes cards only for the rows
  // near that area's view.
  taskList_ = new WorkspaceTaskList(
      vm_, scroll_, [this](KVFileTask* task) { openCompare(task); }, theme_, services_.thumbnails, columnWidget);
  auto* listRow = new QHBoxLayout;
  listRow->addWidget(taskList_);
  column_->addLayout(inset(listRow));

  notice_ = new NoticeRow(theme_, columnWidget);
  // NoticeRow is known only in this file, so the header declares the member as a QWidget and the
  // label is fetched through a cast.
  noticeLabel_ = static_cast<NoticeRow*>(notice_)->label;
  auto* noticeRow = new QHBoxLayout;
  noticeRow->addWidget(notice_);
  column_->addLayout(inset(noticeRow));
  // Takes up the spare height, so a short page keeps its elements at the top.
  column_->addStretch(1);

  dock_ = new WorkspaceDock(
      vm_, [this](int count, const QUrl& folder) { showSaveToast(count, folder); }, services_.chooseSaveFolder, theme_,
      this);
  // The dock is added to the page's layout, not to the column, and so stays in place while the
  // content scrolls.
  page->addWidget(dock_);

  // The toast is in no layout: it floats over the page, and placeToast() has to position it after
  // each change of its size or the page's.
  toast_ = new SaveToastButton(theme_, this);
  toast_->hide();
  connect(toast_, &QAbstractButton::clicked, this, [this] {
    if (!saveToast_) return;
    // A given openFolder service takes over completely; without one, the desktop is asked only if
    // the folder still exists at the time of the click.
    if (services_.openFolder) {
      services_.openFolder(saveToast_->dirURL);
    } else if (QFileInfo(saveToast_->dirURL.toLocalFile()).isDir()) {
      openFolderWithDesktop(saveToast_->dirURL.toLocalFile());
    }
  });

  // One animation serves all locate requests, so two of them cannot pull the scroll bar in
  // different directions.
  scrollAnimation_ = new QVariantAnimation(this);
  scrollAnimation_->setDuration(320);
  scrollAnimation_->setEasingCurve(QEasingCurve::OutCubic);
  connect(scrollAnimation_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& v) { scroll_->verticalScrollBar()->setValue(v.toInt()); });

  connect(&vm_, &WorkspaceViewModel::changed, this, &WorkspaceView::refresh);
  // The cards' thumbnails are kept only while their files are on the list.
  connect(&vm_, &WorkspaceViewModel::cleared, this,
          [this] { (services_.thumbnails ? *services_.thumbnails : KVThumbnailCache::shared()).clear(); });
  if (updater_) connect(updater_, &KVUpdaterService::changed, this, &WorkspaceView::refresh);
  connect(theme_, &ui::ThemeWatcher::changed, this, [this] { update(); });
  refresh();
}

WorkspaceView::~WorkspaceView() {
  // An open sheet goes with the page; it must not call back into a page half torn down.
  if (sheet_) disconnect(sheet_, nullptr, this, nullptr);
}

// isHidden() tells whether the row itself was hidden, not whether it is on screen, so the text can
// be read before the page is shown.
QString WorkspaceView::noticeText() const { return notice_->isHidden() ? QString() : noticeLabel_->text(); }

// Replaces the banner and deletes the former one later, from the event loop; null just removes it.
// Adding the banner to the slot's layout makes it the slot's child, so the page owns it from then
// on.
void WorkspaceView::setSoftUpdateBanner(QWidget* banner) {
  if (banner_) banner_->deleteLater();
  banner_ = banner;
  if (banner_) {
    bannerSlot_->layout()->addWidget(banner_);
    // The banner comes and goes with its own animation; the slot takes room while it is shown.
    banner_->installEventFilter(this);
  }
  refresh();
}

bool WorkspaceView::eventFilter(QObject* watched, QEvent* event) {
  // These two events report the banner's own show() and hide() even while its parent is hidden.
  // The slot must go by them and by isHidden(): isVisible() stays false inside a hidden slot,
  // which would then never open.
  if (watched == banner_ && (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent))
    bannerSlot_->setVisible(!banner_->isHidden());
  return QWidget::eventFilter(watched, event);
}

// Safe to run again at any time, since it sets each widget from present state instead of toggling
// it. It can be re-entered, as locate() changes the model.
void WorkspaceView::refresh() {
  const bool empty = vm_.tasks().empty();
  dropZone_->setLarge(empty);
  taskList_->setVisible(!empty);
  dock_->setVisible(!empty);
  bannerSlot_->setVisible(banner_ && !banner_->isHidden());
  const int ignored = vm_.ignoredNonImageNotice();
  notice_->setVisible(ignored >= 1);
  if (ignored >= 1)
    noticeLabel_->setText(
        localizedString(QStringLiteral("desktop.workspace.ignoredNonImage"), {QString::number(ignored)}));
  if (const std::optional<QUuid> id = vm_.locateTaskID()) locate(*id);  // a copy: locate() clears the model's
  // compareTask_ turns null by itself when the task object is destroyed; a sheet still open at
  // that point has nothing left to compare.
  if (compareTask_.isNull() && sheet_) closeCompare();
}

// Scrolls the task's row to the middle of the view and highlights its card for kFlashLifetime. For
// an unknown task the request is used up and nothing else happens.
void WorkspaceView::locate(const QUuid& id) {
  vm_.setLocateTaskID(std::nullopt);  // the same task can be located again; this change is ignored
  const std::optional<int> centre = taskList_->rowCentre(id);
  if (!centre) return;
  const int y = taskList_->mapTo(scroll_->widget(), QPoint(0, *centre)).y();
  QScrollBar* bar = scroll_->verticalScrollBar();
  // A row centre at y 1000 in a view 600 high gives 700, which puts the row in the middle. A
  // centre at y 100 would give -200 and is held at the bar's minimum.
  const int target = std::clamp(y - scroll_->viewport()->height() / 2, bar->minimum(), bar->maximum());
  // Stopping first lets a new request start from wherever a running scroll has got to.
  scrollAnimation_->stop();
  scrollAnimation_->setStartValue(bar->value());
  scrollAnimation_->setEndValue(target);
  scrollAnimation_->start();
  flashTaskID_ = id;
  taskList_->setFlashTaskID(id);
  QPointer<WorkspaceView> self(this);
  services_.scheduler->schedule(kFlashLifetime, [self, id] {
    // The page may be gone by now, or a later request may have moved the flash to another task;
    // that flash is left for its own callback.
    if (!self || self->flashTaskID_ != id) return;
    self->flashTaskID_.reset();
    self->taskList_->setFlashTaskID(std::nullopt);
  });
}

void WorkspaceView::showSaveToast(int count, const QUrl& folder) {
  const QString path = folder.toLocalFile();
  QString dirName = QFileInfo(path).fileName();
  // "/home/me/Pictures" shows as "Pictures". A path ending in a slash, such as "/", has no file
  // name, so the whole path is shown.
  if (dirName.isEmpty()) dirName = path;
  saveToast_ = SaveToastInfo{count, dirName, folder};
  // The token tells toasts apart. If toast 1 appears at 0 ms and toast 2 at 1000 ms, the callback
  // at 3200 ms finds token 2 instead of 1 and does nothing; the one at 4200 ms hides the toast.
  const int token = ++saveToastToken_;
  // The label goes first because it resizes the toast, and placeToast() centres it by that width.
  static_cast<SaveToastButton*>(toast_)->setLabel(
      localizedString(QStringLiteral("desktop.workspace.saveDoneToast"), {QString::number(count), dirName}));
  placeToast();
  toast_->show();
  toast_->raise();
  QPointer<WorkspaceView> self(this);
  services_.scheduler->schedule(kToastLifetime, [self, token] {
    if (!self || self->saveToastToken_ != token) return;  // a newer toast owns the page
    self->saveToast_.reset();
    self->toast_->hide();
  });
}

void WorkspaceView::placeToast() {
  const QMargins m = toast_->contentsMargins();
  // The capsule is 40 high and ends 92 above the page's bottom edge: on a page 800 high it spans y
  // 668 to 708. Subtracting the top margin makes up for the shadow room above it.
  toast_->move((width() - toast_->width()) / 2, height() - 92 - 40 - m.top());
}

void WorkspaceView::presentAddFilesPanel() {
  if (!services_.chooseFiles) return;
  const std::optional<QList<QUrl>> urls = services_.chooseFiles(window());
  if (!urls || urls->isEmpty()) return;
  vm_.add(std::vector<QUrl>(urls->begin(), urls->end()));
}

// Shows one comparison at a time, closing any earlier one first. compareTask_ is set before the
// factory is tried, so compareTask() names the task even if no sheet comes of it.
void WorkspaceView::openCompare(KVFileTask* task) {
  if (!task) return;
  closeCompare();
  compareTask_ = task;
  if (!services_.compareSheet) return;
  sheet_ = services_.compareSheet(*task, this);
  if (!sheet_) return;
  QDialog* sheet = sheet_;
  connect(sheet, &QDialog::finished, this, [this, sheet] {
    // A late signal from an earlier sheet must not wipe the state of the one that replaced it.
    if (sheet_ == sheet) {
      compareTask_.clear();
      sheet_.clear();
    }
  });
  // A sheet that goes without finishing (its task removed, the page closing) ends the comparison
  // too, unless a newer sheet has taken its place.
  connect(sheet, &QObject::destroyed, this, [this] {
    // Qt clears QPointers to an object before it emits destroyed, so sheet_ is null here if this
    // sheet was the current one, and set if a newer one is open.
    if (!sheet_) compareTask_.clear();
  });
  // The factory may return a sheet it has already shown. Only a hidden one is set up here, since a
  // new modality takes no effect on a visible window.
  if (!sheet->isVisible()) {
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
  }
}

void WorkspaceView::closeCompare() {
  if (sheet_) {
    QDialog* sheet = sheet_;
    // Cleared before close(), so the finished handler in openCompare() no longer takes this sheet
    // for the current one.
    sheet_.clear();
    sheet->close();
    // With WA_DeleteOnClose set, close() already sees to the deletion; otherwise it is done here,
    // deferred because a signal of the sheet may still be running.
    if (!sheet->testAttribute(Qt::WA_DeleteOnClose)) sheet->deleteLater();
  }
  compareTask_.clear();
}

void WorkspaceView::handleDrop(const QList<QUrl>& urls) {
  const QList<QUrl> files = localFiles(urls);
  if (files.isEmpty()) return;
  // The whole drop goes to the model in a single call, not file by file.
  vm_.add(std::vector<QUrl>(files.begin(), files.end()));
}

void WorkspaceView::setDropTargeted(bool targeted) {
  isDropTargeted_ = targeted;
  dropZone_->setDropTargeted(targeted);
}

// Qt sends the later move, leave and drop events only to a widget that accepted the enter event,
// so this check decides for the whole drag.
void WorkspaceView::dragEnterEvent(QDragEnterEvent* event) {
  if (!carriesFiles(event->mimeData())) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  setDropTargeted(true);
}

void WorkspaceView::dragMoveEvent(QDragMoveEvent* event) {
  if (carriesFiles(event->mimeData())) event->acceptProposedAction();
}

void WorkspaceView::dragLeaveEvent(QDragLeaveEvent* event) {
  QWidget::dragLeaveEvent(event);
  setDropTargeted(false);
}

void WorkspaceView::dropEvent(QDropEvent* event) {
  // A drag ends with either a leave or a drop, so both reset the highlight. Here it comes before
  // the check, so an ignored drop clears it too.
  setDropTargeted(false);
  if (!carriesFiles(event->mimeData())) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  handleDrop(event->mimeData()->urls());
}

void WorkspaceView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeToast();
}

void WorkspaceView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const bool dark = theme_->scheme() == ui::ColorScheme::dark;
  // A page of its own (not inside the main window's frame) lays its own ground first.
  if (isWindow()) p.fillRect(rect(), dark ? QColor(0x0B, 0x10, 0x17) : QColor(Qt::white));
  const QColor tone = dark ? ui::cachedHexColor("#0E131B") : ui::cachedHexColor("#F3F6FB");
  // The tint grows from nothing at the top to 0.78 at the bottom, letting whatever lies behind the
  // page show through most at the header.
  QLinearGradient g(QPointF(0, 0), QPointF(0, height()));
  g.setColorAt(0.0, alpha(tone, 0.0));
  g.setColorAt(0.3, alpha(tone, 0.1));
  g.setColorAt(0.56, alpha(tone, 0.55));
  g.setColorAt(1.0, alpha(tone, 0.78));
  p.fillRect(rect(), g);
}

}  // namespace kelvane
