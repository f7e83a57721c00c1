/*
 * Puts a translation overlay over a captured part of the screen and runs it until it closes.
 * show() builds model, view and panel, starts the press monitors and asks for text recognition;
 * recognized() then passes the result to the local or the system translation hook. Model changes
 * come back through queued passes that measure the bar and enlarge the window. The outside work
 * goes through services_, whose hooks may be empty and are tested before use. One overlay is open
 * at a time: show() begins with close(), and late callbacks compare their model or panel with the
 * current one before acting.
 */
#include "translate_controller.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

#include "app_press_watch.h"
#include "engine_choice.h"
#include "future_result.h"
#include "l10n.h"
#include "langpack_bar.h"
#include "local_engine.h"
#include "local_hint.h"
#include "local_target_chip.h"
#include "log.h"
#include "ocr_recognizer.h"
#include "overlay_geometry.h"
#include "screen_capture.h"
#include "scroll_capture_desktop.h"
#include "toast.h"
#include "translate_prep.h"

namespace kelvane {
namespace {

// A window of ours that is a menu, a pop-over or a tool tip: what the press is about, not a reason
// to close the overlay.
bool menuLike(QWidget* window) {
  // The type test catches real popups and tool tips. Other windows are matched by a case-sensitive
  // piece of their runtime class name, so "QMenu" passes. Renaming a menu class so that it loses
  // "Menu" or "Popover" would make a press in it close the overlay.
  const Qt::WindowType type = window->windowType();
  if (type == Qt::Popup || type == Qt::ToolTip) return true;
  const QString name = QString::fromLatin1(window->metaObject()->className());
  return name.contains(QLatin1String("Menu")) || name.contains(QLatin1String("Popover"));
}

// Presses in this program's own windows.
class AppPressMonitor final : public TranslatePressMonitor {
 public:
  explicit AppPressMonitor(std::function<void(QWidget* window, QPoint global)> onPress)
      : watch_([onPress = std::move(onPress)](QWindow*, QWidget* topLevel, QPoint global) {
          // Presses without a top-level widget are dropped here, so appPress() can rely on a
          // non-null window; it compares that pointer with a menu panel that may itself be null.
          if (topLevel) onPress(topLevel, global);
        }) {}

 private:
  ui::AppPressWatch watch_;
};

// Without a desktop-wide watch: the overlay closes when the program stops being the active one.
class DeactivationMonitor final : public QObject, public TranslatePressMonitor {
 public:
  // Passing this as the connection's context ties the callback to the monitor: clearing
  // outsideClickMonitors_ destroys it and ends the connection. Hidden and suspended count as
  // inactive too, since the test is for anything but active.
  explicit DeactivationMonitor(std::function<void()> onInactive) {
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [onInactive = std::move(onInactive)](Qt::ApplicationState state) {
              if (state != Qt::ApplicationActive) onInactive();
            });
  }
};

// Owns the pointer watch, so dropping the monitor in close() also ends the desktop-wide watch.
class DesktopPressMonitor final : public TranslatePressMonitor {
 public:
  explicit DesktopPressMonitor(std::unique_ptr<PointerWatch> watch) : watch_(std::move(watch)) {}

 private:
  std::unique_ptr<PointerWatch> watch_;
};

// The y-up frame the placement rules are written in: flipping with twice the screen's top plus its
// height maps the screen onto itself.
double flipHeight(QScreen* screen) {
  // With top 100 and height 900 the result is 2 * 100 + 900 = 1100. The top edge 100 then flips to
  // 1000, the bottom edge 1000 flips to 100, and a second flip with the same value restores the
  // original. No screen gives 0.
  const QRect geometry = screen ? screen->geometry() : QRect(0, 0, 0, 0);
  return 2.0 * geometry.top() + geometry.height();
}

// Position and size are rounded separately, so the size does not depend on where the rectangle
// lies. For example, x 10.4 with width 100.4 becomes x 10 with width 100, although the exact right
// edge is 110.8.
QRect rounded(const QRectF& rect) {
  return QRect(int(std::lround(rect.x())), int(std::lround(rect.y())), int(std::lround(rect.width())),
               int(std::lround(rect.height())));
}

}  // namespace

