/*
 * Draws the small status capsules of the result views as rows of pieces on a tinted background.
 * The grade, verdict and alert widgets build a list of Piece values, and the same list serves both
 * paths: badgeSize() measures it for the size hint and paintRow() draws it. A change to a piece's
 * font or width therefore moves the layout and the drawing together. Colours are picked from light
 * and dark pairs at paint time, so a repaint is enough to follow the scheme. The tag for a missing
 * score has one text and skips the pieces.
 */
#include "score_badges.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "color_value.h"
#include "hover.h"
#include "l10n.h"
#include "symbols.h"
#include "text.h"
#include "theme.h"

namespace kelvane {

using ui::KVColorValue;

namespace {

// Holds both scheme variants of a text colour and its fill. text() and fill() ask for the current
// scheme on each call, so a Tone can be kept for good, while a QColor taken from it goes stale
// when the scheme changes.
struct Tone {
  KVColorValue textLight, textDark, fillLight, fillDark;
  QColor text() const { return ui::pick(ui::currentScheme(), textLight, textDark).color(); }
  QColor fill() const { return ui::pick(ui::currentScheme(), fillLight, fillDark).color(); }
};

KVColorValue hex(const char* text) { return KVColorValue::hex(text); }
KVColorValue hexOpacity(const char* text, double opacity) { return KVColorValue::hexOpacity(text, opacity); }

// The tones are function-local statics: built on the first call and then shared, so the returned
// reference stays valid for later callers and the hex strings are parsed once.
const Tone& greenTone() {
  static const Tone t{hex("#13784F"), hex("#6FE6C0"), hex("#E5F7EF"), hexOpacity("#34D6A0", 0.14)};
  return t;
}
const Tone& blueTone() {
  static const Tone t{hex("#194A9F"), hex("#8AC2F5"), hex("#D5E8FF"), hexOpacity("#44B4DC", 0.2)};
  return t;
}
const Tone& amberTone() {
  static const Tone t{hex("#7A2E0E"), hex("#FDB022"), hex("#FEF3E5"), hexOpacity("#FDB022", 0.14)};
  return t;
}
const Tone& redTone() {
  static const Tone t{hex("#912018"), hex("#FDA29B"), hex("#FEE4E2"), hexOpacity("#F97066", 0.14)};
  return t;
}
const Tone& greyTone() {
  static const Tone t{hex("#5B6B82"), hex("#A6B2C4"), hex("#EFF3F9"), hex("#212C3A")};
  return t;
}

const Tone& gradeTone(KVScoreGrade grade) {
  switch (grade) {
    case KVScoreGrade::excellent: return greenTone();
    case KVScoreGrade::good: return blueTone();
    case KVScoreGrade::fair: return amberTone();
    case KVScoreGrade::poor: return redTone();
  }
  // Reached when the value matches none of the cases; it then gets the same tone as a poor grade.
  return redTone();
}

// Both not-applicable kinds share the grey tone, which is also the fallback, so grey stands for
// "no judgement" and amber for a missed target.
const Tone& verdictTone(KVTargetVerdict::Kind kind) {
  switch (kind) {
    case KVTargetVerdict::Kind::hit: return greenTone();
    case KVTargetVerdict::Kind::miss: return amberTone();
    case KVTargetVerdict::Kind::naGif:
    case KVTargetVerdict::Kind::naHeic: return greyTone();
  }
  return greyTone();
}

// One item of a badge's row: a 6-point dot, a 10-point symbol or a text.
struct Piece {
  enum class Kind { dot, symbol, text } kind;
  QString content;
  QFont font;
};

double pieceWidth(const Piece& piece) {
  switch (piece.kind) {
    case Piece::Kind::dot: return 6;
    case Piece::Kind::symbol: return 11;
    case Piece::Kind::text: return std::ceil(ui::textWidth(piece.content, piece.font));
  }
  return 0;
}

// Adds the gaps between pieces, one fewer than there are pieces. Widths 6, 14 and 30 with spacing
// 3 give 50 + 2 * 3 = 56. The size check keeps an empty list from wrapping the unsigned size() - 1
// to a huge number.
double rowWidth(const std::vector<Piece>& pieces, double spacing) {
  double w = 0;
  for (const Piece& p : pieces) w += pieceWidth(p);
  return w + spacing * static_cast<double>(pieces.size() > 0 ? pieces.size() - 1 : 0);
}

// Draws the pieces centred in `rect`, `spacing` apart, in `color`.
void paintRow(QPainter& p, const QRectF& rect, const std::vector<Piece>& pieces, double spacing, const QColor& color,
              bool underline = false) {
  // Starts half a row left of the centre, so a widget wider than its size hint still shows the row
  // in the middle. For a 74 wide rect and a 56 wide row x starts at 9, which is the badge padding.
  double x = rect.center().x() - rowWidth(pieces, spacing) / 2;
  const double cy = rect.center().y();
  for (const Piece& piece : pieces) {
    const double w = pieceWidth(piece);
    switch (piece.kind) {
      case Piece::Kind::dot:
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QRectF(x, cy - 3, 6, 6));
        break;
      case Piece::Kind::symbol: ui::paintSymbol(p, piece.content, QRectF(x, cy - 5.5, 11, 11), color); break;
      case Piece::Kind::text: {
        QFont font = piece.font;
        // Underlining is set on a copy after the width was measured; it does not change the
        // advance, so the row does not shift on hover.
        font.setUnderline(underline);
        p.setPen(color);
        // The text gets one unit more room than its measured width, while x moves on by w alone,
        // so the slack does not widen the gap.
        ui::drawOneLine(p, QRectF(x, rect.top(), w + 1, rect.height()), piece.content, font,
                        Qt::AlignLeft | Qt::AlignVCenter, 1.0);
        break;
      }
    }
    x += w + spacing;
  }
}

// A corner radius of half the height makes the short ends full semicircles. The pen is switched
// off because an outline would reach beyond the shape.
void paintCapsule(QPainter& p, const QRectF& shape, const QColor& fill) {
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(shape, shape.height() / 2, shape.height() / 2);
}

// The leading mark depends on the score itself and not on the grade: 88 gets the dot, 87 the
// warning triangle. The label and the tone come from scoreGrade(), so a change to one threshold
// does not move the other.
std::vector<Piece> gradePieces(int score) {
  std::vector<Piece> pieces;
  if (score > 87)
    pieces.push_back({Piece::Kind::dot, {}, {}});
  else
    pieces.push_back({Piece::Kind::symbol, QStringLiteral("exclamationmark.triangle"), {}});
  pieces.push_back({Piece::Kind::text, QString::number(score), ui::uiFont(12, QFont::Bold, true)});
  pieces.push_back(
      {Piece::Kind::text, l10n::localizedString(gradeLabelKey(scoreGrade(score))), ui::uiFont(12, QFont::DemiBold)});
  return pieces;
}

// Takes the badge and not just its verdict, because the label comes from badge.text(). A hit gets
// the dot, a miss the triangle, and both not-applicable kinds get the info symbol.
std::vector<Piece> verdictPieces(const KVVerdictBadge& badge) {
  const bool hit = badge.verdict().kind == KVTargetVerdict::Kind::hit;
  const bool miss = badge.verdict().kind == KVTargetVerdict::Kind::miss;
  std::vector<Piece> pieces;
  if (hit)
    pieces.push_back({Piece::Kind::dot, {}, {}});
  else
    pieces.push_back(
        {Piece::Kind::symbol, miss ? QStringLiteral("exclamationmark.triangle") : QStringLiteral("info.circle"), {}});
  pieces.push_back({Piece::Kind::text, badge.text(), ui::uiFont(12, QFont::DemiBold)});
  return pieces;
}

// Pads the row on both sides and rounds up, so that the text is not squeezed: a row of 56 with
// padding 9 becomes 74. The spacing of 3 must stay equal to the one the paintEvent() methods pass
// to paintRow().
QSize badgeSize(const std::vector<Piece>& pieces, double padding, int height) {
  return QSize(static_cast<int>(std::ceil(rowWidth(pieces, 3) + 2 * padding)), height);
}

void setupBadge(QWidget* w) {
  w->setAttribute(Qt::WA_TranslucentBackground);
  w->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The widget is the receiver, so Qt drops the connection when the badge is destroyed.
  // qOverload<> picks the update() without arguments.
  QObject::connect(&ui::ThemeWatcher::shared(), &ui::ThemeWatcher::changed, w, qOverload<>(&QWidget::update));
}

}  // namespace

