// RestoreView: the recorded compression runs, newest first, a page of cards at a time. A card shows
// the run's name and time, how many files succeeded, were skipped or failed, what it saved, and
// offers to put the originals back (while they are kept) and to delete the record (after a
// confirmation). A toast at the bottom reports each outcome for 2.5 s. The list is read afresh
// whenever the page is shown and after each restore and deletion.
//
// A restore copies files back and can take long: it runs on the compression queue while its card's
// buttons are disabled, and the reload and the toast follow on the GUI thread.
#pragma once

#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <set>
#include <vector>

#include "clock.h"
#include "workspace_model.h"

class QAbstractButton;
class QScrollArea;
class QVBoxLayout;

namespace kelvane {

namespace ui {
class KVSecondaryButton;
class KVStatusBadge;
}  // namespace ui

class RestoreTaskCard;

class RestoreView : public QWidget {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kToastDuration{2500};

  struct Inputs {
    std::optional<QString> titleOverride{};
    std::optional<QString> subtitleOverride{};
    int pageSize = 20;  // at least 1
    // The toast's timer; tests pass a virtual clock.
    Scheduler* scheduler = &Scheduler::system();
  };

  RestoreView(KVRecordStore& store, Inputs inputs, QWidget* parent = nullptr);
  ~RestoreView() override;

  // Paging over the store's runs.
  int page() const { return page_; }
  int totalPages() const;
  int currentPage() const;
  std::vector<const KVArchivedTask*> pageItems() const;
  void showPreviousPage();
  void showNextPage();

  // Reads the history again into the store.
  void reload();
  // Puts the run's originals back; the outcome arrives later (restoreFinished).
  void restore(const QString& taskID);
  bool isRestoring(const QString& taskID) const { return restoring_.contains(taskID); }
  // Asks to confirm the deletion of `task`; the dialog stays open until answered.
  void requestDelete(const KVArchivedTask& task);
  const std::optional<KVArchivedTask>& pendingDelete() const { return pendingDelete_; }
  QMessageBox* confirmationDialog() const { return dialog_; }
  // The dialog's two answers.
  void confirmDelete();
  void cancelDelete();

  const std::optional<QString>& toast() const { return toast_; }
  QWidget* toastWidget() const { return toastWidget_; }

  // What is on screen, for tests.
  QString titleText() const;
  QString subtitleText() const;
  bool showsEmptyState() const;
  const std::vector<RestoreTaskCard*>& cards() const { return cards_; }
  bool showsPager() const;
  QString pageIndicatorText() const;
  QAbstractButton* previousButton() const { return previous_; }
  QAbstractButton* nextButton() const { return next_; }
  QScrollArea* scrollArea() const { return scroll_; }

 signals:
  void restoreFinished(const QString& taskID);

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();
  void setToast(const QString& text);
  void clearToast();
  void placeToast();
  void closeDialog();
  void deletePending();

  KVRecordStore& store_;
  Inputs inputs_;
  int page_ = 0;
  std::optional<KVArchivedTask> pendingDelete_;
  std::optional<QString> toast_;
  std::optional<Scheduler::TaskId> toastTimer_;
  std::set<QString> restoring_;

  QScrollArea* scroll_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* subtitle_ = nullptr;
  QVBoxLayout* list_ = nullptr;
  QWidget* empty_ = nullptr;
  QWidget* pager_ = nullptr;
  QLabel* indicator_ = nullptr;
  QAbstractButton* previous_ = nullptr;
  QAbstractButton* next_ = nullptr;
  std::vector<RestoreTaskCard*> cards_;
  QLabel* toastWidget_ = nullptr;
  QPointer<QMessageBox> dialog_;
};

// One run's card.
class RestoreTaskCard : public QWidget {
  Q_OBJECT
 public:
  RestoreTaskCard(const KVArchivedTask& task, RestoreView& view, QWidget* parent = nullptr);

  const QString& taskID() const { return taskID_; }
  // The texts of the badges, in their order, and of the metrics (label, value).
  QStringList badgeTexts() const;
  std::vector<std::pair<QString, QString>> metrics() const { return metrics_; }
  QString displayedName() const;
  // Present when the run can be restored; else the status text stands in its place.
  ui::KVSecondaryButton* restoreButton() const { return restoreButton_; }
  std::optional<QString> statusText() const;
  ui::KVSecondaryButton* deleteButton() const { return deleteButton_; }
  // Disables both buttons while a restore runs.
  void setBusy(bool busy);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString taskID_;
  std::vector<ui::KVStatusBadge*> badges_;
  std::vector<std::pair<QString, QString>> metrics_;
  QWidget* name_ = nullptr;
  ui::KVSecondaryButton* restoreButton_ = nullptr;
  QLabel* status_ = nullptr;
  ui::KVSecondaryButton* deleteButton_ = nullptr;
};

}  // namespace kelvane