// Fills in recognition, engine choice, the desktop watch and toasts. The image, settings and
// translation hooks are not set here; the controller's set methods supply them.
TranslateControllerServices TranslateControllerServices::live() {
  TranslateControllerServices s;
  s.recognize = [](const QImage& image) { return KVOCR::recognize(image, KVOCRPlan::automatic()); };
  // With no engine stored the system one is used, the same default show() takes when the hook
  // itself is empty.
  s.engine = [] { return currentTranslateEngine().value_or(KVTranslateEngineChoice::system); };
  s.watchDesktopPresses = [](std::function<void(QPoint)> onPress) -> std::unique_ptr<TranslatePressMonitor> {
    PointerWatch::Handlers handlers;
    // The handler's integer argument carries no position, so the point is read from the cursor
    // when the callback runs.
    handlers.pressed = [onPress = std::move(onPress)](int) { onPress(QCursor::pos()); };
    std::unique_ptr<PointerWatch> watch = makePointerWatch(std::move(handlers));
    // Null tells installOutsideClickMonitors() that no desktop watch is available, and it then
    // falls back to watching for the program becoming inactive.
    if (!watch) return nullptr;
    return std::make_unique<DesktopPressMonitor>(std::move(watch));
  };
  s.toast = [](const QString& text, QScreen* screen, double seconds) {
    KVScreenshotToast::show(text, screen, seconds);
  };
  return s;
}

// Takes over the view as a child that fills the whole window, and picks one of two ways to handle
// the margins: a translucent background under a compositor, or a mask that follows the view's
// shape without one.
TranslateOverlayPanel::TranslateOverlayPanel(TranslateOverlayView* view, QRect frame, bool compositing)
    : KVKeyPanel(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                              Qt::X11BypassWindowManagerHint | Qt::NoDropShadowWindowHint),
      view_(view),
      compositing_(compositing) {
  setObjectName(QStringLiteral("translateOverlayPanel"));
  if (compositing)
    setAttribute(Qt::WA_TranslucentBackground);
  else
    setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_ShowWithoutActivating, false);
  setGeometry(frame);
  view->setParent(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view);
  // Focus given to the panel goes on to the view, so keys reach the view whichever of the two is
  // focused.
  setFocusProxy(view);
  // Without a compositor the margins would show black: the window is the card and the bar alone.
  if (!compositing_) {
    connect(view, &TranslateOverlayView::shapeChanged, this, [this] { setMask(view_->windowShape()); });
    setMask(view->windowShape());
  }
}

// Builds the controller on the first call and keeps it for the life of the process. It is not
// deleted, so its destructor does not run during static teardown.
TranslateController& TranslateController::shared() {
  static auto* controller = [] {
    auto* made = new TranslateController(TranslateControllerServices::live());
    // The local engine's path, over the program's language packs; it lives as long as the controller.
    new TranslateLocalEngine(made, &TranslateLangPacks::live(), TranslateLocalEngineServices::live());
    return made;
  }();
  return *controller;
}

TranslateController::TranslateController(TranslateControllerServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
  // Without a menu of the caller's, the overlay's presses and close requests reach its own.
  if (!services_.localMenu.panel) {
    // The three menu hooks are replaced together when the caller gave no panel hook, so they refer
    // to the same menu. Each looks up localMenu_ or local_ at call time, because both come and go
    // with the overlay.
    services_.localMenu.panel = [this]() -> QWidget* { return localMenu_ ? localMenu_->panel() : nullptr; };
    services_.localMenu.anchor = [this]() -> QWidget* {
      return local_ && local_->anchor ? local_->anchor->view.data() : nullptr;
    };
    services_.localMenu.close = [this] {
      if (localMenu_) localMenu_->close();
    };
  }
}

