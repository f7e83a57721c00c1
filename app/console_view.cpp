/*
 * Composes the console from a sidebar, a header and a stack of pages, with modal layers over them,
 * and keeps them in step with the shell state. Dismissing a layer only writes to AppShellState;
 * its signals call showPage, animateSidebar and the follow methods, which build, show or hide
 * widgets. The constructor builds the fixed parts, connects the signals, then runs the page,
 * settings, login and account-sheet methods once to take in state set earlier. The sign-in modal
 * and account sheets need a KVAccountSessionModel; with another session, placeholder cards stand
 * in. The session-kicked notice follows the session instead of the shell.
 */
#include "console_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "account_screens.h"
#include "account_session.h"
#include "account_sheet_shell.h"
#include "ai_account_profile.h"
#include "ai_image_view.h"
#include "ai_image_view_model.h"
#include "ai_image_window_layer.h"
#include "ai_wallet_chip.h"
#include "ai_wallet_panel.h"
#include "atmosphere.h"
#include "auto_compress_manager.h"
#include "buttons.h"
#include "color_value.h"
#include "history_database.h"
#include "l10n.h"
#include "login_modal.h"
#include "message_center.h"
#include "preferences.h"
#include "shadow.h"
#include "shell_paint.h"
#include "sidebar.h"
#include "soft_update_banner.h"
#include "spring.h"
#include "symbols.h"
#include "text.h"
#include "tokens.h"
#include "unavailable_card.h"
#include "update_modal.h"
#include "update_notices.h"
#include "updater_service.h"
#include "workspace_model.h"

