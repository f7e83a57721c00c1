#include "playback_views.h"

#include "video_player.h"

namespace kelvane {

ViewerHostedViews withViewerPlaybackViews(ViewerHostedViews views) {
  if (!views.videoPlayer) views.videoPlayer = [](ViewerState* state) { return new ViewerVideoPlayer(state); };
  return views;
}

}  // namespace kelvane
