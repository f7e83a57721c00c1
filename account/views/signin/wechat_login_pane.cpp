/*
 * Draws the WeChat QR sign-in pane and keeps it in step with the session. State and address
 * changes both lead to `follow()`, which copies them, loads the picture of a new address, and sets
 * the animations and the refresh button. A picture arrives asynchronously, is dropped if a newer
 * load has begun, and otherwise leads back to `follow()`. What is painted is derived from the
 * stored state, address and picture, so these must be up to date before a repaint. The session is
 * held by reference and has to outlive the pane.
 */
#include "wechat_login_pane.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "account_avatar.h"
#include "buttons.h"
#include "hover.h"
#include "l10n.h"
#include "logo.h"
#include "shadow.h"
#include "spring.h"
#include "symbols.h"
#include "text.h"
#include "tokens.h"
#include "views_paint.h"

namespace kelvane {

namespace {

using account_views::pair;
using account_views::roundedPath;
using account_views::withAlpha;

QString localized(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

const QColor kMuted("#7C8AA0");

// The overlay's spring: response 0.5 s, damping fraction 0.6.
constexpr double kOverlayResponse = 0.5, kOverlayDamping = 0.6;

// Finds when the spring comes to rest, stepping through 5 seconds by 1 ms. It keeps the last
// moment that is more than 0.001 off target, not the first one within it, because a spring damped
// at 0.6 crosses its target and swings out again.
double overlaySettleSeconds() {
  double last = 0.0;
  for (double t = 0.0; t < 5.0; t += 0.001)
    if (std::abs(ui::springPosition(kOverlayResponse, kOverlayDamping, t) - 1.0) > 0.001) last = t;
  return last + 0.001;
}

// Easing curve that plays the spring over its settling time. The spring ends a trace away from 1,
// so the gap is spread linearly: if it ended at 0.9996, halfway through would add 0.0002 and the
// end the full 0.0004. This avoids a jump on the last frame. Values may pass 1 on the way.
double overlayProgress(qreal progress) {
  // Computed once, since the search takes thousands of steps and the curve is evaluated on each
  // frame.
  static const double total = overlaySettleSeconds();
  if (progress >= 1.0) return 1.0;
  const double end = ui::springPosition(kOverlayResponse, kOverlayDamping, total);
  return ui::springPosition(kOverlayResponse, kOverlayDamping, progress * total) + (1.0 - end) * progress;
}

// The card's two shadows: a blue glow and a grey drop in the light scheme; in the dark scheme the
// glow is gone and the drop is black at 0.5.
const ui::KVShadowList& cardShadows(ui::ColorScheme scheme) {
  // The lists are static because they are handed out by reference and used on each paint.
  static const ui::KVShadowList light = ui::resolveShadows({
      {ui::KVColorValue::hexOpacity("#2E6FE0", 0.28), 20, 0, 12},
      {ui::KVColorValue::hexOpacity("#1B2532", 0.1), 8, 0, 3},
  });
  static const ui::KVShadowList dark = {{QColor::fromRgbF(0, 0, 0, 0.5f), 8, 0, 3}};
  return scheme == ui::ColorScheme::dark ? dark : light;
}

const ui::KVShadowList& badgeShadow() {
  static const ui::KVShadowList list = {{QColor::fromRgbF(0, 0, 0, 0.1f), 3, 0, 1}};
  return list;
}

// The refresh capsule: the circling arrow and its title, white on the brand gradient.
class RefreshButton : public QAbstractButton {
 public:
  explicit RefreshButton(QWidget* parent) : QAbstractButton(parent) {
    // The text is set first, because the width below is measured from it.
    setText(localized("desktop.cnlogin.tapRefresh"));
    setAccessibleName(text());
    // Padding 16, arrow 11, gap 4, title, padding 16. A title 50.2 wide is rounded up to 51 and
    // gives 98; rounding down could cut its last letter.
    setFixedSize(16 + 11 + 4 + qCeil(ui::textWidth(text(), font())) + 16, 32);
    ui::hoverable(this, ui::KVHoverKind::clickable, 9999, false);
  }
  // Hides `QWidget::font()`, so measuring and painting in this class use the same fixed font
  // whatever font the widget inherits.
  static QFont font() { return ui::uiFont(13, QFont::DemiBold); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient = ui::brandGradient();
    // In this mode the gradient's points are fractions of the filled shape, so it spans the
    // capsule at whatever width the title gives.
    gradient.setCoordinateMode(QGradient::ObjectBoundingMode);
    p.fillPath(roundedPath(QRectF(rect()), height() / 2.0), gradient);
    ui::paintSymbol(p, QStringLiteral("arrow.clockwise"), QRectF(16, (height() - 11) / 2.0, 11, 11), Qt::white);
    p.setPen(Qt::white);
    p.setFont(font());
    p.drawText(QRectF(16 + 11 + 4, 0, width() - 16 - 11 - 4, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
  }
};

}  // namespace

// A null `theme` falls back to the shared watcher. The signals are connected before the closing
// call to `follow()`, which picks up an attempt already under way when the pane is made.
WechatLoginPane::WechatLoginPane(KVAccountSessionModel& session, ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent),
      session_(session),
      theme_(theme ? theme : &ui::ThemeWatcher::shared()),
      state_(session.wechatState()) {
  setObjectName(QStringLiteral("wechatLoginPane"));
  refresh_ = new RefreshButton(this);
  // The badge's mark is drawn from this hidden widget, under the overlays.
  logo_ = new ui::LogoMark(40, this);
  logo_->resize(logo_->sizeHint());
  logo_->hide();
  connect(refresh_, &QAbstractButton::clicked, this, [this] { session_.startWechatLogin(); });
  // One turn takes 900 ms and repeats until `follow()` stops it; each step stores the angle and
  // repaints.
  spinner_.setStartValue(0.0);
  spinner_.setEndValue(360.0);
  spinner_.setDuration(900);
  spinner_.setLoopCount(-1);
  connect(&spinner_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    spin_ = value.toDouble();
    update();
  });
  successIn_.setStartValue(0.0);
  successIn_.setEndValue(1.0);
  // The duration is the same settling time that `overlayProgress` stretches its progress over, so
  // the spring moves at its true speed. Changing one without the other would speed it up or slow
  // it down.
  successIn_.setDuration(qRound(overlaySettleSeconds() * 1000));
  QEasingCurve curve;
  // `setCustomType` takes a plain function pointer, so the curve cannot capture anything and finds
  // its duration by itself.
  curve.setCustomType(overlayProgress);
  successIn_.setEasingCurve(curve);
  connect(&successIn_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    success_ = value.toDouble();
    update();
  });
  connect(&session_, &KVAccountSessionModel::wechatStateChanged, this, &WechatLoginPane::follow);
  connect(&session_, &KVAccountSessionModel::wechatQrURLChanged, this, &WechatLoginPane::follow);
  connect(theme_, &ui::ThemeWatcher::changed, this, qOverload<>(&QWidget::update));
  follow();
}

// Brings the pane in line with the session. It may run repeatedly without harm: the fetch and the
// success animation are started by a change, not by the call. The state, address and picture are
// updated before `codeLook()` is asked, as it reads all three.
void WechatLoginPane::follow() {
  const State previous = state_;
  state_ = session_.wechatState();
  // `loadCode` calls back into this method when it ends. Without this comparison that call would
  // fetch the same address again, in an endless round.
  if (session_.wechatQrURL() != shownUrl_) {
    shownUrl_ = session_.wechatQrURL();
    fetchCode();
  }
  // Acts on entering success alone, so a later call, such as one for a picture that arrives late,
  // does not restart the tick. With reduced motion the tick stands at full size at once.
  if (state_ == State::success && previous != State::success) {
    success_ = 0;
    successIn_.stop();
    if (theme_->reduceMotion())
      success_ = 1;
    else
      successIn_.start();
  }
  refresh_->setVisible(state_ == State::expired);
  // The spinner runs just while the placeholder shows; left running, it would repaint the pane for
  // nothing.
  const bool spinning = codeLook() == CodeLook::placeholder;
  if (spinning && spinner_.state() != QAbstractAnimation::Running) spinner_.start();
  if (!spinning) spinner_.stop();
  // Called directly to place the refresh button again; the null event tells it that no real resize
  // took place.
  resizeEvent(nullptr);
  update();
}

void WechatLoginPane::fetchCode() {
  // The new number makes any load still under way out of date. With load 1 pending, a new address
  // raises the counter to 2, and load 1 finds the mismatch and drops its picture. This happens for
  // a cleared address as well.
  const quint64 load = ++loads_;
  // The old picture goes at once, so a code from the previous address is not shown while the new
  // one loads.
  picture_ = QImage();
  pictureFailed_ = false;
  if (shownUrl_) loadCode(QPointer<WechatLoginPane>(this), load, *shownUrl_);
}

// The arguments are taken by value because the coroutine outlives the call that starts it. The
// pane is passed as a guarded pointer, which turns null if the pane is deleted during the wait.
QCoro::Task<> WechatLoginPane::loadCode(QPointer<WechatLoginPane> self, quint64 which, QUrl url) {
  QImage picture = co_await fetchCappedPicture(std::move(url), kMaxCodeBytes);
  // Must come before any other use of `self`: after the wait the pane may be gone or may have
  // moved on to another address.
  if (!self || self->loads_ != which) co_return;
  // Keeps the proportions, so a picture 200 by 100 becomes `kCode` wide and half as high instead
  // of being stretched.
  if (!picture.isNull()) self->picture_ = picture.scaled(kCode, kCode, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  self->pictureFailed_ = picture.isNull();
  // The pane is updated before the signal goes out, so a listener to `codeSettled` already sees
  // the final look. The signal follows good and bad pictures alike, but not a dropped load.
  self->follow();
  emit self->codeSettled();
}

// The order of the checks decides. The unavailable notice wins over all else, and loading shows
// the placeholder even if a picture is still held. Scanned, expired and success keep the picture,
// which their overlay then covers. With an address but no picture, a failed load gives the white
// square and a pending one the placeholder.
WechatLoginPane::CodeLook WechatLoginPane::codeLook() const {
  if (state_ == State::unavailable) return CodeLook::unavailable;
  if (state_ == State::loading || !shownUrl_) return CodeLook::placeholder;
  if (!picture_.isNull()) return CodeLook::picture;
  return pictureFailed_ ? CodeLook::whiteSquare : CodeLook::placeholder;
}

// One line while loading or pending, two otherwise. For the one-line case `paintCaption` draws its
// own row with a symbol between the parts, so a change of wording there has to be made in both
// places.
QStringList WechatLoginPane::captionLines() const {
  switch (state_) {
    case State::loading:
    case State::pending:
      return {localized("desktop.cnlogin.open") + QLatin1Char(' ') + localized("desktop.cnlogin.wechatScanHint")};
    case State::scanned: return {localized("desktop.cnlogin.scannedMain"), localized("desktop.cnlogin.scannedSub")};
    case State::expired: return {localized("desktop.cnlogin.expiredMain"), localized("desktop.cnlogin.expiredSub")};
    case State::success: return {localized("desktop.cnlogin.successMain"), localized("desktop.cnlogin.successSub")};
    case State::unavailable:
      return {localized("desktop.cnlogin.unavailableMain"), localized("desktop.cnlogin.unavailableSub")};
  }
  return {};
}

// Reserves room for both lines even when one is shown, so the card does not shift as the state
// changes. The gap of 8 matches the one in `paintCaption`.
double WechatLoginPane::captionHeight() const {
  const QFontMetricsF main(ui::uiFont(14, QFont::Medium)), sub(ui::uiFont(13));
  return main.height() + 8 + sub.height();
}

QSize WechatLoginPane::sizeHint() const { return {kCard + 2 * 24, qCeil(kCard + 24 + captionHeight())}; }

// Centres the card, the gap of 24 and the caption as one block. With a block 300 high, a pane of
// 320 puts the card at 10; a pane of 280 would give -10, which is held at 0, so the caption is cut
// and not the card.
QRectF WechatLoginPane::cardRect() const {
  const double total = kCard + 24 + captionHeight();
  return QRectF((width() - kCard) / 2.0, std::max(0.0, (height() - total) / 2.0), kCard, kCard);
}

void WechatLoginPane::resizeEvent(QResizeEvent* event) {
  if (event) QWidget::resizeEvent(event);
  // The refresh button: under the expired notice's title, 4 further down.
  const QRectF card = cardRect();
  const QFontMetricsF title(ui::uiFont(14, QFont::Medium));
  // Repeats the column that `paintOverlay` lays out for the expired notice: symbol 36, gap 12,
  // title, gap 12 + 4, button. With a title 17 high that is 113, and the button of 32 starts 81
  // below the top. The two sums must be changed together, or the button drifts from the notice.
  const double column = 36 + 12 + title.height() + 12 + 4 + refresh_->height();
  const double top = card.center().y() - column / 2;
  refresh_->move(qRound(card.center().x() - refresh_->width() / 2.0), qRound(top + column - refresh_->height()));
}

// Draws what the code's square holds. The placeholder and the unavailable notice return early, so
// the logo badge is painted just over a picture or the white square.
void WechatLoginPane::paintCode(QPainter& p, const QRectF& code) {
  switch (codeLook()) {
    case CodeLook::placeholder:
      p.fillPath(roundedPath(code, 8), QColor("#EFF3F9"));
      ui::paintSpinner(p, QRectF(code.center() - QPointF(10, 10), QSizeF(20, 20)), kMuted, spin_);
      return;
    case CodeLook::unavailable: {
      const QFont font = ui::uiFont(13);
      const double lineHeight = QFontMetricsF(font).height();
      const double top = code.center().y() - (32 + 8 + lineHeight) / 2;
      ui::paintSymbol(p, QStringLiteral("qrcode"), QRectF(code.center().x() - 16, top, 32, 32), kMuted);
      p.setPen(kMuted);
      p.setFont(font);
      p.drawText(QRectF(code.left(), top + 40, code.width(), lineHeight), Qt::AlignCenter,
                 localized("desktop.cnlogin.wechatUnavailable"));
      return;
    }
    case CodeLook::picture: {
      // Fits the picture again at paint time and centres it, so one that is not square leaves even
      // margins instead of sitting in a corner.
      const QSizeF fitted = QSizeF(picture_.size()).scaled(code.size(), Qt::KeepAspectRatio);
      p.drawImage(QRectF(code.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted), picture_);
      break;
    }
    case CodeLook::whiteSquare: p.fillRect(code, Qt::white); break;
  }
  // The logo badge: the mark at 40 on a white square rounded by 8 (5 around it), on a white
  // square rounded by 11 (3.5 around that), with a faint shadow.
  const QRectF outer(code.center() - QPointF(28.5, 28.5), QSizeF(57, 57));
  ui::paintTokenShadow(p, outer, 11, badgeShadow(), ui::ColorScheme::light);
  p.fillPath(roundedPath(outer, 11), Qt::white);
  // Taking 3.5 off each side of 57 leaves 50, which puts 5 around the mark of 40.
  p.fillPath(roundedPath(outer.adjusted(3.5, 3.5, -3.5, -3.5), 8), Qt::white);
  p.save();
  p.translate(code.center() - QPointF(logo_->width() / 2.0, logo_->height() / 2.0));
  // Drawing the children without the window background lets the white square show behind the mark.
  // The widget is hidden, but `render` paints it all the same.
  logo_->render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
  p.restore();
}

void WechatLoginPane::paintOverlay(QPainter& p, const QRectF& card) {
  if (state_ != State::scanned && state_ != State::expired && state_ != State::success) return;
  p.save();
  // The fills below are plain rectangles, so the clip keeps them within the card's rounded
  // corners.
  p.setClipPath(roundedPath(card, 16));
  const QFont titleFont = ui::uiFont(14, state_ == State::success ? QFont::DemiBold : QFont::Medium);
  const double titleHeight = QFontMetricsF(titleFont).height();
  QString title;
  QString symbol;
  double symbolSize = 0;
  QColor symbolColour, titleColour("#1B2532");
  switch (state_) {
    case State::scanned:
      p.fillRect(card, QColor::fromRgbF(1, 1, 1, 0.9f));
      symbol = QStringLiteral("checkmark.circle");
      symbolSize = 38;
      symbolColour = QColor("#1FAE76");
      title = localized("desktop.cnlogin.scannedConfirm");
      break;
    case State::expired:
      // A little denser than the scanned veil: a black pixel comes out near 237 here, against
      // about 230 under 0.9.
      p.fillRect(card, QColor::fromRgbF(1, 1, 1, 0.93f));
      symbol = QStringLiteral("clock");
      symbolSize = 36;
      symbolColour = kMuted;
      title = localized("desktop.cnlogin.qrExpired");
      break;
    // The check at the top lets three states through, so what remains here is success.
    default: {
      QLinearGradient gradient = ui::brandGradient();
      gradient.setCoordinateMode(QGradient::ObjectBoundingMode);
      p.fillRect(card, gradient);
      symbol = QStringLiteral("checkmark");
      symbolSize = 50;
      symbolColour = Qt::white;
      titleColour = Qt::white;
      title = localized("desktop.cnlogin.loginSuccess");
      break;
    }
  }
  // The expired notice leaves room for the refresh button, which is a child widget placed by
  // `resizeEvent` and not painted here. The other states centre the symbol and title alone.
  const double below = state_ == State::expired ? 12 + 4 + refresh_->height() : 0;
  const double column = symbolSize + 12 + titleHeight + below;
  const double top = card.center().y() - column / 2;
  const QRectF symbolRect(card.center().x() - symbolSize / 2, top, symbolSize, symbolSize);
  p.save();
  if (state_ == State::success) {
    // The mark comes in from 0.4 of its size, fading in.
    const double scale = 0.4 + 0.6 * success_;
    // The spring can pass 1, which suits the scale but not an opacity, so the latter is clamped.
    // At 0.5 the mark is at 0.7 of its size and half opaque; at 1.05 it is at 1.03 and fully
    // opaque.
    p.setOpacity(std::clamp(success_, 0.0, 1.0));
    // Moves the origin to the mark's centre and back around the scaling; otherwise the mark would
    // slide in from the pane's corner as it grows.
    p.translate(symbolRect.center());
    p.scale(scale, scale);
    p.translate(-symbolRect.center());
  }
  ui::paintSymbol(p, symbol, symbolRect, symbolColour);
  // Ends the mark's scale and opacity before the title is drawn, while the card's clip from the
  // outer save stays in force.
  p.restore();
  p.setPen(titleColour);
  p.setFont(titleFont);
  p.drawText(QRectF(card.left() + 8, top + symbolSize + 12, card.width() - 16, titleHeight), Qt::AlignCenter, title);
  p.restore();
}

void WechatLoginPane::paintCaption(QPainter& p, double top) {
  const ui::ColorScheme scheme = theme_->scheme();
  const QFont mainFont = ui::uiFont(14, QFont::Medium), subFont = ui::uiFont(13);
  const QColor mainColour = pair(scheme, "#1B2532", "#EAF0F7");
  const double mainHeight = QFontMetricsF(mainFont).height();
  p.setFont(mainFont);
  p.setPen(mainColour);
  if (state_ == State::loading || state_ == State::pending) {
    // "Open", the chat mark, the scan hint: one row, 4 apart.
    const QString open = localized("desktop.cnlogin.open"), hint = localized("desktop.cnlogin.wechatScanHint");
    // The row is measured first so that it can be centred as a whole: parts of 30 and 60 give 30 +
    // 4 + 17 + 4 + 60 = 115, starting 57.5 left of the middle.
    const double openWidth = ui::textWidth(open, mainFont), hintWidth = ui::textWidth(hint, mainFont);
    const double total = openWidth + 4 + 17 + 4 + hintWidth;
    double x = width() / 2.0 - total / 2;
    // The extra 1 of width leaves room for fractions in the measured text.
    p.drawText(QRectF(x, top, openWidth + 1, mainHeight), Qt::AlignVCenter | Qt::AlignLeft, open);
    x += openWidth + 4;
    ui::paintSymbol(p, QStringLiteral("bubble.left.and.bubble.right"), QRectF(x, top + (mainHeight - 17) / 2, 17, 17),
                    QColor("#1FAE76"));
    x += 17 + 4;
    p.drawText(QRectF(x, top, hintWidth + 1, mainHeight), Qt::AlignVCenter | Qt::AlignLeft, hint);
    return;
  }
  const QStringList lines = captionLines();
  // `value()` returns an empty string for a missing entry, so a shorter list draws nothing instead
  // of reading past its end.
  p.drawText(QRectF(0, top, width(), mainHeight), Qt::AlignCenter, lines.value(0));
  p.setFont(subFont);
  p.setPen(pair(scheme, "#7C8AA0", "#7E8BA0"));
  p.drawText(QRectF(0, top + mainHeight + 8, width(), QFontMetricsF(subFont).height()), Qt::AlignCenter,
             lines.value(1));
}

// Paints from back to front: shadow, white card, code with its badge, overlay, caption. The
// overlay has to follow the code, since its veil or gradient covers it. `cardRect()` is worked out
// afresh here and in `resizeEvent`, which keeps the painted card and the button aligned.
void WechatLoginPane::paintEvent(QPaintEvent*) {
  const ui::ColorScheme scheme = theme_->scheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF card = cardRect();
  ui::paintTokenShadow(p, card, 16, cardShadows(scheme), ui::ColorScheme::light);
  p.fillPath(roundedPath(card, 16), Qt::white);
  paintCode(p, QRectF(card.center() - QPointF(kCode / 2.0, kCode / 2.0), QSizeF(kCode, kCode)));
  paintOverlay(p, card);
  paintCaption(p, card.bottom() + 24);
}

}  // namespace kelvane
