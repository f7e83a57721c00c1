/*
 * Connects the bars to the overlay model through pairs of reading and writing functions, so the
 * values stay in the model. Those functions hold the model by reference, so it must outlive
 * whatever keeps them.
 */
#include "overlay_bars.h"

#include "overlay_model.h"

namespace kelvane::toolbar {

ColorChooser::Options overlayChooserOptions(KVOverlayModel& model, std::span<const QString> presets,
                                            ColorPanelPlacement panel, ui::ColorScheme scheme, Scheduler* scheduler) {
  ColorChooser::Options options;
  // The span only borrows the presets, so they are copied into the options.
  options.presets.assign(presets.begin(), presets.end());
  options.pickerOpen = {[&model] { return model.customColorPickerOpen(); },
                        [&model](const bool& open) { model.setCustomColorPickerOpen(open); }};
  options.panel = panel;
  options.scheme = scheme;
  options.custom = loadCustomColor();
  options.scheduler = scheduler;
  return options;
}

BeautifyBar* beautifyBarFor(KVOverlayModel& model, ui::ColorScheme scheme, QWidget* parent) {
  auto* bar = new BeautifyBar(
      {[&model] { return model.beautify(); }, [&model](const KVBeautify& value) { model.setBeautify(value); }}, scheme,
      parent);
  // The bar is the receiver, so the connection ends when either object is destroyed.
  QObject::connect(&model, &KVOverlayModel::beautifyChanged, bar, &BeautifyBar::refresh);
  return bar;
}

}  // namespace kelvane::toolbar
