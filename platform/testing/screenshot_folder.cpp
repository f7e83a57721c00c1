// The only source of the desktop test helpers compiled with the checkout's path: a compiler cache
// then serves their other objects to a clone of the checkout in another folder.
#include "screenshot_folder.h"

namespace kelvane::test {

const char* screenshotFolder() { return KELVANE_SCREENSHOT_DIR; }

}  // namespace kelvane::test
