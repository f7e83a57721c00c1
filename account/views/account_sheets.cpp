/*
 * Builds the avatar picker and the sign-out confirmation, which lay out their own column and leave
 * dismissal to a `close` callback from the host. A button's action starts a small coroutine that
 * awaits the session and then runs the callback; it carries weak pointers or copies, because the
 * sheet may be destroyed during the wait. The picker also takes its first choice from the
 * session's profile and the loading state of Save from its busy flag.
 */
#include "account_sheets.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QShowEvent>
#include <QVBoxLayout>

#include <charconv>

#include "account_parts.h"
#include "account_session.h"
#include "account_sheet_shell.h"
#include "api_transport.h"
#include "buttons.h"
#include "danger_controls.h"
#include "hover.h"
#include "l10n.h"
#include "symbols.h"
#include "tokens.h"
#include "views_paint.h"

namespace kelvane {

using namespace account_views;

// Climbs from the sheet itself through its parents and stops at the nearest shell. Without a
// shell, or with one that has no close button, nothing happens.
void showSheetClose(QWidget* sheet, bool show) {
  for (QWidget* up = sheet; up; up = up->parentWidget())
    if (auto* shell = qobject_cast<AccountSheetShell*>(up)) {
      if (QAbstractButton* close = shell->closeButton()) close->setVisible(show);
      return;
    }
}

// ---- avatar picker

namespace avatars {

// The match may sit anywhere in the string, so "/api/avatars/avatar-7.webp" gives 7. A number that
// reads is clamped, "avatar-0" to 1 and "avatar-40" to 25, but one too large for 64 bits makes
// from_chars report an error and falls back to 1, not 25.
int currentNumber(const std::optional<QString>& avatar) {
  if (!avatar) return 1;
  static const QRegularExpression pattern(QStringLiteral("avatar-(\\d+)"));
  const QRegularExpressionMatch match = pattern.match(*avatar);
  if (!match.hasMatch()) return 1;
  QString digits;
  for (const QChar c : match.captured(0))
    if (c.isDigit()) digits += c;
  const QByteArray ascii = digits.toLatin1();
  if (digits.isEmpty() || ascii.size() != digits.size() ||
      !std::all_of(ascii.cbegin(), ascii.cend(), [](char c) { return c >= '0' && c <= '9'; }))
    return 1;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(ascii.constData(), ascii.constData() + ascii.size(), value);
  if (error != std::errc() || end != ascii.constData() + ascii.size()) return 1;
  return static_cast<int>(std::clamp<std::int64_t>(value, 1, kCount));
}

std::optional<QUrl> imageURL(int number, const QUrl& base) {
  // A relative base cannot turn the path into an absolute address, so it yields none before
  // resolving is tried.
  if (!base.isValid() || base.isRelative()) return std::nullopt;
  const QUrl url = base.resolved(QUrl(QStringLiteral("/api/avatars/avatar-%1.webp").arg(number)));
  if (!url.isValid() || url.isRelative()) return std::nullopt;
  return url;
}

}  // namespace avatars

namespace {

// One stock avatar: the picture, and while chosen the gradient ring and the tick badge.
class AvatarCell : public QAbstractButton {
 public:
  AvatarCell(int number, ui::ThemeWatcher* theme, QWidget* parent) : QAbstractButton(parent), theme_(theme) {
    setFixedSize(56, 56);
    setAccessibleName(l10n::localizedString(QStringLiteral("desktop.account.avatarN"), {QString::number(number)}));
    ui::hoverable(this, ui::KVHoverKind::clickable, 9999, false);
    // The picture lies over the button, so it must let the mouse through for clicks to arrive.
    // Marks is created after it and thus stacks above it, and copies the cell's rectangle once,
    // which is why the fixed size is set first.
    avatar_ = new Avatar(QString(), 56, this);
    avatar_->setAttribute(Qt::WA_TransparentForMouseEvents);
    marks_ = new Marks(this);
  }
  Avatar* avatar() const { return avatar_; }
  void setChosen(bool chosen) {
    chosen_ = chosen;
    marks_->update();
  }
  bool chosen() const { return chosen_; }

 protected:
  // The base class leaves this pure virtual; the cell draws nothing itself, since its two children
  // paint the picture and the marks.
  void paintEvent(QPaintEvent*) override {}
  // Clicks count within 28 of the centre (28, 28), not in the square's corners: (8, 8) gives 800
  // against 784 and misses, while (9, 9) gives 722 and hits.
  bool hitButton(const QPoint& pos) const override {
    const QPointF d = QPointF(pos) - QRectF(rect()).center();
    return d.x() * d.x() + d.y() * d.y() <= 28.0 * 28.0;
  }

