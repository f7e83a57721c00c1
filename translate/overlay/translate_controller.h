// TranslateController: the entry of screenshot translation. The screenshot flow and the viewer hand
// it a capture, its screen and its rectangle; it opens a floating panel over the rectangle with the
// overlay view, makes the overlay's model, recognises the capture's text and hands the result to the
// engine in force. It keeps the panel as large as the bar needs (growing only), and closes the
// overlay on Escape, on its close button, when nothing is recognised (with a toast) and on a press
// anywhere else. One controller for the process and at most one overlay; main thread only.
#pragma once

#include <QElapsedTimer>
#include <QFuture>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QScreen>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "key_panel.h"
#include "local_actions.h"
#include "local_ready_toasts.h"
#include "ocr_result.h"
#include "overlay_view.h"
#include "translate_model.h"

namespace kelvane {

// One watcher of presses outside the overlay; destroying it removes it.
class TranslatePressMonitor {
 public:
  virtual ~TranslatePressMonitor() = default;
};

// The local engine's floating language menu, as far as the overlay's presses concern it: a press on
// the menu keeps the overlay, a press elsewhere in the overlay closes the menu unless it is on the
// chip the menu hangs from.
struct TranslateLocalMenuAccess {
  std::function<QWidget*()> panel;   // the menu's panel while it shows, else null
  std::function<QWidget*()> anchor;  // the chip it is anchored to, while on screen
  std::function<void()> close;
};

// What the preparation window is asked to prepare: a pair of system languages.
struct TranslatePrepareRequest {
  QUuid id;
  std::optional<KVLanguage> source;
  KVLanguage target;
  bool operator==(const TranslatePrepareRequest&) const = default;
};

// What the preparation window reports about the request it is working on.
struct TranslatePrepareEvent {
  enum class Kind { sheetPresented, finished, sheetDismissed, downloadStarted };
  QUuid request;
  Kind kind = Kind::sheetDismissed;
  QSizeF sheetSize;                                             // sheetPresented
  TranslatePrepOutcome outcome = TranslatePrepOutcome::failed;  // finished
  bool operator==(const TranslatePrepareEvent&) const = default;
};

// The preparation window as the overlay drives it. Empty while the program has none.
struct TranslatePrepWindowAccess {
  // Opens the window for the request beside `anchor` (global, the overlay's image card).
  std::function<void(const TranslatePrepareRequest&, const QString& languages, QScreen*, QWidget* parent,
                     const QRect& anchor)>
      open;
  std::function<void()> close;
  // The window's state turns to downloading; it stays open.
  std::function<void()> showDownloading;
  // Brings the window's panel to the front as the key window.
  std::function<void()> makeKey;
  // Whether a window of this program is the preparation window, one of its sheets or hangs from
  // them: a press there keeps the overlay.
  std::function<bool(QWidget* window)> ownsWindow;
};

// The source a pair is prepared from when the overlay knows none: English, or none for an English
// target.
std::optional<KVLanguage> fallbackPrepSource(const KVLanguage& target);

struct TranslateControllerServices {
  // Recognises the capture; the future may finish on any thread.
  std::function<QFuture<KVOCRResult>(const QImage&)> recognize;
  // The engine in force when an overlay opens; the system engine while none is applied yet.
  std::function<KVTranslateEngineChoice()> engine;
  // Hands a recognised capture to the local engine, or the sample text to the system engine. Empty
  // while the engine's path is not part of the program: the overlay then stays as it is.
  std::function<void(TranslateModel*, const KVOCRResult&)> startLocal;
  std::function<void(TranslateModel*, const QString& sampleText)> startSystemTranslation;
  // Presses of any pointer button anywhere on the desktop, with the pointer's global position;
  // null when the desktop cannot tell.
  std::function<std::unique_ptr<TranslatePressMonitor>(std::function<void(QPoint global)>)> watchDesktopPresses;
  std::function<void(const QString& text, QScreen* screen, double seconds)> toast;
  // The overlay's actions on the image shown: the PNG of the image put on the clipboard (false
  // when it could not be, which is not announced); the save dialog on a screen; the image pinned
  // over a rectangle (global, logical, y downward). Filled by the screenshot flow.
  std::function<bool(const QImage&)> copy;
  std::function<void(const QImage&, QScreen*)> save;
  std::function<void(const QImage&, const QRectF&)> pin;
  // The overlay's actions on the languages.
  std::function<void(TranslateModel*, const KVLanguage&)> pickTarget;
  std::function<void()> manageLanguages;
  TranslateLocalMenuAccess localMenu;
  TranslatePrepWindowAccess prepWindow;
  // The preparation bar of the system engine's languages, given the actions this controller binds;
  // empty while the system engine's path is not part of the program.
  std::function<QWidget*(TranslateModel*, ui::ColorScheme, bool hintFirst, TranslatePrepBarActions, QWidget* parent)>
      prepBar;
  // The preparation hint's link: the service's translation settings.
  std::function<void()> openSystemSettings;
  // The local engine's runs: make `code` the overlay's target (kept as the user's choice) and
  // translate into it; translate again into the target as it is. Empty while the local engine's
  // path is not part of the program.
  std::function<void(TranslateModel*, const QString& code)> applyLocalTarget;
  std::function<void(TranslateModel*)> runLocalTranslation;
  // Opens the program's settings at a tab.
  std::function<void(TranslateSettingsTab)> openSettings;
  // Whether transparent pixels show the desktop; none asks the desktop.
  std::optional<bool> compositing;
  // The views' colour scheme; none follows the desktop.
  std::optional<ui::ColorScheme> scheme;

