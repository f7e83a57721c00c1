// The viewer's video reading over FFmpeg's libraries (video_probe.cpp) is the module "video",
// loaded when the first video is opened (program_modules.h).
#pragma once

#include <QString>

#include <optional>

#include "video_probe.h"

namespace kelvane {

struct KVVideoModule {
  std::optional<KVVideoFacts> (*probeVideo)(const QString& path, int posterMaxSide);
};

std::optional<KVVideoFacts> ffmpegProbeVideo(const QString& path, int posterMaxSide);

// The module's entry; null when it cannot be loaded (the loader has said why).
const KVVideoModule* videoModule();

}  // namespace kelvane

extern "C" const kelvane::KVVideoModule* kelvane_video_module();
