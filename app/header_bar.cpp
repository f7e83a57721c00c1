/*
 * Paints the header's buttons and wires them to the shell state, the workspace model and the
 * updater. Data comes in one way: an announced change calls refresh(), which reads the current
 * values again and hands them to the buttons. Clicks go the other way: they change the shell state
 * or the theme binding, or run a callback, and the shell state's own signals bring the new look
 * back through refresh(). The account entry has a fixed form, so a changed profile replaces the
 * widget. The messages popover follows the showNotifications flag through syncPopover().
 */
#include "header_bar.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>

#include <climits>

#include "color_value.h"
#include "hover.h"
#include "l10n.h"
#include "message_center.h"
#include "notification_popover.h"
#include "shadow.h"
#include "shell_paint.h"
#include "symbols.h"
#include "text.h"
#include "tokens.h"
#include "unavailable_card.h"
#include "updater_service.h"
#include "window_chrome.h"
#include "workspace_model.h"

namespace kelvane {

namespace {

using shell_paint::hex;
using shell_paint::themeOr;

QString textOf(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

}  // namespace

QString badgeCountText(int count) {
  if (count <= 0) return {};
  // Caps the text at three characters, so the capsule stays narrow: 99 gives "99", 100 gives
  // "99+".
  return count > 99 ? QStringLiteral("99+") : QString::number(count);
}

// ---- HeaderIconButton ----

HeaderIconButton::HeaderIconButton(QString systemName, ui::ThemeWatcher* theme, QWidget* parent)
    : QAbstractButton(parent), systemName_(std::move(systemName)), theme_(&themeOr(theme)) {
  setFixedSize(sizeHint());
  ui::hoverable(this, ui::KVHoverKind::clickable, 8, false);
  // The hover highlight covers the icon's frame only.
  setContentsMargins(0, 4, 6, 0);
}

// refresh() calls this on every announcement, related or not, so an unchanged state returns before
// asking for a repaint.
void HeaderIconButton::setActive(bool active) {
  if (active_ == active) return;
  active_ = active;
  update();
}

// Stores the three inputs as given, even when several apply at once; indicator() picks the one to
// draw, so a lower one reappears when a higher one goes.
void HeaderIconButton::setIndicators(bool readyDot, int badgeCount, bool badge) {
  readyDot_ = readyDot;
  badgeCount_ = badgeCount;
  badge_ = badge;
  update();
}

void HeaderIconButton::setHelp(const QString& help) {
  setToolTip(help);
  setAccessibleName(help);
}

// The order of the tests is the priority. An update ready to install together with unread replies
// shows the green dot, and the red one appears only once the green is gone.
HeaderIconButton::Indicator HeaderIconButton::indicator() const {
  if (readyDot_) return Indicator::readyDot;
  if (badgeCount_ > 0) return Indicator::count;
  if (badge_) return Indicator::badgeDot;
  return Indicator::none;
}

// The frame starts 4 down and ends 6 short of the right edge, which with 34 x 34 makes the 40 x 38
// of sizeHint(). The contents margins set in the constructor describe the same gap, so the three
// must change together.
QRectF HeaderIconButton::iconRect() const { return {0, 4, 34, 34}; }

void HeaderIconButton::paintEvent(QPaintEvent*) {
  const ui::ColorScheme scheme = theme_->scheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF frame = iconRect();
  if (active_) {
    QPainterPath shape;
    shape.addRoundedRect(frame, 8, 8);
    QColor fill = scheme == ui::ColorScheme::dark ? ui::cachedHexColor("#44B4DC") : ui::cachedHexColor("#EAF3FF");
    // The dark fill is the accent colour at 12 percent, letting the bar show through; the light
    // fill is opaque.
    if (scheme == ui::ColorScheme::dark) fill.setAlphaF(0.12f);
    p.fillPath(shape, fill);
  }
  const QColor tint = active_ ? hex(scheme, "#2767D6", "#44B4DC") : hex(scheme, "#5B6B82", "#A6B2C4");
  // A 16 x 16 symbol around the frame's centre (17, 21), so it covers 9 to 25 across and 13 to 29
  // down.
  ui::paintSymbol(p, systemName_, QRectF(frame.center() - QPointF(8, 8), QSizeF(16, 16)), tint);

  const QColor ring = hex(scheme, "#FFFFFF", "#131A24");
  switch (indicator()) {
    case Indicator::none: break;
    case Indicator::readyDot:
    case Indicator::badgeDot: {
      // 7 x 7, its top-trailing corner 6 in from the frame's.
      const QRectF dot(frame.right() - 6 - 7, frame.top() + 6, 7, 7);
      p.setPen(QPen(ring, 1.5));
      p.setBrush(indicator() == Indicator::readyDot ? hex(scheme, "#1FAE76", "#34D6A0")
                                                    : hex(scheme, "#D92D20", "#F97066"));
      p.drawEllipse(dot);
      break;
    }
    case Indicator::count: {
      const QString text = badgeCountText(badgeCount_);
      const QFont font = ui::uiFont(10, QFont::Bold, true);
      // At least as wide as it is high, so that a single digit sits in a circle of radius 8. Text
      // 20 wide gives a capsule of 28, which grows to the left because its right edge is fixed.
      const double width = std::max(16.0, ui::textWidth(text, font) + 8);
      // Its top-trailing corner 6 right of and 4 above the frame's.
      const QRectF capsule(frame.right() + 6 - width, frame.top() - 4, width, 16);
      p.setPen(QPen(ring, 1.5));
      p.setBrush(hex(scheme, "#D92D20", "#F97066"));
      p.drawRoundedRect(capsule, 8, 8);
      // Text is drawn with the pen, which until here holds the ring colour.
      p.setPen(Qt::white);
      p.setFont(font);
      p.drawText(capsule, Qt::AlignCenter, text);
      break;
    }
  }
}

void applyAccountMenuEntry(AppShellState& shell, KVAccountMenuEntry entry) {
  switch (entry) {
    case KVAccountMenuEntry::summary:
    case KVAccountMenuEntry::accountSettings:
      // The tab is chosen before the settings are shown, so whatever reacts to the showing already
      // finds the right tab.
      shell.setSettingsTab(KVSettingsTab::account);
      shell.setShowSettings(true);
      return;
    case KVAccountMenuEntry::appSettings:
      shell.setSettingsTab(KVSettingsTab::general);
      shell.setShowSettings(true);
      return;
    case KVAccountMenuEntry::signOut: shell.setAccountSheet(KVAccountSheet::signOut); return;
  }
}

// ---- AccountEntry ----

AccountEntry::AccountEntry(std::optional<KVAccountProfile> profile, std::function<void()> onLogin,
                           ui::ThemeWatcher* theme, QWidget* parent)
    : QAbstractButton(parent), theme_(&themeOr(theme)) {
  // A missing profile and an anonymous one both count as signed out. The choice is made once here
  // and decides the children, the click action and the size, which is why HeaderBar builds a new
  // entry instead of updating this one.
  signedIn_ = profile && !profile->isAnonymous();
  if (signedIn_) {
    name_ = profile->displayName();
    // The fallback must be in place before the avatar is made, since the avatar's initial is taken
    // from this name.
    if (name_.isEmpty()) name_ = textOf("desktop.account.fallbackName");
    avatar_ = new Avatar(Avatar::initialOf(name_), 34, this);
    // Centres the 34 high avatar in the 44 high entry, 5 above and 5 below. Its right edge at 42
    // plus a gap of 8 gives the 50 at which paintEvent() starts the name.
    avatar_->move(8, 5);
    avatar_->loadPicture(profile->avatarURL());
    setToolTip(textOf("desktop.header.accountHelp"));
    setAccessibleName(name_);
    ui::hoverable(this, ui::KVHoverKind::clickable, 10, true);
    connect(this, &QAbstractButton::clicked, this, [this] { setMenuOpen(!menuOpen_); });
  } else {
    setToolTip(textOf("desktop.header.loginHelp"));
    // The brand shadow; an effect may paint beyond the button's own rectangle.
    auto* shadow = new QGraphicsDropShadowEffect(this);
    QColor glow = ui::cachedHexColor("#2767D6");
    glow.setAlphaF(0.28f);
    shadow->setColor(glow);
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 6);
    setGraphicsEffect(shadow);
    setAccessibleName(textOf("desktop.header.login"));
    ui::hoverable(this, ui::KVHoverKind::clickable, 9999, false);
    connect(this, &QAbstractButton::clicked, this, [onLogin = std::move(onLogin)] {
      // Calling an empty std::function throws, so an entry without a login action ignores the
      // click.
      if (onLogin) onLogin();
    });
  }
  // Must come last: sizeHint() depends on signedIn_ and name_, which are settled above.
  setFixedSize(sizeHint());
}

// Emits only on a real change, so a menu that reports its closing more than once causes one signal
// at most.
void AccountEntry::setMenuOpen(bool open) {
  if (menuOpen_ == open) return;
  menuOpen_ = open;
  emit menuOpenChanged(open);
}

QSize AccountEntry::sizeHint() const {
  if (signedIn_) {
    // Measured with the font paintEvent() uses; the two must stay alike or the name no longer
    // fits. A name 60 wide gives 8 + 34 + 8 + 60 + 8 = 118, rounded up when fractional.
    const double nameWidth = ui::textWidth(name_, ui::uiFont(13, QFont::DemiBold));
    return {qCeil(8 + 34 + 8 + nameWidth + 8), 44};
  }
  // For a label 40 wide the total is 16 + 14 + 4 + 40 + 16 + 8 = 98. paintEvent() takes 4 off each
  // side for a capsule of 90, then 34 before and 16 after the label, which leaves exactly 40 for
  // the text.
  const double labelWidth = ui::textWidth(textOf("desktop.header.login"), ui::uiFont(14, QFont::DemiBold));
  // The capsule is 32 high; the rest is room for its shadow.
  return {qCeil(16 + 14 + 4 + labelWidth + 16) + 8, 44};
}

void AccountEntry::paintEvent(QPaintEvent*) {
  const ui::ColorScheme scheme = theme_->scheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (signedIn_) {
    p.setPen(hex(scheme, "#1B2532", "#EAF0F7"));
    p.setFont(ui::uiFont(13, QFont::DemiBold));
    // Only the name is painted here, as the avatar is a child widget that paints itself. The 58 is
    // the 50 before the name and the 8 after it.
    p.drawText(QRectF(50, 0, width() - 58, height()), Qt::AlignVCenter | Qt::AlignLeft, name_);
    return;
  }
  const QRectF capsule(4, (height() - 32) / 2.0, width() - 8, 32);
  QPainterPath shape;
  shape.addRoundedRect(capsule, 16, 16);
  p.fillPath(shape, ui::brandGradient());
  ui::paintSymbol(p, QStringLiteral("person.crop.circle"),
                  QRectF(capsule.left() + 16, capsule.center().y() - 7, 14, 14), QColor(Qt::white));
  p.setPen(Qt::white);
  p.setFont(ui::uiFont(14, QFont::DemiBold));
  p.drawText(QRectF(capsule.left() + 34, capsule.top(), capsule.width() - 50, capsule.height()),
             Qt::AlignVCenter | Qt::AlignLeft, textOf("desktop.header.login"));
}

// ---- HeaderBar ----

HeaderBar::HeaderBar(WorkspaceViewModel& vm, AppShellState& shell, KVUpdaterService* updater,
                     ui::KVBinding<QString> themeRaw, std::function<void()> onLogin, HeaderServices services,
                     ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent),
      vm_(vm),
      shell_(shell),
      updater_(updater),
      themeRaw_(std::move(themeRaw)),
      onLogin_(std::move(onLogin)),
      services_(std::move(services)),
      theme_(&themeOr(theme)) {
  setObjectName(QStringLiteral("headerBar"));
  setFixedHeight(kHeight);
  drag_ = new ui::WindowDragArea(this);

  auto* row = new QHBoxLayout(this);
  row_ = row;
  row->setContentsMargins(12, 0, 24, 0);
  row->setSpacing(8);
  sidebarToggle_ = new HeaderIconButton(QStringLiteral("sidebar.left"), theme_, this);
  connect(sidebarToggle_, &QAbstractButton::clicked, this, &HeaderBar::toggleSidebar);
  row->addWidget(sidebarToggle_);
  row->addStretch(1);
  // The moon in a dark window, else the sun.
  themeToggle_ = new shell_paint::SymbolButton(
      {[](ui::ColorScheme scheme) {
         return scheme == ui::ColorScheme::dark ? QStringLiteral("moon.fill") : QStringLiteral("sun.max.fill");
       },
       QSize(34, 34), QRectF(10, 10, 14, 14), "#5B6B82", "#A6B2C4", 8},
      textOf("desktop.header.themeToggle"), theme_, this);
  connect(themeToggle_, &QAbstractButton::clicked, this, &HeaderBar::flipTheme);
  row->addWidget(themeToggle_);
  // Fills account_ and shownProfile_ for the first time. With no old entry to replace, it leaves
  // adding the new one to the row to the next line.
  rebuildAccount();
  row->addWidget(account_);
  bell_ = new HeaderIconButton(QStringLiteral("bell"), theme_, this);
  connect(bell_, &QAbstractButton::clicked, this, [this] { shell_.setShowNotifications(!shell_.showNotifications()); });
  row->addWidget(bell_);
  settings_ = new HeaderIconButton(QStringLiteral("gearshape"), theme_, this);
  connect(settings_, &QAbstractButton::clicked, this, &HeaderBar::openSettings);
  row->addWidget(settings_);

  // Ctrl+Super+S anywhere in the window.
  shortcut_ = new QShortcut(QKeySequence(Qt::CTRL | Qt::META | Qt::Key_S), this);
  shortcut_->setContext(Qt::WindowShortcut);
  connect(shortcut_, &QShortcut::activated, this, &HeaderBar::toggleSidebar);

  connect(&shell_, &AppShellState::sidebarCollapsedChanged, this, &HeaderBar::refresh);
  connect(&shell_, &AppShellState::showSettingsChanged, this, &HeaderBar::refresh);
  // The flag can be changed from outside the bell as well, so the popover is opened and closed
  // from this signal and not from the click.
  connect(&shell_, &AppShellState::showNotificationsChanged, this, [this] {
    refresh();
    syncPopover();
  });
  connect(&vm_, &WorkspaceViewModel::changed, this, &HeaderBar::refresh);
  connect(&vm_.accountSession(), &KVAccountSession::changed, this, &HeaderBar::refresh);
  connect(&vm_.messageCenter(), &KVMessageCenter::changed, this, &HeaderBar::refresh);
  if (updater_) connect(updater_, &KVUpdaterService::changed, this, &HeaderBar::refresh);
  connect(theme_, &ui::ThemeWatcher::changed, this, qOverload<>(&QWidget::update));
  // Needs each button to exist already, as it writes to them without checking.
  refresh();
}

void HeaderBar::setWalletChip(QWidget* chip) {
  // Passing the chip already shown must return here, or the delete below would destroy the very
  // widget that is to be kept. walletChip_ is a QPointer, so a chip destroyed elsewhere reads as
  // none and is not deleted twice.
  if (chip == walletChip_) return;
  delete walletChip_;
  walletChip_ = chip;
  if (!chip) return;
  // The toggle's index is looked up each time, so the chip lands directly before it whatever else
  // is in the row. Adding it to the layout also makes it a child of this bar.
  row_->insertWidget(row_->indexOf(themeToggle_), chip, 0, Qt::AlignVCenter);
  chip->show();
}

void HeaderBar::toggleSidebar() { shell_.setSidebarCollapsed(!shell_.sidebarCollapsed()); }

void HeaderBar::flipTheme() {
  // Always the opposite of what is on screen; never back to following the desktop.
  if (themeRaw_.set)
    themeRaw_.set(theme_->scheme() == ui::ColorScheme::dark ? QStringLiteral("light") : QStringLiteral("dark"));
}

void HeaderBar::openSettings() {
  // The same condition as the green dot in refresh(), so a click on the dotted button leads to the
  // about tab, otherwise to the general one.
  const bool ready = updater_ && updater_->phase().kind == KVUpdatePhase::Kind::readyToInstall;
  shell_.setSettingsTab(ready ? KVSettingsTab::about : KVSettingsTab::general);
  shell_.setShowSettings(true);
}

void HeaderBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The drag area is not in the layout, so it is stretched over the whole bar by hand. It has to
  // stay below its siblings, or it would take the clicks meant for the buttons.
  drag_->setGeometry(rect());
  drag_->lower();
}

