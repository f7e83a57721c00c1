// The entry of the module "mp4", bound in (tests, tools) or loaded on first use (the program).
#include "mp4_module.h"

#ifdef KELVANE_LAZY_MODULE
#include "program_modules.h"
#endif

namespace kelvane {

const KVMp4Module* mp4Module([[maybe_unused]] QString* reason) {
#ifdef KELVANE_LAZY_MODULE
  const auto entry = programModuleSymbol(QStringLiteral("mp4"), "kelvane_mp4_module");
  if (!entry && reason != nullptr) *reason = entry.error();
  return entry ? reinterpret_cast<decltype(&kelvane_mp4_module)>(*entry)() : nullptr;
#else
  return kelvane_mp4_module();
#endif
}

std::expected<std::unique_ptr<KVMp4Writer>, QString> KVMp4Writer::create(const Config& config) {
  QString reason;
  const KVMp4Module* module = mp4Module(&reason);
  if (module == nullptr) return std::unexpected(QStringLiteral("the video writer cannot be loaded: ") + reason);
  return module->create(config);
}

}  // namespace kelvane
