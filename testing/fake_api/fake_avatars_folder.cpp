// The only source compiled with the avatars' path: a compiler cache then serves the server's other
// objects to a clone of the checkout in another folder.
#include "fake_avatars_folder.h"

namespace kelvane::test {

const char* fakeAvatarsFolder() { return KELVANE_FAKE_AVATARS_DIR; }

}  // namespace kelvane::test