namespace kelvane {

namespace {

using shell_paint::hex;
using shell_paint::themeOr;

}  // namespace

// ---- SessionKickedOverlay ----

SessionKickedOverlay::SessionKickedOverlay(KVAccountSession& session, AppShellState& shell, ui::ThemeWatcher* theme,
                                           QWidget* parent)
    : ModalLayer([&session] { session.clearSessionRevoked(); }, theme, parent), session_(session), shell_(shell) {
  setObjectName(QStringLiteral("sessionKickedOverlay"));
  // No callback here hides the notice itself: each clears the session's revoked mark, and follow()
  // hides the layer once the session reports the change.
  modal_ = new SessionKickedModal([this] { session_.clearSessionRevoked(); },
                                  [this] {
                                    // The notice goes first, uncovering the sign-in card beneath it.
                                    session_.clearSessionRevoked();
                                    shell_.setShowLogin(true);
                                  },
                                  theme, this);
  setContent(modal_);
  connect(&session_, &KVAccountSession::changed, this, &SessionKickedOverlay::follow);
  // The mark may have been set before the connection was made, so it is read once now.
  follow();
}

void SessionKickedOverlay::follow() { setPresented(session_.sessionRevoked()); }

// ---- ConsoleView ----

ConsoleView::ConsoleView(WorkspaceViewModel& vm, AutoCompressManager& manager, KVUpdaterService* updater,
                         AppShellState& shell, AIImageFeatureGate& gate, ConsoleServices services,
                         ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent),
      vm_(vm),
      manager_(manager),
      updater_(updater),
      shell_(shell),
      gate_(gate),
      services_(std::move(services)),
      theme_(&themeOr(theme)),
      seenNavigation_(vm.pendingNavigation()) {
  setObjectName(QStringLiteral("consoleView"));
  // The header and the settings show the profile of the program's account session.
  if (!services_.header.profile)
    if (auto* live = qobject_cast<KVAccountSessionModel*>(&vm_.accountSession()))
      services_.header.profile = [live = QPointer<KVAccountSessionModel>(live)] {
        // The QPointer turns null when the session is destroyed; the profile then reads as none.
        return live ? live->account() : std::optional<KVAccountEntitlement>();
      };
  // With nothing stored the theme is "system", for which preferredScheme gives no scheme. The
  // watcher is told before the child widgets are made, so they start out under the chosen scheme.
  themeRaw_ = Preferences::standard().string(QString::fromLatin1(kThemeKey)).value_or(QStringLiteral("system"));
  theme_->setPreferredScheme(preferredScheme(themeRaw_));

  // Child widgets stack in the order they are made, so the background comes first and the main row
  // covers it. The same rule orders the modal layers below.
  atmosphere_ = new ui::AtmosphereBackground(this, theme_);
  mainRow_ = new QWidget(this);
  auto* row = new QHBoxLayout(mainRow_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  sidebar_ = new Sidebar(&shell_, &manager_, &gate_, mainRow_, theme_);
  // Keeps the resting width, from which the first collapse or expansion starts.
  sidebarWidth_ = sidebar_->width();
  row->addWidget(sidebar_);
  auto* column = new QVBoxLayout;
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  header_ = new HeaderBar(
      vm_, shell_, updater_,
      ui::KVBinding<QString>{[this] { return themeRaw_; }, [this](const QString& raw) { setThemeRaw(raw); }},
      [this] { shell_.setShowLogin(true); }, services_.header, theme_, mainRow_);
  column->addWidget(header_);
  pages_ = new QStackedWidget(mainRow_);
  workspace_ = new WorkspaceView(vm_, updater_, services_.workspace, theme_, pages_);
  pages_->addWidget(workspace_);
  column->addWidget(pages_, 1);
  row->addLayout(column, 1);

  // The layers, back to front.
  settingsLayer_ = new ModalLayer([this] { shell_.setShowSettings(false); }, theme_, this);
  settingsLayer_->setObjectName(QStringLiteral("settingsLayer"));
  // Like the other shell layers, this one is not hidden by its dismiss callback. The callback
  // changes the shell state, and the signal that follows leads to followLogin, which hides the
  // layer.
  loginLayer_ = new ModalLayer([this] { shell_.setShowLogin(false); }, theme_, this);
  loginLayer_->setObjectName(QStringLiteral("loginLayer"));
  accountLayer_ = new ModalLayer([this] { shell_.setAccountSheet(std::nullopt); }, theme_, this);
  accountLayer_->setObjectName(QStringLiteral("accountSheetLayer"));
  // Made after the other three layers, so the notice covers an open settings card or sheet.
  kickedOverlay_ = new SessionKickedOverlay(vm_.accountSession(), shell_, theme_, this);

  // The updater's surfaces: its modal above the other layers, the tip and the ready toast in the
  // bottom-right corner, and the soft banner under the workspace's heading. Each follows the
  // updater and its own parent's size.
  if (updater_) {
    updateOverlay_ = new UpdateModalOverlay(*updater_, theme_, this);
    updateCorner_ = new UpdateCornerStack(*updater_, theme_, this);
    workspace_->setSoftUpdateBanner(new KVSoftUpdateBanner(*updater_, theme_));
  }

  sidebarAnimation_.setDuration(kSidebarAnimationMs);
  sidebarAnimation_.setEasingCurve(ui::easeInOutCurve());
  // Each step fixes the sidebar's width, and the row layout gives the rest of the width to the
  // header and pages.
  connect(&sidebarAnimation_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& v) { sidebar_->setFixedWidth(v.toInt()); });

  connect(&shell_, &AppShellState::activeFeatureChanged, this, &ConsoleView::showPage);
  connect(&shell_, &AppShellState::sidebarCollapsedChanged, this, &ConsoleView::animateSidebar);
  connect(&shell_, &AppShellState::showSettingsChanged, this, &ConsoleView::followSettings);
  connect(&shell_, &AppShellState::showLoginChanged, this, &ConsoleView::followLogin);
  connect(&shell_, &AppShellState::accountSheetChanged, this, &ConsoleView::followAccountSheet);
  connect(&vm_, &WorkspaceViewModel::changed, this, &ConsoleView::followNavigation);
  connect(&gate_, &AIImageFeatureGate::enabledChanged, this, [this](bool enabled) {
    // When the gate closes on the image page, the active feature moves to the workbench, so that
    // the shell does not keep naming a page that cannot be shown.
    if (!enabled && shell_.activeFeature() == KVFeature::aiImage) shell_.setActiveFeature(KVFeature::workbench);
    // Also needed when the active feature did not change, as when the gate opens while the image
    // feature is already active. Running it twice does no harm, since existing pages are reused.
    showPage();
  });
  // paintEvent reads the scheme afresh, so a repaint is enough to change the base colour.
  connect(theme_, &ui::ThemeWatcher::changed, this, qOverload<>(&QWidget::update));

  // The signals report only later changes, so the state the shell already holds is applied here by
  // hand.
  showPage();
  followSettings();
  followLogin();
  followAccountSheet();
}

ConsoleView::~ConsoleView() = default;

// Any value other than "light" and "dark", including "system" and unknown text, gives none,
// meaning no preference of our own.
std::optional<ui::ColorScheme> ConsoleView::preferredScheme(const QString& themeRaw) {
  if (themeRaw == QLatin1String("light")) return ui::ColorScheme::light;
  if (themeRaw == QLatin1String("dark")) return ui::ColorScheme::dark;
  return std::nullopt;
}

// The write side of the header's theme binding. The member is set before the watcher is told, so
// anything that reads the binding in response gets the new value; the stored copy serves the next
// start.
void ConsoleView::setThemeRaw(const QString& raw) {
  themeRaw_ = raw;
  Preferences::standard().setString(QString::fromLatin1(kThemeKey), raw);
  theme_->setPreferredScheme(preferredScheme(raw));
  update();
}

QWidget* ConsoleView::currentPage() const { return pages_->currentWidget(); }

// Null while the layer holds no settings card.
SettingsModal* ConsoleView::settingsModal() const { return qobject_cast<SettingsModal*>(settingsLayer_->content()); }

// resizeEvent goes through this list without null checks, so only layers the constructor makes
// unconditionally belong in it.
std::vector<ModalLayer*> ConsoleView::layers() const {
  return {settingsLayer_, loginLayer_, accountLayer_, kickedOverlay_};
}

// Chooses the page from the active feature and makes it if needed. It can be called repeatedly: a
// page that exists is only made current again.
void ConsoleView::showPage() {
  // The background removal page lives only while its feature is shown: coming back starts afresh.
  if (cutout_ && shell_.activeFeature() != KVFeature::cutout) {
    // removeWidget takes the page out of the stack but does not delete it, hence the delete after
    // it. The pointer is cleared so the next visit makes a new page.
    pages_->removeWidget(cutout_);
    delete cutout_;
    cutout_ = nullptr;
  }
  if (shell_.activeFeature() == KVFeature::cutout) {
    if (!cutout_) {
      cutout_ = new cutout::CutoutView(theme_, cutout::CutoutModel::Services::live(), pages_);
      pages_->addWidget(cutout_);
    }
    pages_->setCurrentWidget(cutout_);
    return;
  }
  // The cloud image page while its feature is active and the gate open; else the workspace stands in.
  const bool aiImage = shell_.activeFeature() == KVFeature::aiImage && gate_.isEnabled();
  showAIImagePage(aiImage);
  if (aiImage) return;
  if (shell_.activeFeature() == KVFeature::autoCompress) {
    // Made on the first visit and then kept in the stack, so unlike the background removal page it
    // keeps its state between visits.
    if (!autoCompress_) {
      autoCompress_ = new AutoCompressView(&manager_, theme_, services_.folderPicker, pages_);
      pages_->addWidget(autoCompress_);
    }
    pages_->setCurrentWidget(autoCompress_);
  } else {
    pages_->setCurrentWidget(workspace_);
  }
}

// Can be called again in either state: building is guarded by the member pointers, and removing
// what is not there does nothing.
void ConsoleView::showAIImagePage(bool shown) {
  if (!shown) {
    // The page and its layer go together; the view model keeps the page's state.
    if (aiImage_) {
      pages_->removeWidget(aiImage_);
      delete aiImage_;
      aiImage_ = nullptr;
    }
    delete aiLayer_;
    aiLayer_ = nullptr;
    header_->setWalletChip(nullptr);
    return;
  }
  AIImageViewModel& model = services_.aiImageModel ? *services_.aiImageModel : AIImageViewModel::shared();
  if (!aiImage_) {
    // A source from the services wins. Otherwise an adapter over the live session is made once and
    // kept in aiAccount_, so a rebuilt page uses the same one.
    AIAccountProfileSource* account = services_.aiAccount;
    if (!account && !aiAccount_)
      if (auto* live = qobject_cast<KVAccountSessionModel*>(&vm_.accountSession()))
        aiAccount_ = std::make_unique<AIAccountSessionProfile>(*live);
    // Still null when the services give no source and the session is not a KVAccountSessionModel;
    // the chip below allows for that.
    if (!account) account = aiAccount_.get();
    // Guarded, so that a callback running after the shell state is gone does nothing.
    const QPointer<AppShellState> shell(&shell_);
    aiImage_ = new AIImageView(model,
                               {account,
                                [shell] {
                                  if (shell) shell->setShowLogin(true);
                                },
                                [shell] {
                                  if (shell) shell->setAccountSheet(KVAccountSheet::rebind);
                                },
                                theme_},
                               pages_);
    pages_->addWidget(aiImage_);
    // The header's points chip, while the page is shown; it appears once the wallet is offered.
    auto* chip = new AIWalletChipHost(model, [account = QPointer<AIAccountProfileSource>(account)] {
      // With no source, or one already destroyed, the chip counts the user as signed out.
      return account && isSignedIn(account->profile());
    });
    chip->setObjectName(QStringLiteral("aiWalletChipHost"));
    // The chip is the receiver, so the connection ends when the chip is destroyed.
    if (account) connect(account, &AIAccountProfileSource::profileChanged, chip, &AIWalletChipHost::refresh);
    header_->setWalletChip(chip);
  }
  if (!aiLayer_) {
    // Over the sidebar, the header and the page, under the shell's own modal layers.
    aiLayer_ = new AIImageWindowLayer(model, theme_, this);
    // A new child lands on top of its siblings, so it has to be moved beneath the lowest modal
    // layer.
    aiLayer_->stackUnder(settingsLayer_);
  }
  pages_->setCurrentWidget(aiImage_);
}

void ConsoleView::animateSidebar() {
  // The sidebar has already taken its new width; the animation walks there from the old one.
  const int target = shell_.sidebarCollapsed() ? Sidebar::kCollapsedWidth : Sidebar::kExpandedWidth;
  // Read before stop(), so that a reversal continues from where the sidebar stands: a collapse
  // turned back at 120 px widens from 120, not from the collapsed width.
  const int from = isSidebarAnimating() ? sidebarAnimation_.currentValue().toInt() : sidebarWidth_;
  sidebarWidth_ = target;
  sidebarAnimation_.stop();
  // Jumps straight to the target when motion is reduced, when nobody can see the movement, or when
  // there is no distance to cover.
  if (theme_->reduceMotion() || !isVisible() || from == target) {
    sidebar_->setFixedWidth(target);
    return;
  }
  sidebarAnimation_.setStartValue(from);
  sidebarAnimation_.setEndValue(target);
  // Puts the old width back before the first step; otherwise the sidebar would flash at its final
  // width.
  sidebar_->setFixedWidth(from);
  sidebarAnimation_.start();
}

// The card is built only on the way from closed to open. A repeated signal while it is open leaves
// the card, and anything entered in it, alone.
void ConsoleView::followSettings() {
  if (shell_.showSettings() && !settingsLayer_->isPresented())
    // A fresh card each time: its panes start anew.
    settingsLayer_->setContent(new SettingsModal(vm_, shell_, updater_, settingsInputs(), theme_));
  settingsLayer_->setPresented(shell_.showSettings());
}

// Completes a copy of the injected settings: values the services supplied are kept, and only gaps
// are filled from the live session. services_ itself stays unchanged.
SettingsModalInputs ConsoleView::settingsInputs() const {
  // The card reads the signed-in profile where the header does.
  SettingsModalInputs inputs = services_.settings;
  if (!inputs.profile) inputs.profile = services_.header.profile;
  if (!inputs.accountPane)
    if (auto* live = qobject_cast<KVAccountSessionModel*>(&vm_.accountSession()))
      inputs.accountPane = [live, this] { return makeAccountSettingsPane(*live, shell_, theme_); };
  return inputs;
}

void ConsoleView::followLogin() {
  const bool show = shell_.showLogin();
  // A fresh sign-in modal each time it opens: nothing typed last time is left in it. A session
  // that cannot sign in (no account service) gets the not-yet-available card.
  if (show && !loginLayer_->isPresented()) {
    if (auto* live = qobject_cast<KVAccountSessionModel*>(&vm_.accountSession()))
      loginLayer_->setContent(new LoginModal(
          *live, [this] { shell_.setShowLogin(false); }, theme_, nullptr, services_.loginForm));
    else if (!loginLayer_->content())
      loginLayer_->setContent(new UnavailableCard(theme_));
  }
  // Must come before appear(). If the modal closes itself there, a nested call of this method
  // hides the layer, and presenting it afterwards with the old value of `show` would bring it
  // back.
  loginLayer_->setPresented(show);
  // Last: opening may close the modal again at once (someone is signed in already).
  if (auto* modal = qobject_cast<LoginModal*>(loginLayer_->content())) {
    if (show)
      modal->appear();
    else
      modal->disappear();
  }
}

void ConsoleView::followAccountSheet() {
  const std::optional<KVAccountSheet> sheet = shell_.accountSheet();
  // Each sheet is made anew in its frame when it is chosen; without the program's account session
  // the frame says that it is not available.
  if (sheet && sheet != shownSheet_) {
    const AccountSheetFrame frame = accountSheetFrame(*sheet);
    auto close = [this] { shell_.setAccountSheet(std::nullopt); };
    if (auto* live = qobject_cast<KVAccountSessionModel*>(&vm_.accountSession())) {
      accountLayer_->setContent(new AccountSheetShell(frame.width, close, frame.showClose,
                                                      makeAccountSheetContent(*sheet, *live, close, theme_), theme_));
      shownSheet_ = sheet;
      accountLayer_->setPresented(true);
      return;
    }
    auto* placeholder = new QWidget;
    auto* column = new QVBoxLayout(placeholder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    const ui::ColorScheme scheme = theme_->scheme();
    // Title first, then body, so that the title lands on top in the column.
    for (const bool title : {true, false}) {
      auto* label = new QLabel(l10n::localizedString(QString::fromLatin1(title ? "desktop.shell.unavailableTitle"
                                                                               : "desktop.shell.unavailableBody")),
                               placeholder);
      label->setTextFormat(Qt::PlainText);
      label->setWordWrap(true);
      label->setAlignment(Qt::AlignHCenter);
      label->setFont(title ? ui::uiFont(17, QFont::DemiBold) : ui::uiFont(13));
      QPalette palette = label->palette();
      palette.setColor(QPalette::WindowText,
                       title ? hex(scheme, "#1B2532", "#EAF0F7") : hex(scheme, "#5B6B82", "#A6B2C4"));
      label->setPalette(palette);
      column->addWidget(label);
    }
    accountLayer_->setContent(new AccountSheetShell(
        frame.width, [this] { shell_.setAccountSheet(std::nullopt); }, frame.showClose, placeholder, theme_));
  }
  // Reached when the sheet was closed, is the one already shown, or has just been filled with the
  // placeholder; the live sheet returned above.
  shownSheet_ = sheet;
  accountLayer_->setPresented(sheet.has_value());
}

// Gives the width of each sheet's card and whether it has a close button.
ConsoleView::AccountSheetFrame ConsoleView::accountSheetFrame(KVAccountSheet sheet) {
  switch (sheet) {
    case KVAccountSheet::avatar: return {420, true};
    case KVAccountSheet::rebind: return {480, true};
    case KVAccountSheet::deleteAccount: return {480, true};
    case KVAccountSheet::signOut: return {400, false};
  }
  // Covers a value outside the enumeration; the switch has no default, so a compiler can warn when
  // a new sheet is not handled.
  return {400, false};
}

// The model's changed signal is not specific to navigation, so the request is compared with the
// last one seen and acted on only when it differs.
void ConsoleView::followNavigation() {
  const std::optional<KVConsoleNavigation> now = vm_.pendingNavigation();
  if (now == seenNavigation_) return;
  seenNavigation_ = now;
  if (now != KVConsoleNavigation::records) return;
  KVRecordStore& store = vm_.recordStore();
  const auto& db = store.archive.db();
  // Without an open database the list is emptied, not left with old entries. It is filled before
  // the settings open, so the recycle bin starts from current records.
  store.setTasks(db ? db->allTasks() : std::vector<KVArchivedTask>());
  // Must precede setShowSettings, whose signal builds the card at once; the tab is then already
  // chosen.
  shell_.setSettingsTab(KVSettingsTab::recycleBin);
  shell_.setShowSettings(true);
  // With the request cleared, the next changed signal stores none in seenNavigation_, so a second
  // request for the records counts as new.
  vm_.setPendingNavigation(std::nullopt);
}

void ConsoleView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  vm_.messageCenter().arm();  // once; later calls do nothing
}

// The background, the main row and the layers overlap, so no layout manages them: each is given
// the full area by hand.
void ConsoleView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  atmosphere_->setGeometry(rect());
  mainRow_->setGeometry(rect());
  for (ModalLayer* layer : layers()) layer->setGeometry(rect());
}

// Fills the base colour beneath the child widgets, taken from the scheme in force at each paint.
void ConsoleView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), hex(theme_->scheme(), "#F3F6FB", "#0E131B"));
}

}  // namespace kelvane
