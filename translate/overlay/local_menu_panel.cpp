/*
 * Opens the language menu in a window of its own beside a chip, keeps it fitted and closes it.
 * show() builds a view, places its panel with panelFrame() and then listens to the session and the
 * packs; a change leads to a deferred refit(), which measures again and places the panel by the
 * same anchor, area and margin. Closing by call or by the window hiding itself ends in close(),
 * which resets the session's menu flags. The session is watched, not owned, and may go away while
 * the menu is open.
 */
#include "local_menu_panel.h"

#include <QGuiApplication>
#include <QPainterPath>
#include <QRegion>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>

#include "screen_capture.h"

namespace kelvane {

std::optional<QRect> TranslateAnchor::globalRect() const {
  if (!view || !view->window() || !view->isVisible()) return std::nullopt;
  return QRect(view->mapToGlobal(QPoint(0, 0)), view->size());
}

// The panel has no parent widget, so the controller has to delete it; the view becomes its child
// and goes with it.
TranslateLocalMenuPanel::TranslateLocalMenuPanel(TranslateLocalMenuView* view, bool compositing, bool popup)
    : QWidget(nullptr, popup ? Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint
                             : Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                   Qt::X11BypassWindowManagerHint | Qt::NoDropShadowWindowHint |
                                   Qt::WindowDoesNotAcceptFocus),
      view_(view),
      compositing_(compositing) {
  setObjectName(QStringLiteral("translateLocalMenuPanel"));
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);
  if (compositing)
    setAttribute(Qt::WA_TranslucentBackground);
  else
    setAttribute(Qt::WA_NoSystemBackground);
  view->setParent(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view);
}

void TranslateLocalMenuPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (compositing_) return;
  // Without a compositor the corners would show black: the window is the card's rounded outline.
  QPainterPath card;
  // The radius of 12 is the one the view draws its card with, so the mask follows the card's
  // outline.
  card.addRoundedRect(QRectF(rect()), 12, 12);
  setMask(QRegion(card.toFillPolygon().toPolygon()));
}

void TranslateLocalMenuPanel::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Runs once the hide event is over, and not at all if the panel is deleted before. The timer
  // takes its copy now, so clearing dismissed only helps before hide().
  if (dismissed) QTimer::singleShot(0, this, dismissed);
}

TranslateLocalMenuController::TranslateLocalMenuController(TranslateLangPacks* packs,
                                                           std::optional<ui::ColorScheme> scheme,
                                                           std::optional<bool> compositing, QObject* parent)
    : QObject(parent), packs_(packs), scheme_(scheme), compositing_(compositing) {}

TranslateLocalMenuController::~TranslateLocalMenuController() { close(); }

QRect TranslateLocalMenuController::panelFrame(QSize size, const QRect& anchor, const QRect& visible, int margin) {
  const int w = size.width(), h = size.height();
  const int anchorTop = anchor.y(), anchorBottom = anchor.y() + anchor.height();
  const int visibleTop = visible.y(), visibleBottom = visible.y() + visible.height();
  // Above: the card's bottom edge 10 over the chip, kept while its top stays inside.
  int y = anchorTop - 10 - h + margin;
  // For a 24 high chip at y 200 the same panel would start at -130, so it goes to 214, which puts
  // the card's top at 234, 10 below the chip.
  if (y + margin < visibleTop) y = std::min(anchorBottom + 10 - margin, visibleBottom - h + margin);
  const int x =
      std::min(std::max(anchor.x() - margin, visible.x() - margin), visible.x() + visible.width() - w + margin);
  return QRect(x, y, w, h);
}

void TranslateLocalMenuController::show(TranslateLocalSession* session, TranslateLocalActions actions, QWidget* parent,
                                        QScreen* screen, const QRect& anchor) {
  // Has to come first: it works on the old session and panel, which the lines below overwrite.
  close();
  session_ = session;
  actions_ = std::move(actions);
  anchor_ = anchor;
  visible_ = screen ? screen->availableGeometry() : anchor;
  const bool compositing = compositing_.value_or(desktopCompositing());
  margin_ = compositing ? TranslateLocalMenuView::kShadowMargin : 0;
  shownScheme_ = scheme_.value_or(ui::ThemeWatcher::shared().scheme());

  auto* view = new TranslateLocalMenuView(session, packs_, actions_, shownScheme_, margin_);
  view->ensurePolished();
  const bool popup = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
  auto* panel = new TranslateLocalMenuPanel(view, compositing, popup);
  const QSize size = view->sizeHint();
  panel->setGeometry(panelFrame(size, anchor_, visible_, margin_));
  if (parent) {
    // winId() creates the native window; until then windowHandle() is null and cannot take a
    // transient parent.
    panel->winId();
    if (QWindow* own = parent->window()->windowHandle()) panel->windowHandle()->setTransientParent(own);
  }
  parentWindow_ = parent;
  panel_ = panel;
  const QPointer<TranslateLocalMenuController> owner(this);
  // This call arrives deferred, when another menu may already be open; comparing the panels keeps
  // a late call from closing the new one.
  panel->dismissed = [owner, panel] {
    if (owner && owner->panel_ == panel) owner->close();
  };
  panel->show();
  if (session_) session_->setMenuOpen(true);

  const QPointer<TranslateLocalMenuController> self(this);
  // A burst of signals gives one refit(). The flag is cleared before refit() runs, so a change
  // during it asks for another.
  const auto changed = [self] {
    if (!self || self->refitPending_) return;
    self->refitPending_ = true;
    QTimer::singleShot(0, self, [self] {
      if (!self) return;
      self->refitPending_ = false;
      self->refit();
    });
  };
  if (session_) subscriptions_ << connect(session_, &TranslateLocalSession::changed, this, changed);
  subscriptions_ << connect(packs_, &TranslateLangPacks::changed, this, changed);
}

void TranslateLocalMenuController::close() {
  // Disconnected before the session is touched, so resetting its flags below starts no refit.
  for (const QMetaObject::Connection& connection : subscriptions_) disconnect(connection);
  subscriptions_.clear();
  if (TranslateLocalMenuPanel* panel = panel_) {
    panel->dismissed = nullptr;
    panel->hide();
    panel->deleteLater();
  }
  panel_ = nullptr;
  parentWindow_ = nullptr;
  if (TranslateLocalSession* session = session_) {
    // Emptied before the setters run, so a close() called in answer to them finds no session left
    // to reset.
    session_ = nullptr;
    session->setMenuOpen(false);
    session->setMenuNotice(std::nullopt);
  }
}

void TranslateLocalMenuController::refit() {
  if (!panel_ || !session_) return;
  // A throwaway view, built at once from the current state, gives the size; the shown view
  // rebuilds on its own timer and may still hold the old content.
  TranslateLocalMenuView measure(session_, packs_, actions_, shownScheme_, margin_);
  measure.ensurePolished();
  const QSize size = measure.sizeHint();
  // Sizes are whole pixels here: the least change that counts is one, above the 0.5 threshold.
  if (std::abs(size.height() - panel_->height()) <= 0.5 && std::abs(size.width() - panel_->width()) <= 0.5) return;
  panel_->setGeometry(panelFrame(size, anchor_, visible_, margin_));
}

}  // namespace kelvane
