// The settings card of the main window (720 x 540): the tab column on the left, the pane of the
// selected tab on the right and a close button in the top-right corner. This build has two tabs
// with content: general (the file-manager integration card and "show onboarding again") and the
// recycle bin (the recorded runs). A selected tab the column does not list shows the general pane
// with no row highlighted. Each pane is made anew when its tab becomes the selected one.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <vector>

#include "finder_extension_status.h"
#include "finder_status_card.h"
#include "shell_state.h"
#include "theme.h"

class QHBoxLayout;

namespace kelvane {

class WorkspaceViewModel;

// What the panes are made with; tests replace the integration's probes and services.
struct SettingsModalInputs {
  KVFinderExtensionStatus finderStatus = KVFinderExtensionStatus::live();
  FinderCardServices cardServices = FinderCardServices::live();
};

class SettingsTabRow : public QAbstractButton {
  Q_OBJECT
 public:
  SettingsTabRow(KVSettingsTab tab, bool selected, ui::ThemeWatcher* theme, QWidget* parent);
  KVSettingsTab tab() const { return tab_; }
  bool isSelected() const { return selected_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  KVSettingsTab tab_;
  bool selected_;
  ui::ThemeWatcher* theme_;
};

class SettingsModal : public QWidget {
  Q_OBJECT
 public:
  static constexpr QSize kCardSize{720, 540};

  SettingsModal(WorkspaceViewModel& vm, AppShellState& shell, SettingsModalInputs inputs = {},
                ui::ThemeWatcher* theme = nullptr, QWidget* parent = nullptr);

  // The tabs the column lists, in their order.
  static std::vector<KVSettingsTab> visibleTabs();
  // The tab whose pane is shown: the selected one when listed, else general.
  KVSettingsTab shownPane() const { return shownPane_; }
  QWidget* pane() const { return pane_; }
  const std::vector<SettingsTabRow*>& rows() const { return rows_; }
  QAbstractButton* closeButton() const { return close_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuildRows();
  void showPane();
  QRectF cardRect() const;

  WorkspaceViewModel& vm_;
  AppShellState& shell_;
  SettingsModalInputs inputs_;
  ui::ThemeWatcher* theme_;
  KVSettingsTab shownPane_ = KVSettingsTab::general;
  std::vector<SettingsTabRow*> rows_;
  QWidget* column_ = nullptr;
  QWidget* paneArea_ = nullptr;
  QPointer<QWidget> pane_;
  QAbstractButton* close_ = nullptr;
};

}  // namespace kelvane
