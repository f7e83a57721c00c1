// The entry of the module "video", bound in (tests, tools) or loaded on first use (the program).
#include "video_module.h"

#ifdef KELVANE_LAZY_MODULE
#include "program_modules.h"
#endif

namespace kelvane {

const KVVideoModule* videoModule() {
#ifdef KELVANE_LAZY_MODULE
  const auto entry = programModuleSymbol(QStringLiteral("video"), "kelvane_video_module");
  return entry ? reinterpret_cast<decltype(&kelvane_video_module)>(*entry)() : nullptr;
#else
  return kelvane_video_module();
#endif
}

std::optional<KVVideoFacts> probeVideo(const QString& path, int posterMaxSide) {
  const KVVideoModule* module = videoModule();
  if (module == nullptr) return std::nullopt;
  return module->probeVideo(path, posterMaxSide);
}

}  // namespace kelvane
