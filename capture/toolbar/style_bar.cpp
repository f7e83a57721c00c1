/*
 * Fills the bar with the controls that one kind of annotation needs and ties them to the overlay
 * model. The controls reach the model through getter and setter pairs, and its change signals call
 * their refresh(), so a change made elsewhere shows up here too. An option chip does not select
 * itself: its click action writes the value, then the owning control's refresh() marks the chip
 * that matches. The chips share one class and differ by a drawing callback and an action; the
 * shadowed letters come from an image cache.
 */
#include "style_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <map>
#include <tuple>

#include "blur.h"
#include "l10n.h"
#include "overlay_bars.h"
#include "overlay_model.h"
#include "size_control.h"
#include "text.h"
#include "tool_buttons.h"
#include "toolbar_colors.h"

namespace kelvane::toolbar {

namespace {

QLabel* barLabel(const char* key, ui::ColorScheme scheme, QWidget* parent) {
  return secondaryBarLabel(QString::fromLatin1(key), scheme, parent);
}

QHBoxLayout* hRow(QWidget* owner, int spacing) {
  // The layout installs itself on the owner, which must not have one yet, as Qt refuses a second.
  // Margins are zero so that the gaps come from the spacing alone.
  auto* layout = new QHBoxLayout(owner);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  layout->setAlignment(Qt::AlignVCenter);
  return layout;
}

// A group of a label and three chips, one accessibility element named by the label.
QWidget* chipGroup(const char* labelKey, ui::ColorScheme scheme, const std::array<StyleOptionChip*, 3>& chips,
                   QWidget* parent) {
  auto* group = new QWidget(parent);
  auto* layout = hRow(group, 6);
  QLabel* label = barLabel(labelKey, scheme, group);
  // Taken from the label itself, so the visible and the accessible name cannot differ.
  group->setAccessibleName(label->text());
  layout->addWidget(label);
  auto* inner = new QHBoxLayout;
  inner->setSpacing(4);
  for (StyleOptionChip* chip : chips) {
    // The group becomes the chip's parent and so its owner; SpotlightControls creates its chips
    // without one.
    chip->setParent(group);
    inner->addWidget(chip);
  }
  layout->addLayout(inner);
  return group;
}

// The blurred shadow of a text-shadow chip's letter, made once per level and pixel ratio.
const QImage& letterShadow(QSizeF chip, double opacity, double radius, double ratio) {
  // Entries are never removed, and std::map does not move its elements, so a returned reference
  // stays valid as the cache grows. The key holds everything that shapes the image; the letter's
  // colour is missing because the shadow is black. There is no lock: widgets paint on the GUI
  // thread.
  static std::map<std::tuple<double, double, double, double, double>, QImage> cache;
  const auto key = std::make_tuple(chip.width(), chip.height(), opacity, radius, ratio);
  if (auto found = cache.find(key); found != cache.end()) return found->second;
  // Sized in device pixels: a 24-wide chip at ratio 1.5 needs 36. Fractions round up so the edge
  // is kept. The ratio set below lets the painter go on working in chip units.
  QImage mask(QSize(qCeil(chip.width() * ratio), qCeil(chip.height() * ratio)), QImage::Format_ARGB32_Premultiplied);
  mask.setDevicePixelRatio(ratio);
  // A new QImage holds uninitialised memory, which would otherwise show up around the letter.
  mask.fill(Qt::transparent);
  {
    // The inner scope ends the painter before the blur works on the pixels.
    QPainter m(&mask);
    m.setRenderHint(QPainter::TextAntialiasing);
    m.setFont(ui::uiFont(14, QFont::Bold));
    m.setPen(QColor::fromRgbF(0, 0, 0, opacity));
    m.drawText(QRectF(QPointF(0, 0), chip), Qt::AlignCenter, QStringLiteral("A"));
  }
  // The blur gets half the radius, scaled to device pixels so it looks alike on dense screens: a
  // radius of 2.4 gives 1.2 at ratio 1 and 2.4 at ratio 2.
  ui::gaussianBlur(mask, radius / 2.0 * ratio);
  return cache.emplace(key, std::move(mask)).first->second;
}

// The letter "A" of a text-shadow chip with the shadow of its level drawn beneath it.
void paintShadowedLetter(QPainter& p, const QRectF& chip, const QColor& color, double opacity, double radius) {
  // Level 0 has neither opacity nor radius, so it draws the bare letter and never enters the
  // cache.
  if (opacity > 0 && radius > 0) {
    const double ratio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    // Drawn without an offset. The mask uses the same font, box and alignment as the letter below,
    // so the blur spreads evenly from behind it.
    p.drawImage(chip.topLeft(), letterShadow(chip.size(), opacity, radius, ratio));
  }
  p.setFont(ui::uiFont(14, QFont::Bold));
  p.setPen(color);
  p.drawText(chip, Qt::AlignCenter, QStringLiteral("A"));
}

// The accessible name of a shadow level by its suffix; the suffix itself when it has no text.
QString shadowLevelName(const QString& suffix) {
  if (suffix == QLatin1String("none"))
    return l10n::localizedString(QStringLiteral("desktop.screenshot.textShadow.none"));
  if (suffix == QLatin1String("soft"))
    return l10n::localizedString(QStringLiteral("desktop.screenshot.textShadow.soft"));
  if (suffix == QLatin1String("strong"))
    return l10n::localizedString(QStringLiteral("desktop.screenshot.textShadow.strong"));
  return suffix;
}

}  // namespace

bool isSecondaryBarDivider(const QWidget* widget) {
  // Matches by object name, so a divider must carry exactly this name to be recognised. Null gives
  // false.
  return widget && widget->objectName() == QLatin1String("secondaryBarDivider");
}

StyleOptionChip::StyleOptionChip(ui::ColorScheme scheme, Glyph glyph, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), scheme_(scheme), glyph_(std::move(glyph)) {
  setFixedSize(24, 24);
  setFocusPolicy(Qt::NoFocus);
  setCursorWhileHovering(this, Qt::PointingHandCursor);
  // A click runs the action and leaves the selection alone; the owner sets that through
  // setSelected().
  connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
    if (action) action();
  });
}

