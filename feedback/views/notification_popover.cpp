/*
 * Shows the user's messages in a popup window: a header that stays, and below it a body that is
 * thrown away and built again each time the message centre reports a change. Opening the popup
 * shows what the centre already holds and asks it to refresh; the answer comes back through the
 * changed signal. Clicking a row closes the popup, steers the shell or the browser to the
 * message's target, and marks the message read afterwards. The centre is held by a guarded pointer
 * because it may go first, and the close callback runs once at most.
 */
#include "notification_popover.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "color_value.h"
#include "hover.h"
#include "message_renderer.h"
#include "pane_parts.h"
#include "shadow.h"
#include "symbols.h"
#include "text.h"
#include "tokens.h"
#include "unavailable_card.h"

namespace kelvane {

using namespace feedback_views;

namespace {

constexpr ColorPair kRedTile{"#FEE4E2", "#F97066", 1.0, 0.14};
constexpr ColorPair kRedGlyph{"#912018", "#FDA29B"};
constexpr ColorPair kUnreadHover{"#2767D6", "#44B4DC", 0.12, 0.18};
// Measuring and painting both use these two numbers, so a change moves the texts, the tile and the
// unread dot together.
constexpr int kRowPadding = 10;
constexpr int kTile = 32;

// The guarded pointer is a by-value parameter, so it lives in the coroutine's own frame and the
// work can outlast the popover that began it. Callers drop the returned task.
QCoro::Task<> refreshOf(QPointer<KVMessageCenter> center) {
  if (center) co_await center->refresh(true);
}

// The message is taken by value because the row it came from may be deleted while the call is
// suspended.
QCoro::Task<> markReadOf(QPointer<KVMessageCenter> center, KVMessage message) {
  if (center) co_await center->markRead(std::move(message));
}

QCoro::Task<> markAllReadOf(QPointer<KVMessageCenter> center) {
  if (center) co_await center->markAllRead();
}

// The mark-all-read button: link-coloured while there is something unread.
class MarkAllButton : public QAbstractButton {
 public:
  MarkAllButton(ui::ThemeWatcher* theme, QWidget* parent) : QAbstractButton(parent), theme_(theme) {
    setObjectName(QStringLiteral("markAllRead"));
    setText(localized("desktop.msg.markAllRead"));
    setAccessibleName(text());
    tracker_ = ui::hoverable(this, ui::KVHoverKind::clickable, 6, true);
  }
  // The enabled state picks the text colour in paintEvent, while the tracker controls the hover
  // look; both change here so a disabled button never looks clickable.
  void setActive(bool active) {
    setEnabled(active);
    tracker_->setKind(active ? ui::KVHoverKind::clickable : ui::KVHoverKind::locked);
    tracker_->setHighlight(active);
    update();
  }
  // The width is rounded up before the padding is added, so a fractional text width cannot clip
  // the last glyph. The centred text gets about 8 on each side and 4 above and below.
  QSize sizeHint() const override {
    return {static_cast<int>(std::ceil(ui::textWidth(text(), ui::uiFont(13)))) + 16,
            QFontMetrics(ui::uiFont(13)).height() + 8};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(colour(theme_, isEnabled() ? kLink : kMuted));
    p.setFont(ui::uiFont(13));
    p.drawText(rect(), Qt::AlignCenter, text());
  }

