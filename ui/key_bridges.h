// Key bridges: let a view react to keys that its window's focus widget would otherwise receive.
// A bridge watches only the window its host view sits in (an event filter on that QWindow, moved
// along when the view changes window), acts only while enabled and while that window is active,
// and leaves every key it does not take to the window. It lives as long as its host view.
//   KVFunctionKeyCatcher: hands every key press to a handler, which says whether it took the key
//     (the quality slider's Home, End, Page Up and Page Down; the number fields' arrows).
//   KVReturnKeySender: turns Return (and the keypad's Enter) into a send action for a text input:
//     Ctrl+Return always sends, plain Return when asked to, Shift, Alt or Meta with it never, and
//     nothing is sent while an input method is composing (its preedit is not empty).
#pragma once

#include <QKeyEvent>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <functional>

namespace kelvane::ui {

class KVKeyBridge : public QObject {
  Q_OBJECT
 public:
  ~KVKeyBridge() override;

  bool enabled() const { return enabled_; }
  // Turning a bridge off keeps it in place; it then passes every key on.
  void setEnabled(bool enabled) { enabled_ = enabled; }
  // The window whose keys the bridge watches; none until the host is in a shown window.
  QWindow* watchedWindow() const { return window_; }

 protected:
  explicit KVKeyBridge(QWidget* host);
  QWidget* host() const { return host_; }
  // A key press of the host's active window while enabled; true consumes it.
  virtual bool handleKey(QKeyEvent* event) = 0;
  // Every other event reaching the filter (the sender follows the focus widget's input method).
  virtual void otherEvent(QObject*, QEvent*) {}
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Moves the window filter to the host's current window.
  virtual void attach();

 private:
  QPointer<QWidget> host_;
  QPointer<QWindow> window_;
  bool enabled_ = false;
};

class KVFunctionKeyCatcher : public KVKeyBridge {
  Q_OBJECT
 public:
  // `onKey` gets the key and its modifiers; true means it handled the key.
  using Handler = std::function<bool(int key, Qt::KeyboardModifiers modifiers)>;
  KVFunctionKeyCatcher(QWidget* host, bool enabled, Handler onKey);
  void setOnKey(Handler onKey) { onKey_ = std::move(onKey); }

 protected:
  bool handleKey(QKeyEvent* event) override;

 private:
  Handler onKey_;
};

class KVReturnKeySender : public KVKeyBridge {
  Q_OBJECT
 public:
  KVReturnKeySender(QWidget* host, bool enabled, bool plainReturnSends, std::function<void()> onSend);
  void setPlainReturnSends(bool sends) { plainReturnSends_ = sends; }
  void setOnSend(std::function<void()> onSend) { onSend_ = std::move(onSend); }
  // An input method is composing in the window's focus widget.
  bool composing() const { return composing_; }

 protected:
  bool handleKey(QKeyEvent* event) override;
  void otherEvent(QObject* watched, QEvent* event) override;
  void attach() override;

 private:
  void followFocus(QObject* focus);

  bool plainReturnSends_;
  std::function<void()> onSend_;
  QPointer<QObject> focus_;
  bool composing_ = false;
};

}  // namespace kelvane::ui
