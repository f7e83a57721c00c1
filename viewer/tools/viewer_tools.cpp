#include "viewer_tools.h"

#include "viewer_pick_overlay.h"

namespace kelvane {

ViewerHostedViews viewerToolViews() {
  ViewerHostedViews views;
  views.pickOverlay = [](ViewerState* state) -> QWidget* { return new ViewerPickOverlay(state); };
  return views;
}

}  // namespace kelvane
