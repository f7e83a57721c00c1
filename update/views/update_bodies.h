// The contents of the update modal: the offer of a soft update (skip, later, update now), the
// forced offer (update now and the manual download link only), the progress of a download with its
// three steps and the restart buttons, and the failure card of a download, a verification or a
// reverted install. Each reads the updater service and hands every decision back to it.
#pragma once

#include <QPointer>
#include <QWidget>

#include "theme.h"
#include "update_presentation.h"
#include "updater_service.h"

class QAbstractButton;
class QLabel;

namespace kelvane {

namespace update_ui {
class ToneLabel;
}
class KVModalHead;
class KVReleaseNotesBox;
class KVVersionLine;

class KVSoftUpdateDialogBody : public QWidget {
  Q_OBJECT
 public:
  KVSoftUpdateDialogBody(KVUpdaterService& updater, KVUpdateManifest manifest, ui::ThemeWatcher* theme,
                         QWidget* parent = nullptr);
  KVModalHead* head() const { return head_; }
  KVVersionLine* versionLine() const { return versionLine_; }
  KVReleaseNotesBox* notes() const { return notes_; }
  QAbstractButton* skipButton() const { return skip_; }
  QAbstractButton* laterButton() const { return later_; }
  QAbstractButton* updateButton() const { return update_; }

 private:
  KVModalHead* head_ = nullptr;
  KVVersionLine* versionLine_ = nullptr;
  KVReleaseNotesBox* notes_ = nullptr;
  QAbstractButton* skip_ = nullptr;
  QAbstractButton* later_ = nullptr;
  QAbstractButton* update_ = nullptr;
};

class KVForceUpdateBody : public QWidget {
  Q_OBJECT
 public:
  KVForceUpdateBody(KVUpdaterService& updater, KVUpdateManifest manifest, ui::ThemeWatcher* theme,
                    QWidget* parent = nullptr);
  KVModalHead* head() const { return head_; }
  KVVersionLine* versionLine() const { return versionLine_; }
  KVReleaseNotesBox* notes() const { return notes_; }
  QAbstractButton* updateButton() const { return update_; }
  QAbstractButton* downloadLink() const { return link_; }

 private:
  KVModalHead* head_ = nullptr;
  KVVersionLine* versionLine_ = nullptr;
  KVReleaseNotesBox* notes_ = nullptr;
  QAbstractButton* update_ = nullptr;
  QAbstractButton* link_ = nullptr;
};

class KVUpdateProgressBody : public QWidget {
  Q_OBJECT
 public:
  KVUpdateProgressBody(KVUpdaterService& updater, ui::ThemeWatcher* theme, QWidget* parent = nullptr);

  bool forced() const { return forced_; }
  KVModalHead* head() const { return head_; }
  QString headline() const;
  QString phaseTitle() const;
  // Empty outside downloading.
  QString figures() const;
  enum class Bar { track, full, indeterminate };
  Bar bar() const;
  // The fill's width in the track as drawn now.
  double fillWidth() const;
  std::array<KVUpdateStepState, 3> steps() const;
  // Present only where the phase and the update offer them.
  QAbstractButton* restartLaterButton() const;
  QAbstractButton* restartNowButton() const;
  QAbstractButton* backgroundButton() const;
  QAbstractButton* downloadLink() const;

 private:
  void refresh();
  QPointer<KVUpdaterService> updater_;
  ui::ThemeWatcher* theme_;
  bool forced_ = false;
  KVModalHead* head_ = nullptr;
  QLabel* badge_ = nullptr;
  QLabel* description_ = nullptr;
  QLabel* figures_ = nullptr;
  QWidget* barView_ = nullptr;
  QWidget* indeterminate_ = nullptr;
  QWidget* stepsView_ = nullptr;
  QWidget* readyRow_ = nullptr;
  QWidget* busyColumn_ = nullptr;
  QAbstractButton* restartLater_ = nullptr;
  QAbstractButton* restartNow_ = nullptr;
  QAbstractButton* background_ = nullptr;
  QAbstractButton* link_ = nullptr;
};

class KVUpdateFailureBody : public QWidget {
  Q_OBJECT
 public:
  KVUpdateFailureBody(KVUpdaterService& updater, KVUpdateFailureKind kind, ui::ThemeWatcher* theme,
                      QWidget* parent = nullptr);
  const KVUpdateFailureKind& kind() const { return kind_; }
  const KVUpdateFailureLook& look() const { return look_; }
  KVModalHead* head() const { return head_; }
  QLabel* cardTitle() const { return cardTitle_; }
  QAbstractButton* dismissButton() const { return dismiss_; }
  // None where trying again cannot help (a copy that cannot replace itself).
  QAbstractButton* retryButton() const { return retry_; }
  QAbstractButton* downloadLink() const { return link_; }

 private:
  KVUpdateFailureKind kind_;
  KVUpdateFailureLook look_;
  KVModalHead* head_ = nullptr;
  QLabel* cardTitle_ = nullptr;
  QAbstractButton* dismiss_ = nullptr;
  QAbstractButton* retry_ = nullptr;
  QAbstractButton* link_ = nullptr;
};

}  // namespace kelvane
