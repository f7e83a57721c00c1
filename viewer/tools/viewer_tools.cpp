#include "viewer_tools.h"

#include <QTimer>

#include "viewer_annotate_sheet.h"
#include "viewer_ocr_sheet.h"
#include "viewer_pick_overlay.h"

namespace kelvane {

namespace {

// The annotate sheet over the window's upright picture. Without a picture no sheet opens, and the
// tool is cleared once the window has finished asking.
QDialog* annotateSheet(ViewerState* state, std::function<void()> close, QWidget* window) {
  const QImage image = state->currentImage();
  if (image.isNull()) {
    QTimer::singleShot(0, state, std::move(close));
    return nullptr;
  }
  return new ViewerAnnotateSheet(image, std::move(close), window);
}

}  // namespace

ViewerHostedViews viewerToolViews() {
  ViewerHostedViews views;
  views.pickOverlay = [](ViewerState* state) -> QWidget* { return new ViewerPickOverlay(state); };
  views.hasToolSheet = [](KVViewerTool tool) {
    return tool == KVViewerTool::ocr
           // The annotate sheet.
           || tool == KVViewerTool::annotate;
  };
  views.toolSheet = [](ViewerState* state, KVViewerTool tool, std::function<void()> close,
                       QWidget* window) -> QDialog* {
    if (tool == KVViewerTool::ocr) return new ViewerOCRSheet(state->currentImage(), std::move(close), window);
    // The annotate sheet.
    if (tool == KVViewerTool::annotate) return annotateSheet(state, std::move(close), window);
    return nullptr;
  };
  return views;
}

}  // namespace kelvane