void StyleOptionChip::setSelected(bool selected) {
  // A refresh calls this on every chip of a control, so unchanged ones skip the repaint.
  if (selected_ == selected) return;
  selected_ = selected;
  update();
}

void StyleOptionChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box(0, 0, 24, 24);
  if (selected_) {
    const QColor fill = scheme_ == ui::ColorScheme::dark
                            ? QColor::fromRgbF(0x44 / 255.0, 0xB4 / 255.0, 0xDC / 255.0, 0.12)
                            : hex("#EAF3FF");
    p.setBrush(fill);
    p.setPen(QPen(selectedAccent(scheme_), 1.5));
    // Inset by half the 1.5 pen, which keeps the whole outline inside the 24 x 24 chip.
    p.drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
  }
  // Drawn last, over the selection frame. The frame's pen and brush are still set on the painter,
  // so a glyph has to set those it depends on.
  if (glyph_) glyph_(p, box, selected_);
}

SpotlightControls::SpotlightControls(ui::KVBinding<double> dim, ui::KVBinding<double> corner, ui::ColorScheme scheme,
                                     QWidget* parent)
    : QWidget(parent), dim_(std::move(dim)), corner_(std::move(corner)) {
  const QColor outline = hairline(scheme);
  const QColor accent = selectedAccent(scheme);
  const QColor label = secondaryText(scheme);
  for (int i = 0; i < 3; ++i) {
    const double option = kDims[i];
    // The callbacks run long after the constructor has returned, so the option and the colours are
    // captured by value.
    dimChips_[i] = new StyleOptionChip(
        scheme,
        [option, outline](QPainter& p, const QRectF& chip, bool) {
          // A 14-wide circle around the chip's centre at (12, 12), spanning 5 to 19.
          const QRectF circle(chip.center() - QPointF(7, 7), QSizeF(14, 14));
          // The option itself is the alpha of the black fill, so the chip previews its own
          // dimming.
          p.setBrush(QColor::fromRgbF(0, 0, 0, option));
          p.setPen(QPen(outline, 1));
          p.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
        },
        [this, option] {
          dim_.set(option);
          // Updates the chips at once, without relying on a change signal from whatever is behind
          // the binding.
          refresh();
        });
    const double cornerOption = kCorners[i];
    // Radius of the small preview square, not the value written: the click stores kCorners[i], so
    // both lists must keep the same order.
    const double radius = std::array<double, 3>{0, 3, 5}[i];
    cornerChips_[i] = new StyleOptionChip(
        scheme,
        [radius, accent, label](QPainter& p, const QRectF& chip, bool selected) {
          const QRectF square(chip.center() - QPointF(7, 7), QSizeF(14, 14));
          // Without this, a selected chip would fill the square with the brush left from its
          // frame.
          p.setBrush(Qt::NoBrush);
          p.setPen(QPen(selected ? accent : label, 1.6));
          p.drawRoundedRect(square.adjusted(0.8, 0.8, -0.8, -0.8), radius, radius);
        },
        [this, cornerOption] {
          corner_.set(cornerOption);
          refresh();
        });
  }
  auto* layout = hRow(this, 12);
  layout->addWidget(chipGroup("desktop.screenshot.highlight.dim", scheme, dimChips_, this));
  layout->addWidget(secondaryBarDivider(scheme, this), 0, Qt::AlignVCenter);
  layout->addWidget(chipGroup("desktop.screenshot.highlight.corner", scheme, cornerChips_, this));
  refresh();
}