TranslateController::~TranslateController() {
  outsideClickMonitors_.clear();
  QObject::disconnect(layoutObserver_);
  // Deletes at once instead of with deleteLater(), and without emitting closed(). The model is a
  // child of the panel, so it normally goes with it; the guarded pointer is then null and the
  // second delete does nothing.
  delete panel_.data();
  delete model_.data();
}

// Chooses the bar's place from the height it needs and the room on the screen. The available
// geometry leaves out taskbars and docks; without a screen the captured rectangle stands in for
// it.
TranslateBarPlacement TranslateController::placementFor(double barAreaHeight) const {
  QScreen* screen = presentedScreen_;
  const double height = flipHeight(screen);
  const QRectF visible = screen ? QRectF(screen->availableGeometry()) : presentedRect_;
  return TranslateOverlayGeometry::barPlacement(TranslatePrepPlacement::flipY(visible, height),
                                                TranslatePrepPlacement::flipY(presentedRect_, height), barAreaHeight);
}

// Computes the window frame from the captured rectangle and the current bar size. The rectangle is
// flipped into the y-up frame and the answer flipped back with the same height, so both
// conversions have to use the same screen.
QRect TranslateController::panelFrame(TranslateBarPlacement placement) const {
  const double height = flipHeight(presentedScreen_);
  const QRectF frame = TranslateOverlayGeometry::panelFrame(TranslatePrepPlacement::flipY(presentedRect_, height),
                                                            contentWidth_, barAreaHeight_, placement);
  return rounded(TranslatePrepPlacement::flipY(frame, height));
}

void TranslateController::show(const QImage& image, QScreen* screen, const QRectF& rect) {
  close();
  // Written as a negated test so that NaN sizes are refused along with those below 1. The earlier
  // overlay is already closed by then, so a rectangle 0.5 wide leaves nothing on screen.
  if (!(rect.width() >= 1 && rect.height() >= 1)) return;
  presentedRect_ = rect;
  presentedScreen_ = screen ? screen : QGuiApplication::primaryScreen();
  contentWidth_ = TranslateOverlayGeometry::kMinContentWidth;
  barAreaHeight_ = TranslateOverlayGeometry::kInitialBarAreaHeight;

  const KVTranslateEngineChoice engine = services_.engine ? services_.engine() : KVTranslateEngineChoice::system;
  auto* model = new TranslateModel(image, rect.size(), presentedScreen_, engine);
  const TranslateBarPlacement placement = placementFor(barAreaHeight_);
  // Placement and bar height are set before the view is built on this model, and the same
  // placement gives the panel's first frame, so window and contents start from the same numbers.
  model->setBarPlacement(placement);
  model->setBarAreaHeight(barAreaHeight_);

  // The actions and the recognition result can arrive after the controller or this model is gone.
  // Guarded pointers turn such calls into no-ops.
  const QPointer<TranslateController> self(this);
  const QPointer<TranslateModel> watched(model);
  TranslateOverlayActions actions;
  actions.close = [self] {
    if (self) self->closeRequested();
  };
  actions.copy = [self](const QImage& shown) {
    if (self) self->copyImage(shown);
  };
  actions.save = [self](const QImage& shown) {
    if (self) self->saveImage(shown);
  };
  actions.pin = [self](const QImage& shown) {
    if (self) self->pinImage(shown);
  };
  actions.pickTarget = [self, watched](const KVLanguage& language) {
    if (self && watched && self->services_.pickTarget) self->services_.pickTarget(watched, language);
  };
  actions.manageLanguages = [self] {
    if (self && self->services_.manageLanguages) self->services_.manageLanguages();
  };
  actions.prepBar = prepBarFactory();
  auto* view =
      new TranslateOverlayView(model, TranslateOverlayGeometry::kMargin, std::move(actions), 6, services_.scheme);
  const bool compositing = services_.compositing.value_or(desktopCompositing());
  auto* panel = new TranslateOverlayPanel(view, panelFrame(placement), compositing);
  // From here the panel owns the model. close() deletes the panel later, so the model stays valid
  // until the event loop gets to it.
  model->setParent(panel);
  panel_ = panel;
  model_ = model;
  panel->makeKeyAndOrderFront();
  view->setFocus(Qt::ActiveWindowFocusReason);

  installOutsideClickMonitors();
  observeLayout(model);

  // Without a recognizer the overlay stays open in its starting state. Otherwise the result comes
  // back with the model it was requested for, which lets recognized() drop one meant for an
  // earlier overlay.
  if (!services_.recognize) return;
  // A result arriving after the controller is gone reaches nobody.
  whenResult(this, services_.recognize(image),
             [this, watched](const KVOCRResult& result) { recognized(watched, result); });
}

