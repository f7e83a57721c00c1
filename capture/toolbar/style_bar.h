// The style bar of the current tool: colour, stroke width, font size with text shadow, mosaic brush
// size, or the dimming and corner radius of a spotlight, by style kind. Every control writes one
// of the overlay model's style values directly; none of these writes is an undo step.
#pragma once

#include <QAbstractButton>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>

#include "beautify_bar.h"
#include "binding.h"
#include "clock.h"
#include "color_chooser.h"

namespace kelvane {
class KVOverlayModel;
}

namespace kelvane::toolbar {

class SizeControl;

// A 24 x 24 option with a glyph, a tinted rounded background and an accent border while selected.
class StyleOptionChip : public QAbstractButton {
  Q_OBJECT
 public:
  // Paints the glyph centred in the chip; told whether the chip is selected.
  using Glyph = std::function<void(QPainter&, const QRectF& chip, bool selected)>;

  StyleOptionChip(ui::ColorScheme scheme, Glyph glyph, std::function<void()> action, QWidget* parent = nullptr);
  void setSelected(bool selected);
  bool selected() const { return selected_; }
  QSize sizeHint() const override { return {24, 24}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ui::ColorScheme scheme_;
  Glyph glyph_;
  bool selected_ = false;
};

// The spotlight's dimming (0.3, 0.5, 0.7) and corner radius (0, 8, 16) as two groups of chips. A
// chip is selected only when the bound value equals its option exactly.
class SpotlightControls : public QWidget {
  Q_OBJECT
 public:
  static constexpr std::array<double, 3> kDims = {0.3, 0.5, 0.7};
  static constexpr std::array<double, 3> kCorners = {0, 8, 16};

  SpotlightControls(ui::KVBinding<double> dim, ui::KVBinding<double> corner, ui::ColorScheme scheme,
                    QWidget* parent = nullptr);
  void refresh();
  StyleOptionChip* dimChip(int index) const { return dimChips_[index]; }
  StyleOptionChip* cornerChip(int index) const { return cornerChips_[index]; }

 private:
  ui::KVBinding<double> dim_;
  ui::KVBinding<double> corner_;
  std::array<StyleOptionChip*, 3> dimChips_{};
  std::array<StyleOptionChip*, 3> cornerChips_{};
};

// Text shadow levels 0, 1 and 2 as three letters "A" that preview their shadow.
class TextShadowControl : public QWidget {
  Q_OBJECT
 public:
  // `names` gives each level's accessibility key suffix ("none", "soft", "strong").
  TextShadowControl(ui::KVBinding<int> level, ui::ColorScheme scheme, QStringList names, QWidget* parent = nullptr);
  void refresh();
  StyleOptionChip* chip(int level) const { return chips_[level]; }

 private:
  ui::KVBinding<int> level_;
  std::array<StyleOptionChip*, 3> chips_{};
};

class StyleBar : public SecondaryBarChrome {
  Q_OBJECT
 public:
  StyleBar(KVOverlayModel& model, KVStyleKind kind, ColorPanelPlacement panel, ui::ColorScheme scheme,
           QWidget* parent = nullptr, Scheduler* scheduler = nullptr);

  KVStyleKind kind() const { return kind_; }
  // Present only for the kinds that have them.
  ColorChooser* colorChooser() const { return chooser_; }
  SizeControl* sizeControl() const { return size_; }
  SpotlightControls* spotlight() const { return spotlight_; }
  TextShadowControl* textShadow() const { return shadow_; }
  // The row's items from left to right, dividers included (for checking the layout).
  QList<QWidget*> items() const;

  void refresh();

 private:
  KVOverlayModel& model_;
  KVStyleKind kind_;
  ColorChooser* chooser_ = nullptr;
  SizeControl* size_ = nullptr;
  SpotlightControls* spotlight_ = nullptr;
  TextShadowControl* shadow_ = nullptr;
};

// Whether a row item is a secondary bar divider.
bool isSecondaryBarDivider(const QWidget* widget);

}  // namespace kelvane::toolbar
