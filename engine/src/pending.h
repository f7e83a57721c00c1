// Entry points of engine modules that are not built yet. Each answers Unsupported (never any
// output) until its module lands; then its declaration moves to the module's own header.
#pragma once

#include <optional>

#include "error.h"
#include "types.h"

namespace kelvane {

namespace pipeline {
}  // namespace pipeline

}  // namespace kelvane
