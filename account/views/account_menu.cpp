/*
 * Builds the header's pop-over menu and brings the ways it can close together in one flag,
 * closed_. A click runs choose(), which tells the host that the menu is closed, closes the window
 * and only then reports the entry; a click outside or Esc arrives at hideEvent(), and the
 * destructor catches what is left. Profile data takes one path: follow() reads it from the host's
 * callback and hands it to the summary header, which skips a profile it already shows.
 */
#include "account_menu.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include "account_avatar.h"
#include "hover.h"
#include "l10n.h"
#include "symbols.h"
#include "text.h"
#include "views_paint.h"
#include "workspace_services.h"

namespace kelvane {

namespace {

using account_views::pair;

// Inside MenuRow a bare text() means the button's own title, because the inherited member hides
// this function; titles are therefore looked up by the menu and passed in.
QString text(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

// One row of the menu: symbol, title and a flexible space, 40 high, the whole row clickable.
class MenuRow : public QAbstractButton {
 public:
  MenuRow(const char* symbol, const QString& title, bool danger, bool highlight, ui::ThemeWatcher* theme,
          QWidget* parent)
      : QAbstractButton(parent), symbol_(QString::fromLatin1(symbol)), danger_(danger), theme_(theme) {
    setText(title);
    setAccessibleName(title);
    setFixedHeight(40);
    ui::hoverable(this, ui::KVHoverKind::clickable, 8, highlight);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ui::ColorScheme scheme = theme_->scheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor symbolColour = danger_ ? pair(scheme, "#D92D20", "#F97066") : pair(scheme, "#5B6B82", "#A6B2C4");
    const QColor titleColour = danger_ ? pair(scheme, "#D92D20", "#F97066") : pair(scheme, "#1B2532", "#EAF0F7");
    // The symbol's box is 18 by 15 and centred in the height: in a row 40 high it starts at y =
    // (40 - 15) / 2 = 12.5.
    ui::paintSymbol(p, symbol_, QRectF(12, (height() - 15) / 2.0, 18, 15), symbolColour);
    p.setPen(titleColour);
    p.setFont(ui::uiFont(14));
    // The title starts at 12 + 18 + 8 = 38 and stops 12 short of the right edge. In the menu a row
    // is 280 - 2 * 8 = 264 wide, which leaves 264 - 50 = 214 for the title.
    p.drawText(QRectF(12 + 18 + 8, 0, width() - 12 - 18 - 8 - 12, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
  }

 private:
  QString symbol_;
  bool danger_;
  ui::ThemeWatcher* theme_;
};

// The summary as one button with the hover highlight.
class SummaryButton : public QAbstractButton {
 public:
  SummaryButton(AccountSummaryHeader* summary, QWidget* parent) : QAbstractButton(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    // The header is created without a parent; from here on it belongs to this button and is
    // deleted with it.
    summary->setParent(this);
    // Without this the header lying over the button would be the widget under the pointer and take
    // the mouse events.
    summary->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(summary);
    ui::hoverable(this, ui::KVHoverKind::clickable, 12, true);
  }

 protected:
  // QAbstractButton leaves paintEvent() pure virtual, so a body is needed; the visible content is
  // drawn by the child header.
  void paintEvent(QPaintEvent*) override {}
};

}  // namespace

QString accountMenuName(const std::optional<KVAccountEntitlement>& profile) {
  const QString name = profile ? profile->displayName() : QString();
  return name.isEmpty() ? text("desktop.account.fallbackName") : name;
}

// ---- AccountSummaryHeader ----

AccountSummaryHeader::AccountSummaryHeader(int avatarSize, ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent), theme_(theme ? theme : &ui::ThemeWatcher::shared()), avatarSize_(avatarSize) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  row->setAlignment(Qt::AlignTop);
  auto* column = new QVBoxLayout;
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  name_ = new QLabel(this);
  name_->setTextFormat(Qt::PlainText);
  name_->setFont(ui::uiFont(14, QFont::DemiBold));
  mask_ = new QLabel(this);
  mask_->setTextFormat(Qt::PlainText);
  mask_->setFont(ui::uiFont(12, QFont::Normal, true));
  column->addWidget(name_);
  column->addWidget(mask_);
  column->addStretch(1);
  row->addLayout(column, 1);
  recolour();
  connect(theme_, &ui::ThemeWatcher::changed, this, &AccountSummaryHeader::recolour);
  // Creates the first avatar, so avatar() is not null once the header is constructed.
  setProfile(std::nullopt);
}

// Returns the label's text, which may be shortened with an ellipsis; the full name is in the
// tooltip.
QString AccountSummaryHeader::name() const { return name_->text(); }

void AccountSummaryHeader::setProfile(const std::optional<KVAccountEntitlement>& profile) {
  // shown_ starts empty, which equals "no profile". Without hasShown_ the constructor's call would
  // return here and leave the header without an avatar.
  if (hasShown_ && shown_ == profile) return;
  hasShown_ = true;
  shown_ = profile;
  const QString name = accountMenuName(profile);
  // One line each: the name elided at its end, the masked identifier in its middle.
  const int textWidth = AccountMenu::kWidth - 2 * 8 - 2 * 16 - avatarSize_ - 12;
  // textWidth is the menu's width less the row margins, the button's padding, the avatar and the
  // gap: with an avatar of 44 it is 280 - 16 - 32 - 44 - 12 = 176. A change to one of those
  // paddings has to be made in this sum too.
  name_->setText(name_->fontMetrics().elidedText(ui::singleLine(name), Qt::ElideRight, textWidth));
  name_->setToolTip(name);
  const QString mask = profile ? profile->phoneMask : QString();
  mask_->setText(mask_->fontMetrics().elidedText(ui::singleLine(mask), Qt::ElideMiddle, textWidth));
  mask_->setVisible(!mask.isEmpty());
  auto* row = static_cast<QHBoxLayout*>(layout());
  auto* avatar = new Avatar(Avatar::initialOf(name), avatarSize_, this);
  if (avatar_) {
    // replaceWidget() puts the new avatar in the old one's place and hands back the old layout
    // item, which the caller must delete. Deleting the item does not delete its widget, hence the
    // second delete.
    delete row->replaceWidget(avatar_, avatar);
    delete avatar_;
  } else {
    row->insertWidget(0, avatar, 0, Qt::AlignTop);
  }
  avatar_ = avatar;
  avatar_->loadPicture(profile ? profile->avatarURL() : std::nullopt);
}

void AccountSummaryHeader::recolour() {
  const ui::ColorScheme scheme = theme_->scheme();
  QPalette palette = name_->palette();
  palette.setColor(QPalette::WindowText, pair(scheme, "#1B2532", "#EAF0F7"));
  name_->setPalette(palette);
  palette.setColor(QPalette::WindowText, pair(scheme, "#5B6B82", "#A6B2C4"));
  mask_->setPalette(palette);
}

// ---- AccountMenu ----

AccountMenu::AccountMenu(Inputs inputs, ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint),
      inputs_(std::move(inputs)),
      theme_(theme ? theme : &ui::ThemeWatcher::shared()) {
  setObjectName(QStringLiteral("accountMenu"));
  setFixedWidth(kWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  summary_ = new AccountSummaryHeader(44, theme_);
  summaryButton_ = new SummaryButton(summary_, this);
  summaryButton_->setAccessibleName(text("desktop.account.menuSettings"));
  auto* summaryRow = new QVBoxLayout;
  summaryRow->setContentsMargins(8, 8, 8, 0);
  summaryRow->addWidget(summaryButton_);
  column->addLayout(summaryRow);

  auto* entries = new QVBoxLayout;
  entries->setContentsMargins(8, 0, 8, 0);
  entries->setSpacing(2);
  settings_ = new MenuRow("person.crop.circle", text("desktop.account.menuSettings"), false, true, theme_, this);
  appSettings_ = new MenuRow("gearshape", text("desktop.account.menuAppSettings"), false, true, theme_, this);
  entries->addWidget(settings_);
  entries->addWidget(appSettings_);
  column->addLayout(entries);

  // The separator: 1 high with 12 at the sides and 4 above and below.
  auto* separator = new QWidget(this);
  // paintEvent() finds the separator by this name; the widget only reserves the place and the menu
  // fills it.
  separator->setObjectName(QStringLiteral("accountMenuSeparator"));
  separator->setFixedHeight(1);
  auto* separatorRow = new QVBoxLayout;
  separatorRow->setContentsMargins(12, 4, 12, 4);
  separatorRow->addWidget(separator);
  column->addLayout(separatorRow);

  signOut_ =
      new MenuRow("rectangle.portrait.and.arrow.right", text("desktop.account.signOut"), true, false, theme_, this);
  auto* signOutRow = new QVBoxLayout;
  signOutRow->setContentsMargins(8, 0, 8, 8);
  signOutRow->addWidget(signOut_);
  column->addLayout(signOutRow);

  connect(summaryButton_, &QAbstractButton::clicked, this, [this] { choose(KVAccountMenuEntry::summary); });
  connect(settings_, &QAbstractButton::clicked, this, [this] { choose(KVAccountMenuEntry::accountSettings); });
  connect(appSettings_, &QAbstractButton::clicked, this, [this] { choose(KVAccountMenuEntry::appSettings); });
  connect(signOut_, &QAbstractButton::clicked, this, [this] { choose(KVAccountMenuEntry::signOut); });
  // Without a session the menu keeps the profile it read when it was built.
  if (inputs_.session) connect(inputs_.session, &KVAccountSession::changed, this, &AccountMenu::follow);
  // The rows have no connection to the theme of their own: repainting the menu also repaints the
  // children on it, and they read the scheme while painting.
  connect(theme_, &ui::ThemeWatcher::changed, this, qOverload<>(&QWidget::update));
  // The menu is not visible yet, so a missing profile only puts the fallback name in the header
  // and closes nothing.
  follow();
}

// Covers a menu that is deleted without having been closed, so that onClose is still called.
AccountMenu::~AccountMenu() { closeOnce(); }

QAbstractButton* AccountMenu::entryButton(KVAccountMenuEntry entry) const {
  switch (entry) {
    case KVAccountMenuEntry::summary: return summaryButton_;
    case KVAccountMenuEntry::accountSettings: return settings_;
    case KVAccountMenuEntry::appSettings: return appSettings_;
    case KVAccountMenuEntry::signOut: return signOut_;
  }
  return nullptr;
}

void AccountMenu::follow() {
  const std::optional<KVAccountEntitlement> profile =
      inputs_.profile ? inputs_.profile() : std::optional<KVAccountEntitlement>();
  // Signed out meanwhile: the menu has nothing left to act on.
  if (!profile && !closed_ && isVisible()) {
    choose(std::nullopt);
    return;
  }
  summary_->setProfile(profile);
}

void AccountMenu::closeOnce() {
  // The flag is set before the callback runs, so a call that comes back here from inside onClose
  // returns at once.
  if (closed_) return;
  closed_ = true;
  if (inputs_.onClose) inputs_.onClose();
}

void AccountMenu::choose(std::optional<KVAccountMenuEntry> entry) {
  // A second click, or a sign-out noticed while the menu is closing, has no further effect.
  if (closed_) return;
  // The pop-over goes first; the host's change follows it.
  closeOnce();
  // close() hides the widget, so hideEvent() runs inside it and finds closed_ already set. With
  // WA_DeleteOnClose the deletion waits for the event loop, which is why inputs_ can still be read
  // afterwards.
  close();
  if (entry && inputs_.act) inputs_.act(*entry);
}

void AccountMenu::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Closed by a click outside or Esc.
  closeOnce();
}

void AccountMenu::paintEvent(QPaintEvent*) {
  const ui::ColorScheme scheme = theme_->scheme();
  QPainter p(this);
  p.fillRect(rect(), pair(scheme, "#FFFFFF", "#131A24"));
  if (auto* separator = findChild<QWidget*>(QStringLiteral("accountMenuSeparator")))
    p.fillRect(separator->geometry(), scheme == ui::ColorScheme::dark ? QColor::fromRgbF(0.94f, 0.94f, 0.94f, 0.1f)
                                                                      : pair(scheme, "#E9EEF5", "#E9EEF5"));
}

AccountMenu* presentAccountMenu(QWidget* anchor, AccountMenu::Inputs inputs, ui::ThemeWatcher* theme) {
  auto* menu = new AccountMenu(std::move(inputs), theme);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // The width is fixed already; this gives the menu the height its layout asks for before it is
  // placed.
  menu->adjustSize();
  // Under the anchor, its leading edge on the anchor's, kept on the anchor's screen.
  QPoint topLeft = anchor->mapToGlobal(QPoint(0, anchor->height() + 4));
  if (QScreen* screen = anchor->screen()) {
    const QRect area = screen->availableGeometry();
    // std::clamp needs a lower bound that is not above the upper one, and the max ensures that on
    // an area narrower than the menu. On an area from 0 to 1919 the largest x is 1919 - 280 =
    // 1639, so an anchor at 1800 gets its menu at 1639.
    topLeft.setX(std::clamp(topLeft.x(), area.left(), std::max(area.left(), area.right() - menu->width())));
  }
  menu->move(topLeft);
  menu->show();
  return menu;
}

}  // namespace kelvane
