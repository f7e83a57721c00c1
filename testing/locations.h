// Where a test finds what the build knows by path: the checkout (KELVANE_SOURCE_DIR) and the
// programs it made for the test (KELVANE_PROGRAM, KELVANE_LAUNCHER, ...). The build writes them into
// one generated source of each test program (kelvane_test_location in cmake/KelvaneTest.cmake),
// never onto a compile line: a compiler cache then serves every other object to a clone of the
// checkout made in another folder.
#pragma once

namespace kelvane::test {

// The path the build gave `name` for this test program. A name it was not given ends the program
// with a message naming it: a test that reads a path it was not given is a build fault.
const char* location(const char* name);

}  // namespace kelvane::test