  // Tesseract, the engine choice, the X input monitor and the capture toasts.
  static TranslateControllerServices live();
};

// The frameless tool window that holds the overlay view and takes the keys.
class TranslateOverlayPanel : public KVKeyPanel {
  Q_OBJECT
 public:
  TranslateOverlayPanel(TranslateOverlayView* view, QRect frame, bool compositing);
  TranslateOverlayView* view() const { return view_; }

 private:
  TranslateOverlayView* view_;
  bool compositing_;
};

class TranslateController : public QObject {
  Q_OBJECT
 public:
  static constexpr double kToastSeconds = 3;

  // The program's controller, created on first use.
  static TranslateController& shared();

  explicit TranslateController(TranslateControllerServices services, QObject* parent = nullptr);
  ~TranslateController() override;

  // Closes any open overlay, then opens one for `image` (the capture, in device pixels) over `rect`
  // (global, logical, y downward) on `screen`. A rectangle under 1 in either direction opens
  // nothing.
  void show(const QImage& image, QScreen* screen, const QRectF& rect);
  // Closes the open overlay; harmless when none is open.
  void close();
  // The close button and Escape: an open local language menu closes first, else the overlay.
  void closeRequested();

  TranslateOverlayPanel* panel() const { return panel_; }
  TranslateModel* model() const { return model_; }
  QRectF presentedRect() const { return presentedRect_; }
  QScreen* presentedScreen() const { return presentedScreen_; }
  double contentWidth() const { return contentWidth_; }
  double barAreaHeight() const { return barAreaHeight_; }
  std::size_t outsideClickMonitorCount() const { return outsideClickMonitors_.size(); }