 private:
  ui::ThemeWatcher* theme_;
  ui::HoverTracker* tracker_ = nullptr;
};

// Worked out against the clock on every call: a repaint shows a fresh time, while the accessible
// name keeps the one from when the row was built.
QString relativeTimeOf(const KVMessage& message) {
  return message_renderer::relativeTime(message.createdAt, QDateTime::currentDateTime());
}

}  // namespace

// Splits by calendar day in `zone`, not by age: at 00:30 a message from 23:50 is only 40 minutes
// old, yet it goes to the earlier group. Each group keeps the order of `items`.
MessageGroups groupMessagesByDay(const std::vector<KVMessage>& items, const QDateTime& now, const QTimeZone& zone) {
  MessageGroups groups;
  const QDate today = now.toTimeZone(zone).date();
  for (const KVMessage& message : items) {
    // The stored time is in seconds since the epoch in UTC, and must be moved to `zone` before its
    // date is taken, or messages near midnight land on the wrong day.
    const QDate day = QDateTime::fromSecsSinceEpoch(message.createdAt, QTimeZone::utc()).toTimeZone(zone).date();
    // A time later than now (a skewed clock) still counts as today.
    (day >= today ? groups.today : groups.earlier).push_back(message);
  }
  return groups;
}

// ---- MessageRow

MessageRow::MessageRow(KVMessage message, std::function<void()> action, ui::ThemeWatcher* theme, QWidget* parent)
    : QAbstractButton(parent), message_(std::move(message)), theme_(theme) {
  setObjectName(QStringLiteral("message_") + message_.id);
  // The unread dot is only painted, so a screen reader learns of it from the extra words here.
  QStringList spoken{titleText()};
  if (unread()) spoken << localized("desktop.msg.unreadDot");
  spoken << relativeTimeOf(message_);
  setAccessibleName(spoken.join(QStringLiteral("，")));
  // The height depends on how the title and body wrap. Without this flag the layout would not ask
  // heightForWidth and would use the size hint's height at any width.
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  ui::hoverable(this, ui::KVHoverKind::clickable, 12, false, [this](bool inside) {
    hovering_ = inside;
    update();
  });
  connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
    if (action) action();
  });
}

QString MessageRow::titleText() const { return message_renderer::title(message_); }
QString MessageRow::bodyText() const { return message_renderer::body(message_); }

// Announcements and types the program does not know share the megaphone. With no default case, a
// compiler that checks switches can point out a newly added type.
QString MessageRow::symbolName() const {
  switch (message_.type) {
    case KVMessageType::feedbackReply: return QStringLiteral("bubble.left.and.bubble.right");
    case KVMessageType::deviceLogin: return QStringLiteral("laptopcomputer");
    case KVMessageType::deviceKicked: return QStringLiteral("bolt.horizontal.circle");
    case KVMessageType::announcement:
    case KVMessageType::unknown: break;
  }
  return QStringLiteral("megaphone");
}

// The tile's colour comes first and the glyph's second; paintEvent unpacks them in that order.
std::pair<QColor, QColor> MessageRow::iconColours() const {
  if (message_.type == KVMessageType::deviceKicked) return {colour(theme_, kRedTile), colour(theme_, kRedGlyph)};
  return {colour(theme_, kBrandTile), colour(theme_, kLink)};
}

QColor MessageRow::rowFill() const {
  if (unread()) return colour(theme_, hovering_ ? kUnreadHover : kBrandTile);
  return hovering_ ? colour(theme_, kNeutralTile) : QColor(Qt::transparent);
}

namespace {

// `body` stays a null rectangle when the message has no body text, which is how paintEvent knows
// to skip it.
struct RowText {
  QRectF title, body, time;
};

// Where the row's three texts go for a row `width` wide.
RowText layOutRow(const QString& title, const QString& body, int width) {
  // The texts start at 10 + 32 + 10 = 52. On the right, 10 of padding, 8 for the dot and a gap of
  // 10 are kept free even on read rows, so the text does not wrap anew when a message becomes
  // read. A row 300 wide leaves 220 for text; the floor of 1 keeps very narrow rows from a
  // negative width.
  const double left = kRowPadding + kTile + 10;
  const double textWidth = std::max(1.0, width - left - kRowPadding - 8 - 10);
  const QFontMetricsF titleMetrics(ui::uiFont(13, QFont::DemiBold));
  const QFontMetricsF bodyMetrics(ui::uiFont(12));
  const QFontMetricsF timeMetrics(ui::uiFont(11));
  RowText out;
  const QRectF titleBox = titleMetrics.boundingRect(QRectF(0, 0, textWidth, 10000), Qt::TextWordWrap, title);
  out.title = QRectF(left, kRowPadding, textWidth, titleBox.height());
  double y = out.title.bottom();
  if (!body.isEmpty()) {
    const QRectF bodyBox = bodyMetrics.boundingRect(QRectF(0, 0, textWidth, 10000), Qt::TextWordWrap, body);
    // A longer body is capped at two lines here; paintEvent then shortens the text to fit this
    // height.
    const double height = std::min(bodyBox.height(), 2 * bodyMetrics.lineSpacing());
    out.body = QRectF(left, y + 2, textWidth, height);
    y = out.body.bottom();
  }
  out.time = QRectF(left, y + 2 + 2, textWidth, timeMetrics.height());
  return out;
}

}  // namespace

