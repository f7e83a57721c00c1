// WorkspaceView: the compression page of the main window. Files and folders dropped anywhere on it
// (or picked through the drop-zone card) become tasks of the shared model; below the header sit
// the output settings, the drop-zone card and the task list, and while there are tasks a dock
// with the batch's state and the Save button. The page keeps the small state its pieces share:
// whether a drag hovers it, which task's comparison is open, which card flashes after a locate
// request, and the save-done toast.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QUrl>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

#include "clock.h"
#include "theme.h"
#include "updater_service.h"
#include "workspace_dock.h"
#include "workspace_model.h"

class QAbstractButton;
class QLabel;
class QScrollArea;
class QVariantAnimation;
class QVBoxLayout;

namespace kelvane {

class DropZoneCard;
class KVThumbnailCache;
class SettingsToolbar;
class WorkspaceTaskList;

// Asks for files and folders to add; none when cancelled.
using AddFilesChooser = std::function<std::optional<QList<QUrl>>(QWidget* parent)>;
// Qt's own dialog, picking files and folders together, filtered by the extensions intake takes
// in either case.
std::optional<QList<QUrl>> chooseFilesToAdd(QWidget* parent);
// The name filter of that dialog: "*.png *.PNG ..." over every extension intake takes, AVIF among them.
QString addFilesNameFilter();

// Makes the window that compares a task's result with its source; the page shows it and hears
// when it closes.
using CompareSheetFactory = std::function<QDialog*(KVFileTask& task, QWidget* parent)>;
// The compare sheet in a window-modal dialog over the page.
QDialog* presentCompareSheet(KVFileTask& task, QWidget* parent);

// What the page calls outside itself; tests replace the dialogs and the clock.
struct WorkspacePageServices {
  AddFilesChooser chooseFiles = chooseFilesToAdd;
  SaveFolderChooser chooseSaveFolder = kelvane::chooseSaveFolder;
  CompareSheetFactory compareSheet = presentCompareSheet;
  // Opens the toast's folder; none opens it with the desktop.
  std::function<void(const QUrl&)> openFolder;
  Scheduler* scheduler = &Scheduler::system();
  KVThumbnailCache* thumbnails = nullptr;  // none: the shared cache
};

class WorkspaceView : public QWidget {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kToastLifetime{3200};
  static constexpr std::chrono::milliseconds kFlashLifetime{2200};

  struct SaveToastInfo {
    int count = 0;
    QString dirName;
    QUrl dirURL;
    bool operator==(const SaveToastInfo&) const = default;
  };

  using Services = WorkspacePageServices;

  WorkspaceView(WorkspaceViewModel& vm, KVUpdaterService* updater = nullptr, WorkspacePageServices services = {},
                ui::ThemeWatcher* theme = nullptr, QWidget* parent = nullptr);
  ~WorkspaceView() override;

  // The page's state.
  bool isDropTargeted() const { return isDropTargeted_; }
  KVFileTask* compareTask() const { return compareTask_; }
  const std::optional<SaveToastInfo>& saveToast() const { return saveToast_; }
  int saveToastToken() const { return saveToastToken_; }
  const std::optional<QUuid>& flashTaskID() const { return flashTaskID_; }

  // Called by the dock after a save that wrote at least one file.
  void showSaveToast(int count, const QUrl& folder);
  // Opens the add-files dialog and adds what was picked.
  void presentAddFilesPanel();
  // Opens the comparison of a task (its card's compare action); closing it clears compareTask.
  void openCompare(KVFileTask* task);
  // Closes an open comparison.
  void closeCompare();
  // Hands the dropped URLs to the model: the local files among them, once, in order.
  void handleDrop(const QList<QUrl>& urls);

  // The banner that offers a soft update, placed under the header; the page gives it room while
  // the banner shows itself.
  void setSoftUpdateBanner(QWidget* banner);

  // The pieces, for tests.
  SettingsToolbar* toolbar() const { return toolbar_; }
  DropZoneCard* dropZone() const { return dropZone_; }
  WorkspaceTaskList* taskList() const { return taskList_; }
  WorkspaceDock* dock() const { return dock_; }
  QScrollArea* scrollArea() const { return scroll_; }
  QWidget* noticeRow() const { return notice_; }
  QString noticeText() const;
  QAbstractButton* toastButton() const { return toast_; }
  QDialog* compareSheet() const { return sheet_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  void locate(const QUuid& id);
  void setDropTargeted(bool targeted);
  void placeToast();

  WorkspaceViewModel& vm_;
  QPointer<KVUpdaterService> updater_;
  WorkspacePageServices services_;
  ui::ThemeWatcher* theme_;

  bool isDropTargeted_ = false;
  QPointer<KVFileTask> compareTask_;
  std::optional<SaveToastInfo> saveToast_;
  int saveToastToken_ = 0;
  std::optional<QUuid> flashTaskID_;

  QScrollArea* scroll_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  QWidget* bannerSlot_ = nullptr;
  QWidget* banner_ = nullptr;
  SettingsToolbar* toolbar_ = nullptr;
  DropZoneCard* dropZone_ = nullptr;
  WorkspaceTaskList* taskList_ = nullptr;
  QWidget* notice_ = nullptr;
  QLabel* noticeLabel_ = nullptr;
  WorkspaceDock* dock_ = nullptr;
  QAbstractButton* toast_ = nullptr;
  QPointer<QDialog> sheet_;
  QVariantAnimation* scrollAnimation_ = nullptr;
};

}  // namespace kelvane
