// The program's version (from the build) and build (commit count and short hash of the checkout it
// was built from; empty outside a git checkout).
#pragma once

namespace kelvane {

const char* kelvaneVersion();
const char* kelvaneBuild();

}  // namespace kelvane
