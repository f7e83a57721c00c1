// The tool views this program puts into every viewer window.
#pragma once

#include "image_viewer_view.h"

namespace kelvane {

// The colour pick overlay, the text recognition sheet and the annotate sheet; give them to
// ViewerHostedViews::installProgramViews at launch.
ViewerHostedViews viewerToolViews();

}  // namespace kelvane
