/*
 * Turns the composer's state into a description of the tool row, measures it and shows it as pill
 * buttons, a divider and a template chip. aiToolRowLook builds the description for one density,
 * aiToolRowWidth measures it without creating the row, and aiChooseRowVariant picks the first
 * variant that fits the measured widths. AIToolRow::setLook then applies a description to the
 * widgets and places them; clicks leave through the row's actions. Measuring, painting and placing
 * repeat the same sums, so a change to a gap or padding has to be made in all of them.
 */
#include "ai_tool_row.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <limits>

#include "ai_composer_state.h"
#include "ai_kit_paint.h"
#include "ai_screen_helpers.h"
#include "ai_send_button.h"
#include "ai_turn_display.h"
#include "ai_vector_flow.h"
#include "l10n.h"
#include "symbols.h"
#include "text.h"

namespace kelvane {

using aikit::hexIn;
using ui::ColorScheme;

namespace {

const QString kDot = QStringLiteral(" \u00B7 ");

QString toolText(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

// The three fonts are created on first use and then shared, so that measuring and painting use the
// same ones.
const QFont& pillFont() {
  static const QFont font = ui::uiFont(12.5);
  return font;
}
const QFont& valueFont() {
  static const QFont font = ui::uiFont(12.5, QFont::DemiBold);
  return font;
}
const QFont& countFont() {
  static const QFont font = ui::uiFont(12, QFont::Normal, true);
  return font;
}

constexpr double kIconSize = 13;
constexpr double kChevronSize = 9;
constexpr double kPillSpacing = 5;
constexpr double kLabelSpacing = 4;  // between the references title and its count

double padding(bool tight) { return tight ? 7 : 8; }

// Widths of the label's parts, in order: title, count, value (absent parts are 0 wide).
struct LabelParts {
  double title = 0, count = 0, value = 0;
  // Gaps count only between parts that are present: a title of 60 and a count of 20 give 84, a
  // lone value of 30 gives 30.
  double total() const {
    double w = 0;
    int parts = 0;
    for (double part : {title, count, value})
      if (part > 0) {
        w += part;
        ++parts;
      }
    return w + (parts > 1 ? kLabelSpacing * (parts - 1) : 0);
  }
};

// Each part is measured with the font and the single-line text that paintEvent draws it with;
// otherwise the pill would not fit its label.
LabelParts labelParts(const AIToolButtonLook& look) {
  LabelParts parts;
  if (!look.title.isEmpty()) parts.title = ui::textWidth(ui::singleLine(look.title), pillFont());
  if (!look.count.isEmpty()) parts.count = ui::textWidth(ui::singleLine(look.count), countFont());
  if (!look.value.isEmpty()) parts.value = ui::textWidth(ui::singleLine(look.value), valueFont());
  return parts;
}

}  // namespace

QString aiRatioIcon(AIRatio ratio) {
  switch (ratio) {
    case AIRatio::autoRatio: return QStringLiteral("aspectratio");
    case AIRatio::square: return QStringLiteral("square");
    case AIRatio::portrait: return QStringLiteral("rectangle.portrait");
    case AIRatio::landscape: return QStringLiteral("rectangle");
  }
  // Reached only by a value outside the four cases, which gets the same icon as the automatic
  // ratio.
  return QStringLiteral("aspectratio");
}

namespace {

// The label of the first option whose value is `value`; the value itself otherwise.
QString optionLabel(const AITemplateVariable& variable, const QString& value) {
  if (variable.options)
    for (const AIVariableOption& option : *variable.options)
      if (option.value == value) return option.label;
  return value;
}

double rowSpacing(int density) { return density == 2 ? 2 : 6; }

}  // namespace

// Merges two partial measurements: the larger available width is kept, and for an index present in
// both, the width from `next` wins.
AIBarMetrics AIBarMetrics::combined(const AIBarMetrics& next) const {
  AIBarMetrics out = *this;
  out.available = std::max(available, next.available);
  for (const auto& [index, width] : next.ideal) out.ideal[index] = width;
  return out;
}

// Gives 0 until there is a positive available width and as many measured widths as variants, and
// no value when no variant fits. The half pixel absorbs rounding: with 340 available and widths of
// 420 and 340.4 for the first two, the result is 1.
std::optional<int> aiChooseRowVariant(const AIBarMetrics& metrics) {
  if (!(metrics.available > 0) || metrics.ideal.size() != kAIComposerRowVariants.size()) return 0;
  for (int index = 0; index < static_cast<int>(kAIComposerRowVariants.size()); ++index) {
    const auto found = metrics.ideal.find(index);
    // An index without a measurement counts as infinitely wide and so is never chosen.
    const double ideal = found == metrics.ideal.end() ? std::numeric_limits<double>::infinity() : found->second;
    if (ideal <= metrics.available + 0.5) return index;
  }
  return std::nullopt;
}

// Gives a value only when the height has to change. The report is limited to 48 to 168 first, so a
// report of 200 against a stored 168 changes nothing, and neither does 100.4 against 100.
std::optional<double> aiInputHeightFor(double stored, double reported) {
  const double clamped = std::clamp(reported, 48.0, 168.0);
  if (std::abs(clamped - stored) > 0.5) return clamped;
  return std::nullopt;
}

// The references pill comes first, which the divider relies on. Density 0 shows its title; density
// 2 is the tight form, which drops chevrons and most values.
AIToolRowLook aiToolRowLook(const AIImageViewModel& model, int density, bool enabled,
                            std::optional<AIParamKind> openParam) {
  AIToolRowLook row;
  row.density = density;
  const bool tight = density == 2;
  const AIComposerDraft& draft = model.published().composer;
  const qint64 limit = maxRefs(model);
  const QString refCount = QStringLiteral("%1/%2").arg(draft.refs.size()).arg(limit);

  // No kind is set: AIToolRow takes a button without a kind as the one that picks references.
  AIToolButtonLook refs;
  refs.icon = QStringLiteral("photo.on.rectangle");
  refs.help = l10n::localizedString(QStringLiteral("desktop.aiimage.composer.refHelp"), {QString::number(limit)});
  // This pill depends on whether a reference can be added, while the others follow `enabled`.
  refs.disabled = !canAddReference(model);
  refs.tight = tight;
  refs.accessibilityText = toolText("desktop.aiimage.composer.refs") + QLatin1Char(' ') + refCount;
  if (density == 0) refs.title = toolText("desktop.aiimage.composer.refs");
  refs.count = refCount;
  row.buttons.push_back(refs);

  const std::optional<AITemplate> selected = selectedTemplate(model);
  const bool vector = selected && selected->kind == QLatin1String("vector");
  if (vector) {
    // A vector template has no ratio or count pill; without a background variable, only the
    // references pill is left.
    if (const std::optional<AITemplateVariable> variable = backgroundVariable(model)) {
      const QString selection = backgroundSelection(model);
      const QString label = optionLabel(*variable, selection);
      AIToolButtonLook background;
      background.kind = AIParamKind::background;
      background.icon =
          selection == QLatin1String("remove") ? QStringLiteral("checkerboard.rectangle") : QStringLiteral("photo");
      background.help = variable->label + kDot + label;
      background.disabled = !enabled;
      background.expanded = openParam == AIParamKind::background;
      background.chevron = !tight;
      background.tight = tight;
      background.accessibilityText = variable->label + QLatin1Char(' ') + label;
      if (!tight) background.value = label;
      row.buttons.push_back(background);
    }
  } else {
    const QString ratioTitle = toolText("desktop.aiimage.param.ratioTitle");
    const QString ratioValue = aiRatioTitle(draft.ratio);
    AIToolButtonLook ratio;
    ratio.kind = AIParamKind::ratio;
    ratio.icon = aiRatioIcon(draft.ratio);
    // The tight form does not show the ratio, so the tooltip carries it there.
    ratio.help = tight ? ratioTitle + kDot + ratioValue : ratioTitle;
    ratio.disabled = !enabled;
    ratio.expanded = openParam == AIParamKind::ratio;
    ratio.chevron = !tight;
    ratio.tight = tight;
    ratio.accessibilityText = ratioTitle + QLatin1Char(' ') + ratioValue;
    if (!tight) ratio.value = ratioValue;
    row.buttons.push_back(ratio);

    const QString countTitle = toolText("desktop.aiimage.param.countTitle");
    const QString countValue =
        l10n::localizedString(QStringLiteral("desktop.aiimage.param.countValue"), {QString::number(draft.count)});
    AIToolButtonLook count;
    count.kind = AIParamKind::count;
    count.icon = QStringLiteral("square.stack");
    count.help = tight ? countTitle + kDot + countValue : countTitle;
    count.disabled = !enabled;
    count.expanded = openParam == AIParamKind::count;
    count.chevron = !tight;
    count.tight = tight;
    count.accessibilityText = countTitle + QLatin1Char(' ') + countValue;
    // Unlike the ratio, the count stays visible in the tight form, as a bare number.
    count.value = tight ? QString::number(draft.count) : countValue;
    row.buttons.push_back(count);
  }
  row.chip = selected;
  return row;
}

// Adds up what paintEvent steps through. A pill that is not tight, with a 30 wide value and a
// chevron, takes 16 + 13 + 5 + 30 + 5 + 9 = 78. Rounding up keeps the label from being cut.
double aiToolButtonWidth(const AIToolButtonLook& look) {
  double width = 2 * padding(look.tight) + kIconSize;
  const double label = labelParts(look).total();
  if (label > 0) width += kPillSpacing + label;
  if (look.chevron) width += kPillSpacing + kChevronSize;
  return std::ceil(width);
}

// The 1 px line with padding on both sides: 5 in total, or 3 at density 2. place() uses the same
// paddings.
double aiDividerWidth(int density) { return 1 + 2 * (density == 2 ? 1 : 2); }

// The divider counts as a part of its own after the first button, with row spacing on both sides.
// At density 0, buttons of 100, 80 and 60 give 240 + 5 + 3 * 6 = 263, which is where place() ends
// too.
double aiToolRowWidth(const AIToolRowLook& look) {
  double width = 0;
  int parts = 0;
  for (const AIToolButtonLook& button : look.buttons) {
    width += aiToolButtonWidth(button);
    ++parts;
    if (parts == 1) {
      width += aiDividerWidth(look.density);
      ++parts;
    }
  }
  if (look.chip) {
    // The chip's own size rule (the one it paints with).
    AITemplateChip measuring({*look.chip, look.density == 2, true, {}});
    width += measuring.sizeHint().width();
    ++parts;
  }
  return width + rowSpacing(look.density) * std::max(0, parts - 1);
}

// --- the pill ---

AIToolButton::AIToolButton(AIToolButtonLook look, bool measuring, QWidget* parent)
    : QAbstractButton(parent), measuring_(measuring) {
  aikit::installAccessibleValues();
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFocusPolicy(Qt::NoFocus);
  // A measuring button gets no hover tracker and lets the mouse through. setLook uses the tracker
  // of a real button, so it is called only after this.
  if (!measuring_)
    tracker_ = ui::hoverable(this, ui::KVHoverKind::clickable, 9999, false, [this](bool inside) {
      hovering_ = inside;
      update();
    });
  else
    setAttribute(Qt::WA_TransparentForMouseEvents);
  setLook(std::move(look));
}

void AIToolButton::setLook(AIToolButtonLook look) {
  // Both widths are needed before look_ is replaced; the parent layout is told only when the width
  // differs.
  const bool resized = aiToolButtonWidth(look) != aiToolButtonWidth(look_);
  look_ = std::move(look);
  if (!measuring_) {
    setEnabled(!look_.disabled);
    tracker_->setKind(look_.disabled ? ui::KVHoverKind::locked : ui::KVHoverKind::clickable);
    setToolTip(look_.help);
    setAccessibleName(look_.accessibilityText);
    aikit::setAccessibleValue(this, look_.expanded ? toolText("desktop.aiimage.a11y.expanded") : QString());
  }
  if (resized) updateGeometry();
  update();
}

QColor AIToolButton::foreground() const {
  const ColorScheme s = ui::currentScheme();
  return active() ? hexIn(s, "#1B2532", "#EAF0F7") : hexIn(s, "#5B6B82", "#A6B2C4");
}

QSize AIToolButton::sizeHint() const { return {static_cast<int>(aiToolButtonWidth(look_)), kAIToolButtonHeight}; }

// Only the capsule takes clicks, with the radius paintEvent fills, so the corners outside the
// curve do not react.
bool AIToolButton::hitButton(const QPoint& pos) const {
  QPainterPath capsule;
  const QRectF r(rect());
  capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
  return capsule.contains(pos);
}

void AIToolButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(pillOpacity());
  const ColorScheme s = ui::currentScheme();
  const QRectF r(rect());
  if (active()) {
    p.setPen(Qt::NoPen);
    p.setBrush(hexIn(s, "#EFF3F9", "#212C3A"));
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  }
  const QColor fg = foreground();
  // x moves from left to right in the order in which aiToolButtonWidth adds the parts.
  double x = padding(look_.tight);
  const double mid = r.center().y();
  ui::paintSymbol(p, look_.icon, QRectF(x, mid - kIconSize / 2, kIconSize, kIconSize), fg);
  x += kIconSize;
  const LabelParts parts = labelParts(look_);
  if (parts.total() > 0) {
    x += kPillSpacing;
    // An absent part draws nothing and adds no gap. The extra pixel of width is slack for the text
    // and does not move x.
    auto draw = [&](double width, const QString& part, const QFont& font, const QColor& color) {
      if (width <= 0) return;
      p.setPen(color);
      ui::drawOneLine(p, QRectF(x, 0, width + 1, r.height()), ui::singleLine(part), font,
                      Qt::AlignLeft | Qt::AlignVCenter, 1.0);
      x += width + kLabelSpacing;
    };
    draw(parts.title, look_.title, pillFont(), fg);
    draw(parts.count, look_.count, countFont(), fg);
    draw(parts.value, look_.value, valueFont(), hexIn(s, "#1B2532", "#EAF0F7"));
    // Takes back the gap added after the last part, so that x has advanced by exactly
    // parts.total().
    x -= kLabelSpacing;
  }
  if (look_.chevron) {
    x += kPillSpacing;
    ui::paintSymbol(p, QStringLiteral("chevron.down"), QRectF(x, mid - kChevronSize / 2, kChevronSize, kChevronSize),
                    hexIn(s, "#7C8AA0", "#7E8BA0"));
  }
}

// --- the row ---

AIToolRow::AIToolRow(Actions actions, QWidget* parent) : QWidget(parent), actions_(std::move(actions)) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAttribute(Qt::WA_TranslucentBackground);
}

