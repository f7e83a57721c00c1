/*
 * Filters the events of a host widget and of the native window it sits in, so that chosen key
 * presses are handled before the window passes them to its focus widget. The base class keeps the
 * window filter on the right window and checks that the bridge may act; handleKey() in the
 * subclasses then decides whether to consume the key. The Return sender also follows the focus
 * widget, to know when text is being composed.
 */
#include "key_bridges.h"

#include <QGuiApplication>
#include <QInputMethodEvent>

namespace kelvane::ui {

KVKeyBridge::KVKeyBridge(QWidget* host) : QObject(host), host_(host) {
  host->installEventFilter(this);
  attach();
}

KVKeyBridge::~KVKeyBridge() {
  if (window_) window_->removeEventFilter(this);
}

void KVKeyBridge::attach() {
  // windowHandle() is null until the top-level widget has a native window; the host's Show event
  // then tries again.
  QWindow* now = host_ ? host_->window()->windowHandle() : nullptr;
  if (now == window_) return;
  if (window_) window_->removeEventFilter(this);
  window_ = now;
  if (window_) window_->installEventFilter(this);
}

bool KVKeyBridge::eventFilter(QObject* watched, QEvent* event) {
  // The host may have moved to another window, or its window may just have been created.
  if (watched == host_ && (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)) attach();
  if (watched == window_ && event->type() == QEvent::KeyPress) {
    if (!enabled_ || !host_) return false;
    QWidget* top = host_->window();
    // The host can have moved since the filter was installed, so the window is compared again
    // before a key is taken.
    if (top->windowHandle() != window_ || !top->isActiveWindow()) return false;
    return handleKey(static_cast<QKeyEvent*>(event));
  }
  otherEvent(watched, event);
  return false;
}

// ---- function keys -------------------------------------------------------------------------------

KVFunctionKeyCatcher::KVFunctionKeyCatcher(QWidget* host, bool enabled, Handler onKey)
    : KVKeyBridge(host), onKey_(std::move(onKey)) {
  setEnabled(enabled);
}

bool KVFunctionKeyCatcher::handleKey(QKeyEvent* event) { return onKey_ && onKey_(event->key(), event->modifiers()); }

// ---- Return --------------------------------------------------------------------------------------

KVReturnKeySender::KVReturnKeySender(QWidget* host, bool enabled, bool plainReturnSends, std::function<void()> onSend)
    : KVKeyBridge(host), plainReturnSends_(plainReturnSends), onSend_(std::move(onSend)) {
  setEnabled(enabled);
  connect(qGuiApp, &QGuiApplication::focusObjectChanged, this, &KVReturnKeySender::followFocus);
  // The base constructor runs only its own attach(), because virtual calls do not reach a subclass
  // still being built; the focus is therefore picked up here.
  followFocus(QGuiApplication::focusObject());
}

void KVReturnKeySender::attach() {
  KVKeyBridge::attach();
  if (qGuiApp) followFocus(QGuiApplication::focusObject());
}

// Input method events go straight to the focus widget, so the sender watches the focus widget of
// its own window for them.
void KVReturnKeySender::followFocus(QObject* focus) {
  auto* widget = qobject_cast<QWidget*>(focus);
  // Focus in another window counts as no focus, so composing there does not hold back a send here.
  if (widget && (!host() || widget->window() != host()->window())) widget = nullptr;
  if (widget == focus_) return;
  // The host keeps its own filter whatever has the focus.
  if (focus_ && focus_ != host()) focus_->removeEventFilter(this);
  focus_ = widget;
  // The preedit belonged to the previous focus widget, whose later events are no longer followed;
  // a stale true would block Return.
  composing_ = false;
  if (focus_ && focus_ != host()) focus_->installEventFilter(this);
}

void KVReturnKeySender::otherEvent(QObject* watched, QEvent* event) {
  if (watched == focus_ && event->type() == QEvent::InputMethod)
    composing_ = !static_cast<QInputMethodEvent*>(event)->preeditString().isEmpty();
}

bool KVReturnKeySender::handleKey(QKeyEvent* event) {
  if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) return false;
  // During composition Return belongs to the input method, so it is passed on.
  if (composing_) return false;
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  if (mods & (Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  if (!(mods & Qt::ControlModifier) && !plainReturnSends_) return false;
  if (onSend_) onSend_();
  // The key is consumed even when no send action is set.
  return true;
}

}  // namespace kelvane::ui
