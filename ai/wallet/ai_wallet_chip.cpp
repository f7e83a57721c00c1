/*
 * Draws a capsule button for a wallet's available points and keeps it in step with the image view
 * model and its wallet store. Balance signals feed a comparison with the last known values, which
 * starts a number roll, a floating difference or the ring around the icon. Clicks and popup
 * closings only change the model's open flag, and the popup is made or closed when the model
 * reports a change. Delayed work runs on the scheduler, its ids are kept for cancelling, and its
 * callbacks check that the chip still exists. The host creates and deletes the chip as the wallet
 * becomes available or not.
 */
#include "ai_wallet_chip.h"

#include <QEasingCurve>
#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>

#include <algorithm>
#include <cmath>

#include "ai_kit_paint.h"
#include "ai_screen_helpers.h"
#include "ai_turn_display.h"
#include "ai_wallet_panel.h"
#include "ai_wallet_rules.h"
#include "hover.h"
#include "l10n.h"
#include "text.h"
#include "theme.h"

namespace kelvane {

using aikit::hexAt;
using aikit::hexIn;
using ui::ColorScheme;

namespace {

constexpr double kHeight = 34;
constexpr double kIcon = 18;
// The cap includes 8 of padding on each side, so at most 104 is left for the text, and a longer
// tag is elided when painted.
constexpr double kTagMaxWidth = 120;

QEasingCurve bezier(double x1, double y1, double x2, double y2) {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
  return curve;
}

// A four-pointed sparkle in `r`.
QPainterPath sparkle(const QRectF& r) {
  // Only the width of `r` is used, so `r` should be square. The control points sit 0.28 of the
  // half width from the centre, which pulls the four sides inward: a 9 wide square gives h = 4.5
  // and w = 1.26.
  const QPointF c = r.center();
  const double h = r.width() / 2;
  const double w = h * 0.28;
  QPainterPath path;
  path.moveTo(c.x(), c.y() - h);
  path.quadTo(c.x() + w, c.y() - w, c.x() + h, c.y());
  path.quadTo(c.x() + w, c.y() + w, c.x(), c.y() + h);
  path.quadTo(c.x() - w, c.y() + w, c.x() - h, c.y());
  path.quadTo(c.x() - w, c.y() - w, c.x(), c.y() - h);
  return path;
}

}  // namespace

bool showsWallet(const AIImageViewModel& model, bool signedIn) {
  const auto& config = model.gate().config();
  return config && config->enabled && signedIn;
}

// The animation value is the elapsed time in milliseconds, running linearly from 0 to 1200, and
// paintEvent derives position and opacity from it. The view does not remove itself at the end: the
// chip deletes it after kFloatLife, 100 ms after the last frame has faded out.
AIChipFloatView::AIChipFloatView(QString text, bool minus, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), minus_(minus) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_TranslucentBackground);
  motion_.setStartValue(0.0);
  motion_.setEndValue(1200.0);
  motion_.setDuration(1200);
  connect(&motion_, &QVariantAnimation::valueChanged, this, [this] { update(); });
  motion_.start();
  resize(sizeHint());
}

// The extra 28 of height is the room for the motion, 22 above the resting text and 6 below it. The
// text is clipped if this and the offsets in paintEvent stop matching.
QSize AIChipFloatView::sizeHint() const {
  const QFontMetricsF metrics(ui::uiFont(12, QFont::DemiBold, true));
  return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text_))) + 2,
          static_cast<int>(std::ceil(metrics.height())) + 28};
}

void AIChipFloatView::paintEvent(QPaintEvent*) {
  const double t = motion_.currentValue().toDouble();
  // Shown: 0.24 s from 6 below to its place, fading in; gone: after it, 0.96 s up 22, fading out.
  const QEasingCurve ease = aiEaseCurve();
  double offset = 6;
  double opacity = 0;
  if (t < 240) {
    const double k = ease.valueForProgress(t / 240);
    offset = 6 * (1 - k);
    opacity = k;
  } else {
    // Both branches meet at t = 240 with offset 0 and full opacity, so there is no jump. At t =
    // 720 the progress is (720 - 240) / 960 = 0.5, and at 1200 the text is 22 up and fully
    // transparent.
    const double k = ease.valueForProgress(std::min(1.0, (t - 240) / 960));
    offset = -22 * k;
    opacity = 1 - k;
  }
  const ColorScheme s = ui::currentScheme();
  QPainter p(this);
  p.setOpacity(opacity);
  p.setFont(ui::uiFont(12, QFont::DemiBold, true));
  p.setPen(minus_ ? hexIn(s, "#2767D6", "#44B4DC") : hexIn(s, "#1FAE76", "#34D6A0"));
  const double textHeight = height() - 28;
  p.drawText(QRectF(0, 22 + offset, width(), textHeight), Qt::AlignRight | Qt::AlignVCenter, text_);
}

