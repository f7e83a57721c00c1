// The floating window of the local engine's language menu and the controller that opens, places,
// resizes and closes it. Each overlay owns one controller and one TranslateAnchor: the target chip
// of that overlay registers itself in the anchor, and the overlay reads the chip's place from it
// when it opens the menu, so a second overlay never anchors to the first one's chip.
//
// The panel is a frameless tool window that never takes the focus (the overlay keeps the keys) and
// is shown without activation, transient to the overlay; a click on it acts at once. Its background
// is translucent only under a compositor; without one the card fills the window and there is no
// shadow margin. While it shows it follows the content's size within one turn of the event loop.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include <functional>
#include <optional>

#include "local_langpacks.h"
#include "local_menu_view.h"
#include "local_session.h"
#include "theme.h"

namespace kelvane {

// Where one overlay's target chip is: the chip while it is on screen, else null.
struct TranslateAnchor {
  QPointer<QWidget> view;
  // The chip's rectangle on screen; none without a chip in a window.
  std::optional<QRect> globalRect() const;
};

class TranslateLocalMenuPanel : public QWidget {
 public:
  // `popup`: a popup window in place of the tool window, for Wayland, where a client cannot place
  // a window of its own; the compositor then closes it on a click elsewhere.
  TranslateLocalMenuPanel(TranslateLocalMenuView* view, bool compositing, bool popup = false);
  TranslateLocalMenuView* view() const { return view_; }
  // Called when the window goes away by itself (a popup closed by the compositor).
  std::function<void()> dismissed;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  TranslateLocalMenuView* view_;
  bool compositing_;
};

class TranslateLocalMenuController : public QObject {
  Q_OBJECT
 public:
  // `compositing`: none asks the desktop at each opening.
  explicit TranslateLocalMenuController(TranslateLangPacks* packs, std::optional<ui::ColorScheme> scheme = std::nullopt,
                                        std::optional<bool> compositing = std::nullopt, QObject* parent = nullptr);
  ~TranslateLocalMenuController() override;

  // Closes any menu, then opens one for `session` beside `anchor` (the chip on screen, global,
  // logical pixels) within the available area of `screen`, attached to `parent`.
  void show(TranslateLocalSession* session, TranslateLocalActions actions, QWidget* parent, QScreen* screen,
            const QRect& anchor);
  // Closes the menu and resets the session's menu flags; harmless when nothing shows.
  void close();
  // Re-measures the content and moves and resizes the panel when its size changed.
  void refit();

  TranslateLocalMenuPanel* panel() const { return panel_; }
  TranslateLocalSession* session() const { return session_; }

  // Where a panel of `size` goes: its card above the chip with a gap of 10 when it fits under the
  // top of `visible`, else below it but not past the bottom; its card's left edge at the chip's,
  // kept inside `visible` (the right edge wins). `margin` is the panel's transparent margin. All
  // in global coordinates with y growing downward.
  static QRect panelFrame(QSize size, const QRect& anchor, const QRect& visible, int margin);

 private:
  TranslateLangPacks* packs_;
  std::optional<ui::ColorScheme> scheme_;
  std::optional<bool> compositing_;
  QPointer<TranslateLocalMenuPanel> panel_;
  QPointer<QWidget> parentWindow_;
  QPointer<TranslateLocalSession> session_;
  TranslateLocalActions actions_;
  QRect anchor_;
  QRect visible_;
  int margin_ = 0;
  ui::ColorScheme shownScheme_ = ui::ColorScheme::light;
  bool refitPending_ = false;
  QList<QMetaObject::Connection> subscriptions_;
};

}  // namespace kelvane
