#include "status_menu.h"

#include <QAction>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "l10n.h"
#include "log.h"
#include "symbols.h"

namespace kelvane {

namespace {

constexpr std::uint16_t kSpaceKeyCode = 49;
constexpr std::uint64_t kShift = 0x20000;
constexpr std::uint64_t kControl = 0x40000;
constexpr std::uint64_t kOption = 0x80000;
constexpr std::uint64_t kCommand = 0x100000;

QString text(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

// Takes every item out of `menu`, those of its submenus first. A menu that the tray shows over D-Bus
// holds a platform item for each of its actions, and it lets go of one only when its action is removed:
// a menu deleted with its actions still in it leaves their platform items behind.
void removeItems(QMenu& menu) {
  for (QAction* action : menu.actions()) {
    if (QMenu* submenu = action->menu()) removeItems(*submenu);
    menu.removeAction(action);
  }
}

}  // namespace

QKeySequence statusMenuHint(KVHotKeyAction action, const std::optional<KVHotKeyPref>& stored) {
  // Of the defaults only region capture and colour pick are hinted; compress-selection has none.
  std::optional<KVKeyCombo> combo;
  if (!stored) {
    if (action == KVHotKeyAction::regionCapture || action == KVHotKeyAction::colorPick)
      combo = hotkeys::defaultCombo(action);
  } else {
    combo = stored->combo;
  }
  if (!combo) return {};
  int key = 0;
  if (combo->keyCode == kSpaceKeyCode) {
    key = Qt::Key_Space;
  } else {
    // One character (a user-perceived one: a label such as "F5" or "Key96" gives no hint).
    const QString label = combo->keyLabel;
    if (label.size() != 1 || !label.front().isPrint() || label.front().isSpace()) return {};
    key = static_cast<int>(label.front().toUpper().unicode());
  }
  const std::uint64_t bits = combo->modifierFlagsRaw & 0x1E0000;
  int modifiers = 0;
  if (bits & kShift) modifiers |= Qt::ShiftModifier;
  if (bits & kControl) modifiers |= Qt::MetaModifier;
  if (bits & kOption) modifiers |= Qt::AltModifier;
  if (bits & kCommand) modifiers |= Qt::ControlModifier;
  return QKeySequence(key | modifiers);
}

QKeySequence statusMenuHint(KVHotKeyAction action) { return statusMenuHint(action, KVHotKeyPref::load(action)); }

KVStatusItem::KVStatusItem(KVStatusMenuActions actions, QObject* parent)
    : QObject(parent),
      actions_(std::move(actions)),
      menu_(std::make_unique<QMenu>()),
      tray_(new QSystemTrayIcon(this)) {
  menu_->setObjectName(QStringLiteral("statusMenu"));
  tray_->setIcon(trayPicture());
  tray_->setToolTip(QStringLiteral("Kelvane"));
  connect(menu_.get(), &QMenu::aboutToShow, this, &KVStatusItem::rebuild);
  rebuild();
  tray_->setContextMenu(menu_.get());
  // A click on the item itself opens the menu too, as the menu-bar item of a tray program does.
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger && !menu_->isVisible()) menu_->popup(QCursor::pos());
  });
  tray_->show();
  // Without a tray host (no StatusNotifierItem host on the session bus and no X11 tray, as in a
  // Wayland compositor without a panel that hosts items) the item shows nowhere; Qt says nothing.
  if (!QSystemTrayIcon::isSystemTrayAvailable())
    appLog(KVLogLevel::warn,
           QStringLiteral("当前桌面没有系统托盘（没有 StatusNotifierItem 宿主），托盘图标和菜单不会显示"),
           QStringLiteral("boot"));
}

KVStatusItem::~KVStatusItem() {
  // The tray lets go of the menu before it goes.
  delete tray_;
  tray_ = nullptr;
  removeItems(*menu_);
}