// The scheduler is held by reference and must outlive the chip. The motion setting is held as a
// function and asked again at each decision, so it is not fixed at construction.
AIWalletChip::AIWalletChip(AIImageViewModel& model, Inputs inputs, QWidget* parent)
    : QAbstractButton(parent),
      model_(&model),
      scheduler_(inputs.scheduler ? *inputs.scheduler : Scheduler::system()),
      reduceMotion_(inputs.reduceMotion ? std::move(inputs.reduceMotion) : std::function<bool()>([] {
        return ui::ThemeWatcher::shared().reduceMotion();
      })) {
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setToolTip(l10n::localizedString(QStringLiteral("desktop.aiimage.wallet.chipHelp")));
  setCursor(Qt::PointingHandCursor);
  ui::hoverable(this, ui::KVHoverKind::clickable, 9999, false, [this](bool inside) {
    hovering_ = inside;
    update();
  });

  // The ring loops until stopped. It is only set up here; updatePulse starts it.
  ring_.setStartValue(0.0);
  ring_.setEndValue(1.0);
  ring_.setDuration(1400);
  ring_.setLoopCount(-1);
  ring_.setEasingCurve(QEasingCurve::InOutQuad);
  connect(&ring_, &QVariantAnimation::valueChanged, this, [this] { update(); });
  roll_.setDuration(600);
  roll_.setEasingCurve(bezier(0.33, 1, 0.68, 1));
  // The roll moves only the painted number. amountText() already gives the final amount while this
  // runs.
  connect(&roll_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    shownAmount_ = value.toDouble();
    update();
  });

  AIWalletStore& wallet = model.wallet();
  // The starting values are taken before the signals are connected, so a later signal is compared
  // with what the chip already shows.
  shownAmount_ = static_cast<double>(available());
  lastAmount_ = available();
  lastFrozen_ = frozen();
  connect(&wallet, &AIWalletStore::balanceChanged, this, [this] { balanceChanged(); });
  connect(&wallet, &AIWalletStore::chipMarkChanged, this, [this] {
    if (model_) chipMarkChanged(model_->wallet().chipMark());
  });
  connect(&model, &AIImageViewModel::changed, this, [this] {
    syncPanel();
    syncTexts();
    update();
  });
  // A click flips the flag and leaves the panel alone. syncPanel acts on the flag, so opening
  // works the same way whoever sets it.
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (!model_) return;
    model_->publish([](AIImageViewModel::Published& state) { state.walletPanelOpen = !state.walletPanelOpen; });
  });
  syncTexts();
}

// The floats are children of the window and the panel has no parent, so neither goes away with the
// chip by itself. The QPointers are null for those that the window has already destroyed.
AIWalletChip::~AIWalletChip() {
  for (const Scheduler::TaskId id : timers_) scheduler_.cancel(id);
  for (const auto& view : floats_)
    if (view) delete view.data();
  if (panel_) delete panel_.data();
}

bool AIWalletChip::motionOff() const { return reduceMotion_(); }

// Returns 0 both for a zero balance and for no balance. Callers that must tell these apart, such
// as availableChanged, look at the balance itself.
qint64 AIWalletChip::available() const {
  if (!model_) return 0;
  const auto& balance = model_->wallet().balance();
  return balance ? balance->available : 0;
}

qint64 AIWalletChip::frozen() const {
  if (!model_) return 0;
  const auto& balance = model_->wallet().balance();
  return balance ? balance->frozen : 0;
}

QString AIWalletChip::amountText() const { return formatPoints(available()); }