// Decides what follows recognition: no paragraphs closes the overlay with a toast, the local
// engine gets the raw result, and the system engine gets the joined text.
void TranslateController::recognized(const QPointer<TranslateModel>& model, const KVOCRResult& result) {
  // The overlay this result was for has been closed or replaced.
  if (!model || model_ != model) return;
  if (result.paragraphs.empty()) {
    // Read before close(), which drops the current model and schedules its deletion, because the
    // toast still needs the screen.
    QScreen* screen = model->screen();
    close();
    if (services_.toast)
      services_.toast(l10n::localizedString(QStringLiteral("desktop.screenshot.translate.empty")), screen,
                      kToastSeconds);
    return;
  }
  // The local hook receives the result before this method has stored it or changed the phase. On
  // the system path both are done here first, so that hook starts with a model already in the
  // translating phase.
  if (model->engine() == KVTranslateEngineChoice::local) {
    if (services_.startLocal)
      services_.startLocal(model, result);
    else
      appLog(KVLogLevel::warn, QStringLiteral("截图翻译：本地引擎的翻译流程不在此版本中"), QStringLiteral("translate"));
    return;
  }
  model->setOcrResult(result);
  model->setPhase(TranslateModel::Phase::translating);
  if (services_.startSystemTranslation)
    services_.startSystemTranslation(model, paragraphTexts(result.paragraphs));
  else
    appLog(KVLogLevel::warn, QStringLiteral("截图翻译：系统翻译流程不在此版本中"), QStringLiteral("translate"));
}

void TranslateController::closeRequested() {
  // An open language menu uses up the request. The first request closes the menu, and a second one
  // closes the overlay.
  if (services_.localMenu.panel && services_.localMenu.panel() && services_.localMenu.close) {
    services_.localMenu.close();
    return;
  }
  close();
}

void TranslateController::toggleLocalMenu() {
  // A menu needs a live session, the panel and a screen. When it is already showing, the same call
  // closes it, which is what makes this a toggle.
  if (!local_ || !local_->session || !panel_ || !presentedScreen_ || !localMenu_) return;
  if (localMenu_->panel()) {
    localMenu_->close();
    return;
  }
  local_->packs->reloadStateIfReadOnly();
  // The menu is placed against the chip's rectangle on the screen, so without one it is logged and
  // left closed.
  const std::optional<QRect> chip = local_->anchor ? local_->anchor->globalRect() : std::nullopt;
  if (!chip) {
    appLog(KVLogLevel::warn, QStringLiteral("翻译（本地引擎）：取不到「译成」按钮位置，菜单未展开"),
           QStringLiteral("translate"));
    return;
  }
  appLog(KVLogLevel::info,
         QStringLiteral("翻译（本地引擎）：展开「译成」菜单 anchor={{%1, %2}, {%3, %4}}")
             .arg(chip->x())
             .arg(chip->y())
             .arg(chip->width())
             .arg(chip->height()),
         QStringLiteral("translate"));
  // Cleared before showing, so a notice set during an earlier opening does not appear again.
  local_->session->setMenuNotice(std::nullopt);
  localMenu_->show(local_->session, local_->actions, panel_, presentedScreen_, *chip);
}