// Passing no kind finds the references pill; the result is null when the row has no such button.
AIToolButton* AIToolRow::button(std::optional<AIParamKind> kind) const {
  for (AIToolButton* b : buttons_)
    if (b->look().kind == kind) return b;
  return nullptr;
}

void AIToolRow::setLook(AIToolRowLook look) {
  // An equal look is skipped only once there are buttons, so the first call builds the row even if
  // its look equals the initial one.
  if (look == look_ && !buttons_.empty()) return;
  // Buttons are kept while their kinds stay (hover and a pressed pointer survive a redraw).
  bool sameKinds = look.buttons.size() == buttons_.size();
  for (std::size_t i = 0; sameKinds && i < buttons_.size(); ++i)
    sameKinds = buttons_[i]->look().kind == look.buttons[i].kind;
  look_ = std::move(look);
  if (!sameKinds) {
    // Deletion waits for the event loop, because an action started by a button's own click can
    // lead back here while that click is still being delivered.
    for (AIToolButton* b : buttons_) b->deleteLater();
    buttons_.clear();
    for (const AIToolButtonLook& b : look_.buttons) {
      auto* made = new AIToolButton(b, false, this);
      const std::optional<AIParamKind> kind = b.kind;
      // The kind can be captured for good, since a button is reused only for a look of the same
      // kind.
      connect(made, &QAbstractButton::clicked, this, [this, kind] {
        if (!kind) {
          if (actions_.pickReferences) actions_.pickReferences();
        } else if (actions_.toggle) {
          actions_.toggle(*kind);
        }
      });
      // A child added to a parent that is already visible stays hidden until it is shown.
      made->show();
      buttons_.push_back(made);
    }
  } else {
    for (std::size_t i = 0; i < buttons_.size(); ++i) buttons_[i]->setLook(look_.buttons[i]);
  }
  if (look_.chip) {
    AITemplateChip::Inputs chip{*look_.chip, look_.density == 2, false, [this] {
                                  if (actions_.clearTemplate) actions_.clearTemplate();
                                }};
    if (!chip_) {
      chip_ = new AITemplateChip(std::move(chip), this);
      chip_->show();
    } else {
      chip_->setInputs(std::move(chip));
    }
  } else if (chip_) {
    // Deferred like the buttons, since the chip's close button can be what cleared the template.
    // The null pointer makes place() skip it and the next template create a new chip.
    chip_->deleteLater();
    chip_ = nullptr;
  }
  // Runs after the buttons and the chip have their new looks, because it reads their size hints.
  place();
  updateGeometry();
  update();
}