 private:
  // A child of its own because a parent's painting lies beneath its children: a ring drawn by the
  // cell would be covered by the picture.
  class Marks : public QWidget {
   public:
    explicit Marks(AvatarCell* cell) : QWidget(cell), cell_(cell) {
      setAttribute(Qt::WA_TransparentForMouseEvents);
      setGeometry(cell->rect());
    }

   protected:
    void paintEvent(QPaintEvent*) override {
      if (!cell_->chosen_) return;
      QPainter p(this);
      p.setRenderHint(QPainter::Antialiasing);
      QLinearGradient brand(QPointF(0, 0), QPointF(56, 56));
      brand.setColorAt(0, QColor("#4E9BF8"));
      brand.setColorAt(1, QColor("#26C0D2"));
      p.setPen(QPen(QBrush(brand), 2));
      p.setBrush(Qt::NoBrush);
      // The pen is 2 wide and centred on the path, so the inset of 1 keeps the ring within 0 to
      // 56.
      p.drawEllipse(QRectF(1, 1, 54, 54));
      const QRectF badge(56 - 18, 56 - 18, 18, 18);
      QLinearGradient badgeFill(badge.topLeft(), badge.bottomRight());
      badgeFill.setColorAt(0, QColor("#4E9BF8"));
      badgeFill.setColorAt(1, QColor("#26C0D2"));
      p.setPen(QPen(pair(cell_->theme_->scheme(), "#FFFFFF", "#131A24"), 1.5));
      p.setBrush(badgeFill);
      p.drawEllipse(badge);
      ui::paintSymbol(p, QStringLiteral("checkmark"), badge.adjusted(4.5, 4.5, -4.5, -4.5), Qt::white);
    }

   private:
    AvatarCell* cell_;
  };

  ui::ThemeWatcher* theme_;
  Avatar* avatar_ = nullptr;
  Marks* marks_ = nullptr;
  bool chosen_ = false;
};

}  // namespace

AccountAvatarPicker::AccountAvatarPicker(KVAccountSessionModel& session, std::function<void()> close,
                                         ui::ThemeWatcher* theme, Avatar::PictureLoader loader, QWidget* parent)
    : QWidget(parent),
      session_(session),
      close_(std::move(close)),
      theme_(theme ? theme : &ui::ThemeWatcher::shared()) {
  if (!loader) loader = [](QUrl url) { return fetchCappedPicture(std::move(url), avatars::kMaxBytes); };
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* title = new ToneLabel(keyText("desktop.account.changeAvatar"), 20, QFont::DemiBold, kPrimaryText, theme_, this);
  title->setAlignment(Qt::AlignHCenter);
  column->addWidget(title);
  column->addSpacing(20);
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(12);
  const QUrl base = apiBaseURL();
  for (int n = 1; n <= avatars::kCount; ++n) {
    auto* cell = new AvatarCell(n, theme_, this);
    cell->avatar()->loadPicture(avatars::imageURL(n, base), loader);
    connect(cell, &QAbstractButton::clicked, this, [this, n] { select(n); });
    // Numbers start at 1, rows and columns at 0: 7 lands in row 1, column 1. cells_ keeps the same
    // order, with number n at index n - 1.
    grid->addWidget(cell, (n - 1) / 5, (n - 1) % 5, Qt::AlignCenter);
    cells_.push_back(cell);
  }
  for (int c = 0; c < 5; ++c) grid->setColumnStretch(c, 1);
  column->addLayout(grid);
  column->addSpacing(24);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(12);
  cancel_ =
      new ui::KVSecondaryButton({.title = keyText("desktop.account.cancel"), .action = [this] { close_(); }}, this);
  save_ = new ui::KVPrimaryButton({.title = keyText("desktop.account.save"), .action = [this] { save(); }}, this);
  buttons->addStretch(1);
  buttons->addWidget(cancel_, 0, Qt::AlignVCenter);
  buttons->addWidget(save_, 0, Qt::AlignVCenter);
  buttons->addStretch(1);
  column->addLayout(buttons);
  // Changes just the loading flag and keeps the button's other inputs. It is also called once
  // directly, to pick up a session that is already busy.
  auto follow = [this] {
    ui::KVPrimaryButton::Inputs inputs = save_->inputs();
    inputs.loading = session_.accountBusy();
    save_->setInputs(inputs);
  };
  connect(&session_, &KVAccountSessionModel::accountBusyChanged, this, follow);
  follow();
  // Has to follow the loop, as select() indexes all 25 cells; the first show replaces this choice
  // with the profile's.
  select(1);
}

Avatar* AccountAvatarPicker::cellAvatar(int number) const { return static_cast<AvatarCell*>(cell(number))->avatar(); }
QAbstractButton* AccountAvatarPicker::saveButton() const { return save_; }
QAbstractButton* AccountAvatarPicker::cancelButton() const { return cancel_; }

void AccountAvatarPicker::select(int number) {
  selected_ = std::clamp(number, 1, avatars::kCount);
  for (int n = 1; n <= avatars::kCount; ++n) static_cast<AvatarCell*>(cells_[n - 1])->setChosen(n == selected_);
}

// The profile is read at the first show rather than at construction; appeared_ keeps a later hide
// and show from overwriting what the user has picked.
void AccountAvatarPicker::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (appeared_) return;
  appeared_ = true;
  const std::optional<KVAccountEntitlement>& profile = session_.account();
  select(avatars::currentNumber(profile ? profile->avatar : std::nullopt));
}

