// The secondary bars over one capture overlay's model: the colour choosers' shared options, and the
// beautify bar editing the model's beautify record (the model stores it when a field changes) and
// following changes made elsewhere.
#pragma once

#include <span>

#include "beautify_bar.h"
#include "color_chooser.h"

namespace kelvane {
class KVOverlayModel;
}

namespace kelvane::toolbar {

// A colour chooser's options over the model: `presets`, the model's custom colour panel flag, the
// stored custom colour; the caller adds `selected` and `onSelect`.
ColorChooser::Options overlayChooserOptions(KVOverlayModel& model, std::span<const QString> presets,
                                            ColorPanelPlacement panel, ui::ColorScheme scheme, Scheduler* scheduler);

BeautifyBar* beautifyBarFor(KVOverlayModel& model, ui::ColorScheme scheme, QWidget* parent = nullptr);

}  // namespace kelvane::toolbar
