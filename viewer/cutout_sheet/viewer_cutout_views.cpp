/*
 * Wraps a set of viewer tool views so that the cut-out tool gets its own sheet, while requests for
 * other tools go on to the factory passed in.
 */
#include "viewer_cutout_views.h"

#include "foreground_matte.h"
#include "viewer_cutout_sheet.h"

namespace kelvane {

ViewerHostedViews withCutoutSheet(ViewerHostedViews tools, std::function<cutout::CutoutModel::Services()> services) {
  if (!services) services = &cutout::CutoutModel::Services::live;
  ViewerHostedViews views = std::move(tools);
  // Without a sheet factory every tool counted as having a sheet; now only the others do.
  std::function<bool(KVViewerTool)> others =
      views.toolSheet ? views.hasToolSheet : std::function<bool(KVViewerTool)>([](KVViewerTool) { return false; });
  // The cut-out tool is answered first and pick is always refused; with a sheet factory but no
  // predicate, the remaining tools count as having a sheet.
  views.hasToolSheet = [others](KVViewerTool tool) {
    return tool == KVViewerTool::cutout || (tool != KVViewerTool::pick && (!others || others(tool)));
  };
  // The capture copies the previous factory before this assignment replaces it, so other tools
  // reach that one and not this lambda again.
  views.toolSheet = [sheets = views.toolSheet, services](ViewerState* state, KVViewerTool tool,
                                                         std::function<void()> close, QWidget* window) -> QDialog* {
    if (tool != KVViewerTool::cutout) return sheets ? sheets(state, tool, std::move(close), window) : nullptr;
    std::optional<QString> path;
    if (state && state->document() && state->document()->url.isLocalFile()) path = state->document()->url.toLocalFile();
    return new ViewerCutoutSheet(path, std::move(close), window, services());
  };
  return views;
}

bool viewerCutoutAvailable() { return sharedMatteBackend()->available(); }

}  // namespace kelvane