void AIToolRow::place() {
  const double spacing = rowSpacing(look_.density);
  double x = 0;
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    const QSize size = buttons_[i]->sizeHint();
    buttons_[i]->setGeometry(static_cast<int>(std::lround(x)), 0, size.width(), size.height());
    x += size.width() + spacing;
    if (i == 0) {
      const double pad = look_.density == 2 ? 1 : 2;
      // The line is 16 high and centred on the button height, after the row spacing and its own
      // padding.
      divider_ = QRectF(x + pad, (kAIToolButtonHeight - 16) / 2.0, 1, 16);
      x += aiDividerWidth(look_.density) + spacing;
    }
  }
  if (chip_) {
    const QSize size = chip_->sizeHint();
    // The chip may differ in height from the buttons, so it is centred on them.
    chip_->setGeometry(static_cast<int>(std::lround(x)), (kAIToolButtonHeight - size.height()) / 2, size.width(),
                       size.height());
  }
}

QSize AIToolRow::sizeHint() const { return {static_cast<int>(std::ceil(aiToolRowWidth(look_))), kAIToolButtonHeight}; }

void AIToolRow::paintEvent(QPaintEvent*) {
  // There is no line to draw until place() has run with at least one button.
  if (divider_.isEmpty()) return;
  QPainter p(this);
  p.fillRect(divider_, aikit::hairline(ui::currentScheme()));
}

}  // namespace kelvane
