/*
 * Draws a card that follows a compression run with a ring and a bar, then shows its outcome with a
 * symbol, a summary and, if there were issues, a button to the record. Model changes arrive at
 * refresh, which steers the two animations, places the child widgets and reports a new height;
 * painting then reads the model again. computeLayout is the one source of geometry for refresh,
 * painting, size hint and text elision, so a change to the layout belongs there. The card's width
 * is fixed, while its height follows the text.
 */
#include "capsule_progress_view.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "byte_count.h"
#include "color_value.h"
#include "hover.h"
#include "l10n.h"
#include "shadow.h"
#include "symbols.h"
#include "text.h"

namespace kelvane {

namespace {

using ui::ColorScheme;
using ui::KVColorValue;

constexpr int kPadX = 16;
constexpr int kPadY = 12;
constexpr int kSpacing = 12;
constexpr int kRingSize = 28;
constexpr int kSymbolSize = 24;
constexpr int kCloseSize = 20;
constexpr int kRecordHeight = 28;
constexpr int kActionSpacing = 8;
constexpr int kBarRowSpacing = 8;
constexpr int kColumnSpacing = 4;
constexpr int kAnimationMs = 140;
const QString kSeparator = QStringLiteral(" \u00B7 ");

// The card's colour roles, light and dark.
struct Role {
  KVColorValue light;
  KVColorValue dark;
  // Asks for the current scheme at each call, so a repaint after a scheme change is enough to
  // switch colours.
  QColor color() const { return ui::pick(ui::currentScheme(), light, dark).color(); }
};
Role hexRole(const char* light, const char* dark) { return {KVColorValue::hex(light), KVColorValue::hex(dark)}; }

const Role& cardBackground() {
  static const Role r = hexRole("#FFFFFF", "#131A24");
  return r;
}
const Role& cardBorder() {
  static const Role r{KVColorValue::hex("#E9EEF5"), KVColorValue::white(0.94, 0.1)};
  return r;
}
const Role& cardShadowColor() {
  static const Role r{KVColorValue::hexOpacity("#1B2532", 0.14),
                      KVColorValue::namedOpacity(ui::KVNamedColorValue::black, 0.28)};
  return r;
}
const Role& titleColor() {
  static const Role r = hexRole("#1B2532", "#EAF0F7");
  return r;
}
const Role& secondaryColor() {
  static const Role r = hexRole("#5B6B82", "#A6B2C4");
  return r;
}
const Role& trackColor() {
  static const Role r = hexRole("#EFF3F9", "#212C3A");
  return r;
}
const Role& progressColor() {
  static const Role r = hexRole("#2767D6", "#44B4DC");
  return r;
}
const Role& successColor() {
  static const Role r = hexRole("#1FAE76", "#34D6A0");
  return r;
}
const Role& warningColor() {
  static const Role r = hexRole("#B54708", "#FDB022");
  return r;
}
const Role& nothingColor() {
  static const Role r = hexRole("#7C8AA0", "#7E8BA0");
  return r;
}

QString L(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }
QString L(const char* key, const QStringList& args) { return l10n::localizedString(QString::fromLatin1(key), args); }

QFont titleFont() { return ui::uiFont(14, QFont::DemiBold); }
QFont secondFont() { return ui::uiFont(12); }
QFont countFont() { return ui::uiFont(12, QFont::Normal, true); }
QFont recordFont() { return ui::uiFont(12, QFont::Medium); }

double lineHeight(const QFont& font) { return std::ceil(QFontMetricsF(font).height()); }

QString elideMiddle(const QString& text, const QFont& font, double width) {
  return QFontMetricsF(font).elidedText(text, Qt::ElideMiddle, width);
}

// Restarts from the given point. The duration stays as set on the animation, so a small step takes
// as long as a large one.
void startAnimation(QVariantAnimation& animation, double from, double to) {
  animation.stop();
  animation.setStartValue(from);
  animation.setEndValue(to);
  animation.start();
}

// The two small buttons of the action row; both take no focus and show the pointing hand.
class CapsuleButton : public QAbstractButton {
 public:
  enum class Kind { close, viewRecord };
  CapsuleButton(Kind kind, QWidget* parent) : QAbstractButton(parent), kind_(kind) {
    setFocusPolicy(Qt::NoFocus);
    if (kind == Kind::viewRecord) setText(L("desktop.capsule.viewRecord"));
    ui::hoverable(this, ui::KVHoverKind::clickable, 9999, false);
  }
  QSize sizeHint() const override {
    if (kind_ == Kind::close) return {kCloseSize, kCloseSize};
    // The 24 is 12 of padding on each side of the text. Text 61.3 wide is rounded up to 62 and
    // gives a button 86 by 28, whose ends are painted as half circles of radius 14.
    return {static_cast<int>(std::ceil(ui::textWidth(text(), recordFont()))) + 24, kRecordHeight};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(trackColor().color());
    if (kind_ == Kind::close) {
      // The inset of 0.25 is half the 0.5 outline, so the stroke's outer edge meets the widget's
      // edge instead of being cut: 19.5 across plus 0.25 on each side makes 20.
      p.drawEllipse(r.adjusted(0.25, 0.25, -0.25, -0.25));
      p.setPen(QPen(cardBorder().color(), 0.5));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(r.adjusted(0.25, 0.25, -0.25, -0.25));
      ui::paintSymbol(p, QStringLiteral("xmark"), QRectF(r.center() - QPointF(4.5, 4.5), QSizeF(9, 9)),
                      secondaryColor().color());
      return;
    }
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p.setPen(titleColor().color());
    p.setFont(recordFont());
    p.drawText(r, Qt::AlignCenter, text());
  }

