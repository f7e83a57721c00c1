// Every test program of a sanitizer build checks for leaks when exit begins (leak_check.h), once
// all its cases and their application objects are gone: the fixtures and set-ups that make a Qt
// application leave Qt's globals, and the threads they own, to the end of exit.
#include <gtest/gtest.h>

#include "leak_check.h"

namespace {

class LeakCheckWhenExitBegins : public ::testing::Environment {
 public:
  void TearDown() override { kelvane::checkLeaksWhenExitBegins(); }
};

[[maybe_unused]] ::testing::Environment* const kRegistered =
    ::testing::AddGlobalTestEnvironment(new LeakCheckWhenExitBegins);

}  // namespace