  // The size the model's current bar needs, measured on a fresh hidden view in the light scheme;
  // none in the phases without a bar. With the local engine's controls: the result area with its
  // hint when done, the language-pack bar with its hint while waiting for packs.
  // While the model waits for system languages: the preparation bar `prepBar` builds.
  static std::optional<QSizeF> measureBarArea(TranslateModel* model,
                                              const std::optional<TranslateOverlayLocalControls>& local = std::nullopt,
                                              const TranslatePrepBarFactory& prepBar = {});
  // Hands the open overlay the local engine's controls (none takes them away); its bar area and
  // the panel's size then also follow the session and the packs.
  void setLocalControls(std::optional<TranslateOverlayLocalControls> local);
  const std::optional<TranslateOverlayLocalControls>& localControls() const { return local_; }
  // The local engine's language menu: closes it when it shows; else opens it beside the chip of
  // this overlay's anchor (nothing, with a warning in the log, when that chip is not on screen).
  void toggleLocalMenu();
  // The thirteen actions of the local controls as this controller wires them: over the local
  // controls' session and packs, acting on the open overlay, and inert once the controller, the
  // overlay or its session is gone (retry excepted).
  TranslateLocalActions makeLocalActions(QPointer<TranslateLocalSession> session, TranslateLangPacks* packs);
  // The overlay's language menu, once it has local controls.
  TranslateLocalMenuController* localMenu() const { return localMenu_.get(); }
  // The corner toasts owed after overlays closed, once an overlay had local controls.
  TranslateLocalReadyToasts* readyToasts() const { return readyToasts_.get(); }
  // Grows the panel when the bar needs more room than it has; never shrinks it.
  void relayout(TranslateModel* model);
  // (Re)binds the model's changes to relayout; a layout pass follows at once.
  void observeLayout(TranslateModel* model);
  // Copy keeps the overlay open and confirms with a toast on its screen; save and pin close it
  // first, then open the save dialog on its screen (or the primary one) or pin the image where the
  // capture was.
  void copyImage(const QImage& image);
  void saveImage(const QImage& image);
  void pinImage(const QImage& image);
  // The preparation of a system language pair, driven by the preparation bar and window: open the
  // window for the pair the overlay waits for; the bar's cancel (back to the last translation
  // shown, else close); cancel while confirming; the window's events (those of another request
  // than the one opened last are ignored, and the stage changes only while the overlay prepares);
  // the user closing the window.
  void openPrepWindow();
  void cancelPreparation();
  void cancelConfirming();
  void handlePrepEvent(const TranslatePrepareEvent& event);
  void prepWindowUserClosed();
  std::optional<QUuid> prepRequest() const { return prepRequest_; }
  // Closes the preparation window once the overlay no longer prepares (the languages are ready, the
  // preparation was left); nothing while it still prepares or no window is open.
  void closePrepWindowUnlessPreparing();
  // The bar's actions bound to this controller, and the preparation bar built with them.
  TranslatePrepBarActions prepBarActions();
  TranslatePrepBarFactory prepBarFactory();
  // How the program opens its settings at a tab (the settings card of the main window); the target
  // menu's language management then closes the overlay and opens the translate tab.
  void setOpenSettings(std::function<void(TranslateSettingsTab)> open);
  // The services of copy, save and pin, from the screenshot flow that owns them.
  void setImageActions(std::function<bool(const QImage&)> copy, std::function<void(const QImage&, QScreen*)> save,
                       std::function<void(const QImage&, const QRectF&)> pin);
  // The local engine's path, handed in by the engine once it exists: its start after recognition,
  // a target the user picks (kept as the user's choice) and a run into the target as it is.
  void setLocalPath(std::function<void(TranslateModel*, const KVOCRResult&)> start,
                    std::function<void(TranslateModel*, const QString& code)> applyTarget,
                    std::function<void(TranslateModel*)> run);
  // The system engine's path: its start after recognition (with the sample text), a target picked
  // in its menu, its preparation bar and its preparation window.
  void setSystemPath(
      std::function<void(TranslateModel*, const QString& sampleText)> start,
      std::function<void(TranslateModel*, const KVLanguage&)> pickTarget,
      std::function<QWidget*(TranslateModel*, ui::ColorScheme, bool, TranslatePrepBarActions, QWidget*)> prepBar,
      TranslatePrepWindowAccess prepWindow, std::function<void()> openSystemSettings);

 signals:
  // An overlay closed (by any path).
  void closed();

 private:
  void recognized(const QPointer<TranslateModel>& model, const KVOCRResult& result);
  void installOutsideClickMonitors();
  // A press in one of this program's windows; `window` is null when none received it.
  void appPress(QWidget* window, QPoint global);
  void desktopPress(QPoint global);
  void closeLater();
  QRect panelFrame(TranslateBarPlacement placement) const;
  TranslateBarPlacement placementFor(double barAreaHeight) const;

  TranslateControllerServices services_;
  QPointer<TranslateOverlayPanel> panel_;
  QPointer<TranslateModel> model_;
  std::vector<std::unique_ptr<TranslatePressMonitor>> outsideClickMonitors_;
  QRectF presentedRect_;
  QPointer<QScreen> presentedScreen_;
  double contentWidth_ = 360;
  double barAreaHeight_ = 46;
  QMetaObject::Connection layoutObserver_;
  QList<QMetaObject::Connection> localLayoutObservers_;
  std::optional<TranslateOverlayLocalControls> local_;
  std::unique_ptr<TranslateLocalMenuController> localMenu_;
  // Outlives the overlays: the toasts owed for downloads that a closed overlay waited for.
  std::unique_ptr<TranslateLocalReadyToasts> readyToasts_;
  // The preparation request opened last.
  std::optional<QUuid> prepRequest_;
  // Makes the overlay's panel the key window again.
  void focusPanel();
  // Where and when this program last saw a press while an overlay was open.
  QPoint lastAppPress_;
  QElapsedTimer sinceAppPress_;
};

}  // namespace kelvane