// Frozen points take precedence over a settled charge. If they are released while settled_ is
// still set, the settled tag shows for the rest of its time.
QString AIWalletChip::tagText() const {
  if (frozen() > 0)
    return l10n::localizedString(QStringLiteral("desktop.aiimage.wallet.frozenTag"), {formatPoints(frozen())});
  if (settled_)
    return l10n::localizedString(QStringLiteral("desktop.aiimage.wallet.settledTag"), {formatPoints(*settled_)});
  return {};
}

std::vector<AIChipFloatView*> AIWalletChip::floats() const {
  std::vector<AIChipFloatView*> shown;
  for (const auto& view : floats_)
    if (view) shown.push_back(view.data());
  return shown;
}

// Each value is compared with its last one, so a signal that changes only the frozen points starts
// no roll. The geometry is updated as well because the width depends on the amount and the tag.
void AIWalletChip::balanceChanged() {
  if (available() != lastAmount_) {
    lastAmount_ = available();
    availableChanged(lastAmount_);
  }
  if (frozen() != lastFrozen_) {
    lastFrozen_ = frozen();
    updatePulse();
  }
  syncTexts();
  updateGeometry();
  update();
}

void AIWalletChip::updatePulse() {
  const bool on = model_ && model_->wallet().balance() && frozen() > 0 && !motionOff();
  if (on) {
    // A running ring is left alone, so frozen points going from 20 to 40 do not disturb its phase.
    if (ring_.state() != QAbstractAnimation::Running) ring_.start();
  } else {
    ring_.stop();
  }
  update();
}

// lastAvailable_ is empty until a balance is known, so the first one rolls in without a float.
// With no balance before, 500 rolls from 0 to 500 silently; a following 480 then floats a
// difference of -20.
void AIWalletChip::availableChanged(qint64 amount) {
  if (lastAvailable_ && amount != *lastAvailable_ && !motionOff()) {
    // The difference of two 64-bit amounts, saturated.
    qint64 difference = 0;
    // On overflow the builtin stores a wrapped result whose sign is wrong, so the direction comes
    // from comparing the amounts. The largest value minus -1, for example, becomes the largest
    // value.
    if (__builtin_sub_overflow(amount, *lastAvailable_, &difference))
      difference = amount > *lastAvailable_ ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    addFloat(signedPoints(difference), difference < 0);
  }
  // Without a balance the 0 passed in is not a real amount. Keeping none stops the next balance
  // from being reported as a gain from 0.
  lastAvailable_ = model_ && model_->wallet().balance() ? std::optional<qint64>(amount) : std::nullopt;
  if (motionOff()) {
    roll_.stop();
    shownAmount_ = static_cast<double>(amount);
  } else {
    // The roll starts from the number on screen so that a change in mid-roll does not jump: a roll
    // from 100 to 200 caught at 150 by a new amount of 120 goes from 150 to 120.
    roll_.stop();
    roll_.setStartValue(shownAmount_);
    roll_.setEndValue(static_cast<double>(amount));
    roll_.start();
  }
}

void AIWalletChip::addFloat(const QString& text, bool minus) {
  // The float belongs to the window because a child of the chip would be clipped to the chip's
  // bounds. Its right edge lies 10 inside the chip's, and its top is 22 above the corner point, so
  // the resting text starts 4 below the chip's top.
  QWidget* host = window();
  auto* view = new AIChipFloatView(text, minus, host);
  const QPoint corner = mapTo(host, QPoint(width() - 10, 4));
  view->move(corner.x() - view->width(), corner.y() - 22);
  view->show();
  view->raise();
  floats_.emplace_back(view);
  const QPointer<AIWalletChip> self(this);
  const QPointer<AIChipFloatView> dropped(view);
  // The task id is known only after schedule returns, yet the callback needs it to remove itself
  // from timers_. The shared pointer lets it read the id assigned later.
  auto timer = std::make_shared<Scheduler::TaskId>(0);
  *timer = scheduler_.schedule(kFloatLife, [self, dropped, timer] {
    if (!self) return;
    std::erase(self->timers_, *timer);
    // Floats that the window destroyed earlier are swept out along with this one.
    std::erase_if(self->floats_, [&](const QPointer<AIChipFloatView>& shown) { return !shown || shown == dropped; });
    if (dropped) delete dropped.data();
  });
  timers_.push_back(*timer);
}

