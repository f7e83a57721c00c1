// The main window's root view: the window background and the atmosphere, the sidebar beside the
// header and the page of the active feature, and above them the modal layers in their fixed order
// (settings, sign-in, account sheet, the signed-out notice), each driven by its flag in the shell
// state or the account session. It also applies the theme preference "ai.kelvane.theme" ("light",
// "dark", anything else follows the desktop) to the whole program, and answers the workspace
// model's request to open the records.
#pragma once

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

#include "auto_compress_view.h"
#include "cutout_view.h"
#include "header_bar.h"
#include "login_modal.h"
#include "modal_layer.h"
#include "session_kicked_modal.h"
#include "settings_modal.h"
#include "shell_state.h"
#include "theme.h"
#include "workspace_view.h"

class QStackedWidget;

namespace kelvane {

class AIAccountProfileSource;
class AIImageFeatureGate;
class AIImageView;
class AIImageViewModel;
class AIImageWindowLayer;
class AutoCompressManager;
class KVAccountSession;
class KVUpdaterService;
class Sidebar;
class UpdateCornerStack;
class UpdateModalOverlay;
class WorkspaceViewModel;

// The layer of that card, shown while the session reports it was revoked.
class SessionKickedOverlay : public ModalLayer {
  Q_OBJECT
 public:
  SessionKickedOverlay(KVAccountSession& session, AppShellState& shell, ui::ThemeWatcher* theme, QWidget* parent);
  SessionKickedModal* modal() const { return modal_; }

 private:
  void follow();
  KVAccountSession& session_;
  AppShellState& shell_;
  SessionKickedModal* modal_ = nullptr;
};

// What the view's pages and cards are made with; tests replace dialogs and probes.
struct ConsoleServices {
  HeaderServices header;
  SettingsModalInputs settings;
  WorkspacePageServices workspace;
  FolderPicker folderPicker = pickFolders;
  // The body of the sign-in card (the form the program was built with; tests choose the other).
  LoginModal::Form loginForm = LoginModal::builtForm();
  // The cloud image page's view model (none: the program's shared one) and the signed-in account it
  // follows (none: the program's account session).
  AIImageViewModel* aiImageModel = nullptr;
  AIAccountProfileSource* aiAccount = nullptr;
};

class ConsoleView : public QWidget {
  Q_OBJECT
 public:
  static constexpr const char* kThemeKey = "ai.kelvane.theme";
  static constexpr int kSidebarAnimationMs = 200;

  ConsoleView(WorkspaceViewModel& vm, AutoCompressManager& manager, KVUpdaterService* updater, AppShellState& shell,
              AIImageFeatureGate& gate, ConsoleServices services = {}, ui::ThemeWatcher* theme = nullptr,
              QWidget* parent = nullptr);
  ~ConsoleView() override;

  // "light" and "dark" choose; any other text follows the desktop.
  static std::optional<ui::ColorScheme> preferredScheme(const QString& themeRaw);
  QString themeRaw() const { return themeRaw_; }
  // Stores the preference and applies it.
  void setThemeRaw(const QString& raw);

  Sidebar* sidebar() const { return sidebar_; }
  HeaderBar* header() const { return header_; }
  // The page on show.
  QWidget* currentPage() const;
  WorkspaceView* workspacePage() const { return workspace_; }
  AutoCompressView* autoCompressPage() const { return autoCompress_; }
  // The background removal page while its feature is shown; it goes, model and all, when another is.
  cutout::CutoutView* cutoutPage() const { return cutout_; }
  // The cloud image page and its layer over the whole window, while the page is shown (the
  // feature active and the gate open); both go when another page is.
  AIImageView* aiImagePage() const { return aiImage_; }
  AIImageWindowLayer* aiImageLayer() const { return aiLayer_; }
  bool isSidebarAnimating() const { return sidebarAnimation_.state() == QAbstractAnimation::Running; }

  ModalLayer* settingsLayer() const { return settingsLayer_; }
  ModalLayer* loginLayer() const { return loginLayer_; }
  ModalLayer* accountSheetLayer() const { return accountLayer_; }
  SessionKickedOverlay* sessionKickedOverlay() const { return kickedOverlay_; }
  SettingsModal* settingsModal() const;
  // The layers back to front.
  std::vector<ModalLayer*> layers() const;

  // The frame an account sheet is drawn in: its card's width and whether it has a close button.
  struct AccountSheetFrame {
    int width;
    bool showClose;
  };
  static AccountSheetFrame accountSheetFrame(KVAccountSheet sheet);

  // The updater's surfaces (none without an updater): the modal over everything, and the tip above
  // the ready toast in the bottom-right corner.
  UpdateModalOverlay* updateModalOverlay() const { return updateOverlay_; }
  UpdateCornerStack* updateCornerStack() const { return updateCorner_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // The first time the console shows, the message centre starts following the application.
  void showEvent(QShowEvent* event) override;

 private:
  void showPage();
  void showAIImagePage(bool shown);
  void followSettings();
  SettingsModalInputs settingsInputs() const;
  void followLogin();
  void followAccountSheet();
  void followNavigation();
  void animateSidebar();

  WorkspaceViewModel& vm_;
  AutoCompressManager& manager_;
  QPointer<KVUpdaterService> updater_;
  AppShellState& shell_;
  AIImageFeatureGate& gate_;
  ConsoleServices services_;
  ui::ThemeWatcher* theme_;
  QString themeRaw_;
  std::optional<KVConsoleNavigation> seenNavigation_;
  std::optional<KVAccountSheet> shownSheet_;

  QWidget* atmosphere_ = nullptr;
  QWidget* mainRow_ = nullptr;
  Sidebar* sidebar_ = nullptr;
  HeaderBar* header_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  WorkspaceView* workspace_ = nullptr;
  AutoCompressView* autoCompress_ = nullptr;
  cutout::CutoutView* cutout_ = nullptr;
  AIImageView* aiImage_ = nullptr;
  AIImageWindowLayer* aiLayer_ = nullptr;
  std::unique_ptr<AIAccountProfileSource> aiAccount_;
  ModalLayer* settingsLayer_ = nullptr;
  ModalLayer* loginLayer_ = nullptr;
  ModalLayer* accountLayer_ = nullptr;
  SessionKickedOverlay* kickedOverlay_ = nullptr;
  UpdateModalOverlay* updateOverlay_ = nullptr;
  UpdateCornerStack* updateCorner_ = nullptr;
  int sidebarWidth_ = 0;
  QVariantAnimation sidebarAnimation_;
};

}  // namespace kelvane
