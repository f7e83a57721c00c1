/*
 * Fills in factories that make a new widget per call from the given state; factories already set
 * are kept.
 */
#include "playback_views.h"

#include "filmstrip.h"
#include "video_player.h"

namespace kelvane {

ViewerHostedViews withViewerPlaybackViews(ViewerHostedViews views) {
  if (!views.videoPlayer) views.videoPlayer = [](ViewerState* state) { return new ViewerVideoPlayer(state); };
  if (!views.filmstrip) views.filmstrip = [](ViewerState* state) { return new ViewerFilmstrip(state); };
  return views;
}

}  // namespace kelvane