// Binds the session's actions to this controller through hooks that test their targets at call
// time, so they may outlive the overlay.
TranslateLocalActions TranslateController::makeLocalActions(QPointer<TranslateLocalSession> session,
                                                            TranslateLangPacks* packs) {
  const QPointer<TranslateController> self(this);
  TranslateLocalActionHooks hooks;
  // Compares sessions as well as testing for null: actions made for a session that
  // setLocalControls() has since replaced no longer count as alive, even while the overlay is
  // open.
  hooks.alive = [self, session] {
    return self && self->model_ && self->local_ && session && self->local_->session == session;
  };
  hooks.waitingForPacks = [self] {
    return self && self->model_ && self->model_->phase() == TranslateModel::Phase::needsLangPack;
  };
  hooks.menuShown = [self] { return self && self->localMenu_ && self->localMenu_->panel(); };
  hooks.toggleMenu = [self] {
    if (self) self->toggleLocalMenu();
  };
  hooks.closeMenu = [self] {
    if (self && self->localMenu_) self->localMenu_->close();
  };
  hooks.applyTarget = [self](const QString& code) {
    if (self && self->model_ && self->services_.applyLocalTarget) self->services_.applyLocalTarget(self->model_, code);
  };
  hooks.runTranslation = [self] {
    if (self && self->model_ && self->services_.runLocalTranslation) self->services_.runLocalTranslation(self->model_);
  };
  hooks.closeOverlay = [self] {
    if (self) self->close();
  };
  hooks.openSettings = [self](TranslateSettingsTab tab) {
    if (!self) return;
    self->close();
    if (self->services_.openSettings) self->services_.openSettings(tab);
  };
  return makeTranslateLocalActions(std::move(session), packs, std::move(hooks));
}

// Takes the overlay down and may be called when nothing is open. The order matters: the ready
// toasts need the session and the panel, so they are told before local_ and panel_ are cleared.
// Stored image position and screen are left as they are.
void TranslateController::close() {
  if (localMenu_) localMenu_->close();
  if (prepRequest_ && services_.prepWindow.close) services_.prepWindow.close();
  prepRequest_.reset();
  // The downloads this overlay still waited for are announced once they end.
  if (readyToasts_ && local_ && local_->session && panel_) readyToasts_->overlayClosed(*local_->session);
  outsideClickMonitors_.clear();
  QObject::disconnect(layoutObserver_);
  layoutObserver_ = {};
  for (const QMetaObject::Connection& connection : localLayoutObservers_) QObject::disconnect(connection);
  localLayoutObservers_.clear();
  local_.reset();
  localMenu_.reset();
  const bool wasOpen = !panel_.isNull();
  if (TranslateOverlayPanel* panel = panel_) {
    // Cleared before hide(), so code that runs because of the hiding already finds no overlay.
    // deleteLater() allows close() to be called from one of the panel's own events.
    panel_ = nullptr;
    panel->hide();
    panel->deleteLater();
  }
  model_ = nullptr;
  // Sent last, when the state is fully cleared, so a receiver may show a new overlay at once.
  // Closing twice sends it once.
  if (wasOpen) emit closed();
}

// Replaces the previous connections, so calling it again for the same model does not double the
// passes. Each pass checks that its model is still the current one.
void TranslateController::observeLayout(TranslateModel* model) {
  QObject::disconnect(layoutObserver_);
  for (const QMetaObject::Connection& connection : localLayoutObservers_) QObject::disconnect(connection);
  localLayoutObservers_.clear();
  const QPointer<TranslateModel> watched(model);
  const auto pass = [this, watched] {
    if (watched && watched == model_) relayout(watched);
  };
  // Queued, so measuring, which builds and destroys widgets, does not run inside the signal that
  // reported the change.
  layoutObserver_ = connect(model, &TranslateModel::changed, this, pass, Qt::QueuedConnection);
  // The local engine's hint and pack bar change size with the session and the packs.
  if (local_ && local_->session)
    localLayoutObservers_ << connect(local_->session, &TranslateLocalSession::changed, this, pass,
                                     Qt::QueuedConnection);
  if (local_ && local_->packs)
    localLayoutObservers_ << connect(local_->packs, &TranslateLangPacks::changed, this, pass, Qt::QueuedConnection);
  // One pass is queued without waiting for a change, so the first measurement does not depend on a
  // signal.
  QMetaObject::invokeMethod(this, pass, Qt::QueuedConnection);
}

