// The entry of the module "ocr", bound in (tests, tools) or loaded on first use (the program).
#include "ocr_module.h"

#ifdef KELVANE_LAZY_MODULE
#include "program_modules.h"
#endif

namespace kelvane {

const KVOCRModule* ocrModule() {
#ifdef KELVANE_LAZY_MODULE
  const auto entry = programModuleSymbol(QStringLiteral("ocr"), "kelvane_ocr_module");
  return entry ? reinterpret_cast<decltype(&kelvane_ocr_module)>(*entry)() : nullptr;
#else
  return kelvane_ocr_module();
#endif
}

}  // namespace kelvane