QIcon KVStatusItem::trayPicture() {
  QIcon icon;
  for (const int pixels : {18, 36}) {
    const QImage mask = ui::symbolMask(QStringLiteral("photo"), pixels);
    QImage picture(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    // A light symbol with a dark edge reads on light and dark panels alike.
    painter.drawImage(QPointF(0, 0), mask);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(picture.rect(), QColor(0xF2, 0xF2, 0xF2));
    painter.end();
    icon.addPixmap(QPixmap::fromImage(picture));
  }
  return icon;
}

void KVStatusItem::rebuild() {
  QMenu& menu = *menu_;
  // Items of an earlier build, submenus included, go with it.
  const QList<QAction*> earlier = menu.actions();
  removeItems(menu);
  for (QAction* action : earlier) {
    if (QMenu* submenu = action->menu()) submenu->deleteLater();
    action->deleteLater();
  }
  const auto add = [&](QMenu& into, const char* key, std::function<void()> run, std::optional<KVHotKeyAction> hint) {
    auto* action = new QAction(text(key), &into);
    action->setObjectName(QString::fromLatin1(key));
    if (hint) {
      action->setShortcut(statusMenuHint(*hint));
      // A label only: the global hot key does the work.
      action->setShortcutContext(Qt::WidgetShortcut);
    }
    connect(action, &QAction::triggered, this, [run = std::move(run)] {
      if (run) run();
    });
    into.addAction(action);
    return action;
  };
  const auto capture = [this](KVCaptureMode mode, bool record, int delay, std::optional<ScreenshotAction> direct) {
    return [this, mode, record, delay, direct] {
      if (actions_.startCapture) actions_.startCapture(mode, record, delay, direct);
    };
  };
  using A = KVHotKeyAction;
  add(menu, "desktop.menu.showMainWindow", actions_.showMainWindow, std::nullopt);
  menu.addSeparator();
  add(menu, "desktop.menu.undoLast", actions_.undoLast, std::nullopt);
  add(menu, "desktop.menu.openRecycleBin", actions_.openRecords, std::nullopt);
  menu.addSeparator();
  add(menu, "desktop.menu.captureRegion", capture(KVCaptureMode::region, false, 0, std::nullopt), A::regionCapture);
  add(menu, "desktop.menu.captureFullscreen", capture(KVCaptureMode::full, false, 0, std::nullopt),
      A::fullscreenCapture);
  add(menu, "desktop.menu.captureWindow", capture(KVCaptureMode::window, false, 0, std::nullopt), A::windowCapture);
  add(menu, "desktop.menu.captureScroll", capture(KVCaptureMode::region, false, 0, ScreenshotAction::scroll),
      A::scrollCapture);
  if (actions_.translationAvailable && actions_.translationAvailable())
    add(menu, "desktop.menu.captureTranslate", capture(KVCaptureMode::region, false, 0, ScreenshotAction::translate),
        A::translateCapture);
  auto* delayed = new QMenu(text("desktop.menu.captureDelayed"), &menu);
  delayed->setObjectName(QStringLiteral("desktop.menu.captureDelayed"));
  add(*delayed, "desktop.menu.delay3s", capture(KVCaptureMode::region, false, 3, std::nullopt), std::nullopt);
  add(*delayed, "desktop.menu.delay5s", capture(KVCaptureMode::region, false, 5, std::nullopt), std::nullopt);
  menu.addMenu(delayed)->setObjectName(QStringLiteral("desktop.menu.captureDelayed"));
  add(menu, "desktop.menu.recordScreen", capture(KVCaptureMode::region, true, 0, std::nullopt), A::record);
  add(menu, "desktop.menu.colorPick", actions_.startColorPick, A::colorPick);
  menu.addSeparator();
  QAction* quit = add(menu, "desktop.menu.quit", actions_.quit, std::nullopt);
  quit->setShortcut(QKeySequence(Qt::ControlModifier | Qt::Key_Q));
  quit->setShortcutContext(Qt::WidgetShortcut);
}

}  // namespace kelvane
