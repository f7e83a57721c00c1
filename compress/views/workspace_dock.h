// The dock along the bottom of the workspace page while it has tasks: the batch's state (progress,
// bytes saved, or in the custom modes the quality or target-size summary with chips that locate the
// weakest file), badges for failed, guard-blocked and not-applicable files, a chip with the current
// setting, and the Clear all and Save buttons. Save asks for a folder, writes the results there and
// hands the count to the page for its toast.
#pragma once

#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

#include "theme.h"
#include "workspace_model.h"

class QHBoxLayout;

namespace kelvane {

class KVAlertChip;
namespace ui {
class KVPrimaryButton;
class KVSecondaryButton;
class KVStatusBadge;
}  // namespace ui

// Asks for the folder to save into, starting at `start`; none when cancelled.
using SaveFolderChooser = std::function<std::optional<QUrl>(QWidget* parent, const QUrl& start)>;
// Qt's own folder dialog, with the save prompt; it can make new folders.
std::optional<QUrl> chooseSaveFolder(QWidget* parent, const QUrl& start);
// Says why a save fell short and asks whether to pick another folder; true for another folder.
bool offerAnotherSaveFolder(QWidget* parent, const QString& failure);

class WorkspaceDock : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 76;

  WorkspaceDock(WorkspaceViewModel& vm, std::function<void(int count, const QUrl& folder)> showSaveToast,
                SaveFolderChooser chooser = chooseSaveFolder, ui::ThemeWatcher* theme = nullptr,
                QWidget* parent = nullptr);

  // The Save button's action: the folder dialog, the save, and when a folder refuses results, the
  // reason once and the dialog again for another folder.
  void presentSavePanel();
  void locateMinimumScore();
  void locateFirstMiss();
  // The setting chip's value: the custom value, or the preset's name.
  QString settingChipValue() const;

  // What the dock shows now, for tests.
  QString firstLineText() const { return firstLine_; }
  QString secondLineText() const { return secondLine_; }
  KVAlertChip* alertChip() const { return chip_; }
  QStringList badgeTexts() const;
  ui::KVStatusBadge* naBadge() const { return naBadge_; }
  QString settingChipLabel() const { return chipLabel_; }
  QString settingChipAccessibleName() const;
  ui::KVSecondaryButton* clearAllButton() const { return clearAll_; }
  ui::KVPrimaryButton* saveButton() const { return save_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuild();
  QWidget* statusBlock(const KVWorkspaceSummary& summary);
  bool sizeMode() const;
  bool customModes() const;

  WorkspaceViewModel& vm_;
  std::function<void(int, const QUrl&)> showSaveToast_;
  SaveFolderChooser chooser_;
  ui::ThemeWatcher* theme_;
  QHBoxLayout* row_ = nullptr;
  QString firstLine_;
  QString secondLine_;
  QString chipLabel_;
  KVAlertChip* chip_ = nullptr;
  QList<ui::KVStatusBadge*> badges_;
  ui::KVStatusBadge* naBadge_ = nullptr;
  QWidget* settingChip_ = nullptr;
  ui::KVSecondaryButton* clearAll_ = nullptr;
  ui::KVPrimaryButton* save_ = nullptr;
};

}  // namespace kelvane