 private:
  Kind kind_;
};

}  // namespace

// ---- bar ----------------------------------------------------------------------------------------

KVCapsuleBar::KVCapsuleBar(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedHeight(kHeight);
  animation_.setDuration(kAnimationMs);
  animation_.setEasingCurve(QEasingCurve::InOutQuad);
  connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    shown_ = v.toDouble();
    update();
  });
}

// Takes off from the fraction now shown, not from the old target: if 0.5 arrives while the bar
// passes 0.3 on its way to 0.4, it runs from 0.3 to 0.5. An unchanged target returns early, so
// repeated calls from refresh don't restart the easing.
void KVCapsuleBar::setProgress(double progress) {
  if (progress == target_) return;
  const double from = shown_;
  target_ = progress;
  startAnimation(animation_, from, progress);
}

double KVCapsuleBar::fillWidth() const { return std::max(4.0, width() * std::clamp(shown_, 0.0, 1.0)); }

void KVCapsuleBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  const double radius = kHeight / 2.0;
  p.setBrush(trackColor().color());
  p.drawRoundedRect(QRectF(rect()), radius, radius);
  p.setBrush(progressColor().color());
  p.drawRoundedRect(QRectF(0, 0, fillWidth(), kHeight), radius, radius);
}

// ---- card ---------------------------------------------------------------------------------------

CapsuleProgressView::CapsuleProgressView(std::shared_ptr<KVCapsuleViewModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
  setAttribute(Qt::WA_TranslucentBackground);
  bar_ = new KVCapsuleBar(this);
  viewRecord_ = new CapsuleButton(CapsuleButton::Kind::viewRecord, this);
  close_ = new CapsuleButton(CapsuleButton::Kind::close, this);
  close_->setToolTip(L("desktop.common.close"));
  connect(close_, &QAbstractButton::clicked, this, [this] {
    // Runs a copy, which stays valid even if the call replaces onClose or takes the model down.
    if (auto close = model_->onClose) close();
  });
  connect(viewRecord_, &QAbstractButton::clicked, this, [this] {
    // Copies first: closing may take this view down.
    const auto view = model_->onViewRecord;
    const auto close = model_->onClose;
    if (view) view();
    if (close) close();
  });
  ring_.setDuration(kAnimationMs);
  ring_.setEasingCurve(QEasingCurve::InOutQuad);
  connect(&ring_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    ringShown_ = v.toDouble();
    update();
  });
  connect(model_.get(), &KVCapsuleViewModel::changed, this, &CapsuleProgressView::refresh);
  refresh();
}