void SpotlightControls::refresh() {
  const double dim = dim_.get();
  const double corner = corner_.get();
  for (int i = 0; i < 3; ++i) {
    // Exact comparison: a value that is not one of the options leaves its group with no chip
    // selected.
    dimChips_[i]->setSelected(dim == kDims[i]);
    cornerChips_[i]->setSelected(corner == kCorners[i]);
  }
}

TextShadowControl::TextShadowControl(ui::KVBinding<int> level, ui::ColorScheme scheme, QStringList names,
                                     QWidget* parent)
    : QWidget(parent), level_(std::move(level)) {
  // Indexed by level. Being static, both tables can be used in the drawing callbacks without a
  // capture and outlive the constructor.
  static constexpr std::array<double, 3> kOpacity = {0, 0.35, 0.6};
  static constexpr std::array<double, 3> kRadius = {0, 1.2, 2.4};
  const QColor accent = selectedAccent(scheme);
  const QColor ink = primaryText(scheme);
  auto* layout = hRow(this, 6);
  layout->addWidget(barLabel("desktop.screenshot.textShadow.label", scheme, this));
  auto* inner = new QHBoxLayout;
  inner->setSpacing(4);
  for (int i = 0; i < 3; ++i) {
    chips_[i] = new StyleOptionChip(
        scheme,
        [i, accent, ink](QPainter& p, const QRectF& chip, bool selected) {
          paintShadowedLetter(p, chip, selected ? accent : ink, kOpacity[i], kRadius[i]);
        },
        [this, i] {
          level_.set(i);
          refresh();
        },
        this);
    // The chips all show an "A", so the name is what tells them apart for assistive tools. With
    // fewer than three names the level number stands in: two names leave the third chip called
    // "2".
    chips_[i]->setAccessibleName(shadowLevelName(i < names.size() ? names[i] : QString::number(i)));
    inner->addWidget(chips_[i]);
  }
  layout->addLayout(inner);
  refresh();
}

void TextShadowControl::refresh() {
  const int level = level_.get();
  // The chip index is the level itself; a level outside 0 to 2 selects none.
  for (int i = 0; i < 3; ++i) chips_[i]->setSelected(level == i);
}

