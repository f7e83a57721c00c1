// The views of this folder as the viewer window hosts them.
#pragma once

#include "image_viewer_view.h"

namespace kelvane {

// `views` with the filmstrip and the video player added where it has none; give the result to
// ViewerHostedViews::installProgramViews at launch.
ViewerHostedViews withViewerPlaybackViews(ViewerHostedViews views);

}  // namespace kelvane