// The layout's height includes the room around the card, so both margins come off again.
QRectF CapsuleProgressView::cardRect() const {
  return QRectF(kMargin, kMargin, kCardWidth, computeLayout().height - 2 * kMargin);
}

// The title before it is cut to fit; computeLayout measures this one, and titleText and painting
// elide it. Running is tested first, so the outcomes count only once the run is over.
QString CapsuleProgressView::rawTitle() const {
  const KVCapsuleViewModel& m = *model_;
  if (m.phase() == KVCapsuleViewModel::Phase::running) return L("desktop.capsule.compressing", {m.displayName()});
  if (m.emptyNotice()) return L("desktop.capsule.noImages");
  if (m.hasIssues()) return L("desktop.capsule.doneN", {QString::number(m.done()), m.displayName()});
  return L("desktop.capsule.doneAll", {m.displayName()});
}

// The saved size is always there, while zero counts are left out: 2 skipped and 0 failed give two
// parts and one separator.
QString CapsuleProgressView::summary() const {
  const KVCapsuleViewModel& m = *model_;
  QStringList parts{L("desktop.capsule.savedSummary", {formatByteCount(m.savedBytes())})};
  if (m.skippedCount() > 0) parts << L("desktop.capsule.skippedN", {QString::number(m.skippedCount())});
  if (m.failedCount() > 0) parts << L("desktop.capsule.failedN", {QString::number(m.failedCount())});
  return parts.join(kSeparator);
}

// An empty name means the run is still going, and paintEvent then draws the ring in place of a
// symbol.
QString CapsuleProgressView::statusSymbol() const {
  const KVCapsuleViewModel& m = *model_;
  if (m.phase() == KVCapsuleViewModel::Phase::running) return {};
  if (m.hasIssues()) return QStringLiteral("exclamationmark.triangle.fill");
  if (m.emptyNotice()) return QStringLiteral("info.circle.fill");
  return QStringLiteral("checkmark.circle.fill");
}

// At least 0.02, about 7 degrees, so that a run at zero already shows a start of the ring. The
// upper limit is applied when painting.
double CapsuleProgressView::ringFraction() const { return std::max(ringShown_, 0.02); }