void HeaderBar::refresh() {
  const QString shortcutText = QStringLiteral(" Ctrl+Super+S");
  sidebarToggle_->setHelp(textOf(shell_.sidebarCollapsed() ? "desktop.sidebar.expand" : "desktop.sidebar.collapse") +
                          shortcutText);

  // Clamped in 64 bits before narrowing to int, so a huge count cannot wrap to a negative one and
  // hide the badge. With 150 unread the capsule shows "99+" while the tooltip gives 150.
  const int unread = static_cast<int>(std::min<qint64>(vm_.messageCenter().unreadCount(), INT_MAX));
  bell_->setActive(shell_.showNotifications());
  bell_->setIndicators(false, unread, false);
  bell_->setHelp(unread > 0 ? l10n::localizedString(QStringLiteral("desktop.msg.bellUnread"), {QString::number(unread)})
                            : textOf("desktop.header.notifications"));

  const bool ready = updater_ && updater_->phase().kind == KVUpdatePhase::Kind::readyToInstall;
  // The service takes precedence when it is set; the message center's own count is the fallback.
  const qint64 replies = services_.unreadFeedbackReplyCount ? services_.unreadFeedbackReplyCount()
                                                            : vm_.messageCenter().unreadFeedbackReplyCount();
  settings_->setActive(shell_.showSettings());
  settings_->setIndicators(ready, 0, replies > 0);
  settings_->setHelp(textOf(ready ? "desktop.header.settingsUpdateReady" : "desktop.header.settings"));

  // The account entry switches form as soon as the profile changes.
  const std::optional<KVAccountProfile> profile = services_.profile ? services_.profile() : std::nullopt;
  // Compares just these three fields, so announcements that leave them alone keep the existing
  // entry. The first test also protects the dereference: when a profile is present and has_value()
  // agrees, shownProfile_ holds one too.
  const bool same =
      profile.has_value() == shownProfile_.has_value() &&
      (!profile || (profile->phoneMask == shownProfile_->phoneMask && profile->nickname == shownProfile_->nickname &&
                    profile->avatar == shownProfile_->avatar));
  if (!same) rebuildAccount();
}

