// The developer build's scripted system translation service (KELVANE_DEV_FAKE_SYSTEM_TRANSLATION).
#pragma once

#include <memory>

#include "system_translation.h"

namespace kelvane {

#ifdef KELVANE_DEV_FAKE_SYSTEM_TRANSLATION
std::shared_ptr<SystemTranslation> makeDevelopmentSystemTranslation();
#endif

}  // namespace kelvane
