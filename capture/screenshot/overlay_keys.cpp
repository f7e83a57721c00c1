/*
 * Turns a Qt key press into a plain OverlayKey and routes it by what the overlay model is doing.
 * handleOverlayKey tries the claimants in a fixed order: a running scrolling capture, the colour
 * picker, Escape, Return or Enter, and last the annotating shortcuts. The handlers keep no state
 * of their own; they call the model's methods or its callbacks, and their result says whether the
 * key was used up.
 */
#include "overlay_keys.h"

#include <QKeyEvent>

#include "capture_neighbours.h"
#include "overlay_model.h"

namespace kelvane {

namespace {

bool asked(const std::function<bool()>& question) { return question && question(); }

// Pending edits are flushed before the action is announced, so the action sees them; either
// callback may be unset.
void flushThen(KVOverlayModel& model, ScreenshotAction action) {
  if (model.flushPendingEdits) model.flushPendingEdits();
  if (model.onAction) model.onAction(action);
}

// One press closes one thing, in this order, and the capture is cancelled when none of these
// panels is open. The key counts as used even if no cancel callback is set.
bool handleEscape(KVOverlayModel& model) {
  if (model.customColorPickerOpen()) {
    model.setCustomColorPickerOpen(false);
  } else if (model.qrPanelOpen()) {
    model.setQRPanelOpen(false);
  } else if (model.watermarkPanelOpen()) {
    model.setWatermarkPanelOpen(false);
  } else if (model.beautifyPanelOpen()) {
    model.setBeautifyPanelOpen(false);
  } else if (model.onCancel) {
    model.onCancel();
  }
  return true;
}

// The sub-state is tested before the purpose, so while annotating Return completes the capture
// whatever the purpose is.
bool handleReturn(KVOverlayModel& model) {
  if (model.subState() == KVOverlayModel::SubState::annotating) {
    flushThen(model, ScreenshotAction::complete);
  } else if (model.purpose() == KVOverlayModel::Purpose::record) {
    model.confirmRecordTarget();
  } else {
    model.confirmFraming();
  }
  return true;
}

bool handleCtrlKey(KVOverlayModel& model, const OverlayKey& key, bool textFocused) {
  // The characters are already lower-cased, so "z" matches with Shift held too and Shift alone
  // picks redo over undo.
  if (key.characters == QLatin1String("z") && !textFocused) {
    key.shift ? model.redo() : model.undo();
    return true;
  }
  if (key.shift) return false;
  if (key.characters == QLatin1String("s") && !textFocused) {
    flushThen(model, ScreenshotAction::save);
    return true;
  }
  return false;
}

bool handleLetter(KVOverlayModel& model, const OverlayKey& key, const OverlayKeyHost& host) {
  if (const auto tool = toolForDigitKey(key.characters)) {
    model.setTool(tool);
    return true;
  }
  if (key.characters.size() != 1) return false;
  switch (key.characters.front().unicode()) {
    case 's': model.requestScroll(); return true;
    case 'c': model.toggleColorPicking(); return true;
    case 'w': model.toggleWatermarkPanel(); return true;
    case 'h': model.setTool(KVAnnoTool::highlight); return true;
    case 'q': model.toggleQRPanel(); return true;
    case 'b': model.toggleBeautifyPanel(); return true;
    case 'f': flushThen(model, ScreenshotAction::pin); return true;
    case 'o': flushThen(model, ScreenshotAction::ocr); return true;
    case 'l':
      // Returning false here leaves "l" to the widget's ordinary handling when translation cannot
      // run.
      if (!asked(host.translationReady)) return false;
      flushThen(model, ScreenshotAction::translate);
      return true;
    default: return false;
  }
}

}  // namespace

OverlayKey OverlayKey::fromEvent(const QKeyEvent& event) {
  OverlayKey key;
  switch (event.key()) {
    case Qt::Key_Escape: key.code = Code::escape; break;
    case Qt::Key_Return: key.code = Code::returnKey; break;
    case Qt::Key_Enter: key.code = Code::enter; break;
    default: break;
  }
  const Qt::KeyboardModifiers mods = event.modifiers();
  key.ctrl = mods.testFlag(Qt::ControlModifier);
  key.shift = mods.testFlag(Qt::ShiftModifier);
  key.altOrMeta = mods.testFlag(Qt::AltModifier) || mods.testFlag(Qt::MetaModifier);
  // Qt has no modifier for Caps Lock; X11 reports it as the lock bit of the event's state.
  constexpr quint32 kX11LockMask = 0x2;
  key.capsLock = (event.nativeModifiers() & kX11LockMask) != 0;
  const QString text = event.text();
  // Ctrl+S, for example, arrives as the unprintable character 0x13, so the branch below takes the
  // key code of S and yields "s".
  if (!text.isEmpty() && text.front().isPrint()) {
    key.characters = text.toLower();
  } else if ((event.key() >= Qt::Key_A && event.key() <= Qt::Key_Z) ||
             (event.key() >= Qt::Key_0 && event.key() <= Qt::Key_9)) {
    // With Ctrl held the text is a control character; the key names its letter.
    key.characters = QString(QChar(event.key())).toLower();
  }
  key.qtKey = event.key();
  return key;
}

std::optional<KVAnnoTool> toolForDigitKey(const QString& characters) {
  static const KVAnnoTool tools[] = {KVAnnoTool::rect, KVAnnoTool::ellipse, KVAnnoTool::arrow, KVAnnoTool::pen,
                                     KVAnnoTool::text, KVAnnoTool::number,  KVAnnoTool::mosaic};
  if (characters.size() != 1) return std::nullopt;
  // "4" gives 3, which is the pen; "0" gives -1 and "8" gives 7, both outside the table and
  // refused below.
  const int digit = characters.front().unicode() - '1';
  if (digit < 0 || digit >= int(std::size(tools))) return std::nullopt;
  return tools[digit];
}

bool handleOverlayKey(KVOverlayModel* model, const OverlayKey& key, const OverlayKeyHost& host) {
  if (!model) return false;
  using SubState = KVOverlayModel::SubState;
  // Scrolling takes even Escape and Return, so this test has to stay first; the key is used up
  // even without a controller.
  if (model->subState() == SubState::scrolling) {
    if (model->scrollController) model->scrollController->handleKeyDown(key);
    return true;
  }
  // The picker is asked before Escape and Return so that it can claim those for itself; what it
  // declines carries on below.
  if (model->colorPicking() && host.colorPickKey && host.colorPickKey(key)) return true;
  if (key.code == OverlayKey::Code::escape) return handleEscape(*model);
  if (key.code == OverlayKey::Code::returnKey || key.code == OverlayKey::Code::enter) return handleReturn(*model);
  // Escape and Return above also work while framing and while a text editor has the focus; the
  // shortcuts from here on do not.
  if (model->subState() != SubState::annotating) return false;
  const bool textFocused = asked(host.textFocused);
  if (key.ctrl) return handleCtrlKey(*model, key, textFocused);
  if (key.altOrMeta || textFocused || key.characters.isEmpty()) return false;
  return handleLetter(*model, key, host);
}

}  // namespace kelvane