// Uses the same layout as paintEvent, so the reserved height matches what is drawn. The icon tile
// sets the minimum: 10 + 32 + 10 = 52, however short the texts are.
int MessageRow::heightForWidth(int width) const {
  const RowText text = layOutRow(titleText(), bodyText(), width);
  return static_cast<int>(std::ceil(std::max(text.time.bottom(), double(kRowPadding + kTile)) + kRowPadding));
}

QSize MessageRow::sizeHint() const {
  // The 16 is the list's left and right margin of 8 each, set in buildBody; the two must stay in
  // step.
  const int width = NotificationPopover::kWidth - 16;
  return {width, heightForWidth(width)};
}

void MessageRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), 12, 12);
  p.fillPath(shape, rowFill());

  const auto [tileColour, glyphColour] = iconColours();
  const QRectF tile(kRowPadding, kRowPadding, kTile, kTile);
  QPainterPath tileShape;
  tileShape.addRoundedRect(tile, 9, 9);
  p.fillPath(tileShape, tileColour);
  ui::paintSymbol(p, symbolName(), tile.adjusted(8.5, 8.5, -8.5, -8.5), glyphColour);

  const RowText text = layOutRow(titleText(), bodyText(), width());
  p.setPen(colour(theme_, kInk));
  p.setFont(ui::uiFont(13, QFont::DemiBold));
  p.drawText(text.title, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, titleText());
  if (!text.body.isNull()) {
    p.setPen(colour(theme_, kSecondaryInk));
    const QFont bodyFont = ui::uiFont(12);
    p.setFont(bodyFont);
    // At most two lines, the second cut at its end.
    const QFontMetricsF metrics(bodyFont);
    QString shown = bodyText();
    // The half pixel of slack keeps rounding in the font metrics from cutting a text that does
    // fit. Otherwise characters are dropped from the end until the rest fits together with the
    // ellipsis, with one character always kept.
    if (metrics.boundingRect(QRectF(0, 0, text.body.width(), 10000), Qt::TextWordWrap, shown).height() >
        text.body.height() + 0.5) {
      while (shown.size() > 1 &&
             metrics.boundingRect(QRectF(0, 0, text.body.width(), 10000), Qt::TextWordWrap, shown + QChar(0x2026))
                     .height() > text.body.height() + 0.5)
        shown.chop(1);
      shown += QChar(0x2026);
    }
    p.drawText(text.body, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, shown);
  }
  p.setPen(colour(theme_, kMuted));
  p.setFont(ui::uiFont(11));
  p.drawText(text.time, Qt::AlignLeft | Qt::AlignTop, relativeTimeOf(message_));
  if (unread()) {
    p.setPen(Qt::NoPen);
    p.setBrush(colour(theme_, kLink));
    // The dot fills the column that layOutRow keeps free: in a row 300 wide the text ends at 272
    // and the dot runs from 282 to 290.
    p.drawEllipse(QRectF(width() - kRowPadding - 8, kRowPadding + 6, 8, 8));
  }
}

// ---- NotificationPopover

