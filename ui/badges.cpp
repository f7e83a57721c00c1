/*
 * Sizes and paints two small capsule labels along one shared route: a tone and a font are chosen,
 * capsuleSize measures the text for the layout, and paintCapsuleLabel draws the fill and then the
 * text over it. No measurement is stored, so the setters just change fields and ask Qt for a new
 * layout or repaint. The colour scheme is read during painting, which is why a tone carries
 * colours for both schemes.
 */
#include "badges.h"

#include <QPainter>

#include <cmath>

#include "color_value.h"
#include "formatters.h"
#include "l10n.h"
#include "text.h"
#include "theme.h"

namespace kelvane::ui {

namespace {

struct Tone {
  // Braced initialisers fill these by position, so reordering them would swap colours without a
  // compile error.
  KVColorValue textLight, textDark, fillLight, fillDark;
};

KVColorValue hex(const char* text) { return KVColorValue::hex(text); }

// Neutral and brand are shared by both badges.
const Tone& neutralTone() {
  static const Tone t{hex("#5B6B82"), hex("#A6B2C4"), hex("#EFF3F9"), hex("#212C3A")};
  return t;
}
const Tone& brandTone() {
  static const Tone t{hex("#194A9F"), hex("#8AC2F5"), hex("#D5E8FF"), KVColorValue::hexOpacity("#44B4DC", 0.20)};
  return t;
}

const Tone& toneOf(KVStatusBadge::Kind kind) {
  static const Tone success{hex("#13784F"), hex("#6FE6C0"), hex("#E5F7EF"), KVColorValue::hexOpacity("#34D6A0", 0.14)};
  static const Tone danger{hex("#912018"), hex("#FDA29B"), hex("#FEE4E2"), KVColorValue::hexOpacity("#F97066", 0.14)};
  static const Tone warning{hex("#7A2E0E"), hex("#FDB022"), hex("#FEF3E5"), KVColorValue::hexOpacity("#FDB022", 0.14)};
  switch (kind) {
    case KVStatusBadge::Kind::neutral: return neutralTone();
    case KVStatusBadge::Kind::success: return success;
    case KVStatusBadge::Kind::danger: return danger;
    case KVStatusBadge::Kind::warning: return warning;
    case KVStatusBadge::Kind::brand: return brandTone();
  }
  // Reached only by a value outside the named kinds, which then shows as neutral.
  return neutralTone();
}

void paintCapsuleLabel(QWidget* w, const Tone& tone, const QString& text, const QFont& font) {
  QPainter p(w);
  p.setRenderHint(QPainter::Antialiasing);
  const ColorScheme scheme = currentScheme();
  const QRectF shape = w->contentsRect();
  p.setPen(Qt::NoPen);
  p.setBrush(pick(scheme, tone.fillLight, tone.fillDark).color());
  p.drawRoundedRect(shape, shape.height() / 2, shape.height() / 2);
  p.setPen(pick(scheme, tone.textLight, tone.textDark).color());
  drawOneLine(p, shape.adjusted(10, 0, -10, 0), text, font);
}

QSize capsuleSize(const QString& text, const QFont& font, int height) {
  // The extra 20 is the inset of 10 that paintCapsuleLabel leaves on each side, so the two must
  // change together. Rounding up keeps a fractional width from cutting the text: 41.2 becomes 42,
  // plus 20 gives 62.
  return QSize(static_cast<int>(std::ceil(textWidth(text, font))) + 20, height);
}

}  // namespace

KVSavingBadge::KVSavingBadge(std::uint64_t inputSize, std::uint64_t outputSize, QWidget* parent)
    : QWidget(parent), inputSize_(inputSize), outputSize_(outputSize) {
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void KVSavingBadge::setSizes(std::uint64_t inputSize, std::uint64_t outputSize) {
  inputSize_ = inputSize;
  outputSize_ = outputSize;
  // New sizes can change both the wording and the font, hence the width; under the Fixed policy
  // the layout goes by sizeHint and has to be told.
  updateGeometry();
  update();
}

bool KVSavingBadge::alreadyOptimal() const {
  if (inputSize_ == 0) return true;
  // Both sizes become doubles first, as whole-number division would drop the fraction. 1000 to 960
  // saves 4 and counts as optimal, 1000 to 740 saves 26 and does not, and growth to 1200 gives
  // -20, which is below 5 too.
  const double saving = (1.0 - static_cast<double>(outputSize_) / static_cast<double>(inputSize_)) * 100.0;
  return saving < 5.0;
}

QString KVSavingBadge::text() const {
  return alreadyOptimal() ? l10n::localizedString(QStringLiteral("desktop.components.alreadyOptimal"))
                          : formatSizeChangePercent(inputSize_, outputSize_);
}

QFont KVSavingBadge::font() const {
  return alreadyOptimal() ? uiFont(13, QFont::Medium) : uiFont(13, QFont::DemiBold, true);
}

QSize KVSavingBadge::sizeHint() const { return capsuleSize(text(), font(), 24); }

void KVSavingBadge::paintEvent(QPaintEvent*) {
  paintCapsuleLabel(this, alreadyOptimal() ? neutralTone() : brandTone(), text(), font());
}

KVStatusBadge::KVStatusBadge(QString text, Kind kind, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), kind_(kind) {
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void KVStatusBadge::setText(QString text) {
  text_ = std::move(text);
  updateGeometry();
  update();
}

void KVStatusBadge::setKind(Kind kind) {
  kind_ = kind;
  // The size depends on the text alone, so a repaint is enough here.
  update();
}

QSize KVStatusBadge::sizeHint() const { return capsuleSize(text_, uiFont(13, QFont::Medium), 22); }

void KVStatusBadge::paintEvent(QPaintEvent*) {
  paintCapsuleLabel(this, toneOf(kind_), text_, uiFont(13, QFont::Medium));
}

}  // namespace kelvane::ui