void AccountAvatarPicker::save() {
  QPointer<AccountAvatarPicker> self(this);
  QPointer<KVAccountSessionModel> session(&session_);
  // The lambda takes parameters instead of captures: parameters are kept in the coroutine's frame,
  // while captures would die with the temporary lambda. The number is fixed at the click, so a
  // later choice does not alter what is sent.
  [](QPointer<AccountAvatarPicker> picker, QPointer<KVAccountSessionModel> owner, qint64 index) -> QCoro::Task<> {
    if (!owner) co_return;
    const bool saved = co_await owner->setAvatar(index);
    // close_ is a member of the picker, so the picker must still exist after the wait. A failed
    // save leaves the sheet open with its choice.
    if (saved && picker) picker->close_();
  }(self, session, selected_);
}

// ---- sign-out

AccountSignOutSheet::AccountSignOutSheet(KVAccountSessionModel& session, std::function<void()> close,
                                         ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent), session_(&session), close_(std::move(close)) {
  theme = theme ? theme : &ui::ThemeWatcher::shared();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);
  auto* title = new ToneLabel(keyText("desktop.account.signOutTitle"), 18, QFont::DemiBold, kPrimaryText, theme, this);
  title->setAlignment(Qt::AlignHCenter);
  column->addWidget(title);
  auto* body = new ToneLabel(keyText("desktop.account.signOutBody"), 14, QFont::Normal, kSecondaryText, theme, this);
  body->setAlignment(Qt::AlignHCenter);
  body->setWordWrap(true);
  column->addWidget(body);
  auto* buttons = new QHBoxLayout;
  // The 8 on top adds to the column's spacing of 16, leaving 24 between the text and the buttons.
  buttons->setContentsMargins(0, 8, 0, 0);
  buttons->setSpacing(12);
  cancel_ =
      new ui::KVSecondaryButton({.title = keyText("desktop.account.cancel"), .action = [this] { close_(); }}, this);
  confirm_ = new DangerSoftButton(
      keyText("desktop.account.signOutConfirm"), false, [this] { confirmSignOut(); }, theme, this);
  buttons->addStretch(1);
  buttons->addWidget(cancel_, 0, Qt::AlignVCenter);
  buttons->addWidget(confirm_, 0, Qt::AlignVCenter);
  buttons->addStretch(1);
  column->addLayout(buttons);
}

QAbstractButton* AccountSignOutSheet::cancelButton() const { return cancel_; }

void AccountSignOutSheet::confirmSignOut() {
  // The flag is set before the coroutine starts and stays set, so further calls return here and a
  // single logout is requested.
  if (busy_) return;
  busy_ = true;
  confirm_->setBusy(true);
  // The sign-out completes in the session even when the sheet has gone; the close is the host's.
  [](QPointer<KVAccountSessionModel> owner, std::function<void()> close) -> QCoro::Task<> {
    if (!owner) co_return;
    co_await owner->logout();
    // Runs the frame's own copy of the callback, so the sheet's member is no longer needed. What
    // logout() returns is not examined.
    close();
  }(session_, close_);
}

}  // namespace kelvane
