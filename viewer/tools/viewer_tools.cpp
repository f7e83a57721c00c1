#include "viewer_tools.h"

#include "viewer_ocr_sheet.h"
#include "viewer_pick_overlay.h"

namespace kelvane {

ViewerHostedViews viewerToolViews() {
  ViewerHostedViews views;
  views.pickOverlay = [](ViewerState* state) -> QWidget* { return new ViewerPickOverlay(state); };
  views.hasToolSheet = [](KVViewerTool tool) { return tool == KVViewerTool::ocr; };
  views.toolSheet = [](ViewerState* state, KVViewerTool tool, std::function<void()> close,
                       QWidget* window) -> QDialog* {
    if (tool == KVViewerTool::ocr) return new ViewerOCRSheet(state->currentImage(), std::move(close), window);
    return nullptr;
  };
  return views;
}

}  // namespace kelvane