StyleBar::StyleBar(KVOverlayModel& model, KVStyleKind kind, ColorPanelPlacement panel, ui::ColorScheme scheme,
                   QWidget* parent, Scheduler* scheduler)
    : SecondaryBarChrome(scheme, parent), model_(model), kind_(kind) {
  auto* layout = hRow(this->row(), 12);
  // The mosaic and highlight kinds have no colour to choose.
  const bool hasChooser = kind == KVStyleKind::shape || kind == KVStyleKind::text || kind == KVStyleKind::number;
  if (hasChooser) {
    ColorChooser::Options options = overlayChooserOptions(model, annotationPalette(), panel, scheme, scheduler);
    // These two callbacks tie the chooser to the annotation colour. They hold a reference to the
    // model, as do the bindings below, so the model must outlive the bar.
    options.selected = [&model] { return model.colorHex(); };
    options.onSelect = [&model](const QString& hex) { model.setColorHex(hex); };
    chooser_ = new ColorChooser(std::move(options), this->row());
    layout->addWidget(chooser_, 0, Qt::AlignVCenter);
    connect(&model, &KVOverlayModel::colorHexChanged, chooser_, &ColorChooser::refresh);
    // Opening or closing the custom picker refreshes the chooser as well, even when the colour
    // stays the same.
    connect(&model, &KVOverlayModel::customColorPickerOpenChanged, chooser_, &ColorChooser::refresh);
  }
  // The number kind has a chooser but nothing after it, so it gets no divider.
  if (kind == KVStyleKind::shape || kind == KVStyleKind::text)
    layout->addWidget(secondaryBarDivider(scheme, this->row()), 0, Qt::AlignVCenter);

  // Getter, setter and signal must belong to the same model property; otherwise the control would
  // write one number and refresh on changes to another. It stores its control in size_, so a bar
  // can hold one at most.
  const auto addSize = [&](std::vector<double> presets, bool glyphs, SizeRange range,
                           double (KVOverlayModel::*get)() const, void (KVOverlayModel::*set)(double),
                           void (KVOverlayModel::*changed)(), const char* label) {
    size_ =
        new SizeControl(std::move(presets), glyphs, range,
                        {[&model, get] { return (model.*get)(); }, [&model, set](const double& v) { (model.*set)(v); }},
                        scheme, this->row());
    size_->setAccessibleName(l10n::localizedString(QString::fromLatin1(label)));
    layout->addWidget(size_, 0, Qt::AlignVCenter);
    connect(&model, changed, size_, &SizeControl::refresh);
  };
  // There is no default case, so a compiler can warn when a new kind is not handled.
  switch (kind) {
    case KVStyleKind::shape:
      addSize({3, 5, 8}, false, {1, 40}, &KVOverlayModel::shapeLineWidth, &KVOverlayModel::setShapeLineWidth,
              &KVOverlayModel::shapeLineWidthChanged, "desktop.screenshot.tool.stroke");
      break;
    case KVStyleKind::text:
      addSize({16, 22, 30}, true, {10, 120}, &KVOverlayModel::textFontSize, &KVOverlayModel::setTextFontSize,
              &KVOverlayModel::textFontSizeChanged, "desktop.screenshot.tool.fontSize");
      layout->addWidget(secondaryBarDivider(scheme, this->row()), 0, Qt::AlignVCenter);
      // A name's position is its level: "none" is 0, "soft" 1 and "strong" 2, matching the opacity
      // and radius tables.
      shadow_ = new TextShadowControl(
          {[&model] { return model.textShadow(); }, [&model](const int& level) { model.setTextShadow(level); }}, scheme,
          {QStringLiteral("none"), QStringLiteral("soft"), QStringLiteral("strong")}, this->row());
      layout->addWidget(shadow_, 0, Qt::AlignVCenter);
      connect(&model, &KVOverlayModel::textShadowChanged, shadow_, &TextShadowControl::refresh);
      break;
    case KVStyleKind::mosaic:
      addSize({18, 30, 48}, false, {8, 120}, &KVOverlayModel::mosaicBrush, &KVOverlayModel::setMosaicBrush,
              &KVOverlayModel::mosaicBrushChanged, "desktop.screenshot.tool.stroke");
      break;
    case KVStyleKind::highlight:
      spotlight_ = new SpotlightControls(
          {[&model] { return model.spotlightDim(); }, [&model](const double& v) { model.setSpotlightDim(v); }},
          {[&model] { return model.spotlightCorner(); }, [&model](const double& v) { model.setSpotlightCorner(v); }},
          scheme, this->row());
      layout->addWidget(spotlight_, 0, Qt::AlignVCenter);
      // Both signals go to the same refresh(), which reads dim and corner together.
      connect(&model, &KVOverlayModel::spotlightDimChanged, spotlight_, &SpotlightControls::refresh);
      connect(&model, &KVOverlayModel::spotlightCornerChanged, spotlight_, &SpotlightControls::refresh);
      break;
    case KVStyleKind::number: break;
  }
}

QList<QWidget*> StyleBar::items() const {
  QList<QWidget*> result;
  QLayout* layout = row()->layout();
  for (int i = 0; i < layout->count(); ++i) {
    // Layout entries that are spacers or nested layouts have no widget and are skipped. Dividers
    // are included, in layout order; isSecondaryBarDivider() tells them apart.
    if (QWidget* widget = layout->itemAt(i)->widget()) result.push_back(widget);
  }
  return result;
}

void StyleBar::refresh() {
  // A bar has just the controls of its kind, so the pointers of the others must be null here.
  if (chooser_) chooser_->refresh();
  if (size_) size_->refresh();
  if (spotlight_) spotlight_->refresh();
  if (shadow_) shadow_->refresh();
}

}  // namespace kelvane::toolbar