void HeaderBar::rebuildAccount() {
  // Remembers the profile the entry is built from, which is what refresh() compares the next one
  // against.
  shownProfile_ = services_.profile ? services_.profile() : std::nullopt;
  auto* entry = new AccountEntry(
      shownProfile_,
      [this] {
        if (onLogin_) onLogin_();
      },
      theme_, this);
  connect(entry, &AccountEntry::menuOpenChanged, this, [this, entry](bool open) {
    // Closing emits the same signal with false, and that must not build a menu.
    if (!open) return;
    // Clears the entry's open flag, so that the next click opens the menu again. The menu may
    // outlive the entry when a profile change replaces it, hence the guarded pointer.
    auto close = [entry = QPointer<AccountEntry>(entry)] {
      if (entry) entry->setMenuOpen(false);
    };
    if (services_.presentPopover) {
      accountMenu_ = services_.presentPopover(entry, close);
      return;
    }
    accountMenu_ = presentAccountMenu(
        entry,
        AccountMenu::Inputs{.profile = services_.profile,
                            .session = &vm_.accountSession(),
                            .act =
                                [this, guard = QPointer<HeaderBar>(this)](KVAccountMenuEntry chosen) {
                                  if (guard) applyAccountMenuEntry(shell_, chosen);
                                },
                            .onClose = close},
        theme_);
  });
  if (account_) {
    // The layout hands back the item that held the old entry; it is ours to delete.
    delete layout()->replaceWidget(account_, entry);
    // Replacing a widget in a layout does not destroy it, so the old entry is deleted separately.
    // Its guarded pointers read null from here on.
    delete account_;
  }
  account_ = entry;
}

// Brings the popover in line with the flag: flag set and none open creates one, flag cleared and
// one open closes it. The other two combinations already agree and do nothing.
void HeaderBar::syncPopover() {
  if (shell_.showNotifications() && !popover_) {
    auto close = [this, guard = QPointer<HeaderBar>(this)] {
      if (!guard) return;
      // Cleared before the flag changes, because that change runs syncPopover() again, which would
      // otherwise find a popover and call close() on it a second time.
      popover_ = nullptr;  // it is closing itself
      shell_.setShowNotifications(false);
    };
    popover_ = services_.presentPopover
                   ? services_.presentPopover(bell_, close)
                   : presentNotificationPopover(
                         bell_, vm_.messageCenter(), shell_,
                         NotificationPopoverServices{.profile = services_.profile, .openUrl = {}}, close, theme_);
  } else if (!shell_.showNotifications() && popover_) {
    // popover_ is left alone here; the close callback or the destruction of the widget clears it.
    popover_->close();
  }
}

}  // namespace kelvane