// Finds the size the bar needs by building a temporary copy for the current phase, polishing it so
// that its style counts, and reading its size hint. No value means there is nothing to measure in
// this phase, and relayout() then keeps the present size.
std::optional<QSizeF> TranslateController::measureBarArea(TranslateModel* model,
                                                          const std::optional<TranslateOverlayLocalControls>& local,
                                                          const TranslatePrepBarFactory& prepBar) {
  if (!model) return std::nullopt;
  if (model->phase() == TranslateModel::Phase::preparingLanguage) {
    if (!prepBar) return std::nullopt;
    std::unique_ptr<QWidget> area(prepBar(model, ui::ColorScheme::light, false, nullptr));
    if (!area) return std::nullopt;
    area->ensurePolished();
    return QSizeF(area->sizeHint());
  }
  const bool withLocal = local && local->session && local->packs;
  // Measured without the overlay's anchor: a chip made only to be measured must not take it.
  if (withLocal && model->phase() == TranslateModel::Phase::needsLangPack) {
    TranslateLangPackBarArea area(local->session, local->packs, ui::ColorScheme::light, false, local->actions, nullptr);
    area.ensurePolished();
    return QSizeF(area.sizeHint());
  }
  if (model->phase() != TranslateModel::Phase::done) return std::nullopt;
  if (withLocal) {
    auto* chip = new LocalTargetChip(local->session, local->packs, ui::ColorScheme::light, local->actions, nullptr);
    auto* bar = new TranslateResultBar(model, ui::ColorScheme::light, TranslateResultActions{}, chip);
    TranslateLocalResultArea area(model, local->session, local->packs, ui::ColorScheme::light, false, bar,
                                  local->actions);
    area.ensurePolished();
    return QSizeF(area.sizeHint());
  }
  // The actions are empty because this bar is measured and then destroyed without being shown.
  TranslateResultBar bar(model, ui::ColorScheme::light, TranslateResultActions{});
  bar.ensurePolished();
  return QSizeF(bar.sizeHint());
}

// Attaches the local engine's session, packs and anchor to the open overlay, or detaches them when
// given no value. The old menu closes first, since it was opened for the previous session.
void TranslateController::setLocalControls(std::optional<TranslateOverlayLocalControls> local) {
  if (localMenu_) localMenu_->close();
  local_ = std::move(local);
  if (local_ && local_->packs) {
    localMenu_ = std::make_unique<TranslateLocalMenuController>(local_->packs, services_.scheme, services_.compositing);
    if (!readyToasts_) {
      const QPointer<TranslateController> self(this);
      // Created once and kept when close() drops the menu and the session, because it reports
      // downloads that end after the overlay is gone. The callback tells it whether an overlay
      // with a local session is open.
      readyToasts_ = std::make_unique<TranslateLocalReadyToasts>(
          local_->packs, [self] { return self && self->model_ && self->local_ && self->local_->session; });
    }
  } else
    localMenu_.reset();
  if (panel_) panel_->view()->setLocalControls(local_);
  // The layout connections belong to the previous session and packs, so they are made again for
  // the new ones.
  if (model_) observeLayout(model_);
}

// Leaves the overlay open, unlike saving and pinning, and shows the toast when the copy hook
// reports success.
void TranslateController::copyImage(const QImage& image) {
  if (!services_.copy || !services_.copy(image)) return;
  if (services_.toast)
    services_.toast(l10n::localizedString(QStringLiteral("desktop.screenshot.toastCopied")), presentedScreen_,
                    kToastSeconds);
}

