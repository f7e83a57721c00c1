// The watermark bar: the watermark's text, opacity, size and colour, and a button that removes it.
// Every edit goes through the overlay model's watermark operations, which fold one open panel's
// edits into one undo step and store the watermark for the next capture.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QSlider>

#include <array>

#include "beautify_bar.h"
#include "clock.h"
#include "color_chooser.h"

namespace kelvane {
class KVOverlayModel;
}

namespace kelvane::toolbar {

class RemoveWatermarkButton;

// The percentage shown for an opacity: times 100, rounded half away from zero, then "%".
QString watermarkOpacityText(double opacity);

class WatermarkBar : public SecondaryBarChrome {
  Q_OBJECT
 public:
  static constexpr double kMinOpacity = 0.05;
  static constexpr double kMaxOpacity = 0.6;
  // Slider steps per unit of opacity, fine enough to be continuous.
  static constexpr int kSliderScale = 1000;

  WatermarkBar(KVOverlayModel& model, ColorPanelPlacement panel, ui::ColorScheme scheme, QWidget* parent = nullptr,
               Scheduler* scheduler = nullptr);

  // Shows the model's watermark again (or the stored one while the model has none).
  void refresh();

  QLineEdit* textField() const { return text_; }
  QSlider* opacitySlider() const { return slider_; }
  QLabel* opacityLabel() const { return percent_; }
  QAbstractButton* sizeChip(int index) const { return sizes_[index]; }
  ColorChooser* colorChooser() const { return chooser_; }
  RemoveWatermarkButton* removeButton() const { return remove_; }

 private:
  KVWatermark shown() const;

  KVOverlayModel& model_;
  ui::ColorScheme scheme_;
  QLineEdit* text_ = nullptr;
  QSlider* slider_ = nullptr;
  QLabel* percent_ = nullptr;
  std::array<QAbstractButton*, 3> sizes_{};
  ColorChooser* chooser_ = nullptr;
  RemoveWatermarkButton* remove_ = nullptr;
};

}  // namespace kelvane::toolbar
