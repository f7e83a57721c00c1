// The folder under which the tests keep their screenshots: build/screenshots of the checkout.
#pragma once

namespace kelvane::test {

const char* screenshotFolder();

}  // namespace kelvane::test