NotificationPopover::NotificationPopover(KVMessageCenter& center, AppShellState& shell,
                                         NotificationPopoverServices services, std::function<void()> onClose,
                                         ui::ThemeWatcher* theme)
    : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint),
      center_(&center),
      shell_(shell),
      services_(std::move(services)),
      onClose_(std::move(onClose)),
      theme_(theme) {
  setObjectName(QStringLiteral("notificationPopover"));
  // The margin around the card holds only the shadow, so the window has to let the desktop show
  // through there.
  setAttribute(Qt::WA_TranslucentBackground);
  // Closing the popover also deletes it, so nobody may keep a plain pointer to it past that point.
  setAttribute(Qt::WA_DeleteOnClose);
  // The click that closes it (on the bell, say) goes no further.
  setAttribute(Qt::WA_NoMouseReplay);
  if (!services_.openUrl) services_.openUrl = desktopUrlOpener();
  setFixedWidth(kWidth + 2 * kMargin);
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  column_->setSpacing(0);
  // Ties the window's size to the column's size hint, so the popover grows and shrinks as rebuild
  // swaps the body.
  column_->setSizeConstraint(QLayout::SetFixedSize);

  auto* header = new QWidget(this);
  header->setFixedWidth(kWidth);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(16, 14, 16, 8);
  row->setSpacing(8);
  row->addWidget(new panes::PaneText(localized("desktop.msg.title"), 18, QFont::DemiBold, kInk, false, theme_, header),
                 0, Qt::AlignBottom);
  // rebuild and unreadText cast this widget back to PaneText, and rebuild casts markAll_ to
  // MarkAllButton, so the types created here must match those casts.
  unread_ = new panes::PaneText({}, 12, QFont::Normal, kMuted, false, theme_, header, true);
  row->addWidget(unread_, 0, Qt::AlignBottom);
  row->addStretch(1);
  row->addSpacing(8);
  auto* markAll = new MarkAllButton(theme_, header);
  markAll_ = markAll;
  connect(markAll_, &QAbstractButton::clicked, this, [this] { markAllReadOf(center_); });
  row->addWidget(markAll_, 0, Qt::AlignBottom);
  column_->addWidget(header);

  connect(&center, &KVMessageCenter::changed, this, &NotificationPopover::rebuild);
  // A repaint is enough for the card, since paintEvent looks its colours up each time.
  connect(&themeOf(theme_), &ui::ThemeWatcher::changed, this, qOverload<>(&QWidget::update));
  // Comes last because it writes to the unread text and the button created above.
  rebuild();
}

// Covers a popover destroyed without having been hidden, for example one never shown. The callback
// is emptied before it runs, so hideEvent and this cannot both call it.
NotificationPopover::~NotificationPopover() {
  if (auto onClose = std::exchange(onClose_, nullptr)) onClose();
}

// isHidden tells whether the text itself was hidden, so the answer is also right before the
// popover is on screen; isVisible would be false then.
QString NotificationPopover::unreadText() const {
  return unread_->isHidden() ? QString() : static_cast<panes::PaneText*>(unread_)->text();
}

// Searches the current body only, so rows of an old body still waiting for deletion are not
// returned.
std::vector<MessageRow*> NotificationPopover::rows() const {
  std::vector<MessageRow*> out;
  if (body_)
    for (auto* row : body_->findChildren<MessageRow*>()) out.push_back(row);
  return out;
}

QStringList NotificationPopover::groupHeaders() const { return headers_; }

void NotificationPopover::rebuild() {
  // With the centre gone there is nothing to read, and the last content stays as it was.
  if (!center_) return;
  const qint64 unread = center_->unreadCount();
  static_cast<panes::PaneText*>(unread_)->setText(localized("desktop.msg.unread", unread));
  unread_->setVisible(unread >= 1);
  static_cast<MarkAllButton*>(markAll_)->setActive(unread >= 1);
  // The old body may hold the row whose click led here: it goes once that click is over.
  if (body_) {
    column_->removeWidget(body_);
    body_->hide();
    body_->deleteLater();
  }
  // The old retry button goes with the old body; buildBody sets this again only in the failed
  // state.
  retry_ = nullptr;
  body_ = buildBody();
  column_->addWidget(body_);
  // A new child starts out hidden and layouts skip hidden widgets, so it must be shown before the
  // size is adjusted.
  body_->show();
  adjustSize();
}