void AIWalletChip::chipMarkChanged(AIWalletChipMark mark) {
  // Other marks are ignored, including the none mark that the timer below sets, so that reset
  // cannot start another round.
  if (mark.kind != AIWalletChipMark::Kind::settled) return;
  // The points are copied, so the tag lasts its full time without reading the store's mark again.
  settled_ = mark.points;
  syncTexts();
  updateGeometry();
  update();
  const QPointer<AIWalletChip> self(this);
  auto timer = std::make_shared<Scheduler::TaskId>(0);
  *timer = scheduler_.schedule(kSettledLife, [self, timer] {
    if (!self) return;
    std::erase(self->timers_, *timer);
    self->settled_.reset();
    self->syncTexts();
    self->updateGeometry();
    self->update();
    if (self->model_) self->model_->wallet().setChipMark(AIWalletChipMark::none());
  });
  timers_.push_back(*timer);
}

// Assistive technologies get the final amount, not the steps of the roll.
void AIWalletChip::syncTexts() {
  setAccessibleName(
      l10n::localizedString(QStringLiteral("desktop.aiimage.wallet.chipA11y"), {formatPoints(available())}));
  setAccessibleDescription(
      frozen() > 0 ? l10n::localizedString(QStringLiteral("desktop.aiimage.wallet.frozenTag"), {formatPoints(frozen())})
                   : QString());
}

// Runs on every model change, so it acts only when the flag and the panel disagree. panel_ is set
// and the panel sized before placePanel, which needs both. Closing does not clear panel_ here: the
// resulting Hide event does so in eventFilter.
void AIWalletChip::syncPanel() {
  if (!model_) return;
  const bool open = model_->published().walletPanelOpen;
  if (open && !panel_) {
    auto* made = new AIWalletPanel(*model_);
    made->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    made->setAttribute(Qt::WA_DeleteOnClose);
    made->installEventFilter(this);
    panel_ = made;
    made->adjustSize();
    placePanel();
    made->show();
  } else if (!open && panel_) {
    panel_->close();
  }
}

// With a screen area from 0 to 1079, a chip from 766 to 800 and a panel 400 high, the place below
// starts at 806 and would end at 1206. The place above starts at 766 - 6 - 400 = 360, which fits,
// so it is used. If neither fits, the clamp pushes the panel back onto the screen, even over the
// chip.
void AIWalletChip::placePanel() {
  if (!panel_) return;
  // Under the chip, centred on it; above it when the screen has no room below; on the screen.
  const int height = panel_->height();
  const QPoint below = mapToGlobal(QPoint(width() / 2, this->height() + 6));
  QPoint at(below.x() - panel_->width() / 2, below.y());
  if (const QScreen* screen = this->screen()) {
    const QRect area = screen->availableGeometry();
    const int above = mapToGlobal(QPoint(0, -6)).y() - height;
    if (at.y() + height > area.bottom() && above >= area.top()) at.setY(above);
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow. A panel larger than the screen then starts at the left or top edge.
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - panel_->width())));
    at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - height)));
  }
  panel_->move(at);
}

bool AIWalletChip::eventFilter(QObject* watched, QEvent* event) {
  // The panel grows as its ledger arrives: it stays on the screen.
  if (watched == panel_ && event->type() == QEvent::Resize) placePanel();
  if (watched == panel_ && event->type() == QEvent::Hide) {
    // A click elsewhere closed the popup, or the flag did: either way the flag ends false.
    panel_->removeEventFilter(this);
    panel_->deleteLater();
    panel_ = nullptr;
    if (model_ && model_->published().walletPanelOpen)
      model_->publish([](AIImageViewModel::Published& state) { state.walletPanelOpen = false; });
    update();
  }
  return QAbstractButton::eventFilter(watched, event);
}

// Takes the current values as the new baseline. updatePulse is needed here because points frozen
// before the chip was made are already in lastFrozen_, so balanceChanged would see no change and
// start no ring.
void AIWalletChip::showEvent(QShowEvent* event) {
  QAbstractButton::showEvent(event);
  lastAvailable_ = model_ && model_->wallet().balance() ? std::optional<qint64>(available()) : std::nullopt;
  shownAmount_ = static_cast<double>(available());
  lastAmount_ = available();
  lastFrozen_ = frozen();
  updatePulse();
}

