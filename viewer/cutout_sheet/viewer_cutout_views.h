// Puts the background removal sheet into the viewer's tool views.
#pragma once

#include <functional>

#include "cutout_model.h"
#include "image_viewer_view.h"

namespace kelvane {

// `tools` with the background removal sheet added for the cut-out tool; the other tools' views
// stay as given. Each sheet's model works with `services()` (the live ones when not given).
ViewerHostedViews withCutoutSheet(ViewerHostedViews tools,
                                  std::function<cutout::CutoutModel::Services()> services = {});

// Whether background removal runs in this program: the matting back end says it can.
bool viewerCutoutAvailable();

}  // namespace kelvane
