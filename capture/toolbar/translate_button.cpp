/*
 * Runs the translate button and its first-time announcement, a badge at its corner and a callout
 * above it. Showing the button while it is announcing creates both; a click or a long enough hover
 * stores the seen flag and dismisses them, after which an ordinary hover tip takes over. Badge and
 * callout are children of the parent and the window, so the button places, fades and deletes them
 * itself. The callout names the target language, taken from the saved choice, then the system
 * languages, then English.
 */
#include "translate_button.h"

#include <QEnterEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

#include "fade.h"
#include "l10n.h"
#include "shadow.h"
#include "text.h"
#include "tool_buttons.h"
#include "toolbar_colors.h"
#include "translate_capability.h"

namespace kelvane::toolbar {

using l10n::hasKey;
using l10n::localizedString;

namespace {

// Width of the visible card. The widget adds kShadowRoom on each side, 244 + 36 = 280, so that the
// shadow is not clipped.
constexpr int kBubbleWidth = 244;
constexpr int kArrowHeight = 6;
constexpr int kShadowRoom = 18;

// Empty when nothing is stored or the stored value is only white space.
QString savedTargetLanguage() {
  const auto saved = Preferences::standard().string(QStringLiteral("ai.kelvane.screenshot.targetLang.v1"));
  return saved ? saved->trimmed() : QString();
}

// The callout: title, a sentence naming the target language and the L key chip, over a small
// arrow pointing down at the button.
class FreshBubble : public QWidget {
 public:
  FreshBubble(ui::ColorScheme scheme, QWidget* parent) : QWidget(parent), scheme_(scheme) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(this);
    // Shadow room plus padding on each side, with the arrow's height added at the bottom. These
    // must match the card rectangle in paintEvent().
    column->setContentsMargins(kShadowRoom + 12, kShadowRoom + 10, kShadowRoom + 12, kShadowRoom + 10 + kArrowHeight);
    column->setSpacing(2);
    auto label = [this, column](const QString& text, const QFont& font) {
      auto* l = new QLabel(text, this);
      l->setFont(font);
      l->setWordWrap(true);
      QPalette palette = l->palette();
      palette.setColor(QPalette::WindowText, Qt::white);
      l->setPalette(palette);
      // The card's width less 12 of padding on each side, 220. A fixed width lets the wrapped text
      // settle its height.
      l->setFixedWidth(kBubbleWidth - 24);
      column->addWidget(l);
      return l;
    };
    label(localizedString(QStringLiteral("desktop.screenshot.translate.local.bubbleTitle")),
          ui::uiFont(12.5, QFont::Bold));
    label(localizedString(QStringLiteral("desktop.screenshot.translate.local.bubbleBody"), {freshBubbleLanguageName()}),
          ui::uiFont(12));
    chip_ = new QLabel(QStringLiteral("L"), this);
    chip_->setFont(ui::uiFont(10.5, QFont::DemiBold, true));
    chip_->setContentsMargins(5, 0, 5, 0);
    chip_->setStyleSheet(QStringLiteral("color: white; background: rgba(255,255,255,41); border-radius: 4px;"));
    column->addSpacing(2);
    column->addWidget(chip_, 0, Qt::AlignLeft);
    setFixedWidth(kBubbleWidth + 2 * kShadowRoom);
    // Has to come after the last row is added, since the height is taken from the finished layout.
    setFixedHeight(column->sizeHint().height());
  }

  // Where the arrow's tip is, in this widget.
  QPointF arrowTip() const { return {width() / 2.0, double(height() - kShadowRoom)}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).adjusted(kShadowRoom, kShadowRoom, -kShadowRoom, -kShadowRoom - kArrowHeight);
    QPainterPath shape;
    shape.addRoundedRect(card, 10, 10);
    const QPointF tip = arrowTip();
    QPainterPath arrow;
    arrow.moveTo(tip.x() - 6, card.bottom());
    arrow.lineTo(tip.x() + 6, card.bottom());
    arrow.lineTo(tip);
    arrow.closeSubpath();
    // Joined into one outline, so the shadow follows card and arrow together and shows no seam
    // between them.
    shape = shape.united(arrow);
    ui::paintPathShadow(p, shape,
                        scheme_ == ui::ColorScheme::dark
                            ? QColor::fromRgbF(0, 0, 0, 0.28)
                            : QColor::fromRgbF(0x1B / 255.0, 0x25 / 255.0, 0x32 / 255.0, 0.14),
                        12, QPointF(0, 5));
    p.fillPath(shape, hex("#1B2532"));
  }

