// The matting back ends over OpenCV (network_matte.cpp, classical_matte.cpp, matte_image.cpp) are the
// module "matte", loaded when the first cut-out is asked for (program_modules.h).
#pragma once

#include <memory>

#include "classical_matte.h"
#include "network_matte.h"

namespace kelvane {

struct KVMatteModule {
  std::shared_ptr<MatteBackend> (*makeNetwork)(const NetworkMatteOptions& options);
  std::shared_ptr<MatteBackend> (*makeClassical)();
};

// The module's entry; null when it cannot be loaded (the loader has said why).
const KVMatteModule* matteModule();

}  // namespace kelvane

extern "C" const kelvane::KVMatteModule* kelvane_matte_module();