KVGradeBadge::KVGradeBadge(int score, QWidget* parent) : QWidget(parent), score_(score) {
  setupBadge(this);
  setToolTip(tipText());
  setAccessibleName(tipText());
}

QString KVGradeBadge::tipText() const {
  return l10n::localizedString(QStringLiteral("desktop.quality.scoreTip"), {QString::number(score_)});
}

// Builds the pieces afresh, just as paintEvent() does, so the hint and the drawing use the same
// score, label and fonts.
QSize KVGradeBadge::sizeHint() const { return badgeSize(gradePieces(score_), 9, 22); }

void KVGradeBadge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const Tone& tone = gradeTone(grade());
  paintCapsule(p, rect(), tone.fill());
  paintRow(p, rect(), gradePieces(score_), 3, tone.text());
}

KVVerdictBadge::KVVerdictBadge(KVTargetVerdict verdict, QWidget* parent) : QWidget(parent), verdict_(verdict) {
  setupBadge(this);
  setAccessibleName(text());
}

QString KVVerdictBadge::text() const {
  switch (verdict_.kind) {
    case KVTargetVerdict::Kind::hit: return l10n::localizedString(QStringLiteral("desktop.quality.hitBadge"));
    case KVTargetVerdict::Kind::miss: return l10n::localizedString(QStringLiteral("desktop.quality.missBadge"));
    case KVTargetVerdict::Kind::naGif:
    case KVTargetVerdict::Kind::naHeic: return l10n::localizedString(QStringLiteral("desktop.quality.naBadge"));
  }
  return {};
}

