/*
 * Builds the settings card and keeps its two segmented controls and the custom panel in step with
 * the view model. A pick in a control goes through its selection setter into the model, and the
 * model's changed signal brings refresh() round to read everything back. The toolbar itself
 * remembers just the label last shown as a chip on the custom segment, to tell when that control
 * needs new inputs.
 */
#include "settings_toolbar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "l10n.h"
#include "quality_control_panel.h"
#include "text.h"
#include "tokens.h"
#include "workspace_style.h"

namespace kelvane {

namespace {

using l10n::localizedString;
using namespace workspacestyle;

QString zh(const char* key) { return localizedString(QString::fromLatin1(key)); }

constexpr int kPadding = 20;

}  // namespace

// The mapping loses detail: lossless shows as smart and target size as custom. It cannot be turned
// back into a mode, so code that needs the exact mode has to ask the model.
SettingsToolbar::QualityKey SettingsToolbar::qualityKey(const KVQualityMode& mode) {
  switch (mode.kind) {
    case KVQualityMode::Kind::custom:
    case KVQualityMode::Kind::targetSize: return QualityKey::custom;
    case KVQualityMode::Kind::highFidelity: return QualityKey::highFidelity;
    case KVQualityMode::Kind::extreme: return QualityKey::extreme;
    case KVQualityMode::Kind::smart:
    case KVQualityMode::Kind::lossless: return QualityKey::smart;
  }
  return QualityKey::smart;
}

// The model is kept by reference and must outlive the toolbar. Without a theme the shared watcher
// is used, so theme_ is not null afterwards.
SettingsToolbar::SettingsToolbar(WorkspaceViewModel& vm, ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent), vm_(vm), theme_(theme ? theme : &ui::ThemeWatcher::shared()) {
  const QMargins shadow = ui::shadowMargins(ui::cardShadow());
  // The widget's own margins leave room for the card's shadow, and the layout's padding then
  // counts from the card's edge. paintEvent() relies on this when it draws the card into
  // contentsRect().
  setContentsMargins(shadow);
  auto* rows = new QVBoxLayout(this);
  rows->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  rows->setSpacing(16);

  auto addRow = [this, rows](const char* titleKey, QWidget* control) {
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    QLabel* title = themedLabel(zh(titleKey), ui::uiFont(13, QFont::Medium), mutedText, theme_, this);
    // The fixed title width lines up the controls of the rows, and the stretch further down keeps
    // them at the left.
    title->setFixedWidth(64);
    row->addWidget(title);
    row->addWidget(control);
    row->addStretch(1);
    rows->addLayout(row);
  };

  ui::KVSegmented<KVOutputFormat>::Inputs formats;
  // Not the order of the format values: keeping comes first and WebP, the usual wish, next.
  formats.options = {{KVOutputFormat::keep, zh("desktop.output.keepFormat")},
                     {KVOutputFormat::webp, zh("desktop.output.toWebp")},
                     {KVOutputFormat::png, QStringLiteral("PNG")},
                     {KVOutputFormat::jpeg, QStringLiteral("JPEG")}};
  formats.selection = {[this] { return vm_.outputFormat(); },
                       [this](const KVOutputFormat& f) { vm_.setOutputFormat(f); }};
  format_ = new ui::KVSegmented<KVOutputFormat>(std::move(formats), this);
  addRow("desktop.output.formatRow", format_);

  // Must be set before qualityInputs() is called, since that copies shownChip_ into the inputs.
  // Otherwise a toolbar created in a custom mode would start without its chip.
  shownChip_ = isCustom(vm_.qualityMode()) ? std::optional(vm_.customValueLabel()) : std::nullopt;
  quality_ = new ui::KVSegmented<QualityKey>(qualityInputs(), this);
  addRow("desktop.output.qualityRow", quality_);

  panel_ = new QualityControlPanel(vm_, this);
  rows->addSpacing(-4);  // the panel sits 4 closer to the quality row than the rows to each other
  rows->addWidget(panel_);
  panel_->setVisible(isCustom(vm_.qualityMode()));

  connect(&vm_, &WorkspaceViewModel::changed, this, &SettingsToolbar::refresh);
  connect(theme_, &ui::ThemeWatcher::changed, this, [this] { update(); });
}

// Describes the quality control for the chip label currently in shownChip_. The selected segment
// is read from the model on demand, but the chip is fixed at this call.
ui::KVSegmented<SettingsToolbar::QualityKey>::Inputs SettingsToolbar::qualityInputs() {
  ui::KVSegmented<QualityKey>::Inputs inputs;
  inputs.options = {{QualityKey::smart, zh("desktop.output.qSmart")},
                    {QualityKey::highFidelity, zh("desktop.output.qHighFidelity")},
                    {QualityKey::extreme, zh("desktop.output.qExtreme")},
                    {QualityKey::custom, zh("desktop.output.qCustom")}};
  inputs.selection = {[this] { return qualityKey(vm_.qualityMode()); },
                      [this](const QualityKey& key) {
                        switch (key) {
                          case QualityKey::smart: vm_.setQualityMode(KVQualityMode::smart()); break;
                          case QualityKey::highFidelity: vm_.setQualityMode(KVQualityMode::highFidelity()); break;
                          case QualityKey::extreme: vm_.setQualityMode(KVQualityMode::extreme()); break;
                          // Custom goes through a model method of its own, as the key alone does
                          // not say whether a quality or a target size is meant.
                          case QualityKey::custom: vm_.selectCustomMode(); break;
                        }
                      }};
  // The callbacks hold a copy of the label, not a view of the member, so a new label reaches the
  // control only through fresh inputs in refresh().
  const std::optional<QString> chip = shownChip_;
  inputs.chipFor = [chip](const QualityKey& key) -> std::optional<QString> {
    return key == QualityKey::custom ? chip : std::nullopt;
  };
  inputs.accessibilityLabelFor = [chip](const QualityKey& key) -> std::optional<QString> {
    if (key != QualityKey::custom || !chip) return std::nullopt;
    return localizedString(QStringLiteral("desktop.quality.segCustomAria"), {*chip});
  };
  return inputs;
}

// Uses isHidden() because isVisible() is also false while the toolbar or a parent is not shown
// yet; this reports the panel's own setting.
bool SettingsToolbar::showsPanel() const { return !panel_->isHidden(); }

// Replaces the quality inputs only if the chip changed. Going from smart to a target size turns no
// label into one, so the inputs are rebuilt and the panel appears. Going from custom to a target
// size keeps the segment, and only a different label causes a rebuild.
void SettingsToolbar::refresh() {
  format_->refresh();
  const std::optional<QString> chip =
      isCustom(vm_.qualityMode()) ? std::optional(vm_.customValueLabel()) : std::nullopt;
  if (chip != shownChip_) {
    shownChip_ = chip;
    quality_->setInputs(qualityInputs());
  }
  quality_->refresh();
  // The chip has a value exactly when the mode is a custom one, so panel and chip come and go
  // together.
  panel_->setVisible(chip.has_value());
}

void SettingsToolbar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const bool dark = theme_->scheme() == ui::ColorScheme::dark;
  // The fill is half transparent in dark and 80 % opaque in light, so whatever lies behind the
  // card shows through.
  const QColor fill = dark ? alpha(ui::cachedHexColor("#131A24"), 0.5) : alpha(QColor(Qt::white), 0.8);
  paintSurface(p, QRectF(contentsRect()), 14, fill, whiteLine(theme_, 0.7, 0.06), ui::cardShadow(), theme_->scheme());
}

}  // namespace kelvane
