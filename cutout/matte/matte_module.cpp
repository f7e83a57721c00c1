// The entry of the module "matte", bound in (tests, tools) or loaded on first use (the program).
#include "matte_module.h"

#ifdef KELVANE_LAZY_MODULE
#include "program_modules.h"
#endif

namespace kelvane {

const KVMatteModule* matteModule() {
#ifdef KELVANE_LAZY_MODULE
  const auto entry = programModuleSymbol(QStringLiteral("matte"), "kelvane_matte_module");
  return entry ? reinterpret_cast<decltype(&kelvane_matte_module)>(*entry)() : nullptr;
#else
  return kelvane_matte_module();
#endif
}

}  // namespace kelvane
