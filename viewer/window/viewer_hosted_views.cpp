/*
 * Completes a set of view factories for the viewer window: those the caller supplies are kept, and
 * the empty ones listed in standard() get the built-in widgets. The program installs its own set
 * once for all windows, and standard() without arguments starts from a copy of it. Installing
 * therefore has to come before that call, as sets already handed out do not change.
 */
#include "animation_bar.h"
#include "compare_stage.h"
#include "image_viewer_view.h"
#include "info_panel.h"
#include "more_panel.h"
#include "viewer_dock.h"

namespace kelvane {

namespace {

struct ProgramViews {
  ViewerHostedViews tools;
  std::function<bool()> cutoutAvailable;
};

// Created on first use; until something is installed, its factories are empty and the built-in
// views apply.
ProgramViews& programViews() {
  static ProgramViews views;
  return views;
}

}  // namespace

ViewerHostedViews ViewerHostedViews::standard() {
  return standard(programViews().tools, programViews().cutoutAvailable);
}

void ViewerHostedViews::installProgramViews(ViewerHostedViews tools, std::function<bool()> cutoutAvailable) {
  programViews() = {std::move(tools), std::move(cutoutAvailable)};
}

ViewerHostedViews ViewerHostedViews::standard(ViewerHostedViews tools, std::function<bool()> cutoutAvailable) {
  ViewerHostedViews views = std::move(tools);
  if (!views.compareStage) views.compareStage = [](ViewerState* state) { return new ViewerCompareStage(state); };
  if (!views.dock) views.dock = [](ViewerState* state) { return new ViewerDock(state); };
  if (!views.animationBar) views.animationBar = [](ViewerState* state) { return new ViewerAnimationBar(state); };
  if (!views.infoPanel) views.infoPanel = [](ViewerState* state) { return new ViewerInfoPanel(state); };
  // cutoutAvailable is used only here, so a supplied more panel has to answer that question
  // itself.
  if (!views.morePanel) {
    ViewerToolAvailability availability;
    // Notes now which tools have a view. With a toolSheet but no hasToolSheet, every tool except
    // pick counts as hosted; without a toolSheet, none of those does.
    availability.hosted = [pick = bool(views.pickOverlay), sheets = bool(views.toolSheet),
                           hasSheet = views.hasToolSheet](KVViewerTool tool) {
      if (tool == KVViewerTool::pick) return pick;
      return sheets && (!hasSheet || hasSheet(tool));
    };
    availability.cutoutAvailable = std::move(cutoutAvailable);
    views.morePanel = [availability](ViewerState* state, std::function<void()> close) -> QWidget* {
      auto* panel = new ViewerMorePanel(state, std::move(close), availability);
      // Lets code that sees only a QWidget read the panel's shadow margin.
      panel->setProperty("kelvaneShadowMargin", ViewerMorePanel::kShadowMargin);
      return panel;
    };
  }
  return views;
}

}  // namespace kelvane
