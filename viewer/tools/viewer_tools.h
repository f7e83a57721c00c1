// The tool views this program puts into every viewer window.
#pragma once

#include "image_viewer_view.h"

namespace kelvane {

// The colour pick overlay and the text recognition sheet; give them to ViewerHostedViews::installProgramViews at
// launch.
ViewerHostedViews viewerToolViews();

}  // namespace kelvane