void TranslateController::saveImage(const QImage& image) {
  // The presented screen may have been unplugged, which empties the guarded pointer. The primary
  // screen is tried next, then the first one listed.
  QScreen* screen = presentedScreen_ ? presentedScreen_.data() : QGuiApplication::primaryScreen();
  if (!screen && !QGuiApplication::screens().isEmpty()) screen = QGuiApplication::screens().front();
  close();
  if (!screen || !services_.save) return;
  services_.save(image, screen);
}

void TranslateController::pinImage(const QImage& image) {
  // Copied before close(), because a receiver of closed() could show another overlay and overwrite
  // the member.
  const QRectF rect = presentedRect_;
  close();
  if (services_.pin) services_.pin(image, rect);
}

void TranslateController::setOpenSettings(std::function<void(TranslateSettingsTab)> open) {
  services_.openSettings = open;
  const QPointer<TranslateController> self(this);
  // Managing languages closes the overlay before the settings open. The lambda holds its own copy
  // of the function, so assigning services_.openSettings alone would not change it.
  services_.manageLanguages = [self, open] {
    if (!self) return;
    self->close();
    if (open) open(TranslateSettingsTab::translate);
  };
}

// The overlay's buttons look these hooks up when pressed, so replacing them also affects an
// overlay that is already open.
void TranslateController::setImageActions(std::function<bool(const QImage&)> copy,
                                          std::function<void(const QImage&, QScreen*)> save,
                                          std::function<void(const QImage&, const QRectF&)> pin) {
  services_.copy = std::move(copy);
  services_.save = std::move(save);
  services_.pin = std::move(pin);
}

void TranslateController::setLocalPath(std::function<void(TranslateModel*, const KVOCRResult&)> start,
                                       std::function<void(TranslateModel*, const QString&)> applyTarget,
                                       std::function<void(TranslateModel*)> run) {
  services_.startLocal = std::move(start);
  services_.applyLocalTarget = std::move(applyTarget);
  services_.runLocalTranslation = std::move(run);
}

void TranslateController::setSystemPath(
    std::function<void(TranslateModel*, const QString&)> start,
    std::function<void(TranslateModel*, const KVLanguage&)> pickTarget,
    std::function<QWidget*(TranslateModel*, ui::ColorScheme, bool, TranslatePrepBarActions, QWidget*)> prepBar,
    TranslatePrepWindowAccess prepWindow, std::function<void()> openSystemSettings) {
  services_.startSystemTranslation = std::move(start);
  services_.pickTarget = std::move(pickTarget);
  services_.prepBar = std::move(prepBar);
  // Used outside the system path as well: close() shuts this window when a request is pending, and
  // appPress() asks it which windows belong to it.
  services_.prepWindow = std::move(prepWindow);
  services_.openSystemSettings = std::move(openSystemSettings);
}

void TranslateController::relayout(TranslateModel* model) {
  if (!panel_ || !presentedScreen_ || !model) return;
  const std::optional<QSizeF> measured = measureBarArea(model, local_, prepBarFactory());
  if (!measured) return;
  // The size can grow but not shrink until the next show() resets it. With 300 by 48 stored, a
  // measurement of 320.4 by 40 gives 321 by 48, so a phase with a smaller bar does not pull the
  // window in.
  const double width = std::max(contentWidth_, std::ceil(measured->width()));
  const double height = std::max(barAreaHeight_, std::ceil(measured->height()));
  // Also ends the chain of passes: if the setters below report a change, the pass that follows
  // measures the same size and stops here.
  if (width <= contentWidth_ && height <= barAreaHeight_) return;
  contentWidth_ = width;
  barAreaHeight_ = height;
  const TranslateBarPlacement placement = placementFor(height);
  model->setBarAreaHeight(height);
  model->setBarPlacement(placement);
  panel_->setGeometry(panelFrame(placement));
}