// Messages already held win over the other states: while a refresh runs, or after it fails, the
// list stays up instead of a spinner or an error. The caller places the returned widget in the
// column.
QWidget* NotificationPopover::buildBody() {
  headers_.clear();
  const auto& items = center_->items();
  if (!items.empty()) {
    bodyState_ = QStringLiteral("list");
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto* list = new QWidget;
    list->setFixedWidth(kWidth);
    auto* layout = new QVBoxLayout(list);
    layout->setContentsMargins(8, 0, 8, 10);
    layout->setSpacing(2);
    const MessageGroups groups = groupMessagesByDay(items, QDateTime::currentDateTime());
    // Headings appear only when both groups have messages; with three from today and none earlier,
    // the rows stand alone.
    const bool headed = !groups.today.empty() && !groups.earlier.empty();
    auto addGroup = [&](const char* key, const std::vector<KVMessage>& messages) {
      if (headed) {
        auto* header = new panes::PaneText(localized(key), 12, QFont::DemiBold, kMuted, false, theme_, list);
        header->setTopBottom(8, 4);
        header->setContentsMargins(8, 0, 8, 0);
        auto* holder = new QHBoxLayout;
        holder->setContentsMargins(8, 0, 8, 0);
        holder->addWidget(header);
        layout->addLayout(holder);
        headers_ << header->text();
      }
      // The lambda copies the message, because the centre's list may change while the row is still
      // on screen.
      for (const KVMessage& message : messages)
        layout->addWidget(new MessageRow(
            message, [this, message] { openMessage(message); }, theme_, list));
    };
    addGroup("desktop.msg.groupToday", groups.today);
    addGroup("desktop.msg.groupEarlier", groups.earlier);
    list->adjustSize();
    scroll->setWidget(list);
    list->setAutoFillBackground(false);  // setWidget turned it on
    // A short list takes just the height it needs; beyond kListMaxHeight the area stops growing
    // and scrolls.
    scroll->setFixedSize(kWidth, std::min(list->sizeHint().height(), kListMaxHeight));
    return scroll;
  }
  auto* state = new QWidget(this);
  state->setFixedWidth(kWidth);
  auto* layout = new QVBoxLayout(state);
  layout->setSpacing(8);
  // Loading is tested before failure, so if the centre reports both, the spinner is shown and not
  // the error.
  if (center_->loading()) {
    bodyState_ = QStringLiteral("loading");
    layout->setContentsMargins(0, 40, 0, 40);
    layout->addWidget(new Spinner(theme_, state), 0, Qt::AlignHCenter);
  } else if (center_->loadFailed()) {
    bodyState_ = QStringLiteral("failed");
    layout->setContentsMargins(0, 32, 0, 32);
    layout->addWidget(new panes::PaneText(localized("desktop.msg.loadFailed"), 13, QFont::Normal, kSecondaryInk, false,
                                          theme_, state),
                      0, Qt::AlignHCenter);
    retry_ = textButton(
        localized("desktop.account.retry"), 13, QFont::Medium, kLink, [this] { refreshOf(center_); }, theme_, state);
    retry_->setObjectName(QStringLiteral("messagesRetry"));
    layout->addWidget(retry_, 0, Qt::AlignHCenter);
  } else {
    bodyState_ = QStringLiteral("empty");
    layout->setContentsMargins(0, 40, 0, 40);
    layout->addWidget(new SymbolMark(QStringLiteral("bell.slash"), 30, kMuted, theme_, state), 0, Qt::AlignHCenter);
    layout->addWidget(
        new panes::PaneText(localized("desktop.msg.empty"), 13, QFont::DemiBold, kSecondaryInk, false, theme_, state),
        0, Qt::AlignHCenter);
    auto* hint = plainLabel(localized("desktop.msg.emptyHint"), 12, QFont::Normal, kMuted, true, theme_, state);
    hint->setAlignment(Qt::AlignHCenter);
    hint->setFixedWidth(240);
    layout->addWidget(hint, 0, Qt::AlignHCenter);
  }
  return state;
}

