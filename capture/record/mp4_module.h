// The recording's MP4 writer over FFmpeg's libraries (mp4_writer.cpp) is the module "mp4", loaded
// when the first recording to MP4 begins (program_modules.h).
#pragma once

#include <QString>

#include <expected>
#include <memory>

#include "mp4_writer.h"

namespace kelvane {

struct KVMp4Module {
  std::expected<std::unique_ptr<KVMp4Writer>, QString> (*create)(const KVMp4Writer::Config& config);
};

std::expected<std::unique_ptr<KVMp4Writer>, QString> ffmpegCreateMp4Writer(const KVMp4Writer::Config& config);

// The module's entry; null when it cannot be loaded, with the loader's reason in `reason`.
const KVMp4Module* mp4Module(QString* reason);

}  // namespace kelvane

extern "C" const kelvane::KVMp4Module* kelvane_mp4_module();