// Works out the rectangles in widget coordinates from the model alone, with no side effects. The
// fixed parts are taken off the card's width and the text gets the rest: while running that is
// kCardWidth - 32 - 28 - 36 - 20, or kCardWidth - 116. With a record button 86 wide the actions
// take 114 and the symbol 24, which leaves kCardWidth - 206. viewRecord_ must exist by then, as
// its size hint is read.
CapsuleProgressView::Layout CapsuleProgressView::computeLayout() const {
  const KVCapsuleViewModel& m = *model_;
  const bool running = m.phase() == KVCapsuleViewModel::Phase::running;
  const bool record = !running && m.hasIssues();
  Layout l;
  const double statusSize = running ? kRingSize : kSymbolSize;
  const QSizeF closeSize(kCloseSize, kCloseSize);
  const QSizeF recordSize = record ? QSizeF(viewRecord_->sizeHint()) : QSizeF();
  const double actionsWidth = closeSize.width() + (record ? recordSize.width() + kActionSpacing : 0.0);
  const double actionsHeight = record ? recordSize.height() : closeSize.height();
  // Status, text, a flexible space and the actions, 12 apart.
  const double available = kCardWidth - 2 * kPadX - statusSize - 3 * kSpacing - actionsWidth;

  const double titleHeight = lineHeight(titleFont());
  const double titleWidth = std::min(available, std::ceil(ui::textWidth(rawTitle(), titleFont())));
  double secondHeight = 0.0;
  double secondWidth = 0.0;
  if (running) {
    secondHeight = std::max<double>(KVCapsuleBar::kHeight, lineHeight(countFont()));
    secondWidth = available;
  } else if (m.emptyNotice()) {
    secondHeight = lineHeight(secondFont());
    secondWidth = std::min(available, std::ceil(ui::textWidth(m.displayName(), secondFont())));
  } else {
    // The summary is the one text that may wrap, so it is measured at the available width with a
    // height too large to matter. The column is later made at least as wide as the widest measured
    // line and no wider than available, so the painted text breaks at the same places.
    const QRectF bounds =
        QFontMetricsF(secondFont())
            .boundingRect(QRectF(0, 0, available, 10000), Qt::TextWordWrap | Qt::AlignLeft, summary());
    secondHeight = std::ceil(bounds.height());
    secondWidth = std::min(available, std::ceil(bounds.width()));
  }
  // While running the column takes the full width, so the bar's right end doesn't move with the
  // length of the title.
  const double columnWidth = running ? available : std::max(titleWidth, secondWidth);
  const double columnHeight = titleHeight + kColumnSpacing + secondHeight;
  // The tallest of the three sets the height and the others are centred on it. With a title of 17
  // and a second line of 15, the column is 17 + 4 + 15 = 36 and beats a ring of 28.
  const double contentHeight = std::max({statusSize, columnHeight, actionsHeight});

  const double top = kMargin + kPadY;
  const double mid = top + contentHeight / 2;
  double x = kMargin + kPadX;
  l.status = QRectF(x, mid - statusSize / 2, statusSize, statusSize);
  x += statusSize + kSpacing;
  const double columnTop = mid - columnHeight / 2;
  l.title = QRectF(x, columnTop, columnWidth, titleHeight);
  l.second = QRectF(x, columnTop + titleHeight + kColumnSpacing, columnWidth, secondHeight);
  if (running) {
    const double countWidth =
        std::ceil(ui::textWidth(QStringLiteral("%1/%2").arg(m.done()).arg(m.total()), countFont()));
    // The count is measured first and the bar gets what is left, so the bar gives way when 9/20
    // becomes 10/20.
    const double barWidth = std::max(0.0, columnWidth - kBarRowSpacing - countWidth);
    l.bar = QRectF(x, l.second.center().y() - KVCapsuleBar::kHeight / 2.0, barWidth, KVCapsuleBar::kHeight);
    l.count = QRectF(x + barWidth + kBarRowSpacing, l.second.top(), countWidth, secondHeight);
  }
  // The actions are placed from the right edge inwards; the space left before them is the flexible
  // one.
  const double right = kMargin + kCardWidth - kPadX;
  l.close = QRectF(right - closeSize.width(), mid - closeSize.height() / 2, closeSize.width(), closeSize.height());
  if (record)
    l.viewRecord = QRectF(l.close.left() - kActionSpacing - recordSize.width(), mid - recordSize.height() / 2,
                          recordSize.width(), recordSize.height());
  // Rounded up to whole pixels, so the content isn't cut. Content of 36 gives 36 + 24 = 60 for the
  // card, plus kMargin above and below.
  l.height = static_cast<int>(std::ceil(contentHeight + 2 * kPadY + 2 * kMargin));
  return l;
}

QString CapsuleProgressView::titleText() const {
  return elideMiddle(rawTitle(), titleFont(), computeLayout().title.width());
}

// Matches what is painted in each state, though the summary comes back as one string without its
// line breaks.
QString CapsuleProgressView::secondLineText() const {
  const KVCapsuleViewModel& m = *model_;
  if (m.phase() == KVCapsuleViewModel::Phase::running) return QStringLiteral("%1/%2").arg(m.done()).arg(m.total());
  if (m.emptyNotice()) return elideMiddle(m.displayName(), secondFont(), computeLayout().second.width());
  return summary();
}

QSize CapsuleProgressView::sizeHint() const { return {kCardWidth + 2 * kMargin, computeLayout().height}; }

