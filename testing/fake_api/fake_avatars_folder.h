// The folder the build wrote the stock avatars into.
#pragma once

namespace kelvane::test {

const char* fakeAvatarsFolder();

}  // namespace kelvane::test