// The timer's context is the centre and not the popover, which is being closed and would take the
// pending call with it. The lambda keeps its own copy of the message for the same reason.
void NotificationPopover::openMessage(const KVMessage& message) {
  // Marked read once this click is handled, after the shell has been told where to go.
  if (center_) QTimer::singleShot(0, center_.data(), [center = center_, message] { markReadOf(center, message); });
  shell_.setShowNotifications(false);
  // Deletion on close is deferred to the event loop, so the members and `message` can still be
  // used below. The hide event, and with it the close callback, comes before the navigation.
  close();
  const message_renderer::DeepLink link = message_renderer::deepLink(message);
  switch (link.kind) {
    case message_renderer::DeepLink::Kind::feedbackThread:
      // The target is stored before the settings are shown, so it is already in place when they
      // appear.
      shell_.setPendingFeedbackThreadID(link.feedbackID);
      shell_.setSettingsTab(KVSettingsTab::feedback);
      shell_.setShowSettings(true);
      break;
    case message_renderer::DeepLink::Kind::openLink: openHttps(link.url, services_.openUrl); break;
    case message_renderer::DeepLink::Kind::devices: {
      const std::optional<KVAccountProfile> profile = services_.profile ? services_.profile() : std::nullopt;
      // Without a signed-in account nothing opens, but the popover has still closed and the
      // message is still marked read.
      if (!profile || profile->isAnonymous()) break;
      shell_.setPendingDevicesFocus(true);
      shell_.setSettingsTab(KVSettingsTab::account);
      shell_.setShowSettings(true);
      break;
    }
    case message_renderer::DeepLink::Kind::none: break;
  }
}

// Refreshes on every showing; until the result arrives, the user sees the body built in the
// constructor or by the last change.
void NotificationPopover::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  refreshOf(center_);
}

// A popup is also hidden by a click outside it, without passing through openMessage, so the
// callback is run from here.
void NotificationPopover::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (auto onClose = std::exchange(onClose_, nullptr)) onClose();
}

void NotificationPopover::paintEvent(QPaintEvent*) {
  const ui::ColorScheme scheme = themeOf(theme_).scheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Insets by the same kMargin as the column's contents margins, so the card lies exactly behind
  // the header and body.
  const QRectF card = QRectF(rect()).adjusted(kMargin, kMargin, -kMargin, -kMargin);
  // Painted before the fill, which then covers the part of the shadow under the card.
  ui::paintTokenShadow(p, card, 16, ui::overlayShadow(), scheme);
  QPainterPath shape;
  shape.addRoundedRect(card, 16, 16);
  p.fillPath(shape, colour(theme_, kSurface));
  p.setPen(QPen(colour(theme_, kHairline), 1));
  p.drawPath(shape);
}

QWidget* presentNotificationPopover(QWidget* anchor, KVMessageCenter& center, AppShellState& shell,
                                    NotificationPopoverServices services, std::function<void()> onClose,
                                    ui::ThemeWatcher* theme) {
  // There is no parent and the popover deletes itself on close, so the caller must not delete the
  // returned widget or rely on it after closing.
  auto* popover = new NotificationPopover(center, shell, std::move(services), std::move(onClose), theme);
  // The position below uses the popover's width, so the size has to be settled first. Taking off
  // the transparent margin, the card's right edge is meant to fall 4 left of the anchor's and its
  // top 6 below it.
  popover->adjustSize();
  // Under the bell, its right edge near the bell's, kept on the bell's screen.
  showPopupUnder(popover, anchor,
                 anchor->mapToGlobal(QPoint(anchor->width(), anchor->height())) -
                     QPoint(popover->width() - NotificationPopover::kMargin + 4, NotificationPopover::kMargin - 6));
  return popover;
}

}  // namespace kelvane

// The meta-object code in this object file: the application library and this one use each other.
#include "moc_notification_popover.cpp"