 private:
  ui::ColorScheme scheme_;
  QLabel* chip_;
};

}  // namespace

QString freshBubbleLanguageName() {
  // Without a language catalog English is the one known target.
  const QStringList known = {QStringLiteral("en")};
  // Matches a whole code or one followed by a region: "EN_us" becomes "en-us" and yields "en",
  // while "eng" yields nothing.
  auto knownCode = [&known](const QString& code) -> std::optional<QString> {
    const QString lower = code.toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
    for (const QString& k : known)
      if (lower == k || lower.startsWith(k + QLatin1Char('-'))) return k;
    return std::nullopt;
  };
  QString code = QStringLiteral("en");
  if (const auto saved = knownCode(savedTargetLanguage()); saved && !savedTargetLanguage().isEmpty()) {
    code = *saved;
  } else {
    // The system lists its languages by preference, so the first known one wins; with no match the
    // code stays "en".
    for (const QString& preferred : QLocale::system().uiLanguages())
      if (const auto hit = knownCode(preferred)) {
        code = *hit;
        break;
      }
  }
  const QString key = QStringLiteral("desktop.screenshot.translate.language.") + code;
  // Falls back to Qt's own name for the language when the texts have no entry for it.
  return hasKey(key) ? localizedString(key) : QLocale::languageToString(QLocale(code).language());
}

TranslateGlyphButton::TranslateGlyphButton(QString tip, ui::ColorScheme scheme, bool isNew,
                                           std::function<void()> action, QWidget* parent, Scheduler& scheduler,
                                           Preferences preferences)
    : QAbstractButton(parent),
      scheme_(scheme),
      isNew_(isNew),
      action_(std::move(action)),
      scheduler_(scheduler),
      preferences_(std::move(preferences)) {
  setFixedSize(30, 30);
  setFocusPolicy(Qt::NoFocus);
  setCursorWhileHovering(this, Qt::PointingHandCursor);
  tipText_ = std::move(tip);
  // No tip during the announcement, as it would appear in the callout's place; dismiss() creates
  // it afterwards.
  if (!announcing()) tip_ = new OverlayTip(this, tipText_, scheduler_);
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (announcing()) {
      // The flag is stored before the action runs, so the announcement counts as seen whatever the
      // action does.
      preferences_.setBoolean(QString::fromLatin1(kTranslateEntryBadgeSeenKey), true);
      dismiss();
    }
    if (action_) action_();
  });
}

TranslateGlyphButton::~TranslateGlyphButton() {
  // Keeps the dwell callback from staying scheduled after its button is gone.
  if (pending_) scheduler_.cancel(pending_);
  if (bubble_) bubble_->deleteLater();
  if (badge_) badge_->deleteLater();
}

void TranslateGlyphButton::dismiss() {
  dismissed_ = true;
  if (bubble_) fadeOutAndDelete(bubble_, 140);
  if (badge_) fadeOutAndDelete(badge_, 140);
  // Cleared while the fades still run, so placeBubble() and the destructor leave the fading
  // widgets alone.
  bubble_ = nullptr;
  badge_ = nullptr;
  if (!tip_) tip_ = new OverlayTip(this, tipText_, scheduler_);
  update();
}

