// The settings card of the main window (720 x 540): the tab column on the left, the pane of the
// selected tab on the right and a close button in the top-right corner. The column lists the
// account tab only while somebody is signed in and the translate tab only while a translation
// engine is usable; a selected tab the column does not list shows the general pane with no row
// highlighted. Each pane is made anew when its tab becomes the selected one; the feedback form
// belongs to the card, so unsent feedback survives switching tabs until the card closes.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "about_pane.h"
#include "general_pane.h"
#include "header_bar.h"
#include "shell_state.h"
#include "theme.h"

namespace kelvane {

class FeedbackFormModel;
class KVUpdaterService;
class WorkspaceViewModel;
struct KVFeedback;
struct KVFeedbackCenterClient;
struct KVTranslateCapability;

// Which pane the card shows.
enum class KVSettingsPane {
  account,
  general,
  hotkeys,
  localTranslate,
  systemTranslate,
  recycleBin,
  feedback,
  about,
};

// Screenshot translation as the settings see it: 0 the system's engine is chosen and available, 1
// the local engine is chosen and ready, 2 anything else.
int screenshotTranslateMode(const KVTranslateCapability& capability);

// The tabs the column lists, in their order, for a stored profile (none: signed out) and a
// translation mode.
std::vector<KVSettingsTab> settingsVisibleTabs(const std::optional<KVAccountProfile>& profile, int translateMode);
// The pane shown for the selected tab.
KVSettingsPane settingsPaneFor(KVSettingsTab tab, const std::optional<KVAccountProfile>& profile, int translateMode);

// "ai.kelvane.translate.settingsTabSeen.v1": false until a translate pane has been shown.
bool translateTabSeen();
void markTranslateTabSeen();

// What the card and its panes are made with; tests replace the services and the panes of areas
// that come with other parts of the program.
struct SettingsModalInputs {
  GeneralPaneServices general = GeneralPaneServices::live();
  AboutPaneServices about = AboutPaneServices::live();
  // The signed-in user's stored profile; unset reads as signed out.
  std::function<std::optional<KVAccountProfile>()> profile;
  // Unset reads the program's translation capability.
  std::function<int()> translateMode;
  // The client of the card's feedback form; unset is the live one.
  std::function<KVFeedback()> feedbackClient;
  // The client of the feedback centre's list and threads; unset is the live one.
  std::function<KVFeedbackCenterClient()> feedbackCenterClient;
  // The panes of tabs whose areas bring their own; tests replace them. Unset, the feedback tab shows
  // the feedback centre, the local translate tab the language-pack page over the program's manager,
  // the system translate tab the system service's languages, and the account tab that its area is
  // not in this build.
  std::function<QWidget*(FeedbackFormModel& form)> feedbackPane;
  std::function<QWidget*()> accountPane;
  std::function<QWidget*()> localTranslatePane;
  std::function<QWidget*()> systemTranslatePane;
  // Unset is the hot-key pane over the program's registry.
  std::function<QWidget*()> hotkeysPane;
};

class SettingsTabRow : public QAbstractButton {
  Q_OBJECT
 public:
  struct Marks {
    bool newBadge = false;
    bool unreadDot = false;
  };
  SettingsTabRow(KVSettingsTab tab, bool selected, Marks marks, ui::ThemeWatcher* theme, QWidget* parent);
  KVSettingsTab tab() const { return tab_; }
  bool isSelected() const { return selected_; }
  bool showsNewBadge() const { return marks_.newBadge; }
  bool showsUnreadDot() const { return marks_.unreadDot; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  KVSettingsTab tab_;
  bool selected_;
  Marks marks_;
  ui::ThemeWatcher* theme_;
};

class SettingsModal : public QWidget {
  Q_OBJECT
 public:
  static constexpr QSize kCardSize{720, 540};

  SettingsModal(WorkspaceViewModel& vm, AppShellState& shell, KVUpdaterService* updater,
                SettingsModalInputs inputs = {}, ui::ThemeWatcher* theme = nullptr, QWidget* parent = nullptr);
  ~SettingsModal() override;

  std::vector<KVSettingsTab> visibleTabs() const;
  KVSettingsPane shownPane() const { return shownPane_; }
  QWidget* pane() const { return pane_; }
  const std::vector<SettingsTabRow*>& rows() const { return rows_; }
  SettingsTabRow* row(KVSettingsTab tab) const;
  QAbstractButton* closeButton() const { return close_; }
  FeedbackFormModel& feedbackForm() const { return *feedbackForm_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::optional<KVAccountProfile> profile() const;
  int translateMode() const;
  void rebuildRows();
  void showPane();
  QWidget* makePane(KVSettingsPane kind);
  QRectF cardRect() const;

  WorkspaceViewModel& vm_;
  AppShellState& shell_;
  QPointer<KVUpdaterService> updater_;
  SettingsModalInputs inputs_;
  ui::ThemeWatcher* theme_;
  std::unique_ptr<FeedbackFormModel> feedbackForm_;
  KVSettingsPane shownPane_ = KVSettingsPane::general;
  std::optional<KVSettingsTab> shownTab_;
  std::vector<SettingsTabRow*> rows_;
  QWidget* column_ = nullptr;
  QWidget* paneArea_ = nullptr;
  QPointer<QWidget> pane_;
  QAbstractButton* close_ = nullptr;
};

}  // namespace kelvane