void AIWalletChip::hideEvent(QHideEvent* event) {
  QAbstractButton::hideEvent(event);
  // The popup is a window of its own and would stay open after the chip is hidden, so the flag is
  // cleared to close it.
  if (model_ && model_->published().walletPanelOpen)
    model_->publish([](AIImageViewModel::Published& state) { state.walletPanelOpen = false; });
}

// Must add up the same widths as paintEvent. It measures the final amount, so the chip keeps its
// width during a roll. With a title of 40, an amount of 30 and a tag text of 50: 10 + 18 + 7 + 40
// + 7 + 30, then 7 + 66 for the tag and 12 at the end, gives 197.
QSize AIWalletChip::sizeHint() const {
  const QFontMetricsF title(ui::uiFont(13, QFont::Normal));
  const QFontMetricsF amount(ui::uiFont(13, QFont::DemiBold, true));
  double w = 10 + kIcon + 7 +
             title.horizontalAdvance(l10n::localizedString(QStringLiteral("desktop.aiimage.wallet.chip"))) + 7 +
             std::max(18.0, amount.horizontalAdvance(amountText()));
  const QString tag = tagText();
  if (!tag.isEmpty())
    w += 7 + std::min(kTagMaxWidth, QFontMetricsF(ui::uiFont(11, QFont::DemiBold)).horizontalAdvance(tag) + 16);
  w += 12;
  return {static_cast<int>(std::ceil(w)), static_cast<int>(kHeight)};
}

// Limits clicks to the visible capsule: the widget's corner at (0, 0) is about 24 from the centre
// of the rounded end, beyond its radius of 17.
bool AIWalletChip::hitButton(const QPoint& pos) const {
  QPainterPath capsule;
  capsule.addRoundedRect(QRectF(rect()), kHeight / 2, kHeight / 2);
  return capsule.contains(pos);
}