QSize KVVerdictBadge::sizeHint() const { return badgeSize(verdictPieces(*this), 9, 22); }

void KVVerdictBadge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const Tone& tone = verdictTone(verdict_.kind);
  paintCapsule(p, rect(), tone.fill());
  paintRow(p, rect(), verdictPieces(*this), 3, tone.text());
}

namespace {
std::vector<Piece> alertPieces(const QString& text) {
  return {{Piece::Kind::symbol, QStringLiteral("exclamationmark.triangle"), {}},
          {Piece::Kind::text, text, ui::uiFont(12, QFont::DemiBold)}};
}
}  // namespace

KVAlertChip::KVAlertChip(QString text, QString ariaLabel, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), action_(std::move(action)) {
  setText(std::move(text));
  setToolTip(ariaLabel);
  setAccessibleName(ariaLabel);
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The chip can be reached with the Tab key, but a mouse click does not move the focus to it.
  setFocusPolicy(Qt::TabFocus);
  // One pixel below for the hover shadow.
  setContentsMargins(1, 0, 1, 2);
  ui::hoverable(this, ui::KVHoverKind::clickable, 9999, false, [this](bool inside) {
    hovering_ = inside;
    update();
  });
  connect(this, &QAbstractButton::clicked, this, [this] {
    // An empty action is allowed: calling an empty std::function would throw, so the click then
    // does nothing.
    if (action_) action_();
  });
}

// The one source of the capsule's outline: painting and hit testing both use it, so the clickable
// area matches what is drawn.
QRectF KVAlertChip::capsule() const { return QRectF(contentsRect()); }

// With a text 60 wide the row is 11 + 3 + 60 = 74, the capsule 90 by 20 and the widget 92 by 22.
QSize KVAlertChip::sizeHint() const {
  const QSize inner = badgeSize(alertPieces(text()), 8, 20);
  return inner + QSize(2, 2);
}

// Limits clicks to the capsule, so the cut-off corners and the margin around it do not react.
bool KVAlertChip::hitButton(const QPoint& pos) const {
  const QRectF c = capsule();
  QPainterPath path;
  path.addRoundedRect(c, c.height() / 2, c.height() / 2);
  return path.contains(pos);
}

void KVAlertChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF c = capsule();
  // The shadow is drawn first so that the capsule covers it except for the lowest row. Shifted
  // down by 1, it ends at 21 in a widget 22 high. The alpha is 0.06 * 255 = 15.3, cut to 15.
  if (hovering_) paintCapsule(p, c.translated(0, 1), QColor(0, 0, 0, static_cast<int>(0.06 * 255)));
  paintCapsule(p, c, amberTone().fill());
  paintRow(p, c, alertPieces(text()), 3, amberTone().text(), hovering_);
}

KVNoScoreTag::KVNoScoreTag(QWidget* parent) : QWidget(parent) {
  setupBadge(this);
  const QString tip = l10n::localizedString(QStringLiteral("desktop.quality.noScoreTip"));
  setToolTip(tip);
  setAccessibleName(tip);
}

QSize KVNoScoreTag::sizeHint() const {
  const QString text = l10n::localizedString(QStringLiteral("desktop.quality.noScoreTag"));
  // The extra 14 is the 7 of inset that paintEvent() leaves on each side, so text and font must be
  // the same in both: a text 38.2 wide gives 39 + 14 = 53.
  return QSize(static_cast<int>(std::ceil(ui::textWidth(text, ui::uiFont(11, QFont::Medium)))) + 14, 18);
}

void KVNoScoreTag::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(greyTone().fill());
  p.drawRoundedRect(rect(), 4, 4);
  p.setPen(greyTone().text());
  ui::drawOneLine(p, QRectF(rect()).adjusted(7, 0, -7, 0),
                  l10n::localizedString(QStringLiteral("desktop.quality.noScoreTag")), ui::uiFont(11, QFont::Medium),
                  Qt::AlignCenter, 1.0);
}

}  // namespace kelvane
