// The workspace's task list: a header row with two column titles and one FileCardView per task.
// Cards exist only for the rows in and near the scroll area's view, so a list of thousands of
// files stays as light as a list of ten; rows keep their places, so scrolling never moves a card.
#pragma once

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>

#include "theme.h"
#include "workspace_model.h"

class QScrollArea;

namespace kelvane {

class FileCardView;
class KVThumbnailCache;

class WorkspaceTaskList : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeaderHeight = 34;
  static constexpr int kSpacing = 8;
  static constexpr int kRowPitch = 64 + kSpacing;
  // Rows made beyond each edge of the view, so a short scroll finds its cards ready.
  static constexpr int kOverscanRows = 3;

  WorkspaceTaskList(WorkspaceViewModel& vm, QScrollArea* scrollArea, std::function<void(KVFileTask*)> onCompare,
                    ui::ThemeWatcher* theme = nullptr, KVThumbnailCache* thumbnails = nullptr,
                    QWidget* parent = nullptr);

  // The card whose task has this id is highlighted; none highlights nothing.
  void setFlashTaskID(std::optional<QUuid> id);
  // The vertical centre of a task's row in the list's coordinates; none for an unknown task.
  std::optional<int> rowCentre(const QUuid& id) const;

  // The cards that exist now, in list order.
  QList<FileCardView*> cards() const;
  FileCardView* cardFor(const QUuid& id) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 public slots:
  // Makes the cards of the rows in view and drops the others.
  void layoutRows();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void tasksChanged();

  WorkspaceViewModel& vm_;
  QPointer<QScrollArea> scrollArea_;
  std::function<void(KVFileTask*)> onCompare_;
  ui::ThemeWatcher* theme_;
  KVThumbnailCache* thumbnails_;
  std::optional<QUuid> flashTaskID_;
  std::map<QUuid, FileCardView*> cards_;
  std::vector<KVFileTask*> shown_;
};

}  // namespace kelvane