// Installs two monitors: one for presses in the program's own windows, and one for presses
// elsewhere or, without a desktop watch, for loss of activation.
void TranslateController::installOutsideClickMonitors() {
  if (!panel_) return;
  const QPointer<TranslateController> self(this);
  outsideClickMonitors_.push_back(std::make_unique<AppPressMonitor>([self](QWidget* window, QPoint global) {
    if (self) self->appPress(window, global);
  }));
  std::unique_ptr<TranslatePressMonitor> desktop;
  if (services_.watchDesktopPresses)
    desktop = services_.watchDesktopPresses([self](QPoint global) {
      if (self) self->desktopPress(global);
    });
  if (!desktop)
    desktop = std::make_unique<DeactivationMonitor>([self] {
      if (self) self->closeLater();
    });
  outsideClickMonitors_.push_back(std::move(desktop));
}

void TranslateController::appPress(QWidget* window, QPoint global) {
  if (!panel_) return;
  // Recorded before the early returns, so desktopPress() recognises the raw report of this press
  // even when it was in a menu or the overlay.
  lastAppPress_ = global;
  sinceAppPress_.start();
  QWidget* menuPanel = services_.localMenu.panel ? services_.localMenu.panel() : nullptr;
  if (window == panel_) {
    // In the overlay: an open language menu closes unless the press is on its chip.
    if (!menuPanel || !services_.localMenu.close) return;
    QWidget* anchor = services_.localMenu.anchor ? services_.localMenu.anchor() : nullptr;
    const bool onChip =
        anchor && anchor->isVisible() && QRect(anchor->mapToGlobal(QPoint(0, 0)), anchor->size()).contains(global);
    // A press on the chip is left to the chip. If the menu were closed here, toggleLocalMenu()
    // would find it gone and open it again.
    if (!onChip) {
      const QPointer<TranslateController> self(this);
      // Waits until the press has been delivered, then looks again, since the menu may have closed
      // by itself in the meantime.
      QTimer::singleShot(0, this, [self] {
        if (self && self->services_.localMenu.panel && self->services_.localMenu.panel())
          self->services_.localMenu.close();
      });
    }
    return;
  }
  if (window == menuPanel || menuLike(window)) return;
  if (services_.prepWindow.ownsWindow && services_.prepWindow.ownsWindow(window)) return;
  closeLater();
}

// Judges raw presses from the whole desktop. If the program saw a press at (400, 300), a raw
// report of that point 200 ms later is ignored, while one 1200 ms later goes on to the window
// tests. The timer is checked for validity first because it has not started before the first
// press.
void TranslateController::desktopPress(QPoint global) {
  if (!panel_) return;
  // Raw events report the presses in this program's windows too: those are the other monitor's.
  // A menu of ours may already have closed on the release by the time the raw press is read: a
  // press this program saw at the same spot just before counts as ours.
  if (sinceAppPress_.isValid() && lastAppPress_ == global && sinceAppPress_.elapsed() < 1000) return;
  // While a popup is open the press counts as meant for it, so the overlay stays.
  if (QApplication::activePopupWidget() != nullptr) return;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->isVisible() && top->frameGeometry().contains(global)) return;
  if (QWidget* menuPanel = services_.localMenu.panel ? services_.localMenu.panel() : nullptr)
    if (menuPanel->frameGeometry().adjusted(18, 18, -18, -18).contains(global)) return;
  closeLater();
}

void TranslateController::closeLater() {
  // From the event loop: the press that asked is still being delivered.
  const QPointer<TranslateController> self(this);
  // The panel is remembered with the request. If the overlay is closed or replaced before the
  // timer fires, the pointers differ and the new overlay stays open; two requests for one press
  // likewise close once.
  const QPointer<TranslateOverlayPanel> panel(panel_);
  QTimer::singleShot(0, this, [self, panel] {
    if (self && panel && self->panel_ == panel) self->close();
  });
}

}  // namespace kelvane