void TranslateGlyphButton::hoverChanged(bool inside) {
  hovering_ = inside;
  // Each enter or leave makes earlier callbacks stale: one scheduled with token 1 finds 2 after a
  // leave and does nothing.
  const int token = ++hoverToken_;
  if (pending_) scheduler_.cancel(pending_);
  pending_ = 0;
  update();
  if (!inside || !announcing()) return;
  QPointer<TranslateGlyphButton> self(this);
  pending_ = scheduler_.schedule(kDwell, [self, token] {
    if (!self) return;
    // The job has fired, so its id must not be cancelled later.
    self->pending_ = 0;
    if (self->hoverToken_ != token || !self->hovering_ || !self->announcing()) return;
    self->preferences_.setBoolean(QString::fromLatin1(kTranslateEntryBadgeSeenKey), true);
    self->dismiss();
  });
}

void TranslateGlyphButton::enterEvent(QEnterEvent*) { hoverChanged(true); }

void TranslateGlyphButton::leaveEvent(QEvent*) { hoverChanged(false); }

void TranslateGlyphButton::showEvent(QShowEvent*) {
  // A repeated show event must not add a second badge and callout.
  if (!announcing() || bubble_) return;
  if (parentWidget()) {
    // A child of the parent, because a child of the button would be clipped where it overhangs the
    // corner.
    auto* badge =
        new QLabel(localizedString(QStringLiteral("desktop.screenshot.translate.local.badgeNew")), parentWidget());
    badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    badge->setFont(ui::uiFont(9, QFont::Black));
    badge->setAlignment(Qt::AlignCenter);
    badge->setStyleSheet(
        QStringLiteral("color: white; background: #D92D20; border: 1.5px solid white; border-radius: 7px;"
                       "padding: 0 4px;"));
    badge->setFixedHeight(14);
    // At least as wide as it is high, so a very short text does not make a narrow sliver.
    badge->setFixedWidth(std::max(14, badge->sizeHint().width()));
    badge->setAccessibleName(badge->text());
    badge->show();
    badge_ = badge;
  }
  auto* bubble = new FreshBubble(scheme_, window());
  // Set before placeBubble(), which finds the callout through this member.
  bubble_ = bubble;
  placeBubble();
  bubble->raise();
  fadeIn(bubble, 140);
}

// Badge and callout are not the button's children, so they do not move along with it by
// themselves.
void TranslateGlyphButton::moveEvent(QMoveEvent*) { placeBubble(); }

void TranslateGlyphButton::placeBubble() {
  if (badge_) {
    // Its top-trailing corner 6 right of and 4 above the button's.
    badge_->move(geometry().x() + width() + 6 - badge_->width(), geometry().y() - 4);
    badge_->raise();
  }
  // The cast holds because showEvent() stores nothing but a FreshBubble here; null passes through
  // to the check.
  auto* bubble = static_cast<FreshBubble*>(bubble_.data());
  if (!bubble) return;
  const QPoint top = mapTo(window(), QPoint(width() / 2, 0));
  const QPointF tip = bubble->arrowTip();
  // Puts the arrow's tip 18 above the button's top centre. For a centre at 200 and a tip at 140
  // within the callout, x is 60.
  bubble->move(top.x() - qRound(tip.x()), top.y() - 18 - qRound(tip.y()));
}

void TranslateGlyphButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF square(0, 0, 30, 30);
  if (hovering_) {
    p.setPen(Qt::NoPen);
    p.setBrush(ui::pick(scheme_, hex("#EFF3F9"), hex("#212C3A")));
    p.drawRoundedRect(square, 7, 7);
  }
  const QColor glyph =
      hovering_ ? ui::pick(scheme_, hex("#1B2532"), hex("#EAF0F7")) : ui::pick(scheme_, hex("#5B6B82"), hex("#A6B2C4"));
  // A 19 x 15 frame centred on the button's middle at 15, 15.
  const QRectF box(15 - 9.5, 15 - 7.5, 19, 15);
  QPen pen(glyph, 1.5);
  pen.setMiterLimit(10);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(box, 3.5, 3.5);
  QFont font(QStringLiteral("Noto Sans CJK SC"));
  // Sized in pixels, not points, so the character fits the 15-high frame at any font resolution.
  font.setPixelSize(11);
  font.setBold(true);
  p.setFont(font);
  p.drawText(box, Qt::AlignCenter, QStringLiteral("译"));
}

}  // namespace kelvane::toolbar