void AIWalletChip::paintEvent(QPaintEvent*) {
  const ColorScheme s = ui::currentScheme();
  const bool dark = s == ColorScheme::dark;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset keeps the 1 wide outline, which is centred on the edge, inside the
  // widget.
  const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const double radius = capsule.height() / 2;

  // Shadow while hovered or open: a soft blue glow under a tight dark one (one black layer in dark).
  if (hovering_ || (model_ && model_->published().walletPanelOpen)) {
    for (int layer = 3; layer >= 1; --layer) {
      QColor glow = dark ? QColor(0, 0, 0) : ui::cachedHexColor("#2767D6");
      glow.setAlphaF(static_cast<float>((dark ? 0.35 : 0.1) / (layer + 1)));
      p.setPen(Qt::NoPen);
      p.setBrush(glow);
      p.drawRoundedRect(capsule.adjusted(-layer, -layer + 2, layer, layer + 2), radius + layer, radius + layer);
    }
  }
  p.setPen(QPen(dark ? hexAt("#EAF0F7", 0.08) : QColor(255, 255, 255, static_cast<int>(0.85 * 255)), 1));
  p.setBrush(dark ? hexAt("#131A24", 0.82) : QColor(255, 255, 255, static_cast<int>(0.86 * 255)));
  p.drawRoundedRect(capsule, radius, radius);

  // Icon with the frozen ring behind it.
  const QRectF icon(10, (height() - kIcon) / 2, kIcon, kIcon);
  if (ringPulsing()) {
    const double t = ring_.currentValue().toDouble();
    QColor ring = ui::cachedHexColor("#3D86F5");
    ring.setAlphaF(static_cast<float>(0.45 * (1 - t)));
    const double widthNow = 5 * t;
    // Qt draws a pen of width 0 as a one-pixel line, so the start of each pulse is skipped. The
    // icon painted afterwards covers the inner half of the stroke: at t = 0.5 the pen is 2.5 wide
    // and 1.25 of it shows.
    if (widthNow > 0.01) {
      p.setPen(QPen(ring, widthNow, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(icon);
    }
  }
  QLinearGradient gradient(icon.topLeft(), icon.bottomRight());
  gradient.setColorAt(0, ui::cachedHexColor("#4E9BF8"));
  gradient.setColorAt(1, ui::cachedHexColor("#26C0D2"));
  p.setPen(Qt::NoPen);
  p.setBrush(gradient);
  p.drawEllipse(icon);
  p.setBrush(Qt::white);
  p.drawPath(sparkle(icon.adjusted(4.5, 4.5, -4.5, -4.5)));

  // Title and amount.
  double x = icon.right() + 7;
  const QFont titleFont = ui::uiFont(13, QFont::Normal);
  const QString title = l10n::localizedString(QStringLiteral("desktop.aiimage.wallet.chip"));
  p.setFont(titleFont);
  p.setPen(hexIn(s, "#5B6B82", "#A6B2C4"));
  const double titleWidth = QFontMetricsF(titleFont).horizontalAdvance(title);
  p.drawText(QRectF(x, 0, titleWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, title);
  x += titleWidth + 7;
  const QFont amountFont = ui::uiFont(13, QFont::DemiBold, true);
  const QString amount = formatPoints(static_cast<qint64>(std::llround(shownAmount_)));
  // The width comes from the final amount, as in sizeHint, so the tag does not shift while the
  // number rolls.
  const double amountWidth = std::max(18.0, QFontMetricsF(amountFont).horizontalAdvance(amountText()));
  p.setFont(amountFont);
  const bool low = model_ && isLowOnPoints(*model_);
  p.setPen(low ? hexIn(s, "#B54708", "#FDB022") : hexIn(s, "#1B2532", "#EAF0F7"));
  p.drawText(QRectF(x, 0, amountWidth, height()), Qt::AlignVCenter | Qt::AlignRight, amount);
  x += amountWidth;

  // The mark tag: frozen first, else settled.
  const QString tag = tagText();
  if (!tag.isEmpty()) {
    // Uses the same test as tagText, so the colours match the text chosen there.
    const bool frozenStyle = frozen() > 0;
    const QFont tagFont = ui::uiFont(11, QFont::DemiBold);
    const double tagWidth = std::min(kTagMaxWidth, QFontMetricsF(tagFont).horizontalAdvance(tag) + 16);
    const QRectF box(x + 7, (height() - 20) / 2.0, tagWidth, 20);
    p.setPen(Qt::NoPen);
    if (frozenStyle)
      p.setBrush(dark ? hexAt("#44B4DC", 0.2) : ui::cachedHexColor("#D5E8FF"));
    else
      p.setBrush(dark ? hexAt("#34D6A0", 0.14) : ui::cachedHexColor("#E5F7EF"));
    p.drawRoundedRect(box, 10, 10);
    p.setFont(tagFont);
    p.setPen(frozenStyle ? hexIn(s, "#194A9F", "#8AC2F5") : hexIn(s, "#13784F", "#6FE6C0"));
    p.drawText(box.adjusted(8, 0, -8, 0), Qt::AlignCenter,
               QFontMetricsF(tagFont).elidedText(tag, Qt::ElideRight, box.width() - 16));
  }
}

// No signal is connected for the sign-in state. It is read only in refresh, so a change of it that
// comes without a model change needs a call to refresh.
AIWalletChipHost::AIWalletChipHost(AIImageViewModel& model, std::function<bool()> signedIn, AIWalletChipInputs inputs,
                                   QWidget* parent)
    : QWidget(parent), model_(&model), signedIn_(std::move(signedIn)), inputs_(std::move(inputs)) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(&model, &AIImageViewModel::changed, this, [this] { refresh(); });
  refresh();
}

void AIWalletChipHost::refresh() {
  // A missing signedIn_ function counts as signed out.
  const bool shown = model_ && showsWallet(*model_, signedIn_ && signedIn_());
  if (shown && !chip_) {
    chip_ = new AIWalletChip(*model_, inputs_, this);
    chip_->move(0, 0);
    // Qt does not show a child added to a parent that is already visible, so the chip is shown
    // explicitly.
    chip_->show();
  } else if (!shown && chip_) {
    // Deleting the chip instead of hiding it also ends its timers, floats and panel. A later one
    // starts fresh from the kept inputs_.
    delete chip_;
    chip_ = nullptr;
  }
  if (chip_) {
    // Repeated on each model change because the amount and the tag alter the width.
    chip_->resize(chip_->sizeHint());
    setFixedSize(chip_->sizeHint());
  } else {
    setFixedSize(0, 0);
  }
  setVisible(chip_ != nullptr);
}

}  // namespace kelvane