// Brings animations, child widgets and height in line with the model. It also runs on resize, so
// calling it again with nothing changed has to be harmless.
void CapsuleProgressView::refresh() {
  const KVCapsuleViewModel& m = *model_;
  const bool running = m.phase() == KVCapsuleViewModel::Phase::running;
  const double target = m.progress();
  if (!running) {
    // The ring isn't drawn after the run, so it takes the final value at once.
    ring_.stop();
    ringShown_ = target;
  } else if (ring_.endValue().toDouble() != target || ring_.state() != QAbstractAnimation::Running) {
    if (ringShown_ != target) startAnimation(ring_, ringShown_, target);
  }
  bar_->setVisible(running);
  bar_->setProgress(target);
  viewRecord_->setVisible(!running && m.hasIssues());
  const Layout l = computeLayout();
  // Widgets need whole pixels, so each rectangle is widened to the pixels it touches: a top of
  // 23.5 and height of 20 become 23 to 44. The bar keeps its fixed height even so.
  bar_->setGeometry(l.bar.toAlignedRect());
  viewRecord_->setGeometry(l.viewRecord.toAlignedRect());
  close_->setGeometry(l.close.toAlignedRect());
  if (l.height != lastHeight_) {
    // Stored before the signal goes out: a listener may resize this view, which comes back here
    // through resizeEvent, and the nested call must find the height unchanged or it would signal
    // again.
    lastHeight_ = l.height;
    updateGeometry();
    emit heightChanged();
  }
  update();
}

void CapsuleProgressView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  refresh();
}

bool CapsuleProgressView::event(QEvent* event) {
  // The scheme follows the desktop; every colour is read when painting.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) update();
  return QWidget::event(event);
}

void CapsuleProgressView::paintEvent(QPaintEvent*) {
  const KVCapsuleViewModel& m = *model_;
  const Layout l = computeLayout();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);

  // The same rectangle as cardRect, taken from the layout at hand to save working it out twice.
  const QRectF card(kMargin, kMargin, kCardWidth, l.height - 2 * kMargin);
  // The shadow's colour already carries its scheme.
  ui::paintTokenShadow(p, card, kCornerRadius, {{cardShadowColor().color(), 12, 0, 5}}, ui::ColorScheme::light);
  QPainterPath shape;
  shape.addRoundedRect(card, kCornerRadius, kCornerRadius);
  p.fillPath(shape, cardBackground().color());
  p.setPen(QPen(cardBorder().color(), 1.0));
  p.setBrush(Qt::NoBrush);
  p.drawPath(shape);

  const QString symbol = statusSymbol();
  if (symbol.isEmpty()) {
    // Inset by half the 3-pixel pen, so the stroke stays within its box: 25 across plus 1.5 on
    // each side is 28.
    const QRectF ring = l.status.adjusted(1.5, 1.5, -1.5, -1.5);
    p.setPen(QPen(trackColor().color(), 3.0, Qt::SolidLine, Qt::FlatCap));
    p.drawEllipse(ring);
    // The arc lies over the full track circle. At a quarter done it starts at 90 * 16 = 1440 and
    // spans -1440, from the top to the right-hand side. At the minimum of 0.02 the span is -115,
    // and the round caps make it a short visible dash.
    p.setPen(QPen(progressColor().color(), 3.0, Qt::SolidLine, Qt::RoundCap));
    // From the top, clockwise (Qt counts anticlockwise in 1/16 degree).
    p.drawArc(ring, 90 * 16, -static_cast<int>(std::lround(std::min(ringFraction(), 1.0) * 360 * 16)));
  } else {
    // Tests issues before the empty notice, in the same order as statusSymbol; the two must agree,
    // or a symbol would get another outcome's colour.
    const Role& role = m.hasIssues() ? warningColor() : m.emptyNotice() ? nothingColor() : successColor();
    ui::paintSymbol(p, symbol, l.status, role.color());
  }

  p.setPen(titleColor().color());
  p.setFont(titleFont());
  p.drawText(l.title, Qt::AlignLeft | Qt::AlignVCenter, elideMiddle(rawTitle(), titleFont(), l.title.width()));

  p.setPen(secondaryColor().color());
  if (m.phase() == KVCapsuleViewModel::Phase::running) {
    p.setFont(countFont());
    // Only the count is drawn here; the bar beside it is a child widget and paints itself.
    p.drawText(l.count, Qt::AlignLeft | Qt::AlignVCenter, secondLineText());
  } else if (m.emptyNotice()) {
    p.setFont(secondFont());
    p.drawText(l.second, Qt::AlignLeft | Qt::AlignVCenter, secondLineText());
  } else {
    p.setFont(secondFont());
    // Font, wrapping and left alignment must match the measuring in computeLayout, or the lines
    // could outgrow the height set aside for them.
    p.drawText(l.second, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, summary());
  }
}

}  // namespace kelvane
